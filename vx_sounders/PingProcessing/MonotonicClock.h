#ifndef MONOTONIC_CLOCK_H
#define MONOTONIC_CLOCK_H

// Time source of the ping processing's timers. Monotonic, so that setting
// the wall clock (from GPS or a display) neither stretches nor cuts a ping
// interval or a range search. Replaceable so tests drive time themselves.

#include <cstdint>
#include <functional>

// Microseconds since an arbitrary fixed start.
typedef std::function<int64_t()> MicrosecondClock_T;

// CLOCK_MONOTONIC in microseconds.
int64_t MonotonicMicroseconds();

#endif
