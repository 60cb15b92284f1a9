// `orbel check` killed with SIGKILL in the middle of its downloads, then run
// again against the test Dovecot: the bodies the killed check left behind
// (its index was never saved) are reclaimed, and every message ends up in
// the index once, with one whole body.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "IndexTestHelpers.h"
#include "TestServers.h"
#include "tests/support/CliRun.h"
#include "agents/GMailboxIndex.h"
#include "cli/Cli.h"
#include "cli/ConfigCommands.h"

extern char** environ;

namespace {

using indextest::TempFolder;

// Enough messages that the killed check's remaining output (a status line
// per download, then a line per new message) cannot fit in the stdio buffer
// and the pipe: the check blocks before it could reach its index save.
constexpr int kMessages = 200;

std::string Message(int i) {
  std::string text = "From: sender@example.org\r\nTo: orbel@localhost\r\nSubject: Message " + std::to_string(i) +
                     "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\n\r\n";
  for (int k = 0; k < 20; ++k) text += "Body line " + std::to_string(k) + " of message " + std::to_string(i) + "\r\n";
  return text + "End of message " + std::to_string(i) + "\r\n";
}

using orbel::test::Drain;

class CacheRecoveryTest : public orbel::test::ServersTest {
 protected:
  // A configuration subcommand, run in this process.
  int Configure(CliCommandFunction command, std::initializer_list<std::string> args, const std::string& input,
                std::string& err) {
    orbel::test::CliRun run = orbel::test::RunCliCommand(folder_.path(), command, args, input);
    err = run.err;
    return run.status;
  }

  // Starts `orbel --cfg FOLDER check Inbox` with its standard output on the
  // pipe end given and its errors in a file.
  pid_t StartCheck(int stdoutFd) {
    std::vector<std::string> argv{ORBEL_CLI_PATH, "--cfg", folder_.path(), "check", "Inbox"};
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return status;
  }

  // The numbered body files in the cache folder.
  std::set<std::string> Bodies() const {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(cache_, ignored)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".eml" && !name.empty() && name[0] >= '0' && name[0] <= '9') names.insert(name);
    }
    return names;
  }

  TempFolder scratch_;
  TempFolder folder_;
  std::string cache_ = folder_ / "Orbel.Mailboxes/Inbox/";
  std::string errPath_ = scratch_ / "stderr.txt";
};

TEST_F(CacheRecoveryTest, KilledCheckLeavesNoOrphansAndLosesNothing) {
  std::string err;
  ASSERT_EQ(0, Configure(&RunProviderCommand,
                         {"add", "Local", "--pop3-host", "127.0.0.1", "--pop3-port",
                          std::to_string(servers().port("POP3_PORT"))},
                         "", err))
      << err;
  ASSERT_EQ(0, Configure(&RunMailboxCommand,
                         {"add", "pop3", "Inbox", "--provider", "Local", "--account", servers().value("USER"),
                          "--password", "--check-mode", "full"},
                         servers().value("PASSWORD") + "\n", err))
      << err;
  for (int i = 1; i <= kMessages; ++i) {
    ASSERT_TRUE(servers().putMessage(Message(i), err)) << err;
  }

  // The first check is killed as it starts its third download: the first
  // two bodies are whole, the third is being written, none is indexed.
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
  ASSERT_GE(::fcntl(fds[0], F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);
  const pid_t pid = StartCheck(fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  std::string seen;
  bool triggered = false;
  char c;
  // One byte at a time, so that nothing past the trigger is taken off the pipe.
  while (!triggered && ::read(fds[0], &c, 1) == 1) {
    seen += c;
    triggered = seen.size() > 6 && seen.compare(seen.size() - 6, 6, "msg 3\n") == 0;
  }
  ::kill(pid, SIGKILL);
  const int killed = Wait(pid);
  ::close(fds[0]);
  ASSERT_TRUE(triggered) << "the check ended before its third download:\n"
                         << seen << indextest::ReadAll(errPath_);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
  // What the fix must deal with: bodies that no saved index names.
  EXPECT_FALSE(indextest::Exists(cache_ + "Folder.idx"));
  const std::set<std::string> orphans = Bodies();
  ASSERT_GE(orphans.size(), 2u);

  // The checks that follow run to the end.
  auto check = [&](int expectedStatus) {
    FILE* out = std::tmpfile();
    const pid_t again = StartCheck(::fileno(out));
    ASSERT_GT(again, 0);
    const int status = Wait(again);
    const std::string text = Drain(out);
    std::fclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(expectedStatus, WEXITSTATUS(status)) << text << indextest::ReadAll(errPath_);
  };
  ASSERT_NO_FATAL_FAILURE(check(3));  // every message is new: none was indexed
  ASSERT_NO_FATAL_FAILURE(check(0));

  GMailboxIndex index;
  const GError error = index.Read((cache_ + "Folder.idx").c_str(), 0);
  ASSERT_FALSE(error) << error.Text().Buffer();
  ASSERT_EQ(kMessages, index.Count());
  std::set<std::string> uids;
  std::set<std::string> named;
  std::set<std::string> subjects;
  for (int32_t i = 0; i < index.Count(); ++i) {
    const GInternetMessage* m = index.At(i);
    uids.insert(m->uid.Buffer());
    subjects.insert(m->subject.Text().Buffer());
    EXPECT_EQ(GMailboxIndex::kLevelComplete, m->state.cacheLevel) << m->uid.Buffer();
    ASSERT_FALSE(m->state.cacheFile.IsEmpty()) << m->uid.Buffer();
    named.insert(m->state.cacheFile.Buffer());
    // The whole message, not the piece the killed check had written.
    const std::string body = indextest::ReadAll(cache_ + m->state.cacheFile.Buffer());
    const std::string subject = m->subject.Text().Buffer();
    const std::string number = subject.substr(subject.rfind(' ') + 1);
    EXPECT_NE(std::string::npos, body.find("End of message " + number + "\r\n")) << m->state.cacheFile.Buffer();
  }
  EXPECT_EQ(static_cast<size_t>(kMessages), uids.size());
  EXPECT_EQ(static_cast<size_t>(kMessages), subjects.size());
  EXPECT_EQ(static_cast<size_t>(kMessages), named.size());
  // Every body file is one an entry names: the orphans are gone.
  EXPECT_EQ(named, Bodies());
}

}  // namespace
