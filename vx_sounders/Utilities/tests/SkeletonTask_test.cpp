// Starts the skeleton task program as a real process, as the start-up
// scripts would: its own FIFO, the error handler's FIFO and PID_LOCATION in a
// temporary tree, its standard output captured through a pipe.

#include "FifoReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

// Upper bound for anything the task must do; reached only when it is broken.
const std::chrono::seconds GIVE_UP_AFTER(30);

const std::string ACK = std::string("SkeletonTask:ACK_SkeletonTask") + '\0';

// The processes whose parent is this process (the task program and, once the
// program has exited, its forked task, since this process is their reaper).
std::vector<pid_t> ChildrenOfThisProcess()
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
    {
        return children;
    }
    const pid_t self = ::getpid();
    while (struct dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
        {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::string::size_type close = line.rfind(')');
        if (close == std::string::npos)
        {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == self)
        {
            children.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return children;
}

// Processes whose environment holds Entry ("NAME=value"): how the forked
// task is found when it cannot be made a child of this process.
std::vector<pid_t> ProcessesWithEnvironment(const std::string& Entry)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
    {
        return found;
    }
    while (struct dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == ::getpid())
        {
            continue;
        }
        std::ifstream environ_file("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ_file, variable, '\0'))
        {
            if (variable == Entry)
            {
                found.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
    }
    ::closedir(proc);
    return found;
}

// True while Pid names a process that has not yet ended (a zombie counts as
// ended).
bool IsRunning(pid_t Pid)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
    {
        return false;
    }
    const std::string::size_type close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits for Pid to end; true with its wait status, false when it did not
// end in time.
bool WaitForExit(pid_t Pid, int* Status)
{
    const auto deadline = std::chrono::steady_clock::now() + GIVE_UP_AFTER;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const pid_t done = ::waitpid(Pid, Status, WNOHANG);
        if (done == Pid)
        {
            return true;
        }
        if (done < 0 && errno == ECHILD)
        {
            // Not our child (no subreaper): its exit status cannot be had.
            if (!IsRunning(Pid))
            {
                *Status = 0;
                return true;
            }
        }
        else if (done < 0 && errno != EINTR)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class SkeletonTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Orphans of the task program come to this process, so the test can
        // wait for the forked task and end it.
        // User-mode emulation refuses it; the task is then found by its
        // environment and its exit status is not checked.
        m_Reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
        if (!m_Reaper && !vxtest::RunningUnderEmulation())
        {
            FAIL() << std::strerror(errno);
        }
        m_Env.UseTree(m_Tree);
        m_TaskFifo = m_Tree.Path("skeleton.fifo");
        ASSERT_EQ(0, ::mkfifo(m_TaskFifo.c_str(), 0600));
        m_Env.Set("IPC_SKELETON_TASK", m_TaskFifo);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
    }

    void TearDown() override
    {
        // Every process this test started ends here, whatever went wrong.
        for (int round = 0; round < 3; ++round)
        {
            for (pid_t child : ChildrenOfThisProcess())
            {
                ::kill(child, SIGKILL);
                int status = 0;
                ::waitpid(child, &status, 0);
            }
            if (m_ErrorHandler)
            {
                for (pid_t task : TaskProcesses())
                {
                    ::kill(task, SIGKILL);
                }
            }
        }
        if (m_OutputFd >= 0)
        {
            ::close(m_OutputFd);
        }
        if (m_TaskFifoFd >= 0)
        {
            ::close(m_TaskFifoFd);
        }
    }

    // Starts the program with its standard output into a pipe.
    void Launch(const std::vector<std::string>& Arguments)
    {
        int output[2];
        ASSERT_EQ(0, ::pipe2(output, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> args = {SKELETON_TASK_PATH};
        args.insert(args.end(), Arguments.begin(), Arguments.end());
        args = vxtest::WrapForTarget(args);
        std::vector<char*> argv;
        for (std::string& arg : args)
        {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&m_Launched, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        m_OutputFd = output[0];
        ASSERT_EQ(0, spawned) << std::strerror(spawned);
    }

    // Exit code of the started program once it has ended; -1 otherwise.
    int LauncherExitCode()
    {
        int status = 0;
        if (!WaitForExit(m_Launched, &status) || !WIFEXITED(status))
        {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    // Reads the program's output until Text has appeared (true) or the
    // output ended or nothing came in time (false).
    bool ReadOutputUntil(const std::string& Text)
    {
        const auto deadline = std::chrono::steady_clock::now() + GIVE_UP_AFTER;
        while (m_Output.find(Text) == std::string::npos)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                return false;
            }
            struct pollfd member = {m_OutputFd, POLLIN, 0};
            if (::poll(&member, 1, 100) <= 0)
            {
                continue;
            }
            char block[4096];
            const ssize_t count = ::read(m_OutputFd, block, sizeof(block));
            if (count == 0)
            {
                return m_Output.find(Text) != std::string::npos;
            }
            if (count > 0)
            {
                m_Output.append(block, static_cast<size_t>(count));
            }
        }
        return true;
    }

    // Everything the program and its task printed, once both have ended.
    std::string ReadOutputToEnd()
    {
        ReadOutputUntil(std::string(1, '\0')); // no NUL is printed: reads to the end
        return m_Output;
    }

    void SendToTask(const std::string& Command)
    {
        if (m_TaskFifoFd < 0)
        {
            m_TaskFifoFd = ::open(m_TaskFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
        ASSERT_GE(m_TaskFifoFd, 0) << std::strerror(errno);
        const std::string message = Command + '\0';
        ASSERT_EQ(static_cast<ssize_t>(message.size()), ::write(m_TaskFifoFd, message.data(), message.size()));
    }

    // What reaches the error handler's FIFO until Expected has come.
    std::string ReadErrorHandlerUntil(const std::string& Expected)
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + GIVE_UP_AFTER;
        while (received.find(Expected) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            received += m_ErrorHandler->ReadAvailable();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return received;
    }

    std::vector<std::string> PidDirEntries() const
    {
        std::vector<std::string> names;
        DIR* dir = ::opendir(m_Tree.PidDir().c_str());
        if (dir == nullptr)
        {
            return names;
        }
        while (struct dirent* entry = ::readdir(dir))
        {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(dir);
        return names;
    }

    // The forked task (and the program while it runs): this process's
    // children when it is their reaper, else found by their environment.
    std::vector<pid_t> TaskProcesses() const
    {
        if (m_Reaper)
        {
            return ChildrenOfThisProcess();
        }
        return ProcessesWithEnvironment("IPC_ERROR_HANDLER_TASK=" + m_ErrorHandler->Path());
    }

    // Checks a task's exit status where it can be had.
    void ExpectCleanExit(int Status) const
    {
        if (m_Reaper)
        {
            EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
        }
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    bool m_Reaper = false;
    std::string m_TaskFifo;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    pid_t m_Launched = -1;
    int m_OutputFd = -1;
    int m_TaskFifoFd = -1;
    std::string m_Output;
};

TEST_F(SkeletonTaskTest, RunsAnswersAndEndsOnShutdown)
{
    ASSERT_NO_FATAL_FAILURE(Launch({"--pid-wait-ms", "20", "--pid-wait-attempts", "500"}));
    ASSERT_EQ(0, LauncherExitCode()) << ReadOutputToEnd();

    // The forked task announced itself.
    const std::vector<std::string> entries = PidDirEntries();
    ASSERT_EQ(1u, entries.size());
    const std::vector<pid_t> children = TaskProcesses();
    ASSERT_EQ(1u, children.size());
    const pid_t task = children[0];
    EXPECT_NE(m_Launched, task);
    EXPECT_EQ(std::to_string(task) + ".txt", entries[0]);
    EXPECT_EQ("SkeletonTask\nIPC_SKELETON_TASK\n" + std::to_string(task) + "\n13.31\n",
              m_Tree.ReadFile("pid/" + entries[0]));

    // Commands are handled in order: the unknown one before the liveness poll.
    SendToTask("No Such Command");
    SendToTask("Are You Alive?");
    EXPECT_EQ(ACK, ReadErrorHandlerUntil(ACK));
    SendToTask("Are You Alive? and more");
    EXPECT_EQ(ACK, ReadErrorHandlerUntil(ACK));

    SendToTask("Shutdown");
    int status = 0;
    ASSERT_TRUE(WaitForExit(task, &status));
    ExpectCleanExit(status);
    EXPECT_TRUE(PidDirEntries().empty());

    const std::string output = ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("6::SkeletonTask:SUCCESS (0) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("in SkeletonTask::Start because Skeleton Task starting")) << output;
    EXPECT_NE(std::string::npos, output.find("3::SkeletonTask:PIPE_COMMAND_UNKNOWN (-127) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("in SkeletonTask::Start because Command decode Unknown")) << output;
    EXPECT_NE(std::string::npos, output.find("6::SkeletonTask:Shutdown task request (-135) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("because Skeleton Task ending")) << output;
    EXPECT_EQ(std::string::npos, output.find("No PID found")) << output;
}

TEST_F(SkeletonTaskTest, ConstructionFailureExitsWithoutForking)
{
    m_Env.Set("IPC_SKELETON_TASK", m_Tree.Path("missing.fifo"));
    ASSERT_NO_FATAL_FAILURE(Launch({"--pid-wait-ms", "20", "--pid-wait-attempts", "500"}));
    EXPECT_EQ(1, LauncherExitCode());
    EXPECT_TRUE(TaskProcesses().empty());
    EXPECT_TRUE(PidDirEntries().empty());
    const std::string output = ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("3::SkeletonTask:" + std::string(std::strerror(ENOENT)) + " (2) @ "))
        << output;
    EXPECT_NE(std::string::npos, output.find("in SkeletonTask::main because task construction failed")) << output;
    EXPECT_EQ(std::string::npos, output.find("starting")) << output;
}

TEST_F(SkeletonTaskTest, WithoutPidLocationTheProgramReportsNoPidFound)
{
    m_Env.Unset("PID_LOCATION");
    ASSERT_NO_FATAL_FAILURE(Launch({"--pid-wait-ms", "10", "--pid-wait-attempts", "3"}));
    EXPECT_EQ(1, LauncherExitCode());
    ASSERT_TRUE(ReadOutputUntil("because No PID found")) << m_Output;
    EXPECT_NE(std::string::npos, m_Output.find("3::SkeletonTask:" + std::string(std::strerror(1)) + " (1) @ "))
        << m_Output;

    // The forked task runs without a PID file until it is told to end.
    const std::vector<pid_t> children = TaskProcesses();
    ASSERT_EQ(1u, children.size());
    SendToTask("Shutdown");
    int status = 0;
    ASSERT_TRUE(WaitForExit(children[0], &status));
    ExpectCleanExit(status);
    const std::string output = ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("(-135)")) << output;
    EXPECT_TRUE(PidDirEntries().empty());
}

}
