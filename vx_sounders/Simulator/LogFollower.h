#ifndef LOG_FOLLOWER_H
#define LOG_FOLLOWER_H

// Follows a log that another program appends to (a task's, the
// simulator's): each look gives the lines completed since the last one, a
// line still being written waiting for its end. A file that became shorter
// than what was read is followed afresh from its start; a missing one gives
// nothing yet.

#include "LineReader.h"

#include <sys/types.h>

#include <string>
#include <vector>

class CLogFollower
{
public:
    explicit CLogFollower(const std::string& Path) : m_Path(Path) {}

    const std::string& Path() const { return m_Path; }

    // The lines completed since the last look are appended to *Lines.
    void NewLines(std::vector<std::string>* Lines);

private:
    std::string m_Path;
    off_t m_Offset = 0;  // read up to here
    CLineSplitter m_Splitter;
};

#endif
