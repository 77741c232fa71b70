/*
 * Merges the bottom depths found by two ping tasks into one master record and multicasts it over
 * UDP. Construct opens the records, the command pipe and the socket, and leaves its result in
 * m_ErrorStatus; Start then runs the command loop, which holds this object for its callbacks. A
 * periodic pass reads the settings and both local records, replaces stale states, merges, writes
 * the master record and then encodes and sends. The record members carry the last values read from
 * one pass to the next, so a failed read does not stop the merge.
 */
#include "MasterBottomTask.h"

#include "DatabaseLocalBottomRecord.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommandMap.h"
#include "PipeCommands.h"
#include "Ruved4.h"
#include "Ruved4MessageHeader.h"
#include "TaskPidFile.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <string>

namespace
{

const char* const FUNCTION_START = "MasterBottomTask::Start";
const char* const FUNCTION_SET = "MasterBottomTask::SetMasterBottomRecord";

const int SOCKET_DOMAIN = AF_INET;
const int SOCKET_TYPE = SOCK_DGRAM;
const int SOCKET_PROTOCOL = IPPROTO_UDP;

// Looked up in the environment exactly as spelled here; a changed letter must also be changed
// wherever the variables are set.
const char* const PRIMARY_EXTENSION_VARIABLE = "PRIMARY_PING_TASK_FILE_EXTENSTION";
const char* const SECONDARY_EXTENSION_VARIABLE = "SECONDARY_PING_TASK_FILE_EXTENSTION";

}

const char* const MasterBottomTask::TASK_NAME = "MasterBottomTask";

MasterBottomTask::MasterBottomTask(IOSSFactory* Factory, CRecordFreshness::Clock_T Clock)
    : m_TaskName(TASK_NAME),
      m_Factory(Factory),
      m_ErrorStatus(SUCCESS),
      m_CommandLoop(Factory, this, FUNCTION_START),
      m_TransmitBuffer(),
      m_DestinationPort(0)
{
    m_ErrorStatus = Construct(Clock);
}

// Returns at the first failure and leaves the later members null, which Start,
// SetMasterBottomRecord and SendMasterBottomRecord check for. A pipe failure, for example, leaves
// the records built but no PID file object, codec or socket.
KoraEventCode_T MasterBottomTask::Construct(CRecordFreshness::Clock_T Clock)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    m_MasterBottom.reset(new CDatabaseMasterBottomRecordMessage(m_Factory));
    m_SystemSettings.reset(new CDatabaseSystemSettingsMessage(m_Factory));
    // The ping tasks' files: read, never created or written here. Each pass
    // reads the settings before the files.
    const CRecordFreshness::Interval_T pingInterval = [this]() {
        // Worked out when called, not once at construction, so the interval follows the ping rate
        // of the latest settings read.
        return CRecordFreshness::PingIntervalMs(m_SystemSettings->Get(SystemSettingsLayout::PING_RATE));
    };
    m_PrimaryLocalBottom.reset(new CDatabaseLocalBottomRecord(m_Factory, m_Factory->GetEnv(PRIMARY_EXTENSION_VARIABLE),
                                                              CDatabaseLocalBottomRecord::ACCESS_READER, Clock,
                                                              pingInterval));
    m_SecondaryLocalBottom.reset(
        new CDatabaseLocalBottomRecord(m_Factory, m_Factory->GetEnv(SECONDARY_EXTENSION_VARIABLE),
                                       CDatabaseLocalBottomRecord::ACCESS_READER, Clock, pingInterval));
    m_ServiceInfo.reset(new CDatabaseServiceInfoMessage(m_Factory));
    // Address and port are taken once; no later pass asks the service info again, so a change
    // there needs a new task object.
    m_DestinationAddress = m_ServiceInfo->GetGroupText();
    m_DestinationPort = m_ServiceInfo->GetDataPort();

    m_Factory->SetTaskName(TASK_NAME);
    const KoraEventCode_T result = OpenTaskPipe(m_Factory, IPC_MASTER_BOTTOM_TASK, &m_CommandPipe);
    if (result != SUCCESS)
    {
        return result;
    }

    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_MASTER_BOTTOM_TASK));
    m_CommandLoop.SetReadFailureText("failed to read command pipe");
    m_Codec.reset(new CRuved4(m_Factory));
    m_Socket.reset(m_Factory->CreateSocket(SOCKET_DOMAIN, SOCKET_TYPE, SOCKET_PROTOCOL, NETWORK_INTERFACE_10));
    if (m_Socket == nullptr)
    {
        return OSS_NETWORK_FAILURE;
    }
    // A socket object can exist and still have failed, so null and the error code are tested
    // separately.
    if (m_Socket->GetErrorCode() != 0)
    {
        return m_Socket->GetErrorCode();
    }
    if (!m_Socket->EnableTxMulticast())
    {
        // The socket may report failure without setting a code; the substitute keeps that failure
        // from being returned as 0.
        return m_Socket->GetErrorCode() != 0 ? m_Socket->GetErrorCode() : OSS_NETWORK_FAILURE;
    }
    return SUCCESS;
}

