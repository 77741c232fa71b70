/*
 * Sends the sounder's Ruved4 messages over UDP, both as a full schedule once a period and singly
 * when a record has changed. Commands from the pipe only note a change; DoPeriodicWork then drains
 * the pipe, sends what was noted and runs the schedule if it is enabled and due. Both kinds of
 * send meet in TransmitRuved4PeriodicMessage, which encodes into one shared buffer, filters the
 * result, sends it and records the attempt. That record keeps the schedule from repeating a
 * message already attempted in the same second. Failures are reported once a spell and do not stop
 * the other messages.
 */
#include "EthTxTask.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "LiveRecordFilter.h"
#include "PipeCommands.h"
#include "PipeCommandMap.h"
#include "RecordCreationPass.h"
#include "RecordLockWait.h"
#include "Ruved4.h"
#include "Ruved4MessageHeader.h"
#include "Ruved4ServiceInfoMessage.h"
#include "SounderInfo.h"
#include "TaskPidFile.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

const char* const FUNCTION_CONSTRUCTOR = "EthTxTask::EthTxTask";
const char* const FUNCTION_START = "EthTxTask::Start";
const char* const FUNCTION_TRANSMIT = "EthTxTask::TransmitRuved4PeriodicMessage";
const char* const FUNCTION_OUT_OF_SCOPE = "EthTxTask::CommandDecoder received out of scope ping index";

// Socket creation: IPv4 UDP.
const int SOCKET_DOMAIN = AF_INET;
const int SOCKET_TYPE = SOCK_DGRAM;
const int SOCKET_PROTOCOL = IPPROTO_UDP;

// Where a message of the schedule goes.
enum Destination_T
{
    TO_ANNOUNCEMENT_PORT,  // destination address, announcement port
    TO_DATA_PORT,          // destination address, data port
    TO_SERVICE_DATA        // the service information's own data address and port, also when bridged
};

// The ping parameters go out once for each ping configuration, the other messages once with index
// 0. The array order is the sending order.
struct ScheduleStep_T
{
    uint32_t m_MessageId;
    unsigned int m_PingIndexes;  // sent for indexes 0 .. m_PingIndexes - 1
    Destination_T m_Destination;
};

// One cycle, in the order the displays expect it.
const ScheduleStep_T SCHEDULE[] = {
    {RUVED4_MSG_ID_UNIT_INFO, 1, TO_ANNOUNCEMENT_PORT},
    {RUVED4_MSG_ID_SERVICE_INFO, 1, TO_ANNOUNCEMENT_PORT},
    {RUVED4_MSG_ID_SYSTEM_SETTINGS, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_PING_PARAMETERS, CRuved4::PING_CONFIGURATION_COUNT, TO_DATA_PORT},
    {RUVED4_MSG_ID_SYSTEM_STATUS_DATA, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_ENVIRONMENT_DATA, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_ENVIRONMENT_LIMITS, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_SYSTEM_LIMITS, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_TRANSDUCERS_FITTED, 1, TO_DATA_PORT},
    {RUVED4_MSG_ID_ERROR_STATUS, 1, TO_SERVICE_DATA},
};

// An environment value that is one decimal number; anything else counts as 0.
int32_t EnvironmentNumber(IOSSFactory* Factory, const char* Variable)
{
    int32_t value = 0;
    DecimalText::ParseInt32(Factory->GetEnv(Variable), value);
    return value;
}

}

const char* const EthTxTask::TASK_NAME = "EthTxTask";
const char* const EthTxTask::BRIDGED_ADDRESS = "127.0.0.1";

// A constructor cannot return a code, so the outcome of Construct is left in m_ErrorStatus. After
// a failure the members that Construct had not reached are still null, and Start and the transmit
// method test for that. A null Clock selects the monotonic one.
EthTxTask::EthTxTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock)
    : m_TaskName(TASK_NAME),
      m_Factory(Factory),
      m_ErrorStatus(SUCCESS),
      m_TransmitBuffer(),
      m_CommandLoop(Factory, this, FUNCTION_START),
      m_Clock(Clock != nullptr ? Clock : &CElapsedTimer::MonotonicSeconds),
      m_PeriodicMessagesEnabled(false),
      m_UnitInformationSuppressed(false),
      m_DataPort(0),
      m_AnnouncementPort(ANNOUNCEMENT_PORT),
      m_SystemSettingsNoted(false),
      m_PingParametersNoted(0),
      m_PassLockWait(nullptr)
{
    m_ErrorStatus = Construct();
}

