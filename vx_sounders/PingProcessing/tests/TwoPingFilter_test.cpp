// The VX200 two-ping filter: pass-through while disabled or unprimed, the
// weighted sum of three pings once primed, its scale, and reset.

#include "TwoPingFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

std::vector<float> OnePing(CTwoPingFilter& Filter, bool Enabled, const std::vector<float>& In, bool Reset = false)
{
    std::vector<float> out(In.size(), -1.0f);
    Filter.Filter(0, Reset, Enabled, In.data(), out.data(), In.size());
    return out;
}

void ExpectNear(const std::vector<float>& Expected, const std::vector<float>& Actual)
{
    ASSERT_EQ(Expected.size(), Actual.size());
    for (size_t i = 0; i < Expected.size(); ++i)
    {
        EXPECT_NEAR(Expected[i], Actual[i], 1e-5) << "sample " << i;
    }
}

TEST(TwoPingFilterTest, DisabledOrUnprimedPassesThePingThrough)
{
    CTwoPingFilter filter;
    const std::vector<float> in = {1, 2, 3, 4, 5};
    // The last sample repeats the one before it.
    const std::vector<float> passed = {1, 2, 3, 4, 4};
    for (int ping = 0; ping < 5; ++ping)
    {
        EXPECT_EQ(passed, OnePing(filter, false, in)) << ping;
    }
    CTwoPingFilter enabled;
    for (int ping = 0; ping < 3; ++ping)
    {
        EXPECT_EQ(passed, OnePing(enabled, true, in)) << ping;
    }
}

// Pings of 1, 2, 3, then 4 over five samples: the fourth ping weighs the
// ping before last (2), the last (3) and itself; the row edges of the
// history hold 0.
TEST(TwoPingFilterTest, FourthPingIsTheWeightedSumOfThreePings)
{
    const struct
    {
        float Scale;
        std::vector<float> Out;
    } rows[] = {
        {1.0f, {4.0f, 5.8f, 3.8f, 2.2f, 4.0f}},
        {0.5f, {4.0f, 4.4f, 3.4f, 2.6f, 4.0f}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Scale);
        CTwoPingFilter filter;
        filter.SetScale(row.Scale);
        EXPECT_FLOAT_EQ(1.0f, filter.GetCoefficients()[4]);
        EXPECT_FLOAT_EQ(-0.4f * row.Scale, filter.GetCoefficients()[0]);
        for (float level : {1.0f, 2.0f, 3.0f})
        {
            OnePing(filter, true, std::vector<float>(5, level));
        }
        ExpectNear(row.Out, OnePing(filter, true, std::vector<float>(5, 4.0f)));
    }
}

TEST(TwoPingFilterTest, ResetPassesThreePingsThroughAgain)
{
    CTwoPingFilter filter;
    for (float level : {1.0f, 2.0f, 3.0f, 4.0f})
    {
        OnePing(filter, true, std::vector<float>(5, level));
    }
    for (float level : {5.0f, 6.0f, 7.0f})
    {
        EXPECT_EQ(std::vector<float>(5, level), OnePing(filter, true, std::vector<float>(5, level), level == 5.0f));
    }
    EXPECT_NE(std::vector<float>(5, 8.0f), OnePing(filter, true, std::vector<float>(5, 8.0f)));
}

TEST(TwoPingFilterTest, ShortPingsAndLongRows)
{
    CTwoPingFilter filter;
    EXPECT_EQ(std::vector<float>({3.0f}), OnePing(filter, true, {3.0f}));
    EXPECT_EQ(std::vector<float>({3.0f, 3.0f}), OnePing(filter, true, {3.0f, 5.0f}));
    // Samples past the row are not written.
    std::vector<float> in(CTwoPingFilter::ROW + 4, 2.0f);
    const std::vector<float> out = OnePing(filter, false, in);
    EXPECT_EQ(2.0f, out[CTwoPingFilter::ROW - 1]);
    EXPECT_EQ(-1.0f, out[CTwoPingFilter::ROW]);
}

}
