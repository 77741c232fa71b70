// The smallest sounder task: a task object on the shared start sequence and
// command loop, with no work of its own. Tests start it as a real process.
//
// Usage: skeleton_task [--pid-wait-ms N] [--pid-wait-attempts N]
//                      [--task-name NAME] [--pipe-variable VARIABLE]
// Its pipe is the FIFO named by IPC_SKELETON_TASK (or VARIABLE); several
// skeletons with names and pipes of their own stand for a set of tasks.

#include "EventCodes.h"
#include "FileSizeSignal.h"
#include "KoraTask.h"
#include "OSSLinuxFactory.h"
#include "PipeCommands.h"
#include "TaskCommandLoop.h"
#include "TaskPidFile.h"
#include "TaskRunner.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

const char* SKELETON_PIPE_VARIABLE = "IPC_SKELETON_TASK";
const char* SKELETON_TASK_NAME = "SkeletonTask";
const char* const SKELETON_FUNCTION = "SkeletonTask::Start";
const int COMMAND_POLL_TIMEOUT_MS = 500;

class CSkeletonTask : public IKoraTask, public ITaskCommandHandler
{
public:
    explicit CSkeletonTask(IOSSFactory* Factory)
        : m_Factory(Factory), m_ErrorCode(SUCCESS), m_CommandLoop(Factory, this, SKELETON_FUNCTION)
    {
        if (m_Factory == nullptr)
        {
            m_ErrorCode = NO_FACTORY_PRESENT;
            return;
        }
        m_Factory->SetTaskName(SKELETON_TASK_NAME);
        const char* pipePath = m_Factory->GetEnv(SKELETON_PIPE_VARIABLE);
        if (pipePath == nullptr)
        {
            m_ErrorCode = NO_ENVIRONMENT_VARIABLE_FOUND;
            return;
        }
        m_Pipe.reset(m_Factory->CreatePipe(pipePath, PIPE_OPEN_FLAGS));
        if (!m_Pipe || m_Pipe->GetErrorCode() != 0)
        {
            m_ErrorCode = m_Pipe ? m_Pipe->GetErrorCode() : PIPE_OPEN_FAILURE;
            return;
        }
        m_PidFile.reset(new CTaskPidFile(m_Factory, SKELETON_PIPE_VARIABLE));
    }

    KoraEventCode_T Start(int) override
    {
        return RunTaskLife(m_Factory, m_PidFile.get(), SKELETON_FUNCTION, "Skeleton Task starting",
                           "Skeleton Task ending",
                           [this]() { return m_CommandLoop.Run(m_Pipe.get(), COMMAND_POLL_TIMEOUT_MS); });
    }

    KoraEventCode_T GetErrorCode() const override { return m_ErrorCode; }

    // No commands of its own beyond liveness and shutdown.
    KoraEventCode_T HandleCommand(int, const char*) override { return PIPE_COMMAND_UNKNOWN; }

private:
    IOSSFactory* m_Factory;
    KoraEventCode_T m_ErrorCode;
    std::unique_ptr<IOSSFile> m_Pipe;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    CTaskCommandLoop m_CommandLoop;
};

bool ReadUnsigned(const char* Text, unsigned int* Value)
{
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(Text, &end, 10);
    if (end == Text || *end != '\0' || parsed > 1000000UL)
    {
        return false;
    }
    *Value = static_cast<unsigned int>(parsed);
    return true;
}

}

int main(int argc, char** argv)
{
    FileIO::IgnoreFileSizeSignal();
    KoraTaskStartOptions_T options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        bool ok = false;
        if (std::strcmp(argv[i], "--pid-wait-ms") == 0)
        {
            ok = ReadUnsigned(argv[i + 1], &options.m_PidWaitIntervalMs);
        }
        else if (std::strcmp(argv[i], "--pid-wait-attempts") == 0)
        {
            ok = ReadUnsigned(argv[i + 1], &options.m_PidWaitAttempts);
        }
        else if (std::strcmp(argv[i], "--task-name") == 0)
        {
            SKELETON_TASK_NAME = argv[i + 1];
            ok = true;
        }
        else if (std::strcmp(argv[i], "--pipe-variable") == 0)
        {
            SKELETON_PIPE_VARIABLE = argv[i + 1];
            ok = true;
        }
        if (!ok)
        {
            return 2;
        }
    }

    COSSLinuxFactory factory;
    CSkeletonTask task(&factory);
    return RunKoraTask(&factory, &task, options);
}
