// The settings calculation frame of the VX100 and Lumeko families on real
// records: inactive channels are left alone and no dump is written; an active
// channel runs every step in order and leaves its dump; a channel whose
// element is missing is reported once while the other pings. Every family's
// calculation over a table of hostile inputs stores only finite values. And
// one table of settings -> programmed bytes that the native and the emulated
// ARM suites both run, so the two targets are shown to program the same
// bytes.

#include "CalculatePingSettings.h"

#include "../bench/SettingsCalculationScene.h"
#include "ConfigureFpga.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "RecordingFactory.h"
#include "Ruved4MessageHeader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

class PingSettingsFrameTest : public ::testing::Test
{
protected:
    // A depth limit left in the environment of the machine could alter the working depths that the
    // tests expect.
    void SetUp() override { m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM"); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    // Members are initialised in the order they are declared, so the tree is in use before the
    // records below open their files. SetUp would be too late, as it runs after the whole fixture
    // is built.
    bool m_TreeInUse = (m_Env.UseTree(m_Tree), true);  // before the records
    CDatabaseHeartbeatMessage heartbeat{&m_Factory};
    CDatabaseSystemSettingsMessage settings{&m_Factory};
    CDatabaseTransducerIdMessage transducer{&m_Factory};
    CDatabaseMasterBottomRecordMessage bottom{&m_Factory};
    CDatabaseAlgorithmSettings algorithm{&m_Factory, ""};
    int64_t m_Now_us = 1000000;
    // The clock reads the member on each call, so a test can move time by changing m_Now_us; left
    // alone, it stands at 1 second.
    MicrosecondClock_T m_Clock = [this]() { return m_Now_us; };
};

TEST_F(PingSettingsFrameTest, Vx100InactiveChannelsRunNoStepAndWriteNoDump)
{
    CDatabasePingMetaData ch0(&m_Factory, 0);
    CDatabasePingMetaData ch1(&m_Factory, 1);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    // The removal succeeds only if building the record has already written a dump. With both dumps
    // gone, a file found at the end can only have been written later.
    ASSERT_EQ(0, std::remove(m_Tree.Path("nonpersisted/PingMetaData0.txt").c_str()));
    ASSERT_EQ(0, std::remove(m_Tree.Path("nonpersisted/PingMetaData1.txt").c_str()));
    ch0.SetActive(false);
    ch1.SetActive(false);
    // Kept from before the ping: an unchanged decimation rate shows that the steps did not touch
    // the inactive channel.
    const uint32_t decimation = ch0.GetDecimationRate();
    CCalculatePingSettings calc(&m_Factory, m_Clock);
    EXPECT_EQ(0, calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT32_MIN, md, false,
                                PRODUCT_TYPE_VX100, 2));
    EXPECT_FALSE(m_Tree.Exists("nonpersisted/PingMetaData0.txt"));
    EXPECT_FALSE(m_Tree.Exists("nonpersisted/PingMetaData1.txt"));
    EXPECT_EQ(ch0.GetDecimationRate(), decimation);
}

TEST_F(PingSettingsFrameTest, Vx100ActiveChannelRunsTheStepsInOrder)
{
    CDatabasePingMetaData ch0(&m_Factory, 0);
    CDatabasePingMetaData ch1(&m_Factory, 1);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    ASSERT_EQ(0, std::remove(m_Tree.Path("nonpersisted/PingMetaData0.txt").c_str()));
    Ruved4PingParameters_T p{};
    // Range 610 with automatic range off gives a known requested depth of 6.1 m.
    p.AutoRange = 0;
    p.RangeDepth = 610;
    p.ManualBurst = 51;
    ch0.SetPingParams(p);
    ch0.SetChannel(0);
    ch0.SetActive(true);
    ch1.SetActive(false);
    CCalculatePingSettings calc(&m_Factory, m_Clock);
    const uint16_t speed = settings.Get(SystemSettingsLayout::SPEED_OF_SOUND);
    // The decimation step runs before the sample count is updated, so each ping divides by the
    // count of the ping before. At a depth of 610 that is trunc(1 + 6.1 / 1024 x 2669.07) = 16 on
    // the first ping and, with 993 samples, 17 on the second.
    for (double previousSamples : {1024.0, 993.0})  // the first ping sees the record's 1024
    {
        EXPECT_EQ(0, calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT32_MIN, md, false,
                                    PRODUCT_TYPE_VX100, 2));
        const int32_t depth = ch0.GetWorkingDepth();
        // The working depth may come out deeper than requested, so the expected rate is worked out
        // from the stored depth and not from 610.
        ASSERT_GE(depth, 610);
        EXPECT_EQ(ch0.GetDecimationRate(), uint32_t(1.0 + (depth * 0.01 / previousSamples) * 2669.0738153716234));
    }
    EXPECT_EQ(ch0.GetNumberOfSamples(), 993u);
    EXPECT_EQ(ch0.GetNumberOfSamplesToProcess(), 993u);
    EXPECT_DOUBLE_EQ(ch0.GetColourGain(), 1.0);
    EXPECT_EQ(ch0.GetCalculatedSteppedAnalogueGain(), 8);
    // The transducer record is empty in this test, so there may be no start frequency; cycles are
    // only expected when both speed and frequency are there to compute them from.
    if (speed != 0 && ch0.GetStartFreq() > 0.0)
    {
        EXPECT_GT(ch0.GetNumberOfFullCycles(), 0u);
    }
    // The dump was removed at the start, so its presence shows that it was written again after the
    // record was built.
    EXPECT_TRUE(m_Tree.Exists("nonpersisted/PingMetaData0.txt"));
}

