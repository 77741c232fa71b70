// The error handler task in this process, its check timer on a clock the
// test moves, supervising skeleton task programs that run as real processes
// and answer through the error handler's FIFO.

#include "ErrorHandlerSetup.h"
#include "ErrorHandlerTask.h"
#include "EventCodes.h"
#include "ProgressDeadline.h"
#include "RecordingFactory.h"
#include "TaskMonitor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace errorhandlertest;

std::atomic<time_t> g_Now(1000000);

time_t TestClock()
{
    return g_Now.load();
}

class ErrorHandlerTaskTest : public ::testing::Test
{
protected:
    // Moves the check timer's clock on.
    static void Advance(time_t Seconds) { g_Now += Seconds; }

    // Serves the task's pipe until no supervised task named in Names is
    // waiting to answer (false when that did not happen in time).
    bool ServeUntilAnswered(ErrorHandlerTask& Task, const std::vector<std::string>& Names)
    {
        const vxtest::ProgressDeadline deadline;
        while (!deadline.Passed())
        {
            bool pending = false;
            const CTaskMonitor& monitor = *Task.Monitor();
            for (unsigned int index = 0; index < monitor.GetCount(); ++index)
            {
                for (const std::string& name : Names)
                {
                    pending = pending || (name == monitor.GetEntry(index).m_TaskName &&
                                          monitor.GetEntry(index).m_AckPending != 0);
                }
            }
            if (!pending)
            {
                return true;
            }
            Task.ServePipe(100);
        }
        return false;
    }

    std::vector<vxtest::RecordedEvent> EventsWithCodeBelowZero() const
    {
        std::vector<vxtest::RecordedEvent> found;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Code < 0)
            {
                found.push_back(event);
            }
        }
        return found;
    }

    ErrorHandlerSetup m_Setup;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(ErrorHandlerTaskTest, AnsweringTasksAreAskedEveryPeriodAndNeverReported)
{
    m_Setup.StartSkeleton("SkeletonOne");
    m_Setup.StartSkeleton("SkeletonTwo");
    ErrorHandlerTask task(&m_Factory, TestClock);
    ASSERT_EQ(0, task.GetErrorCode());
    ASSERT_EQ(2u, task.Monitor()->GetCount());
    EXPECT_TRUE(m_Factory.HasEvent(0, "Name: SkeletonOne PID: " +
                                          std::to_string(task.Monitor()->GetEntry(0).m_Pid) + " V13.31 ok") ||
                m_Factory.HasEvent(0, "Name: SkeletonOne PID: " +
                                          std::to_string(task.Monitor()->GetEntry(1).m_Pid) + " V13.31 ok"));

    // Not due before the period has passed: nobody is asked.
    Advance(9);
    EXPECT_EQ(0, task.PeriodicCheck());
    EXPECT_EQ(0, task.Monitor()->GetEntry(0).m_AckPending);
    for (int round = 0; round < 3; ++round)
    {
        Advance(10);
        ASSERT_EQ(0, task.PeriodicCheck());
        EXPECT_EQ(1, task.Monitor()->GetEntry(0).m_AckPending);
        EXPECT_EQ(1, task.Monitor()->GetEntry(1).m_AckPending);
        ASSERT_TRUE(ServeUntilAnswered(task, {"SkeletonOne", "SkeletonTwo"}));
    }
    EXPECT_TRUE(EventsWithCodeBelowZero().empty());
    EXPECT_EQ("", m_Setup.m_Database->ReadAvailable());
}

// A task that stops answering is found at the second check after its last
// answer, never at the first.
TEST_F(ErrorHandlerTaskTest, AStoppedTaskIsFoundAtTheSecondCheckAfterItsLastAnswer)
{
    m_Setup.StartSkeleton("SkeletonOne");
    const pid_t two = m_Setup.StartSkeleton("SkeletonTwo");
    ErrorHandlerTask task(&m_Factory, TestClock);
    ASSERT_EQ(2u, task.Monitor()->GetCount());

    Advance(10);
    ASSERT_EQ(0, task.PeriodicCheck());
    ASSERT_TRUE(ServeUntilAnswered(task, {"SkeletonOne", "SkeletonTwo"}));  // Two's last answer
    ErrorHandlerSetup::Freeze(two);

    Advance(10);
    ASSERT_EQ(0, task.PeriodicCheck());  // the first check after it: Two is asked again
    ASSERT_TRUE(ServeUntilAnswered(task, {"SkeletonOne"}));
    Advance(9);
    EXPECT_EQ(0, task.PeriodicCheck());  // not due yet

    Advance(1);
    EXPECT_EQ(TASK_FAILURE_DETECTED, task.PeriodicCheck());
    const TaskInfo_T* failed = task.Monitor()->GetFailedTask();
    ASSERT_NE(nullptr, failed);
    EXPECT_STREQ("SkeletonTwo", failed->m_TaskName);
    EXPECT_EQ(NO_RESPONSE_FROM_TASK, failed->m_CheckResult);
    EXPECT_TRUE(m_Factory.HasEvent(TASK_FAILURE_DETECTED, "Error Detected While Checking Tasks"));

    task.CloseDown();
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_Database->ReadAvailable());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(6, events.back().Level);
    EXPECT_EQ(NO_RESPONSE_FROM_TASK, events.back().Code);
    EXPECT_EQ("ErrorHandlerTask::LogFailedTask", events.back().Function);
    EXPECT_EQ("SkeletonTwo", events.back().Text);
}

