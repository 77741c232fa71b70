// Interference rejection: the level and threshold a ping asks for, level 0
// as the identity, priming of the float and byte histories, streaks in the
// last ping replaced or kept by their length, reset, and the large
// histories of the VX370 family that start from zeros.

#include "InterferenceFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

const size_t N = 16;

Ruved4PingParameters_T Params(uint8_t Auto68, uint8_t Level69)
{
    Ruved4PingParameters_T p;
    std::memset(&p, 0, sizeof(p));
    p.AutoInterference = Auto68;
    p.ManualInterference = Level69;
    return p;
}

template <typename T>
std::vector<T> Flat(T Level, size_t Count = N)
{
    return std::vector<T>(Count, Level);
}

// Runs one ping through the float or byte slot of PCI 3.
template <typename T>
std::vector<T> OnePing(CInterferenceHistory& History, const InterferenceSetting_T& Setting, const std::vector<T>& In,
                   bool Reset = false)
{
    std::vector<T> out(In.size(), T(77));
    History.Filter(3, Setting, Reset, In.data(), out.data(), In.size());
    return out;
}

TEST(InterferenceFilterTest, LevelAndThresholdFromThePingParameters)
{
    const struct
    {
        uint8_t Auto68;
        uint8_t Level69;
        uint8_t Level;
        int32_t Threshold;
    } rows[] = {
        {0, 0, 0, 16}, {0, 1, 1, 11}, {0, 2, 2, 6}, {0, 3, 3, 1}, {1, 0, 3, 1}, {1, 2, 3, 1}, {2, 2, 2, 6},
    };
    for (const auto& row : rows)
    {
        const InterferenceSetting_T s = GetInterferenceSetting(Params(row.Auto68, row.Level69));
        EXPECT_EQ(row.Level, s.level) << int(row.Auto68) << "/" << int(row.Level69);
        EXPECT_EQ(row.Threshold, s.threshold) << int(row.Auto68) << "/" << int(row.Level69);
    }
}

template <typename T>
void LevelZeroIsTheIdentityAndLeavesTheHistoryUnprimed()
{
    CInterferenceHistory history;
    const InterferenceSetting_T off = GetInterferenceSetting(Params(0, 0));
    for (int ping = 0; ping < 5; ++ping)
    {
        std::vector<T> in(N);
        for (size_t i = 0; i < N; ++i)
        {
            in[i] = T((ping * 37 + i * 11) % 200);
        }
        EXPECT_EQ(in, OnePing(history, off, in)) << ping;
    }
    // Level 0 counted no pings: switched on, the slot still passes three through.
    const InterferenceSetting_T on = GetInterferenceSetting(Params(0, 2));
    for (int ping = 1; ping <= 3; ++ping)
    {
        EXPECT_EQ(Flat<T>(T(10 * ping)), OnePing(history, on, Flat<T>(T(10 * ping)))) << ping;
    }
}

TEST(InterferenceFilterTest, LevelZeroIsTheIdentity)
{
    LevelZeroIsTheIdentityAndLeavesTheHistoryUnprimed<float>();
    LevelZeroIsTheIdentityAndLeavesTheHistoryUnprimed<uint8_t>();
}

template <typename T>
void FirstThreePingsPassThenTheLastPingIsShown()
{
    CInterferenceHistory history;
    const InterferenceSetting_T s = GetInterferenceSetting(Params(0, 2));
    for (int ping = 1; ping <= 3; ++ping)
    {
        EXPECT_EQ(Flat<T>(T(10 * ping)), OnePing(history, s, Flat<T>(T(10 * ping)))) << ping;
    }
    // Rising pings have no streak: from the fourth on the output is the ping before.
    EXPECT_EQ(Flat<T>(30), OnePing(history, s, Flat<T>(40)));
    EXPECT_EQ(Flat<T>(40), OnePing(history, s, Flat<T>(50)));
    // A reset (new requested depth) passes three pings through again.
    EXPECT_EQ(Flat<T>(60), OnePing(history, s, Flat<T>(60), true));
    EXPECT_EQ(Flat<T>(70), OnePing(history, s, Flat<T>(70)));
    EXPECT_EQ(Flat<T>(80), OnePing(history, s, Flat<T>(80)));
    EXPECT_EQ(Flat<T>(80), OnePing(history, s, Flat<T>(90)));
}

TEST(InterferenceFilterTest, FirstThreePingsPassThrough)
{
    FirstThreePingsPassThenTheLastPingIsShown<float>();
    FirstThreePingsPassThenTheLastPingIsShown<uint8_t>();
}

