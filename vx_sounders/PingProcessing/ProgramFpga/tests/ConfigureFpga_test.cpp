// The FPGA programming step on a recording facade per family (the call
// sequence as a table), the VX100 register set with an inactive channel, the
// channel filter byte, only changed groups on the cached models, and the
// VX100 register set as the simulated TR front end receives it.

#include "ConfigureFpga.h"

#include "DatabaseFPGACache.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "FPGAIFTRUart.h"
#include "RecordingFacade.h"
#include "RecordingFactory.h"
#include "TRFrameParser.h"
#include "TRFrontEndSimulator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One string per facade call in the order made, so a single comparison checks the calls, their
// arguments and their sequence.
typedef std::vector<std::string> Calls;

// Each test gets its own temporary tree, environment guard and factory, since gtest builds a new
// fixture object per test.
class ConfigureFpgaTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    // Sets every gated group's value twice: the second, equal, store clears
    // its change flag.
    template <typename RECORD>
    void ClearFlags(RECORD& Record)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            Record.SetADCFrequency(3);
            Record.SetNumberOfSamplesToReceive(4000);
            Record.SetSubSampleRate(1);
            Record.SetSubSampleThreshold(7);
            Record.SetCalculatedBoostLevel(100);
            // The recording facade notes a table by its number of entries: this one appears as
            // SetChirpTable(1), the two-entry table below as SetTVGTable(2).
            Record.SetChirpTable({{259, 0}});
            Record.SetTVGTable({{1, 153}, {1, 0}}, 40);
            Record.SetBasebandFilterSubSample(12);
            Record.SetFrequencies(1150, 0, 1150, 1150, 50, 0);
            CorrelationFilterSettings_T c{};
            c.m_Coefficients = {{1, 2}};
            c.m_DownShift = 17;
            c.m_Scaling = 182;
            c.m_ScaleFactor = 1.0;
            Record.SetCorrelationTable(c);
        }
    }

    // Members are destroyed in reverse order, so the environment guard goes before the tree it was
    // pointed at.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// The parameters are what the tests vary between channels; the fixed values below, such as 993
// samples and a delay of 58, are the ones the assertions expect back.
void FillVx100(CDatabasePingMetaData& Md, bool Active, uint32_t Cycles, double Start, uint8_t Stepped, uint8_t Boost)
{
    Md.SetActive(Active);
    Md.SetNumberOfFullCycles(Cycles);
    Md.SetStartFreq(Start);
    Md.SetEndFreq(Start + 25000);
    Md.SetNumberOfSamples(993);
    Md.SetSampleDelay(58);
    Md.SetDecimationRate(17);
    Md.SetGain(0.0);
    Md.SetColourGain(1.0);
    Md.SetCalculatedSteppedAnalogueGain(Stepped);
    Md.SetCalculatedBoostLevel(Boost);
}

TEST_F(ConfigureFpgaTest, Vx100OnlyChannelOneActiveFillsBothBlocksFromIt)
{
    CDatabasePingMetaData ch0(&m_Factory, 0);
    CDatabasePingMetaData ch1(&m_Factory, 1);
    // The inactive channel gets values unlike the active one's, so any that slipped through would
    // show: its gain of 16 would turn the common level from 2 into 18.
    FillVx100(ch0, false, 30, 40000, 16, 50);
    FillVx100(ch1, true, 41, 62500, 2, 181);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    vxtest::RecordingFacade fpga(&m_Factory);
    EXPECT_EQ(SUCCESS, CConfigureFpga().Configure(md, &fpga, true));
    EXPECT_EQ(fpga.Calls(), Calls{"setUpForPing"});
    const TRFpgaCompleteConfigure_T& c = fpga.LastConfigure();
    EXPECT_EQ(c.m_Channels[0].m_Channel, 0);
    // The inactive channel's own 30 cycles must not appear; a period of 0 is what marks it as off.
    EXPECT_EQ(c.m_Channels[0].m_Period, 0u);
    EXPECT_DOUBLE_EQ(c.m_Channels[0].m_StartFrequency, 62500);
    EXPECT_EQ(c.m_Channels[0].m_ChannelAnalogueGain, 2);
    EXPECT_EQ(c.m_Channels[1].m_Channel, 1);
    EXPECT_EQ(c.m_Channels[1].m_Period, 41u);
    EXPECT_EQ(c.m_Channels[1].m_FirstSampleValue, 993u);
    EXPECT_EQ(c.m_Channels[1].m_SecondSampleValue, 58u);
    EXPECT_EQ(c.m_Channels[1].m_DecimationRate, 17u);
    EXPECT_EQ(c.m_AnalogueGainLevel, 2);
    EXPECT_EQ(c.m_BoostLevel, 181);
    EXPECT_EQ(c.m_BoostFlag, 1);
    // The facade's final result has to come back unchanged, and the boost flag has to follow the
    // argument although the records are the same.
    fpga.SetFinalResult(-5);
    EXPECT_EQ(-5, CConfigureFpga().Configure(md, &fpga, false));
    EXPECT_EQ(fpga.LastConfigure().m_BoostFlag, 0);
}

