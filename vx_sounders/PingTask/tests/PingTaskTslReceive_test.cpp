// The receive workers of the VX370, VX470 and VX570 ping tasks: which one
// starts for which ping, what the FPGA worker asks of the link and leaves in
// its buffer, the player's worker on a real recording, starts that fail (a
// status read that could not be sent, a worker that could not be made), the
// wait for the link with its one report and its budget, and the swap of
// the two buffers. The workers are real threads; the tsan suite runs these
// cases under ThreadSanitizer.

#include "DatabaseFPGACache.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "PingTaskTslSteps.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace
{

const char* const NOT_PLAYED = "RECORDED_DATA_PLAYBACK_FILE_LF is not set, nothing played";

class PingTaskTslReceiveTest : public pingtasktest::PingTaskTslStepsFixture
{
protected:
    // The ping the FPGA cache holds for its first slot.
    void CacheHolds(int32_t Samples, bFpgaCommandByte Command)
    {
        CDatabaseFPGACache* cache = m_VX370->FpgaCache();
        cache->SelectChannel(0);
        cache->GetNumberOfSamplesToReceive() = Samples;
        cache->GetFpgaCommandByte() = Command;
    }
};

TEST_F(PingTaskTslReceiveTest, TheWorkerFollowsTheProgrammingAndTheRecordersMode)
{
    enum Worker_T
    {
        NONE,
        FPGA,
        PLAYER
    };
    struct Row_T
    {
        const char* m_Name;
        bool m_Hardware;
        RecorderMode_T m_Mode;
        bool m_InFlight;
        Worker_T m_Worker;
    };
    const Row_T rows[] = {
        {"no hardware, normal", false, RECORDER_MODE_NORMAL, false, NONE},
        {"hardware, normal, nothing programmed", true, RECORDER_MODE_NORMAL, false, NONE},
        {"hardware, recording, nothing programmed", true, RECORDER_MODE_RECORDING, false, NONE},
        {"no hardware, playback", false, RECORDER_MODE_PLAYBACK, false, PLAYER},
        {"hardware, playback, nothing programmed", true, RECORDER_MODE_PLAYBACK, false, PLAYER},
        {"hardware, normal, programmed", true, RECORDER_MODE_NORMAL, true, FPGA},
        {"hardware, playback, programmed", true, RECORDER_MODE_PLAYBACK, true, FPGA},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        if (row.m_Hardware)
        {
            m_Env.Set("HARDWARE_PRESENT", "1");
        }
        else
        {
            m_Env.Unset("HARDWARE_PRESENT");
        }
        ASSERT_NO_FATAL_FAILURE(MakeVX370());
        if (row.m_Hardware)
        {
            CacheHolds(100, 0);
        }
        m_VX370->UseRecorderMode(row.m_Mode);
        if (row.m_InFlight)
        {
            m_VX370->SetPingInFlight();
        }
        m_VX370->FillBuffer()->SetPingDataReady(1);
        const int threads = m_Factory.ThreadsAsked();
        m_Factory.ClearEvents();

        EXPECT_EQ(SUCCESS, m_VX370->StartReceiveThread());
        EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
        EXPECT_EQ(row.m_Worker == NONE ? 0 : 1, m_Factory.ThreadsAsked() - threads);
        EXPECT_FALSE(m_VX370->IsPlaybackWorkerRunning());
        EXPECT_FALSE(m_VX370->IsPingInFlight());
        // Without a worker the buffer keeps its flag; the player has no
        // recording and leaves it clear; the FPGA delivered.
        EXPECT_EQ(row.m_Worker == PLAYER ? 0 : 1, m_VX370->FillBuffer()->GetPingDataReady());
        EXPECT_EQ(row.m_Worker == PLAYER ? 1 : 0, m_Factory.Count(NOT_PLAYED));
        if (m_Fpga != nullptr)
        {
            EXPECT_EQ(row.m_Worker == FPGA, !m_Fpga->Calls().empty());
            EXPECT_EQ(0, m_Fpga->IsSpiBusy());
        }
    }
}

TEST_F(PingTaskTslReceiveTest, TheFpgaWorkerFiresReadsAndFreesTheLink)
{
    struct Row_T
    {
        const char* m_Name;
        bool m_VX570;
        int32_t m_Samples;
        int32_t m_BytesAnswered;  // -1: all asked for
        std::vector<std::string> m_Calls;
        uint8_t m_Ready;
    };
    const Row_T rows[] = {
        {"VX370", false, 1000, -1, {"GetStatusRegister", "SetBusy", "PingNow(3)", "GetPing(2000)", "SetFree"}, 1},
        {"VX370 transfer failed", false, 1000, 0,
         {"GetStatusRegister", "SetBusy", "PingNow(3)", "GetPing(2000)", "SetFree"}, 0},
        {"VX370 the whole raw area", false, 198656, -1,
         {"GetStatusRegister", "SetBusy", "PingNow(3)", "GetPing(397312)", "SetFree"}, 1},
        {"VX370 more than the raw area", false, 198657, -1, {"GetStatusRegister"}, 0},
        {"VX370 a negative count", false, -2, -1, {"GetStatusRegister"}, 0},
        {"VX570", true, 1000, -1, {"SetBusy", "PingNow(5)", "GetPing(2000)", "SetFree"}, 1},
        {"VX570 transfer failed", true, 1000, 0, {"SetBusy", "PingNow(5)", "GetPing(2000)", "SetFree"}, 0},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_FacadeAnswers.m_PingDataBytes = row.m_BytesAnswered;
        m_FacadeAnswers.m_RawSamples = {0x1234, 0xBEEF, 7};
        PingTaskTsl* task = nullptr;
        CDatabaseRxParamCache* buffer = nullptr;
        if (row.m_VX570)
        {
            ASSERT_NO_FATAL_FAILURE(MakeVX570(1));
            m_VX570->MetaData()->GetNumberOfSamplesToReceive() = row.m_Samples;
            m_VX570->MetaData()->GetFpgaCommandByte() = 4;
            m_VX570->SetPingInFlight();
            task = m_VX570.get();
            buffer = m_VX570->FillBuffer();
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE(MakeVX370());
            CacheHolds(row.m_Samples, 2);
            m_VX370->SetPingInFlight();
            task = m_VX370.get();
            buffer = m_VX370->FillBuffer();
        }
        buffer->SetPingDataReady(1);
        buffer->GetRawPingDataPtr()[3] = 99;
        m_Factory.ClearEvents();

        EXPECT_EQ(SUCCESS, task->StartReceiveThread());
        EXPECT_EQ(SUCCESS, task->IsFpgaInterfaceAvailable());
        EXPECT_EQ(row.m_Calls, m_Fpga->Calls());
        EXPECT_EQ(row.m_Ready, buffer->GetPingDataReady());
        EXPECT_EQ(0, m_Fpga->IsSpiBusy());
        if (row.m_Ready != 0)
        {
            const uint16_t* samples = buffer->GetRawPingDataPtr();
            EXPECT_EQ((std::vector<uint16_t>{0x1234, 0xBEEF, 7, 0}), std::vector<uint16_t>(samples, samples + 4));
        }
        const bool refused = row.m_Samples < 0 || row.m_Samples > 198656;
        EXPECT_EQ(refused ? 1 : 0,
                  m_Factory.Count("Ping of " + std::to_string(row.m_Samples) +
                                  " samples does not fit the receive buffer of 198656 samples, not received"));
        m_VX370.reset();
        m_VX570.reset();
    }
}

// The VX370's status read before its worker meets an SPI fault as every
// family's ping step does: a reply that did not come (or came short or
// wrongly summed) is no failure, and the worker starts; a request that
// could not be sent ends the step with its code before the busy flag is set.
TEST_F(PingTaskTslReceiveTest, OnlyAStatusReadThatCouldNotBeSentKeepsTheWorkerFromStarting)
{
    struct Row_T
    {
        const char* m_Name;
        KoraEventCode_T m_Status;  // of the status read
        KoraEventCode_T m_Result;
        std::vector<std::string> m_Calls;
    };
    const Row_T rows[] = {
        {"no good reply", NO_FPGA_DATA_OVER_SPI, SUCCESS,
         {"GetStatusRegister", "SetBusy", "PingNow(1)", "GetPing(200)", "SetFree"}},
        {"not sent", FAILED_TO_SEND_ALL_DATA, FAILED_TO_SEND_ALL_DATA, {"GetStatusRegister"}},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_FacadeAnswers.m_StatusResult = row.m_Status;
        ASSERT_NO_FATAL_FAILURE(MakeVX370());
        CacheHolds(100, 0);
        m_VX370->SetPingInFlight();
        const int threads = m_Factory.ThreadsAsked();
        EXPECT_EQ(row.m_Result, m_VX370->StartReceiveThread());
        EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
        EXPECT_EQ(row.m_Result == SUCCESS ? 1 : 0, m_Factory.ThreadsAsked() - threads);
        EXPECT_EQ(row.m_Calls, m_Fpga->Calls());
        EXPECT_EQ(0, m_Fpga->IsSpiBusy());
        m_VX370.reset();
    }
}

TEST_F(PingTaskTslReceiveTest, AWorkerThatCouldNotBeCreatedLeavesNoFlagSet)
{
    ASSERT_NO_FATAL_FAILURE(MakeVX370());
    CacheHolds(100, 0);
    m_Factory.FailThreads(true);

    // The FPGA's: its failure ends the ping step, and the next wait ends.
    m_VX370->SetPingInFlight();
    m_VX370->FillBuffer()->SetPingDataReady(1);
    EXPECT_EQ(THREAD_CREATION_FAILED, m_VX370->StartReceiveThread());
    EXPECT_TRUE(m_Factory.Reported(3, THREAD_CREATION_FAILED, "PingTask::StartFpgaReceiveThread",
                                   "Failed to start the receive thread"));
    EXPECT_EQ((std::vector<std::string>{"GetStatusRegister", "SetBusy", "SetFree"}), m_Fpga->Calls());
    EXPECT_EQ(0, m_VX370->FillBuffer()->GetPingDataReady());
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(1, m_Fpga->BusyPolls());

    // The player's: the ping goes on without samples.
    m_VX370->UseRecorderMode(RECORDER_MODE_PLAYBACK);
    m_VX370->FillBuffer()->SetPingDataReady(1);
    EXPECT_EQ(SUCCESS, m_VX370->StartReceiveThread());
    EXPECT_TRUE(m_Factory.Reported(3, THREAD_CREATION_FAILED, "PingTask::StartReceiveThread",
                                   "Failed to start the receive thread"));
    EXPECT_FALSE(m_VX370->IsPlaybackWorkerRunning());
    EXPECT_EQ(0, m_VX370->FillBuffer()->GetPingDataReady());
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(2, m_Factory.ThreadsAsked());
}

TEST_F(PingTaskTslReceiveTest, TheLinkWaitReportsOnceAfterItsBudget)
{
    struct Row_T
    {
        const char* m_Name;
        const char* m_MaxDepth;  // MAX_ALLOWED_DEPTH_IN_CM, null unset
        bool m_Record;           // the current ping index has a record
        int32_t m_RangeDepth;    // of the record (cm)
        int m_BusyPolls;
        bool m_Reported;
    };
    const Row_T rows[] = {
        // 15 us per cm of 100 cm: 1500 us, 150 polls of 10 us.
        {"range 100, busy 149 polls", nullptr, true, 100, 149, false},
        {"range 100, busy 150 polls", nullptr, true, 100, 150, true},
        {"range 100, busy 400 polls", nullptr, true, 100, 400, true},
        // No record: the deepest range allowed, 200 cm.
        {"no record, busy 299 polls", "200", false, 0, 299, false},
        {"no record, busy 300 polls", "200", false, 0, 300, true},
        // A range of 0 would report at the first poll: the unit's own
        // largest range (none allowed here: 10000 ft) stands in.
        {"range 0, busy 1000 polls", "0", true, 0, 1000, false},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        if (row.m_MaxDepth != nullptr)
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", row.m_MaxDepth);
        }
        else
        {
            m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
        }
        EnableOnly({});
        WritePingParameters(0, 1, 0, 0, 0, row.m_RangeDepth);
        AllowPinging();
        ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
            // Only ping index 0 is in use.
            settings.Set(SystemSettingsLayout::DISPLAY_PROTOCOL, 1);
        });
        ASSERT_NO_FATAL_FAILURE(MakeVX370());
        ASSERT_EQ(SUCCESS, m_VX370->FetchParameters());
        m_VX370->SetCurrentPingIndex(row.m_Record ? 0 : 9);
        ASSERT_EQ(row.m_Record, m_VX370->PingParameters(m_VX370->GetCurrentPingIndex()) != nullptr);
        if (row.m_Record)
        {
            ASSERT_EQ(row.m_RangeDepth, m_VX370->PingParameters(0)->GetPingParameters().RangeDepth);
        }
        m_Factory.ClearEvents();
        m_Fpga->AnswerBusy(row.m_BusyPolls);
        m_VX370->SetPingInFlight();
        EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
        // The poll that finds the link free is the last.
        EXPECT_EQ(row.m_BusyPolls + 1, m_Fpga->BusyPolls());
        EXPECT_EQ(row.m_Reported ? 1 : 0, m_Factory.Count("Waiting too long for FPGA"));
        if (row.m_Reported)
        {
            EXPECT_TRUE(m_Factory.Reported(4, 0, "PingTaskVX370_470::IsFpgaInterfaceAvailable",
                                           "Waiting too long for FPGA"));
        }
        EXPECT_FALSE(m_VX370->IsPingInFlight());
        m_VX370.reset();
    }
}

