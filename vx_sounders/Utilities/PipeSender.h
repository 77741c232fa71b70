#ifndef PIPE_SENDER_H
#define PIPE_SENDER_H

#include "KoraEventCode.h"
#include "PipeCommands.h"

class IOSSFactory;

namespace PipeSender
{

// Writes Text with its NUL in one non-blocking write to the FIFO whose path
// is the value of the environment variable VariableName, opened with
// OpenFlags (PIPE_TO_READER_FLAGS: only while a reader holds it). Returns 0,
// the errno of the failed open or write (2 no such FIFO, 6 no reader, 11
// pipe full), -133 when the variable is not set, -109 when the write was
// cut short.
KoraEventCode_T Send(IOSSFactory* Factory, const char* VariableName, const char* Text,
                     int OpenFlags = PIPE_OPEN_FLAGS);

}

#endif
