#include "PingTaskVX370_470.h"

#include "DatabaseFPGACache.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "PingTaskSupport.h"
#include "PipeCommands.h"

namespace
{

const PingTaskTsl::Variant_T VARIANT = {
    "PingTask",                                               // task name
    "PingTask",                                               // log name
    IPC_PING_TASK,                                            // own pipe
    nullptr,                                                  // no other task
    CDatabasePingResultsMessage::PRIMARY_EXTENSION_VARIABLE,  // extension
    false,                                                    // extension may be unset
    0,                                                        // facade channel
    true,                                                     // identifies, reads the sensors
    "fpga-version.txt",
    "PingTaskVX370_470::IsFpgaInterfaceAvailable",
    "PingTask::RunTask()",                                    // transducer failure line
    false,                                                    // records before commands
    false,                                                    // a ping counts when started
    false,                                                    // rate file without extension
    false,                                                    // refusals without the command
    false,                                                    // re-read failures not logged
    1000000,                                                  // speed period, us
    false,                                                    // the record's pulses per NM
    false,                                                    // "V<major>.<minor>" line
    true,                                                     // command register set-up
    "PopulateResults",                                        // results method in log lines
    0,                                                        // waits for the SPI link until free
    nullptr,                                                  // silently
};

}

PingTaskVX370_470::PingTaskVX370_470(IOSSFactory* Factory, const Seams_T& Seams) : PingTaskTsl(Factory, VARIANT, Seams)
{
    Construct([this]() { m_FpgaCache.reset(new CDatabaseFPGACache(m_Factory, Extension())); });
}

PingTaskVX370_470::~PingTaskVX370_470() = default;

int32_t PingTaskVX370_470::WorkingDepth() const
{
    return m_FpgaCache != nullptr ? m_FpgaCache->GetWorkingDepth() : INT32_MIN;
}

KoraEventCode_T PingTaskVX370_470::PreparePing()
{
    return CalculateSettings();
}

KoraEventCode_T PingTaskVX370_470::WriteBottom(KoraEventCode_T Result, bool Complete)
{
    const int32_t offset_cm = m_SystemSettings->Get(SystemSettingsLayout::DEPTH_OFFSET);
    if (Complete)
    {
        // The hint follows the bottoms even when the pass failed.
        bool found = false;
        const int32_t shallow_cm = TakeBottoms(found);
        if (Result != SUCCESS)
        {
            return Result;
        }
        return SetMasterBottomRecord(found ? CDatabaseMasterBottomRecordMessage::BOTTOM_STATE_FOUND
                                           : CDatabaseMasterBottomRecordMessage::BOTTOM_STATE_NONE,
                                     shallow_cm, offset_cm);
    }
    if (Result != SUCCESS)
    {
        return Result;
    }
    m_BottomHint = CDatabaseMasterBottomRecordMessage::NO_DEPTH;
    return SetMasterBottomRecord(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE_NONE,
                                 CDatabaseMasterBottomRecordMessage::NO_DEPTH, offset_cm);
}

KoraEventCode_T PingTaskVX370_470::SetMasterBottomRecord(uint8_t State, int32_t Depth_cm, int32_t DepthOffset_cm)
{
    typedef CDatabaseMasterBottomRecordMessage Record;
    const int32_t depth_cm = Record::DepthWithOffset(Depth_cm, DepthOffset_cm);
    const uint8_t sign = Record::DepthOffsetSign(DepthOffset_cm);
    // A bottom found is rewritten after every ping even when unchanged: its
    // readers take a bottom whose file stops changing for a writer gone.
    if (State != Record::BOTTOM_STATE_FOUND && m_MasterBottom->Get(Record::BOTTOM_STATE) == State &&
        m_MasterBottom->Get(Record::BOTTOM_DEPTH) == depth_cm && m_MasterBottom->Get(Record::DEPTH_OFFSET_SIGN) == sign)
    {
        return SUCCESS;
    }
    m_MasterBottom->Set(Record::BOTTOM_STATE, State);
    m_MasterBottom->Set(Record::BOTTOM_DEPTH, depth_cm);
    m_MasterBottom->Set(Record::DEPTH_OFFSET_SIGN, sign);
    return PingTaskSupport::ReportUnlessTolerated(m_Factory, m_MasterBottom->writeDB(),
                                                  "PingTask::SetMasterBottomRecord",
                                                  "Failed to write MasterBottomRecord");
}
