// Received-ping processing of every family: a synthetic echo gives the
// bottom at its sample; the first three pings pass the interference
// rejection unchanged and level 0 is the identity; a new requested depth
// restarts the histories; the raw copy and the bottom view; the levels
// written back; and on the VX370 family the data-ready hand-over, the
// statistics threshold, the raw-sample flag, the legacy converter and the
// two mapping variants.

#include "ProcessPingData.h"

#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr double DPS = 0.0625;  // m per sample, exact in binary
constexpr uint32_t VX100_SAMPLES = 1000;
constexpr uint32_t VX_SAMPLES = 6032;
constexpr int32_t REQUESTED_CM = 20000;

struct Echo_T
{
    uint32_t first;
    uint32_t length;
};

Ruved4PingParameters_T Params(uint8_t Pci)
{
    Ruved4PingParameters_T p;
    std::memset(&p, 0, sizeof(p));
    p.PCI = Pci;
    p.ConfigEnabled = 1;
    p.ManualGain = 50;
    p.ManualColourGain = 50;
    p.AutoRange = 1;
    return p;
}

// Bottom sample of a depth in cm.
double SampleOf(int Depth_cm)
{
    return Depth_cm * 0.01 / DPS;
}

class ProcessPingDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Settings.reset(new CDatabaseAlgorithmSettings(&m_Factory, "_1"));
        m_Bottoms = MakeBottoms("_1");
        m_Processing.reset(new CProcessPingData);
    }

    std::unique_ptr<CDatabasePotentialBottoms> MakeBottoms(const char* Extension)
    {
        return std::unique_ptr<CDatabasePotentialBottoms>(new CDatabasePotentialBottoms(&m_Factory, Extension));
    }

    AlgorithmSettings_T& Values() { return m_Settings->Settings(); }

    template <typename RECORD>
    void SetUpChannel(RECORD& Channel, uint8_t Pci, CDatabaseVX100PingStatistics* Statistics,
                      uint32_t Count = VX100_SAMPLES)
    {
        Channel.SetActive(true);
        Channel.SetChannel(Pci);
        Channel.SetPingParams(Params(Pci));
        Channel.SetPingStatistics(Statistics);
        Channel.SetNumberOfSamples(Count);
        Channel.SetNumberOfSamplesToProcess(Count);
        Channel.SetStartSample(0);
        Channel.SetDistancePerSample(DPS);
        Channel.SetRequestedDepth(REQUESTED_CM);
    }

    // Channel 0 set up as SetUpChannel does, alone in each ping (no
    // channel 1): m_Channels is what ProcessTwoChannels takes.
    template <typename RECORD>
    struct LoneChannel
    {
        explicit LoneChannel(ProcessPingDataTest& Test) : m_Channel(&Test.m_Factory, 0), m_Statistics(&Test.m_Factory, 0)
        {
            Test.SetUpChannel(m_Channel, 0, &m_Statistics);
        }
        LoneChannel(const LoneChannel&) = delete;
        LoneChannel& operator=(const LoneChannel&) = delete;

        RECORD m_Channel;
        CDatabaseVX100PingStatistics m_Statistics;
        RECORD* m_Channels[2] = {&m_Channel, nullptr};
    };

    template <typename RECORD>
    static void FillEcho(RECORD& Channel, const Echo_T& Echo, uint32_t Count = VX100_SAMPLES)
    {
        float* raw = Channel.GetRawPingDataPtr();
        for (uint32_t j = 0; j < Count; ++j)
        {
            raw[j] = 10.0f + (j >= Echo.first && j < Echo.first + Echo.length ? 1000.0f : 0.0f);
        }
    }

    std::unique_ptr<CDatabaseRxParamCache> MakeCache(uint8_t Pci, uint8_t Element, DatabaseVX370PingStatistics* Statistics,
                                                     uint32_t Count = VX_SAMPLES)
    {
        std::unique_ptr<CDatabaseRxParamCache> cache(new CDatabaseRxParamCache(&m_Factory, 0, "_1"));
        Ruved4PingParameters_T params = Params(Pci);
        params.ManualInterference = 2;
        cache->SetPingParams(params);
        cache->SetRxParam1(0);
        cache->SetRxParam2(static_cast<int32_t>(Count));
        cache->SetRxParam6(Element);
        cache->SetRxParam12(DPS);
        cache->SetRxParam13(static_cast<int32_t>(Count));
        cache->SetRxParam20(8);
        cache->SetRxParam22(REQUESTED_CM * 10);
        cache->SetPingStatistics(Statistics);
        return cache;
    }

    static void FillRaw(CDatabaseRxParamCache& Cache, uint16_t Background, const Echo_T& Echo = {0, 0},
                        uint16_t Level = 40000, uint32_t Count = VX_SAMPLES)
    {
        uint16_t* raw = Cache.GetRawPingDataPtr();
        for (uint32_t j = 0; j < Count; ++j)
        {
            raw[j] = j >= Echo.first && j < Echo.first + Echo.length ? Level : Background;
        }
        Cache.SetPingDataReady(1);
    }

    // Pings of the VX100 or Lumeko family with the echo on channel 0 until
    // the bottom is selected as the ping task would ask for it.
    template <typename RECORD>
    int BottomOfTwoChannelFamily(const Echo_T& Echo, VXSounderType_T ProductType)
    {
        RECORD channel0(&m_Factory, 0);
        RECORD channel1(&m_Factory, 1);
        CDatabaseVX100PingStatistics statistics0(&m_Factory, 0);
        CDatabaseVX100PingStatistics statistics1(&m_Factory, 1);
        SetUpChannel(channel0, 0, &statistics0);
        SetUpChannel(channel1, 1, &statistics1);
        RECORD* channels[2] = {&channel0, &channel1};
        int bottom = INT_MIN;
        for (int ping = 0; ping < 12; ++ping)
        {
            FillEcho(channel0, Echo);
            FillEcho(channel1, {100, 10});
            EXPECT_EQ(0, ProcessTwoChannels(channels, ProductType));
            bottom = m_Bottoms->SelectShallowestBottom();
        }
        return bottom;
    }

    // The bottom found at a coarse spacing (twice DPS: the echo at sample
    // 300), then the range changes and the same bottom lies at sample 600
    // of DPS: every bottom answered after the change is that one (within a
    // sample), or none for its first pings only. The bottom search's
    // per-sample means of the coarse pings held their echo at sample 300,
    // half the depth at the new spacing (or hid the bottom), for pings
    // after the change. The bottoms answered, in samples of DPS (-1: none);
    // empty when every one was right.
    template <typename RECORD>
    std::string BottomsAcrossASpacingChange(VXSounderType_T ProductType)
    {
        // The bottom measured where it was keeps its confidence.
        const int FOUND_AGAIN_WITHIN = 3;
        LoneChannel<RECORD> lone(*this);
        RECORD& channel0 = lone.m_Channel;
        RECORD** channels = lone.m_Channels;
        channel0.SetDistancePerSample(2 * DPS);
        for (int ping = 0; ping < 12; ++ping)
        {
            FillEcho(channel0, {300, 20});
            EXPECT_EQ(0, ProcessTwoChannels(channels, ProductType));
            m_Bottoms->SelectShallowestBottom();
        }
        channel0.SetDistancePerSample(DPS);
        std::string answered;
        bool wrong = false;
        for (int ping = 0; ping < 12; ++ping)
        {
            FillEcho(channel0, {600, 40});
            EXPECT_EQ(0, ProcessTwoChannels(channels, ProductType));
            const int bottom = m_Bottoms->SelectShallowestBottom();
            answered += " " + (bottom == INT_MIN ? std::string("-1") : std::to_string(SampleOf(bottom)));
            wrong = wrong || (bottom != INT_MIN && std::fabs(SampleOf(bottom) - 600.0) > 1.0) ||
                    (bottom == INT_MIN && ping >= FOUND_AGAIN_WITHIN);
        }
        return wrong ? answered : std::string();
    }

    // A bottom held at Before until its candidate is at its cap, then
    // moved to After: the pings after the move on which Before is still the
    // answer. The candidate no echo refreshes fades by a hit a ping; the
    // bottom search's per-sample means must not refresh it with the echo
    // the ping no longer holds.
    template <typename RECORD>
    int PingsTheOldBottomIsAnswered(VXSounderType_T ProductType, const Echo_T& Before, const Echo_T& After)
    {
        LoneChannel<RECORD> lone(*this);
        RECORD& channel0 = lone.m_Channel;
        RECORD** channels = lone.m_Channels;
        for (uint32_t ping = 0; ping < CDatabasePotentialBottoms::FIXED_SEARCH_MAX_HITS; ++ping)
        {
            FillEcho(channel0, Before);
            EXPECT_EQ(0, ProcessTwoChannels(channels, ProductType));
            m_Bottoms->SelectShallowestBottom();
        }
        int answered = 0;
        for (uint32_t ping = 0; ping < CDatabasePotentialBottoms::FIXED_SEARCH_MAX_HITS; ++ping)
        {
            FillEcho(channel0, After);
            EXPECT_EQ(0, ProcessTwoChannels(channels, ProductType));
            const int bottom = m_Bottoms->SelectShallowestBottom();
            answered += bottom != INT_MIN && std::fabs(SampleOf(bottom) - Before.first) <= 1.0 ? 1 : 0;
        }
        return answered;
    }

    // Pings of the VX100 or Lumeko family, as many as a candidate's cap,
    // each the water's noise (0 to 24, drawn afresh each ping) on channel 0
    // with AddToPing's samples: every bottom answered (its ping and
    // sample), empty where none was.
    template <typename RECORD>
    std::string AnsweredOverTheNoise(VXSounderType_T ProductType, const std::function<void(float*)>& AddToPing)
    {
        LoneChannel<RECORD> lone(*this);
        RECORD& channel0 = lone.m_Channel;
        RECORD** channels = lone.m_Channels;
        uint32_t noise = 0x2545F491u;
        std::string answered;
        for (uint32_t ping = 0; ping < CDatabasePotentialBottoms::FIXED_SEARCH_MAX_HITS; ++ping)
        {
            float* raw = channel0.GetRawPingDataPtr();
            for (uint32_t j = 0; j < VX100_SAMPLES; ++j)
            {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                raw[j] = static_cast<float>(noise % 25);
            }
            AddToPing(raw);
            EXPECT_EQ(0, ProcessTwoChannels(channels, ProductType));
            const int bottom = m_Bottoms->SelectShallowestBottom();
            if (bottom != INT_MIN)
            {
                answered += " ping " + std::to_string(ping) + ": sample " + std::to_string(SampleOf(bottom));
            }
        }
        return answered;
    }

    int ProcessTwoChannels(CDatabasePingMetaData* Channels[2], VXSounderType_T ProductType)
    {
        return m_Processing->Process(*m_Settings, Channels, *m_Bottoms, ProductType);
    }
    int ProcessTwoChannels(CDatabaseLumekoPingMetaData* Channels[2], VXSounderType_T)
    {
        return m_Processing->Process(*m_Settings, Channels, *m_Bottoms);
    }

    // One channel with interference level 0 (the identity) beside one with
    // the level given; rising flat pings have no streak, so once primed the
    // filtered channel shows the ping before. A new requested depth on ping
    // 6 restarts its history.
    template <typename RECORD>
    void ExpectFilteredChannelTrails(uint8_t Auto68, uint8_t Level69)
    {
        RECORD plain(&m_Factory, 0);
        RECORD filtered(&m_Factory, 1);
        SetUpChannel(plain, 0, nullptr);
        SetUpChannel(filtered, 1, nullptr);
        // Gain 0 and colour full scale 500: every level shows differently.
        Ruved4PingParameters_T params = Params(0);
        params.ManualGain = 100;
        params.ManualColourGain = 0;
        plain.SetPingParams(params);
        params.PCI = 1;
        params.AutoInterference = Auto68;
        params.ManualInterference = Level69;
        filtered.SetPingParams(params);
        RECORD* channels[2] = {&plain, &filtered};
        std::vector<std::vector<uint8_t>> shown;
        for (int ping = 0; ping < 8; ++ping)
        {
            if (ping == 5)
            {
                filtered.SetRequestedDepth(REQUESTED_CM + 100);
            }
            for (RECORD* channel : channels)
            {
                std::fill(channel->GetRawPingDataPtr(), channel->GetRawPingDataPtr() + VX100_SAMPLES, 40.0f + 20 * ping);
            }
            ASSERT_EQ(0, ProcessTwoChannels(channels, PRODUCT_TYPE_VX100));
            shown.emplace_back(plain.GetProcessedPingDataPtr(), plain.GetProcessedPingDataPtr() + VX100_SAMPLES);
            const std::vector<uint8_t> actual(filtered.GetProcessedPingDataPtr(),
                                              filtered.GetProcessedPingDataPtr() + VX100_SAMPLES);
            // Pings 1-3 and 6-8 pass through, 4 and 5 show the ping before.
            const int expected = ping == 3 || ping == 4 ? ping - 1 : ping;
            EXPECT_EQ(shown[expected], actual) << "ping " << ping + 1;
        }
        EXPECT_NE(shown[2], shown[3]);
    }

    int BottomOfVXFamily(const Echo_T& Echo, VXSounderType_T ProductType, uint8_t Element)
    {
        DatabaseVX370PingStatistics statistics(&m_Factory, 3);
        std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, Element, &statistics);
        std::vector<uint8_t> output(VX_SAMPLES);
        int bottom = INT_MIN;
        for (int ping = 0; ping < 15; ++ping)
        {
            FillRaw(*cache, 2000, Echo);
            EXPECT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, ProductType));
            EXPECT_EQ(0, cache->GetPingDataReady());
            bottom = m_Bottoms->SelectShallowestBottom();
        }
        return bottom;
    }

    // Body's status, run with a bottom search and processing of their own
    // in a process of its own: the candidate averages are process-wide.
    int InFreshSearch(const std::function<int()>& Body)
    {
        return vxtest::RunInChild([&]() {
            m_Bottoms = MakeBottoms("_2");
            m_Processing.reset(new CProcessPingData);
            return Body();
        });
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<CDatabaseAlgorithmSettings> m_Settings;
    std::unique_ptr<CDatabasePotentialBottoms> m_Bottoms;
    std::unique_ptr<CProcessPingData> m_Processing;
};