MasterBottomTask::~MasterBottomTask()
{
    // Pipe, socket and codec are released here in a fixed order; the records and the PID file
    // follow as members, after m_Factory has been cleared.
    m_CommandPipe.reset();
    m_Socket.reset();
    m_Codec.reset();
    m_Factory = nullptr;
}

KoraTaskStartOptions_T MasterBottomTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create MasterBottomTask Task";
    options.m_NoPidFunction = "MasterBottomTask main()";
    return options;
}

KoraEventCode_T MasterBottomTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "MasterBottomTask starting",
                       "MasterBottomTask Task ending", [this]() -> KoraEventCode_T {
                           if (m_CommandPipe == nullptr || m_Socket == nullptr)
                           {
                               return FILE_HANDLE_UNINITIALISED;
                           }
                           return m_CommandLoop.Run(m_CommandPipe.get(), POLL_TIMEOUT_MS);
                       });
}

// Rejects every numbered command and, unlike HandlePipeCommand, also keeps the rejection in
// m_ErrorStatus.
KoraEventCode_T MasterBottomTask::HandleCommand(int, const char*)
{
    m_ErrorStatus = PIPE_COMMAND_UNKNOWN;
    return m_ErrorStatus;
}

KoraEventCode_T MasterBottomTask::HandlePipeCommand(const char* Text)
{
    CPipeCommandMap commandMap;
    switch (commandMap.GetCommandId(Text != nullptr ? Text : ""))
    {
    case PIPE_COMMAND_SHUTDOWN:
        // Nothing is stopped here: the request travels back to the caller as the return code.
        return SHUTDOWN_TASK_REQUEST;
    case PIPE_COMMAND_ARE_YOU_ALIVE:
        m_Factory->SendAckToErrorHandler(CTaskCommandLoop::AckText(m_TaskName).c_str());
        return SUCCESS;
    default:
        return PIPE_COMMAND_UNKNOWN;
    }
}

// Both results are dropped: the caller gets SUCCESS even when the write fails, and the send is
// still attempted.
KoraEventCode_T MasterBottomTask::DoPeriodicWork()
{
    SetMasterBottomRecord();
    SendMasterBottomRecord();
    return SUCCESS;
}

// The shallower depth wins when both see a bottom: 850 and 920 give 850. A single bottom counts
// only if the other side states "no bottom". Exchanging the two pairs changes nothing, but each
// depth must stay with its own state.
int32_t MasterBottomTask::MergeLocalBottoms(int32_t SecondaryDepth_cm, uint8_t SecondaryState,
                                            int32_t PrimaryDepth_cm, uint8_t PrimaryState)
{
    const uint8_t PRESENT = CDatabaseLocalBottomRecord::STATE_BOTTOM_PRESENT;
    const uint8_t NONE = CDatabaseLocalBottomRecord::STATE_NO_BOTTOM;
    if (SecondaryState == PRESENT)
    {
        if (PrimaryState == PRESENT)
        {
            return SecondaryDepth_cm <= PrimaryDepth_cm ? SecondaryDepth_cm : PrimaryDepth_cm;
        }
        // A primary state that is neither present nor "no bottom" voids the secondary's depth too.
        return PrimaryState == NONE ? SecondaryDepth_cm : CDatabaseLocalBottomRecord::NO_DEPTH;
    }
    if (SecondaryState == NONE && PrimaryState == PRESENT)
    {
        return PrimaryDepth_cm;
    }
    // Reached when neither side has a bottom, or when the secondary's state is neither of the two
    // known here.
    return CDatabaseLocalBottomRecord::NO_DEPTH;
}

