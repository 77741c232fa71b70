#ifndef MONOTONIC_CLOCK_H
#define MONOTONIC_CLOCK_H

// The monotonic time source of every timer of the sounder tasks, so that
// setting the wall clock (from GPS or a display) neither stretches nor
// cuts a ping interval, a range search, a period or a time-out.
// Replaceable so tests drive time themselves. Header-only: the task
// timers of the OS services below the ping processing use it too.

#include <cstdint>
#include <functional>

#include <time.h>

// Microseconds since an arbitrary fixed start.
typedef std::function<int64_t()> MicrosecondClock_T;

// CLOCK_MONOTONIC in microseconds.
inline int64_t MonotonicMicroseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

#endif
