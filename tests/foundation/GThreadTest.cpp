#include "foundation/GThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <tuple>
#include <vector>

#include "foundation/GTask.h"
#include "foundation/GWinMessageHandler.h"
#include "foundation/GWinThread.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kLongWaitMs = 60000;  // only reached if the code under test hangs

TEST(GTask, StateMachine) {
  GTask task;
  EXPECT_FALSE(task.IsRunning());
  EXPECT_FALSE(task.IsStopRequested());
  EXPECT_EQ(task.ExitCode(), 0);
  task.SetName("checker");
  EXPECT_STREQ(task.Name(), "checker");

  EXPECT_EQ(task.Start(), 0);
  EXPECT_TRUE(task.IsRunning());
  EXPECT_EQ(task.RequestStop(), 0);
  EXPECT_TRUE(task.IsStopRequested());
  task.Finished(7);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.ExitCode(), 7);

  // Started again: the stop request is cleared.
  EXPECT_EQ(task.Start(), 0);
  EXPECT_TRUE(task.IsRunning());
  EXPECT_FALSE(task.IsStopRequested());
  EXPECT_EQ(task.Kill(), 0);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.ExitCode(), -1);
  // The killed body's own late end does not replace the recorded -1.
  task.Finished(3);
  EXPECT_EQ(task.ExitCode(), -1);
}

TEST(GTask, StopAndWaitOnIdleOrUnresponsiveTask) {
  GTask task;
  EXPECT_EQ(task.StopAndWait(0), 0);
  EXPECT_FALSE(task.IsStopRequested());  // idle: nothing to stop

  task.Start();
  EXPECT_EQ(task.StopAndWait(0), 0);  // returns at once
  EXPECT_TRUE(task.IsStopRequested());
  EXPECT_TRUE(task.IsRunning());

  EXPECT_EQ(task.StopAndWait(30), 0);  // nobody finishes it: it gives up
  EXPECT_TRUE(task.IsRunning());

  task.StopWaitKill(20);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.ExitCode(), -1);
}

// A body that works until asked to stop; `gate` holds it before it looks.
class LoopThread : public GThread {
 public:
  ~LoopThread() override {
    if (!gate.try_wait()) gate.count_down();  // a failed test must not hang here
    StopAndJoin();
  }
  std::latch gate{1};
  std::atomic<int> runs{0};
  std::atomic<platform::ThreadId> seenId{0};
  std::atomic<bool> returned{false};
  int32_t result = 5;

 protected:
  void Run() override {
    ++runs;
    seenId = platform::CurrentThreadId();
    gate.wait();
    while (!IsStopRequested()) platform::SleepMs(1);
    Finished(result);
    returned = true;
  }
};

TEST(GThread, StopAndWaitReturnsWhenTheBodyNotices) {
  LoopThread thread;
  thread.gate.count_down();
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_EQ(thread.StopAndWait(kLongWaitMs), 0);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ExitCode(), 5);
}

// Runs once per Start, publishing its id and ending with the run number.
class OnceThread : public GThread {
 public:
  ~OnceThread() override { StopAndJoin(); }
  std::atomic<int> runs{0};
  std::atomic<platform::ThreadId> seenId{0};

 protected:
  void Run() override {
    seenId = platform::CurrentThreadId();
    Finished(++runs * 10);
  }
};

TEST(GThread, RunsOnItsOwnThreadAndRestartsAfterFinishing) {
  OnceThread thread;
  EXPECT_EQ(thread.ThreadId(), 0u);
  ASSERT_EQ(thread.Start(), 0);
  const platform::ThreadId first = thread.ThreadId();  // known as soon as Start returns
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, platform::CurrentThreadId());
  thread.Join();
  EXPECT_EQ(thread.seenId.load(), first);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ExitCode(), 10);

  ASSERT_EQ(thread.Start(), 0);
  thread.Join();
  EXPECT_EQ(thread.runs.load(), 2);
  EXPECT_EQ(thread.ExitCode(), 20);
  EXPECT_NE(thread.ThreadId(), first);
  EXPECT_EQ(thread.seenId.load(), thread.ThreadId());
}

