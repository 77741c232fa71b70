#ifndef PIPE_SENDER_H
#define PIPE_SENDER_H

#include "IOSSFile.h"
#include "KoraEventCode.h"
#include "PipeCommands.h"

#include <memory>

class IOSSFactory;

namespace PipeSender
{

// Opens the task pipe at Path with Flags, never blocking and never through
// a link: anything at Path that is not a FIFO (a link, a regular file, a
// directory, a device) is refused with a level-3 line "Pipe is a link or not
// a FIFO, refused <path>" and its open's errno (ELOOP, EISDIR ...) or EINVAL,
// and Pipe is left empty. A lock another sender holds on the pipe (-140: a
// write-only open holds it while its command goes in) is waited out for
// up to CRecordLockWait::MOMENT_MS; -140 only where it lasts past that.
// Otherwise the open's error code (0 on success).
KoraEventCode_T OpenFifo(IOSSFactory* Factory, const char* Path, int Flags, std::unique_ptr<IOSSFile>& Pipe);

// Writes Text with its NUL in one non-blocking write to the FIFO whose path
// is the value of the environment variable VariableName, opened with
// OpenFlags (PIPE_TO_READER_FLAGS: only while a reader holds it). Returns 0,
// the errno of the failed open or write (2 no such FIFO, 6 no reader, 11
// pipe full, -140 another sender's lock held past a moment's wait), -133
// when the variable is not set, -109 when the write was
// cut short; a path that is not a FIFO is refused as OpenFifo says and
// nothing is written.
KoraEventCode_T Send(IOSSFactory* Factory, const char* VariableName, const char* Text,
                     int OpenFlags = PIPE_OPEN_FLAGS);

}

#endif
