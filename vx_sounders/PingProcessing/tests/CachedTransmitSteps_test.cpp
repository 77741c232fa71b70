// Transmit power, drive level (drive percent, boost byte) and the TVG table
// step of the cached models with its rebuild rule and worked tables.

#include "CachedTransmitSteps.h"
#include "CalculateTVGTable.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "RecordingFactory.h"
#include "Ruved4PingParameters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(TransmitPower, SmallerOfElementAndSensedPowerScaled)
{
    EXPECT_EQ(CCalculateTransmitPower::Compute(100, 1000, 0), 1);  // nothing sensed
    EXPECT_EQ(CCalculateTransmitPower::Compute(100, 600, 800), 600);
    EXPECT_EQ(CCalculateTransmitPower::Compute(50, 1000, 1000), 500);
}

TEST(DriveLevel, DrivePercentAndBoostByte)
{
    typedef CCalculateDriveLevel D;
    EXPECT_EQ(D::DrivePercent(0, 0, 1, 0, 2), 20);         // automatic boost at 0 cm
    EXPECT_EQ(D::DrivePercent(2, 0, 1, 0, 2), 100);        // heartbeat mode 2
    EXPECT_EQ(D::DrivePercent(0, 25000, 0, 50, 2), 50);    // depth percent 60, boost byte 50
    EXPECT_EQ(D::DrivePercent(0, 25000, 0, 255, 1), 100);  // converter mode: byte x 100 / 255
    EXPECT_EQ(D::DrivePercent(0, 25000, 0, 0, 2), 1);      // never below 1
    EXPECT_EQ(D::DrivePercent(0, 100000, 1, 0, 2), 100);
    EXPECT_EQ(D::BoostByte(72, 1000, 360), 187);  // V exactly 120
    EXPECT_EQ(D::BoostByte(1, 0, 0), 4);          // V below 3
    EXPECT_EQ(D::BoostByte(100, 1000, 1000), 187);
    EXPECT_EQ(D::BoostByte(50, 500, 100), 58);  // V = sqrt(50000) / 6
}

class CachedTvgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GE(m_Cache.SetWorkingDepth(0, 1000), 0); }
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    bool m_TreeInUse = (m_Env.UseTree(m_Tree), true);  // before the records
    CDatabaseFPGACache m_Cache{&m_Factory, ""};
    CDatabaseAlgorithmSettings m_Algorithm{&m_Factory, ""};
};

typedef std::vector<TVGTableEntry_T> Table;

TEST_F(CachedTvgTest, ManualLevelAndTheRebuildRule)
{
    CCalculateTVGTable tvg;
    Ruved4PingParameters_T p{};
    p.AutoTVG = 0;
    p.ManualTVG = 40;
    EXPECT_EQ(1, tvg.Calculate(15000, p, &m_Algorithm, 2, &m_Cache));
    EXPECT_EQ(m_Cache.GetTVGTable(), (Table{{1, 153}, {1, 0}}));
    EXPECT_EQ(m_Cache.GetTVGGainLevel(), 40);
    // The change flag asks once more; the equal table clears it.
    EXPECT_EQ(0, tvg.Calculate(15000, p, &m_Algorithm, 2, &m_Cache));
    EXPECT_FALSE(m_Cache.HasTVGTableChanged());
    EXPECT_EQ(0, tvg.Calculate(15000, p, &m_Algorithm, 2, &m_Cache));
    // Only the speed changed: rebuilt, but the flat table is equal.
    EXPECT_EQ(0, tvg.Calculate(14000, p, &m_Algorithm, 2, &m_Cache));
    p.ManualTVG = 255;  // converter mode 1: 100 %
    EXPECT_EQ(1, tvg.Calculate(14000, p, &m_Algorithm, 1, &m_Cache));
    EXPECT_EQ(m_Cache.GetTVGTable(), (Table{{1, 0}, {1, 0}}));
    EXPECT_EQ(m_Cache.GetTVGGainLevel(), 100);
    // Without converter mode 255 % is held at 100 %.
    EXPECT_EQ(0, tvg.Calculate(14000, p, &m_Algorithm, 2, &m_Cache));
    EXPECT_EQ(m_Cache.GetTVGTable(), (Table{{1, 0}, {1, 0}}));
}

TEST_F(CachedTvgTest, AutomaticLevelByDepthThreshold)
{
    CCalculateTVGTable tvg;
    Ruved4PingParameters_T p{};
    p.AutoTVG = 1;
    ASSERT_GE(m_Cache.SetWorkingDepth(0, 10000), 0);
    tvg.Calculate(15000, p, &m_Algorithm, 2, &m_Cache);
    EXPECT_EQ(m_Cache.GetTVGTable(), (Table{{1, 153}, {1, 0}}));  // T = 40
    ASSERT_GE(m_Cache.SetWorkingDepth(0, 10001), 0);
    EXPECT_EQ(1, tvg.Calculate(15000, p, &m_Algorithm, 2, &m_Cache));
    EXPECT_EQ(m_Cache.GetTVGTable(), (Table{{1, 204}, {1, 0}}));  // T = 20
    EXPECT_EQ(m_Cache.GetTVGGainLevel(), 20);
    EXPECT_GT(tvg.GetStepLength(), 0.0);
}

}
