// The backups of the persisted database in a temporary tree, the backup
// timer on a clock the test moves.

#include "Database.h"
#include "DatabaseRecords.h"
#include "DatabaseSetup.h"
#include "EventCodes.h"
#include "FileFaults.h"
#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "FileVersion.h"
#include "FullDisk.h"
#include "RecordFileWrite.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <chrono>

namespace
{

using namespace databasetest;

time_t g_DatabaseNow = 5000000;

time_t DatabaseClock()
{
    return g_DatabaseNow;
}

const unsigned int INTERVAL_MS = 10000;

// Value "<unset>" unsets Variable.
void SetOrUnset(vxtest::EnvGuard& Env, const char* Variable, const std::string& Value)
{
    if (Value == "<unset>")
    {
        Env.Unset(Variable);
    }
    else
    {
        Env.Set(Variable, Value);
    }
}

class DatabaseTest : public ::testing::Test
{
protected:
    // Each backup root holds a record that says where it came from.
    void SetUp() override
    {
        for (const char* root : {"backup1", "backup2"})
        {
            m_Setup.Write(root, "PingParameters", "PingParameters0.bin", std::string("ping of ") + root);
            m_Setup.Write(root, "SystemData", "SystemSettings.bin", std::string("settings of ") + root);
        }
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "settings before the start");
    }

    std::string Restored() { return m_Setup.Read("persisted", "SystemData", "SystemSettings.bin"); }

    bool HasEvent(int Level, int Code, const std::string& Function, const std::string& Text) const
    {
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Level == Level && event.Code == Code && event.Function == Function && event.Text == Text)
            {
                return true;
            }
        }
        return false;
    }

    bool HasEventStarting(int Level, int Code, const std::string& Function, const std::string& Start) const
    {
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Level == Level && event.Code == Code && event.Function == Function &&
                event.Text.compare(0, Start.size(), Start) == 0)
            {
                return true;
            }
        }
        return false;
    }

    // The next backup mark.
    static void NextMark() { g_DatabaseNow += 10; }
    // A backup that fails (its environment record longer than the file size
    // limit set here, which the caller frees with FILE_SIZE_LIMIT): the
    // markers stand after it.
    void FailABackup(CDatabase& Database);
    // A backup of Database, made while the restore marker stands, that
    // meets a writer: once the backup is copied (at its tag's sync) a
    // writer holds the record at Held; when the backup first waits for it,
    // Change runs (true once it changed what it was to) and the writer lets
    // go. The backup succeeds, having waited, and keeps the marker (Written
    // names what no backup holds); the next backup holds it, and it goes.
    // Work in a child of its own that the power leaves at its end: every
    // file operation it makes through the file layer is followed, and what
    // it left undurable is lost (the file layer's power cut), as a unit's
    // disk loses it.
    void CutThePowerAfter(const std::function<void()>& Work);
    // A failed backup while another process holds a marked record's lock
    // (Held): the marker stands beside the record's in-place mark no longer
    // than the task's next pass, and a start meanwhile heals the record.
    // Cut: the process ends (a power cut) in a write in place before the
    // next pass, and a start follows.
    // What ends a run in which the marker was made beside a held mark: the
    // task's next pass, or a cut (a start follows) within the held write
    // or after a write that came once the holder let go.
    enum AfterHold_T
    {
        NEXT_PASS,
        CUT_WITHIN_THE_HELD_WRITE,
        CUT_AFTER_A_WRITE,
    };
    void ExpectNoMarkerBesideAMarkWhileHeld(vxtest::LockHolder::LockType_T Held, AfterHold_T After);
    void ExpectAWriterMetByTheBackupToKeepTheMarker(CDatabase& Database, const std::string& Held,
                                                    const std::function<bool()>& Change, const std::string& Written);

    // A display's change as the receive task stores it: the whole record,
    // durably, through the record layer.
    void StoreAsADisplay(const std::string& Relative, const std::string& Content)
    {
        int failed = 0;
        EXPECT_EQ(0, databasetest::StoreAsADisplay(m_Factory, m_Tree.Path(Relative), Content, failed))
            << Relative << ": " << failed;
    }

    // The texts of the warnings of Function.
    std::vector<std::string> Warnings(const std::string& Function) const
    {
        std::vector<std::string> texts;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Level == EVENT_LEVEL_WARNING && event.Function == Function)
            {
                texts.push_back(event.Text);
            }
        }
        return texts;
    }

    // Expects exactly one warning of Function, naming the entries Paths
    // (relative to the tree) as left out.
    void ExpectOneSkipWarning(const std::string& Function, const std::vector<std::string>& Paths) const
    {
        const std::vector<std::string> warnings = Warnings(Function);
        ASSERT_EQ(1u, warnings.size()) << Function;
        const std::string start = std::to_string(Paths.size()) + " entries that are not regular files were not copied: ";
        EXPECT_EQ(start, warnings[0].substr(0, start.size()));
        for (const std::string& path : Paths)
        {
            EXPECT_NE(std::string::npos, warnings[0].find(m_Tree.Path(path))) << warnings[0] << " lacks " << path;
        }
    }

    // Entries that are not record files, as another program or a fault may
    // leave them in a database root: a link to a file outside, a FIFO, a
    // directory in place of a record file, a link to a directory in place
    // of a record directory. Returns their paths.
    std::vector<std::string> PlantStrangers(const std::string& Root)
    {
        m_Tree.MakeDir("outside/dir");
        m_Tree.WriteFile("outside/secret", "not a record");
        const std::vector<std::string> planted = {Root + "/SystemData/Link.bin", Root + "/PingParameters/Fifo.bin",
                                                  Root + "/SystemData/SystemSettings.bin", Root + "/Linked"};
        ::unlink(m_Tree.Path(planted[2]).c_str());
        EXPECT_EQ(0, ::symlink(m_Tree.Path("outside/secret").c_str(), m_Tree.Path(planted[0]).c_str()));
        EXPECT_EQ(0, ::mkfifo(m_Tree.Path(planted[1]).c_str(), 0600));
        m_Tree.MakeDir(planted[2]);
        m_Tree.WriteFile(planted[2] + "/inner.bin", "inside a directory");
        EXPECT_EQ(0, ::symlink(m_Tree.Path("outside/dir").c_str(), m_Tree.Path(planted[3]).c_str()));
        return planted;
    }

    DatabaseSetup m_Setup;
    vxtest::TempTree& m_Tree = m_Setup.m_Tree;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(DatabaseTest, TheNewerTaggedBackupIsRestored)
{
    struct Row
    {
        const char* m_Tag1;  // "" none
        const char* m_Tag2;
        // The backup the next backup goes to: never the one restored,
        // which keeps its tag until a newer one is tagged.
        unsigned int m_Index;
        const char* m_Choice;
        bool m_Tie;
        const char* m_Restored;
    };
    const Row rows[] = {
        {"5", "7", 0, "Using Persisted2 With Tag Of 7", false, "settings of backup2"},
        {"7", "5", 1, "Using Persisted1 With Tag Of 7", false, "settings of backup1"},
        {"7", "7", 1, "Using Persisted1 With Tag Of 7", true, "settings of backup1"},
        {"9", "", 1, "Using Persisted1 With Tag Of 9", false, "settings of backup1"},
        {"", "4", 0, "Using Persisted2 With Tag Of 4", false, "settings of backup2"},
        // Nothing is verified: nothing is restored.
        {"", "", 0, "Using Persisted1 With Tag Of 0", false, "settings before the start"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Choice);
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "settings before the start");
        for (const auto& tag : {std::make_pair("backup1", row.m_Tag1), std::make_pair("backup2", row.m_Tag2)})
        {
            ::unlink(m_Tree.Path(std::string(tag.first) + "/TagFile.txt").c_str());
            if (tag.second[0] != '\0')
            {
                m_Setup.Tag(tag.first, tag.second);
            }
        }
        m_Factory.ClearEvents();
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        ASSERT_EQ(0, database.GetErrorCode());
        EXPECT_EQ(row.m_Index, database.GetBackupIndex());
        EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", row.m_Choice));
        EXPECT_EQ(row.m_Tie, HasEvent(6, 0, "CDatabase::ChooseDatabase", "TagFile1 == TageFile2 so choosing 1"));
        EXPECT_EQ(row.m_Restored, Restored());
        EXPECT_FALSE(m_Tree.Exists("persisted/TagFile.txt"));
    }
}

TEST_F(DatabaseTest, BackupsAlternateWithRisingTags)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    ASSERT_EQ(0, database.GetErrorCode());
    EXPECT_EQ("settings of backup2", Restored());
    m_Setup.Write("persisted", "PingParameters", "PingParameters1.bin", "changed since");

    // The backup restored keeps its tag until a newer one has its own: the
    // first backup goes to the other one, so that one cut off there leaves
    // the newest for the next start.
    g_DatabaseNow += 9;
    EXPECT_EQ(0, database.Backup(false));  // not due
    EXPECT_EQ("5", m_Setup.TagOf("backup1"));
    g_DatabaseNow += 1;
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("8", m_Setup.TagOf("backup1"));
    EXPECT_EQ("changed since", m_Setup.Read("backup1", "PingParameters", "PingParameters1.bin"));
    EXPECT_EQ("7", m_Setup.TagOf("backup2"));
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("9", m_Setup.TagOf("backup2"));
    EXPECT_EQ("changed since", m_Setup.Read("backup2", "PingParameters", "PingParameters1.bin"));
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("10", m_Setup.TagOf("backup1"));
    EXPECT_EQ(10u, database.GetTagCounter());

    // Forced, it does not wait for the mark.
    EXPECT_EQ(0, database.Backup(true));
    EXPECT_EQ("11", m_Setup.TagOf("backup2"));
}

// A start, a change stored, and the power cut at each step of the first
// backup after it (the close-down backup when the unit is taken down at
// once, or the first one due): the next start restores the newest backup
// made, or the one being made once it is tagged, and never the older one
// alone, which would take back what the newest held. The backup restored
// keeps its tag until a newer one has its own.
TEST_F(DatabaseTest, APowerCutAtAnyStepOfTheFirstBackupAfterAStartNeverBringsBackTheOlderBackup)
{
    const unsigned MOST_STEPS = 400;
    for (unsigned step = 1; step <= MOST_STEPS; ++step)
    {
        SCOPED_TRACE("cut at step " + std::to_string(step));
        for (const char* root : {"backup1", "backup2"})
        {
            m_Tree.WriteFile(std::string(root) + "/PingParameters/PingParameters0.bin", std::string("ping of ") + root);
            m_Tree.WriteFile(std::string(root) + "/SystemData/SystemSettings.bin", std::string("settings of ") + root);
        }
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
        const int ran = vxtest::RunInChild([&]() -> int {
            CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
            if (Restored() != "settings of backup2")
            {
                return 1;
            }
            m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "changed since the start");
            FileFaults::ArmPowerCut(step);
            return database.Backup(true) == SUCCESS ? 0 : 2;
        });
        ASSERT_TRUE(ran == 0 || ran == FileFaults::POWER_CUT_EXIT_CODE) << ran;
        m_Factory.ClearEvents();
        CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
        EXPECT_EQ("ping of backup2", m_Setup.Read("persisted", "PingParameters", "PingParameters0.bin"))
            << "an older backup than the newest made was restored";
        EXPECT_EQ("7", m_Setup.TagOf("backup2"));
        const std::string settings = Restored();
        // The change is the newest backup's once it is tagged.
        EXPECT_TRUE(settings == "settings of backup2" || settings == "changed since the start") << settings;
        if (ran != FileFaults::POWER_CUT_EXIT_CODE)
        {
            EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted1 With Tag Of 8"));
            break;
        }
    }
}

