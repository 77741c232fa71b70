#include "ControlFile.h"

#include "FileOpen.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace
{

const size_t READ_BLOCK = 4096;

bool SameTime(const struct timespec& One, const struct timespec& Other)
{
    return One.tv_sec == Other.tv_sec && One.tv_nsec == Other.tv_nsec;
}

// The bytes of the open file Fd from At to its end.
std::string ReadFrom(int Fd, off_t At)
{
    std::string text;
    char block[READ_BLOCK];
    int error = 0;
    for (;;)
    {
        const size_t got = RetryIO::Read(Fd, block, sizeof(block), At, error);
        if (got == 0)
        {
            return text;
        }
        text.append(block, got);
        At += static_cast<off_t>(got);
    }
}

// True when the open file Fd holds Bytes at At.
bool Holds(int Fd, off_t At, const std::string& Bytes)
{
    std::string held(Bytes.size(), '\0');
    int error = 0;
    return RetryIO::Read(Fd, &held[0], held.size(), At, error) == held.size() && held == Bytes;
}

}

bool CControlFile::BeginsAsGiven(int Fd) const
{
    return Holds(Fd, 0, m_Head) && Holds(Fd, m_Applied - static_cast<off_t>(m_Tail.size()), m_Tail);
}

void CControlFile::Keep(const char* Given, size_t Size)
{
    if (m_Head.size() < CHECK_BYTES)
    {
        m_Head.append(Given, std::min(Size, CHECK_BYTES - m_Head.size()));
    }
    const size_t tail = std::min(Size, CHECK_BYTES);
    m_Tail.append(Given + Size - tail, tail);
    if (m_Tail.size() > CHECK_BYTES)
    {
        m_Tail.erase(0, m_Tail.size() - CHECK_BYTES);
    }
}

bool CControlFile::Changed(std::vector<std::string>* Lines)
{
    Lines->clear();
    if (m_Path.empty())
    {
        return false;
    }
    // A path from the command line: only a regular file is read, never
    // through a link, never a FIFO waited on.
    const FileIO::Opened_T opened = FileIO::Open(m_Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return false;
    }
    const struct stat& status = opened.m_Info;
    const bool sameFile = m_Read && status.st_dev == m_Device && status.st_ino == m_Inode;
    if (sameFile && status.st_size == m_LookedSize && SameTime(status.st_mtim, m_LookedModified) &&
        SameTime(status.st_ctim, m_LookedChanged))
    {
        return false;
    }
    // The same file, still beginning with what was given: lines were
    // appended (or none), and only they are read. Anything else is new as a
    // whole.
    const int fd = opened.m_Fd.Get();
    const bool appended = sameFile && status.st_size >= m_Applied && BeginsAsGiven(fd);
    const std::string rest = ReadFrom(fd, appended ? m_Applied : 0);
    m_Read = true;
    m_Device = status.st_dev;
    m_Inode = status.st_ino;
    m_LookedSize = status.st_size;
    m_LookedModified = status.st_mtim;
    m_LookedChanged = status.st_ctim;

    const size_t lastEnd = rest.rfind('\n');
    const size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    for (size_t from = 0; from < whole;)
    {
        const size_t end = rest.find('\n', from);
        Lines->push_back(rest.substr(from, end - from));
        from = end + 1;
    }
    if (!appended && whole < rest.size())
    {
        Lines->push_back(rest.substr(whole));
    }
    if (!appended)
    {
        m_Applied = 0;
        m_Head.clear();
        m_Tail.clear();
    }
    m_Applied += static_cast<off_t>(whole);
    Keep(rest.data(), whole);
    return !Lines->empty();
}
