/*
 * Checks a timer that counts whole seconds from its start to the present reading of a clock
 * function. Tests of exact counts hand it FakeNow and move g_Now by hand, setting it before the
 * timer is built because construction reads the clock. The others use the monotonic clock, the
 * last one in a program whose wall clock is stepped.
 */
#include "ElapsedTimer.h"
#include "SteppedWallClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <time.h>

#include <climits>
#include <cstdint>

namespace
{

time_t g_Now = 0;

time_t FakeNow()
{
    return g_Now;
}

TEST(ElapsedTimerTest, WholeSecondsSinceRestart)
{
    struct Row_T
    {
        long m_Offset; // seconds from the restart; negative: clock stepped back
        unsigned int m_Period;
        bool m_Elapsed;
        int m_Seconds;
    };
    // A clock stepped back counts as elapsed: -3600 passes even a period of 4000000000, which is
    // beyond a signed 32-bit integer, and the seconds are still reported as negative. A period of
    // 0 has elapsed at once.
    const Row_T rows[] = {
        {0, 0, true, 0},      {0, 1, false, 0},   {9, 10, false, 9},    {10, 10, true, 10},
        {11, 10, true, 11},   {1, 1, true, 1},    {-1, 10, true, -1},   {-3600, 4000000000u, true, -3600},
        {3600, 3600, true, 3600}, {3599, 3600, false, 3599},
    };
    for (const Row_T& row : rows)
    {
        // The start at construction lies far from the one at Restart, so a timer still counting
        // from the first would report -995000 at offset 0 and not 0.
        g_Now = 1000000;
        CElapsedTimer timer(FakeNow);
        g_Now = 5000;
        timer.Restart();
        g_Now = 5000 + row.m_Offset;
        EXPECT_EQ(row.m_Elapsed, timer.HasElapsed(row.m_Period)) << row.m_Offset << " / " << row.m_Period;
        EXPECT_EQ(row.m_Seconds, timer.GetElapsedSeconds()) << row.m_Offset;
    }
}

TEST(ElapsedTimerTest, RestartIfElapsedTicksOncePerPeriod)
{
    g_Now = 100;
    CElapsedTimer timer(FakeNow);
    g_Now = 100;
    EXPECT_FALSE(timer.RestartIfElapsed(1));
    g_Now = 101;
    EXPECT_TRUE(timer.RestartIfElapsed(1));
    EXPECT_FALSE(timer.RestartIfElapsed(1));
    EXPECT_EQ(0, timer.GetElapsedSeconds());
    g_Now = 103;
    // Two seconds have passed but give a single tick: the start moves to 103, not on by one period
    // to 102, or the next call would tick again.
    EXPECT_TRUE(timer.RestartIfElapsed(1));
    EXPECT_FALSE(timer.RestartIfElapsed(1));
}

// 64-bit time on every target: a timer running across 19 January 2038
// 03:14:07 UTC (2^31 - 1 seconds) counts on.
TEST(ElapsedTimerTest, KeepsCountingAcrossJanuary2038)
{
    EXPECT_EQ(8u, sizeof(time_t));
    const int64_t lastSigned32BitSecond = INT64_C(2147483647);
    g_Now = static_cast<time_t>(lastSigned32BitSecond - 10);
    CElapsedTimer timer(FakeNow);
    g_Now = static_cast<time_t>(lastSigned32BitSecond + 20);
    EXPECT_EQ(30, timer.GetElapsedSeconds());
    EXPECT_TRUE(timer.HasElapsed(30));
    EXPECT_FALSE(timer.HasElapsed(31));
}

TEST(ElapsedTimerTest, StartsAtConstruction)
{
    g_Now = 42;
    CElapsedTimer timer(FakeNow);
    g_Now = 49;
    EXPECT_EQ(7, timer.GetElapsedSeconds());
    EXPECT_TRUE(timer.HasElapsed(7));
    EXPECT_FALSE(timer.HasElapsed(8));
}

TEST(ElapsedTimerTest, TheDefaultClockIsTheMonotonicOne)
{
    struct timespec before = {};
    struct timespec after = {};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    const time_t seconds = CElapsedTimer::MonotonicSeconds();
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(seconds, before.tv_sec);
    EXPECT_LE(seconds, after.tv_sec);
}

TEST(ElapsedTimerTest, RealClockStartsNow)
{
    CElapsedTimer timer;
    EXPECT_TRUE(timer.HasElapsed(0));
    EXPECT_GE(timer.GetElapsedSeconds(), 0);
    EXPECT_FALSE(timer.HasElapsed(UINT_MAX / 2));
}

// A program whose wall clock is set forward, back, by years: its timer
// counts the time that passed and none of the steps.
TEST(ElapsedTimerTest, ATimerInAProgramCountsNoStepOfItsWallClock)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::SteppedWallClock clock(tree, env);
    struct timespec before = {};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    vxtest::WallClockProbe probe(tree.PidDir());
    const int64_t steps[] = {vxtest::SteppedWallClock::HOUR_S, -2 * vxtest::SteppedWallClock::HOUR_S,
                             vxtest::SteppedWallClock::TEN_YEARS_S, -vxtest::SteppedWallClock::TEN_YEARS_S};
    for (int64_t step : steps)
    {
        SCOPED_TRACE(step);
        clock.Step(step);
        // The test's own clock is not stepped, so the offset is added to get the time the program
        // should see.
        const int64_t wallBefore = static_cast<int64_t>(::time(nullptr)) + clock.Offset();
        const vxtest::WallClockProbe::Reading_T reading = probe.Read();
        struct timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        ASSERT_GE(reading.m_Time, wallBefore - 1) << "the program did not see the step";
        EXPECT_GE(reading.m_TimerSeconds, 0);
        // The first reading precedes the probe, so it bounds the timer's age; the extra second
        // covers the cutting of times to whole seconds.
        EXPECT_LE(reading.m_TimerSeconds, now.tv_sec - before.tv_sec + 1);
    }
}

}
