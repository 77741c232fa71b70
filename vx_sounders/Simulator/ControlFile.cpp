#include "ControlFile.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

bool CControlFile::Changed(std::vector<std::string>* Lines)
{
    Lines->clear();
    struct stat status;
    if (m_Path.empty() || ::stat(m_Path.c_str(), &status) != 0)
    {
        return false;
    }
    const bool sameFile = m_Read && status.st_dev == m_Device && status.st_ino == m_Inode;
    if (sameFile && status.st_size == m_Size && status.st_mtim.tv_sec == m_Modified.tv_sec &&
        status.st_mtim.tv_nsec == m_Modified.tv_nsec)
    {
        return false;
    }
    std::ifstream file(m_Path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