TEST_F(PingSettingsFrameTest, LumekoActiveChannelGetsItsTablesAndWords)
{
    CDatabaseLumekoPingMetaData ch0(&m_Factory, 0);
    CDatabaseLumekoPingMetaData ch1(&m_Factory, 1);
    CDatabaseLumekoPingMetaData* md[2] = {&ch0, &ch1};
    Ruved4PingParameters_T p{};
    // Automatic range stays 0 from the initialisation, so this manual range of 2000 cm is the
    // working depth expected below.
    p.RangeDepth = 2000;
    p.ManualBurst = 51;
    ch1.SetPingParams(p);
    ch1.SetChannel(1);
    ch1.SetActive(true);
    // The inactive channel comes first here, so the test also fails if the calculation stops at it
    // instead of going on to channel 1.
    ch0.SetActive(false);
    CCalculatePingSettings calc(&m_Factory, m_Clock);
    EXPECT_EQ(0, calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT32_MIN, md, false,
                                PRODUCT_TYPE_LUMEKO, 2));
    EXPECT_EQ(ch1.GetWorkingDepth(), 2000);
    EXPECT_EQ(ch1.GetNumberOfSamples(), 1024u);
    EXPECT_EQ(ch1.GetSubSampleRate(), 4u);
    // The idle channel keeps its 0 while its neighbour gets 4, so the results do not leak between
    // the two records.
    EXPECT_EQ(ch0.GetSubSampleRate(), 0u);
}

// One step object serves both channels of a VX100 or Lumeko task. With the
// element of one channel missing, that channel's faults are reported once,
// not again on every ping because the other channel computes in between;
// the channel with its element gets its values.
template <typename RECORD>
void OneChannelWithoutItsElement(VXSounderType_T Type)
{
    // Only the plain records are used, because the benchmark's scene would install a transducer
    // with both elements.
    settingsscene::Records r;
    xdcrtest::BlockBuilder block;
    block.GoodElement(0);
    ASSERT_EQ(0, r.transducer.SetTransducerIdData(block.Bytes()));
    RECORD ch0(&r.factory, 0);
    RECORD ch1(&r.factory, 1);
    RECORD* md[2] = {&ch0, &ch1};
    for (uint8_t c = 0; c < 2; ++c)
    {
        Ruved4PingParameters_T p{};
        // Each channel gets its own configuration index and element, so the shared steps alternate
        // between a good and a faulty channel within one ping.
        p.PCI = c;
        p.XdcrE = c;  // channel 1 pings element B, which is missing
        p.ManualBurst = 51;
        p.ManualBandwidth = 50;
        p.ManualFreq = 50;
        p.RangeDepth = 2000;
        md[c]->SetPingParams(p);
        md[c]->SetChannel(c);
        md[c]->SetActive(true);
    }
    // One calculation must serve all five pings: what has been reported is remembered across
    // pings, and a new object for each ping would hide a repeated report.
    CCalculatePingSettings calc(&r.factory, [] { return int64_t(1000000); });
    const int pings = 5;
    for (int ping = 0; ping < pings; ++ping)
    {
        calc.Calculate(&r.heartbeat, &r.settings, &r.transducer, &r.bottom, &r.algorithm, INT32_MIN, md, false, Type,
                       2);
    }
    // Warnings are counted by the function that logged them, so one step that repeats itself is
    // not hidden among the single reports of others.
    std::map<std::string, int> reports;
    for (const auto& e : r.factory.Events())
    {
        if (e.Level == EVENT_LEVEL_WARNING)
        {
            ++reports[e.Function];
        }
    }
    // Looking up a missing name inserts it with 0, so a step that never reported fails here as
    // well as one that reported five times.
    EXPECT_EQ(1, reports["CCalculateBurstLength::Calculate"]);
    EXPECT_EQ(1, reports["CCalculateCorrectionFactors::Calculate"]);
    // Holds other steps that warned to a single report too, including ones that the two checks
    // above do not name.
    for (const auto& report : reports)
    {
        EXPECT_EQ(1, report.second) << report.first;
    }
    // The channel with its element must still get real values; the missing element leaves the
    // other channel's factor at 0.
    EXPECT_GT(ch0.GetCurrentBurstLengthValueInSec(), 0.0f);
    EXPECT_NE(0.0f, ch0.GetBurstLengthCorrectionFactor());
    EXPECT_EQ(0.0f, ch1.GetBurstLengthCorrectionFactor());
}

