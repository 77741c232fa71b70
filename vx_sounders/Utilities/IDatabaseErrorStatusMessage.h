#ifndef IDATABASE_ERROR_STATUS_MESSAGE_H
#define IDATABASE_ERROR_STATUS_MESSAGE_H

#include "KoraEventCode.h"

#include <cstdint>

// The event reporter's view of the unit's error-status word.
class IDatabaseErrorStatusMessage
{
public:
    virtual ~IDatabaseErrorStatusMessage() = default;

    // Store the word and persist it.
    virtual KoraEventCode_T SetErrorStatus(uint32_t Status) = 0;
    // The current word, re-read from where it is kept.
    virtual uint32_t GetErrorStatus() = 0;
};

#endif
