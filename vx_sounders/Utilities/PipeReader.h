#ifndef PIPE_READER_H
#define PIPE_READER_H

#include "ByteBuffer.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <cstdint>

// Reads one message at a time from a task's non-blocking command pipe.
class CPipeReader
{
public:
    CPipeReader() = default;
    virtual ~CPipeReader() = default;

    // Reads byte by byte up to and including Terminator, so bytes of the
    // next message stay in the pipe. At most the buffer's capacity is
    // stored and the buffer's size becomes the count stored. Returns 0, 11
    // when nothing was waiting, -108 when the message filled the buffer
    // (its remaining bytes up to its terminator are read and dropped, so
    // they are never taken for the next message), or the read's errno.
    KoraEventCode_T Read(IOSSFile* Pipe, Buffer_Bytes_T* Buffer, uint8_t Terminator) const;
};

#endif
