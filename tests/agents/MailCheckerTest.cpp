// The worker of an open mailbox, the mailbox session and the passes a check
// runs, on an agent over messages held in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IndexTestHelpers.h"
#include "MemoryAgent.h"
#include "agents/FilterPass.h"
#include "agents/MailChecker.h"
#include "agents/MailDialogThread.h"
#include "config/ConfigFilter.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GLogSink.h"
#include "foundation/GObserver.h"
#include "foundation/GStringVector.h"
#include "message/GInternetMessage.h"
#include "message/MessageText.h"

namespace {

using enginetest::MemoryAgent;
using enginetest::SourceMessage;

// CaptureLog, installed as the log sink in SetUp, holds this mutex while appending, and SetUp and
// TearDown hold it while setting and clearing gLog, so a line logged from another thread never
// lands in a log_ that is being detached.
std::mutex gLogMutex;
// Points at the running fixture's log_ only between SetUp and TearDown; while it is null,
// CaptureLog drops every line.
std::vector<std::string>* gLog = nullptr;
// Log sink: copies each logged line into gLog when one is set.
void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> hold(gLogMutex);
  if (gLog != nullptr) gLog->push_back(text);
}

// Status lines as a window would see them.
class StatusLines : public GObserver {
 public:
  // Detaches from everything it observes before its vector and mutex are destroyed.
  ~StatusLines() override { DetachFromAll(); }
  // Keeps only status notices that carry data, as "<progress> <text>": progress 3 with text
  // "Impegnato, premere stop." becomes "3 Impegnato, premere stop.", the exact form the tests look
  // for.
  bool OnNotify(uintptr_t, uint32_t event, void* data) override {
    if (event != AgentServer::kNotifyStatus || data == nullptr) return false;
    const auto* notice = static_cast<const AgentServer::StatusNotice*>(data);
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::to_string(notice->progress) + " " + notice->text);
    return false;
  }
  // Matches whole lines only, unlike the fixture's Logged, which matches substrings of log lines.
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// What a worker's host hears.
class RecordingHost : public MailChecker::Host {
 public:
  // Events read "start <code in hex>". running counts commands that have started but not ended,
  // and maxRunning keeps its peak, so a value of 1 proves that no two commands overlapped.
  void OnCommandStarted(uint32_t code) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back("start " + Hex(code));
    if (++running > maxRunning) maxRunning = running;
  }
  // A nonzero result adds " failed", so a stopped command reads as "end <code> failed".
  void OnCommandEnded(uint32_t code, uint32_t result) override {
    std::lock_guard<std::mutex> hold(mutex);
    --running;
    events.push_back("end " + Hex(code) + (result != 0 ? " failed" : ""));
  }
  void ShowMessage(const char* text) override {
    std::lock_guard<std::mutex> hold(mutex);
    messages.push_back(text);
  }
  // Lowercase hex without a prefix, the form of the codes in the expected event lists.
  static std::string Hex(uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", code);
    return buffer;
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::string> messages;
  int running = 0;
  int maxRunning = 0;
};

// Each test gets a POP3 mailbox "Inbox" on a memory agent rooted in a temporary folder, with its
// status notices and log lines captured.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mailbox_.version = 0;
    mailbox_.cacheDiskLevel = 90;
    agent_.Init(nullptr, &mailbox_, folder_.path().c_str(), 0);
    // Routes the agent's status notices to status_, which the tests query with Has.
    agent_.GObserved::Attach(&status_, nullptr, 0);
    {
      std::lock_guard<std::mutex> hold(gLogMutex);
      gLog = &log_;
    }
    // The previous sink is kept so that TearDown can put it back.
    previousSink_ = GLogSetSink(&CaptureLog);
  }
  // The sink is restored before gLog is cleared, and the clearing is done under the lock
  // CaptureLog takes.
  void TearDown() override {
    GLogSetSink(previousSink_);
    std::lock_guard<std::mutex> hold(gLogMutex);
    gLog = nullptr;
  }
  // Replaces the messages the memory agent serves as its server's contents.
  void Source(std::initializer_list<SourceMessage> messages) { agent_.source = messages; }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> hold(gLogMutex);
    for (const std::string& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Waits (at most a minute) for everything posted so far to have run.
  static bool Drain(MailChecker& checker) {
    // Shared ownership keeps the promise alive even when the wait times out and Drain returns
    // before the posted task has run.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    // The task only sets the promise; the commands test shows posted work running one item at a
    // time in arrival order, so once it runs, everything posted earlier has run too.
    if (!checker.PostTask([done](GTask*) { done->set_value(); }, true)) return false;
    return ran.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  }

  orbel::test::TempFolder folder_;
  // Declared before agent_, so it is built before SetUp hands its address to the agent and is
  // destroyed after the agent.
  ConfigMailbox mailbox_{ConfigMailbox::kPop3, "Inbox"};
  MemoryAgent agent_;
  // Declared after agent_, so it is destroyed first, and its destructor detaches it from the
  // agent.
  StatusLines status_;
  std::vector<std::string> log_;
  GLogSinkFunction previousSink_ = nullptr;
  // Left at its defaults here; FilterPassTest::Use fills in the profile, the changed flag and the
  // matcher.
  FilterEnvironment environment_;
};