TEST(StepFaults, AVx200ChannelWithoutItsElementIsReportedOnce)
{
    OneChannelWithoutItsElement<CDatabasePingMetaData>(PRODUCT_TYPE_VX200);
}

TEST(StepFaults, ALumekoChannelWithoutItsElementIsReportedOnce)
{
    OneChannelWithoutItsElement<CDatabaseLumekoPingMetaData>(PRODUCT_TYPE_LUMEKO);
}

// Hostile inputs to the settings calculation of every family: whatever the
// transducer record, the speed of sound or the ping parameters hold, every
// floating-point value the calculation stores stays finite, ping after ping
// (the received-ping processing and the FPGA programming read them).
namespace hostile
{

// More than one ping is needed because stored results feed the next one: the VX100 decimation
// rate, for example, divides by the previous sample count.
const int PINGS = 3;
const uint8_t CACHED_INDEX = 3;  // the ping parameters record of the cached models
// The number and the text below are the same serial, 0x80003039 = 2147495993, once for the message
// header and once for the environment override. Change them together.
const uint32_t OWN_SERIAL = 0x80003039u;
const char* const OWN_SERIAL_TEXT = "2147495993";

// Names of the stored values that are not finite, each with its ping.
typedef std::vector<std::string> Faults_T;

// Collects a fault instead of failing at once, so one run names each bad value and the ping it
// appeared on. Both infinities and NaN count as faults; float values widen to double without loss.
void Check(Faults_T& Faults, int Ping, const char* Name, double Value)
{
    if (!std::isfinite(Value))
    {
        Faults.push_back(std::string(Name) + "=" + std::to_string(Value) + " (ping " + std::to_string(Ping) + ")");
    }
}

template <typename RECORD, typename LAYOUT>
void CheckBlockCommon(Faults_T& Faults, int Ping, const uint8_t* Block)
{
    // The values are read from the coefficient block itself at the offsets of the record's own
    // layout, with the block size passed along on each read. A field added to both layouts needs a
    // line here to be covered.
    const size_t n = RECORD::COEFFICIENT_BLOCK_SIZE;
    using MetaDataBlock::Get;
    Check(Faults, Ping, "DistancePerSample", Get(Block, n, LAYOUT::DISTANCE_PER_SAMPLE));
    Check(Faults, Ping, "CurrentGainLevel", Get(Block, n, LAYOUT::CURRENT_GAIN_LEVEL));
    Check(Faults, Ping, "CurrentColourGainLevel", Get(Block, n, LAYOUT::CURRENT_COLOUR_GAIN_LEVEL));
    Check(Faults, Ping, "CurrentClutterLevel", Get(Block, n, LAYOUT::CURRENT_CLUTTER_LEVEL));
    Check(Faults, Ping, "CurrentBurstLengthValueInSec", Get(Block, n, LAYOUT::CURRENT_BURST_LENGTH_VALUE_IN_SEC));
    Check(Faults, Ping, "CorrectionFactor", Get(Block, n, LAYOUT::CORRECTION_FACTOR));
    Check(Faults, Ping, "BurstLengthCorrectionFactor", Get(Block, n, LAYOUT::BURST_LENGTH_CORRECTION_FACTOR));
    Check(Faults, Ping, "SteppedGainCorrectionFactor", Get(Block, n, LAYOUT::STEPPED_GAIN_CORRECTION_FACTOR));
}

void CheckRecord(Faults_T& Faults, int Ping, CDatabasePingMetaData& MetaData)
{
    typedef CDatabasePingMetaData::Layout L;
    const uint8_t* block = MetaData.GetTiderunCoefs();
    const size_t n = CDatabasePingMetaData::COEFFICIENT_BLOCK_SIZE;
    // The shared fields come first; the four below are checked for this layout only.
    CheckBlockCommon<CDatabasePingMetaData, L>(Faults, Ping, block);
    Check(Faults, Ping, "StartFreq", MetaDataBlock::Get(block, n, L::START_FREQ));
    Check(Faults, Ping, "EndFreq", MetaDataBlock::Get(block, n, L::END_FREQ));
    Check(Faults, Ping, "Gain", MetaDataBlock::Get(block, n, L::GAIN));
    Check(Faults, Ping, "ColourGain", MetaDataBlock::Get(block, n, L::COLOUR_GAIN));
}

void CheckRecord(Faults_T& Faults, int Ping, CDatabaseLumekoPingMetaData& MetaData)
{
    CheckBlockCommon<CDatabaseLumekoPingMetaData, CDatabaseLumekoPingMetaData::Layout>(Faults, Ping,
                                                                                       MetaData.GetLumekoCoefs());
    // The correlation scale factor is stored with the table and not in the coefficient block, so
    // the block checks would miss it.
    Check(Faults, Ping, "CorrelationScaleFactor", MetaData.GetCorrelationTable().m_ScaleFactor);
}

template <typename RECORD>
void CheckCachedRecord(Faults_T& Faults, int Ping, RECORD& Record)
{
    // Start and end come back through pointers; starting from 0 keeps an indeterminate value from
    // being reported as a fault.
    double start = 0.0;
    double end = 0.0;
    Record.GetStartAndEndFreq(&start, &end);
    Check(Faults, Ping, "StartFreq", start);
    Check(Faults, Ping, "EndFreq", end);
    Check(Faults, Ping, "CorrelationScaleFactor", Record.GetCorrelationScaleFactor());
    Check(Faults, Ping, "BandFactor", Record.GetBandFactor());
    Check(Faults, Ping, "SampleRate", Record.GetSampleRate());
    Check(Faults, Ping, "BandOutputRate", Record.GetBandOutputRate());
    Check(Faults, Ping, "BandEdge1", Record.GetBandEdge1());
    Check(Faults, Ping, "BandEdge2", Record.GetBandEdge2());
    Check(Faults, Ping, "DistancePerSample", Record.GetDistancePerSample());
    Check(Faults, Ping, "CurrentBurstLengthValueInSec", Record.GetCurrentBurstLengthValueInSec());
}

// These overloads let the templated run functions call CheckRecord with any record type and get
// the checks that fit it.
void CheckRecord(Faults_T& Faults, int Ping, CDatabaseFPGACache& Cache) { CheckCachedRecord(Faults, Ping, Cache); }
void CheckRecord(Faults_T& Faults, int Ping, CDatabaseVX570PingMetaData& MetaData)
{
    CheckCachedRecord(Faults, Ping, MetaData);
}

// The records of one case, fresh in a tree of their own, and the ping
// parameters it pings with.
struct Scene : settingsscene::Records
{
    Scene()
    {
        env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
        // The scene takes the serial that DecodeParameters puts in its message header, so message
        // and unit agree.
        env.SetSerialNumberOverride(OWN_SERIAL_TEXT);
        // The parameters have no initialiser of their own, so they are zeroed before the few
        // fields that differ from 0 are set.
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PCI = CACHED_INDEX;
        parameters.ManualBurst = 51;
        parameters.ManualBandwidth = 50;
        parameters.ManualFreq = 50;
        parameters.RangeDepth = 2000;
    }

