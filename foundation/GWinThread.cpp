#include "foundation/GWinThread.h"

GWinThread::~GWinThread() { StopAndJoin(); }

bool GWinThread::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const platform::ThreadId thread = ThreadId();
  if (thread == 0) return false;
  for (int32_t attempt = 0; attempt < kPostAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(kPostRetryMs);
    if (platform::PostThreadMessage(thread, message, wParam, lParam)) return true;
  }
  return false;
}

int32_t GWinThread::RequestStop() {
  // One attempt is enough: the queue exists from Start until the loop ends,
  // and a refused post means the loop is already over.
  const platform::ThreadId thread = ThreadId();
  if (thread != 0) platform::PostThreadMessage(thread, platform::kQuitMessage, 0, 0);
  return GThread::RequestStop();
}

void GWinThread::OnThreadEntry() { platform::CreateThreadQueue(); }

void GWinThread::Run() {
  const int32_t code = RunMessageLoop();
  // Later posts fail instead of vanishing into a queue nobody reads.
  platform::DestroyThreadQueue();
  Finished(code);
}
