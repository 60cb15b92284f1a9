// GThread: a GTask whose body, Run, runs on a thread of its own.
//
// Start marks the task running, starts the thread and returns once the
// thread has published its ThreadId, so others can address it at once. Run
// must call Finished with its result before it returns. A thread may be
// started again after it finished; Start first waits for the previous body to
// return.
//
// Kill: this platform has no safe way to end a thread from outside, so Kill
// requests the stop and records the end (Finished(-1)) at once; the body ends
// when it next polls IsStopRequested, and its own late Finished is ignored.
// The thread is still joined later (by Join, the next Start or the
// destructor), never left running on a destroyed object.
//
// Destruction requests the stop and waits for the body to return. That is a
// last resort: a derived class calls StopAndJoin in its own destructor, since
// by the time GThread's destructor runs the derived members are gone and a
// body that has not yet begun would find no Run to call. A body may destroy
// its own object (the thread is then detached).
// Start, Join and destruction are called from one controlling thread at a
// time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/GTask.h"
#include "platform/Thread.h"

class GThread : public GTask {
 public:
  GThread() = default;
  ~GThread() override;

  // 0 on success; EBUSY while the task still runs; the system's error code
  // (after Finished(-1)) when no thread could be created.
  int32_t Start() override;
  // Requests the stop and records Finished(-1); returns 0.
  int32_t Kill() override;

  // The platform id of the thread of the latest Start (0 before the first).
  platform::ThreadId ThreadId() const { return threadId_.load(); }

  // Waits for the body of the latest Start to return (does nothing when
  // called by the body itself, or when no thread was started).
  void Join();
  // RequestStop, then Join.
  void StopAndJoin();

 protected:
  // The body: runs on the thread and calls Finished before returning.
  virtual void Run() = 0;
  // Runs on the new thread before Start returns, ahead of Run; keep it short.
  virtual void OnThreadEntry() {}

 private:
  // Start waits on this until the new thread has published its id.
  struct Handshake {
    std::mutex mutex;
    std::condition_variable ready;
    bool published = false;
  };
  void Entry(Handshake& handshake);

  std::mutex handleGuard_;
  std::thread thread_;
  std::atomic<platform::ThreadId> threadId_{0};
};
