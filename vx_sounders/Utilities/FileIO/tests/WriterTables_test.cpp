// The writer tables themselves, on writers made for them: a sound
// replacement gets through both; a writer in place is found torn by the
// failed writes, one that skips its fsyncs loses its file to a power cut;
// a temporary that a cut leaves and the directory's owner does not remove
// at its start is found, and so is a durable writer that its row calls not
// durable (nothing could then show it losing that); a writer beside the
// file layer, one that never makes an operation it declares, one that takes
// no step and a row that names no directory are each "not exercised",
// never passed; and a writer in a process of its own is reached through it.

#include "FileFaults.h"
#include "FileReplace.h"
#include "RetryIO.h"
#include "WriterTables.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace
{

const std::string TABLE_OLDER = "the older content of the file\n";
const std::string TABLE_NEWER = std::string(3000, 'n') + "\n";

struct TableUnit
{
    std::string Read() const
    {
        return m_Tree.Exists("dir/file") ? m_Tree.ReadFile("dir/file") : std::string("<missing>");
    }

    vxtest::TempTree m_Tree;
    std::string m_Dir = m_Tree.MakeDir("dir");
    std::string m_Path = m_Dir + "/file";
    bool m_FiredInChild = false;
};

typedef WriterTables::WriterRow_T<TableUnit> TableRow_T;
using FileFaults::DIRSYNC;
using FileFaults::FSYNC;
using FileFaults::OPEN;
using FileFaults::RENAME;
using FileFaults::WRITE;
using WriterTables::Uses;

void LayTableOlder(TableUnit& U)
{
    U.m_Tree.WriteFile("dir/file", TABLE_OLDER);
}

// The file holds the new content, or the old one where the outcome allows,
// and nothing is left beside it (but hidden temporaries, which the tables
// look at).
std::string OldOrNewAlone(TableUnit& U, WriterTables::Outcome_T Outcome)
{
    const std::string now = U.Read();
    if (vxtest::EntryKinds(U.m_Dir).size() != 1 + WriterTables::HiddenEntries(U.m_Dir).size())
    {
        return "something beside the file";
    }
    if (now == TABLE_NEWER || (!WriterTables::MustBeNew(Outcome) && now == TABLE_OLDER))
    {
        return std::string();
    }
    return "the file holds " + std::to_string(now.size()) + " bytes";
}

void ReplaceTableFile(TableUnit& U)
{
    FileIO::Replace(U.m_Path, TABLE_NEWER.data(), TABLE_NEWER.size(), FileIO::ReplaceOptions_T());
}

// Truncates the file and writes it again, through the file layer.
void WriteInPlace(TableUnit& U)
{
    const int fd = FileFaults::Open(U.m_Path.c_str(), O_WRONLY | O_TRUNC, 0);
    if (fd >= 0)
    {
        int error = 0;
        RetryIO::Write(fd, TABLE_NEWER.data(), TABLE_NEWER.size(), RetryIO::AT_POSITION, error);
        FileFaults::Close(fd);
    }
}

// A temporary renamed over the file, neither fsynced.
void ReplaceWithoutSyncs(TableUnit& U)
{
    const std::string temporary = U.m_Path + ".new";
    const int fd = FileFaults::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
    {
        return;
    }
    int error = 0;
    RetryIO::Write(fd, TABLE_NEWER.data(), TABLE_NEWER.size(), RetryIO::AT_POSITION, error);
    FileFaults::Close(fd);
    if (error != 0 || FileFaults::Rename(temporary.c_str(), U.m_Path.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
    }
}

// Plain system calls, beside the file layer.
void WriteBesideTheLayer(TableUnit& U)
{
    const std::string temporary = U.m_Path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        const bool written = ::write(fd, TABLE_NEWER.data(), TABLE_NEWER.size()) == static_cast<ssize_t>(TABLE_NEWER.size());
        ::fsync(fd);
        ::close(fd);
        if (written)
        {
            ::rename(temporary.c_str(), U.m_Path.c_str());
        }
    }
}

// The replacement in a process of its own.
void ReplaceInAChild(TableUnit& U)
{
    U.m_FiredInChild = WriterTables::RunWriterInChild([&U](const std::function<void()>&) { ReplaceTableFile(U); });
}

// The one without its fsyncs in a process of its own.
void ReplaceWithoutSyncsInAChild(TableUnit& U)
{
    U.m_FiredInChild = WriterTables::RunWriterInChild([&U](const std::function<void()>&) { ReplaceWithoutSyncs(U); });
}

// The directory's owner starting: it removes what replacements left there.
std::string OwnerStarts(TableUnit& U)
{
    FileIO::RemoveTemporaries(U.m_Dir, FileIO::TEMPORARIES_IN_DIRECTORY);
    return std::string();
}

TableRow_T TableRowOf(const char* Name, WriterTables::Operations_T Operations, void (*Act)(TableUnit&))
{
    TableRow_T row = {Name, Operations, LayTableOlder, Act, OldOrNewAlone, OwnerStarts};
    row.m_Directories = [](TableUnit& U) { return std::vector<std::string>{U.m_Dir}; };
    return row;
}

enum TableExpected_T
{
    GETS_THROUGH,
    FOUND_WRONG,
    NOT_EXERCISED
};

struct TableCase_T
{
    TableRow_T m_Row;
    TableExpected_T m_FailedWrites;
    TableExpected_T m_PowerCuts;
};

std::vector<TableCase_T> TableCases()
{
    TableRow_T child = TableRowOf("a replacement in a process of its own", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
                           ReplaceInAChild);
    child.m_FiredElsewhere = [](TableUnit& U) { return U.m_FiredInChild; };
    TableRow_T skipped = TableRowOf("a replacement without its fsyncs", Uses(OPEN, WRITE, RENAME), ReplaceWithoutSyncs);
    TableRow_T nonDurable = skipped;
    nonDurable.m_Name = "the same, not required to be durable";
    nonDurable.m_Durable = false;
    TableRow_T noOwner = TableRowOf("a replacement whose directory no owner cleans at its start",
                                    Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC), ReplaceTableFile);
    noOwner.m_NextStart = [](TableUnit&) { return std::string(); };
    TableRow_T durableCalledNot = TableRowOf("a durable replacement its row calls not durable",
                                             Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC), ReplaceTableFile);
    durableCalledNot.m_Durable = false;
    TableRow_T childCalledNot = child;
    childCalledNot.m_Name = "the same in a process of its own";
    childCalledNot.m_Durable = false;
    // Its power goes at its end in its own process: what it did is lost.
    TableRow_T childNonDurable = TableRowOf("the one without its fsyncs in a process of its own, not required to be durable",
                                            Uses(OPEN, WRITE, RENAME), ReplaceWithoutSyncsInAChild);
    childNonDurable.m_FiredElsewhere = child.m_FiredElsewhere;
    childNonDurable.m_Durable = false;
    TableRow_T noDirectory = TableRowOf("a row that names no directory", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
                                        ReplaceTableFile);
    noDirectory.m_Directories = nullptr;
    return {
        {TableRowOf("a whole-file replacement", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC), ReplaceTableFile), GETS_THROUGH,
         GETS_THROUGH},
        {child, GETS_THROUGH, GETS_THROUGH},
        {TableRowOf("a writer in place", Uses(OPEN, WRITE), WriteInPlace), FOUND_WRONG, FOUND_WRONG},
        {skipped, GETS_THROUGH, FOUND_WRONG},
        // What it did may be lost to a cut, and is: the old file, whole.
        {nonDurable, GETS_THROUGH, GETS_THROUGH},
        {TableRowOf("a writer beside the file layer", Uses(OPEN, WRITE, FSYNC, RENAME), WriteBesideTheLayer), NOT_EXERCISED,
         NOT_EXERCISED},
        {TableRowOf("a writer that declares an fsync it never makes", Uses(OPEN, WRITE, FSYNC, RENAME), ReplaceWithoutSyncs),
         NOT_EXERCISED, FOUND_WRONG},
        // A cut after the temporary's fsync leaves it, whole, for good.
        {noOwner, GETS_THROUGH, FOUND_WRONG},
        {durableCalledNot, GETS_THROUGH, FOUND_WRONG},
        {childCalledNot, GETS_THROUGH, FOUND_WRONG},
        {childNonDurable, GETS_THROUGH, GETS_THROUGH},
        {noDirectory, NOT_EXERCISED, NOT_EXERCISED},
        // Its check finds nothing written; the power cuts find no step.
        {TableRowOf("a writer that writes nothing", Uses(), [](TableUnit&) {}), FOUND_WRONG, NOT_EXERCISED},
    };
}

