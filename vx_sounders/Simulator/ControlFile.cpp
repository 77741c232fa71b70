#include "ControlFile.h"

#include "FileOpen.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace
{

const size_t READ_BLOCK = 4096;

// All of the open file Fd from its start.
std::string ReadToEnd(int Fd)
{
    std::string text;
    int error = 0;
    size_t got = READ_BLOCK;
    while (got == READ_BLOCK && error == 0)
    {
        const size_t at = text.size();
        text.resize(at + READ_BLOCK);
        got = RetryIO::Read(Fd, &text[at], READ_BLOCK, RetryIO::AT_POSITION, error);
        text.resize(at + got);
    }
    return text;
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
    if (sameFile && status.st_size == m_Size && status.st_mtim.tv_sec == m_Modified.tv_sec &&
        status.st_mtim.tv_nsec == m_Modified.tv_nsec)
    {
        return false;
    }
    const std::string text = ReadToEnd(opened.m_Fd.Get());
    // Grown, with what was taken before still at its start: lines were
    // appended. A file rewritten in place to the same or a smaller size, or
    // with other text at its start, is new as a whole.
    const bool appended =
        sameFile && status.st_size > m_Size && text.compare(0, m_Taken.size(), m_Taken) == 0;
    m_Read = true;
    m_Device = status.st_dev;
    m_Inode = status.st_ino;
    m_Modified = status.st_mtim;
    m_Size = status.st_size;

    const size_t lastEnd = text.rfind('\n');
    const size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    size_t from = appended ? m_Taken.size() : 0;
    while (from < whole)
    {
        const size_t end = text.find('\n', from);
        Lines->push_back(text.substr(from, end - from));
        from = end + 1;
    }
    if (!appended && whole < text.size())
    {
        Lines->push_back(text.substr(whole));
    }
    m_Taken = text.substr(0, whole);
    return true;
}
