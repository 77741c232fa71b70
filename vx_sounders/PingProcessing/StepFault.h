#ifndef STEP_FAULT_H
#define STEP_FAULT_H

// A step that cannot compute its value (a speed of sound or frequency of 0)
// keeps the previous value and reports once, when the fault begins; it
// reports again only after one good computation. Without this a unit with
// no transducer would log the same line on every ping.

#include "EventCodes.h"
#include "IOSSFactory.h"

#include <cerrno>

class CStepFault
{
public:
    void Report(IOSSFactory* Factory, const char* Function, const char* Reason)
    {
        if (!m_Active && Factory != nullptr)
        {
            Factory->SendEvent(EVENT_LEVEL_WARNING, EINVAL, Function, Reason);
        }
        m_Active = true;
    }
    void Clear() { m_Active = false; }
    bool IsActive() const { return m_Active; }

private:
    bool m_Active = false;
};

#endif
