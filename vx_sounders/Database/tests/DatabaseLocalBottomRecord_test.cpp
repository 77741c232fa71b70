// The local bottom text record of a VX570 ping task: creation, what the
// task writes, damaged and busy files, and where the file goes; the master
// bottom task's reader, which never writes the file, never blocks on what
// is at its path, reports a failure once and dates the file's updates.

#include "DatabaseLocalBottomRecord.h"
#include "EventCodes.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace
{

const char* const LOCAL_BOTTOM_RECORD_FILE = "nonpersisted/LocalBottomState_1.txt";

class LocalBottomRecordTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    std::string FileText() const { return m_Tree.ReadFile(LOCAL_BOTTOM_RECORD_FILE); }
    void WriteFileText(const std::string& Text) const { m_Tree.WriteFile(LOCAL_BOTTOM_RECORD_FILE, Text); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(LocalBottomRecordTest, MissingFileIsCreatedWithNoBottom)
{
    CDatabaseLocalBottomRecord record(&m_Factory, "_1");

    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(m_Tree.Path(LOCAL_BOTTOM_RECORD_FILE), record.GetDBFilePath());
    EXPECT_EQ("-2147483648\n0\n", FileText());
    EXPECT_EQ(CDatabaseLocalBottomRecord::NO_DEPTH, record.GetBottomDepth());
    EXPECT_EQ(0, record.GetBottomState());
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(LocalBottomRecordTest, WhatTheTaskSetsIsWrittenAndReadBack)
{
    const struct
    {
        int32_t Depth;
        uint8_t State;
        const char* Text;
    } rows[] = {
        {1234, 255, "1234\n255\n"},
        {1500, 2, "1500\n2\n"},
        {-30, 0, "-30\n0\n"},
        {INT32_MAX, 2, "2147483647\n2\n"},
        {CDatabaseLocalBottomRecord::NO_DEPTH, 0, "-2147483648\n0\n"},
    };
    CDatabaseLocalBottomRecord writer(&m_Factory, "_1");
    CDatabaseLocalBottomRecord reader(&m_Factory, "_1");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Text);
        writer.SetBottomDepth(row.Depth);
        writer.SetBottomState(row.State);
        ASSERT_EQ(0, writer.writeDB());
        EXPECT_EQ(row.Text, FileText());
        ASSERT_EQ(0, reader.readDB());
        EXPECT_EQ(row.Depth, reader.GetBottomDepth());
        EXPECT_EQ(row.State, reader.GetBottomState());
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(LocalBottomRecordTest, DamagedFileKeepsThePreviousValues)
{
    const struct
    {
        const char* Name;
        const char* Text;
        int FileError;
    } rows[] = {
        {"one number", "1234\n", ENODATA},
        {"empty", "", ENODATA},
        {"state not a number", "1234\nx\n", EINVAL},
        {"depth not a number", "deep\n2\n", EINVAL},
        {"depth beyond 32 bits", "2147483648\n2\n", ERANGE},
        {"state beyond a byte", "1234\n256\n", 0},
        {"negative state", "1234\n-2\n", EINVAL},
    };
    WriteFileText("700\n2\n");
    CDatabaseLocalBottomRecord record(&m_Factory, "_1");
    ASSERT_EQ(0, record.GetErrorCode());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Name);
        WriteFileText(row.Text);
        m_Factory.ClearEvents();

        EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, record.readDB());

        EXPECT_EQ(700, record.GetBottomDepth());
        EXPECT_EQ(2, record.GetBottomState());
        EXPECT_EQ(row.Text, FileText());
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        if (row.FileError != 0)
        {
            EXPECT_EQ(row.FileError, events[0].Code);
        }
        EXPECT_EQ("CDatabaseLocalBottomRecord::readDB()", events[0].Function);
        EXPECT_EQ("failed to read contents", events[0].Text);
    }
}

TEST_F(LocalBottomRecordTest, DamagedFileAtConstructionIsReportedAndLeavesNoBottom)
{
    WriteFileText("1234\n");

    CDatabaseLocalBottomRecord record(&m_Factory, "_1");

    EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, record.GetErrorCode());
    EXPECT_EQ(CDatabaseLocalBottomRecord::NO_DEPTH, record.GetBottomDepth());
    EXPECT_EQ(0, record.GetBottomState());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("failed to read contents", events[0].Text);
    EXPECT_EQ(3, events[1].Level);
    EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, events[1].Code);
    EXPECT_EQ("CDatabaseLocalBottomRecord constructor", events[1].Function);
    EXPECT_EQ("failed to read DB", events[1].Text);
}

