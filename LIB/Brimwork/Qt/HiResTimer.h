#ifndef BRIMWORK_HIRESTIMER_H
#define BRIMWORK_HIRESTIMER_H

// CHiResTimer: a stopwatch on CLOCK_MONOTONIC that sums Start/Stop spans.

#include <stdint.h>
#include <time.h>

class CHiResTimer
{
public:
    CHiResTimer();

    void Start();
    // Adds the span since Start; nothing when not running or when the
    // clock cannot be read.
    void Stop();
    void Reset();
    // The sum in microseconds, in 64 bits (32 bits end after 35 minutes).
    int64_t ReadTimer_uS() const;

private:
    bool m_bRunning;
    struct timespec m_Start;     // CLOCK_MONOTONIC at Start
    int32_t m_Seconds;           // accumulated
    int32_t m_Nanoseconds;       // accumulated, 0 to 999,999,999 after every Stop
};

#endif
