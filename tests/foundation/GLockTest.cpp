#include "foundation/GLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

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

// Readers check a pair that the writer only ever changes as a whole under
// the exclusive lock: a shared hold that overlapped an exclusive one would
// see the pair torn.
TEST(GLock, SharedHoldsRacingAnExclusiveOneNeverOverlapIt) {
  GLock lock;
  int64_t first = 0;
  int64_t second = 0;
  std::atomic<int32_t> torn{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // Bounded, so that readers that keep the writer out end on their own.
      for (int i = 0; i < 20000 && writing.load(); ++i) {
        {
          GSharedLockGuard hold(lock);
          const int64_t a = first;
          std::this_thread::yield();
          if (a != second) torn.fetch_add(1);
        }
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    GLockGuard hold(lock);
    ++first;
    std::this_thread::yield();
    ++second;
  }
  writing = false;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 100);
  EXPECT_EQ(second, 100);
  EXPECT_EQ(lock.SharedCount(), 0);
  EXPECT_EQ(lock.ExclusiveCount(), 0);
  EXPECT_EQ(lock.Owner(), 0u);
}

// A copy taken under a stamp stays current through shared holds and goes
// stale with the first exclusive hold, also one that was in place when the
// stamp was read.
TEST(GLock, StampGoesStaleWithEachExclusiveHoldOnly) {
  GLock lock;
  const uint64_t stamp = lock.Stamp();
  EXPECT_TRUE(lock.UnchangedSince(stamp));
  {
    Holder reader(lock, true);
    GSharedLockGuard hold(lock);
    EXPECT_TRUE(lock.UnchangedSince(stamp));
  }
  EXPECT_TRUE(lock.UnchangedSince(stamp));
  ASSERT_TRUE(lock.Lock(0));
  EXPECT_FALSE(lock.UnchangedSince(stamp));
  const uint64_t whileHeld = lock.Stamp();
  ASSERT_TRUE(lock.Lock(0));  // re-entry
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(lock.UnchangedSince(stamp));
  EXPECT_FALSE(lock.UnchangedSince(whileHeld));
  const uint64_t after = lock.Stamp();
  EXPECT_TRUE(lock.UnchangedSince(after));
  {
    Holder writer(lock, false);
    EXPECT_FALSE(lock.UnchangedSince(after));
  }
  EXPECT_FALSE(lock.UnchangedSince(after));
}
