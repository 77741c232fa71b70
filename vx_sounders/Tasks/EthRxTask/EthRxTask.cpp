#include "EthRxTask.h"

#include "ByteOrder.h"
#include "DatabaseCommandMessage.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "RecordFile.h"
#include "RecordLockWait.h"
#include "Ruved4.h"
#include "Ruved4HeartbeatStateMachine.h"
#include "Ruved4MessageHeader.h"
#include "Ruved4ServiceInfoMessage.h"
#include "SounderInfo.h"
#include "TaskPidFile.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char* const FUNCTION_CONSTRUCTOR = "EthRxTask::EthRxTask";
const char* const FUNCTION_START = "EthRxTask::Start";
const char* const FUNCTION_RECEIVE = "EthRxTask::ReceiveDataFromPort";
const char* const FUNCTION_PROCESS = "EthRxTask::ProcessReceivedBuffer";
const char* const FUNCTION_RESPONSE = "EthRxTask::GenerateResponse";
const char* const FUNCTION_EXECUTE = "EthRxTask::ExecuteCommand";

const char* const LOOPBACK_ADDRESS = "127.0.0.1";

// Where the ping index of a ping-parameters message lies.
const ByteOrder::Field_T<uint8_t> PING_INDEX{CRuved4::PING_INDEX_OFFSET};
// The Command message's code and the sending unit's serial number.
const ByteOrder::Field_T<uint32_t> COMMAND_CODE{CDatabaseCommandMessage::COMMAND_CODE_OFFSET};
const ByteOrder::Field_T<uint32_t> COMMAND_SERIAL_NUMBER = Ruved4HeaderLayout::SERIAL_NUMBER;
// Result of ExecuteCommand for a code it does not know.
const KoraEventCode_T UNKNOWN_DISPLAY_COMMAND = 1;

// What a display command does: the report (its text is followed by the
// requesting unit's serial number) and the pipe command to the owning task.
struct DisplayCommand_T
{
    uint32_t m_Code;
    KoraEventCode_T m_ReportCode;
    const char* m_ReportText;
    const char* m_PipeCommand;
    const char* m_PipeVariable;
};

const DisplayCommand_T DISPLAY_COMMANDS[] = {
    {CDatabaseCommandMessage::COMMAND_FACTORY_DEFAULTS, SUCCESS,
     "User requested Factory Defaults from Unit with serial number ", "FactoryDefaults", IPC_DATABASE_TASK},
    {CDatabaseCommandMessage::COMMAND_ZERO_TRIP_COUNTER, SUCCESS,
     "User requested Zero Trip Counter from Unit with serial number ", "ZeroTripCounter",
     IPC_ENVIRONMENT_MONITOR_TASK},
    // A restart is asked of the error handler, which ends the run; this task
    // goes on until it is told to shut down itself.
    {CDatabaseCommandMessage::COMMAND_RESTART, SHUTDOWN_TASK_REQUEST,
     "User requested Restart from Unit with serial number ", "Shutdown", IPC_ERROR_HANDLER_TASK},
    {CDatabaseCommandMessage::COMMAND_RESET_PING_DEFAULTS, SUCCESS,
     "User requested Reset Ping Defaults from Unit with serial number ", "PingDefaults", IPC_DATABASE_TASK},
    {CDatabaseCommandMessage::COMMAND_DISCHARGE, SUCCESS, "User requested Discharge from Unit with serial number ",
     "Discharge", IPC_PING_TASK},
    {CDatabaseCommandMessage::COMMAND_DELETE_ALL_RECORDINGS, SUCCESS,
     "User requested Delete All Recordings from Unit with serial number ", "DeleteAllRecordings", IPC_PING_TASK},
};

const DisplayCommand_T* FindDisplayCommand(uint32_t Code)
{
    for (const DisplayCommand_T& command : DISPLAY_COMMANDS)
    {
        if (command.m_Code == Code)
        {
            return &command;
        }
    }
    return nullptr;
}

std::string Decimal(unsigned long Value)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%lu", Value);
    return text;
}

}

const char* const EthRxTask::TASK_NAME = "EthRxTask";

// The ports of one run of the receive loop.
struct EthRxTask::Ports_T
{
    bool m_Bridged;  // VX370 behind the Vodoz2 bridge: loopback only
    unsigned int m_Control;
    unsigned int m_Announcement;
};