TEST_F(LocalBottomRecordTest, DeletedFileIsRecreatedWithNoBottomOnTheNextRead)
{
    WriteFileText("900\n2\n");
    CDatabaseLocalBottomRecord record(&m_Factory, "_1");
    ASSERT_EQ(900, record.GetBottomDepth());

    ASSERT_EQ(0, ::unlink(m_Tree.Path(LOCAL_BOTTOM_RECORD_FILE).c_str()));
    EXPECT_EQ(0, record.readDB());

    EXPECT_EQ(CDatabaseLocalBottomRecord::NO_DEPTH, record.GetBottomDepth());
    EXPECT_EQ(0, record.GetBottomState());
    EXPECT_EQ("-2147483648\n0\n", FileText());
}

TEST_F(LocalBottomRecordTest, FileLockedByAnotherProcessKeepsTheValuesUntilItIsFree)
{
    WriteFileText("900\n2\n");
    CDatabaseLocalBottomRecord record(&m_Factory, "_1");
    WriteFileText("1100\n0\n");
    {
        vxtest::LockHolder writer(m_Tree.Path(LOCAL_BOTTOM_RECORD_FILE), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(writer.Held());
        vxtest::StdoutCapture quiet;
        EXPECT_EQ(FILE_ACCESS_DENIED, record.readDB());
        EXPECT_EQ(900, record.GetBottomDepth());
        EXPECT_EQ(2, record.GetBottomState());
        record.SetBottomDepth(1);
        EXPECT_EQ(FILE_ACCESS_DENIED, record.writeDB());
    }
    EXPECT_EQ("1100\n0\n", FileText());
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(1100, record.GetBottomDepth());
    EXPECT_EQ(0, record.GetBottomState());
}

TEST_F(LocalBottomRecordTest, FileNameFollowsTheExtensionAndStaysInItsDirectory)
{
    {
        CDatabaseLocalBottomRecord primary(&m_Factory, "Primary");
        CDatabaseLocalBottomRecord secondary(&m_Factory, "Secondary");
        EXPECT_EQ(m_Tree.NonPersisted() + "/LocalBottomStatePrimary.txt", primary.GetDBFilePath());
        EXPECT_TRUE(m_Tree.Exists("nonpersisted/LocalBottomStateSecondary.txt"));
    }
    CDatabaseLocalBottomRecord escape(&m_Factory, "/../../escape");
    EXPECT_EQ(EINVAL, escape.GetErrorCode());
    EXPECT_EQ(EINVAL, escape.readDB());
    EXPECT_FALSE(m_Tree.Exists("escape.txt"));
}

TEST_F(LocalBottomRecordTest, MissingDirectoryIsReportedAtConstruction)
{
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("absent"));

    CDatabaseLocalBottomRecord record(&m_Factory, "_1");

    EXPECT_EQ(ENOENT, record.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("CDatabaseLocalBottomRecord constructor", events.back().Function);
    EXPECT_EQ("failed to write to DB", events.back().Text);
}

// The reader of another task's file: nothing at the path, a FIFO (with a
// reader of the test's, so any byte written would arrive, and without
// one) or a directory is a failed read that keeps the values, creates and
// writes nothing, does not block, and is reported once however many passes
// it lasts; a regular file again ends the episode.
TEST_F(LocalBottomRecordTest, AReaderNeverWritesNorBlocksAndReportsAFailureOnce)
{
    const std::string path = m_Tree.Path(LOCAL_BOTTOM_RECORD_FILE);
    const struct
    {
        const char* m_Name;
        std::function<void()> m_Plant;
        size_t m_Reports;
    } rows[] = {
        {"missing", [] {}, 0},
        {"FIFO", [&path] { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }, 1},
        {"directory", [&path] { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); }, 1},
        {"link", [&path] { ASSERT_EQ(0, ::symlink("elsewhere", path.c_str())); }, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriteFileText("700\n2\n");
        CDatabaseLocalBottomRecord reader(&m_Factory, "_1", CDatabaseLocalBottomRecord::ACCESS_READER);
        ASSERT_EQ(0, reader.readDB());
        ASSERT_EQ(0, ::unlink(path.c_str()));
        row.m_Plant();
        int fifo = -1;
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        {
            fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_LE(0, fifo);
        }
        m_Factory.ClearEvents();

        for (int pass = 0; pass < 100; ++pass)
        {
            EXPECT_NE(0, reader.readDB());
        }
        EXPECT_EQ(700, reader.GetBottomDepth());
        EXPECT_EQ(2, reader.GetBottomState());
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(row.m_Reports, events.size());
        for (const vxtest::RecordedEvent& event : events)
        {
            EXPECT_EQ(3, event.Level);
            EXPECT_EQ("CDatabaseLocalBottomRecord::readDB()", event.Function);
            EXPECT_EQ("Record file is a link or not a regular file, refused", event.Text);
        }
        if (fifo >= 0)
        {
            // Nothing came: end of file (no writer) or nothing yet.
            char byte = 0;
            EXPECT_GE(0, ::read(fifo, &byte, 1));
            ::close(fifo);
        }
        // Only a FIFO without a reader stayed a FIFO: a writer's open of it
        // fails, a reader's does not.
        if (row.m_Reports == 0)
        {
            EXPECT_FALSE(m_Tree.Exists(LOCAL_BOTTOM_RECORD_FILE));
        }

        // A regular file again: read, and a later failure is a new episode.
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        WriteFileText("650\n2\n");
        EXPECT_EQ(0, reader.readDB());
        EXPECT_EQ(650, reader.GetBottomDepth());
        WriteFileText("65");
        m_Factory.ClearEvents();
        EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, reader.readDB());
        EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, reader.readDB());
        ASSERT_EQ(1u, m_Factory.Events().size());
        EXPECT_EQ("failed to read contents", m_Factory.Events()[0].Text);
        EXPECT_EQ("65", FileText());
        ::unlink(path.c_str());
    }
}

