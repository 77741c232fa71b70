/*
 * Receives display datagrams on two sockets and hands the accepted ones to a bridge object, along
 * with the loopback socket and port to forward them on. The constructor opens the pipe and
 * sockets; Start runs ReceiveDataFromPort, which binds, picks the accepted senders and enters the
 * command loop. The loop calls back into HandleSourceReady for sockets, CommandWithin for the pipe
 * and DoPeriodicWork after a pass. Those callbacks share a count of served passes, which decides
 * how eagerly the display protocol is announced to the other tasks.
 */
#include "SpcRxTask.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "FileOpen.h"
#include "FileRefusal.h"
#include "IOSSFile.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "Ruved4ServiceInfoMessage.h"
#include "SPC.h"
#include "TaskPidFile.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char* const FUNCTION_START = "SpcRxTask::Start";
// Events sent by AcceptsSender, ServeSocket and AnnounceMode carry this name too, so the function
// named in an event is not necessarily the one that sent it.
const char* const FUNCTION_RECEIVE = "SpcRxTask::ReceiveDataFromPort";

const mode_t VODOZ2_ACTIVE_FILE_MODE = 0640;

const char* const CONVERTER_COMMAND = "StartConverterMessages";

}

const char* const SpcRxTask::TASK_NAME = "SpcRxTask";
const char* const SpcRxTask::VODOZ2_ACTIVE_FILE_NAME = "Vodoz2InterfaceActive.bin";

SpcRxTask::SpcRxTask(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_CommandLoop(Factory, this, FUNCTION_RECEIVE),
      m_ErrorStatus(SUCCESS),
      m_OwnAddress(0),
      m_OwnDatagramReported(false),
      m_ServedPasses(0),
      m_LastAnnouncedMode(0)
{
    if (m_Factory == nullptr)
    {
        m_ErrorStatus = NO_FACTORY_PRESENT;
        return;
    }
    m_Factory->SetTaskName(TASK_NAME);
    m_ErrorStatus = OpenTaskPipe(m_Factory, IPC_SPC_RX_TASK, &m_CommandPipe);
    // Each step runs only while no earlier one has failed, so m_ErrorStatus keeps the first
    // failure and the later pointers stay null.
    if (m_ErrorStatus == SUCCESS)
    {
        m_ErrorStatus = CreateTaskSocket(m_Factory, NETWORK_INTERFACE_10, true, &m_ControlSocket);
    }
    if (m_ErrorStatus == SUCCESS)
    {
        m_ErrorStatus = CreateTaskSocket(m_Factory, NETWORK_INTERFACE_10, false, &m_AnnouncementSocket);
    }
    if (m_ErrorStatus == SUCCESS)
    {
        m_ErrorStatus = CreateTaskSocket(m_Factory, NETWORK_INTERFACE_LOOPBACK, true, &m_ControlForwardSocket);
    }
    if (m_ErrorStatus == SUCCESS)
    {
        m_ErrorStatus = CreateTaskSocket(m_Factory, NETWORK_INTERFACE_LOOPBACK, false, &m_AnnouncementForwardSocket);
    }
    // The bridge exists only once the pipe and all four sockets were made without error, so a
    // bridge check stands for the forwarding sockets as well.
    if (m_ErrorStatus == SUCCESS)
    {
        m_Bridge.reset(new CSPC(m_Factory));
        m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_SPC_RX_TASK));
    }
}

SpcRxTask::~SpcRxTask() = default;

KoraTaskStartOptions_T SpcRxTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create SpcRx Task";
    options.m_NoPidFunction = "SpcRxTask main()";
    return options;
}

KoraEventCode_T SpcRxTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "SpcRx Task Starting", "SpcRx Task Ending",
                       [this]() { return ReceiveDataFromPort(); });
}

KoraEventCode_T SpcRxTask::HandleCommand(int, const char*)
{
    return PIPE_COMMAND_UNKNOWN;
}

// The text goes back unchanged; only the count matters. A command moves the announcement limit
// just as a datagram does, while a time-out does not.
const char* SpcRxTask::CommandWithin(const char* Received)
{
    ++m_ServedPasses;
    return Received;
}