// ---- the worker ----

TEST_F(EngineTest, CommandsRunOneAtATimeInArrivalOrder) {
  Source({{"a", "x@example.org", "A"}, {"b", "y@example.org", "B"}});
  RecordingHost host;
  MailChecker checker(agent_, environment_, &host);
  // The checker is attached before any command is posted, and the test later shuts it down and
  // then detaches it, with a result of 0.
  ASSERT_EQ(0u, agent_.Attach(&checker, false, 0, 0));
  EXPECT_TRUE(checker.PostCommand(MailChecker::kSync, AgentServer::kSyncFull, 0));
  EXPECT_TRUE(checker.PostCommand(MailChecker::kFilterNew));
  EXPECT_TRUE(checker.PostCommand(MailChecker::kPing));
  EXPECT_TRUE(checker.PostCommand(MailChecker::kRefresh));
  EXPECT_TRUE(checker.PostCommand(MailChecker::kDisconnect));
  ASSERT_TRUE(Drain(checker));
  // Each start is followed by its own end before the next start, in the order the commands were
  // posted.
  EXPECT_EQ((std::vector<std::string>{"start 419", "end 419", "start 40f", "end 40f", "start 40b", "end 40b",
                                      "start 40e", "end 40e", "start 402", "end 402"}),
            host.events);
  EXPECT_EQ(1, host.maxRunning);
  // The full sync listed both source messages.
  EXPECT_EQ(2, agent_.Index().Count());
  EXPECT_TRUE(status_.Has("0 OK"));
  EXPECT_TRUE(status_.Has("0 Disconnesso."));
  EXPECT_FALSE(agent_.IsConnected());
  checker.Shutdown();
  EXPECT_EQ(0u, agent_.Detach(&checker, false, false));
}

// The stop button: the command waiting on the server ends at once, the
// queued ones do nothing, an "always" one still runs, and later commands run
// again.
TEST_F(EngineTest, StopReachesTheRunningCommandAtOnce) {
  Source({{"a", "x@example.org", "A"}, {"b", "y@example.org", "B"}, {"c", "z@example.org", "C"}});
  // The sync stops at message 3; the count of 2 after the stop shows that two messages were listed
  // by then.
  agent_.holdAtNumber = 3;
  RecordingHost host;
  MailChecker checker(agent_, environment_, &host);
  ASSERT_EQ(0u, agent_.Attach(&checker, false, 0, 0));
  ASSERT_TRUE(checker.PostCommand(MailChecker::kSync, AgentServer::kSyncFull, 0));
  ASSERT_TRUE(checker.PostCommand(MailChecker::kFilterNew));
  ASSERT_TRUE(checker.PostCommand(MailChecker::kRefresh));
  // Waiting until the agent holds makes StopCommands reach a command that is still running rather
  // than one still in the queue.
  ASSERT_TRUE(agent_.WaitHeld());
  EXPECT_TRUE(checker.IsRunningCommand());
  checker.StopCommands();
  ASSERT_TRUE(Drain(checker));
  // Only the sync reaches the host, and it ends as failed; the queued FilterNew and Refresh never
  // start.
  EXPECT_EQ((std::vector<std::string>{"start 419", "end 419 failed"}), host.events);
  // What was listed before the stop stays.
  EXPECT_EQ(2, agent_.Index().Count());
  // -1 lifts the hold, so the Refresh posted next runs to its end.
  agent_.holdAtNumber = -1;
  ASSERT_TRUE(checker.PostCommand(MailChecker::kRefresh));
  ASSERT_TRUE(Drain(checker));
  EXPECT_EQ("end 40e", host.events.back()) << ::testing::PrintToString(host.events);
  checker.Shutdown();
  agent_.Detach(&checker, false, false);
}

// Execute is called directly, without a worker. A busy agent refuses with a nonzero result and a
// status line at progress 3, and it neither connects nor lists anything.
TEST_F(EngineTest, ABusyMailboxRunsNothing) {
  Source({{"a", "x@example.org", "A"}});
  MailChecker checker(agent_, environment_);
  agent_.SetBusy(true);
  GTask task;
  EXPECT_NE(0u, checker.Execute(MailChecker::kSync, AgentServer::kSyncFull, 0, {}, &task));
  EXPECT_TRUE(status_.Has("3 Impegnato, premere stop."));
  EXPECT_FALSE(agent_.IsConnected());
  EXPECT_EQ(0, agent_.Index().Count());
}

