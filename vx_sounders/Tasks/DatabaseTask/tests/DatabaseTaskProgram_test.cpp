// database_task run as a real program, as the start-up scripts run it: its
// trees in a temporary directory, its pipe and the error handler's as FIFOs.

#include "ByteOrder.h"
#include "Database.h"
#include "KeptDescriptors.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseRecords.h"
#include "DatabaseSetup.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DisplayPeer.h"
#include "FifoReader.h"
#include "Flash.h"
#include "FullDisk.h"
#include "LiveReplacement.h"
#include "ProgressDeadline.h"
#include "RecordingFactory.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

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

public:
    // The file systems the database disk may be.
    enum Disk_T
    {
        // The tests' flash over a small tmpfs (the tmpfs alone where the
        // flash is not built): nanosecond file times.
        FLASH_DISK,
        // A loop-mounted ext4 with 128-byte inodes: file times in whole
        // seconds, and few inodes.
        WHOLE_SECONDS_EXT4,
    };

protected:

    // Check run in a child of its own, with the database roots (named by
    // the variables) on the database disk at the tree's "disk", of kind
    // m_Disk; expects 0 from it, and prints its report otherwise. The
    // tests' flash stands over the disk's own file system (a small tmpfs
    // of the child's own, or the ext4, whose names, sizes, times and room
    // it passes on), so that a power cut loses what was not made durable;
    // where the flash is not built (a cross-built tree) the file system
    // itself is the disk, and a power cut keeps what it holds. The test
    // is skipped, saying why, where the ext4 cannot be made.
    void CheckOnDatabaseDisk(const std::function<int(std::string& Report)>& Check)
    {
        const int UNAVAILABLE = 77;
        m_Setup.m_Tree.MakeDir("disk");
        m_Setup.m_Tree.MakeDir("disk-backing");
        const bool onFlash = vxtest::Flash::Unavailable().empty();
        const std::string under = m_Setup.m_Tree.Path(onFlash ? "disk-backing" : "disk");
        const std::function<int(std::string&)> mounted = [&](std::string& Report) -> int {
            if (m_Disk == WHOLE_SECONDS_EXT4)
            {
                Report = vxtest::OwnMountNamespace();
                if (Report.empty())
                {
                    Report = vxtest::MountWholeSecondsExt4(m_Setup.m_Tree.Path("disk.img"), under, EXT4_DISK_KIB,
                                                           m_Ext4Inodes);
                }
                if (!Report.empty())
                {
                    return UNAVAILABLE;
                }
            }
            else
            {
                Report = vxtest::MountTmpfsOfOwn(under, "size=128k,mode=0755");
            }
            if (Report.empty() && onFlash)
            {
                m_Flash.reset(new vxtest::Flash());
                Report = m_Flash->Mount(m_Setup.m_Tree.Path("disk-backing"), m_Setup.m_Tree.Path("disk"));
            }
            if (!Report.empty())
            {
                return 1;
            }
            if (m_Flash)
            {
                m_Flash->SyncsReachFlash(m_Setup.m_Env);
            }
            MakeDatabaseRoots(m_Setup.m_Tree, m_Setup.m_Env, "disk");
            const int checked = Check(Report);
            if (m_Flash)
            {
                m_Flash->Unmount();
            }
            return checked;
        };
        std::string report;
        const int result = vxtest::RunInNetworkNamespace({}, mounted, &report);
        if (result == UNAVAILABLE)
        {
            GTEST_SKIP() << "no ext4 with 128-byte inodes can be loop-mounted here: " << report;
        }
        EXPECT_EQ(0, result) << report;
    }

    // In CheckOnDatabaseDisk's Check: fills the disk (unless not to Fill)
    // and starts the program on it; "" once it runs, else what went wrong.
    std::string FillDiskAndStart(vxtest::TaskProgram& Program, bool Fill = true)
    {
        if (Fill && !vxtest::FillToTheLastBlock(m_Setup.m_Tree.Path("disk/filler")))
        {
            return "filler";
        }
        // What the test laid out is on the flash before the task starts, as
        // a unit's files are when it boots: a cut later loses only what
        // the task left unsynced.
        const std::string synced = m_Flash ? m_Flash->Sync() : std::string();
        if (!synced.empty())
        {
            return "the flash's sync: " + synced;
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
    std::unique_ptr<vxtest::Flash> m_Flash;  // the database disk's, in CheckOnDatabaseDisk's child
    Disk_T m_Disk = FLASH_DISK;
    // The size of a WHOLE_SECONDS_EXT4 disk (too small for a journal), and
    // how many inodes it has.
    static const unsigned int EXT4_DISK_KIB = 1024;
    unsigned int m_Ext4Inodes = 128;
};

// The runs on a small file system of the test's own that fills.
class DatabaseDiskBase : public DatabaseTaskProgramTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DatabaseTaskProgramTest::SetUp());
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and "
                            "unshare)";
        }
    }

    // "" when no file of the database disk is empty, else what to report.
    std::string EmptyRecord()
    {
        const std::vector<std::string> empty = vxtest::EmptyFiles(m_Setup.m_Tree.Path("disk"));
        return empty.empty() ? std::string() : "an empty record file: " + empty[0];
    }

    // The power cut: the database task of Program dies where it stands and
    // the disk keeps what it had made durable (nothing after its journal's
    // last commit); the PID file it leaves is removed, so that the next
    // start's is the only one. "" when done, else what went wrong.
    std::string CutThePower(std::unique_ptr<vxtest::TaskProgram>& Program)
    {
        const pid_t task = Program->TaskPid("DatabaseTask");
        if (task <= 0 || ::kill(task, SIGKILL) != 0 || !Program->WaitForExit(task, nullptr))
        {
            return "the kill";
        }
        // This process wrote the records as the unit's receive task does,
        // which dies at the cut too: the descriptors it kept go with it.
        KeptDescriptors::CloseAll();
        const std::string cut = m_Flash ? m_Flash->Cut(vxtest::Flash::CUT_LOSE_ALL, 0) : std::string();
        if (!cut.empty())
        {
            return "the flash's cut: " + cut;
        }
        Program.reset();
        for (const auto& entry : vxtest::EntryKinds(m_Setup.m_Tree.PidDir()))
        {
            ::unlink((m_Setup.m_Tree.PidDir() + "/" + entry.first).c_str());
        }
        return std::string();
    }

    // The start after it: "" once the task runs (its start's restore done),
    // else what went wrong.
    std::string StartAgain(vxtest::TaskProgram& Again)
    {
        Again.Launch({DATABASE_TASK_PATH});
        if (Again.LauncherExitCode() != 0 || !Again.ReadOutputUntil("Database Task starting"))
        {
            return "the start after the cut: " + Again.Output();
        }
        return std::string();
    }

    // Backup 1, tagged 5, holds ping parameters 0, which the persisted root
    // holds too, and ping parameters 1 of two pages, which it lacks: its
    // restore needs room.
    void LayBackupThatNeedsRoom()
    {
        vxtest::TempTree& tree = m_Setup.m_Tree;
        tree.WriteFile("disk/backup1/PingParameters/PingParameters0.bin", "ping of backup1");
        tree.WriteFile("disk/backup1/PingParameters/PingParameters1.bin", std::string(8192, 'p'));
        tree.WriteFile("disk/backup1/TagFile.txt", "5");
        tree.WriteFile("disk/persisted/PingParameters/PingParameters0.bin", "ping as left");
    }
};

