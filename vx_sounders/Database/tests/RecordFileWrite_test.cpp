// The record writers through the file layer: a persisted record and a
// record in memory, binary and text, made, rewritten and updated in place,
// with each operation failing at every N (a short write followed by ENOSPC
// among them) and with the power cut at every step; and what a planted
// hard link or FIFO at a record path gets.

#include "DatabaseErrorStatusMessage.h"
#include "FileFaults.h"
#include "FileReplace.h"
#include "Flash.h"
#include "KeptDescriptors.h"
#include "ProgressDeadline.h"
#include "RecordFile.h"
#include "RecordFileWrite.h"
#include "RecordFixtures.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"
#include "TextRecordFile.h"
#include "WriterTables.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// A persisted record of its own whose payload is one byte value
// throughout, so that any mix of two images shows.
class CWriteTestRecord
{
public:
    static constexpr uint32_t MESSAGE_SIZE = 600;
    static constexpr size_t PAYLOAD = 16;  // the header's length
    static const RecordDescription_T DESCRIPTION;

    explicit CWriteTestRecord(IOSSFactory* Factory)
        : m_Record(Factory, DESCRIPTION, "WriteTest.bin", [this]() { Fill(m_Record.Image(), MESSAGE_SIZE, 1); })
    {
        m_Record.ReadOrCreate();
    }
    KoraEventCode_T Write(uint8_t Value)
    {
        Fill(m_Record.Image(), MESSAGE_SIZE, Value);
        return m_Record.writeDB();
    }
    KoraEventCode_T Update(uint8_t Value)
    {
        return m_Record.UpdateLocked([Value](uint8_t* Image, size_t Size) { Fill(Image, Size, Value); }, "::Update");
    }

    CRecordFile m_Record;

private:
    static void Fill(uint8_t* Image, size_t Size, uint8_t Value)
    {
        std::memset(Image + PAYLOAD, Value, Size - PAYLOAD);
    }
};

const RecordDescription_T CWriteTestRecord::DESCRIPTION = {
    "CWriteTestRecord", RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, MESSAGE_SIZE, "DATABASE_DIR_SYSTEM_DATA",
    RECORD_CHECKS_VERSION_AND_SERIAL, RECORD_MISSING_WRITE_DEFAULTS, true,
};

const char* const PERSISTED = "persisted/system/WriteTest.bin";
const char* const IN_MEMORY = "nonpersisted/ErrorStatus.bin";
const char* const TEXT = "nonpersisted/Text.txt";

// A unit's record directories in a tree of its own, and the text record
// a row keeps between its preparation and its write.
struct WriterUnit
{
    WriterUnit()
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
    }
    std::string Read(const char* Relative) const
    {
        return m_Tree.Exists(Relative) ? m_Tree.ReadFile(Relative) : std::string("<missing>");
    }
    void WriteText(const std::string& Text)
    {
        m_Text->Write([&Text](CTextRecordWriter& Writer) { Writer.AppendText(Text); });
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::shared_ptr<CTextRecordFile> m_Text;
};

std::string TextOf(char Letter, size_t Length)
{
    return std::string(Length, Letter) + "\n";
}

// The record file's two whole states: as the preparation leaves it and as
// a write without a fault leaves it ("<missing>" for none).
struct States
{
    std::string m_Old;
    std::string m_New;
};

// One record writer, a row of the writer tables: its check finds the record
// file old or new, whole, and nothing else in its directory.
struct RecordWriterRow
{
    WriterTables::WriterRow_T<WriterUnit> m_Row;
    const char* m_File;
    std::shared_ptr<States> m_States;
};

void PrintTo(const RecordWriterRow& Row, std::ostream* Out)
{
    *Out << Row.m_Row.m_Name;
}

RecordWriterRow RecordWriter(const char* Name, const char* File, WriterTables::Operations_T Uses,
                             std::function<void(WriterUnit&)> Prepare, std::function<void(WriterUnit&)> Act)
{
    auto states = std::make_shared<States>();
    const bool persisted = std::string(File) == PERSISTED;
    WriterTables::WriterRow_T<WriterUnit> row = {
        Name, Uses, std::move(Prepare), std::move(Act),
        [File, states](WriterUnit& U, WriterTables::Outcome_T Outcome) -> std::string {
            const std::string now = U.Read(File);
            if (now != states->m_New && !(!WriterTables::MustBeNew(Outcome) && now == states->m_Old))
            {
                return std::string(File) + " holds " + std::to_string(now.size()) + " bytes";
            }
            const std::string file = File;
            for (const auto& entry : vxtest::EntryKinds(U.m_Tree.Path(file.substr(0, file.rfind('/')))))
            {
                // A hidden entry is a temporary, which the tables look at.
                if (entry.first != file.substr(file.rfind('/') + 1) && entry.first[0] != '.')
                {
                    return entry.first + " beside the record";
                }
            }
            return std::string();
        },
        // The database task's start, as it treats the record directories:
        // what a cut left of a record being made goes.
        [File](WriterUnit& U) {
            const std::string file = File;
            FileIO::RemoveTemporaries(U.m_Tree.Path(file.substr(0, file.rfind('/'))), FileIO::TEMPORARIES_IN_TREE);
            return std::string();
        }};
    row.m_Directories = [File](WriterUnit& U) {
        const std::string file = File;
        return std::vector<std::string>{U.m_Tree.Path(file.substr(0, file.rfind('/')))};
    };
    // A persisted record that was written is new after a cut.
    row.m_Durable = persisted;
    return {row, File, states};
}

