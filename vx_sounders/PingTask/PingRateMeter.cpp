/*
 * Counts pings and turns the count into a rate over the time really elapsed, so a report asked for
 * late is still right.
 */
#include "PingRateMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

CPingRateMeter::CPingRateMeter(MicrosecondClock_T Clock)
    : m_Clock(Clock), m_Count(0), m_Reported(false), m_LastReport_us(0)
{
}

int64_t CPingRateMeter::Now() const
{
    return m_Clock ? m_Clock() : MonotonicMicroseconds();
}

bool CPingRateMeter::ReportDue(uint16_t& Rate)
{
    const int64_t now_us = Now();
    const double elapsed_s = static_cast<double>(now_us - m_LastReport_us) * 1e-6;
    // Exactly 10 s is not yet due; past this test the divisor is above zero whenever it is used.
    if (m_Reported && elapsed_s <= PERIOD_S)
    {
        return false;
    }
    // Pings per ten seconds: 10 x count / seconds, rounded half up and
    // limited to the 16-bit field.
    const double rate = m_Reported ? 10.0 * m_Count / elapsed_s + 0.5 : 0.0;
    const double high = static_cast<double>(std::numeric_limits<uint16_t>::max());
    // 57 pings in 10.2 s give 55.88 + 0.5, stored as 56.
    Rate = static_cast<uint16_t>(std::trunc(std::min(std::max(rate, 0.0), high)));
    m_Count = 0;
    m_Reported = true;
    m_LastReport_us = now_us;
    return true;
}