TEST_F(PingTaskTslReceiveTest, TheVX570WaitNamesItsClass)
{
    ASSERT_NO_FATAL_FAILURE(MakeVX570(1));
    // No record for ping index 0: the deepest range allowed, 1 cm, gives
    // 15 us, passed at the second poll.
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "1");
    m_Fpga->AnswerBusy(10);
    m_VX570->SetPingInFlight();
    EXPECT_EQ(SUCCESS, m_VX570->IsFpgaInterfaceAvailable());
    EXPECT_TRUE(m_Factory.Reported(4, 0, "PingTaskVX570::IsFpgaInterfaceAvailable", "Waiting too long for FPGA"));
    EXPECT_EQ(1, m_Factory.Count("Waiting too long for FPGA"));
}

TEST_F(PingTaskTslReceiveTest, TheSwapExchangesTheBuffersRoles)
{
    ASSERT_NO_FATAL_FAILURE(MakeVX370());
    struct Row_T
    {
        uint32_t m_Fill;
        uint32_t m_Process;
        uint32_t m_NewFill;
        uint32_t m_NewProcess;
    };
    const Row_T rows[] = {{0, 1, 1, 0}, {1, 0, 0, 1}, {7, 1, 0, 0}, {0, 7, 1, 0}, {2, 0xFFFFFFFF, 0, 0}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.m_Fill) + "," + std::to_string(row.m_Process));
        m_VX370->UseBufferIndexes(row.m_Fill, row.m_Process);
        EXPECT_EQ(SUCCESS, m_VX370->SwapRxBuffers());
        EXPECT_EQ(row.m_NewFill, m_VX370->GetFillBufferIndex());
        EXPECT_EQ(row.m_NewProcess, m_VX370->GetProcessBufferIndex());
    }
    // A new task fills buffer 0 first.
    m_VX370.reset();
    ASSERT_NO_FATAL_FAILURE(MakeVX370());
    EXPECT_EQ(0u, m_VX370->GetFillBufferIndex());
    EXPECT_EQ(1u, m_VX370->GetProcessBufferIndex());
}

