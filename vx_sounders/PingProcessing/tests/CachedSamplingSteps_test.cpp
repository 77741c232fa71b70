// The sampling and receive-filter steps of the cached models: the display
// range at the 16384-sample block edge, with sub-sampling off, and clamped
// to the receive buffers with a log line; samples to process; the filter
// band choice and narrowing; filter delay and selection on the FPGA cache.

#include "CachedSamplingSteps.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "DatabaseVX570PingMetaData.h"
#include "RecordingFactory.h"
#include "SamplingSteps.h"
#include "Ruved4PingParameters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

const double RATE = 1082000.0;
const double D0 = 15000 * 0.05 / RATE * 24;  // m per decimated sample

TEST(DisplayRange, BlockEdgesAndTheSubSamplingSetting)
{
    struct Row
    {
        int32_t depth;
        int32_t setting;
        uint8_t rate;
        uint32_t samples;
    };
    // One decimated sample covers 750 m/s / 1082000 x 24 = 0.016636 m, half the speed because the
    // sound travels both ways. So 272.56 m is 16383.9 samples and 272.59 m is 16385.7, one depth
    // on either side of the block edge.
    const Row rows[] = {
        {27256, 3, 0, 16384},  // h rounds up to 16384: one block
        {27259, 3, 1, 8192},   // 16385 rounds to 16400: two blocks, every second sample
        {27259, 4, 0, 16400},  // sub-sampling off
        {27259, -1, 0, 16400},
        {1000, 0, 0, 608},
    };
    for (const Row& r : rows)
    {
        // Fresh for each row, so a field that Compute leaves unset reads 0 and not the previous
        // row's value.
        CCalculateDisplayRange::Range_T range{};
        ASSERT_TRUE(CCalculateDisplayRange::Compute(15000, RATE, 24, 0, r.depth, r.setting, range));
        EXPECT_EQ(range.m_SubSampleRate, r.rate) << r.depth << " " << r.setting;
        // Sub-sample rate 1 keeps every second sample, so each stored sample covers twice the
        // distance, 0.033272 m.
        EXPECT_DOUBLE_EQ(range.m_DistancePerSample_m, 15000 * 0.05 * (r.rate + 1) / RATE * 24);
        EXPECT_EQ(range.m_SamplesToReceive, r.samples) << r.depth << " " << r.setting;
        // Sample counts are whole multiples of 16: 10 m is 601.1 samples and becomes 608 = 38 x
        // 16.
        EXPECT_EQ(range.m_SamplesToReceive % 16, 0u);
        EXPECT_FALSE(range.m_Clamped);
    }
    CCalculateDisplayRange::Range_T range{};
    ASSERT_TRUE(CCalculateDisplayRange::Compute(15000, RATE, 24, 20, 1000, 0, range));
    EXPECT_EQ(range.m_SampleDelay, 20u);
    // A zero speed, sample rate or decimation leaves no usable distance per sample; Compute
    // answers false for each of them.
    EXPECT_FALSE(CCalculateDisplayRange::Compute(0, RATE, 24, 0, 1000, 0, range));
    EXPECT_FALSE(CCalculateDisplayRange::Compute(15000, 0.0, 24, 0, 1000, 0, range));
    EXPECT_FALSE(CCalculateDisplayRange::Compute(15000, RATE, 0, 0, 1000, 0, range));
    (void)D0;
}

TEST(SamplesToProcess, LimitedByReceiveAndSubSampling)
{
    // 1000 cm at 0.1 m per sample is 100 samples plus one, well below the 4000 received.
    EXPECT_EQ(CCalculateNumberOfSamplesToProcess::Compute(1000, 0.1, 4000, 10, 0), 101u);
    // The sample delay comes off the received count first, so 60 - 10 = 50 limits the result.
    EXPECT_EQ(CCalculateNumberOfSamplesToProcess::Compute(1000, 0.1, 60, 10, 0), 50u);
    // With sub-sampling on, the count stops at one block of 16384; the next line has the same
    // depth without it and gets the full 20001.
    EXPECT_EQ(CCalculateNumberOfSamplesToProcess::Compute(20000, 0.01, 30000, 0, 1), 0x4000u);
    EXPECT_EQ(CCalculateNumberOfSamplesToProcess::Compute(20000, 0.01, 30000, 0, 0), 20001u);
    // Fewer samples than the delay must give 0; an unsigned 5 - 10 would otherwise wrap to a huge
    // count.
    EXPECT_EQ(CCalculateNumberOfSamplesToProcess::Compute(1000, 0.1, 5, 10, 0), 0u);
}