// Three flat pings of 10 prime the slot; the third carries a streak of
// Length samples of 100 from sample 4; the fourth ping is flat 12. The
// streak and the sample that ends it are replaced by min(10, 12) when the
// run is longer than the threshold, else the last ping shows as it was.
TEST(InterferenceFilterTest, StreaksOfTheLastPingByLength)
{
    const struct
    {
        uint8_t Auto68;
        uint8_t Level69;
        size_t Length;
        bool Replaced;
    } rows[] = {
        {1, 0, 1, true},    // a run of 2 with threshold 1
        {0, 3, 1, true},    // the same threshold from level 3
        {0, 1, 1, false},   // threshold 11
        {0, 2, 5, false},   // run 6, threshold 6
        {0, 2, 6, true},    // run 7
        {0, 1, 10, false},  // run 11, threshold 11
        {0, 1, 11, true},   // run 12, threshold 11 (reaches the last sample but one)
        {0, 1, 12, true},   // run 12 that reaches the last sample: no breaking sample
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.Auto68) << "/" << int(row.Level69) << " length " << row.Length);
        CInterferenceHistory history;
        const InterferenceSetting_T s = GetInterferenceSetting(Params(row.Auto68, row.Level69));
        std::vector<float> third = Flat<float>(10.0f);
        for (size_t i = 4; i < 4 + row.Length; ++i)
        {
            third[i] = 100.0f;
        }
        OnePing(history, s, Flat<float>(10.0f));
        OnePing(history, s, Flat<float>(10.0f));
        OnePing(history, s, third);
        const std::vector<float> out = OnePing(history, s, Flat<float>(12.0f));

        const std::vector<float> expected = row.Replaced ? Flat<float>(10.0f) : third;
        EXPECT_EQ(expected, out);
    }
}

TEST(InterferenceFilterTest, LargeHistoriesStartFromZerosAndNeverPrime)
{
    CInterferenceHistory history;
    const InterferenceSetting_T s = GetInterferenceSetting(Params(0, 1));
    std::vector<float> out(N, 5.0f);
    history.FilterLarge(7, s, false, Flat<float>(20.0f).data(), out.data(), N);
    EXPECT_EQ(Flat<float>(0.0f), out);
    history.FilterLarge(7, s, false, Flat<float>(30.0f).data(), out.data(), N);
    EXPECT_EQ(Flat<float>(20.0f), out);
    // Another index has a history of its own.
    history.FilterLarge(8, s, false, Flat<float>(30.0f).data(), out.data(), N);
    EXPECT_EQ(Flat<float>(0.0f), out);
    // Level 0 passes the ping through.
    history.FilterLarge(7, GetInterferenceSetting(Params(0, 0)), false, Flat<float>(40.0f).data(), out.data(), N);
    EXPECT_EQ(Flat<float>(40.0f), out);
    // The longest ping fits.
    const size_t longest = CInterferenceHistory::LARGE_ROW;
    std::vector<float> in(longest, 1.0f);
    std::vector<float> longOut(longest, 9.0f);
    history.FilterLarge(9, s, false, in.data(), longOut.data(), longest);
    EXPECT_EQ(std::vector<float>(longest, 0.0f), longOut);
}

// A ping sampled otherwise than the rows a large history holds restarts
// it: the ping and the two after it pass through as they were sampled (the
// rows of the old sampling are never shown as the new ping's), and from
// the fourth on the history trails by one ping again. (A VX370's first
// 20 m ping after the start-up search's 500 m pings once showed their rows:
// the 15 m echo at 7.5 m.)
TEST(InterferenceFilterTest, ALargeHistoryResetAtANewSamplingPassesItsPingsUntilPrimed)
{
    CInterferenceHistory history;
    const InterferenceSetting_T s = GetInterferenceSetting(Params(0, 1));
    std::vector<float> out(N, 5.0f);
    history.FilterLarge(7, s, false, Flat<float>(20.0f).data(), out.data(), N);
    history.FilterLarge(7, s, false, Flat<float>(30.0f).data(), out.data(), N);
    ASSERT_EQ(Flat<float>(20.0f), out);
    const float pings[] = {40.0f, 50.0f, 60.0f};
    for (size_t i = 0; i < sizeof(pings) / sizeof(pings[0]); ++i)
    {
        SCOPED_TRACE(i);
        history.FilterLarge(7, s, i == 0, Flat<float>(pings[i]).data(), out.data(), N);
        EXPECT_EQ(Flat<float>(pings[i]), out);
    }
    history.FilterLarge(7, s, false, Flat<float>(70.0f).data(), out.data(), N);
    EXPECT_EQ(Flat<float>(60.0f), out);
}

TEST(InterferenceFilterTest, IndexesBeyond31AreLeftAlone)
{
    CInterferenceHistory history;
    const InterferenceSetting_T s = GetInterferenceSetting(Params(0, 1));
    std::vector<float> out(N, 5.0f);
    std::vector<uint8_t> bytes(N, 5);
    history.Filter(32, s, false, Flat<float>(20.0f).data(), out.data(), N);
    history.Filter(255, s, true, Flat<uint8_t>(20).data(), bytes.data(), N);
    history.FilterLarge(32, s, true, Flat<float>(20.0f).data(), out.data(), N);
    EXPECT_EQ(Flat<float>(5.0f), out);
    EXPECT_EQ(Flat<uint8_t>(5), bytes);
}

}
