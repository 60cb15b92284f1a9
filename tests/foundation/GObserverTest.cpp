/*
 * Checks GObserved notifications. Attach registers an observer with a context value and an
 * optional separate handler; with nullptr the observer handles calls itself. Notify hands each
 * handler its own copy of the data. A handler returning true keeps the copy and must free it later
 * with GObserved::FreeData; returning false lets Notify free it. Detaching, or destroying either
 * side, unregisters both sides. Notifications can be forwarded from a worker to a GWinThread, and
 * deleting an observer waits for an OnNotify still running on another thread.
 */
#include "foundation/GObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/GObserved.h"
#include "foundation/GWinThread.h"
#include "platform/Thread.h"

namespace {

// One recorded notification; bytes copies the data at arrival, so checks do not depend on whether
// the copy still exists.
struct Call {
  uintptr_t context;
  uint32_t event;
  void* data;
  std::string bytes;  // the copy's contents when it arrived
  platform::ThreadId thread;
};

// Records each notification; keeps the copy (and frees it itself) when `keep`.
class Recorder : public GObserver {
 public:
  explicit Recorder(bool keep = false, uint32_t size = 0) : keep_(keep), size_(size) {}
  // Detaches first, then frees the copies it kept, and only when it kept them.
  ~Recorder() override {
    DetachFromAll();
    for (const Call& call : calls) {
      if (keep_) GObserved::FreeData(call.data);
    }
  }
  bool OnNotify(uintptr_t context, uint32_t event, void* data) override {
    // Copies size_ bytes rather than up to a NUL, because the payloads contain NULs; size_ must
    // match the size passed to Notify.
    std::string bytes = data != nullptr ? std::string(static_cast<char*>(data), size_) : std::string();
    calls.push_back({context, event, data, bytes, platform::CurrentThreadId()});
    return keep_;
  }
  std::vector<Call> calls;

 private:
  bool keep_;
  uint32_t size_;
};

TEST(GObserved, EachHandlerGetsItsOwnCopyWithItsContext) {
  // sizeof counts both NULs: 6 + 1 + 4 + 1 = 12 bytes.
  char payload[] = "status\0text";
  const uint32_t size = sizeof(payload);
  Recorder first(true, size);
  Recorder second(true, size);
  Recorder dropper(false, size);  // its copies are freed by Notify (LSan checks)
  GObserved observed;
  ASSERT_TRUE(observed.Attach(&first, nullptr, 11));
  ASSERT_TRUE(observed.Attach(&second, &second, 22));
  ASSERT_TRUE(observed.Attach(&dropper, nullptr, 33));

  ASSERT_TRUE(observed.Notify(1, payload, size));
  // Overwriting the caller's buffer after Notify shows that each handler got a separate copy.
  std::memset(payload, 'x', size);  // the copies do not share the caller's bytes
  ASSERT_TRUE(observed.Notify(2, nullptr, 0));

  const std::string expected("status\0text", size);
  ASSERT_EQ(first.calls.size(), 2u);
  ASSERT_EQ(second.calls.size(), 2u);
  ASSERT_EQ(dropper.calls.size(), 2u);
  EXPECT_EQ(first.calls[0].context, 11u);
  EXPECT_EQ(second.calls[0].context, 22u);
  EXPECT_EQ(dropper.calls[0].context, 33u);
  EXPECT_EQ(first.calls[0].event, 1u);
  EXPECT_NE(first.calls[0].data, second.calls[0].data);
  EXPECT_NE(first.calls[0].data, static_cast<void*>(payload));
  // The kept copies are intact after the notification and the caller's change.
  EXPECT_EQ(std::string(static_cast<char*>(first.calls[0].data), size), expected);
  EXPECT_EQ(std::string(static_cast<char*>(second.calls[0].data), size), expected);
  EXPECT_EQ(dropper.calls[0].bytes, expected);
  // No data: no copy.
  EXPECT_EQ(first.calls[1].event, 2u);
  EXPECT_EQ(first.calls[1].data, nullptr);
}

TEST(GObserved, HandlerCanDifferFromTheObserver) {
  Recorder handler;
  GObserver observer;
  GObserved observed;
  // The registration belongs to the observer: its ObservedCount rises, the handler's does not, and
  // detaching the observer stops the handler's calls.
  ASSERT_TRUE(observed.Attach(&observer, &handler, 5));
  EXPECT_EQ(observer.ObservedCount(), 1);
  EXPECT_EQ(handler.ObservedCount(), 0);
  observed.Notify(9, nullptr, 0);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].context, 5u);
  observed.Detach(&observer);
  observed.Notify(9, nullptr, 0);
  EXPECT_EQ(handler.calls.size(), 1u);
}

