// The ping step of the VX370, VX470 and VX570 ping tasks: the force of the
// FPGA programming across normal pings, playback and a missing transducer;
// a VX570 step that hands its ping index over and does nothing else; pings
// through the real Tsl link on the simulated FPGA; and a VX370 without
// hardware pinging from a recording through its loop. The receive workers
// are real threads; the tsan suite runs these cases under ThreadSanitizer.

#include "DatabaseFPGACache.h"
#include "DatabaseVX570PingMetaData.h"
#include "PingTaskTslSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using pingtasktest::SENSE_FILE;
using pingtasktest::SteppedVX570;

using vxtest::NUL;

class PingTaskTslPingTest : public pingtasktest::PingTaskTslStepsFixture
{
protected:
    // A VX370 on Kind's recording facade (0: the real link), its records
    // read, about to ping Index.
    void MakeVX370At(uint8_t Index, VXSounderType_T Kind = PRODUCT_TYPE_VX370)
    {
        ASSERT_NO_FATAL_FAILURE(MakeVX370(Kind));
        ASSERT_EQ(SUCCESS, m_VX370->FetchParameters());
        m_VX370->SetCurrentPingIndex(Index);
    }

    // The facade's calls since the last look, without the worker's.
    std::vector<std::string> ProgrammingCalls()
    {
        std::vector<std::string> calls;
        for (const std::string& call : m_Fpga->Calls())
        {
            const bool worker = call == "GetStatusRegister" || call == "SetBusy" || call == "SetFree" ||
                                call.compare(0, 7, "PingNow") == 0 || call.compare(0, 7, "GetPing") == 0;
            if (!worker)
            {
                calls.push_back(call);
            }
        }
        m_Fpga->Clear();
        return calls;
    }

    bool FiredAPing() const
    {
        return std::find(m_Fpga->Calls().begin(), m_Fpga->Calls().end(), "SetBusy") != m_Fpga->Calls().end();
    }
};

TEST_F(PingTaskTslPingTest, TheFirstProgrammingAfterConstructionOrPlaybackIsWhole)
{
    EnableOnly({2});
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeVX370At(2));
    ASSERT_EQ(1, m_VX370->GetForceFpgaConfigure());

    enum Programming_T
    {
        NOTHING,
        CHANGES,  // only what changed: fewer calls than a whole one
        WHOLE
    };
    struct Step_T
    {
        const char* m_Name;
        bool m_Transducer;
        RecorderMode_T m_Mode;
        Programming_T m_Programming;
        bool m_FpgaPing;
        bool m_Worker;
        uint8_t m_ForceAfter;
    };
    const Step_T steps[] = {
        {"first ping", true, RECORDER_MODE_NORMAL, WHOLE, true, true, 0},
        {"second ping", true, RECORDER_MODE_NORMAL, CHANGES, true, true, 0},
        {"no transducer", false, RECORDER_MODE_NORMAL, NOTHING, false, false, 0},
        {"playback", true, RECORDER_MODE_PLAYBACK, NOTHING, false, true, 1},
        {"playback, no transducer", false, RECORDER_MODE_PLAYBACK, NOTHING, false, false, 1},
        {"no transducer after playback", false, RECORDER_MODE_NORMAL, NOTHING, false, false, 1},
        {"back from playback", true, RECORDER_MODE_NORMAL, WHOLE, true, true, 0},
        {"and on", true, RECORDER_MODE_NORMAL, CHANGES, true, true, 0},
    };
    size_t whole = 0;
    for (const Step_T& step : steps)
    {
        SCOPED_TRACE(step.m_Name);
        if (step.m_Transducer)
        {
            m_Tree.WriteFile(SENSE_FILE, "4095\n");
        }
        else
        {
            WriteSenseCounts(SENSE_FILE, 6.0);
        }
        m_VX370->UseRecorderMode(step.m_Mode);
        const int threads = m_Factory.ThreadsAsked();
        const uint32_t fill = m_VX370->GetFillBufferIndex();
        EXPECT_EQ(SUCCESS, m_VX370->PingState());
        EXPECT_EQ(step.m_ForceAfter, m_VX370->GetForceFpgaConfigure());
        EXPECT_EQ(step.m_Worker ? 1 : 0, m_Factory.ThreadsAsked() - threads);
        EXPECT_EQ(step.m_FpgaPing, m_VX370->IsPingInFlight());
        // Every step swapped, and the new fill buffer holds this ping's
        // parameters, with or without a worker.
        EXPECT_NE(fill, m_VX370->GetFillBufferIndex());
        EXPECT_EQ(2, m_VX370->FillBuffer()->GetPingConfigurationIndex());

        EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
        EXPECT_EQ(step.m_FpgaPing, FiredAPing());
        const size_t programmed = ProgrammingCalls().size();
        switch (step.m_Programming)
        {
        case NOTHING:
            EXPECT_EQ(0u, programmed);
            break;
        case CHANGES:
            EXPECT_LT(programmed, whole);
            break;
        case WHOLE:
            EXPECT_GT(programmed, 0u);
            if (whole != 0)
            {
                EXPECT_EQ(whole, programmed);
            }
            whole = programmed;
            break;
        }
    }
}