// Those of each kind of file system the unit may have.
class DatabaseDiskTest : public DatabaseDiskBase, public ::testing::WithParamInterface<DatabaseTaskProgramTest::Disk_T>
{
protected:
    void SetUp() override
    {
        m_Disk = GetParam();
        ASSERT_NO_FATAL_FAILURE(DatabaseDiskBase::SetUp());
    }
};

// Those on an ext4 whose inodes run out.
class DatabaseInodesTest : public DatabaseDiskBase
{
protected:
    void SetUp() override
    {
        m_Disk = WHOLE_SECONDS_EXT4;
        m_Ext4Inodes = 64;
        ASSERT_NO_FATAL_FAILURE(DatabaseDiskBase::SetUp());
    }

    // The scene below, with the backups in the tree's Backups ("disk", or
    // a directory apart from it), where the change is to be Kept, or else
    // refused.
    void ChangeWithNoInodeLeft(const std::string& Backups, bool Kept);
};

// A backup at once, then "Shutdown" to the error handler every second until
// the process is stopped; the PID file stays.
TEST_F(DatabaseTaskProgramTest, SyncAndShutdownBacksUpThenAsksTheErrorHandlerEverySecond)
{
    // Backup 1 restored: the last backup goes to backup 2.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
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

    ASSERT_TRUE(m_Program->ReadOutputUntil("Using Persisted1 With Tag Of 7"));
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
    // The marker: after its last backup the task marks persisted as ahead
    // of the backups, for what the other tasks store until they are
    // stopped.
    const std::map<std::string, char> persisted = {
        {CDatabase::RESTORE_WAITS_NAME, 'f'},
        {"PingParameters", 'd'},
        {"PingParameters/Dir.bin", 'd'},
        {"SystemData", 'd'},
        {"SystemData/Elsewhere.bin", 'l'},
        {"SystemData/SystemSettings.bin", 'f'},
    };
    EXPECT_EQ(persisted, m_Setup.KindsOf("persisted"));
    // The backup restored keeps its tag and what stands in it: the last
    // backup goes to the other, and takes the record files only.
    EXPECT_EQ("7", m_Setup.TagOf("backup2"));
    const std::map<std::string, char> restored = {
        {"PingParameters", 'd'},       {"PingParameters/Link.bin", 'l'},       {"SystemData", 'd'},
        {"SystemData/Pipe.bin", 'p'}, {"SystemData/SystemSettings.bin", 'f'}, {"TagFile.txt", 'f'},
    };
    EXPECT_EQ(restored, m_Setup.KindsOf("backup2"));
    EXPECT_EQ("8", m_Setup.TagOf("backup1"));
    const std::map<std::string, char> backup = {
        {"PingParameters", 'd'},
        {"SystemData", 'd'},
        {"SystemData/SystemSettings.bin", 'f'},
        {"TagFile.txt", 'f'},
    };
    EXPECT_EQ(backup, m_Setup.KindsOf("backup1"));
    EXPECT_EQ("settings of backup2", m_Setup.Read("backup1", "SystemData", "SystemSettings.bin"));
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

// What a power cut left in the middle of replacements (temporaries, whole
// or empty) in the database's directories goes when the task starts: the
// persisted and non-persisted roots, both backups and beside the tags. A
// replacement that another task is making meanwhile (the database task
// restarted alone) keeps its temporary, and puts its file in place after.
TEST_F(DatabaseTaskProgramTest, TemporariesLeftByACutGoAtTheStartButALiveWritersStays)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const char* const left[] = {"persisted/SystemData/.SystemSettings.bin.Ab3xYz",
                                "persisted/PingParameters/.PingSettings0.bin.000000",
                                "nonpersisted/.ErrorStatus.bin.q1W2e3",
                                "backup1/SystemData/.SystemSettings.bin.zzzzzz",
                                "backup2/.TagFile.txt.a1b2c3"};
    for (const char* temporary : left)
    {
        tree.WriteFile(temporary, std::string(temporary).find("000000") != std::string::npos ? "" : "whole");
    }
    vxtest::LiveReplacement live(tree.Path("persisted/SystemData/Live.bin"), "a live writer's record");
    ASSERT_FALSE(live.Temporary().empty());

    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(m_Program->ReadOutputUntil("Database Task starting")) << m_Program->Output();

    for (const char* temporary : left)
    {
        EXPECT_FALSE(tree.Exists(temporary)) << temporary;
    }
    EXPECT_TRUE(tree.Exists(live.Temporary().substr(tree.Root().size() + 1)));
    EXPECT_TRUE(live.Finish());
    EXPECT_EQ("a live writer's record", m_Setup.Read("persisted", "SystemData", "Live.bin"));
}