    void UseTransducer(const xdcrtest::BlockBuilder& Block)
    {
        EXPECT_EQ(0, transducer.SetTransducerIdData(Block.Bytes()));
    }
    // An element that is not asked for is simply never added to the block, which is how the cases
    // with a missing element are made.
    void UseElements(bool A, bool B)
    {
        xdcrtest::BlockBuilder block;
        if (A)
        {
            block.GoodElement(0);
        }
        if (B)
        {
            block.GoodElement(1);
        }
        UseTransducer(block);
    }
    // Takes the raw count in tenths of a metre per second: 15000 is 1500 m/s, and 65535, the
    // largest count, is 6553.5 m/s.
    void SetSpeed(uint16_t Count) { settings.Set(SystemSettingsLayout::SPEED_OF_SOUND, Count); }
    void SetAllParameterBytes(uint8_t Value)
    {
        // The bytes go through the message decoder, so the fields hold what a real message of such
        // bytes would give. This replaces the constructor's defaults, the configuration index
        // included.
        std::vector<uint8_t> bytes(RUVED4_PING_PARAMETERS_SIZE, Value);
        EXPECT_TRUE(DecodePingParameters(bytes.data(), bytes.size(), parameters));
    }

    // VX100 and Lumeko: both channels active, the parameters as the
    // metadata holds them.
    template <typename RECORD>
    Faults_T RunChannels(VXSounderType_T Type, const MicrosecondClock_T& Clock)
    {
        // The channel records are built only now, after the case has changed the scene, and last
        // for the whole run.
        RECORD ch0(&factory, 0);
        RECORD ch1(&factory, 1);
        RECORD* md[2] = {&ch0, &ch1};
        for (int c = 0; c < 2; ++c)
        {
            md[c]->SetPingParams(parameters);
            md[c]->SetChannel(uint8_t(c));
            md[c]->SetActive(true);
        }
        // Kept across the pings, so that state held by the steps carries over as it does in a
        // running task.
        CCalculatePingSettings calc(&factory, Clock);
        Faults_T faults;
        for (int ping = 0; ping < PINGS; ++ping)
        {
            calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT32_MIN, md, false, Type, 2);
            // Checked after each ping and not just at the end, because a later ping could
            // overwrite a bad value.
            CheckRecord(faults, ping, ch0);
            CheckRecord(faults, ping, ch1);
        }
        return faults;
    }

