// The bottom at every manual range of the range table, with the echo of
// each family's simulated front end: the VX100 on the TR front end's scene
// and the Lumeko on the Lumeko FPGA's (answered through a recording facade
// at the sampling the task programmed), and the VX370 on the simulated Tsl
// FPGA behind the real link. At each range the bottom lies shallow, in the middle and deep; once
// found it is within two samples and 1 % of its depth at every ping, never
// the transmit pulse, and never dropped. A sample of the ranges runs by
// default; VX_TEST_ALL_RANGES=1 runs every one.

#include "DatabaseFPGACache.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "DatabaseSystemSettingsMessage.h"
#include "PingTaskFixture.h"
#include "PingTaskTslSteps.h"
#include "PingTaskLumeko.h"
#include "PingTaskVX100.h"
#include "TRScene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bottomranges
{

const uint8_t METRES = 1;
const uint16_t SPEED_OF_SOUND_DM_S = 15000;  // the scenes' 1500 m/s
// Pings each case makes; the bottom must be found within the first
// FoundBy and held at every ping after. The VX370's bottom needs more hits
// (26 at a manual range, 16 on the VX100) and is processed a ping late.
const int PINGS = 18;
const int VX100_FOUND_BY = 10;
const int VX370_FOUND_BY = 14;

// The ranges of the default metres table the test walks: every one with
// VX_TEST_ALL_RANGES=1, else every fifth and the deepest.
std::vector<int32_t> RangesToWalk()
{
    const int32_t* table = CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM;
    const size_t count = 31;
    const char* all = std::getenv("VX_TEST_ALL_RANGES");
    const bool every = all != nullptr && std::string(all) == "1";
    std::vector<int32_t> ranges;
    for (size_t i = 0; i < count; ++i)
    {
        if (every || i % 5 == 0 || i + 1 == count)
        {
            ranges.push_back(table[i]);
        }
    }
    return ranges;
}

// Shallow, middle and deep in a range, cm, none shallower than Shallowest:
// the pulse and its ring-down hold the first metre, and the VX370's search
// takes an echo near the transducer only on its rise over the 100 samples
// before it, 1.66 m at its finest sampling.
const int32_t VX100_SHALLOWEST_CM = 100;
const int32_t VX370_SHALLOWEST_CM = 170;
std::vector<int32_t> DepthsIn(int32_t Range_cm, int32_t Shallowest_cm)
{
    const int32_t shallow = std::max(Range_cm / 5, Shallowest_cm);
    const int32_t middle = std::max(Range_cm / 2, shallow);
    return {shallow, middle, std::max(Range_cm * 85 / 100, middle)};
}

// Reported within two samples and 1 % of the depth.
bool Near(int32_t Reported_cm, int32_t Depth_cm, double Sample_cm)
{
    return Reported_cm != INT32_MIN && std::abs(Reported_cm - Depth_cm) <= 2 * Sample_cm + Depth_cm * 0.01;
}

// What one ping left: the master bottom's state and depth (cm) and the
// centimetres a sample spanned.
struct Ping_T
{
    int m_State;
    int32_t m_Depth_cm;
    double m_Sample_cm;
};

// Pings a case through Ping (one ping each call) and judges it; the text
// of what went wrong, empty when nothing did.
std::string JudgeCase(int32_t Depth_cm, int FoundBy, const std::function<Ping_T(int)>& Ping)
{
    std::string pings;
    bool found = false;
    std::string fault;
    for (int ping = 0; ping < PINGS; ++ping)
    {
        const Ping_T now = Ping(ping);
        pings += " " + std::to_string(now.m_State == 2 ? now.m_Depth_cm : -1);
        const bool near = now.m_State == 2 && Near(now.m_Depth_cm, Depth_cm, now.m_Sample_cm);
        if (now.m_State == 2 && !near && fault.empty())
        {
            fault = "a bottom not the scene's at ping " + std::to_string(ping);
        }
        if (found && now.m_State != 2 && fault.empty())
        {
            fault = "dropped at ping " + std::to_string(ping);
        }
        found = found || near;
        if (!found && ping + 1 >= FoundBy && fault.empty())
        {
            fault = "not found by ping " + std::to_string(ping);
        }
    }
    return fault.empty() ? std::string() : fault + " (bottoms, cm:" + pings + ")";
}

// Every case of the ranges walked, the bottom no shallower than
// Shallowest_cm: each runs Case (what went wrong, empty when nothing did)
// in a child of its own, as a task made anew (the candidate averages are
// the process's); what went wrong is said on standard error. The cases
// that went wrong.
std::string WalkRanges(int32_t Shallowest_cm, const std::function<std::string(int32_t, int32_t)>& Case)
{
    std::string faults;
    for (const int32_t range : RangesToWalk())
    {
        for (const int32_t depth : DepthsIn(range, Shallowest_cm))
        {
            const int status = vxtest::RunInChild([&]() {
                const std::string fault = Case(range, depth);
                if (!fault.empty())
                {
                    std::fprintf(stderr, "range %d cm, bottom %d cm: %s\n", static_cast<int>(range),
                                 static_cast<int>(depth), fault.c_str());
                }
                return fault.empty() ? 0 : 1;
            });
            if (status != 0)
            {
                faults += " range " + std::to_string(range) + "/bottom " + std::to_string(depth);
            }
        }
    }
    return faults;
}

// ---- VX100 ----

class PingTaskBottomRangesVX100Test : public pingtasktest::PingTaskFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct(Product()));
        m_Env.Set("XDCR_SENSE_ADC_FILE", m_Tree.Path("adc/xdcr_sense"));
        m_Tree.MakeDir("adc");
        WriteSenseCounts("adc/xdcr_sense", 10.4);
        pingtasktest::FitTransducer(m_Tree, m_Env);
        ASSERT_EQ(SUCCESS, pingtasktest::ChangeSystemSettings([](CDatabaseSystemSettingsMessage& Settings) {
            Settings.Set(SystemSettingsLayout::SPEED_OF_SOUND, SPEED_OF_SOUND_DM_S);
            Settings.Set(SystemSettingsLayout::DEPTH_UNITS, METRES);
            Settings.Set(SystemSettingsLayout::DEPTH_OFFSET, 0);
        }));
    }

    // Ping index 0 on element A at the manual range Range_cm; index 1 off.
    void WriteRange(int32_t Range_cm)
    {
        for (uint8_t index = 0; index < 2; ++index)
        {
            vxtest::Datagram_T image = vxtest::PingParametersMessage(std::stoul(pingtasktest::UNIT_SERIAL), index);
            image[16 + 38] = 0;
            image[16 + 39] = index == 0 ? 1 : 0;
            image[16 + 46] = 0;
            for (size_t i = 0; i < 4; ++i)
            {
                image[16 + 51 + i] = static_cast<uint8_t>((static_cast<uint32_t>(Range_cm) >> (8 * i)) & 0xFF);
            }
            m_Tree.WriteFile("persisted/ping/PingParameters" + std::to_string(index) + ".bin",
                             std::string(image.begin(), image.end()));
        }
    }

    virtual const char* Product() const { return "PRODUCT_ID_VX100"; }

    int64_t m_Now_us = 1000000;
};

