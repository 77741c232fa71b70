// The processes of a run found by the network namespace they live in, as
// the run that stops them finds them (or the next run, once the run was
// killed): a program started there, one that ignores SIGTERM, and one that
// went into the background in a session of its own; a process outside
// stays, and a name given to this machine's own namespace finds nothing.
// From a PID namespace of its own whose /proc is the machine's, a run finds
// its own processes by their numbers in its namespace, and stops none of
// the others.

#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

bool IsNamed(const std::string& Name)
{
    const std::vector<std::string> names = NetworkNamespace::Names();
    return std::find(names.begin(), names.end(), Name) != names.end();
}

// A named network namespace of the test's own, removed at the end.
class NamedNamespace
{
public:
    // Made by "ip netns <Arguments>".
    NamedNamespace(const std::string& Name, const std::vector<std::string>& Arguments) : m_Name(Name)
    {
        std::vector<std::string> arguments = {"netns"};
        arguments.insert(arguments.end(), Arguments.begin(), Arguments.end());
        m_Made = vxtest::RunIpCommand(arguments) == 0;
    }
    // Whatever a failed check left in it goes with it.
    ~NamedNamespace()
    {
        for (pid_t pid : NetworkNamespace::Processes(m_Name))
        {
            ::kill(pid, SIGKILL);
        }
        vxtest::RunIpCommand({"netns", "delete", m_Name});
    }
    NamedNamespace(const NamedNamespace&) = delete;
    NamedNamespace& operator=(const NamedNamespace&) = delete;

    const std::string m_Name;
    bool m_Made = false;
};

class NetworkNamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
        }
    }

    // Starts Argv in the namespace Name, as the run starts its programs.
    pid_t StartIn(const std::string& Name, const std::vector<std::string>& Argv)
    {
        ChildOptions_T options;
        options.m_Argv = {FindProgram("ip"), "netns", "exec", Name};
        options.m_Argv.insert(options.m_Argv.end(), Argv.begin(), Argv.end());
        pid_t child = -1;
        EXPECT_EQ(0, StartChild(options, &child));
        m_Children.push_back(child);
        return child;
    }

    void TearDown() override
    {
        for (pid_t child : m_Children)
        {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }

    std::vector<pid_t> m_Children;
};

TEST_F(NetworkNamespaceTest, EveryProcessInTheNamespaceIsFoundAndStopped)
{
    const std::string name = "vxtest-" + std::to_string(::getpid()) + "-procs";
    NamedNamespace space(name, {"add", name});
    ASSERT_TRUE(space.m_Made);
    EXPECT_TRUE(IsNamed(name));
    EXPECT_TRUE(NetworkNamespace::Processes(name).empty());

    const std::string sleep = FindProgram("sleep");
    const std::string sh = FindProgram("sh");
    const pid_t plain = StartIn(name, {sleep, "1000"});
    const pid_t deaf = StartIn(name, {sh, "-c", "trap '' TERM; exec \"$0\" 1000", sleep});
    // Forks into the background, in a session of its own, and ends.
    const pid_t forking = StartIn(name, {sh, "-c", "setsid \"$0\" 1000 </dev/null >/dev/null 2>&1 & exit 0", sleep});
    ChildOptions_T options;
    options.m_Argv = {sleep, "1000"};
    pid_t here = -1;
    ASSERT_EQ(0, StartChild(options, &here));
    m_Children.push_back(here);

    std::vector<pid_t> found;
    vxtest::ProgressDeadline deadline;
    ASSERT_TRUE(deadline.Await([&]() {
        int status = 0;
        found = NetworkNamespace::Processes(name);
        return found.size() == 3 && ::waitpid(forking, &status, WNOHANG) == forking;
    })) << found.size() << " processes";
    for (pid_t pid : {plain, deaf})
    {
        EXPECT_NE(found.end(), std::find(found.begin(), found.end(), pid)) << pid;
    }
    EXPECT_EQ(found.end(), std::find(found.begin(), found.end(), here));

    ASSERT_TRUE(NetworkNamespace::StopProcesses(name));
    EXPECT_TRUE(NetworkNamespace::Processes(name).empty());
    EXPECT_EQ(0, ::kill(here, 0));
    int status = 0;
    EXPECT_EQ(0, ::waitpid(here, &status, WNOHANG));
    EXPECT_EQ(plain, ::waitpid(plain, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(deaf, ::waitpid(deaf, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(NetworkNamespaceTest, FromAPidNamespaceOfItsOwnOnlyItsOwnProcessesAreStopped)
{
    const std::string name = "vxtest-" + std::to_string(::getpid()) + "-inner";
    NamedNamespace space(name, {"add", name});
    ASSERT_TRUE(space.m_Made);
    const std::string sleep = FindProgram("sleep");
    const pid_t outer = StartIn(name, {sleep, "1000"});
    const std::string machines = NetworkNamespace::OwnPidNamespace();
    vxtest::ProgressDeadline deadline;
    ASSERT_TRUE(deadline.Await([&]() { return NetworkNamespace::Processes(name).size() == 1; }))
        << "waited for the sleep to run in the namespace " << name << ": " << deadline.Describe();

    // Each check a bit of the result.
    const int result = vxtest::RunInChild([&]() {
        if (::unshare(CLONE_NEWPID) != 0)
        {
            return 64;
        }
        const pid_t first = ::fork();
        if (first != 0)
        {
            int status = 0;
            return first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 65;
        }
        ChildOptions_T options;
        options.m_Argv = {FindProgram("ip"), "netns", "exec", name, sleep, "1000"};
        pid_t inner = -1;
        if (::getpid() != 1 || StartChild(options, &inner) != 0)
        {
            ::_exit(66);
        }
        size_t unreachable = 0;
        std::vector<pid_t> found;
        vxtest::ProgressDeadline started;
        started.Await([&]() {
            found = NetworkNamespace::Processes(name, &unreachable);
            return found.size() == 1;
        });
        int failed = found == std::vector<pid_t>{inner} && unreachable == 1 ? 0 : 1;
        failed |= NetworkNamespace::CanStopProcessesOf(NetworkNamespace::OwnPidNamespace()) ? 0 : 2;
        failed |= NetworkNamespace::CanStopProcessesOf(machines) ? 4 : 0;
        failed |= NetworkNamespace::CanStopProcessesOf("") ? 8 : 0;
        // The outer process is out of its reach: not all could be stopped.
        failed |= NetworkNamespace::StopProcesses(name) ? 16 : 0;
        int status = 0;
        failed |= ::waitpid(inner, &status, WNOHANG) == inner && WIFSIGNALED(status) ? 0 : 32;
        ::_exit(failed);
    });
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, ::kill(outer, 0));
    EXPECT_EQ(std::vector<pid_t>{outer}, NetworkNamespace::Processes(name));
}

TEST_F(NetworkNamespaceTest, ANameOfThisMachinesOwnNamespaceFindsNothing)
{
    const std::string name = "vxtest-" + std::to_string(::getpid()) + "-own";
    NamedNamespace own(name, {"attach", name, std::to_string(::getpid())});
    ASSERT_TRUE(own.m_Made);
    EXPECT_TRUE(IsNamed(name));
    EXPECT_TRUE(NetworkNamespace::Processes(name).empty());
    EXPECT_TRUE(NetworkNamespace::StopProcesses(name));
    EXPECT_TRUE(NetworkNamespace::Processes("vxtest-no-such-namespace").empty());
}

}