    // The cached models read the parameters from their record, where a
    // display's message leaves them.
    void DecodeParameters(CDatabasePingParametersMessage& Record)
    {
        // A complete message, header first and parameters right behind it; the length in the
        // header covers both parts.
        std::vector<uint8_t> image(RUVED4_HEADER_SIZE + RUVED4_PING_PARAMETERS_SIZE);
        const Ruved4MessageHeader_T header = {RUVED4_MSG_ID_PING_PARAMETERS, uint32_t(image.size()), 116, OWN_SERIAL};
        // A failed ASSERT returns from the function it stands in, which is why this helper must
        // return void. The caller goes on, but the test is already marked as failed.
        ASSERT_TRUE(EncodeRuved4Header(header, image.data(), image.size()));
        ASSERT_TRUE(EncodePingParameters(parameters, image.data() + RUVED4_HEADER_SIZE, RUVED4_PING_PARAMETERS_SIZE));
        Buffer_Bytes_T buffer(image.data(), image.size());
        EXPECT_EQ(0, Record.DecodeMessage(&buffer));
    }

    // The caller builds the metadata record, since the two cached types take different constructor
    // arguments; the type then picks the matching Calculate and CheckRecord overloads.
    template <typename RECORD>
    Faults_T RunCached(RECORD& Record, const MicrosecondClock_T& Clock)
    {
        CDatabasePingParametersMessage record(&factory, CACHED_INDEX);
        // The parameters must be in their record before the first ping, since the cached
        // calculation is given that record and not the structure.
        DecodeParameters(record);
        CDatabaseEnvironmentCache environment(&factory);
        CCalculatePingSettings calc(&factory, Clock);
        Faults_T faults;
        for (int ping = 0; ping < PINGS; ++ping)
        {
            Calculate(calc, record, environment, Record);
            CheckRecord(faults, ping, Record);
        }
        return faults;
    }
    void Calculate(CCalculatePingSettings& Calc, CDatabasePingParametersMessage& Record,
                   CDatabaseEnvironmentCache& Environment, CDatabaseFPGACache& Cache)
    {
        Calc.Calculate(&heartbeat, &settings, &transducer, &Record, &algorithm, &Environment, &bottom, INT32_MIN,
                       PRODUCT_TYPE_VX370, &Cache, 2, 0, INT32_MIN);
    }
    void Calculate(CCalculatePingSettings& Calc, CDatabasePingParametersMessage& Record,
                   CDatabaseEnvironmentCache& Environment, CDatabaseVX570PingMetaData& MetaData)
    {
        // This family passes 0 in the place where the VX370 call passes the bottom record.
        Calc.Calculate(&heartbeat, &settings, &transducer, &Record, &algorithm, &Environment, 0, INT32_MIN,
                       PRODUCT_TYPE_VX570, &MetaData, 2, 0, INT32_MIN);
    }

