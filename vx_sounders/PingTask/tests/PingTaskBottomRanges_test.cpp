// The bottom at every manual range of the range table, with the echo of
// each family's simulated front end behind the family's real link: the
// VX100 on the TR front end on its serial lines, the Lumeko on the Lumeko
// FPGA and the VX370 on the Tsl FPGA, each behind its SPI device file. The
// echo lies where the front end's own reading of the register bytes the
// task wrote puts it, and the spacing and reach by which a case is judged
// are read from the front end, never from the task. At each range the
// bottom lies shallow, in the middle and deep, and at 15 m; once found it
// is within two samples and 1 % of its depth at every ping, never the
// transmit pulse, and never dropped. A bottom beyond the samples the front
// end was told to take is never shown. Each walk runs with the scene's
// short ring-down and again with a transducer that rings for metres at a
// level that wobbles from ping to ping. A sample of the ranges runs by
// default (every fifth, and the deep ones about the Lumeko's deepest
// sampling and the VX370's near zone); VX_TEST_ALL_RANGES=1 runs every one.

#include "DatabaseSystemSettingsMessage.h"
#include "FPGAIF.h"
#include "LumekoSpiDevice.h"
#include "PingTaskFixture.h"
#include "PingTaskTslSteps.h"
#include "PingTaskLumeko.h"
#include "PingTaskVX100.h"
#include "TRFrontEndSimulator.h"
#include "TRScene.h"
#include "TslSpiDevice.h"

#include <gtest/gtest.h>

#include <climits>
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
// VX_TEST_ALL_RANGES=1, else every fifth, the deepest, and 1000 m and
// 1200 m (the VX370's near zone past a shallow bottom; the first row past
// the deepest the Lumeko's one-byte sub-sample rate reaches).
const size_t DEEP_ROWS[] = {21, 22};
std::vector<int32_t> RangesToWalk()
{
    const int32_t* table = CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM;
    const size_t count = 31;
    const char* all = std::getenv("VX_TEST_ALL_RANGES");
    const bool every = all != nullptr && std::string(all) == "1";
    std::vector<int32_t> ranges;
    for (size_t i = 0; i < count; ++i)
    {
        bool deep = false;
        for (const size_t row : DEEP_ROWS)
        {
            deep = deep || row == i;
        }
        if (every || deep || i % 5 == 0 || i + 1 == count)
        {
            ranges.push_back(table[i]);
        }
    }
    return ranges;
}

// The transducer of a walk: its ring-down (0: the scene's short one) and
// the wobble of its level, and the shallowest bottom the walk sets, cm. The
// pulse and a short ring-down hold the first metre (a pulse of half a
// millisecond and the 0.66 m after it on the VX100); the VX370's search
// takes an echo near the transducer only on its rise over the 100 samples
// before it, 1.66 m at its finest sampling; under a ring-down of metres no
// bottom can be seen, so the walk's bottoms lie a metre past it.
struct Transducer_T
{
    uint32_t m_RingDownCm;
    uint8_t m_WobblePercent;
    int32_t m_Shallowest_cm;
};
const Transducer_T VX100_SHORT_RINGING = {0, 0, 130};
const Transducer_T VX370_SHORT_RINGING = {0, 0, 170};
// A low-frequency transducer at high power rings for metres: 3 m, and on
// the VX370 5 m, past its near zone's 3 m beyond the pulse.
const Transducer_T LONG_RINGING = {300, 40, 400};
const Transducer_T VX370_LONG_RINGING = {500, 40, 600};

TRSceneSettings_T SceneOf(const Transducer_T& Transducer, int32_t Depth_cm)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = Depth_cm;
    settings.m_RingDownCm = Transducer.m_RingDownCm;
    settings.m_RingDownWobblePercent = Transducer.m_WobblePercent;
    return settings;
}

// Shallow, middle and deep in a range, and 15 m where the range is deeper,
// cm, none shallower than Shallowest.
const int32_t FIXED_SHALLOW_CM = 1500;
std::vector<int32_t> DepthsIn(int32_t Range_cm, int32_t Shallowest_cm)
{
    const int32_t shallow = std::max(Range_cm / 5, Shallowest_cm);
    const int32_t middle = std::max(Range_cm / 2, shallow);
    std::vector<int32_t> depths = {shallow, middle, std::max(Range_cm * 85 / 100, middle)};
    if (FIXED_SHALLOW_CM < shallow && FIXED_SHALLOW_CM >= Shallowest_cm)
    {
        depths.push_back(FIXED_SHALLOW_CM);
    }
    return depths;
}

