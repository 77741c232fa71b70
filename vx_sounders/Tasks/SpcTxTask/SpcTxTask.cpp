/*
 * Carries datagrams from three input sockets to the bridge object, which sends them on through one
 * shared send socket. The constructor opens the pipe and sockets and keeps the first failure in
 * m_ErrorStatus; ReceiveDataFromPort then looks up the destination ports, binds the inputs and
 * hands control to the command loop. The loop calls back into this object, through HandleCommand
 * for pipe commands and HandleSourceReady for a readable socket. The two meet in m_ConverterMode,
 * which a command sets and the next forwarded datagram uses. A source has the same index in the
 * poll list, the inputs array and m_DestinationPort.
 */
#include "SpcTxTask.h"

#include "EventCodes.h"
#include "IOSSFile.h"
#include "PipeCommands.h"
#include "Ruved4ServiceInfoMessage.h"
#include "SPC.h"
#include "TaskPidFile.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace
{

const char* const FUNCTION_START = "SpcTxTask::Start";
const char* const FUNCTION_RECEIVE = "SpcTxTask::ReceiveDataFromPort";
const int COMMAND_START_CONVERTER_MESSAGES = 21;
const char* const LOOPBACK_ADDRESS = "127.0.0.1";

// Positions of the input sockets among the loop's sources.
const size_t DATA_SOURCE = 0;
const size_t CONTROL_SOURCE = 1;
const size_t ANNOUNCEMENT_SOURCE = 2;

}

const char* const SpcTxTask::TASK_NAME = "SpcTxTask";

// Each step runs only while m_ErrorStatus is SUCCESS, so the first failure is the one
// GetErrorCode() reports. The data and control destination ports stay 0 until ReceiveDataFromPort
// reads them; the announcement port is fixed here.
SpcTxTask::SpcTxTask(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_CommandLoop(Factory, this, FUNCTION_RECEIVE),
      m_ErrorStatus(SUCCESS),
      m_ConverterMode(0),
      m_DestinationPort{0, 0, ANNOUNCEMENT_PORT}
{
    if (m_Factory == nullptr)
    {
        m_ErrorStatus = NO_FACTORY_PRESENT;
        return;
    }
    m_Factory->SetTaskName(TASK_NAME);
    m_ErrorStatus = OpenTaskPipe(m_Factory, IPC_SPC_TX_TASK, &m_CommandPipe);
    if (m_ErrorStatus == SUCCESS)
    {
        m_SendSocket.reset(m_Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_10));
        if (m_SendSocket == nullptr)
        {
            m_ErrorStatus = OSS_NETWORK_FAILURE;
        }
        else if (m_SendSocket->GetErrorCode() != 0)
        {
            m_ErrorStatus = m_SendSocket->GetErrorCode();
        }
        else
        {
            // The bridge is lent this socket to reach a group address, so sending to multicast is
            // enabled before its first use.
            m_SendSocket->EnableTxMulticast();
        }
    }
    // The sockets are only created here and bound later in ReceiveDataFromPort. The order of this
    // list has no bearing on the source indexes.
    for (std::unique_ptr<IOSSNetwork>* socket : {&m_ControlInputSocket, &m_DataInputSocket, &m_AnnouncementInputSocket})
    {
        if (m_ErrorStatus == SUCCESS)
        {
            m_ErrorStatus = CreateTaskSocket(m_Factory, NETWORK_INTERFACE_10, true, socket);
        }
    }
    if (m_ErrorStatus == SUCCESS)
    {
        // Made last, so a failed construction leaves both pointers null; ReceiveDataFromPort and
        // ForwardToBridge test the bridge for that.
        m_Bridge.reset(new CSPC(m_Factory));
        m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_SPC_TX_TASK));
    }
}

SpcTxTask::~SpcTxTask() = default;

KoraTaskStartOptions_T SpcTxTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create SpcTxTask Task";
    options.m_NoPidFunction = "SpcTxTask main()";
    return options;
}

KoraEventCode_T SpcTxTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "SpcTx Task Starting", "SpcTx Task ending",
                       [this]() { return ReceiveDataFromPort(); });
}

