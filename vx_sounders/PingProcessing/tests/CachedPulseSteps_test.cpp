// Burst, chirp table and correlation filter steps of the cached models on a
// real FPGA cache: the chirp entry count is capped at 4096 half-cycles, the
// tables are rebuilt only on their change flags, and a burst of 0 keeps the
// stored tables with one log line.

#include "CachedSamplingSteps.h"
#include "CalculateChirpTable.h"
#include "CalculateCorrelationFilter.h"
#include "FrequencySteps.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "RecordingFactory.h"
#include "Ruved4PingParameters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

class CachedPulseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(m_Cache.SetWorkingDepth(0, 1000), 0);
        m_Cache.SetFilterBandSettings(BASEBAND_FILTER_BANDS[0]);
        m_Cache.SetBasebandFilterSubSample(24);
        m_Cache.SetBurstLengthScalePercent(100);
        m_Cache.SetFrequencies(500, 0, 500, 500, 50, 0);  // CW 50 kHz
    }
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    bool m_TreeInUse = (m_Env.UseTree(m_Tree), true);  // before the records
    CDatabaseFPGACache m_Cache{&m_Factory, ""};
    CDatabaseAlgorithmSettings m_Algorithm{&m_Factory, ""};
};

TEST_F(CachedPulseTest, BurstChirpAndCorrelationFollowTheirFlags)
{
    Ruved4PingParameters_T p{};
    p.ManualBurst = 255;  // the longest burst: more half-cycles than the table holds
    m_Algorithm.Settings().m_BurstLengthFactor = 10000;
    CCalculateBurstLength burst;
    EXPECT_EQ(1, burst.Calculate(p, &m_Algorithm, 15000, &m_Cache, &m_Factory));
    EXPECT_EQ(m_Cache.GetChirpTableEntryCount(), 4096);
    EXPECT_NEAR(m_Cache.GetCurrentBurstLengthValueInSec(), 4096 / 100000.0, 1e-12);

    CCalculateChirpTable chirp;
    EXPECT_EQ(1, chirp.Calculate(p, &m_Cache, &m_Factory));
    EXPECT_EQ(m_Cache.GetChirpTable().size(), 4096u);
    CCalculateCorrelationFilter correlation;
    EXPECT_EQ(1, correlation.Calculate(&m_Cache, &m_Factory));
    EXPECT_FALSE(m_Cache.GetCorrelationFilterTable().empty());

    // Same inputs again: the flags clear, then nothing is rebuilt.
    for (int pass = 0; pass < 2; ++pass)
    {
        m_Cache.SetFrequencies(500, 0, 500, 500, 50, 0);
        burst.Calculate(p, &m_Algorithm, 15000, &m_Cache, &m_Factory);
        chirp.Calculate(p, &m_Cache, &m_Factory);
        correlation.Calculate(&m_Cache, &m_Factory);
    }
    EXPECT_EQ(0, chirp.Calculate(p, &m_Cache, &m_Factory));
    EXPECT_EQ(0, correlation.Calculate(&m_Cache, &m_Factory));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(CachedPulseTest, ZeroFrequenciesKeepTheBurstAndReportOnce)
{
    Ruved4PingParameters_T p{};
    p.ManualBurst = 50;
    m_Cache.SetFrequencies(0, 0, 0, 0, 0, 0);
    const int32_t count = m_Cache.GetChirpTableEntryCount();
    CCalculateBurstLength burst;
    EXPECT_EQ(0, burst.Calculate(p, &m_Algorithm, 15000, &m_Cache, &m_Factory));
    EXPECT_EQ(0, burst.Calculate(p, &m_Algorithm, 15000, &m_Cache, &m_Factory));
    EXPECT_EQ(m_Cache.GetChirpTableEntryCount(), count);
    EXPECT_EQ(m_Factory.Events().size(), 1u);
}

}
