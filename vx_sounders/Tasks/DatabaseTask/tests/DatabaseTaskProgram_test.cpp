// database_task run as a real program, as the start-up scripts run it: its
// trees in a temporary directory, its pipe and the error handler's as FIFOs.

#include "DatabaseSetup.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace databasetest;

class DatabaseTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "settings");
        m_Program.reset(new vxtest::TaskProgram(m_Setup.m_Tree.PidDir()));
    }

    void Start()
    {
        m_Program->Launch({DATABASE_TASK_PATH});
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        m_Task = m_Program->TaskPid("DatabaseTask");
        ASSERT_GT(m_Task, 0);
    }

    DatabaseSetup m_Setup;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    pid_t m_Task = -1;
};

// A backup at once, then "Shutdown" to the error handler every second until
// the process is stopped; the PID file stays.
TEST_F(DatabaseTaskProgramTest, SyncAndShutdownBacksUpThenAsksTheErrorHandlerEverySecond)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    ASSERT_NO_FATAL_FAILURE(Start());
    m_Program->SendCommand(m_Setup.m_OwnPipe, "Are You Alive?");
    EXPECT_EQ(Nul("DatabaseTask:ACK_DatabaseTask"),
              m_Setup.m_ErrorHandler->ReadUntil(Nul("DatabaseTask:ACK_DatabaseTask")));
    m_Program->SendCommand(m_Setup.m_OwnPipe, "SyncAndShutdown");
    const std::string twice = Nul("Shutdown") + Nul("Shutdown");
    EXPECT_EQ(twice, m_Setup.m_ErrorHandler->ReadUntil(twice));
    EXPECT_EQ("8", m_Setup.TagOf("backup2"));
    EXPECT_EQ("settings", m_Setup.Read("backup2", "SystemData", "SystemSettings.bin"));
    EXPECT_EQ(1u, m_Program->PidFiles().size());

    ASSERT_TRUE(m_Program->ReadOutputUntil("Using Persisted2 With Tag Of 7"));
    ASSERT_TRUE(m_Program->ReadOutputUntil("in DatabaseTask::Start because Database Task starting"));
    EXPECT_EQ(std::string::npos, m_Program->Output().find("Command decode Unknown")) << m_Program->Output();
}

TEST_F(DatabaseTaskProgramTest, ShutdownMakesTheLastBackup)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    m_Program->SendCommand(m_Setup.m_OwnPipe, "Shutdown");
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_ErrorHandler->ReadUntil(Nul("Shutdown")));
    EXPECT_EQ("1", m_Setup.TagOf("backup1"));
    EXPECT_EQ("settings", m_Setup.Read("backup1", "SystemData", "SystemSettings.bin"));
}

TEST_F(DatabaseTaskProgramTest, AnOverlappingBackupRootIsAConstructionError)
{
    m_Setup.m_Env.Set("BACKUP1_ROOT", m_Setup.m_Tree.Path("persisted"));
    m_Program->Launch({DATABASE_TASK_PATH});
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("in CDatabase::CDataBase because BACKUP1_ROOT")) << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create Database Task")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

}
