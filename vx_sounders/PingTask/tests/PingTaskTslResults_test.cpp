// The end of a ping of the VX370, VX470 and VX570 task objects, driven on
// a receive buffer the test fills: the samples the processing hands to the
// display (stretched, halved or cut at the requested depth), the results
// record and the messages a listener on 127.0.0.1 receives (order, sizes,
// sequence numbers, the TVG table in all its fragments), what a failed send
// or results write stops, the noise floor fed into the sub-sampling
// threshold, recording and the save after it with its wait for the SPI
// link, and the ping-parameter records the ping-index mask keeps.

#include "PingTaskVX370_470.h"
#include "PingTaskVX570.h"

#include "DatabaseFPGACache.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseVX370PingStatistics.h"
#include "DatabaseVX570PingMetaData.h"
#include "PingTaskTslFixture.h"
#include "PipeCommands.h"
#include "Ruved4PingParameters.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using pingtasktest::Bytes_T;
using pingtasktest::MASTER_BOTTOM_ID;
using pingtasktest::MASTER_BOTTOM_SIZE;
using pingtasktest::PING_DATA_HEADER;
using pingtasktest::PING_DATA_ID;
using pingtasktest::PING_DATA_MOST;
using pingtasktest::PING_RESULTS_ID;
using pingtasktest::PING_RESULTS_SIZE;
using pingtasktest::PRIMARY_EXTENSION;

// PingData layout as the displays read it: data type, sequence, piece
// index, piece count and ping index behind the 16-byte header and three
// words (reserved, offset of the piece's first byte, total bytes).
const size_t PING_DATA_OFFSET = 20;
const size_t PING_DATA_TOTAL = 24;
const size_t PING_DATA_KIND = 32;
const size_t PING_DATA_SEQUENCE = 33;
const size_t PING_DATA_PIECE = 34;
const size_t PING_DATA_PIECES = 35;
const size_t PING_DATA_INDEX = 36;
const uint8_t KIND_SAMPLES = 4;
const uint8_t KIND_TVG = 0x40;

// PingResults: payload byte n at message offset 16 + n.
const size_t RESULTS = 16;
// PingResults' requested depth (cm): the range a display spreads the samples over.
const size_t RESULTS_REQUESTED_DEPTH = RESULTS + 92;

const uint8_t SEND_TVG_TABLE = 0x40;

enum Model_T
{
    VX370,
    VX570
};

const char* Name(Model_T Model) { return Model == VX370 ? "VX370" : "VX570"; }

// The positions of the ping step that the tests set, and the FPGA settings
// record of either class.
class ITestPositions
{
public:
    virtual ~ITestPositions() = default;
    virtual void SetRecorder(RecorderMode_T Mode) = 0;
    virtual void SetPingIndex(uint8_t Index) = 0;
    // Settings flags and TVG table of the ping being programmed.
    virtual void SetFpgaSettings(uint8_t Flags, const std::vector<TVGTableEntry_T>& Table) = 0;
    virtual uint16_t SubSampleThreshold() const = 0;
};

void Program(CDatabaseFPGACache& Cache, uint8_t Flags, const std::vector<TVGTableEntry_T>& Table)
{
    // A slot for ping index 0.
    Cache.SetWorkingDepth(0, 1000);
    Cache.SetSettingsFlags(Flags);
    Cache.SetTVGTable(Table, 0);
}

void Program(CDatabaseVX570PingMetaData& MetaData, uint8_t Flags, const std::vector<TVGTableEntry_T>& Table)
{
    MetaData.SetSettingsFlags(Flags);
    MetaData.SetTVGTable(Table, 0);
}

CDatabaseFPGACache& SettingsRecord(const PingTaskVX370_470& Task) { return *Task.FpgaCache(); }
CDatabaseVX570PingMetaData& SettingsRecord(const PingTaskVX570& Task) { return *Task.MetaData(); }

template <typename TASK>
class Testable : public TASK, public ITestPositions
{
public:
    using TASK::TASK;
    void SetRecorder(RecorderMode_T Mode) override { this->SetRecorderMode(Mode); }
    void SetPingIndex(uint8_t Index) override { this->m_CurrentPingIndex = Index; }
    void SetFpgaSettings(uint8_t Flags, const std::vector<TVGTableEntry_T>& Table) override
    {
        Program(SettingsRecord(*this), Flags, Table);
    }
    uint16_t SubSampleThreshold() const override { return SettingsRecord(*this).GetSubSampleThreshold(); }
};

