#include "ControlFile.h"

#include <sys/stat.h>

#include <fstream>

bool CControlFile::Changed(std::vector<std::string>* Lines)
{
    struct stat status;
    if (m_Path.empty() || ::stat(m_Path.c_str(), &status) != 0)
    {
        return false;
    }
    const long long stamp = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec +
                            static_cast<long long>(status.st_size);
    if (stamp == m_Stamp)
    {
        return false;
    }
    m_Stamp = stamp;
    std::ifstream file(m_Path);
    std::string line;
    Lines->clear();
    while (std::getline(file, line))
    {
        Lines->push_back(line);
    }
    return true;
}