KoraEventCode_T EthTxTask::Construct()
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    m_Factory->SetTaskName(TASK_NAME);
    KoraEventCode_T result = OpenTaskPipe(m_Factory, IPC_ETH_TX_TASK, &m_CommandPipe);
    if (result != SUCCESS)
    {
        return result;
    }

    m_ServiceInfo.reset(new CRuved4ServiceInfoMessage(m_Factory));
    // These are the defaults for data messages. The bridged case below replaces them, while
    // TO_SERVICE_DATA steps ask m_ServiceInfo again and so keep its own address.
    m_DestinationAddress = m_ServiceInfo->GetDataAddress();
    m_DataPort = m_ServiceInfo->GetDataPort();
    m_AnnouncementPort = ANNOUNCEMENT_PORT;

    NetworkInterface_T networkInterface = NETWORK_INTERFACE_10;
    const VXSounderType_T type = SounderInfo::GetSounderType(m_Factory);
    // Both conditions are needed for bridging. A HARDWARE_PRESENT that is not a number counts as 0
    // and leaves the normal address in place.
    if (type == PRODUCT_TYPE_VX370 && EnvironmentNumber(m_Factory, "HARDWARE_PRESENT") != 0)
    {
        m_DestinationAddress = BRIDGED_ADDRESS;
        m_DataPort = BRIDGED_DATA_PORT;
        m_AnnouncementPort = BRIDGED_ANNOUNCEMENT_PORT;
    }
    else if (type == PRODUCT_TYPE_LUMEKO || type == PRODUCT_TYPE_SKELDA || type == PRODUCT_TYPE_SKELDA7)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR,
                             "Running Skelda auto selected interface");
        networkInterface = NETWORK_INTERFACE_PRIVATE;
    }
    else
    {
        const std::string reason = "Address " + m_DestinationAddress + ":" + std::to_string(m_DataPort) +
                                   " chosen for outgoing data messages";
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR, reason.c_str());
    }

    m_Socket.reset(m_Factory->CreateSocket(SOCKET_DOMAIN, SOCKET_TYPE, SOCKET_PROTOCOL, networkInterface));
    if (m_Socket == nullptr)
    {
        return OSS_NETWORK_FAILURE;
    }
    // A socket object can exist and still carry an error, so a null test alone is not enough.
    if (m_Socket->GetErrorCode() != 0)
    {
        return m_Socket->GetErrorCode();
    }
    if (!m_Socket->EnableTxMulticast())
    {
        // If the socket gives no code of its own, the general network failure stands in; otherwise
        // a 0 would be returned for a failed step.
        return m_Socket->GetErrorCode() != 0 ? m_Socket->GetErrorCode() : OSS_NETWORK_FAILURE;
    }

    m_Codec.reset(new CRuved4(m_Factory));
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_ETH_TX_TASK));
    m_PeriodTimer.reset(new CElapsedTimer(m_Clock));
    CRecordFreshness::Clock_T ages = nullptr;
    // Only a clock supplied by the caller is passed on, so that record ages follow the same time
    // as the sends. With the default clock the filter is given none.
    if (m_Clock != &CElapsedTimer::MonotonicSeconds)
    {
        // A local copy lets the lambda hold the clock itself rather than a pointer to this task.
        const CElapsedTimer::Clock_T seconds = m_Clock;
        // Seconds become milliseconds, so 5 gives 5000. The cast comes first so that the product
        // is computed in 64 bits.
        ages = [seconds]() { return static_cast<int64_t>(seconds()) * 1000; };
    }
    m_LiveRecords.reset(new CLiveRecordFilter(m_Factory, FUNCTION_TRANSMIT, ages));
    m_UnitInformationSuppressed = EnvironmentNumber(m_Factory, "INTERNAL_MFD_SOUNDER") != 0;
    // A pipe read failure is reported with no text of its own.
    m_CommandLoop.SetReadFailureText("");
    return SUCCESS;
}

EthTxTask::~EthTxTask()
{
    m_CommandPipe.reset();
    m_Socket.reset();
    m_Codec.reset();
    m_PidFile.reset();
    m_PeriodTimer.reset();
    m_ServiceInfo.reset();
    m_LiveRecords.reset();
    // The factory is not owned, so it is only forgotten here, after the objects that were built
    // with it are gone.
    m_Factory = nullptr;
}

