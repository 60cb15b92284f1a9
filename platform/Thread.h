// Threads: ids and sleeping. Thread ids are non-zero 32-bit values handed out
// per thread on first use, so "no owner" can be 0 everywhere.
#pragma once

#include <cstdint>

namespace platform {

using ThreadId = uint32_t;

// The calling thread's id; never 0, stable for the thread's life.
ThreadId CurrentThreadId();

void SleepMs(uint32_t milliseconds);

// Milliseconds from a monotonic clock, for time-outs.
uint64_t MonotonicMs();

}  // namespace platform
