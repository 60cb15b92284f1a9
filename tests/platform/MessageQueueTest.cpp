/*
 * Tests the per-thread message queue: a thread has no queue until its first peek or wait, or until
 * it creates one explicitly, and loses it when the thread ends or destroys it. Posting to a thread
 * without a queue fails, and posting to one with a queue succeeds. Latches order the two threads,
 * so each post lands at a known point relative to the receiver's queue state. Window messages go
 * through DispatchMessage to the window's OnWindowMessage; thread messages have no window.
 */
#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/Thread.h"

namespace {

TEST(MessageQueue, QueueExistsFromTheFirstWaitUntilTheThreadEnds) {
  std::atomic<platform::ThreadId> id{0};
  std::latch published{1};
  std::latch mayWait{1};
  std::latch waiting{1};
  std::vector<platform::Message> got;
  platform::Message quit;
  std::thread receiver([&] {
    id = platform::CurrentThreadId();
    published.count_down();
    mayWait.wait();
    platform::Message msg;
    EXPECT_FALSE(platform::PeekMessage(msg));  // creates the empty queue
    waiting.count_down();
    while (platform::GetMessage(msg)) got.push_back(msg);
    // GetMessage returned false for the quit message but still filled msg, so its wParam 7 can be
    // checked.
    quit = msg;
  });
  published.wait();
  // The receiver has its id published but has not peeked yet, so it has no queue and the post is
  // refused.
  EXPECT_FALSE(platform::PostThreadMessage(id, platform::kUserMessage, 0, 0));
  mayWait.count_down();
  waiting.wait();
  for (uintptr_t i = 0; i < 4; ++i) {
    // Message i carries wParam i and lParam -i, so the checks below can tell the order in which
    // the four messages arrived.
    ASSERT_TRUE(platform::PostThreadMessage(id, platform::kUserMessage + 1, i, -static_cast<intptr_t>(i)));
  }
  ASSERT_TRUE(platform::PostThreadMessage(id, platform::kQuitMessage, 7, 0));
  receiver.join();

  ASSERT_EQ(got.size(), 4u);
  for (uintptr_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].window, nullptr);
    EXPECT_EQ(got[i].message, platform::kUserMessage + 1);
    EXPECT_EQ(got[i].wParam, i);
    EXPECT_EQ(got[i].lParam, -static_cast<intptr_t>(i));
  }
  EXPECT_EQ(quit.message, platform::kQuitMessage);
  EXPECT_EQ(quit.wParam, 7u);
  // The thread ended and its queue with it.
  EXPECT_FALSE(platform::PostThreadMessage(id, platform::kUserMessage, 0, 0));
}

class CountingWindow : public platform::Window {
 public:
  bool PreTranslateMessage(platform::Message&) override { return true; }
  intptr_t OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    seen.push_back(message);
    // Returns wParam plus lParam, so the posted 2 and 3 dispatch to 5.
    return static_cast<intptr_t>(wParam) + lParam;
  }
  std::vector<uint32_t> seen;
};

TEST(MessageQueue, OwnThreadMessagesQuitAndExplicitDestruction) {
  CountingWindow window;
  std::atomic<platform::ThreadId> id{0};
  std::latch created{1};
  std::latch posted{1};
  std::latch destroyed{1};
  std::latch checked{1};
  std::thread own([&] {
    platform::CreateThreadQueue();
    id = platform::CurrentThreadId();
    created.count_down();
    posted.wait();
    [&] {  // ASSERTs leave this lambda only, so the latches below are always reached
      platform::Message msg;
      ASSERT_TRUE(platform::PeekMessage(msg));
      EXPECT_EQ(msg.message, platform::kUserMessage);

      ASSERT_TRUE(platform::PostWindowMessage(&window, platform::kUserMessage + 3, 2, 3));
      // The quit is queued behind the window message, so GetMessage first yields the window
      // message and then returns false with wParam -2.
      platform::PostQuitMessage(-2);
      ASSERT_TRUE(platform::GetMessage(msg));
      EXPECT_EQ(msg.window, &window);
      EXPECT_EQ(platform::DispatchMessage(msg), 5);
      EXPECT_FALSE(platform::GetMessage(msg));
      EXPECT_EQ(static_cast<int>(msg.wParam), -2);
      EXPECT_FALSE(platform::PeekMessage(msg));
      // A thread message has no window to go to.
      EXPECT_EQ(platform::DispatchMessage(platform::Message{nullptr, platform::kUserMessage, 1, 1}), 0);
    }();

    platform::DestroyThreadQueue();
    destroyed.count_down();
    checked.wait();  // still alive: the refusal below is the explicit drop
  });
  created.wait();
  EXPECT_TRUE(platform::PostThreadMessage(id, platform::kUserMessage, 0, 0));  // before any wait
  posted.count_down();
  destroyed.wait();
  EXPECT_FALSE(platform::PostThreadMessage(id, platform::kUserMessage, 0, 0));
  checked.count_down();
  own.join();
  // Only the window message reached OnWindowMessage; the thread message dispatched with a null
  // window never did.
  EXPECT_EQ(window.seen, std::vector<uint32_t>{platform::kUserMessage + 3});
}

}  // namespace