// A backup that returned is on disk with its tag: a power cut right after
// it leaves the backup chosen at the next start. A second name of a file
// elsewhere at the tag's path is replaced as a name, never written through.
TEST_F(DatabaseTest, ABackupThatReturnedIsTaggedForGoodAndNeverThroughASecondName)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    m_Tree.WriteFile("outside", "kept");
    const std::string spare = m_Tree.WriteFile("spare", "");
    const int status = vxtest::RunInChild([&] {
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        // The tag of the backup to come: a second name of the file outside.
        ::unlink(m_Tree.Path("backup1/TagFile.txt").c_str());
        if (::link(m_Tree.Path("outside").c_str(), m_Tree.Path("backup1/TagFile.txt").c_str()) != 0)
        {
            return 1;
        }
        // Every step is followed, so what the backup left undurable is
        // lost at the cut right after it returned.
        FileFaults::ArmPowerCut(UINT_MAX);
        NextMark();
        if (database.Backup(false) != 0)
        {
            return 2;
        }
        FileFaults::ArmPowerCut(1);
        FileFaults::Unlink(spare.c_str());
        return 3;
    });
    ASSERT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status);
    EXPECT_EQ("8", m_Setup.TagOf("backup1"));
    EXPECT_EQ("kept", m_Tree.ReadFile("outside"));
    m_Factory.ClearEvents();
    CDatabase restarted(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted1 With Tag Of 8"));
}

TEST_F(DatabaseTest, WithoutTagsTheFirstBackupGoesToBackupOneWithTagOne)
{
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_EQ(0u, database.GetBackupIndex());
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("1", m_Setup.TagOf("backup1"));
    EXPECT_EQ("", m_Setup.TagOf("backup2"));
}

TEST_F(DatabaseTest, AResetMarkerEmptiesBothBackupsAndIsRemoved)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    m_Tree.WriteFile("reset/ResetDatabase", "");
    m_Tree.WriteFile("reset/Keep", "other");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::CDataBase", "Reset requested at power up by MFD"));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted1 With Tag Of 0"));
    EXPECT_FALSE(m_Tree.Exists("reset/ResetDatabase"));
    EXPECT_TRUE(m_Tree.Exists("reset/Keep"));
    EXPECT_FALSE(m_Tree.Exists("backup1/SystemData"));
    EXPECT_FALSE(m_Tree.Exists("backup2/PingParameters"));
    EXPECT_EQ("settings before the start", Restored());
}

TEST_F(DatabaseTest, AZeroLengthPersistedFileStopsEveryBackupAndIsNamed)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    m_Setup.Write("persisted", "PingParameters", "PingParameters3.bin", "");
    const std::string empty = m_Tree.Path("persisted/PingParameters/PingParameters3.bin");
    for (int mark = 0; mark < 2; ++mark)
    {
        m_Factory.ClearEvents();
        NextMark();
        EXPECT_EQ(POSSIBLE_DATABASE_CORRUPTION, database.Backup(false));
        EXPECT_TRUE(HasEvent(6, POSSIBLE_DATABASE_CORRUPTION, "CDatabase::CheckForZeroFilesInDirectory", empty));
        EXPECT_EQ("7", m_Setup.TagOf("backup2"));
        EXPECT_FALSE(m_Tree.Exists("backup2/PingParameters/PingParameters3.bin"));
    }
}

// A record being made stands at 0 bytes under its own name until its writer
// has filled it. While its writer holds its lock, a backup passes over it:
// it neither fails as if the database were damaged nor copies the record,
// and the next backup, once the record is written, takes it.
TEST_F(DatabaseTest, ABackupPassesOverARecordBeingMade)
{
    // Backup 1 restored: backup 2 is the one the next backup goes to.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    ASSERT_EQ(1u, database.GetBackupIndex());
    const std::string record = m_Tree.Path("persisted/PingParameters/PingParameters4.bin");
    const std::unique_ptr<vxtest::LockHolder> writer =
        PlaceRecordBeingMade(m_Tree, "persisted/PingParameters/PingParameters4.bin");
    ASSERT_TRUE(writer);

    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("8", m_Setup.TagOf("backup2"));
    EXPECT_FALSE(m_Tree.Exists("backup2/PingParameters/PingParameters4.bin"));
    EXPECT_FALSE(HasEvent(6, POSSIBLE_DATABASE_CORRUPTION, "CDatabase::CheckForZeroFilesInDirectory", record));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::Backup", "1 records of 0 bytes, being made, were not copied: " + record));

    m_Setup.Write("persisted", "PingParameters", "PingParameters4.bin", "ping 4");
    writer->Release();
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("9", m_Setup.TagOf("backup1"));
    EXPECT_EQ("ping 4", m_Setup.Read("backup1", "PingParameters", "PingParameters4.bin"));
}

// The record copy never puts a record of 0 bytes into a backup, whether its
// writer holds its lock or has yet to take it: the backup keeps what it
// held, and the copy does not fail.
TEST_F(DatabaseTest, NoRecordOfZeroBytesIsCopiedIntoABackup)
{
    const struct
    {
        const char* m_Case;
        bool m_WriterHoldsLock;
    } rows[] = {{"its writer holds its lock", true}, {"its writer has yet to lock it", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Case);
        m_Setup.Write("persisted", "SystemData", "New.bin", "");
        m_Setup.Write("backup1", "SystemData", "New.bin", "kept by the backup");
        std::unique_ptr<vxtest::LockHolder> writer;
        if (row.m_WriterHoldsLock)
        {
            writer.reset(new vxtest::LockHolder(m_Tree.Path("persisted/SystemData/New.bin"), vxtest::LockHolder::WRITE_LOCK));
            ASSERT_TRUE(writer->Held());
        }
        EXPECT_EQ(0, FileTreeOperations::CopyRecordTree(m_Tree.Path("persisted").c_str(), m_Tree.Path("backup1").c_str(),
                                                        FileTreeOperations::PRIVATE_DESTINATION, nullptr));
        EXPECT_EQ("kept by the backup", m_Setup.Read("backup1", "SystemData", "New.bin"));
        EXPECT_EQ("settings before the start", m_Setup.Read("backup1", "SystemData", "SystemSettings.bin"));
    }
}

// A copy cut off midway (a record another process keeps locked) leaves the
// backup untagged, so the next start takes the older one: the records
// written since it are kept, and those missing come back from it.
TEST_F(DatabaseTest, ABackupCutOffByAHeldLockIsNeverChosen)
{
    // Backup 1 restored: backup 2 is the one the next backup goes to.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
    {
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        ASSERT_EQ(1u, database.GetBackupIndex());
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "being written");
        m_Setup.Write("persisted", "PingParameters", "PingParameters3.bin", "ping of backup 2");
        vxtest::LockHolder writer(m_Tree.Path("persisted/SystemData/SystemSettings.bin"),
                                  vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(writer.Held());
        NextMark();
        EXPECT_EQ(EAGAIN, database.Backup(false));
        EXPECT_EQ("", m_Setup.TagOf("backup2"));
        EXPECT_EQ("settings of backup2", m_Setup.Read("backup2", "SystemData", "SystemSettings.bin"));
        EXPECT_EQ(1u, database.GetBackupIndex());

        // Retried at the next mark, once the lock is gone, into the same backup.
        writer.Release();
        NextMark();
        EXPECT_EQ(0, database.Backup(false));
        EXPECT_EQ("8", m_Setup.TagOf("backup2"));
        EXPECT_EQ("being written", m_Setup.Read("backup2", "SystemData", "SystemSettings.bin"));
        EXPECT_EQ("ping of backup 2", m_Setup.Read("backup2", "PingParameters", "PingParameters3.bin"));

        // Cut off again, now in backup 1.
        vxtest::LockHolder again(m_Tree.Path("persisted/SystemData/SystemSettings.bin"),
                                 vxtest::LockHolder::WRITE_LOCK);
        NextMark();
        EXPECT_EQ(EAGAIN, database.Backup(false));
        EXPECT_EQ("", m_Setup.TagOf("backup1"));
    }
    m_Setup.Write("persisted", "PingParameters", "PingParameters3.bin", "written since backup 2");
    ASSERT_EQ(0, ::unlink(m_Tree.Path("persisted/SystemData/SystemSettings.bin").c_str()));
    CDatabase next(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted2 With Tag Of 8"));
    EXPECT_EQ("being written", Restored());
    EXPECT_EQ("written since backup 2", m_Setup.Read("persisted", "PingParameters", "PingParameters3.bin"));
}

TEST_F(DatabaseTest, ADamagedNewerBackupGivesWayToTheOlder)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    m_Setup.Write("backup2", "PingParameters", "PingParameters2.bin", "");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_TRUE(HasEvent(6, POSSIBLE_DATABASE_CORRUPTION, "CDatabase::CDataBase Zero Length File Found",
                         m_Tree.Path("backup2")));
    EXPECT_EQ("settings of backup1", Restored());
    // The damaged one is overwritten first; the good one stays as it is.
    EXPECT_EQ(1u, database.GetBackupIndex());
    NextMark();
    m_Setup.Write("backup2", "PingParameters", "PingParameters2.bin", "mended");
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("8", m_Setup.TagOf("backup2"));
    EXPECT_EQ("5", m_Setup.TagOf("backup1"));
}

TEST_F(DatabaseTest, TwoDamagedBackupsLeaveThePersistedRootAsItIs)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    m_Setup.Write("backup1", "SystemData", "Empty.bin", "");
    m_Setup.Write("backup2", "PingParameters", "PingParameters2.bin", "");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_EQ(0, database.GetErrorCode());
    EXPECT_EQ("settings before the start", Restored());
    EXPECT_TRUE(HasEvent(3, POSSIBLE_DATABASE_CORRUPTION, "CDatabase::CDataBase",
                         "No backup could be restored, the persisted database is left as it is"));
}

TEST_F(DatabaseTest, AFailedTagWriteIsAFailedBackup)
{
    m_Setup.m_Env.Set("BACKUP_DATABASE_1_TAG_FILE", m_Tree.Path("no-such-dir/TagFile.txt"));
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    NextMark();
    EXPECT_EQ(ENOENT, database.Backup(false));
    EXPECT_EQ(0u, database.GetBackupIndex());
    EXPECT_EQ(0u, database.GetTagCounter());
    EXPECT_EQ("", m_Setup.TagOf("backup1"));
}

// A tag path from the environment that is a link is neither read nor
// written through: the backup fails with the refusal, the target is kept.
TEST_F(DatabaseTest, ATagFileLinkIsNeverFollowed)
{
    const std::string target = m_Tree.WriteFile("outside-tag.txt", "99");
    const std::string link = m_Tree.Path("planted-tag");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    m_Setup.m_Env.Set("BACKUP_DATABASE_1_TAG_FILE", link);
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_EQ(0u, database.GetTagCounter());
    NextMark();
    EXPECT_EQ(ELOOP, database.Backup(false));
    EXPECT_TRUE(HasEvent(3, ELOOP, "CDatabase::WriteTagFile", "Record file is a link or not a regular file, refused"));
    EXPECT_EQ("99", m_Tree.ReadFile("outside-tag.txt"));
}

// A backup with each of its writes failing in turn: the backup fails and
// its tag is missing (never empty or cut), and the next backup succeeds.
TEST_F(DatabaseTest, ABackupWhoseWritesFailLeavesNoEmptyTag)
{
    for (unsigned nth = 1; nth < 50; ++nth)
    {
        SCOPED_TRACE(nth);
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        NextMark();
        FileFaults::Arm(FileFaults::WRITE, nth, ENOSPC);
        const KoraEventCode_T result = database.Backup(false);
        const bool fired = FileFaults::Fired();
        FileFaults::Disarm();
        for (const char* root : {"backup1", "backup2"})
        {
            if (m_Tree.Exists(std::string(root) + "/TagFile.txt"))
            {
                EXPECT_NE("", m_Setup.TagOf(root)) << root;
            }
        }
        if (!fired)
        {
            EXPECT_EQ(0, result);
            break;
        }
        EXPECT_NE(0, result);
        NextMark();
        EXPECT_EQ(0, database.Backup(false));
    }
}

