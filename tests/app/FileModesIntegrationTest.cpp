// orbel, run as a user would on a fresh configuration folder against the test
// Dovecot, creates nothing that another user can read: every folder it makes
// is 0700 and every file 0600, the folder itself, the configuration, the log,
// the index and the cached mail included. The umask of the runs is 0, so
// only the modes orbel asks for count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "OrbelRunHelpers.h"
#include "TestServers.h"

namespace {

using apptest::OrbelProgram;
using apptest::Outcome;
using apptest::RunProgram;

class FileModesIntegrationTest : public orbel::test::ServersTest {
 protected:
  Outcome Orbel(std::initializer_list<std::string> args, const std::string& input = "") {
    std::vector<std::string> all = {"--cfg", config_};
    all.insert(all.end(), args);
    return RunProgram(OrbelProgram(), all, input, 0);
  }

  apptest::TempFolder folder_;
  std::string config_ = folder_ / "config";  // not there yet: orbel makes it
};

TEST_F(FileModesIntegrationTest, CheckCreatesEverythingOwnerOnly) {
  std::string error;
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(servers().putMessage("From: a@example.org\r\nSubject: Private " + std::to_string(i) +
                                         "\r\n\r\nbody " + std::to_string(i) + "\r\n",
                                     error))
        << error;
  }
  Outcome r = Orbel({"provider", "add", "Local", "--pop3-host", "127.0.0.1", "--pop3-port",
                 std::to_string(servers().port("POP3_PORT"))});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Orbel({"mailbox", "add", "pop3", "Inbox", "--provider", "Local", "--account", servers().value("USER"),
             "--password", "--check-mode", "full"},
            servers().value("PASSWORD") + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Orbel({"--log", "check"});
  ASSERT_EQ(r.status, 3) << r.out << r.err;  // new mail

  int files = 0, folders = 0, bodies = 0;
  auto check = [&](const std::filesystem::path& path) {
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    const int mode = static_cast<int>(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      ++folders;
      EXPECT_EQ(mode, 0700) << path << " " << std::oct << mode;
    } else {
      ++files;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(mode, 0600) << path << " " << std::oct << mode;
      if (path.extension() == ".eml") ++bodies;
    }
  };
  check(config_);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(config_)) check(entry.path());

  // What the walk must have met, so that it proves something.
  for (const char* name : {"Orbel.cfg", "Orbel.log", "Orbel.Mailboxes/Inbox/Folder.idx"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(config_ + "/" + name)) << name;
  }
  EXPECT_EQ(bodies, 2);
  EXPECT_GE(folders, 3);
  EXPECT_GE(files, 4);
}

}  // namespace