KoraEventCode_T MasterBottomTask::SetMasterBottomRecord()
{
    if (m_MasterBottom == nullptr || m_SystemSettings == nullptr || m_PrimaryLocalBottom == nullptr ||
        m_SecondaryLocalBottom == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    // A record that cannot be read now (a ping task writing it) counts
    // with the values it last held; a failure is said once a spell, not on
    // every pass while it lasts.
    const struct
    {
        std::function<KoraEventCode_T()> m_Read;
        const char* m_Failure;
    } reads[] = {
        {[this]() { return m_SystemSettings->readDB(); }, "Failed to Read System Settings but so what"},
        {[this]() { return m_SecondaryLocalBottom->readDB(); }, "Failed to Read SPT Local Bottom but so what"},
        {[this]() { return m_PrimaryLocalBottom->readDB(); }, "Failed to Read PPT Local Bottom but so what"},
    };
    // Table order is read order: the settings come first so that the freshness check below uses
    // this pass's ping rate. Successes go to NoteOutcome as well as failures.
    for (size_t i = 0; i < sizeof(reads) / sizeof(reads[0]); ++i)
    {
        NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, reads[i].m_Read(), FUNCTION_SET, reads[i].m_Failure);
    }

    const int32_t offset_cm = m_SystemSettings->Get(SystemSettingsLayout::DEPTH_OFFSET);
    // States are judged after the reads and before the merge; the depths are passed on unjudged,
    // since the merge ignores a depth whose state is not present.
    const uint8_t secondaryState = CurrentState(*m_SecondaryLocalBottom, "SPT");
    const uint8_t primaryState = CurrentState(*m_PrimaryLocalBottom, "PPT");
    const int32_t depth_cm = MergeLocalBottoms(m_SecondaryLocalBottom->GetBottomDepth(), secondaryState,
                                               m_PrimaryLocalBottom->GetBottomDepth(), primaryState);
    // The offset is added with saturation and never to "no depth".
    m_MasterBottom->SetMergedBottom(depth_cm, offset_cm);

    const KoraEventCode_T result = m_MasterBottom->writeDB();
    // Tested before NoteOutcome, so a busy lock is neither reported nor stored in m_ErrorStatus.
    if (result == FILE_ACCESS_DENIED)
    {
        // A reader holding the lock costs this pass only.
        return SUCCESS;
    }
    // Written every 20 ms: a failure is said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, result, FUNCTION_SET, "Failed to write MasterBottomRecord");
    if (result == SUCCESS)
    {
        return SUCCESS;
    }
    // A later good write does not reset this; the last failure stays readable.
    m_ErrorStatus = result;
    return result;
}

KoraEventCode_T MasterBottomTask::SendMasterBottomRecord()
{
    if (m_Codec == nullptr || m_Socket == nullptr)
    {
        return SUCCESS;
    }
    Buffer_Bytes_T buffer(m_TransmitBuffer, sizeof(m_TransmitBuffer));
    // If encoding fails, nothing is sent and no event is raised here. The result of Send is not
    // looked at either: a lost datagram is not repeated, and the next pass sends afresh.
    if (m_Codec->Encode(RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, &buffer, 0) == SUCCESS)
    {
        m_Socket->Send(&buffer, m_DestinationAddress.c_str(), m_DestinationPort);
    }
    return SUCCESS;
}

uint8_t MasterBottomTask::CurrentState(CDatabaseLocalBottomRecord& Record, const char* Name)
{
    const CRecordFreshness::Judgement_T judgement = Record.Judge();
    if (judgement.m_Current)
    {
        return Record.GetBottomState();
    }
    // Only a stale record that still holds a bottom is worth a warning, because only then is a
    // depth being discarded. The event carries SUCCESS as its code; the text alone tells the
    // condition.
    if (judgement.m_ReportDue && Record.GetBottomState() == CDatabaseLocalBottomRecord::STATE_BOTTOM_PRESENT)
    {
        const std::string reason = std::string(Name) + " Local Bottom not rewritten for more than " +
                                   std::to_string(Record.CurrentBoundMs()) + " ms, taken as no bottom";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, FUNCTION_SET, reason.c_str());
    }
    // "No bottom" lets the other side's depth through: with SPT stale at 850 and PPT present at
    // 920, the merge gives 920. An unknown state would give no depth at all.
    return CDatabaseLocalBottomRecord::STATE_NO_BOTTOM;
}
