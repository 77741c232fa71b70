#ifndef PIPE_SENDER_H
#define PIPE_SENDER_H

#include "KoraEventCode.h"

class IOSSFactory;

namespace PipeSender
{

// Writes Text with its NUL in one non-blocking write to the FIFO whose path
// is the value of the environment variable VariableName. Returns 0, the
// errno of the failed open or write (2 no such FIFO, 11 pipe full), -133
// when the variable is not set, -109 when the write was cut short.
KoraEventCode_T Send(IOSSFactory* Factory, const char* VariableName, const char* Text);

}

#endif
