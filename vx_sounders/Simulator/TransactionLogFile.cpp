#include "TransactionLogFile.h"

#include "FileFaults.h"
#include "FileOpen.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

bool SameFile(const struct stat& One, const struct stat& Other)
{
    return One.st_dev == Other.st_dev && One.st_ino == Other.st_ino;
}

// Where the last line of the Size bytes at Text starts: after their last
// line end (0: none).
size_t LastLineStart(const char* Text, size_t Size)
{
    while (Size > 0 && Text[Size - 1] != '\n')
    {
        --Size;
    }
    return Size;
}

// The bytes of the line that starts Text, its line end included (all of
// them where none has come).
size_t LineLength(const char* Text, size_t Size)
{
    const void* end = std::memchr(Text, '\n', Size);
    return end == nullptr ? Size : static_cast<size_t>(static_cast<const char*>(end) - Text) + 1;
}

}

CTransactionLogFile::~CTransactionLogFile()
{
    Close();
}

void CTransactionLogFile::Close()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

std::string CTransactionLogFile::MovedName(const std::string& Path)
{
    return Path + ".1";
}

int CTransactionLogFile::OpenAppending(const std::string& Path, std::string* Error)
{
    // A path from the command line: appended to as a regular file of one
    // name only, never through a link or into a FIFO.
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        if (Error != nullptr)
        {
            const FileIO::Refusal_T refusal = FileIO::RefusalOf(FileIO::KIND_REGULAR, opened.m_Error);
            *Error = refusal != FileIO::NOT_REFUSED
                         ? FileIO::RefusalText("Log file", refusal, FileIO::KIND_REGULAR) + " " + Path
                         : Path + ": " + std::strerror(opened.m_Error);
        }
        return -1;
    }
    return opened.m_Fd.Release();
}

bool CTransactionLogFile::Open(const std::string& Path, std::string* Error, off_t LimitBytes)
{
    const int fd = OpenAppending(Path, Error);
    if (fd < 0)
    {
        return false;
    }
    Close();
    m_Fd = fd;
    m_Path = Path;
    m_Limit = LimitBytes;
    return true;
}

void CTransactionLogFile::WriteLine(const std::string& Text)
{
    const std::string line = Text + "\n";
    Write(line.data(), line.size());
}

void CTransactionLogFile::Write(const char* Text, size_t Size)
{
    size_t at = 0;
    if (m_Fd >= 0 && m_Dropping && Size > 0)
    {
        // The rest of a line that could not be written.
        at = LineLength(Text, Size);
        m_Dropping = Text[at - 1] != '\n';
    }
    while (m_Fd >= 0 && at < Size)
    {
        const char* from = Text + at;
        const size_t left = Size - at;
        size_t stretch = LineLength(from, left);
        if (!m_InLine)
        {
            // Whole lines while they fit (at least one).
            const off_t room = MakeRoomFor(stretch);
            while (stretch < left)
            {
                const size_t next = LineLength(from + stretch, left - stretch);
                if (static_cast<off_t>(stretch + next) > room)
                {
                    break;
                }
                stretch += next;
            }
        }
        Append(from, stretch);
        at += stretch;
    }
}

off_t CTransactionLogFile::MakeRoomFor(size_t Size)
{
    struct stat held;
    struct stat named;
    if (::fstat(m_Fd, &held) != 0)
    {
        return m_Limit;
    }
    if (::stat(m_Path.c_str(), &named) != 0 || !SameFile(held, named) ||
        (held.st_size > 0 && held.st_size + static_cast<off_t>(Size) > m_Limit))
    {
        MoveAside();
        if (::fstat(m_Fd, &held) != 0)
        {
            return m_Limit;
        }
    }
    return m_Limit - held.st_size;
}

void CTransactionLogFile::Append(const char* Text, size_t Size)
{
    const bool inLine = m_InLine;
    int error = 0;
    if (m_Torn)
    {
        // The line a failed write left without its end gets it first.
        const char end = '\n';
        if (RetryIO::Write(m_Fd, &end, 1, RetryIO::AT_POSITION, error) == 1)
        {
            m_Torn = false;
        }
    }
    const size_t out = error == 0 ? RetryIO::Write(m_Fd, Text, Size, RetryIO::AT_POSITION, error) : 0;
    if (error == 0)
    {
        m_InLine = Text[Size - 1] != '\n';
        const size_t lineStart = LastLineStart(Text, Size);
        m_InLineBytes = (lineStart == 0 ? m_InLineBytes : 0) + (Size - lineStart);
        if (m_Failing)
        {
            m_Failing = false;
            Say(m_Path + ": written again; " + std::to_string(m_LostLines) + " lines were lost");
        }
        return;
    }
    // What went out past its last whole line (with the start of that line
    // written before) is taken back, where nothing was written after it;
    // otherwise that line gets its end before the next one.
    const size_t whole = LastLineStart(Text, out);
    const off_t back = static_cast<off_t>(out - whole) + (whole == 0 && inLine ? m_InLineBytes : 0);
    bool ended = whole > 0 || !inLine;
    if (back > 0)
    {
        struct stat held;
        const off_t end = ::lseek(m_Fd, 0, SEEK_CUR);
        ended = end >= back && ::fstat(m_Fd, &held) == 0 && held.st_size == end &&
                FileFaults::Truncate(m_Fd, end - back) == 0;
    }
    m_Torn = m_Torn || !ended;
    m_InLine = false;
    m_InLineBytes = 0;
    m_Dropping = Text[Size - 1] != '\n';
    uint64_t lost = m_Dropping ? 1 : 0;
    for (size_t i = whole; i < Size; ++i)
    {
        lost += Text[i] == '\n' ? 1 : 0;
    }
    m_LostLines = (m_Failing ? m_LostLines : 0) + lost;
    if (!m_Failing)
    {
        m_Failing = true;
        Say(m_Path + ": cannot be written (" + std::strerror(error) + "): its lines are lost until it can");
    }
}

void CTransactionLogFile::Say(const std::string& Line) const
{
    if (m_Report)
    {
        m_Report(Line);
        return;
    }
    const std::string text = Line + "\n";
    int error = 0;
    RetryIO::Write(2, text.data(), text.size(), RetryIO::AT_POSITION, error);
}

void CTransactionLogFile::MoveAside()
{
    // Under the lock, the file is moved only while the path still names it:
    // of two writers that reach the limit, one moves it.
    if (FileFaults::Flock(m_Fd, LOCK_EX) == 0)
    {
        struct stat held;
        struct stat named;
        if (::fstat(m_Fd, &held) == 0 && ::stat(m_Path.c_str(), &named) == 0 && SameFile(held, named) &&
            held.st_size > 0)
        {
            FileFaults::Rename(m_Path.c_str(), MovedName(m_Path).c_str());
        }
    }
    // The file now at the path (made when missing); the old one stays in
    // use when none can be opened, and its lock goes with its descriptor.
    const int fd = OpenAppending(m_Path, nullptr);
    if (fd >= 0)
    {
        Close();
        m_Fd = fd;
        m_Torn = false;
        m_InLineBytes = 0;
        ++m_Moves;
    }
    else
    {
        FileFaults::Flock(m_Fd, LOCK_UN);
    }
}
