// The FPGA facade: link kind by product, routing to the TR UART links of a
// running simulated front end and to the Tsl SPI link of a simulated Tsl
// FPGA, and the answers of kinds without a link.

#include "FPGAIF.h"

#include "EventCodes.h"
#include "FPGAIFLumekoSPI.h"
#include "FPGAIFTRSPI.h"
#include "FPGAIFTRUart.h"
#include "ProgressDeadline.h"
#include "SimulatedDeviceFactory.h"
#include "TRFrontEndSimulator.h"
#include "TRPingSetUp.h"
#include "TestSupport.h"
#include "LumekoSpiDevice.h"
#include "TRSpiDevice.h"
#include "TslSpiDevice.h"
#include "XidProtocol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{


// One row per product variable: the kind and Lumeko sub-type the facade must report once that
// product is chosen, and the log line its construction must start with. The row with a null
// variable stands for a unit whose product matches nothing.
struct KindCase_T
{
    const char* m_Variable;  // null: no product matches
    VXSounderType_T m_Kind;
    LumekoSubType_T m_SubType;
    const char* m_Running;   // the construction's first log line, null for none
};

// These texts are compared whole with the first event of a construction, so a change of wording in
// the facade has to be made here too. Kinds that share a link type share a text: the two Skelda
// kinds, VX100 and VX200 expect TR_TEXT.
const char* const LUMEKO_TEXT = "Running on a Lumeko variant - Creating 1 SPI Interface for FPGA";
const char* const TR_TEXT = "Running on vx_sounder 100 , 200 or SKLDA - Creating 2 UART Interfaces for FPGA";
const char* const QUARRO_TEXT = "Running on QUARRO - Creating A SPI Interface for FPGA";
const char* const TSL_TEXT = "Running on vx_sounder 370 / 470 - Creating SPI Interface for FPGA";
// The 550 is part of the expected text although the row that uses it is the VX570 one; the
// comparison is of the whole string.
const char* const VX570_TEXT = "Running on vx_sounder 550 - Creating SPI Interface for FPGA";

// The table needs one row for each model part number plus the null row at the end, and
// KindFollowsEveryProductVariable checks that count first. Of the Lumeko rows only LUMEKO5m has no
// sub-type, and the three Hx models share one.
const std::vector<KindCase_T> KIND_CASES = {
    {"PRODUCT_ID_LUMEKO4tr", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4tr, LUMEKO_TEXT},
    {"PRODUCT_ID_LUMEKO4trs", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4trs, LUMEKO_TEXT},
    {"PRODUCT_ID_LUMEKO5trs", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_5trs, LUMEKO_TEXT},
    {"PRODUCT_ID_LUMEKO4pro", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4pro, LUMEKO_TEXT},
    {"PRODUCT_ID_LUMEKO5m", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_NONE, LUMEKO_TEXT},
    {"PRODUCT_ID_LUMEKO5pro", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_5pro, LUMEKO_TEXT},
    {"PRODUCT_ID_PLOVENtr", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_PLOVENtr, LUMEKO_TEXT},
    {"PRODUCT_ID_Hx78", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx, LUMEKO_TEXT},
    {"PRODUCT_ID_Hx98", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx, LUMEKO_TEXT},
    {"PRODUCT_ID_Hx128", PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx, LUMEKO_TEXT},
    {"PRODUCT_ID_Skelda", PRODUCT_TYPE_SKELDA, LUMEKO_SUBTYPE_NONE, TR_TEXT},
    {"PRODUCT_ID_Skelda7", PRODUCT_TYPE_SKELDA7, LUMEKO_SUBTYPE_NONE, TR_TEXT},
    {"PRODUCT_ID_Jn68", PRODUCT_TYPE_QUARRO, LUMEKO_SUBTYPE_NONE, QUARRO_TEXT},
    {"PRODUCT_ID_Jn78", PRODUCT_TYPE_QUARRO, LUMEKO_SUBTYPE_NONE, QUARRO_TEXT},
    {"PRODUCT_ID_Jn98", PRODUCT_TYPE_QUARRO, LUMEKO_SUBTYPE_NONE, QUARRO_TEXT},
    {"PRODUCT_ID_Jn128", PRODUCT_TYPE_QUARRO, LUMEKO_SUBTYPE_NONE, QUARRO_TEXT},
    {"PRODUCT_ID_VX100", PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_NONE, TR_TEXT},
    {"PRODUCT_ID_VX200", PRODUCT_TYPE_VX200, LUMEKO_SUBTYPE_NONE, TR_TEXT},
    {"PRODUCT_ID_VX370", PRODUCT_TYPE_VX370, LUMEKO_SUBTYPE_NONE, TSL_TEXT},
    {"PRODUCT_ID_VX470", PRODUCT_TYPE_VX470, LUMEKO_SUBTYPE_NONE, TSL_TEXT},
    {"PRODUCT_ID_VX570", PRODUCT_TYPE_VX570, LUMEKO_SUBTYPE_NONE, VX570_TEXT},
    {nullptr, PRODUCT_TYPE_UNKNOWN, LUMEKO_SUBTYPE_NONE, nullptr},
};

// The TR kinds' first ping in these tests: samples of channel 0 and 1.
const unsigned int PING_SAMPLES[2] = {256, 300};
// The same decimation goes into TRPingSetUp and into the scene that computes the expected samples.
// If the two differed, the front end and the expectation would describe different pings.
const unsigned int PING_DECIMATION = 10;

// Reads both channels of the first ping (channel 1 first) through the
// facade and compares every sample with the scene's.
void ExpectThePing(CFPGAIF& Facade, const CTRScene& Scene)
{
    // Channel 1 is read before channel 0, so the check also shows that a finished ping can be
    // fetched in an order other than that of the channel numbers.
    for (unsigned char channel : {1, 0})
    {
        const size_t count = PING_SAMPLES[channel];
        // Expected samples are bytes turned into floats, 0 to 255, so a slot the read did not fill
        // keeps -1 and fails the comparison.
        std::vector<float> samples(count, -1.0f);
        // Room for six floats, 24 bytes, is handed over for the trailer. Its contents are not
        // checked here.
        std::vector<float> trailers(3 * 2, -1.0f);
        // The view is sized in bytes, not samples: 256 samples give 1024 bytes on channel 0, and
        // 300 give 1200 on channel 1. It points into the vector's storage, which is why the vector
        // can be compared afterwards and must not grow while the view is in use.
        Buffer_Bytes_T sampleView(reinterpret_cast<uint8_t*>(samples.data()), count * sizeof(float));
        Buffer_Bytes_T trailerView(reinterpret_cast<uint8_t*>(trailers.data()), trailers.size() * sizeof(float));
        // In a helper, a failed ASSERT leaves only this function. The calling test is marked as
        // failed but goes on with its next statement.
        ASSERT_EQ(SUCCESS, Facade.GetPing(channel, &sampleView, &trailerView)) << int(channel);
        const std::vector<uint8_t> expected = Scene.Samples(channel, count, PING_DECIMATION, 1);
        for (size_t i = 0; i < count; ++i)
        {
            // Exact comparison of floats is right here, because each whole number from 0 to 255
            // has an exact float value.
            ASSERT_EQ(static_cast<float>(expected[i]), samples[i]) << int(channel) << " sample " << i;
        }
    }
}

bool IsTRUartKind(VXSounderType_T Kind)
{
    // A range test that leans on the order of the enumerators: the four UART kinds, Skelda,
    // Skelda7, VX100 and VX200, have to stay next to each other. A new enumerator placed between
    // them would be taken for a UART kind, and KindFollowsEveryProductVariable would then expect
    // the UART log lines from it.
    return Kind >= PRODUCT_TYPE_SKELDA && Kind <= PRODUCT_TYPE_VX200;
}

