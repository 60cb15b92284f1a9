// IDLE in the running checker against the test Dovecot: a message delivered
// while the inbox is idle is checked at once, long before the mailbox's
// interval; copy and move through the engine run on the source's worker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "TestServers.h"
#include "agents/AgentServer.h"
#include "app/CheckingEngine.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"
#include "foundation/GWinApp.h"
#include "protocols/GImapClient.h"
#include "tests/support/TestFiles.h"

namespace {

// One application object for all tests in the process, made on first use and never deleted.
QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "orbel-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The checker may log from worker threads, so the mutex guards gLog; TakeLog swaps it out, leaving
// it empty.
std::mutex gLogMutex;
std::string gLog;
void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> hold(gLogMutex);
  gLog += text;
  gLog += "\n";
}
std::string TakeLog() {
  std::lock_guard<std::mutex> hold(gLogMutex);
  std::string text;
  text.swap(gLog);
  return text;
}

// Runs the event loop until done() holds or a generous bound ran out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  // The single-shot timer bounds the wait; the 50 ms timer wakes processEvents so done() is tested
  // again. The last done() counts a condition met just as time ran out.
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The engine's idle state is read, not told: the loop looks again now and then.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [] {});
  poll.start(50);
  timeout.start(timeoutMs);
  while (!done() && timeout.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

class ImapIdleTest : public orbel::test::ServersTest {
 protected:
  // Nothing is set up when the servers are unavailable; TakeLog drops earlier text and the
  // previous sink is kept for TearDown to restore.
  void SetUp() override {
    ServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Application();
    auto* provider = new ConfigProvider();
    provider->name = "Local";
    provider->SetService(ConfigProvider::kImap4, true, "127.0.0.1", servers().port("IMAP_PORT"), true, "", "", 0,
                         false);
    profile_.providers.Add(provider);
    TakeLog();
    previous_ = GLogSetSink(&CaptureLog);
  }
  void TearDown() override {
    GLogSetSink(previous_);
    // What the checker logged, for a failure.
    if (HasFailure()) std::cerr << TakeLog();
  }
  // An IMAP mailbox on the one provider, with the test server's account, listing only.
  ConfigMailbox& AddMailbox(const char* name, const char* folder, int32_t interval) {
    auto* mb = new ConfigMailbox(ConfigMailbox::kImap4, name);
    mb->provider = profile_.providers[0];
    mb->account = servers().value("USER").c_str();
    mb->password = servers().value("PASSWORD").c_str();
    mb->serverMailbox = folder;
    mb->checkInterval = interval;
    mb->syncOptions = ConfigMailbox::kSyncList;
    profile_.mailboxes.Add(mb);
    return *mb;
  }
  // A failed ASSERT here ends only this helper, not the calling test.
  void Put(const std::string& subject) {
    std::string error;
    ASSERT_TRUE(servers().putMessage(
        "From: a@example.org\r\nTo: orbel@localhost\r\nSubject: " + subject + "\r\n\r\nbody\r\n", error))
        << error;
  }

  orbel::test::TempFolder folder_;
  GWinApp app_;
  ConfigProfile profile_;
  GLogSinkFunction previous_ = nullptr;
};

TEST_F(ImapIdleTest, AMessageDeliveredWhileIdleIsCheckedAtOnce) {
  // An hour's interval: no timed check can come during the test.
  ConfigMailbox& inbox = AddMailbox("Inbox", "INBOX", 3600);
  Put("Before");
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  std::vector<int32_t> newCounts;
  // Each ended session adds its new-message count; the first entry is the manual check's.
  engine.SetSessionEndedHandler([&](const GString&, bool ok, int32_t n) {
    EXPECT_TRUE(ok);
    newCounts.push_back(n);
  });
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  // No timer: only the watcher can start the second check.
  engine.SetAutomatic(false);
  int status = -1;
  engine.CheckNow({GString("Inbox")}, [&](int s, const GString&) { status = s; });
  // Meanwhile its watcher idles on a connection of its own.
  ASSERT_TRUE(RunUntil([&] { return status >= 0 && engine.OpenSessions() == 0 && engine.IsIdling("Inbox"); }));
  ASSERT_EQ(1, inbox.numTotalMessages);

  Put("While idle");
  ASSERT_TRUE(RunUntil([&] { return inbox.numTotalMessages == 2 && engine.OpenSessions() == 0; }))
      << "only IDLE can have told";
  ASSERT_GE(newCounts.size(), 2u);
  int32_t announced = 0;
  // Starting at 1 skips the first check, which counted "Before".
  for (size_t i = 1; i < newCounts.size(); ++i) announced += newCounts[i];
  EXPECT_EQ(1, announced) << "the new message, told once";
  engine.Stop();
  EXPECT_FALSE(engine.IsIdling("Inbox"));
}

// Copy and move through the engine: the source's session runs them and
// closes afterwards; done tells the outcome.
TEST_F(ImapIdleTest, TheEngineCopiesAndMovesBetweenFolders) {
  ConfigMailbox& inbox = AddMailbox("Inbox", "INBOX", 0);
  ConfigMailbox& archive = AddMailbox("Archive", "Archive", 0);
  {
    // A separate client makes the Archive folder before the engine starts; 0 means success.
    GImapClient client;
    client.setUp("Test", "127.0.0.1", static_cast<uint32_t>(servers().port("IMAP_PORT")),
                 servers().value("USER").c_str(), servers().value("PASSWORD").c_str(), false);
    ASSERT_EQ(0u, client.connect());
    ASSERT_EQ(0u, client.login());
    ASSERT_EQ(0u, client.createFolder("Archive"));
    client.logout();
  }
  Put("One");
  Put("Two");
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  // No timer: only the watcher can start the second check.
  engine.SetAutomatic(false);
  int status = -1;
  engine.CheckNow({GString("Inbox")}, [&](int s, const GString&) { status = s; });
  ASSERT_TRUE(RunUntil([&] { return status >= 0 && engine.OpenSessions() == 0; }));
  ASSERT_EQ(2, inbox.numTotalMessages);

  std::vector<GString> ids;
  GString openError;
  std::atomic<bool> listed{false};
  // The handler may be called more than once; listed keeps the first listing only and is atomic
  // since the waiting loop reads it.
  ASSERT_TRUE(engine.OpenWindow(
      "Inbox",
      [&](AgentServer& agent) {
        if (listed) return;
        for (int32_t i = 0; i < agent.Index().Count(); ++i) ids.push_back(agent.Index().At(i)->uid);
        listed = true;
      },
      openError))
      << openError.Buffer();
  ASSERT_TRUE(RunUntil([&] { return listed.load(); }));
  // Closing the window ends its session; the transfer below starts after.
  engine.CloseWindow("Inbox");
  ASSERT_TRUE(RunUntil([&] { return engine.OpenSessions() == 0; }));
  ASSERT_EQ(2u, ids.size());

  std::atomic<bool> done{false};
  uint32_t code = 99;
  GString text;
  // true asks for a move, so Inbox drops from 2 to 1; code 0 is success and text explains
  // otherwise.
  engine.TransferMessages("Inbox", {ids[0]}, "Archive", true, [&](uint32_t c, const GString& t) {
    code = c;
    text = t;
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done.load() && engine.OpenSessions() == 0; }));
  EXPECT_EQ(0u, code) << text.Buffer();
  EXPECT_EQ(1, inbox.numTotalMessages);

  status = -1;
  // Both are checked so each count is read again from the server.
  engine.CheckNow({GString("Archive"), GString("Inbox")}, [&](int s, const GString&) { status = s; });
  ASSERT_TRUE(RunUntil([&] { return status >= 0 && engine.OpenSessions() == 0; }));
  EXPECT_EQ(1, archive.numTotalMessages);
  EXPECT_EQ(1, inbox.numTotalMessages);
  engine.Stop();
}

}  // namespace