// Reported within two samples and 1 % of the depth.
bool Near(int32_t Reported_cm, int32_t Depth_cm, double Sample_cm)
{
    return Reported_cm != INT32_MIN && std::abs(Reported_cm - Depth_cm) <= 2 * Sample_cm + Depth_cm * 0.01;
}

// What one ping left: the master bottom's state and depth (cm), and, as
// the front end's registers stood, the centimetres a sample spanned and
// the depth its samples reached (cm).
struct Ping_T
{
    int m_State;
    int32_t m_Depth_cm;
    double m_Sample_cm;
    double m_Reach_cm;
};

Ping_T PingOf(const std::string& MasterBottom, double MetresPerSample, double SamplesTaken)
{
    return Ping_T{MasterBottom[16], vxtest::GetI32(MasterBottom, 17), MetresPerSample * 100.0,
                  MetresPerSample * 100.0 * SamplesTaken};
}

// Pings a case through Ping (one ping each call) and judges it; the text
// of what went wrong, empty when nothing did. A bottom beyond the front
// end's samples is never to be shown.
std::string JudgeCase(int32_t Depth_cm, int FoundBy, const std::function<Ping_T(int)>& Ping)
{
    std::string pings;
    bool found = false;
    std::string fault;
    for (int ping = 0; ping < PINGS; ++ping)
    {
        const Ping_T now = Ping(ping);
        pings += " " + std::to_string(now.m_State == 2 ? now.m_Depth_cm : -1);
        const bool sampled = Depth_cm < now.m_Reach_cm;
        const bool near = now.m_State == 2 && sampled && Near(now.m_Depth_cm, Depth_cm, now.m_Sample_cm);
        if (now.m_State == 2 && !near && fault.empty())
        {
            fault = "a bottom not the scene's at ping " + std::to_string(ping);
        }
        if (found && now.m_State != 2 && fault.empty())
        {
            fault = "dropped at ping " + std::to_string(ping);
        }
        found = found || near;
        if (sampled && !found && ping + 1 >= FoundBy && fault.empty())
        {
            fault = "not found by ping " + std::to_string(ping);
        }
    }
    return fault.empty() ? std::string() : fault + " (bottoms, cm:" + pings + ")";
}