// ---- the bottom of a synthetic echo, per family ----

TEST_F(ProcessPingDataTest, EchoGivesTheBottomWithinOneSampleOnTheVX100)
{
    const int bottom = BottomOfTwoChannelFamily<CDatabasePingMetaData>({600, 40}, PRODUCT_TYPE_VX100);
    ASSERT_NE(INT_MIN, bottom);
    EXPECT_NEAR(600.0, SampleOf(bottom), 1.0);
}

TEST_F(ProcessPingDataTest, EchoGivesTheBottomWithinOneSampleOnTheVX200)
{
    const int bottom = BottomOfTwoChannelFamily<CDatabasePingMetaData>({451, 30}, PRODUCT_TYPE_VX200);
    ASSERT_NE(INT_MIN, bottom);
    EXPECT_NEAR(451.0, SampleOf(bottom), 1.0);
}

TEST_F(ProcessPingDataTest, EchoGivesTheBottomWithinOneSampleOnTheLumeko)
{
    const int bottom = BottomOfTwoChannelFamily<CDatabaseLumekoPingMetaData>({777, 40}, PRODUCT_TYPE_LUMEKO);
    ASSERT_NE(INT_MIN, bottom);
    EXPECT_NEAR(777.0, SampleOf(bottom), 1.0);
}