// The processed ping in a receive buffer, as the ping step left it.
struct Ping_T
{
    uint8_t m_Index = 0;
    uint8_t m_Element = 0;
    int32_t m_SamplesToProcess = 0;
    int32_t m_RequestedDepth_cm = INT_MIN;
    double m_MetresPerSample = 0.05;
};

std::vector<TVGTableEntry_T> TvgTable(size_t Entries)
{
    std::vector<TVGTableEntry_T> table(Entries);
    for (size_t i = 0; i < Entries; ++i)
    {
        table[i].m_Count = static_cast<uint8_t>(1 + i % 200);
        table[i].m_Value = static_cast<uint8_t>(i * 7);
    }
    return table;
}

// A received datagram as one letter: R results, T TVG table, D samples, M
// master bottom, ? anything else.
char Letter(const Bytes_T& Datagram)
{
    const uint32_t id = vxtest::GetU32(Datagram, 0);
    if (id == PING_RESULTS_ID)
    {
        return 'R';
    }
    if (id == MASTER_BOTTOM_ID)
    {
        return 'M';
    }
    if (id == PING_DATA_ID && Datagram.size() > PING_DATA_KIND)
    {
        return Datagram[PING_DATA_KIND] == KIND_TVG ? 'T' : (Datagram[PING_DATA_KIND] == KIND_SAMPLES ? 'D' : '?');
    }
    return '?';
}

std::string Letters(const std::vector<Bytes_T>& Datagrams)
{
    std::string letters;
    for (const Bytes_T& datagram : Datagrams)
    {
        letters += Letter(datagram);
    }
    return letters;
}

// The data bytes of the PingData messages of Kind, joined in order, after
// checking each piece's description.
std::string JoinPieces(const std::vector<Bytes_T>& Datagrams, uint8_t Kind)
{
    std::string joined;
    uint8_t piece = 0;
    for (const Bytes_T& datagram : Datagrams)
    {
        if (Letter(datagram) != (Kind == KIND_TVG ? 'T' : 'D'))
        {
            continue;
        }
        EXPECT_LE(datagram.size(), PING_DATA_MOST);
        EXPECT_EQ(datagram.size(), vxtest::GetU32(datagram, 4));
        EXPECT_EQ(joined.size(), vxtest::GetU32(datagram, PING_DATA_OFFSET));
        EXPECT_EQ(piece++, static_cast<uint8_t>(datagram[PING_DATA_PIECE]));
        joined += datagram.substr(PING_DATA_HEADER);
    }
    return joined;
}

class PingTaskTslResultsTest : public pingtasktest::PingTaskTslFixture
{
protected:
    // A task of Model (the VX570's primary, element 1), with a recording
    // facade when Hardware; its data go to the display listener, also on a
    // VX370 without hardware.
    void MakeTask(Model_T Model, bool Hardware = false)
    {
        if (!Hardware)
        {
            m_Env.Unset("HARDWARE_PRESENT");
        }
        PingTaskTsl::Seams_T seams = Seams(Model == VX370 ? PRODUCT_TYPE_VX370 : PRODUCT_TYPE_VX570);
        seams.m_Sleep = [this](unsigned Seconds) { m_Sleeps.push_back(Seconds); };
        if (Model == VX370)
        {
            ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
            Testable<PingTaskVX370_470>* task = new Testable<PingTaskVX370_470>(&m_Factory, seams);
            m_Task.reset(task);
            m_Positions = task;
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
            Testable<PingTaskVX570>* task =
                new Testable<PingTaskVX570>(&m_Factory, PingTaskVX570::PRIMARY_ELEMENT, seams);
            m_Task.reset(task);
            m_Positions = task;
        }
        ASSERT_EQ(SUCCESS, m_Task->GetErrorCode());
        ASSERT_EQ(Hardware, m_Task->HardwarePresent());
    }

    // The process buffer (1 after construction) holds Ping, received (its
    // samples ready to process) when Ready.
    CDatabaseRxParamCache& PutPing(const Ping_T& Ping, uint8_t Ready = 1)
    {
        CDatabaseRxParamCache& buffer = *m_Task->RxParamCache(1);
        Ruved4PingParameters_T parameters = {};
        parameters.PCI = Ping.m_Index;
        parameters.XdcrE = Ping.m_Element;
        parameters.ConfigEnabled = 1;
        parameters.RangeDepth = 2000;
        buffer.SetPingParams(parameters);
        buffer.SetRxParam1(0);
        buffer.SetRxParam2(Ping.m_SamplesToProcess);
        buffer.SetRxParam12(Ping.m_MetresPerSample);
        buffer.SetRxParam13(Ping.m_SamplesToProcess);
        buffer.SetRxParam22(Ping.m_RequestedDepth_cm);
        buffer.SetPingDataReady(Ready);
        return buffer;
    }

