#ifndef LOG_FOLLOWER_H
#define LOG_FOLLOWER_H

// Follows a log that another program appends to (a task's, the
// simulator's transaction log): each look gives the lines completed since
// the last one, a line still being written waiting for its end, so a test
// that looks at every message pays for what the log grew by, not for all
// of it again. The file is held open between looks: one moved aside at its
// limit (CTransactionLogFile) or replaced is read to its end, then the file
// at the path from its start, so no line is lost or given twice. A file
// that became shorter than what was read is followed afresh from its start;
// a missing one gives nothing yet.

#include "LineSplitter.h"

#include <sys/types.h>

#include <string>
#include <vector>

class CLogFollower
{
public:
    explicit CLogFollower(const std::string& Path) : m_Path(Path) {}
    ~CLogFollower();
    // A copy follows on from where the original stands, on a descriptor of
    // its own.
    CLogFollower(const CLogFollower& Other);
    CLogFollower& operator=(const CLogFollower& Other);

    const std::string& Path() const { return m_Path; }

    // The lines completed since the last look are appended to *Lines.
    void NewLines(std::vector<std::string>* Lines);
    // The same, returned.
    std::vector<std::string> NewLines();

private:
    // What the file held has beyond m_Offset, into *Lines.
    void ReadOn(std::vector<std::string>* Lines);
    // Follows the file now at the path (if any) from its start.
    void Reopen();

    std::string m_Path;
    int m_Fd = -1;
    off_t m_Offset = 0;  // read up to here
    CLineSplitter m_Splitter;
};

#endif
