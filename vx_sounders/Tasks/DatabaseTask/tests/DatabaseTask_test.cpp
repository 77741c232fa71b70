// The database task in this process on its FIFO, its backup timer on a
// clock the test moves.

#include "Database.h"
#include "DatabaseSetup.h"
#include "DatabaseTask.h"
#include "EventCodes.h"
#include "RecordFileWrite.h"
#include "RecordingFactory.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace databasetest;

time_t g_Now = 7000000;

time_t TestClock()
{
    return g_Now;
}

class DatabaseTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "settings");
        m_Setup.Write("persisted", "PingParameters", "PingParameters0.bin", "ping");
    }

    void Send(const std::string& Command) { m_Sender.SendCommand(m_Setup.m_OwnPipe, Command); }

    // The settings record, and whether it carries its in-place mark.
    std::string SettingsPath() const { return m_Tree.Path("persisted/SystemData/SystemSettings.bin"); }
    bool SettingsInPlace() const
    {
        struct stat info;
        return ::lstat(SettingsPath().c_str(), &info) == 0 && CarriesInPlaceMark(info);
    }

    std::vector<std::string> Reports(int Level) const
    {
        std::vector<std::string> found;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Level == Level)
            {
                found.push_back(std::to_string(event.Code) + " " + event.Function + " " + event.Text);
            }
        }
        return found;
    }

    DatabaseSetup m_Setup;
    vxtest::TempTree& m_Tree = m_Setup.m_Tree;
    vxtest::RecordingFactory m_Factory;
    vxtest::TaskProgram m_Sender{m_Setup.m_Tree.PidDir()};
};

TEST_F(DatabaseTaskTest, CommandTable)
{
    DatabaseTask task(&m_Factory, TestClock);
    ASSERT_EQ(0, task.GetErrorCode());
    struct Row
    {
        const char* m_Command;
        KoraEventCode_T m_Result;
        const char* m_ErrorHandlerGets;
    };
    const Row rows[] = {
        {"Are You Alive?", 0, "DatabaseTask:ACK_DatabaseTask"},
        {"SyncDatabase", PIPE_COMMAND_UNKNOWN, ""},
        {"No Such Command", PIPE_COMMAND_UNKNOWN, ""},
        {"UpdatePingParameters1", PIPE_COMMAND_UNKNOWN, ""},
        {"PingDefaults", 0, ""},
        {"Shutdown", SHUTDOWN_TASK_REQUEST, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Command);
        m_Factory.ClearEvents();
        EXPECT_EQ(row.m_Result, task.CommandDecoder(row.m_Command));
        const std::string expected = row.m_ErrorHandlerGets[0] != '\0' ? Nul(row.m_ErrorHandlerGets) : "";
        EXPECT_EQ(expected, m_Setup.m_ErrorHandler->ReadAvailable());
        const std::vector<std::string> errors = Reports(3);
        if (row.m_Result == PIPE_COMMAND_UNKNOWN)
        {
            EXPECT_EQ(std::vector<std::string>{"-127 DatabaseTask::Start Command decode Unknown"}, errors);
        }
        else
        {
            EXPECT_TRUE(errors.empty());
        }
    }
    EXPECT_FALSE(m_Tree.Exists("persisted/PingParameters/PingParameters0.bin"));
    EXPECT_TRUE(m_Tree.Exists("persisted/SystemData/SystemSettings.bin"));
}

TEST_F(DatabaseTaskTest, BackupsRunOnTheTimerBetweenCommands)
{
    DatabaseTask task(&m_Factory, TestClock);
    ASSERT_EQ(0, task.GetErrorCode());
    EXPECT_EQ(0, task.DoPeriodicWork());
    EXPECT_EQ("", m_Setup.TagOf("backup1"));
    g_Now += 10;
    EXPECT_EQ(0, task.DoPeriodicWork());
    EXPECT_EQ("1", m_Setup.TagOf("backup1"));
    EXPECT_EQ("settings", m_Setup.Read("backup1", "SystemData", "SystemSettings.bin"));

    m_Setup.Write("persisted", "SystemData", "Broken.bin", "");
    g_Now += 10;
    EXPECT_EQ(0, task.DoPeriodicWork());
    EXPECT_EQ(std::vector<std::string>{"-158 DatabaseTask::Start Back Up database Failed"}, Reports(3));
    EXPECT_EQ(POSSIBLE_DATABASE_CORRUPTION, task.GetErrorCode());
}