    void UseConverterMode(int Mode)
    {
        const std::string command = "StartConverterMessages_" + std::to_string(Mode);
        ASSERT_EQ(SUCCESS, m_Task->HandleCommand(PIPE_COMMAND_START_CONVERTER_MESSAGES, command.c_str()));
        ASSERT_EQ(Mode, m_Task->GetConverterMode());
    }

    std::string ResultsFile(uint8_t Index) const
    {
        return "nonpersisted/" + CDatabasePingResultsMessage::FileName(Index, PRIMARY_EXTENSION);
    }

    std::vector<Bytes_T> ReceivedNow() { return Received(100); }

    std::unique_ptr<PingTaskTsl> m_Task;
    ITestPositions* m_Positions = nullptr;
    std::vector<unsigned> m_Sleeps;
};

// What a display is sent of a processed ping: its samples stretched,
// halved or cut, and the range they reach in the ping's results. A display
// spreads the samples it is sent over the range it is told, so that range
// is what the samples sent reach at the ping's spacing (the range asked
// where they reach further): the first half of a long ping reaches half its
// depth, unless the picture of the legacy converter already holds every
// second sample of it.
TEST_F(PingTaskTslResultsTest, TheDisplayGetsTheProcessedSamplesStretchedHalvedOrCutAndTheRangeTheyReach)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(VX370));
    struct Row_T
    {
        const char* m_Name;
        int m_ConverterMode;
        int32_t m_Samples;
        int32_t m_Depth_cm;
        double m_MetresPerSample;
        uint32_t m_Count;
        int32_t m_Range_cm;  // told in the results
    };
    // Up to 100000 samples the listener takes every datagram of a ping; the
    // 139 of a whole buffer overrun its socket.
    const uint32_t RECEIVABLE = 100000;
    // 3.125 cm a sample: every product below is exact.
    const double SPACING = 0.03125;
    const Row_T rows[] = {
        {"1000 samples, factor 5", 1, 1000, 3000, 0.05, 5000, 3000},
        {"one sample, factor 4097", 1, 1, 3000, 0.05, 4097, 5},
        {"4096 samples are not stretched", 1, 4096, 3000, 0.05, 4096, 3000},
        {"100000 are not halved", 1, 100000, 3000, 0.05, 100000, 3000},
        {"100001 are halved", 1, 100001, 3000, 0.05, 50000, 3000},
        {"the largest ping is halved", 1, 198656, 3000, 0.05, 99328, 3000},
        {"more than the buffer holds", 1, 250000, 3000, 0.05, 99328, 3000},
        {"none", 1, 0, 3000, 0.05, 0, 3000},
        {"a negative count is none", 1, -5, 3000, 0.05, 0, 3000},
        {"samples short of the range asked", 0, 1000, 5000, SPACING, 5000, 3125},
        {"legacy: 100001 pictured every second sample, halved, reach the range", 1, 100001, 312500, SPACING, 50000,
         312500},
        {"100001 halved reach half the ping", 0, 100001, 312500, SPACING, 50000, 156250},
        {"legacy: the largest ping halved reaches the range", 1, 198656, 312500, SPACING, 99328, 312500},
        {"the largest ping halved reaches half of it", 0, 198656, 312500, SPACING, 99328, 310400},
        {"mode 2: 500 cm at 0.05 m", 2, 3000, 500, 0.05, 100, 500},
        {"mode 2: 610 cm or more, the processed samples", 2, 3000, 610, 0.05, 3000, 610},
        {"mode 2: no depth", 2, 3000, INT_MIN, 0.05, 0, INT_MIN},
        {"mode 2: depth 0", 2, 3000, 0, 0.05, 0, 0},
        {"mode 2: a negative depth", 2, 3000, -100, 0.05, 0, -100},
        {"mode 2: no sample spacing", 2, 3000, 500, 0.0, 0, 500},
        {"mode 2: a negative sample spacing", 2, 3000, 500, -0.05, 0, 500},
        {"mode 2: a tiny spacing stops at the buffer", 2, 3000, 600, 1e-9, 198656, 0},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_NO_FATAL_FAILURE(UseConverterMode(row.m_ConverterMode));
        Ping_T ping;
        ping.m_SamplesToProcess = row.m_Samples;
        ping.m_RequestedDepth_cm = row.m_Depth_cm;
        ping.m_MetresPerSample = row.m_MetresPerSample;
        PutPing(ping);
        EXPECT_EQ(SUCCESS, m_Task->ProcessPing());
        EXPECT_EQ(row.m_Count, m_Task->GetSampleCount());

        if (row.m_Count > RECEIVABLE)
        {
            continue;
        }
        EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
        const std::vector<Bytes_T> received = ReceivedNow();
        const std::string samples = JoinPieces(received, KIND_SAMPLES);
        EXPECT_EQ(row.m_Count, samples.size());
        EXPECT_TRUE(std::string(m_Task->GetPingSamples().begin(), m_Task->GetPingSamples().begin() + row.m_Count) ==
                    samples);
        const size_t pieces = (row.m_Count + 1431) / 1432;
        ASSERT_EQ("R" + std::string(pieces, 'D') + "M", Letters(received));
        EXPECT_EQ(row.m_Range_cm, vxtest::GetI32(received[0], RESULTS_REQUESTED_DEPTH));
    }
}