// A record being made stands at 0 bytes under its own name while its writer
// holds its lock: the backups pass over it, neither failing for a record of
// 0 bytes nor copying it into a backup, and take it once it is written.
TEST_F(DatabaseTaskProgramTest, BackupsPassOverARecordBeingMade)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    // Backup 1 restored: the first backup goes to backup 2.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string record = tree.Path("persisted/PingParameters/PingParameters4.bin");
    const std::unique_ptr<vxtest::LockHolder> writer =
        PlaceRecordBeingMade(tree, "persisted/PingParameters/PingParameters4.bin");
    ASSERT_TRUE(writer);

    // Each backup ends with a new tag (it takes its old one away first) or
    // a failure: the tags wanted come within two backup marks, and a new
    // tag is the only progress. How the last wait ended is kept for the
    // failure's message.
    std::string standing;
    const auto backedUpTo = [&](const std::string& Tag1, const std::string& Tag2) {
        std::string last[] = {m_Setup.TagOf("backup1"), m_Setup.TagOf("backup2")};
        unsigned int marks = 0;
        vxtest::ProgressDeadline deadline;
        deadline.Await(
            [&]() {
                m_Program->ReadAvailableOutput();
                for (unsigned int i = 0; i < 2; ++i)
                {
                    const std::string tag = m_Setup.TagOf("backup" + std::to_string(i + 1));
                    if (!tag.empty() && tag != last[i])
                    {
                        last[i] = tag;
                        deadline.Progress(std::to_string(++marks) + " backup mark(s), tags " + last[0] + "|" +
                                          last[1]);
                    }
                }
                return (last[0] == Tag1 && last[1] == Tag2) || marks >= 2 ||
                       m_Program->Output().find("Back Up database Failed") != std::string::npos;
            },
            100);
        standing = "tags " + last[0] + "|" + last[1] + " wanted " + Tag1 + "|" + Tag2 + ", " + deadline.Describe();
        return last[0] == Tag1 && last[1] == Tag2;
    };
    EXPECT_TRUE(backedUpTo("9", "8")) << standing << "\n" << m_Program->Output();
    for (const char* root : {"backup1", "backup2"})
    {
        EXPECT_FALSE(tree.Exists(std::string(root) + "/PingParameters/PingParameters4.bin")) << root;
    }

    m_Setup.Write("persisted", "PingParameters", "PingParameters4.bin", "ping 4");
    writer->Release();
    EXPECT_TRUE(backedUpTo("9", "10")) << standing << "\n" << m_Program->Output();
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
TEST_P(DatabaseDiskTest, AFullDiskLeavesNoEmptyRecordAndBackupsResumeOnceRoomReturns)
{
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
        // A backup made is tagged higher (one that begins removes its old
        // tag: its copies are still being written).
        const uint32_t tagBefore = vxtest::NewestBackupTag(disk);
        size_t failedSince = 0;
        bool backedUp = false;
        vxtest::ProgressDeadline deadline;
        deadline.Await(
            [&]() {
                program.ReadAvailableOutput();
                failedSince = vxtest::FailuresSaid(program.Output(), "Back Up database Failed") - failedBefore;
                deadline.ProgressIfNew(std::to_string(failedSince) + " failed backups since room returned");
                backedUp = vxtest::NewestBackupTag(disk) > tagBefore;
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

// The tags of both backups of the database disk as "tag1|tag2" ("" for an
// untagged one).
std::string TagsOf(const databasetest::DatabaseSetup& Setup)
{
    return Setup.TagOf("disk/backup1") + "|" + Setup.TagOf("disk/backup2");
}

// Waits until both backups (in the tree's Base) have been made since Tags
// (each a new tag) or Failed holds or four backup marks passed; true when
// both were made.
bool BothBackedUpSince(vxtest::TaskProgram& Program, const databasetest::DatabaseSetup& Setup, const std::string& Tags,
                       const std::function<bool()>& Failed, std::string& Describe, const std::string& Base = "disk")
{
    const size_t bar = Tags.find('|');
    std::string last[] = {Tags.substr(0, bar), Tags.substr(bar + 1)};
    size_t marks = 0;
    const size_t failedBefore = vxtest::FailuresSaid(Program.Output(), "Back Up database Failed");
    vxtest::ProgressDeadline deadline;
    bool both = false;
    deadline.Await(
        [&]() {
            Program.ReadAvailableOutput();
            for (unsigned int i = 0; i < 2; ++i)
            {
                // A backup removes its tag first: a new tag ends it.
                const std::string tag = Setup.TagOf(Base + "/backup" + std::to_string(i + 1));
                if (!tag.empty() && tag != last[i])
                {
                    last[i] = tag;
                    ++marks;
                }
            }
            const size_t failed = vxtest::FailuresSaid(Program.Output(), "Back Up database Failed") - failedBefore;
            deadline.ProgressIfNew(last[0] + "|" + last[1] + ", " + std::to_string(failed) + " failed");
            both = last[0] != Tags.substr(0, bar) && last[1] != Tags.substr(bar + 1);
            return both || Failed() || marks + failed > 4;
        },
        100);
    Describe = "tags " + last[0] + "|" + last[1] + ", " + deadline.Describe();
    return both;
}

}

// (a) A unit started on a full disk with its user's settings (a ping rate
// of 12.3/s, 5000 operating hours) only in the tagged backups: the
// start-up restore fails, and once room returns the tasks make the missing
// system settings and environment data from their defaults, a display sets
// the ping rate to 8.8/s at once and the environment monitor writes the
// hours it counted meanwhile. The late restore puts no backup over the
// display's change, the hours of the backup and those counted since are
// both kept, no backup ever holds the defaults, and the backups then carry
// all of it. A record that stood at the start and that a display rewrote
// since (on the full disk) is kept too, and a line says so. The waits are
// counted in backup marks, not in seconds.
TEST_P(DatabaseDiskTest, AUnitStartedOnAFullDiskGetsItsUserSettingsBackAndKeepsEveryChangeMadeSince)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        UnitRecords records(m_Setup.m_Env, disk);
        const struct
        {
            const char* m_Root;
            uint16_t m_PingRate;
            uint32_t m_Hours;
            const char* m_Tag;
        } users[] = {{"backup1", 123, 5000, "5"}, {"backup2", 120, 4990, "4"}};
        for (const auto& user : users)
        {
            if (!records.Settings(user.m_Root, user.m_PingRate) ||
                !records.Environment(user.m_Root, user.m_Hours, 1234))
            {
                Report = std::string("the user's records in ") + user.m_Root;
                return 2;
            }
            const std::string root = std::string("disk/") + user.m_Root;
            tree.WriteFile(root + "/PingParameters/PingParameters0.bin", std::string("ping of ") + user.m_Root);
            tree.WriteFile(root + "/TagFile.txt", user.m_Tag);
        }
        tree.WriteFile("disk/persisted/PingParameters/PingParameters0.bin", "ping as left");
        vxtest::TaskProgram program(tree.PidDir());
        Report = FillDiskAndStart(program);
        if (!Report.empty())
        {
            return 3;
        }
        if (tree.Exists("disk/persisted/SystemData/SystemSettings.bin") ||
            tree.Exists("disk/persisted/SystemData/EnvironmentData.bin"))
        {
            Report = "the restore on a full disk made a record";
            return 4;
        }
        // A display sets its ping configuration on the full disk; the tasks
        // cannot make the missing records.
        records.SettingsMade("persisted");
        if (!RewriteInPlace(disk + "/persisted/PingParameters/PingParameters0.bin", "ping set by a display") ||
            tree.Exists("disk/persisted/SystemData/SystemSettings.bin"))
        {
            Report = "the display's write, or the system settings made, on the full disk";
            return 5;
        }
        // A backup mark on the full disk makes no backup over the user's
        // settings, nor takes a tag away.
        if (!program.ReadOutputUntil("Back Up database Failed") || TagsOf(m_Setup) != "5|4")
        {
            Report = "no backup mark passed on the full disk, or a backup was made (" + TagsOf(m_Setup) +
                     "): " + program.Output();
            return 6;
        }

        // Room returns: the tasks make their records from defaults, and the
        // display's change and the hours counted meanwhile follow at once.
        if (::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return 2;
        }
        records.SettingsMade("persisted");
        // The restore is tried as soon as a record is made: it may have come
        // back over the settings made from defaults before they are read
        // here, which then hold the user's rate already.
        const int64_t defaultRate = PingRateOfSettings(records.SettingsPath("persisted"));
        const bool restoredAlready = defaultRate == 123;
        if (defaultRate < 0 || defaultRate == 88 || !records.Settings("persisted", 88) ||
            !records.Environment("persisted", 3, 10))
        {
            Report = "the records made from defaults, the display's change: " + std::to_string(defaultRate);
            return 7;
        }
        std::string defaultsIn;
        std::string describe;
        const bool both = BothBackedUpSince(
            program, m_Setup, "5|4",
            [&]() {
                for (const char* root : {"backup1", "backup2"})
                {
                    if (!restoredAlready && PingRateOfSettings(records.SettingsPath(root)) == defaultRate)
                    {
                        defaultsIn = root;
                    }
                }
                return !defaultsIn.empty();
            },
            describe);
        if (!defaultsIn.empty() || !both)
        {
            Report = "the defaults were backed up into " + defaultsIn + ", or no backups were made (" + describe +
                     "):\n" + program.Output();
            return 8;
        }
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            const std::string ping = tree.ReadFile(std::string("disk/") + root + "/PingParameters/PingParameters0.bin");
            const int64_t rate = PingRateOfSettings(records.SettingsPath(root));
            const std::string counts = CountsOf(records.EnvironmentPath(root));
            if (rate != 88 || ping != "ping set by a display" || counts != "5003 h 1244 m")
            {
                Report = std::string(root) + " holds a ping rate of " + std::to_string(rate) + ", \"" + ping +
                         "\" and " + counts + " (" + describe + "):\n" + program.Output();
                return 9;
            }
        }
        const std::string kept = "records written while the restore waited were kept, not restored: ";
        if (program.Output().find(kept) == std::string::npos ||
            program.Output().find(disk + "/persisted/PingParameters/PingParameters0.bin") == std::string::npos)
        {
            Report = "no line \"" + kept + "\" naming the ping parameters:\n" + program.Output();
            return 10;
        }
        Report = EmptyRecord();
        if (!Report.empty())
        {
            return 11;
        }
        return 0;
    });
}

