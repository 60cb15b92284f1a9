// The orbel program's mailbox jobs against the test Dovecot where the test
// needs a real process: another user id (a cache folder the job may not
// write), and SIGTERM in the middle of a check.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../agents/IndexTestHelpers.h"
#include "CliTestHelpers.h"
#include "HoldingRelay.h"
#include "TestServers.h"
#include "cli/ConfigCommands.h"
#include "cli/MailboxCommands.h"

namespace {

using clitest::Outcome;

constexpr int kNobody = 65534;

// How often text occurs in in.
size_t Count(const std::string& in, const std::string& text) {
  size_t n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
  return n;
}

class MailboxJobsTest : public orbel::test::ServersTest {
 protected:
  Outcome Run(CliCommandFunction command, std::vector<std::string> args, const std::string& input = "",
              bool json = false) {
    return clitest::Run(folder_.path(), command, std::move(args), input, json);
  }
  // A provider "Local" on port and a POP3 mailbox "Inbox" of the test user.
  void Configure(int port, const char* checkMode) {
    Outcome r = Run(&RunProviderCommand, {"add", "Local", "--pop3-host", "127.0.0.1", "--pop3-port",
                                          std::to_string(port)});
    ASSERT_EQ(0, r.status) << r.err;
    r = Run(&RunMailboxCommand,
            {"add", "pop3", "Inbox", "--provider", "Local", "--account", servers().value("USER"), "--password",
             "--check-mode", checkMode},
            servers().value("PASSWORD") + "\n");
    ASSERT_EQ(0, r.status) << r.err;
  }
  void Put(int i, const std::string& body = "text") {
    std::string error;
    const std::string text = "From: Alice <alice@example.org>\r\nTo: orbel@localhost\r\nSubject: Hello " +
                             std::to_string(i) + "\r\n\r\n" + body + "\r\n";
    ASSERT_TRUE(servers().putMessage(text, error)) << error;
  }
  std::string CacheFolder() const { return folder_ / "Orbel.Mailboxes/Inbox/"; }

  indextest::TempFolder folder_;
};

// A save that fails (here: an index file and a cache folder the job's user
// may not write) is the job's failure, with the index file and the system's
// reason; and what the failed job could not save is found again once the
// folder is writable.
TEST_F(MailboxJobsTest, EveryJobFailsWhenTheIndexCannotBeSaved) {
  ASSERT_NO_FATAL_FAILURE(Configure(servers().port("POP3_PORT"), "full"));
  Put(1);
  Put(2);
  ASSERT_TRUE(clitest::ChownTree(folder_.path(), kNobody, kNobody));
  auto orbel = [this](const std::vector<std::string>& args) {
    return clitest::RunOrbel(folder_.path(), args, kNobody, kNobody);
  };
  Outcome r = orbel({"check", "Inbox"});  // bodies of 1 and 2 cached
  ASSERT_EQ(3, r.status) << r.out << r.err;
  r = orbel({"mailbox", "change", "Inbox", "--check-mode", "list"});
  ASSERT_EQ(0, r.status) << r.err;
  Put(3);
  r = orbel({"check", "Inbox"});  // 3 listed, its body not cached
  ASSERT_EQ(3, r.status) << r.out << r.err;
  Put(4);
  const std::string index = CacheFolder() + "Folder.idx";
  ASSERT_TRUE(indextest::Exists(index));

  // The file too: a small change is written into the file in place.
  ASSERT_EQ(0, ::chmod(index.c_str(), 0444));
  ASSERT_EQ(0, ::chmod(CacheFolder().c_str(), 0555));
  const std::vector<std::vector<std::string>> jobs = {
      {"show", "Inbox", "2"},    // marks it read
      {"delete", "Inbox", "3"},  // hides its entry
      {"check", "Inbox"},        // lists message 4
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[0]);
    r = orbel(job);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find(index)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(std::strerror(EACCES))) << r.err;
  }
  EXPECT_EQ(std::string::npos, r.out.find("Hello 4")) << "a check that saved nothing showed new mail";

  // Nothing the failed jobs did was kept, so nothing of it is lost either.
  ASSERT_EQ(0, ::chmod(CacheFolder().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(index.c_str(), 0600));
  r = orbel({"check", "Inbox"});
  EXPECT_EQ(3, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Hello 4")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Inbox: Messages: 4\n")) << r.out;
}

