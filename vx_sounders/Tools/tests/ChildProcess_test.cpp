// The programs of a run as sounder_run starts them: an argument vector and
// an environment of its choosing, output where it says, a process group of
// their own, nothing the run ignores or blocks passed on, and (where asked)
// an end with the run however the run ends.

#include "ChildProcess.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// The state letter of process Pid ('Z' a zombie), or 0 when it is gone.
char ProcessState(pid_t Pid)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool IsRunning(pid_t Pid)
{
    const char state = ProcessState(Pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// A mask line of /proc/<Pid>/status ("SigIgn", "SigBlk") as a number.
unsigned long long SignalMask(pid_t Pid, const std::string& Name)
{
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, Name.size() + 1, Name + ":") == 0)
        {
            return std::stoull(line.substr(Name.size() + 1), nullptr, 16);
        }
    }
    return ~0ULL;
}

void EndChild(pid_t Child)
{
    ::kill(Child, SIGKILL);
    int status = 0;
    ::waitpid(Child, &status, 0);
}

class ChildProcessTest : public ::testing::Test
{
protected:
    int OutputFile()
    {
        return ::open(m_Tree.Path("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }

    int Await(pid_t Child)
    {
        int status = 0;
        EXPECT_EQ(Child, ::waitpid(Child, &status, 0));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    vxtest::TempTree m_Tree;
};

TEST_F(ChildProcessTest, RunsWithTheEnvironmentAndOutputGivenAndNothingElse)
{
    const int out = OutputFile();
    ASSERT_GE(out, 0);
    const std::vector<std::string> environment = {"A=1", "B=two words"};
    ChildOptions_T options;
    options.m_Argv = {FindProgram("env")};
    options.m_Environment = &environment;
    options.m_Output = out;
    pid_t child = -1;
    ASSERT_EQ(0, StartChild(options, &child));
    EXPECT_EQ(0, Await(child));

    // Its input is /dev/null; its output and error go where given, and the
    // arguments are taken as they are, never by a shell.
    options.m_Argv = {FindProgram("sh"), "-c", "cat; echo \"$0\"; echo error >&2", "$HOME; x"};
    options.m_Environment = nullptr;
    options.m_Error = out;
    ASSERT_EQ(0, StartChild(options, &child));
    EXPECT_EQ(0, Await(child));
    ::close(out);
    EXPECT_EQ("A=1\nB=two words\n$HOME; x\nerror\n", m_Tree.ReadFile("out"));

    options.m_Argv = {m_Tree.Path("missing")};
    options.m_Output = -1;
    options.m_Error = -1;
    EXPECT_EQ(ENOENT, StartChild(options, &child));
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

// Ctrl-C on the run's terminal reaches the run alone; SIGPIPE, which the
// run ignores, and signals it blocks are the program's own again.
TEST_F(ChildProcessTest, AProcessGroupOfItsOwnAndTheSignalsAsNew)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved = {};
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &ignore, &saved));
    sigset_t blocked;
    sigset_t savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(0, ::sigprocmask(SIG_BLOCK, &blocked, &savedMask));
    ChildOptions_T options;
    options.m_Argv = {FindProgram("sleep"), "1000"};
    pid_t child = -1;
    const int started = StartChild(options, &child);
    ::sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_EQ(0, started);
    EXPECT_EQ(child, ::getpgid(child));
    EXPECT_NE(::getpgid(0), ::getpgid(child));
    EXPECT_EQ(0ULL, SignalMask(child, "SigIgn") & (1ULL << (SIGPIPE - 1)));
    EXPECT_EQ(0ULL, SignalMask(child, "SigBlk"));
    EndChild(child);
}

// A program started with a parent death signal ends when its parent ends,
// also by SIGKILL; one without it lives on.
TEST_F(ChildProcessTest, AParentDeathSignalEndsItWithItsParent)
{
    for (int signal : {SIGTERM, 0})
    {
        SCOPED_TRACE(signal);
        int report[2];
        ASSERT_EQ(0, ::pipe2(report, O_CLOEXEC));
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0)
        {
            ChildOptions_T options;
            options.m_Argv = {FindProgram("sleep"), "1000"};
            options.m_ParentDeathSignal = signal;
            pid_t child = -1;
            if (StartChild(options, &child) != 0 ||
                ::write(report[1], &child, sizeof(child)) != static_cast<ssize_t>(sizeof(child)))
            {
                ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(report[1]);
        pid_t child = -1;
        ASSERT_EQ(static_cast<ssize_t>(sizeof(child)), ::read(report[0], &child, sizeof(child)));
        ::close(report[0]);
        ASSERT_TRUE(IsRunning(child));
        ASSERT_EQ(0, ::kill(parent, SIGKILL));
        int status = 0;
        ASSERT_EQ(parent, ::waitpid(parent, &status, 0));
        if (signal == 0)
        {
            EXPECT_TRUE(IsRunning(child));
            ::kill(child, SIGKILL);
            continue;
        }
        vxtest::ProgressDeadline deadline;
        EXPECT_TRUE(deadline.Await([child]() { return !IsRunning(child); }))
            << "state " << ProcessState(child);
    }
}

}