TEST(GObserved, DetachAndDestructionUnregisterBothSides) {
  Recorder stays;
  GObserved a;
  GObserved b;
  {
    Recorder leaves;
    ASSERT_TRUE(a.Attach(&leaves, nullptr, 1));
    // a counts both registrations, so with stays its ObserverCount is 3, while leaves lists a only
    // once: ObservedCount 2, for a and b.
    ASSERT_TRUE(a.Attach(&leaves, nullptr, 2));  // two registrations, one list entry
    ASSERT_TRUE(b.Attach(&leaves, nullptr, 3));
    ASSERT_TRUE(a.Attach(&stays, nullptr, 4));
    EXPECT_EQ(leaves.ObservedCount(), 2);
    EXPECT_EQ(a.ObserverCount(), 3);

    // One Detach removes every registration of that observer.
    a.Detach(&leaves);
    EXPECT_EQ(a.ObserverCount(), 1);
    EXPECT_EQ(leaves.ObservedCount(), 1);
    a.Notify(7, nullptr, 0);
    EXPECT_TRUE(leaves.calls.empty());
  }  // `leaves` detaches from b as it goes
  EXPECT_EQ(b.ObserverCount(), 0);
  b.Notify(7, nullptr, 0);  // would reach a destroyed observer otherwise
  EXPECT_EQ(stays.calls.size(), 1u);

  {
    GObserved shortLived;
    ASSERT_TRUE(shortLived.Attach(&stays, nullptr, 8));
    EXPECT_EQ(stays.ObservedCount(), 2);
  }  // the observed object's end drops it from the observer's list
  EXPECT_EQ(stays.ObservedCount(), 1);
  a.DetachAll();
  EXPECT_EQ(stays.ObservedCount(), 0);
  EXPECT_EQ(a.ObserverCount(), 0);
}

// Hands each kept copy to a window thread, which frees it there: the way
// windows receive agent notifications.
class Forwarder : public GObserver {
 public:
  explicit Forwarder(GWinThread& thread) : thread_(thread) {}
  ~Forwarder() override { DetachFromAll(); }
  // Runs on the notifying thread and posts the data pointer as wParam with the event added to
  // kUserMessage. The copy counts as kept only if the post succeeded.
  bool OnNotify(uintptr_t, uint32_t event, void* data) override {
    notifyThread = platform::CurrentThreadId();
    return thread_.PostMessage(platform::kUserMessage + event, reinterpret_cast<uintptr_t>(data), 0);
  }
  std::atomic<platform::ThreadId> notifyThread{0};

 private:
  GWinThread& thread_;
};

class WindowThread : public GWinThread {
 public:
  // Stopping here, before this class's members are destroyed, keeps OnMessage from touching a dead
  // mutex_ or texts_.
  ~WindowThread() override { StopAndJoin(); }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to 60 seconds for n texts and returns whatever arrived, so a lost message fails the
    // check instead of hanging.
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return texts_.size() >= n; });  // hang guard
    return texts_;
  }

 protected:
  // Runs on the window thread, which frees each copy after taking its text.
  void OnMessage(uint32_t, uintptr_t wParam, intptr_t) override {
    char* data = reinterpret_cast<char*>(wParam);
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(data);
    GObserved::FreeData(data);
    arrived_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> texts_;
};

TEST(GObserved, NotifyFromAWorkerReachesAWindowThread) {
  WindowThread window;
  ASSERT_EQ(window.Start(), 0);
  Forwarder forwarder(window);
  GObserved agent;
  ASSERT_TRUE(agent.Attach(&forwarder, nullptr, 0));

  platform::ThreadId workerId = 0;
  std::thread worker([&] {
    workerId = platform::CurrentThreadId();
    // The sizes include the terminating NUL, so OnMessage can read each copy as a C string.
    agent.Notify(1, "first", 6);
    agent.Notify(1, "second", 7);
  });
  worker.join();
  EXPECT_EQ(window.WaitFor(2), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(forwarder.notifyThread.load(), workerId);
}

// An observer destroyed on one thread while another thread is inside its
// OnNotify: destruction waits until the notification is over.
struct SlowSync {
  // Order of events: OnNotify enters, the destructor starts, then OnNotify is let go.
  std::latch entered{1};
  std::latch proceed{1};
  std::latch destroying{1};
  std::atomic<bool> sawAlive{false};
};

class SlowObserver : public GObserver {
 public:
  explicit SlowObserver(SlowSync& sync) : sync_(sync) {}
  ~SlowObserver() override {
    // Signals before DetachFromAll, which has to wait for the running OnNotify; alive_ is cleared
    // only after that wait.
    sync_.destroying.count_down();
    DetachFromAll();
    alive_ = false;
  }
  bool OnNotify(uintptr_t, uint32_t, void*) override {
    sync_.entered.count_down();
    sync_.proceed.wait();
    // Reads true only if the destructor has not yet got past DetachFromAll.
    sync_.sawAlive = alive_.load();
    return false;
  }

 private:
  SlowSync& sync_;
  std::atomic<bool> alive_{true};
};

TEST(GObserved, ObserverDestroyedDuringNotifyWaitsForIt) {
  SlowSync sync;
  GObserved agent;
  // On the heap so that another thread can delete it while the notifier is inside OnNotify.
  auto* observer = new SlowObserver(sync);
  ASSERT_TRUE(agent.Attach(observer, nullptr, 0));
  std::thread notifier([&] { agent.Notify(1, "x", 1); });
  sync.entered.wait();
  std::thread destroyer([observer] { delete observer; });
  sync.destroying.wait();
  sync.proceed.count_down();
  notifier.join();
  destroyer.join();
  EXPECT_TRUE(sync.sawAlive);  // OnNotify finished before the observer went
  EXPECT_EQ(agent.ObserverCount(), 0);
}

}  // namespace
