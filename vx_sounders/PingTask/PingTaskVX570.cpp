#include "PingTaskVX570.h"

#include "DatabaseErrorStatusMessage.h"
#include "DatabaseLocalBottomRecord.h"
#include "DatabasePingResultsMessage.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseVX570PingMetaData.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

namespace
{

const char* const TOKEN_PREFIX = "AutoFreqToken_";
const char TOKEN_REPORT_SEPARATOR = '_';

// The send found no secondary: its pipe has no reader, or there is none.
bool NoPeer(KoraEventCode_T Sent)
{
    return Sent == ENXIO || Sent == ENOENT || Sent == NO_ENVIRONMENT_VARIABLE_FOUND;
}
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

const char* const PingTaskVX570::TOKENS_ASK = "AutoFreqTokensAsk";
const char* const PingTaskVX570::TOKENS_HELD = "AutoFreqTokensHeld";

PingTaskVX570::PingTaskVX570(IOSSFactory* Factory, unsigned char Element, const Seams_T& Seams)
    : PingTaskTsl(Factory, VariantOf(Element), Seams),
      m_Element(Element),
      m_InStep(false),
      m_TokensKnown(true),
      m_PeerAnswers(false),
      m_Asks(0),
      m_Unanswered(0),
      m_Silence(ENOTCONN),
      m_FirstAnswerSaid(false)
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
    // automatic one to the task holding its token, once the primary knows
    // which the secondary holds.
    if (Parameters.AutoFreq == 0)
    {
        return Parameters.XdcrE == m_Element;
    }
    return m_TokensKnown && m_TokenPingIndexes.count(Index) != 0;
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
    // token. A secondary that answers no ask is given none: it may not
    // take it.
    const KoraEventCode_T sent =
        m_InStep && IsPrimaryPingTask() && !m_PeerAnswers
            ? m_Silence
            : PipeSender::Send(m_Factory, Variant().m_PeerPipeVariable, TokenMessage(Index, Depth_cm).c_str(),
                               PIPE_TO_READER_FLAGS);
    // Passed again at the next ping: a failure is said once a spell of the index.
    const std::string reason = "Failed to pass token to other ping task, so retaining pci " + std::to_string(Index);
    NoteOutcome(m_Factory, EVENT_LEVEL_WARNING, sent, Function("ReleaseToken").c_str(), reason.c_str());
    if (sent == SUCCESS)
    {
        if (IsPrimaryPingTask())
        {
            m_Given[Index] = m_Asks;
        }
        return true;
    }
    m_TokenPingIndexes.insert(Index);
    return false;
}

KoraEventCode_T PingTaskVX570::Start(int ForkResult)
{
    BeginKeepingTokensInStep();
    return PingTaskTsl::Start(ForkResult);
}

void PingTaskVX570::BeginKeepingTokensInStep()
{
    if (IsPrimaryPingTask())
    {
        // Started again, this task may hold none of what the secondary
        // took from the one before it.
        m_InStep = true;
        m_TokensKnown = false;
    }
}

std::string PingTaskVX570::TokenReport(const char* Word, uint32_t Pid, uint32_t Ask, uint32_t Mask)
{
    return std::string(Word) + TOKEN_REPORT_SEPARATOR + std::to_string(Pid) + TOKEN_REPORT_SEPARATOR +
           std::to_string(Ask) + TOKEN_REPORT_SEPARATOR + std::to_string(Mask);
}

bool PingTaskVX570::ParseTokenReport(const char* Text, const char* Word, uint32_t& Pid, uint32_t& Ask, uint32_t& Mask)
{
    const size_t word = std::strlen(Word);
    if (Text == nullptr || std::strncmp(Text, Word, word) != 0 || Text[word] != TOKEN_REPORT_SEPARATOR)
    {
        return false;
    }
    uint32_t values[3] = {0, 0, 0};
    const char* field = Text + word + 1;
    for (size_t i = 0; i < 3; ++i)
    {
        const char* end = i < 2 ? std::strchr(field, TOKEN_REPORT_SEPARATOR) : field + std::strlen(field);
        if (end == nullptr || !ParseDigits(field, static_cast<size_t>(end - field), UINT32_MAX, values[i]))
        {
            return false;
        }
        field = end + 1;
    }
    Pid = values[0];
    Ask = values[1];
    Mask = values[2];
    return true;
}

uint32_t PingTaskVX570::MaskOf(const std::set<uint8_t>& Indexes)
{
    uint32_t mask = 0;
    for (uint8_t index : Indexes)
    {
        mask |= index <= LAST_PING_INDEX ? 1u << index : 0u;
    }
    return mask;
}

