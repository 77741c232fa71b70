#include "TransactionLogFile.h"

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
    if (m_Fd < 0)
    {
        return;
    }
    const std::string line = Text + "\n";
    struct stat held;
    struct stat named;
    if (::fstat(m_Fd, &held) == 0 &&
        (::stat(m_Path.c_str(), &named) != 0 || !SameFile(held, named) ||
         (held.st_size > 0 && held.st_size + static_cast<off_t>(line.size()) > m_Limit)))
    {
        MoveAside();
    }
    int error = 0;
    RetryIO::Write(m_Fd, line.data(), line.size(), RetryIO::AT_POSITION, error);
}

void CTransactionLogFile::MoveAside()
{
    // Under the lock, the file is moved only while the path still names it:
    // of two writers that reach the limit, one moves it.
    if (::flock(m_Fd, LOCK_EX) == 0)
    {
        struct stat held;
        struct stat named;
        if (::fstat(m_Fd, &held) == 0 && ::stat(m_Path.c_str(), &named) == 0 && SameFile(held, named) &&
            held.st_size > 0)
        {
            ::rename(m_Path.c_str(), MovedName(m_Path).c_str());
        }
    }
    // The file now at the path (made when missing); the old one stays in
    // use when none can be opened, and its lock goes with its descriptor.
    const int fd = OpenAppending(m_Path, nullptr);
    if (fd >= 0)
    {
        Close();
        m_Fd = fd;
    }
    else
    {
        ::flock(m_Fd, LOCK_UN);
    }
}
