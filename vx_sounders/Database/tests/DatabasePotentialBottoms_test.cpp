// Bottom candidates: the fixed- and adaptive-threshold searches, how
// candidates are merged, pruned and aged over pings, the shallowest and
// strongest bottom with their six-ping averages, the search window, and
// the PotentialBottoms text file.
//
// Pings are 1024 samples of 6.25 cm (0.0625 m, exact in binary, so sample
// k lies at exactly 6.25 k cm); an echo over samples 160..175 spans
// 1000..1093 cm. The averages and the local threshold are each list's own:
// the cases run in one process, in any order.

#include "DatabaseAlgorithmSettings.h"
#include "DatabasePotentialBottoms.h"
#include "EventCodes.h"
#include "ScriptedFileFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

typedef CDatabasePotentialBottoms::Candidate_T Candidate_T;

const char* const POTENTIAL_BOTTOMS_FILE = "nonpersisted/PotentialBottoms_1.txt";
constexpr int NONE = CDatabasePotentialBottoms::NO_DEPTH;
constexpr double DPS = 0.0625;  // m per sample
constexpr unsigned SAMPLES = 1024;

// Adaptive search arguments as a VX370 element passes them, with a
// hysteresis that closes an echo falling to the background.
constexpr int BURST_SAMPLES = 4;
constexpr float OFFSET = 30.0f;
constexpr float RISE = 25.0f;
constexpr float HYSTERESIS = 10.0f;
constexpr int NEAR_ZONE_CM = 66;

struct Echo
{
    unsigned First;  // samples First..Last
    unsigned Last;
    float Level;
};

std::vector<float> Ping(const std::vector<Echo>& Echoes, unsigned Count = SAMPLES, float Background = 0.0f)
{
    std::vector<float> samples(Count, Background);
    for (const Echo& echo : Echoes)
    {
        for (unsigned i = echo.First; i <= echo.Last && i < Count; ++i)
        {
            samples[i] = echo.Level;
        }
    }
    return samples;
}

Buffer_Bytes_T ViewOf(std::vector<float>& Samples)
{
    return Buffer_Bytes_T(reinterpret_cast<uint8_t*>(Samples.data()), Samples.size() * sizeof(float));
}

const Echo BOTTOM = {160, 175, 100.0f};  // 1000..1093 cm

class PotentialBottomsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Settings.reset(new CDatabaseAlgorithmSettings(&m_Factory, "_1"));
        m_Bottoms.reset(new CDatabasePotentialBottoms(&m_Factory, "_1"));
    }

    AlgorithmSettings_T& Settings() { return m_Settings->Settings(); }

    KoraEventCode_T Fixed(std::vector<float> Samples, double Dps = DPS, int Burst = 0)
    {
        return m_Bottoms->AddData(*m_Settings, Burst, ViewOf(Samples), Dps);
    }
    KoraEventCode_T Adaptive(std::vector<float> Samples, int NearZoneCm = NEAR_ZONE_CM, int Burst = BURST_SAMPLES)
    {
        return m_Bottoms->AddData(*m_Settings, Burst, ViewOf(Samples), DPS, OFFSET, RISE, HYSTERESIS, NearZoneCm,
                                  true);
    }
    // One ping as the ping task makes it: the search, then the selection.
    int PingAndSelect(bool Adaptive, const std::vector<Echo>& Echoes)
    {
        if (Adaptive)
        {
            EXPECT_EQ(0, this->Adaptive(Ping(Echoes)));
        }
        else
        {
            EXPECT_EQ(0, Fixed(Ping(Echoes)));
        }
        return m_Bottoms->SelectShallowestBottom();
    }

    // Pings pings of the same echoes: the last answer.
    int Follow(bool Adaptive, const std::vector<Echo>& Echoes, int Pings)
    {
        int answer = NONE;
        for (int ping = 0; ping < Pings; ++ping)
        {
            answer = PingAndSelect(Adaptive, Echoes);
        }
        return answer;
    }

    const std::vector<Candidate_T>& Candidates() const { return m_Bottoms->GetCandidates(); }

    // Start, end and hits of every candidate in list order.
    std::vector<std::vector<long>> Summary() const
    {
        std::vector<std::vector<long>> rows;
        for (const Candidate_T& c : Candidates())
        {
            rows.push_back({c.m_Start_cm, c.m_End_cm, static_cast<long>(c.m_Hits)});
        }
        return rows;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    dbtest::ScriptedFileFactory m_Factory;
    std::unique_ptr<CDatabaseAlgorithmSettings> m_Settings;
    std::unique_ptr<CDatabasePotentialBottoms> m_Bottoms;
};

// A bottom seen in every ping gains 3 hits a ping (2 of the new echo and
// 2 for the merge, less 1 in the prune) up to one below its cap; it is
// answered once it has more than the minimum hits and fades by one a ping
// after the echo is gone.
TEST_F(PotentialBottomsTest, EchoSequenceGainsConfidenceAndFadesAfterItVanishes)
{
    struct Row
    {
        const char* Rule;
        bool Adaptive;
        int SelectedFromPing;
        uint32_t Settled;
        int StillSelectedAfterVanishing;
    };
    const Row rows[] = {
        {"fixed: more than 16 hits, cap 30", false, 7, 29, 12},
        {"adaptive: more than 26 hits, cap 26 + 10", true, 10, 35, 8},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Rule);
        SetUp();
        const uint32_t firstHits[] = {1, 4, 7};
        for (int ping = 1; ping <= 16; ++ping)
        {
            SCOPED_TRACE(ping);
            const int bottom = PingAndSelect(row.Adaptive, {BOTTOM});
            ASSERT_EQ(1u, Candidates().size());
            const uint32_t hits = Candidates()[0].m_Hits;
            if (ping <= 3)
            {
                EXPECT_EQ(firstHits[ping - 1], hits);
            }
            EXPECT_EQ(std::min<uint32_t>(3 * ping - 2, row.Settled), hits);
            EXPECT_EQ(ping >= row.SelectedFromPing ? 1000 : NONE, bottom);
            EXPECT_EQ(ping >= row.SelectedFromPing, Candidates()[0].m_Selected);
            EXPECT_EQ(1000, Candidates()[0].m_Start_cm);
            EXPECT_EQ(1093, Candidates()[0].m_End_cm);
        }
        EXPECT_EQ(row.Settled, Candidates()[0].m_Hits);

        for (int gone = 1; gone <= static_cast<int>(row.Settled); ++gone)
        {
            SCOPED_TRACE(gone);
            const int bottom = PingAndSelect(row.Adaptive, {});
            ASSERT_EQ(1u, Candidates().size());
            EXPECT_EQ(row.Settled - gone, Candidates()[0].m_Hits);
            EXPECT_EQ(gone <= row.StillSelectedAfterVanishing ? 1000 : NONE, bottom);
        }
        PingAndSelect(row.Adaptive, {});
        EXPECT_TRUE(Candidates().empty()) << "removed by the prune that finds it at 0 hits";
    }
}