KoraTaskStartOptions_T EthTxTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create EthTxTask Task";
    options.m_NoPidFunction = "EthTxTask main()";
    return options;
}

KoraEventCode_T EthTxTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "EthTx Task Starting", "EthTx Task ending",
                       [this]() -> KoraEventCode_T {
                           // A task whose construction stopped early ends here with an error
                           // instead of entering the loop with null members.
                           if (m_CommandPipe == nullptr || m_Codec == nullptr || m_PeriodTimer == nullptr)
                           {
                               return FILE_HANDLE_UNINITIALISED;
                           }
                           return m_CommandLoop.Run(m_CommandPipe.get(), PollMembers_T(), POLL_TIMEOUT_MS, "");
                       });
}

time_t EthTxTask::Now() const
{
    return m_Clock();
}

// Coalesces: an update only sets a mark, so several updates of one record before the next round
// cost a single send. The result, a shutdown request included, is kept in m_ErrorStatus.
KoraEventCode_T EthTxTask::HandleCommand(int CommandId, const char* Text)
{
    m_ErrorStatus = Dispatch(CommandId, Text, true);
    return m_ErrorStatus;
}

// Decodes the text itself and sends an update at once instead of noting it; m_ErrorStatus is left
// alone. Null text is looked up as an empty command.
KoraEventCode_T EthTxTask::CommandDecoder(const char* Text)
{
    CPipeCommandMap commandMap;
    return Dispatch(commandMap.GetCommandId(Text != nullptr ? Text : ""), Text, false);
}

KoraEventCode_T EthTxTask::Dispatch(int CommandId, const char* Text, bool Coalesce)
{
    switch (CommandId)
    {
    case PIPE_COMMAND_UPDATE_PING_PARAMETERS:
    {
        const uint8_t pingIndex = PingIndexOf(Text);
        // This check also protects the bit shift in NoteUpdate, which needs an index below 32. A
        // bad index is warned about but answered with SUCCESS, so it does not count as a failed
        // command.
        if (pingIndex >= CRuved4::PING_CONFIGURATION_COUNT)
        {
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, FUNCTION_OUT_OF_SCOPE, Text != nullptr ? Text : "");
            return SUCCESS;
        }
        if (Coalesce)
        {
            NoteUpdate(RUVED4_MSG_ID_PING_PARAMETERS, pingIndex);
            return SUCCESS;
        }
        // Forced, because a changed record must go out even if the same message was already
        // attempted in this second.
        return TransmitRuved4PeriodicMessage(RUVED4_MSG_ID_PING_PARAMETERS, m_DestinationAddress.c_str(), m_DataPort,
                                             pingIndex, true);
    }
    case PIPE_COMMAND_SHUTDOWN:
        // Shutdown travels as a return code; DrainPipe and DoPeriodicWork both look for it and
        // hand it upwards.
        return SHUTDOWN_TASK_REQUEST;
    case PIPE_COMMAND_UPDATE_SYSTEM_SETTINGS:
        if (Coalesce)
        {
            NoteUpdate(RUVED4_MSG_ID_SYSTEM_SETTINGS, 0);
            return SUCCESS;
        }
        return TransmitRuved4PeriodicMessage(RUVED4_MSG_ID_SYSTEM_SETTINGS, m_DestinationAddress.c_str(), m_DataPort,
                                             0, true);
    case PIPE_COMMAND_ARE_YOU_ALIVE:
        m_Factory->SendAckToErrorHandler(CTaskCommandLoop::AckText(m_TaskName).c_str());
        return SUCCESS;
    case PIPE_COMMAND_START_PERIODIC_MESSAGES:
        // No command here turns this off again. Until it arrives, DoPeriodicWork sends changed
        // records but not the schedule.
        m_PeriodicMessagesEnabled = true;
        return SUCCESS;
    default:
        return PIPE_COMMAND_UNKNOWN;
    }
}