TEST_F(PingTaskTslResultsTest, AShortPingRepeatsEachSampleInARow)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(VX370));
    // Raw samples straight to the display (settings flag 0x02), a ramp.
    Ping_T ping;
    ping.m_SamplesToProcess = 1000;
    ping.m_RequestedDepth_cm = 3000;
    CDatabaseRxParamCache& buffer = PutPing(ping, 1);
    buffer.SetRxParam14(0x02);
    for (uint32_t i = 0; i < 1000; ++i)
    {
        buffer.GetRawPingDataPtr()[i] = static_cast<uint16_t>((i % 250) * 257);
    }
    // Mode 2 below the depth limit: the processed samples as they are.
    EXPECT_EQ(SUCCESS, m_Task->ProcessPing());
    ASSERT_EQ(1000u, m_Task->GetSampleCount());
    const std::vector<uint8_t> processed(m_Task->GetPingSamples().begin(), m_Task->GetPingSamples().begin() + 1000);
    ASSERT_NE(processed.front(), processed[200]) << "the processed ramp should vary";

    // The same ping again in mode 1: the same samples, each five times.
    ASSERT_NO_FATAL_FAILURE(UseConverterMode(1));
    buffer.SetPingDataReady(1);
    EXPECT_EQ(SUCCESS, m_Task->ProcessPing());
    ASSERT_EQ(5000u, m_Task->GetSampleCount());
    const std::vector<uint8_t>& stretched = m_Task->GetPingSamples();
    for (uint32_t i = 0; i < 1000; ++i)
    {
        for (uint32_t k = 0; k < 5; ++k)
        {
            ASSERT_EQ(processed[i], stretched[i * 5 + k]) << i << "." << k;
        }
    }
}

