// GObserved: an object that notifies attached observers, handing each
// handler its own heap copy of the notification's data.
//
// A registration is three values kept in parallel vectors: the observer, the
// handler that receives the notifications (often the observer itself) and an
// opaque context value given back with each notification. The vectors change
// under the object's own lock held exclusively; Notify holds it shared while
// it calls the handlers, so several threads may notify at once, and Detach
// (also from a destroyed observer) waits for notifications in progress.
//
// A handler must not attach to or detach from the object that is notifying
// it (its thread holds a shared lock and would wait for itself). A handler
// that is not its registration's observer must outlive the registration.
#pragma once

#include <cstdint>

#include "foundation/GLock.h"
#include "foundation/GObserver.h"
#include "foundation/GVector.h"

class GObserved {
 public:
  GObserved() = default;
  // Detaches every observer.
  virtual ~GObserved();
  GObserved(const GObserved&) = delete;
  GObserved& operator=(const GObserved&) = delete;

  // Registers observer with handler (null: the observer itself) and context,
  // and records this object in the observer's list. False (nothing
  // registered) when out of memory or observer is null.
  bool Attach(GObserver* observer, GObserver* handler, uintptr_t context);
  // Removes every registration of observer and drops this object from its list.
  void Detach(GObserver* observer);
  void DetachAll();

  // Calls each registration's handler with OnNotify(context, event, copy),
  // where copy is a fresh heap copy of the size bytes at data (null when size
  // is 0). A copy whose handler returns false is freed at once. Returns false
  // when a copy could not be allocated (that handler was skipped).
  bool Notify(uint32_t event, const void* data, uint32_t size);

  // Frees a copy that a handler kept by returning true from OnNotify.
  static void FreeData(void* data);

  int32_t ObserverCount() const { return observers_.Count(); }

 private:
  void RemoveAtLocked(int32_t pos);

  GLock lock_;
  GVector<GObserver*> observers_;
  GVector<GObserver*> handlers_;
  GVector<uintptr_t> contexts_;
};