// Fixture for the UART kinds. The simulator offers one terminal per channel, the links in the
// temporary tree lead to them, and the two channel variables name those links. A test then picks a
// product, lets the facade open the terminals through m_Factory, and compares what the facade
// returns with what the simulator logged.
class FPGAIFTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Open comes first, since the links published next lead to the terminals it creates. A
        // failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
        // half-built simulator.
        std::string error;
        ASSERT_TRUE(m_Simulator.Open(&error)) << error;
        // The variables name the simulator's links, as on a unit they name
        // the UARTs' device nodes (which may be links too).
        ASSERT_TRUE(m_Simulator.PublishLinks(m_Tree.Root(), &error)) << error;
        m_Simulator.Start();
        // The product variables get their values before a test chooses a product. FacadeFor then
        // decides which one the facade will match, and a test may overwrite a single variable in
        // between to make two of them agree.
        m_Env.SetAllModelVariables();
        m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(0)));
        m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(1)));
    }

    // The product must be chosen before the facade is built, because construction already picks
    // the kind, opens the link and logs the choice. A null Variable gives a product that matches
    // nothing. The caller owns the facade, which borrows the fixture's factory and so has to be
    // gone before the fixture is.
    std::unique_ptr<CFPGAIF> FacadeFor(const char* Variable, unsigned char Channel = 0)
    {
        m_Env.SetProductOrUnknown(Variable);
        return std::unique_ptr<CFPGAIF>(new CFPGAIF(&m_Factory, Channel));
    }

    // Members are destroyed in reverse order of declaration, so the simulator goes first and the
    // tree that holds the links to its terminals goes last.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    CTRFrontEndSimulator m_Simulator{TRSceneSettings_T()};
};

TEST_F(FPGAIFTest, KindFollowsEveryProductVariable)
{
    // A model added to the part number list without a row in KIND_CASES is caught here, before the
    // loop could pass without having looked at it.
    ASSERT_EQ(vxtest::ModelPartNumbers().size() + 1, KIND_CASES.size());
    for (const KindCase_T& row : KIND_CASES)
    {
        const std::string name = row.m_Variable != nullptr ? row.m_Variable : "no match";
        // The events of the previous row are dropped, so events[0] below is the first line of this
        // construction.
        m_Factory.ClearEvents();
        std::unique_ptr<CFPGAIF> facade = FacadeFor(row.m_Variable);
        EXPECT_EQ(row.m_Kind, facade->GetInterfaceKind()) << name;
        EXPECT_EQ(row.m_SubType, facade->GetLumekoSubType()) << name;
        // The events are copied before the test calls GetErrorCode itself. The "fetching error
        // code" line counted below therefore comes from the construction, not from the test's own
        // question.
        std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        // Without a product match the construction logs nothing at all, and the missing link shows
        // only in the error code.
        if (row.m_Running == nullptr)
        {
            EXPECT_TRUE(events.empty()) << name;
            EXPECT_EQ(NO_FPGA_INTERFACE_INSTALLED, facade->GetErrorCode()) << name;
            continue;
        }
        ASSERT_FALSE(events.empty()) << name;
        EXPECT_EQ(6, events[0].Level) << name;
        EXPECT_EQ("CFPGAIF::CFPGAIF", events[0].Function) << name;
        EXPECT_EQ(row.m_Running, events[0].Text) << name;
        if (IsTRUartKind(row.m_Kind))
        {
            // Exactly two events are allowed: the kind and the fetched error code. An additional
            // line, such as one about a terminal that could not be opened, fails the count even if
            // the texts that follow match.
            ASSERT_EQ(2u, events.size()) << name;
            EXPECT_EQ("fetching error code from UART", events[1].Text) << name;
            EXPECT_EQ(SUCCESS, events[1].Code) << name;
            EXPECT_EQ(SUCCESS, facade->GetErrorCode()) << name;
            continue;
        }
        // The SPI kinds: the channel variables name the TR simulator's
        // terminals here through its links, which an SPI device, named
        // directly, refuses with the refusal line.
        const char* fetching = row.m_Kind == PRODUCT_TYPE_LUMEKO   ? "fetching error code from Lumeko SPI"
                               : row.m_Kind == PRODUCT_TYPE_QUARRO ? nullptr
                                                                   : "fetching error code from Tsl SPI";
        ASSERT_EQ(fetching != nullptr ? 3u : 2u, events.size()) << name;
        // The facade is built for channel 0, and for that channel a VX570 opens the device named
        // by the channel 1 variable while the other SPI kinds open channel 0's. The refused path
        // in the message shows which variable was used.
        EXPECT_EQ("FPGA device is a link or not a device, refused " +
                      m_Tree.Path(CTRFrontEndSimulator::LinkName(row.m_Kind == PRODUCT_TYPE_VX570 ? 1 : 0)),
                  events[1].Text)
            << name;
        // ELOOP is the error POSIX gives when a path that may not be a symbolic link is one. The
        // same code has to appear in the refusal event, in GetErrorCode and, where it is logged,
        // in the fetching line.
        EXPECT_EQ(ELOOP, events[1].Code) << name;
        EXPECT_EQ(events[1].Code, facade->GetErrorCode()) << name;
        if (fetching != nullptr)
        {
            EXPECT_EQ(fetching, events[2].Text) << name;
            EXPECT_EQ(events[1].Code, events[2].Code) << name;
        }
    }
}

TEST_F(FPGAIFTest, VXModelsWinOverFishfindersWithTheSamePartNumber)
{
    // The Skelda variable is given the VX100's part number, so one product now matches two
    // variables. The kind reported tells which match takes precedence.
    m_Env.Set("PRODUCT_ID_Skelda", vxtest::PartNumberOf("PRODUCT_ID_VX100"));
    EXPECT_EQ(PRODUCT_TYPE_VX100, FacadeFor("PRODUCT_ID_VX100")->GetInterfaceKind());
    // The same is done between the two Skelda variables: with Skelda set to the part number of
    // Skelda7, the facade must report Skelda7.
    m_Env.Set("PRODUCT_ID_Skelda", vxtest::PartNumberOf("PRODUCT_ID_Skelda7"));
    EXPECT_EQ(PRODUCT_TYPE_SKELDA7, FacadeFor("PRODUCT_ID_Skelda7")->GetInterfaceKind());
}

// A facade call packed with its name, so that one loop can run many calls with different
// parameters. The expected value is the result without a product match, but
// OperationsOfOtherLinksSendNothingAndTheBusyFlagIsTheLinks reuses the field for the result on a
// VX370.
struct OperationCase_T
{
    const char* m_Name;
    std::function<KoraEventCode_T(CFPGAIF&)> m_Operation;
    KoraEventCode_T m_KindZero;  // result without a product match
};

