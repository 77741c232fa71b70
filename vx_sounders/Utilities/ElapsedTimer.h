#ifndef ELAPSED_TIMER_H
#define ELAPSED_TIMER_H

#include <ctime>

// Whole seconds since a start time; paces a task's periodic work.
class CElapsedTimer
{
public:
    // Source of the current time in whole seconds.
    typedef time_t (*Clock_T)();

    CElapsedTimer();
    // Clock replaces time() (tests).
    explicit CElapsedTimer(Clock_T Clock);

    // True when the whole seconds since the start, as an unsigned number,
    // are at least Seconds. A clock stepped back gives a negative difference,
    // which compares as a very large number: the timer counts as elapsed.
    bool HasElapsed(unsigned int Seconds) const;
    void Restart();
    // HasElapsed, restarting the timer when true: a period's tick.
    bool RestartIfElapsed(unsigned int Seconds);
    // Negative after the clock was stepped back.
    int GetElapsedSeconds() const;

private:
    time_t Now() const;

    Clock_T m_Clock;
    time_t m_StartTime;
};

#endif