KoraEventCode_T SpcTxTask::HandleCommand(int CommandId, const char* Text)
{
    if (CommandId == COMMAND_START_CONVERTER_MESSAGES)
    {
        // The mode is parsed from the command's suffix: "StartConverterMessages_2" gives 2, and a
        // command without a suffix gives 0. It applies from the next datagram on.
        m_ConverterMode = CSPC::GetConverterMode(Text);
        return SUCCESS;
    }
    return PIPE_COMMAND_UNKNOWN;
}

// A failed bind is reported as an event but not returned, so the task goes on serving the pipe and
// the other inputs.
void SpcTxTask::BindInput(IOSSNetwork* Socket, unsigned int Port)
{
    if (!Socket->BindToAddress(LOOPBACK_ADDRESS, Port))
    {
        const std::string reason = "failed to bind " + std::string(LOOPBACK_ADDRESS) + ":" + std::to_string(Port);
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, Socket->GetErrorCode(), FUNCTION_RECEIVE, reason.c_str());
    }
}

KoraEventCode_T SpcTxTask::ReceiveDataFromPort()
{
    if (m_Factory == nullptr || m_CommandPipe == nullptr || m_DataInputSocket == nullptr ||
        m_ControlInputSocket == nullptr || m_AnnouncementInputSocket == nullptr || m_Bridge == nullptr)
    {
        return m_Factory == nullptr ? NO_FACTORY_PRESENT : FILE_HANDLE_UNINITIALISED;
    }
    {
        // The ports are read once for each run, so a later change of the service information has
        // no effect until this method is called again.
        CRuved4ServiceInfoMessage serviceInfo(m_Factory);
        m_DestinationPort[DATA_SOURCE] = serviceInfo.GetDataPort();
        m_DestinationPort[CONTROL_SOURCE] = serviceInfo.GetControlPort();
    }
    BindInput(m_DataInputSocket.get(), DATA_INPUT_PORT);
    BindInput(m_ControlInputSocket.get(), CONTROL_INPUT_PORT);
    BindInput(m_AnnouncementInputSocket.get(), ANNOUNCEMENT_INPUT_PORT);
    // The order must match DATA_SOURCE, CONTROL_SOURCE and ANNOUNCEMENT_SOURCE, because
    // HandleSourceReady gets only the position of the ready socket.
    const PollMembers_T sockets = {
        {m_DataInputSocket->GetFileDescriptor(), POLLIN},
        {m_ControlInputSocket->GetFileDescriptor(), POLLIN},
        {m_AnnouncementInputSocket->GetFileDescriptor(), POLLIN},
    };
    return m_CommandLoop.Run(m_CommandPipe.get(), sockets, POLL_TIMEOUT_MS,
                             "failed to multipoll command pipe and sockets");
}

KoraEventCode_T SpcTxTask::HandleSourceReady(size_t Source)
{
    IOSSNetwork* const inputs[] = {m_DataInputSocket.get(), m_ControlInputSocket.get(),
                                   m_AnnouncementInputSocket.get()};
    if (Source >= sizeof(inputs) / sizeof(inputs[0]))
    {
        return SUCCESS;
    }
    // Cleared each time so that no bytes of an earlier, longer datagram remain behind a shorter
    // one.
    std::memset(m_DatagramStorage, 0, sizeof(m_DatagramStorage));
    Buffer_Bytes_T datagram(m_DatagramStorage, sizeof(m_DatagramStorage));
    if (inputs[Source]->Receive(&datagram))
    {
        // The source index picks the port: a datagram from source 2, the announcement input, goes
        // to ANNOUNCEMENT_PORT. A failed receive forwards nothing and still returns SUCCESS.
        ForwardToBridge(&datagram, m_SendSocket.get(), m_DestinationPort[Source]);
    }
    return SUCCESS;
}

// Socket and Port are parameters so that a caller can direct the output; the unit test passes its
// own socket and its receiver's port. Without a bridge the datagram is dropped.
void SpcTxTask::ForwardToBridge(const Buffer_Bytes_T* Datagram, IOSSNetwork* Socket, unsigned int Port)
{
    if (m_Bridge != nullptr)
    {
        m_Bridge->ProcessSounderMessage(Datagram, Socket, Port, m_ConverterMode);
    }
}