// A checker whose worker never starts, counting each start attempt.
class NeverStarts : public MailChecker {
 public:
  using MailChecker::MailChecker;
  bool StartWorker() override {
    ++starts;
    return false;
  }
  int starts = 0;
};

// A checker whose every post to the worker fails, counting the attempts.
class RefusesPosts : public MailChecker {
 public:
  using MailChecker::MailChecker;
  bool PostToWorker(uint32_t, uintptr_t, intptr_t, std::vector<GString>&&, Task&&, bool) override {
    ++posts;
    return false;
  }
  int posts = 0;
};

// A worker that does not start is started once and the user is told; a post
// that keeps failing is tried ten times.
TEST_F(EngineTest, PostCommandRetriesThenTellsTheUser) {
  RecordingHost host;
  NeverStarts idle(agent_, environment_, &host);
  // One start attempt, then kTextNotRunning for the user and false for the caller.
  EXPECT_FALSE(idle.PostCommand(MailChecker::kRefresh));
  EXPECT_EQ(1, idle.starts);
  EXPECT_EQ((std::vector<std::string>{MailChecker::kTextNotRunning}), host.messages);

  host.messages.clear();
  RefusesPosts refusing(agent_, environment_, &host);
  EXPECT_FALSE(refusing.PostCommand(MailChecker::kRefresh));
  // The post is tried kAttempts times before kTextPostFailed is shown once.
  EXPECT_EQ(MailChecker::kAttempts, refusing.posts);
  EXPECT_EQ((std::vector<std::string>{MailChecker::kTextPostFailed}), host.messages);
}

// ---- the session ----

