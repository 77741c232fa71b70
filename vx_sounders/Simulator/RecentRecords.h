#ifndef RECENT_RECORDS_H
#define RECENT_RECORDS_H

// The newest entries of a simulated front end's record of what it took and
// sent, at most a fixed number of them: a front end that serves a run for
// days holds a bounded memory, and a test, which looks at what its link has
// just done, finds it there.

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

template <typename T>
class CRecentRecords
{
public:
    // More than any test's whole look at a front end (its frames and
    // replies, or packets, polls and requests), about a megabyte of them.
    static constexpr size_t DEFAULT_CAPACITY = 16384;

    explicit CRecentRecords(size_t Capacity = DEFAULT_CAPACITY) : m_Capacity(Capacity) {}

    // Adds Record, the oldest going when the capacity is reached.
    void Add(T Record)
    {
        if (m_Kept.size() >= m_Capacity)
        {
            m_Kept.pop_front();
        }
        m_Kept.push_back(std::move(Record));
    }

    const std::deque<T>& Kept() const { return m_Kept; }
    std::vector<T> Copy() const { return std::vector<T>(m_Kept.begin(), m_Kept.end()); }
    void Clear() { m_Kept.clear(); }

private:
    size_t m_Capacity;
    std::deque<T> m_Kept;
};

#endif
