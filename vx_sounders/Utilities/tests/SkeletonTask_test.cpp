// Starts the skeleton task program as a real process, as the start-up
// scripts would: its own FIFO, the error handler's FIFO and PID_LOCATION in a
// temporary tree, its standard output captured through a pipe.

#include "FifoReader.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The NUL byte is part of the message sent. A string built from a literal stops at the first NUL,
// so the byte is appended on its own.
const std::string ACK = std::string("SkeletonTask:ACK_SkeletonTask") + '\0';

// Prepares the FIFOs and the environment but starts nothing. The program inherits the environment
// at Launch, so a test that needs another setting must change it between SetUp and Launch.
class SkeletonTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_TaskFifo = m_Tree.Path("skeleton.fifo");
        // The task opens this FIFO while it is being constructed, so it must exist before the
        // launch.
        ASSERT_EQ(0, ::mkfifo(m_TaskFifo.c_str(), 0600));
        m_Env.Set("IPC_SKELETON_TASK", m_TaskFifo);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        // Nothing creates a FIFO at this path, so the task runs with no LED task to talk to.
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void Launch(const std::vector<std::string>& Arguments)
    {
        // The program path comes first, as argv[0]; the program then reads its options as pairs of
        // name and value.
        std::vector<std::string> argv = {SKELETON_TASK_PATH};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        m_Program->Launch(argv);
    }

    void SendToTask(const std::string& Command) { m_Program->SendCommand(m_TaskFifo, Command); }

    // Checks a task's exit status where it can be had.
    void ExpectCleanExit(int Status) const
    {
        // The task is forked by the launched program and is not a direct child of the test, so its
        // status may not be available; the check is then skipped.
        if (m_Program->HaveExitStatus())
        {
            EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
        }
    }

    // Members are destroyed in reverse order: the program object goes first, and the tree that
    // holds its FIFOs goes last.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_TaskFifo;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
};

TEST_F(SkeletonTaskTest, RunsAnswersAndEndsOnShutdown)
{
    // Allows 500 waits of 20 ms, about 10 seconds, for the PID file to appear. The macro is needed
    // because a fatal failure inside Launch only leaves Launch, not the test.
    ASSERT_NO_FATAL_FAILURE(Launch({"--pid-wait-ms", "20", "--pid-wait-attempts", "500"}));
    ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();

    // The forked task announced itself, and is the only process left.
    const std::vector<std::string> entries = m_Program->PidFiles();
    ASSERT_EQ(1u, entries.size());
    const pid_t task = m_Program->TaskPid();
    EXPECT_EQ(std::vector<pid_t>{task}, m_Program->Processes());
    EXPECT_EQ(std::to_string(task) + ".txt", entries[0]);
    EXPECT_EQ("SkeletonTask\nIPC_SKELETON_TASK\n" + std::to_string(task) + "\n13.31\n",
              m_Tree.ReadFile("pid/" + entries[0]));

    // Commands are handled in order: the unknown one before the liveness poll.
    SendToTask("No Such Command");
    SendToTask("Are You Alive?");
    EXPECT_EQ(ACK, m_ErrorHandler->ReadUntil(ACK));
    // Text after the known words does not stop the command from being recognised.
    SendToTask("Are You Alive? and more");
    EXPECT_EQ(ACK, m_ErrorHandler->ReadUntil(ACK));

    SendToTask("Shutdown");
    int status = 0;
    // The PID file is gone only once the task has ended, so checking for it before this wait would
    // race with the task.
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    ExpectCleanExit(status);
    EXPECT_TRUE(m_Program->PidFiles().empty());

    const std::string output = m_Program->ReadOutputToEnd();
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
    // Replaces the path from SetUp with one that does not exist. Opening the pipe fails with
    // ENOENT, which is the 2 expected in the output below.
    m_Env.Set("IPC_SKELETON_TASK", m_Tree.Path("missing.fifo"));
    ASSERT_NO_FATAL_FAILURE(Launch({"--pid-wait-ms", "20", "--pid-wait-attempts", "500"}));
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    EXPECT_TRUE(m_Program->Processes().empty());
    EXPECT_TRUE(m_Program->PidFiles().empty());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("3::SkeletonTask:" + std::string(std::strerror(ENOENT)) + " (2) @ "))
        << output;
    EXPECT_NE(std::string::npos, output.find("in SkeletonTask::main because task construction failed")) << output;
    // The start message is logged only when the task's Start runs, so its absence shows that the
    // task never got that far.
    EXPECT_EQ(std::string::npos, output.find("starting")) << output;
}

TEST_F(SkeletonTaskTest, WithoutPidLocationTheProgramReportsNoPidFound)
{
    m_Env.Unset("PID_LOCATION");
    // No PID file can appear here, so the wait always runs out; 3 waits of 10 ms keep that short.
    ASSERT_NO_FATAL_FAILURE(Launch({"--pid-wait-ms", "10", "--pid-wait-attempts", "3"}));
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    // The forked task is still running and holds the output pipe open, so reading to the end would
    // block. Reading stops at the expected text instead.
    ASSERT_TRUE(m_Program->ReadOutputUntil("because No PID found")) << m_Program->Output();
    EXPECT_NE(std::string::npos,
              m_Program->Output().find("3::SkeletonTask:" + std::string(std::strerror(1)) + " (1) @ "))
        << m_Program->Output();

    // The forked task runs without a PID file until it is told to end; it
    // is found by the environment of the run.
    const std::vector<pid_t> children = m_Program->Processes();
    ASSERT_EQ(1u, children.size());
    SendToTask("Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(children[0], &status));
    ExpectCleanExit(status);
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("(-135)")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

}
