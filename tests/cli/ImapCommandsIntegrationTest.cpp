// The orbel command's IMAP jobs against the test Dovecot: the folder list
// downloaded and folders made and removed; an IMAP mailbox checked, listed,
// shown and deleted from; messages copied and moved between two folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliTestHelpers.h"
#include "TestFiles.h"
#include "TestServers.h"
#include "cli/ConfigCommands.h"
#include "cli/FolderCommands.h"
#include "cli/MailboxCommands.h"
#include "config/ProviderConnectionSettings.h"

namespace {

using clitest::Outcome;

bool Has(const std::string& in, const std::string& text) { return in.find(text) != std::string::npos; }

size_t Count(const std::string& in, const std::string& text) {
  size_t n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
  return n;
}

const char* const kKept = "Behalten Ü";

class ImapCommandsIntegrationTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Outcome r = Run(&RunProviderCommand, {"add", "Local", "--imap-host", "127.0.0.1", "--imap-port",
                                          std::to_string(servers().port("IMAP_PORT")), "--imap-auth", "--imap-user",
                                          servers().value("USER"), "--imap-password"},
                    servers().value("PASSWORD") + "\n");
    ASSERT_EQ(0, r.status) << r.err;
    r = Run(&RunMailboxCommand, {"add", "imap", "Box", "--provider", "Local", "--server-mailbox", "INBOX",
                                 "--check-mode", "list"});
    ASSERT_EQ(0, r.status) << r.err;
    Run(&RunFolderCommand, {"delete", "Local", kKept});  // a leftover of an interrupted run
  }
  void TearDown() override {
    if (!IsSkipped()) Run(&RunFolderCommand, {"delete", "Local", kKept});
  }
  Outcome Run(CliCommandFunction command, std::vector<std::string> args, const std::string& input = "",
              bool json = false) {
    return clitest::Run(folder_.path(), command, std::move(args), input, json);
  }
  void Put(int i) {
    std::string error;
    const std::string text = "From: Alice <alice@example.org>\r\nTo: orbel@localhost\r\nSubject: Hello " +
                             std::to_string(i) + "\r\n\r\nBody " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(servers().putMessage(text, error)) << error;
  }

  orbel::test::TempFolder folder_;
};

TEST_F(ImapCommandsIntegrationTest, FoldersRefreshShowsCreatedFoldersUntilDeleted) {
  Outcome r = Run(&RunFolderCommand, {"create", "Local", kKept});
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "imap", "Kept", "--provider", "Local", "--server-mailbox", kKept})
                   .status);
  r = Run(&RunFoldersCommand, {"Local", "--refresh"}, "", true);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "{\"name\":\"INBOX\",")) << r.out;
  EXPECT_TRUE(Has(r.out, std::string("{\"name\":\"") + kKept + "\",")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"mailboxes\":[\"Box\"]")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"mailboxes\":[\"Kept\"]")) << r.out;

  // Without --refresh: the saved list, as text.
  r = Run(&RunFoldersCommand, {"Local"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, std::string("  ") + kKept + "  [")) << r.out;

  r = Run(&RunFolderCommand, {"delete", "Local", kKept});
  ASSERT_EQ(0, r.status) << r.err;
  for (bool refresh : {false, true}) {
    r = Run(&RunFoldersCommand, refresh ? std::vector<std::string>{"Local", "--refresh"}
                                        : std::vector<std::string>{"Local"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(Has(r.out, kKept)) << r.out;
    EXPECT_TRUE(Has(r.out, "INBOX")) << r.out;
  }
  // Deleting it again: the server's refusal, status 1.
  r = Run(&RunFolderCommand, {"delete", "Local", kKept});
  EXPECT_EQ(1, r.status) << r.err;
}

// check lists every message at first and then only the new one; list and
// show read the index and the message; delete --server removes it at the
// server (after CLOSE), so a fresh check of another mailbox no longer sees it.
TEST_F(ImapCommandsIntegrationTest, CheckListShowAndDeleteAnImapMailbox) {
  Put(1);
  Put(2);
  Outcome r = Run(&RunCheckCommand, {"Box"});
  ASSERT_EQ(3, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Hello 1") && Has(r.out, "Hello 2")) << r.out;
  Put(3);
  r = Run(&RunCheckCommand, {"Box"}, "", true);
  ASSERT_EQ(3, r.status) << r.out << r.err;
  EXPECT_EQ(1u, Count(r.out, "\"subject\":")) << r.out;
  EXPECT_TRUE(Has(r.out, "Hello 3")) << r.out;
  r = Run(&RunCheckCommand, {"Box"});
  EXPECT_EQ(0, r.status) << r.out << r.err;

  r = Run(&RunListCommand, {"Box"}, "", true);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3u, Count(r.out, "\"subject\":")) << r.out;
  r = Run(&RunShowCommand, {"Box", "2"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "Hello 2") && Has(r.out, "Body 2")) << r.out;

  r = Run(&RunDeleteCommand, {"Box", "1", "--server"});
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "imap", "Fresh", "--provider", "Local"}).status);
  r = Run(&RunCheckCommand, {"Fresh"}, "", true);
  ASSERT_EQ(3, r.status) << r.out << r.err;
  EXPECT_EQ(2u, Count(r.out, "\"subject\":")) << r.out;
  EXPECT_FALSE(Has(r.out, "Hello 1")) << r.out;
}