// The whole life on the moving clock: the check that finds the stopped task
// ends the loop, and the closing steps follow in order. The clock moves
// here whether or not a task has answered, so only the stopped task is
// supervised: an answering one could be passed by the clock on a slow
// machine (answering tasks are never reported: see above).
TEST_F(ErrorHandlerTaskTest, StartEndsAtTheFailedCheckWithTheClosingSteps)
{
    const pid_t two = m_Setup.StartSkeleton("SkeletonTwo");
    ErrorHandlerSetup::Freeze(two);
    ErrorHandlerTask task(&m_Factory, TestClock);
    std::future<KoraEventCode_T> ended = std::async(std::launch::async, [&task]() { return task.Start(0); });

    // Each step: the clock on by a period, and the loop woken by a command
    // it ignores.
    vxtest::TaskProgram waker(m_Setup.m_Tree.PidDir());
    const vxtest::ProgressDeadline deadline;
    while (ended.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && !deadline.Passed())
    {
        Advance(10);
        waker.SendCommand(m_Setup.m_OwnPipe, "UpdatePingParameters");
    }
    ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(TASK_FAILURE_DETECTED, ended.get());
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_Database->ReadAvailable());

    std::vector<std::string> closing;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        if (event.Code < 0 || event.Text == "ErrorHandler Task starting")
        {
            closing.push_back(std::to_string(event.Level) + " " + std::to_string(event.Code) + " " + event.Function +
                              " " + event.Text);
        }
    }
    const std::vector<std::string> expected = {
        "6 0 ErrorHandlerTask::Start ErrorHandler Task starting",
        "6 -121 ErrorHandlerTask::CheckTasks Error Detected While Checking Tasks",
        "6 -128 ErrorHandlerTask::LogFailedTask SkeletonTwo",
        "6 -121 ErrorHandlerTask::Start ERROR HANDLER ENDING SOMETHING HAS GONE WRONG",
    };
    EXPECT_EQ(expected, closing);
    // Its own PID file is gone; the supervised task's stays.
    EXPECT_EQ(1u, m_Setup.m_Programs[0]->PidFiles().size());
}

TEST_F(ErrorHandlerTaskTest, ShutdownEndsTheLoopWithoutAFailedTaskReport)
{
    m_Setup.StartSkeleton("SkeletonOne");
    ErrorHandlerTask task(&m_Factory, TestClock);
    vxtest::TaskProgram sender(m_Setup.m_Tree.PidDir());
    sender.SendCommand(m_Setup.m_OwnPipe, "SkeletonOne:Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, task.Start(0));
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_Database->ReadAvailable());
    std::vector<std::string> seen;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        if (event.Function.compare(0, 16, "ErrorHandlerTask") == 0)
        {
            seen.push_back(std::to_string(event.Code) + " " + event.Function + " " + event.Text);
        }
    }
    const std::vector<std::string> expected = {
        "0 ErrorHandlerTask::Start ErrorHandler Task starting",
        "0 ErrorHandlerTask::CommandDecoder Shutting Down",
        "-135 ErrorHandlerTask::Start ERROR HANDLER ENDING SOMETHING HAS GONE WRONG",
    };
    EXPECT_EQ(expected, seen);
}