// Operations the TR kinds lack, with their result on kind 0.
std::vector<OperationCase_T> SpiOperations()
{
    // Static, because the lambdas use the buffer after this function has returned, and a static
    // variable needs no capture. The rows that read into it share the same 16 bytes, and their
    // contents are not looked at.
    static std::vector<uint8_t> bytes(16, 0);
    static Buffer_Bytes_T buffer(bytes.data(), bytes.size());
    const unsigned int centre = 1000;
    // Captured by value below, so the address passed to SetChannelFilterRegister is that of the
    // lambda's own copy and is still valid when the table is run.
    const FpgaChnlFltByte_T filter = 0xEA;
    // -177 is the value of NO_FPGA_INTERFACE_INSTALLED. Only IsSpiBusy and WaitForData answer 0
    // instead, which reads as not busy and no data. Where two links share an operation name, the
    // argument type selects the overload: SetSubSampleRate(4u, 0) is the Lumeko one, and the one
    // with a single unsigned char is the Tsl one.
    return {
        {"PingNow(Lumeko)", [](CFPGAIF& f) { return f.PingNow(bLumekoCommandByte(1)); }, -177},
        {"PingNow(Tsl)", [](CFPGAIF& f) { return f.PingNow(bFpgaCommandByte(1)); }, -177},
        {"GetPing(Lumeko)", [](CFPGAIF& f) { return f.GetPing(0, &buffer, 0); }, -177},
        {"GetPing(Tsl)", [](CFPGAIF& f) { return f.GetPing(&buffer); }, -177},
        {"GetTransducerData", [](CFPGAIF& f) { unsigned char d = 0; return f.GetTransducerData(&d); }, -177},
        {"SetTransducerData", [](CFPGAIF& f) { return f.SetTransducerData(1); }, -177},
        {"GetStatusRegister(Tsl)", [](CFPGAIF& f) { bFpgaStatusByte s = 0; return f.GetStatusRegister(&s); }, -177},
        {"GetStatusRegister(Lumeko)",
         [](CFPGAIF& f) { bLumekoStatusByte s = bLumekoStatusByte(0); return f.GetStatusRegister(&s); }, -177},
        {"SetCommandRegister(Tsl)", [](CFPGAIF& f) { return f.SetCommandRegister(bFpgaCommandByte(1)); }, -177},
        {"SetCommandRegister(Lumeko)", [](CFPGAIF& f) { return f.SetCommandRegister(bLumekoCommandByte(1)); },
         -177},
        {"SetChannelFilterRegister", [filter](CFPGAIF& f) { return f.SetChannelFilterRegister(&filter); }, -177},
        {"SetFilterSelectionRegister", [](CFPGAIF& f) { return f.SetFilterSelectionRegister(2); }, -177},
        {"SetADCFrequencyRegister", [](CFPGAIF& f) { return f.SetADCFrequencyRegister(FPGA_ADC_FREQUENCY_CODE_2); },
         -177},
        {"SetNumberOfSamplesToReceive", [](CFPGAIF& f) { return f.SetNumberOfSamplesToReceive(100, 0); }, -177},
        {"SetSteppedAnalogueGain", [](CFPGAIF& f) { return f.SetSteppedAnalogueGain(1, 0); }, -177},
        {"SetBoostLevel", [](CFPGAIF& f) { return f.SetBoostLevel(3); }, -177},
        {"SetChirpTable", [](CFPGAIF& f) { return f.SetChirpTable({{1, 2}}); }, -177},
        {"SetTVGTable", [](CFPGAIF& f) { return f.SetTVGTable({{1, 2}}); }, -177},
        {"SetBasebandFilterSubSample", [](CFPGAIF& f) { return f.SetBasebandFilterSubSample(1); }, -177},
        {"SetBaseBandFilterSelection", [](CFPGAIF& f) { return f.SetBaseBandFilterSelection(1); }, -177},
        {"SetBaseBandFilterCentreFreq", [centre](CFPGAIF& f) { return f.SetBaseBandFilterCentreFreq(centre, 0); },
         -177},
        {"SetBaseBandFilterScalingReg", [](CFPGAIF& f) { return f.SetBaseBandFilterScalingReg(1); }, -177},
        {"SetCorrelationFilter", [](CFPGAIF& f) { return f.SetCorrelationFilter({{1, 2}}, 0); }, -177},
        {"SetCorralationDownShift", [](CFPGAIF& f) { return f.SetCorralationDownShift(1, 0); }, -177},
        {"SetCorralationScaling", [](CFPGAIF& f) { return f.SetCorralationScaling(1, 0); }, -177},
        {"UpdateFPGA", [](CFPGAIF& f) { return f.UpdateFPGA(); }, -177},
        {"GetSpeedReading", [](CFPGAIF& f) { FPGASpeedReading_T r{}; return f.GetSpeedReading(&r); }, -177},
        {"HasPingDataTransferCompleted", [](CFPGAIF& f) { return f.HasPingDataTransferCompleted(); }, -177},
        {"TestFPGAAccess", [](CFPGAIF& f) { return f.TestFPGAAccess(&buffer, 2, true, false); }, -177},
        {"IsSpiBusy", [](CFPGAIF& f) { return f.IsSpiBusy(); }, 0},
        {"SetBusy", [](CFPGAIF& f) { return f.SetBusy(); }, -177},
        {"SetFree", [](CFPGAIF& f) { return f.SetFree(); }, -177},
        {"SetSyncRegister", [](CFPGAIF& f) { return f.SetSyncRegister(1); }, -177},
        {"SetSubSampleRate(Lumeko)", [](CFPGAIF& f) { return f.SetSubSampleRate(4u, 0); }, -177},
        {"SetStartFreq", [](CFPGAIF& f) { return f.SetStartFreq(1, 0); }, -177},
        {"SetChirpIncrement", [](CFPGAIF& f) { return f.SetChirpIncrement(1, 0); }, -177},
        {"SetBurstLength", [](CFPGAIF& f) { return f.SetBurstLength(1, 0); }, -177},
        {"SetFifoCntrlRegister", [](CFPGAIF& f) { return f.SetFifoCntrlRegister(1, 0); }, -177},
        {"SetWifiLEDRegister", [](CFPGAIF& f) { return f.SetWifiLEDRegister(1); }, -177},
        {"SetOutputDataToLog", [](CFPGAIF& f) { return f.SetOutputDataToLog(); }, -177},
        {"SetSubSampleRate(Tsl)", [](CFPGAIF& f) { return f.SetSubSampleRate(static_cast<unsigned char>(4)); },
         -177},
        {"SetSubSampleMode", [](CFPGAIF& f) { return f.SetSubSampleMode(FPGA_SUBSAMPLE_MODE_DEFAULT); }, -177},
        {"SetSubSampleThreshold", [](CFPGAIF& f) { return f.SetSubSampleThreshold(7); }, -177},
        {"WaitForData", [](CFPGAIF& f) { return f.WaitForData(); }, 0},
    };
}

// Operations of the TR kinds.
std::vector<OperationCase_T> TROperations()
{
    // Static for the same reason as the buffer in SpiOperations: the GetPing row is called long
    // after this function has ended.
    static std::vector<uint8_t> samples(2048, 0);
    static Buffer_Bytes_T buffer(samples.data(), samples.size());
    return {
        {"Flush", [](CFPGAIF& f) { return f.Flush(1); }, -177},
        {"GetVersion", [](CFPGAIF& f) { SWVersion_T v{0xFF, 0xFF}; return f.GetVersion(&v); }, -177},
        {"PingNow", [](CFPGAIF& f) { return f.PingNow(); }, -177},
        {"GetPing(TR)", [](CFPGAIF& f) { return f.GetPing(0, &buffer, nullptr); }, -177},
        {"setUpForPing", [](CFPGAIF& f) { TRFpgaCompleteConfigure_T c{}; return f.setUpForPing(c); }, -177},
        {"GetErrorCode", [](CFPGAIF& f) { return f.GetErrorCode(); }, -177},
    };
}

TEST_F(FPGAIFTest, OperationsAKindLacksReturnZeroAndSendNothing)
{
    // A TR kind lacks every SPI operation.
    std::unique_ptr<CFPGAIF> facade = FacadeFor("PRODUCT_ID_VX100");
    for (const OperationCase_T& row : SpiOperations())
    {
        // The row's m_KindZero is left out on purpose: a kind that has a link, but not this
        // operation, answers SUCCESS where a facade without any link answers -177.
        EXPECT_EQ(SUCCESS, row.m_Operation(*facade)) << row.m_Name;
    }
    // The simulator saw no frame: give it one and see that it is the first.
    CFPGAIFTRUart probe(m_Simulator.SlavePath(0), &m_Factory);
    // The probe writes one register on the same channel 0 line the facade holds open. Bytes on a
    // line keep their order, so a frame sent there by one of the calls above would be logged
    // before the probe's and push the count beyond one.
    ASSERT_EQ(SUCCESS, probe.SetRegister(66, 1));
    vxtest::ProgressDeadline written;
    // The simulator logs a frame some time after the write has returned, so the test waits until
    // one is recorded before it counts. Counting at once could find an empty log and say nothing
    // about the calls above.
    ASSERT_TRUE(written.AwaitWaiting([&](int TimeoutMs) { return m_Simulator.WaitFor(TR_TRANSACTION_FRAME, 1, TimeoutMs); }));
    EXPECT_EQ(1u, m_Simulator.Frames().size());
}

TEST_F(FPGAIFTest, WithoutAProductMatchOperationsReturnMinus177)
{
    std::unique_ptr<CFPGAIF> facade = FacadeFor(nullptr);
    std::vector<OperationCase_T> operations = SpiOperations();
    // Here the TR operations join the SPI ones, because a facade without a link has to refuse both
    // groups.
    for (const OperationCase_T& row : TROperations())
    {
        operations.push_back(row);
    }
    for (const OperationCase_T& row : operations)
    {
        EXPECT_EQ(row.m_KindZero, row.m_Operation(*facade)) << row.m_Name;
    }
    // A null pointer will do for the result, since the answer is expected to be the error code
    // alone, with no reading to store.
    EXPECT_EQ(NO_FPGA_INTERFACE_INSTALLED, facade->GetADCReadings(nullptr));

    // A facade without a factory must construct and answer like one without a link. The product
    // set by FacadeFor(nullptr) still matches nothing at this point, so the check covers the null
    // factory together with an unknown product.
    CFPGAIF noFactory(nullptr, 0);
    EXPECT_EQ(PRODUCT_TYPE_UNKNOWN, noFactory.GetInterfaceKind());
    EXPECT_EQ(NO_FPGA_INTERFACE_INSTALLED, noFactory.GetErrorCode());
    EXPECT_EQ(NO_FPGA_INTERFACE_INSTALLED, noFactory.PingNow());
}

