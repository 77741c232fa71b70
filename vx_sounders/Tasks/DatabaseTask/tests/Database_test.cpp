// The backups of the persisted database in a temporary tree, the backup
// timer on a clock the test moves.

#include "Database.h"
#include "DatabaseSetup.h"
#include "EventCodes.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

using namespace databasetest;

time_t g_Now = 5000000;

time_t TestClock()
{
    return g_Now;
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

    // The next backup mark.
    static void NextMark() { g_Now += 10; }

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
        unsigned int m_Index;
        const char* m_Choice;
        bool m_Tie;
        const char* m_Restored;
    };
    const Row rows[] = {
        {"5", "7", 1, "Using Persisted2 With Tag Of 7", false, "settings of backup2"},
        {"7", "5", 0, "Using Persisted1 With Tag Of 7", false, "settings of backup1"},
        {"7", "7", 0, "Using Persisted1 With Tag Of 7", true, "settings of backup1"},
        {"9", "", 0, "Using Persisted1 With Tag Of 9", false, "settings of backup1"},
        {"", "4", 1, "Using Persisted2 With Tag Of 4", false, "settings of backup2"},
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
        CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
    ASSERT_EQ(0, database.GetErrorCode());
    EXPECT_EQ("settings of backup2", Restored());
    m_Setup.Write("persisted", "PingParameters", "PingParameters1.bin", "changed since");

    g_Now += 9;
    EXPECT_EQ(0, database.Backup(false));  // not due
    EXPECT_EQ("7", m_Setup.TagOf("backup2"));
    g_Now += 1;
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("8", m_Setup.TagOf("backup2"));
    EXPECT_EQ("changed since", m_Setup.Read("backup2", "PingParameters", "PingParameters1.bin"));
    EXPECT_EQ("5", m_Setup.TagOf("backup1"));
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("9", m_Setup.TagOf("backup1"));
    EXPECT_EQ("changed since", m_Setup.Read("backup1", "PingParameters", "PingParameters1.bin"));
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("10", m_Setup.TagOf("backup2"));
    EXPECT_EQ(10u, database.GetTagCounter());

    // Forced, it does not wait for the mark.
    EXPECT_EQ(0, database.Backup(true));
    EXPECT_EQ("11", m_Setup.TagOf("backup1"));
}

TEST_F(DatabaseTest, WithoutTagsTheFirstBackupGoesToBackupOneWithTagOne)
{
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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

// A copy cut off midway (a record another process keeps locked) leaves the
// backup untagged, so the next start takes the older one.
TEST_F(DatabaseTest, ABackupCutOffByAHeldLockIsNeverChosen)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    {
        CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
        ASSERT_EQ(1u, database.GetBackupIndex());
        m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "being written");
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

        // Cut off again, now in backup 1.
        vxtest::LockHolder again(m_Tree.Path("persisted/SystemData/SystemSettings.bin"),
                                 vxtest::LockHolder::WRITE_LOCK);
        NextMark();
        EXPECT_EQ(EAGAIN, database.Backup(false));
        EXPECT_EQ("", m_Setup.TagOf("backup1"));
    }
    m_Setup.Write("persisted", "SystemData", "SystemSettings.bin", "lost at power down");
    CDatabase next(&m_Factory, INTERVAL_MS, TestClock);
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::ChooseDatabase", "Using Persisted2 With Tag Of 8"));
    EXPECT_EQ("being written", Restored());
}

TEST_F(DatabaseTest, ADamagedNewerBackupGivesWayToTheOlder)
{
    m_Setup.Tag("backup1", "5");
    m_Setup.Tag("backup2", "7");
    m_Setup.Write("backup2", "PingParameters", "PingParameters2.bin", "");
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
    EXPECT_EQ(0, database.GetErrorCode());
    EXPECT_EQ("settings before the start", Restored());
    EXPECT_TRUE(HasEvent(3, POSSIBLE_DATABASE_CORRUPTION, "CDatabase::CDataBase",
                         "No backup could be restored, the persisted database is left as it is"));
}

TEST_F(DatabaseTest, AFailedTagWriteIsAFailedBackup)
{
    m_Setup.m_Env.Set("BACKUP_DATABASE_1_TAG_FILE", m_Tree.Path("no-such-dir/TagFile.txt"));
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
    NextMark();
    EXPECT_EQ(ENOENT, database.Backup(false));
    EXPECT_EQ(0u, database.GetBackupIndex());
    EXPECT_EQ(0u, database.GetTagCounter());
    EXPECT_EQ("", m_Setup.TagOf("backup1"));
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
        CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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
    m_Setup.Tag("backup1", "5");
    m_Setup.Write("persisted", "PingParameters", "PingParameters0.bin", "ping");
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
    ASSERT_EQ("ping of backup1", m_Setup.Read("persisted", "PingParameters", "PingParameters0.bin"));

    EXPECT_EQ(0, database.PingDefaults());
    EXPECT_FALSE(m_Tree.Exists("persisted/PingParameters/PingParameters0.bin"));
    EXPECT_TRUE(m_Tree.Exists("persisted/PingParameters"));
    EXPECT_TRUE(m_Tree.Exists("persisted/SystemData/SystemSettings.bin"));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::FactoryDefaults", "removed all vx_sounder persisted Ping Parameters "));
    // The backups keep theirs, and a copy does not delete.
    NextMark();
    EXPECT_EQ(0, database.Backup(false));
    EXPECT_EQ("ping of backup1", m_Setup.Read("backup1", "PingParameters", "PingParameters0.bin"));

    EXPECT_EQ(0, database.FactoryDefaults());
    EXPECT_FALSE(m_Tree.Exists("persisted/SystemData/SystemSettings.bin"));
    EXPECT_FALSE(m_Tree.Exists("backup1/PingParameters"));
    EXPECT_TRUE(HasEvent(6, 0, "CDatabase::FactoryDefaults", "removed all vx_sounder persisted files "));
    // The fresh backup of what is left went to the current backup with the
    // next tag.
    EXPECT_EQ("7", m_Setup.TagOf("backup2"));
    EXPECT_TRUE(m_Tree.Exists("backup2/SystemData"));
    EXPECT_FALSE(m_Tree.Exists("backup2/SystemData/SystemSettings.bin"));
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
    CDatabase database(&m_Factory, INTERVAL_MS, TestClock);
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

}