TEST(GThread, StartWhileRunningIsRefused) {
  LoopThread thread;
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_EQ(thread.Start(), EBUSY);
  thread.gate.count_down();
  thread.StopAndJoin();
  EXPECT_EQ(thread.runs.load(), 1);
}

TEST(GThread, KillRecordsTheEndAndTheBodyStopsSafely) {
  LoopThread thread;
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_EQ(thread.Kill(), 0);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ExitCode(), -1);
  EXPECT_TRUE(thread.IsStopRequested());

  thread.gate.count_down();  // the body now notices the stop and returns
  thread.Join();
  EXPECT_TRUE(thread.returned);
  EXPECT_EQ(thread.ExitCode(), -1);  // its own Finished(5) came too late

  // A killed thread can be started again.
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_EQ(thread.StopAndWait(kLongWaitMs), 0);
  EXPECT_EQ(thread.ExitCode(), 5);
}

TEST(GThread, StopWaitKillKillsABodyThatDoesNotStop) {
  LoopThread thread;
  ASSERT_EQ(thread.Start(), 0);
  thread.StopWaitKill(20);  // the body is held at its gate
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ExitCode(), -1);
  thread.gate.count_down();
}

// Only GThread's own destructor is left to stop it: the body is under way
// before the object goes and uses nothing of the derived object but what it
// took at the start.
class BareThread : public GThread {
 public:
  BareThread(std::latch& started, std::atomic<bool>& returned) : started_(started), returned_(returned) {}

 protected:
  void Run() override {
    std::atomic<bool>& returned = returned_;
    started_.count_down();
    while (!IsStopRequested()) platform::SleepMs(1);
    Finished(0);
    returned = true;
  }

 private:
  std::latch& started_;
  std::atomic<bool>& returned_;
};

TEST(GThread, DestructorStopsAndJoinsARunningThread) {
  std::latch started{1};
  std::atomic<bool> returned{false};
  auto* thread = new BareThread(started, returned);
  ASSERT_EQ(thread->Start(), 0);
  started.wait();
  delete thread;
  EXPECT_TRUE(returned);
}

// ---- message handling ----

class RecordingWindow : public platform::Window {
 public:
  RecordingWindow(bool letThrough, std::vector<int>& log, int id)
      : letThrough_(letThrough), log_(log), id_(id) {}
  bool PreTranslateMessage(platform::Message&) override {
    log_.push_back(id_);
    return letThrough_;
  }
  intptr_t OnWindowMessage(uint32_t message, uintptr_t, intptr_t) override {
    windowMessages.push_back(message);
    return 0;
  }
  std::vector<uint32_t> windowMessages;

 private:
  bool letThrough_;
  std::vector<int>& log_;
  int id_;
};

TEST(GWinMessageHandler, PreTranslateStopsAtTheFirstWindowThatConsumes) {
  struct Case {
    std::vector<bool> letThrough;
    bool result;
    std::vector<int> asked;
  };
  const Case cases[] = {
      {{}, true, {}},
      {{true, true, true}, true, {0, 1, 2}},
      {{true, false, true}, false, {0, 1}},
      {{false, true}, false, {0}},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    std::vector<int> asked;
    std::vector<RecordingWindow> windows;
    windows.reserve(cases[c].letThrough.size());
    GWinMessageHandler handler;
    for (size_t i = 0; i < cases[c].letThrough.size(); ++i) {
      windows.emplace_back(cases[c].letThrough[i], asked, static_cast<int>(i));
      ASSERT_TRUE(handler.AddWindow(&windows.back()));
    }
    platform::Message msg{nullptr, platform::kUserMessage, 0, 0};
    EXPECT_EQ(handler.PreTranslate(msg), cases[c].result);
    EXPECT_EQ(asked, cases[c].asked);
  }
}

TEST(GWinMessageHandler, RemovedWindowIsNoLongerAsked) {
  std::vector<int> asked;
  RecordingWindow consumer(false, asked, 1);
  GWinMessageHandler handler;
  ASSERT_TRUE(handler.AddWindow(&consumer));
  ASSERT_TRUE(handler.AddWindow(&consumer));  // registered once
  EXPECT_TRUE(handler.RemoveWindow(&consumer));
  EXPECT_FALSE(handler.RemoveWindow(&consumer));
  platform::Message msg{nullptr, platform::kUserMessage, 0, 0};
  EXPECT_TRUE(handler.PreTranslate(msg));
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(handler.PostMessage(platform::kUserMessage, 0, 0));  // no thread
}