// Reads the number that follows the first lower-case 's' in the text, so "s3" gives 3. Without an
// 's', or with something after it that does not parse, the result is NO_PING_INDEX. A command word
// with an earlier 's' would be read from the wrong place.
uint8_t EthTxTask::PingIndexOf(const char* Text)
{
    const char* s = Text != nullptr ? std::strchr(Text, 's') : nullptr;
    if (s == nullptr)
    {
        return NO_PING_INDEX;
    }
    int32_t index = 0;
    if (!DecimalText::ParseInt32(s + 1, index))
    {
        return NO_PING_INDEX;
    }
    // Only the low 8 bits count: 256 names ping index 0.
    return static_cast<uint8_t>(static_cast<uint32_t>(index) & 0xFFu);
}

KoraEventCode_T EthTxTask::TransmitRuved4PeriodicMessage(uint32_t MessageId, const char* Address, unsigned int Port,
                                                         uint8_t PingIndex, bool Force)
{
    if (m_Codec == nullptr || m_Socket == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    // Read once, so that the check and the record at the end use the same second even if encoding
    // had to wait.
    const time_t now = Now();
    // The ping index is part of the key, so the parameters of index 0 do not hold back those of
    // index 1.
    const uint32_t key = CSendHistory::Key(MessageId, PingIndex);
    // If a changed record was forced out in this second, the scheduled copy is skipped here. That
    // counts as SUCCESS, so the pass does not report it as a failure.
    if (!Force && m_SendHistory.AttemptedSince(key, now))
    {
        return SUCCESS;
    }
    Buffer_Bytes_T buffer(m_TransmitBuffer, sizeof(m_TransmitBuffer));
    // A record that another task holds for one read or write is looked at
    // again at once, not skipped for the second: within the pass's wait, or
    // a wait of its own for a send outside a pass.
    CRecordLockWait ownWait(LOCK_WAIT_MS);
    CRecordLockWait& lockWait = m_PassLockWait != nullptr ? *m_PassLockWait : ownWait;
    KoraEventCode_T result = lockWait.Retry([this, MessageId, PingIndex, &buffer]() {
        // Each try starts from the full capacity again, because the size left by an earlier try
        // might be smaller than the message needs.
        buffer.size(sizeof(m_TransmitBuffer));
        return m_Codec->Encode(MessageId, &buffer, PingIndex);
    });
    // The filter works on the encoded bytes, so it has to run after Encode and before Send.
    if (result == SUCCESS && m_LiveRecords != nullptr)
    {
        IRuved4Message* message = m_Codec->FindMessage(MessageId);
        m_LiveRecords->Filter(MessageId, message != nullptr ? message->GetDBFilePath() : nullptr, buffer.data(),
                              buffer.size());
    }
    if (result == SUCCESS)
    {
        char reason[64];
        // The longest text has 23 + 10 + 12 + 3 = 48 characters and a terminator, which fits the
        // 64 bytes.
        std::snprintf(reason, sizeof(reason), "Failed to Tx packet id=%u, PingIndex=%u",
                      static_cast<unsigned int>(MessageId), static_cast<unsigned int>(PingIndex));
        // A failed send is never passed off as sent; one that fails at every
        // pass (the link down) is said once a spell.
        const KoraEventCode_T sent = m_Socket->Send(&buffer, Address, Port)
                                         ? SUCCESS
                                         : m_Socket->GetErrorCode() != 0 ? m_Socket->GetErrorCode() : OSS_NETWORK_FAILURE;
        // The reason is part of the spell's key, so each message and ping index has its own spell.
        // Success is passed on too, so a later failure can be told from a continuing one. An
        // encoding failure is not noted here, only returned.
        NoteOutcome(m_Factory, std::string(FUNCTION_TRANSMIT) + " " + reason, EVENT_LEVEL_WARNING, sent,
                    FUNCTION_TRANSMIT, reason);
        result = sent;
    }
    // Attempted, whatever the outcome: a failing record is retried next second.
    m_SendHistory.Record(key, now);
    return result;
}

// Goes through the whole schedule whatever fails and returns the first failure, or SUCCESS if
// there was none.
KoraEventCode_T EthTxTask::TransmitAllRuved4PeriodicMessage()
{
    // One wait for the whole pass: records held for a moment are waited
    // for, a record held for long costs the pass no more than this.
    CRecordLockWait passWait(LOCK_WAIT_MS);
    // Points at a local object, so it must be null again before this method returns; a later send
    // outside the pass would otherwise use a wait that no longer exists.
    m_PassLockWait = &passWait;
    KoraEventCode_T first = SUCCESS;
    for (const ScheduleStep_T& step : SCHEDULE)
    {
        if (step.m_MessageId == RUVED4_MSG_ID_UNIT_INFO && m_UnitInformationSuppressed)
        {
            continue;
        }
        std::string address = m_DestinationAddress;
        unsigned int port = step.m_Destination == TO_ANNOUNCEMENT_PORT ? m_AnnouncementPort : m_DataPort;
        // Error status takes the address straight from the service information, since
        // m_DestinationAddress may hold the bridged one.
        if (step.m_Destination == TO_SERVICE_DATA)
        {
            address = m_ServiceInfo->GetDataAddress();
            port = m_ServiceInfo->GetDataPort();
        }
        // One record that cannot be read or sent silences only its own message.
        for (unsigned int index = 0; index < step.m_PingIndexes; ++index)
        {
            const KoraEventCode_T result = TransmitRuved4PeriodicMessage(step.m_MessageId, address.c_str(), port,
                                                                         static_cast<uint8_t>(index), false);
            if (first == SUCCESS)
            {
                first = result;
            }
        }
    }
    m_PassLockWait = nullptr;
    return first;
}

// Asking has an effect: a true answer also restarts the period. A second call in the same round
// would therefore normally say no. Without a timer no period ever passes.
bool EthTxTask::PeriodHasPassed()
{
    return m_PeriodTimer != nullptr && m_PeriodTimer->RestartIfElapsed(PERIOD_SECONDS);
}

// Handles the commands already waiting in the pipe, so that their updates are merged before
// anything is sent. Returns SHUTDOWN_TASK_REQUEST as soon as one asks for it.
KoraEventCode_T EthTxTask::DrainPipe()
{
    if (m_CommandPipe == nullptr)
    {
        return SUCCESS;
    }
    // Senders write each command whole in one write, so a block read ends
    // within a command only where more of it is waiting: that part is kept
    // and completed by the next block, also past the limit.
    static const size_t BLOCK_SIZE = 4096;
    uint8_t block[BLOCK_SIZE];
    std::string pending;
    size_t drained = 0;
    bool more = true;
    // Past DRAIN_LIMIT, reading goes on only to complete a command that was cut by the block end.
    // The bound on pending stops a sender that never writes a terminator from holding the task
    // here.
    while (more && (drained < DRAIN_LIMIT || (!pending.empty() && pending.size() < Pipe_Buffer_T::PIPE_BUFFER_SIZE)))
    {
        Buffer_Bytes_T buffer(block, sizeof(block));
        if (!m_CommandPipe->Read(&buffer) || buffer.size() == 0)
        {
            more = false;
        }
        else
        {
            drained += buffer.size();
            pending.append(reinterpret_cast<const char*>(block), buffer.size());
        }
        size_t start = 0;
        // With "A\0B\0C" pending, this dispatches "A\0" and then "B\0", start ends at 4, and the
        // erase below leaves "C" for the next block. The length passed on includes the terminator.
        for (size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0', start))
        {
            const KoraEventCode_T result = DispatchDrained(&pending[start], end - start + 1);
            start = end + 1;
            // Other failures are not looked at, so one bad command does not stop those behind it.
            // After a shutdown the remaining commands are dropped along with pending.
            if (result == SHUTDOWN_TASK_REQUEST)
            {
                return SHUTDOWN_TASK_REQUEST;
            }
        }
        pending.erase(0, start);
    }
    // A command without its terminator is taken as the pipe reader takes one.
    return pending.empty() ? SUCCESS : DispatchDrained(&pending[0], pending.size());
}

KoraEventCode_T EthTxTask::DispatchDrained(char* Message, size_t Length)
{
    // As the pipe reader refuses it: a message that does not fit the pipe
    // buffer with a byte to spare is a failed read, never a command.
    if (Length >= Pipe_Buffer_T::PIPE_BUFFER_SIZE)
    {
        m_ErrorStatus = PIPE_MESSAGE_TOO_LONG;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, PIPE_MESSAGE_TOO_LONG, FUNCTION_START, "");
        return PIPE_MESSAGE_TOO_LONG;
    }
    Buffer_Bytes_T command(reinterpret_cast<uint8_t*>(Message), Length);
    return m_CommandLoop.DispatchMessage(&command);
}

// Any id other than the system settings is taken as ping parameters. Indexes 0 and 2 give the mask
// 5, and noting either again changes nothing.
void EthTxTask::NoteUpdate(uint32_t MessageId, uint8_t PingIndex)
{
    if (MessageId == RUVED4_MSG_ID_SYSTEM_SETTINGS)
    {
        m_SystemSettingsNoted = true;
        return;
    }
    m_PingParametersNoted |= 1u << PingIndex;
}

void EthTxTask::ReportUpdateOutcome(uint32_t MessageId, uint8_t PingIndex, KoraEventCode_T Result)
{
    const std::string record = MessageId == RUVED4_MSG_ID_SYSTEM_SETTINGS
                                   ? std::string("SystemSettings")
                                   : "PingParameters of ping index " + std::to_string(PingIndex);
    // Only a failure is stored; a success does not wipe out an earlier error.
    if (Result != SUCCESS)
    {
        m_ErrorStatus = Result;
    }
    const std::string reason = "Changed " + record + " not sent, sending it again at the next pass";
    NoteOutcome(m_Factory, std::string(FUNCTION_START) + " " + reason, EVENT_LEVEL_WARNING, Result, FUNCTION_START,
                reason.c_str());
}

void EthTxTask::SendNotedUpdates()
{
    static_assert(CRuved4::PING_CONFIGURATION_COUNT <= 32, "one bit of m_PingParametersNoted per ping index");
    // The marks are copied and cleared before the first send. A failed send sets its mark again in
    // the loop below, and clearing afterwards would lose it.
    const bool settings = m_SystemSettingsNoted;
    const uint32_t pingParameters = m_PingParametersNoted;
    m_SystemSettingsNoted = false;
    m_PingParametersNoted = 0;
    std::vector<std::pair<uint32_t, uint8_t>> sends;
    if (settings)
    {
        sends.emplace_back(RUVED4_MSG_ID_SYSTEM_SETTINGS, 0);
    }
    for (unsigned int index = 0; index < CRuved4::PING_CONFIGURATION_COUNT; ++index)
    {
        if ((pingParameters & (1u << index)) != 0)
        {
            sends.emplace_back(RUVED4_MSG_ID_PING_PARAMETERS, static_cast<uint8_t>(index));
        }
    }
    for (const auto& send : sends)
    {
        // This runs outside a schedule pass, so each send gets its own lock wait.
        const KoraEventCode_T result =
            TransmitRuved4PeriodicMessage(send.first, m_DestinationAddress.c_str(), m_DataPort, send.second, true);
        if (result != SUCCESS)
        {
            // Noted again, so the next call of this method retries it without a new command.
            NoteUpdate(send.first, send.second);
        }
        ReportUpdateOutcome(send.first, send.second, result);
    }
}

KoraEventCode_T EthTxTask::DoPeriodicWork()
{
    const KoraEventCode_T drained = DrainPipe();
    // Must stay a named local, so that it lives through the noted updates and the schedule alike.
    // The extra parentheses matter: without them the line would declare a function.
    const CRecordCreationPass creations((std::chrono::milliseconds(CREATION_BUDGET_MS)));
    // Runs before the shutdown test, so changes that were accepted ahead of a shutdown still get
    // one attempt.
    SendNotedUpdates();
    if (drained == SHUTDOWN_TASK_REQUEST)
    {
        return SHUTDOWN_TASK_REQUEST;
    }
    if (!PeriodHasPassed())
    {
        return SUCCESS;
    }
    // Each pass that waits, or fails, as the one before is said once a spell.
    static const char* const WAITING = "Waiting to TransmitAllRuved4PeriodicMessage";
    static const char* const FAILED = "TransmitAllRuved4PeriodicMessage failed, ignoring error";
    if (!m_PeriodicMessagesEnabled)
    {
        // Waiting is noted with the code SUCCESS, because it is no fault of the task.
        NoteFailure(m_Factory, WAITING, EVENT_LEVEL_WARNING, SUCCESS, FUNCTION_START, WAITING);
        return SUCCESS;
    }
    NoteSuccess(m_Factory, WAITING);
    // The failure is noted but not returned, so the task carries on and tries the schedule again
    // next period.
    NoteOutcome(m_Factory, FAILED, EVENT_LEVEL_WARNING, TransmitAllRuved4PeriodicMessage(), FUNCTION_START, FAILED);
    return SUCCESS;
}
