#ifndef PING_TASK_TSL_STEPS_H
#define PING_TASK_TSL_STEPS_H

// The VX370/VX470 and VX570 task objects with the ping step's position
// reachable by the tests (the ping index, a ping in flight, the recorder's
// mode, the receive buffers' roles), and a VX370 recording to play back.

#include "../Recorder/fuzz/RecordedPingFixtures.h"
#include "DataRecorder.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseTransducerIdMessage.h"
#include "PingTaskTslFixture.h"
#include "PingTaskVX370_470.h"
#include "PingTaskVX570.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace pingtasktest
{

template <typename TASK>
class SteppedTask : public TASK
{
public:
    using TASK::TASK;
    void SetCurrentPingIndex(uint8_t Index) { this->m_CurrentPingIndex = Index; }
    void SetPingInFlight() { this->m_FpgaPingInFlight = 1; }
    void UseRecorderMode(RecorderMode_T Mode) { this->SetRecorderMode(Mode); }
    void UseBufferIndexes(uint32_t Fill, uint32_t Process) { this->SetBufferIndexes(Fill, Process); }
    // The bottom record as a whole pass writes it after its ping.
    KoraEventCode_T WriteBottomOfPass() { return this->WriteBottom(SUCCESS, true); }
    CDatabaseRxParamCache* FillBuffer() const
    {
        return this->RxParamCache(static_cast<int>(this->GetFillBufferIndex()));
    }
    CDatabaseRxParamCache* ProcessBuffer() const
    {
        return this->RxParamCache(static_cast<int>(this->GetProcessBufferIndex()));
    }
};

typedef SteppedTask<PingTaskVX370_470> SteppedVX370;
typedef SteppedTask<PingTaskVX570> SteppedVX570;

// A VX370 unit with hardware by default, no recording to play.
class PingTaskTslStepsFixture : public PingTaskTslFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskTslFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
        m_Env.Unset(CDataRecorder::PLAYBACK_LF_VARIABLE);
        m_Env.Unset(CDataRecorder::PLAYBACK_HF_VARIABLE);
    }

    // A VX370 task on Kind's recording facade (0: the real link; none
    // without hardware), the set-up's calls forgotten.
    void MakeVX370(VXSounderType_T Kind = PRODUCT_TYPE_VX370)
    {
        m_Fpga = nullptr;
        m_VX370.reset(new SteppedVX370(&m_Factory, Seams(Kind)));
        ASSERT_EQ(SUCCESS, m_VX370->GetErrorCode());
        ForgetSetUpCalls();
    }

    // The VX570 task of Element (the unit becomes a VX570) on a recording
    // facade.
    void MakeVX570(unsigned char Element)
    {
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
        if (Element != PingTaskVX570::PRIMARY_ELEMENT)
        {
            OwnPipeIsTheSecondarys();
        }
        m_Fpga = nullptr;
        m_VX570.reset(new SteppedVX570(&m_Factory, Element, Seams(PRODUCT_TYPE_VX570)));
        ASSERT_EQ(SUCCESS, m_VX570->GetErrorCode());
        ForgetSetUpCalls();
    }

    void ForgetSetUpCalls()
    {
        if (m_Fpga != nullptr)
        {
            m_Fpga->Clear();
        }
    }

    // Pings pings of Index, the first samples First, First + 1, ... (Count
    // each), with the range depth RangeDepth_cm, as the recorder wrote
    // them: the file both playback variables name.
    void RecordPings(uint8_t Index, int Pings, int32_t Count, uint16_t First, int32_t RangeDepth_cm)
    {
        UseRecorderDirectories();
        {
            vxtest::RecordingFactory factory;
            CDataRecorder recorder(&factory);
            CDatabaseRxParamCache buffer(&factory, 0, "_rec");
            for (int ping = 0; ping < Pings; ++ping)
            {
                recfix::FillBuffer(buffer, Index, static_cast<uint8_t>(60 + ping), Count,
                                   static_cast<uint16_t>(First + ping));
                // Pinged at the manual range RangeDepth_cm: the range of its
                // parameters and of its receive settings.
                Ruved4PingParameters_T parameters = buffer.GetPingParams();
                parameters.RangeDepth = RangeDepth_cm;
                buffer.SetPingParams(parameters);
                buffer.SetRxParam22(RangeDepth_cm);
                ASSERT_EQ(SUCCESS, recorder.WriteVX370Ping(&buffer, recfix::SystemSettings(), recfix::Heartbeat(),
                                                           recfix::MasterBottom()));
            }
        }
        m_Tree.WriteFile("playback.rec", m_Tree.ReadFile("recording.tmp"));
        std::remove(m_Tree.Path("recording.tmp").c_str());
        m_Env.Set(CDataRecorder::PLAYBACK_LF_VARIABLE, m_Tree.Path("playback.rec"));
        m_Env.Set(CDataRecorder::PLAYBACK_HF_VARIABLE, m_Tree.Path("playback.rec"));
    }

    // The transducer record as identification left it: Block's elements.
    void WriteTransducer(const xdcrtest::BlockBuilder& Block)
    {
        vxtest::RecordingFactory factory;
        CDatabaseTransducerIdMessage record(&factory);
        ASSERT_EQ(SUCCESS, record.SetTransducerIdData(Block.Bytes()));
        // Beside a running task, whose reads lock the record a moment.
        ASSERT_EQ(SUCCESS, vxtest::RetryWhileLocked([&record] { return record.writeDB(); }));
    }

    // The receive buffer names the ping Index of Element, as the ping step
    // leaves it for its worker.
    static void NamePing(CDatabaseRxParamCache& Buffer, uint8_t Index, uint8_t Element)
    {
        Ruved4PingParameters_T parameters = Buffer.GetPingParams();
        parameters.PCI = Index;
        Buffer.SetPingParams(parameters);
        Buffer.SetRxParam6(Element);
    }

    // Declared after the fixture's factory and pipes, so destroyed first.
    std::unique_ptr<SteppedVX370> m_VX370;
    std::unique_ptr<SteppedVX570> m_VX570;
};

}

#endif