std::vector<RecordWriterRow> RecordWriters()
{
    using FileFaults::DIRSYNC;
    using FileFaults::FSYNC;
    using FileFaults::OPEN;
    using FileFaults::WRITE;
    using WriterTables::Uses;
    return {
        RecordWriter("a persisted record rewritten", PERSISTED, Uses(OPEN, WRITE, FSYNC),
                     [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Write(2); },
                     [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Write(3); }),
        RecordWriter("a persisted record made", PERSISTED, Uses(OPEN, WRITE, FSYNC, DIRSYNC), [](WriterUnit&) {},
                     [](WriterUnit& U) { CWriteTestRecord record(&U.m_Factory); }),
        RecordWriter("a persisted record updated in place", PERSISTED, Uses(OPEN, WRITE, FSYNC),
                     [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Write(2); },
                     [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Update(3); }),
        RecordWriter("a record in memory updated in place", IN_MEMORY, Uses(OPEN, WRITE),
                     [](WriterUnit& U) { CDatabaseErrorStatusMessage(&U.m_Factory).SetErrorStatus(0x4u); },
                     [](WriterUnit& U) { CDatabaseErrorStatusMessage(&U.m_Factory).UpdateErrorStatus(0x8u, 0u); }),
        RecordWriter("a text record laid by another, rewritten longer", TEXT, Uses(OPEN, WRITE),
                     [](WriterUnit& U) {
                         U.m_Tree.WriteFile(TEXT, TextOf('o', 3000));
                         U.m_Text = std::make_shared<CTextRecordFile>(&U.m_Factory, "CTextTest", "Text.txt");
                     },
                     [](WriterUnit& U) { U.WriteText(TextOf('n', 9000)); }),
        RecordWriter("a text record of its own, rewritten shorter", TEXT, Uses(OPEN, WRITE),
                     [](WriterUnit& U) {
                         U.m_Text = std::make_shared<CTextRecordFile>(&U.m_Factory, "CTextTest", "Text.txt");
                         U.WriteText(TextOf('o', 9000));
                     },
                     [](WriterUnit& U) { U.WriteText(TextOf('n', 3000)); }),
    };
}

class RecordWriteFaults : public ::testing::TestWithParam<RecordWriterRow>
{
protected:
    void SetUp() override
    {
        // The file before the write and after it without a fault.
        const RecordWriterRow& row = GetParam();
        WriterUnit unit;
        row.m_Row.m_Prepare(unit);
        row.m_States->m_Old = unit.Read(row.m_File);
        row.m_Row.m_Act(unit);
        row.m_States->m_New = unit.Read(row.m_File);
        ASSERT_NE(row.m_States->m_Old, row.m_States->m_New);
    }
    void TearDown() override { FileFaults::Disarm(); }
};

// Each operation failing at every N, a short write followed by ENOSPC
// among them: the file is old or new, whole, and the next write makes it new.
TEST_P(RecordWriteFaults, EveryFailingStepLeavesTheOldFileOrTheNewWhole)
{
    const WriterTables::Report_T report = WriterTables::FailedWrites(GetParam().m_Row);
    EXPECT_TRUE(report.m_Wrong.empty()) << report.Text();
}

// A cut at every step of the writer: the next start finds the record old
// or new, whole; a persisted record that was written is new after a cut.
TEST_P(RecordWriteFaults, APowerCutLeavesTheOldFileOrTheNewWhole)
{
    const WriterTables::Report_T report = WriterTables::PowerCuts(GetParam().m_Row);
    EXPECT_TRUE(report.m_Wrong.empty()) << report.Text();
}

std::string RecordWriterName(const ::testing::TestParamInfo<RecordWriterRow>& Info)
{
    return WriterTables::RowName(Info.param.m_Row.m_Name);
}

INSTANTIATE_TEST_SUITE_P(EveryRecordWriter, RecordWriteFaults, ::testing::ValuesIn(RecordWriters()), RecordWriterName);

