/*
 * Serves one command pipe and one UDP socket from a single polling loop, and runs the reboot
 * program once an install is done. The constructor opens the pipe, then the socket, then builds
 * the packet handler, and keeps the first failure in m_Status instead of throwing. Start sets the
 * life mode, binds the port and enters the loop, whose return value becomes the result of the
 * task's life. Each datagram goes to m_Dobii, and only an accepted one leads to a look at the
 * download's state and, in finite mode, to a longer life.
 */
#include "DEZEZTask.h"

#include "DOBII.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "ProgramLauncher.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>

#include <cstring>

namespace
{

const char* const FUNCTION_CONSTRUCTOR = "DEZEZTask::DEZEZTask";
const char* const FUNCTION_START = "DEZEZTask::Start";
const char* const FUNCTION_BIND = "DEZEZTask::BindToAddress";
const char* const FUNCTION_RECEIVE = "DEZEZTask::ReceiveDataFromPort";
const char* const FUNCTION_CHECK = "DEZEZTask::CheckForDownload";
const int OPTION_ON = 1;
// MultiPoll positions.
const int PIPE_POSITION = 1;
const int SOCKET_POSITION = 2;

}

const char* const DEZEZTask::TASK_NAME = "DEZEZTask";

DEZEZTask::DEZEZTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock, const DezezSettings_T* Settings)
    : m_TaskName(TASK_NAME),
      m_Factory(Factory),
      m_Status(SUCCESS),
      m_Finite(false),
      m_LifeTime(0),
      m_Bound(false),
      m_CommandLoop(Factory, this, FUNCTION_RECEIVE),
      m_Settings(Settings != nullptr ? *Settings : DezezSettings_T::FromEnvironment(Factory)),
      m_RebootStarted(false),
      m_Datagram()
{
    if (m_Factory == nullptr)
    {
        // Returns at once because the failure event below is itself sent through the factory.
        m_Status = NO_FACTORY_PRESENT;
        return;
    }
    m_Factory->SetTaskName(m_TaskName);
    const char* pipePath = m_Factory->GetEnv(IPC_DEZEZ_TASK);
    if (pipePath == nullptr)
    {
        m_Status = NO_ENVIRONMENT_VARIABLE_FOUND;
    }
    else
    {
        m_Status = PipeSender::OpenFifo(m_Factory, pipePath, PIPE_OPEN_FLAGS, m_CommandPipe);
    }
    if (m_Status == SUCCESS)
    {
        m_Socket.reset(m_Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_10));
        // Creation can fail in two ways: no object at all, or an object that carries its own error
        // code.
        m_Status = m_Socket != nullptr ? m_Socket->GetErrorCode() : OSS_NETWORK_FAILURE;
    }
    // SO_REUSEADDR has an effect only if it is set before the bind, which comes later in
    // BindToAddress.
    if (m_Status == SUCCESS && (!m_Socket->SetSockOpt(SOL_SOCKET, SO_BROADCAST, &OPTION_ON, sizeof(OPTION_ON)) ||
                                !m_Socket->SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &OPTION_ON, sizeof(OPTION_ON))))
    {
        m_Status = m_Socket->GetErrorCode();
    }
    if (m_Status == SUCCESS)
    {
        // Building this object already touches the disk: it removes leftovers of earlier upgrades
        // and creates a missing version file. That happens only once pipe and socket are usable.
        m_Dobii.reset(new CDOBII(m_Socket.get(), m_Factory, m_Settings, Clock));
        m_LifeTimer.reset(new CElapsedTimer(Clock));
    }
    if (m_Status != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, m_Status, FUNCTION_CONSTRUCTOR, "failed to construct DEZEZ instance");
    }
}

DEZEZTask::~DEZEZTask()
{
    // The packet handler works with a raw pointer to the socket, so it goes before the socket
    // does.
    m_Dobii.reset();
    m_Socket.reset();
    m_CommandPipe.reset();
}

KoraTaskStartOptions_T DEZEZTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create DEZEZ Task";
    options.m_ConstructionFailedExit = -1;
    options.m_StartArgument = 1;
    options.m_WaitForPidFile = false;
    options.m_ParentEndFunction = "DEZEZTask main()";
    options.m_ParentEndText = "main ended";
    return options;
}

KoraEventCode_T DEZEZTask::Start(int Flag)
{
    // No PID file: the error handler does not supervise this task.
    return RunTaskLife(m_Factory, nullptr, FUNCTION_START, "DEZEZTask Task starting", "DEZEZTask Task ending",
                       [this, Flag]() {
                           // Must precede ReceiveDataFromPort, which picks its timeout and socket
                           // mode from it.
                           m_Finite = Flag != 0;
                           const KoraEventCode_T bound = BindToAddress(PORT);
                           return bound != SUCCESS ? bound : ReceiveDataFromPort();
                       });
}

KoraEventCode_T DEZEZTask::BindToAddress(unsigned int Port)
{
    // A second call succeeds without binding again, even when it names another port.
    if (m_Bound)
    {
        return SUCCESS;
    }
    if (m_Socket == nullptr)
    {
        return OSS_NETWORK_FAILURE;
    }
    m_Bound = m_Socket->Bind(Port);
    if (!m_Bound)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, m_Socket->GetErrorCode(), FUNCTION_BIND, "failed to bind to port");
        return m_Socket->GetErrorCode();
    }
    return SUCCESS;
}

KoraEventCode_T DEZEZTask::HandleCommand(int, const char*)
{
    // Known words other than liveness and shutdown are not this task's.
    return SUCCESS;
}

