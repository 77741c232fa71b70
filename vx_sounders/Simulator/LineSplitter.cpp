/*
 * Cuts a byte stream that comes in arbitrary pieces into lines: Add carries an unfinished line
 * over from call to call in m_Rest, and TakeRest hands that remainder out and ends any dropping.
 */
#include "LineSplitter.h"

#include <algorithm>

void CLineSplitter::Add(const char* Bytes, size_t Size, std::vector<std::string>* Lines)
{
    const char* const end = Bytes + Size;
    const char* from = Bytes;
    while (from != end)
    {
        const char* const newline = std::find(from, end, '\n');
        const size_t length = static_cast<size_t>(newline - from);
        // With a longest line of 5, "abc" held and "defg" arriving, 3 + 4 exceeds 5, so 5 + 1 - 3
        // = 3 bytes are taken and "abcdef" is given.
        if (m_Dropping)
        {
        }
        else if (m_Longest > 0 && m_Rest.size() + length > m_Longest)
        {
            // m_Rest never holds more than the longest line.
            m_Rest.append(from, m_Longest + 1 - m_Rest.size());
            Lines->push_back(std::move(m_Rest));
            m_Rest.clear();
            m_Dropping = true;
        }
        else
        {
            m_Rest.append(from, newline);
            if (newline != end)
            {
                Lines->push_back(std::move(m_Rest));
                m_Rest.clear();
            }
        }
        if (newline == end)
        {
            return;
        }
        m_Dropping = false;
        from = newline + 1;
    }
}

std::string CLineSplitter::TakeRest()
{
    std::string rest;
    rest.swap(m_Rest);
    m_Dropping = false;
    return rest;
}
