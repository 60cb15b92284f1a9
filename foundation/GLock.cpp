/*
 * Implements the lock on one atomic state word, plus an owner id and an exclusive depth. Lock and
 * LockShared try a non-blocking take and, through Wait, retry it every kPollMs until it succeeds
 * or the time-out is spent. Only the outermost exclusive take sets the exclusive bit and advances
 * the generation. Nested takes by the owner only raise the depth, and Unlock clears the owner and
 * the bit when the depth drops from 1 to 0.
 */
#include "foundation/GLock.h"

template <typename TryTake>
bool GLock::Wait(uint32_t timeoutMs, TryTake tryTake) {
  int64_t remaining = timeoutMs;
  const platform::ThreadId self = platform::CurrentThreadId();
  for (;;) {
    if (tryTake(self)) return true;
    // With timeoutMs 25 the remaining time goes 25, 15, 5, -5: four tries and three sleeps before
    // giving up.
    if (timeoutMs != 0 && remaining < 1) return false;
    platform::SleepMs(kPollMs);
    remaining -= kPollMs;
  }
}

bool GLock::TryLock(platform::ThreadId self) {
  // The owner's own shared holds must not block it, or Lock, LockShared,
  // Lock on one thread would wait for itself forever.
  if (owner_.load(std::memory_order_relaxed) == self) {
    exclusiveCount_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  uint64_t state = state_.load(std::memory_order_relaxed);
  // Retry only while the word moves under us with no holder in it.
  while ((state & (kExclusiveBit | kSharedMask)) == 0) {
    // Adds one to the generation in bits 32-63 (wrapping) and sets bit 0; a failed exchange
    // reloads state, and the loop rechecks for holders.
    const uint64_t taken = (state + kGenerationOne) | kExclusiveBit;
    if (state_.compare_exchange_weak(state, taken, std::memory_order_acquire, std::memory_order_relaxed)) {
      owner_.store(self, std::memory_order_relaxed);
      exclusiveCount_.store(1, std::memory_order_relaxed);
      OnExclusiveHold();
      return true;
    }
  }
  return false;
}

bool GLock::TryLockShared(platform::ThreadId self) {
  uint64_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((state & kExclusiveBit) != 0) {
      if (owner_.load(std::memory_order_relaxed) != self) return false;
      // The owner's bit cannot go while the owner is here.
      state_.fetch_add(kSharedOne, std::memory_order_relaxed);
      return true;
    }
    // A failed exchange reloads state, so the loop rechecks the exclusive bit before retrying.
    if (state_.compare_exchange_weak(state, state + kSharedOne, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
}

bool GLock::Lock(uint32_t timeoutMs) {
  return Wait(timeoutMs, [this](platform::ThreadId self) { return TryLock(self); });
}

void GLock::Unlock() {
  int32_t count = exclusiveCount_.load(std::memory_order_relaxed);
  while (count > 0 && !exclusiveCount_.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  if (count != 1) return;
  // The owner is cleared before the bit is released, so a thread that takes the lock next cannot
  // have its id overwritten by this one.
  owner_.store(0, std::memory_order_relaxed);
  state_.fetch_and(~kExclusiveBit, std::memory_order_release);
}

bool GLock::LockShared(uint32_t timeoutMs) {
  const platform::ThreadId self = platform::CurrentThreadId();
  // The common case first: no writer, one exchange.
  if (TryLockShared(self)) return true;
  return Wait(timeoutMs, [this](platform::ThreadId me) { return TryLockShared(me); });
}

void GLock::UnlockShared() {
  uint64_t state = state_.load(std::memory_order_relaxed);
  while ((state & kSharedMask) != 0) {
    if (state_.compare_exchange_weak(state, state - kSharedOne, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
}

platform::ThreadId GLock::Owner() const { return owner_.load(std::memory_order_relaxed); }

int32_t GLock::ExclusiveCount() const { return exclusiveCount_.load(std::memory_order_relaxed); }

int32_t GLock::SharedCount() const {
  // Shared holds start at bit 1, so the shift turns the field into a count.
  return static_cast<int32_t>((state_.load(std::memory_order_relaxed) & kSharedMask) >> 1);
}
