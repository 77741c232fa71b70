#ifndef ELAPSED_TIMER_H
#define ELAPSED_TIMER_H

#include <ctime>

// Whole seconds since a start time; paces a task's periodic work, its
// time-outs and its lives. Counted on the monotonic clock: the wall clock
// is set by a display or a time source, often by years and sometimes
// back, and such a step is no time passed.
class CElapsedTimer
{
public:
    // Source of the current time in whole seconds, on a clock that only
    // moves forward.
    typedef time_t (*Clock_T)();

    CElapsedTimer();
    // Clock replaces the monotonic clock (tests).
    explicit CElapsedTimer(Clock_T Clock);

    // Whole seconds of CLOCK_MONOTONIC: the default clock.
    static time_t MonotonicSeconds();

    // True when the whole seconds since the start, as an unsigned number,
    // are at least Seconds. A clock that went back (only a replaced one
    // can) gives a negative difference, which compares as a very large
    // number: the timer counts as elapsed.
    bool HasElapsed(unsigned int Seconds) const;
    void Restart();
    // HasElapsed, restarting the timer when true: a period's tick.
    bool RestartIfElapsed(unsigned int Seconds);
    // Negative only where a replaced clock went back.
    int GetElapsedSeconds() const;

private:
    time_t Now() const;

    Clock_T m_Clock;
    time_t m_StartTime;
};

#endif