TEST(ChannelFilterByte, Table)
{
    struct Row
    {
        uint8_t element, selection, flags, expected;
    };
    // The rows cover both element codes and the three filter selections that clear a bit, plus
    // codes that clear none. Row four clears bits 1 and 5, giving 0xDD; in the last only the flag
    // acts, giving 0xFB.
    const Row rows[] = {{1, 2, 0x08, 0xEA}, {5, 0, 0x00, 0xFF}, {0, 1, 0x00, 0xF5}, {0, 3, 0xF7, 0xDD},
                        {255, 4, 0x08, 0xFB}};
    for (const Row& r : rows)
    {
        // The cast to int makes a failure print numbers, as a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(CConfigureFpga::ChannelFilterByte(r.element, r.selection, r.flags), r.expected)
            << int(r.element) << " " << int(r.selection) << " " << int(r.flags);
    }
}

// Keeps the order of the gated groups in SendChangedGroups, with the values ClearFlags stores.
// Entries without a value are recorded by name alone. A group added or moved there must be changed
// here too.
const Calls ALL_GROUPS = {"SetADCFrequencyRegister(3)",
                          "SetNumberOfSamplesToReceive(4000,255)",
                          "SetSubSampleRate(1)",
                          "SetSubSampleMode",
                          "SetSubSampleThreshold(7)",
                          "SetBoostLevel(100)",
                          "SetChirpTable(1)",
                          "SetTVGTable(2)",
                          "SetBasebandFilterSubSample(12)",
                          "SetBaseBandFilterSelection",
                          "SetBaseBandFilterScalingReg",
                          "SetBaseBandFilterCentreFreq(1150,255)",
                          "SetCorrelationFilter(1,255)",
                          "SetCorralationDownShift(17,255)",
                          "SetCorralationScaling(182,255)"};

// A is taken by value and extended as a copy, so the caller's prefix can be used again for the
// next expectation.
Calls Join(Calls A, const Calls& B, const Calls& C)
{
    A.insert(A.end(), B.begin(), B.end());
    A.insert(A.end(), C.begin(), C.end());
    return A;
}