TEST_F(ProcessPingDataTest, AfterASpacingChangeTheBottomIsAnsweredAtOnceAndNeverFromTheMeansOfTheOldSpacing)
{
    EXPECT_EQ("", BottomsAcrossASpacingChange<CDatabasePingMetaData>(PRODUCT_TYPE_VX100)) << "VX100";
    EXPECT_EQ("", BottomsAcrossASpacingChange<CDatabaseLumekoPingMetaData>(PRODUCT_TYPE_LUMEKO)) << "Lumeko";
}

// A transducer ringing longer than the range: the ring-down falls slowly
// over the whole ping with the water's noise riding on it, and a ripple of
// its own (the beat of its modes, a fifth of its level up and down). No stretch is quiet water, so nothing in it can be told
// from the ring-down: no bottom, at every ping. (The ripple was once shown:
// 5.4 to 6.4 m on the Lumeko under a 20 m ring-down at the 10 m range.)
TEST_F(ProcessPingDataTest, ARingDownThatFillsThePingNeverGivesABottom)
{
    const auto ringsThrough = [](float* Raw) {
        for (uint32_t j = 0; j < VX100_SAMPLES; ++j)
        {
            const double spent = j / 3000.0;
            const double beat = 1.0 - 0.2 * (1.0 - std::cos(2.0 * 3.14159265358979 * j / 160.0));
            Raw[j] += static_cast<float>(240.0 * (1.0 - spent * spent) * beat);
        }
    };
    EXPECT_EQ("", AnsweredOverTheNoise<CDatabasePingMetaData>(PRODUCT_TYPE_VX100, ringsThrough)) << "VX100";
    EXPECT_EQ("", AnsweredOverTheNoise<CDatabaseLumekoPingMetaData>(PRODUCT_TYPE_LUMEKO, ringsThrough)) << "Lumeko";
}