// Every case of the ranges walked with Transducer: each runs Case (what
// went wrong, empty when nothing did) in a child of its own, as a task made
// anew (the candidate averages are the process's); what went wrong is said
// on standard error. The cases that went wrong.
std::string WalkRanges(const Transducer_T& Transducer,
                       const std::function<std::string(int32_t, int32_t)>& Case)
{
    std::string faults;
    for (const int32_t range : RangesToWalk())
    {
        for (const int32_t depth : DepthsIn(range, Transducer.m_Shallowest_cm))
        {
            const int status = vxtest::RunInChild([&]() {
                const std::string fault = Case(range, depth);
                if (!fault.empty())
                {
                    std::fprintf(stderr, "range %d cm, bottom %d cm, ring-down %u cm: %s\n", static_cast<int>(range),
                                 static_cast<int>(depth), static_cast<unsigned>(Transducer.m_RingDownCm),
                                 fault.c_str());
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

    // The facade the task makes of the product: the real link.
    static CFPGAIF* RealFacade(IOSSFactory* Factory) { return new CFPGAIF(Factory, 0); }

    // One case on the TR front end on its serial lines.
    std::string Vx100Case(const Transducer_T& Transducer, int32_t Range_cm, int32_t Depth_cm)
    {
        WriteRange(Range_cm);
        CTRFrontEndSimulator frontEnd(SceneOf(Transducer, Depth_cm));
        std::string error;
        if (!frontEnd.Open(&error) || !frontEnd.PublishLinks(m_Tree.Root(), &error))
        {
            return error;
        }
        frontEnd.Start();
        m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(0)));
        m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(1)));
        PingTaskVX100 task(&m_Factory, &RealFacade, [this]() { return m_Now_us; });
        if (task.GetErrorCode() != SUCCESS || task.StartUp() != SUCCESS)
        {
            return std::string("no task");
        }
        return JudgeCase(Depth_cm, VX100_FOUND_BY, [&](int) {
            task.FetchParameters();
            task.AssignActiveChannels();
            task.PingState();
            m_Now_us += 100000;
            return PingOf(m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin"), frontEnd.MetresPerSample(0),
                          static_cast<double>(frontEnd.SampleCount(0)));
        });
    }

    // One case on the Lumeko FPGA behind its SPI device file.
    std::string LumekoCase(const Transducer_T& Transducer, int32_t Range_cm, int32_t Depth_cm)
    {
        WriteRange(Range_cm);
        const std::shared_ptr<CLumekoSpiDevice> fpga =
            std::make_shared<CLumekoSpiDevice>(SceneOf(Transducer, Depth_cm));
        m_Env.Set("FPGA_CHANNEL_0_COMMS", "/dev/fpga_spi_0");
        m_Factory.UseSpiDevice(0, fpga);
        PingTaskLumeko task(&m_Factory, &RealFacade);
        if (task.GetErrorCode() != SUCCESS || task.StartUp() != SUCCESS)
        {
            return std::string("no task");
        }
        return JudgeCase(Depth_cm, VX100_FOUND_BY, [&](int) {
            task.FetchParameters();
            task.AssignActiveChannels();
            task.PingState();
            return PingOf(m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin"), fpga->MetresPerSample(0),
                          static_cast<double>(fpga->SampleCount(0)));
        });
    }

    virtual const char* Product() const { return "PRODUCT_ID_VX100"; }

    int64_t m_Now_us = 1000000;
};

TEST_F(PingTaskBottomRangesVX100Test, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    const std::string faults = WalkRanges(VX100_SHORT_RINGING, [this](int32_t Range_cm, int32_t Depth_cm) {
        return Vx100Case(VX100_SHORT_RINGING, Range_cm, Depth_cm);
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesVX100Test, ALongWobblingRingDownIsNeverTheBottom)
{
    const std::string faults = WalkRanges(LONG_RINGING, [this](int32_t Range_cm, int32_t Depth_cm) {
        return Vx100Case(LONG_RINGING, Range_cm, Depth_cm);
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
    const std::string faults = WalkRanges(VX100_SHORT_RINGING, [this](int32_t Range_cm, int32_t Depth_cm) {
        return LumekoCase(VX100_SHORT_RINGING, Range_cm, Depth_cm);
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesLumekoTest, ALongWobblingRingDownIsNeverTheBottom)
{
    const std::string faults = WalkRanges(LONG_RINGING, [this](int32_t Range_cm, int32_t Depth_cm) {
        return LumekoCase(LONG_RINGING, Range_cm, Depth_cm);
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

// ---- VX370 ----

class PingTaskBottomRangesVX370Test : public pingtasktest::PingTaskTslStepsFixture
{
protected:
    void Walk(const Transducer_T& Transducer)
    {
        ASSERT_NO_FATAL_FAILURE(WriteTransducer(xdcrtest::BlockBuilder().GoodElement(0).GoodElement(1)));
        EnableOnly({0});
        AllowPinging();
        ChangeSettings([](CDatabaseSystemSettingsMessage& Settings) {
            Settings.Set(SystemSettingsLayout::SPEED_OF_SOUND, SPEED_OF_SOUND_DM_S);
            Settings.Set(SystemSettingsLayout::DEPTH_UNITS, METRES);
            Settings.Set(SystemSettingsLayout::DEPTH_OFFSET, 0);
        });
        const std::string faults = WalkRanges(Transducer, [&](int32_t Range_cm, int32_t Depth_cm) {
            return Case(Transducer, Range_cm, Depth_cm);
        });
        EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
    }

    std::string Case(const Transducer_T& Transducer, int32_t Range_cm, int32_t Depth_cm)
    {
        const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(0, 2);
        std::string error;
        const std::vector<std::string> lines = {
            "depth " + std::to_string(Depth_cm), "ring-down " + std::to_string(Transducer.m_RingDownCm),
            "ring-down-wobble " + std::to_string(Transducer.m_WobblePercent)};
        for (const std::string& line : lines)
        {
            if (!fpga->ApplyCommand(line, &error))
            {
                return error;
            }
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
            // The samples after the receive filters' delay hold the scene.
            const double taken = static_cast<double>(fpga->SampleCount()) - fpga->FilterDelaySamples();
            return PingOf(m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin"), fpga->MetresPerSample(), taken);
        });
    }
};

TEST_F(PingTaskBottomRangesVX370Test, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    Walk(VX370_SHORT_RINGING);
}

TEST_F(PingTaskBottomRangesVX370Test, ALongWobblingRingDownIsNeverTheBottom)
{
    Walk(VX370_LONG_RINGING);
}

}
