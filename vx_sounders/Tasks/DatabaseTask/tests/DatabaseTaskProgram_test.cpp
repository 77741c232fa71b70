// database_task run as a real program, as the start-up scripts run it: its
// trees in a temporary directory, its pipe and the error handler's as FIFOs.

#include "DatabaseSetup.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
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

// Record files only are restored and backed up: a FIFO or a link in the
// backup is not restored, a directory or a link in the persisted tree is not
// backed up, each copy says so in one warning, and nothing fails.
TEST_F(DatabaseTaskProgramTest, OnlyRecordFilesAreRestoredAndBackedUp)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    m_Setup.Tag("backup2", "7");
    m_Setup.Write("backup2", "SystemData", "SystemSettings.bin", "settings of backup2");
    tree.WriteFile("outside", "not a record");
    ASSERT_EQ(0, ::mkfifo(tree.Path("backup2/SystemData/Pipe.bin").c_str(), 0600));
    ASSERT_EQ(0, ::symlink(tree.Path("outside").c_str(), tree.Path("backup2/PingParameters/Link.bin").c_str()));
    tree.MakeDir("persisted/PingParameters/Dir.bin");
    ASSERT_EQ(0, ::symlink(tree.Path("outside").c_str(), tree.Path("persisted/SystemData/Elsewhere.bin").c_str()));

    ASSERT_NO_FATAL_FAILURE(Start());
    m_Program->SendCommand(m_Setup.m_OwnPipe, "SyncAndShutdown");
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_ErrorHandler->ReadUntil(Nul("Shutdown")));

    EXPECT_EQ("settings of backup2", m_Setup.Read("persisted", "SystemData", "SystemSettings.bin"));
    const std::map<std::string, char> persisted = {
        {"PingParameters", 'd'},
        {"PingParameters/Dir.bin", 'd'},
        {"SystemData", 'd'},
        {"SystemData/Elsewhere.bin", 'l'},
        {"SystemData/SystemSettings.bin", 'f'},
    };
    EXPECT_EQ(persisted, m_Setup.KindsOf("persisted"));
    EXPECT_EQ("8", m_Setup.TagOf("backup2"));
    const std::map<std::string, char> backup = {
        {"PingParameters", 'd'},       {"PingParameters/Link.bin", 'l'},       {"SystemData", 'd'},
        {"SystemData/Pipe.bin", 'p'}, {"SystemData/SystemSettings.bin", 'f'}, {"TagFile.txt", 'f'},
    };
    EXPECT_EQ(backup, m_Setup.KindsOf("backup2"));
    EXPECT_EQ("not a record", tree.ReadFile("outside"));

    const struct
    {
        const char* m_Function;
        const char* m_First;
    } warnings[] = {{"CDatabase::CDataBase", "backup2/"}, {"CDatabase::Backup", "persisted/"}};
    for (const auto& warning : warnings)
    {
        SCOPED_TRACE(warning.m_Function);
        const std::string text =
            std::string("in ") + warning.m_Function + " because 2 entries that are not regular files were not copied: ";
        ASSERT_TRUE(m_Program->ReadOutputUntil(text));
        size_t lines = 0;
        for (const std::string& line : vxtest::Lines(m_Program->Output()))
        {
            if (line.find(text) != std::string::npos)
            {
                ++lines;
                EXPECT_EQ("4::DatabaseTask:", line.substr(0, 16));
                EXPECT_NE(std::string::npos, line.find(text + tree.Path(warning.m_First))) << line;
            }
        }
        EXPECT_EQ(1u, lines);
    }
    EXPECT_EQ(std::string::npos, m_Program->Output().find("Back Up database Failed")) << m_Program->Output();
    EXPECT_EQ(std::string::npos, m_Program->Output().find("Command decode Unknown")) << m_Program->Output();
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