// A unit started on a full disk without its system settings (only the
// tagged backups hold the user's): once room returns a task makes them
// from its defaults, and nothing writes them since. Whatever the disk
// keeps of file times (to the second only on an ext4 of small inodes),
// they are known for defaults: the late restore puts the user's settings
// back over them, and no backup ever holds the defaults.
TEST_P(DatabaseDiskTest, SettingsMadeFromDefaultsWhileTheRestoreWaitsGiveWayToTheUsers)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        UnitRecords records(m_Setup.m_Env, disk);
        if (!records.Settings("backup1", 123) || !records.Settings("backup2", 120))
        {
            Report = "the user's settings";
            return 2;
        }
        tree.WriteFile("disk/backup1/TagFile.txt", "5");
        tree.WriteFile("disk/backup2/TagFile.txt", "4");
        vxtest::TaskProgram program(tree.PidDir());
        Report = FillDiskAndStart(program);
        if (!Report.empty())
        {
            return 3;
        }
        if (tree.Exists("disk/persisted/SystemData/SystemSettings.bin") ||
            !program.ReadOutputUntil("Back Up database Failed") || ::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "the settings made on the full disk, no backup mark on it, or the filler: " + program.Output();
            return 4;
        }
        records.SettingsMade("persisted");
        std::string defaultsIn;
        std::string describe;
        const bool both = BothBackedUpSince(
            program, m_Setup, "5|4",
            [&]() {
                for (const char* root : {"backup1", "backup2"})
                {
                    const int64_t rate = PingRateOfSettings(records.SettingsPath(root));
                    if (rate != 123 && rate != 120)
                    {
                        defaultsIn = root;
                    }
                }
                return !defaultsIn.empty();
            },
            describe);
        if (!defaultsIn.empty() || !both)
        {
            Report = "the defaults were backed up into " + defaultsIn + ", or no backups were made (" + describe +
                     "):\n" + program.Output();
            return 5;
        }
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            const int64_t rate = PingRateOfSettings(records.SettingsPath(root));
            if (rate != 123)
            {
                Report = std::string(root) + " holds a ping rate of " + std::to_string(rate) + " (" + describe +
                         "):\n" + program.Output();
                return 6;
            }
        }
        Report = EmptyRecord();
        return Report.empty() ? 0 : 7;
    });
}

