/*
 * Gives each thread a non-zero id from a process-wide atomic counter on its first CurrentThreadId
 * call and caches it thread-locally; the relaxed increment only has to be unique. Also sleeping
 * and a steady-clock millisecond reading.
 */
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

ThreadId CurrentThreadId() {
  static std::atomic<ThreadId> next{1};
  thread_local ThreadId id = 0;
  if (id == 0) {
    do {
      id = next.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);  // skip 0 after wrap-around
  }
  return id;
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t MonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace platform
