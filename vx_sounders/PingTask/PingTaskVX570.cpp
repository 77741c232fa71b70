#include "PingTaskVX570.h"

#include "DatabaseLocalBottomRecord.h"
#include "DatabasePingResultsMessage.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseVX570PingMetaData.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace
{

const char* const TOKEN_PREFIX = "AutoFreqToken_";
const char TOKEN_DEPTH_SEPARATOR = ',';
const uint32_t LAST_PING_INDEX = PingTaskTsl::PING_INDEX_COUNT - 1;

// The Size bytes at Text are one or more digits forming a number up to Max.
bool ParseDigits(const char* Text, size_t Size, uint32_t Max, uint32_t& Value)
{
    if (Size == 0)
    {
        return false;
    }
    for (size_t i = 0; i < Size; ++i)
    {
        if (!DecimalText::IsDigit(Text[i]))
        {
            return false;
        }
    }
    int64_t value = 0;
    if (!DecimalText::ParseWhole(Text, Size, 0, Max, value))
    {
        return false;
    }
    Value = static_cast<uint32_t>(value);
    return true;
}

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

// ---- the frequency token ----

KoraEventCode_T PingTaskVX570::PreparePing()
{
    const KoraEventCode_T result = CalculateSettings(m_LocalBottom->GetBottomState());
    if (result != SUCCESS || m_MetaData->GetSelectedElement() == m_Element)
    {
        return result;
    }
    return ReleaseToken(m_CurrentPingIndex, m_MetaData->GetRequestedDepth()) ? TASK_NO_PINGS_ENABLED : SUCCESS;
}

std::string PingTaskVX570::TokenMessage(uint8_t Index, int32_t Depth_cm)
{
    std::string message = TOKEN_PREFIX + std::to_string(Index);
    // A negative depth is none: the other task would refuse its sign.
    if (Depth_cm >= 0)
    {
        message += TOKEN_DEPTH_SEPARATOR + std::to_string(Depth_cm);
    }
    return message;
}

bool PingTaskVX570::ParseTokenMessage(const char* Text, uint8_t& Index, int32_t& Depth_cm)
{
    const size_t prefix = std::strlen(TOKEN_PREFIX);
    if (Text == nullptr || std::strncmp(Text, TOKEN_PREFIX, prefix) != 0)
    {
        return false;
    }
    const char* number = Text + prefix;
    const char* separator = std::strchr(number, TOKEN_DEPTH_SEPARATOR);
    const size_t indexSize = separator != nullptr ? static_cast<size_t>(separator - number) : std::strlen(number);
    uint32_t index = 0;
    if (!ParseDigits(number, indexSize, LAST_PING_INDEX, index))
    {
        return false;
    }
    int32_t depth_cm = INT32_MIN;
    if (separator != nullptr)
    {
        uint32_t depth = 0;
        if (!ParseDigits(separator + 1, std::strlen(separator + 1), static_cast<uint32_t>(INT32_MAX), depth))
        {
            return false;
        }
        depth_cm = static_cast<int32_t>(depth);
    }
    Index = static_cast<uint8_t>(index);
    Depth_cm = depth_cm;
    return true;
}

bool PingTaskVX570::ReleaseToken(uint8_t Index, int32_t Depth_cm)
{
    m_TokenPingIndexes.erase(Index);
    // Sent only to a reader: a pipe that nobody reads would swallow the
    // token, and neither task would ping the index again.
    const KoraEventCode_T sent = PipeSender::Send(m_Factory, Variant().m_PeerPipeVariable,
                                                  TokenMessage(Index, Depth_cm).c_str(), PIPE_TO_READER_FLAGS);
    // Passed again at the next ping: a failure is said once a spell of the index.
    const std::string reason = "Failed to pass token to other ping task, so retaining pci " + std::to_string(Index);
    NoteOutcome(m_Factory, EVENT_LEVEL_WARNING, sent, Function("ReleaseToken").c_str(), reason.c_str());
    if (sent == SUCCESS)
    {
        return true;
    }
    m_TokenPingIndexes.insert(Index);
    return false;
}

KoraEventCode_T PingTaskVX570::HandleCommand(int CommandId, const char* Text)
{
    if (CommandId != PIPE_COMMAND_AUTO_FREQ_TOKEN)
    {
        return PingTaskTsl::HandleCommand(CommandId, Text);
    }
    TakeToken(Text);
    return SUCCESS;
}

void PingTaskVX570::TakeToken(const char* Text)
{
    if (Text == nullptr || std::strchr(Text, '_') == nullptr)
    {
        return;
    }
    uint8_t index = 0;
    int32_t depth_cm = INT32_MIN;
    if (!ParseTokenMessage(Text, index, depth_cm))
    {
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, EINVAL, Function("DecodeCommand").c_str(),
                             (std::string("Frequency token is not a ping index from 0 to 31 with an optional depth: ") +
                              Text)
                                 .c_str());
        return;
    }
    if (depth_cm != INT32_MIN)
    {
        m_BottomHint = depth_cm;
    }
    // The next calculation starts its range search again from the hint; the
    // next bottom update replaces the state before the record is written.
    m_LocalBottom->SetBottomState(CDatabaseLocalBottomRecord::STATE_TOKEN_RECEIVED);
    // The bottoms this task followed before (its last ping among them) are
    // no longer where the other element pinged: kept, they would take the
    // range straight back to where the index was handed over.
    m_PotentialBottoms->Forget();
    m_TokenPingIndexes.insert(index);
}