void PingTaskVX570::KeepTokensInStep(bool Now)
{
    if (!m_InStep || !IsPrimaryPingTask())
    {
        return;
    }
    if (!m_AskTimer)
    {
        m_AskTimer.reset(new CElapsedTimer(nullptr));
        Now = true;
    }
    if (!m_AskTimer->RestartIfElapsed(ASK_PERIOD_S) && !Now)
    {
        return;
    }
    std::set<uint8_t> given;
    for (const auto& entry : m_Given)
    {
        given.insert(entry.first);
    }
    // Before the first answer the secondary may hold any token it held.
    const uint32_t mayHold = m_TokensKnown ? MaskOf(given) : UINT32_MAX;
    const uint32_t ask = ++m_Asks;
    const KoraEventCode_T sent =
        PipeSender::Send(m_Factory, Variant().m_PeerPipeVariable,
                         TokenReport(TOKENS_ASK, static_cast<uint32_t>(::getpid()), ask, mayHold).c_str(),
                         PIPE_TO_READER_FLAGS);
    if (NoPeer(sent))
    {
        m_Unanswered = 0;
        TakeBackGiven(sent, "The other ping task does not run: its frequency tokens are taken back");
    }
    else if (sent == SUCCESS && ++m_Unanswered > SILENT_ASKS)
    {
        TakeBackGiven(ETIMEDOUT, "The other ping task answers no ask: its frequency tokens are taken back");
    }
    TellWhetherUnpinged();
}

void PingTaskVX570::TakeBackGiven(KoraEventCode_T Code, const std::string& Reason)
{
    for (const auto& entry : m_Given)
    {
        m_TokenPingIndexes.insert(entry.first);
    }
    m_Given.clear();
    m_TokensKnown = true;
    m_PeerAnswers = false;
    m_Silence = Code;
    NoteOutcome(m_Factory, "PingTaskVX570 tokens", EVENT_LEVEL_WARNING, Code, Function("KeepTokensInStep").c_str(),
                Reason.c_str());
}

void PingTaskVX570::TellWhetherUnpinged()
{
    const bool unpinged = m_Unanswered >= UNPINGED_ASKS && (!m_TokensKnown || !m_Given.empty());
    CDatabaseErrorStatusMessage status(m_Factory);
    status.UpdateErrorStatus(unpinged ? ERROR_STATUS_INDEX_NOT_PINGED : 0u,
                             unpinged ? 0u : ERROR_STATUS_INDEX_NOT_PINGED);
}

void PingTaskVX570::AnswerAsk(const char* Text)
{
    uint32_t pid = 0;
    uint32_t ask = 0;
    uint32_t mayHold = 0;
    // Until the primary enabled it, this task pings nothing: silent, it
    // is given no token, and any it holds goes back.
    if (IsPrimaryPingTask() || !IsSecondaryPingEnabled() || !ParseTokenReport(Text, TOKENS_ASK, pid, ask, mayHold))
    {
        return;
    }
    for (auto index = m_TokenPingIndexes.begin(); index != m_TokenPingIndexes.end();)
    {
        index = *index <= LAST_PING_INDEX && (mayHold & (1u << *index)) != 0 ? std::next(index)
                                                                             : m_TokenPingIndexes.erase(index);
    }
    // A primary that does not run needs no answer.
    PipeSender::Send(m_Factory, Variant().m_PeerPipeVariable,
                     TokenReport(TOKENS_HELD, pid, ask, MaskOf(m_TokenPingIndexes)).c_str(), PIPE_TO_READER_FLAGS);
}

void PingTaskVX570::TakeAnswer(const char* Text)
{
    uint32_t pid = 0;
    uint32_t ask = 0;
    uint32_t held = 0;
    // An answer to an ask of this task, never to one of a task before it.
    if (!IsPrimaryPingTask() || !ParseTokenReport(Text, TOKENS_HELD, pid, ask, held) ||
        pid != static_cast<uint32_t>(::getpid()) || ask == 0 || ask > m_Asks)
    {
        return;
    }
    for (uint8_t index = 0; index <= LAST_PING_INDEX; ++index)
    {
        const auto given = m_Given.find(index);
        if ((held & (1u << index)) != 0)
        {
            // The secondary's: given before any ask this task knows of.
            m_TokenPingIndexes.erase(index);
            m_Given.emplace(index, 0);
        }
        else if (given != m_Given.end() && given->second < ask)
        {
            // Given before the ask, and not taken (or lost with a task
            // that died): back here.
            m_Given.erase(given);
            m_TokenPingIndexes.insert(index);
        }
    }
    if (!m_FirstAnswerSaid)
    {
        // Which automatic indexes this life may ping from now on.
        m_FirstAnswerSaid = true;
        const std::string told = "The other ping task answered which frequency tokens it holds (mask " +
                                 std::to_string(held) + "); this task holds mask " +
                                 std::to_string(MaskOf(m_TokenPingIndexes));
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, Function("KeepTokensInStep").c_str(), told.c_str());
    }
    m_TokensKnown = true;
    m_PeerAnswers = true;
    m_Unanswered = 0;
    NoteSuccess(m_Factory, "PingTaskVX570 tokens");
    TellWhetherUnpinged();
}

KoraEventCode_T PingTaskVX570::HandleCommand(int CommandId, const char* Text)
{
    if (CommandId != PIPE_COMMAND_AUTO_FREQ_TOKEN)
    {
        return PingTaskTsl::HandleCommand(CommandId, Text);
    }
    if (Text != nullptr && std::strncmp(Text, TOKENS_ASK, std::strlen(TOKENS_ASK)) == 0)
    {
        AnswerAsk(Text);
    }
    else if (Text != nullptr && std::strncmp(Text, TOKENS_HELD, std::strlen(TOKENS_HELD)) == 0)
    {
        TakeAnswer(Text);
    }
    else
    {
        TakeToken(Text);
    }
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
    m_Given.erase(index);
}