TEST_F(FPGAIFTest, TROperationsReachTheUartOfTheirChannel)
{
    std::unique_ptr<CFPGAIF> facade = FacadeFor("PRODUCT_ID_VX200");
    ASSERT_EQ(SUCCESS, facade->GetErrorCode());
    // The front end has to be set up before it is told to ping. The two sample counts and the
    // decimation are the ones ExpectThePing uses again for the buffers and the expected samples.
    ASSERT_EQ(SUCCESS, facade->setUpForPing(TRPingSetUp(PING_SAMPLES[0], PING_SAMPLES[1], PING_DECIMATION)));
    ASSERT_EQ(SUCCESS, facade->PingNow());
    ExpectThePing(*facade, m_Simulator.Scene());
    // Every frame went out on channel 0's UART.
    for (const TRTransaction_T& transaction : m_Simulator.Transactions())
    {
        // The log also holds transactions that are not frames, and those may belong to channel 1,
        // whose samples were read above. Only the frames, which carry the setup and the ping
        // command, are tied to channel 0.
        if (transaction.m_Kind == TR_TRANSACTION_FRAME)
        {
            EXPECT_EQ(0u, transaction.m_Channel);
        }
    }
    // The count covers everything sent since SetUp: the construction, one setup, one ping and the
    // two reads. A setup that writes more or fewer registers changes this number.
    EXPECT_EQ(15u, m_Simulator.Frames().size());
    EXPECT_EQ(SUCCESS, facade->Flush(0));
    // A channel number the unit does not have is accepted too: Flush(7) reports SUCCESS instead of
    // an error.
    EXPECT_EQ(SUCCESS, facade->Flush(7));
}

TEST_F(FPGAIFTest, UnsetChannelVariableGivesAnErrorCodeAndALogLine)
{
    // SetUp has set both channel variables, so removing this one leaves a unit on which only
    // channel 1 can be opened. The construction still finishes, and the failure is kept as ENOENT
    // for GetErrorCode.
    m_Env.Unset("FPGA_CHANNEL_0_COMMS");
    std::unique_ptr<CFPGAIF> facade = FacadeFor("PRODUCT_ID_Skelda");
    EXPECT_EQ(ENOENT, facade->GetErrorCode());
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "FPGA_CHANNEL_0_COMMS is not set"));
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "fetching error code from UART"));
    // Commands go out on channel 0, so a ping cannot start without it, although the other UART is
    // open.
    EXPECT_NE(SUCCESS, facade->PingNow());
    // Channel 1 is there and works.
    EXPECT_EQ(SUCCESS, facade->Flush(1));
}

TEST_F(FPGAIFTest, DestroyingTheFacadeClosesItsDevices)
{
    // The counts are taken relative to a starting value, because other descriptors, such as the
    // simulator's own, may already be open on the terminals.
    const size_t before0 = vxtest::DescriptorsOn(m_Simulator.SlavePath(0)).size();
    const size_t before1 = vxtest::DescriptorsOn(m_Simulator.SlavePath(1)).size();
    // Each round destroys its facade at the closing brace. A descriptor left open would show in
    // the next round, which would then find two more than at the start instead of one.
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<CFPGAIF> facade = FacadeFor("PRODUCT_ID_VX100");
        ASSERT_EQ(SUCCESS, facade->GetErrorCode());
        EXPECT_EQ(before0 + 1, vxtest::DescriptorsOn(m_Simulator.SlavePath(0)).size());
        // Both UARTs are opened by one facade, although it was built for channel 0 only.
        EXPECT_EQ(before1 + 1, vxtest::DescriptorsOn(m_Simulator.SlavePath(1)).size());
    }
    EXPECT_EQ(before0, vxtest::DescriptorsOn(m_Simulator.SlavePath(0)).size());
    EXPECT_EQ(before1, vxtest::DescriptorsOn(m_Simulator.SlavePath(1)).size());
}

// What a later test can do: put a fake in the facade's place.
class CountingFacade : public CFPGAIF
{
public:
    // This constructor takes just a kind, with no factory and no channel, so no device is opened.
    // The kind is still reported by GetInterfaceKind, which lets code that branches on it treat
    // the fake as a VX100.
    CountingFacade() : CFPGAIF(PRODUCT_TYPE_VX100) {}
    // Declaring this overload hides the base class's other PingNow overloads for calls made on a
    // CountingFacade itself. Through a CFPGAIF reference they stay reachable.
    KoraEventCode_T PingNow() override
    {
        ++m_Pings;
        return SUCCESS;
    }
    int m_Pings = 0;
};

TEST_F(FPGAIFTest, AFakeFacadeStandsInWithoutADevice)
{
    CountingFacade fake;
    // The call goes through a reference to the base class, as it would in code that is handed a
    // facade, so the test depends on PingNow being virtual.
    CFPGAIF& facade = fake;
    EXPECT_EQ(SUCCESS, facade.PingNow());
    EXPECT_EQ(1, fake.m_Pings);
    EXPECT_EQ(PRODUCT_TYPE_VX100, facade.GetInterfaceKind());
    // Operations it does not replace find no link and do nothing.
    EXPECT_EQ(SUCCESS, facade.Flush(0));
    // The error code is SUCCESS although no link exists, because the kind is a known one. A facade
    // of unknown kind answers NO_FPGA_INTERFACE_INSTALLED instead.
    EXPECT_EQ(SUCCESS, facade.GetErrorCode());
    EXPECT_TRUE(m_Simulator.Frames().empty());
}

// Kinds 7-9 on simulated Tsl FPGAs behind both channel variables.
class TslFacadeTest : public ::testing::Test
{
protected:
    // The variable ZI345_FPGA_SIZE is removed so that a value left in the environment of the test
    // run cannot influence the facade. The two device paths need not exist on the machine, because
    // the factory puts a simulated FPGA behind each channel.
    void SetUp() override
    {
        m_Env.SetAllModelVariables();
        m_Env.Unset("ZI345_FPGA_SIZE");
        m_Env.Set("FPGA_CHANNEL_0_COMMS", "/dev/tsl_spi0");
        m_Env.Set("FPGA_CHANNEL_1_COMMS", "/dev/tsl_spi1");
        m_Factory.UseSpiDevice(0, m_Fpga[0]);
        m_Factory.UseSpiDevice(1, m_Fpga[1]);
    }

    std::unique_ptr<CFPGAIF> FacadeFor(const char* Variable, unsigned char Channel = 0)
    {
        m_Env.SetProduct(Variable);
        std::unique_ptr<CFPGAIF> facade(new CFPGAIF(&m_Factory, Channel));
        return facade;
    }
    // Counts the logged transactions of one kind, optionally narrowed to one request code. A
    // Request of 0 means any code, so the function cannot be used to count a request whose own
    // code is 0.
    static size_t Count(const CTslSpiDevice& Fpga, SpiTransactionKind_T Kind, unsigned long Request = 0)
    {
        size_t n = 0;
        for (const SpiTransaction_T& t : Fpga.Transactions())
        {
            // The conditional binds more loosely than && and ==, so the whole test is evaluated
            // first and then adds 1 or 0.
            n += t.m_Kind == Kind && (Request == 0 || t.m_Request == Request) ? 1 : 0;
        }
        return n;
    }

    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    // Held by shared pointers because the factory is given the same devices. A test can read a
    // device's log here while the facade is using it.
    std::shared_ptr<CTslSpiDevice> m_Fpga[2] = {std::make_shared<CTslSpiDevice>(TRSceneSettings_T()),
                                                std::make_shared<CTslSpiDevice>(TRSceneSettings_T())};
};

// One construction of a Tsl kind: the channel asked for, the index in m_Fpga of the device that
// must have been opened, and whether the link acts as the primary one.
struct TslChannelCase_T
{
    const char* m_Variable;
    unsigned char m_Channel;
    unsigned m_Device;  // the FPGA the link opened
    bool m_Primary;
};