void PrintTo(const TableCase_T& Case, std::ostream* Out)
{
    *Out << Case.m_Row.m_Name;
}

const char* TableExpectedName(TableExpected_T Expected)
{
    return Expected == GETS_THROUGH ? "gets through" : Expected == FOUND_WRONG ? "found wrong" : "not exercised";
}

TableExpected_T FoundBy(const WriterTables::Report_T& Report)
{
    return Report.NotExercised() ? NOT_EXERCISED : Report.m_Wrong.empty() ? GETS_THROUGH : FOUND_WRONG;
}

class WriterTablesTest : public ::testing::TestWithParam<TableCase_T>
{
protected:
    void TearDown() override { FileFaults::Disarm(); }
};

TEST_P(WriterTablesTest, FailedWritesFindWhatTheWriterLeaves)
{
    const WriterTables::Report_T report = WriterTables::FailedWrites(GetParam().m_Row);
    EXPECT_STREQ(TableExpectedName(GetParam().m_FailedWrites), TableExpectedName(FoundBy(report))) << report.Text();
    EXPECT_TRUE(report.m_Runs > 0 || report.NotExercised());
}

TEST_P(WriterTablesTest, PowerCutsFindWhatTheWriterLeaves)
{
    const WriterTables::Report_T report = WriterTables::PowerCuts(GetParam().m_Row);
    EXPECT_STREQ(TableExpectedName(GetParam().m_PowerCuts), TableExpectedName(FoundBy(report))) << report.Text();
    EXPECT_TRUE(report.m_Runs > 0 || report.NotExercised());
}

std::string TableCaseName(const ::testing::TestParamInfo<TableCase_T>& Info)
{
    return WriterTables::RowName(Info.param.m_Row.m_Name);
}

INSTANTIATE_TEST_SUITE_P(MadeForThem, WriterTablesTest, ::testing::ValuesIn(TableCases()), TableCaseName);

// Every operation of a whole-file replacement is failed at each of its
// calls and the power cut at each of its steps: the runs the tables made.
TEST(WriterTablesRunsTest, EveryCallAndEveryStepIsRun)
{
    const TableRow_T row = TableRowOf("a whole-file replacement", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC), ReplaceTableFile);
    // One call each of open, write, fsync, rename and directory fsync: for
    // each error a run that fails it and one where its second call, which
    // never comes, is armed; the short write of the one write; a run for
    // each error where the first reservation and the first link are armed.
    EXPECT_EQ(5u * 3u * 2u + 1u + 3u + 3u, WriterTables::FailedWrites(row).m_Runs);
    // Temporary made, written, fsynced, renamed, directory fsynced; the run
    // that got through; and the cut once it returned.
    EXPECT_EQ(5u + 1u + 1u, WriterTables::PowerCuts(row).m_Runs);
}

}
