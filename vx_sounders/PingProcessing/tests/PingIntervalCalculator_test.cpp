// Ping pacing: the smoothed wait towards the nominal period (an injected
// clock stands in for time), rounding and the sleep of short waits, the
// dither with a seeded generator, and a wall-clock jump that changes nothing.

#include "PingIntervalCalculator.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

// A clock the test moves by hand; the sleeps the calculator makes are kept.
struct PacingFixture : public ::testing::Test
{
    int64_t m_Now_us = 5000000;
    std::vector<uint32_t> m_Sleeps;
    uint32_t m_Random = 0;

    CPingIntervalCalculator Make()
    {
        return CPingIntervalCalculator([this]() { return m_Now_us; }, [this]() { return m_Random; },
                                       [this](uint32_t Us) { m_Sleeps.push_back(Us); });
    }
};

TEST_F(PacingFixture, FirstCallOnlyStartsTheMeasurementThenTheWaitConvergesByThirds)
{
    CPingIntervalCalculator calc = Make();
    EXPECT_EQ(0u, calc.GetTimeToNextPing(1000, 100, 15000, 0));
    // Rate 100 (10 pings/s): nominal 100000 us; the cycle took 60 ms, so
    // d = 40000 and the wait is 40000 / 3 = 13333 us, returned as 13 ms.
    m_Now_us += 60000;
    EXPECT_EQ(13u, calc.GetTimeToNextPing(1000, 100, 15000, 0));
    // Same 60 ms again: 2 * 13333 / 3 + (13333 + 40000) / 3 = 8888 + 17777.
    m_Now_us += 60000;
    EXPECT_EQ(27u, calc.GetTimeToNextPing(1000, 100, 15000, 0));
    EXPECT_TRUE(m_Sleeps.empty());
}

TEST(PingRateTimer, TableOfRatesAndOverruns)
{
    struct Row
    {
        unsigned m_Rate;
        int64_t m_FirstElapsed_us;
        int64_t m_SecondElapsed_us;
        int32_t m_First;
        int32_t m_Second;
    };
    const Row rows[] = {
        // rate 0 counts as 1: a nominal interval of 10 s
        {0, 4000000, 4000000, 2000000, 1333333 + 2666666},
        // an overrun (200 ms against 100 ms) makes s negative: two thirds of the previous wait
        {100, 60000, 200000, 13333, 8888},
        // 800 (80 pings/s): nominal 12500 us
        {800, 500, 500, 4000, 2666 + (4000 + 12000) / 3},
    };
    for (const Row& row : rows)
    {
        int64_t now = 0;
        CPingRateTimer timer([&now]() { return now; });
        EXPECT_EQ(0, timer.GetRemainingTime(row.m_Rate, 100));
        now += row.m_FirstElapsed_us;
        EXPECT_EQ(row.m_First, timer.GetRemainingTime(row.m_Rate, 100)) << "rate " << row.m_Rate;
        now += row.m_SecondElapsed_us;
        EXPECT_EQ(row.m_Second, timer.GetRemainingTime(row.m_Rate, 100)) << "rate " << row.m_Rate;
    }
}

TEST(PingRateTimer, ResetRestartsTheMeasurementAndKeepsTheSmoothedWait)
{
    int64_t now = 0;
    CPingRateTimer timer([&now]() { return now; });
    timer.GetRemainingTime(100, 100);
    now += 60000;
    ASSERT_EQ(13333, timer.GetRemainingTime(100, 100));
    now += 3600000000LL;  // an hour paused: must not count against the next wait
    timer.Reset();
    now += 60000;
    EXPECT_EQ(8888 + (13333 + 40000) / 3, timer.GetRemainingTime(100, 100));
}

TEST(PingRateTimer, AMonthWithoutResetGivesNoWaitAndNoOverflow)
{
    int64_t now = 0;
    CPingRateTimer timer([&now]() { return now; });
    timer.GetRemainingTime(100, 100);
    now += 3600000000LL * 24 * 30;
    EXPECT_EQ(0, timer.GetRemainingTime(100, 100));
}