// A record made where none was (a binary record written, one updated in
// place, a text record) never stands at its name empty or cut, where a
// reader or a backup's check would meet it: no byte is written under its
// name, which appears at once whole, beside nothing left behind.
TEST(RecordCreationTest, AMissingRecordAppearsWhole)
{
    const struct
    {
        const char* m_Name;
        const char* m_File;
        std::function<void(WriterUnit&)> m_Make;
    } rows[] = {
        {"a binary record", PERSISTED, [](WriterUnit& U) { CWriteTestRecord record(&U.m_Factory); }},
        {"a record updated in place", IN_MEMORY,
         [](WriterUnit& U) {
             CDatabaseErrorStatusMessage status(&U.m_Factory);
             ::unlink(U.m_Tree.Path(IN_MEMORY).c_str());
             status.UpdateErrorStatus(0x8u, 0u);
         }},
        {"a text record", TEXT,
         [](WriterUnit& U) {
             CTextRecordFile text(&U.m_Factory, "CTextTest", "Text.txt");
             text.Write([](CTextRecordWriter& Writer) { Writer.AppendText(TextOf('n', 9000)); });
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriterUnit unit;
        const std::string path = unit.m_Tree.Path(row.m_File);
        const std::string directory = path.substr(0, path.rfind('/'));
        const std::string name = path.substr(path.rfind('/') + 1);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Made after the watch: the error-status record's own file first.
        row.m_Make(unit);
        ::unlink(path.c_str());
        ASSERT_GE(::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
        row.m_Make(unit);
        std::vector<std::string> named;
        alignas(struct inotify_event) char events[16384];
        ssize_t got = 0;
        while ((got = ::read(watch, events, sizeof(events))) > 0)
        {
            for (ssize_t at = 0; at < got;)
            {
                const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(events + at);
                if (event->len > 0 && name == event->name)
                {
                    named.push_back((event->mask & IN_MODIFY) != 0 ? "written" : "appeared");
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        ::close(watch);
        ASSERT_FALSE(named.empty());
        EXPECT_EQ(std::vector<std::string>(named.size(), "appeared"), named);
        struct stat info;
        ASSERT_EQ(0, ::lstat(path.c_str(), &info));
        EXPECT_GT(info.st_size, 0);
        for (const auto& entry : vxtest::EntryKinds(directory))
        {
            EXPECT_NE('.', entry.first[0]) << entry.first << ": a temporary left";
        }
    }
}

// A record the record layer makes from its defaults (its constructor, or a
// read that finds it missing) says so itself by its modification time,
// until anything is stored in it. A record that a write of a change makes
// where none was (a display's change, an update in place) never says so,
// nor does one written since it was made.
TEST(RecordDefaultsTimeTest, OnlyARecordMadeFromItsDefaultsAndWrittenSinceByNoOneCarriesTheDefaultsTime)
{
    const struct
    {
        const char* m_Name;
        std::function<void(WriterUnit&)> m_Make;  // from a missing record file
        bool m_Carries;
    } rows[] = {
        {"made by its constructor", [](WriterUnit& U) { CWriteTestRecord record(&U.m_Factory); }, true},
        {"made again by a read",
         [](WriterUnit& U) {
             CWriteTestRecord record(&U.m_Factory);
             ::unlink(U.m_Tree.Path(PERSISTED).c_str());
             EXPECT_EQ(0, record.m_Record.readDB());
         },
         true},
        {"made by the write of a change",
         [](WriterUnit& U) {
             CWriteTestRecord record(&U.m_Factory);
             ::unlink(U.m_Tree.Path(PERSISTED).c_str());
             EXPECT_EQ(0, record.Write(3));
         },
         false},
        {"made by an update in place",
         [](WriterUnit& U) {
             CWriteTestRecord record(&U.m_Factory);
             ::unlink(U.m_Tree.Path(PERSISTED).c_str());
             EXPECT_EQ(0, record.Update(3));
         },
         false},
        {"made from defaults, then written", [](WriterUnit& U) { EXPECT_EQ(0, CWriteTestRecord(&U.m_Factory).Write(3)); },
         false},
        {"made from defaults, then updated in place",
         [](WriterUnit& U) { EXPECT_EQ(0, CWriteTestRecord(&U.m_Factory).Update(3)); }, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriterUnit unit;
        row.m_Make(unit);
        struct stat info;
        ASSERT_EQ(0, ::lstat(unit.m_Tree.Path(PERSISTED).c_str(), &info));
        EXPECT_EQ(CWriteTestRecord::MESSAGE_SIZE, info.st_size);
        EXPECT_EQ(row.m_Carries, CarriesDefaultsTime(info));
    }
}

// What a file's time says of it: the mark in whole seconds, as a file
// system that keeps only seconds stores it too, and the mark a record got
// before, a nanosecond within the epoch's first second; never the epoch,
// which copies, archives and touches give, nor a time near the mark.
TEST(RecordDefaultsTimeTest, TheMarkIsKeptToTheSecondAndTheMarkGivenBeforeStillCounts)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("record.bin", "record");
    const struct
    {
        struct timespec m_Time;
        bool m_Carries;
    } rows[] = {
        {{233807895, 0}, true},  {{0, 233807895}, true},  {{0, 0}, false},
        {{233807895, 1}, false}, {{233807894, 0}, false}, {{233807895, 233807895}, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.m_Time.tv_sec) + " s " + std::to_string(row.m_Time.tv_nsec) + " ns");
        const struct timespec times[2] = {{0, UTIME_OMIT}, row.m_Time};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
        struct stat info;
        ASSERT_EQ(0, ::lstat(path.c_str(), &info));
        EXPECT_EQ(row.m_Carries, CarriesDefaultsTime(info));
    }
    // Given: the whole second, which the file keeps.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, GiveDefaultsTime(fd));
    struct stat info;
    ASSERT_EQ(0, ::fstat(fd, &info));
    ::close(fd);
    EXPECT_EQ(233807895, info.st_mtim.tv_sec);
    EXPECT_EQ(0, info.st_mtim.tv_nsec);
}

// From its first appearance at its name: a power cut at any step of the
// record's making leaves it missing, or whole and carrying the time.
TEST(RecordDefaultsTimeTest, ARecordMadeFromItsDefaultsCarriesTheTimeFromItsFirstAppearanceAcrossAPowerCut)
{
    for (unsigned step = 1;; ++step)
    {
        ASSERT_LT(step, 100u) << "the record was never made";
        SCOPED_TRACE("cut at step " + std::to_string(step));
        WriterUnit unit;
        const int status = vxtest::RunInChild([&] {
            FileFaults::ArmPowerCut(step);
            CWriteTestRecord record(&unit.m_Factory);
            // One step more: a cut after all of it.
            FileFaults::Unlink(unit.m_Tree.Path("spare").c_str());
            return 0;
        });
        ASSERT_TRUE(status == 0 || status == FileFaults::POWER_CUT_EXIT_CODE) << status;
        struct stat info;
        if (::lstat(unit.m_Tree.Path(PERSISTED).c_str(), &info) == 0)
        {
            EXPECT_EQ(CWriteTestRecord::MESSAGE_SIZE, info.st_size);
            EXPECT_TRUE(CarriesDefaultsTime(info));
        }
        else
        {
            EXPECT_NE(0, status) << "the record is missing once made";
        }
        if (status == 0)
        {
            break;
        }
    }
}

TEST(RecordWriteDurabilityTest, OnlyPersistedRecordsAreFsynced)
{
    WriterUnit unit;
    CWriteTestRecord persisted(&unit.m_Factory);
    CDatabaseErrorStatusMessage inMemory(&unit.m_Factory);
    FileFaults::Arm(FileFaults::FSYNC, 1, EIO);
    EXPECT_EQ(0, inMemory.SetErrorStatus(0x10u));
    EXPECT_EQ(0, inMemory.UpdateErrorStatus(0x20u, 0u));
    EXPECT_FALSE(FileFaults::Fired()) << "a record in memory was fsynced";
    EXPECT_EQ(FAILED_TO_WRITE_FILE_CONTENTS, persisted.Write(7));
    EXPECT_TRUE(FileFaults::Fired());
    FileFaults::Disarm();
}

// A write (whole, or an update under one lock) that takes a record's mark
// away, or one made while the marker says that a start keeps the persisted
// records, replaces the record whole,
// so its new time reaches the disk with its bytes; any other is made in
// place. With no room for a second copy an unmarked record is still
// written in place; a marked one is refused and keeps its mark.
TEST(RecordDefaultsTimeTest, AWriteThatTakesTheMarkOrCountsAtTheNextStartReplacesTheRecordWhole)
{
    const struct
    {
        const char* m_Name;
        bool m_Marked;    // the record as made from its defaults
        bool m_Marker;    // RECORDS_AHEAD_MARKER stands
        bool m_NoRoom;    // for the copy
        bool m_Replaced;  // a new file at the name
        KoraEventCode_T m_Result;
    } rows[] = {
        {"neither", false, false, false, false, 0},
        {"a marked record", true, false, false, true, 0},
        {"the marker standing", false, true, false, true, 0},
        {"the marker standing, no room for a copy", false, true, true, false, 0},
        {"a marked record, no room for a copy", true, false, true, false, FAILED_TO_WRITE_FILE_CONTENTS},
    };
    const struct
    {
        const char* m_Name;
        std::function<KoraEventCode_T(CWriteTestRecord&)> m_Write;  // of 7
        unsigned m_CopyOpen;  // which open makes the copy
    } ways[] = {
        // A whole write makes its copy before it opens the record, an
        // update once it has read the record under its lock.
        {"written", [](CWriteTestRecord& Record) { return Record.Write(7); }, 1},
        {"updated", [](CWriteTestRecord& Record) { return Record.Update(7); }, 2},
    };
    for (const auto& way : ways)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(row.m_Name) + ", " + way.m_Name);
            WriterUnit unit;
            CWriteTestRecord record(&unit.m_Factory);
            if (!row.m_Marked)
            {
                ASSERT_EQ(0, record.Write(2));
            }
            if (row.m_Marker)
            {
                unit.m_Tree.WriteFile(std::string("persisted/") + RECORDS_AHEAD_MARKER, "");
            }
            const std::string image = unit.Read(PERSISTED);
            struct stat before;
            ASSERT_EQ(0, ::lstat(unit.m_Tree.Path(PERSISTED).c_str(), &before));
            ASSERT_EQ(row.m_Marked, CarriesDefaultsTime(before));
            if (row.m_NoRoom)
            {
                FileFaults::Arm(FileFaults::OPEN, way.m_CopyOpen, ENOSPC);
            }
            EXPECT_EQ(row.m_Result, way.m_Write(record));
            FileFaults::Disarm();
            struct stat after;
            ASSERT_EQ(0, ::lstat(unit.m_Tree.Path(PERSISTED).c_str(), &after));
            EXPECT_EQ(row.m_Replaced, after.st_ino != before.st_ino);
            EXPECT_EQ(row.m_Result != 0, CarriesDefaultsTime(after));
            const std::string now = unit.Read(PERSISTED);
            ASSERT_EQ(CWriteTestRecord::MESSAGE_SIZE, now.size());
            if (row.m_Result == 0)
            {
                EXPECT_EQ(7, now[CWriteTestRecord::PAYLOAD]);
            }
            else
            {
                EXPECT_EQ(image, now);
            }
        }
    }
}

// A record that kept its in-place mark while the marker was made (its
// writer held the lock past the database task's moment) is still written
// in place: the mark spares the look for the marker. Once its bytes are
// durable the write takes the mark away, so that a start keeps it; with
// no marker the mark stays, for the next write in place.
TEST(RecordInPlaceMarkTest, AWriteInPlaceBesideTheMarkerTakesItsMarkOnceDurable)
{
    const struct
    {
        const char* m_Name;
        std::function<KoraEventCode_T(CWriteTestRecord&)> m_Write;  // of 7
    } ways[] = {
        {"written", [](CWriteTestRecord& Record) { return Record.Write(7); }},
        {"updated", [](CWriteTestRecord& Record) { return Record.Update(7); }},
    };
    for (const auto& way : ways)
    {
        for (const bool marker : {false, true})
        {
            SCOPED_TRACE(std::string(way.m_Name) + (marker ? ", the marker standing" : ", no marker"));
            WriterUnit unit;
            CWriteTestRecord record(&unit.m_Factory);
            ASSERT_EQ(0, record.Write(2));
            ASSERT_EQ(0, GiveInPlaceMarks(unit.m_Tree.Path("persisted")));
            if (marker)
            {
                unit.m_Tree.WriteFile(std::string("persisted/") + RECORDS_AHEAD_MARKER, "");
            }
            struct stat before;
            ASSERT_EQ(0, ::lstat(unit.m_Tree.Path(PERSISTED).c_str(), &before));
            ASSERT_TRUE(CarriesInPlaceMark(before));
            EXPECT_EQ(0, way.m_Write(record));
            struct stat after;
            ASSERT_EQ(0, ::lstat(unit.m_Tree.Path(PERSISTED).c_str(), &after));
            EXPECT_EQ(before.st_ino, after.st_ino) << "not written in place";
            EXPECT_EQ(!marker, CarriesInPlaceMark(after));
            EXPECT_EQ(7, unit.Read(PERSISTED)[CWriteTestRecord::PAYLOAD]);
        }
    }
}

// A persisted record's write holds its lock for its bytes only: while it
// syncs them, another task reads the record (the new image, never -140) or
// writes it. (That the write is durable once it returns, the power-cut
// table above shows.)
TEST(RecordWriteLockTest, OthersReadAndWriteTheRecordWhileADurableWriteSyncs)
{
    enum Outcome_T
    {
        DONE = 0,
        REFUSED = 1,  // -140: the lock was still held
        WRONG = 2
    };
    const struct
    {
        const char* m_Name;
        std::function<int()> m_Other;  // in another process, during the sync
        uint8_t m_Final;                            // payload byte after both
    } rows[] = {
        {"a reader",
         [] {
             vxtest::RecordingFactory factory;
             CWriteTestRecord reader(&factory);
             const KoraEventCode_T result = reader.m_Record.readDB();
             return result == FILE_ACCESS_DENIED ? REFUSED
                    : result == 0 && reader.m_Record.Image()[CWriteTestRecord::PAYLOAD] == 5 ? DONE
                                                                                            : WRONG;
         },
         5},
        {"a writer",
         [] {
             vxtest::RecordingFactory factory;
             const KoraEventCode_T result = CWriteTestRecord(&factory).Write(6);
             return result == FILE_ACCESS_DENIED ? REFUSED : result == 0 ? DONE : WRONG;
         },
         6},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriterUnit unit;
        CWriteTestRecord record(&unit.m_Factory);
        // Written once: a record still made from its defaults is replaced
        // whole, synced before it takes its name.
        ASSERT_EQ(0, record.Write(4));
        std::vector<int> others;
        unit.m_Factory.CallBeforeWriterSync([&row, &others] { others.push_back(vxtest::RunInChild(row.m_Other)); });
        vxtest::StdoutCapture quiet;  // a refused child's "locked by" line
        EXPECT_EQ(0, record.Write(5));
        quiet.Stop();
        EXPECT_EQ(std::vector<int>{DONE}, others);
        const std::string now = unit.Read(PERSISTED);
        ASSERT_EQ(CWriteTestRecord::MESSAGE_SIZE, now.size());
        EXPECT_EQ(std::string(CWriteTestRecord::MESSAGE_SIZE - CWriteTestRecord::PAYLOAD, static_cast<char>(row.m_Final)),
                  now.substr(CWriteTestRecord::PAYLOAD));
    }
}

// While the restore marker stands a persisted record is replaced whole,
// and the flash's syncs may take long: its readers, fresh ones and those
// keeping a descriptor of the old file, read it without meeting the
// writer's lock while the writer waits for the flash, before it renames
// (the old image) and after (the new).
TEST(RecordWriteLockTest, ReadersOfARecordBeingReplacedNeverWaitForTheFlash)
{
    const std::string unavailable = vxtest::Flash::Unavailable();
    if (!unavailable.empty())
    {
        GTEST_SKIP() << unavailable;
    }
    const struct
    {
        const char* m_Name;
        const char* m_HeldAfter;  // the writer's last operation the flash lets through
        uint8_t m_Read;           // the payload every reader reads meanwhile
    } rows[] = {
        {"the replacement written, not yet synced", "write /system/\\.WriteTest\\.bin\\.[0-9A-Za-z]+ .*", 4},
        {"the replacement renamed, its directory not yet synced",
         "rename /system/\\.WriteTest\\.bin\\.[0-9A-Za-z]+ /system/WriteTest\\.bin", 5},
    };
    const struct
    {
        const char* m_Name;
        bool m_Update;  // under one lock from the read (else a whole write)
    } ways[] = {{"written", false}, {"updated", true}};
    WriterUnit unit;
    unit.m_Tree.MakeDir("backing/system");
    vxtest::Flash flash;
    ASSERT_EQ("", flash.Mount(unit.m_Tree.Path("backing"), unit.m_Tree.MakeDir("persisted")));
    for (const auto& way : ways)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(row.m_Name) + ", " + way.m_Name);
            CWriteTestRecord record(&unit.m_Factory);
            ASSERT_EQ(0, record.Write(4));
            unit.m_Tree.WriteFile(std::string("persisted/") + RECORDS_AHEAD_MARKER, "");
            ASSERT_EQ(0, record.m_Record.readDB());  // its descriptor kept
            ASSERT_EQ("", flash.Sync());
            ASSERT_EQ("", flash.FreezeAtMatch(1, row.m_HeldAfter));
            const pid_t writer = ::fork();
            ASSERT_LE(0, writer);
            if (writer == 0)
            {
                vxtest::RecordingFactory factory;
                CWriteTestRecord writer(&factory);
                ::_exit((way.m_Update ? writer.Update(5) : writer.Write(5)) == 0 ? 0 : 1);
            }
            bool held = false;
            for (int waited = 0; !held && waited < 60000; waited += 10)
            {
                held = flash.HeldOperations() > 0;
                if (!held)
                {
                    ::usleep(10000);
                }
            }
            EXPECT_TRUE(held) << "the writer never reached the flash's hold after \"" << row.m_HeldAfter << "\"";
            const int fresh = vxtest::RunInChild([&row] {
                vxtest::RecordingFactory factory;
                CWriteTestRecord reader(&factory);
                const KoraEventCode_T result = reader.m_Record.readDB();
                return result == FILE_ACCESS_DENIED ? 2 : result != 0 ? 3
                       : reader.m_Record.Image()[CWriteTestRecord::PAYLOAD] != row.m_Read ? 4 : 0;
            });
            EXPECT_EQ(0, fresh) << "a fresh reader: 2 refused by the lock, 3 failed, 4 another image";
            vxtest::StdoutCapture quiet;  // a refused reader's "locked by" line
            const KoraEventCode_T kept = record.m_Record.readDB();
            quiet.Stop();
            EXPECT_EQ(0, kept) << "the reader that kept its descriptor";
            EXPECT_EQ(row.m_Read, record.m_Record.Image()[CWriteTestRecord::PAYLOAD]);
            ::kill(writer, SIGKILL);
            ASSERT_EQ("", flash.Cut(vxtest::Flash::CUT_KEEP, 0));
            int status = 0;
            ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
            ::unlink(unit.m_Tree.Path(std::string("persisted/") + RECORDS_AHEAD_MARKER).c_str());
        }
    }
    KeptDescriptors::CloseAll();
}

