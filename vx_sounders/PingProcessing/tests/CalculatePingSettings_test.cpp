// The settings calculation frame of the VX100 and Lumeko families on real
// records: inactive channels are left alone and no dump is written; an active
// channel runs every step in order and leaves its dump. And one table of
// settings -> programmed bytes that the native and the emulated ARM suites
// both run, so the two targets are shown to program the same bytes.

#include "CalculatePingSettings.h"

#include "ConfigureFpga.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

class PingSettingsFrameTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM"); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    bool m_TreeInUse = (m_Env.UseTree(m_Tree), true);  // before the records
    CDatabaseHeartbeatMessage heartbeat{&m_Factory};
    CDatabaseSystemSettingsMessage settings{&m_Factory};
    CDatabaseTransducerIdMessage transducer{&m_Factory};
    CDatabaseMasterBottomRecordMessage bottom{&m_Factory};
    CDatabaseAlgorithmSettings algorithm{&m_Factory, ""};
    int64_t m_Now_us = 1000000;
    MicrosecondClock_T m_Clock = [this]() { return m_Now_us; };
};

TEST_F(PingSettingsFrameTest, Vx100InactiveChannelsRunNoStepAndWriteNoDump)
{
    CDatabasePingMetaData ch0(&m_Factory, 0);
    CDatabasePingMetaData ch1(&m_Factory, 1);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    ASSERT_EQ(0, std::remove(m_Tree.Path("nonpersisted/PingMetaData0.txt").c_str()));
    ASSERT_EQ(0, std::remove(m_Tree.Path("nonpersisted/PingMetaData1.txt").c_str()));
    ch0.SetActive(false);
    ch1.SetActive(false);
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
    p.AutoRange = 0;
    p.RangeDepth = 610;
    p.ManualBurst = 51;
    ch0.SetPingParams(p);
    ch0.SetChannel(0);
    ch0.SetActive(true);
    ch1.SetActive(false);
    CCalculatePingSettings calc(&m_Factory, m_Clock);
    const uint16_t speed = settings.Get(SystemSettingsLayout::SPEED_OF_SOUND);
    for (double previousSamples : {1024.0, 993.0})  // the first ping sees the record's 1024
    {
        EXPECT_EQ(0, calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT32_MIN, md, false,
                                    PRODUCT_TYPE_VX100, 2));
        const int32_t depth = ch0.GetWorkingDepth();
        ASSERT_GE(depth, 610);
        EXPECT_EQ(ch0.GetDecimationRate(), uint32_t(1.0 + (depth * 0.01 / previousSamples) * 2669.0738153716234));
    }
    EXPECT_EQ(ch0.GetNumberOfSamples(), 993u);
    EXPECT_EQ(ch0.GetNumberOfSamplesToProcess(), 993u);
    EXPECT_DOUBLE_EQ(ch0.GetColourGain(), 1.0);
    EXPECT_EQ(ch0.GetCalculatedSteppedAnalogueGain(), 8);
    if (speed != 0 && ch0.GetStartFreq() > 0.0)
    {
        EXPECT_GT(ch0.GetNumberOfFullCycles(), 0u);
    }
    EXPECT_TRUE(m_Tree.Exists("nonpersisted/PingMetaData0.txt"));
}

TEST_F(PingSettingsFrameTest, LumekoActiveChannelGetsItsTablesAndWords)
{
    CDatabaseLumekoPingMetaData ch0(&m_Factory, 0);
    CDatabaseLumekoPingMetaData ch1(&m_Factory, 1);
    CDatabaseLumekoPingMetaData* md[2] = {&ch0, &ch1};
    Ruved4PingParameters_T p{};
    p.RangeDepth = 2000;
    p.ManualBurst = 51;
    ch1.SetPingParams(p);
    ch1.SetChannel(1);
    ch1.SetActive(true);
    ch0.SetActive(false);
    CCalculatePingSettings calc(&m_Factory, m_Clock);
    EXPECT_EQ(0, calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT32_MIN, md, false,
                                PRODUCT_TYPE_LUMEKO, 2));
    EXPECT_EQ(ch1.GetWorkingDepth(), 2000);
    EXPECT_EQ(ch1.GetNumberOfSamples(), 1024u);
    EXPECT_EQ(ch1.GetSubSampleRate(), 4u);
    EXPECT_EQ(ch0.GetSubSampleRate(), 0u);
}

// FNV-1a over the bytes, for short expected values in the table below.
uint32_t Fnv(const std::vector<uint8_t>& Bytes)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : Bytes)
    {
        h = (h ^ b) * 16777619u;
    }
    return h;
}

void Put16(std::vector<uint8_t>& Out, uint16_t V)
{
    Out.push_back(uint8_t(V));
    Out.push_back(uint8_t(V >> 8));
}

void Put32(std::vector<uint8_t>& Out, uint32_t V)
{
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
    md.SetNumberOfSamples(993);
    CCalculateFrequencies::Band_T band{};
    EXPECT_TRUE(CCalculateFrequencies::Compute(Low, High, Depth, 0, 50, 50, false, false, Speed, band));
    md.SetStartFreq(band.m_Start * 100.0);
    md.SetEndFreq(band.m_End * 100.0);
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
    std::memcpy(&bits, &f, sizeof(bits));
    Put32(out, bits);
    double d = md.GetDistancePerSample();
    uint64_t dbits = 0;
    std::memcpy(&dbits, &d, sizeof(dbits));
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
    std::vector<uint8_t> (*m_Make)();
    uint32_t m_Hash;
    size_t m_Size;
};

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
        EXPECT_EQ(bytes.size(), row.m_Size) << row.m_Name;
        EXPECT_EQ(Fnv(bytes), row.m_Hash) << row.m_Name;
    }
}

}