// Directory variables that would let a backup or a command overwrite or
// empty the wrong tree are construction errors.
TEST_F(DatabaseTest, UnusableRootsAreConstructionErrors)
{
    struct Row
    {
        const char* m_Variable;
        std::string m_Value;  // "<unset>" unsets
        KoraEventCode_T m_Code;
        std::string m_Text;
    };
    const std::string persisted = m_Tree.Path("persisted");
    const Row rows[] = {
        {"PERSISTED_DATABASE_ROOT", "<unset>", NO_ROOT_DIR_ENVVAR_PRESENT, "PERSISTED_DATABASE_ROOT is not set"},
        {"BACKUP1_ROOT", "", NO_ROOT_DIR_ENVVAR_PRESENT, "BACKUP1_ROOT is empty"},
        {"BACKUP2_ROOT", "backup2", EINVAL, "BACKUP2_ROOT is not an absolute path"},
        {"BACKUP1_ROOT", "/", EINVAL, "BACKUP1_ROOT is the root directory"},
        {"BACKUP1_ROOT", "//.//", EINVAL, "BACKUP1_ROOT is the root directory"},
        {"BACKUP2_ROOT", m_Tree.Path("backup1/../backup2"), EINVAL, "BACKUP2_ROOT holds a '..' part"},
        {"BACKUP1_ROOT", persisted + "/", EINVAL, ""},
        {"BACKUP1_ROOT", persisted + "/backup", EINVAL, ""},
        {"BACKUP2_ROOT", m_Tree.Root(), EINVAL, ""},
        {"BACKUP2_ROOT", m_Tree.Path("backup1"), EINVAL, ""},
        {"BACKUP2_ROOT", m_Tree.Path("backup1/inner"), EINVAL, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Variable) + "=" + row.m_Value);
        vxtest::EnvGuard env;
        SetOrUnset(env, row.m_Variable, row.m_Value);
        m_Factory.ClearEvents();
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        EXPECT_EQ(row.m_Code, database.GetErrorCode());
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ(row.m_Code, events[0].Code);
        EXPECT_EQ("CDatabase::CDataBase", events[0].Function);
        if (!row.m_Text.empty())
        {
            EXPECT_EQ(row.m_Text, events[0].Text);
        }
        else
        {
            EXPECT_NE(std::string::npos, events[0].Text.find("overlap")) << events[0].Text;
        }
        EXPECT_EQ(row.m_Code, database.Backup(true));
    }
    // Nothing was touched.
    EXPECT_EQ("settings before the start", Restored());
    EXPECT_EQ("", m_Setup.TagOf("backup1"));
}

TEST_F(DatabaseTest, DefaultsEmptyOnlyTheirDirectories)
{
    // Backup 2 restored: backup 1 is the one the next backup goes to.
    m_Setup.Tag("backup2", "5");
    m_Setup.Write("persisted", "PingParameters", "PingParameters0.bin", "ping");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    ASSERT_EQ("ping of backup2", m_Setup.Read("persisted", "PingParameters", "PingParameters0.bin"));

    EXPECT_EQ(0, database.PingDefaults());
    EXPECT_FALSE(m_Tree.Exists("persisted/PingParameters/PingParameters0.bin"));
    EXPECT_TRUE(m_Tree.Exists("persisted/PingParameters"));
    EXPECT_TRUE(m_Tree.Exists("persisted/SystemData/SystemSettings.bin"));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::FactoryDefaults", "removed all vx_sounder persisted Ping Parameters "));
    // The backups keep theirs until the next backup into each holds the
    // reset: a start that restores that backup leaves them reset.
    EXPECT_EQ("ping of backup1", m_Setup.Read("backup1", "PingParameters", "PingParameters0.bin"));
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_FALSE(m_Tree.Exists("backup1/PingParameters/PingParameters0.bin"));
    EXPECT_TRUE(m_Tree.Exists("backup1/SystemData/SystemSettings.bin"));
    EXPECT_EQ("ping of backup2", m_Setup.Read("backup2", "PingParameters", "PingParameters0.bin"));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::Backup",
                         "1 ping parameters the persisted database no longer holds were removed from the backup: " +
                             m_Tree.Path("backup1/PingParameters/PingParameters0.bin")));
    {
        CDatabase start(&m_Factory, INTERVAL_MS, DatabaseClock);
        EXPECT_FALSE(m_Tree.Exists("persisted/PingParameters/PingParameters0.bin"));
    }

    // The environment data's lifetime counts are no setting: they stay,
    // and so reach the fresh backup.
    m_Setup.Write("persisted", "SystemData", "EnvironmentData.bin", "counts");
    EXPECT_EQ(0, database.FactoryDefaults());
    EXPECT_FALSE(m_Tree.Exists("persisted/SystemData/SystemSettings.bin"));
    EXPECT_EQ("counts", m_Setup.Read("persisted", "SystemData", "EnvironmentData.bin"));
    EXPECT_FALSE(m_Tree.Exists("backup1/PingParameters"));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::FactoryDefaults", "removed all vx_sounder persisted files "));
    // The fresh backup of what is left went to the current backup with the
    // next tag.
    EXPECT_EQ("7", m_Setup.TagOf("backup2"));
    EXPECT_TRUE(m_Tree.Exists("backup2/SystemData"));
    EXPECT_FALSE(m_Tree.Exists("backup2/SystemData/SystemSettings.bin"));
    EXPECT_EQ("counts", m_Setup.Read("backup2", "SystemData", "EnvironmentData.bin"));
    EXPECT_FALSE(m_Tree.Exists("backup2/PingParameters/PingParameters0.bin"));
}

TEST_F(DatabaseTest, DefaultsRefuseDirectoriesThatWouldEmptyAWholeTree)
{
    struct Row
    {
        const char* m_Variable;
        std::string m_Value;
        KoraEventCode_T m_Code;
    };
    const Row rows[] = {
        {"DATABASE_DIR_PING_PARAMETERS", "<unset>", NO_ROOT_DIR_ENVVAR_PRESENT},
        {"DATABASE_DIR_PING_PARAMETERS", "", NO_ROOT_DIR_ENVVAR_PRESENT},
        {"DATABASE_DIR_PING_PARAMETERS", "PingParameters", EINVAL},
        {"DATABASE_DIR_PING_PARAMETERS", "/", EINVAL},
        {"DATABASE_DIR_PING_PARAMETERS", m_Tree.Path("persisted"), EINVAL},
        {"DATABASE_DIR_PING_PARAMETERS", m_Tree.Root(), EINVAL},
        {"DATABASE_DIR_PING_PARAMETERS", m_Tree.Path("backup1/PingParameters"), EINVAL},
        {"DATABASE_DIR_SYSTEM_DATA", m_Tree.Path("backup2"), EINVAL},
        {"DATABASE_DIR_SYSTEM_DATA", "<unset>", NO_ROOT_DIR_ENVVAR_PRESENT},
    };
    m_Setup.Tag("backup1", "5");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Variable) + "=" + row.m_Value);
        vxtest::EnvGuard env;
        SetOrUnset(env, row.m_Variable, row.m_Value);
        EXPECT_EQ(row.m_Code, database.FactoryDefaults());
        EXPECT_TRUE(m_Tree.Exists("backup1/PingParameters/PingParameters0.bin"));
        EXPECT_TRUE(m_Tree.Exists("backup2/SystemData/SystemSettings.bin"));
        EXPECT_TRUE(m_Tree.Exists("persisted/SystemData/SystemSettings.bin"));
        EXPECT_EQ("5", m_Setup.TagOf("backup1"));
    }
}

// A backup copies the record files only: links, FIFOs and directories
// among them are left out with one warning per backup, never followed or
// opened, and never fail it, so both backups keep alternating. What an
// earlier copy left in a backup's record places is replaced by the records.
TEST_F(DatabaseTest, BackupsCopyRecordFilesOnly)
{
    // Backup 1 restored: backup 2 is the one the next backup goes to.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    ASSERT_EQ(1u, database.GetBackupIndex());
    const std::vector<std::string> planted = PlantStrangers("persisted");
    m_Setup.Write("persisted", "SystemData", "Other.bin", "other");
    for (const char* root : {"backup1", "backup2"})
    {
        // A directory and a FIFO where records belong.
        m_Tree.MakeDir(std::string(root) + "/SystemData/Other.bin");
        m_Tree.WriteFile(std::string(root) + "/SystemData/Other.bin/old", "left by an earlier copy");
        const std::string record = m_Tree.Path(std::string(root) + "/PingParameters/PingParameters0.bin");
        ASSERT_EQ(0, ::unlink(record.c_str()));
        ASSERT_EQ(0, ::mkfifo(record.c_str(), 0600));
    }

    const struct
    {
        const char* m_Root;
        const char* m_Tag;
    } marks[] = {{"backup2", "8"}, {"backup1", "9"}, {"backup2", "10"}};
    for (const auto& mark : marks)
    {
        SCOPED_TRACE(mark.m_Root);
        m_Factory.ClearEvents();
        NextMark();
        EXPECT_EQ(0, database.Backup(false));
        EXPECT_EQ(mark.m_Tag, m_Setup.TagOf(mark.m_Root));
        ExpectOneSkipWarning("CDatabase::Backup", planted);
        const std::map<std::string, char> expected = {
            {"PingParameters", 'd'},
            {"PingParameters/PingParameters0.bin", 'f'},
            {"SystemData", 'd'},
            {"SystemData/Other.bin", 'f'},
            {"SystemData/SystemSettings.bin", 'f'},  // the backup's own, kept
            {"TagFile.txt", 'f'},
        };
        EXPECT_EQ(expected, m_Setup.KindsOf(mark.m_Root));
        EXPECT_EQ("other", m_Setup.Read(mark.m_Root, "SystemData", "Other.bin"));
        EXPECT_EQ("ping of backup1", m_Setup.Read(mark.m_Root, "PingParameters", "PingParameters0.bin"));
        EXPECT_EQ(std::string("settings of ") + mark.m_Root, m_Setup.Read(mark.m_Root, "SystemData", "SystemSettings.bin"));
    }
    EXPECT_EQ("not a record", m_Tree.ReadFile("outside/secret"));
    EXPECT_TRUE(vxtest::EntryKinds(m_Tree.Path("outside/dir")).empty());
}

// A restore brings back record files only, whatever stands in the backup
// beside them; a directory where the persisted database has one of its
// files is left as it is.
TEST_F(DatabaseTest, ARestoreBringsBackRecordFilesOnly)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    const std::vector<std::string> planted = PlantStrangers("backup2");
    m_Tree.MakeDir("persisted/PingParameters/PingParameters0.bin");
    m_Tree.WriteFile("persisted/PingParameters/PingParameters0.bin/kept", "a directory in the persisted tree");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted2 With Tag Of 7"));
    std::vector<std::string> skipped = planted;
    skipped.push_back("persisted/PingParameters/PingParameters0.bin");
    ExpectOneSkipWarning("CDatabase::CDataBase", skipped);
    const std::map<std::string, char> expected = {
        {"PingParameters", 'd'},
        {"PingParameters/PingParameters0.bin", 'd'},
        {"PingParameters/PingParameters0.bin/kept", 'f'},
        {"SystemData", 'd'},
        {"SystemData/SystemSettings.bin", 'f'},
    };
    EXPECT_EQ(expected, m_Setup.KindsOf("persisted"));
    EXPECT_EQ("settings before the start", Restored());
    EXPECT_FALSE(HasEvent(3, 0, "CDatabase::CDataBase", "Failed to restore " + m_Tree.Path("backup2")));
}

// The counts of the environment data never go back at a start restore:
// a whole record that counted on since the backup keeps its higher counts
// (the rest of it is restored), and a trip zeroed since the backup stays
// zeroed; one below the backup's or torn is restored whole.
TEST_F(DatabaseTest, AStartRestoreNeverTakesACountBack)
{
    const struct
    {
        const char* m_Name;
        uint32_t m_Hours;  // of the persisted record, 0 torn
        uint32_t m_Total_m;
        uint32_t m_Trip_m;
        const char* m_Restored;
        bool m_Raised;  // said to have kept its higher counts
    } rows[] = {
        {"counted on since the backup", 5001, 1250, 950, "5001 h 1250 m trip 950 m", true},
        {"hours on, distance the backup's", 5001, 1200, 900, "5001 h 1200 m trip 900 m", true},
        {"the trip zeroed since the backup", 5000, 1200, 0, "5000 h 1200 m trip 0 m", true},
        {"the trip zeroed and counted on", 5000, 1250, 30, "5000 h 1250 m trip 30 m", true},
        {"made afresh since", 3, 10, 10, "5000 h 1200 m trip 900 m", false},
        {"the backup's counts", 5000, 1200, 900, "5000 h 1200 m trip 900 m", false},
        {"torn", 0, 0, 0, "5000 h 1200 m trip 900 m", false},
    };
    UnitRecords records(m_Setup.m_Env, m_Tree.Root());
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "4");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_TRUE(records.Environment("backup1", 5000, 1200, 900));
        ASSERT_TRUE(records.Environment("backup2", 4000, 1000, 700));
        if (row.m_Hours == 0)
        {
            m_Setup.Write("persisted", "SystemData", CDatabaseEnvironmentDataMessage::FILE_NAME, "torn");
        }
        else
        {
            ASSERT_TRUE(records.Environment("persisted", row.m_Hours, row.m_Total_m, row.m_Trip_m));
        }
        m_Factory.ClearEvents();
        {
            CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
            ASSERT_EQ(0, database.GetErrorCode());
        }
        EXPECT_EQ(row.m_Restored, CountsAndTripOf(records.EnvironmentPath("persisted")));
        EXPECT_EQ("5000 h 1200 m trip 900 m", CountsAndTripOf(records.EnvironmentPath("backup1")));
        EXPECT_EQ("settings of backup1", Restored());
        const std::string raised = "1 records restored kept the higher counts they held: ";
        EXPECT_EQ(row.m_Raised, HasEventStarting(EVENT_LEVEL_WARNING, 0, "CDatabase::CDataBase", raised));
    }
}