TEST_F(PingTaskTslPingTest, AFailedProgrammingEndsTheStepWithAPingStillAwaited)
{
    EnableOnly({2});
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeVX370At(2));
    m_Fpga->SetFinalResult(FAILED_TO_SEND_ALL_DATA);
    const int threads = m_Factory.ThreadsAsked();
    EXPECT_EQ(FAILED_TO_SEND_ALL_DATA, m_VX370->PingState());
    EXPECT_EQ(0, m_VX370->GetForceFpgaConfigure());
    EXPECT_TRUE(m_VX370->IsPingInFlight());
    EXPECT_EQ(threads, m_Factory.ThreadsAsked());
    // No worker was started: the wait ends at its first look.
    m_Fpga->Clear();
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(1, m_Fpga->BusyPolls());
}

TEST_F(PingTaskTslPingTest, AVX570StepThatHandsItsIndexOverDoesNothingElse)
{
    // Only element 0 has a band: the automatic choice is element 0, the
    // other task's.
    ASSERT_NO_FATAL_FAILURE(WriteTransducer(xdcrtest::BlockBuilder().GoodElement(0).Name("XDCR", "ONE")));
    EnableOnly({});
    WritePingParameters(5, 1, 1, 1);
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeVX570(1));
    SteppedVX570& task = *m_VX570;
    ASSERT_EQ(SUCCESS, task.FetchParameters());
    task.SetCurrentPingIndex(5);
    task.SetPingInFlight();
    m_Fpga->AnswerBusy(3);

    EXPECT_EQ(TASK_NO_PINGS_ENABLED, task.PingState());
    const std::string token = PingTaskVX570::TokenMessage(5, task.MetaData()->GetRequestedDepth()) + NUL;
    EXPECT_EQ(token, m_Peer->ReadUntil(token));
    EXPECT_EQ(0u, task.GetTokenPingIndexes().count(5));
    EXPECT_EQ(0u, task.MetaData()->GetSelectedElement());
    // No wait, no swap, no programming, no worker.
    EXPECT_EQ(0, m_Fpga->BusyPolls());
    EXPECT_TRUE(task.IsPingInFlight());
    EXPECT_EQ(0u, task.GetFillBufferIndex());
    EXPECT_TRUE(m_Fpga->Calls().empty());
    EXPECT_EQ(0, m_Factory.ThreadsAsked());
    EXPECT_EQ(1, task.GetForceFpgaConfigure());
}