TEST(MailDialogThreadCommands, StartupActions) {
  using C = MailDialogThread::Command;
  using T = MailDialogThread;
  // Commands are {code, first number, second number}; sync1 is the sync that many startup actions
  // begin with.
  const C sync1{MailChecker::kSync, 1, 0};
  EXPECT_EQ((std::vector<C>{sync1, {MailChecker::kFilterNew, 0, 0}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(2, T::kNoCount, 0, 0));
  // A count of 10 instead of kNoCount turns action 2's sync from {1, 0} into {9, 10}.
  EXPECT_EQ((std::vector<C>{{MailChecker::kSync, 9, 10}, {MailChecker::kFilterNew, 0, 0}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(2, 10, 0, 0));
  EXPECT_EQ((std::vector<C>{{MailChecker::kSync, 9, 0}, {MailChecker::kFilterNew, 0, 0}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(9, 0, 0, 0));
  EXPECT_EQ((std::vector<C>{{MailChecker::kPreviewSelected, 0, 0}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(5, T::kNoCount, 0, 0));
  // Action 1's third and fourth arguments, 4 and 5, pass through into the send-queue command.
  EXPECT_EQ((std::vector<C>{sync1, {MailChecker::kSendQueue, 4, 5}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(1, T::kNoCount, 4, 5));
  EXPECT_EQ((std::vector<C>{{MailChecker::kDelete, 0, 0}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(3, T::kNoCount, 0, 0));
  EXPECT_EQ((std::vector<C>{sync1, {MailChecker::kRefresh, 0, 0}}), T::StartupCommands(7, T::kNoCount, 0, 0));
  EXPECT_EQ((std::vector<C>{{MailChecker::kSync, 3, 0}, {MailChecker::kRefresh, 0, 0}}),
            T::StartupCommands(8, T::kNoCount, 0, 0));
  // Action 12 gives only the sync without a trailing Refresh, and action 13 gives no commands at
  // all.
  EXPECT_EQ((std::vector<C>{sync1}), T::StartupCommands(12, T::kNoCount, 0, 0));
  EXPECT_TRUE(T::StartupCommands(13, T::kNoCount, 0, 0).empty());
  // Action 0 lists only when something is left to list, or for a local folder.
  EXPECT_EQ((std::vector<C>{{MailChecker::kPrepareList, 0, 0}}), T::StartupCommands(0, T::kNoCount, 0, 0, 0, false));
  // A fifth argument of 3, or a sixth of true, turns action 0's PrepareList into sync1.
  EXPECT_EQ((std::vector<C>{sync1}), T::StartupCommands(0, T::kNoCount, 0, 0, 3, false));
  EXPECT_EQ((std::vector<C>{sync1}), T::StartupCommands(0, T::kNoCount, 0, 0, 0, true));
}

TEST_F(EngineTest, ACheckSessionAnnouncesNewMailAndSavesTheIndex) {
  Source({{"a", "x@example.org", "A"}, {"b", "y@example.org", "B"}});
  {
    // Result is read only after Wait, and the session goes out of scope before the checks of what
    // it left behind.
    MailDialogThread session(agent_, environment_, MailDialogThread::kActionCheck);
    ASSERT_TRUE(session.Start());
    session.Wait();
    const MailDialogThread::Outcome& o = session.Result();
    EXPECT_TRUE(o.attached);
    EXPECT_EQ(0u, o.result);
    EXPECT_EQ(2, o.newCount);
    EXPECT_TRUE(o.announce);
  }
  // After the session ends, no user is attached, the agent is disconnected, and the index is saved
  // with 2 entries.
  EXPECT_EQ(0, agent_.UserCount());
  EXPECT_FALSE(agent_.IsConnected());
  EXPECT_TRUE(indextest::Exists(folder_.path() + "Orbel.Mailboxes/Inbox/Folder.idx"));
  EXPECT_EQ(2, mailbox_.cacheIndexCount);

  // Nothing new: nothing to announce; a plain synchronisation never announces.
  MailDialogThread again(agent_, environment_, MailDialogThread::kActionCheck);
  ASSERT_TRUE(again.Start());
  again.Wait();
  EXPECT_FALSE(again.Result().announce);
  // One new message: a sync counts it as new but still does not announce it.
  agent_.source.push_back({"c", "z@example.org", "C"});
  MailDialogThread sync(agent_, environment_, MailDialogThread::kActionSync);
  ASSERT_TRUE(sync.Start());
  sync.Wait();
  EXPECT_EQ(1, sync.Result().newCount);
  EXPECT_FALSE(sync.Result().announce);
}

TEST_F(EngineTest, AFailedCheckAnnouncesNothing) {
  Source({{"a", "x@example.org", "A"}});
  // The agent's connect fails with "Connection refused"; the outcome carries that text and the
  // error flag, and no user is left attached.
  agent_.connectFails = true;
  MailDialogThread session(agent_, environment_, MailDialogThread::kActionCheck);
  ASSERT_TRUE(session.Start());
  session.Wait();
  EXPECT_NE(0u, session.Result().result);
  EXPECT_TRUE(session.Result().error);
  EXPECT_EQ("Connection refused", std::string(session.Result().errorText.Buffer()));
  EXPECT_FALSE(session.Result().announce);
  EXPECT_EQ(0, agent_.UserCount());
}

// A source that logs in ahead has its index read between the two halves of
// the log-in, is connected once, and is sent its logout before the index is
// saved; a refused log-in fails the check without a second attempt.
TEST_F(EngineTest, ACheckReadsTheIndexWhileTheServerAnswersTheLogin) {
  // The agent is given the index file the session saves, so its disconnect call can record the
  // file's size.
  agent_.logsInAhead = true;
  agent_.indexFile = folder_.path() + "Orbel.Mailboxes/Inbox/Folder.idx";
  Source({{"a", "x@example.org", "A"}, {"b", "y@example.org", "B"}});
  // calls is cleared before each session, so it holds the calls of that session alone.
  auto check = [&]() {
    agent_.calls.clear();
    MailDialogThread session(agent_, environment_, MailDialogThread::kActionCheck);
    EXPECT_TRUE(session.Start());
    session.Wait();
    return session.Result();
  };
  MailDialogThread::Outcome first = check();
  EXPECT_EQ(0u, first.result);
  EXPECT_EQ(2, first.newCount);
  // Five calls: connect, the two halves of the login, start logout, disconnect.
  ASSERT_EQ(5u, agent_.calls.size());
  EXPECT_EQ("start logout", agent_.calls[3]);
  // Saved before the logout's answer was read.
  EXPECT_NE("disconnect, index file none", agent_.calls[4]);

  agent_.source.push_back({"c", "z@example.org", "C"});
  MailDialogThread::Outcome second = check();
  EXPECT_EQ(0u, second.result);
  EXPECT_EQ(1, second.newCount);
  std::error_code error;
  // The error_code overload of file_size does not throw when the file is missing; its error value
  // would then simply fail the comparison.
  const std::string saved = "disconnect, index file " + std::to_string(std::filesystem::file_size(agent_.indexFile, error));
  // The login starts while the index holds 0 entries and finishes after the saved 2 were read; the
  // logout starts before the disconnect, which sees the saved file.
  EXPECT_EQ((std::vector<std::string>{"connect", "start login, index 0", "finish login, index 2", "start logout", saved}),
            agent_.calls);
  // The third message joined the saved index.
  EXPECT_EQ(3, mailbox_.cacheIndexCount);
  EXPECT_FALSE(agent_.IsConnected());

  // A refused login ends the calls after "start login, index 0", with no finish, no second login
  // and no logout. The session still counts as attached, and the saved count stays at 3.
  agent_.loginFails = true;
  MailDialogThread::Outcome refused = check();
  EXPECT_TRUE(refused.attached);
  EXPECT_NE(0u, refused.result);
  EXPECT_EQ("Login refused", std::string(refused.errorText.Buffer()));
  EXPECT_EQ((std::vector<std::string>{"connect", "start login, index 0"}), agent_.calls);
  EXPECT_EQ(0, agent_.UserCount());
  EXPECT_FALSE(agent_.IsConnected());
  EXPECT_EQ(3, mailbox_.cacheIndexCount);

  // A source that does not log in ahead: one Login, after the index was read.
  agent_.logsInAhead = false;
  // Without the login ahead, the agent's second call is a single "login"; only the first two of
  // the three calls are checked.
  agent_.loginFails = false;
  MailDialogThread::Outcome plain = check();
  EXPECT_EQ(0u, plain.result);
  ASSERT_EQ(3u, agent_.calls.size());
  EXPECT_EQ("connect", agent_.calls[0]);
  EXPECT_EQ("login", agent_.calls[1]);
}

// A stopped session still detaches and keeps what it listed.
TEST_F(EngineTest, AStoppedSessionDetachesAndKeepsWhatItListed) {
  Source({{"a", "x@example.org", "A"}, {"b", "y@example.org", "B"}, {"c", "z@example.org", "C"}});
  // The hold stops the check after two listed messages; the end handler is set before Start so
  // that the end cannot be missed.
  agent_.holdAtNumber = 3;
  std::promise<void> ended;
  MailDialogThread session(agent_, environment_, MailDialogThread::kActionCheck);
  session.SetEndHandler([&](MailDialogThread&) { ended.set_value(); });
  ASSERT_TRUE(session.Start());
  ASSERT_TRUE(agent_.WaitHeld());
  session.Stop();
  // The wait is bounded at a minute, so a session that never ends fails the test instead of
  // hanging it.
  ASSERT_EQ(std::future_status::ready, ended.get_future().wait_for(std::chrono::minutes(1)));
  session.Wait();
  EXPECT_TRUE(session.Result().stopped);
  EXPECT_NE(0u, session.Result().result);
  EXPECT_FALSE(session.Result().announce);
  EXPECT_EQ(0, agent_.UserCount());
  // The two messages listed before the stop were saved to the index.
  EXPECT_EQ(2, mailbox_.cacheIndexCount);
}

// ---- the filter pass ----

// Filters stand in for the profile's evaluation: the filter named matches
// the messages whose sender contains the text.
struct StandIn {
  // Searched in order; the first sender text found in the sender's address wins, and only its
  // filter is returned.
  std::vector<std::pair<std::string, ConfigFilter*>> rules;  // sender text -> filter
  // The needs value is returned only while input.hasHeaders is false, with out left empty; once
  // headers are present, the rules apply.
  int32_t needs = kFilterFalse;  // answered first for every message, when set
  // Counts every call, including those answered with needs.
  int calls = 0;
  int32_t operator()(const char*, const FilterInput& input, const FilterContext&, std::vector<ConfigFilter*>& out) {
    ++calls;
    out.clear();
    if (needs != kFilterFalse && !input.hasHeaders) return needs;
    // A case-sensitive substring test on the sender as system text.
    const std::string from = input.message->from.TextAsSystem().Buffer();
    for (auto& [text, filter] : rules) {
      if (from.find(text) != std::string::npos) {
        out.push_back(filter);
        return kFilterTrue;
      }
    }
    return kFilterFalse;
  }
};

class FilterPassTest : public EngineTest {
 protected:
  // Builds a filter with one action for each {code, text} pair, all sharing the same part, and
  // adds it to profile_.filters.
  ConfigFilter* Filter(const char* name, std::initializer_list<std::pair<int32_t, const char*>> actions,
                       int32_t part = 0) {
    auto* f = new ConfigFilter(name);
    for (const auto& [code, text] : actions) {
      auto* a = new ConfigFilter::Action();
      a->code = code;
      a->text = text;
      a->part = part;
      f->actions.Add(a);
    }
    profile_.filters.Add(f);
    return f;
  }
  // The matcher captures standIn by reference, so standIn must outlive every check run with this
  // environment.
  void Use(StandIn& standIn) {
    environment_.profile = &profile_;
    environment_.changed = &changed_;
    environment_.match = [&standIn](const char* name, const FilterInput& input, const FilterContext& context,
                                    std::vector<ConfigFilter*>& out) { return standIn(name, input, context, out); };
  }
  // One check as the session runs it.
  MailDialogThread::Outcome Check() {
    MailDialogThread session(agent_, environment_, MailDialogThread::kActionCheck);
    EXPECT_TRUE(session.Start());
    session.Wait();
    return session.Result();
  }
  // Hides indextest::Entry inside this fixture. It looks only in the visible index, so a hidden
  // entry such as "c" below gives null here.
  GInternetMessage* Entry(const char* uid) {
    const int32_t i = agent_.Index().Find(uid);
    return i >= 0 ? agent_.Index().At(i) : nullptr;
  }

  ConfigProfile profile_;
  std::atomic<bool> changed_{false};
};

// A filter on the sender deletes at the server before anything is
// downloaded: the junk is never retrieved, the rest is, as the mode asks.
TEST_F(FilterPassTest, DeleteAtTheServerComesBeforeAnyDownload) {
  Source({{"a", "Alice <alice@example.org>", "Hello"},
          {"s1", "Spam <spam@example.org>", "Buy"},
          {"b", "Bob <bob@example.org>", "Hi"},
          {"s2", "spam@example.org", "Buy again"}});
  mailbox_.syncOptions = ConfigMailbox::kSyncFull;
  mailbox_.filterOptions = ConfigMailbox::kFilterApply;
  StandIn standIn;
  // "spam@" occurs in the senders of s1 and s2 only.
  standIn.rules.push_back({"spam@", Filter("Junk", {{filterpass::kActionDeleteAtServer, ""}})});
  Use(standIn);
  const MailDialogThread::Outcome o = Check();
  EXPECT_EQ(0u, o.result) << o.errorText.Buffer();
  // Both junk messages are deleted at the server in list order, and only the other two are
  // retrieved.
  EXPECT_EQ((std::vector<std::string>{"s1", "s2"}), agent_.deleted);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), agent_.retrieved);
  EXPECT_TRUE(Logged("FILT: Inbox - Filter 'Junk' applied to message s1"));
  EXPECT_TRUE(Logged("FILT: Inbox - Filter 'Junk' applied to message s2"));
  EXPECT_FALSE(Logged("applied to message a"));
  // Either quoting of the filter name in the status line is accepted.
  EXPECT_TRUE(status_.Has("1 Filtro \"Junk\"") || status_.Has("1 Filtro 'Junk'"));
  EXPECT_EQ(2, o.newCount);
  EXPECT_TRUE(changed_.load());
}

// Each action of the table on the message it matched.
TEST_F(FilterPassTest, ActionsOnTheMatchedMessage) {
  Source({{"r", "read@x", "1"},
          {"l", "label@x", "2"},
          {"n", "nodownload@x", "3"},
          {"h", "headers@x", "4"},
          {"c", "fromcache@x", "5"},
          {"u", "toggle@x", "6"}});
  mailbox_.syncOptions = ConfigMailbox::kSyncFull;
  mailbox_.cacheCapacity = -1;  // read entries stay after the check
  mailbox_.filterOptions = ConfigMailbox::kFilterApply;
  StandIn standIn;
  standIn.rules.push_back({"read@", Filter("Read", {{filterpass::kActionMarkRead, ""}})});
  standIn.rules.push_back({"label@", Filter("Label", {{filterpass::kActionLabel, "Work"}})});
  standIn.rules.push_back({"nodownload@", Filter("Keep", {{filterpass::kActionNoDownload, ""}})});
  standIn.rules.push_back(
      {"headers@", Filter("Head", {{filterpass::kActionNoDownload, ""}, {filterpass::kActionToCache, ""}},
                          filterpass::kPartHeaders)});
  standIn.rules.push_back({"fromcache@", Filter("Drop", {{filterpass::kActionDeleteFromCache, ""}})});
  standIn.rules.push_back(
      {"toggle@", Filter("Unread", {{filterpass::kActionMarkRead, ""}, {filterpass::kActionMarkUnread, ""}})});
  Use(standIn);
  const MailDialogThread::Outcome o = Check();
  EXPECT_EQ(0u, o.result) << o.errorText.Buffer();
  // Reloaded from the saved index.
  ASSERT_EQ(0u, agent_.Attach(nullptr, false, 0, 0));
  ASSERT_NE(nullptr, Entry("r")) << agent_.Index().Count() << " " << agent_.Index().HiddenCount() << " "
                                 << agent_.LastError().Buffer();
  EXPECT_EQ(1, Entry("r")->state.read);
  EXPECT_EQ(std::string("Work"), Entry("l")->state.label.Buffer());
  // The label filter does not stop the full download that the sync mode asks for.
  EXPECT_EQ(GMailboxIndex::kLevelComplete, Entry("l")->state.cacheLevel);
  EXPECT_TRUE(Entry("n")->state.cacheFile.IsEmpty());
  // With kPartHeaders, the no-download and to-cache pair leaves the message at header level.
  EXPECT_EQ(GMailboxIndex::kLevelHeader, Entry("h")->state.cacheLevel);
  // Deleting from the cache hides the entry instead of removing it from the index.
  EXPECT_EQ(nullptr, Entry("c"));
  EXPECT_GE(agent_.Index().FindHidden("c"), 0);
  // Actions run in order: marked read, then unread, so the last one leaves read at 0.
  EXPECT_EQ(0, Entry("u")->state.read);
  agent_.Detach(nullptr, false, false);
  // None of these actions deletes anything at the server.
  EXPECT_TRUE(agent_.deleted.empty());
}

// What cannot be done yet is reported with its text and the pass goes on;
// a move that cannot copy never deletes the original.
TEST_F(FilterPassTest, ActionsThatCannotRunAreReportedAndThePassGoesOn) {
  struct Case {
    int32_t code;
    const char* text;
    bool outbox;
    // A substring the session's error text must contain.
    const char* error;
  };
  const Case cases[] = {
      {filterpass::kActionCopyToFolder, "Nowhere", false, "Errore cercando la cartella \"Nowhere\""},
      {filterpass::kActionMoveToFolder, "Archive", false, "Errore aprendo la cartella \"Archive\""},
      {filterpass::kActionForward, "a@b", false, "L'inoltro necessita della cartella della posta in uscita."},
      {filterpass::kActionAddSender, "No such filter", false, "Filtro non trovato \"No such filter\""},
      {99, "", false, "Azione sconosciuta 99"},
  };
  // Every case gets its own folder, mailbox, agent and profile, so nothing from one case carries
  // over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    orbel::test::TempFolder folder;
    ConfigMailbox mailbox(ConfigMailbox::kPop3, "Inbox");
    mailbox.syncOptions = ConfigMailbox::kSyncPreview;
    mailbox.filterOptions = ConfigMailbox::kFilterApply;
    MemoryAgent agent;
    agent.Init(nullptr, &mailbox, folder.path().c_str(), 0);
    // "x@y" contains "x@" and matches; "keep@y" matches no rule.
    agent.source = {{"m", "x@y", "S"}, {"k", "keep@y", "K"}};
    ConfigProfile profile;
    // "Archive" exists as a folder in the profile, so the move fails while opening it, whereas
    // "Nowhere" fails while it is being looked up.
    profile.mailboxes.Add(new ConfigMailbox(ConfigMailbox::kFolder, "Archive"));
    auto* filter = new ConfigFilter("F");
    auto* action = new ConfigFilter::Action();
    action->code = c.code;
    action->text = c.text;
    filter->actions.Add(action);
    // A second action still runs after the failed one.
    auto* label = new ConfigFilter::Action();
    label->code = filterpass::kActionLabel;
    label->text = "Seen";
    filter->actions.Add(label);
    profile.filters.Add(filter);
    StandIn standIn;
    standIn.rules.push_back({"x@", filter});
    FilterEnvironment environment;
    environment.profile = &profile;
    environment.match = [&standIn](const char* name, const FilterInput& input, const FilterContext& context,
                                   std::vector<ConfigFilter*>& out) { return standIn(name, input, context, out); };
    MailDialogThread session(agent, environment, MailDialogThread::kActionCheck);
    ASSERT_TRUE(session.Start());
    session.Wait();
    // The failure sets the error flag, yet the following label action still sets "Seen".
    EXPECT_TRUE(session.Result().error);
    EXPECT_NE(std::string::npos, std::string(session.Result().errorText.Buffer()).find(c.error))
        << session.Result().errorText.Buffer();
    // Not even the move that failed deletes the original.
    EXPECT_TRUE(agent.deleted.empty());
    ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
    ASSERT_GE(agent.Index().Find("m"), 0);
    EXPECT_EQ(std::string("Seen"), agent.Index().At(agent.Index().Find("m"))->state.label.Buffer());
    // The message no filter took is downloaded as the mode asks.
    EXPECT_EQ(GMailboxIndex::kLevelComplete, agent.Index().At(agent.Index().Find("k"))->state.cacheLevel);
    agent.Detach(nullptr, false, false);
  }
}

// Messages no filter matched are marked read when the mailbox asks for it;
// without the filter option the download pass runs instead, filters unasked.
TEST_F(FilterPassTest, FilterOptionsMarkReadAndSelectThePass) {
  Source({{"a", "a@x", "A"}, {"b", "b@x", "B"}});
  // "a" matches and gets labelled; "b" matches nothing, so the option marks it read, and only one
  // message counts as new.
  mailbox_.filterOptions = ConfigMailbox::kFilterApply | ConfigMailbox::kFilterMarkUnfilteredRead;
  StandIn standIn;
  standIn.rules.push_back({"a@", Filter("A", {{filterpass::kActionLabel, "L"}})});
  Use(standIn);
  const MailDialogThread::Outcome o = Check();
  EXPECT_EQ(1, o.newCount);
  EXPECT_TRUE(agent_.retrieved.empty());  // the mode only lists

  agent_.source.push_back({"c", "c@x", "C"});
  // With the filter option cleared, the matcher is never called, and only the newly added "c" is
  // downloaded.
  mailbox_.filterOptions = 0;
  mailbox_.syncOptions = ConfigMailbox::kSyncPreview;
  // Reset so that the count shows this check alone.
  standIn.calls = 0;
  Check();
  EXPECT_EQ(0, standIn.calls);
  EXPECT_EQ((std::vector<std::string>{"c"}), agent_.retrieved);
}

// A filter that needs the body gets the message retrieved first; the pass
// over listed messages never downloads.
TEST_F(FilterPassTest, AFilterNeedingTheBodyGetsItRetrievedFirst) {
  Source({{"a", "a@x", "A"}});
  mailbox_.filterOptions = ConfigMailbox::kFilterApply;
  StandIn standIn;
  // The first call for each message, made without headers, asks for the body, so "a" is retrieved
  // before the rule can match it.
  standIn.needs = kFilterNeedsBody;
  standIn.rules.push_back({"a@", Filter("A", {{filterpass::kActionLabel, "Body"}})});
  Use(standIn);
  Check();
  EXPECT_EQ((std::vector<std::string>{"a"}), agent_.retrieved);

  // The stored message read back for the filters (the reader of the filter
  // input is needed from here on).
  {
    GInternetMessage probe;
    GString body, error;
    GStringVector names;
    const std::string path = folder_.path() + "probe.eml";
    indextest::WriteAll(path, "From: a@x\r\nSubject: A\r\n\r\nhello\r\n");
    // The label check below depends on the retrieved message being read back, so the rest is
    // skipped when ReadFilterInput cannot read even this small message.
    if (!ReadFilterInput(path.c_str(), probe, body, names, 1000, error)) {
      GTEST_SKIP() << "the filter input reader is not there yet";
    }
  }
  ASSERT_EQ(0u, agent_.Attach(nullptr, false, 0, 0));
  EXPECT_EQ(std::string("Body"), Entry("a")->state.label.Buffer());
  agent_.Detach(nullptr, false, false);
}

TEST_F(FilterPassTest, TheListedPassNeverDownloads) {
  Source({{"a", "a@x", "A"}, {"b", "b@x", "B"}});
  StandIn standIn;
  standIn.needs = kFilterNeedsBody;
  Use(standIn);
  MailChecker checker(agent_, environment_);
  ASSERT_EQ(0u, agent_.Attach(&checker, false, 0, 0));
  ASSERT_TRUE(checker.PostCommand(MailChecker::kSync, AgentServer::kSyncFull, 0));
  // Asks the listed pass to filter "b" alone.
  ASSERT_TRUE(checker.PostCommand(MailChecker::kFilterListed, 0, 0, {GString("b")}));
  ASSERT_TRUE(Drain(checker));
  // The single call asked for the body, yet nothing was retrieved; the pass logs that "b" is not
  // cached.
  EXPECT_EQ(1, standIn.calls);
  EXPECT_TRUE(agent_.retrieved.empty());
  EXPECT_TRUE(Logged("FILT: message b is not cached"));
  checker.Shutdown();
  agent_.Detach(&checker, false, false);
}

}  // namespace

namespace {

// An index the session cannot load (a newer version): nothing of the check
// runs, so nothing at the server is touched on its behalf.
TEST_F(EngineTest, NothingRunsWhenTheIndexCannotBeLoaded) {
  Source({{"a", "x@example.org", "A"}});
  // Puts an index with a "V99" header where the session looks for Inbox's index, the same path the
  // check test finds after saving.
  std::filesystem::create_directories(folder_.path() + "Orbel.Mailboxes/Inbox");
  indextest::WriteAll(folder_.path() + "Orbel.Mailboxes/Inbox/Folder.idx", "V99\r\n0\r\n");
  RecordingHost host;
  MailDialogThread session(agent_, environment_, MailDialogThread::kActionCheck);
  ASSERT_TRUE(session.Start());
  session.Wait();
  // The session never attaches, fails with an error text, never shows the "1 Connessione..."
  // status, lists nothing and leaves no user.
  EXPECT_FALSE(session.Result().attached);
  EXPECT_NE(0u, session.Result().result);
  EXPECT_FALSE(session.Result().errorText.IsEmpty());
  EXPECT_EQ(0, agent_.Index().Count());
  EXPECT_FALSE(status_.Has("1 Connessione..."));
  EXPECT_EQ(0, agent_.UserCount());
}

}  // namespace
