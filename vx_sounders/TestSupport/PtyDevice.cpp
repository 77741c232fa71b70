/*
 * Builds a pseudo-terminal pair for tests in the constructor and closes both ends in the
 * destructor. A step that fails closes what was opened and throws, so an object that exists holds
 * two open descriptors and the slave's path.
 */
#include "PtyDevice.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vxtest
{

PtyDevice::PtyDevice()
{
    m_ReadFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (m_ReadFd < 0 || ::grantpt(m_ReadFd) != 0 || ::unlockpt(m_ReadFd) != 0 ||
        ::ptsname_r(m_ReadFd, name, sizeof(name)) != 0)
    {
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here, after errno has been read, since close may change it.
        const std::string error = std::strerror(errno);
        if (m_ReadFd >= 0)
        {
            ::close(m_ReadFd);
        }
        throw std::runtime_error("pseudo-terminal: " + error);
    }
    m_Path = name;
    m_SlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Bytes pass as they are: no echo, no line editing, NULs kept.
    struct termios raw;
    bool ready = m_SlaveFd >= 0 && ::tcgetattr(m_SlaveFd, &raw) == 0;
    if (ready)
    {
        ::cfmakeraw(&raw);
        ready = ::tcsetattr(m_SlaveFd, TCSANOW, &raw) == 0;
    }
    if (!ready)
    {
        const std::string error = std::strerror(errno);
        if (m_SlaveFd >= 0)
        {
            ::close(m_SlaveFd);
        }
        ::close(m_ReadFd);
        throw std::runtime_error("pseudo-terminal " + m_Path + ": " + error);
    }
}

PtyDevice::~PtyDevice()
{
    ::close(m_SlaveFd);
    ::close(m_ReadFd);
}

}
