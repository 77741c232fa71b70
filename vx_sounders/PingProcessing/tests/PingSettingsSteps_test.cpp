// The quantity steps of the ping settings calculation on their worked
// values: VX100 and Lumeko sampling, the VX100 chain from band to sample
// delay and burst correction, detection range, band rules with their
// no-wrap edges, TVG tables, windows, the correlation replica, chirp tables
// and Lumeko words; and the faults that keep the previous value and report
// once when they begin.

#include "CalculateChirpTable.h"
#include "CalculateCorrelationFilter.h"
#include "CalculateTVGTable.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "FrequencySteps.h"
#include "GainSteps.h"
#include "RecordingFactory.h"
#include "SamplingSteps.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace
{

class PingStepsTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    size_t EventsFrom(const char* Function) const
    {
        size_t n = 0;
        for (const auto& e : m_Factory.Events())
        {
            n += e.Function == Function ? 1 : 0;
        }
        return n;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(PingStepsTest, Vx100DecimationAndDistanceFollowThePreviousSampleCount)
{
    struct Row
    {
        int32_t depth;
        uint32_t previousSamples;
        uint32_t decimation;
    };
    const Row rows[] = {{610, 1024, 16}, {610, 993, 17}, {100, 993, 3}, {100000, 993, 2688}};
    for (const Row& row : rows)
    {
        CDatabasePingMetaData md(&m_Factory, 0);
        md.SetWorkingDepth(row.depth);
        md.SetNumberOfSamples(row.previousSamples);
        CCalculateDecimationRate().Calculate(&md);
        CCalculateDistancePerSample().Calculate(&md);
        EXPECT_EQ(md.GetDecimationRate(), row.decimation) << row.depth << " " << row.previousSamples;
        EXPECT_DOUBLE_EQ(md.GetDistancePerSample(), row.decimation * 0.0003746618);
    }
    CDatabasePingMetaData md(&m_Factory, 0);
    md.SetWorkingDepth(610);
    md.SetNumberOfSamples(993);
    CCalculateDecimationRate().Calculate(&md);
    CCalculateDistancePerSample().Calculate(&md);
    EXPECT_NEAR(md.GetDistancePerSample(), 0.0063692506, 1e-10);
}

TEST_F(PingStepsTest, LumekoSubSampleRateRoundsTheBlockCountUp)
{
    CDatabaseLumekoPingMetaData md(&m_Factory, 0);
    md.SetWorkingDepth(2000);  // x = 4403
    CCalculateNumberOfSamples().Calculate(&md);
    CCalculateDecimationRate().Calculate(&md);
    CCalculateDistancePerSample().Calculate(&md);
    EXPECT_EQ(md.GetNumberOfSamples(), 1024u);
    EXPECT_EQ(md.GetSubSampleRate(), 4u);
    EXPECT_DOUBLE_EQ(md.GetDistancePerSample(), 5 * 0.004542084507042253);
    md.SetWorkingDepth(931);  // x = 2049: three blocks
    CCalculateDecimationRate().Calculate(&md);
    EXPECT_EQ(md.GetSubSampleRate(), 2u);
    md.SetWorkingDepth(930);  // x = 2047: two blocks
    CCalculateDecimationRate().Calculate(&md);
    EXPECT_EQ(md.GetSubSampleRate(), 1u);
}

// The FPGA's sub-sample rate register is one byte: deeper working depths
// are sampled at its most, 256 sub-samples a sample (1190.6 m in 1024
// samples), and measured with that same sampling.
TEST_F(PingStepsTest, LumekoSubSampleRateStaysWithinItsRegister)
{
    struct Row_T
    {
        int32_t m_Depth_cm;
        uint32_t m_Rate;
    };
    const Row_T rows[] = {{119000, 255}, {119070, 255}, {120000, 255}, {300000, 255}, {304800, 255}, {118900, 255},
                          {118600, 254}};
    for (const Row_T& row : rows)
    {
        CDatabaseLumekoPingMetaData md(&m_Factory, 0);
        md.SetWorkingDepth(row.m_Depth_cm);
        CCalculateNumberOfSamples().Calculate(&md);
        CCalculateDecimationRate().Calculate(&md);
        CCalculateDistancePerSample().Calculate(&md);
        EXPECT_EQ(row.m_Rate, md.GetSubSampleRate()) << row.m_Depth_cm;
        EXPECT_DOUBLE_EQ((row.m_Rate + 1) * 0.004542084507042253, md.GetDistancePerSample()) << row.m_Depth_cm;
    }
}

// Band 500..1000, manual bandwidth 50 %, position 50 %, burst byte 51,
// speed count 15000, working depth 610 cm, the second ping (993 samples).
TEST_F(PingStepsTest, Vx100ChainFromBandToSampleDelayAndCorrections)
{
    CDatabasePingMetaData md(&m_Factory, 0);
    md.SetChannel(0);
    Ruved4PingParameters_T p{};
    p.ManualBandwidth = 50;
    p.ManualFreq = 50;
    p.AutoBurst = 0;
    p.ManualBurst = 51;
    md.SetPingParams(p);
    md.SetWorkingDepth(610);
    md.SetRequestedDepth(610);
    md.SetNumberOfSamples(993);

    CCalculateFrequencies::Band_T band{};
    ASSERT_TRUE(CCalculateFrequencies::Compute(500, 1000, 610, 0, 50, 50, false, false, 15000, band));
    EXPECT_EQ(band.m_Start, 625);
    EXPECT_EQ(band.m_End, 875);
    EXPECT_EQ(band.m_BandwidthPercent, 50);
    md.SetStartFreq(band.m_Start * 100.0);
    md.SetEndFreq(band.m_End * 100.0);

    CCalculateDecimationRate().Calculate(&md);
    CCalculateDistancePerSample().Calculate(&md);
    CCalculateBurstLength().Calculate(&md, 15000, &m_Factory);
    CCalculateNumberOfSamples().Calculate(&md);
    CCalculateStartSample().Calculate(&md);
    CCalculateNumberOfSamplesToProcess().Calculate(&md);
    CCalculateNumberOfSamplesToDisplay().Calculate(&md);
    CCalculateSteppedAnalogueGain().Calculate(&md);
    CCalculateSampleDelay().Calculate(&md, 15000, 0, &m_Factory);
    CCalculateCorrectionFactors().Calculate(&md, &m_Factory);

    EXPECT_EQ(md.GetNumberOfFullCycles(), 41u);  // 82 half-cycles
    EXPECT_NEAR(md.GetCurrentBurstLengthValueInSec(), 546.667e-6, 1e-9);
    EXPECT_EQ(md.GetSampleDelay(), 58u);
    EXPECT_NEAR(md.GetBurstLengthCorrectionFactor(), 7.2618, 1e-4);
    EXPECT_EQ(md.GetCalculatedSteppedAnalogueGain(), 8);
    EXPECT_FLOAT_EQ(md.GetSteppedGainCorrectionFactor(), 0.0f);
    EXPECT_EQ(md.GetNumberOfSamples(), 993u);
    EXPECT_EQ(md.GetNumberOfSamplesToProcess(), 993u);
    EXPECT_EQ(md.GetNumberOfSamplesToDisplay(), 958u);  // 6.1 m / 0.00637 m + 1
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(PingStepsTest, ZeroSpeedOrFrequenciesKeepThePreviousValueAndReport)
{
    CDatabasePingMetaData md(&m_Factory, 0);
    md.SetDistancePerSample(0.006);
    md.SetSampleDelay(77);
    CCalculateSampleDelay delay;
    delay.Calculate(&md, 0, 0, &m_Factory);
    delay.Calculate(&md, 0, 0, &m_Factory);  // the same fault: not reported again
    EXPECT_EQ(md.GetSampleDelay(), 77u);
    EXPECT_EQ(EventsFrom("CCalculateSampleDelay::Calculate"), 1u);
    delay.Calculate(&md, 15000, 0, &m_Factory);
    EXPECT_NE(md.GetSampleDelay(), 77u);
    delay.Calculate(&md, 0, 0, &m_Factory);  // a new fault after a good ping
    EXPECT_EQ(EventsFrom("CCalculateSampleDelay::Calculate"), 2u);

    md.SetStartFreq(0.0);
    md.SetEndFreq(0.0);
    md.SetNumberOfFullCycles(41);
    CCalculateBurstLength().Calculate(&md, 15000, &m_Factory);
    EXPECT_EQ(md.GetNumberOfFullCycles(), 41u);
    EXPECT_EQ(EventsFrom("CCalculateBurstLength::Calculate"), 1u);

    CDatabaseLumekoPingMetaData lumeko(&m_Factory, 0);
    lumeko.SetStartFreq(0);
    lumeko.SetEndFreq(0);
    lumeko.SetBasebandCentreFreq(1234);
    lumeko.SetChirpStartFreq(99);
    CCalculateBasebandFilter().Calculate(&lumeko, &m_Factory);
    CCalculateChirpTable().Calculate(&lumeko, &m_Factory);
    EXPECT_EQ(lumeko.GetBasebandCentreFreq(), 1234u);
    EXPECT_EQ(lumeko.GetChirpStartFreq(), 99u);
    EXPECT_EQ(EventsFrom("CCalculateBasebandFilter::Calculate"), 1u);
    EXPECT_EQ(EventsFrom("CCalculateChirpTable::Calculate"), 1u);

    CCalculateFrequencies::Band_T band{1, 2, 3};
    EXPECT_FALSE(CCalculateFrequencies::Compute(500, 1000, 610, 1, 50, 50, false, true, 0, band));
}

// A burst of 0 (no band on the selected element, so no frequencies and no
// burst) has no burst-length correction: the record keeps the previous
// finite one (0 on a fresh record), the total follows it, and the fault is
// reported once per episode. Bursts of 0, below 0 and NaN, in turn.
template <typename RECORD>
void ZeroBurstKeepsTheCorrection(vxtest::RecordingFactory& Factory, bool TotalWithBurst)
{
    const char* function = "CCalculateCorrectionFactors::Calculate";
    auto events = [&Factory, function]() {
        size_t n = 0;
        for (const auto& e : Factory.Events())
        {
            n += e.Function == function ? 1 : 0;
        }
        return n;
    };
    struct Row
    {
        float m_Burst;
        float m_BurstCorrection;
        size_t m_Events;
    };
    const float good = 546.667e-6f;
    const float x = float(-26.6 * std::log10(good * 975.609756097561));
    const Row rows[] = {
        {0.0f, 0.0f, 1},  // fresh record: 0 kept
        {0.0f, 0.0f, 1},  // the same episode: not reported again
        {good, x, 1},
        {0.0f, x, 2},     // a new episode keeps the last good value
        {-1e-3f, x, 2},
        {NAN, x, 2},
    };
    RECORD md(&Factory, 0);
    md.SetCalculatedSteppedAnalogueGain(16);  // s = 26.6 on the VX100
    const float s = float(CCalculateCorrectionFactors::SteppedGainCorrection(16));
    CCalculateCorrectionFactors corrections;
    for (const Row& row : rows)
    {
        md.SetCurrentBurstLengthValueInSec(row.m_Burst);
        corrections.Calculate(&md, &Factory);
        EXPECT_FLOAT_EQ(md.GetBurstLengthCorrectionFactor(), row.m_BurstCorrection) << row.m_Burst;
        EXPECT_FLOAT_EQ(md.GetSteppedGainCorrectionFactor(), s) << row.m_Burst;
        EXPECT_FLOAT_EQ(md.GetCorrectionFactor(), TotalWithBurst ? s + row.m_BurstCorrection : s) << row.m_Burst;
        EXPECT_EQ(events(), row.m_Events) << row.m_Burst;
    }
}

TEST_F(PingStepsTest, ZeroBurstKeepsTheBurstCorrectionOfTheVx100)
{
    ZeroBurstKeepsTheCorrection<CDatabasePingMetaData>(m_Factory, true);
}

TEST_F(PingStepsTest, ZeroBurstKeepsTheBurstCorrectionOfTheLumeko)
{
    ZeroBurstKeepsTheCorrection<CDatabaseLumekoPingMetaData>(m_Factory, false);
}

TEST_F(PingStepsTest, DetectionRange)
{
    EXPECT_EQ(CCalculateDetectionRange::Calculate(2000, 1000, 0.7), 28864);
    EXPECT_EQ(CCalculateDetectionRange::Calculate(9, 1000, 0.7), 0);  // below 1 kHz
    EXPECT_EQ(CCalculateDetectionRange::Calculate(2000, 0, 0.7), 0);
}

TEST(BandRules, Vx100AndLumekoBands)
{
    struct Row
    {
        uint16_t low, high;
        int32_t depth;
        uint8_t autoBandwidth, bandwidth, position;
        bool down, travel;
        uint16_t start, end;
        uint8_t percent;
    };
    const Row rows[] = {
        {500, 1000, 610, 0, 50, 50, false, false, 625, 875, 50},      // manual
        {500, 1000, 5000, 1, 0, 0, false, false, 500, 750, 50},       // automatic: lower half
        // VX200 down-sweep, o < 0.5; o = 1 - 0.8 lies just below 0.2, so m = 99
        {500, 1000, 8000, 1, 0, 0, true, false, 698, 599, 19},
        {500, 1000, 2000, 1, 0, 0, true, false, 1000, 600, 80},       // down-sweep from the top
        {500, 1000, INT_MIN, 1, 50, 50, false, false, 625, 875, 50},  // no depth: manual rule
        {10, 100, 610, 0, 100, 0, false, false, 0, 55, 100},          // never wraps below 0
        {65000, 65535, 610, 0, 255, 100, false, false, 64853, 65535, 255},  // nor above 65535
        {1000, 500, 610, 0, 50, 50, false, false, 1000, 1000, 50},    // inverted band: width 0
    };
    for (const Row& r : rows)
    {
        CCalculateFrequencies::Band_T band{};
        ASSERT_TRUE(CCalculateFrequencies::Compute(r.low, r.high, r.depth, r.autoBandwidth, r.bandwidth, r.position,
                                                   r.down, r.travel, 15000, band));
        EXPECT_EQ(band.m_Start, r.start) << r.low << ".." << r.high << " at " << r.depth;
        EXPECT_EQ(band.m_End, r.end) << r.low << ".." << r.high << " at " << r.depth;
        EXPECT_EQ(band.m_BandwidthPercent, r.percent) << r.low << ".." << r.high << " at " << r.depth;
    }
}

TEST(TvgTables, FlatTablesAndARamp)
{
    typedef std::vector<TVGTableEntry_T> Table;
    EXPECT_EQ(CCalculateTVGTable::FlatTable(40, 0.05), (Table{{1, 153}, {1, 0}}));
    EXPECT_EQ(CCalculateTVGTable::FlatTable(20, 0.05), (Table{{1, 204}, {1, 0}}));
    EXPECT_EQ(CCalculateTVGTable::FlatTable(100, 0.05), (Table{{1, 0}, {1, 0}}));
    // T beyond 0..100 (a converter-mode rescale gone wrong) is clamped.
    EXPECT_EQ(CCalculateTVGTable::FlatTable(150, 0.05), (Table{{1, 0}, {1, 0}}));
    EXPECT_EQ(CCalculateTVGTable::FlatTable(-5, 0.05), (Table{{1, 255}, {1, 0}}));
    EXPECT_EQ(CCalculateTVGTable::FlatTable(NAN, 0.05), (Table{{1, 255}, {1, 0}}));
    EXPECT_EQ(CCalculateTVGTable::BuildTable({{0, 0}, {1, 10}}, 0.1), (Table{{1, 0}, {10, 1}}));
    // Falling gain: increments stored as two's-complement bytes; a negative
    // delta never matches the stored byte, so each step is an entry.
    EXPECT_EQ(CCalculateTVGTable::BuildTable({{0, 10}, {0.3, 7}}, 0.1),
              (Table{{1, 10}, {1, 0xFF}, {1, 0xFF}, {1, 0xFF}}));
    // A long curve stops at the table limit.
    EXPECT_EQ(CCalculateTVGTable::BuildTable({{0, 0}, {2000, 255}, {4000, 0}}, 0.001).size(), 1023u);
}

TEST(Windows, KaiserAndTaper)
{
    EXPECT_NEAR(KaiserBeta(55), 5.10226, 1e-5);
    EXPECT_NEAR(CalculateWindow(WINDOW_COSINE_TAPER_10, 0, 0.05), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(CalculateWindow(WINDOW_COSINE_TAPER_10, 0, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(CalculateWindow(WINDOW_KAISER, 55, 0.5), 1.0);
    for (double x : {0.0, 0.3, 0.9, 1.0})
    {
        EXPECT_DOUBLE_EQ(CalculateWindow(WINDOW_KAISER, 21, x), 1.0) << x;
    }
    EXPECT_DOUBLE_EQ(CalculateWindow(7, 55, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(CalculateWindow(WINDOW_HANN, 0, 0.5), 1.0);
}

TEST(CorrelationReplica, ContinuousWave24kHz)
{
    CorrelationFilterSettings_T s{};
    ASSERT_TRUE(CCalculateCorrelationFilter::BuildReplica(24, 24000, 24000, 1082000, 0.01, s));
    EXPECT_EQ(s.m_Coefficients.size(), 451u);
    EXPECT_EQ(s.m_DownShift, 17);
    EXPECT_EQ(s.m_Scaling, 182);
    EXPECT_DOUBLE_EQ(s.m_ScaleFactor, 1.0);
    // CW: no phase, so the sine parts are 0 and the centre is full scale.
    EXPECT_EQ(s.m_Coefficients[225].m_I, 0);
    EXPECT_EQ(s.m_Coefficients[225].m_Q, 32767);
}

TEST(CorrelationReplica, TapCountAndRefusals)
{
    const double r = CCalculateCorrelationFilter::LUMEKO_SAMPLE_RATE_HZ;
    CorrelationFilterSettings_T s{};
    // base = 10 taps; T = 10 * 18 / r exactly gains the extra tap.
    ASSERT_TRUE(CCalculateCorrelationFilter::BuildReplica(18, 200000, 200000, r, 180.0 / r, s));
    EXPECT_EQ(s.m_Coefficients.size(), 11u);
    ASSERT_TRUE(CCalculateCorrelationFilter::BuildReplica(18, 200000, 200000, r, 175.0 / r, s));
    EXPECT_EQ(s.m_Coefficients.size(), 10u);
    // A single tap of a very short burst: tiny energy, the largest shift.
    ASSERT_TRUE(CCalculateCorrelationFilter::BuildReplica(18, 200000, 200000, r, 1e-9, s));
    EXPECT_EQ(s.m_Coefficients.size(), 1u);
    CorrelationFilterSettings_T kept{};
    kept.m_DownShift = 9;
    EXPECT_FALSE(CCalculateCorrelationFilter::BuildReplica(18, 200000, 200000, r, 0.0, kept));
    EXPECT_FALSE(CCalculateCorrelationFilter::BuildReplica(18, 200000, 200000, r, NAN, kept));
    EXPECT_FALSE(CCalculateCorrelationFilter::BuildReplica(0, 200000, 200000, r, 0.001, kept));
    EXPECT_EQ(kept.m_DownShift, 9);
    EXPECT_TRUE(kept.m_Coefficients.empty());
}

TEST(ChirpTables, ConstantFrequencyWorkedExample)
{
    typedef std::vector<ChirpTableEntry_T> Table;
    const Table expected = {{259, 172}, {0x903, 172}, {258, 172}, {0x903, 0}};
    Table t;
    ASSERT_TRUE(CCalculateChirpTable::BuildTable(100000, 100000, 4, 20e-6, 86560000, WINDOW_RECTANGULAR, t));
    EXPECT_EQ(t, expected);
    // An end below the start is a constant frequency at the start.
    ASSERT_TRUE(CCalculateChirpTable::BuildTable(100000, 90000, 4, 20e-6, 86560000, WINDOW_RECTANGULAR, t));
    EXPECT_EQ(t, expected);
}

TEST(ChirpTables, SweepEdgesAndRefusals)
{
    std::vector<ChirpTableEntry_T> t;
    ASSERT_TRUE(CCalculateChirpTable::BuildTable(80000, 160000, 400, 0.0016, 86560000, WINDOW_HANN, t));
    ASSERT_EQ(t.size(), 400u);
    // The Hann window is almost 0 at the ends: the shortest pulse, 3 ticks.
    EXPECT_EQ(t.front().m_PulseWord & 0x7FF, 2);
    EXPECT_EQ(t.back().m_GapWord, 0);
    for (const auto& e : t)
    {
        EXPECT_GE(e.m_PulseWord & 0x7FF, 2);
    }
    ASSERT_TRUE(CCalculateChirpTable::BuildTable(10000, 10000, 5000, 0.25, 86560000, WINDOW_RECTANGULAR, t));
    EXPECT_EQ(t.size(), 4096u);
    EXPECT_EQ(t.front().m_PulseWord & 0x7FF, 2047);  // long half-cycles limited
    std::vector<ChirpTableEntry_T> kept = {{5, 5}};
    EXPECT_FALSE(CCalculateChirpTable::BuildTable(0, 0, 4, 20e-6, 86560000, WINDOW_RECTANGULAR, kept));
    EXPECT_FALSE(CCalculateChirpTable::BuildTable(100000, 100000, 4, 0, 86560000, WINDOW_RECTANGULAR, kept));
    EXPECT_EQ(kept.size(), 1u);
}

TEST(ChirpTables, LumekoWords)
{
    CCalculateChirpTable::LumekoWords_T w{};
    ASSERT_TRUE(CCalculateChirpTable::LumekoWords(2000, 2000, 40, w));
    EXPECT_EQ(w.m_StartFreq, 12098499u);
    EXPECT_EQ(w.m_Increment, 0u);
    ASSERT_TRUE(CCalculateChirpTable::LumekoWords(1000, 2000, 40, w));
    EXPECT_GT(w.m_Increment, 0u);
    ASSERT_TRUE(CCalculateChirpTable::LumekoWords(2000, 1000, 40, w));
    EXPECT_GT(w.m_Increment, 0x80000000u);  // a down-sweep: negative step
    EXPECT_FALSE(CCalculateChirpTable::LumekoWords(0, 2000, 40, w));
}

}
