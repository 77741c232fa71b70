#include "PipeSender.h"

#include "EventCodes.h"
#include "FileRefusal.h"
#include "IOSSFactory.h"
#include "PipeCommands.h"
#include "RecordLockWait.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace PipeSender
{

KoraEventCode_T OpenFifo(IOSSFactory* Factory, const char* Path, int Flags, std::unique_ptr<IOSSFile>& Pipe)
{
    Pipe.reset();
    if (Factory == nullptr || Path == nullptr)
    {
        return EINVAL;
    }
    // A pipe path comes from the environment or a PID file: a regular file
    // or device there must not take our text, and nothing may block us.
    // A write-only open holds the pipe's write lock while its one command
    // goes in, and any open meets it: another sender's moment is waited
    // out, never taken for a pipe that cannot be written (the reader's
    // own open at its start included).
    const KoraEventCode_T code = CRecordLockWait::Moment([&]() -> KoraEventCode_T {
        Pipe.reset(Factory->CreatePipe(Path, Flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | OSS_FIFO_ONLY));
        // An object without a descriptor of its own (a test's stand-in) passes.
        return Pipe ? Pipe->GetErrorCode() : PIPE_OPEN_FAILURE;
    });
    if (!Pipe)
    {
        return PIPE_OPEN_FAILURE;
    }
    // Missing, no reader, full, locked: the caller reports those. A refusal
    // carries its own code, never one of ours: the report of one of those
    // may send to a pipe again (the LED task's), which must not come back
    // here. Sent to at every pass: a refusal is said once a spell.
    CRefusalSpell(Factory, "PipeSender::OpenFifo", "Pipe", FileIO::KIND_FIFO).Note(Path, code);
    if (code == 0)
    {
        return SUCCESS;
    }
    Pipe.reset();
    return code;
}

KoraEventCode_T Send(IOSSFactory* Factory, const char* VariableName, const char* Text, int OpenFlags)
{
    if (Factory == nullptr || VariableName == nullptr || Text == nullptr)
    {
        return EINVAL;
    }
    const char* path = Factory->GetEnv(VariableName);
    if (path == nullptr)
    {
        std::printf("PipeSender::Send() PipePath is '%s'; Not the name of a valid Environment Variable or it is "
                    "not set\n",
                    VariableName);
        std::fflush(stdout);
        return NO_ENVIRONMENT_VARIABLE_FOUND;
    }

    std::unique_ptr<IOSSFile> pipe;
    const KoraEventCode_T opened = OpenFifo(Factory, path, OpenFlags, pipe);
    if (opened != SUCCESS)
    {
        return opened;
    }

    // The NUL goes too: it ends the message at the reader.
    const size_t length = std::strlen(Text) + 1;
    std::vector<uint8_t> bytes(Text, Text + length);
    Buffer_Bytes_T buffer(bytes.data(), length);
    if (!pipe->Write(&buffer))
    {
        return pipe->GetErrorCode();
    }
    if (buffer.size() != length)
    {
        return FAILED_TO_SEND_ALL_DATA;
    }
    return SUCCESS;
}

}