// An update that shares its lock with readers while its replacement syncs
// takes it whole again once they let it go, though a reader that came
// meanwhile holds it longer than a moment: the change is stored. A reader
// that holds it past the update's wait has the update give the write up as
// a lock met at the start is (-140, said), the record as it was and no
// copy left, for its caller to make the write again. A reader holds the
// lock from another process, taken while the flash holds the update's sync.
TEST(RecordWriteLockTest, AnUpdateRetakesItsLockFromAReaderThatCameWhileItsReplacementSynced)
{
    const std::string unavailable = vxtest::Flash::Unavailable();
    if (!unavailable.empty())
    {
        GTEST_SKIP() << unavailable;
    }
    enum Outcome_T
    {
        STORED = 0,
        GIVEN_UP = 2,  // -140, and said so
        OTHER = 3
    };
    const struct
    {
        const char* m_Name;
        bool m_LetsGo;  // once the update waited past a moment (else only after its end)
        int m_Outcome;
        uint8_t m_Found;  // the payload after
    } rows[] = {
        {"a reader that lets go once the update waited past a moment", true, STORED, 5},
        {"a reader that holds the lock past the update's wait", false, GIVEN_UP, 4},
    };
    WriterUnit unit;
    unit.m_Tree.MakeDir("backing/system");
    vxtest::Flash flash;
    ASSERT_EQ("", flash.Mount(unit.m_Tree.Path("backing"), unit.m_Tree.MakeDir("persisted")));
    const std::string marker = std::string("persisted/") + RECORDS_AHEAD_MARKER;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        {
            CWriteTestRecord record(&unit.m_Factory);
            ASSERT_EQ(0, record.Write(4));
        }
        unit.m_Tree.WriteFile(marker, "");  // the update replaces the record whole
        ASSERT_EQ("", flash.Sync());
        ASSERT_EQ("", flash.FreezeAtMatch(1, "write /system/\\.WriteTest\\.bin\\.[0-9A-Za-z]+ .*"));
        int waited[2];
        int go[2];
        ASSERT_EQ(0, ::pipe(waited));
        ASSERT_EQ(0, ::pipe(go));
        const pid_t writer = ::fork();
        ASSERT_LE(0, writer);
        if (writer == 0)
        {
            ::close(waited[0]);
            ::close(go[1]);
            // Past a moment of waiting, the parent is told, and this waits
            // for its answer (which no pause counts).
            unsigned int pausedUs = 0;
            bool told = false;
            CRecordLockWait::SetPauseForTests([&](unsigned int Us) {
                pausedUs += Us;
                if (!told && pausedUs > CRecordLockWait::MOMENT_MS * 1000u)
                {
                    told = true;
                    char byte = 'w';
                    char answer = 0;
                    if (::write(waited[1], &byte, 1) != 1 || ::read(go[0], &answer, 1) != 1)
                    {
                        ::_exit(OTHER);
                    }
                }
            });
            vxtest::RecordingFactory factory;
            const KoraEventCode_T result = CWriteTestRecord(&factory).Update(5);
            const bool said = factory.HasEvent(FILE_ACCESS_DENIED,
                                               "Gave the write up, the record left as it was: readers held its lock "
                                               "for more than 1000 ms once its replacement was synced");
            ::_exit(result == 0 ? STORED : result == FILE_ACCESS_DENIED && said ? GIVEN_UP : OTHER);
        }
        ::close(waited[1]);
        ::close(go[0]);
        vxtest::ProgressDeadline reached;
        const bool held = reached.Await([&flash]() { return flash.HeldOperations() > 0; });
        EXPECT_TRUE(held) << "the update never reached the flash's hold of its replacement's sync: "
                          << reached.Describe();
        std::unique_ptr<vxtest::LockHolder> reader(
            new vxtest::LockHolder(unit.m_Tree.Path(PERSISTED), vxtest::LockHolder::READ_LOCK));
        EXPECT_TRUE(reader->Held()) << "the update kept readers out while its replacement synced";
        ASSERT_EQ("", flash.Thaw());
        struct pollfd told = {waited[0], POLLIN, 0};
        vxtest::ProgressDeadline word;
        int ready = 0;
        while (ready == 0 && !word.Passed())
        {
            ready = ::poll(&told, 1, word.RemainingMs(100));
        }
        char byte = 0;
        const bool waitedPast = ready == 1 && ::read(waited[0], &byte, 1) == 1;
        EXPECT_TRUE(waitedPast) << (ready == 1 ? "the update ended within a moment of waiting for the reader"
                                               : "no word of the update: " + word.Describe());
        if (row.m_LetsGo)
        {
            reader.reset();
        }
        const char answer = 'g';
        if (waitedPast)
        {
            EXPECT_EQ(1, ::write(go[1], &answer, 1));
        }
        int status = 0;
        ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
        reader.reset();
        ::close(waited[0]);
        ::close(go[1]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(row.m_Outcome, WEXITSTATUS(status)) << "0 stored, 2 given up as a lock met, 3 another outcome";
        const std::string now = unit.Read(PERSISTED);
        ASSERT_EQ(CWriteTestRecord::MESSAGE_SIZE, now.size());
        EXPECT_EQ(std::string::npos, now.find_first_not_of(static_cast<char>(row.m_Found), CWriteTestRecord::PAYLOAD))
            << "a payload of " << static_cast<int>(now[CWriteTestRecord::PAYLOAD]);
        EXPECT_EQ((std::map<std::string, char>{{"WriteTest.bin", 'f'}}),
                  vxtest::EntryKinds(unit.m_Tree.Path("persisted/system")))
            << "a copy left behind";
        ::unlink(unit.m_Tree.Path(marker).c_str());
    }
    KeptDescriptors::CloseAll();
}