// A bottom that moved, or left the ping: the means of the bottom stage let
// its echo go at once, so its candidate fades as any other does. (With
// means that smoothed an echo's going as its coming, the old echo stayed
// in them for about six pings and kept refreshing its candidate.)
TEST_F(ProcessPingDataTest, ABottomThatMovedIsAnsweredAtItsOldDepthNoLongerThanItsCandidateFades)
{
    // From the cap, one hit a ping, down to the minimum the queries need.
    const int fade = static_cast<int>(CDatabasePotentialBottoms::FIXED_SEARCH_MAX_HITS) -
                     static_cast<int>(Values().m_BottomCandidateLevel);
    const struct
    {
        const char* Name;
        bool Lumeko;
        Echo_T Before;
        Echo_T After;
    } ROWS[] = {
        {"VX100, deeper", false, {300, 20}, {700, 20}},
        {"VX100, out of the ping", false, {300, 20}, {VX100_SAMPLES, 0}},
        {"Lumeko, deeper", true, {300, 20}, {700, 20}},
        {"Lumeko, out of the ping", true, {300, 20}, {VX100_SAMPLES, 0}},
    };
    for (const auto& row : ROWS)
    {
        m_Bottoms = MakeBottoms(row.Lumeko ? "_2" : "_3");
        m_Processing.reset(new CProcessPingData);
        const int answered =
            row.Lumeko ? PingsTheOldBottomIsAnswered<CDatabaseLumekoPingMetaData>(PRODUCT_TYPE_LUMEKO, row.Before, row.After)
                       : PingsTheOldBottomIsAnswered<CDatabasePingMetaData>(PRODUCT_TYPE_VX100, row.Before, row.After);
        EXPECT_LE(answered, fade) << row.Name;
    }
}

