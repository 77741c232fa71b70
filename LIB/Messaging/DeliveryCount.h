#ifndef MESSLANE_DELIVERY_COUNT_H
#define MESSLANE_DELIVERY_COUNT_H

// CDeliveryCount: what became of the messages handed over to one broker,
// counted for their owner over all the connections it makes to it (a broker
// session drops a connection and makes another): how many await the
// broker's settlement now, and how many were lost with a connection (handed
// over, and the connection gone before the broker settled them, or before
// they were even sent). Nothing is kept of the messages themselves: a
// message is never sent again by the library, only its owner can tell it
// again, and it learns here when to.

#include <stdint.h>

#include <mutex>

class CDeliveryCount
{
public:
    struct State_T
    {
        uint64_t m_Unsettled;  // handed over, not yet settled or lost
        uint64_t m_Lost;       // lost with a connection so far
    };
    enum Outcome_T
    {
        OUTCOME_PENDING,  // not known yet
        OUTCOME_TAKEN,    // the broker settled every one of them
        OUTCOME_LOST,     // one of them may have been lost
    };

    State_T State() const
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_State;
    }
    void Handed()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        ++m_State.m_Unsettled;
    }
    // One handed over was settled by the broker, or taken back before it
    // went (its sender was told it failed).
    void Settled()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_State.m_Unsettled > 0)
        {
            --m_State.m_Unsettled;
        }
    }
    // Count of those handed over went with their connection.
    void Lost(uint64_t Count)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        const uint64_t lost = Count < m_State.m_Unsettled ? Count : m_State.m_Unsettled;
        m_State.m_Unsettled -= lost;
        m_State.m_Lost += lost;
    }

    // What became of the messages handed over after Before was read, as Now
    // says. Before is read before the send: the loss of what it hands over
    // may be counted as soon as the send returns. Lost when any message was
    // lost since, though it may have been one handed over earlier (telling
    // again is the safe side); taken when none was and none awaits the
    // broker; else not known yet.
    static Outcome_T Outcome(const State_T& Before, const State_T& Now)
    {
        if (Now.m_Lost != Before.m_Lost)
        {
            return OUTCOME_LOST;
        }
        return Now.m_Unsettled == 0 ? OUTCOME_TAKEN : OUTCOME_PENDING;
    }

private:
    mutable std::mutex m_Lock;
    State_T m_State = {0, 0};
};

#endif