    Ruved4PingParameters_T parameters;
};

}

// Runs each of the 12 inputs on each of the 5 families, three pings per pair. A new input or
// family is one more row and is combined with the others by the loops.
TEST(HostileInputs, EveryStoredFloatOfEveryFamilyStaysFinite)
{
    using hostile::Scene;
    const MicrosecondClock_T clock = [] { return int64_t(1000000); };
    struct Input_T
    {
        const char* m_Name;
        // Applied to a fresh scene before the family builds its own records; a case sets only what
        // differs from the scene's defaults.
        std::function<void(Scene&)> m_Apply;
    };
    const Input_T inputs[] = {
        {"empty transducer record", [](Scene&) {}},
        {"all-zero transducer record", [](Scene& s) { s.UseTransducer(xdcrtest::BlockBuilder()); }},
        {"no element B, configuration 0 pings element B",
         [](Scene& s) {
             // Element A alone is present while the parameters ask for element 1, so the
             // calculation looks up an element with no data.
             s.UseElements(true, false);
             s.parameters.PCI = 0;
             s.parameters.XdcrE = 1;
         }},
        {"no element A", [](Scene& s) { s.UseElements(false, true); }},
        {"speed of sound 0",
         [](Scene& s) {
             s.UseElements(true, true);
             s.SetSpeed(0);
         }},
        {"speed of sound 0, burst and band from the depth",
         [](Scene& s) {
             s.UseElements(true, true);
             s.SetSpeed(0);
             // Automatic burst and bandwidth take the depth-dependent path, so a speed of 0 is
             // tried there as well as with the manual values above.
             s.parameters.AutoBurst = 1;
             s.parameters.AutoBandwidth = 1;
         }},
        {"speed of sound 0, empty transducer record", [](Scene& s) { s.SetSpeed(0); }},
        {"speed of sound 65535",
         [](Scene& s) {
             s.UseElements(true, true);
             s.SetSpeed(65535);
         }},
        {"every ping parameter byte 0xFF",
         [](Scene& s) {
             s.UseElements(true, true);
             s.SetAllParameterBytes(0xFF);
         }},
        {"every ping parameter byte 0xFF, empty transducer record", [](Scene& s) { s.SetAllParameterBytes(0xFF); }},
        {"manual range INT_MAX",
         [](Scene& s) {
             s.UseElements(true, true);
             s.parameters.AutoRange = 0;
             // The largest 32-bit depth, 2147483647 cm: adding to it or scaling it up in 32-bit
             // arithmetic would overflow.
             s.parameters.RangeDepth = INT_MAX;
         }},
        {"manual range below 0, burst from the depth",
         [](Scene& s) {
             s.UseElements(true, true);
             s.parameters.AutoRange = 0;
             // This is -2147483647, the lowest value whose negation still fits in 32 bits. INT_MIN
             // itself is what the Calculate calls pass in other arguments.
             s.parameters.RangeDepth = INT_MIN + 1;
             s.parameters.AutoBurst = 1;
         }},
    };
    struct Family_T
    {
        const char* m_Name;
        std::function<hostile::Faults_T(Scene&, const MicrosecondClock_T&)> m_Run;
    };
    const Family_T families[] = {
        {"VX100",
         [](Scene& s, const MicrosecondClock_T& c) {
             return s.RunChannels<CDatabasePingMetaData>(PRODUCT_TYPE_VX100, c);
         }},
        {"VX200",
         [](Scene& s, const MicrosecondClock_T& c) {
             return s.RunChannels<CDatabasePingMetaData>(PRODUCT_TYPE_VX200, c);
         }},
        {"Lumeko",
         [](Scene& s, const MicrosecondClock_T& c) {
             return s.RunChannels<CDatabaseLumekoPingMetaData>(PRODUCT_TYPE_LUMEKO, c);
         }},
        {"VX370",
         [](Scene& s, const MicrosecondClock_T& c) {
             // Built inside the run function because the cache needs the scene's factory and tree,
             // which exist only once the case has started.
             CDatabaseFPGACache cache(&s.factory, "Primary");
             return s.RunCached(cache, c);
         }},
        {"VX570",
         [](Scene& s, const MicrosecondClock_T& c) {
             CDatabaseVX570PingMetaData metaData(&s.factory, 1);
             return s.RunCached(metaData, c);
         }},
    };
    for (const Input_T& input : inputs)
    {
        for (const Family_T& family : families)
        {
            // Names the family and the input in a failure, which the loop would otherwise not
            // show.
            SCOPED_TRACE(std::string(family.m_Name) + ", " + input.m_Name);
            // A new scene for each pair, so stored records and already reported faults cannot
            // carry over from one case to the next.
            Scene scene;
            input.m_Apply(scene);
            std::string faults;
            for (const std::string& fault : family.m_Run(scene, clock))
            {
                faults += fault + "; ";
            }
            // The faults are joined into one text, so a single failure lists them together and an
            // empty text means that none was found.
            EXPECT_EQ("", faults);
        }
    }
}