TEST(FilterBand, NearestBandAndNarrowing)
{
    struct Row
    {
        uint16_t low, high;
        int band;
        uint16_t narrowedLow, narrowedHigh;
    };
    // The chosen band also clips the request: 200..900 on band 0 becomes 240..800, while
    // 1000..1300 already fits band 1 and stays as it is.
    const Row rows[] = {{1000, 1300, 1, 1000, 1300}, {200, 900, 0, 240, 800}, {2000, 2600, 2, 2000, 2550},
                        {500, 1000, 0, 500, 800}};
    for (const Row& r : rows)
    {
        // PickFilterBand narrows its arguments in place, so it gets copies and the row keeps the
        // request for the failure text.
        uint16_t low = r.low;
        uint16_t high = r.high;
        EXPECT_EQ(PickFilterBand(low, high), r.band) << r.low << ".." << r.high;
        EXPECT_EQ(low, r.narrowedLow) << r.low << ".." << r.high;
        EXPECT_EQ(high, r.narrowedHigh) << r.low << ".." << r.high;
    }
}

class CachedStepsTest : public ::testing::Test
{
protected:
    // SetUp is early enough here because the tests build their records in their own bodies, after
    // it has run.
    void SetUp() override { m_Env.UseTree(m_Tree); }
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(CachedStepsTest, DisplayRangeIsClampedToTheReceiveBuffersAndLogged)
{
    CDatabaseFPGACache cache(&m_Factory, "");
    ASSERT_GE(cache.SetWorkingDepth(0, 400000), 0);
    cache.SetFilterBandSettings(BASEBAND_FILTER_BANDS[0]);
    cache.SetBasebandFilterSubSample(24);
    CDatabaseAlgorithmSettings algorithm(&m_Factory, "");
    // Setting 4 turns sub-sampling off, so 4000 m needs about 240444 samples and the step cannot
    // shorten that by skipping some.
    algorithm.Settings().m_SubSampleMode = 4;
    // Drops whatever building and filling the records logged, so that the count of one below
    // belongs to the step alone.
    m_Factory.ClearEvents();
    CCalculateDisplayRange step;
    step.Calculate(15000, &algorithm, &cache, &m_Factory);
    EXPECT_EQ(cache.GetNumberOfSamplesToReceive(), int32_t(CCalculateDisplayRange::MAX_SAMPLES_TO_RECEIVE));
    ASSERT_EQ(m_Factory.Events().size(), 1u);
    EXPECT_EQ(m_Factory.Events()[0].Text, "Samples to receive clamped to the receive buffers");
    // Unchanged inputs: no change reported.
    EXPECT_EQ(0, step.Calculate(15000, &algorithm, &cache, &m_Factory));
}

TEST_F(CachedStepsTest, FilterDelaySelectionAndScalePercentages)
{
    CDatabaseFPGACache cache(&m_Factory, "");
    ASSERT_GE(cache.SetWorkingDepth(0, 1000), 0);
    cache.SetFilterBandSettings(BASEBAND_FILTER_BANDS[1]);
    cache.SetBasebandFilterSubSample(12);
    Ruved4PingParameters_T p{};
    p.FM = 0;
    CCalculateFilterDelay delay;
    delay.Calculate(p, &cache, &m_Factory);
    // The division is in integers: 125 / 24 = 5, so the delay is 13.
    EXPECT_EQ(cache.GetFilterDelay(), (126 - 1) / 24 + 8);
    CorrelationFilterSettings_T c{};
    c.m_Coefficients.resize(451);
    // The table must be stored before the FM delay is computed: its 451 coefficients take the
    // place of the 8, giving 5 + 451 = 456.
    cache.SetCorrelationTable(c);
    p.FM = 1;
    EXPECT_EQ(1, delay.Calculate(p, &cache, &m_Factory));
    EXPECT_EQ(cache.GetFilterDelay(), (126 - 1) / 24 + 451);

    CCalculateFilterSelection selection;
    p.ChannelFilter = 2;
    selection.Calculate(p, &cache);
    EXPECT_EQ(cache.GetFilterSelection(), 2);
    // A channel filter of 0 selects nothing new: the stored selection 2 stays and no change is
    // reported.
    p.ChannelFilter = 0;
    EXPECT_EQ(0, selection.Calculate(p, &cache));
    EXPECT_EQ(cache.GetFilterSelection(), 2);

    CCalculateScalePercentages scale;
    scale.Calculate(&cache);
    // The first call may still change the record; only the second shows that equal percentages
    // report no change.
    EXPECT_EQ(0, scale.Calculate(&cache));
    EXPECT_EQ(cache.GetPowerScalePercent(), 100);
    EXPECT_EQ(cache.GetBurstLengthScalePercent(), 100);

    CDatabaseVX570PingMetaData md(&m_Factory, 1);
    md.SetWorkingDepth(1000);
    scale.Calculate(&md);
    EXPECT_EQ(md.GetAuxScalePercent(), 100);
}

}