// (b) A restore that fails for want of room changes nothing: a unit
// started on a full disk, with records in the persisted root that the
// backup would put back in place and one the backup holds that needs room,
// keeps the persisted records exactly as they were, and the line says so.
// Once room returns the restore puts back all of them, as the start would
// have, and the backups resume.
TEST_P(DatabaseDiskTest, ARestoreThatFailsForWantOfRoomLeavesThePersistedDatabaseAsItWas)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        UnitRecords records(m_Setup.m_Env, disk);
        if (!records.Settings("backup1", 123) || !records.Settings("persisted", 100))
        {
            Report = "the settings";
            return 2;
        }
        LayBackupThatNeedsRoom();
        // Only the marker that says the backup is still to come back is added.
        std::map<std::string, char> before = m_Setup.KindsOf("disk/persisted");
        before[CDatabase::RESTORE_WAITS_NAME] = 'f';
        vxtest::TaskProgram program(tree.PidDir());
        Report = FillDiskAndStart(program);
        if (!Report.empty())
        {
            return 3;
        }
        // The start-up restore ran before the task said it starts.
        if (PingRateOfSettings(records.SettingsPath("persisted")) != 100 ||
            tree.ReadFile("disk/persisted/PingParameters/PingParameters0.bin") != "ping as left" ||
            m_Setup.KindsOf("disk/persisted") != before)
        {
            Report = "the failed restore changed the persisted database: rate " +
                     std::to_string(PingRateOfSettings(records.SettingsPath("persisted"))) + ", \"" +
                     tree.ReadFile("disk/persisted/PingParameters/PingParameters0.bin") + "\"\n" + program.Output();
            return 4;
        }
        const std::string leftAsItWas = "in CDatabase::CDataBase because Failed to restore " + disk +
                                        "/backup1: 3 records to put back, the persisted database is left as it was";
        if (program.Output().find(leftAsItWas) == std::string::npos)
        {
            Report = "no line \"" + leftAsItWas + "\":\n" + program.Output();
            return 5;
        }
        if (!program.ReadOutputUntil("Back Up database Failed") || ::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "no backup mark on the full disk: " + program.Output();
            return 6;
        }
        std::string describe;
        if (!BothBackedUpSince(program, m_Setup, "5|", []() { return false; }, describe))
        {
            Report = "the backups did not resume (" + describe + "):\n" + program.Output();
            return 7;
        }
        if (PingRateOfSettings(records.SettingsPath("persisted")) != 123 ||
            tree.ReadFile("disk/persisted/PingParameters/PingParameters0.bin") != "ping of backup1" ||
            tree.ReadFile("disk/persisted/PingParameters/PingParameters1.bin") != std::string(8192, 'p'))
        {
            Report = "the restore once room returned did not put the backup back:\n" + program.Output();
            return 8;
        }
        Report = EmptyRecord();
        if (!Report.empty())
        {
            return 9;
        }
        return 0;
    });
}

// (c) A power cut while the restore waits: the user changes the ping rate
// on the full disk (the record is written in place) and the environment
// monitor counts on, then every process of the unit is killed and the unit
// starts again with room. The start-up restore keeps both changes (no
// backup could be made while it waited), puts back what stood at the start
// and was not written since, as the first start would have, and what
// missed; the backups then carry all of it.
TEST_P(DatabaseDiskTest, APowerCutWhileTheRestoreWaitsLosesNoChangeStoredMeanwhile)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        UnitRecords records(m_Setup.m_Env, disk);
        for (const char* root : {"backup1", "persisted"})
        {
            if (!records.Settings(root, 123) || !records.Environment(root, 5000, 1234))
            {
                Report = std::string("the records of ") + root;
                return 2;
            }
        }
        LayBackupThatNeedsRoom();
        std::unique_ptr<vxtest::TaskProgram> program(new vxtest::TaskProgram(tree.PidDir()));
        Report = FillDiskAndStart(*program);
        if (!Report.empty())
        {
            return 3;
        }
        // A display's change and the hours counted, stored in place on the
        // full disk while the restore waits, a second change after a look.
        if (!records.Settings("persisted", 77) || !records.Environment("persisted", 5001, 1240) ||
            !program->ReadOutputUntil("Back Up database Failed") || !records.Settings("persisted", 76) ||
            !records.Environment("persisted", 5002, 1250))
        {
            Report = "the changes on the full disk: " + program->Output();
            return 4;
        }
        Report = CutThePower(program);
        if (!Report.empty())
        {
            return 5;
        }
        if (::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return 2;
        }
        vxtest::TaskProgram again(tree.PidDir());
        Report = StartAgain(again);
        if (!Report.empty())
        {
            return 6;
        }
        std::string describe;
        if (!BothBackedUpSince(again, m_Setup, "5|", []() { return false; }, describe))
        {
            Report = "the backups did not resume (" + describe + "):\n" + again.Output();
            return 7;
        }
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            const int64_t rate = PingRateOfSettings(records.SettingsPath(root));
            const std::string counts = CountsOf(records.EnvironmentPath(root));
            const std::string ping = tree.ReadFile(std::string("disk/") + root + "/PingParameters/PingParameters0.bin");
            const std::string missed =
                tree.ReadFile(std::string("disk/") + root + "/PingParameters/PingParameters1.bin");
            if (rate != 76 || counts != "5002 h 1250 m" || ping != "ping of backup1" ||
                missed != std::string(8192, 'p'))
            {
                Report = std::string(root) + " holds a ping rate of " + std::to_string(rate) + ", " + counts + ", \"" +
                         ping + "\" (" + describe + "):\n" + again.Output();
                return 8;
            }
        }
        if (again.Output().find("Using Persisted1 With Tag Of 5") == std::string::npos)
        {
            Report = "a backup was made while the restore waited:\n" + again.Output();
            return 9;
        }
        Report = EmptyRecord();
        if (!Report.empty())
        {
            return 10;
        }
        return 0;
    });
}