TEST_F(DatabaseTaskTest, SyncAndShutdownBacksUpAtOnceAndEndsTheLoop)
{
    DatabaseTask task(&m_Factory, TestClock);
    Send("SyncAndShutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, task.Serve());
    EXPECT_EQ("1", m_Setup.TagOf("backup1"));
    EXPECT_EQ("", m_Setup.TagOf("backup2"));  // one backup, not a second at the end
    EXPECT_TRUE(Reports(3).empty());
    EXPECT_EQ(0, task.SendShutdownToErrorHandler());
    EXPECT_EQ(Nul("Shutdown"), m_Setup.m_ErrorHandler->ReadAvailable());
}

TEST_F(DatabaseTaskTest, AFailedSyncAndShutdownKeepsTheTaskRunning)
{
    DatabaseTask task(&m_Factory, TestClock);
    m_Setup.Write("persisted", "PingParameters", "PingParameters9.bin", "");
    EXPECT_EQ(POSSIBLE_DATABASE_CORRUPTION, task.CommandDecoder("SyncAndShutdown"));
    EXPECT_EQ(std::vector<std::string>{"-158 DatabaseTask::Start Command decode Unknown"}, Reports(3));
    EXPECT_EQ("", m_Setup.TagOf("backup1"));
}

// "Shutdown" from the error handler: the last backup is made before the
// loop ends; one that fails is reported and the task ends all the same.
TEST_F(DatabaseTaskTest, ShutdownMakesALastBackup)
{
    for (bool damaged : {false, true})
    {
        SCOPED_TRACE(damaged);
        if (damaged)
        {
            m_Setup.Write("persisted", "SystemData", "Broken.bin", "");
        }
        m_Factory.ClearEvents();
        DatabaseTask task(&m_Factory, TestClock);
        const std::string tagBefore = m_Setup.TagOf("backup1");
        Send("Shutdown");
        EXPECT_EQ(SHUTDOWN_TASK_REQUEST, task.Serve());
        if (damaged)
        {
            EXPECT_EQ(tagBefore, m_Setup.TagOf("backup1"));
            EXPECT_EQ(std::vector<std::string>{"-158 DatabaseTask::Start Back Up database Failed"}, Reports(3));
        }
        else
        {
            EXPECT_EQ("1", m_Setup.TagOf("backup1"));
            EXPECT_TRUE(Reports(3).empty());
        }
        const std::vector<std::string> infos = Reports(6);
        EXPECT_EQ(1, std::count(infos.begin(), infos.end(), "0 DatabaseTask::Start Database Task starting"));
    }
}

// After its last backup the task waits to be stopped while the other tasks
// go on storing, persisted marked as ahead of the backups. A writer that
// held a record as the mark was made kept its in-place mark, and writes in
// place: the mark is taken while the task waits, so that the next start
// keeps the change rather than put the record back from the backup as one
// that may be torn.
TEST_F(DatabaseTaskTest, AnInPlaceMarkAWriterKeptAtTheCloseDownIsTakenWhileTheTaskWaitsToBeStopped)
{
    const std::string settings = SettingsPath();
    {
        DatabaseTask task(&m_Factory, TestClock);
        ASSERT_EQ(0, task.GetErrorCode());
        ASSERT_TRUE(SettingsInPlace()) << "given at the start";
        g_Now += 10;
        EXPECT_EQ(0, task.DoPeriodicWork());
        ASSERT_NE("", m_Setup.TagOf("backup1"));
        std::unique_ptr<vxtest::LockHolder> writer(new vxtest::LockHolder(settings, vxtest::LockHolder::WRITE_LOCK));
        ASSERT_TRUE(writer->Held());
        Send("Shutdown");
        // The last backup meets the writer too, and fails.
        EXPECT_EQ(SHUTDOWN_TASK_REQUEST, task.Serve());
        ASSERT_TRUE(m_Tree.Exists(std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME));
        ASSERT_TRUE(SettingsInPlace()) << "the writer's lock was not met";
        writer.reset();
        // The writer's change, in place as the mark allows.
        int failed = 0;
        ASSERT_EQ(0, StoreAsADisplay(m_Factory, settings, "changed after the close-down", failed)) << failed;
        EXPECT_EQ(0, task.WhileWaitingToBeStopped());
        EXPECT_EQ(Nul("Shutdown"), m_Setup.m_ErrorHandler->ReadAvailable());
        EXPECT_FALSE(SettingsInPlace()) << "the mark kept beside the marker while the task waits to be stopped";
    }
    // The unit stopped and started again.
    m_Factory.ClearEvents();
    DatabaseTask again(&m_Factory, TestClock);
    ASSERT_EQ(0, again.GetErrorCode());
    EXPECT_EQ("changed after the close-down", m_Tree.ReadFile("persisted/SystemData/SystemSettings.bin"))
        << "a change stored after the close-down was taken back by the start";
}

// A mark a writer kept as a failed backup made the marker is owed to the
// loop's next pass; "Shutdown" ends the loop before it. It is taken before
// the close-down backup, so that a stop as soon as the task has served
// (the scripts stop it once the error handler has ended) leaves no change
// written in place since to be put back from the backup.
TEST_F(DatabaseTaskTest, AnInPlaceMarkOwedWhenShutdownComesIsTakenBeforeTheLastBackup)
{
    const std::string settings = SettingsPath();
    {
        DatabaseTask task(&m_Factory, TestClock);
        ASSERT_EQ(0, task.GetErrorCode());
        g_Now += 10;
        EXPECT_EQ(0, task.DoPeriodicWork());
        ASSERT_NE("", m_Setup.TagOf("backup1"));
        // Backups fail from here on, the first while a writer holds the settings.
        m_Setup.Write("persisted", "SystemData", "Broken.bin", "");
        std::unique_ptr<vxtest::LockHolder> writer(new vxtest::LockHolder(settings, vxtest::LockHolder::WRITE_LOCK));
        ASSERT_TRUE(writer->Held());
        g_Now += 10;
        EXPECT_EQ(0, task.DoPeriodicWork());
        ASSERT_TRUE(m_Tree.Exists(std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME));
        ASSERT_TRUE(SettingsInPlace()) << "the writer's lock was not met";
        writer.reset();
        int failed = 0;
        ASSERT_EQ(0, StoreAsADisplay(m_Factory, settings, "changed as backups fail", failed)) << failed;
        Send("Shutdown");
        EXPECT_EQ(SHUTDOWN_TASK_REQUEST, task.Serve());
        EXPECT_FALSE(SettingsInPlace()) << "the mark still owed once the task has served";
    }
    // Stopped as soon as it had served, and started again.
    m_Factory.ClearEvents();
    DatabaseTask again(&m_Factory, TestClock);
    ASSERT_EQ(0, again.GetErrorCode());
    EXPECT_EQ("changed as backups fail", m_Tree.ReadFile("persisted/SystemData/SystemSettings.bin"))
        << "a change stored while backups failed was taken back by the start";
}

// The factory whose sync (the one of a backup's copies) calls a hook first.
class SyncWatchingFactory : public vxtest::RecordingFactory
{
public:
    KoraEventCode_T Sync() override
    {
        if (m_BeforeSync)
        {
            m_BeforeSync();
        }
        return vxtest::RecordingFactory::Sync();
    }
    std::function<void()> m_BeforeSync;
};

// A backup on a slow flash takes many seconds (its syncs): the error
// handler's question that comes meanwhile is answered between its steps,
// before the sync of its copies; any other command is kept until the
// backup is done, then handled before what came after it.
TEST_F(DatabaseTaskTest, ABackupAnswersTheErrorHandlerBetweenItsStepsAndKeepsOtherCommandsForAfter)
{
    SyncWatchingFactory factory;
    DatabaseTask task(&factory, TestClock);
    ASSERT_EQ(0, task.GetErrorCode());
    std::string answeredBeforeTheSync;
    factory.m_BeforeSync = [&]() {
        if (answeredBeforeTheSync.empty())
        {
            answeredBeforeTheSync = m_Setup.m_ErrorHandler->ReadAvailable();
        }
    };
    Send("Are You Alive?");
    Send("PingDefaults");
    g_Now += 10;
    EXPECT_EQ(0, task.DoPeriodicWork());
    EXPECT_EQ(Nul("DatabaseTask:ACK_DatabaseTask"), answeredBeforeTheSync);
    EXPECT_EQ("1", m_Setup.TagOf("backup1"));
    EXPECT_EQ("ping", m_Setup.Read("backup1", "PingParameters", "PingParameters0.bin"));
    EXPECT_TRUE(m_Tree.Exists("persisted/PingParameters/PingParameters0.bin")) << "reset inside the backup";

    // The loop handles the kept reset first, then "Shutdown", whose last
    // backup holds the reset.
    factory.m_BeforeSync = nullptr;
    Send("Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, task.Serve());
    EXPECT_FALSE(m_Tree.Exists("persisted/PingParameters/PingParameters0.bin"));
    EXPECT_EQ("2", m_Setup.TagOf("backup2"));
    EXPECT_FALSE(m_Tree.Exists("backup2/PingParameters/PingParameters0.bin"));
    EXPECT_TRUE(Reports(3).empty());
}

TEST_F(DatabaseTaskTest, ConstructionStopsAtTheFirstFailure)
{
    EXPECT_EQ(NO_FACTORY_PRESENT, DatabaseTask(nullptr).GetErrorCode());
    {
        vxtest::EnvGuard env;
        env.Unset("IPC_DATABASE_TASK");
        EXPECT_EQ(NO_ENVIRONMENT_VARIABLE_FOUND, DatabaseTask(&m_Factory).GetErrorCode());
    }
    {
        vxtest::EnvGuard env;
        env.Set("BACKUP2_ROOT", m_Tree.Path("persisted/inner"));
        DatabaseTask task(&m_Factory);
        EXPECT_EQ(EINVAL, task.GetErrorCode());
    }
}

}
