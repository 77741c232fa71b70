// The guardian of one test process (OrphanGuard.h), started by the guard
// before the test's main:
//   vx_orphan_guardian <test pid> <token> <3 | ->
// with the test's pidfd on descriptor 3 (or "-": none), and a pipe on
// descriptor 4 that takes the pid of the process that guards. Its first
// process forks that one, says its pid and ends, so the guardian is no
// child of the test's. It is a program of the machine the tests run on,
// built without the sanitizers: under user-mode emulation it looks at the
// host's processes as the host's own program.

#include "OrphanGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const int PIDFD = 3;
const int REPORT_FD = 4;
// Without a pidfd: how often it looks whether the test process is still
// there.
const long LOOK_NS = 200L * 1000 * 1000;
// Between its rounds of kills, and how many it makes at most (a process
// that takes long to end, in an uninterruptible sleep, is found again in
// each round until it has ended).
const long ROUND_NS = 20L * 1000 * 1000;
const int MOST_ROUNDS = 100;

// State (field 3) and start time (field 22, clock ticks after boot) of
// process Pid from /proc; false when it is gone. (Read without streams: the
// test process waits for the guardian's first process, which reads it.)
bool StatOf(pid_t Pid, char* State, unsigned long long* StartTime)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%ld/stat", static_cast<long>(Pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    char line[1024];
    const ssize_t count = ::read(fd, line, sizeof(line) - 1);
    ::close(fd);
    if (count <= 0)
    {
        return false;
    }
    line[count] = '\0';
    // The name may hold spaces and parentheses: it ends at the last ')'.
    const char* at = std::strrchr(line, ')');
    if (at == nullptr || at[1] != ' ' || at[2] == '\0')
    {
        return false;
    }
    *State = at[2];
    // Fields 4 to 21 passed over.
    at += 2;
    for (int field = 3; field < 22 && at != nullptr; ++field)
    {
        at = std::strchr(at, ' ');
        at = at != nullptr ? at + 1 : nullptr;
    }
    char* end = nullptr;
    *StartTime = at != nullptr ? std::strtoull(at, &end, 10) : 0;
    return at != nullptr && end != at;
}

bool StillThere(pid_t Pid, unsigned long long StartTime)
{
    char state = '?';
    unsigned long long start = 0;
    return StatOf(Pid, &state, &start) && start == StartTime && state != 'Z' && state != 'X';
}

void Nap(long Nanoseconds)
{
    struct timespec pause = {0, Nanoseconds};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {
    }
}

// Every descriptor from First on closed: what the test process held open
// without close-on-exec (a pipe of ctest's, a peer's end) gets its end when
// the test's own copy closes.
void CloseFrom(int First)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(First), ~0U, 0U) == 0)
    {
        return;
    }
#endif
    std::vector<int> open;
    if (DIR* fds = ::opendir("/proc/self/fd"))
    {
        while (const struct dirent* entry = ::readdir(fds))
        {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd >= First && fd != ::dirfd(fds))
            {
                open.push_back(static_cast<int>(fd));
            }
        }
        ::closedir(fds);
    }
    for (const int fd : open)
    {
        ::close(fd);
    }
}

// Until the test process (Test, started at StartTime) has ended.
void AwaitEnd(int PidFd, pid_t Test, unsigned long long StartTime)
{
    if (PidFd >= 0)
    {
        struct pollfd end = {PidFd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&end, 1, -1)) < 0 && errno == EINTR)
        {
        }
        if (ready > 0)
        {
            return;
        }
    }
    while (StillThere(Test, StartTime))
    {
        Nap(LOOK_NS);
    }
}

// SIGKILL to every process but this one whose environment carries Token;
// how many were found.
int KillMarked(const std::string& Token)
{
    int found = 0;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
    {
        return 0;
    }
    while (const struct dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid != self &&
            vxtest::CarriesOwnerToken(static_cast<pid_t>(pid), Token))
        {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            ++found;
        }
    }
    ::closedir(proc);
    return found;
}

}

int main(int argc, char** argv)
{
    char* end = nullptr;
    const long test = argc == 4 ? std::strtol(argv[1], &end, 10) : 0;
    if (test <= 0 || *end != '\0' || argv[2][0] == '\0')
    {
        return 2;
    }
    const std::string token = argv[2];
    const int pidFd = std::strcmp(argv[3], "-") != 0 ? PIDFD : -1;
    CloseFrom(REPORT_FD + 1);
    // Read while the test process waits for this one to end: without a
    // pidfd, the test is known by its start time.
    char state = '?';
    unsigned long long startTime = 0;
    if (!StatOf(static_cast<pid_t>(test), &state, &startTime))
    {
        return 1;
    }
    const pid_t guardian = ::fork();
    if (guardian != 0)
    {
        const std::string report = std::to_string(guardian) + "\n";
        const bool said = guardian > 0 && ::write(REPORT_FD, report.data(), report.size()) ==
                                              static_cast<ssize_t>(report.size());
        return said ? 0 : 1;
    }
    ::close(REPORT_FD);
    ::setsid();
    // Nor does it hold a folder that a test would remove or unmount.
    if (::chdir("/") != 0)
    {
        return 1;
    }
    AwaitEnd(pidFd, static_cast<pid_t>(test), startTime);
    for (int round = 0; round < MOST_ROUNDS && KillMarked(token) > 0; ++round)
    {
        Nap(ROUND_NS);
    }
    return 0;
}
