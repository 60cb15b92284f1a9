// GLock: a re-entrant reader/writer lock that waits by polling every 10 ms.
//
// The exclusive lock is re-entrant for its owner, who may also take shared
// holds and still take Lock again (while a thread holds the exclusive lock,
// every shared hold is its own). A thread that holds only a shared lock cannot
// upgrade: Lock waits for itself until its time-out. A time-out of 0 waits
// forever. Time-outs count down by the polling step, not by the clock.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Thread.h"

class GLock {
 public:
  GLock() = default;
  virtual ~GLock() = default;
  GLock(const GLock&) = delete;
  GLock& operator=(const GLock&) = delete;

  // Returns whether the exclusive lock was taken before timeoutMs ran out.
  bool Lock(uint32_t timeoutMs = 0);
  // Releases one level of the exclusive lock (never below 0).
  void Unlock();
  // Returns whether a shared hold was taken before timeoutMs ran out.
  bool LockShared(uint32_t timeoutMs = 0);
  // Releases one shared hold (never below 0).
  void UnlockShared();

  // Snapshot of the state, for diagnostics and tests.
  platform::ThreadId Owner() const;
  int32_t ExclusiveCount() const;
  int32_t SharedCount() const;

  static constexpr uint32_t kPollMs = 10;

 private:
  template <typename TryTake>
  bool Wait(uint32_t timeoutMs, TryTake tryTake);

  mutable std::mutex guard_;
  platform::ThreadId owner_ = 0;
  int32_t exclusiveCount_ = 0;
  int32_t sharedCount_ = 0;
};

// Holds a GLock's exclusive lock (waiting forever) for a scope.
class GLockGuard {
 public:
  explicit GLockGuard(const GLock& lock) : lock_(const_cast<GLock&>(lock)) { lock_.Lock(0); }
  ~GLockGuard() { lock_.Unlock(); }
  GLockGuard(const GLockGuard&) = delete;
  GLockGuard& operator=(const GLockGuard&) = delete;

 private:
  GLock& lock_;
};

// Holds a shared lock (waiting forever) for a scope.
class GSharedLockGuard {
 public:
  explicit GSharedLockGuard(const GLock& lock) : lock_(const_cast<GLock&>(lock)) { lock_.LockShared(0); }
  ~GSharedLockGuard() { lock_.UnlockShared(); }
  GSharedLockGuard(const GSharedLockGuard&) = delete;
  GSharedLockGuard& operator=(const GSharedLockGuard&) = delete;

 private:
  GLock& lock_;
};
