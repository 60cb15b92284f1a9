// GObserver: an object that can be attached to GObserved objects and receive
// their notifications. It keeps the list of objects it is attached to and
// detaches from all of them when destroyed.
//
// Notifications arrive on the notifying thread. A derived observer whose
// OnNotify uses its own members calls DetachFromAll first thing in its own
// destructor: that waits for a notification in progress to finish, so none
// reaches a half-destroyed object. An observer must not be destroyed from
// inside its own OnNotify, nor at the same time as an object it observes.
#pragma once

#include <cstdint>

#include "foundation/GVector.h"

class GObserved;

class GObserver {
 public:
  GObserver() = default;
  virtual ~GObserver();
  GObserver(const GObserver&) = delete;
  GObserver& operator=(const GObserver&) = delete;

  // A notification for this object as a registration's handler. `data` is a
  // copy made for this call (null when there was no data). Return false and
  // the copy is freed when this returns; return true to keep it, and free it
  // later with GObserved::FreeData (typically after posting it to a window's
  // thread). Must not attach to or detach from the notifying object.
  virtual bool OnNotify(uintptr_t context, uint32_t event, void* data);

  // Detaches from every object this observer is attached to.
  void DetachFromAll();
  // How many objects this observer is attached to.
  int32_t ObservedCount() const { return observed_.Count(); }

 private:
  friend class GObserved;
  GVector<GObserved*> observed_;
};