// FNV-1a over the bytes, for short expected values in the table below.
uint32_t Fnv(const std::vector<uint8_t>& Bytes)
{
    // The XOR comes before the multiplication, which is what makes it the 1a variant. The product
    // wraps modulo 2^32, which is well defined for unsigned values, and no bytes at all give the
    // starting value.
    uint32_t h = 2166136261u;
    for (uint8_t b : Bytes)
    {
        h = (h ^ b) * 16777619u;
    }
    return h;
}

void Put16(std::vector<uint8_t>& Out, uint16_t V)
{
    // Low byte first by shifting, so 0x1234 becomes 34 12 whatever the byte order of the target;
    // copying memory would tie the hashes to one of them.
    Out.push_back(uint8_t(V));
    Out.push_back(uint8_t(V >> 8));
}

void Put32(std::vector<uint8_t>& Out, uint32_t V)
{
    // Low half first, so 0x12345678 becomes 78 56 34 12.
    Put16(Out, uint16_t(V));
    Put16(Out, uint16_t(V >> 16));
}

std::vector<uint8_t> ChirpBytes(double Start, double End, uint32_t N, double T, int Window)
{
    std::vector<ChirpTableEntry_T> table;
    EXPECT_TRUE(CCalculateChirpTable::BuildTable(Start, End, N, T, 86560000, Window, table));
    std::vector<uint8_t> out;
    for (const auto& e : table)
    {
        // Four bytes per entry, pulse word before gap word: 400 entries make the 1600 bytes in the
        // table below.
        Put16(out, uint16_t(e.m_PulseWord));
        Put16(out, e.m_GapWord);
    }
    return out;
}

std::vector<uint8_t> ReplicaBytes(int Step, double Start, double End, double Rate, double T)
{
    CorrelationFilterSettings_T s{};
    EXPECT_TRUE(CCalculateCorrelationFilter::BuildReplica(Step, Start, End, Rate, T, s));
    std::vector<uint8_t> out;
    for (const auto& c : s.m_Coefficients)
    {
        // Four bytes per coefficient, then one byte each for shift and scaling. The CW row has
        // 1082000 x 0.01 / 24 = 450.8, rounded up to 451 coefficients, so 451 x 4 + 2 = 1806
        // bytes.
        Put16(out, uint16_t(c.m_I));
        Put16(out, uint16_t(c.m_Q));
    }
    out.push_back(s.m_DownShift);
    out.push_back(s.m_Scaling);
    return out;
}

