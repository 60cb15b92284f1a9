// A password kept in the desktop keyring (a real gnome-keyring-daemon on a
// private session bus) is not in Orbel.cfg, and a check of the orbel program
// still logs in to the test Dovecot with it; with the keyring locked the check
// fails with a clear error instead of logging in without a password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliTestHelpers.h"
#include "TestServers.h"
#include "cli/ConfigCommands.h"
#include "config/ConfigKeyring.h"
#include "config/IGEncryption.h"
#include "tests/config/KeyringTestHelpers.h"
#include "tests/support/TestFiles.h"

namespace {

using clitest::Outcome;

class KeyringCheckTest : public orbel::test::ServersTest {
 protected:
  Outcome Run(CliCommandFunction command, std::vector<std::string> args, const std::string& input = "") {
    return clitest::Run(folder_.path(), command, std::move(args), input);
  }

  orbel::test::TempFolder folder_{"orbel-keyring-check"};
};

TEST_F(KeyringCheckTest, APasswordInTheKeyringIsNotInTheFileAndTheCheckLogsInWithIt) {
  const std::string missing = keyringtest::PrivateKeyring::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  keyringtest::PrivateKeyring keyring;
  std::string error;
  ASSERT_TRUE(keyring.Start(error)) << error;

  Outcome r = clitest::RunOrbel(folder_.path(), {"keyring", "on"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string password = servers().value("PASSWORD");
  r = Run(&RunProviderCommand,
          {"add", "Local", "--pop3-host", "127.0.0.1", "--pop3-port", std::to_string(servers().port("POP3_PORT")),
           "--pop3-auth", "--pop3-user", servers().value("USER"), "--pop3-password"},
          password + "\n");
  ASSERT_EQ(0, r.status) << r.err;
  r = Run(&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Local"});
  ASSERT_EQ(0, r.status) << r.err;

  const std::string bytes = orbel::test::ReadAll(folder_ / "Orbel.cfg");
  GString encrypted = password.c_str();
  EncryptConfigValue(encrypted, kDefaultConfigurationKey);
  EXPECT_EQ(bytes.find(password), std::string::npos);
  EXPECT_EQ(bytes.find(encrypted.Buffer()), std::string::npos);
  r = clitest::RunOrbel(folder_.path(), {"keyring", "status", "--json"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(r.out.find("\"passwords_in\":\"keyring\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"passwords\":1"), std::string::npos) << r.out;

  std::string putError;
  ASSERT_TRUE(servers().putMessage("From: a@example.org\r\nSubject: Kept in the keyring\r\n\r\ntext\r\n", putError))
      << putError;
  r = clitest::RunOrbel(folder_.path(), {"check", "Inbox"});
  EXPECT_EQ(3, r.status) << r.out << r.err;
  EXPECT_NE(r.out.find("Kept in the keyring"), std::string::npos) << r.out << r.err;

  // Locked: no log-in without the password, and the reason is the keyring.
  ASSERT_TRUE(keyring.Lock());
  r = clitest::RunOrbel(folder_.path(), {"check", "Inbox"});
  EXPECT_NE(0, r.status);
  EXPECT_NE(3, r.status);
  EXPECT_NE((r.out + r.err).find("keyring"), std::string::npos) << r.out << r.err;
  // Moving out is refused while locked.
  r = clitest::RunOrbel(folder_.path(), {"keyring", "off"});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ(ReadKeyringChoice((folder_ / "Orbel.ini").c_str()), KeyringChoice::kKeyring);

  // Unlocked again (the daemon restarted with its password): the password
  // survived the check that ran while locked, and the check logs in.
  keyring.StopKeyring();
  ASSERT_TRUE(keyring.StartKeyring(error)) << error;
  const std::string after = orbel::test::ReadAll(folder_ / "Orbel.cfg");
  EXPECT_EQ(after.find(encrypted.Buffer()), std::string::npos);
  r = clitest::RunOrbel(folder_.path(), {"check", "Inbox"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("keyring"), std::string::npos) << r.out << r.err;
}

TEST_F(KeyringCheckTest, TheKeyringCommandTellsItsUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {{{"keyring", "--help"}, 0}, {{"keyring"}, 2}, {{"keyring", "maybe"}, 2},
                        {{"keyring", "on", "extra"}, 2}};
  for (const Case& c : cases) {
    const Outcome r = clitest::RunOrbel(folder_.path(), c.args);
    EXPECT_EQ(c.status, r.status) << c.args.back() << r.out << r.err;
  }
}

}  // namespace
