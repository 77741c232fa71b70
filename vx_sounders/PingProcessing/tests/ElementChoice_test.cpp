// The element band rule of the cached models (CW and FM, narrowed to the
// band, empty bands refused), the element choice by detection range, and
// the VX370 frame: a third ping with no new input changes nothing and leaves
// the cache dump alone.

#include "CalculatePingSettings.h"
#include "ElementChoice.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

TEST(CachedBand, ContinuousWaveAndChirp)
{
    struct Row
    {
        uint16_t low, high;
        uint8_t position;
        uint16_t bandwidth;
        bool fm;
        uint16_t start, centre, end, width;
        uint8_t positionPercent, bandwidthPercent;
    };
    const Row rows[] = {
        {1000, 1300, 50, 0, false, 1150, 1150, 1150, 0, 50, 0},  // CW: one frequency
        {1000, 1100, 50, 40, true, 1000, 1020, 1040, 40, 50, 40}, // FM, broadband, 40 %
        {1000, 1100, 50, 0, true, 1000, 1000, 1000, 0, 50, 0},    // FM, not broadband
        {1000, 1100, 100, 0, false, 1100, 1100, 1100, 0, 100, 0}, // top of the band
        {1000, 1100, 90, 50, false, 1080, 1090, 1100, 20, 90, 20},
    };
    for (const Row& r : rows)
    {
        CachedBand_T b{};
        ASSERT_TRUE(ComputeCachedBand(r.low, r.high, r.position, r.bandwidth, r.fm, b));
        EXPECT_EQ(b.m_Start, r.start) << r.low << " " << int(r.position);
        EXPECT_EQ(b.m_Centre, r.centre) << r.low << " " << int(r.position);
        EXPECT_EQ(b.m_End, r.end) << r.low << " " << int(r.position);
        EXPECT_EQ(b.m_Bandwidth, r.width) << r.low << " " << int(r.position);
        EXPECT_EQ(b.m_FrequencyPercent, r.positionPercent);
        EXPECT_EQ(b.m_BandwidthPercent, r.bandwidthPercent);
    }
    CachedBand_T b{};
    EXPECT_FALSE(ComputeCachedBand(1000, 1000, 50, 0, false, b));  // equal limits: no position
    EXPECT_FALSE(ComputeCachedBand(1100, 1000, 50, 0, false, b));
}

class ElementChoiceTest : public ::testing::Test
{
protected:
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    bool m_TreeInUse = (m_Env.UseTree(m_Tree), true);  // before the records
};

TEST_F(ElementChoiceTest, ManualElementAndNoUsableElement)
{
    CDatabaseTransducerIdMessage transducer(&m_Factory);  // no bands
    CElementChoice choice;
    choice.Survey(&transducer, 1000, 0.7);
    EXPECT_EQ(choice.GetElement(0).m_Centre, CElementChoice::NO_CENTRE);
    EXPECT_EQ(choice.Choose(3, 0, 1, 255, 0xFFFF, 0, 1000, &transducer, 0.7), 1);
    EXPECT_EQ(choice.Choose(3, 1, 1, 255, 0xFFFF, 0, 1000, &transducer, 0.7), CElementChoice::NO_ELEMENT);
}

TEST_F(ElementChoiceTest, Vx370SecondPingWithoutNewInputChangesNothing)
{
    CDatabaseHeartbeatMessage heartbeat(&m_Factory);
    CDatabaseSystemSettingsMessage settings(&m_Factory);
    CDatabaseTransducerIdMessage transducer(&m_Factory);
    CDatabaseMasterBottomRecordMessage bottom(&m_Factory);
    CDatabaseAlgorithmSettings algorithm(&m_Factory, "");
    CDatabaseEnvironmentCache environment(&m_Factory);
    CDatabasePingParametersMessage parameters(&m_Factory, 0);
    CDatabaseFPGACache cache(&m_Factory, "");
    int64_t now = 1000000;
    CCalculatePingSettings calc(&m_Factory, [&now]() { return now; });
    auto ping = [&]() {
        return calc.Calculate(&heartbeat, &settings, &transducer, &parameters, &algorithm, &environment, &bottom,
                              INT32_MIN, PRODUCT_TYPE_VX370, &cache, 2, 0, INT32_MIN);
    };
    ping();
    ping();
    const std::string dump = "nonpersisted/FPGA_Cache.txt";
    if (m_Tree.Exists(dump))
    {
        ASSERT_EQ(0, std::remove(m_Tree.Path(dump).c_str()));
    }
    EXPECT_EQ(0, ping());
    EXPECT_FALSE(m_Tree.Exists(dump));
    EXPECT_EQ(cache.GetTVGGainLevel(), 40);
    // Without a transducer band there is no filter band and no display
    // range: reported once over the three pings, not on every ping.
    size_t reports = 0;
    for (const auto& e : m_Factory.Events())
    {
        reports += e.Function == "CCalculateDisplayRange::Calculate" ? 1 : 0;
    }
    EXPECT_EQ(reports, 1u);
}

}
