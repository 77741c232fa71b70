// database_task run as a real program, as the start-up scripts run it: its
// trees in a temporary directory, its pipe and the error handler's as FIFOs.

#include "ByteOrder.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSetup.h"
#include "DatabaseSystemSettingsMessage.h"
#include "FullDisk.h"
#include "RecordingFactory.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

    // Check run in a child of its own, with the database roots (named by
    // the variables) on a small tmpfs of the child's own over the tree's
    // "disk"; expects 0 from it, and prints its report otherwise.
    void CheckOnDatabaseDisk(const std::function<int(std::string& Report)>& Check)
    {
        m_Setup.m_Tree.MakeDir("disk");
        const std::function<int(std::string&)> mounted = [&](std::string& Report) -> int {
            Report = vxtest::MountTmpfsOfOwn(m_Setup.m_Tree.Path("disk"), "size=128k,mode=0755");
            if (!Report.empty())
            {
                return 1;
            }
            MakeDatabaseRoots(m_Setup.m_Tree, m_Setup.m_Env, "disk");
            return Check(Report);
        };
        std::string report;
        EXPECT_EQ(0, vxtest::RunInNetworkNamespace({}, mounted, &report)) << report;
    }

    // In CheckOnDatabaseDisk's Check: fills the disk and starts the program
    // on it; "" once it runs, else what went wrong.
    std::string FillDiskAndStart(vxtest::TaskProgram& Program)
    {
        if (!vxtest::FillToTheLastBlock(m_Setup.m_Tree.Path("disk/filler")))
        {
            return "filler";
        }
        Program.Launch({DATABASE_TASK_PATH});
        if (Program.LauncherExitCode() != 0 || Program.TaskPid("DatabaseTask") <= 0 ||
            !Program.ReadOutputUntil("Database Task starting"))
        {
            return "start: " + Program.Output();
        }
        return std::string();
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

// A record being made stands at 0 bytes under its own name while its writer
// holds its lock: the backups pass over it, neither failing for a record of
// 0 bytes nor copying it into a backup, and take it once it is written.
TEST_F(DatabaseTaskProgramTest, BackupsPassOverARecordBeingMade)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string record = tree.Path("persisted/PingParameters/PingParameters4.bin");
    const std::unique_ptr<vxtest::LockHolder> writer =
        PlaceRecordBeingMade(tree, "persisted/PingParameters/PingParameters4.bin");
    ASSERT_TRUE(writer);

    // Two backup marks: each backup ends with a new tag or a failure.
    const auto backedUpTo = [&](const std::string& Tag1, const std::string& Tag2) {
        vxtest::ProgressDeadline deadline;
        deadline.Await(
            [&]() {
                m_Program->ReadAvailableOutput();
                deadline.ProgressIfNew(m_Setup.TagOf("backup1") + "|" + m_Setup.TagOf("backup2"));
                return (m_Setup.TagOf("backup1") == Tag1 && m_Setup.TagOf("backup2") == Tag2) ||
                       m_Program->Output().find("Back Up database Failed") != std::string::npos;
            },
            100);
        return m_Setup.TagOf("backup1") == Tag1 && m_Setup.TagOf("backup2") == Tag2;
    };
    EXPECT_TRUE(backedUpTo("9", "8")) << m_Program->Output();
    for (const char* root : {"backup1", "backup2"})
    {
        EXPECT_FALSE(tree.Exists(std::string(root) + "/PingParameters/PingParameters4.bin")) << root;
    }

    m_Setup.Write("persisted", "PingParameters", "PingParameters4.bin", "ping 4");
    writer->Release();
    EXPECT_TRUE(backedUpTo("9", "10")) << m_Program->Output();
    EXPECT_EQ("ping 4", m_Setup.Read("backup2", "PingParameters", "PingParameters4.bin"));
    EXPECT_EQ(std::string::npos, m_Program->Output().find("CheckForZeroFilesInDirectory because " + record))
        << m_Program->Output();
    EXPECT_EQ(std::string::npos, m_Program->Output().find("Back Up database Failed")) << m_Program->Output();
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

// The persisted tree and both backups on one small file system, full: the
// start-up restore leaves the persisted tree as it is, a record the ping
// task then creates cannot be written and leaves no empty file behind (an
// empty record stops every backup), and once room returns the backups
// resume without a restart, within two backup periods (counted in failed
// backups, not in seconds). No record file is ever left at 0 bytes.
TEST_F(DatabaseTaskProgramTest, AFullDiskLeavesNoEmptyRecordAndBackupsResumeOnceRoomReturns)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and unshare)";
    }
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        tree.WriteFile("disk/persisted/SystemData/SystemSettings.bin", "settings");
        // Two pages: restoring it needs room the full disk does not have.
        tree.WriteFile("disk/backup1/SystemData/SystemSettings.bin", std::string(8192, 'b'));
        tree.WriteFile("disk/backup1/TagFile.txt", "5");
        vxtest::TaskProgram program(tree.PidDir());
        Report = FillDiskAndStart(program);
        if (!Report.empty())
        {
            return 3;
        }
        if (tree.ReadFile("disk/persisted/SystemData/SystemSettings.bin") != "settings")
        {
            Report = "the restore on a full disk changed the persisted tree";
            return 4;
        }
        // What the ping task does at its start: the record is missing, so
        // its defaults are written, and the write fails.
        vxtest::RecordingFactory factory;
        {
            CDatabaseServiceInfoMessage serviceInfo(&factory);
        }
        if (!factory.HasEvent(0, "Failed to write contents") && !factory.HasEvent(ENOSPC))
        {
            Report = "the record write did not fail on the full disk";
            return 5;
        }
        std::vector<std::string> empty = vxtest::EmptyFiles(disk);
        if (!empty.empty())
        {
            Report = "a failed write left an empty record: " + empty[0];
            return 6;
        }
        // Room returns once a backup has failed on the full disk.
        if (!program.ReadOutputUntil("Back Up database Failed"))
        {
            Report = "no backup was tried on the full disk: " + program.Output();
            return 7;
        }
        if (::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return 2;
        }
        const size_t failedBefore = vxtest::FailuresSaid(program.Output(), "Back Up database Failed");
        const std::string tags = tree.ReadFile("disk/backup1/TagFile.txt") + "|" +
                                 (tree.Exists("disk/backup2/TagFile.txt") ? tree.ReadFile("disk/backup2/TagFile.txt") : "");
        size_t failedSince = 0;
        bool backedUp = false;
        vxtest::ProgressDeadline deadline;
        deadline.Await(
            [&]() {
                program.ReadAvailableOutput();
                failedSince = vxtest::FailuresSaid(program.Output(), "Back Up database Failed") - failedBefore;
                deadline.ProgressIfNew(std::to_string(failedSince) + " failed backups since room returned");
                const std::string now =
                    tree.ReadFile("disk/backup1/TagFile.txt") + "|" +
                    (tree.Exists("disk/backup2/TagFile.txt") ? tree.ReadFile("disk/backup2/TagFile.txt") : "");
                backedUp = now != tags;
                return backedUp || failedSince > 2;
            },
            100);
        if (!backedUp || failedSince > 2)
        {
            Report = std::to_string(failedSince) + " backups failed after room returned, none succeeded (" +
                     deadline.Describe() + "):\n" + program.Output();
            return 8;
        }
        empty = vxtest::EmptyFiles(disk);
        if (!empty.empty())
        {
            Report = "an empty record file: " + empty[0];
            return 9;
        }
        return 0;
    });
}