// A copy in the newer backup that is no whole record (cut short by a
// power cut, written over) is never restored over a whole one: the whole
// persisted record is kept, or where that is not whole either, the older
// backup's whole copy comes back. The newer backup keeps its tag until the
// first backup, which goes to the older one with the whole record the
// start kept or took from it, has its own.
TEST_F(DatabaseTest, ARecordNotWholeInTheNewerBackupNeverGoesOverAWholeOne)
{
    const std::string CUT = "cut";
    const std::string MISSING = "missing";
    const std::string WHOLE = "whole";
    const struct
    {
        const char* m_Name;
        std::string m_Newer;      // cut: the newer backup's copy cut to 40 bytes
        std::string m_Persisted;  // whole (4321 h), cut or missing
        std::string m_Older;      // whole (4000 h) or cut
        const char* m_Restored;
        const char* m_Said;  // the start of the warning that names the newer copy
    } rows[] = {
        {"the persisted record kept", CUT, WHOLE, WHOLE, "4321 h 200000 m trip 9000 m",
         "1 records of the backup that are not whole were not restored, the persisted ones kept: "},
        {"the persisted record kept, the older cut too", CUT, WHOLE, CUT, "4321 h 200000 m trip 9000 m",
         "1 records of the backup that are not whole were not restored, the persisted ones kept: "},
        {"the older backup's restored over a cut one", CUT, CUT, WHOLE, "4000 h 190000 m trip 8000 m",
         "1 records of the backup that are not whole were restored from the older backup: "},
        {"the older backup's restored where none stands", CUT, MISSING, WHOLE, "4000 h 190000 m trip 8000 m",
         "1 records of the backup that are not whole were restored from the older backup: "},
        {"a whole newer copy restored", WHOLE, WHOLE, WHOLE, "4500 h 200000 m trip 9000 m", nullptr},
    };
    UnitRecords records(m_Setup.m_Env, m_Tree.Root());
    const std::string relative = std::string("SystemData/") + CDatabaseEnvironmentDataMessage::FILE_NAME;
    const auto cut = [&](const std::string& Root) {
        const std::string image = m_Tree.ReadFile(Root + "/" + relative);
        ASSERT_EQ(static_cast<size_t>(CDatabaseEnvironmentDataMessage::MESSAGE_SIZE), image.size());
        m_Tree.WriteFile(Root + "/" + relative, image.substr(0, 40));
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Setup.Tag("backup1", "106");
        m_Setup.Tag("backup2", "107");
        ASSERT_TRUE(records.Environment("backup2", 4500, 200000, 9000));
        ASSERT_TRUE(records.Environment("backup1", 4000, 190000, 8000));
        ASSERT_TRUE(records.Environment("persisted", 4321, 200000, 9000));
        if (row.m_Newer == CUT)
        {
            ASSERT_NO_FATAL_FAILURE(cut("backup2"));
        }
        if (row.m_Older == CUT)
        {
            ASSERT_NO_FATAL_FAILURE(cut("backup1"));
        }
        if (row.m_Persisted == CUT)
        {
            ASSERT_NO_FATAL_FAILURE(cut("persisted"));
        }
        else if (row.m_Persisted == MISSING)
        {
            ASSERT_EQ(0, ::unlink(records.EnvironmentPath("persisted").c_str()));
        }
        const std::string newerBefore = m_Tree.ReadFile("backup2/" + relative);
        m_Factory.ClearEvents();
        {
            CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
            ASSERT_EQ(0, database.GetErrorCode());
            EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted2 With Tag Of 107"));
            EXPECT_EQ(row.m_Restored, CountsAndTripOf(records.EnvironmentPath("persisted")));
            // The other records of the newer backup come back.
            EXPECT_EQ("settings of backup2", Restored());
            if (row.m_Said != nullptr)
            {
                EXPECT_TRUE(HasEvent(EVENT_LEVEL_WARNING, 0, "CDatabase::CDataBase",
                                     row.m_Said + m_Tree.Path("backup2/" + relative)));
            }
            NextMark();
            ASSERT_EQ(0, database.Backup(false));
        }
        EXPECT_EQ(row.m_Restored, CountsAndTripOf(records.EnvironmentPath("backup1")));
        EXPECT_EQ(newerBefore, m_Tree.ReadFile("backup2/" + relative));
        EXPECT_EQ("108", m_Setup.TagOf("backup1"));
        EXPECT_EQ("107", m_Setup.TagOf("backup2"));
    }
}

// A record another task keeps locked while the restore runs is being
// written: its writer's record stands, the others come back, and the
// restore is done (no wait, backups go on).
TEST_F(DatabaseTest, ARecordHeldByItsWriterWhileTheRestoreRunsIsKept)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    vxtest::LockHolder writer(m_Tree.Path("persisted/SystemData/SystemSettings.bin"), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(writer.Held());
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_FALSE(database.IsRestoreWaiting());
    EXPECT_TRUE(HasEvent(4, 0, "CDatabase::CDataBase",
                         "1 records written or held by their writers while the restore ran were kept, not restored: " +
                             m_Tree.Path("persisted/SystemData/SystemSettings.bin")));
    EXPECT_EQ("ping of backup2", m_Setup.Read("persisted", "PingParameters", "PingParameters0.bin"));
    EXPECT_EQ("settings before the start", Restored());
    writer.Release();
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("settings before the start", m_Setup.Read("backup1", "SystemData", "SystemSettings.bin"));
    EXPECT_EQ("8", m_Setup.TagOf("backup1"));
    EXPECT_EQ("7", m_Setup.TagOf("backup2"));
}

// ---- a restore on a full disk ----

// How the disk is made full in the child that runs the check, and given
// back: a small tmpfs over the persisted root in a mount namespace of the
// child's own filled to the last block, or a file size limit of 0 (every
// write that would grow a file fails with EFBIG).
struct FullDisk_T
{
    KoraEventCode_T m_Error;
    std::function<std::string(const std::string& Persisted)> m_Prepare;  // "" or why it cannot
    std::function<std::string(const std::string& Persisted)> m_Fill;
    std::function<void(const std::string& Persisted)> m_Free;
};

const int PREPARE_FAILED = 77;
// Why a test that fills a tmpfs of its own skips where it cannot make one.
const char* const NO_TMPFS_HERE =
    "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and unshare(CLONE_NEWNS))";

std::string NothingToPrepare(const std::string&)
{
    return std::string();
}

std::string MountFullableTmpfs(const std::string& Persisted)
{
    const std::string mounted = vxtest::MountTmpfsOfOwn(Persisted, "size=64k,mode=0755");
    if (!mounted.empty())
    {
        return mounted;
    }
    const bool made = ::mkdir((Persisted + "/PingParameters").c_str(), 0755) == 0 &&
                      ::mkdir((Persisted + "/SystemData").c_str(), 0755) == 0;
    return made ? std::string() : std::string("record directories: ") + std::strerror(errno);
}

std::string FillPersisted(const std::string& Persisted)
{
    return vxtest::FillToTheLastBlock(Persisted + "/filler") ? std::string() : std::string("filler: disk not full");
}

const FullDisk_T FULL_TMPFS = {
    ENOSPC, MountFullableTmpfs, FillPersisted,
    [](const std::string& Persisted) { ::unlink((Persisted + "/filler").c_str()); }};

const FullDisk_T FILE_SIZE_LIMIT = {
    EFBIG, NothingToPrepare,
    [](const std::string&) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 0;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::string("setrlimit");
    },
    [](const std::string&) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }};

// Writes that would grow a file past Bytes fail (EFBIG).
void LimitFileSize(rlim_t Bytes)
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = Bytes;
    EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
}

void DatabaseTest::FailABackup(CDatabase& Database)
{
    m_Setup.Write("persisted", "SystemData", "EnvironmentData.bin", std::string(300, 'e'));
    ::signal(SIGXFSZ, SIG_IGN);
    LimitFileSize(100);
    NextMark();
    EXPECT_EQ(EFBIG, Database.Backup(false));
}

void DatabaseTest::CutThePowerAfter(const std::function<void()>& Work)
{
    const std::string spare = m_Tree.WriteFile("spare", "");
    const int status = vxtest::RunInChild([&]() -> int {
        FileFaults::ArmPowerCut(UINT_MAX);
        Work();
        if (::testing::Test::HasFailure())
        {
            return 1;
        }
        FileFaults::ArmPowerCut(1);
        FileFaults::Unlink(spare.c_str());
        return 2;
    });
    EXPECT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status);
    ::unlink(spare.c_str());
}

void DatabaseTest::ExpectAWriterMetByTheBackupToKeepTheMarker(CDatabase& Database, const std::string& Held,
                                                              const std::function<bool()>& Change,
                                                              const std::string& Written)
{
    const std::string marker = std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME;
    ASSERT_TRUE(m_Tree.Exists(marker));
    std::unique_ptr<vxtest::LockHolder> writer;
    // Once the backup is tagged, before its look at the records.
    const std::string tag = std::string(Database.GetBackupIndex() == 0 ? "backup1" : "backup2") + "/" +
                            CDatabase::TAG_FILE_NAME;
    Database.SetBetweenSteps([&]() {
        if (!writer && m_Tree.Exists(tag))
        {
            writer.reset(new vxtest::LockHolder(Held, vxtest::LockHolder::WRITE_LOCK));
        }
    });
    bool changed = false;
    CRecordLockWait::SetPauseForTests([&](unsigned int) {
        if (writer && !changed)
        {
            changed = Change();
            writer->Release();
        }
    });
    NextMark();
    const int backedUp = Database.Backup(false);
    CRecordLockWait::SetPauseForTests(nullptr);
    Database.SetBetweenSteps(nullptr);
    EXPECT_EQ(0, backedUp);
    EXPECT_TRUE(writer && changed) << "the backup never waited for the writer";
    EXPECT_TRUE(m_Tree.Exists(marker)) << "removed, though no backup holds " << Written;

    NextMark();
    EXPECT_EQ(0, Database.Backup(false));
    EXPECT_FALSE(m_Tree.Exists(marker));
}

class FullDiskTest : public DatabaseTest
{
protected:
    // The ping parameters "PingDefaults" resets, persisted, and the power
    // cuts of the reset's cases: before the tasks made them again, or after.
    const char* const PING_RESET = "persisted/PingParameters/PingParameters0.bin";
    const char* const PING_OTHER = "persisted/PingParameters/PingParameters1.bin";
    struct PingResetCut_T
    {
        const char* m_Name;
        bool m_MadeAgain;
    };
    const PingResetCut_T PING_RESET_CUTS[2] = {{"cut before they were made again", false},
                                               {"cut once they were made from defaults", true}};

    // The ping parameters made again by the tasks, from their defaults.
    void MakePingFromDefaults()
    {
        bool began = false;
        EXPECT_EQ(0, CreateWholeRecordFile(m_Tree.Path(PING_RESET), reinterpret_cast<const uint8_t*>("ping reset"), 10,
                                           false, true, nullptr, began));
    }

    // After the start that followed the cut: the reset is kept. Made again
    // from defaults (not durably, as the tasks make such a record), it may
    // be lost to the cut, which leaves it reset all the same.
    // No other ping parameters come back either (PING_OTHER, which only
    // the backups may hold, is never made again).
    void ExpectPingReset(bool MadeAgain)
    {
        const std::string found = m_Tree.Exists(PING_RESET) ? m_Tree.ReadFile(PING_RESET) : std::string("<missing>");
        EXPECT_TRUE(found == "<missing>" || (MadeAgain && found == "ping reset")) << found;
        EXPECT_FALSE(m_Tree.Exists(PING_OTHER)) << m_Tree.ReadFile(PING_OTHER);
    }

