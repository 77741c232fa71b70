#include "TaskRunner.h"

#include "EventCodes.h"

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

}

int RunKoraTask(IOSSFactory* Factory, IKoraTask* Task, const KoraTaskStartOptions_T& Options)
{
    if (Factory == nullptr)
    {
        return EXIT_FAILED;
    }
    const std::string function = Factory->GetTaskName() + "::main";
    if (Task == nullptr)
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, NO_FACTORY_PRESENT, function.c_str(), "no task object");
        return EXIT_FAILED;
    }
    const KoraEventCode_T constructionStatus = Task->GetErrorCode();
    if (constructionStatus != SUCCESS)
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, constructionStatus, function.c_str(), "task construction failed");
        return EXIT_FAILED;
    }

    // Whatever is still buffered would otherwise be printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, errno, function.c_str(), "failed to fork the task");
        return EXIT_FAILED;
    }
    if (child == 0)
    {
        Task->Start(0);
        return EXIT_OK;
    }

    CTaskPidFile waiter(Factory, nullptr);
    waiter.SetWaitSchedule(Options.m_PidWaitIntervalMs, Options.m_PidWaitAttempts);
    if (!waiter.WaitForPidFile(static_cast<int>(child)))
    {
        Factory->SendEvent(EVENT_LEVEL_ERROR, NO_PID_FOUND_CODE, function.c_str(), "No PID found");
        return EXIT_FAILED;
    }
    return EXIT_OK;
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
    const KoraEventCode_T result = Loop ? Loop() : SUCCESS;
    if (PidFile != nullptr)
    {
        PidFile->RemovePidFile();
    }
    Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, Function, EndReason);
    return result;
}
