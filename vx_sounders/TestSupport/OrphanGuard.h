#ifndef VX_ORPHAN_GUARD_H
#define VX_ORPHAN_GUARD_H

// Nothing a test starts outlives the test process. A test process that
// dies without running its destructors (a crash, a sanitizer's abort,
// ctest's time-out, a SIGKILL) would leave the programs it started running:
// the tasks daemonize, so no signal through their first process reaches
// them, and an orphaned task goes on writing into the devices, FIFOs and
// ports of later tests (pseudo-terminal numbers are used again).
//
// Every test program links the guard (OrphanGuard.cpp, vx_orphan_guard).
// Before main, while the process has one thread, the guard
// - adds a token of the process's own (its pid and the boot-time clock) to
//   the words of OWNERS_VARIABLE in its environment, so that every program
//   it starts from then on, by whatever route, and what those start in
//   turn (a daemon's forked task keeps its environment), carry the token
//   in /proc/<pid>/environ;
// - starts the guardian (OrphanGuardian.cpp), a small program that makes
//   itself no child of the test process (the test's waits for and counts
//   of its children never meet it), in a session of its own, holding none
//   of the test's descriptors. It waits for the test process to end,
//   however it ends (a pidfd; where the kernel or emulator has none, a look
//   every 200 ms at whether the process with its start time is still
//   there), then kills (SIGKILL) every process whose environment carries
//   the token, round after round while it finds more (a daemon may fork
//   meanwhile), and ends.
// /proc/<pid>/environ shows the environment a process was started with,
// not what it set since: the test process and the children it forks
// without starting a program carry none of its own token (those children
// are the test's to end). A test program started by another carries its
// starter's token as well as its own: either guardian ends what it started.
// A gtest death test's child, started afresh for one statement, has no
// guardian of its own. Where no guardian can be started, the test runs
// without one; a program started with an environment of its caller's
// making carries no mark unless the caller hands it on (sounder_run does).

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace vxtest
{

// The tokens of the test processes that started this one, one word each.
constexpr const char* OWNERS_VARIABLE = "VX_TEST_OWNERS";

// This process's token and its guardian's pid: "" and -1 when the guard
// started none.
const std::string& OwnerToken();
pid_t GuardianPid();

// Whether the environment image Environ (entries each ended by a NUL) has
// Token among the words of OWNERS_VARIABLE.
inline bool EnvironmentCarries(const std::string& Environ, const std::string& Token)
{
    const std::string prefix = std::string(OWNERS_VARIABLE) + "=";
    for (size_t at = 0; at < Environ.size();)
    {
        size_t end = Environ.find('\0', at);
        end = end == std::string::npos ? Environ.size() : end;
        if (Environ.compare(at, prefix.size(), prefix) == 0)
        {
            std::istringstream words(Environ.substr(at + prefix.size(), end - at - prefix.size()));
            for (std::string word; words >> word;)
            {
                if (word == Token)
                {
                    return true;
                }
            }
        }
        at = end + 1;
    }
    return false;
}

// Whether the environment process Pid was started with carries Token
// (false when it cannot be read: gone, a zombie, a kernel thread).
inline bool CarriesOwnerToken(pid_t Pid, const std::string& Token)
{
    if (Token.empty())
    {
        return false;
    }
    const int fd = ::open(("/proc/" + std::to_string(Pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    std::string image;
    char block[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, block, sizeof(block))) > 0)
    {
        image.append(block, static_cast<size_t>(count));
    }
    ::close(fd);
    return EnvironmentCarries(image, Token);
}

}

#endif
