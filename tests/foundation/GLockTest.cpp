#include "foundation/GLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "platform/Thread.h"

namespace {

// Runs `body` on another thread that takes a hold first, reports it, and keeps
// it until the test releases it.
class Holder {
 public:
  Holder(GLock& lock, bool shared) : thread_([this, &lock, shared] {
      if (shared) {
        lock.LockShared(0);
      } else {
        lock.Lock(0);
      }
      taken_.count_down();
      release_.wait();
      if (shared) {
        lock.UnlockShared();
      } else {
        lock.Unlock();
      }
    }) {
    taken_.wait();
  }
  ~Holder() { Release(); }
  void Release() {
    if (thread_.joinable()) {
      release_.count_down();
      thread_.join();
    }
  }

 private:
  std::latch taken_{1};
  std::latch release_{1};
  std::thread thread_;
};

}  // namespace

TEST(GLock, ExclusiveIsReentrantForItsOwner) {
  GLock lock;
  ASSERT_TRUE(lock.Lock(0));
  ASSERT_TRUE(lock.Lock(0));
  ASSERT_TRUE(lock.LockShared(0));
  // The owner's own shared hold does not keep it out of the exclusive lock.
  ASSERT_TRUE(lock.Lock(30));
  EXPECT_EQ(lock.ExclusiveCount(), 3);
  EXPECT_EQ(lock.SharedCount(), 1);
  EXPECT_EQ(lock.Owner(), platform::CurrentThreadId());
  lock.Unlock();
  lock.UnlockShared();
  lock.Unlock();
  EXPECT_EQ(lock.Owner(), platform::CurrentThreadId());
  lock.Unlock();
  EXPECT_EQ(lock.ExclusiveCount(), 0);
  EXPECT_EQ(lock.SharedCount(), 0);
  EXPECT_EQ(lock.Owner(), 0u);
  // Extra releases never go below 0.
  lock.Unlock();
  lock.UnlockShared();
  EXPECT_EQ(lock.ExclusiveCount(), 0);
  EXPECT_EQ(lock.SharedCount(), 0);
}

TEST(GLock, LockTimesOutWhileAnotherThreadHoldsIt) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held shared" : "held exclusive");
    GLock lock;
    Holder holder(lock, shared);
    const uint64_t start = platform::MonotonicMs();
    EXPECT_FALSE(lock.Lock(50));
    EXPECT_GE(platform::MonotonicMs() - start, 40u);
    holder.Release();
    EXPECT_TRUE(lock.Lock(0));
    lock.Unlock();
  }
}

TEST(GLock, SharedHoldsCoexistAcrossThreads) {
  GLock lock;
  Holder holder(lock, true);
  ASSERT_TRUE(lock.LockShared(0));
  EXPECT_EQ(lock.SharedCount(), 2);
  lock.UnlockShared();
  holder.Release();
  EXPECT_EQ(lock.SharedCount(), 0);
}

TEST(GLock, SharedHolderCannotUpgrade) {
  GLock lock;
  ASSERT_TRUE(lock.LockShared(0));
  EXPECT_FALSE(lock.Lock(30));
  EXPECT_EQ(lock.ExclusiveCount(), 0);
  lock.UnlockShared();
  EXPECT_TRUE(lock.Lock(0));
  lock.Unlock();
}

TEST(GLock, ExclusiveKeepsOtherThreadsOutUntilReleased) {
  GLock lock;
  ASSERT_TRUE(lock.Lock(0));
  std::latch tried{1};
  std::latch released{1};
  std::atomic<bool> blockedShared{false};
  std::atomic<bool> blockedExclusive{false};
  std::atomic<bool> sharedAfter{false};
  std::thread other([&] {
    blockedShared = !lock.LockShared(30);
    blockedExclusive = !lock.Lock(30);
    tried.count_down();
    released.wait();
    sharedAfter = lock.LockShared(0);
    lock.UnlockShared();
  });
  tried.wait();
  lock.Unlock();
  released.count_down();
  other.join();
  EXPECT_TRUE(blockedShared);
  EXPECT_TRUE(blockedExclusive);
  EXPECT_TRUE(sharedAfter);
}

TEST(GLock, GuardsReleaseAtScopeEnd) {
  GLock lock;
  {
    GLockGuard exclusive(lock);
    GSharedLockGuard shared(lock);
    EXPECT_EQ(lock.ExclusiveCount(), 1);
    EXPECT_EQ(lock.SharedCount(), 1);
  }
  EXPECT_EQ(lock.ExclusiveCount(), 0);
  EXPECT_EQ(lock.SharedCount(), 0);
}