TEST_F(PingTaskTslResultsTest, TheResultsCarryTheReceiveSettingsOfTheProcessedPing)
{
    const int16_t FIRST = 2150;
    const int16_t SECOND = -475;
    for (Model_T model : {VX370, VX570})
    {
        SCOPED_TRACE(Name(model));
        WriteCacheTemperatures(FIRST, SECOND);
        // The record's two reserved bytes (payload 100-101) as a file left them.
        {
            vxtest::RecordingFactory factory;
            CDatabasePingResultsMessage record(&factory, 3, PRIMARY_EXTENSION);
            ASSERT_EQ(SUCCESS, record.writeDB());
        }
        std::string kept = m_Tree.ReadFile(ResultsFile(3));
        kept[RESULTS + 100] = '\x5A';
        kept[RESULTS + 101] = '\xA5';
        m_Tree.WriteFile(ResultsFile(3), kept);
        ASSERT_NO_FATAL_FAILURE(MakeTask(model));

        struct Row_T
        {
            uint8_t m_Element;
            int16_t m_Temperature;
        };
        const Row_T rows[] = {{0, FIRST}, {1, SECOND}, {2, INT16_MIN}};
        uint8_t sequence = 0;
        for (const Row_T& row : rows)
        {
            SCOPED_TRACE(static_cast<int>(row.m_Element));
            Ping_T ping;
            ping.m_Index = 3;
            ping.m_Element = row.m_Element;
            CDatabaseRxParamCache& buffer = PutPing(ping);
            buffer.SetRxParam1(40);        // sample delay
            buffer.SetRxParam4(61);        // colour gain
            buffer.SetRxParam5(62);        // gain
            buffer.SetRxParam6(1);         // element selected
            buffer.SetRxParam7(3);         // filter selection
            buffer.SetRxParam8(64);        // frequency
            buffer.SetRxParam9(65);        // bandwidth
            buffer.SetRxParam10(66);       // transmit power
            buffer.SetRxParam11(67);       // burst length
            buffer.SetRxParam12(0.0375);   // m per sample
            buffer.SetRxParam15(68);       // TVG gain level
            buffer.SetRxParam19(4321);     // impedance
            buffer.SetRxParam22(-1234567); // requested depth
            buffer.SetRxParam23(1900);
            buffer.SetRxParam24(2100);
            EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
            ++sequence;
            const std::vector<Bytes_T> received = ReceivedNow();
            ASSERT_EQ("RM", Letters(received));
            const Bytes_T& results = received[0];
            ASSERT_EQ(PING_RESULTS_SIZE, results.size());
            EXPECT_EQ(results, m_Tree.ReadFile(ResultsFile(3)));
            EXPECT_EQ(sequence, static_cast<uint8_t>(results[RESULTS + 0]));
            uint8_t parameters[RUVED4_PING_PARAMETERS_SIZE] = {};
            ASSERT_TRUE(EncodePingParameters(buffer.GetPingParams(), parameters, sizeof(parameters)));
            EXPECT_EQ(std::string(parameters, parameters + sizeof(parameters)),
                      results.substr(RESULTS + 1, RUVED4_PING_PARAMETERS_SIZE));
            const uint8_t bytes[] = {1, 3, 64, 65, 66, 61, 62, 68, 67};
            for (size_t i = 0; i < sizeof(bytes); ++i)
            {
                EXPECT_EQ(bytes[i], static_cast<uint8_t>(results[RESULTS + 79 + i])) << 79 + i;
            }
            EXPECT_EQ(150, vxtest::GetI32(results, RESULTS + 88));  // 0.0375 m x 100 x 40
            EXPECT_EQ(-1234567, vxtest::GetI32(results, RESULTS + 92));
            EXPECT_EQ(row.m_Temperature, static_cast<int16_t>(vxtest::GetU16(results, RESULTS + 98)));
            EXPECT_EQ('\x5A', results[RESULTS + 100]);
            EXPECT_EQ('\xA5', results[RESULTS + 101]);
            EXPECT_EQ(4321, vxtest::GetU16(results, RESULTS + 102));
            EXPECT_EQ(std::string(6, '\xFF'), results.substr(RESULTS + 104, 6));
            EXPECT_EQ(1900, vxtest::GetU16(results, RESULTS + 110));
            EXPECT_EQ(2100, vxtest::GetU16(results, RESULTS + 112));
            EXPECT_EQ(MASTER_BOTTOM_SIZE, received[1].size());
        }
        m_Task.reset();
    }
}

TEST_F(PingTaskTslResultsTest, EachPingSendsResultsTheTvgTableInAllItsFragmentsSamplesAndTheBottomAndAFailedOneNoSamples)
{
    for (Model_T model : {VX370, VX570})
    {
        SCOPED_TRACE(Name(model));
        ASSERT_NO_FATAL_FAILURE(MakeTask(model));
        ASSERT_NO_FATAL_FAILURE(UseConverterMode(1));
        Ping_T ping;
        ping.m_Index = 6;
        ping.m_SamplesToProcess = 4096;
        struct Row_T
        {
            uint8_t m_Flags;
            size_t m_Entries;
            std::string m_Letters;
        };
        // The largest table the TVG step builds: 2046 bytes in two pieces.
        const Row_T rows[] = {
            {0x00, 1023, "RDDDM"},
            {SEND_TVG_TABLE, 1023, "RTTDDDM"},
            {SEND_TVG_TABLE | 0x02, 10, "RTDDDM"},
        };
        for (const Row_T& row : rows)
        {
            SCOPED_TRACE(static_cast<int>(row.m_Flags));
            const std::vector<TVGTableEntry_T> table = TvgTable(row.m_Entries);
            m_Positions->SetFpgaSettings(row.m_Flags, table);
            PutPing(ping);
            ASSERT_EQ(SUCCESS, m_Task->ProcessPing());
            EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
            const std::vector<Bytes_T> received = ReceivedNow();
            ASSERT_EQ(row.m_Letters, Letters(received));
            const uint8_t sequence = static_cast<uint8_t>(received.front()[RESULTS]);
            EXPECT_EQ(m_Task->GetPingSequence(), sequence);
            for (const Bytes_T& datagram : received)
            {
                if (Letter(datagram) == 'T' || Letter(datagram) == 'D')
                {
                    EXPECT_EQ(sequence, static_cast<uint8_t>(datagram[PING_DATA_SEQUENCE]));
                    EXPECT_EQ(6, datagram[PING_DATA_INDEX]);
                }
            }
            if ((row.m_Flags & SEND_TVG_TABLE) != 0)
            {
                const std::vector<uint8_t> bytes = TVGTableBytes(table);
                EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == JoinPieces(received, KIND_TVG));
                EXPECT_EQ(bytes.size(), vxtest::GetU32(received[1], PING_DATA_TOTAL));
                EXPECT_EQ((bytes.size() + 1431) / 1432, static_cast<uint8_t>(received[1][PING_DATA_PIECES]));
            }
            EXPECT_EQ(4096u, JoinPieces(received, KIND_SAMPLES).size());
            EXPECT_EQ(PING_RESULTS_SIZE, received.front().size());
            EXPECT_EQ(MASTER_BOTTOM_SIZE, received.back().size());
        }
        // A ping whose transfer failed (its buffer never made ready) has
        // its results and the bottom sent, but no samples: the output
        // still holds the ping before's.
        m_Positions->SetFpgaSettings(0x00, TvgTable(10));
        PutPing(ping, 0);
        ASSERT_EQ(SUCCESS, m_Task->ProcessPing());
        EXPECT_EQ(0u, m_Task->GetSampleCount());
        EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
        EXPECT_EQ("RM", Letters(ReceivedNow()));
        m_Task.reset();
    }
}