namespace
{

// The unit's receive task beside the database task: a VX370, whose
// receive task takes the bridged display's messages on the unit's own
// loopback (port 3002), with its own pipe and those it writes to held.
class ReceiveTask
{
public:
    static const uint32_t UNIT_SERIAL = 1000;
    static const unsigned int CONTROL_PORT = 3002;

    ReceiveTask(vxtest::TempTree& Tree, vxtest::EnvGuard& Env) : m_Program(Tree.PidDir())
    {
        Env.SetAllModelVariables();
        Env.SetProduct("PRODUCT_ID_VX370");
        Env.Set("HARDWARE_PRESENT", "1");
        Env.SetSerialNumberOverride(std::to_string(UNIT_SERIAL));
        m_OwnPipe = Tree.Path("ethrx.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        Env.Set("IPC_ETH_RX_TASK", m_OwnPipe);
        for (const char* variable : {"IPC_ETH_TX_TASK", "IPC_ENVIRONMENT_MONITOR_TASK", "IPC_PING_TASK", "IPC_SPT_PING_TASK"})
        {
            m_Pipes[variable].reset(new vxtest::FifoReader(Tree.Path(std::string(variable) + ".fifo")));
            Env.Set(variable, m_Pipes[variable]->Path());
        }
    }

    // Starts it; "" once its loop answers, else what went wrong.
    std::string Start(vxtest::ReadEnd& ErrorHandler)
    {
        m_Program.Launch({ETH_RX_TASK_PATH});
        m_Task = m_Program.LauncherExitCode() == 0 ? m_Program.TaskPid("EthRxTask") : -1;
        if (m_Task <= 0)
        {
            return "the receive task's start: " + m_Program.Output();
        }
        m_Program.SendCommand(m_OwnPipe, "Are You Alive?");
        const std::string ack = Nul("EthRxTask:ACK_EthRxTask");
        return ErrorHandler.ReadUntil(ack).find(ack) != std::string::npos ? std::string()
                                                                            : "the receive task does not answer";
    }

    // A display's system settings, as the bridge forwards them; true once
    // the task has handled them (it tells the transmit task).
    bool DisplaySetsSystemSettings()
    {
        vxtest::DisplayPeer display("127.0.0.1");
        display.Send(vxtest::SystemSettingsMessage(UNIT_SERIAL), "127.0.0.1", CONTROL_PORT);
        const std::string told = Nul("UpdateSystemSettings");
        return m_Pipes.at("IPC_ETH_TX_TASK")->ReadUntil(told).find(told) != std::string::npos;
    }

    bool Shutdown()
    {
        m_Program.SendCommand(m_OwnPipe, "Shutdown");
        return m_Program.WaitForExit(m_Task, nullptr);
    }

private:
    vxtest::TaskProgram m_Program;
    std::string m_OwnPipe;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
    pid_t m_Task = -1;
};

// The persisted records of the database disk hold, and both backups carry,
// the system settings with PingRate and the backup's ping parameters: ""
// when they do, else what they hold.
std::string HoldEverywhere(vxtest::TempTree& Tree, UnitRecords& Records, int64_t PingRate)
{
    for (const char* root : {"persisted", "backup1", "backup2"})
    {
        const int64_t rate = PingRateOfSettings(Records.SettingsPath(root));
        const std::string at = std::string("disk/") + root + "/PingParameters/";
        const std::string ping = Tree.Exists(at + "PingParameters0.bin") ? Tree.ReadFile(at + "PingParameters0.bin") : "";
        const bool missed = Tree.Exists(at + "PingParameters1.bin") &&
                            Tree.ReadFile(at + "PingParameters1.bin") == std::string(8192, 'p');
        if (rate != PingRate || ping != "ping of backup1" || !missed)
        {
            return std::string(root) + " holds a ping rate of " + std::to_string(rate) + " and \"" + ping + "\"" +
                   (missed ? "" : " without the ping parameters that missed");
        }
    }
    return std::string();
}

}

// (a) Once room returns, a display's change makes the system settings that
// went missing on the full disk itself (the receive task writes the
// display's message where no record is; nothing made it from defaults
// first). It is the user's latest setting: the late restore, which runs as
// soon as the record appears, keeps it and puts back the rest, and the
// backups carry it.
TEST_P(DatabaseDiskTest, ADisplaysChangeThatMakesAMissingRecordOnceRoomReturnsIsKept)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        ReceiveTask receive(tree, m_Setup.m_Env);
        UnitRecords records(m_Setup.m_Env, disk);
        if (!records.Settings("backup1", 123))
        {
            Report = "the user's settings";
            return 2;
        }
        LayBackupThatNeedsRoom();
        // The receive task's records in the persisted root.
        m_Setup.m_Env.Set("DATABASE_DIR_SYSTEM_DATA", disk + "/persisted/SystemData");
        vxtest::TaskProgram database(tree.PidDir());
        Report = FillDiskAndStart(database);
        if (Report.empty())
        {
            Report = receive.Start(*m_Setup.m_ErrorHandler);
        }
        if (!Report.empty())
        {
            return 3;
        }
        if (tree.Exists("disk/persisted/SystemData/SystemSettings.bin") || ::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "the system settings were made on the full disk, or the filler";
            return 4;
        }
        if (!receive.DisplaySetsSystemSettings())
        {
            Report = "the receive task did not handle the display's settings";
            return 5;
        }
        const int64_t displays = PingRateOfSettings(records.SettingsPath("persisted"));
        if (displays < 0 || displays == 123)
        {
            Report = "the display's settings were not stored: " + std::to_string(displays);
            return 6;
        }
        std::string describe;
        const bool both = BothBackedUpSince(
            database, m_Setup, "5|",
            [&]() { return PingRateOfSettings(records.SettingsPath("persisted")) != displays; }, describe);
        Report = HoldEverywhere(tree, records, displays);
        if (!both || !Report.empty())
        {
            Report += " (" + describe + "):\n" + database.Output();
            return 7;
        }
        const std::string kept = "records written while the restore waited were kept, not restored: ";
        if (database.Output().find(kept + disk + "/persisted/SystemData/SystemSettings.bin") == std::string::npos)
        {
            Report = "no line \"" + kept + "\" naming the system settings:\n" + database.Output();
            return 8;
        }
        if (!receive.Shutdown())
        {
            Report = "the receive task did not end";
            return 9;
        }
        Report = EmptyRecord();
        return Report.empty() ? 0 : 10;
    });
}