void SpcRxTask::ChooseAcceptedSenders()
{
    // Cleared first, so a failed lookup leaves 0 (unknown) rather than an address from an earlier
    // call.
    m_OwnAddress = 0;
    uint32_t localAddress = 0;
    if (m_ControlSocket != nullptr && m_ControlSocket->GetSystemIPAddress(&localAddress) &&
        m_SenderFilter.UseInterfaceOf(localAddress))
    {
        m_OwnAddress = localAddress;
        return;
    }
    // Without a usable interface the subnet is emptied; the filter then still accepts loopback
    // senders but no display.
    m_SenderFilter.SetLocalSubnet(0, 0);
}

bool SpcRxTask::AcceptsSender(uint32_t Sender)
{
    // Tested before the filter, because the unit's own address lies in the subnet the filter
    // accepts. While the own address is unknown (0) this test is skipped and the filter alone
    // decides.
    if (m_OwnAddress != 0 && Sender == m_OwnAddress)
    {
        // spc_tx_task's service and unit information, looped back by
        // multicast: to the bridge they would look like a display's.
        if (!m_OwnDatagramReported)
        {
            // Nothing clears this flag, so the event is sent once in the life of the object,
            // however many datagrams come back.
            m_OwnDatagramReported = true;
            const std::string reason = "datagrams from the unit's own address " +
                                       CDisplaySenderFilter::Dotted(Sender) + " are not a display's: dropped";
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_RECEIVE, reason.c_str());
        }
        return false;
    }
    return m_SenderFilter.Accepts(Sender);
}

KoraEventCode_T SpcRxTask::ReceiveDataFromPort()
{
    if (m_Factory == nullptr || m_CommandPipe == nullptr || m_ControlSocket == nullptr ||
        m_AnnouncementSocket == nullptr || m_Bridge == nullptr)
    {
        return m_Factory == nullptr ? NO_FACTORY_PRESENT : FILE_HANDLE_UNINITIALISED;
    }
    {
        CRuved4ServiceInfoMessage serviceInfo(m_Factory);
        m_ControlSocket->Bind(serviceInfo.GetControlPort());
    }
    m_AnnouncementSocket->Bind(ANNOUNCEMENT_PORT);
    ChooseAcceptedSenders();

    // The position in this list is the Source that HandleSourceReady gets: 0 for control, 1 for
    // announcements. Reordering the entries without the constants would send datagrams to the
    // wrong forwarding port.
    const PollMembers_T sockets = {
        {m_ControlSocket->GetFileDescriptor(), POLLIN},
        {m_AnnouncementSocket->GetFileDescriptor(), POLLIN},
    };
    return m_CommandLoop.Run(m_CommandPipe.get(), sockets, POLL_TIMEOUT_MS,
                             "failed to multipoll command pipe and sockets");
}

KoraEventCode_T SpcRxTask::HandleSourceReady(size_t Source)
{
    // Counted before the source is looked at, so even an unknown index counts as served and
    // returns SUCCESS.
    ++m_ServedPasses;
    if (Source == CONTROL_SOURCE)
    {
        ServeSocket(m_ControlSocket.get(), m_ControlForwardSocket.get(), FORWARD_CONTROL_PORT);
    }
    else if (Source == ANNOUNCEMENT_SOURCE)
    {
        ServeSocket(m_AnnouncementSocket.get(), m_AnnouncementForwardSocket.get(), FORWARD_ANNOUNCEMENT_PORT);
    }
    return SUCCESS;
}

void SpcRxTask::ServeSocket(IOSSNetwork* Socket, IOSSNetwork* Forward, unsigned int Port)
{
    // The storage is reused for each datagram; clearing it keeps the tail of a longer one, say 8
    // bytes, from lying behind a following one of 4.
    std::memset(m_DatagramStorage, 0, sizeof(m_DatagramStorage));
    Buffer_Bytes_T datagram(m_DatagramStorage, sizeof(m_DatagramStorage));
    if (!Socket->Receive(&datagram) || datagram.size() == 0)
    {
        return;
    }
    const uint32_t sender = Socket->GetLastSenderAddress();
    if (!AcceptsSender(sender))
    {
        // AcceptsSender has already dealt with the unit's own datagrams, so only foreign senders
        // get a warning here.
        if (sender != m_OwnAddress)
        {
            const std::string reason = CDisplaySenderFilter::RefusalReason(sender, &datagram);
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, FUNCTION_RECEIVE, reason.c_str());
        }
        return;
    }
    ForwardToBridge(&datagram, Forward, Port);
}

