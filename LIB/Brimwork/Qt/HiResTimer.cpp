/*
 * Sums the spans between Start and Stop as whole seconds plus a nanosecond remainder. Start takes
 * a clock reading, Stop adds the difference and ends the run, and the total grows over several
 * runs until Reset.
 */
#include "HiResTimer.h"

namespace
{

const int32_t c_NanosecondsPerSecond = 1000000000;
const int64_t c_MicrosecondsPerSecond = 1000000;
const int32_t c_NanosecondsPerMicrosecond = 1000;

}

CHiResTimer::CHiResTimer() : m_bRunning(false), m_Start{0, 0}, m_Seconds(0), m_Nanoseconds(0) {}

void CHiResTimer::Start()
{
    m_bRunning = clock_gettime(CLOCK_MONOTONIC, &m_Start) == 0;
}

void CHiResTimer::Stop()
{
    struct timespec now;
    if (m_bRunning && clock_gettime(CLOCK_MONOTONIC, &now) == 0)
    {
        int32_t seconds = static_cast<int32_t>(now.tv_sec - m_Start.tv_sec);
        int32_t nanoseconds = static_cast<int32_t>(now.tv_nsec - m_Start.tv_nsec);
        // From 1.9 s to 3.1 s the raw parts are 2 s and -800,000,000 ns; borrowing one second
        // gives 1 s and 200,000,000 ns.
        if (nanoseconds < 0)
        {
            seconds -= 1;
            nanoseconds += c_NanosecondsPerSecond;
        }
        m_Seconds += seconds;
        m_Nanoseconds += nanoseconds;
        // Both parts below 10^9: the sum fits a signed 32-bit word.
        if (m_Nanoseconds >= c_NanosecondsPerSecond)
        {
            m_Seconds += 1;
            m_Nanoseconds -= c_NanosecondsPerSecond;
        }
    }
    m_bRunning = false;
}

void CHiResTimer::Reset()
{
    m_Seconds = 0;
    m_Nanoseconds = 0;
    m_bRunning = false;
}

int64_t CHiResTimer::ReadTimer_uS() const
{
    return static_cast<int64_t>(m_Seconds) * c_MicrosecondsPerSecond + m_Nanoseconds / c_NanosecondsPerMicrosecond;
}
