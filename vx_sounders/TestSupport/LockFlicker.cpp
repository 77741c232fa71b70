#include "LockFlicker.h"

#include "PipeCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

namespace vxtest
{

namespace
{

// True when Fd became readable (or hung up) within TimeoutUs: the parent
// asks the flicker to stop (a byte: the other flickers the test forked
// later hold this socket too, so its end is never seen).
bool StopAsked(int Fd, unsigned int TimeoutUs)
{
    struct pollfd member = {Fd, POLLIN, 0};
    int ready = 0;
    do
    {
        ready = ::poll(&member, 1, static_cast<int>((TimeoutUs + 999) / 1000));
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

bool SetLock(int Fd, short Type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(Fd, F_SETLK, &lock) == 0;
}

// The child's life: flicker until asked to stop, then tell the counts.
int Flicker(const std::string& Path, unsigned int HoldUs, unsigned int FreeUs, int StopFd, int CountsFd)
{
    const int fd = ::open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return 2;
    }
    LockFlicker::Counts_T counts;
    for (;;)
    {
        if (SetLock(fd, F_WRLCK))
        {
            const std::chrono::steady_clock::time_point locked = std::chrono::steady_clock::now();
            const bool stop = StopAsked(StopFd, HoldUs);
            SetLock(fd, F_UNLCK);
            const int64_t heldUs =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - locked)
                    .count();
            ++counts.m_Holds;
            counts.m_LongestHoldUs = heldUs > counts.m_LongestHoldUs ? heldUs : counts.m_LongestHoldUs;
            if (stop)
            {
                break;
            }
        }
        else
        {
            ++counts.m_Met;
        }
        if (StopAsked(StopFd, FreeUs))
        {
            break;
        }
    }
    ::close(fd);
    return ::send(CountsFd, &counts, sizeof(counts), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(counts)) ? 0 : 3;
}

}

LockFlicker::LockFlicker(const std::string& Path, unsigned int HoldUs, unsigned int FreeUs)
{
    // Sockets rather than pipes: a word to a flicker already killed (a
    // test's power cut kills every child) raises no SIGPIPE.
    int stop[2];
    int counts[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, counts) != 0)
    {
        throw std::runtime_error("socketpair");
    }
    m_Pid = ::fork();
    if (m_Pid < 0)
    {
        throw std::runtime_error("fork");
    }
    if (m_Pid == 0)
    {
        ::close(stop[1]);
        ::close(counts[0]);
        ::_exit(Flicker(Path, HoldUs, FreeUs, stop[0], counts[1]));
    }
    ::close(stop[0]);
    ::close(counts[1]);
    m_StopFd = stop[1];
    m_CountsFd = counts[0];
}

LockFlicker::~LockFlicker()
{
    Stop();
}

bool LockFlicker::Stop()
{
    if (m_Pid <= 0)
    {
        return false;
    }
    const char stop = 's';
    ::send(m_StopFd, &stop, 1, MSG_NOSIGNAL);
    ::close(m_StopFd);
    m_StopFd = -1;
    // The counts, once the child tells them; none once it has ended
    // without (killed meanwhile). The other flickers hold this socket
    // too: its end tells nothing.
    Counts_T counts;
    ssize_t got = -1;
    for (;;)
    {
        struct pollfd member = {m_CountsFd, POLLIN, 0};
        if (::poll(&member, 1, 100) > 0)
        {
            do
            {
                got = ::recv(m_CountsFd, &counts, sizeof(counts), MSG_WAITALL);
            } while (got < 0 && errno == EINTR);
            break;
        }
        int status = 0;
        const pid_t ended = ::waitpid(m_Pid, &status, WNOHANG);
        if (ended == m_Pid || (ended < 0 && errno == ECHILD))
        {
            m_Pid = -1;
            break;
        }
    }
    ::close(m_CountsFd);
    m_CountsFd = -1;
    int status = 0;
    while (m_Pid > 0 && ::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_Pid = -1;
    const bool told = got == static_cast<ssize_t>(sizeof(counts));
    if (told)
    {
        m_Counts = counts;
    }
    return told;
}

TaskPipeLockFlickers::TaskPipeLockFlickers(unsigned int HoldUs, unsigned int FreeUs)
{
    std::set<std::string> pipes;
    for (size_t i = 0; i < PIPE_USER_COUNT; ++i)
    {
        const char* path = std::getenv(PIPE_USERS[i].m_PipeVariable);
        struct stat info;
        if (path != nullptr && ::stat(path, &info) == 0 && S_ISFIFO(info.st_mode) && pipes.insert(path).second)
        {
            m_Flickers.emplace_back(new LockFlicker(path, HoldUs, FreeUs));
        }
    }
}

bool TaskPipeLockFlickers::Stop()
{
    bool told = true;
    for (const auto& flicker : m_Flickers)
    {
        if (flicker->Pid() <= 0)
        {
            continue;  // stopped already
        }
        told = flicker->Stop() && flicker->Holds() > 0 && told;
        m_Holds += flicker->Holds();
        m_LongestHoldUs = std::max(m_LongestHoldUs, flicker->LongestHoldUs());
    }
    return told;
}

}
