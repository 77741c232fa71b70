// The ping rate a ping task publishes: the first report at once with 0,
// then one once more than ten seconds have passed, rounded half up.

#include "PingRateMeter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

TEST(PingRateMeterTest, ReportsComeAtOnceAndThenAfterMoreThanTenSeconds)
{
    int64_t now_us = 5000000;
    CPingRateMeter meter([&now_us]() { return now_us; });
    struct Row_T
    {
        int64_t m_At_us;    // clock of the question
        unsigned m_Pings;   // counted before it
        bool m_Due;
        uint16_t m_Rate;    // when due
    };
    const Row_T rows[] = {
        {5000000, 7, true, 0},            // the first: at once, whatever was counted
        {15000000, 10, false, 0},         // exactly ten seconds: not yet
        {15000001, 0, true, 10},          // 10 pings over 10.000001 s
        {25200001, 25, true, 25},         // 10 x 25 / 10.2 + 0.5 = 25.0
        {35200001, 0, false, 0},
        {45200001, 0, true, 0},           // no pings over 20 s
        {59200001, 2, true, 1},           // 10 x 2 / 14 + 0.5 = 1.9
        {69300001, 199, true, 197},       // 10 x 199 / 10.1 + 0.5 = 197.5
    };
    uint16_t rate = 0xBEEF;
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_At_us);
        for (unsigned ping = 0; ping < row.m_Pings; ++ping)
        {
            meter.CountPing();
        }
        now_us = row.m_At_us;
        EXPECT_EQ(row.m_Due, meter.ReportDue(rate));
        if (row.m_Due)
        {
            EXPECT_EQ(row.m_Rate, rate);
            EXPECT_EQ(0u, meter.GetCount());
        }
    }
}

TEST(PingRateMeterTest, AHugeRateIsLimitedToItsField)
{
    int64_t now_us = 0;
    CPingRateMeter meter([&now_us]() { return now_us; });
    uint16_t rate = 0;
    ASSERT_TRUE(meter.ReportDue(rate));
    for (int ping = 0; ping < 100000; ++ping)
    {
        meter.CountPing();
    }
    now_us = 10000001;
    ASSERT_TRUE(meter.ReportDue(rate));
    EXPECT_EQ(65535, rate);
}

}