// A transducer rings for 6.2 m and falls within the water's noise for its
// last sample, where a bottom's echo rises at once (a bottom within a sample
// past the ring-down): the ring-down sounds on through the echo and its tail
// before it dies away to the water's floor, and the search starts past
// them. The bottom's second echo at twice its depth is never answered: its
// half lies in the ring-down the ping shows (the bottom, ringing unseen
// there). (Told only where the ring-down first fell within the noise, the
// search found nothing at the second echo's half in its blanked samples,
// and the Lumeko showed the second echo: 28.93 m over a 14.39 m bottom
// under a 14.26 m ring-down at the 300 m range.)
TEST_F(ProcessPingDataTest, ASecondEchoWhoseSourceSoundsOnWithTheRingDownIsNeverTheBottom)
{
    const uint32_t BOTTOM = 100;  // samples: 6.25 m
    const float ECHO[] = {170, 190, 210, 230, 210, 190, 170};
    const size_t ECHO_SAMPLES = sizeof(ECHO) / sizeof(ECHO[0]);
    // An echo and its tail, falling to the water's noise, at Level of a
    // full echo, from First.
    const auto echo = [&](float* Raw, uint32_t First, float Level) {
        for (size_t k = 0; k < ECHO_SAMPLES; ++k)
        {
            Raw[First + k] = std::max(Raw[First + k], Level * ECHO[k]);
        }
        for (uint32_t j = First + ECHO_SAMPLES, k = 0; Level * (104.0f - 3.0f * k) > 25.0f; ++j, ++k)
        {
            Raw[j] = std::max(Raw[j], Level * (104.0f - 3.0f * k));
        }
    };
    const auto ringsIntoTheEcho = [&](float* Raw) {
        // Falling from the transmit's full level to 40 over the noise.
        for (uint32_t j = 0; j + 1 < BOTTOM; ++j)
        {
            Raw[j] += 255.0f - 215.0f * j / (BOTTOM - 2);
        }
        Raw[BOTTOM - 1] = 18.0f;  // within the water's noise, over its floor
        echo(Raw, BOTTOM, 1.0f);
        echo(Raw, 2 * BOTTOM, 0.5f);
    };
    m_Bottoms = MakeBottoms("_2");
    m_Processing.reset(new CProcessPingData);
    EXPECT_EQ("", AnsweredOverTheNoise<CDatabasePingMetaData>(PRODUCT_TYPE_VX100, ringsIntoTheEcho)) << "VX100";
    m_Bottoms = MakeBottoms("_3");
    m_Processing.reset(new CProcessPingData);
    EXPECT_EQ("", AnsweredOverTheNoise<CDatabaseLumekoPingMetaData>(PRODUCT_TYPE_LUMEKO, ringsIntoTheEcho)) << "Lumeko";
}

TEST_F(ProcessPingDataTest, EchoGivesTheBottomWithinOneSampleOnTheVX370FamilyElements)
{
    const struct
    {
        VXSounderType_T Type;
        uint8_t Element;
        uint32_t Bottom;
    } rows[] = {
        {PRODUCT_TYPE_VX370, 0, 3000}, {PRODUCT_TYPE_VX370, 1, 2345}, {PRODUCT_TYPE_VX470, 0, 4100},
        {PRODUCT_TYPE_VX570, 1, 999},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.Type) << " element " << int(row.Element));
        const int status = InFreshSearch([&]() {
            const int bottom = BottomOfVXFamily({row.Bottom, 40}, row.Type, row.Element);
            return bottom != INT_MIN && std::fabs(SampleOf(bottom) - row.Bottom) <= 1.0 ? 0 : 1;
        });
        EXPECT_EQ(0, status);
    }
}

// A faint bottom at 5.25 m is answered; then the transducer rings for 40 m
// with its modes beating: the ring-down dips to the water's level for a
// third of every 40 samples and rises again, fainter each time, louder than
// the bottom over it. The search starts 3 m down (a long pulse), past the
// first dip. The ring-down is followed through its dips and hides the
// bottom: the bottom held is answered, or none, never a rise of the beat
// (12.8 m was answered within the ring-down when it was ended at its first
// dip).
TEST_F(ProcessPingDataTest, ABeatingRingDownIsFollowedThroughItsDipsOnTheVX370Family)
{
    const uint32_t BEAT = 40;      // samples from one rise to the next
    const uint32_t RINGING = 640;  // samples the ring-down lasts
    const Echo_T BOTTOM = {84, 8};
    const int32_t PULSE = 24;  // samples: the search starts 3 m down, past the first dip
    const uint16_t WATER = 2000;
    const uint16_t BOTTOM_LEVEL = 20000;  // fainter than the ring-down over it
    const struct
    {
        VXSounderType_T Type;
        uint8_t Element;
    } rows[] = {{PRODUCT_TYPE_VX570, 0}, {PRODUCT_TYPE_VX470, 0}, {PRODUCT_TYPE_VX370, 0}, {PRODUCT_TYPE_VX370, 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.Type) << " element " << int(row.Element));
        const int status = InFreshSearch([&]() {
            DatabaseVX370PingStatistics statistics(&m_Factory, 3);
            std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, row.Element, &statistics);
            cache->SetRxParam20(PULSE);
            std::vector<uint8_t> output(VX_SAMPLES);
            std::string answered;
            bool wrong = false;
            for (int ping = 0; ping < 30; ++ping)
            {
                FillRaw(*cache, WATER, BOTTOM, BOTTOM_LEVEL);
                uint16_t* raw = cache->GetRawPingDataPtr();
                for (uint32_t j = 0; ping >= 15 && j < RINGING; ++j)
                {
                    const double left = 1.0 - static_cast<double>(j) / RINGING;
                    const double beat = std::max(0.0, std::sin(2.0 * 3.14159265358979 * j / BEAT) + 0.5) / 1.5;
                    raw[j] = std::max(raw[j], static_cast<uint16_t>(WATER + 40000.0 * left * left * beat));
                }
                EXPECT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, row.Type));
                const int bottom = m_Bottoms->SelectShallowestBottom();
                answered += " " + (bottom == INT_MIN ? std::string("none") : std::to_string(SampleOf(bottom)));
                // Found before the ring-down starts; held or lost after it, never moved.
                wrong = wrong || (ping == 14 && bottom == INT_MIN) ||
                        (bottom != INT_MIN && std::fabs(SampleOf(bottom) - BOTTOM.first) > 1.0);
            }
            if (wrong)
            {
                std::fprintf(stderr, "answered (sample of each ping):%s\n", answered.c_str());
            }
            return wrong ? 1 : 0;
        });
        EXPECT_EQ(0, status);
    }
}