EthRxTask::EthRxTask(IOSSFactory* Factory, CElapsedTimer::Clock_T HeartbeatClock)
    : m_Factory(Factory),
      m_CommandLoop(Factory, this, FUNCTION_START),
      m_ErrorStatus(SUCCESS),
      m_PortsChangedNoticeSent(false),
      m_HeartbeatClock(HeartbeatClock)
{
    if (m_Factory == nullptr)
    {
        m_ErrorStatus = NO_FACTORY_PRESENT;
        return;
    }
    m_Factory->SetTaskName(TASK_NAME);
    m_ErrorStatus = OpenTaskPipe(m_Factory, IPC_ETH_RX_TASK, &m_CommandPipe);

    // The fishfinders and Skelda units take whichever private address they
    // have; the sonar modules sit on the 10.x display network.
    NetworkInterface_T networkInterface = NETWORK_INTERFACE_10;
    const VXSounderType_T type = SounderInfo::GetSounderType(m_Factory);
    if (type == PRODUCT_TYPE_LUMEKO || type == PRODUCT_TYPE_SKELDA || type == PRODUCT_TYPE_SKELDA7)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR, "Running Skelda so auto Network selection");
        networkInterface = NETWORK_INTERFACE_PRIVATE;
    }

    if (m_ErrorStatus == SUCCESS)
    {
        m_ErrorStatus = CreateTaskSocket(m_Factory, networkInterface, false, &m_AnnouncementSocket);
    }
    if (m_ErrorStatus == SUCCESS)
    {
        m_ErrorStatus = CreateTaskSocket(m_Factory, networkInterface, true, &m_ControlSocket);
    }
    if (m_ErrorStatus == SUCCESS)
    {
        m_Codec.reset(new CRuved4(m_Factory));
        m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_ETH_RX_TASK));
        m_HeartbeatTimer.reset(new CElapsedTimer(m_HeartbeatClock));
        m_HeartbeatMachine.reset(new CRuved4HeartbeatStateMachine(m_Factory));
    }
}

EthRxTask::~EthRxTask()
{
    m_CommandPipe.reset();
    m_ControlSocket.reset();
    m_AnnouncementSocket.reset();
    m_Codec.reset();
    m_PidFile.reset();
    m_HeartbeatTimer.reset();
    m_HeartbeatMachine.reset();
    m_Factory = nullptr;
}

KoraTaskStartOptions_T EthRxTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create EthRx Task";
    options.m_NoPidFunction = "EthRxTask main()";
    return options;
}

KoraEventCode_T EthRxTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "EthRx Task Starting", "EthRx Task Ending",
                       [this]() { return ReceiveDataFromPort(); });
}

KoraEventCode_T EthRxTask::HandleCommand(int, const char*)
{
    return PIPE_COMMAND_UNKNOWN;
}

void EthRxTask::ChoosePorts(Ports_T* Ports)
{
    // Read for this run only: a clash moves the ports in the record for
    // the next start, never under a running loop.
    CRuved4ServiceInfoMessage serviceInfo(m_Factory);
    // HARDWARE_PRESENT that is not one number counts as 0 (no hardware).
    int32_t hardware = 0;
    DecimalText::ParseInt32(m_Factory->GetEnv("HARDWARE_PRESENT"), hardware);
    Ports->m_Bridged = SounderInfo::GetSounderType(m_Factory) == PRODUCT_TYPE_VX370 && hardware != 0;
    if (Ports->m_Bridged)
    {
        Ports->m_Control = BRIDGED_CONTROL_PORT;
        Ports->m_Announcement = BRIDGED_ANNOUNCEMENT_PORT;
        return;
    }
    Ports->m_Control = serviceInfo.GetControlPort();
    Ports->m_Announcement = ANNOUNCEMENT_PORT;
    const std::string reason = "Port " + Decimal(Ports->m_Control) + " chosen for incoming control messages";
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_RECEIVE, reason.c_str());
}

void EthRxTask::BindSocket(IOSSNetwork* Socket, const Ports_T& Ports, unsigned int Port)
{
    // Behind the bridge only the unit itself may reach these ports.
    const bool bound = Ports.m_Bridged ? Socket->BindToAddress(LOOPBACK_ADDRESS, Port) : Socket->Bind(Port);
    if (!bound)
    {
        const std::string reason = "failed to bind port " + Decimal(Port);
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, Socket->GetErrorCode(), FUNCTION_RECEIVE, reason.c_str());
    }
}