TEST_F(ErrorHandlerTaskTest, CommandDecoderTable)
{
    m_Setup.StartSkeleton("SkeletonOne");
    ErrorHandlerTask task(&m_Factory, TestClock);
    vxtest::FifoReader& database = *m_Setup.m_Database;
    struct Row
    {
        const char* m_Text;
        KoraEventCode_T m_Result;
        const char* m_Report;  // level-6 report of the decoder; "" none
        const char* m_Console;
    };
    const Row rows[] = {
        {"Shutdown", SHUTDOWN_TASK_REQUEST, "Shutting Down", ""},
        {"Are You Alive?", 0, "", ""},
        {"ACK_SkeletonOne", 0, "", ""},
        {"ACK_Stranger", 0, "", "CTaskMonitor::AckReceived(Stranger) not in my list!\n"},
        {"ACKnowledged", PIPE_COMMAND_UNKNOWN, "", ""},
        {"ExtendWatchdogTimeout", 0, "Extending the WATCHDOG period", ""},
        {"UpdatePingParameters3", 0, "", ""},
        {"SyncAndShutdown", 0, "", ""},
        {"Nonsense", PIPE_COMMAND_UNKNOWN, "", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Text);
        m_Factory.ClearEvents();
        vxtest::StdoutCapture capture;
        const KoraEventCode_T result = task.CommandDecoder(row.m_Text);
        const std::string console = capture.Stop();
        EXPECT_EQ(row.m_Result, result);
        EXPECT_NE(std::string::npos, console.find(row.m_Console)) << console;
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        if (row.m_Report[0] == '\0')
        {
            EXPECT_TRUE(events.empty());
        }
        else
        {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(6, events[0].Level);
            EXPECT_EQ("ErrorHandlerTask::CommandDecoder", events[0].Function);
            EXPECT_EQ(row.m_Report, events[0].Text);
        }
    }
    EXPECT_EQ("", database.ReadAvailable());
}

TEST_F(ErrorHandlerTaskTest, ThePipeTakesAcknowledgementsWithAndWithoutTheSenderPrefix)
{
    const pid_t one = m_Setup.StartSkeleton("SkeletonOne");
    ErrorHandlerTask task(&m_Factory, TestClock);
    vxtest::TaskProgram sender(m_Setup.m_Tree.PidDir());
    const CTaskMonitor& monitor = *task.Monitor();
    ASSERT_EQ(1u, monitor.GetCount());
    ASSERT_EQ(one, monitor.GetEntry(0).m_Pid);
    // The skeleton's own answers are not served here: it is stopped.
    ErrorHandlerSetup::Freeze(one);
    for (const char* answer : {"SkeletonOne:ACK_SkeletonOne", "ACK_SkeletonOne"})
    {
        SCOPED_TRACE(answer);
        Advance(10);
        ASSERT_EQ(0, task.PeriodicCheck());
        ASSERT_EQ(1, monitor.GetEntry(0).m_AckPending);
        sender.SendCommand(m_Setup.m_OwnPipe, answer);
        EXPECT_EQ(0, task.ServePipe(5000));
        EXPECT_EQ(0, monitor.GetEntry(0).m_AckPending);
    }

    // Its own liveness question is answered into its own pipe.
    sender.SendCommand(m_Setup.m_OwnPipe, "Are You Alive?");
    EXPECT_EQ(0, task.ServePipe(5000));
    vxtest::StdoutCapture capture;
    const KoraEventCode_T served = task.ServePipe(5000);
    EXPECT_EQ("CTaskMonitor::AckReceived(ErrorHandlerTask) not in my list!\n", capture.Stop());
    EXPECT_EQ(0, served);

    // A text that is no command is reported twice: the decode failure and
    // the text itself.
    m_Factory.ClearEvents();
    sender.SendCommand(m_Setup.m_OwnPipe, "No Such Command");
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, task.ServePipe(5000));
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    for (const vxtest::RecordedEvent& event : events)
    {
        EXPECT_EQ(3, event.Level);
        EXPECT_EQ(PIPE_COMMAND_UNKNOWN, event.Code);
        EXPECT_EQ("ErrorHandlerTask::Start", event.Function);
    }
    EXPECT_EQ("Command decode Unknown", events[0].Text);
    EXPECT_EQ("No Such Command", events[1].Text);
}

TEST_F(ErrorHandlerTaskTest, WithoutItsPipeTheTaskIsNotCreated)
{
    m_Setup.m_Env.Unset("IPC_ERROR_HANDLER_TASK");
    EXPECT_EQ(NO_ENVIRONMENT_VARIABLE_FOUND, ErrorHandlerTask(&m_Factory).GetErrorCode());
    m_Setup.m_Env.Set("IPC_ERROR_HANDLER_TASK", m_Setup.m_Tree.Path("missing.fifo"));
    EXPECT_EQ(ENOENT, ErrorHandlerTask(&m_Factory).GetErrorCode());
    EXPECT_EQ(NO_FACTORY_PRESENT, ErrorHandlerTask(nullptr).GetErrorCode());
}

}