TEST_F(ImapCommandsIntegrationTest, CopyAndMoveBetweenTwoFolders) {
  ASSERT_EQ(0, Run(&RunFolderCommand, {"create", "Local", kKept}).status);
  ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "imap", "Kept", "--provider", "Local", "--server-mailbox", kKept})
                   .status);
  Put(1);
  Put(2);
  ASSERT_EQ(3, Run(&RunCheckCommand, {"Box"}).status);

  Outcome r = Run(&RunCopyCommand, {"Box", "1", "Kept"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "Box: copied to Kept")) << r.out;
  r = Run(&RunMoveCommand, {"Box", "2", "Kept"});
  ASSERT_EQ(0, r.status) << r.err;

  r = Run(&RunCheckCommand, {"Kept"}, "", true);
  ASSERT_EQ(3, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Hello 1") && Has(r.out, "Hello 2")) << r.out;
  EXPECT_EQ(2u, Count(r.out, "\"subject\":")) << r.out;
  // The moved message has left the source at the server.
  ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "imap", "Fresh", "--provider", "Local"}).status);
  r = Run(&RunCheckCommand, {"Fresh"}, "", true);
  ASSERT_EQ(3, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Hello 1")) << r.out;
  EXPECT_FALSE(Has(r.out, "Hello 2")) << r.out;

  // A message that is not there: nothing is copied.
  r = Run(&RunCopyCommand, {"Box", "99", "Kept"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "no message 99")) << r.err;
}

// The orbel program reads the provider's STARTTLS switch from Orbel.ini: the
// folder list comes over the plain port upgraded to TLS, the server checked
// against the test CA; TLS from the first byte as well is refused.
TEST_F(ImapCommandsIntegrationTest, FoldersOverStartTls) {
  Outcome r = Run(&RunProviderCommand, {"change", "Local", "--imap-host", "localhost", "--imap-starttls", "on"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string ini = folder_ / "Orbel.ini";
  ProviderConnectionSettings settings = ProviderConnectionSettings::Read(ini.c_str(), "Local");
  ASSERT_TRUE(settings.imapStartTls);
  settings.caFile = servers().value("CA_FILE").c_str();
  GString error;
  ASSERT_TRUE(settings.Write(ini.c_str(), "Local", error)) << error.Buffer();

  r = clitest::RunOrbel(folder_.path(), {"--log", "folders", "Local", "--refresh"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "  INBOX  [")) << r.out;
  const std::string log = orbel::test::ReadAll(folder_ / "Orbel.log");
  EXPECT_TRUE(Has(log, "IMAP: ImapList - [TX]: C000001 STARTTLS") || Has(log, "ImapList - [TX]: C000002 STARTTLS"))
      << log;
  EXPECT_FALSE(Has(log, servers().value("PASSWORD"))) << log;

  r = clitest::RunOrbel(folder_.path(), {"provider", "change", "Local", "--imap-ssl"});
  EXPECT_EQ(2, r.status) << r.err;
  EXPECT_TRUE(Has(r.err, "imap-starttls")) << r.err;
}

}  // namespace