// (c) A power cut in the moment after a task made a missing record from
// its defaults, once room returned, and before the database task could
// look at it (it is held still meanwhile): the next start puts the user's
// settings back over the defaults, with the rest of the backup.
TEST_P(DatabaseDiskTest, ARecordMadeFromDefaultsJustBeforeAPowerCutGetsItsBackupAtTheNextStart)
{
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        UnitRecords records(m_Setup.m_Env, disk);
        if (!records.Settings("backup1", 123))
        {
            Report = "the user's settings";
            return 2;
        }
        LayBackupThatNeedsRoom();
        std::unique_ptr<vxtest::TaskProgram> program(new vxtest::TaskProgram(tree.PidDir()));
        Report = FillDiskAndStart(*program);
        if (!Report.empty())
        {
            return 3;
        }
        const pid_t task = program->TaskPid("DatabaseTask");
        if (task <= 0 || ::kill(task, SIGSTOP) != 0 || ::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "the database task held still, or the filler";
            return 4;
        }
        records.SettingsMade("persisted");
        const int64_t defaults = PingRateOfSettings(records.SettingsPath("persisted"));
        if (defaults < 0 || defaults == 123)
        {
            Report = "the settings made from defaults: " + std::to_string(defaults);
            return 5;
        }
        Report = CutThePower(program);
        vxtest::TaskProgram again(tree.PidDir());
        if (Report.empty())
        {
            Report = StartAgain(again);
        }
        if (!Report.empty())
        {
            return 6;
        }
        std::string describe;
        const bool both = BothBackedUpSince(
            again, m_Setup, "5|", [&]() { return PingRateOfSettings(records.SettingsPath("persisted")) != 123; },
            describe);
        Report = HoldEverywhere(tree, records, 123);
        if (!both || !Report.empty())
        {
            Report += " (" + describe + "):\n" + again.Output();
            return 7;
        }
        Report = EmptyRecord();
        return Report.empty() ? 0 : 8;
    });
}

