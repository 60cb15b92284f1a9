// GWinThread: a thread that runs a message loop and receives thread messages
// from other threads through PostMessage.
//
// The thread creates its queue before Start returns, so a post right after
// Start lands; PostMessage still retries (kPostAttempts tries, kPostRetryMs
// apart) for a thread whose queue is not there. The quit message ends the loop
// and its wParam becomes the exit code. Messages posted after the loop ended
// are refused.
//
// A derived class that overrides OnMessage or PreTranslate calls StopAndJoin
// in its own destructor, so the loop never calls into a half-destroyed object.
#pragma once

#include <cstdint>

#include "foundation/GThread.h"
#include "foundation/GWinMessageHandler.h"

class GWinThread : public GThread, public GWinMessageHandler {
 public:
  static constexpr int32_t kPostAttempts = 10;
  static constexpr uint32_t kPostRetryMs = 100;

  GWinThread() = default;
  ~GWinThread() override;

  // Posts a thread message to this thread; false when it was never started
  // or every attempt failed.
  bool PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Posts the quit message with code 0, then requests the stop.
  int32_t RequestStop() override;

 protected:
  void Run() override;
  void OnThreadEntry() override;
};