// ---- interference rejection through the families ----

TEST_F(ProcessPingDataTest, FirstThreePingsPassThroughAndANewRequestedDepthRestarts)
{
    ExpectFilteredChannelTrails<CDatabasePingMetaData>(0, 2);
}

TEST_F(ProcessPingDataTest, LumekoRejectsInterferenceAfterTheMapping)
{
    ExpectFilteredChannelTrails<CDatabaseLumekoPingMetaData>(1, 0);
}

// ---- what the VX100 and Lumeko families write back and the two displays ----

TEST_F(ProcessPingDataTest, ManualLevelsAreWrittenBack)
{
    const struct
    {
        uint8_t Gain;
        uint8_t AutoTvg;
        uint8_t ManualTvg;
        uint8_t GainPercent;
        uint8_t ClutterPercent;
    } rows[] = {
        {0, 0, 30, 0, 30},
        {100, 1, 30, 100, 20},  // AutoTVG forces 20 %
        {25, 2, 0, 25, 20},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int(row.Gain));
        CDatabasePingMetaData channel(&m_Factory, 0);
        CDatabaseVX100PingStatistics statistics(&m_Factory, 0);
        SetUpChannel(channel, 0, &statistics);
        Ruved4PingParameters_T params = Params(0);
        params.ManualGain = row.Gain;
        params.AutoTVG = row.AutoTvg;
        params.ManualTVG = row.ManualTvg;
        channel.SetPingParams(params);
        CDatabasePingMetaData* channels[2] = {&channel, nullptr};
        ASSERT_EQ(0, m_Processing->Process(*m_Settings, channels, *m_Bottoms, PRODUCT_TYPE_SKELDA));
        EXPECT_EQ(row.GainPercent, channel.GetCurrentGainLevelPercent());
        EXPECT_EQ(50, channel.GetCurrentColourGainLevelPercent());
        EXPECT_EQ(row.ClutterPercent, channel.GetCurrentClutterLevelPercent());
    }
}

TEST_F(ProcessPingDataTest, RawCopyShowsTheLowByteOfEverySample)
{
    Values().m_RawDataDisplay = true;
    CDatabaseLumekoPingMetaData channel(&m_Factory, 0);
    SetUpChannel(channel, 0, nullptr, 6);
    const float raw[] = {0.0f, 255.9f, 256.0f, 300.5f, -5.0f, 77.0f};
    std::copy(raw, raw + 6, channel.GetRawPingDataPtr());
    CDatabaseLumekoPingMetaData* channels[2] = {&channel, nullptr};
    ASSERT_EQ(0, m_Processing->Process(*m_Settings, channels, *m_Bottoms));
    const std::vector<uint8_t> expected = {0, 255, 0, 44, 0, 77};
    EXPECT_EQ(expected, std::vector<uint8_t>(channel.GetProcessedPingDataPtr(), channel.GetProcessedPingDataPtr() + 6));
    EXPECT_EQ(50, channel.GetCurrentGainLevelPercent());
}

TEST_F(ProcessPingDataTest, BottomViewMarksTheBottomAndLeavesTheOtherChannelAlone)
{
    Values().m_DiagnosticDisplay = true;
    CDatabasePingMetaData channel0(&m_Factory, 0);
    CDatabasePingMetaData channel1(&m_Factory, 1);
    CDatabaseVX100PingStatistics statistics0(&m_Factory, 0);
    CDatabaseVX100PingStatistics statistics1(&m_Factory, 1);
    SetUpChannel(channel0, 0, &statistics0);
    SetUpChannel(channel1, 1, &statistics1);
    std::fill(channel1.GetProcessedPingDataPtr(), channel1.GetProcessedPingDataPtr() + VX100_SAMPLES, 0xAB);
    CDatabasePingMetaData* channels[2] = {&channel0, &channel1};
    for (int ping = 0; ping < 10; ++ping)
    {
        FillEcho(channel0, {600, 40});
        FillEcho(channel1, {300, 40});
        ASSERT_EQ(0, m_Processing->Process(*m_Settings, channels, *m_Bottoms, PRODUCT_TYPE_VX100));
    }
    // Line 2 (3) halved: 255 over samples 598..600 of the bottom at 600.
    const uint8_t* shown = channel0.GetProcessedPingDataPtr();
    EXPECT_EQ(255, shown[598]);
    EXPECT_EQ(255, shown[599]);
    EXPECT_EQ(255, shown[600]);
    EXPECT_NE(255, shown[601]);
    EXPECT_NE(255, shown[597]);
    const int windowStart = static_cast<int>(SampleOf(m_Bottoms->GetSearchWindowStart()));
    EXPECT_EQ(180, shown[windowStart]);
    EXPECT_EQ(std::vector<uint8_t>(VX100_SAMPLES, 0xAB),
              std::vector<uint8_t>(channel1.GetProcessedPingDataPtr(), channel1.GetProcessedPingDataPtr() + VX100_SAMPLES));
    // No statistics for either channel.
    EXPECT_EQ(0.0f, statistics0.GetQuietestBlock().Mean);
    EXPECT_EQ(0.0f, statistics1.GetQuietestBlock().Mean);
    EXPECT_EQ(0.0f, statistics1.GetPeak().Max);
}