TEST_F(PingTaskTslReceiveTest, ThePlayerPlaysTheRecordedPingsOfTheBuffersIndex)
{
    m_Env.Unset("HARDWARE_PRESENT");
    RecordPings(3, 2, 16, 100, 1800);
    ASSERT_NO_FATAL_FAILURE(MakeVX370());
    m_VX370->UseRecorderMode(RECORDER_MODE_PLAYBACK);
    CDatabaseRxParamCache* buffer = m_VX370->FillBuffer();
    NamePing(*buffer, 3, 0);
    // Two pings, then the end of the recording starts it again: the third
    // call plays the first.
    const std::vector<uint16_t> first = {100, 101, 100};
    for (size_t ping = 0; ping < first.size(); ++ping)
    {
        SCOPED_TRACE(ping);
        EXPECT_EQ(SUCCESS, m_VX370->StartReceiveThread());
        EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
        EXPECT_FALSE(m_VX370->IsPlaybackWorkerRunning());
        EXPECT_EQ(1, buffer->GetPingDataReady());
        EXPECT_EQ(first[ping], buffer->GetRawPingDataPtr()[0]);
        EXPECT_EQ(first[ping] + 15, buffer->GetRawPingDataPtr()[15]);
    }
    EXPECT_EQ(3, m_Factory.ThreadsAsked());

    // A buffer of another index plays nothing from this recording.
    NamePing(*buffer, 4, 0);
    EXPECT_EQ(SUCCESS, m_VX370->StartReceiveThread());
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(0, buffer->GetPingDataReady());
}

}