TEST_F(TslFacadeTest, EachKindOpensItsChannelsDeviceWithItsPrimaryFlag)
{
    // For a VX570 the numbers cross over: channel 1 opens FPGA 0 as primary and channel 0 opens
    // FPGA 1 as the other link. Channel 5 behaves like channel 1, so only 0 selects the second
    // device. VX370 and VX470 open FPGA 0 in their rows, one asked for channel 0 and the other for
    // channel 1.
    const TslChannelCase_T cases[] = {
        {"PRODUCT_ID_VX370", 0, 0, true}, {"PRODUCT_ID_VX470", 1, 0, true}, {"PRODUCT_ID_VX570", 1, 0, true},
        {"PRODUCT_ID_VX570", 5, 0, true}, {"PRODUCT_ID_VX570", 0, 1, false},
    };
    for (const TslChannelCase_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Variable) + " channel " + std::to_string(c.m_Channel));
        // The logs are cleared before the construction, not after it, because the configure
        // request counted below is sent while the facade is being built.
        m_Fpga[0]->ClearLog();
        m_Fpga[1]->ClearLog();
        m_Factory.ClearEvents();
        std::unique_ptr<CFPGAIF> facade = FacadeFor(c.m_Variable, c.m_Channel);
        EXPECT_EQ(SUCCESS, facade->GetErrorCode());
        EXPECT_TRUE(m_Factory.HasEvent(SUCCESS, "fetching error code from Tsl SPI"));
        const CTslSpiDevice& used = *m_Fpga[c.m_Device];
        const CTslSpiDevice& other = *m_Fpga[1 - c.m_Device];
        EXPECT_EQ(1u, Count(used, SPI_REQUEST, TslPacket::REQUEST_CONFIGURE));
        // The other FPGA must not even have been configured, which a wrong choice of device would
        // show at once.
        EXPECT_TRUE(other.Transactions().empty());

        // An Xid strobe: the primary link sends it and waits for the
        // interrupt, the other only queues it.
        EXPECT_EQ(SUCCESS, facade->SetCommandRegister(bFpgaCommandByte(XidProtocol::XID_COMMAND_RESET)));
        // No UpdateFPGA follows, so for the link that is not primary the strobe is still in the
        // queue and the log has neither a write nor a wait for the interrupt.
        EXPECT_EQ(c.m_Primary ? 1u : 0u, Count(used, SPI_WRITE));
        EXPECT_EQ(c.m_Primary ? 1u : 0u, Count(used, SPI_REQUEST, TslPacket::REQUEST_WAIT_INTERRUPT));
    }
}

// One operation with its own return value and the packets it must lead to. The two lists differ
// only for the filter setters: kinds 7 and 8 take SetChannelFilterRegister and ignore
// SetFilterSelectionRegister, while kind 9 does the reverse, both through register 18.
struct TslRouteCase_T
{
    const char* m_Name;
    std::function<KoraEventCode_T(CFPGAIF&)> m_Operation;
    KoraEventCode_T m_Result;
    // Packets the FPGA took (address, payload; reads with an empty payload)
    // on kinds 7 and 8, and on kind 9.
    std::vector<std::pair<TslFPGAAddress_T, std::vector<uint8_t>>> m_VX370;
    std::vector<std::pair<TslFPGAAddress_T, std::vector<uint8_t>>> m_VX570;
};

TEST_F(TslFacadeTest, OperationsReachTheirRegisters)
{
    typedef std::vector<std::pair<TslFPGAAddress_T, std::vector<uint8_t>>> P;
    // The value is 67536, and cutting it to 16 bits leaves 2000. The four bytes expected at
    // addresses 32 to 35 belong to 2000, so a link that kept the upper bits would send something
    // else.
    const unsigned int centre = 0x10000 + 2000;  // only 16 bits count
    const FpgaChnlFltByte_T filter = 0xEA;
    // Wide values travel low byte first: the threshold 0x0102 arrives as {2, 1}. Read that way,
    // 0x800 samples become 0x80 and 0, which is 128, or 2048 / 16. Both tables are preceded by two
    // register bytes holding 1 for their single entry; the TVG entry {1, 2} takes one byte per
    // value, the chirp entry two. PingNow sends its command only if bit 0 is set, so 3 goes out
    // and 2 does not, yet both report success.
    const std::vector<TslRouteCase_T> cases = {
        {"SetADCFrequencyRegister", [](CFPGAIF& f) { return f.SetADCFrequencyRegister(FPGA_ADC_FREQUENCY_CODE_3); },
         0, P{{4, {3}}}, P{{4, {3}}}},
        {"SetNumberOfSamplesToReceive", [](CFPGAIF& f) { return f.SetNumberOfSamplesToReceive(0x800, 1); }, 0,
         P{{16, {0x80}}, {17, {0}}}, P{{16, {0x80}}, {17, {0}}}},
        {"SetBoostLevel", [](CFPGAIF& f) { return f.SetBoostLevel(7); }, 0, P{{8, {7}}}, P{{8, {7}}}},
        {"SetBasebandFilterSubSample", [](CFPGAIF& f) { return f.SetBasebandFilterSubSample(8); }, 0, P{{38, {8}}},
         P{{38, {8}}}},
        {"SetBaseBandFilterSelection", [](CFPGAIF& f) { return f.SetBaseBandFilterSelection(5); }, 0, P{{36, {5}}},
         P{{36, {5}}}},
        {"SetBaseBandFilterScalingReg", [](CFPGAIF& f) { return f.SetBaseBandFilterScalingReg(6); }, 0, P{{37, {6}}},
         P{{37, {6}}}},
        {"SetBaseBandFilterCentreFreq", [centre](CFPGAIF& f) { return f.SetBaseBandFilterCentreFreq(centre, 1); }, 0,
         P{{32, {0x73}}, {33, {0x47}}, {34, {0xBD}}, {35, {0}}},
         P{{32, {0x73}}, {33, {0x47}}, {34, {0xBD}}, {35, {0}}}},
        {"SetCorralationDownShift", [](CFPGAIF& f) { return f.SetCorralationDownShift(3, 1); }, 0, P{{51, {3}}},
         P{{51, {3}}}},
        {"SetCorralationScaling", [](CFPGAIF& f) { return f.SetCorralationScaling(4, 1); }, 0, P{{50, {4}}},
         P{{50, {4}}}},
        {"SetSubSampleRate", [](CFPGAIF& f) { return f.SetSubSampleRate(static_cast<unsigned char>(2)); }, 0,
         P{{52, {2}}}, P{{52, {2}}}},
        {"SetSubSampleMode", [](CFPGAIF& f) { return f.SetSubSampleMode(FPGA_SUBSAMPLE_MODE_DEFAULT); }, 0,
         P{{53, {2}}}, P{{53, {2}}}},
        {"SetSubSampleThreshold", [](CFPGAIF& f) { return f.SetSubSampleThreshold(0x0102); }, 0, P{{56, {2, 1}}},
         P{{56, {2, 1}}}},
        {"SetSyncRegister", [](CFPGAIF& f) { return f.SetSyncRegister(0x11); }, 0, P{{96, {0x11}}}, P{{96, {0x11}}}},
        {"SetOutputDataToLog", [](CFPGAIF& f) { return f.SetOutputDataToLog(); }, 0, P{{24, {1}}}, P{{24, {1}}}},
        {"SetTransducerData", [](CFPGAIF& f) { return f.SetTransducerData(9); }, 0, P{{67, {9}}}, P{{67, {9}}}},
        {"SetCommandRegister", [](CFPGAIF& f) { return f.SetCommandRegister(bFpgaCommandByte(2)); }, 0,
         P{{0, {2}}}, P{{0, {2}}}},
        {"PingNow", [](CFPGAIF& f) { return f.PingNow(bFpgaCommandByte(3)); }, 0, P{{0, {3}}}, P{{0, {3}}}},
        {"PingNow without bit 0", [](CFPGAIF& f) { return f.PingNow(bFpgaCommandByte(2)); }, 0, P{}, P{}},
        {"SetChannelFilterRegister", [filter](CFPGAIF& f) { return f.SetChannelFilterRegister(&filter); }, 0,
         P{{18, {0xEA}}}, P{}},
        {"SetFilterSelectionRegister", [](CFPGAIF& f) { return f.SetFilterSelectionRegister(1); }, 0, P{},
         P{{18, {2}}}},
        {"SetTVGTable", [](CFPGAIF& f) { return f.SetTVGTable({{1, 2}}); }, 0,
         P{{256, {1}}, {257, {0}}, {0x3000, {1, 2}}}, P{{256, {1}}, {257, {0}}, {0x3000, {1, 2}}}},
        {"SetChirpTable", [](CFPGAIF& f) { return f.SetChirpTable({{1, 2}}); }, 0,
         P{{512, {1}}, {513, {0}}, {0x4000, {1, 0, 2, 0}}}, P{{512, {1}}, {513, {0}}, {0x4000, {1, 0, 2, 0}}}},
        {"GetStatusRegister", [](CFPGAIF& f) { bFpgaStatusByte s = 9; return f.GetStatusRegister(&s); }, 0,
         P{{1, {}}}, P{{1, {}}}},
        {"GetTransducerData", [](CFPGAIF& f) { unsigned char d = 0; return f.GetTransducerData(&d); }, 0,
         P{{66, {}}}, P{{66, {}}}},
        {"GetVersion", [](CFPGAIF& f) { SWVersion_T v{0, 0}; return f.GetVersion(&v); }, 0, P{{2, {}}}, P{{2, {}}}},
        {"GetSpeedReading", [](CFPGAIF& f) { FPGASpeedReading_T r{}; return f.GetSpeedReading(&r); }, 0,
         P{{64, {}}, {65, {}}}, P{{64, {}}, {65, {}}}},
        {"UpdateFPGA alone", [](CFPGAIF& f) { return f.UpdateFPGA(); }, -109, P{}, P{}},
        {"HasPingDataTransferCompleted", [](CFPGAIF& f) { return f.HasPingDataTransferCompleted(); }, 0, P{}, P{}},
    };
    for (const char* variable : {"PRODUCT_ID_VX370", "PRODUCT_ID_VX470", "PRODUCT_ID_VX570"})
    {
        // Channel 1 makes a VX570 open FPGA 0, the device whose log is read below for each of the
        // three kinds. With channel 0 it would use FPGA 1 and the log examined here would stay
        // empty.
        std::unique_ptr<CFPGAIF> facade = FacadeFor(variable, 1);
        for (const TslRouteCase_T& c : cases)
        {
            SCOPED_TRACE(std::string(variable) + " " + c.m_Name);
            // One facade serves the whole table, so the log is cleared for each row. The first
            // clearing also removes what the construction sent.
            m_Fpga[0]->ClearLog();
            EXPECT_EQ(c.m_Result, c.m_Operation(*facade));
            // Many setters only queue their packet, and this call sends the queue. The result is
            // ignored because with nothing queued, as after a read or a refused ping, UpdateFPGA
            // answers -109.
            facade->UpdateFPGA();
            const P& expected = facade->GetInterfaceKind() == PRODUCT_TYPE_VX570 ? c.m_VX570 : c.m_VX370;
            const std::vector<SpiPacketRecord_T> got = m_Fpga[0]->Packets();
            // The sizes have to agree before the loop starts, since it indexes the expected
            // packets with the number of packets received.
            ASSERT_EQ(expected.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                EXPECT_EQ(expected[i].first, got[i].m_Address) << i;
                EXPECT_EQ(expected[i].second, got[i].m_Payload) << i;
            }
        }
    }
}