TEST_F(ProcessPingDataTest, ChannelsWithoutAConfigurationIndexAreNotProcessed)
{
    CDatabasePingMetaData channel(&m_Factory, 0);
    SetUpChannel(channel, 0, nullptr);
    channel.SetPingParams(Params(32));
    std::fill(channel.GetProcessedPingDataPtr(), channel.GetProcessedPingDataPtr() + VX100_SAMPLES, 0xAB);
    FillEcho(channel, {600, 40});
    CDatabasePingMetaData* channels[2] = {&channel, nullptr};
    ASSERT_EQ(0, m_Processing->Process(*m_Settings, channels, *m_Bottoms, PRODUCT_TYPE_VX100));
    EXPECT_EQ(std::vector<uint8_t>(VX100_SAMPLES, 0xAB),
              std::vector<uint8_t>(channel.GetProcessedPingDataPtr(), channel.GetProcessedPingDataPtr() + VX100_SAMPLES));
    EXPECT_EQ(CDatabasePingMetaData::NO_DEPTH, channel.GetPreviousDepth());
}

// ---- VX370 family ----

TEST_F(ProcessPingDataTest, CacheWithoutDataIsLeftUntouched)
{
    DatabaseVX370PingStatistics statistics(&m_Factory, 3);
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, 0, &statistics);
    FillRaw(*cache, 3000);
    cache->SetPingDataReady(0);
    cache->SetRxParam4(11);
    cache->SetRxParam5(22);
    std::vector<uint8_t> output(VX_SAMPLES, 0xAB);

    EXPECT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, PRODUCT_TYPE_VX370));

    EXPECT_EQ(std::vector<uint8_t>(VX_SAMPLES, 0xAB), output);
    EXPECT_EQ(0.0f, cache->GetWorkBufferPtr()[0]);
    EXPECT_EQ(11, cache->GetRxParam4());
    EXPECT_EQ(22, cache->GetRxParam5());
    EXPECT_EQ(0u, statistics.GetSectorCount());
    EXPECT_EQ(INT_MIN, m_Bottoms->GetRangeOfLastPing());

    // A ready cache that was never given a ping (index 32) is dropped.
    std::unique_ptr<CDatabaseRxParamCache> fresh(new CDatabaseRxParamCache(&m_Factory, 1, "_1"));
    FillRaw(*fresh, 3000);
    EXPECT_EQ(0, m_Processing->Process(*m_Settings, *fresh, *m_Bottoms, output.data(), 2, PRODUCT_TYPE_VX370));
    EXPECT_EQ(std::vector<uint8_t>(VX_SAMPLES, 0xAB), output);
    EXPECT_EQ(0, fresh->GetPingDataReady());
    EXPECT_EQ(INT_MIN, m_Bottoms->GetRangeOfLastPing());
}

TEST_F(ProcessPingDataTest, RawSampleFlagShowsTheFilteredSamplesAndTheHistoryStartsFromZeros)
{
    DatabaseVX370PingStatistics statistics(&m_Factory, 3);
    const uint32_t count = 100;
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, 0, &statistics, count);
    cache->SetRxParam14(0x04 | 0x02);
    std::vector<uint8_t> output(count + 4, 0xAB);
    const struct
    {
        uint16_t Raw;
        uint8_t Shown;  // level 2: the ping before, zeros first
    } pings[] = {{10000, 0}, {20000, 38}, {65535, 77}, {65535, 254}};
    for (const auto& ping : pings)
    {
        FillRaw(*cache, ping.Raw, {0, 0}, 0, count);
        ASSERT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, PRODUCT_TYPE_VX370));
        EXPECT_EQ(std::vector<uint8_t>(count, ping.Shown), std::vector<uint8_t>(output.begin(), output.begin() + count))
            << ping.Raw;
        EXPECT_EQ(0xAB, output[count]);
    }
    // Level 0 shows each ping as it came.
    Ruved4PingParameters_T params = cache->GetPingParams();
    params.ManualInterference = 0;
    cache->SetPingParams(params);
    FillRaw(*cache, 20000, {0, 0}, 0, count);
    ASSERT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, PRODUCT_TYPE_VX370));
    EXPECT_EQ(77, output[0]);
    EXPECT_FLOAT_EQ(static_cast<float>(20000 * 0.00389105), cache->GetWorkBufferPtr()[0]);
}

