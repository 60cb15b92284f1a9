// GTask: the start/stop protocol of a unit of background work.
//
// idle -> Start -> running -> (RequestStop sets the stop request; the body
// polls IsStopRequested and ends early) -> Finished(code) -> idle. A task may
// be started again after it finished. The flags are atomic, so any thread may
// ask and stop; the name is set before the task is shared between threads.
//
// Finished ends a running task only: once Kill has recorded the end with -1,
// a late Finished from the body that was killed leaves that -1 in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/GString.h"

class GTask {
 public:
  GTask() = default;
  virtual ~GTask() = default;
  GTask(const GTask&) = delete;
  GTask& operator=(const GTask&) = delete;

  // Clears the stop request and marks the task running; returns 0.
  virtual int32_t Start();
  // Ends the task by force. Here it only records the end with exit code -1.
  virtual int32_t Kill();
  // Asks the body to stop; returns 0.
  virtual int32_t RequestStop();
  virtual bool IsRunning() const;
  // Idle: returns 0 at once. Running: RequestStop, then waits (polling every
  // 10 ms) while the task runs and time remains; 0 gives no time, so it
  // returns at once with the stop requested. Returns RequestStop's result.
  // Never kills.
  virtual int32_t StopAndWait(uint32_t timeoutMs);

  // StopAndWait, then Kill if the task still runs. Idle: returns 0.
  int32_t StopWaitKill(uint32_t timeoutMs);

  // Records the exit code and marks a running task idle.
  void Finished(int32_t code);
  bool IsStopRequested() const { return stopRequested_.load(); }
  int32_t ExitCode() const { return exitCode_.load(); }

  void SetName(const char* name) { name_ = name; }
  const GString& Name() const { return name_; }

  static constexpr uint32_t kPollMs = 10;

 private:
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  std::atomic<int32_t> exitCode_{0};
  std::mutex finishGuard_;  // makes the running test and the exit code one step
  GString name_;
};