namespace
{

// The ping rate (0.1 pings per second) of the system settings record at
// Path; -1 when it holds no whole record.
int PingRateOfSettings(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint16_t rate = 0;
    if (bytes.size() != CDatabaseSystemSettingsMessage::MESSAGE_SIZE ||
        !ByteOrder::Get(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), SystemSettingsLayout::PING_RATE,
                        rate))
    {
        return -1;
    }
    return rate;
}

// Writes Content over the file at Path; false when it could not.
bool Rewrite(const std::string& Path, const std::string& Content)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Content.data(), static_cast<std::streamsize>(Content.size()));
    out.close();
    return static_cast<bool>(out);
}

}

// A unit started on a full disk with its user's settings (a ping rate of
// 12.3/s) only in the tagged backups: the start-up restore fails, and once
// room returns the ping task makes the missing system settings from its
// defaults. The next backup mark restores the user's settings over them
// before it backs up, and the backups then carry them: no backup ever
// holds the defaults. A record that stood at the start and that a display
// rewrote since (on the full disk) is kept, and the lines say both. The
// waits are counted in backup marks, not in seconds.
TEST_F(DatabaseTaskProgramTest, AUnitStartedOnAFullDiskGetsItsUserSettingsBackOnceRoomReturns)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and unshare)";
    }
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        vxtest::EnvGuard& env = m_Setup.m_Env;
        // The user's settings in each backup, written by the record itself.
        vxtest::RecordingFactory factory;
        const struct
        {
            const char* m_Root;
            uint16_t m_PingRate;
            const char* m_Tag;
        } users[] = {{"backup1", 123, "5"}, {"backup2", 120, "4"}};
        for (const auto& user : users)
        {
            env.Set("DATABASE_DIR_SYSTEM_DATA", disk + "/" + user.m_Root + "/SystemData");
            CDatabaseSystemSettingsMessage settings(&factory);
            settings.Set(SystemSettingsLayout::PING_RATE, user.m_PingRate);
            if (settings.writeDB() != 0)
            {
                Report = std::string("the user's settings in ") + user.m_Root;
                return 2;
            }
            const std::string root = std::string("disk/") + user.m_Root;
            tree.WriteFile(root + "/PingParameters/PingParameters0.bin", std::string("ping of ") + user.m_Root);
            tree.WriteFile(root + "/TagFile.txt", user.m_Tag);
        }
        tree.WriteFile("disk/persisted/PingParameters/PingParameters0.bin", "ping as left");
        env.Set("DATABASE_DIR_SYSTEM_DATA", disk + "/persisted/SystemData");
        const std::string persistedSettings = disk + "/persisted/SystemData/SystemSettings.bin";
        vxtest::TaskProgram program(tree.PidDir());
        Report = FillDiskAndStart(program);
        if (!Report.empty())
        {
            return 3;
        }
        if (tree.Exists("disk/persisted/SystemData/SystemSettings.bin"))
        {
            Report = "the restore on a full disk made the system settings";
            return 4;
        }
        // A display sets its ping configuration on the full disk; the ping
        // task cannot make the missing system settings.
        if (!Rewrite(disk + "/persisted/PingParameters/PingParameters0.bin", "ping set by a display"))
        {
            Report = "the display's write on the full disk";
            return 5;
        }
        {
            CDatabaseSystemSettingsMessage settings(&factory);
        }
        if (tree.Exists("disk/persisted/SystemData/SystemSettings.bin"))
        {
            Report = "the system settings were made on the full disk";
            return 5;
        }
        // A backup mark on the full disk (it ends in a failure or a new tag)
        // makes no backup over the user's settings, nor takes a tag away.
        vxtest::ProgressDeadline onFullDisk;
        onFullDisk.Await(
            [&]() {
                program.ReadAvailableOutput();
                const auto retagged = [&](const char* Root, const char* Tag) {
                    const std::string now = m_Setup.TagOf(Root);
                    return !now.empty() && now != Tag;
                };
                return program.Output().find("Back Up database Failed") != std::string::npos ||
                       retagged("disk/backup1", "5") || retagged("disk/backup2", "4");
            },
            100);
        for (const auto& user : users)
        {
            const std::string root = std::string("disk/") + user.m_Root;
            if (PingRateOfSettings(tree.Path(root + "/SystemData/SystemSettings.bin")) != user.m_PingRate ||
                tree.ReadFile(root + "/PingParameters/PingParameters0.bin") != std::string("ping of ") + user.m_Root ||
                m_Setup.TagOf(root) != user.m_Tag)
            {
                Report = std::string("a backup was made over the user's settings in ") + user.m_Root +
                         " before they were restored (tag " + m_Setup.TagOf(root) + "):\n" + program.Output();
                return 6;
            }
        }
        if (program.Output().find("Back Up database Failed") == std::string::npos)
        {
            Report = "no backup mark passed on the full disk (" + onFullDisk.Describe() + "): " + program.Output();
            return 6;
        }

        // Room returns, and the ping task makes the system settings from its
        // defaults.
        if (::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return 2;
        }
        int defaultRate = -1;
        {
            CDatabaseSystemSettingsMessage settings(&factory);
            defaultRate = PingRateOfSettings(persistedSettings);
        }
        if (defaultRate < 0 || defaultRate == 123 || defaultRate == 120)
        {
            Report = "the defaults were not made: " + std::to_string(defaultRate);
            return 7;
        }
        // Until the user's settings are back and both backups have been made
        // since, or a backup holds the defaults, or four backup marks passed.
        std::string defaultsIn;
        std::string lastTags[] = {"5", "4"};
        std::string tags;
        size_t marks = 0;
        const size_t failedBefore = vxtest::FailuresSaid(program.Output(), "Back Up database Failed");
        vxtest::ProgressDeadline deadline;
        deadline.Await(
            [&]() {
                program.ReadAvailableOutput();
                for (const char* root : {"backup1", "backup2"})
                {
                    if (PingRateOfSettings(disk + "/" + root + "/SystemData/SystemSettings.bin") == defaultRate)
                    {
                        defaultsIn = root;
                    }
                }
                for (unsigned int i = 0; i < 2; ++i)
                {
                    // A backup removes its tag first: a new tag ends it.
                    const std::string tag = m_Setup.TagOf(std::string("disk/backup") + std::to_string(i + 1));
                    if (!tag.empty() && tag != lastTags[i])
                    {
                        lastTags[i] = tag;
                        ++marks;
                    }
                }
                tags = lastTags[0] + "|" + lastTags[1];
                const size_t failed = vxtest::FailuresSaid(program.Output(), "Back Up database Failed") - failedBefore;
                deadline.ProgressIfNew(tags + ", " + std::to_string(failed) + " failed");
                const bool bothSince = lastTags[0] != "5" && lastTags[1] != "4";
                return !defaultsIn.empty() || (PingRateOfSettings(persistedSettings) == 123 && bothSince) ||
                       marks + failed > 4;
            },
            100);
        if (!defaultsIn.empty())
        {
            Report = "the defaults were backed up into " + defaultsIn + " (tags " + tags + "):\n" + program.Output();
            return 8;
        }
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            const std::string settings = disk + "/" + root + "/SystemData/SystemSettings.bin";
            const std::string ping = tree.ReadFile(std::string("disk/") + root + "/PingParameters/PingParameters0.bin");
            if (PingRateOfSettings(settings) != 123 || ping != "ping set by a display")
            {
                Report = std::string(root) + " holds a ping rate of " + std::to_string(PingRateOfSettings(settings)) +
                         " and \"" + ping + "\" (tags " + tags + ", " + deadline.Describe() + "):\n" + program.Output();
                return 9;
            }
        }
        const std::pair<std::string, std::string> named[] = {
            {"records made since the start were restored over: ", persistedSettings},
            {"records written since the start were kept, not restored: ",
             disk + "/persisted/PingParameters/PingParameters0.bin"}};
        for (const auto& line : named)
        {
            if (program.Output().find(line.first + line.second) == std::string::npos)
            {
                Report = "no line \"" + line.first + line.second + "\":\n" + program.Output();
                return 10;
            }
        }
        const std::vector<std::string> empty = vxtest::EmptyFiles(disk);
        if (!empty.empty())
        {
            Report = "an empty record file: " + empty[0];
            return 11;
        }
        return 0;
    });
}
