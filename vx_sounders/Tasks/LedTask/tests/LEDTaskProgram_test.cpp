// led_task run as a real program over FIFOs: it plays the default pattern,
// takes a pattern command, answers the liveness poll and ends on "Shutdown";
// started again while a condition stands, or having missed its command, it
// shows the condition as the error-status word holds it;
// under a file size limit too small for its PID file it says so, leaves no
// PID file cut short and serves its pipe all the same.

#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "FifoReader.h"
#include "ProgressDeadline.h"
#include "PtyDevice.h"
#include "RecordingFactory.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

class LEDTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_OwnPipe = m_Tree.Path("led.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_LED_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Device.reset(new vxtest::PtyDevice());
        m_Env.Set("LED_DEVICE_PATH", m_Device->Path());
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void TearDown() override { m_Program.reset(); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::PtyDevice> m_Device;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
};

TEST_F(LEDTaskProgramTest, PlaysPatternsAnswersAndEndsOnShutdown)
{
    m_Program->Launch({LED_TASK_PATH});
    const pid_t task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
    EXPECT_EQ(0, m_Program->LauncherExitCode());
    ASSERT_TRUE(m_Program->ReadOutputUntil("because LED Task starting"));

    const std::string greenOffOff = std::string("g\0o\0o\0", 6);
    EXPECT_NE(std::string::npos, m_Device->ReadUntil(greenOffOff).find(greenOffOff));

    m_Program->SendCommand(m_OwnPipe, "LedSetPattern:7");
    const std::string red = std::string("r\0o\0r\0", 6);
    EXPECT_NE(std::string::npos, m_Device->ReadUntil(red).find(red));

    m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
    const std::string ack = std::string("LEDTask:ACK_LEDTask\0", 20);
    EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack));

    m_Program->SendCommand(m_OwnPipe, "Bogus");
    EXPECT_TRUE(m_Program->ReadOutputUntil("in LEDTask::Start because Command decode Unknown"));

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("(-135) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("in LEDTask::Start because LED Task ending")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

// The unit too hot (ambient: red three times), raised as any task's event
// reporter raises it: the command to the LED task and the bit in the
// error-status word. The LED task killed and started again shows it from
// its first play, once its first step's green is written, never green
// again while it stands; a condition that comes to stand without its
// command (one lost) shows too; each cleared, green comes back.
TEST_F(LEDTaskProgramTest, StartedAgainWhileAConditionStandsItShowsItNotGreen)
{
    vxtest::RecordingFactory unit;
    unit.SetTaskName("EnvironmentMonitorTask");
    CDatabaseErrorStatusMessage errorStatus(&unit);
    unit.SetDBErrorStatusMessageInterface(&errorStatus);
    const std::string green = std::string("g\0", 2);
    const std::string redPlay = std::string("r\0o\0r\0o\0r\0o\0o\0", 14);
    const std::string amberPlay = std::string("a\0o\0o\0", 6);

    m_Program->Launch({LED_TASK_PATH});
    pid_t task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
    unit.SendEvent(6, AMBIENT_TOO_HOT, "CEnvMonDataCollector::CheckAmbientTemp", "Ambient Temp Too Hot reading :9500");
    EXPECT_NE(std::string::npos, m_Device->ReadUntil(redPlay).find(redPlay));

    ASSERT_EQ(0, ::kill(task, SIGKILL));
    ASSERT_TRUE(m_Program->WaitForExit(task, nullptr));
    ::unlink((m_Tree.PidDir() + "/" + std::to_string(task) + ".txt").c_str());
    m_Device->ReadAvailable();
    m_Program->Launch({LED_TASK_PATH});
    task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
    // Until the play of the condition, or green after From (a task showing
    // green while the unit is too hot has failed, however long it goes on).
    const auto playUntilRedOrGreen = [&](size_t From) {
        vxtest::ProgressDeadline deadline;
        return m_Device->ReadUntil(
            [&](const std::string& Shown) {
                return Shown.find(redPlay) != std::string::npos || Shown.find(green, From) != std::string::npos;
            },
            deadline);
    };
    // The first step writes green, as every start does; none after it.
    const std::string firstPlay = playUntilRedOrGreen(2);
    EXPECT_EQ(std::string::npos, firstPlay.find(green, 2)) << "green while the unit is too hot";
    ASSERT_NE(std::string::npos, firstPlay.find(redPlay)) << "the condition standing is not shown";
    const std::string secondPlay = playUntilRedOrGreen(0);
    EXPECT_EQ(std::string::npos, secondPlay.find(green)) << "green while the unit is too hot";

    // The transducer unplugged, its command lost: the word alone tells it.
    ASSERT_EQ(0, errorStatus.UpdateErrorStatus(ErrorStatusBitOfPattern(2), 0));
    EXPECT_NE(std::string::npos, m_Device->ReadUntil(amberPlay).find(amberPlay));
    ASSERT_EQ(0, errorStatus.UpdateErrorStatus(0, ErrorStatusBitOfPattern(2)));
    unit.SendEvent(6, AMBIENT_COOLED_DOWN, "CEnvMonDataCollector::CheckAmbientTemp", "Ambient Temp Ok Now reading :7000");
    const std::string greenOffOff = std::string("g\0o\0o\0", 6);
    EXPECT_NE(std::string::npos, m_Device->ReadUntil(greenOffOff).find(greenOffOff));

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    ASSERT_TRUE(m_Program->WaitForExit(task, nullptr));
}

TEST_F(LEDTaskProgramTest, UnderAFileSizeLimitThePidFileFailsWholeAndTheTaskLives)
{
    if (!vxtest::ProgramsRunUnderAFileSizeLimit())
    {
        GTEST_SKIP() << "the sanitizer's runtime cannot run under a file size limit";
    }
    // The error-status record's 20 bytes fit; the PID file's four lines do not.
    vxtest::TaskProgram::LaunchOptions_T limited;
    limited.m_FileSizeLimit = 24;
    m_Program->Launch({LED_TASK_PATH}, limited);
    ASSERT_TRUE(m_Program->ReadOutputUntil("in CTaskPidFile::WritePidFile because failed to write PID file "))
        << m_Program->Output();
    EXPECT_NE(std::string::npos, m_Program->Output().find("LEDTask:" + std::string(std::strerror(EFBIG)) + " (27) @ "))
        << m_Program->Output();
    const pid_t task = m_Program->ForkedTask();
    ASSERT_GT(task, 0) << m_Program->Output();
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    EXPECT_TRUE(m_Program->PidFiles().empty());

    m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
    const std::string ack = std::string("LEDTask:ACK_LEDTask\0", 20);
    EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack));
    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    EXPECT_TRUE(m_Program->ReadOutputUntil("in LEDTask::Start because LED Task ending")) << m_Program->Output();
}

TEST_F(LEDTaskProgramTest, WithoutItsPipeMainReturnsMinusOne)
{
    m_Env.Set("IPC_LED_TASK", m_Tree.Path("missing.fifo"));
    m_Program->Launch({LED_TASK_PATH});
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(255, m_Program->LauncherExitCode()) << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create LEDTask Task")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

}
