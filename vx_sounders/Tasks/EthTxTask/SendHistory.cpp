/*
 * Reads CLOCK_MONOTONIC in whole seconds, dropping the nanoseconds: 7.9 s gives 7.
 */
#include "SendHistory.h"

#include <time.h>

time_t MonotonicSeconds()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}
