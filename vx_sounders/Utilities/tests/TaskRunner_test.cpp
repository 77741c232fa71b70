/*
 * Exercises RunTaskLife and RunKoraTask against a recording factory and a temporary tree. The
 * RunTaskLife tests hand in a lambda as the task's loop, then compare the returned code, the pid
 * file and the recorded events in order. The RunKoraTask test passes only tasks that must be
 * refused, and proves by waitpid that the test process got no child.
 */
#include "TaskRunner.h"

#include "EventCodes.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace
{

const char* const RUNNER_FUNCTION = "PingTask::Start";

// Start counts its calls and would report SUCCESS, so a runner that ignored GetErrorCode would
// show up in m_Starts.
class FailedTask : public IKoraTask
{
public:
    explicit FailedTask(KoraEventCode_T Code) : m_Code(Code) {}
    KoraEventCode_T Start(int) override
    {
        ++m_Starts;
        return SUCCESS;
    }
    KoraEventCode_T GetErrorCode() const override { return m_Code; }

    KoraEventCode_T m_Code;
    int m_Starts = 0;
};

class TaskRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Factory.SetTaskName("PingTask");
    }

    // RunTaskLife runs in the test's own process, so getpid here gives the same number that names
    // the pid file.
    std::string PidFilePath() const { return "pid/" + std::to_string(::getpid()) + ".txt"; }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(TaskRunnerTest, LifeReportsStartWritesPidFileRunsLoopAndCleansUp)
{
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    bool pidFileDuringLoop = false;
    const KoraEventCode_T result =
        RunTaskLife(&m_Factory, &pidFile, RUNNER_FUNCTION, "Ping Task starting", "Ping Task ending", [&]() {
            // Sampled inside the loop because the file is gone again once RunTaskLife returns.
            pidFileDuringLoop = m_Tree.Exists(PidFilePath());
            return SHUTDOWN_TASK_REQUEST;
        });
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, result);
    EXPECT_TRUE(pidFileDuringLoop);
    EXPECT_FALSE(m_Tree.Exists(PidFilePath()));

    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ(0, events[0].Code);
    EXPECT_EQ(RUNNER_FUNCTION, events[0].Function);
    EXPECT_EQ("Ping Task starting", events[0].Text);
    EXPECT_EQ(6, events[1].Level);
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, events[1].Code);
    EXPECT_EQ(RUNNER_FUNCTION, events[1].Function);
    EXPECT_EQ("Ping Task ending", events[1].Text);
}

TEST_F(TaskRunnerTest, LifeGoesOnWhenThePidFileCannotBeWritten)
{
    // PID_LOCATION names a regular file, so creating a path below it fails with ENOTDIR, the code
    // expected in the middle event.
    m_Env.Set("PID_LOCATION", m_Tree.WriteFile("not-a-directory", ""));
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    int loops = 0;
    const KoraEventCode_T result = RunTaskLife(&m_Factory, &pidFile, RUNNER_FUNCTION, "start", "end", [&]() {
        ++loops;
        return SHUTDOWN_TASK_REQUEST;
    });
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, result);
    EXPECT_EQ(1, loops);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("start", events[0].Text);
    EXPECT_EQ(3, events[1].Level);
    EXPECT_EQ(ENOTDIR, events[1].Code);
    EXPECT_EQ("end", events[2].Text);
}

TEST_F(TaskRunnerTest, LifeWithoutFactory)
{
    CTaskPidFile pidFile(nullptr, "IPC_PING_TASK");
    int loops = 0;
    // The loop would return SUCCESS, so NO_FACTORY_PRESENT can come only from the refusal before
    // it.
    EXPECT_EQ(NO_FACTORY_PRESENT, RunTaskLife(nullptr, &pidFile, RUNNER_FUNCTION, "start", "end", [&]() {
                  ++loops;
                  return SUCCESS;
              }));
    EXPECT_EQ(0, loops);
}

// Refusals happen before the fork, so they can run in this process.
TEST_F(TaskRunnerTest, ATaskThatFailedConstructionIsNotStarted)
{
    struct Row_T
    {
        KoraEventCode_T m_Code;
    };
    const Row_T rows[] = {{NO_FACTORY_PRESENT}, {ENOENT}, {OSS_FILE_FAILURE}};
    for (const Row_T& row : rows)
    {
        m_Factory.ClearEvents();
        FailedTask task(row.m_Code);
        EXPECT_EQ(1, RunKoraTask(&m_Factory, &task));
        EXPECT_EQ(0, task.m_Starts);
        int status = 0;
        // With WNOHANG a running child would give 0 and a finished one its pid. The pair of -1 and
        // ECHILD means that no child exists, so nothing was forked.
        EXPECT_EQ(-1, ::waitpid(-1, &status, WNOHANG));
        EXPECT_EQ(ECHILD, errno);
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ(row.m_Code, events[0].Code);
        EXPECT_EQ("PingTask::main", events[0].Function);
        EXPECT_EQ("task construction failed", events[0].Text);
    }
    // A missing factory or task ends in the same exit value 1 as a failed construction.
    EXPECT_EQ(1, RunKoraTask(nullptr, nullptr));
    EXPECT_EQ(1, RunKoraTask(&m_Factory, nullptr));
}

}