void EthRxTask::ChooseAcceptedSenders(bool Bridged)
{
    uint32_t localAddress = 0;
    if (Bridged || m_ControlSocket == nullptr || !m_ControlSocket->GetSystemIPAddress(&localAddress) ||
        !m_SenderFilter.UseInterfaceOf(localAddress))
    {
        m_SenderFilter.SetLocalSubnet(0, 0);
    }
}

KoraEventCode_T EthRxTask::ReceiveDataFromPort()
{
    if (m_Factory == nullptr || m_CommandPipe == nullptr || m_ControlSocket == nullptr ||
        m_AnnouncementSocket == nullptr || m_HeartbeatTimer == nullptr)
    {
        return m_Factory == nullptr ? NO_FACTORY_PRESENT : FILE_HANDLE_UNINITIALISED;
    }
    Ports_T ports;
    ChoosePorts(&ports);
    BindSocket(m_ControlSocket.get(), ports, ports.m_Control);
    BindSocket(m_AnnouncementSocket.get(), ports, ports.m_Announcement);
    ChooseAcceptedSenders(ports.m_Bridged);

    // The pipe comes first and the control socket before the announcement
    // socket: one ready member is served per pass.
    const PollMembers_T sockets = {
        {m_ControlSocket->GetFileDescriptor(), POLLIN},
        {m_AnnouncementSocket->GetFileDescriptor(), POLLIN},
    };
    m_HeartbeatTimer->Restart();
    return m_CommandLoop.Run(m_CommandPipe.get(), sockets, POLL_TIMEOUT_MS,
                             "failed to multipoll command pipe and sockets");
}

KoraEventCode_T EthRxTask::HandleSourceReady(size_t Source)
{
    if (Source == CONTROL_SOURCE)
    {
        ServeSocket(m_ControlSocket.get(), true);
    }
    else if (Source == ANNOUNCEMENT_SOURCE)
    {
        ServeSocket(m_AnnouncementSocket.get(), false);
    }
    return SUCCESS;
}

KoraEventCode_T EthRxTask::DoPeriodicWork()
{
    CheckHeartbeatTimeout();
    return SUCCESS;
}

void EthRxTask::ServeSocket(IOSSNetwork* Socket, bool AllowEmpty)
{
    std::memset(m_DatagramStorage, 0, sizeof(m_DatagramStorage));
    Buffer_Bytes_T datagram(m_DatagramStorage, sizeof(m_DatagramStorage));
    const bool received = Socket->Receive(&datagram);
    // A datagram longer than the buffer is dropped whole, not decoded cut;
    // a receive failing at every pass is said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_WARNING,
                received ? SUCCESS : Socket->GetErrorCode() != 0 ? Socket->GetErrorCode() : OSS_NETWORK_FAILURE,
                FUNCTION_RECEIVE, "datagram not received");
    if (!received)
    {
        return;
    }
    if (datagram.size() == 0 && !AllowEmpty)
    {
        return;
    }
    const uint32_t sender = Socket->GetLastSenderAddress();
    if (!m_SenderFilter.Accepts(sender))
    {
        const std::string reason = CDisplaySenderFilter::RefusalReason(sender, &datagram);
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, FUNCTION_RECEIVE, reason.c_str());
        return;
    }
    ProcessReceivedBuffer(&datagram);
}

KoraEventCode_T EthRxTask::ProcessReceivedBuffer(Buffer_Bytes_T* Datagram)
{
    if (m_Codec == nullptr || Datagram == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    uint32_t messageId = 0;
    // Another task may hold the record for one read or write: its moment
    // is waited out, so a display's change or command is not dropped for it.
    CRecordLockWait lockWait(DECODE_LOCK_WAIT_MS);
    KoraEventCode_T result = lockWait.Retry([this, Datagram, &messageId]() {
        return m_Codec->Decode(Datagram, &messageId);
    });
    if (result == SUCCESS)
    {
        result = GenerateResponse(messageId, Datagram);
    }
    if (result == SUCCESS && messageId == RUVED4_MSG_ID_COMMAND)
    {
        result = ExecuteCommand(Datagram);
    }
    if (result == SUCCESS && messageId == RUVED4_MSG_ID_SERVICE_INFO && m_Codec->GetPortsChanged() &&
        !m_PortsChangedNoticeSent)
    {
        result = NoticePortsChanged();
    }
    // A message of a kind that fails at every datagram (a full disk, its
    // record locked) is said once a spell.
    const std::string reason = "problem with rx msg: " + Decimal(messageId);
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, result, FUNCTION_PROCESS, reason.c_str());
    return result;
}

