// The receive side of a ping of the Tsl-link tasks: one short-lived,
// detached worker per ping brings the samples of the new ping into the fill
// buffer (fired and read over the FPGA link, or played from a recording)
// while the task thread processes the previous ping from the other buffer.
// The worker and the task thread share the fill buffer's samples and
// data-ready flag and one flag that says the worker is still at work (the
// link's busy flag, or the player's running flag). The worker clears that
// flag as its last action, with release order; the task thread reads it
// with acquire order and touches the samples only after it read it clear.

#include "PingTaskTsl.h"

#include "DatabaseFPGACache.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "MaxAllowedDepth.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace
{

// Both waits poll every 10 us; a wait for the link is reported once when
// it passes 15 us per cm of the ping index's range depth.
const int WAIT_STEP_US = 10;
const int64_t FPGA_WAIT_US_PER_CM = 15;

// The samples of a ping are 16-bit.
const uint32_t BYTES_PER_SAMPLE = 2;

// The other of the two receive buffers; 0 for an index that names neither.
uint32_t OtherBuffer(uint32_t Index)
{
    return Index == 0 ? 1 : 0;
}

void Pause()
{
    std::this_thread::sleep_for(std::chrono::microseconds(WAIT_STEP_US));
}

// The worker runs at the highest priority of the policy that a default
// thread attribute object carries. Failures leave the priority as it is.
void RaiseWorkerPriority()
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
    {
        return;
    }
    int policy = SCHED_OTHER;
    if (::pthread_attr_getschedpolicy(&attributes, &policy) == 0)
    {
        ::pthread_setschedprio(::pthread_self(), ::sched_get_priority_max(policy));
    }
    ::pthread_attr_destroy(&attributes);
}

}

// ---- the workers ----

void* PingTaskTsl::FpgaReceiveThread(void* Arguments)
{
    FpgaReceiveThreadArgs_T* args = static_cast<FpgaReceiveThreadArgs_T*>(Arguments);
    RaiseWorkerPriority();
    Buffer_Bytes_T data(reinterpret_cast<uint8_t*>(args->m_Buffer->GetRawPingDataPtr()), args->m_ByteCount);
    args->m_Fpga->PingNow(args->m_CommandByte);
    // The bytes received, 0 when the transfer failed (the link reported it).
    if (args->m_Fpga->GetPing(&data) != 0)
    {
        args->m_Buffer->SetPingDataReady(1);
    }
    args->m_Fpga->SetFree();
    return nullptr;
}

void* PingTaskTsl::PlaybackReceiveThread(void* Arguments)
{
    PlaybackReceiveThreadArgs_T* args = static_cast<PlaybackReceiveThreadArgs_T*>(Arguments);
    RaiseWorkerPriority();
    if (args->m_Recorder->PlaybackPing(args->m_Buffer) == SUCCESS)
    {
        args->m_Buffer->SetPingDataReady(1);
    }
    args->m_Running.store(0, std::memory_order_release);
    return nullptr;
}

// ---- starting them ----

KoraEventCode_T PingTaskTsl::StartReceiveThread()
{
    if (m_FpgaPingInFlight != 0 && m_Fpga != nullptr)
    {
        return StartFpgaReceiveThread();
    }
    if (m_RecorderMode == RECORDER_MODE_PLAYBACK)
    {
        StartPlaybackReceiveThread();
    }
    // Otherwise no worker, and the fill buffer keeps its data-ready flag.
    return SUCCESS;
}

KoraEventCode_T PingTaskTsl::StartFpgaReceiveThread()
{
    const FpgaSettings_T settings = FpgaSettings();
    if (settings.m_Cache != nullptr)
    {
        // The VX370 and VX470 read the status first; the value is not used.
        bFpgaStatusByte status = 0;
        const KoraEventCode_T read = SpiFaultResult(m_Fpga->GetStatusRegister(&status));
        if (read != SUCCESS)
        {
            return read;
        }
    }
    const int32_t samples = settings.m_Cache != nullptr ? settings.m_Cache->GetNumberOfSamplesToReceive()
                                                        : settings.m_MetaData->GetNumberOfSamplesToReceive();
    const bFpgaCommandByte command = settings.m_Cache != nullptr ? settings.m_Cache->GetFpgaCommandByte()
                                                                 : settings.m_MetaData->GetFpgaCommandByte();
    CDatabaseRxParamCache* buffer = m_RxParamCaches[m_FillBufferIndex].get();
    if (samples < 0 || static_cast<uint32_t>(samples) > CDatabaseRxParamCache::MAX_SAMPLES)
    {
        // More than the raw area holds: the transfer would write past it.
        buffer->SetPingDataReady(0);
        // The same settings at every ping: said once a spell.
        NoteFailure(m_Factory, Function("StartFpgaReceiveThread") + " samples", EVENT_LEVEL_ERROR, EINVAL,
                    Function("StartFpgaReceiveThread").c_str(),
                    ("Ping of " + std::to_string(samples) + " samples does not fit the receive buffer of " +
                     std::to_string(CDatabaseRxParamCache::MAX_SAMPLES) + " samples, not received")
                        .c_str());
        return SUCCESS;
    }
    NoteSuccess(m_Factory, Function("StartFpgaReceiveThread"), "samples");
    m_Fpga->SetBusy();
    m_FpgaReceiveArgs.m_Fpga = m_Fpga.get();
    m_FpgaReceiveArgs.m_CommandByte = static_cast<bFpgaCommandByte>(command | FPGA_COMMAND_PING_NOW);
    m_FpgaReceiveArgs.m_ByteCount = static_cast<uint32_t>(samples) * BYTES_PER_SAMPLE;
    m_FpgaReceiveArgs.m_Buffer = buffer;
    // Cleared whether a worker starts or not: the buffer holds no ping yet.
    buffer->SetPingDataReady(0);
    bool created = false;
    const KoraEventCode_T started =
        StartWorker(&PingTaskTsl::FpgaReceiveThread, &m_FpgaReceiveArgs, "StartFpgaReceiveThread", created);
    if (!created)
    {
        // No worker will clear it, and the next wait would never end.
        m_Fpga->SetFree();
    }
    return started;
}

