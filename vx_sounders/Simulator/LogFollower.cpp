/*
 * Reads what a log gained since the last look and turns it into whole lines. NewLines opens the
 * path if no file is held, reads on from m_Offset through the splitter, then compares the held
 * file with the one now at the path and switches when they differ. Offset and splitter state
 * belong to the held file, so they must be reset together.
 */
#include "LogFollower.h"

#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

CLogFollower::~CLogFollower()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
    }
}

// m_Fd is initialised before m_Offset and m_Splitter, which depend on it: if duplicating fails,
// the copy starts with no file, offset 0 and no partial line.
CLogFollower::CLogFollower(const CLogFollower& Other)
    : m_Path(Other.m_Path), m_Fd(Other.m_Fd >= 0 ? ::fcntl(Other.m_Fd, F_DUPFD_CLOEXEC, 0) : -1),
      m_Offset(m_Fd >= 0 ? Other.m_Offset : 0), m_Splitter(m_Fd >= 0 ? Other.m_Splitter : CLineSplitter())
{
}

CLogFollower& CLogFollower::operator=(const CLogFollower& Other)
{
    if (this != &Other)
    {
        CLogFollower copy(Other);
        std::swap(m_Path, copy.m_Path);
        std::swap(m_Fd, copy.m_Fd);
        std::swap(m_Offset, copy.m_Offset);
        std::swap(m_Splitter, copy.m_Splitter);
    }
    return *this;
}

std::vector<std::string> CLogFollower::NewLines()
{
    std::vector<std::string> lines;
    NewLines(&lines);
    return lines;
}

void CLogFollower::NewLines(std::vector<std::string>* Lines)
{
    if (m_Fd < 0)
    {
        Reopen();
    }
    if (m_Fd < 0)
    {
        return;
    }
    struct stat held;
    struct stat named;
    const bool looked = ::fstat(m_Fd, &held) == 0;
    if (looked && held.st_size < m_Offset)
    {
        m_Offset = 0;
        m_Splitter.TakeRest();
    }
    ReadOn(Lines);
    if (!looked || ::stat(m_Path.c_str(), &named) != 0 || (held.st_dev == named.st_dev && held.st_ino == named.st_ino))
    {
        return;
    }
    // Another file at the path: what its writer added to the old one
    // before the move, then the new one. A line the old one left without
    // an end has none.
    ReadOn(Lines);
    // Without this the old file's unfinished line would be joined to the first line of the new
    // one.
    m_Splitter.TakeRest();
    Reopen();
    ReadOn(Lines);
}

void CLogFollower::ReadOn(std::vector<std::string>* Lines)
{
    char buffer[16384];
    size_t got = sizeof(buffer);
    // A full buffer means more may follow; a short read ends the look. Exactly 16384 new bytes
    // cost a second read that gets 0.
    while (m_Fd >= 0 && got == sizeof(buffer))
    {
        int error = 0;
        got = RetryIO::Read(m_Fd, buffer, sizeof(buffer), m_Offset, error);
        m_Offset += static_cast<off_t>(got);
        m_Splitter.Add(buffer, got, Lines);
    }
}

void CLogFollower::Reopen()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
    }
    // Never a FIFO waited on.
    m_Fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    m_Offset = 0;
}
