#ifndef STEP_FAULT_H
#define STEP_FAULT_H

// A step that cannot compute its value (a speed of sound or frequency of 0)
// keeps the previous value and reports once, when the fault begins; it
// reports again only after one good computation. Without this a unit with
// no transducer would log the same line on every ping.
//
// The VX100 and Lumeko steps serve both channels of their task with one
// object, so each channel (Source) has an episode of its own: a channel
// whose element is missing is not reported again on every ping because the
// other channel computed in between. The other families pass no source.

#include "EventCodes.h"
#include "IOSSFactory.h"

#include <cerrno>
#include <cstdint>

class CStepFault
{
public:
    void Report(IOSSFactory* Factory, const char* Function, const char* Reason, unsigned Source = 0)
    {
        if ((m_Active & Bit(Source)) == 0 && Factory != nullptr)
        {
            Factory->SendEvent(EVENT_LEVEL_WARNING, EINVAL, Function, Reason);
        }
        m_Active |= Bit(Source);
    }
    void Clear(unsigned Source = 0) { m_Active &= ~Bit(Source); }
    bool IsActive(unsigned Source = 0) const { return (m_Active & Bit(Source)) != 0; }

private:
    static uint32_t Bit(unsigned Source) { return uint32_t(1) << (Source % 32u); }

    uint32_t m_Active = 0;  // one bit per source
};

#endif
