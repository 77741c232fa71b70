// led_task run as a real program over FIFOs: it plays the default pattern,
// takes a pattern command, answers the liveness poll and ends on "Shutdown";
// under a file size limit too small for its PID file it says so, leaves no
// PID file cut short and serves its pipe all the same.

#include "FifoReader.h"
#include "PtyDevice.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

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
