#ifndef PING_RATE_METER_H
#define PING_RATE_METER_H

// The ping rate a ping task publishes every ten seconds: the pings counted
// since the last report over the time since it, in pings per ten seconds
// (tenths of a ping per second), rounded. The first report comes at once
// and gives 0.

#include "MonotonicClock.h"

#include <cstdint>

class CPingRateMeter
{
public:
    // Seconds between two reports (a report is due once more have passed).
    static constexpr double PERIOD_S = 10.0;

    // Clock replaces the monotonic clock (tests).
    explicit CPingRateMeter(MicrosecondClock_T Clock = MicrosecondClock_T());

    void CountPing() { ++m_Count; }
    uint32_t GetCount() const { return m_Count; }

    // True when a report is due: Rate is then the rate since the last
    // report (0 on the first), and the count starts again from 0.
    bool ReportDue(uint16_t& Rate);

private:
    int64_t Now() const;

    MicrosecondClock_T m_Clock;
    uint32_t m_Count;  // pings since the last report
    bool m_Reported;
    int64_t m_LastReport_us;
};

#endif