// A disk with free blocks and no free inode, the persisted ping parameters
// missing (the tagged backup holds them): the start's restore cannot make
// them and waits. A display's change of the system settings meanwhile is
// either kept through a power cut and the start with room after it, or
// refused; never acknowledged and then lost to the backup restored whole.
// Where the backups lie on the disk, the marker that the restore waits
// takes no inode (a name for the backup's tag) and the change is kept;
// where they lie apart, no marker can be made, and the change is refused.
void DatabaseInodesTest::ChangeWithNoInodeLeft(const std::string& Backups, bool Kept)
{
    {
        vxtest::TempTree& tree = m_Setup.m_Tree;
        const std::string disk = tree.Path("disk");
        const std::string& backups = Backups;
        CheckOnDatabaseDisk([&](std::string& Report) -> int {
            if (backups != "disk")
            {
                MakeDatabaseRoots(tree, m_Setup.m_Env, backups);
                m_Setup.m_Env.Set("PERSISTED_DATABASE_ROOT", disk + "/persisted");
                m_Setup.m_Env.Set("DATABASE_DIR_PING_PARAMETERS", disk + "/persisted/PingParameters");
                m_Setup.m_Env.Set("DATABASE_DIR_SYSTEM_DATA", disk + "/persisted/SystemData");
            }
            UnitRecords records(m_Setup.m_Env, tree.Path(backups));
            UnitRecords persisted(m_Setup.m_Env, disk);
            if (!records.Settings("backup1", 123) || !persisted.Settings("persisted", 123))
            {
                Report = "the user's settings";
                return 2;
            }
            tree.WriteFile(backups + "/backup1/PingParameters/PingParameters0.bin", "ping of backup1");
            tree.WriteFile(backups + "/backup1/TagFile.txt", "5");
            std::unique_ptr<vxtest::TaskProgram> program(new vxtest::TaskProgram(tree.PidDir()));
            if (!vxtest::TakeEveryInode(disk + "/inode"))
            {
                Report = "the inodes were not all taken";
                return 3;
            }
            Report = FillDiskAndStart(*program, false);
            if (!Report.empty())
            {
                return 3;
            }
            if (tree.Exists("disk/persisted/PingParameters/PingParameters0.bin"))
            {
                Report = "the restore made a record with no inode left";
                return 4;
            }
            const bool acknowledged = persisted.Settings("persisted", 88);
            if (acknowledged != Kept)
            {
                Report = std::string("the display's change was ") + (acknowledged ? "acknowledged" : "refused") +
                         ":\n" + program->Output();
                return 5;
            }
            Report = CutThePower(program);
            for (unsigned int i = 0; Report.empty() && ::unlink((disk + "/inode" + std::to_string(i)).c_str()) == 0; ++i)
            {
            }
            vxtest::TaskProgram again(tree.PidDir());
            if (Report.empty())
            {
                Report = StartAgain(again);
            }
            if (!Report.empty())
            {
                return 6;
            }
            const int64_t expected = acknowledged ? 88 : 123;
            std::string describe;
            const bool both = BothBackedUpSince(
                again, m_Setup, "5|",
                [&]() { return PingRateOfSettings(persisted.SettingsPath("persisted")) != expected; }, describe,
                backups);
            for (const std::string& root : {disk + "/persisted", tree.Path(backups + "/backup1"),
                                            tree.Path(backups + "/backup2")})
            {
                const int64_t rate = PingRateOfSettings(root + "/SystemData/SystemSettings.bin");
                std::ifstream in(root + "/PingParameters/PingParameters0.bin", std::ios::binary);
                const std::string ping((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (!both || rate != expected || ping != "ping of backup1")
                {
                    Report = root + " holds a ping rate of " + std::to_string(rate) + " and \"" + ping + "\" (" +
                             describe + "):\n" + again.Output();
                    return 7;
                }
            }
            Report = EmptyRecord();
            return Report.empty() ? 0 : 8;
        });
    }
}

TEST_F(DatabaseInodesTest, AChangeWhileNoInodeIsLeftIsKeptThroughAPowerCutWhereTheBackupsLieOnTheDisk)
{
    ChangeWithNoInodeLeft("disk", true);
}

TEST_F(DatabaseInodesTest, AChangeWhileNoInodeIsLeftIsRefusedWhereTheBackupsLieApart)
{
    ChangeWithNoInodeLeft("apart", false);
}

// A display's change stored while there was room, then no inode left for
// the next backup: the marker that the backups are behind takes no inode
// (a name for the backup's tag), and is durable before the task goes on,
// so that a power cut the moment after it keeps the change through the
// start after it. Only the cut of the tests' flash loses a name not yet
// committed; where the flash is not built, the test is skipped.
TEST_F(DatabaseInodesTest, AChangeMadeBeforeTheInodesRanOutSurvivesACutJustAfterTheBackupFails)
{
    if (!vxtest::Flash::Unavailable().empty())
    {
        GTEST_SKIP() << "the tests' flash is not built here: " << vxtest::Flash::Unavailable();
    }
    vxtest::TempTree& tree = m_Setup.m_Tree;
    const std::string disk = tree.Path("disk");
    CheckOnDatabaseDisk([&](std::string& Report) -> int {
        UnitRecords records(m_Setup.m_Env, disk);
        if (!records.Settings("backup1", 123) || !records.Settings("persisted", 123))
        {
            Report = "the user's settings";
            return 2;
        }
        // Backup 1, restored at the start, keeps its tag until the first
        // backup (into backup 2) has its own; the next backup goes to
        // backup 1, which holds no ping parameters yet, so that one new
        // file more than it frees takes an inode.
        tree.WriteFile("disk/persisted/PingParameters/PingParameters0.bin", "ping of the user");
        tree.WriteFile("disk/backup1/TagFile.txt", "5");
        std::unique_ptr<vxtest::TaskProgram> program(new vxtest::TaskProgram(tree.PidDir()));
        Report = FillDiskAndStart(*program, false);
        if (!Report.empty())
        {
            return 3;
        }
        // The first backup made (into backup 2, tag 6), then the change,
        // which only the persisted records hold.
        vxtest::ProgressDeadline backedUp;
        if (!backedUp.Await([&]() {
                return tree.Exists("disk/backup2/TagFile.txt") && tree.ReadFile("disk/backup2/TagFile.txt") == "6";
            }))
        {
            Report = "no first backup: " + backedUp.Describe() + "\n" + program->Output();
            return 4;
        }
        if (!records.Settings("persisted", 88) || !vxtest::TakeEveryInode(disk + "/inode"))
        {
            Report = "the display's change, or the inodes";
            return 4;
        }
        // The next backup (into backup 1) fails for want of an inode and
        // marks the backups behind; the power goes as soon as the task
        // says so, the backup done with.
        if (!program->ReadOutputUntil("Back Up database Failed") ||
            !tree.Exists("disk/persisted/" + std::string(CDatabase::RESTORE_WAITS_NAME)))
        {
            Report = "no failed backup marked the backups behind:\n" + program->Output();
            return 5;
        }
        Report = CutThePower(program);
        for (unsigned int i = 0; Report.empty() && ::unlink((disk + "/inode" + std::to_string(i)).c_str()) == 0; ++i)
        {
        }
        vxtest::TaskProgram again(tree.PidDir());
        if (Report.empty())
        {
            Report = StartAgain(again);
        }
        if (!Report.empty())
        {
            return 6;
        }
        const int64_t rate = PingRateOfSettings(records.SettingsPath("persisted"));
        if (rate != 88)
        {
            Report = "the persisted settings hold a ping rate of " + std::to_string(rate) + " after the cut:\n" +
                     again.Output();
            return 7;
        }
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(OnEachDisk, DatabaseDiskTest,
                         ::testing::Values(DatabaseTaskProgramTest::FLASH_DISK,
                                           DatabaseTaskProgramTest::WHOLE_SECONDS_EXT4),
                         [](const ::testing::TestParamInfo<DatabaseTaskProgramTest::Disk_T>& Disk) {
                             return Disk.param == DatabaseTaskProgramTest::FLASH_DISK ? std::string("Flash")
                                                                                       : std::string("WholeSecondsExt4");
                         });