TEST_F(PotentialBottomsTest, MissingFileIsCreatedEmptyAndAnExistingOneIsLeftUntilThePing)
{
    EXPECT_EQ(0, m_Bottoms->GetErrorCode());
    EXPECT_EQ(m_Tree.Path(POTENTIAL_BOTTOMS_FILE), m_Bottoms->GetDBFilePath());
    EXPECT_EQ("0\n-2147483648\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
    EXPECT_EQ(NONE, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(NONE, m_Bottoms->GetStrongestBottom());
    EXPECT_EQ(NONE, m_Bottoms->GetSelectedBottom());
    EXPECT_EQ(0, m_Bottoms->GetSearchWindowStart());

    m_Tree.WriteFile("nonpersisted/PotentialBottoms_2.txt", "left from before\n");
    CDatabasePotentialBottoms second(&m_Factory, "_2");
    EXPECT_EQ("left from before\n", m_Tree.ReadFile("nonpersisted/PotentialBottoms_2.txt"));
    std::vector<float> samples = Ping({});
    EXPECT_EQ(0, second.AddData(*m_Settings, 0, ViewOf(samples), DPS));
    EXPECT_EQ("0\n-2147483648\n", m_Tree.ReadFile("nonpersisted/PotentialBottoms_2.txt"));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(PotentialBottomsTest, FileReadsBackAsTheListAndTheSelection)
{
    for (int ping = 1; ping <= 7; ++ping)
    {
        PingAndSelect(false, {BOTTOM});
    }
    // Written by the search, before this ping's selection.
    EXPECT_EQ("1\n-2147483648\n0,1000,1093,1600,19,100,0,\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
    ASSERT_EQ(0, m_Bottoms->writeDB());
    EXPECT_EQ("1\n1000\n0,1000,1093,1600,19,100,1,\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));

    // Three candidates of the adaptive search, read back field by field.
    SetUp();
    // Each weaker than MULTIPLE_LEAST_RATIO times those above it: none is a
    // layer over another.
    const std::vector<Echo> echoes = {{160, 175, 100.0f}, {400, 409, 150.0f}, {700, 730, 40.5f}};
    for (int ping = 1; ping <= 10; ++ping)
    {
        PingAndSelect(true, echoes);
    }
    ASSERT_EQ(0, m_Bottoms->writeDB());
    const std::vector<std::string> lines = vxtest::Lines(m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
    ASSERT_EQ(3u, Candidates().size());
    ASSERT_EQ(2 + Candidates().size(), lines.size());
    EXPECT_EQ("3", lines[0]);
    EXPECT_EQ("1000", lines[1]);
    for (size_t k = 0; k < Candidates().size(); ++k)
    {
        SCOPED_TRACE(k);
        const Candidate_T& c = Candidates()[k];
        std::istringstream fields(lines[2 + k]);
        double threshold = 0.0, energy = 0.0, peak = 0.0;
        long start = 0, end = 0, hits = 0, selected = 0;
        char comma[7] = {};
        fields >> threshold >> comma[0] >> start >> comma[1] >> end >> comma[2] >> energy >> comma[3] >> hits >>
            comma[4] >> peak >> comma[5] >> selected >> comma[6];
        ASSERT_FALSE(fields.fail()) << lines[2 + k];
        EXPECT_EQ(std::string(7, ','), std::string(comma, 7));
        EXPECT_NEAR(c.m_Threshold, threshold, 1e-4 * std::fabs(threshold));
        EXPECT_EQ(c.m_Start_cm, start);
        EXPECT_EQ(c.m_End_cm, end);
        EXPECT_NEAR(c.m_Energy, energy, 1e-5 * energy);
        EXPECT_EQ(static_cast<long>(c.m_Hits), hits);
        EXPECT_NEAR(c.m_Peak, peak, 1e-5 * peak);
        EXPECT_EQ(c.m_Selected ? 1 : 0, selected);
    }
    // Thresholds: 30 over the mean of each half of samples 10..1023.
    EXPECT_EQ("36.1144,1000,1093,1600,28,100,1,", lines[2]);
    EXPECT_EQ("36.1144,2500,2556,1500,28,150,0,", lines[3]);
    EXPECT_EQ("32.4763,4375,4562,1255.5,28,40.5,0,", lines[4]);
}

// A new echo merges into the listed candidate it overlaps whose centre is
// nearest (the first on a tie); one that overlaps none is appended.
TEST_F(PotentialBottomsTest, NewEchoMergesIntoTheOverlappedCandidateOfNearestCentre)
{
    struct Row
    {
        const char* Case;
        Echo Second;
        std::vector<std::vector<long>> Expected;  // start, end, hits after the second ping
        double MergedEnergy;                      // of the first expected row
    };
    // First ping: A 1000..1093 and B 1500..1593, one hit each. An echo
    // that starts within two samples and 1 % of the candidate it merges
    // into is averaged with it; one that starts elsewhere gives it its own
    // measure (the average of two starts is a depth neither echo is at).
    const Row rows[] = {
        {"equal distance 500 to both: the first", {161, 254, 100.0f}, {{1003, 1340, 4}, {1500, 1593, 0}}, 5500.0},
        {"nearer to A (475 against 525)", {161, 250, 100.0f}, {{1003, 1327, 4}, {1500, 1593, 0}}, 5300.0},
        {"equal distance, starting elsewhere: its own measure", {170, 245, 100.0f}, {{1062, 1531, 7}}, 7600.0},
        // B takes its measure, 1062..1562, which the prune folds into A.
        {"nearer to B (469 against 531)", {170, 250, 100.0f}, {{1000, 1093, 7}}, 1600.0},
        {"overlapping neither", {300, 320, 100.0f}, {{1000, 1093, 0}, {1500, 1593, 0}, {1875, 2000, 1}}, 1600.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        ASSERT_EQ(0, Fixed(Ping({{160, 175, 100.0f}, {240, 255, 100.0f}})));
        ASSERT_EQ((std::vector<std::vector<long>>{{1000, 1093, 1}, {1500, 1593, 1}}), Summary());

        ASSERT_EQ(0, Fixed(Ping({row.Second})));

        EXPECT_EQ(row.Expected, Summary());
        EXPECT_DOUBLE_EQ(row.MergedEnergy, Candidates()[0].m_Energy);
    }
}

// An echo that meets a candidate only where it ends (a layer that moved
// deeper by its own length, a return following on) starts where the
// candidate does not: the candidate takes its start, never the average of
// the two, which is a depth neither is at.
TEST_F(PotentialBottomsTest, AnEchoStartingWhereACandidateEndsIsAnsweredWhereItStarts)
{
    const Echo FIRST = {100, 115, 100.0f};  // 625..718 cm
    const Echo NEXT = {115, 130, 100.0f};   // 718..812 cm
    for (int ping = 0; ping < 20; ++ping)
    {
        PingAndSelect(false, {FIRST});
    }
    // Gone long enough to be answered no more: its hits are at the minimum.
    int answer = Follow(false, {}, 13);
    ASSERT_EQ(NONE, answer);
    ASSERT_EQ(1u, Candidates().size());
    EXPECT_EQ(718, PingAndSelect(false, {NEXT}));
    EXPECT_EQ(718, m_Bottoms->GetSelectedBottom());
}

// The prune folds a candidate that a merge moved onto its predecessor
// into it, keeping the predecessor's place and adding the hits.
TEST_F(PotentialBottomsTest, PruneFoldsOverlappingNeighboursIntoTheShallowerOne)
{
    Settings().m_BottomSearchValue2 = 0;  // one sample blanked, so two echoes fit side by side
    const std::vector<Echo> pair = {{160, 175, 100.0f}, {178, 192, 100.0f}};
    ASSERT_EQ(0, Fixed(Ping(pair)));
    ASSERT_EQ(0, Fixed(Ping(pair)));
    ASSERT_EQ((std::vector<std::vector<long>>{{1000, 1093, 4}, {1112, 1200, 4}}), Summary());

    // 1062..1156 is nearer to the second (94 against 125); merged, it
    // starts at 1087, within the first: 3 (after the prune's hit) + 8 + 2.
    ASSERT_EQ(0, Fixed(Ping({{170, 185, 100.0f}})));

    EXPECT_EQ((std::vector<std::vector<long>>{{1000, 1093, 13}}), Summary());
    EXPECT_DOUBLE_EQ(1600.0, Candidates()[0].m_Energy);
}

// Where the fixed-threshold search looks and what it takes as one echo.
TEST_F(PotentialBottomsTest, FixedSearchFindsEchoesAboveTwenty)
{
    struct Row
    {
        const char* Case;
        std::vector<Echo> Echoes;
        uint32_t MinimumLength;  // line 2
        uint8_t StartPercent;    // line 4
        std::vector<std::vector<long>> Expected;
        double Energy;  // of the first expected row
    };
    const Row rows[] = {
        {"nothing shallower than 0.66 m (sample 10)", {{0, 15, 100.0f}}, 3, 0, {{62, 93, 1}}, 600.0},
        {"one sample is too short", {{160, 160, 100.0f}}, 3, 0, {}, 0.0},
        {"two samples (6 cm) are long enough", {{160, 161, 100.0f}}, 3, 0, {{1000, 1006, 1}}, 200.0},
        {"6 cm is no longer than a minimum of 6", {{160, 161, 100.0f}}, 6, 0, {}, 0.0},
        {"a dip below 20 but not below half the peak is passed over",
         {{160, 175, 30.0f}, {168, 168, 16.0f}}, 3, 0, {{1000, 1093, 1}}, 450.0},
        {"a dip below half the peak ends the echo; its tail is blanked",
         {{160, 175, 100.0f}, {168, 168, 5.0f}}, 3, 0, {{1000, 1043, 1}}, 800.0},
        {"51 samples after the end are blanked: 228 is the first examined",
         {BOTTOM, {228, 243, 60.0f}}, 3, 0, {{1000, 1093, 1}, {1425, 1518, 1}}, 1600.0},
        // (Lumeko seed 32 of the depth sweep: a 1.53 m bottom beneath a
        // layer at 0.76 m, its echo beginning within the layer's blanked
        // tail at 1.4 to 1.8 cm a sample, was taken up where the blanking
        // ended and shown at 1.88 m.)
        {"an echo that starts within the blanking and lasts beyond it is not kept where the blanking ends",
         {BOTTOM, {226, 241, 60.0f}}, 3, 0, {{1000, 1093, 1}}, 1600.0},
        {"an echo within the blanking is not seen", {BOTTOM, {200, 220, 60.0f}}, 3, 0, {{1000, 1093, 1}}, 1600.0},
        // (Lumeko5pro seed 180 of the depth sweep: a weak 6.65 m bottom at
        // 116 cm samples, its echo dipping every third ping, whose means
        // held its first two samples under 20, was measured at 8.14 to
        // 9.30 m and shown at 9.06 m.)
        {"an echo starts where its rise from half the threshold does",
         {{158, 158, 9.0f}, {159, 159, 12.0f}, {160, 160, 17.0f}, {161, 175, 40.0f}}, 3, 0, {{993, 1093, 1}}, 600.0},
        {"a sample that falls towards the echo is no part of its rise",
         {{158, 158, 15.0f}, {159, 159, 12.0f}, {160, 175, 40.0f}}, 3, 0, {{993, 1093, 1}}, 640.0},
        {"the rise is not sought within the blanking",
         {BOTTOM, {226, 227, 15.0f}, {228, 243, 60.0f}}, 3, 0, {{1000, 1093, 1}, {1425, 1518, 1}}, 1600.0},
        {"a rise from where the blanking ends is not measured from there",
         {BOTTOM, {226, 228, 15.0f}, {229, 243, 60.0f}}, 3, 0, {{1000, 1093, 1}, {1431, 1518, 1}}, 1600.0},
        {"line 4 starts the search at 50 % of the range",
         {BOTTOM, {560, 575, 100.0f}}, 3, 50, {{3500, 3593, 1}}, 1600.0},
        {"an echo open at the end ends at the last sample", {{1010, 1023, 100.0f}}, 3, 0, {{6312, 6393, 1}}, 1400.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        Settings().m_MinimumBottomLength = row.MinimumLength;
        Settings().m_BottomSearchStartPercent = row.StartPercent;

        ASSERT_EQ(0, Fixed(Ping(row.Echoes)));

        EXPECT_EQ(row.Expected, Summary());
        EXPECT_EQ(6400, m_Bottoms->GetRangeOfLastPing());
        if (!Candidates().empty())
        {
            EXPECT_DOUBLE_EQ(row.Energy, Candidates()[0].m_Energy);
            EXPECT_EQ(0.0f, Candidates()[0].m_Threshold);
            EXPECT_EQ(30u, Candidates()[0].m_MaxHits);
        }
    }
}

// The transmit pulse (Burst samples) and its ring-down (0.66 m beyond it)
// are never searched, however much a sample spans: from the deepest
// ranges, where 0.66 m falls within sample 0, to a long pulse at a fine
// sampling, where 0.66 m falls within the pulse. A pulse joined to the
// bottom's echo would be the shallowest bottom; the bottom alone is found.
TEST_F(PotentialBottomsTest, TheTransmitPulseAndItsRingDownAreNeverSearchedWhateverASampleSpans)
{
    struct Row_T
    {
        double Dps;
        int Burst;
        unsigned First;  // the first sample searched
    };
    const Row_T rows[] = {
        {3.0, 0, 1},      // 0.66 m within sample 0
        {3.0, 1, 2},      // a pulse of one sample, the ring-down in the next
        {0.604, 2, 3},    // 600 m: two samples of pulse, then the ring-down's
        {DPS, 0, 10},     // 0.66 m: sample 10, as the search's start counts it
        {DPS, 40, 50},    // a pulse of 2.5 m, longer than 0.66 m
        {0.01, 0, 66},    // exactly 66 samples
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.Dps << " m, pulse " << row.Burst);
        SetUp();
        EXPECT_EQ(row.First, CDatabasePotentialBottoms::FirstSampleAfterTransmit(row.Burst, row.Dps));
        // The pulse and its ring-down loud up to the sample before the
        // first searched, joined to the bottom's echo.
        const long bottom = static_cast<long>(row.First) + 3;
        std::vector<float> ping(static_cast<size_t>(bottom) + 200, 0.0f);
        std::fill(ping.begin(), ping.begin() + bottom + 4, 100.0f);
        std::fill(ping.begin(), ping.begin() + row.First, 255.0f);
        ASSERT_EQ(0, Fixed(ping, row.Dps, row.Burst));
        ASSERT_EQ(1u, Candidates().size()) << Summary().size();
        EXPECT_EQ(static_cast<int32_t>(row.First * row.Dps * 100.0), Candidates()[0].m_Start_cm);
    }
}

// The adaptive search: level or rise beyond the near zone, both within it
// (66 cm + 300 cm here), an echo taken from the first sample of its run at
// or above threshold or not at all (never within a run already there at
// the search's start, nor within one that began before its rise could be
// told), closed below threshold minus hysteresis.
TEST_F(PotentialBottomsTest, AdaptiveSearchFollowsLevelRiseNearZoneAndArming)
{
    struct Row
    {
        const char* Case;
        std::vector<Echo> Echoes;
        int NearZoneCm;
        int Burst;
        std::vector<std::vector<long>> Expected;
        double Energy;     // of the first expected row
        float Threshold;   // of the first expected row
    };
    const Row rows[] = {
        {"above threshold beyond the near zone", {BOTTOM}, 66, 4, {{1000, 1093, 1}}, 1600.0, 33.1558f},
        {"within the first 100 samples, a rise over the 22 searched before it (from sample 10): taken",
         {{32, 47, 100.0f}}, 66, 4, {{200, 293, 1}}, 1600.0, 33.1558f},
        {"within the near zone without a rise: fewer than 16 searched samples before it",
         {{12, 25, 100.0f}}, 66, 4, {}, 0.0, 0.0f},
        {"begun where its rise cannot be told (sample 20, before sample 26) and lasting past it: passed over "
         "whole, never taken from where its rise can be told (162 cm)",
         {{20, 40, 100.0f}}, 66, 4, {}, 0.0, 0.0f},
        {"the next echo, after that one fell below threshold, is taken", {{20, 40, 100.0f}, {60, 75, 100.0f}}, 66, 4,
         {{375, 468, 1}}, 1600.0, 37.2978f},
        {"rise alone beyond the near zone: 28 over a mean of 0, until the mean reaches 3",
         {{160, 175, 28.0f}}, 66, 4, {{1000, 1093, 1}}, 308.0, 30.8836f},
        {"a dip not below threshold minus hysteresis keeps it open",
         {BOTTOM, {168, 168, 30.0f}}, 66, 4, {{1000, 1093, 1}}, 1500.0, 33.0178f},
        {"a dip below it closes the echo; the next sample opens one", {BOTTOM, {168, 168, 10.0f}}, 66, 4,
         {{1000, 1043, 1}, {1056, 1093, 1}}, 800.0, 32.9783f},
        {"one sample is too short (line 17: 5 cm)", {{160, 160, 100.0f}}, 66, 4, {}, 0.0, 0.0f},
        {"two samples are long enough", {{160, 161, 100.0f}}, 66, 4, {{1000, 1006, 1}}, 200.0, 30.3945f},
        {"an echo already there at the search start is never taken", {{150, 250, 100.0f}}, 1000, 4, {}, 0.0, 0.0f},
        {"one starting after it is, once level and rise hold in the near zone", {{170, 250, 100.0f}}, 1000, 4,
         {{1062, 1562, 1}}, 8100.0, 48.75f},
        {"one starting just past the search's start, whose first sample is below threshold, from its start",
         {{161, 250, 100.0f}}, 1000, 4, {{1006, 1562, 1}}, 9000.0, 50.8333f},
        {"a run there under the threshold and above the closing level (the pulse's tail) ends at the search's "
         "start: a bottom just past it is taken from its start",
         {{150, 160, 45.0f}, {161, 250, 100.0f}}, 1000, 4, {{1006, 1562, 1}}, 9000.0, 50.9375f},
        {"one already there at the search start is passed over whole, though it rises again within the near zone",
         {{100, 260, 100.0f}, {190, 195, 200.0f}}, 1000, 4, {}, 0.0, 0.0f},
        {"twice the burst sets the start (12.5 m)", {BOTTOM}, 66, 100, {}, 0.0, 0.0f},
        {"the rise compares with exactly the 100 samples before: a spike at 300 holds 400 back",
         {{300, 300, 1000.0f}, {400, 403, 30.0f}}, 66, 4, {{2506, 2518, 1}}, 90.0, 32.2091f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();

        ASSERT_EQ(0, Adaptive(Ping(row.Echoes), row.NearZoneCm, row.Burst));

        EXPECT_EQ(row.Expected, Summary());
        if (!Candidates().empty())
        {
            EXPECT_DOUBLE_EQ(row.Energy, Candidates()[0].m_Energy);
            EXPECT_NEAR(row.Threshold, Candidates()[0].m_Threshold, 1e-3);
            EXPECT_EQ(36u, Candidates()[0].m_MaxHits);
        }
    }
}

// An echo ends where its samples fall below the threshold less the
// hysteresis, or to the ping's mean (the threshold less its offset),
// whichever comes first: with the VX370's own levels (a hysteresis larger
// than the offset) the first, below the mean, lies under the water's own
// noise in a quiet ping, and the first echo ran on to the search's end,
// two returns one candidate at the first one's start.
TEST_F(PotentialBottomsTest, AnEchoEndsWhereThePingFallsToItsMeanWhateverTheHysteresis)
{
    struct Row
    {
        const char* Case;
        float Offset;
        float Hysteresis;
    };
    const Row rows[] = {
        {"the VX370's element A levels: offset 40, hysteresis 50", 40.0f, 50.0f},
        {"its element B levels: offset 30, hysteresis 50", 30.0f, 50.0f},
        {"a hysteresis as large as the offset", 40.0f, 40.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        // Water's noise of 0 and 4 in turn, a layer and the bottom: a mean
        // of about 5, under the hysteresis less the offset.
        std::vector<float> samples = Ping({{100, 103, 172.0f}, {300, 303, 230.0f}});
        for (unsigned i = 0; i < SAMPLES; ++i)
        {
            samples[i] = samples[i] == 0.0f && i % 2 == 1 ? 4.0f : samples[i];
        }
        ASSERT_EQ(0, m_Bottoms->AddData(*m_Settings, BURST_SAMPLES, ViewOf(samples), DPS, row.Offset, RISE,
                                        row.Hysteresis, NEAR_ZONE_CM, true));
        EXPECT_EQ((std::vector<std::vector<long>>{{625, 643, 1}, {1875, 1893, 1}}), Summary());
    }
}

// Each half of the searched samples has its own threshold, taken from the
// samples of that half of the current ping.
TEST_F(PotentialBottomsTest, LocalThresholdIsTheMeanOfEachHalfOfThePing)
{
    // Samples 10..517 are the first half, 518..1023 the second; the means
    // are taken over 10..516 and 517..1023.
    std::vector<float> samples = Ping({BOTTOM, {700, 715, 100.0f}});
    for (unsigned i = 10; i < 517; ++i)
    {
        if (samples[i] == 0.0f)
        {
            samples[i] = 10.0f;
        }
    }
    ASSERT_EQ(0, Adaptive(samples));
    ASSERT_EQ(2u, Candidates().size());
    EXPECT_NEAR((491 * 10.0 + 16 * 100.0) / 507 + 30, Candidates()[0].m_Threshold, 1e-4);
    EXPECT_NEAR(16 * 100.0 / 507 + 30, Candidates()[1].m_Threshold, 1e-4);

    // The next ping takes its thresholds afresh.
    ASSERT_EQ(0, Adaptive(Ping({BOTTOM, {700, 715, 100.0f}}, SAMPLES, 2.0f)));
    ASSERT_EQ(2u, Candidates().size());
    EXPECT_NEAR((491 * 2.0 + 16 * 100.0) / 507 + 30, Candidates()[0].m_Threshold, 1e-4);
    EXPECT_NEAR((491 * 2.0 + 16 * 100.0) / 507 + 30, Candidates()[1].m_Threshold, 1e-4);
}

// The rise test keeps a running sum of the 100 samples before the one it
// tests; a sample that is no number takes part only while in the span.
TEST_F(PotentialBottomsTest, RiseTestForgetsASampleThatIsNoNumberOnceItLeavesTheSpan)
{
    // Threshold offset so high that only the rise accepts.
    const float highOffset = 1e6f;
    std::vector<float> samples = Ping({{400, 403, 40.0f}}, SAMPLES);
    samples[200] = std::numeric_limits<float>::quiet_NaN();
    samples[220] = std::numeric_limits<float>::infinity();
    samples[221] = std::numeric_limits<float>::infinity();
    ASSERT_EQ(0, m_Bottoms->AddData(*m_Settings, BURST_SAMPLES, ViewOf(samples), DPS, highOffset, RISE, HYSTERESIS,
                                    NEAR_ZONE_CM, true));
    // 400..403 rise over means of 0 to 1.2 once the span is clear of the
    // samples at 200 to 221. Those make the first half's threshold NaN, so
    // the echo stays open until the second half (from sample 518), whose
    // threshold it is below.
    ASSERT_EQ(1u, Candidates().size());
    EXPECT_EQ(2500, Candidates()[0].m_Start_cm);
    EXPECT_EQ(3231, Candidates()[0].m_End_cm);
    EXPECT_DOUBLE_EQ(160.0, Candidates()[0].m_Energy);
}

// The search window: it narrows by 1 % of the last bottom per ping that
// found one (down to 10 %) and widens by 1 % per ping without (up to 100 %,
// which switches it off); a last bottom beyond the ping's range switches it
// off at once.
TEST_F(PotentialBottomsTest, SearchWindowNarrowsAroundTheBottomAndWidensWithoutOne)
{
    struct Row
    {
        int Pings;
        bool WithEcho;
        unsigned Count;  // samples per ping
        int Bottom;      // answer of the last ping
        int Percentage;
        int Start;
        int End;
    };
    const Row rows[] = {
        {6, true, SAMPLES, NONE, 100, 0, 6400},   // not yet confirmed: no window
        {1, true, SAMPLES, 1000, 99, 10, 1990},   // first answer
        {13, true, SAMPLES, 1000, 86, 140, 1860},
        {12, false, SAMPLES, 1000, 74, 260, 1740},  // fading but still answered
        {1, false, SAMPLES, NONE, 75, 250, 1750},   // widening around the last bottom
        {24, false, SAMPLES, NONE, 99, 10, 1990},
        {1, false, SAMPLES, NONE, 100, 0, 6400},  // off
        {1, false, SAMPLES, NONE, 100, 0, 6400},
    };
    int ping = 0;
    for (const Row& row : rows)
    {
        for (int k = 0; k < row.Pings; ++k)
        {
            SCOPED_TRACE(++ping);
            EXPECT_EQ(0, Fixed(Ping(row.WithEcho ? std::vector<Echo>{BOTTOM} : std::vector<Echo>{}, row.Count)));
            const int bottom = m_Bottoms->SelectShallowestBottom();
            if (k + 1 == row.Pings)
            {
                EXPECT_EQ(row.Bottom, bottom);
                EXPECT_EQ(row.Percentage, m_Bottoms->GetWindowPercentage());
                EXPECT_EQ(row.Start, m_Bottoms->GetSearchWindowStart());
                EXPECT_EQ(row.End, m_Bottoms->GetSearchWindowEnd());
            }
        }
    }
    EXPECT_EQ(NONE, m_Bottoms->GetLastBottom());
}

TEST_F(PotentialBottomsTest, SearchWindowLimitsTheSearchAndEndsAtTheRange)
{
    for (int ping = 1; ping <= 20; ++ping)
    {
        PingAndSelect(false, {BOTTOM});
    }
    ASSERT_EQ(86, m_Bottoms->GetWindowPercentage());
    ASSERT_EQ(140, m_Bottoms->GetSearchWindowStart());
    ASSERT_EQ(1860, m_Bottoms->GetSearchWindowEnd());

    // An echo beyond the window is not searched for.
    EXPECT_EQ(0, Fixed(Ping({BOTTOM, {400, 415, 100.0f}})));
    EXPECT_EQ((std::vector<std::vector<long>>{{1000, 1093, 29}}), Summary());

    // A ping shorter than the window's end (1600 cm) searches all of
    // itself, also above the window's start.
    EXPECT_EQ(0, Fixed(Ping({{16, 25, 100.0f}, BOTTOM}, 256)));
    EXPECT_EQ(1600, m_Bottoms->GetRangeOfLastPing());
    EXPECT_EQ((std::vector<std::vector<long>>{{100, 156, 1}, {1000, 1093, 29}}), Summary());
    // Its window ends at the range where the bottom is nearer to it than
    // the half-width.
    EXPECT_EQ(1000, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(85, m_Bottoms->GetWindowPercentage());
    EXPECT_EQ(150, m_Bottoms->GetSearchWindowStart());
    EXPECT_EQ(1600, m_Bottoms->GetSearchWindowEnd());

    // A bottom at the range (1000 cm) leaves no room below: no window.
    EXPECT_EQ(0, Fixed(Ping({}, 160)));
    EXPECT_EQ(1000, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(84, m_Bottoms->GetWindowPercentage());
    EXPECT_EQ(0, m_Bottoms->GetSearchWindowStart());
    EXPECT_EQ(1000, m_Bottoms->GetSearchWindowEnd());
    EXPECT_EQ(NONE, m_Bottoms->GetLastBottom());
    EXPECT_EQ(1000, PingAndSelect(false, {BOTTOM}));
    ASSERT_EQ(170, m_Bottoms->GetSearchWindowStart());
    ASSERT_EQ(29u, Candidates()[0].m_Hits);

    // A last bottom beyond a ping's range switches the window off.
    for (int ping = 1; ping <= 13; ++ping)
    {
        EXPECT_EQ(0, Fixed(Ping({}, 128)));
    }
    EXPECT_EQ(NONE, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(100, m_Bottoms->GetWindowPercentage());
    EXPECT_EQ(0, m_Bottoms->GetSearchWindowStart());
    EXPECT_EQ(800, m_Bottoms->GetSearchWindowEnd());
    EXPECT_EQ(NONE, m_Bottoms->GetLastBottom());
}

// However narrow its percentage makes it, the window holds the bottom's
// echo whole, with a few samples either side: a bottom a tenth of whose
// depth is a sample or two (a shallow bottom at a deep range) is answered
// at every ping while the window narrows to its narrowest and long after,
// by either search; where a tenth of the depth is more than that, the
// window is a tenth of it either side, as before.
TEST_F(PotentialBottomsTest, TheNarrowestWindowHoldsTheBottomsEchoWhole)
{
    struct Row
    {
        const char* Case;
        bool Adaptive;
        Echo Bottom;
        int Start;  // of the narrowest window, cm
        int End;
    };
    const Row rows[] = {
        // 100 cm: a tenth is 1.6 samples; the echo lasts to 137.5 cm.
        {"fixed search, a tenth of the depth under two samples", false, {16, 22, 100.0f}, 75, 162},
        {"adaptive search, a tenth of the depth under two samples", true, {18, 24, 100.0f}, 87, 175},
        {"fixed search, a tenth of the depth many samples", false, {600, 606, 100.0f}, 3375, 4125},
    };
    const int PINGS = 150;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        const int depth = static_cast<int>(row.Bottom.First * 6.25);
        std::string answers;
        bool found = false;
        for (int ping = 0; ping < PINGS; ++ping)
        {
            std::vector<float> samples = Ping({row.Bottom});
            EXPECT_EQ(0, row.Adaptive ? Adaptive(samples, 0, 0) : Fixed(samples));
            const int answer = m_Bottoms->SelectShallowestBottom();
            if ((found && answer != depth) || (answer != NONE && answer != depth))
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
            found = found || answer == depth;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ("", answers) << "answers not the bottom once it was found (ping:cm)";
        EXPECT_EQ(static_cast<int>(CDatabasePotentialBottoms::WINDOW_PERCENT_MIN),
                  static_cast<int>(m_Bottoms->GetWindowPercentage()));
        EXPECT_EQ(row.Start, m_Bottoms->GetSearchWindowStart());
        EXPECT_EQ(row.End, m_Bottoms->GetSearchWindowEnd());
    }
}

// A bottom that went shallower than the window's start, so that the start
// falls within its echo or within the tail after it: the part the window
// holds is not an echo that starts there, and is never answered (it would
// be a depth deeper than the bottom). Once the window, widening after the
// old bottom faded, reaches the echo's start, the bottom is answered. In
// the adaptive search a soft bottom's tail hovers about the threshold (the
// mean of a ping it fills): its samples that rise back over the threshold
// after one just under it, above the closing level, are the tail still.
TEST_F(PotentialBottomsTest, AnEchoTheWindowsStartCutsIsNotAnsweredWhereTheWindowStarts)
{
    struct Row
    {
        const char* Case;
        bool Adaptive;
        std::vector<Echo> After;
        float TailDip;  // every odd sample from 128 on dips this much
        int Bottom;
    };
    const Row rows[] = {
        {"the window starts within the echo", false, {{138, 153, 100.0f}}, 0.0f, 862},
        {"the window starts within its tail", false, {{120, 127, 100.0f}, {129, 170, 30.0f}}, 0.0f, 750},
        {"adaptive: the window starts within the echo", true, {{138, 153, 100.0f}}, 0.0f, 862},
        // The threshold 142 lies between the tail's 139 and 145, its
        // closing level (132) under both.
        {"adaptive: the window starts within a soft bottom's tail about the threshold",
         true,
         {{120, 127, 200.0f}, {128, SAMPLES - 1, 145.0f}},
         6.0f,
         750},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        for (int ping = 0; ping < 100; ++ping)
        {
            PingAndSelect(row.Adaptive, {BOTTOM});
        }
        ASSERT_EQ(900, m_Bottoms->GetSearchWindowStart());
        std::vector<float> after = Ping(row.After);
        for (unsigned i = 129; i < SAMPLES; i += 2)
        {
            after[i] -= row.TailDip;
        }
        std::string answers;
        int answer = NONE;
        for (int ping = 0; ping < 80; ++ping)
        {
            EXPECT_EQ(0, row.Adaptive ? Adaptive(after) : Fixed(after));
            answer = m_Bottoms->SelectShallowestBottom();
            if (answer != NONE && answer != 1000 && answer != row.Bottom)
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
        }
        EXPECT_EQ("", answers) << "answers not the bottom (ping:cm)";
        EXPECT_EQ(row.Bottom, answer);
    }
}

// Answers are the mean of the last six that found a bottom; a query that
// finds none starts the mean afresh.
TEST_F(PotentialBottomsTest, AnswersAreAveragedOverTheLastSixFinds)
{
    for (int ping = 1; ping <= 7; ++ping)
    {
        PingAndSelect(false, {BOTTOM});
    }
    ASSERT_EQ(1000, m_Bottoms->GetSelectedBottom());

    // The echo moves to 1050..1143, farther than two samples and 1 %: the
    // candidate takes its start (the average of the two starts is a depth
    // neither echo is at), and so does the answer at once: the finds at
    // 1000 are no more averaged in, as 1025..1041 would be depths no ping
    // measured.
    for (int ping = 1; ping <= 6; ++ping)
    {
        SCOPED_TRACE(ping);
        EXPECT_EQ(1050, PingAndSelect(false, {{168, 183, 100.0f}}));
        EXPECT_EQ(1050, m_Bottoms->GetSelectedBottom());
    }

    // Gone long enough to be answered no more, then back.
    for (int ping = 1; ping <= 13; ++ping)
    {
        PingAndSelect(false, {});
    }
    ASSERT_EQ(NONE, m_Bottoms->GetSelectedBottom());
    ASSERT_EQ(16u, Candidates()[0].m_Hits);
    // Back at 1075, within two samples and 1 % of 1050 no more: taken as
    // it is, answered alone (with the six 1050s still averaged in it would
    // be 1053).
    EXPECT_EQ(1075, PingAndSelect(false, {{172, 187, 100.0f}}));
    EXPECT_EQ(1075, m_Bottoms->GetSelectedBottom());
    // A move within two samples and 1 % (to 1087) is averaged in by halves.
    EXPECT_EQ(1078, PingAndSelect(false, {{174, 189, 100.0f}}));
    EXPECT_EQ(1081, m_Bottoms->GetSelectedBottom());
}

// A bottom whose echo jumps, short or soft (an echo fading over metres, so
// that the old and the new one overlap and the old finds lie well within
// its length): every answer after the jump is the depth the ping measured,
// never the old finds averaged in (a soft bottom at 1000 cm that jumped
// to 800 cm was answered at 900, then 866 cm and so on, until the finds at
// 1000 cm had left the average), from either query. The depth sweep met it
// as VX570 seed 13: a soft bottom that jumped from 10.40 to 7.99 m at a
// 90 m range was shown at 9.59 m.
TEST_F(PotentialBottomsTest, AnAnswerIsNeverAveragedWithFindsOfAnotherDepth)
{
    struct Row
    {
        const char* Name;
        Echo Before;
        Echo After;
    };
    const Row rows[] = {
        {"short, deeper", {160, 175, 100.0f}, {168, 183, 100.0f}},
        {"soft, shallower", {160, 560, 100.0f}, {128, 528, 100.0f}},
        {"soft, deeper", {128, 528, 100.0f}, {160, 560, 100.0f}},
        {"soft, moved within the tolerance", {160, 560, 100.0f}, {157, 557, 100.0f}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Name);
        m_Bottoms.reset(new CDatabasePotentialBottoms(&m_Factory, "_1"));
        for (int ping = 1; ping <= 7; ++ping)
        {
            PingAndSelect(false, {row.Before});
            m_Bottoms->GetStrongestBottom();
        }
        const int before_cm = static_cast<int>(row.Before.First * DPS * 100.0);
        ASSERT_EQ(before_cm, m_Bottoms->GetSelectedBottom());
        for (int ping = 1; ping <= 6; ++ping)
        {
            SCOPED_TRACE(ping);
            const int shallow = PingAndSelect(false, {row.After});
            const int selected = m_Bottoms->GetSelectedBottom();
            const int strong = m_Bottoms->GetStrongestBottom();
            // Two samples and 1 % of the depth the ping measured.
            const double tolerance_cm = 2.0 * DPS * 100.0 + 0.01 * selected;
            EXPECT_LE(std::abs(shallow - selected), tolerance_cm) << shallow << " for " << selected;
            EXPECT_LE(std::abs(strong - selected), tolerance_cm) << strong << " for " << selected;
        }
    }
}

// Forgotten (a VX570 task taking a ping index over): no candidate, no
// window and no average is left, so the next bottom is answered from its
// own pings alone, whatever was followed before.
TEST_F(PotentialBottomsTest, AForgottenListSeeksTheBottomAfresh)
{
    for (int ping = 1; ping <= 7; ++ping)
    {
        PingAndSelect(false, {BOTTOM});
    }
    ASSERT_EQ(1000, m_Bottoms->GetSelectedBottom());
    ASSERT_EQ(1000, m_Bottoms->GetStrongestBottom());
    ASSERT_NE(0, m_Bottoms->GetSearchWindowStart());

    m_Bottoms->Forget();
    EXPECT_TRUE(Candidates().empty());
    EXPECT_EQ(NONE, m_Bottoms->GetSelectedBottom());
    EXPECT_EQ(NONE, m_Bottoms->GetLastBottom());
    EXPECT_EQ(0, m_Bottoms->GetSearchWindowStart());
    EXPECT_EQ(m_Bottoms->GetRangeOfLastPing(), m_Bottoms->GetSearchWindowEnd());

    // An echo at 1075 cm is answered alone once it has the hits: neither
    // the old bottom nor an average with it.
    int answer = NONE;
    for (int ping = 1; ping <= 10 && answer == NONE; ++ping)
    {
        answer = PingAndSelect(false, {{172, 187, 100.0f}});
    }
    EXPECT_EQ(1075, answer);
    EXPECT_EQ(1075, m_Bottoms->GetStrongestBottom());
}

// The range changes (the start-up search of a VX370 pinging at 10, 1000
// and 500 m before it settles): the candidates keep their hits, but what
// was measured at the old sampling is neither answered nor averaged into
// an answer at the new one. Each answer is the start the new sampling's
// own pings measured.
TEST_F(PotentialBottomsTest, WhatAnotherSamplingMeasuredIsNeverAnswered)
{
    for (int ping = 1; ping <= 7; ++ping)
    {
        PingAndSelect(false, {BOTTOM});
    }
    ASSERT_EQ(1000, m_Bottoms->GetSelectedBottom());
    ASSERT_EQ(1000, m_Bottoms->GetStrongestBottom());

    // Samples of 12.5 cm: the echo over 81..88 starts at 1012 cm, where
    // the candidate was measured within two of them and 1 %.
    const double coarse = 2 * DPS;
    for (int ping = 1; ping <= 3; ++ping)
    {
        SCOPED_TRACE(ping);
        ASSERT_EQ(0, Fixed(Ping({{81, 88, 100.0f}}), coarse));
        EXPECT_EQ(1012, m_Bottoms->SelectShallowestBottom());
        EXPECT_EQ(1012, m_Bottoms->GetSelectedBottom());
        EXPECT_EQ(1012, m_Bottoms->GetStrongestBottom());
    }
    // A candidate the new sampling has not measured again is not answered,
    // whatever its hits.
    ASSERT_EQ(0, Fixed(Ping({}), DPS));
    EXPECT_FALSE(Candidates().empty());
    EXPECT_EQ(NONE, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(NONE, m_Bottoms->GetStrongestBottom());
    // Measured again at this sampling where it was: answered at once, at
    // what it measured (averaged with 1012 it would be 1006).
    EXPECT_EQ(1000, PingAndSelect(false, {BOTTOM}));
}

// The start-up search of a VX370 leaves candidates of its 500 m ping with
// their hits when the range changes to 20 m. Their hits go only to an echo
// of the new sampling that starts where they were measured (two of its
// samples and 1 %); any other echo that meets one (a first ping over nearly
// the whole range, one that starts further off) earns its hits afresh and
// is not answered on theirs, by the merge or by the prune that folds a
// second carried candidate into it.
TEST_F(PotentialBottomsTest, HitsEarnedAtAnotherSamplingGoOnlyToAnEchoWhereTheyWereEarned)
{
    const Echo DEEPER = {240, 255, 100.0f};  // 1500..1593 cm
    // Samples of 12.5 cm (the tolerance there: 25 cm and 1 %).
    const double coarse = 2 * DPS;
    struct Row
    {
        const char* m_What;
        std::vector<Echo> m_Echoes;  // at the coarse sampling
        int m_Answer;
    };
    const Row rows[] = {
        {"the bottom where it was", {{80, 87, 100.0f}}, 1000},
        {"within two samples and 1 %", {{82, 89, 100.0f}}, 1025},
        {"one echo over nearly the whole ping (1.87-19.3 m)", {{15, 1020, 100.0f}}, NONE},
        {"three samples off", {{83, 90, 100.0f}}, NONE},
        {"starting shallower, reaching into both", {{40, 125, 100.0f}}, NONE},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_What);
        m_Bottoms.reset(new CDatabasePotentialBottoms(&m_Factory, "_1"));
        for (int ping = 1; ping <= 12; ++ping)
        {
            PingAndSelect(false, {BOTTOM, DEEPER});
        }
        ASSERT_EQ(1000, m_Bottoms->GetSelectedBottom());
        ASSERT_EQ(2u, Candidates().size());
        ASSERT_GT(Candidates()[1].m_Hits, m_Bottoms->GetMinimumHits());

        ASSERT_EQ(0, Fixed(Ping(row.m_Echoes), coarse));
        EXPECT_EQ(row.m_Answer, m_Bottoms->SelectShallowestBottom());
        EXPECT_EQ(row.m_Answer, m_Bottoms->GetStrongestBottom());
        for (const Candidate_T& candidate : Candidates())
        {
            if (!candidate.m_OtherSampling && row.m_Answer == NONE)
            {
                EXPECT_LE(candidate.m_Hits, m_Bottoms->GetMinimumHits()) << candidate.m_Start_cm;
            }
        }
    }
}

// Two lists in one process (two tasks' objects, or one test after
// another): each answers from its own pings, averages and threshold.
TEST_F(PotentialBottomsTest, TwoListsKeepTheirOwnAverages)
{
    CDatabasePotentialBottoms other(&m_Factory, "_2");
    const Echo AT_20M = {320, 335, 100.0f};
    for (int ping = 1; ping <= 7; ++ping)
    {
        PingAndSelect(false, {BOTTOM});
        std::vector<float> samples = Ping({AT_20M});
        ASSERT_EQ(0, other.AddData(*m_Settings, 0, ViewOf(samples), DPS));
        other.SelectShallowestBottom();
        other.GetStrongestBottom();
        m_Bottoms->GetStrongestBottom();
    }
    EXPECT_EQ(1000, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(1000, m_Bottoms->GetStrongestBottom());
    EXPECT_EQ(2000, other.SelectShallowestBottom());
    EXPECT_EQ(2000, other.GetStrongestBottom());
}

// A bottom that jumps while the simulated sounder's second echo is on:
// the window, narrowed around the old bottom, widens until it reaches an
// echo. An echo that is the second (or third) of a stronger return of its
// shape at its half (or third) is not kept while that return is there; the
// search moves to the return. A weaker return there, or one of another
// shape that does not start there, leaves the bottom as it is. A longer one
// that starts there as much stronger (a soft bottom, its second echo a
// short peak) leaves the echo unanswered while it is there: the window
// reaches the soft bottom and answers it, never its second echo. (VX570
// seed 23 of the depth sweep: a soft bottom at 21.44 m, jumped to from
// 34.74 m, stays above half its peak far longer than its second echo at
// 42.88 m does, so no return of the second echo's shape lay at its half,
// and the widening window reached the second echo first.)
TEST_F(PotentialBottomsTest, ABottomAtAMultipleOfAStrongerReturnOfItsShapeIsNotKept)
{
    const Echo AT_4M = {64, 79, 100.0f};      // 400 cm
    const Echo AT_8M = {128, 143, 50.0f};     // its second echo
    const Echo AT_12M = {192, 207, 30.0f};    // its third
    const Echo AT_10M = BOTTOM;               // 1000 cm
    const Echo AT_20M = {320, 335, 50.0f};    // its second echo
    const Echo FISH_5M = {80, 95, 50.0f};     // weaker, at the half of 10 m
    const Echo LAYER_5M = {60, 130, 200.0f};  // stronger, but long
    // A soft bottom: its echo fades over metres, while its second echo is a
    // short peak over the noise (of another shape).
    const Echo SOFT_4M = {64, 100, 100.0f};        // 400..631 cm
    const Echo SOFT_4M_SECOND = {128, 135, 50.0f};  // 800 cm
    struct Row
    {
        const char* Case;
        std::vector<Echo> Before;
        std::vector<Echo> After;
        bool Adaptive;
        int Bottom;
    };
    const Row rows[] = {
        {"10 m to 4 m", {AT_10M, AT_20M}, {AT_4M, AT_8M}, false, 400},
        {"10 m to 4 m, adaptive", {AT_10M, AT_20M}, {AT_4M, AT_8M}, true, 400},
        {"10 m to 4 m, a third echo too", {AT_10M, AT_20M}, {AT_4M, AT_8M, AT_12M}, false, 400},
        {"4 m to 10 m", {AT_4M, AT_8M}, {AT_10M, AT_20M}, false, 1000},
        {"4 m to 10 m, adaptive", {AT_4M, AT_8M}, {AT_10M, AT_20M}, true, 1000},
        {"a weaker echo at the half is kept apart", {AT_10M}, {AT_10M, FISH_5M}, false, 1000},
        {"a stronger one of another shape too", {AT_10M}, {AT_10M, LAYER_5M}, false, 1000},
        {"10 m to a soft 4 m, its second echo shorter than its echo", {AT_10M, AT_20M}, {SOFT_4M, SOFT_4M_SECOND},
         false, 400},
        {"10 m to a soft 4 m, its second echo shorter than its echo, adaptive", {AT_10M, AT_20M},
         {SOFT_4M, SOFT_4M_SECOND}, true, 400},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        // Followed until the window is at its narrowest.
        int answer = Follow(row.Adaptive, row.Before, 100);
        ASSERT_EQ(CDatabasePotentialBottoms::WINDOW_PERCENT_MIN, m_Bottoms->GetWindowPercentage());
        const int before = static_cast<int>(row.Before[0].First * 625 / 100);
        ASSERT_EQ(before, answer);
        // The old bottom is answered while it fades, and the window widens
        // from it to 100 % at most.
        std::string answers;
        int first = -1;
        for (int ping = 0; ping < 150; ++ping)
        {
            answer = PingAndSelect(row.Adaptive, row.After);
            if (answer != NONE && answer != row.Bottom && answer != before)
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
            if (answer == row.Bottom && first < 0)
            {
                first = ping;
            }
        }
        EXPECT_EQ("", answers) << "answers not the bottom (ping:cm)";
        EXPECT_GE(first, 0);
        EXPECT_EQ(row.Bottom, answer);
    }
}

// A layer at the half or the third of the bottom's depth, of its shape and
// about as strong (a multiple would be much weaker than its return): the
// ping cannot tell which is the bottom, and neither is answered while both
// are there, whether the layer was there first or came over a bottom
// found, nor when the bottom's echo is weaker for a ping now and then (it
// moves): that ping alone shows the layer as strong as the bottom's source
// would be, and tells no more than the others. Once the layer goes, the
// bottom is answered within a few pings, never the layer's fading depth.
TEST_F(PotentialBottomsTest, ALayerAsStrongAsTheBottomAtItsHalfOrThirdLeavesNoneUntilItGoes)
{
    const Echo LAYER_HALF = {80, 95, 100.0f};     // 500 cm
    const Echo LAYER_STRONGER = {80, 95, 140.0f};
    const Echo LAYER_THIRD = {53, 68, 100.0f};    // 331 cm
    const Echo LAYER_THIRD_STRONGER = {53, 68, 110.0f};
    // Under the stronger layer's level / MULTIPLE_LEAST_RATIO.
    const Echo BOTTOM_WEAKENED = {160, 175, 60.0f};
    struct Row
    {
        const char* Case;
        Echo Layer;
        bool Adaptive;
        bool BottomFirst;
        int WeakenedEvery;  // pings; 0: never
    };
    const Row rows[] = {
        {"at the half", LAYER_HALF, false, false, 0},
        {"at the half, stronger", LAYER_STRONGER, false, false, 0},
        {"at the third", LAYER_THIRD, false, false, 0},
        {"at the half, adaptive", LAYER_HALF, true, false, 0},
        {"at the half, over a bottom found", LAYER_HALF, false, true, 0},
        {"at the third, over a bottom found, adaptive", LAYER_THIRD, true, true, 0},
        {"at the third, stronger, over a bottom whose echo weakens for a ping", LAYER_THIRD_STRONGER, false, false, 10},
        // (VX100 and Lumeko seed 35 of the depth sweep: a layer at 3.36 m as
        // strong as a bottom ramping from 9.62 to 10.08 m at a 20 m range;
        // the ping in which the moving bottom's echo dipped made the layer
        // 1.6 times as strong, dropped the bottom as its third echo, and
        // the layer, left alone, was shown at 3.32 m.)
        {"at the third, stronger, over a bottom found whose echo weakens for a ping", LAYER_THIRD_STRONGER, false,
         true, 10},
        {"at the third, stronger, over a bottom found whose echo weakens for a ping, adaptive", LAYER_THIRD_STRONGER,
         true, true, 10},
    };
    const int GONE_BY = 4;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        int answer = NONE;
        for (int ping = 0; row.BottomFirst && ping < 100; ++ping)
        {
            answer = PingAndSelect(row.Adaptive, {BOTTOM});
        }
        ASSERT_EQ(row.BottomFirst ? 1000 : NONE, answer);
        std::string answers;
        for (int ping = 0; ping < 60; ++ping)
        {
            const bool weakened = row.WeakenedEvery > 0 && ping % row.WeakenedEvery == row.WeakenedEvery / 2;
            answer = PingAndSelect(row.Adaptive, {row.Layer, weakened ? BOTTOM_WEAKENED : BOTTOM});
            if (answer != NONE)
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
        }
        EXPECT_EQ("", answers) << "answered with the layer there (ping:cm)";
        for (int ping = 0; ping < 40; ++ping)
        {
            answer = PingAndSelect(row.Adaptive, {BOTTOM});
            if (ping + 1 >= GONE_BY && answer != 1000)
            {
                ADD_FAILURE() << "ping " << ping << " after the layer went: " << answer;
                break;
            }
        }
    }
}

// A return shown alone (a layer, a school of fish over water too deep to
// answer), then a bottom beneath it at its double or triple, as strong
// and so no multiple of it: the ping cannot tell which is the bottom, and
// neither is answered. The bottom's echo dips now and then (to 60 %, one
// ping in ten or five), which alone shows the return as strong as the
// source of a multiple: that ping tells no more than the others, and the
// return is never answered again, neither in that ping nor after. Once the
// return goes, the bottom is answered within a few pings.
TEST_F(PotentialBottomsTest, ABottomBeneathAReturnShownIsNeverGivenUpForItWhenItsEchoDips)
{
    const Echo LAYER_THIRD = {53, 68, 100.0f};  // 331 cm
    const Echo LAYER_HALF = {80, 95, 100.0f};   // 500 cm
    const Echo BOTTOM_DIPPED = {160, 175, 60.0f};
    struct Row
    {
        const char* Case;
        Echo Layer;
        int DipEvery;  // pings
    };
    const Row rows[] = {
        {"at the third, a dip every tenth ping", LAYER_THIRD, 10},
        {"at the third, a dip every fifth ping", LAYER_THIRD, 5},
        {"at the half, a dip every tenth ping", LAYER_HALF, 10},
    };
    const int GONE_BY = 4;
    for (const bool adaptive : {false, true})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(adaptive ? "adaptive, " : "fixed, ") + row.Case);
            SetUp();
            const int layer = static_cast<int>(row.Layer.First * 625 / 100);
            int answer = Follow(adaptive, {row.Layer}, 100);
            ASSERT_EQ(layer, answer) << "the return alone";
            std::string answers;
            for (int ping = 0; ping < 200; ++ping)
            {
                const bool dipped = ping % row.DipEvery == row.DipEvery - 1;
                answer = PingAndSelect(adaptive, {row.Layer, dipped ? BOTTOM_DIPPED : BOTTOM});
                if (answer != NONE && answer != 1000)
                {
                    answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
                }
            }
            EXPECT_EQ("", answers) << "answers not the bottom with the bottom beneath (ping:cm)";
            for (int ping = 0; ping < 40; ++ping)
            {
                answer = PingAndSelect(adaptive, {BOTTOM});
                if (ping + 1 >= GONE_BY && answer != 1000)
                {
                    ADD_FAILURE() << "ping " << ping << " after the return went: " << answer;
                    break;
                }
            }
        }
    }
}

// A layer at the bottom's half, stronger than the bottom but less than 1.6
// times (so neither is answered while both are there), found a ping or two
// before the bottom beneath it, whose echo dips one ping in three. The
// dipped echo is that of a bottom a ping found stronger than the layer's
// multiple can be: the layer stays unclear through the ping it dips in
// (down to 60 % of a bottom just past the multiple's level), and through
// the ping after, in which the fixed search's means, which take an echo's
// rise in over pings, still hold it weaker than the multiple's level.
// Neither is a ping that tells the layer from the bottom: the layer is
// never answered, in those pings or after.
TEST_F(PotentialBottomsTest, ALayerStrongerThanTheBottomBeneathIsNeverAnsweredInThePingsAfterItsEchoDips)
{
    const Echo LAYER = {80, 95, 0.0f};  // 500 cm, the row's level
    struct Row
    {
        const char* Case;
        float LayerLevel;
        std::vector<float> BottomCycle;  // the bottom's level, ping after ping, over again
    };
    const Row rows[] = {
        // (VX370 seed 50 of the depth sweep: a layer at 4 m 1.3 times as
        // strong as a weak 8 m bottom dipping every third ping was shown
        // in a ping its echo dipped in.)
        {"1.3 times the bottom, a dip to 60 %", 130.0f, {100.0f, 100.0f, 60.0f}},
        // (Lumeko5pro seed 50: a layer at 1.68 m over a 3.37 m bottom
        // dipping every third ping, which the means held weaker than its
        // multiple's level for the dip and the ping after: the layer was
        // shown in that ping.)
        {"1.2 times the bottom, a dip the means bring back over two pings", 120.0f, {100.0f, 60.0f, 72.0f}},
    };
    for (const bool adaptive : {false, true})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(adaptive ? "adaptive, " : "fixed, ") + row.Case);
            SetUp();
            const Echo layer = {LAYER.First, LAYER.Last, row.LayerLevel};
            std::string answers;
            for (int ping = 0; ping < 200; ++ping)
            {
                const Echo bottom = {BOTTOM.First, BOTTOM.Last, row.BottomCycle[ping % row.BottomCycle.size()]};
                const int answer = PingAndSelect(adaptive, ping < 2 ? std::vector<Echo>{layer} : std::vector<Echo>{layer, bottom});
                if (answer != NONE && answer != 1000)
                {
                    answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
                }
            }
            EXPECT_EQ("", answers) << "answers not the bottom with the bottom beneath (ping:cm)";
        }
    }
}

// A bottom answered, then a return at its half much stronger than it (1.6
// times at least): the bottom is that return's second echo to any ping,
// and the return is answered (once the window, widening while the bottom
// is unclear, reaches it). Whether the return is that strong at once (the
// bottom is dropped as its multiple) or grows from as strong as the bottom
// (the bottom, left unclear first, stays so), once the return goes, the
// bottom beneath it is searched for at once, not only once the search
// window, narrowed around the return, has opened again (90 pings), and is
// answered as soon as the return's answer has faded.
TEST_F(PotentialBottomsTest, ABottomDroppedForAShallowerReturnIsSoughtAgainOnceItGoes)
{
    const Echo WEAK_BOTTOM = {160, 175, 50.0f};
    const float STRONG = 105.0f;  // 2.1 times the bottom
    struct Row
    {
        const char* Case;
        bool Adaptive;
        int FadedBy;  // pings the return's answer fades in, and a few more
        std::vector<float> Rising;  // the return's first levels
    };
    const Row rows[] = {
        {"at once", false, 12 + 4, {}},
        {"at once, adaptive", true, 8 + 4, {}},
        {"rising", false, 12 + 4, {50.0f, 60.0f, 80.0f}},
        {"rising, adaptive", true, 8 + 4, {50.0f, 60.0f, 80.0f}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        int answer = Follow(row.Adaptive, {WEAK_BOTTOM}, 100);
        ASSERT_EQ(1000, answer);
        std::string answers;
        for (int ping = 0; ping < 120; ++ping)
        {
            const float level = ping < static_cast<int>(row.Rising.size()) ? row.Rising[ping] : STRONG;
            answer = PingAndSelect(row.Adaptive, {{80, 95, level}, WEAK_BOTTOM});  // 500 cm
            answers += " " + std::to_string(ping) + ":" + (answer == NONE ? "none" : std::to_string(answer));
        }
        EXPECT_EQ(500, answer) << "the return, of which the bottom is the second echo:" << answers;
        answers.clear();
        int found = -1;
        for (int ping = 0; ping < 120 && found < 0; ++ping)
        {
            answer = PingAndSelect(row.Adaptive, {WEAK_BOTTOM});
            answers += " " + std::to_string(ping) + ":" + (answer == NONE ? "none" : std::to_string(answer));
            found = answer == 1000 ? ping : found;
        }
        EXPECT_GE(found, 0) << answers;
        EXPECT_LE(found, row.FadedBy) << answers;
    }
}

// A layer found over a stronger bottom at its double stays unanswered when
// the range changes to one that no longer reaches the bottom: the echo at
// the new sampling, where the layer was, is still the layer.
TEST_F(PotentialBottomsTest, ALayerKnownOverTheBottomIsNotAnsweredAtARangeShortOfTheBottom)
{
    const Echo LAYER_HALF = {80, 95, 100.0f};  // 500 cm, over BOTTOM at 1000 cm
    // The shorter range: half the spacing, 7.5 m.
    const double SHORT_DPS = DPS / 2;
    const unsigned SHORT_SAMPLES = 240;
    const Echo LAYER_SHORT = {160, 191, 100.0f};
    for (const bool adaptive : {false, true})
    {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        SetUp();
        std::string answers;
        for (int ping = 0; ping < 100; ++ping)
        {
            int answer = NONE;
            if (ping < 40)
            {
                answer = PingAndSelect(adaptive, {LAYER_HALF, BOTTOM});
            }
            else
            {
                std::vector<float> samples = Ping({LAYER_SHORT}, SHORT_SAMPLES);
                ASSERT_EQ(0, adaptive ? m_Bottoms->AddData(*m_Settings, BURST_SAMPLES, ViewOf(samples), SHORT_DPS,
                                                           OFFSET, RISE, HYSTERESIS, NEAR_ZONE_CM, true)
                                      : Fixed(samples, SHORT_DPS));
                answer = m_Bottoms->SelectShallowestBottom();
            }
            if (answer != NONE)
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
        }
        EXPECT_EQ("", answers) << "answered (ping:cm)";
    }
}

// The second echo of a bottom the adaptive search passes over (it lies
// within twice the pulse or within the near zone the ping task found, past
// the transmit or cut by its end) is never answered: the search cannot
// answer the bottom there, and its second echo is not it.
TEST_F(PotentialBottomsTest, TheSecondEchoOfABottomInsideTheNearZoneIsNeverAnswered)
{
    const Echo AT_4M = {64, 79, 100.0f};   // 400 cm
    const Echo AT_8M = {128, 143, 50.0f};  // its second echo
    struct Row
    {
        const char* Case;
        int Burst;       // samples: the search starts past twice the pulse
        int NearZoneCm;
        bool Lapses;     // now and then a ping lacks the second echo
        unsigned Later;  // samples of the pings from the 30th on (a shorter range)
    };
    const Row rows[] = {
        {"within twice the pulse", 40, NEAR_ZONE_CM, false, SAMPLES},
        {"within the near zone", BURST_SAMPLES, 500, false, SAMPLES},
        {"cut by the end of the transmit", 60, NEAR_ZONE_CM, false, SAMPLES},
        {"cut by the end of the transmit, a ping now and then without the second echo", 60, NEAR_ZONE_CM, true,
         SAMPLES},
        {"within twice the pulse, a ping now and then without the second echo", 40, NEAR_ZONE_CM, true, SAMPLES},
        {"cut by the end of the transmit, then a range short of the second echo", 60, NEAR_ZONE_CM, false, 110},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        std::string answers;
        for (int ping = 0; ping < 60; ++ping)
        {
            const bool lapse = row.Lapses && ping % 10 == 9;
            EXPECT_EQ(0, Adaptive(Ping(lapse ? std::vector<Echo>{AT_4M} : std::vector<Echo>{AT_4M, AT_8M},
                                       ping < 30 ? SAMPLES : row.Later),
                                  row.NearZoneCm, row.Burst));
            const int answer = m_Bottoms->SelectShallowestBottom();
            if (answer != NONE)
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
        }
        EXPECT_EQ("", answers) << "answered (ping:cm)";
    }
}

// Where the ping shows a ring-down (either search is told where it ends),
// a candidate whose half lies within it may be the second echo of a bottom
// that rings unseen: it is never answered, nor in the pings whose
// ring-down rings on past its start (it lies in the ring-down then, its
// half too). One whose half lies past it is answered as ever, however near
// the transmit its half lies. The fixed search is handed the ping as the
// bottom stage filters it, the ring-down's samples at 0. (VX570 seed 22 of
// the depth sweep: a bottom at 8.29 m inside a 17 m ring-down; a ping whose
// ring-down end wobbled past the second echo's start at 16.60 m cleared the
// echo that the pings of a shorter ring-down had left unclear, and it was
// shown.)
TEST_F(PotentialBottomsTest, ACandidateWhoseHalfLiesInTheRingDownIsNeverAnswered)
{
    const Echo SECOND_ECHO = {160, 175, 50.0f};  // 1000 cm: the second echo of a bottom at 5 m
    struct Row
    {
        const char* Case;
        unsigned RingDownSamples;  // rings at 150 from the transmit on
        Echo Candidate;
        int Answer;
        double Dps;
        // Every other ping the ring-down lasts this long (0: as long),
        // ringing over the candidate's start.
        unsigned LongerRingDownSamples;
        // From this ping on (0: never) the ring-down lasts this long, and
        // the candidate's echo is there only in that first ping or in
        // every one.
        int ShortFrom = 0;
        unsigned ShortRingDownSamples = 0;
        bool EchoStays = false;
    };
    const Row rows[] = {
        {"half within the ring-down", 100, SECOND_ECHO, NONE, DPS, 0},
        {"half within the ring-down, as strong as a bottom", 100, BOTTOM, NONE, DPS, 0},
        {"half within the ring-down, which every other ping rings past its start", 100, BOTTOM, NONE, DPS, 165},
        {"half past the ring-down", 60, BOTTOM, 1000, DPS, 0},
        {"a bottom of 1 m, its half past a short ring-down", 4, {100, 110, 100.0f}, 100, 0.01, 0},
        {"half within the ring-down, one ping short before the echo goes", 100, SECOND_ECHO, NONE, DPS, 0, 40, 4},
        {"half within the ring-down, short from then on", 100, SECOND_ECHO, 1000, DPS, 0, 40, 4, true},
    };
    for (const bool adaptive : {false, true})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(adaptive ? "adaptive, " : "fixed, ") + row.Case);
            SetUp();
            std::string answers;
            int answer = NONE;
            for (int ping = 0; ping < 60; ++ping)
            {
                const bool shortened = row.ShortFrom > 0 && ping >= row.ShortFrom;
                const unsigned rings =
                    shortened ? row.ShortRingDownSamples
                              : (ping % 2 == 1 && row.LongerRingDownSamples > 0 ? row.LongerRingDownSamples
                                                                                : row.RingDownSamples);
                const int ringDown_cm = static_cast<int>(rings * row.Dps * 100.0);
                const Echo rung = {0, rings - 1, adaptive ? 150.0f : 0.0f};
                const bool echoed = !shortened || ping == row.ShortFrom || row.EchoStays;
                std::vector<float> samples = echoed ? Ping({row.Candidate, rung}) : Ping({rung});
                ASSERT_EQ(0, adaptive ? m_Bottoms->AddData(*m_Settings, BURST_SAMPLES, ViewOf(samples), row.Dps, OFFSET,
                                                           RISE, HYSTERESIS, ringDown_cm, true, ringDown_cm)
                                      : m_Bottoms->AddData(*m_Settings, 0, ViewOf(samples), row.Dps, ringDown_cm));
                answer = m_Bottoms->SelectShallowestBottom();
                if (answer != NONE && answer != row.Answer)
                {
                    answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
                }
            }
            EXPECT_EQ("", answers) << "answered (ping:cm)";
            EXPECT_EQ(row.Answer, answer);
        }
    }
}

// A return at the half or third of the bottom's depth, of its shape and
// weaker than the bottom (a layer, a school of fish), is never answered in
// the bottom's place: a return beneath it stronger than its multiple can
// be says sound went on through it. So whether the layer is there before
// the bottom is found or the window, widening from a bottom that went,
// reaches the layer before the bottom. So too a return at any other depth
// above a bottom MULTIPLE_LEAST_RATIO times as strong: nothing past a bottom
// answers more than it.
TEST_F(PotentialBottomsTest, AWeakerReturnAtTheHalfOrThirdOfAStrongerOneIsNeverAnswered)
{
    const Echo WEAK_HALF = {80, 95, 50.0f};    // 500 cm
    const Echo WEAK_THIRD = {53, 68, 50.0f};   // 331 cm
    const Echo LAYER_THIRD = {53, 68, 90.0f};  // 331 cm, nearly as strong
    const Echo AT_3M = {48, 63, 100.0f};       // 300 cm
    const Echo WEAK_ELSEWHERE = {110, 125, 55.0f};  // 687 cm
    // The bottom starts within the blanking of its echo's tail.
    const Echo WEAK_JUST_ABOVE = {100, 114, 50.0f};  // 625 cm
    struct Row
    {
        const char* Case;
        std::vector<Echo> Before;  // pings until the window is narrow
        Echo Layer;
        bool Adaptive;
    };
    const Row rows[] = {
        {"weaker at the half", {}, WEAK_HALF, false},
        {"weaker at the third", {}, WEAK_THIRD, false},
        {"weaker at the half, adaptive", {}, WEAK_HALF, true},
        {"the window reaches the layer first", {AT_3M}, LAYER_THIRD, false},
        {"the window reaches the layer first, adaptive", {AT_3M}, LAYER_THIRD, true},
        {"weaker at neither the half nor the third", {}, WEAK_ELSEWHERE, false},
        {"weaker at neither the half nor the third, adaptive", {}, WEAK_ELSEWHERE, true},
        {"weaker at neither, over a bottom found, adaptive", {BOTTOM}, WEAK_ELSEWHERE, true},
        {"weaker just above, the bottom starting where its tail is passed over", {}, WEAK_JUST_ABOVE, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        for (int ping = 0; !row.Before.empty() && ping < 100; ++ping)
        {
            PingAndSelect(row.Adaptive, row.Before);
        }
        std::string answers;
        for (int ping = 0; ping < 150; ++ping)
        {
            const int answer = PingAndSelect(row.Adaptive, {row.Layer, BOTTOM});
            const int layer = static_cast<int>(row.Layer.First * 625 / 100);
            if (answer == layer || (answer != NONE && answer != 1000 && answer != 300))
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
        }
        EXPECT_EQ("", answers) << "answers not the bottom (ping:cm)";
    }
}

// A weaker return above an established bottom (not at its half or third)
// is not answered in the bottom's place for the pings the bottom's echo is
// weaker than a layer's multiple (it moved, and the bottom stage takes its
// new samples in over pings): the return was no more the bottom then than
// before. Once the bottom is strong again it is answered as ever.
TEST_F(PotentialBottomsTest, AReturnOverAnEstablishedBottomIsNotAnsweredWhileTheBottomWeakens)
{
    const Echo LAYER = {90, 105, 55.0f};           // 562 cm: neither the half nor the third
    const Echo BOTTOM_WEAKENED = {160, 175, 80.0f};  // under MULTIPLE_LEAST_RATIO x the layer
    const int WEAKENED_PINGS = 4;
    for (const bool adaptive : {false, true})
    {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        SetUp();
        // Found a few pings ago: the window still reaches the layer.
        int answer = Follow(adaptive, {BOTTOM}, 10);
        ASSERT_EQ(1000, answer);
        ASSERT_LT(m_Bottoms->GetSearchWindowStart(), 562);
        std::string answers;
        for (int ping = 0; ping < 40; ++ping)
        {
            const bool weakened = ping >= 10 && ping < 10 + WEAKENED_PINGS;
            answer = PingAndSelect(adaptive, {LAYER, weakened ? BOTTOM_WEAKENED : BOTTOM});
            if (answer != 1000)
            {
                answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
        }
        EXPECT_EQ("", answers) << "answers not the bottom (ping:cm)";
    }
}

// A layer at the half of a weak bottom, stronger than it but not as much as
// a return whose multiple the bottom would be, the bottom starting within
// the tail the fixed search passes over after the layer's echo (so never a
// candidate of its own): the layer is never answered, not even in the
// pings after each move of the bottom, while the means the bottom stage
// keeps take its new samples in (its echo at a third, then five ninths of
// its level).
TEST_F(PotentialBottomsTest, ALayerOverABottomItHidesIsNotAnsweredWhileTheBottomsEchoBuildsUp)
{
    const Echo LAYER = {80, 112, 120.0f};  // 500 cm, its tail passed over to sample 163
    const float WEAK = 90.0f;
    const float BUILDING[] = {30.0f, 50.0f};  // the pings after a move
    const int MOVE_EVERY = 10;
    std::string answers;
    for (int ping = 0; ping < 60; ++ping)
    {
        const int sinceMove = ping % MOVE_EVERY;
        const float level = ping >= MOVE_EVERY && sinceMove < 2 ? BUILDING[sinceMove] : WEAK;
        const int answer = PingAndSelect(false, {LAYER, {160, 192, level}});
        if (answer != NONE)
        {
            answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
        }
    }
    EXPECT_EQ("", answers) << "answered (ping:cm)";
}

// A bottom that rises to half its depth, its second echo on: the second
// echo lies where the bottom was, and the bottom stage's means give it its
// level at once (a sample that falls takes its new level at once), while
// the bottom's own echo builds up over pings (a third of its level, then
// five ninths, ...). For its first pings the bottom is under a return at
// its double stronger than its multiple can be; a ping in which its echo
// still builds up tells no more of a layer over the bottom than that ping
// (the bottom is not yet as strong as it will be), and the bottom is
// answered once its echo has built up, at every ping after. (A 10.41 m
// bottom risen from 20.74 m, its second echo on, was once never answered
// at a manual 40 m range: three pings of its echo building up under its
// second echo had made it a layer over a stronger return for as long as
// its echo lasted.)
TEST_F(PotentialBottomsTest, ABottomRisenToHalfItsDepthIsAnsweredOnceItsEchoHasBuiltUp)
{
    const Echo SECOND = {320, 335, 90.0f};  // 2000 cm, where the bottom lay
    // The bottom's level in the bottom stage's means, ping by ping: each
    // ping a third of the way up to 200.
    const float BUILDING[] = {67.0f, 111.0f, 141.0f, 161.0f, 174.0f, 183.0f, 189.0f, 192.0f, 195.0f, 197.0f};
    const int ANSWERED_BY = 12;
    for (const bool adaptive : {false, true})
    {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        SetUp();
        std::string answers;
        for (int ping = 0; ping < 40; ++ping)
        {
            const size_t built = sizeof(BUILDING) / sizeof(BUILDING[0]);
            const float level = ping < static_cast<int>(built) ? BUILDING[ping] : 200.0f;
            const int answer = PingAndSelect(adaptive, {{160, 175, level}, SECOND});
            answers += " " + std::to_string(ping) + ":" + (answer == NONE ? "none" : std::to_string(answer));
            if (answer != 1000 && (answer != NONE || ping >= ANSWERED_BY))
            {
                ADD_FAILURE() << "not the bottom by ping " << ANSWERED_BY << ", or another depth:" << answers;
                break;
            }
        }
    }
}

// A layer whose echo runs on into the bottom's (at a coarse sampling a
// hard echo's tail lasts metres), one candidate at the layer's start, over
// the bottom beneath it: once the layer goes, the candidate takes the
// bottom's echo, which starts where the return beneath it was, and what was
// known of the layer (a return over a stronger one, never to be answered
// while its echo lasted) goes with it: the bottom is answered within a few
// pings. A layer that moves on as the bottom does (a ramp, at a coarse
// sampling more than two samples a move) is still a layer over it.
TEST_F(PotentialBottomsTest, WhatWasKnownOfAnEchoGoesWithItWhenItsCandidateTakesTheReturnBeneath)
{
    // Peaks 4 samples long, tails above the fixed search's threshold and
    // under half the peak; the bottom at the layer's double, as strong.
    const std::vector<Echo> LAYER = {{100, 103, 100.0f}, {104, 199, 45.0f}};        // 625 cm
    const std::vector<Echo> BOTTOM = {{200, 203, 100.0f}, {204, 240, 45.0f}};       // 1250 cm
    const std::vector<Echo> LAYER_MOVED = {{104, 107, 100.0f}, {108, 199, 45.0f}};  // 650 cm
    const int ANSWERED_BY = 3;
    for (const bool adaptive : {false, true})
    {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        SetUp();
        std::vector<Echo> both = LAYER;
        both.insert(both.end(), BOTTOM.begin(), BOTTOM.end());
        for (int ping = 0; ping < 20; ++ping)
        {
            ASSERT_EQ(NONE, PingAndSelect(adaptive, both));
        }
        ASSERT_EQ(1u, Candidates().size()) << "one echo";
        // The layer moved on, and the bottom's echo (moved too) builds up
        // again in the bottom stage's means: still a layer over the bottom.
        for (int ping = 0; ping < 5; ++ping)
        {
            std::vector<Echo> moved = LAYER_MOVED;
            moved.push_back({200, 203, ping == 0 ? 30.0f : 100.0f});
            moved.push_back({204, 240, ping == 0 ? 14.0f : 45.0f});
            EXPECT_EQ(NONE, PingAndSelect(adaptive, moved)) << ping;
        }
        std::string answers;
        for (int ping = 0; ping < 20; ++ping)
        {
            const int answer = PingAndSelect(adaptive, BOTTOM);
            answers += " " + std::to_string(ping) + ":" + (answer == NONE ? "none" : std::to_string(answer));
            if (ping + 1 >= ANSWERED_BY && answer != 1250)
            {
                ADD_FAILURE() << "not the bottom by ping " << ping << ":" << answers;
                break;
            }
        }
    }
}

// A soft bottom come up over where a layer lay, its echo starting shallower
// than the layer's and holding it whole: no move of the layer's echo, and
// what was known of the layer (a return over a stronger one, never to be
// answered while its echo lasted) is not the bottom's. The bottom is
// answered within a few pings (the old bottom beneath, gone from the ping,
// may be answered while it fades from the list). (A soft 6.67 m bottom under 31.5 m of tail, after a layer
// at 11.35 m over a 34.06 m bottom, was never answered: its echo merged
// into the layer's candidate and kept its mark for as long as it lasted.)
// A layer that moves shallower, still of its length, stays a layer.
TEST_F(PotentialBottomsTest, ASoftBottomComeUpOverALayerIsNotTheLayer)
{
    const std::vector<Echo> LAYER = {{200, 203, 100.0f}};         // 1250 cm
    const std::vector<Echo> STRONGER_BOTTOM = {{330, 333, 200.0f}};  // 2062 cm: neither double nor triple
    const std::vector<Echo> SOFT = {{160, 163, 100.0f}, {164, 560, 60.0f}};  // 1000 cm, 25 m of tail
    const std::vector<Echo> LAYER_RISEN = {{190, 193, 100.0f}, {330, 333, 200.0f}};
    const int ANSWERED_BY = 6;
    for (const bool adaptive : {false, true})
    {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        SetUp();
        std::vector<Echo> both = LAYER;
        both.insert(both.end(), STRONGER_BOTTOM.begin(), STRONGER_BOTTOM.end());
        for (int ping = 0; ping < 20; ++ping)
        {
            const int answer = PingAndSelect(adaptive, both);
            ASSERT_TRUE(answer == NONE || answer > 1300) << "the layer answered at ping " << ping << ": " << answer;
        }
        for (int ping = 0; ping < 5; ++ping)
        {
            const int answer = PingAndSelect(adaptive, LAYER_RISEN);
            EXPECT_TRUE(answer == NONE || answer > 1300) << "the risen layer answered at ping " << ping << ": " << answer;
        }
        std::string answers;
        for (int ping = 0; ping < 20; ++ping)
        {
            const int answer = PingAndSelect(adaptive, SOFT);
            answers += " " + std::to_string(ping) + ":" + (answer == NONE ? "none" : std::to_string(answer));
            // Besides the soft bottom, only the old one's fading answer.
            const bool allowed = answer == NONE || answer == 1000 || answer > 1300;
            if (!allowed || (ping + 1 >= ANSWERED_BY && answer != 1000))
            {
                ADD_FAILURE() << "not the soft bottom by ping " << ping << ":" << answers;
                break;
            }
        }
    }
}

// A bottom whose echo is weaker for a ping now and then (as echoes are from
// ping to ping): that ping alone shows its second (and third) echo about as
// strong as a return of its own, and may leave it unanswered; the next
// pings, which show them as its multiples again, answer it as before.
// (A bottom whose echo dipped for one ping to 60 % of its level, its second
// echo at half its level, was once lost for as long as the second echo
// stayed: that ping found the second echo as a candidate, and it left the
// bottom unclear.)
TEST_F(PotentialBottomsTest, ABottomWhoseEchoWeakensForAPingIsAnsweredAgainDespiteItsMultiples)
{
    const Echo SECOND = {320, 335, 50.0f};  // 2000 cm
    const Echo THIRD = {480, 495, 30.0f};   // 3000 cm
    const Echo BOTTOM_WEAKENED = {160, 175, 60.0f};
    struct Row
    {
        const char* Case;
        std::vector<Echo> Multiples;
        bool Adaptive;
        int WeakenedFrom;  // the first weakened ping; then every WEAKENED_EVERY
    };
    const int WEAKENED_EVERY = 10;
    // Answered by then, and from the second ping after a weakened one on.
    const int FOUND_BY = 12;
    const int AGAIN_AFTER = 2;
    const Row rows[] = {
        {"second echo, weakened before it is answered", {SECOND}, false, 0},
        {"second echo, weakened before it is answered, adaptive", {SECOND}, true, 0},
        {"second echo", {SECOND}, false, 5},
        {"second echo, adaptive", {SECOND}, true, 5},
        {"second and third echo", {SECOND, THIRD}, false, 5},
        {"second and third echo, adaptive", {SECOND, THIRD}, true, 5},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        std::string answers;
        bool missed = false;
        int lastWeakened = -WEAKENED_EVERY;
        for (int ping = 0; ping < 60; ++ping)
        {
            const bool weakened = ping >= row.WeakenedFrom && (ping - row.WeakenedFrom) % WEAKENED_EVERY == 0;
            lastWeakened = weakened ? ping : lastWeakened;
            std::vector<Echo> echoes = row.Multiples;
            echoes.push_back(weakened ? BOTTOM_WEAKENED : BOTTOM);
            const int answer = PingAndSelect(row.Adaptive, echoes);
            answers += " " + std::to_string(ping) + ":" + (answer == NONE ? "none" : std::to_string(answer));
            missed = missed || (answer != NONE && answer != 1000) ||
                     (answer != 1000 && ping >= FOUND_BY && ping - lastWeakened >= AGAIN_AFTER);
        }
        EXPECT_FALSE(missed) << "answers (ping:cm):" << answers;
    }
}

// A layer appearing over an established bottom as the bottom turns soft:
// its echo now fades over metres, longer than the layer's, to the ping's
// end or not. A weaker layer (not at the half or third) is never answered
// while the bottom is there (it was, once it had its hits, as the bottom's
// long echo was not taken for a stronger return beneath it: VX470 seed 4
// of the depth sweep, a layer at 6.19 m about half as strong as a soft
// bottom ramping from 13.89 to 14.12 m); nor is one at the half or third
// stronger than the bottom, but not as much as a return whose multiple the
// bottom would be (nor could the bottom's long echo be the multiple of the
// layer's short one): the layer was answered, neither it nor the bottom of
// the shape of the other.
TEST_F(PotentialBottomsTest, ALayerOverASoftBottomIsNeverAnswered)
{
    const Echo LAYER = {90, 95, 55.0f};  // 562 cm: neither the half nor the third
    const Echo STRONGER_HALF = {80, 85, 133.0f};   // 500 cm
    const Echo STRONGER_THIRD = {53, 58, 133.0f};  // 331 cm
    struct Row
    {
        const char* Name;
        std::vector<Echo> Bottom;  // its peak, then its tail above half the peak
        Echo Layer;
    };
    const std::vector<Echo> SOFT_25M = {{160, 163, 100.0f}, {164, 560, 60.0f}};
    const std::vector<Echo> SOFT_TO_THE_END = {{160, 163, 100.0f}, {164, SAMPLES - 1, 60.0f}};
    const Row rows[] = {
        {"tail of 25 m", SOFT_25M, LAYER},
        {"tail to the ping's end", SOFT_TO_THE_END, LAYER},
        {"hard, for comparison", {{160, 163, 100.0f}}, LAYER},
        {"tail of 25 m, a stronger layer at its half", SOFT_25M, STRONGER_HALF},
        {"tail to the ping's end, a stronger layer at its half", SOFT_TO_THE_END, STRONGER_HALF},
        {"tail of 25 m, a stronger layer at its third", SOFT_25M, STRONGER_THIRD},
    };
    for (const bool adaptive : {false, true})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(adaptive ? "adaptive, " : "fixed, ") + row.Name);
            SetUp();
            int answer = Follow(adaptive, {BOTTOM}, 10);
            ASSERT_EQ(1000, answer);
            std::vector<Echo> echoes = row.Bottom;
            echoes.push_back(row.Layer);
            std::string answers;
            for (int ping = 0; ping < 40; ++ping)
            {
                answer = PingAndSelect(adaptive, echoes);
                if (answer != 1000 && answer != NONE)
                {
                    answers += " " + std::to_string(ping) + ":" + std::to_string(answer);
                }
            }
            EXPECT_EQ("", answers) << "answers not the bottom (ping:cm)";
            EXPECT_EQ(1000, answer) << "the bottom, still there";
        }
    }
}

// A return that starts within a soft bottom's echo, deeper than the
// bottom, is no move of the bottom's echo unless it is as strong as an echo
// of the bottom can be:
// - the bottom jumped shallower, and the ping holds its second echo, where
//   the old bottom's tail lay, but not yet its first (VX470 seed 23 of the
//   depth sweep: a soft 87.57 m bottom jumped to 46.88 m, and its second
//   echo at 93.80 m took the old candidate's hits and was shown at once);
// - the ping holds the bottom's echo with its tail broken into pieces (as
//   the interference filter leaves a soft bottom's tail in a ramp, the echo
//   dipping in the ping before: VX370 seed 111, a 15.33 m bottom shown at
//   15.75 m, a piece of its tail);
// while a bottom whose echo moved deeper within the old one, as strong or
// dipping, keeps its hits and is answered at its new depth at once.
TEST_F(PotentialBottomsTest, AReturnWithinASoftBottomsEchoIsNoMoveOfTheBottom)
{
    // 1000 cm, its tail to 1881 cm, short of its double (any return there
    // may be a bottom beneath it).
    const std::vector<Echo> SOFT = {{160, 163, 200.0f}, {164, 301, 90.0f}};
    // The new bottom at 562 cm, its second echo of its shape at 1125 cm
    // within the old tail.
    const std::vector<Echo> SECOND_ALONE = {{180, 183, 90.0f}, {184, 210, 40.0f}};
    const std::vector<Echo> JUMPED = {{90, 93, 200.0f}, {94, 120, 90.0f}, {180, 183, 90.0f}, {184, 210, 40.0f}};
    std::vector<Echo> pieces;
    for (unsigned first = 160; first < 300; first += 16)
    {
        pieces.push_back({first, first + 10, 90.0f});
    }
    const std::vector<Echo> MOVED = {{165, 168, 200.0f}, {169, 306, 90.0f}};          // 1031 cm
    const std::vector<Echo> MOVED_DIPPING = {{165, 168, 120.0f}, {169, 306, 54.0f}};  // its echo at 60 %
    struct Row
    {
        const char* Case;
        std::vector<std::vector<Echo>> Pings;  // after the bottom is followed; the last repeats
        std::vector<int> Depths;  // answers allowed besides none; the last, the answer at the end
        int FirstAnswer;          // at the first ping of the row, NONE: none or any allowed
    };
    const Row rows[] = {
        {"the second echo of a shallower bottom, its first not yet in the ping", {SECOND_ALONE, JUMPED},
         {1000, 562}, NONE},
        {"the tail broken into pieces", {pieces, SOFT}, {1000}, 1000},
        {"the bottom moved within its echo", {MOVED}, {1031}, 1031},
        {"the bottom moved within its echo, dipping", {MOVED_DIPPING, MOVED}, {1031}, 1031},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        int answer = Follow(true, SOFT, 12);
        ASSERT_EQ(1000, answer);
        std::string wrong;
        for (size_t ping = 0; ping < 30; ++ping)
        {
            answer = PingAndSelect(true, row.Pings[std::min(ping, row.Pings.size() - 1)]);
            if (answer != NONE && std::find(row.Depths.begin(), row.Depths.end(), answer) == row.Depths.end())
            {
                wrong += " " + std::to_string(ping) + ":" + std::to_string(answer);
            }
            if (ping == 0 && row.FirstAnswer != NONE)
            {
                EXPECT_EQ(row.FirstAnswer, answer) << "at the row's first ping";
            }
        }
        EXPECT_EQ("", wrong) << "answers at another depth (ping:cm)";
        EXPECT_EQ(row.Depths.back(), answer) << "at the end";
    }
}

TEST_F(PotentialBottomsTest, StrongestBottomIsTheConfirmedCandidateOfMostEnergy)
{
    // 1600 at 1000 cm, 3200 at 2500 cm (an echo as strong and twice as
    // long: a layer's, were it stronger than the bottom).
    const Echo LONG_2500 = {400, 431, 100.0f};
    for (int ping = 1; ping <= 7; ++ping)
    {
        SCOPED_TRACE(ping);
        ASSERT_EQ(0, Fixed(Ping({BOTTOM, LONG_2500})));
        EXPECT_EQ(ping >= 7 ? 2500 : NONE, m_Bottoms->GetStrongestBottom());
    }

    // The shallow one grows to (1600 + 6400) / 2; a new, louder echo at
    // 3750 cm has too few hits to count. The answer is the shallow one's
    // depth, never an average of the two echoes' depths.
    ASSERT_EQ(0, Fixed(Ping({{160, 175, 400.0f}, LONG_2500, {600, 615, 500.0f}})));
    EXPECT_EQ(1000, m_Bottoms->GetStrongestBottom());

    // Back to (4000 + 1600) / 2 against 3200: the deep one's depth again.
    ASSERT_EQ(0, Fixed(Ping({BOTTOM, LONG_2500})));
    EXPECT_EQ(2500, m_Bottoms->GetStrongestBottom());

    EXPECT_EQ(1000, m_Bottoms->SelectShallowestBottom());
    EXPECT_EQ(1000, m_Bottoms->GetSelectedBottom());
}

TEST_F(PotentialBottomsTest, FailedWritesAreLoggedAndTheNextPingWritesAgain)
{
    Fixed(Ping({BOTTOM}));
    m_Factory.ClearEvents();

    m_Factory.FailWriteOpens(1, FILE_ACCESS_DENIED);
    EXPECT_EQ(FILE_ACCESS_DENIED, Fixed(Ping({BOTTOM})));
    std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EVENT_LEVEL_WARNING, events[0].Level);
    EXPECT_EQ(FILE_ACCESS_DENIED, events[0].Code);
    EXPECT_EQ("CDatabasePotentialBottoms::AddData", events[0].Function);
    EXPECT_EQ("Failed to write PotentialBottom database, will try again next Ping", events[0].Text);
    EXPECT_EQ("1\n-2147483648\n0,1000,1093,1600,1,100,0,\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
    EXPECT_EQ((std::vector<std::vector<long>>{{1000, 1093, 4}}), Summary());

    m_Factory.ClearEvents();
    m_Factory.FailStreamWritesFrom(1);
    EXPECT_EQ(FAILED_TO_WRITE_FILE_CONTENTS, Fixed(Ping({BOTTOM})));
    events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(EVENT_LEVEL_ERROR, events[0].Level);
    EXPECT_EQ("CDatabasePotentialBottoms::writeDB()", events[0].Function);
    EXPECT_EQ("failed to write contents", events[0].Text);
    EXPECT_EQ(EVENT_LEVEL_WARNING, events[1].Level);
    EXPECT_EQ(FAILED_TO_WRITE_FILE_CONTENTS, events[1].Code);
    EXPECT_EQ("CDatabasePotentialBottoms::AddData", events[1].Function);
    EXPECT_EQ("", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE)) << "never a partial list";

    m_Factory.ClearEvents();
    EXPECT_EQ(0, Fixed(Ping({BOTTOM})));
    EXPECT_EQ("1\n-2147483648\n0,1000,1093,1600,10,100,0,\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(PotentialBottomsTest, FileLockedByAnotherProcessIsWrittenWithTheNextPing)
{
    Fixed(Ping({BOTTOM}));
    {
        vxtest::LockHolder reader(m_Tree.Path(POTENTIAL_BOTTOMS_FILE), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(reader.Held());
        vxtest::StdoutCapture quiet;
        EXPECT_EQ(FILE_ACCESS_DENIED, Fixed(Ping({BOTTOM})));
        const std::string console = quiet.Stop();
        EXPECT_NE(std::string::npos, console.find("locked by " + std::to_string(reader.Pid()))) << console;
    }
    EXPECT_TRUE(m_Factory.HasEvent(FILE_ACCESS_DENIED,
                                   "Failed to write PotentialBottom database, will try again next Ping"));
    EXPECT_EQ("1\n-2147483648\n0,1000,1093,1600,1,100,0,\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
    EXPECT_EQ(0, Fixed(Ping({BOTTOM})));
    EXPECT_EQ("1\n-2147483648\n0,1000,1093,1600,7,100,0,\n", m_Tree.ReadFile(POTENTIAL_BOTTOMS_FILE));
}

TEST_F(PotentialBottomsTest, FileNameFollowsTheExtensionAndStaysInItsDirectory)
{
    CDatabasePotentialBottoms primary(&m_Factory, "Primary");
    CDatabasePotentialBottoms none(&m_Factory, nullptr);
    EXPECT_EQ(m_Tree.NonPersisted() + "/PotentialBottomsPrimary.txt", primary.GetDBFilePath());
    EXPECT_EQ(m_Tree.NonPersisted() + "/PotentialBottoms.txt", none.GetDBFilePath());
    EXPECT_TRUE(m_Tree.Exists("nonpersisted/PotentialBottoms.txt"));

    CDatabasePotentialBottoms escape(&m_Factory, "/../../escape");
    EXPECT_EQ(EINVAL, escape.GetErrorCode());
    EXPECT_FALSE(m_Tree.Exists("escape.txt"));
}

TEST_F(PotentialBottomsTest, MissingDirectoryIsReportedAtConstruction)
{
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("absent"));
    m_Factory.ClearEvents();

    CDatabasePotentialBottoms bottoms(&m_Factory, "_1");

    EXPECT_EQ(ENOENT, bottoms.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EVENT_LEVEL_ERROR, events[0].Level);
    EXPECT_EQ("CDatabasePotentialBottoms constructor", events[0].Function);
    EXPECT_EQ("failed to write to DB", events[0].Text);
}

// Pings the search cannot use age the list and are written; nothing is
// read outside the samples.
TEST_F(PotentialBottomsTest, UnusablePingsOnlyAgeTheList)
{
    struct Row
    {
        const char* Case;
        double Dps;
        size_t Bytes;  // of the view over a 1024-float ping holding the bottom
        int Range;
        std::vector<std::vector<long>> Expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<long>> aged = {{1000, 1093, 2}};
    const Row rows[] = {
        {"no distance per sample", 0.0, SAMPLES * 4, 0, aged},
        {"negative distance", -0.0625, SAMPLES * 4, 0, aged},
        {"distance not a number", nan, SAMPLES * 4, 0, aged},
        {"infinite distance", inf, SAMPLES * 4, 0, aged},
        {"empty view", DPS, 0, 0, aged},
        {"three bytes", DPS, 3, 0, aged},
        // Both searches find the bottom cut at the last whole sample, 169.
        {"a part float at the end is no sample: 170 samples", DPS, 170 * 4 + 3, 1062, {{1000, 1065, 10}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        SetUp();
        ASSERT_EQ(0, Fixed(Ping({BOTTOM})));
        ASSERT_EQ(0, Fixed(Ping({BOTTOM})));
        // A copy no longer than the view needs, so reading past it is caught.
        const std::vector<float> full = Ping({BOTTOM});
        std::vector<float> copy(std::max<size_t>((row.Bytes + 3) / 4, 1));
        std::memcpy(copy.data(), full.data(), row.Bytes);
        const Buffer_Bytes_T view(reinterpret_cast<uint8_t*>(copy.data()), row.Bytes);

        EXPECT_EQ(0, m_Bottoms->AddData(*m_Settings, 0, view, row.Dps));
        EXPECT_EQ(0, m_Bottoms->AddData(*m_Settings, BURST_SAMPLES, view, row.Dps, OFFSET, RISE, HYSTERESIS,
                                        NEAR_ZONE_CM, true));

        EXPECT_EQ(row.Range, m_Bottoms->GetRangeOfLastPing());
        EXPECT_EQ(row.Expected, Summary());
    }
}

}