std::vector<uint8_t> Vx100Bytes(int32_t Depth, uint16_t Low, uint16_t High, uint8_t BurstByte, uint16_t Speed)
{
    vxtest::RecordingFactory factory;
    CDatabasePingMetaData md(&factory, 0);
    Ruved4PingParameters_T p{};
    p.ManualBandwidth = 50;
    p.ManualFreq = 50;
    p.ManualBurst = BurstByte;
    md.SetPingParams(p);
    md.SetChannel(0);
    md.SetWorkingDepth(Depth);
    md.SetRequestedDepth(Depth);
    // The decimation step divides by the sample count, so it is set by hand to the 993 that a
    // settled channel has; 610 cm then gives a rate of 17.
    md.SetNumberOfSamples(993);
    CCalculateFrequencies::Band_T band{};
    EXPECT_TRUE(CCalculateFrequencies::Compute(Low, High, Depth, 0, 50, 50, false, false, Speed, band));
    // The band is in units of 100 Hz and the record in Hz, so 500 is stored as 50000.
    md.SetStartFreq(band.m_Start * 100.0);
    md.SetEndFreq(band.m_End * 100.0);
    // The steps run one by one on the same record, without the calculation frame, and pass their
    // results on through it. Keep the order: a later step would otherwise work on values that are
    // not yet set.
    CCalculateDecimationRate().Calculate(&md);
    CCalculateDistancePerSample().Calculate(&md);
    CCalculateBurstLength().Calculate(&md, Speed, &factory);
    CCalculateNumberOfSamplesToDisplay().Calculate(&md);
    CCalculateSteppedAnalogueGain().Calculate(&md);
    CCalculateSampleDelay().Calculate(&md, Speed, 0, &factory);
    CCalculateCorrectionFactors().Calculate(&md, &factory);
    std::vector<uint8_t> out;
    Put32(out, md.GetDecimationRate());
    Put32(out, md.GetNumberOfFullCycles());
    Put32(out, md.GetSampleDelay());
    Put32(out, md.GetNumberOfSamplesToDisplay());
    float f = md.GetCorrectionFactor();
    uint32_t bits = 0;
    // The exact bits are hashed, not a rounded value, so a difference in the last bit between two
    // targets shows. Copying the memory avoids reading a float through an integer pointer.
    std::memcpy(&bits, &f, sizeof(bits));
    Put32(out, bits);
    double d = md.GetDistancePerSample();
    uint64_t dbits = 0;
    std::memcpy(&dbits, &d, sizeof(dbits));
    // The double goes out as two words, low word first, which completes seven words or 28 bytes.
    Put32(out, uint32_t(dbits));
    Put32(out, uint32_t(dbits >> 32));
    return out;
}

std::vector<uint8_t> LumekoBytes(uint16_t Start, uint16_t End, uint32_t Cycles)
{
    CCalculateChirpTable::LumekoWords_T w{};
    EXPECT_TRUE(CCalculateChirpTable::LumekoWords(Start, End, Cycles, w));
    std::vector<uint8_t> out;
    Put32(out, w.m_StartFreq);
    Put32(out, w.m_Increment);
    return out;
}

struct GoldenRow
{
    const char* m_Name;
    // A plain function pointer: the lambdas below convert to it only because they capture nothing,
    // so a row must carry its inputs as literals.
    std::vector<uint8_t> (*m_Make)();
    uint32_t m_Hash;
    // Kept beside the hash so that a wrong number of entries can be told from a wrong value.
    size_t m_Size;
};

// The expected hashes are shared by both targets. A deliberate change to a calculation needs a new
// hash here, and the new value must hold on each target, not just on the one where it was taken.
const GoldenRow GOLDEN[] = {
    {"chirp CW 100 kHz", [] { return ChirpBytes(100000, 100000, 4, 20e-6, 0); }, 0x3512CBE8u, 16},
    {"chirp FM 80-160 kHz Kaiser", [] { return ChirpBytes(80000, 160000, 400, 0.0016, 9); }, 0x89AB1D77u, 1600},
    {"chirp FM 24-80 kHz 4096", [] { return ChirpBytes(24000, 80000, 4096, 0.05, 9); }, 0xF892B304u, 16384},
    {"replica CW 24 kHz", [] { return ReplicaBytes(24, 24000, 24000, 1082000, 0.01); }, 0xC52E0488u, 1806},
    {"replica FM 130-210 kHz", [] { return ReplicaBytes(6, 130000, 210000, 1082000, 0.004); }, 0x6426685Au, 2890},
    {"replica Lumeko", [] { return ReplicaBytes(18, 62500, 87500, 2958333.3333333335, 546.667e-6); }, 0x89DACF32u, 362},
    {"VX100 610 cm", [] { return Vx100Bytes(610, 500, 1000, 51, 15000); }, 0x8B78263Au, 28},
    {"VX100 12345 cm", [] { return Vx100Bytes(12345, 1800, 2200, 200, 14321); }, 0x498D7BD7u, 28},
    {"Lumeko words", [] { return LumekoBytes(1000, 2300, 37); }, 0x7044F350u, 8},
};

TEST(ProgrammedBytes, SameOnEveryTarget)
{
    for (const GoldenRow& row : GOLDEN)
    {
        const std::vector<uint8_t> bytes = row.m_Make();
        // Neither check stops the loop, so one run shows each row that differs and whether its
        // length or only its content has changed.
        EXPECT_EQ(bytes.size(), row.m_Size) << row.m_Name;
        EXPECT_EQ(Fnv(bytes), row.m_Hash) << row.m_Name;
    }
}

}
