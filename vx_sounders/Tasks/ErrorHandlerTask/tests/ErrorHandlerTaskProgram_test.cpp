// error_handler_task run as a real program over skeleton task programs, as
// the start-up scripts run them, on the real 10-second period.

#include "ErrorHandlerSetup.h"
#include "FifoReader.h"
#include "SteppedWallClock.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <string>

namespace
{

using namespace errorhandlertest;

class ErrorHandlerTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Program.reset(new vxtest::TaskProgram(m_Setup.m_Tree.PidDir())); }

    void StartErrorHandler()
    {
        m_Program->Launch({ERROR_HANDLER_TASK_PATH});
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        m_Task = m_Program->TaskPid("ErrorHandlerTask");
        ASSERT_GT(m_Task, 0);
    }

    void ExpectEnded()
    {
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
        if (m_Program->HaveExitStatus())
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // "Shutdown" on its pipe: passed on to the database task, and the
    // program ends. Returns all it printed.
    std::string ShutDown()
    {
        m_Program->SendCommand(m_Setup.m_OwnPipe, "Shutdown");
        EXPECT_EQ(Nul("Shutdown"), m_Setup.m_Database->ReadUntil(Nul("Shutdown")));
        ExpectEnded();
        return m_Program->ReadOutputToEnd();
    }

    static size_t Find(const std::string& Output, const std::string& Text)
    {
        const size_t at = Output.find(Text);
        EXPECT_NE(std::string::npos, at) << Text << " not in\n" << Output;
        return at;
    }

    ErrorHandlerSetup m_Setup;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    pid_t m_Task = -1;
};

TEST_F(ErrorHandlerTaskProgramTest, ShutdownOnItsPipeEndsItWithoutAFailedTaskReport)
{
    const pid_t one = m_Setup.StartSkeleton("SkeletonOne");
    ASSERT_NO_FATAL_FAILURE(StartErrorHandler());
    const std::string output = ShutDown();
    Find(output, "Name: SkeletonOne PID: " + std::to_string(one) + " V13.31 ok");
    const size_t down = Find(output, "in ErrorHandlerTask::CommandDecoder because Shutting Down");
    const size_t ending = Find(output, "6::ErrorHandlerTask:Shutdown task request (-135) @ ");
    Find(output, "in ErrorHandlerTask::Start because ERROR HANDLER ENDING SOMETHING HAS GONE WRONG");
    EXPECT_LT(down, ending);
    EXPECT_EQ(std::string::npos, output.find("LogFailedTask")) << output;
    // Its PID file is gone; the supervised task runs on.
    const std::vector<std::string> files = m_Program->PidFiles();
    EXPECT_EQ(std::vector<std::string>{std::to_string(one) + ".txt"}, files);
}

// The real period: a stopped task is asked at the first check (10 s) and
// found still silent at the second (20 s).
TEST_F(ErrorHandlerTaskProgramTest, AStoppedTaskEndsTheSupervisionInRealTime)
{
    m_Setup.StartSkeleton("SkeletonOne");
    const pid_t two = m_Setup.StartSkeleton("SkeletonTwo");
    ErrorHandlerSetup::Freeze(two);
    ASSERT_NO_FATAL_FAILURE(StartErrorHandler());
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_Database->ReadUntil(Nul("Shutdown")));
    ASSERT_NO_FATAL_FAILURE(ExpectEnded());

    const std::string output = m_Program->ReadOutputToEnd();
    const size_t detected =
        Find(output, "in ErrorHandlerTask::CheckTasks because Error Detected While Checking Tasks");
    const size_t failed = Find(output, "6::ErrorHandlerTask:NO_RESPONSE_FROM_TASK (-128) @ ");
    Find(output, "in ErrorHandlerTask::LogFailedTask because SkeletonTwo (");
    Find(output, "6::ErrorHandlerTask:TASK_FAILURE_DETECTED (-121) @ ");
    const size_t ending = Find(output, "because ERROR HANDLER ENDING SOMETHING HAS GONE WRONG");
    EXPECT_LT(detected, failed);
    EXPECT_LT(failed, ending);
    EXPECT_EQ(std::string::npos, output.find("because SkeletonOne")) << output;
}