// Waits for the count-th file ending in ".eml" to be created in the folder
// watched by fd (at most a minute).
bool WaitForBodyFile(int fd, int count) {
  int seen = 0;
  while (seen < count) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) return false;
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) ++seen;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return true;
}

// SIGTERM while a check lists: what was listed is kept, the job fails, and
// the next check lists the rest, each message once.
TEST_F(MailboxJobsTest, SigtermWhileListingKeepsWhatWasListed) {
  for (int i = 1; i <= 8; ++i) Put(i);
  // The check waits for the header of message 5, which never comes.
  clitest::HoldingRelay relay(static_cast<uint16_t>(servers().port("POP3_PORT")), "TOP 5 0");
  ASSERT_NE(0, relay.Port());
  // One command at a time, so the hold finds messages 1 to 4 filed.
  relay.HidePipelining();
  ASSERT_NO_FATAL_FAILURE(Configure(relay.Port(), "list"));

  clitest::OrbelProcess check;
  ASSERT_TRUE(check.Start(folder_.path(), {"check", "Inbox"}));
  ASSERT_TRUE(relay.WaitHeld());
  check.Signal(SIGTERM);
  Outcome r = check.Finish();
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.err.find("interrupted")) << r.err;

  Outcome list = Run(&RunListCommand, {"Inbox"}, "", true);
  ASSERT_EQ(0, list.status) << list.err;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(i <= 4 ? 1u : 0u, Count(list.out, "\"Hello " + std::to_string(i) + "\"")) << i << list.out;
  }

  r = Run(&RunProviderCommand, {"change", "Local", "--pop3-port", std::to_string(servers().port("POP3_PORT"))});
  ASSERT_EQ(0, r.status) << r.err;
  r = Run(&RunCheckCommand, {"Inbox"});
  EXPECT_EQ(3, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Inbox: Messaggi: 8\n")) << r.out;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(i <= 4 ? 0u : 1u, Count(r.out, " Hello " + std::to_string(i) + " ")) << "new: " << i << r.out;
  }
  list = Run(&RunListCommand, {"Inbox"}, "", true);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(1u, Count(list.out, "\"Hello " + std::to_string(i) + "\"")) << list.out;
}

// SIGTERM while a body downloads: no part of it stays in the cache, what
// was listed and downloaded before stays, and the body can be read later.
TEST_F(MailboxJobsTest, SigtermWhileDownloadingLeavesNoPartialBody) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " of a long message body\r\n";
  big += "the end";
  Put(1);
  Put(2, big);
  Put(3);
  // The check gets 4096 bytes of message 2 and then waits.
  clitest::HoldingRelay relay(static_cast<uint16_t>(servers().port("POP3_PORT")), "", "RETR 2", 4096);
  ASSERT_NE(0, relay.Port());
  ASSERT_NO_FATAL_FAILURE(Configure(relay.Port(), "full"));
  std::filesystem::create_directories(CacheFolder());
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, CacheFolder().c_str(), IN_CREATE), 0);

  clitest::OrbelProcess check;
  ASSERT_TRUE(check.Start(folder_.path(), {"check", "Inbox"}));
  const bool started = WaitForBodyFile(watch, 2) && relay.WaitHeld();
  ::close(watch);
  ASSERT_TRUE(started);
  check.Signal(SIGTERM);
  Outcome r = check.Finish();
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(1, r.status) << r.out << r.err;

  EXPECT_EQ(1u, clitest::FilesEndingWith(CacheFolder(), ".eml").size());
  Outcome list = Run(&RunListCommand, {"Inbox"}, "", true);
  ASSERT_EQ(0, list.status) << list.err;
  EXPECT_EQ(3u, Count(list.out, "\"uid\":")) << list.out;
  EXPECT_EQ(1u, Count(list.out, "\"cacheLevel\":30")) << list.out;

  r = Run(&RunProviderCommand, {"change", "Local", "--pop3-port", std::to_string(servers().port("POP3_PORT"))});
  ASSERT_EQ(0, r.status) << r.err;
  r = Run(&RunShowCommand, {"Inbox", "2"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("line 4999 of a long message body\r\nthe end")) << r.out.size();
  list = Run(&RunListCommand, {"Inbox"}, "", true);
  EXPECT_EQ(3u, Count(list.out, "\"uid\":")) << list.out;
}

}  // namespace