TEST_F(PingTaskTslResultsTest, APingWithoutAPingIndexSendsNothingAndTheSequenceWraps)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(VX570));
    // The buffers as constructed hold no ping; then an index beyond 31.
    EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
    Ping_T ping;
    ping.m_Index = 32;
    PutPing(ping);
    EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
    EXPECT_TRUE(ReceivedNow().empty());
    EXPECT_EQ(0, m_Task->GetPingSequence());

    ping.m_Index = 31;
    PutPing(ping);
    for (int step = 1; step <= 255; ++step)
    {
        ASSERT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
        vxtest::Datagram_T drained;
        while (m_Display->Receive(&drained, 0))
        {
        }
    }
    EXPECT_EQ(255, m_Task->GetPingSequence());
    EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
    const std::vector<Bytes_T> received = ReceivedNow();
    ASSERT_EQ("RM", Letters(received));
    EXPECT_EQ(0, received[0][RESULTS]);
    EXPECT_EQ(0, m_Task->GetPingSequence());
}

TEST_F(PingTaskTslResultsTest, AFailedSendStopsTheRestOfThePing)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(VX370));
    m_Positions->SetFpgaSettings(SEND_TVG_TABLE, TvgTable(4));
    // Converter mode 2 below the requested depth: 500 samples, one piece.
    Ping_T ping;
    ping.m_SamplesToProcess = 500;
    ping.m_RequestedDepth_cm = 1000;
    // Sends: 0 results, 1 TVG table, 2 samples, 3 master bottom.
    struct Row_T
    {
        std::set<int> m_Failing;
        KoraEventCode_T m_Result;
        std::string m_Letters;
    };
    const Row_T rows[] = {
        {{}, SUCCESS, "RTDM"},    {{0}, ENETUNREACH, ""},     {{1}, ENETUNREACH, "R"},
        {{2}, ENETUNREACH, "RT"}, {{3}, ENETUNREACH, "RTD"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Failing.empty() ? -1 : *row.m_Failing.begin());
        PutPing(ping);
        ASSERT_EQ(SUCCESS, m_Task->ProcessPing());
        m_Factory.FailSends(row.m_Failing);
        EXPECT_EQ(row.m_Result, m_Task->TransmitDataAndResults());
        EXPECT_EQ(row.m_Letters, Letters(ReceivedNow()));
    }
}

