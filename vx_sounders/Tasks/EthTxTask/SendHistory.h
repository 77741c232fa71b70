#ifndef SEND_HISTORY_H
#define SEND_HISTORY_H

#include <cstdint>
#include <ctime>
#include <map>

// When each message of the transmit task was last attempted, by key
// (message id shifted left by 8, OR the ping index), in whole seconds of a
// clock that never steps back: an unforced send goes out at most once per
// key and second, and setting the wall clock back silences nothing.
class CSendHistory
{
public:
    static uint32_t Key(uint32_t MessageId, uint8_t PingIndex)
    {
        return (MessageId << 8) | PingIndex;
    }

    // True when Key was attempted in second Now or later.
    bool AttemptedSince(uint32_t Key, time_t Now) const
    {
        const std::map<uint32_t, time_t>::const_iterator entry = m_LastAttempt.find(Key);
        return entry != m_LastAttempt.end() && entry->second >= Now;
    }

    void Record(uint32_t Key, time_t Now) { m_LastAttempt[Key] = Now; }

    size_t Size() const { return m_LastAttempt.size(); }

private:
    std::map<uint32_t, time_t> m_LastAttempt;  // at most 43 keys
};

#endif