// The unit's wall clock set forward an hour, back an hour and forward ten
// years, each just after a check: the tasks keep answering within the
// period, so none is reported and the supervision goes on. The test
// answers for one supervised task itself (its PID file planted, its pipe a
// FIFO the test reads), so it knows when a check has just been made; after
// each step a command the error handler ignores makes it run its loop once
// at once, before that task's answer comes.
TEST_F(ErrorHandlerTaskProgramTest, AWallClockStepJustAfterACheckFailsNoTaskThatAnswers)
{
    vxtest::SteppedWallClock clock(m_Setup.m_Tree, m_Setup.m_Env);
    m_Setup.StartSkeleton("SkeletonOne");
    m_Setup.StartSkeleton("SkeletonTwo");
    vxtest::FifoReader watcher(m_Setup.m_Tree.Path("watcher.fifo"));
    m_Setup.m_Env.Set("IPC_Watcher", watcher.Path());
    m_Setup.m_Tree.WriteFile("pid/4194302.txt", "Watcher\nIPC_Watcher\n4194302\n13.31\n");
    ASSERT_NO_FATAL_FAILURE(StartErrorHandler());

    const std::string question = Nul("Are You Alive?");
    const int64_t steps[] = {vxtest::SteppedWallClock::HOUR_S, -vxtest::SteppedWallClock::HOUR_S,
                             vxtest::SteppedWallClock::TEN_YEARS_S};
    for (int64_t step : steps)
    {
        SCOPED_TRACE(step);
        ASSERT_NE(std::string::npos, watcher.ReadUntil(question).find(question)) << "no check";
        clock.Step(step);
        m_Program->SendCommand(m_Setup.m_OwnPipe, "UpdatePingParameters");
        m_Program->SendCommand(m_Setup.m_OwnPipe, "Watcher:ACK_Watcher");
    }
    // One more check after the last step, answered like the others.
    ASSERT_NE(std::string::npos, watcher.ReadUntil(question).find(question)) << "no check after the last step";
    m_Program->SendCommand(m_Setup.m_OwnPipe, "Watcher:ACK_Watcher");
    const std::string output = ShutDown();
    EXPECT_EQ(std::string::npos, output.find("Error Detected While Checking Tasks")) << output;
    EXPECT_EQ(std::string::npos, output.find("LogFailedTask")) << output;
    Find(output, "6::ErrorHandlerTask:Shutdown task request (-135) @ ");
}

// A PID file's pipe line names a variable that names a regular file: the
// question is refused, never written into the file, and the entry fails as
// a missing pipe does.
TEST_F(ErrorHandlerTaskProgramTest, APipeThatIsNotAFifoIsRefusedAndNeverWritten)
{
    const std::string record = "production test passed\n";
    const std::string path = m_Setup.m_Tree.WriteFile("ProductionTest.txt", record);
    m_Setup.m_Env.Set("PRODUCTION_TEST_RECORD", path);
    m_Setup.m_Tree.WriteFile("pid/4194301.txt", "Planted\nPRODUCTION_TEST_RECORD\n4194301\n13.31\n");
    ASSERT_NO_FATAL_FAILURE(StartErrorHandler());
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_Database->ReadUntil(Nul("Shutdown")));
    ASSERT_NO_FATAL_FAILURE(ExpectEnded());

    EXPECT_EQ(record, m_Setup.m_Tree.ReadFile("ProductionTest.txt"));
    const std::string output = m_Program->ReadOutputToEnd();
    const size_t refused = Find(output, "in PipeSender::OpenFifo because Pipe is a link or not a FIFO, refused " + path);
    Find(output, "in ErrorHandlerTask::LogFailedTask because Planted (");
    ASSERT_NE(std::string::npos, refused);
    EXPECT_EQ("3::ErrorHandlerTask:", output.substr(output.rfind('\n', refused) + 1, 20));
}

TEST_F(ErrorHandlerTaskProgramTest, AConstructionErrorIsReportedAndNothingForks)
{
    m_Setup.m_Env.Set("IPC_ERROR_HANDLER_TASK", m_Setup.m_Tree.Path("missing.fifo"));
    m_Program->Launch({ERROR_HANDLER_TASK_PATH});
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    const std::string output = m_Program->ReadOutputToEnd();
    Find(output, "in main() because Failed to create Error Handler Task");
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

}