using Received = std::tuple<uint32_t, uintptr_t, intptr_t, platform::ThreadId>;

// Records the thread messages it receives; message kEcho makes it post a
// window message to `window` on its own thread.
class RecordingThread : public GWinThread {
 public:
  static constexpr uint32_t kEcho = platform::kUserMessage + 99;
  ~RecordingThread() override { StopAndJoin(); }

  // Waits until n messages arrived (or a hang guard expires) and returns them.
  std::vector<Received> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] { return received_.size() >= n; });
    return received_;
  }
  platform::Window* window = nullptr;

 protected:
  void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == kEcho) platform::PostWindowMessage(window, message, wParam, lParam);
    std::lock_guard<std::mutex> lock(mutex_);
    received_.emplace_back(message, wParam, lParam, platform::CurrentThreadId());
    arrived_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
};

TEST(GWinThread, MessagesArriveInOrderOnTheThreadAndRequestStopEndsTheLoop) {
  RecordingThread thread;
  EXPECT_FALSE(thread.PostMessage(platform::kUserMessage, 0, 0));  // not started
  ASSERT_EQ(thread.Start(), 0);
  // Posted right after Start, from two threads in turn.
  for (uintptr_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(thread.PostMessage(platform::kUserMessage + 1, i, -static_cast<intptr_t>(i)));
  }
  std::thread other([&] { EXPECT_TRUE(thread.PostMessage(platform::kUserMessage + 2, 5, 50)); });
  other.join();

  const std::vector<Received> got = thread.WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  for (uintptr_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i], Received(platform::kUserMessage + 1, i, -static_cast<intptr_t>(i), thread.ThreadId()));
  }
  EXPECT_EQ(got[5], Received(platform::kUserMessage + 2, 5, 50, thread.ThreadId()));

  EXPECT_EQ(thread.StopAndWait(kLongWaitMs), 0);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ExitCode(), 0);
  thread.Join();
  // The loop is over: the queue is gone and posts are refused.
  EXPECT_FALSE(platform::PostThreadMessage(thread.ThreadId(), platform::kUserMessage, 0, 0));
}

TEST(GWinThread, QuitCodeBecomesTheExitCodeAndTheThreadRestarts) {
  RecordingThread thread;
  for (int32_t code : {3, 4}) {
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(thread.PostMessage(platform::kQuitMessage, static_cast<uintptr_t>(code), 0));
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), code);
  }
}

TEST(GWinThread, WindowsSeeMessagesFirstAndWindowMessagesAreDispatched) {
  std::vector<int> asked;  // written by the loop thread only, read after Join
  RecordingWindow window(true, asked, 1);
  RecordingWindow consumer(false, asked, 2);
  RecordingThread thread;
  thread.window = &window;
  ASSERT_TRUE(thread.AddWindow(&window));
  ASSERT_EQ(thread.Start(), 0);

  ASSERT_TRUE(thread.PostMessage(RecordingThread::kEcho, 1, 0));
  thread.WaitFor(1);
  // The window message that kEcho queued is ahead of this one.
  ASSERT_TRUE(thread.PostMessage(platform::kUserMessage + 6, 0, 0));
  thread.WaitFor(2);
  ASSERT_TRUE(thread.AddWindow(&consumer));
  ASSERT_TRUE(thread.PostMessage(platform::kUserMessage + 7, 0, 0));  // consumed by the window
  ASSERT_TRUE(thread.PostMessage(platform::kQuitMessage, 0, 0));
  thread.Join();

  const std::vector<Received> got = thread.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);  // the consumed message never reached OnMessage
  EXPECT_EQ(std::get<0>(got[0]), RecordingThread::kEcho);
  EXPECT_EQ(std::get<0>(got[1]), platform::kUserMessage + 6);
  EXPECT_EQ(window.windowMessages, std::vector<uint32_t>{RecordingThread::kEcho});
  // Window 1 sees kEcho, its window message and the next one; then both see
  // the consumed message. The quit message ends the loop before PreTranslate.
  EXPECT_EQ(asked, (std::vector<int>{1, 1, 1, 1, 2}));
}

}  // namespace
