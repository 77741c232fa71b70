/*
 * Starts a task program and frames its running: RunKoraTask forks, the child runs the task's
 * Start, and the parent polls for the child's PID file to learn whether it came up. RunTaskLife
 * supplies the other half from inside the child, writing that file before the task's loop and
 * removing it afterwards. OpenTaskPipe and CreateTaskSocket hand back the command pipe and UDP
 * socket through an owning pointer, with the outcome as an event code.
 */
#include "TaskRunner.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace
{

// Code of the "No PID found" report.
const int NO_PID_FOUND_CODE = 1;
const int EXIT_OK = 0;
const int EXIT_FAILED = 1;

const char* OrDefault(const char* Given, const char* Default)
{
    return Given != nullptr ? Given : Default;
}

}

int RunKoraTask(IOSSFactory* Factory, IKoraTask* Task, const KoraTaskStartOptions_T& Options)
{
    // Without a factory nothing can be reported, so the exit code alone carries the failure.
    if (Factory == nullptr)
    {
        return EXIT_FAILED;
    }
    // The string has to stay alive to the end of the function, because function points into it.
    const std::string defaultFunction = Factory->GetTaskName() + "::main";
    const char* function = defaultFunction.c_str();
    if (Task == nullptr)
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, NO_FACTORY_PRESENT, function, "no task object");
        return EXIT_FAILED;
    }
    // Checked before the fork, so a task that failed to construct never gets a child process.
    const KoraEventCode_T constructionStatus = Task->GetErrorCode();
    if (constructionStatus != SUCCESS)
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, constructionStatus, OrDefault(Options.m_ConstructionFailedFunction, function),
                           OrDefault(Options.m_ConstructionFailedText, "task construction failed"));
        return Options.m_ConstructionFailedExit;
    }

    // Whatever is still buffered would otherwise be printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, errno, function, "failed to fork the task");
        return EXIT_FAILED;
    }
    // Start's own result is dropped here: the child gives 0 however its loop ended.
    if (child == 0)
    {
        Task->Start(Options.m_StartArgument);
        return EXIT_OK;
    }
    if (!Options.m_WaitForPidFile)
    {
        if (Options.m_ParentEndText != nullptr)
        {
            Factory->SendEvent(EVENT_LEVEL_ERROR, SUCCESS, OrDefault(Options.m_ParentEndFunction, function),
                               Options.m_ParentEndText);
        }
        return EXIT_OK;
    }

    CTaskPidFile waiter(Factory, nullptr);
    // With the defaults of 1000 ms and 11 attempts, the parent gives up after about 11 seconds.
    waiter.SetWaitSchedule(Options.m_PidWaitIntervalMs, Options.m_PidWaitAttempts);
    if (!waiter.WaitForPidFile(static_cast<int>(child)))
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, NO_PID_FOUND_CODE, OrDefault(Options.m_NoPidFunction, function), "No PID found");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

KoraEventCode_T OpenTaskPipe(IOSSFactory* Factory, const char* PipeVariable, std::unique_ptr<IOSSFile>* Pipe)
{
    // Emptied first, so that a missing variable leaves no earlier pipe in the caller's hands.
    Pipe->reset();
    const char* path = Factory != nullptr ? Factory->GetEnv(PipeVariable) : nullptr;
    if (path == nullptr)
    {
        return Factory != nullptr ? NO_ENVIRONMENT_VARIABLE_FOUND : NO_FACTORY_PRESENT;
    }
    return PipeSender::OpenFifo(Factory, path, PIPE_OPEN_FLAGS, *Pipe);
}

KoraEventCode_T CreateTaskSocket(IOSSFactory* Factory, NetworkInterface_T Interface, bool Broadcast,
                                 std::unique_ptr<IOSSNetwork>* Socket)
{
    static const int OPTION_ON = 1;
    // After a failed option below the socket stays in *Socket, so callers must go by the returned
    // code and not by the pointer.
    Socket->reset(Factory != nullptr ? Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, Interface) : nullptr);
    IOSSNetwork* socket = Socket->get();
    if (socket == nullptr)
    {
        return OSS_NETWORK_FAILURE;
    }
    if (socket->GetErrorCode() != 0)
    {
        return socket->GetErrorCode();
    }
    // SO_REUSEADDR has to be on before the socket is bound to a shared port.
    if (!socket->SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &OPTION_ON, sizeof(OPTION_ON)))
    {
        return socket->GetErrorCode();
    }
    if (Broadcast && !socket->SetSockOpt(SOL_SOCKET, SO_BROADCAST, &OPTION_ON, sizeof(OPTION_ON)))
    {
        return socket->GetErrorCode();
    }
    return SUCCESS;
}

KoraEventCode_T RunTaskLife(IOSSFactory* Factory, CTaskPidFile* PidFile, const char* Function,
                            const char* StartReason, const char* EndReason,
                            const std::function<KoraEventCode_T()>& Loop)
{
    if (Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, Function, StartReason);
    if (PidFile != nullptr)
    {
        PidFile->WritePidFile();
    }
    // An empty Loop counts as one that ended with success.
    const KoraEventCode_T result = Loop ? Loop() : SUCCESS;
    if (PidFile != nullptr)
    {
        PidFile->RemovePidFile();
    }
    // Failures that still last are said once more with their counts.
    FlushFailures(Factory);
    Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, Function, EndReason);
    return result;
}