TEST_F(TslFacadeTest, OperationsOfOtherLinksSendNothingAndTheBusyFlagIsTheLinks)
{
    std::vector<uint8_t> bytes(64, 0);
    Buffer_Bytes_T buffer(bytes.data(), bytes.size());
    // The third value is the result expected on a VX370. Most calls that belong to another link
    // answer 0, but the two that ask for readings return an error, so that a caller does not take
    // an untouched variable for a measurement.
    const std::vector<OperationCase_T> lacking = {
        {"Flush", [](CFPGAIF& f) { return f.Flush(0); }, 0},
        {"PingNow(TR)", [](CFPGAIF& f) { return f.PingNow(); }, 0},
        {"GetPing(TR)", [&buffer](CFPGAIF& f) { return f.GetPing(0, &buffer, nullptr); }, 0},
        {"setUpForPing", [](CFPGAIF& f) { TRFpgaCompleteConfigure_T c{}; return f.setUpForPing(c); }, 0},
        {"PingNow(Lumeko)", [](CFPGAIF& f) { return f.PingNow(bLumekoCommandByte(1)); }, 0},
        {"GetPing(Lumeko)", [&buffer](CFPGAIF& f) { return f.GetPing(0, &buffer, 0); }, 0},
        {"SetCommandRegister(Lumeko)", [](CFPGAIF& f) { return f.SetCommandRegister(bLumekoCommandByte(1)); }, 0},
        {"SetSteppedAnalogueGain", [](CFPGAIF& f) { return f.SetSteppedAnalogueGain(1, 0); }, 0},
        {"SetSubSampleRate(Lumeko)", [](CFPGAIF& f) { return f.SetSubSampleRate(4u, 0); }, 0},
        {"SetStartFreq", [](CFPGAIF& f) { return f.SetStartFreq(1, 0); }, 0},
        {"SetFifoCntrlRegister", [](CFPGAIF& f) { return f.SetFifoCntrlRegister(1, 0); }, 0},
        {"SetWifiLEDRegister", [](CFPGAIF& f) { return f.SetWifiLEDRegister(1); }, 0},
        {"GetADCReadings", [](CFPGAIF& f) { TRADCReadings_T r{}; return f.GetADCReadings(&r); },
         NO_WATER_TEMP_AVAILABLE},
        {"GetWaterTemp", [](CFPGAIF& f) { unsigned int v = 0; return f.GetWaterTemp(&v); },
         NO_FPGA_INTERFACE_INSTALLED},
    };
    std::unique_ptr<CFPGAIF> facade = FacadeFor("PRODUCT_ID_VX370");
    // The construction has already configured the FPGA. Without this the check for an empty log
    // after the loop would fail whatever the operations did.
    m_Fpga[0]->ClearLog();
    for (const OperationCase_T& row : lacking)
    {
        EXPECT_EQ(row.m_KindZero, row.m_Operation(*facade)) << row.m_Name;
    }
    EXPECT_TRUE(m_Fpga[0]->Transactions().empty());

    // The busy flag is state that the link keeps: SetBusy turns the answer from 0 to 1 and SetFree
    // turns it back.
    EXPECT_EQ(0, facade->IsSpiBusy());
    EXPECT_EQ(0, facade->SetBusy());
    EXPECT_EQ(1, facade->IsSpiBusy());
    EXPECT_EQ(0, facade->SetFree());
    EXPECT_EQ(0, facade->IsSpiBusy());

    // A ping through the facade.
    ASSERT_EQ(0, facade->PingNow(bFpgaCommandByte(1)));
    // On this link GetPing returns a count rather than SUCCESS: the 64-byte buffer is filled and
    // the result is 64. A caller must not treat a value other than 0 as an error here.
    EXPECT_EQ(64, facade->GetPing(&buffer));
    EXPECT_EQ(1u, m_Fpga[0]->PingCount());
}

// Kinds 1 and 2 on their simulated front ends behind FPGA_CHANNEL_0_COMMS.
class SpiFacadeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.SetAllModelVariables();
        m_Env.Set("FPGA_CHANNEL_0_COMMS", "/dev/fpga_spi0");
        m_Env.Set("FPGA_CHANNEL_1_COMMS", "/dev/fpga_spi1");
    }

    // The facade of Variable's product with Device behind channel 0's path.
    std::unique_ptr<CFPGAIF> FacadeOn(const char* Variable, const std::shared_ptr<CSpiDeviceModel>& Device)
    {
        // The device has to be in place before the constructor runs, since that is when the link
        // is opened.
        m_Factory.UseSpiDevice(0, Device);
        m_Env.SetProductOrUnknown(Variable);
        std::unique_ptr<CFPGAIF> facade(new CFPGAIF(&m_Factory, 0));
        // What the construction sent is dropped, so the transactions a test finds later come from
        // its own calls.
        Device->ClearLog();
        return facade;
    }

    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    // One model per kind of SPI front end. A test puts only one of them behind channel 0 at a
    // time, through FacadeOn.
    std::shared_ptr<CLumekoSpiDevice> m_Lumeko = std::make_shared<CLumekoSpiDevice>(TRSceneSettings_T());
    std::shared_ptr<CTRSpiDevice> m_TRSpi = std::make_shared<CTRSpiDevice>(TRSceneSettings_T());
    std::shared_ptr<CTslSpiDevice> m_Tsl = std::make_shared<CTslSpiDevice>(TRSceneSettings_T());
};

// The ADC values can be asked for in two ways, and no product in the table supports both: one call
// that fills all three readings, or three calls that fetch one value each. The two result fields
// say which of them a product answers.
struct AdcCase_T
{
    const char* m_Variable;
    KoraEventCode_T m_Readings;   // GetADCReadings
    KoraEventCode_T m_LumekoAdc;  // GetADCReference, GetSenseResistor, GetWaterTemp
};