// A second name planted for a record file is never written through: the
// writer is refused and says so, the other name keeps what it held.
TEST(RecordPlantedPathTest, AHardLinkAtARecordPathIsNeverWrittenThrough)
{
    struct Row
    {
        const char* m_Name;
        const char* m_File;
        const char* m_Function;
        std::function<KoraEventCode_T(WriterUnit&)> m_Write;
    } rows[] = {
        {"writeDB", PERSISTED, "CWriteTestRecord::writeDB",
         [](WriterUnit& U) { return CWriteTestRecord(&U.m_Factory).Write(5); }},
        {"an update in place", PERSISTED, "CWriteTestRecord::UpdateLocked",
         [](WriterUnit& U) { return CWriteTestRecord(&U.m_Factory).Update(5); }},
        {"a text record", TEXT, "CTextTest::writeDB()",
         [](WriterUnit& U) {
             return CTextRecordFile(&U.m_Factory, "CTextTest", "Text.txt").Write([](CTextRecordWriter& Writer) {
                 Writer.AppendText("newer\n");
             });
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriterUnit unit;
        if (std::string(row.m_File) == PERSISTED)
        {
            CWriteTestRecord(&unit.m_Factory).Write(2);
        }
        else
        {
            unit.m_Tree.WriteFile(row.m_File, "older\n");
        }
        const std::string before = unit.Read(row.m_File);
        const std::string other = unit.m_Tree.Path("other");
        ASSERT_EQ(0, ::link(unit.m_Tree.Path(row.m_File).c_str(), other.c_str()));
        unit.m_Factory.ClearEvents();

        EXPECT_EQ(EMLINK, row.m_Write(unit));

        EXPECT_EQ(before, unit.Read("other"));
        EXPECT_EQ(before, unit.Read(row.m_File));
        EXPECT_TRUE(unit.m_Factory.HasEvent(3, EMLINK, row.m_Function, "Record file has other hard links, refused"));
    }
}

// While the unit's serial number is unknown a writer first looks whether
// the file is another unit's kept record: a FIFO there is never read (its
// writer's bytes are not taken), the write is refused as a planted path.
TEST(RecordPlantedPathTest, TheKeptFileCheckNeverReadsAFifo)
{
    WriterUnit unit;
    unit.m_Env.Unset("EMBEDDED_SERIAL_NUMBER_OVERRIDE");
    const std::string path = unit.m_Tree.Path(PERSISTED);
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, writer);
    // Another unit's whole image waits in the FIFO.
    const dbtest::Bytes_T image = dbtest::Concat(dbtest::Header(0x00270108, CWriteTestRecord::MESSAGE_SIZE,
                                                                 dbtest::FOREIGN_SERIAL),
                                                 dbtest::Bytes_T(CWriteTestRecord::MESSAGE_SIZE - 16, 0));
    ASSERT_EQ(static_cast<ssize_t>(image.size()), ::write(writer, image.data(), image.size()));
    {
        vxtest::StdoutCapture quiet;
        CWriteTestRecord record(&unit.m_Factory);
        unit.m_Factory.ClearEvents();
        EXPECT_EQ(EINVAL, record.Write(9));
    }
    EXPECT_TRUE(unit.m_Factory.HasEvent(3, EINVAL, "CWriteTestRecord::writeDB",
                                        "Record file is a link or not a regular file, refused"));
    int waiting = 0;
    ASSERT_EQ(0, ::ioctl(writer, FIONREAD, &waiting));
    EXPECT_EQ(static_cast<int>(image.size()), waiting) << "the FIFO was read";
    ::close(writer);
}

}