    // Both backups tagged (backup2 the newer), holding ping parameters of
    // their own beside PING_RESET's (PING_OTHER's), as a unit's do once
    // another index was pinged, and environment data too long for the
    // limits these tests set.
    void LayTaggedBackupsWithPingParameters()
    {
        for (const char* root : {"backup1", "backup2"})
        {
            m_Setup.Write(root, "SystemData", "EnvironmentData.bin", std::string(300, 'e'));
            m_Setup.Write(root, "PingParameters", "PingParameters0.bin", std::string("ping of ") + root);
            m_Setup.Write(root, "PingParameters", "PingParameters1.bin", std::string("ping 1 of ") + root);
        }
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
    }

    // The backups made after a reset that no backup held, while the ping
    // parameters are reset (missing, or made from defaults): each of the
    // two, the first into the backup restored and the next into the other
    // one, holds the reset once tagged, so the markers go and a start after
    // it leaves the ping parameters reset, whatever older ones that backup
    // held.
    void ExpectPingResetKeptByTheBackups(CDatabase& Database, bool MadeAgain)
    {
        for (int backup = 0; backup < 2; ++backup)
        {
            SCOPED_TRACE("backup " + std::to_string(backup + 1) + " after the reset");
            NextMark();
            EXPECT_EQ(0, Database.Backup(false));
            ExpectMarkers(false);
            CDatabase start(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_FALSE(start.IsRestoreWaiting());
            ExpectPingReset(MadeAgain);
        }
    }

    // Started on a full disk (a file size limit), so that the restore
    // waits; then room for the records the tasks make and the displays
    // write, not yet for the restore.
    std::unique_ptr<CDatabase> StartWhileTheRestoreWaits()
    {
        EXPECT_EQ("", FILE_SIZE_LIMIT.m_Fill(""));
        std::unique_ptr<CDatabase> database(new CDatabase(&m_Factory, INTERVAL_MS, DatabaseClock));
        EXPECT_TRUE(database->IsRestoreWaiting());
        LimitFileSize(100);
        return database;
    }

    // Whether each marker stands in the persisted root.
    void ExpectMarkers(bool Standing)
    {
        for (const char* marker : {CDatabase::RESTORE_WAITS_NAME, CDatabase::PING_RESET_WAITS_NAME})
        {
            EXPECT_EQ(Standing, m_Tree.Exists(std::string("persisted/") + marker)) << marker;
        }
    }

    // The trees of a restore that waits: backup2 the newer, both holding
    // environment data too long for the limits these tests set; persisted
    // holds settings of its own and no marker.
    void LayOutAWaitingRestore()
    {
        for (const char* root : {"persisted/SystemData", "persisted/PingParameters", "backup1", "backup2"})
        {
            ASSERT_EQ(0, m_Factory.RemoveFiles(m_Tree.Path(root).c_str(), "*"));
        }
        for (const char* marker : {CDatabase::RESTORE_WAITS_NAME, CDatabase::PING_RESET_WAITS_NAME})
        {
            ::unlink(m_Tree.Path(std::string("persisted/") + marker).c_str());
        }
        for (const char* root : {"backup1", "backup2"})
        {
            m_Tree.MakeDir(std::string(root) + "/SystemData");
            m_Setup.Write(root, "SystemData", "SystemSettings.bin", std::string("settings of ") + root);
            m_Setup.Write(root, "SystemData", "EnvironmentData.bin", std::string(300, 'e'));
        }
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "settings before the start");
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
    }

