/*
 * Keeps the running flag, stop request and exit code of a task; Start and Finished change them
 * under finishGuard_, and the stop helpers poll IsRunning and end with the virtual Kill.
 */
#include "foundation/GTask.h"

#include "platform/Thread.h"

int32_t GTask::Start() {
  // Held so that a Finished running at the same time cannot land between the two writes.
  std::lock_guard<std::mutex> hold(finishGuard_);
  stopRequested_ = false;
  running_ = true;
  return 0;
}

int32_t GTask::Kill() {
  Finished(-1);
  return 0;
}

int32_t GTask::RequestStop() {
  stopRequested_ = true;
  return 0;
}

bool GTask::IsRunning() const { return running_.load(); }

int32_t GTask::StopAndWait(uint32_t timeoutMs) {
  if (!IsRunning()) return 0;
  const int32_t result = RequestStop();
  // Signed so the last subtraction can pass zero: a timeout of 25 sleeps at 25, 15 and 5, waiting
  // 30 ms at most.
  int64_t remaining = timeoutMs;
  while (IsRunning() && remaining > 0) {
    platform::SleepMs(kPollMs);
    remaining -= kPollMs;
  }
  return result;
}

int32_t GTask::StopWaitKill(uint32_t timeoutMs) {
  if (!IsRunning()) return 0;
  const int32_t result = StopAndWait(timeoutMs);
  // Kill is virtual, so a subclass's own forced end is the one used.
  if (IsRunning()) return Kill();
  return result;
}

void GTask::Finished(int32_t code) {
  std::lock_guard<std::mutex> hold(finishGuard_);
  if (!running_) return;
  // The exit code is stored first, so whoever sees the task idle sees its code.
  exitCode_ = code;
  running_ = false;
}
