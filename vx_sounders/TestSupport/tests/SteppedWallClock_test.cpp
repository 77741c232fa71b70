// The stepped wall clock as the programs a test starts see it: every wall
// clock reading moves by the offset at once, the monotonic clock never.

#include "SteppedWallClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>

namespace
{

using vxtest::SteppedWallClock;

int64_t RealClockSeconds(clockid_t Clock)
{
    struct timespec now = {};
    ::clock_gettime(Clock, &now);
    return now.tv_sec;
}

TEST(SteppedWallClock, AProgramReadsTheSteppedWallClockAndTheRealMonotonicClock)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    SteppedWallClock clock(tree, env);
    vxtest::WallClockProbe probe(tree.PidDir());
    const int64_t toNineteenSeventy = 1000 - RealClockSeconds(CLOCK_REALTIME);
    const int64_t offsets[] = {0, SteppedWallClock::HOUR_S, -SteppedWallClock::HOUR_S, SteppedWallClock::TEN_YEARS_S,
                               toNineteenSeventy, 0};
    for (int64_t offset : offsets)
    {
        SCOPED_TRACE(offset);
        clock.SetOffset(offset);
        const int64_t wallBefore = RealClockSeconds(CLOCK_REALTIME) + offset;
        const int64_t monotonicBefore = RealClockSeconds(CLOCK_MONOTONIC);
        const vxtest::WallClockProbe::Reading_T reading = probe.Read();
        const int64_t wallAfter = RealClockSeconds(CLOCK_REALTIME) + offset;
        const int64_t monotonicAfter = RealClockSeconds(CLOCK_MONOTONIC);
        // A second either way: time() reads the clock of the last tick.
        for (int64_t wall : {reading.m_Time, reading.m_TimeOfDay, reading.m_TimespecGet, reading.m_Realtime})
        {
            EXPECT_GE(wall, wallBefore - 1);
            EXPECT_LE(wall, wallAfter + 1);
        }
        EXPECT_GE(reading.m_Monotonic, monotonicBefore);
        EXPECT_LE(reading.m_Monotonic, monotonicAfter);
    }
}

}
