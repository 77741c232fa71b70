#ifndef LINE_SPLITTER_H
#define LINE_SPLITTER_H

// Lines of a stream that arrives in pieces of any size (typed lines on the
// run command's input, a log another program appends to): a line is given
// once its line end has come, and what came of the next one is kept,
// however long its rest takes. Nothing read is ever dropped, but where a
// longest line is set: a line that grows past it is given at once, cut to
// one byte more than the longest (so that its taker sees it was too long),
// and its rest up to its line end is dropped. A line without an end then
// holds no more than that.

#include <cstddef>
#include <string>
#include <vector>

class CLineSplitter
{
public:
    // LongestLine 0: no limit.
    explicit CLineSplitter(size_t LongestLine = 0) : m_Longest(LongestLine) {}

    // Adds the Size bytes at Bytes; the lines they complete are appended to
    // *Lines, without their line ends.
    void Add(const char* Bytes, size_t Size, std::vector<std::string>* Lines);
    // The start of a line whose end has not come (empty: none), taken out.
    std::string TakeRest();

private:
    size_t m_Longest;
    bool m_Dropping = false;  // in the rest of a line given cut
    std::string m_Rest;
};

#endif
