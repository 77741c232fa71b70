#include "RunLock.h"

#include "FileOpen.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{

// A remover may unlink the path between an open and the lock: the next
// open then makes a new file. Any more turns than this are a fault.
const int TAKE_ATTEMPTS = 10;
const size_t MAX_RECORD = 4096;

// True when Fd is a regular file of this user and still the one at Path.
bool IsStillAt(int Fd, const std::string& Path)
{
    struct stat held;
    struct stat named;
    return ::fstat(Fd, &held) == 0 && ::lstat(Path.c_str(), &named) == 0 && S_ISREG(held.st_mode) &&
           held.st_uid == ::geteuid() && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The record in the file at Fd: its first two lines.
RunRecord_T ReadRecord(int Fd)
{
    char buffer[MAX_RECORD];
    int error = 0;
    const std::string text(buffer, RetryIO::Read(Fd, buffer, sizeof(buffer), 0, error));
    const size_t rootEnd = std::min(text.find('\n'), text.size());
    const size_t next = rootEnd + 1 < text.size() ? rootEnd + 1 : text.size();
    RunRecord_T record;
    record.m_Root = text.substr(0, rootEnd);
    record.m_PidNamespace = text.substr(next, text.find('\n', next) - next);
    return record;
}

}

CRunLock::~CRunLock()
{
    Release();
}

bool CRunLock::Hold(int Fd, const std::string& Path, RunRecord_T* Left)
{
    if (!IsStillAt(Fd, Path))
    {
        ::close(Fd);
        return false;
    }
    Release();
    m_Fd = Fd;
    m_Path = Path;
    *Left = ReadRecord(Fd);
    return true;
}

CRunLock::Take_T CRunLock::Take(const std::string& Path, RunRecord_T* Left, std::string* Error)
{
    for (int attempt = 0; attempt < TAKE_ATTEMPTS; ++attempt)
    {
        // In a directory others write too: never through a link, never a
        // FIFO waited on, never a file with a second name written.
        FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDWR | O_CREAT, 0644, FileIO::KIND_REGULAR);
        if (!opened.Opened())
        {
            const FileIO::Refusal_T refusal = FileIO::RefusalOf(FileIO::KIND_REGULAR, opened.m_Error);
            *Error = refusal != FileIO::NOT_REFUSED ? FileIO::RefusalText("Run lock", refusal, FileIO::KIND_REGULAR) +
                                                          " " + Path
                                                    : "cannot open " + Path + ": " + std::strerror(opened.m_Error);
            return FAILED;
        }
        const int fd = opened.m_Fd.Release();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
            {
                return HELD;
            }
            *Error = "cannot lock " + Path + ": " + std::strerror(error);
            return FAILED;
        }
        if (Hold(fd, Path, Left))
        {
            return TAKEN;
        }
    }
    *Error = Path + " is not a file of this user's that stays in place";
    return FAILED;
}

bool CRunLock::TakeAbandoned(const std::string& Path, RunRecord_T* Left)
{
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return false;
    }
    const int fd = opened.m_Fd.Release();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return false;
    }
    return Hold(fd, Path, Left);
}

bool CRunLock::Record(const RunRecord_T& Record)
{
    const std::string text = Record.m_Root + "\n" + Record.m_PidNamespace + "\n";
    int error = 0;
    return m_Fd >= 0 && ::ftruncate(m_Fd, 0) == 0 &&
           RetryIO::Write(m_Fd, text.data(), text.size(), 0, error) == text.size();
}

void CRunLock::Remove()
{
    if (m_Fd >= 0 && IsStillAt(m_Fd, m_Path))
    {
        ::unlink(m_Path.c_str());
    }
    Release();
}

void CRunLock::Release()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
        m_Fd = -1;
    }
}
