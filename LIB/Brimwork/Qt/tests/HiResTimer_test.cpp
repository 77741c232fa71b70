// CHiResTimer: sums of Start/Stop spans, bounded below by the sleeps inside
// them and above by the clock read around them (no assumption on how long
// a sleep takes beyond its minimum).

#include "HiResTimer.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

int64_t MonotonicUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST(HiResTimerTest, SumsSpansAndResets)
{
    CHiResTimer timer;
    EXPECT_EQ(0, timer.ReadTimer_uS());
    const int64_t before = MonotonicUs();
    timer.Start();
    usleep(20000);
    timer.Stop();
    const int64_t first = timer.ReadTimer_uS();
    EXPECT_GE(first, 20000);
    EXPECT_LE(first, MonotonicUs() - before);

    usleep(5000); // not counted: the timer is stopped
    const int64_t between = MonotonicUs();
    timer.Start();
    usleep(10000);
    timer.Stop();
    const int64_t second = timer.ReadTimer_uS();
    EXPECT_GE(second, first + 10000) << "the second span adds to the first";
    EXPECT_LE(second, first + (MonotonicUs() - between));

    timer.Reset();
    EXPECT_EQ(0, timer.ReadTimer_uS());
}

TEST(HiResTimerTest, StopWithoutARunningStartAddsNothing)
{
    CHiResTimer timer;
    timer.Stop();
    EXPECT_EQ(0, timer.ReadTimer_uS()) << "never started";
    timer.Start();
    usleep(1000);
    timer.Stop();
    const int64_t once = timer.ReadTimer_uS();
    usleep(1000);
    timer.Stop();
    EXPECT_EQ(once, timer.ReadTimer_uS()) << "stopped already";
    timer.Start();
    timer.Reset();
    timer.Stop();
    EXPECT_EQ(0, timer.ReadTimer_uS()) << "Reset stops the timer";
}

// Spans of less than a second add to the nanosecond part only: without a
// carry into the seconds after each Stop, that signed 32-bit sum overflows
// once 2.15 s have been summed (the sanitizer stops the test).
TEST(HiResTimerTest, ManySpansKeepTheirSum)
{
    CHiResTimer timer;
    const int spans = 24;
    const int spanUs = 100000;
    const int64_t before = MonotonicUs();
    for (int i = 0; i < spans; ++i)
    {
        timer.Start();
        usleep(spanUs);
        timer.Stop();
    }
    EXPECT_GE(timer.ReadTimer_uS(), spans * spanUs);
    EXPECT_LE(timer.ReadTimer_uS(), MonotonicUs() - before);
}

}