    // With SystemSettings.bin missing from the persisted root and the disk
    // full, the restore of the newer backup fails and the persisted database
    // is left exactly as it was: no record is created (an empty one would
    // stop every later backup as a sign of corruption), an existing one keeps
    // its contents, and the older backup is not restored in its place. No
    // backup is made over the backups before the restore has succeeded; once
    // there is room again, the next backup restores first and then backs up.
    // Returns the child's result: 0, PREPARE_FAILED with *Why, or 1
    // (failures printed).
    int Check(const FullDisk_T& Disk, std::string* Why)
    {
        const std::string persisted = m_Tree.Path("persisted");
        const std::string big(3 * 4096 + 100, 'e');  // grows the file past its blocks
        for (const char* root : {"backup1", "backup2"})
        {
            m_Setup.Write(root, "SystemData", "EnvironmentData.bin", big);
        }
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
        int channel[2];
        if (::pipe(channel) != 0)
        {
            return -1;
        }
        const int result = vxtest::RunInChild([&]() -> int {
            ::close(channel[0]);
            const std::string why = Disk.m_Prepare(persisted);
            if (!why.empty())
            {
                const ssize_t written = ::write(channel[1], why.data(), why.size());
                return written >= 0 ? PREPARE_FAILED : PREPARE_FAILED + 1;
            }
            ::unlink(m_Tree.Path("persisted/SystemData/SystemSettings.bin").c_str());
            m_Setup.Write("persisted", "SystemData", "EnvironmentData.bin", "old environment");
            EXPECT_EQ("", Disk.m_Fill(persisted));
            const std::map<std::string, char> before = m_Setup.KindsOf("persisted");

            CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_EQ(0, database.GetErrorCode());
            EXPECT_TRUE(HasEventStarting(3, Disk.m_Error, "CDatabase::CDataBase",
                                         "Failed to restore " + m_Tree.Path("backup2") + ": "));
            EXPECT_FALSE(HasEventStarting(3, Disk.m_Error, "CDatabase::CDataBase",
                                          "Failed to restore " + m_Tree.Path("backup1")));
            EXPECT_TRUE(HasEvent(3, Disk.m_Error, "CDatabase::CDataBase",
                                 "No backup is made until " + m_Tree.Path("backup2") +
                                     " is restored, which each backup tries again"));
            EXPECT_EQ(Disk.m_Error, database.Backup(true));
            // Said once while it lasts.
            EXPECT_FALSE(HasEventStarting(3, Disk.m_Error, "CDatabase::Backup", "Failed to restore"));
            for (const auto& tag : {std::make_pair("backup1", "5"), std::make_pair("backup2", "7")})
            {
                EXPECT_EQ(tag.second, m_Setup.TagOf(tag.first));
                EXPECT_TRUE(m_Setup.Read(tag.first, "SystemData", "EnvironmentData.bin") == big) << tag.first;
            }
            // Only the marker that says the backup is still to come back.
            std::map<std::string, char> marked = before;
            marked[CDatabase::RESTORE_WAITS_NAME] = 'f';
            EXPECT_EQ(marked, m_Setup.KindsOf("persisted"));
            const std::string kept = m_Setup.Read("persisted", "SystemData", "EnvironmentData.bin");
            EXPECT_TRUE(kept == "old environment") << "changed: " << kept.size() << " bytes";

            Disk.m_Free(persisted);
            EXPECT_EQ(0, database.Backup(true));
            EXPECT_TRUE(HasEvent(6, 0, "CDatabase::Backup",
                                 "Restored " + m_Tree.Path("backup2") + " now that it could be, backups resume"));
            // The backup restored keeps its tag: the first backup goes to
            // the other.
            for (const char* root : {"persisted", "backup1"})
            {
                EXPECT_EQ("settings of backup2", m_Setup.Read(root, "SystemData", "SystemSettings.bin")) << root;
                EXPECT_TRUE(m_Setup.Read(root, "SystemData", "EnvironmentData.bin") == big) << root;
            }
            EXPECT_EQ("8", m_Setup.TagOf("backup1"));
            EXPECT_EQ("7", m_Setup.TagOf("backup2"));
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        ::close(channel[1]);
        char text[256];
        const ssize_t length = ::read(channel[0], text, sizeof(text));
        ::close(channel[0]);
        *Why = length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
        return result;
    }
};

// A record another task keeps locked while the waiting restore runs was
// written while the restore waited: its writer's record stands, and so do
// the markers, so that a start before the next backup keeps it rather than
// restore the backup over it.
TEST_F(FullDiskTest, ARecordHeldByItsWriterWhileTheWaitingRestoreRunsKeepsTheMarkers)
{
    LayOutAWaitingRestore();
    const int ran = vxtest::RunInChild([&]() -> int {
        std::unique_ptr<CDatabase> database = StartWhileTheRestoreWaits();
        FILE_SIZE_LIMIT.m_Free("");
        vxtest::LockHolder writer(m_Tree.Path("persisted/SystemData/SystemSettings.bin"),
                                  vxtest::LockHolder::WRITE_LOCK);
        EXPECT_TRUE(writer.Held());
        // A record made: the task's loop tries the restore at once.
        m_Setup.Write("persisted", "PingParameters", "PingParameters0.bin", "made by a task");
        database->PersistedChanged();
        EXPECT_FALSE(database->IsRestoreWaiting());
        EXPECT_EQ("settings before the start", m_Setup.Read("persisted", "SystemData", "SystemSettings.bin"));
        EXPECT_TRUE(m_Tree.Exists(std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME))
            << "removed while the held record is in no backup";
        writer.Release();
        NextMark();
        EXPECT_EQ(0, database->Backup(false));
        EXPECT_FALSE(m_Tree.Exists(std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME));
        EXPECT_EQ("8", m_Setup.TagOf("backup1"));
        EXPECT_EQ("settings before the start", m_Setup.Read("backup1", "SystemData", "SystemSettings.bin"));
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, ran);
}

TEST_F(FullDiskTest, ARestoreOnAFullTmpfsLeavesThePersistedDatabaseAsItWas)
{
    std::string why;
    const int result = Check(FULL_TMPFS, &why);
    if (result == PREPARE_FAILED)
    {
        GTEST_SKIP() << NO_TMPFS_HERE << ": " << why;
    }
    EXPECT_EQ(0, result);
}

// A display's change written in place on a full disk after a backup, then
// a start (the database task killed, as a unit's restart does): what the
// tasks find once the start is done stays once room returns. With no backup
// since, the start takes the change back at once (the records go back in
// place, needing no room), never from under the tasks later; with a backup
// failed since, the change is kept.
TEST_F(FullDiskTest, WhatAStartOnAFullDiskLeavesStandsOnceRoomReturns)
{
    const std::string backedUp = "settings of backup2";
    const std::string change = "88 set by a display";  // as long: written in place
    ASSERT_EQ(backedUp.size(), change.size());
    const struct
    {
        const char* m_Name;
        bool m_BackupFails;         // once more after the change, before the start
        const std::string* m_Found;  // the settings after the start
    } rows[] = {
        {"no backup since the change", false, &backedUp},
        {"a backup failed since the change", true, &change},
    };
    const std::string persisted = m_Tree.Path("persisted");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
        const int result = vxtest::RunInChild([&]() -> int {
            if (!FULL_TMPFS.m_Prepare(persisted).empty())
            {
                return PREPARE_FAILED;
            }
            m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", backedUp);
            m_Setup.Write("persisted", "PingParameters", "PingParameters0.bin", "ping of backup2");
            std::unique_ptr<CDatabase> database(new CDatabase(&m_Factory, INTERVAL_MS, DatabaseClock));
            NextMark();
            EXPECT_EQ(0, database->Backup(false));
            EXPECT_EQ("", FULL_TMPFS.m_Fill(persisted));
            StoreAsADisplay("persisted/SystemData/SystemSettings.bin", change);
            if (row.m_BackupFails)
            {
                // Its copies refused (a file size limit: the backups' disk
                // is not the full one here).
                ::signal(SIGXFSZ, SIG_IGN);
                LimitFileSize(4);
                NextMark();
                EXPECT_EQ(EFBIG, database->Backup(false));
                FILE_SIZE_LIMIT.m_Free("");
            }
            database.reset(new CDatabase(&m_Factory, INTERVAL_MS, DatabaseClock));
            const std::string found = Restored();
            EXPECT_EQ(*row.m_Found, found);
            FULL_TMPFS.m_Free(persisted);
            NextMark();
            EXPECT_EQ(0, database->Backup(false));
            EXPECT_EQ(found, Restored()) << "taken back from under the tasks once room returned";
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (result == PREPARE_FAILED)
        {
            GTEST_SKIP() << NO_TMPFS_HERE;
        }
        EXPECT_EQ(0, result);
    }
}

// The records a start on a full disk puts back in place: a power cut at
// any step of it leaves them for the next start to put back whole.
TEST_F(FullDiskTest, APowerCutWhileAStartPutsRecordsBackInPlaceLeavesThemForTheNextStart)
{
    const std::string backedUp = "settings of backup2";
    const std::string change = "88 set by a display";
    const std::string persisted = m_Tree.Path("persisted");
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    const int result = vxtest::RunInChild([&]() -> int {
        if (!FULL_TMPFS.m_Prepare(persisted).empty())
        {
            return PREPARE_FAILED;
        }
        const unsigned MOST_STEPS = 200;
        bool putBack = false;
        for (unsigned step = 1; step <= MOST_STEPS && !putBack && !::testing::Test::HasFailure(); ++step)
        {
            SCOPED_TRACE("cut at step " + std::to_string(step));
            FULL_TMPFS.m_Free(persisted);
            m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", change);
            m_Setup.Write("persisted", "PingParameters", "PingParameters0.bin", "ping of backup2");
            EXPECT_EQ("", FULL_TMPFS.m_Fill(persisted));
            const int started = vxtest::RunInChild([&]() -> int {
                FileFaults::ArmPowerCut(step);
                CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
                return m_Factory.HasEvent(SUCCESS, "1 records put back in place for want of room: " +
                                                       persisted + "/SystemData/SystemSettings.bin")
                           ? 0
                           : 1;
            });
            putBack = started == 0;
            EXPECT_TRUE(putBack || started == FileFaults::POWER_CUT_EXIT_CODE) << started;
            // The settings whole, as either side had them; the next start
            // puts the backup's back.
            const std::string cut = Restored();
            EXPECT_TRUE(cut == change || cut == backedUp) << cut;
            CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_EQ(backedUp, Restored());
            EXPECT_FALSE(again.IsRestoreWaiting());
        }
        EXPECT_TRUE(putBack) << "never done within " << MOST_STEPS << " steps";
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (result == PREPARE_FAILED)
    {
        GTEST_SKIP() << NO_TMPFS_HERE;
    }
    EXPECT_EQ(0, result);
}

TEST_F(FullDiskTest, ARestoreOverTheFileSizeLimitLeavesThePersistedDatabaseAsItWas)
{
    std::string why;
    EXPECT_EQ(0, Check(FILE_SIZE_LIMIT, &why)) << why;
}

// A restore that failed at the start for want of room (a file size limit
// here) is tried again at each backup, and no backup is made before it has
// succeeded: until then the backups hold the only copy of the user's
// settings. Once room returns, it puts back what the start would have put
// back, but never over a change made meanwhile: it restores over a record
// that stood at the start and over one a task made from its defaults (which
// says so itself from its birth), not over one written since (a display's
// change), whether it stood at the start or was made meanwhile, written
// before or after the database task looked, nor over one a display's change
// made where none was, nor over ping parameters reset to their defaults
// since.
TEST_F(FullDiskTest, ARestoreThatFailedAtTheStartIsDoneOnceRoomReturnsBeforeAnyBackup)
{
    enum Meanwhile_T
    {
        NOTHING,
        MADE_FROM_DEFAULTS,              // by a task, the record being missing
        MADE_THEN_WRITTEN,               // by a task, then by a display after the look
        MADE_AND_WRITTEN_BEFORE_A_LOOK,  // both before the database task looked
        MADE_BY_A_DISPLAY,               // the record missing, a display's change made it
        WRITTEN_BY_A_DISPLAY,            // over what stood at the start
        PING_DEFAULTS_THEN_DEFAULTS      // "PingDefaults", then made from defaults by a task
    };
    const std::string kept = "records written while the restore waited were kept, not restored";
    const std::string reset = "ping parameters reset to their defaults since the start were kept, not restored";
    const struct
    {
        const char* m_File;
        const char* m_AtStart;  // in the persisted root; null: missing
        Meanwhile_T m_Meanwhile;
        const char* m_Restored;  // in the persisted root once restored; null: the newer backup's
        const std::string* m_Line;
    } rows[] = {
        {"SystemData/SystemSettings.bin", nullptr, MADE_FROM_DEFAULTS, nullptr, nullptr},
        {"SystemData/ServiceInfo.bin", nullptr, MADE_THEN_WRITTEN, "set by a display since", &kept},
        {"SystemData/UnitSettings.bin", nullptr, MADE_AND_WRITTEN_BEFORE_A_LOOK, "set by a display since", &kept},
        {"SystemData/SystemLimits.bin", nullptr, MADE_BY_A_DISPLAY, "made by a display", &kept},
        {"SystemData/EnvironmentLimits.bin", "limits as left", WRITTEN_BY_A_DISPLAY, "set by a display since", &kept},
        {"SystemData/EnvironmentData.bin", "environment as left", NOTHING, nullptr, nullptr},
        {"PingParameters/PingParameters0.bin", "ping as left", PING_DEFAULTS_THEN_DEFAULTS, "from defaults", &reset},
    };
    // The backup's environment data is too long for the small limit below:
    // while it holds, every restore pass fails.
    const auto ofBackup = [](const char* File, const std::string& Root) {
        const std::string text = std::string(File) + " of " + Root;
        return std::strstr(File, "EnvironmentData") != nullptr ? text + std::string(300, '.') : text;
    };
    for (const auto& row : rows)
    {
        for (const char* root : {"backup1", "backup2"})
        {
            m_Tree.WriteFile(std::string(root) + "/" + row.m_File, ofBackup(row.m_File, root));
        }
        ::unlink(m_Tree.Path(std::string("persisted/") + row.m_File).c_str());
        if (row.m_AtStart != nullptr)
        {
            m_Tree.WriteFile(std::string("persisted/") + row.m_File, row.m_AtStart);
        }
    }
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    const auto backupsAsTheyWere = [&]() {
        EXPECT_EQ("5", m_Setup.TagOf("backup1"));
        EXPECT_EQ("7", m_Setup.TagOf("backup2"));
        for (const auto& row : rows)
        {
            for (const char* root : {"backup1", "backup2"})
            {
                EXPECT_EQ(ofBackup(row.m_File, root), m_Tree.ReadFile(std::string(root) + "/" + row.m_File));
            }
        }
    };
    // As the record layer makes a missing record: whole, at its name only
    // where nothing stands; from its defaults (a task's), or with a
    // display's change. A display writes in place.
    const auto makeWith = [&](const std::string& Path, const std::string& Content, bool FromDefaults) {
        bool began = false;
        EXPECT_EQ(0, CreateWholeRecordFile(m_Tree.Path(Path), reinterpret_cast<const uint8_t*>(Content.data()),
                                           Content.size(), false, FromDefaults, nullptr, began))
            << Path;
    };
    const auto make = [&](const std::string& Path) { makeWith(Path, "from defaults", true); };
    const auto write = [&](const std::string& Path) {
        EXPECT_TRUE(RewriteInPlace(m_Tree.Path(Path), "set by a display since")) << Path;
    };
    const std::function<int()> check = [&]() -> int {
        EXPECT_EQ("", FILE_SIZE_LIMIT.m_Fill(""));
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        EXPECT_TRUE(database.IsRestoreWaiting());
        EXPECT_TRUE(HasEventStarting(3, EFBIG, "CDatabase::CDataBase", "Failed to restore " + m_Tree.Path("backup2")));
        NextMark();
        EXPECT_EQ(EFBIG, database.Backup(false));
        backupsAsTheyWere();

        // Room for the records the tasks make and the displays write, not
        // yet for the restore.
        LimitFileSize(100);
        for (const auto& row : rows)
        {
            const std::string path = std::string("persisted/") + row.m_File;
            switch (row.m_Meanwhile)
            {
            case PING_DEFAULTS_THEN_DEFAULTS:
                EXPECT_EQ(0, database.PingDefaults());
                EXPECT_FALSE(m_Tree.Exists(path));
                make(path);
                break;
            case MADE_AND_WRITTEN_BEFORE_A_LOOK:
                make(path);
                write(path);
                break;
            case MADE_FROM_DEFAULTS:
            case MADE_THEN_WRITTEN:
                make(path);
                break;
            case MADE_BY_A_DISPLAY:
                makeWith(path, "made by a display", false);
                break;
            case WRITTEN_BY_A_DISPLAY:
                write(path);
                break;
            case NOTHING:
                break;
            }
        }
        // The task's loop looks at what changed, and tries the restore at
        // once: it fails still, and the backups wait.
        database.PersistedChanged();
        EXPECT_TRUE(database.IsRestoreWaiting());
        backupsAsTheyWere();
        for (const auto& row : rows)
        {
            if (row.m_Meanwhile == MADE_THEN_WRITTEN)
            {
                write(std::string("persisted/") + row.m_File);
            }
        }
        database.PersistedChanged();
        EXPECT_EQ(EFBIG, database.Backup(true));

        FILE_SIZE_LIMIT.m_Free("");
        m_Factory.ClearEvents();
        NextMark();
        EXPECT_EQ(0, database.Backup(false));
        EXPECT_FALSE(database.IsRestoreWaiting());
        EXPECT_TRUE(HasEvent(6, 0, "CDatabase::Backup",
                             "Restored " + m_Tree.Path("backup2") + " now that it could be, backups resume"));
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.m_File);
            const std::string restored = row.m_Restored != nullptr ? row.m_Restored : ofBackup(row.m_File, "backup2");
            // The backup restored keeps its copy and its tag: the first
            // backup goes to the other.
            EXPECT_EQ(restored, m_Tree.ReadFile(std::string("persisted/") + row.m_File));
            EXPECT_EQ(restored, m_Tree.ReadFile(std::string("backup1/") + row.m_File));
            EXPECT_EQ(ofBackup(row.m_File, "backup2"), m_Tree.ReadFile(std::string("backup2/") + row.m_File));
            const std::string path = m_Tree.Path(std::string("persisted/") + row.m_File);
            for (const std::string* line : {&kept, &reset})
            {
                bool named = false;
                for (const vxtest::RecordedEvent& event : m_Factory.Events())
                {
                    named = named || (event.Level == EVENT_LEVEL_WARNING && event.Function == "CDatabase::Backup" &&
                                      event.Text.find(*line) != std::string::npos &&
                                      event.Text.find(path) != std::string::npos);
                }
                EXPECT_EQ(line == row.m_Line, named) << *line;
            }
        }
        EXPECT_FALSE(m_Tree.Exists("persisted/" + std::string(CDatabase::RESTORE_WAITS_NAME)));
        EXPECT_EQ("8", m_Setup.TagOf("backup1"));
        EXPECT_EQ("7", m_Setup.TagOf("backup2"));

        NextMark();
        EXPECT_EQ(0, database.Backup(false));
        EXPECT_EQ("9", m_Setup.TagOf("backup2"));
        EXPECT_EQ("from defaults", m_Setup.Read("backup2", "PingParameters", "PingParameters0.bin"));
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EQ(0, vxtest::RunInChild(check));
}

// "PingDefaults" while the restore waits, then a power cut, before or
// after the tasks made the ping parameters again from their defaults: the
// next start leaves them reset, as the running task would have, and puts
// back the rest.
TEST_F(FullDiskTest, PingParametersResetWhileTheRestoreWaitsStayResetAfterAPowerCut)
{
    const std::string ping = PING_RESET;
    for (const auto& row : PING_RESET_CUTS)
    {
        SCOPED_TRACE(row.m_Name);
        // The backups' environment data is too long for the limit below.
        for (const char* root : {"backup1", "backup2"})
        {
            m_Setup.Write(root, "SystemData", "EnvironmentData.bin", std::string(300, 'e'));
            m_Setup.Write(root, "PingParameters", "PingParameters0.bin", std::string("ping of ") + root);
        }
        m_Tree.WriteFile(ping, "ping as left");
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "settings before the start");
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
        const std::function<int()> check = [&]() -> int {
            CutThePowerAfter([&]() {
                const std::unique_ptr<CDatabase> database = StartWhileTheRestoreWaits();
                EXPECT_EQ(0, database->PingDefaults());
                if (row.m_MadeAgain)
                {
                    MakePingFromDefaults();
                }
            });
            FILE_SIZE_LIMIT.m_Free("");
            m_Factory.ClearEvents();
            CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_FALSE(again.IsRestoreWaiting());
            ExpectPingReset(row.m_MadeAgain);
            EXPECT_EQ("settings of backup2", Restored());
            EXPECT_EQ(std::string(300, 'e'), m_Setup.Read("persisted", "SystemData", "EnvironmentData.bin"));
            EXPECT_TRUE(HasEvent(EVENT_LEVEL_WARNING, 0, "CDatabase::CDataBase",
                                 "1 ping parameters reset to their defaults since the start were kept, not restored: " +
                                     m_Tree.Path(ping)));
            // No backup holds the reset yet: a start before one keeps it
            // again; the backups made hold it, and take the markers away.
            ExpectMarkers(true);
            ExpectPingResetKeptByTheBackups(again, row.m_MadeAgain);
            return ::testing::Test::HasFailure() ? 1 : 0;
        };
        EXPECT_EQ(0, vxtest::RunInChild(check));
    }
}

// Backups that fail for want of room (a file size limit here) after a
// start that restored: a display's change and a "PingDefaults" made
// meanwhile survive a power cut, before or after the tasks made the ping
// parameters again from their defaults; the next start puts back only what
// is missing. Once a backup is made, the markers go.
TEST_F(FullDiskTest, ChangesAndAPingResetMadeWhileBackupsFailSurviveAPowerCut)
{
    const std::string ping = PING_RESET;
    for (const auto& row : PING_RESET_CUTS)
    {
        SCOPED_TRACE(row.m_Name);
        // Too long for the limit below: every backup fails.
        LayTaggedBackupsWithPingParameters();
        const std::function<int()> check = [&]() -> int {
            CutThePowerAfter([&]() {
                CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
                EXPECT_FALSE(database.IsRestoreWaiting());
                EXPECT_EQ("ping of backup2", m_Tree.ReadFile(ping));
                ::signal(SIGXFSZ, SIG_IGN);
                LimitFileSize(100);
                m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "changed while backups fail");
                NextMark();
                EXPECT_EQ(EFBIG, database.Backup(false));
                EXPECT_EQ(0, database.PingDefaults());
                if (row.m_MadeAgain)
                {
                    MakePingFromDefaults();
                }
            });
            FILE_SIZE_LIMIT.m_Free("");
            m_Factory.ClearEvents();
            CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_EQ("changed while backups fail", Restored());
            ExpectPingReset(row.m_MadeAgain);
            EXPECT_EQ(std::string(300, 'e'), m_Setup.Read("persisted", "SystemData", "EnvironmentData.bin"));

            // The backups made hold them: the markers go.
            ExpectPingResetKeptByTheBackups(again, row.m_MadeAgain);
            return ::testing::Test::HasFailure() ? 1 : 0;
        };
        EXPECT_EQ(0, vxtest::RunInChild(check));
        ::unlink(m_Tree.Path(ping).c_str());
    }
}

// "PingDefaults" while the restore waits, and room for the restore before
// the tasks made the ping parameters again (or after): the restore and the
// backups follow in the same run, the first backup made while persisted
// holds no ping parameters at all, over a backup that holds older ones. A
// start after any of them leaves the ping parameters reset.
TEST_F(FullDiskTest, PingParametersResetWhileTheRestoreWaitsStayResetOnceRoomReturns)
{
    for (const auto& row : PING_RESET_CUTS)
    {
        SCOPED_TRACE(row.m_Name);
        LayTaggedBackupsWithPingParameters();
        m_Tree.WriteFile(PING_RESET, "ping as left");
        const std::function<int()> check = [&]() -> int {
            const std::unique_ptr<CDatabase> database = StartWhileTheRestoreWaits();
            EXPECT_EQ(0, database->PingDefaults());
            FILE_SIZE_LIMIT.m_Free("");
            if (row.m_MadeAgain)
            {
                MakePingFromDefaults();
            }
            ExpectPingResetKeptByTheBackups(*database, row.m_MadeAgain);
            return ::testing::Test::HasFailure() ? 1 : 0;
        };
        EXPECT_EQ(0, vxtest::RunInChild(check));
        ::unlink(m_Tree.Path(PING_RESET).c_str());
    }
}

// A backup that fails for want of room (a file size limit here) leaves the
// files of its backup as they were, untagged: no empty record stays there,
// which every later backup would take for corruption once the persisted
// file is gone.
TEST_F(FullDiskTest, ABackupOverTheFileSizeLimitLeavesTheBackupFilesAsTheyWere)
{
    // Backup 1 restored: backup 2 is the one the next backup goes to.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
    CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
    ASSERT_EQ(1u, database.GetBackupIndex());
    m_Setup.Write("persisted", "PingParameters", "PingParameters3.bin", "new ping");
    m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "changed settings, longer than before");
    std::map<std::string, char> untagged = m_Setup.KindsOf("backup2");
    untagged.erase("TagFile.txt");
    const std::function<int()> overTheLimit = [&]() -> int {
        EXPECT_EQ("", FILE_SIZE_LIMIT.m_Fill(""));
        EXPECT_EQ(EFBIG, database.Backup(true));
        EXPECT_EQ(untagged, m_Setup.KindsOf("backup2"));
        EXPECT_EQ("settings of backup2", m_Setup.Read("backup2", "SystemData", "SystemSettings.bin"));

        FILE_SIZE_LIMIT.m_Free("");
        EXPECT_EQ(0, database.PingDefaults());
        EXPECT_EQ(0, database.Backup(true));
        EXPECT_EQ("8", m_Setup.TagOf("backup2"));
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EQ(0, vxtest::RunInChild(overTheLimit));
}

// A power cut at each step of what is done while the restore waits (a file
// size limit stops it), or of the first backup once room returned, and then
// a start: a display's change stored and synced meanwhile is never lost.
// The records say by their marks what comes back, and a mark goes only with
// the bytes that take it away: the cut of an in-place write keeps the new
// time without the new bytes (the start would then keep the stale record
// over the backup). The backup written first after the wait is the other
// than the one restored, which keeps its tag meanwhile: a start while it is
// cut off restores the newer one, by the marks. The epoch given to a record
// by something else
// (a copy that keeps times, an archive, touch) is no mark.
TEST_F(FullDiskTest, NoPowerCutWhileTheRestoreWaitsOrAtTheFirstBackupAfterItLosesAStoredChange)
{
    const std::string settings = "persisted/SystemData/SystemSettings.bin";
    const std::string change = "88, set by a display";
    const std::string restored = "settings of backup2";
    const struct
    {
        const char* m_Name;
        std::function<void(CDatabase&)> m_Before;  // while it waits
        std::function<void(CDatabase&)> m_Cut;     // cut at each of its steps in turn
        std::vector<std::string> m_Kept;           // what the start may leave as the settings
    } rows[] = {
        {"the first backup once room returned",
         [&](CDatabase&) {
             StoreAsADisplay(settings, change);
             FILE_SIZE_LIMIT.m_Free("");
         },
         [&](CDatabase& Database) { Database.Backup(true); },
         {change}},
        {"a display's change over a record the restore comes back over", [](CDatabase&) {},
         [&](CDatabase&) { StoreAsADisplay(settings, change); }, {change, restored}},
        {"the epoch given to a changed record by something else",
         [&](CDatabase&) { StoreAsADisplay(settings, change); },
         [&](CDatabase&) {
             const struct timespec epoch[2] = {{0, 0}, {0, 0}};
             EXPECT_EQ(0, ::utimensat(AT_FDCWD, m_Tree.Path(settings).c_str(), epoch, AT_SYMLINK_NOFOLLOW));
         },
         {change}},
    };
    const unsigned MOST_STEPS = 400;
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (const auto& row : rows)
    {
        // Each row is judged on its own: a child fails on its own failures.
        const int partsBefore = result.total_part_count();
        const auto failed = [&]() { return result.total_part_count() > partsBefore; };
        for (unsigned step = 1; step <= MOST_STEPS; ++step)
        {
            SCOPED_TRACE(std::string(row.m_Name) + ", cut at step " + std::to_string(step));
            ASSERT_NO_FATAL_FAILURE(LayOutAWaitingRestore());
            const int ran = vxtest::RunInChild([&]() -> int {
                const std::unique_ptr<CDatabase> database = StartWhileTheRestoreWaits();
                row.m_Before(*database);
                if (failed())
                {
                    return 1;
                }
                FileFaults::ArmPowerCut(step);
                row.m_Cut(*database);
                return failed() ? 1 : 0;
            });
            EXPECT_TRUE(ran == 0 || ran == FileFaults::POWER_CUT_EXIT_CODE) << ran;
            {
                CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
                const std::string kept = m_Tree.ReadFile(settings);
                EXPECT_NE(row.m_Kept.end(), std::find(row.m_Kept.begin(), row.m_Kept.end(), kept)) << kept;
            }
            if (ran != FileFaults::POWER_CUT_EXIT_CODE || failed())
            {
                break;
            }
        }
    }
}

// Backups that cannot be written, nor take a marker (read-only): a
// display's change stored meanwhile survives a power cut.
TEST_F(DatabaseTest, AChangeStoredWhileTheBackupsAreReadOnlySurvivesAPowerCut)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    const std::string settings = "persisted/SystemData/SystemSettings.bin";
    const std::string spare = m_Tree.WriteFile("spare", "");
    const int ran = vxtest::RunInChild([&]() -> int {
        if (!vxtest::OwnMountNamespace().empty())
        {
            return PREPARE_FAILED;
        }
        // Every file operation followed: what is left undurable is lost at
        // the cut below.
        FileFaults::ArmPowerCut(UINT_MAX);
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        EXPECT_EQ("settings of backup2", m_Tree.ReadFile(settings));
        for (const char* root : {"backup1", "backup2"})
        {
            const std::string path = m_Tree.Path(root);
            if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            {
                return PREPARE_FAILED;
            }
        }
        StoreAsADisplay(settings, "88, set by a display");
        EXPECT_NE(0, database.Backup(true));
        if (::testing::Test::HasFailure())
        {
            return 1;
        }
        FileFaults::ArmPowerCut(1);
        FileFaults::Unlink(spare.c_str());
        return 2;
    });
    if (ran == PREPARE_FAILED)
    {
        GTEST_SKIP() << "read-only bind mounts in a mount namespace of the test's own cannot be made here (needs root "
                        "and unshare(CLONE_NEWNS))";
    }
    ASSERT_EQ(FileFaults::POWER_CUT_EXIT_CODE, ran);
    CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
    EXPECT_EQ("88, set by a display", m_Tree.ReadFile(settings));
    EXPECT_EQ("settings of backup2", m_Setup.Read("backup2", "SystemData", "SystemSettings.bin"));
}

}

namespace
{

// What stands at Path: its inode, and whether it carries the in-place mark.
struct RecordState_T
{
    ino_t m_Inode = 0;
    bool m_InPlace = false;
};

RecordState_T StateOf(const std::string& Path)
{
    struct stat info;
    RecordState_T state;
    if (::lstat(Path.c_str(), &info) == 0)
    {
        state.m_Inode = info.st_ino;
        state.m_InPlace = CarriesInPlaceMark(info);
    }
    return state;
}

}

// A record that carries the in-place mark is written in place with no look
// for the marker. So the database gives the marks only while no marker
// stands, and takes every one before it makes the marker: a change stored
// while backups fail replaces its record whole (a cut cannot tear what a
// start then keeps), and once a backup holds it the record is written in
// place again. No backup copies a mark.
TEST_F(DatabaseTest, RecordsAreWrittenInPlaceOnlyWhileNoMarkerStands)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    const std::string settings = m_Tree.Path("persisted/SystemData/SystemSettings.bin");
    const std::string ping = m_Tree.Path("persisted/PingParameters/PingParameters0.bin");
    const std::string marker = std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME;
    const int ran = vxtest::RunInChild([&]() -> int {
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        EXPECT_TRUE(StateOf(settings).m_InPlace && StateOf(ping).m_InPlace) << "given at the start";
        const ino_t first = StateOf(settings).m_Inode;
        StoreAsADisplay("persisted/SystemData/SystemSettings.bin", "stored in place");
        EXPECT_EQ(first, StateOf(settings).m_Inode);

        FailABackup(database);
        EXPECT_TRUE(m_Tree.Exists(marker));
        for (const std::string& path : {settings, ping, m_Tree.Path("persisted/SystemData/EnvironmentData.bin")})
        {
            EXPECT_FALSE(StateOf(path).m_InPlace) << path << " kept its mark beside the marker";
        }
        StoreAsADisplay("persisted/SystemData/SystemSettings.bin", "stored whole");
        EXPECT_NE(first, StateOf(settings).m_Inode) << "written in place while the marker stands";

        FILE_SIZE_LIMIT.m_Free("");
        NextMark();
        EXPECT_EQ(0, database.Backup(false));
        EXPECT_FALSE(m_Tree.Exists(marker));
        EXPECT_TRUE(StateOf(settings).m_InPlace);
        const ino_t second = StateOf(settings).m_Inode;
        StoreAsADisplay("persisted/SystemData/SystemSettings.bin", "in place again");
        EXPECT_EQ(second, StateOf(settings).m_Inode);
        // Backups of marked records, into each root.
        for (int backup = 0; backup < 2; ++backup)
        {
            NextMark();
            EXPECT_EQ(0, database.Backup(false));
        }
        for (const char* root : {"backup1", "backup2"})
        {
            for (const char* record : {"SystemData/SystemSettings.bin", "PingParameters/PingParameters0.bin"})
            {
                const std::string copy = m_Tree.Path(std::string(root) + "/" + record);
                EXPECT_FALSE(StateOf(copy).m_InPlace) << copy;
            }
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, ran);
}

// A record a writer replaces as a backup ends (it looked for the marker
// before the marker went) is in no backup: the markers stay until a backup
// holds it, so that no start restores the backup over it.
TEST_F(DatabaseTest, ARecordReplacedAsTheBackupEndsKeepsTheMarkers)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    const int ran = vxtest::RunInChild([&]() -> int {
        CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
        FailABackup(database);
        FILE_SIZE_LIMIT.m_Free("");
        // The writer found the marker: its whole replacement goes in place.
        const std::string settings = m_Tree.Path("persisted/SystemData/SystemSettings.bin");
        ExpectAWriterMetByTheBackupToKeepTheMarker(
            database, settings,
            [&]() {
                return ::rename(m_Tree.WriteFile("replacement", "written as the backup ended").c_str(),
                                settings.c_str()) == 0;
            },
            "the settings written");
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, ran);
}

// The backup looks at each record on its own, then at all of them again
// under their locks as the markers go. A record written between the two
// looks, after the first found it the backup's (the writer of a later
// record held the backup back meanwhile), keeps the markers: replaced, or
// written in place to the same size long after its last change (the
// second look goes by its version there), or within the second of its last
// change on a file system that keeps times to the second, where its
// version stays as it was (the second look goes by its bytes).
TEST_F(DatabaseTest, ARecordWrittenBetweenTheBackupsTwoLooksKeepsTheMarkers)
{
    const struct
    {
        const char* m_Name;
        bool m_Replaced;
        bool m_Settled;       // last changed long before the backup
        bool m_WholeSeconds;  // the persisted root on an ext4 keeping times to the second
    } cases[] = {
        {"replaced", true, false, false},
        {"written in place long after its last change", false, true, false},
        {"written in place within the second of its last change", false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        m_Setup.Tag("backup1", "5");
        m_Setup.Tag("backup2", "7");
        const int UNAVAILABLE = 77;
        const int ran = vxtest::RunInChild([&]() -> int {
            if (c.m_WholeSeconds)
            {
                // The persisted root, as it is, onto the ext4 (bound over it).
                const std::string settings = m_Tree.ReadFile("persisted/SystemData/SystemSettings.bin");
                std::string why = vxtest::OwnMountNamespace();
                if (why.empty())
                {
                    why = vxtest::MountWholeSecondsExt4(m_Tree.Path("ext4.img"), m_Tree.Path("ext4"), 1024, 128);
                }
                if (!why.empty())
                {
                    std::printf("%s\n", why.c_str());
                    return UNAVAILABLE;
                }
                m_Tree.MakeDir("ext4/persisted/SystemData");
                m_Tree.WriteFile("ext4/persisted/SystemData/SystemSettings.bin", settings);
                if (::mount(m_Tree.Path("ext4/persisted").c_str(), m_Tree.Path("persisted").c_str(), nullptr,
                            MS_BIND, nullptr) != 0)
                {
                    ADD_FAILURE() << "bind: " << std::strerror(errno);
                    return 1;
                }
            }
            CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
            FailABackup(database);
            FILE_SIZE_LIMIT.m_Free("");
            if (c.m_Settled)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(CHeldFileVersion::SETTLED_MS + 100));
            }
            // The first record the backup looks at is written; the last is
            // held from the tag's sync until the backup waits for it.
            std::vector<FileTreeOperations::RecordEntry_T> files;
            std::vector<std::string> skipped;
            FileTreeOperations::ListRecordTree(m_Tree.Path("persisted").c_str(), &files, &skipped);
            EXPECT_LE(2u, files.size());
            if (files.size() < 2)
            {
                return 1;
            }
            const std::string first = "persisted/" + files.front().m_Relative;
            const std::string last = m_Tree.Path("persisted/" + files.back().m_Relative);
            if (c.m_WholeSeconds)
            {
                // Changed (to what it holds) just before the backup copies it.
                m_Tree.WriteFile(first, m_Tree.ReadFile(first));
            }
            // The first record written, replaced or in place to its size.
            const auto write = [&]() {
                std::string after = m_Tree.ReadFile(first);
                after[0] = static_cast<char>(after[0] ^ 1);
                if (c.m_Replaced)
                {
                    return ::rename(m_Tree.WriteFile("replacement", after).c_str(), m_Tree.Path(first).c_str()) == 0;
                }
                const int fd = ::open(m_Tree.Path(first).c_str(), O_WRONLY | O_CLOEXEC);
                const bool written =
                    fd >= 0 && ::pwrite(fd, after.data(), after.size(), 0) == static_cast<ssize_t>(after.size());
                if (fd >= 0)
                {
                    ::close(fd);
                }
                return written;
            };
            ExpectAWriterMetByTheBackupToKeepTheMarker(database, last, write, first);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (ran == UNAVAILABLE)
        {
            std::printf("%s: not run (no loop-mounted ext4 here)\n", c.m_Name);
            continue;
        }
        EXPECT_EQ(0, ran);
    }
}

// A writer holding a record's lock while the marker is to be made may be
// about to write it in place: its mark is taken once the writer has let go,
// before the marker is made.
TEST_F(DatabaseTest, AnInPlaceMarkIsTakenOnceItsWriterLetsGo)
{
    const std::string settings = m_Tree.Path("persisted/SystemData/SystemSettings.bin");
    ASSERT_EQ(0, GiveInPlaceMarks(m_Tree.Path("persisted")));
    ASSERT_TRUE(StateOf(settings).m_InPlace);
    vxtest::LockHolder writer(settings, vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(writer.Held());
    unsigned pauses = 0;
    // Let go at the first pause: a wait counts the time its retries take,
    // and a loaded machine may spend a moment on one.
    CRecordLockWait::SetPauseForTests([&](unsigned int) {
        if (++pauses == 1)
        {
            writer.Release();
        }
    });
    unsigned taken = 0;
    std::vector<std::string> failed;
    const int result = TakeInPlaceMarks(m_Tree.Path("persisted"), taken, failed);
    CRecordLockWait::SetPauseForTests(nullptr);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(StateOf(settings).m_InPlace);
    EXPECT_GE(pauses, 1u) << "taken without waiting for the writer";
    EXPECT_EQ(1u, taken);
}

// A record whose lock another process holds as the marker is to be made:
// a reader shares the lock the mark is taken under (readers never look at
// the mark), so every mark is taken before the marker. A writer held past
// the moment may be writing in place: the marker is made all the same (a
// start must keep what no backup holds), and the mark stays until the
// task's next pass. A cut within that write puts the record back from the
// backup at the start, so that the write it tore is healed as any other
// is. A write that ends while the mark stays beside the marker, whole and
// synced, takes the mark itself: a start before the pass keeps it.
void DatabaseTest::ExpectNoMarkerBesideAMarkWhileHeld(vxtest::LockHolder::LockType_T Held, AfterHold_T After)
{
    const bool reader = Held == vxtest::LockHolder::READ_LOCK;
    // Backup 1 restored: the backup that fails goes to backup 2.
    m_Setup.Tag("backup1", "7");
    m_Setup.Tag("backup2", "5");
    const std::string relative = "persisted/PingParameters/PingParameters0.bin";
    const std::string ping = m_Tree.Path(relative);
    const std::string marker = std::string("persisted/") + CDatabase::RESTORE_WAITS_NAME;
    {
        const int ran = vxtest::RunInChild([&]() -> int {
            CDatabase database(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_TRUE(StateOf(ping).m_InPlace) << "given at the start";
            std::unique_ptr<vxtest::LockHolder> holder(new vxtest::LockHolder(ping, Held));
            EXPECT_TRUE(holder->Held());
            m_Setup.Write("persisted", "SystemData", "EnvironmentData.bin", std::string(300, 'e'));
            ::signal(SIGXFSZ, SIG_IGN);
            LimitFileSize(100);
            NextMark();
            EXPECT_NE(0, database.Backup(false));
            EXPECT_TRUE(m_Tree.Exists(marker));
            EXPECT_EQ(!reader, StateOf(ping).m_InPlace);
            if (After == CUT_WITHIN_THE_HELD_WRITE)
            {
                // The held writer's write in place, torn by the cut.
                std::ofstream(ping, std::ios::in | std::ios::out | std::ios::binary) << "TORN";
                return ::testing::Test::HasFailure() ? 1 : 0;
            }
            holder.reset();
            if (!reader)
            {
                EXPECT_TRUE(m_Factory.HasEvent(
                    EAGAIN, "1 records keep their in-place marks, held by their writers: taken at the next pass, a "
                            "start before it puts them back from the backup: " +
                                ping));
                if (After == CUT_AFTER_A_WRITE)
                {
                    // Written in place (the mark spares the look for the
                    // marker), then the cut before the task's next pass.
                    const ino_t before = StateOf(ping).m_Inode;
                    StoreAsADisplay(relative, "pp0=55");
                    EXPECT_EQ(before, StateOf(ping).m_Inode);
                    EXPECT_FALSE(StateOf(ping).m_InPlace) << "a write beside the marker kept its mark";
                    return ::testing::Test::HasFailure() ? 1 : 0;
                }
                database.TakeOwedMarks();
            }
            EXPECT_FALSE(StateOf(ping).m_InPlace) << "kept its mark beside the marker";
            const ino_t before = StateOf(ping).m_Inode;
            StoreAsADisplay(relative, "pp0=55");
            EXPECT_NE(before, StateOf(ping).m_Inode) << "written in place while the marker stands";
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, ran);
        const std::string backedUp = m_Setup.Read("backup1", "PingParameters", "PingParameters0.bin");
        const std::string written = m_Tree.ReadFile(relative);
        if (After == CUT_WITHIN_THE_HELD_WRITE)
        {
            CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
            // From backup 1: the failed backup left backup 2 untagged.
            EXPECT_EQ(backedUp, m_Tree.ReadFile(relative))
                << "a record torn beside the marker before its mark was taken was kept as the cut left it";
        }
        if (After == CUT_AFTER_A_WRITE)
        {
            ASSERT_NE(backedUp, written);
            CDatabase again(&m_Factory, INTERVAL_MS, DatabaseClock);
            EXPECT_EQ(written, m_Tree.ReadFile(relative))
                << "a write stored whole beside the marker was put back from the backup by the start";
        }
    }
}

TEST_F(DatabaseTest, AReaderHoldsUpNoInPlaceMark)
{
    ExpectNoMarkerBesideAMarkWhileHeld(vxtest::LockHolder::READ_LOCK, NEXT_PASS);
}

TEST_F(DatabaseTest, AnInPlaceMarkAWriterKeptIsTakenAtTheNextPass)
{
    ExpectNoMarkerBesideAMarkWhileHeld(vxtest::LockHolder::WRITE_LOCK, NEXT_PASS);
}

TEST_F(DatabaseTest, ARecordTornBesideTheMarkerBeforeItsMarkWasTakenComesBackFromTheBackup)
{
    ExpectNoMarkerBesideAMarkWhileHeld(vxtest::LockHolder::WRITE_LOCK, CUT_WITHIN_THE_HELD_WRITE);
}

TEST_F(DatabaseTest, AWriteStoredBesideTheMarkerBeforeItsMarkWasTakenIsKeptByAStart)
{
    ExpectNoMarkerBesideAMarkWhileHeld(vxtest::LockHolder::WRITE_LOCK, CUT_AFTER_A_WRITE);
}
