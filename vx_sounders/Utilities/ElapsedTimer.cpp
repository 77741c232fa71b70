/*
 * Measures whole seconds by subtracting a stored start time from a clock read anew at each query;
 * both readings go through Now, so they come from the same clock.
 */
#include "ElapsedTimer.h"

#include "MonotonicClock.h"

CElapsedTimer::CElapsedTimer() : CElapsedTimer(nullptr) {}

CElapsedTimer::CElapsedTimer(Clock_T Clock) : m_Clock(Clock), m_StartTime(0)
{
    m_StartTime = Now();
}

time_t CElapsedTimer::MonotonicSeconds()
{
    // The fraction is dropped: 1999999 microseconds count as 1 second.
    return static_cast<time_t>(MonotonicMicroseconds() / 1000000);
}

time_t CElapsedTimer::Now() const
{
    return m_Clock != nullptr ? m_Clock() : MonotonicSeconds();
}

bool CElapsedTimer::HasElapsed(unsigned int Seconds) const
{
    return static_cast<unsigned int>(GetElapsedSeconds()) >= Seconds;
}

bool CElapsedTimer::RestartIfElapsed(unsigned int Seconds)
{
    if (!HasElapsed(Seconds))
    {
        return false;
    }
    Restart();
    return true;
}

void CElapsedTimer::Restart()
{
    m_StartTime = Now();
}

int CElapsedTimer::GetElapsedSeconds() const
{
    return static_cast<int>(std::difftime(Now(), m_StartTime));
}