KoraEventCode_T EthRxTask::NoticePortsChanged()
{
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_PROCESS,
                         "Changed ports to avoid conflict, sending sync and reset message");
    // Once in the life of the process, delivered or not: the database task
    // backs up and ends, and the new ports apply from the next start.
    m_PortsChangedNoticeSent = true;
    return SendPipeCommand(IPC_DATABASE_TASK, "SyncAndShutdown");
}

KoraEventCode_T EthRxTask::GenerateResponse(uint32_t MessageId, const Buffer_Bytes_T* Datagram)
{
    switch (MessageId)
    {
    case RUVED4_MSG_ID_PING_PARAMETERS:
        // The transmit task also sends every record once a second.
        SendUpdatePingParameters(Datagram);
        return SUCCESS;
    case RUVED4_MSG_ID_SYSTEM_SETTINGS:
    {
        const KoraEventCode_T result = SendPipeCommand(IPC_ETH_TX_TASK, "UpdateSystemSettings");
        NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, result, FUNCTION_RESPONSE, "tx command pipe failed");
        return result;
    }
    case RUVED4_MSG_ID_HEARTBEAT:
        HeartbeatReceived();
        return SUCCESS;
    default:
        return SUCCESS;
    }
}

KoraEventCode_T EthRxTask::SendUpdatePingParameters(const Buffer_Bytes_T* Datagram)
{
    uint8_t pingIndex = 0;
    if (Datagram == nullptr || !ByteOrder::Get(Datagram->data(), Datagram->size(), PING_INDEX, pingIndex))
    {
        return RECORD_MESSAGE_REFUSED;
    }
    const std::string command = "UpdatePingParameters" + Decimal(pingIndex);
    return SendPipeCommand(IPC_ETH_TX_TASK, command.c_str());
}

KoraEventCode_T EthRxTask::ExecuteCommand(const Buffer_Bytes_T* Command)
{
    uint32_t code = 0;
    uint32_t serialNumber = 0;
    if (Command == nullptr || !ByteOrder::Get(Command->data(), Command->size(), COMMAND_CODE, code) ||
        !ByteOrder::Get(Command->data(), Command->size(), COMMAND_SERIAL_NUMBER, serialNumber))
    {
        return RECORD_MESSAGE_REFUSED;
    }
    if (code == CDatabaseCommandMessage::COMMAND_NONE)
    {
        return SUCCESS;
    }
    const DisplayCommand_T* command = FindDisplayCommand(code);
    if (command == nullptr)
    {
        return UNKNOWN_DISPLAY_COMMAND;
    }
    const std::string reason = command->m_ReportText + Decimal(serialNumber);
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, command->m_ReportCode, FUNCTION_EXECUTE, reason.c_str());
    return SendPipeCommand(command->m_PipeVariable, command->m_PipeCommand);
}

void EthRxTask::CheckHeartbeatTimeout()
{
    if (m_HeartbeatTimer != nullptr && m_HeartbeatMachine != nullptr &&
        m_HeartbeatTimer->HasElapsed(HEARTBEAT_TIMEOUT_SECONDS))
    {
        m_HeartbeatMachine->HandleEvent(CRuved4HeartbeatStateMachine::HEARTBEAT_LOST);
    }
}

void EthRxTask::HeartbeatReceived()
{
    if (m_HeartbeatTimer != nullptr && m_HeartbeatMachine != nullptr)
    {
        m_HeartbeatTimer->Restart();
        m_HeartbeatMachine->HandleEvent(CRuved4HeartbeatStateMachine::HEARTBEAT_FOUND);
    }
}

KoraEventCode_T EthRxTask::SendPipeCommand(const char* Variable, const char* Command) const
{
    return PipeSender::Send(m_Factory, Variable, Command);
}