TEST_F(SpiFacadeTest, AdcReadingsBelongToTheirKinds)
{
    // The arguments are the reference, the water temperature and the sense resistor, in that
    // order. The three values differ from each other, so readings that were swapped would be
    // noticed.
    m_TRSpi->SetAdcValues(0x001000, 0x000800, 0x000400);
    m_Lumeko->SetAdcValues(0x302010, 0x0A0B0C, 0x000001);
    const std::vector<AdcCase_T> cases = {
        {"PRODUCT_ID_VX100", NO_WATER_TEMP_AVAILABLE, -177}, {"PRODUCT_ID_Jn98", 0, -177},
        {"PRODUCT_ID_VX470", NO_WATER_TEMP_AVAILABLE, -177}, {"PRODUCT_ID_LUMEKO5m", NO_WATER_TEMP_AVAILABLE, -177},
        {"PRODUCT_ID_Hx98", NO_WATER_TEMP_AVAILABLE, 0},     {nullptr, -177, -177},
    };
    for (const AdcCase_T& row : cases)
    {
        const std::string name = row.m_Variable != nullptr ? row.m_Variable : "no match";
        const std::string variable = row.m_Variable != nullptr ? row.m_Variable : "";
        // The Tsl model is the default and also stands in for the VX100 and the row without a
        // product. Those have no SPI link to it, so its log has to stay empty.
        std::shared_ptr<CSpiDeviceModel> device = m_Tsl;
        if (variable == "PRODUCT_ID_Jn98")
        {
            device = m_TRSpi;
        }
        else if (variable == "PRODUCT_ID_LUMEKO5m" || variable == "PRODUCT_ID_Hx98")
        {
            device = m_Lumeko;
        }
        std::unique_ptr<CFPGAIF> facade = FacadeOn(row.m_Variable, device);
        // Recognisable starting values. A kind without the readings must leave 1, 2, 3 and the
        // three sevens as they are, besides returning its error.
        TRADCReadings_T readings{1, 2, 3};
        unsigned int values[3] = {7, 7, 7};
        EXPECT_EQ(row.m_Readings, facade->GetADCReadings(&readings)) << name;
        EXPECT_EQ(row.m_LumekoAdc, facade->GetADCReference(&values[0])) << name;
        EXPECT_EQ(row.m_LumekoAdc, facade->GetWaterTemp(&values[1])) << name;
        EXPECT_EQ(row.m_LumekoAdc, facade->GetSenseResistor(&values[2])) << name;
        // The expected result decides which values to look for: with 0 the readings are those
        // given to the model, 0x001000 being 4096, and otherwise the starting values must have
        // survived.
        const bool jn = row.m_Readings == 0;
        EXPECT_EQ(jn ? 4096u : 1u, readings.m_Reference) << name;
        EXPECT_EQ(jn ? 2048u : 2u, readings.m_WaterTemperature) << name;
        EXPECT_EQ(jn ? 1024u : 3u, readings.m_SenseResistor) << name;
        const bool hx = row.m_LumekoAdc == 0;
        EXPECT_EQ(hx ? 0x302010u : 7u, values[0]) << name;
        EXPECT_EQ(hx ? 0x0A0B0Cu : 7u, values[1]) << name;
        EXPECT_EQ(hx ? 1u : 7u, values[2]) << name;
        // Only the kinds that have them asked their front end.
        EXPECT_EQ(jn || hx, !device->Transactions().empty()) << name;
    }
}

typedef std::vector<std::pair<TslFPGAAddress_T, std::vector<uint8_t>>> Packets_T;

struct LumekoRouteCase_T
{
    const char* m_Name;
    std::function<KoraEventCode_T(CFPGAIF&)> m_Operation;
    KoraEventCode_T m_Result;
    // An empty payload can also belong to a write, as in the SetCorrelationFilter rows. Then only
    // the address is compared.
    Packets_T m_Packets;  // address, payload (empty for a read), after an UpdateFPGA
};

TEST_F(SpiFacadeTest, LumekoOperationsReachTheirRegisters)
{
    // Unlike the Tsl link, this one sends the full width, low byte first: 0x78, 0x56, 0x34, 0x12
    // at 0x4020 to 0x4023.
    const unsigned int centre = 0x12345678;
    // Registers that exist per channel sit at 0x4000 for channel 0 and 0x8000 for channel 1, so
    // register 0x12 of channel 1 is 0x8012. Channel 2 in the sample count row falls back to
    // channel 0's block. The correlation filter tables lie 0x2000 above each base, at 0x6000 and
    // 0xA000. Registers of the whole unit, such as the boost level at 8, have no base added.
    const std::vector<LumekoRouteCase_T> cases = {
        {"SetNumberOfSamplesToReceive channel 1", [](CFPGAIF& f) { return f.SetNumberOfSamplesToReceive(2048, 1); },
         0, {{0x8010, {0x80}}, {0x8011, {0x00}}}},
        {"SetNumberOfSamplesToReceive channel 0", [](CFPGAIF& f) { return f.SetNumberOfSamplesToReceive(2048, 0); },
         0, {{0x4010, {0x80}}, {0x4011, {0x00}}}},
        {"SetNumberOfSamplesToReceive channel 2", [](CFPGAIF& f) { return f.SetNumberOfSamplesToReceive(2048, 2); },
         0, {{0x4010, {0x80}}, {0x4011, {0x00}}}},
        {"SetSteppedAnalogueGain", [](CFPGAIF& f) { return f.SetSteppedAnalogueGain(5, 1); }, 0, {{0x8012, {5}}}},
        {"SetBaseBandFilterCentreFreq: all 32 bits",
         [centre](CFPGAIF& f) { return f.SetBaseBandFilterCentreFreq(centre, 0); }, 0,
         {{0x4020, {0x78}}, {0x4021, {0x56}}, {0x4022, {0x34}}, {0x4023, {0x12}}}},
        {"SetCorralationScaling", [](CFPGAIF& f) { return f.SetCorralationScaling(9, 1); }, 0, {{0x8040, {9}}}},
        {"SetCorralationDownShift", [](CFPGAIF& f) { return f.SetCorralationDownShift(3, 0); }, 0, {{0x4041, {3}}}},
        {"SetSubSampleRate: its byte", [](CFPGAIF& f) { return f.SetSubSampleRate(0xFFu, 1); }, 0,
         {{0x8042, {0xFF}}}},
        {"SetSubSampleRate wider than its byte: refused, nothing sent",
         [](CFPGAIF& f) { return f.SetSubSampleRate(0x104u, 1); }, EINVAL, {}},
        {"SetStartFreq", [](CFPGAIF& f) { return f.SetStartFreq(0xA1B2C3D4, 1); }, 0,
         {{0x8200, {0xD4}}, {0x8201, {0xC3}}, {0x8202, {0xB2}}, {0x8203, {0xA1}}}},
        {"SetChirpIncrement", [](CFPGAIF& f) { return f.SetChirpIncrement(0x01020304, 0); }, 0,
         {{0x4204, {4}}, {0x4205, {3}}, {0x4206, {2}}, {0x4207, {1}}}},
        {"SetBurstLength", [](CFPGAIF& f) { return f.SetBurstLength(0x1234, 1); }, 0,
         {{0x8208, {0x34}}, {0x8209, {0x12}}}},
        {"SetFifoCntrlRegister", [](CFPGAIF& f) { return f.SetFifoCntrlRegister(0, 1); }, 0, {{0x8051, {0}}}},
        {"SetBoostLevel", [](CFPGAIF& f) { return f.SetBoostLevel(7); }, 0, {{8, {7}}}},
        {"SetCorrelationFilter channel 1", [](CFPGAIF& f) { return f.SetCorrelationFilter({{1, 2}}, 1); }, 0,
         {{0xA000, {}}}},
        {"SetCorrelationFilter channel 0", [](CFPGAIF& f) { return f.SetCorrelationFilter({{1, 2}}, 0); }, 0,
         {{0x6000, {}}}},
        {"SetWifiLEDRegister", [](CFPGAIF& f) { return f.SetWifiLEDRegister(0x0102); }, 0, {{113, {2, 1}}}},
        {"SetCommandRegister without bit 0: queued",
         [](CFPGAIF& f) { return f.SetCommandRegister(bLumekoCommandByte(6)); }, 0, {{0, {6}}}},
        {"PingNow(0x06) sends nothing", [](CFPGAIF& f) { return f.PingNow(bLumekoCommandByte(6)); }, 0, {}},
        {"PingNow(0x07)", [](CFPGAIF& f) { return f.PingNow(bLumekoCommandByte(7)); }, 0, {{0, {7}}}},
        {"GetStatusRegister",
         [](CFPGAIF& f) { bLumekoStatusByte s = bLumekoStatusByte(9); return f.GetStatusRegister(&s); }, 0,
         {{1, {}}}},
        {"GetVersion", [](CFPGAIF& f) { SWVersion_T v{0, 9}; return f.GetVersion(&v); }, 0, {{2, {}}}},
        {"GetADCReference (sub-type 7)", [](CFPGAIF& f) { unsigned int v = 0; return f.GetADCReference(&v); }, 0,
         {{128, {}}}},
        {"GetWaterTemp (sub-type 7)", [](CFPGAIF& f) { unsigned int v = 0; return f.GetWaterTemp(&v); }, 0,
         {{132, {}}}},
        {"GetSenseResistor (sub-type 7)", [](CFPGAIF& f) { unsigned int v = 0; return f.GetSenseResistor(&v); }, 0,
         {{136, {}}}},
        {"UpdateFPGA alone", [](CFPGAIF& f) { return f.UpdateFPGA(); }, -109, {}},
        // Not the Lumeko link's through the facade.
        {"SetSyncRegister", [](CFPGAIF& f) { return f.SetSyncRegister(1); }, 0, {}},
        {"TestFPGAAccess",
         [](CFPGAIF& f) { uint8_t b = 1; Buffer_Bytes_T d(&b, 1); return f.TestFPGAAccess(&d, 2, true, false); }, 0,
         {}},
        {"SetTVGTable", [](CFPGAIF& f) { return f.SetTVGTable({{1, 2}}); }, 0, {}},
        {"SetADCFrequencyRegister", [](CFPGAIF& f) { return f.SetADCFrequencyRegister(FPGA_ADC_FREQUENCY_CODE_2); },
         0, {}},
        {"setUpForPing", [](CFPGAIF& f) { TRFpgaCompleteConfigure_T c{}; return f.setUpForPing(c); }, 0, {}},
        {"GetADCReadings", [](CFPGAIF& f) { TRADCReadings_T r{}; return f.GetADCReadings(&r); },
         NO_WATER_TEMP_AVAILABLE, {}},
        {"IsSpiBusy", [](CFPGAIF& f) { f.SetBusy(); return f.IsSpiBusy(); }, 0, {}},
    };
    // An Hx model is used because only that sub-type answers the three ADC reads in the table.
    // With another Lumeko product those rows would return an error and send nothing.
    std::unique_ptr<CFPGAIF> facade = FacadeOn("PRODUCT_ID_Hx128", m_Lumeko);
    ASSERT_EQ(SUCCESS, facade->GetErrorCode());
    for (const LumekoRouteCase_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        m_Lumeko->ClearLog();
        EXPECT_EQ(c.m_Result, c.m_Operation(*facade));
        // Sends what the operation queued. It matters for the refused calls as well: if the rate
        // 0x104 had been queued in spite of its EINVAL, the packet would go out now and break the
        // expected empty list.
        facade->UpdateFPGA();
        const std::vector<SpiPacketRecord_T> got = m_Lumeko->Packets();
        ASSERT_EQ(c.m_Packets.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(c.m_Packets[i].first, got[i].m_Address) << i;
            // A write whose row has no payload is checked by address only. For a read the payload
            // is compared even when the row's is empty, so a read packet that carried data would
            // fail.
            if (!c.m_Packets[i].second.empty() || (got[i].m_Flags & TslPacket::FLAG_READ) != 0)
            {
                EXPECT_EQ(c.m_Packets[i].second, got[i].m_Payload) << i;
            }
        }
    }
    EXPECT_EQ(0u, m_Lumeko->RefusedPackets());
}

