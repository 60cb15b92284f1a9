// GLock: a re-entrant reader/writer lock that waits by polling every 10 ms.
//
// The exclusive lock is re-entrant for its owner, who may also take shared
// holds and still take Lock again (while a thread holds the exclusive lock,
// every shared hold is its own). A thread that holds only a shared lock cannot
// upgrade: Lock waits for itself until its time-out. A time-out of 0 waits
// forever. Time-outs count down by the polling step, not by the clock.
//
// A hold that meets no other holder costs one atomic exchange and no system
// call. Every outermost exclusive hold moves the lock's generation on, so a
// reader that copied what the lock guards can tell later, without taking the
// lock, whether any writer may have been in since (UnchangedSince).
#pragma once

#include <atomic>
#include <cstdint>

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

  // The state word, for UnchangedSince: read it while holding the lock
  // (shared), when the copy of what it guards is taken.
  uint64_t Stamp() const { return state_.load(std::memory_order_acquire); }
  // Whether no exclusive hold was taken since stamp was read (and none was
  // in place then or is now): a copy taken under that stamp is still current.
  bool UnchangedSince(uint64_t stamp) const {
    const uint64_t now = state_.load(std::memory_order_acquire);
    return (stamp & kExclusiveBit) == 0 && (now & kExclusiveBit) == 0 && (now >> 32) == (stamp >> 32);
  }

  // Snapshot of the state, for diagnostics and tests.
  platform::ThreadId Owner() const;
  int32_t ExclusiveCount() const;
  int32_t SharedCount() const;

  static constexpr uint32_t kPollMs = 10;

 protected:
  // Called by the thread that has just taken the outermost exclusive hold.
  virtual void OnExclusiveHold() {}

 private:
  // state_: bit 0 exclusive, bits 1-31 the shared holds, bits 32-63 the
  // generation (outermost exclusive holds taken, wrapping).
  static constexpr uint64_t kExclusiveBit = 1;
  static constexpr uint64_t kSharedOne = 2;
  static constexpr uint64_t kSharedMask = 0xfffffffeULL;
  static constexpr uint64_t kGenerationOne = 1ULL << 32;

  bool TryLock(platform::ThreadId self);
  bool TryLockShared(platform::ThreadId self);
  template <typename TryTake>
  bool Wait(uint32_t timeoutMs, TryTake tryTake);

  std::atomic<uint64_t> state_{0};
  // Written only by the thread that holds (or releases) the exclusive lock;
  // a thread that reads its own id there is the owner.
  std::atomic<platform::ThreadId> owner_{0};
  std::atomic<int32_t> exclusiveCount_{0};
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