KoraEventCode_T DEZEZTask::HandlePipeCommand(const char* Text)
{
    // The terminating zero is counted, so "Shutdown" gives 9 bytes; a null Text gives an empty
    // message.
    const size_t length = Text != nullptr ? std::strlen(Text) + 1 : 0;
    Buffer_Bytes_T message(reinterpret_cast<uint8_t*>(const_cast<char*>(Text)), length);
    return m_CommandLoop.DispatchMessage(&message);
}

KoraEventCode_T DEZEZTask::ReceiveDataFromPort()
{
    if (m_CommandPipe == nullptr || m_Socket == nullptr || m_Dobii == nullptr || m_LifeTimer == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    // Without a life limit there is no deadline to look at, so the wait has no timeout.
    int timeout = -1;
    if (m_Finite)
    {
        m_LifeTime = LIFE_TIME_SECONDS;
        m_LifeTimer->Restart();
        // A receive that finds nothing must return, or it would hold up the life check at the end
        // of the loop.
        m_Socket->SetSocketFlags(O_NONBLOCK);
        const std::string reason =
            "DEZEZTask Starting for a finite time of " + std::to_string(m_LifeTime) + " seconds";
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_RECEIVE, reason.c_str());
        // Wakes a quiet loop once a second, so the end of life is noticed about a second late at
        // most.
        timeout = POLL_TIMEOUT_MS;
    }
    else
    {
        m_Socket->ClearSocketFlags(O_NONBLOCK);
    }

    // The order is fixed by PIPE_POSITION 1 and SOCKET_POSITION 2, which count from one.
    PollMembers_T members = {
        {m_CommandPipe->GetFileDescriptor(), POLLIN},
        {m_Socket->GetFileDescriptor(), POLLIN},
    };
    for (;;)
    {
        const int ready = m_CommandPipe->MultiPoll(&members, timeout);
        if (ready == PIPE_POSITION)
        {
            // Decoding, the liveness answer and the "Command decode Unknown"
            // report are the shared loop's.
            const KoraEventCode_T result = m_CommandLoop.ReadAndDispatch(m_CommandPipe.get());
            if (result != SUCCESS)
            {
                return result;
            }
        }
        else if (ready == SOCKET_POSITION)
        {
            ServeSocket();
        }
        // Reached after timeouts and pipe commands too. Commands do not restart the timer: with
        // the last accepted packet at 100 s, the task ends at about 400 s however often it is
        // asked whether it is alive.
        if (m_Finite && m_LifeTimer->HasElapsed(static_cast<unsigned int>(m_LifeTime)))
        {
            return TASK_TIMED_OUT;
        }
    }
}

void DEZEZTask::ServeSocket()
{
    // Keeps the tail of a longer earlier datagram from standing behind a shorter new one.
    std::memset(m_Datagram, 0, sizeof(m_Datagram));
    Buffer_Bytes_T datagram(m_Datagram, sizeof(m_Datagram));
    if (!m_Socket->Receive(&datagram))
    {
        return;
    }
    if (m_Dobii->ProcessPacket(&datagram, m_Socket->GetLastSenderAddress()) == DEZEZ_FAILURE)
    {
        return;  // refused: no answer, no longer life
    }
    CheckForDownload();
    if (m_Finite)
    {
        m_LifeTimer->Restart();
    }
}

void DEZEZTask::CheckForDownload()
{
    // A failed download stays failed at every datagram that follows: said
    // once while it lasts.
    const char* const key = "DEZEZ download";
    // Read only after an accepted packet, so an outcome reached between two packets is noticed at
    // the second.
    switch (m_Dobii->GetDownloadStatus())
    {
    case CDOBII::DOWNLOAD_SUCCEEDED:
        NoteSuccess(m_Factory, key);
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CHECK, "DEZEZ Download Successful");
        StartReboot();
        break;
    case CDOBII::DOWNLOAD_FAILED:
        NoteFailure(m_Factory, key, EVENT_LEVEL_INFORMATION, FAILED_TO_DOWNLOAD_AND_INSTALL_DOB, FUNCTION_CHECK,
                    "DEZEZ Download Failed");
        break;
    default:
        // A new attempt after a failed one is pending again; closing the failure here lets a
        // second failure be reported.
        NoteSuccess(m_Factory, key);
        break;
    }
}

void DEZEZTask::StartReboot()
{
    // Once: the packets that keep coming while the unit goes down must not
    // start it again.
    if (m_RebootStarted)
    {
        return;
    }
    // Set before the launch, so a launch that fails is not repeated either.
    m_RebootStarted = true;
    pid_t child = -1;
    int error = ProgramLauncher::Start(m_Settings.m_RebootProgram, "reboot", &child);
    int status = 0;
    if (error == 0)
    {
        // Blocks the loop until the program ends: no packet or pipe command is served meanwhile.
        // Skipped after a failed start, when child is still -1.
        error = ProgramLauncher::Wait(child, &status);
    }
    if (error != 0)
    {
        const std::string reason = "failed to start " + m_Settings.m_RebootProgram;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, error, FUNCTION_CHECK, reason.c_str());
    }
    else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    {
        // Reached when the program ran but exited with a code such as 1, or was ended by a signal.
        const std::string reason = m_Settings.m_RebootProgram + " " + ProgramLauncher::DescribeStatus(status);
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, FAILED_TO_DOWNLOAD_AND_INSTALL_DOB, FUNCTION_CHECK, reason.c_str());
    }
}