TEST_F(LocalBottomRecordTest, AReaderConstructedWithoutTheFileLeavesItMissing)
{
    CDatabaseLocalBottomRecord reader(&m_Factory, "_1", CDatabaseLocalBottomRecord::ACCESS_READER);

    EXPECT_EQ(0, reader.GetErrorCode());
    EXPECT_EQ(ENOENT, reader.readDB());
    EXPECT_EQ(ENOENT, reader.CheckForFile() == 0 ? reader.readDB() : 0);
    EXPECT_FALSE(m_Tree.Exists(LOCAL_BOTTOM_RECORD_FILE));
    EXPECT_EQ(CDatabaseLocalBottomRecord::NO_DEPTH, reader.GetBottomDepth());
    EXPECT_EQ(0, reader.GetBottomState());
    EXPECT_FALSE(reader.IsCurrent());
    EXPECT_TRUE(m_Factory.Events().empty());
}

// Each write the reader finds is seen arriving when the reader reads it,
// whatever it holds (the same text again too) and whatever its date; a
// failed read sees nothing. The file there at the first read is of unknown
// age.
TEST_F(LocalBottomRecordTest, AReaderDatesTheWritesItFindsOnItsOwnClock)
{
    const int64_t BOUND = CRecordFreshness::LEAST_BOUND_MS;
    int64_t now = 0;
    CDatabaseLocalBottomRecord writer(&m_Factory, "_1");
    CDatabaseLocalBottomRecord reader(&m_Factory, "_1", CDatabaseLocalBottomRecord::ACCESS_READER,
                                      [&now]() { return now; });
    const std::string path = m_Tree.Path(LOCAL_BOTTOM_RECORD_FILE);
    time_t date = 1700000000;
    const auto write = [&]() {
        writer.SetBottomDepth(700);
        writer.SetBottomState(2);
        ASSERT_EQ(0, writer.writeDB());
        // Each write dated a second on, so that it differs from the last
        // within one tick of the kernel's file clock too.
        const struct timespec times[2] = {{date, 0}, {date, 0}};
        ++date;
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
    };
    ASSERT_EQ(0, reader.readDB());
    EXPECT_FALSE(reader.IsCurrent()) << "there before the first read";
    // Writes further apart than any pace a writer keeps: each is a writer
    // started again, with the least bound.
    const int64_t APART = 2 * CRecordFreshness::LONGEST_PACE_MS;
    for (int pass = 1; pass <= 3; ++pass)
    {
        SCOPED_TRACE(pass);
        now = pass * APART;
        ASSERT_NO_FATAL_FAILURE(write());
        EXPECT_FALSE(reader.IsCurrent()) << "written but not read yet";
        ASSERT_EQ(0, reader.readDB());
        EXPECT_TRUE(reader.IsCurrent());
        EXPECT_EQ(700, reader.GetBottomDepth());
        now += BOUND;
        ASSERT_EQ(0, reader.readDB());
        EXPECT_TRUE(reader.IsCurrent()) << "at the bound";
        now += 1;
        EXPECT_FALSE(reader.IsCurrent()) << "past the bound";
    }
    // Written under another process's lock: the reader's read fails and
    // sees nothing new.
    now = 4 * APART;
    ASSERT_NO_FATAL_FAILURE(write());
    {
        vxtest::LockHolder holder(path, vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        EXPECT_NE(0, reader.readDB());
        EXPECT_FALSE(reader.IsCurrent());
    }
    ASSERT_EQ(0, reader.readDB());
    EXPECT_TRUE(reader.IsCurrent());
}

}