TEST_F(ConfigureFpgaTest, Vx370SendsOnlyChangedGroupsUnlessForced)
{
    CDatabaseFPGACache cache(&m_Factory, "");
    ASSERT_GE(cache.SetWorkingDepth(1, 1000), 0);  // slot 1: command byte bit 1
    cache.SetSelectedElement(1, 1, 1);
    cache.SetFilterSelection(2);
    cache.SetSettingsFlags(0x08);
    ClearFlags(cache);
    vxtest::RecordingFacade fpga(&m_Factory);
    CConfigureFpga step;
    // Read through the same getter the step uses, so the test checks that the byte is passed on,
    // not how the cache forms it.
    const uint8_t command = cache.GetFpgaCommandByte();
    const Calls prefix = {"GetStatusRegister", "SetCommandRegister(" + std::to_string(command) + ")",
                          "SetChannelFilterRegister(0xEA)"};

    // With all flags clear, the ungated registers and the closing update are still expected.
    EXPECT_EQ(SUCCESS, step.Configure(nullptr, &cache, &fpga, false));
    EXPECT_EQ(fpga.Calls(), Join(prefix, {}, {"UpdateFPGA"}));

    fpga.Clear();
    EXPECT_EQ(SUCCESS, step.Configure(nullptr, &cache, &fpga, true));
    EXPECT_EQ(fpga.Calls(), Join(prefix, ALL_GROUPS, {"UpdateFPGA"}));

    fpga.Clear();
    // Boost moves from 100 to 120 and the TVG table differs from the stored one, so exactly these
    // two groups become due, without Force.
    cache.SetCalculatedBoostLevel(120);
    cache.SetTVGTable({{1, 204}, {1, 0}}, 20);
    EXPECT_EQ(SUCCESS, step.Configure(nullptr, &cache, &fpga, false));
    EXPECT_EQ(fpga.Calls(), Join(prefix, {"SetBoostLevel(120)", "SetTVGTable(2)"}, {"UpdateFPGA"}));
    // The step clears no flag: the same groups go out again.
    fpga.Clear();
    fpga.SetFinalResult(-9);
    // A failing result changes the return value but not the list of calls.
    EXPECT_EQ(-9, step.Configure(nullptr, &cache, &fpga, false));
    EXPECT_EQ(fpga.Calls(), Join(prefix, {"SetBoostLevel(120)", "SetTVGTable(2)"}, {"UpdateFPGA"}));
}

// Unlike the cached models, this one expects no command or channel filter register, just the
// filter selection, which is present even when no group changed.
TEST_F(ConfigureFpgaTest, Vx570WritesTheFilterSelectionAndTheChangedGroups)
{
    CDatabaseVX570PingMetaData md(&m_Factory, 1);
    md.SetWorkingDepth(1000);
    md.SetFilterSelection(3);
    ClearFlags(md);
    vxtest::RecordingFacade fpga(&m_Factory);
    EXPECT_EQ(SUCCESS, CConfigureFpga().Configure(&md, &fpga, false));
    EXPECT_EQ(fpga.Calls(), (Calls{"GetStatusRegister", "SetFilterSelectionRegister(3)", "UpdateFPGA"}));
    fpga.Clear();
    EXPECT_EQ(SUCCESS, CConfigureFpga().Configure(&md, &fpga, true));
    EXPECT_EQ(fpga.Calls(), Join({"GetStatusRegister", "SetFilterSelectionRegister(3)"}, ALL_GROUPS, {"UpdateFPGA"}));
}

TEST_F(ConfigureFpgaTest, LumekoWritesEveryActiveChannel)
{
    CDatabaseLumekoPingMetaData ch0(&m_Factory, 0);
    CDatabaseLumekoPingMetaData ch1(&m_Factory, 1);
    CDatabaseLumekoPingMetaData* md[2] = {&ch0, &ch1};
    vxtest::RecordingFacade fpga(&m_Factory);
    // With no active channel the sequence shrinks to the status read and the update, which must
    // still succeed.
    ch0.SetActive(false);
    ch1.SetActive(false);
    EXPECT_EQ(SUCCESS, CConfigureFpga().Configure(md, &fpga));
    EXPECT_EQ(fpga.Calls(), (Calls{"GetStatusRegister(Lumeko)", "UpdateFPGA"}));

    // Channel 0 stays inactive, so each per-channel call must carry channel 1; SetBoostLevel has
    // no channel argument. The three coefficients appear as the 3 in SetCorrelationFilter.
    ch1.SetActive(true);
    ch1.SetNumberOfSamples(1024);
    ch1.SetCalculatedSteppedAnalogueGain(1);
    ch1.SetBasebandCentreFreq(12098499);
    CorrelationFilterSettings_T c{};
    c.m_Coefficients = {{1, 2}, {3, 4}, {5, 6}};
    c.m_DownShift = 20;
    c.m_Scaling = 200;
    ch1.SetCorrelationTable(c);
    ch1.SetSubSampleRate(4);
    ch1.SetChirpStartFreq(12098499);
    ch1.SetChirpIncrement(0);
    ch1.SetBurstLengthInFullCycles(41);
    ch1.SetCalculatedBoostLevel(91);
    fpga.Clear();
    EXPECT_EQ(SUCCESS, CConfigureFpga().Configure(md, &fpga));
    EXPECT_EQ(fpga.Calls(), (Calls{"GetStatusRegister(Lumeko)", "SetNumberOfSamplesToReceive(1024,1)",
                                   "SetSteppedAnalogueGain(1,1)", "SetBaseBandFilterCentreFreq(12098499,1)",
                                   "SetCorrelationFilter(3,1)", "SetCorralationDownShift(20,1)",
                                   "SetSubSampleRate(4,1)", "SetStartFreq(12098499,1)", "SetChirpIncrement(0,1)",
                                   "SetBurstLength(41,1)", "SetCorralationScaling(200,1)", "SetBoostLevel(91)",
                                   "SetFifoCntrlRegister(0,1)", "UpdateFPGA"}));
}