TEST_F(SpiFacadeTest, ALumekoUnitPingsAChannelThroughTheFacade)
{
    std::unique_ptr<CFPGAIF> facade = FacadeOn("PRODUCT_ID_LUMEKO5pro", m_Lumeko);
    ASSERT_EQ(SUCCESS, facade->GetErrorCode());
    EXPECT_TRUE(m_Factory.HasEvent(SUCCESS, "fetching error code from Lumeko SPI"));
    ASSERT_EQ(SUCCESS, facade->SetSubSampleRate(3u, 1));
    // The rate set above is only queued and has to reach the front end before the ping. SUCCESS
    // also confirms that there was something to send, since an empty queue gives -109.
    ASSERT_EQ(SUCCESS, facade->UpdateFPGA());
    // 0x05 has bit 0 set, without which PingNow would report success and send nothing.
    ASSERT_EQ(SUCCESS, facade->PingNow(bLumekoCommandByte(0x05)));
    std::vector<float> samples(1000, -1.0f);
    Buffer_Bytes_T view(reinterpret_cast<uint8_t*>(samples.data()), samples.size() * sizeof(float));
    // The view is built over the full 4000 bytes and its size is then set to 1000, the number of
    // samples, because this link takes the size as a sample count. The UART reads in ExpectThePing
    // leave it in bytes.
    view.size(samples.size());
    ASSERT_EQ(SUCCESS, facade->GetPing(1, &view, 2));
    // The last argument of GetPing travels to the front end with the transfer, and the model keeps
    // the latest one it was given.
    EXPECT_EQ(2u, m_Lumeko->LastTransferValue());
    // The model's samples depend on the ping, so the current ping count is passed to get those of
    // the ping just read.
    const std::vector<uint8_t> expected = m_Lumeko->PingSamples(1, samples.size(), m_Lumeko->PingCount());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        ASSERT_EQ(static_cast<float>(expected[i]), samples[i]) << i;
    }
    // The ADC registers are the Hx models' only.
    unsigned int value = 5;
    // This product is a Lumeko but not an Hx model. It has to refuse the read and leave the
    // caller's variable at 5.
    EXPECT_EQ(NO_FPGA_INTERFACE_INSTALLED, facade->GetWaterTemp(&value));
    EXPECT_EQ(5u, value);
}

TEST_F(SpiFacadeTest, AJnDisplayReachesTheTRFrontEndOverSpi)
{
    std::unique_ptr<CFPGAIF> facade = FacadeOn("PRODUCT_ID_Jn78", m_TRSpi);
    ASSERT_EQ(SUCCESS, facade->GetErrorCode());
    ASSERT_EQ(SUCCESS, facade->setUpForPing(TRPingSetUp(PING_SAMPLES[0], PING_SAMPLES[1], PING_DECIMATION)));
    ASSERT_EQ(SUCCESS, facade->PingNow());
    // One ping announces its data once: the first call takes the announcement and returns 1, and
    // the second finds none and returns 0. Code that waits must not ask a second time for the same
    // ping.
    EXPECT_EQ(1, facade->WaitForData());
    EXPECT_EQ(0, facade->WaitForData());
    // Flush comes between the ping and the reads, and the samples of both channels must still be
    // there afterwards.
    EXPECT_EQ(SUCCESS, facade->Flush(1));
    ExpectThePing(*facade, m_TRSpi->Scene());
    SWVersion_T version{0, 0};
    ASSERT_EQ(SUCCESS, facade->GetVersion(&version));
    // The expected version comes from a default TRSceneSettings_T, the same settings the fixture
    // gave to m_TRSpi.
    EXPECT_EQ(TRSceneSettings_T().m_VersionMajor, version.m_Major);
    EXPECT_EQ(TRSceneSettings_T().m_VersionMinor, version.m_Minor);
    EXPECT_EQ(0u, m_TRSpi->RefusedRequests());
    // Operations of the packet links send nothing.
    m_TRSpi->ClearLog();
    // On this kind UpdateFPGA returns SUCCESS even though nothing is queued. The packet links
    // answer -109 in that case, because there the call reaches a real queue.
    EXPECT_EQ(SUCCESS, facade->UpdateFPGA());
    EXPECT_EQ(SUCCESS, facade->SetBoostLevel(3));
    // The argument selects the Lumeko overload, which this link lacks. The TR ping is the overload
    // without arguments used above, so no second ping may start here.
    EXPECT_EQ(SUCCESS, facade->PingNow(bLumekoCommandByte(1)));
    EXPECT_TRUE(m_TRSpi->Transactions().empty());
}

}