TEST_F(PingTaskBottomRangesVX100Test, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    const std::string faults = WalkRanges(VX100_SHALLOWEST_CM, [this](int32_t Range_cm, int32_t Depth_cm) {
        WriteRange(Range_cm);
        TRSceneSettings_T settings;
        settings.m_DepthCm = Depth_cm;
        const CTRScene scene(settings);
        PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100), [this]() { return m_Now_us; });
        if (task.GetErrorCode() != SUCCESS)
        {
            return std::string("no task");
        }
        return JudgeCase(Depth_cm, VX100_FOUND_BY, [&](int Ping) {
            task.FetchParameters();
            task.AssignActiveChannels();
            // The front end samples at the decimation the task programmed
            // (the ping before's, the same at one range).
            const CDatabasePingMetaData* channel = task.MetaData(0);
            const std::vector<uint8_t> levels =
                scene.Samples(0, channel->GetNumberOfSamples(), channel->GetDecimationRate(), Ping);
            m_Fpga->Pinging().m_Samples.assign(levels.begin(), levels.end());
            task.PingState();
            m_Now_us += 100000;
            const std::string record = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
            return Ping_T{record[16], vxtest::GetI32(record, 17), channel->GetDistancePerSample() * 100.0};
        });
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

// ---- Lumeko ----

class PingTaskBottomRangesLumekoTest : public PingTaskBottomRangesVX100Test
{
protected:
    const char* Product() const override { return "PRODUCT_ID_LUMEKO5pro"; }
};

TEST_F(PingTaskBottomRangesLumekoTest, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    const std::string faults = WalkRanges(VX100_SHALLOWEST_CM, [this](int32_t Range_cm, int32_t Depth_cm) {
        WriteRange(Range_cm);
        TRSceneSettings_T settings;
        settings.m_DepthCm = Depth_cm;
        const CTRScene scene(settings);
        PingTaskLumeko task(&m_Factory, FacadeOf(PRODUCT_TYPE_LUMEKO));
        if (task.GetErrorCode() != SUCCESS)
        {
            return std::string("no task");
        }
        return JudgeCase(Depth_cm, VX100_FOUND_BY, [&](int Ping) {
            task.FetchParameters();
            task.AssignActiveChannels();
            // The FPGA samples at the sub-sample rate the task programmed
            // (the ping before's, the same at one range).
            const CDatabaseLumekoPingMetaData* channel = task.MetaData(0);
            const std::vector<uint8_t> levels =
                scene.Levels(0, channel->GetNumberOfSamples(), channel->GetDistancePerSample(), Ping);
            m_Fpga->Pinging().m_Samples.assign(levels.begin(), levels.end());
            task.PingState();
            const std::string record = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
            return Ping_T{record[16], vxtest::GetI32(record, 17), channel->GetDistancePerSample() * 100.0};
        });
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

// ---- VX370 ----

class PingTaskBottomRangesVX370Test : public pingtasktest::PingTaskTslStepsFixture
{
};

TEST_F(PingTaskBottomRangesVX370Test, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    ASSERT_NO_FATAL_FAILURE(WriteTransducer(xdcrtest::BlockBuilder().GoodElement(0).GoodElement(1)));
    EnableOnly({0});
    AllowPinging();
    ChangeSettings([](CDatabaseSystemSettingsMessage& Settings) {
        Settings.Set(SystemSettingsLayout::SPEED_OF_SOUND, SPEED_OF_SOUND_DM_S);
        Settings.Set(SystemSettingsLayout::DEPTH_UNITS, METRES);
        Settings.Set(SystemSettingsLayout::DEPTH_OFFSET, 0);
    });
    const std::string faults = WalkRanges(VX370_SHALLOWEST_CM, [this](int32_t Range_cm, int32_t Depth_cm) {
        const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(0, 2);
        std::string error;
        if (!fpga->ApplyCommand("depth " + std::to_string(Depth_cm), &error))
        {
            return error;
        }
        // A pulse of one frequency, of the shortest burst.
        WritePingParameters(0, 1, 0, 0, 0, Range_cm, 0);
        std::string image = m_Tree.ReadFile("persisted/ping/PingParameters0.bin");
        image[16 + 43] = 0;
        image[16 + 67] = 0;
        m_Tree.WriteFile("persisted/ping/PingParameters0.bin", image);
        m_VX370.reset(new pingtasktest::SteppedVX370(&m_Factory, Seams(PRODUCT_TYPE_UNKNOWN)));
        if (m_VX370->GetErrorCode() != SUCCESS || m_VX370->FetchParameters() != SUCCESS)
        {
            return std::string("no task");
        }
        m_VX370->SetCurrentPingIndex(0);
        return JudgeCase(Depth_cm, VX370_FOUND_BY, [&](int) {
            m_VX370->PingState();
            m_VX370->WriteBottomOfPass();
            const std::string record = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
            return Ping_T{record[16], vxtest::GetI32(record, 17), m_VX370->FpgaCache()->GetDistancePerSample() * 100.0};
        });
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

}