TEST_F(PacingFixture, ShortWaitsAreSleptInsideTheCall)
{
    // With the clock standing still between calls the wait grows by a
    // third of the nominal interval each time; pick rates that give
    // 1000 us and 1001 us on the second call.
    struct Row
    {
        unsigned m_Rate;  // nominal 10000000 / rate us
        uint32_t m_Result;
        std::vector<uint32_t> m_Sleeps;
    };
    // Nominal 3000 us -> wait 1000 us; nominal 3003 us -> 1001 us.
    const Row rows[] = {{3333, 0, {1000}}, {3330, 1, {}}};
    for (const Row& row : rows)
    {
        m_Sleeps.clear();
        CPingIntervalCalculator calc = Make();
        calc.GetTimeToNextPing(70000, row.m_Rate, 15000, 0);
        EXPECT_EQ(row.m_Result, calc.GetTimeToNextPing(70000, row.m_Rate, 15000, 0)) << row.m_Rate;
        EXPECT_EQ(row.m_Sleeps, m_Sleeps) << row.m_Rate;
    }
}

TEST(PingDither, SeededGeneratorGivesTheShareOfTheTravelTime)
{
    std::mt19937 seeded(1234);
    CPingDither dither([&seeded]() { return static_cast<uint32_t>(seeded() >> 1); });
    // Setting 2 (25 %), 1500 cm, speed count 15000: travel time 20000 us.
    std::mt19937 again(1234);
    for (int i = 0; i < 50; ++i)
    {
        const uint32_t expected =
            static_cast<uint32_t>(25 * 20000 * 4.656612875245797e-12 * static_cast<double>(again() >> 1));
        const uint32_t value = dither.GetDither(1500, 15000, 2);
        EXPECT_EQ(expected, value);
        EXPECT_LT(value, 5000u);
    }
}

TEST(PingDither, NoDitherCases)
{
    int draws = 0;
    CPingDither dither([&draws]() {
        ++draws;
        return 0x7FFFFFFFu;
    });
    struct Row
    {
        int32_t m_Depth;
        unsigned m_Speed;
        unsigned char m_Setting;
        uint32_t m_Expected;
    };
    const Row rows[] = {
        {60001, 15000, 2, 0},  // beyond 600 m
        {60000, 15000, 2, 200000},
        {1500, 15000, 0, 0},  // setting 0
        {1500, 15000, 3, 0},  // other values: none
        {1500, 15000, 1, 2400},
        {1500, 0, 2, 0},      // speed count 0: no travel time, no dither
        {-100, 15000, 2, 0},  // no negative waits
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Expected, dither.GetDither(row.m_Depth, row.m_Speed, row.m_Setting))
            << row.m_Depth << " " << row.m_Speed << " " << int(row.m_Setting);
    }
    EXPECT_EQ(6, draws);  // drawn whenever the depth is within the dither range
}

TEST_F(PacingFixture, DitherAddsToTheWait)
{
    m_Random = 0x60000000;  // three quarters of the range
    CPingIntervalCalculator calc = Make();
    // First call: smoothed wait 0 plus 25 % x 20000 us x 3/4 = about 3750 us -> 4 ms.
    EXPECT_EQ(4u, calc.GetTimeToNextPing(1500, 100, 15000, 2));
}

TEST_F(PacingFixture, OnlyTheInjectedClockCountsNotTheTimeThatReallyPasses)
{
    // Setting the wall clock, or time really passing, is invisible to the
    // calculator: it reads the monotonic clock it was given and nothing else.
    CPingIntervalCalculator calc = Make();
    calc.GetTimeToNextPing(70000, 100, 15000, 0);
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    // The injected clock stood still: d = 100000, the wait 33333 us.
    EXPECT_EQ(33u, calc.GetTimeToNextPing(70000, 100, 15000, 0));
}

TEST(MonotonicClock, IsTheMonotonicClockInMicroseconds)
{
    struct timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t now = MonotonicMicroseconds();
    struct timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(now, static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_nsec / 1000);
    EXPECT_LE(now, static_cast<int64_t>(after.tv_sec) * 1000000 + after.tv_nsec / 1000);
}

}
