/*
 * Keeps each registration at one index across the three vectors, and mirrors it in the observer's
 * own list so that either side can undo it. Attach and Detach change both, taking this object's
 * lock first and then the observer's list lock.
 */
#include "foundation/GObserved.h"

#include <cstdlib>
#include <cstring>

GObserved::~GObserved() { DetachAll(); }

bool GObserved::Attach(GObserver* observer, GObserver* handler, uintptr_t context) {
  if (observer == nullptr) return false;
  if (handler == nullptr) handler = observer;
  GLockGuard hold(lock_);
  const int32_t pos = observers_.Add(observer);
  if (pos < 0) return false;
  // A failed Add rolls back the vectors already grown, keeping them parallel.
  if (handlers_.Add(handler) < 0) {
    observers_.RemoveAt(pos);
    return false;
  }
  if (contexts_.Add(context) < 0) {
    observers_.RemoveAt(pos);
    handlers_.RemoveAt(pos);
    return false;
  }
  // Lock order: this object's lock, then the observer's list.
  GLockGuard holdList(observer->observed_);
  // An observer attached twice lists this object only once.
  if (observer->observed_.IndexOf(this) < 0 && observer->observed_.Add(this) < 0) {
    RemoveAtLocked(pos);
    return false;
  }
  return true;
}

void GObserved::Detach(GObserver* observer) {
  if (observer == nullptr) return;
  GLockGuard hold(lock_);
  // Walks backwards so that a removal does not shift entries still to be checked.
  for (int32_t i = observers_.Count() - 1; i >= 0; --i) {
    if (observers_[i] == observer) RemoveAtLocked(i);
  }
  GLockGuard holdList(observer->observed_);
  for (int32_t i = observer->observed_.IndexOf(this); i >= 0; i = observer->observed_.IndexOf(this)) {
    observer->observed_.RemoveAt(i);
  }
}

void GObserved::DetachAll() {
  GLockGuard hold(lock_);
  while (observers_.Count() > 0) Detach(observers_[0]);  // re-entrant lock
}

bool GObserved::Notify(uint32_t event, const void* data, uint32_t size) {
  GSharedLockGuard hold(lock_);
  bool allCopied = true;
  const int32_t count = handlers_.Count();
  for (int32_t i = 0; i < count; ++i) {
    void* copy = nullptr;
    if (size > 0 && data != nullptr) {
      copy = std::malloc(size);
      if (copy == nullptr) {
        allCopied = false;
        continue;
      }
      std::memcpy(copy, data, size);
    }
    // A handler that returns true keeps its copy and must release it with FreeData.
    if (!handlers_[i]->OnNotify(contexts_[i], event, copy)) FreeData(copy);
  }
  return allCopied;
}

void GObserved::FreeData(void* data) { std::free(data); }

void GObserved::RemoveAtLocked(int32_t pos) {
  observers_.RemoveAt(pos);
  handlers_.RemoveAt(pos);
  contexts_.RemoveAt(pos);
}
