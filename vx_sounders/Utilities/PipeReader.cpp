#include "PipeReader.h"

#include "EventCodes.h"

#include <cerrno>

namespace
{

// Outcome of reading one byte: a byte, no more bytes waiting (empty pipe or
// end of file), or a read error.
enum ByteRead_T { BYTE_READ, BYTE_NONE_WAITING, BYTE_ERROR };

ByteRead_T ReadByte(IOSSFile* Pipe, uint8_t* Byte, int* Error)
{
    Buffer_Bytes_T one(Byte, 1);
    if (!Pipe->Read(&one))
    {
        *Error = Pipe->GetErrorCode();
        return *Error == EAGAIN ? BYTE_NONE_WAITING : BYTE_ERROR;
    }
    if (one.size() == 0)
    {
        *Error = EAGAIN;
        return BYTE_NONE_WAITING;
    }
    return BYTE_READ;
}

}

KoraEventCode_T CPipeReader::Read(IOSSFile* Pipe, Buffer_Bytes_T* Buffer, uint8_t Terminator) const
{
    if (Pipe == nullptr || Buffer == nullptr || Buffer->data() == nullptr || Buffer->capacity() == 0)
    {
        return EINVAL;
    }
    uint8_t* data = Buffer->data();
    const size_t limit = Buffer->capacity();
    size_t count = 0;
    KoraEventCode_T result = SUCCESS;

    for (;;)
    {
        uint8_t byte = 0;
        int error = 0;
        const ByteRead_T outcome = ReadByte(Pipe, &byte, &error);
        if (outcome != BYTE_READ)
        {
            result = (outcome == BYTE_NONE_WAITING && count > 0) ? SUCCESS : error;
            break;
        }
        data[count++] = byte;
        // The size test comes first: a message needs room for its terminator
        // with one byte to spare, so 510 characters and a NUL is the longest
        // that fits the 512-byte pipe buffer.
        if (count >= limit)
        {
            result = PIPE_MESSAGE_TOO_LONG;
            if (byte != Terminator)
            {
                // Drop the rest of this message; bytes after its terminator
                // belong to the next message and stay in the pipe.
                for (;;)
                {
                    uint8_t dropped = 0;
                    int ignored = 0;
                    if (ReadByte(Pipe, &dropped, &ignored) != BYTE_READ || dropped == Terminator)
                    {
                        break;
                    }
                }
            }
            break;
        }
        if (byte == Terminator)
        {
            break;
        }
    }
    Buffer->size(count);
    return result;
}
