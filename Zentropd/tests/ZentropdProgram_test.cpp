// The Zentropd program itself, with its real paths ("/tessaline/Data/Log",
// "/tmp/Zentropd.Watchdog", "/etc/avahi/services") on tmpfs in a mount and
// network namespace of the test's own: it announces its start, feeds the
// watchdog FIFO while its event loop runs, writes crash logs "ZTDAEMON_0000.log"
// onwards, and dies with the process that started it; under a file size
// limit its writes fail and it runs on.

#include "AvahiTestSupport.h"
#include "DebugFailureSpell.h"
#include "OSSTestSupport.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using osstest::WaitUntil;

namespace
{

const char* const c_Output = "/tmp/zentropd.out";
// The daemon's standard error (its log lines at the default level), copied
// there by its parent: a file size limit on the daemon does not cut it.
const char* const c_Errors = "/tmp/zentropd.err";

bool Exists(const std::string& Path)
{
    struct stat info;
    return stat(Path.c_str(), &info) == 0;
}

std::string ReadAll(const std::string& Path)
{
    std::ifstream in(Path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A parent process that starts the daemon and then waits to be killed; the
// daemon's pid comes back through a pipe.
struct Started
{
    pid_t m_Parent = -1;
    pid_t m_Daemon = -1;
};

// Before: words put before the program (a limit on its resources).
Started StartUnderParent(const std::vector<std::string>& Before = {})
{
    Started started;
    int pipeFds[2];
    int errors[2];
    if (pipe(pipeFds) != 0 || pipe(errors) != 0)
    {
        return started;
    }
    started.m_Parent = fork();
    if (started.m_Parent == 0)
    {
        close(pipeFds[0]);
        const pid_t daemon = fork();
        if (daemon == 0)
        {
            const int out = open(c_Output, O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(errors[1], 2);
            std::vector<std::string> words = Before;
            words.push_back(ZENTROPD_PROGRAM);
            std::vector<char*> argv;
            for (std::string& word : words)
            {
                argv.push_back(&word[0]);
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (write(pipeFds[1], &daemon, sizeof(daemon)) != static_cast<ssize_t>(sizeof(daemon)))
        {
            _exit(1);
        }
        close(errors[1]);
        const int copy = open(c_Errors, O_WRONLY | O_CREAT | O_APPEND, 0644);
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(errors[0], chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR))
        {
            if (n > 0 && write(copy, chunk, static_cast<size_t>(n)) != n)
            {
                break;
            }
        }
        for (;;)
        {
            pause();
        }
    }
    close(errors[0]);
    close(errors[1]);
    close(pipeFds[1]);
    if (read(pipeFds[0], &started.m_Daemon, sizeof(started.m_Daemon)) != static_cast<ssize_t>(sizeof(started.m_Daemon)))
    {
        started.m_Daemon = -1;
    }
    close(pipeFds[0]);
    return started;
}

// How often Text stands in the daemon's output (standard output and
// error, its log lines at the default level among them).
size_t CountInOutput(const std::string& Text)
{
    const std::string text = ReadAll(c_Output) + ReadAll(c_Errors);
    size_t count = 0;
    for (size_t at = text.find(Text); at != std::string::npos; at = text.find(Text, at + 1))
    {
        ++count;
    }
    return count;
}

size_t CountCreated()
{
    return CountInOutput("Zentropd Created Daemon");
}

// Reads the watchdog FIFO until Count bytes have come.
bool WatchdogBytes(size_t Count)
{
    const char* const fifo = "/tmp/Zentropd.Watchdog";
    if (!WaitUntil([&] { return Exists(fifo); }))
    {
        return false;
    }
    const int fd = open(fifo, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
    {
        return false;
    }
    size_t got = 0;
    const bool done = WaitUntil([&] {
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        got += n > 0 ? static_cast<size_t>(n) : 0;
        return got >= Count;
    });
    close(fd);
    return done;
}

// The daemon's paths on tmpfs in a mount namespace of the calling process's
// own, which becomes the subreaper of what it starts: "" or what failed.
std::string PrivateUnit()
{
    const std::string mounts = zentropdtest::PrivateMounts({"/run/dbus", "/run/avahi-daemon", "/tessaline", "/tmp"},
                                                           "/tmp/services");
    if (!mounts.empty())
    {
        return "mount namespace: " + mounts;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    mkdir("/tessaline/Data", 0755);
    mkdir("/tessaline/Data/Log", 0755);
    return std::string();
}

// The daemon's end as waitpid reports it (the test process is the
// subreaper of the daemon once its parent is gone).
int WaitForEnd(pid_t Pid)
{
    int status = 0;
    return waitpid(Pid, &status, 0) == Pid ? status : -1;
}


// Runs Checks in a network namespace of its own with the daemon's paths
// private (PrivateUnit) and expects 0 of it; a failure is the code Checks
// returns with its Report.
void ExpectInPrivateUnit(const std::function<int(std::string&)>& Checks)
{
    std::string report;
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Report) {
            if (!(Report = PrivateUnit()).empty())
            {
                return 1;
            }
            return Checks(Report);
        },
        &report);
    ASSERT_NE(vxtest::NAMESPACE_SETUP_FAILED, result) << "could not make the network namespace";
    EXPECT_EQ(0, result) << report;
}

class ZentropdProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces are not available";
        }
    }
};

}

TEST_F(ZentropdProgram, WatchdogCrashLogsAndParentDeath)
{
    ExpectInPrivateUnit([&](std::string& Report) {

        Started first = StartUnderParent();
        if (first.m_Daemon <= 0)
        {
            Report = "daemon not started";
            return 2;
        }
        if (!WaitUntil([] { return CountCreated() == 1; }))
        {
            Report = "no \"Zentropd Created Daemon\" line";
            return 3;
        }
        if (!WatchdogBytes(3))
        {
            Report = "watchdog FIFO got no bytes";
            return 4;
        }
        if (ReadAll("/etc/avahi/services/TslQpidNode.service").find("<type>_amqp._tcp</type>") ==
            std::string::npos)
        {
            Report = "service file not written to its real path";
            return 5;
        }
        kill(first.m_Daemon, SIGSEGV);
        if (!WaitUntil([] { return Exists("/tessaline/Data/Log/ZTDAEMON_0000.log"); }))
        {
            Report = "no crash log ZTDAEMON_0000.log";
            return 6;
        }
        WaitForEnd(first.m_Daemon);
        kill(first.m_Parent, SIGKILL);
        WaitForEnd(first.m_Parent);

        Started second = StartUnderParent();
        if (second.m_Daemon <= 0 || !WaitUntil([] { return CountCreated() == 2; }))
        {
            Report = "second daemon not started";
            return 7;
        }
        kill(second.m_Daemon, SIGSEGV);
        if (!WaitUntil([] { return Exists("/tessaline/Data/Log/ZTDAEMON_0001.log"); }))
        {
            Report = "second crash log not ZTDAEMON_0001.log";
            return 8;
        }
        WaitForEnd(second.m_Daemon);
        kill(second.m_Parent, SIGKILL);
        WaitForEnd(second.m_Parent);

        Started third = StartUnderParent();
        if (third.m_Daemon <= 0 || !WaitUntil([] { return CountCreated() == 3; }))
        {
            Report = "third daemon not started";
            return 9;
        }
        kill(third.m_Parent, SIGKILL);
        WaitForEnd(third.m_Parent);
        const int status = WaitForEnd(third.m_Daemon);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        {
            Report = "daemon did not die of SIGKILL with its parent; status " + std::to_string(status);
            return 10;
        }
        return 0;
    });
}

// Under a file size limit smaller than its files (prlimit --fsize; it
// stands for a full disk): the daemon ignores SIGXFSZ, so its writes fail
// (EFBIG) rather than end it, and the event loop runs on. The service file
// keeps what it held; the failure is said once at the default level, as a
// warning with its errno, however many ticks try again. Once the limit is
// lifted, a tick writes the file and says after how many failures.
TEST_F(ZentropdProgram, AFileSizeLimitFailsItsWritesAndEndsNothing)
{
    ExpectInPrivateUnit([&](std::string& Report) {
        const char* const service = "/etc/avahi/services/TslQpidNode.service";
        {
            std::ofstream earlier(service);
            earlier << "earlier";
        }
        const std::string failed = "Writing the Avahi service file " + std::string(service) +
                                   " failed: " + ErrnoReason(EFBIG);
        const std::string works = "Writing the Avahi service file " + std::string(service) + " works again after ";
        // Some ticks of the daemon's 2-s timer, counted in watchdog bytes
        // (500 ms).
        const size_t TICKS_OF_BYTES = 12;
        // Below the service file (ten lines) and the task information file;
        // the soft limit alone, which the test lifts again.
        Started limited = StartUnderParent({"prlimit", "--fsize=200:unlimited"});
        if (limited.m_Daemon <= 0)
        {
            Report = "daemon not started";
            return 2;
        }
        const bool ranOn = WaitUntil([] { return CountCreated() == 1; }) && WatchdogBytes(TICKS_OF_BYTES);
        const std::string held = ReadAll(service);
        const size_t saidFailed = CountInOutput(failed);
        const bool lifted =
            vxtest::RunProgram({"prlimit", "--pid", std::to_string(limited.m_Daemon), "--fsize=unlimited:unlimited"}) ==
            0;
        const bool written = lifted && WaitUntil([&] { return CountInOutput(works) == 1; }) &&
                             ReadAll(service).find("<type>_amqp._tcp</type>") != std::string::npos;
        // Whatever was found: a process left behind would hold the
        // report's pipe open.
        kill(limited.m_Parent, SIGKILL);
        WaitForEnd(limited.m_Parent);
        const int status = WaitForEnd(limited.m_Daemon);
        if (!ranOn)
        {
            Report = "the daemon did not run on past its failed writes; status " + std::to_string(status);
            return 3;
        }
        if (held != "earlier")
        {
            Report = "the service file holds \"" + held + "\"";
            return 4;
        }
        if (saidFailed != 1)
        {
            Report = "over some ticks \"" + failed + "\" was said " + std::to_string(saidFailed) +
                     " times, not once; the daemon said:\n" + ReadAll(c_Errors);
            return 5;
        }
        if (!lifted)
        {
            Report = "the file size limit could not be lifted";
            return 6;
        }
        if (!written || CountInOutput(failed) != 1)
        {
            Report = "the service file was not written, and said so, once the limit was lifted; the daemon said:\n" +
                     ReadAll(c_Errors);
            return 7;
        }
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        {
            Report = "daemon did not die of SIGKILL with its parent; status " + std::to_string(status);
            return 8;
        }
        return 0;
    });
}

