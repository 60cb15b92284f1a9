#include "foundation/GObserver.h"

#include "foundation/GObserved.h"

GObserver::~GObserver() { DetachFromAll(); }

bool GObserver::OnNotify(uintptr_t, uint32_t, void*) { return false; }

void GObserver::DetachFromAll() {
  for (;;) {
    GObserved* observed = nullptr;
    {
      // Not held across Detach: GObserved takes its own lock before this
      // list's, and the opposite order could deadlock against Attach.
      GLockGuard hold(observed_);
      if (observed_.Count() == 0) return;
      observed = observed_[0];
    }
    observed->Detach(this);  // also drops it from observed_
  }
}