TEST_F(PingTaskTslPingTest, PingsThroughTheTslLinkOnTheSimulatedFpga)
{
    const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(0, 2);
    ASSERT_NO_FATAL_FAILURE(WriteTransducer(xdcrtest::BlockBuilder().GoodElement(0).GoodElement(1)));
    EnableOnly({1});
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeVX370At(1, PRODUCT_TYPE_UNKNOWN));
    m_VX370->FpgaCache()->SelectChannel(0);
    // Three pings: each step waits for the one before and swaps; the third
    // leaves the second's samples to process.
    for (int ping = 0; ping < 3; ++ping)
    {
        SCOPED_TRACE(ping);
        ASSERT_EQ(SUCCESS, m_VX370->PingState());
        EXPECT_TRUE(m_VX370->IsPingInFlight());
    }
    // The step processed the ping before the last, which leaves its buffer
    // without data; the last ping's worker fills the other.
    EXPECT_EQ(0, m_VX370->ProcessBuffer()->GetPingDataReady());
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    CDatabaseRxParamCache* filled = m_VX370->FillBuffer();
    EXPECT_EQ(1, filled->GetPingDataReady());
    EXPECT_EQ(1, filled->GetPingConfigurationIndex());
    const int32_t samples = filled->GetRxParam13();
    ASSERT_GT(samples, 0);
    const uint16_t* raw = filled->GetRawPingDataPtr();
    EXPECT_TRUE(std::any_of(raw, raw + samples, [](uint16_t s) { return s != 0; }));

    // A transfer that comes short leaves its buffer without a ping, and
    // the link free for the next.
    SpiFaultSettings_T faults;
    faults.m_ShortTransfer = true;
    fpga->SetFaults(faults);
    ASSERT_EQ(SUCCESS, m_VX370->PingState());
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(0, m_VX370->FillBuffer()->GetPingDataReady());
    EXPECT_EQ(0, m_VX370->Facade()->IsSpiBusy());
    fpga->SetFaults(SpiFaultSettings_T());
    ASSERT_EQ(SUCCESS, m_VX370->PingState());
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(1, m_VX370->FillBuffer()->GetPingDataReady());
    EXPECT_EQ(0, m_VX370->Facade()->IsSpiBusy());
    EXPECT_EQ(0u, fpga->RefusedPackets());
}

TEST_F(PingTaskTslPingTest, AVX370WithoutHardwarePingsFromItsRecording)
{
    const int32_t RECORDED_DEPTH_CM = 1800;
    m_Env.Unset("HARDWARE_PRESENT");
    RecordPings(3, 6, 64, 500, RECORDED_DEPTH_CM);
    EnableOnly({3});
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeVX370());
    ASSERT_EQ(SUCCESS, m_VX370->StartUp());
    Send("EnablePinging");
    // Each pass plays the next recorded ping while the one before is
    // processed; from the second ping on the settings follow the depth the
    // recording was made at.
    for (int pass = 0; pass < 4; ++pass)
    {
        SCOPED_TRACE(pass);
        ASSERT_EQ(SUCCESS, m_VX370->RunPass());
        EXPECT_EQ(RECORDER_MODE_PLAYBACK, m_VX370->GetRecorderMode());
        EXPECT_EQ(3u, m_VX370->GetCurrentPingIndex());
    }
    EXPECT_EQ(4, m_Factory.ThreadsAsked());
    EXPECT_EQ(RECORDED_DEPTH_CM, m_VX370->FpgaCache()->GetRequestedDepth());
    // The process buffer holds the third recorded ping, processed.
    CDatabaseRxParamCache* processed = m_VX370->ProcessBuffer();
    EXPECT_EQ(0, processed->GetPingDataReady());
    EXPECT_EQ(3, processed->GetPingConfigurationIndex());
    EXPECT_EQ(502, processed->GetRawPingDataPtr()[0]);
    EXPECT_EQ(502 + 63, processed->GetRawPingDataPtr()[63]);
    EXPECT_EQ(SUCCESS, m_VX370->IsFpgaInterfaceAvailable());
    EXPECT_EQ(1, m_VX370->FillBuffer()->GetPingDataReady());
    EXPECT_EQ(503, m_VX370->FillBuffer()->GetRawPingDataPtr()[0]);
}

}