void PingTaskTsl::StartPlaybackReceiveThread()
{
    m_PlaybackReceiveArgs.m_Recorder = m_Recorder.get();
    m_PlaybackReceiveArgs.m_Buffer = m_RxParamCaches[m_FillBufferIndex].get();
    m_PlaybackReceiveArgs.m_Buffer->SetPingDataReady(0);
    m_PlaybackReceiveArgs.m_Running.store(1, std::memory_order_relaxed);
    bool created = false;
    StartWorker(&PingTaskTsl::PlaybackReceiveThread, &m_PlaybackReceiveArgs, "StartReceiveThread", created);
    if (!created)
    {
        // No worker will clear it; the ping goes on without its samples.
        m_PlaybackReceiveArgs.m_Running.store(0, std::memory_order_relaxed);
    }
}

KoraEventCode_T PingTaskTsl::StartWorker(void* (*Entry)(void*), void* Arguments, const char* Method, bool& Created)
{
    Created = false;
    pthread_attr_t attributes;
    KoraEventCode_T result = m_Factory->InitThreadAttributes(&attributes);
    if (result == SUCCESS)
    {
        unsigned long thread = 0;
        result = m_Factory->CreateThread(&thread, &attributes, Entry, Arguments);
        ::pthread_attr_destroy(&attributes);
        if (result == SUCCESS)
        {
            Created = true;
            NoteSuccess(m_Factory, Function(Method), "thread");
            // A detach that fails leaves a worker that still runs and ends.
            return m_Factory->DetachThread(thread);
        }
    }
    // Started at every ping: a failure is said once a spell.
    NoteFailure(m_Factory, Function(Method) + " thread", EVENT_LEVEL_ERROR, THREAD_CREATION_FAILED,
                Function(Method).c_str(), "Failed to start the receive thread");
    return result;
}

// ---- waiting for them ----

KoraEventCode_T PingTaskTsl::IsFpgaInterfaceAvailable()
{
    if (HardwarePresent() && m_FpgaPingInFlight != 0)
    {
        WaitForFpgaLink();
        m_FpgaPingInFlight = 0;
    }
    // Clear whenever an FPGA ping is in flight: only one worker at a time.
    WaitForPlaybackWorker();
    return SUCCESS;
}

void PingTaskTsl::WaitForFpgaLink()
{
    if (m_Fpga == nullptr)
    {
        return;
    }
    // A ping index whose record went meanwhile, or a range depth of 0 or
    // less (which would report at once, or never), waits as long as the
    // deepest range the unit allows.
    const CDatabasePingParametersMessage* record = m_PingParameters[m_CurrentPingIndex].get();
    int64_t range_cm = record != nullptr ? record->GetPingParameters().RangeDepth : 0;
    if (range_cm <= 0)
    {
        range_cm = GetMaxAllowedDepth_cm(m_Factory);
    }
    if (range_cm <= 0)
    {
        range_cm = MAX_ALLOWED_DEPTH_DEFAULT_CM;
    }
    // Waited counts the sleeps asked for, not the time they took.
    const int64_t limit_us = FPGA_WAIT_US_PER_CM * range_cm;
    int64_t waited_us = 0;
    bool reported = false;
    bool busy = true;
    while (busy)
    {
        waited_us += WAIT_STEP_US;
        busy = m_Fpga->IsSpiBusy() != 0;
        Pause();
        if (!reported && waited_us > limit_us)
        {
            // A wait too long at every ping is said once a spell.
            NoteFailure(m_Factory, m_Variant.m_FpgaWaitFunction, EVENT_LEVEL_WARNING, SUCCESS,
                        m_Variant.m_FpgaWaitFunction, "Waiting too long for FPGA");
            reported = true;
        }
    }
    if (!reported)
    {
        NoteSuccess(m_Factory, m_Variant.m_FpgaWaitFunction);
    }
}

void PingTaskTsl::WaitForPlaybackWorker()
{
    while (m_PlaybackReceiveArgs.m_Running.load(std::memory_order_acquire) != 0)
    {
        Pause();
    }
}

KoraEventCode_T PingTaskTsl::SwapRxBuffers()
{
    m_FillBufferIndex = OtherBuffer(m_FillBufferIndex);
    m_ProcessBufferIndex = OtherBuffer(m_ProcessBufferIndex);
    return SUCCESS;
}
