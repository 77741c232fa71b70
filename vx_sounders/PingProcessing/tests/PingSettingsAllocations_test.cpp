// The settings calculation allocates nothing per ping once it is in steady
// state, in any family: after a few pings that size the tables, a run of
// further pings makes no operator new call at all (the record file writes
// left aside, as the scene describes). This program counts every operator
// new call of its process.

#include "../bench/AllocationCounter.h"
#include "../bench/SettingsCalculationScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

const int WARM_UP_PINGS = 3;
const int COUNTED_PINGS = 50;

// Operator new calls of COUNTED_PINGS pings after the warm-up.
template <typename SCENE>
unsigned long SteadyStateAllocations(SCENE& Scene)
{
    for (int i = 0; i < WARM_UP_PINGS; ++i)
    {
        Scene.Ping();
    }
    const unsigned long before = benchalloc::Allocations();
    for (int i = 0; i < COUNTED_PINGS; ++i)
    {
        Scene.Ping();
    }
    return benchalloc::Allocations() - before;
}

TEST(PingSettingsAllocations, NoFamilyAllocatesPerPingInSteadyState)
{
    struct Family_T
    {
        const char* m_Name;
        std::function<unsigned long()> m_Count;
    };
    using namespace settingsscene;
    const Family_T families[] = {
        {"VX100",
         [] {
             ChannelScene<CDatabasePingMetaData> scene(PRODUCT_TYPE_VX100);
             return SteadyStateAllocations(scene);
         }},
        {"VX200",
         [] {
             ChannelScene<CDatabasePingMetaData> scene(PRODUCT_TYPE_VX200);
             return SteadyStateAllocations(scene);
         }},
        {"Lumeko",
         [] {
             ChannelScene<CDatabaseLumekoPingMetaData> scene(PRODUCT_TYPE_LUMEKO);
             const unsigned long count = SteadyStateAllocations(scene);
             // The replica was built on every ping, not kept for want of a burst.
             EXPECT_FALSE(scene.Channel(1).GetCorrelationTable().m_Coefficients.empty());
             return count;
         }},
        {"VX370",
         [] {
             Vx370Scene scene;
             return SteadyStateAllocations(scene);
         }},
        {"VX570",
         [] {
             Vx570Scene scene;
             return SteadyStateAllocations(scene);
         }},
    };
    for (const Family_T& family : families)
    {
        EXPECT_EQ(0u, family.m_Count()) << family.m_Name;
    }
}

}
