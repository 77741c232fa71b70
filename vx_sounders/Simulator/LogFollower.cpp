#include "LogFollower.h"

#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


void CLogFollower::NewLines(std::vector<std::string>* Lines)
{
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_size < m_Offset)
    {
        m_Offset = 0;
        m_Splitter.TakeRest();
    }
    char buffer[16384];
    size_t got = sizeof(buffer);
    while (got == sizeof(buffer))
    {
        int error = 0;
        got = RetryIO::Read(fd, buffer, sizeof(buffer), m_Offset, error);
        m_Offset += static_cast<off_t>(got);
        m_Splitter.Add(buffer, got, Lines);
    }
    ::close(fd);
}