// The VX100 register set through the real TR link to the simulated front
// end: every register of both channels, then the common ones, in the link's
// order, with the computed values.
TEST_F(ConfigureFpgaTest, Vx100RegisterSetReachesTheSimulatedFrontEnd)
{
    CTRFrontEndSimulator simulator{TRSceneSettings_T()};
    std::string error;
    ASSERT_TRUE(simulator.Open(&error)) << error;
    ASSERT_TRUE(simulator.PublishLinks(m_Tree.Root(), &error)) << error;
    simulator.Start();
    // Model variables, link paths and product are set before the facade is built, because its
    // construction is checked straight after and relies on the simulator's links.
    m_Env.SetAllModelVariables();
    m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(0)));
    m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(1)));
    m_Env.SetProductOrUnknown("PRODUCT_ID_VX100");
    CFPGAIF fpga(&m_Factory, 0);
    ASSERT_EQ(SUCCESS, fpga.GetErrorCode());

    CDatabasePingMetaData ch0(&m_Factory, 0);
    CDatabasePingMetaData ch1(&m_Factory, 1);
    // The channels differ in cycles, start frequency and stepped gain, but share the boost level,
    // so the check on boost does not depend on which channel supplies it.
    FillVx100(ch0, true, 41, 62500, 8, 181);
    FillVx100(ch1, true, 20, 150000, 2, 181);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    ASSERT_EQ(SUCCESS, CConfigureFpga().Configure(md, &fpga, true));
    // Waits for 14 transaction frames, one per register in the list below; change both numbers
    // together.
    ASSERT_TRUE(simulator.WaitFor(TR_TRANSACTION_FRAME, 14, 10000));

    // The first six registers and the next six are the same set eight apart, one set per channel
    // (17 and 25, 33 and 41); 66 and 65 follow for both channels.
    const std::vector<unsigned short> order = {17, 18, 33, 37, 34, 35, 25, 26, 41, 45, 42, 43, 66, 65};
    std::vector<TRParsedFrame_T> frames;
    // One parser serves all recorded chunks, as a chunk need not hold exactly one frame.
    CTRFrameParser parser;
    for (const TRFrameBytes_T& bytes : simulator.Frames())
    {
        for (const TRParsedFrame_T& frame : parser.Feed(bytes.data(), bytes.size()))
        {
            frames.push_back(frame);
        }
    }
    // Must stop the test on a mismatch, since the loop and the fixed indexes up to 13 below rely
    // on this size.
    ASSERT_EQ(frames.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        ASSERT_TRUE(frames[i].m_SumOk) << i;
        EXPECT_EQ(frames[i].m_Register, order[i]) << i;
    }
    // The decimation rate sits in the upper 16 bits: 17 x 65536 + 1 = 1114113.
    EXPECT_EQ(frames[2].m_Value, (17u << 16) + 1u);  // decimation
    // Here the count takes the lower half and the delay the upper: 58 x 65536 + 993 = 3802081.
    EXPECT_EQ(frames[3].m_Value, 993u | (58u << 16));  // samples, sample delay
    EXPECT_EQ(frames[12].m_Value, 8u | 2u);           // analogue gain level
    // Only the low byte is compared; the remaining bits are not checked here.
    EXPECT_EQ(frames[13].m_Value & 0xFFu, 181u);      // boost level
}

}
