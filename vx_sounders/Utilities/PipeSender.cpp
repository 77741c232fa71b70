#include "PipeSender.h"

#include "EventCodes.h"
#include "IOSSFactory.h"
#include "PipeCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace PipeSender
{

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

    std::unique_ptr<IOSSFile> pipe(Factory->CreatePipe(path, OpenFlags));
    if (!pipe)
    {
        return PIPE_OPEN_FAILURE;
    }
    if (pipe->GetErrorCode() != 0)
    {
        return pipe->GetErrorCode();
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
