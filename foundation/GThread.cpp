#include "foundation/GThread.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

GThread::~GThread() {
  GTask::RequestStop();
  Join();
}

int32_t GThread::Start() {
  if (IsRunning()) return EBUSY;
  Join();  // the previous body, finished or killed
  GTask::Start();
  threadId_ = 0;
  Handshake handshake;
  // Held until the wait below: the thread cannot publish (and Run cannot
  // begin) before the handle is stored, so a body that destroys its own
  // object finds it.
  std::unique_lock<std::mutex> waiting(handshake.mutex);
  int32_t error = 0;
  {
    std::lock_guard<std::mutex> hold(handleGuard_);
    try {
      thread_ = std::thread([this, &handshake] { Entry(handshake); });
    } catch (const std::system_error& failure) {
      error = failure.code().value() != 0 ? failure.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
  if (error != 0) {
    Finished(-1);
    return error;
  }
  handshake.ready.wait(waiting, [&handshake] { return handshake.published; });
  return 0;  // the object is not touched after the wait
}

int32_t GThread::Kill() {
  RequestStop();
  Finished(-1);
  return 0;
}

void GThread::Join() {
  std::thread old;
  {
    std::lock_guard<std::mutex> hold(handleGuard_);
    old = std::move(thread_);
  }
  if (!old.joinable()) return;
  // A body that joins or destroys its own object cannot wait for itself.
  if (old.get_id() == std::this_thread::get_id()) {
    old.detach();
  } else {
    old.join();
  }
}

void GThread::StopAndJoin() {
  RequestStop();
  Join();
}

void GThread::Entry(Handshake& handshake) {
  OnThreadEntry();
  threadId_ = platform::CurrentThreadId();
  {
    // Notified under the lock: Start's handshake lives on its stack and is
    // gone as soon as Start can return.
    std::lock_guard<std::mutex> hold(handshake.mutex);
    handshake.published = true;
    handshake.ready.notify_all();
  }
  Run();
  // Nothing here may touch the object: Run may have destroyed it.
}
