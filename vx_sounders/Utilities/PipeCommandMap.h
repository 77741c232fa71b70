#ifndef PIPE_COMMAND_MAP_H
#define PIPE_COMMAND_MAP_H

#include "ByteBuffer.h"

// Decoder of pipe messages: the id of the command word a message begins with.
class CPipeCommandMap
{
public:
    CPipeCommandMap() = default;
    virtual ~CPipeCommandMap() = default;

    // Id of the word that begins the NUL-terminated Text (anything may
    // follow the word), or -1 when none does or Text is null.
    int GetCommandId(const char* Text) const;

    // As above for a received message, never looking past its size, so a
    // message that was cut short without its NUL is still read safely.
    int GetCommandId(const Buffer_Bytes_T* Message) const;
};

#endif
