#include "OrphanGuard.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace vxtest
{

namespace
{

// Where the guardian takes the test's pidfd and the pipe for its report
// (OrphanGuardian.cpp); the descriptors are moved above them first.
const int GUARDIAN_PIDFD = 3;
const int GUARDIAN_REPORT_FD = 4;
const int FIRST_FREE_FD = 10;
// A gtest death test's child, which the test program starts again with
// this argument for one statement: what it starts carries the test's own
// token.
const char* const DEATH_TEST_ARGUMENT = "--gtest_internal_run_death_test";
#ifdef VX_ORPHAN_GUARDIAN_PROGRAM
const char* const GUARDIAN_PROGRAM = VX_ORPHAN_GUARDIAN_PROGRAM;
#else
// None in this tree (a cross tree without a compiler for the machine it
// runs on): the tests run without a guardian.
const char* const GUARDIAN_PROGRAM = nullptr;
#endif

// Set once, before main.
char g_Token[64];
pid_t g_Guardian = -1;

int MovedUp(int Fd)
{
    if (Fd < 0 || Fd >= FIRST_FREE_FD)
    {
        return Fd;
    }
    const int moved = ::fcntl(Fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
    ::close(Fd);
    return moved;
}

// Starts Program with the guardian's descriptors in place (PidFd: -1 when
// there is none); its first process's pid, or -1.
pid_t SpawnGuardian(const char* Program, const char* Token, int PidFd, int ReportFd)
{
    const std::string testPid = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(Program), const_cast<char*>(testPid.c_str()), const_cast<char*>(Token),
                    const_cast<char*>(PidFd >= 0 ? "3" : "-"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
    {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    if (PidFd >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, PidFd, GUARDIAN_PIDFD);
    }
    posix_spawn_file_actions_adddup2(&actions, ReportFd, GUARDIAN_REPORT_FD);
    pid_t first = -1;
    const int spawned = ::posix_spawn(&first, Program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? first : -1;
}

// Starts the guardian of this process (Token its token) and waits for its
// first process to end; the guardian's pid, or -1.
pid_t StartGuardian(const char* Program, const char* Token)
{
    int pidFd = -1;
#ifdef SYS_pidfd_open
    // Opened here: it names this process whenever the guardian looks.
    pidFd = MovedUp(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U)));
#endif
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) == 0)
    {
        report[0] = MovedUp(report[0]);
        report[1] = MovedUp(report[1]);
    }
    const pid_t first = report[0] >= 0 && report[1] >= 0 ? SpawnGuardian(Program, Token, pidFd, report[1]) : -1;
    for (const int fd : {pidFd, report[1]})
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
    pid_t guardian = -1;
    if (first > 0)
    {
        // It ends as soon as it has forked the guardian and said its pid.
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR)
        {
        }
        char said[32] = {0};
        ssize_t count = 0;
        while ((count = ::read(report[0], said, sizeof(said) - 1)) < 0 && errno == EINTR)
        {
        }
        if (count > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        {
            guardian = static_cast<pid_t>(std::strtol(said, nullptr, 10));
        }
    }
    if (report[0] >= 0)
    {
        ::close(report[0]);
    }
    return guardian > 0 ? guardian : -1;
}

// Run before main (glibc gives constructors the program's arguments).
__attribute__((constructor)) void GuardThisTest(int Argc, char** Argv, char** /*Environ*/)
{
    if (GUARDIAN_PROGRAM == nullptr)
    {
        return;
    }
    for (int i = 1; i < Argc && Argv != nullptr; ++i)
    {
        if (std::strncmp(Argv[i], DEATH_TEST_ARGUMENT, std::strlen(DEATH_TEST_ARGUMENT)) == 0)
        {
            return;
        }
    }
    struct timespec boot;
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    {
        return;
    }
    char token[sizeof(g_Token)];
    std::snprintf(token, sizeof(token), "%ld.%lld.%09ld", static_cast<long>(::getpid()),
                  static_cast<long long>(boot.tv_sec), static_cast<long>(boot.tv_nsec));
    // Started before the token joins the environment: the guardian carries
    // only the tokens of the tests that started this one.
    g_Guardian = StartGuardian(GUARDIAN_PROGRAM, token);
    if (g_Guardian < 0)
    {
        return;
    }
    const char* before = std::getenv(OWNERS_VARIABLE);
    const std::string owners =
        before != nullptr && *before != '\0' ? std::string(before) + " " + token : std::string(token);
    if (::setenv(OWNERS_VARIABLE, owners.c_str(), 1) == 0)
    {
        std::memcpy(g_Token, token, sizeof(g_Token));
    }
}

}

const std::string& OwnerToken()
{
    static const std::string token = g_Token;
    return token;
}

pid_t GuardianPid()
{
    return g_Guardian;
}

}