TEST_F(PingTaskTslResultsTest, AResultsRecordThatCannotBeWrittenSendsNothingButALockedOneIsSent)
{
    for (Model_T model : {VX370, VX570})
    {
        SCOPED_TRACE(Name(model));
        ASSERT_NO_FATAL_FAILURE(MakeTask(model));
        m_Factory.ClearEvents();
        Ping_T ping;
        ping.m_Index = 4;
        PutPing(ping);

        // Another process is writing it: this ping's results go out anyway.
        {
            vxtest::LockHolder writer(m_Tree.Path(ResultsFile(4)), vxtest::LockHolder::WRITE_LOCK);
            ASSERT_TRUE(writer.Held());
            EXPECT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
        }
        std::vector<Bytes_T> received = ReceivedNow();
        ASSERT_EQ("RM", Letters(received));
        EXPECT_EQ(m_Task->GetPingSequence(), static_cast<uint8_t>(received[0][RESULTS]));
        EXPECT_EQ(0, m_Factory.Count("Failed to write Ping Results"));

        // Something that is no file in its place: reported, nothing sent.
        ASSERT_EQ(0, std::remove(m_Tree.Path(ResultsFile(4)).c_str()));
        ASSERT_EQ(0, ::mkdir(m_Tree.Path(ResultsFile(4)).c_str(), 0700));
        const KoraEventCode_T result = m_Task->TransmitDataAndResults();
        EXPECT_NE(SUCCESS, result);
        EXPECT_TRUE(ReceivedNow().empty());
        const char* function = model == VX370 ? "PingTask::PopulateResults" : "PingTask1::PopulatePingResults";
        EXPECT_TRUE(m_Factory.Reported(3, result, function, "Failed to write Ping Results"));
        ASSERT_EQ(0, ::rmdir(m_Tree.Path(ResultsFile(4)).c_str()));
        m_Task.reset();
    }
}

TEST_F(PingTaskTslResultsTest, TheQuietNoiseFloorFeedsTheSubSamplingThresholdOfTheCurrentIndex)
{
    for (Model_T model : {VX370, VX570})
    {
        SCOPED_TRACE(Name(model));
        ASSERT_NO_FATAL_FAILURE(MakeTask(model));
        m_Positions->SetFpgaSettings(0, {});
        // The processed ping is of index 3; the one being programmed, 7.
        m_Positions->SetPingIndex(7);
        Ping_T ping;
        ping.m_Index = 3;
        // Not processed again: the statistics stay as the rows set them.
        CDatabaseRxParamCache& buffer = PutPing(ping, 0);
        vxtest::RecordingFactory factory;
        DatabaseVX370PingStatistics statistics(&factory, 3);
        buffer.SetPingStatistics(&statistics);
        struct Row_T
        {
            float m_Level;      // every sample: the noise floor of the one sector
            double m_Average;   // of index 7 afterwards
            uint16_t m_Threshold;
        };
        // Divisor 10, weight 9; levels of 0 or less leave no positive floor
        // (FLT_MAX), 65535 and more are no noise floor.
        const Row_T rows[] = {
            {500.0f, 50.0, 50},   {0.0f, 50.0, 50},     {-20.0f, 50.0, 50}, {65535.0f, 50.0, 50},
            {70000.0f, 50.0, 50}, {500.0f, 95.0, 95},   {1000.0f, 185.5, 185},
        };
        for (const Row_T& row : rows)
        {
            SCOPED_TRACE(row.m_Level);
            std::vector<float> samples(1000, row.m_Level);
            Buffer_Bytes_T view(reinterpret_cast<uint8_t*>(samples.data()), samples.size() * sizeof(float));
            statistics.ProcessData(view, 0, 1, 3.0, 1);
            EXPECT_EQ(SUCCESS, m_Task->ProcessPing());
            EXPECT_DOUBLE_EQ(row.m_Average, m_Task->GetThresholdAverage(7).mean);
            EXPECT_EQ(0.0, m_Task->GetThresholdAverage(3).mean);
            EXPECT_EQ(row.m_Threshold, m_Positions->SubSampleThreshold());
        }
        // Without statistics nothing changes.
        buffer.SetPingStatistics(nullptr);
        EXPECT_EQ(SUCCESS, m_Task->ProcessPing());
        EXPECT_DOUBLE_EQ(185.5, m_Task->GetThresholdAverage(7).mean);
        m_Task.reset();
    }
}

