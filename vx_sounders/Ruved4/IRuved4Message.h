#ifndef I_RUVED4_MESSAGE_H
#define I_RUVED4_MESSAGE_H

#include "ByteBuffer.h"
#include "KoraEventCode.h"

// One Ruved4 message as the codec sees it: size, decode into its record,
// encode from its record, and the record file's path.
class IRuved4Message
{
public:
    virtual ~IRuved4Message() = default;

    virtual unsigned MessageSize_Bytes() = 0;
    virtual KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) = 0;
    virtual KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) = 0;
    // Null for messages without a record file.
    virtual const char* GetDBFilePath() = 0;
};

#endif
