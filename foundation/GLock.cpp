#include "foundation/GLock.h"

template <typename TryTake>
bool GLock::Wait(uint32_t timeoutMs, TryTake tryTake) {
  int64_t remaining = timeoutMs;
  const platform::ThreadId self = platform::CurrentThreadId();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(guard_);
      if (tryTake(self)) return true;
    }
    if (timeoutMs != 0 && remaining < 1) return false;
    platform::SleepMs(kPollMs);
    remaining -= kPollMs;
  }
}

bool GLock::Lock(uint32_t timeoutMs) {
  return Wait(timeoutMs, [this](platform::ThreadId self) {
    // The owner's own shared holds must not block it, or Lock, LockShared,
    // Lock on one thread would wait for itself forever.
    const bool reentry = exclusiveCount_ > 0 && owner_ == self;
    if (reentry || (sharedCount_ == 0 && exclusiveCount_ == 0)) {
      ++exclusiveCount_;
      owner_ = self;
      return true;
    }
    return false;
  });
}

void GLock::Unlock() {
  std::lock_guard<std::mutex> hold(guard_);
  if (exclusiveCount_ > 0) --exclusiveCount_;
  if (exclusiveCount_ == 0) owner_ = 0;
}

bool GLock::LockShared(uint32_t timeoutMs) {
  return Wait(timeoutMs, [this](platform::ThreadId self) {
    if (exclusiveCount_ == 0 || owner_ == self) {
      ++sharedCount_;
      return true;
    }
    return false;
  });
}

void GLock::UnlockShared() {
  std::lock_guard<std::mutex> hold(guard_);
  if (sharedCount_ > 0) --sharedCount_;
}

platform::ThreadId GLock::Owner() const {
  std::lock_guard<std::mutex> hold(guard_);
  return owner_;
}

int32_t GLock::ExclusiveCount() const {
  std::lock_guard<std::mutex> hold(guard_);
  return exclusiveCount_;
}

int32_t GLock::SharedCount() const {
  std::lock_guard<std::mutex> hold(guard_);
  return sharedCount_;
}
