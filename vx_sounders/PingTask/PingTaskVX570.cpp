#include "PingTaskVX570.h"

#include "DatabaseLocalBottomRecord.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "PipeCommands.h"

namespace
{

const PingTaskTsl::Variant_T PRIMARY = {
    "PingTask1",                                              // task name
    "PingTask1",                                              // log name
    IPC_PING_TASK,                                            // own pipe
    IPC_SPT_PING_TASK,                                        // the other task's pipe
    CDatabasePingResultsMessage::PRIMARY_EXTENSION_VARIABLE,  // extension
    true,                                                     // extension required
    PingTaskVX570::PRIMARY_ELEMENT,                           // facade channel
    true,                                                     // identifies, reads the sensors
    "fpga-version-1.txt",
    "PingTaskVX570::IsFpgaInterfaceAvailable",
    "PingTask1::RunTask",                                     // transducer failure line
    true,                                                     // commands before records
    true,                                                     // a ping counts when made
    true,                                                     // rate file with extension
    true,                                                     // refusals name the command
    true,                                                     // re-read failures logged
    0,                                                        // speed period
    true,                                                     // pulses per NM only when identified
    true,                                                     // "<task>::SetUpHardwareEnvironment" line
    false,                                                    // no command register set-up
    "PopulatePingResults",                                    // results method in log lines
    11,                                                       // tests of a busy SPI link before a save
    "PingTaskVX570::RecordData()",
};

}

PingTaskTsl::Variant_T PingTaskVX570::VariantOf(unsigned char Element)
{
    Variant_T variant = PRIMARY;
    if (Element != PRIMARY_ELEMENT)
    {
        variant.m_TaskName = "PingTask0";
        variant.m_LogName = "PingTask0";
        variant.m_OwnPipeVariable = IPC_SPT_PING_TASK;
        variant.m_PeerPipeVariable = IPC_PING_TASK;
        variant.m_ExtensionVariable = CDatabasePingResultsMessage::SECONDARY_EXTENSION_VARIABLE;
        variant.m_Primary = false;
        variant.m_FpgaVersionFile = "fpga-version-0.txt";
        variant.m_TransducerFailureFunction = "PingTask0::RunTask";
    }
    variant.m_Element = Element;
    return variant;
}

PingTaskVX570::PingTaskVX570(IOSSFactory* Factory, unsigned char Element, const Seams_T& Seams)
    : PingTaskTsl(Factory, VariantOf(Element), Seams), m_Element(Element)
{
    for (uint8_t index = 0; IsPrimaryPingTask() && index < PING_INDEX_COUNT; ++index)
    {
        m_TokenPingIndexes.insert(index);
    }
    Construct([this]() {
        m_MetaData.reset(new CDatabaseVX570PingMetaData(m_Factory, m_Element));
        m_LocalBottom.reset(new CDatabaseLocalBottomRecord(m_Factory, Extension()));
    });
}

PingTaskVX570::~PingTaskVX570() = default;

uint8_t PingTaskVX570::FpgaSettingsFlags() const
{
    return m_MetaData->GetSettingsFlags();
}

const std::vector<TVGTableEntry_T>& PingTaskVX570::FpgaTVGTable() const
{
    return m_MetaData->GetTVGTable();
}

void PingTaskVX570::SetFpgaSubSampleThreshold(uint16_t Threshold)
{
    m_MetaData->SetSubSampleThreshold(Threshold);
}

int32_t PingTaskVX570::WorkingDepth() const
{
    return m_MetaData != nullptr ? m_MetaData->GetWorkingDepth() : INT32_MIN;
}

bool PingTaskVX570::MayPing(uint8_t Index, const Ruved4PingParameters_T& Parameters) const
{
    // A fixed-frequency ping index belongs to the element it names; an
    // automatic one to the task holding its token.
    if (Parameters.AutoFreq == 0)
    {
        return Parameters.XdcrE == m_Element;
    }
    return m_TokenPingIndexes.count(Index) != 0;
}

void PingTaskVX570::ClearLocalBottomRecord()
{
    m_LocalBottom->SetBottomDepth(CDatabaseLocalBottomRecord::NO_DEPTH);
    m_LocalBottom->SetBottomState(CDatabaseLocalBottomRecord::STATE_NO_BOTTOM);
    m_LocalBottom->writeDB();
}

KoraEventCode_T PingTaskVX570::WriteBottom(KoraEventCode_T Result, bool Complete)
{
    if (Result == SUCCESS && Complete)
    {
        bool found = false;
        m_LocalBottom->SetBottomDepth(TakeBottoms(found));
        m_LocalBottom->SetBottomState(found ? CDatabaseLocalBottomRecord::STATE_BOTTOM_PRESENT
                                            : CDatabaseLocalBottomRecord::STATE_NO_BOTTOM);
        m_LocalBottom->writeDB();
        return SUCCESS;
    }
    // The ping index was handed to the other element: no bottom here.
    if (Result == SUCCESS || Result == TASK_NO_PINGS_ENABLED)
    {
        ClearLocalBottomRecord();
        return SUCCESS;
    }
    return Result;
}