void SpcRxTask::ForwardToBridge(const Buffer_Bytes_T* Datagram, IOSSNetwork* Forward, unsigned int Port)
{
    if (m_Bridge != nullptr)
    {
        m_Bridge->ProcessDisplayMessage(Datagram, Forward, Port);
    }
}

KoraEventCode_T SpcRxTask::DoPeriodicWork()
{
    AnnounceMode();
    return SUCCESS;
}

// Needs a bridge; ReceiveDataFromPort refuses to enter the loop without one.
void SpcRxTask::AnnounceMode()
{
    const int32_t mode = m_Bridge->GetDisplayProtocol();
    // Below 100 served passes everything is announced, mode 0 and time-outs included. From the
    // 100th on, only a nonzero mode that differs from the last one goes out: mode 1 after 0 is
    // sent once, then nothing until it becomes, say, 2.
    if (m_ServedPasses >= UNCONDITIONAL_ANNOUNCEMENT_PASSES && (mode == 0 || mode == m_LastAnnouncedMode))
    {
        return;
    }
    // Must be set before the sends, since a failed send below resets it.
    m_LastAnnouncedMode = mode;
    const std::string text = std::string(CONVERTER_COMMAND) + "_" + std::to_string(mode);
    const struct
    {
        const char* m_Variable;
        const char* m_FailureText;
    } receivers[] = {
        {IPC_SPC_TX_TASK, "failed to send to IPC_SPC_TX_TASK, will try again."},
        {IPC_PING_TASK, "failed to send to IPC_PING_TASK, will try again."},
    };
    for (const auto& receiver : receivers)
    {
        const KoraEventCode_T result = PipeSender::Send(m_Factory, receiver.m_Variable, text.c_str());
        // Tried again at every announcement: said once a spell.
        NoteOutcome(m_Factory, EVENT_LEVEL_WARNING, result, FUNCTION_RECEIVE, receiver.m_FailureText);
        if (result != SUCCESS)
        {
            // Zero never equals a mode that passes the test above, so the next pass announces
            // again. Both receivers are then sent to, so the one that was reached gets the same
            // text twice.
            m_LastAnnouncedMode = 0;
        }
    }
    if (mode == CSPC::PROTOCOL_VODOZ2)
    {
        CreateVodoz2ActiveFile();
    }
}

KoraEventCode_T SpcRxTask::CreateVodoz2ActiveFile()
{
    const char* directory = m_Factory->GetEnv("NONPERSISTED_DATABASE_ROOT");
    // An unset directory variable ends the attempt without an event.
    if (directory == nullptr || m_Factory->CheckForFile(directory, VODOZ2_ACTIVE_FILE_NAME))
    {
        return SUCCESS;
    }
    const std::string path = std::string(directory) + "/" + VODOZ2_ACTIVE_FILE_NAME;
    // Made new, or found made, as a regular file: never through a link (a
    // dangling one would create its target), never into a FIFO or a
    // directory found there. Opened to read only: it is made, never written.
    const FileIO::Opened_T opened =
        FileIO::Open(path.c_str(), O_RDONLY | O_CREAT, VODOZ2_ACTIVE_FILE_MODE, FileIO::KIND_REGULAR);
    const KoraEventCode_T code = opened.Opened() ? SUCCESS : opened.m_Error;
    if (opened.m_Created)
    {
        std::printf("Creating Vodoz2 Is Active File \n ");
        std::fflush(stdout);
    }
    // Tried at every announcement: said once a spell, not each time.
    static const char* const FUNCTION_ACTIVE = "SpcRxTask::CreateVodoz2ActiveFile";
    // A refusal is reported by the spell object, and NoteOutcome is then given SUCCESS so that the
    // same failure is not reported twice. Other errors are left to NoteOutcome.
    const bool refused =
        CRefusalSpell(m_Factory, FUNCTION_ACTIVE, "Vodoz2 active file", FileIO::KIND_REGULAR).Note(path.c_str(), code);
    const std::string reason = "Vodoz2 active file could not be created: " + path;
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, refused ? SUCCESS : code, FUNCTION_ACTIVE, reason.c_str());
    return SUCCESS;
}