TEST_F(PingTaskTslResultsTest, ARecordingGrowsPingByPingAndTheNextSaveMovesItIntoTheStore)
{
    UseRecorderDirectories();
    ASSERT_NO_FATAL_FAILURE(MakeTask(VX370, true));
    EXPECT_TRUE(m_Task->IsRecordingSaved());
    Ping_T ping;
    ping.m_SamplesToProcess = 800;
    m_Positions->SetRecorder(RECORDER_MODE_RECORDING);
    off_t size = 0;
    for (int recorded = 0; recorded < 2; ++recorded)
    {
        PutPing(ping, 1);
        EXPECT_EQ(SUCCESS, m_Task->RecordData());
        EXPECT_FALSE(m_Task->IsRecordingSaved());
        struct stat file;
        ASSERT_EQ(0, ::stat(m_Tree.Path("recording.tmp").c_str(), &file));
        EXPECT_GT(file.st_size, size);
        size = file.st_size;
    }

    m_Positions->SetRecorder(RECORDER_MODE_NORMAL);
    EXPECT_EQ(SUCCESS, m_Task->RecordData());
    EXPECT_TRUE(m_Task->IsRecordingSaved());
    EXPECT_FALSE(m_Tree.Exists("recording.tmp"));
    std::vector<std::string> stored;
    DIR* directory = ::opendir(m_Tree.Path("store").c_str());
    ASSERT_NE(nullptr, directory);
    for (dirent* entry = ::readdir(directory); entry != nullptr; entry = ::readdir(directory))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "index.txt")
        {
            stored.push_back(name);
        }
    }
    ::closedir(directory);
    ASSERT_EQ(1u, stored.size());
    struct stat file;
    ASSERT_EQ(0, ::stat(m_Tree.Path("store/" + stored[0]).c_str(), &file));
    EXPECT_EQ(size, file.st_size);
}

TEST_F(PingTaskTslResultsTest, TheSaveAfterARecordingWaitsForTheSpiLink)
{
    struct Row_T
    {
        Model_T m_Model;
        bool m_Recorded;    // a ping was recorded before the save
        int m_Busy;         // busy answers of the link
        int m_Polls;
        size_t m_Sleeps;    // of a second each
        bool m_TimedOut;
    };
    const Row_T rows[] = {
        {VX570, true, 11, 11, 11, true},   {VX570, true, 10, 11, 10, false}, {VX570, true, 30, 11, 11, true},
        {VX370, true, 20, 21, 20, false},  {VX370, false, 20, 0, 0, false},  {VX570, false, 20, 0, 0, false},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::string(Name(row.m_Model)) + " " + std::to_string(row.m_Busy));
        m_Factory.ClearEvents();
        m_Sleeps.clear();
        ASSERT_NO_FATAL_FAILURE(MakeTask(row.m_Model, true));
        if (row.m_Recorded)
        {
            m_Positions->SetRecorder(RECORDER_MODE_RECORDING);
            EXPECT_EQ(SUCCESS, m_Task->RecordData());
        }
        m_Positions->SetRecorder(RECORDER_MODE_NORMAL);
        const int pollsBefore = m_Fpga->BusyPolls();
        m_Fpga->AnswerBusy(row.m_Busy);
        EXPECT_EQ(SUCCESS, m_Task->RecordData());
        EXPECT_EQ(row.m_Polls, m_Fpga->BusyPolls() - pollsBefore);
        EXPECT_EQ(std::vector<unsigned>(row.m_Sleeps, 1), m_Sleeps);
        EXPECT_EQ(row.m_TimedOut ? 1 : 0, m_Factory.Count("timed out waiting for SPI interface"));
        if (row.m_TimedOut)
        {
            EXPECT_TRUE(
                m_Factory.Reported(3, 0, "PingTaskVX570::RecordData()", "timed out waiting for SPI interface"));
        }
        // Saved: the next save does not wait.
        m_Sleeps.clear();
        m_Fpga->AnswerBusy(5);
        EXPECT_EQ(SUCCESS, m_Task->RecordData());
        EXPECT_TRUE(m_Sleeps.empty());
        m_Task.reset();
    }
}

TEST_F(PingTaskTslResultsTest, TheMaskKeepsTheRecordsOfItsIndexesOnly)
{
    for (Model_T model : {VX370, VX570})
    {
        SCOPED_TRACE(Name(model));
        ASSERT_NO_FATAL_FAILURE(MakeTask(model));
        ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
            settings.Set(SystemSettingsLayout::DISPLAY_PROTOCOL, -1);
        });
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        for (unsigned index = 0; index < PingTaskTsl::PING_INDEX_COUNT; ++index)
        {
            EXPECT_NE(nullptr, m_Task->PingParameters(index)) << index;
        }
        ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
            settings.Set(SystemSettingsLayout::DISPLAY_PROTOCOL, 0x00000005);
        });
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        for (unsigned index = 0; index < PingTaskTsl::PING_INDEX_COUNT; ++index)
        {
            EXPECT_EQ(index == 0 || index == 2, m_Task->PingParameters(index) != nullptr) << index;
        }
        m_Task.reset();
    }
}

}
