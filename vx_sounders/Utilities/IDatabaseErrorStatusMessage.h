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

    // Sets SetBits and then clears ClearBits in the stored word as one
    // indivisible step, so tasks changing different bits at the same time
    // all keep their change. The error-status record overrides this with a
    // locked read-modify-write; this fallback (get, then set) is not
    // indivisible across processes.
    virtual KoraEventCode_T UpdateErrorStatus(uint32_t SetBits, uint32_t ClearBits)
    {
        return SetErrorStatus((GetErrorStatus() | SetBits) & ~ClearBits);
    }
};

#endif