// Noise of two levels: each sector's noise floor is mean + deviation x the
// threshold the processing chose.
TEST_F(ProcessPingDataTest, StatisticsThresholdFollowsModeElementAndDepth)
{
    const struct
    {
        uint8_t Fm;
        uint8_t Element;
        int32_t Requested_cm;
        int32_t FullWeightDepth_cm;  // line 53
        double Threshold;
    } rows[] = {
        {1, 0, 25000, 50000, 3 + 0.5 * 6},
        {0, 0, 25000, 50000, 3 + 0.5 * 9},
        {0, 1, 25000, 50000, 3 + 0.5 * 6},
        {1, 1, 60000, 50000, 3 + 6},
        {0, 0, 12345, 0, 3 + 9},  // line 53 of 0 never divides: full weight
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.Fm) << "/" << int(row.Element) << "/" << row.Requested_cm);
        Values().m_StatisticsWindowScale = row.FullWeightDepth_cm;
        DatabaseVX370PingStatistics statistics(&m_Factory, 3);
        std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, row.Element, &statistics);
        Ruved4PingParameters_T params = cache->GetPingParams();
        params.FM = row.Fm;
        params.ManualInterference = 0;
        cache->SetPingParams(params);
        cache->SetRxParam22(row.Requested_cm);
        uint16_t* raw = cache->GetRawPingDataPtr();
        for (uint32_t j = 0; j < VX_SAMPLES; ++j)
        {
            raw[j] = j % 2 == 0 ? 10000 : 14000;
        }
        cache->SetPingDataReady(1);
        std::vector<uint8_t> output(VX_SAMPLES);
        ASSERT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, PRODUCT_TYPE_VX370));

        // 6032 x 0.1 x 0.0625 = 37.7 sectors of range, plus 20.
        EXPECT_EQ(57u, statistics.GetSectorCount());
        const SectorStatistics_T& sector = statistics.GetSectors().at(0);
        ASSERT_GT(sector.standardDeviation, 0.0);
        EXPECT_NEAR(row.Threshold, (sector.noiseFloor - sector.mean) / sector.standardDeviation, 1e-3);
    }
}

TEST_F(ProcessPingDataTest, TwoMappingVariantsAndTheirPercentages)
{
    const struct
    {
        int32_t Variant;  // line 29
        uint8_t Fm;
        uint8_t Shown;
    } rows[] = {
        {0, 0, 108},  // (200 - 127.5) x 1.5
        {1, 0, 229},  // 1.5 x 1.328125 x (200 - 85): top 170 without FM
        {1, 1, 144},  // top 255 with FM
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.Variant << "/" << int(row.Fm));
        Values().m_GainAlgorithm = row.Variant;
        DatabaseVX370PingStatistics statistics(&m_Factory, 3);
        const uint32_t count = 64;
        std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, 0, &statistics, count);
        Ruved4PingParameters_T params = cache->GetPingParams();
        params.ManualInterference = 0;
        params.ManualGain = 50;
        params.ManualColourGain = 10;
        params.FM = row.Fm;
        cache->SetPingParams(params);
        FillRaw(*cache, 51400, {0, 0}, 0, count);  // 199.99997 after scaling
        std::vector<uint8_t> output(count);
        ASSERT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 2, PRODUCT_TYPE_VX570));
        EXPECT_EQ(std::vector<uint8_t>(count, row.Shown), output);
        EXPECT_EQ(50, cache->GetRxParam5());
        EXPECT_EQ(10, cache->GetRxParam4());
    }
}

TEST_F(ProcessPingDataTest, LegacyConverterSendsSevenBitBytesAndPercentagesOf255)
{
    DatabaseVX370PingStatistics statistics(&m_Factory, 3);
    const uint32_t count = 64;
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(3, 0, &statistics, count);
    Ruved4PingParameters_T params = cache->GetPingParams();
    params.ManualInterference = 0;
    params.ManualGain = 255;
    params.ManualColourGain = 255;
    params.ManualClutter = 255;
    cache->SetPingParams(params);
    std::vector<uint8_t> output(count);
    for (uint16_t raw : {0, 20000, 65535})
    {
        FillRaw(*cache, raw, {0, 0}, 0, count);
        ASSERT_EQ(0, m_Processing->Process(*m_Settings, *cache, *m_Bottoms, output.data(), 1, PRODUCT_TYPE_VX370));
        for (uint8_t byte : output)
        {
            ASSERT_LE(byte, 127) << raw;
        }
    }
    EXPECT_EQ(127, output[count - 1]);
    EXPECT_EQ(100, cache->GetRxParam5());
    EXPECT_EQ(100, cache->GetRxParam4());
}

}
