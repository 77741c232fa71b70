// libFuzzer target: any bytes written into a task's command pipe (a real
// FIFO), read and dispatched by the shared task command loop message by
// message, as a task's loop does; "Are You Alive?" answers go to the error
// handler's FIFO, which is drained after each input.

#include "FuzzTree.h"
#include "RetryIO.h"
#include "TaskCommandLoop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// The FIFO takes at least this much without a reader draining it.
const size_t PIPE_CAPACITY = 4096;

// Looks at every command's text as a task would, and refuses some ids.
class FuzzHandler : public ITaskCommandHandler
{
public:
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override
    {
        volatile size_t length = Text != nullptr ? std::strlen(Text) : 0;
        (void)length;
        return CommandId % 3 == 0 ? -127 : 0;
    }
};

struct PipeWorld_T
{
    COSSLinuxFactory& m_Factory = vxfuzz::Factory();
    FuzzHandler m_Handler;
    CTaskCommandLoop m_Loop{&m_Factory, &m_Handler, "FuzzTask::Start"};
    std::unique_ptr<IOSSFile> m_Pipe;  // the task's end of its command pipe
    int m_Writer = -1;                 // the senders' end
    int m_ErrorHandler = -1;           // the error handler's end of its pipe
};

int OpenFifo(const std::string& Path, int Flags)
{
    if (::mkfifo(Path.c_str(), 0600) != 0)
    {
        return -1;
    }
    return ::open(Path.c_str(), Flags | O_NONBLOCK | O_CLOEXEC);
}

PipeWorld_T& World()
{
    static PipeWorld_T* world = nullptr;
    if (world == nullptr)
    {
        world = new PipeWorld_T();
        const std::string errorHandler = vxfuzz::TreePath("pid/ErrorHandler.pipe");
        const std::string command = vxfuzz::TreePath("pid/FuzzTask.pipe");
        world->m_ErrorHandler = OpenFifo(errorHandler, O_RDONLY);
        ::setenv("IPC_ERROR_HANDLER_TASK", errorHandler.c_str(), 1);
        if (::mkfifo(command.c_str(), 0600) != 0)
        {
            std::abort();
        }
        world->m_Pipe.reset(world->m_Factory.CreatePipe(command.c_str(), O_RDONLY | O_NONBLOCK));
        world->m_Writer = ::open(command.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (world->m_ErrorHandler < 0 || !world->m_Pipe || world->m_Pipe->GetErrorCode() != 0 || world->m_Writer < 0)
        {
            std::abort();
        }
    }
    return *world;
}

void Drain(int Fd)
{
    char bytes[512];
    while (::read(Fd, bytes, sizeof(bytes)) > 0)
    {
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    PipeWorld_T& world = World();
    int error = 0;
    const size_t written =
        RetryIO::Write(world.m_Writer, Data, Size < PIPE_CAPACITY ? Size : PIPE_CAPACITY, RetryIO::AT_POSITION, error);
    // One message per dispatch: at most one per byte written, and an end
    // once the pipe is empty (11) or the loop is told to end (-135).
    for (size_t message = 0; message <= written; ++message)
    {
        const KoraEventCode_T result = world.m_Loop.ReadAndDispatch(world.m_Pipe.get());
        if (result == EAGAIN || result == -135)
        {
            break;
        }
    }
    Drain(world.m_Pipe->GetFileDescriptor());
    Drain(world.m_ErrorHandler);
    return 0;
}
