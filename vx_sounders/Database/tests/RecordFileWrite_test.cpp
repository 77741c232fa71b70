// The record writers through the file layer: a persisted record and a
// record in memory, binary and text, made, rewritten and updated in place,
// with each operation failing at every N (a short write followed by ENOSPC
// among them) and with the power cut at every step; and what a planted
// hard link or FIFO at a record path gets.

#include "DatabaseErrorStatusMessage.h"
#include "FileFaults.h"
#include "RecordFile.h"
#include "RecordFileWrite.h"
#include "RecordFixtures.h"
#include "RecordingFactory.h"
#include "TestSupport.h"
#include "TextRecordFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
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

// A unit's record directories in a tree of its own.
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

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// One record writer: Prepare lays out the file as it was (and the record
// objects that know it), Act writes, Old and New are the file's two whole
// states ("<missing>" for none).
struct RecordWriterRow
{
    const char* m_Name;
    const char* m_File;
    std::function<void(WriterUnit&)> m_Prepare;
    std::function<void(WriterUnit&)> m_Act;
};

void PrintTo(const RecordWriterRow& Row, std::ostream* Out)
{
    *Out << Row.m_Name;
}

std::string TextOf(char Letter, size_t Length)
{
    return std::string(Length, Letter) + "\n";
}

// The text record, kept between Prepare and Act: written once by the same
// object (its text known) or laid by another writer (read back first).
std::shared_ptr<CTextRecordFile> g_Text;

void WriteText(const std::string& Text)
{
    g_Text->Write([&Text](CTextRecordWriter& Writer) { Writer.AppendText(Text); });
}

std::vector<RecordWriterRow> RecordWriters()
{
    return {
        {"a persisted record rewritten", PERSISTED, [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Write(2); },
         [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Write(3); }},
        {"a persisted record made", PERSISTED, [](WriterUnit&) {},
         [](WriterUnit& U) { CWriteTestRecord record(&U.m_Factory); }},
        {"a persisted record updated in place", PERSISTED,
         [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Write(2); },
         [](WriterUnit& U) { CWriteTestRecord(&U.m_Factory).Update(3); }},
        {"a record in memory updated in place", IN_MEMORY,
         [](WriterUnit& U) { CDatabaseErrorStatusMessage(&U.m_Factory).SetErrorStatus(0x4u); },
         [](WriterUnit& U) { CDatabaseErrorStatusMessage(&U.m_Factory).UpdateErrorStatus(0x8u, 0u); }},
        {"a text record laid by another, rewritten longer", TEXT,
         [](WriterUnit& U) {
             U.m_Tree.WriteFile(TEXT, TextOf('o', 3000));
             g_Text = std::make_shared<CTextRecordFile>(&U.m_Factory, "CTextTest", "Text.txt");
         },
         [](WriterUnit&) { WriteText(TextOf('n', 9000)); }},
        {"a text record of its own, rewritten shorter", TEXT,
         [](WriterUnit& U) {
             g_Text = std::make_shared<CTextRecordFile>(&U.m_Factory, "CTextTest", "Text.txt");
             WriteText(TextOf('o', 9000));
         },
         [](WriterUnit&) { WriteText(TextOf('n', 3000)); }},
    };
}

// The file as it is before Act and after it without a fault.
struct States
{
    std::string m_Old;
    std::string m_New;
};

States StatesOf(const RecordWriterRow& Row)
{
    WriterUnit unit;
    Row.m_Prepare(unit);
    States states;
    states.m_Old = unit.Read(Row.m_File);
    Row.m_Act(unit);
    states.m_New = unit.Read(Row.m_File);
    g_Text.reset();
    return states;
}

class RecordWriteFaults : public ::testing::TestWithParam<RecordWriterRow>
{
protected:
    void TearDown() override
    {
        FileFaults::Disarm();
        g_Text.reset();
    }
};

struct RecordFaultRow
{
    const char* m_Name;
    FileFaults::Operation_T m_Operation;
    bool m_Short;
};

const RecordFaultRow RECORD_FAULTS[] = {
    {"open", FileFaults::OPEN, false},           {"write", FileFaults::WRITE, false},
    {"short write", FileFaults::WRITE, true},    {"fsync", FileFaults::FSYNC, false},
    {"reservation", FileFaults::FALLOCATE, false}, {"directory fsync", FileFaults::DIRSYNC, false},
};

TEST_P(RecordWriteFaults, EveryFailingStepLeavesTheOldFileOrTheNewWhole)
{
    const RecordWriterRow& row = GetParam();
    const States states = StatesOf(row);
    ASSERT_NE(states.m_Old, states.m_New);
    for (const RecordFaultRow& fault : RECORD_FAULTS)
    {
        for (const int error : {ENOSPC, EIO, EFBIG})
        {
            for (unsigned nth = 1;; ++nth)
            {
                ASSERT_LT(nth, 50u) << fault.m_Name << " never got through";
                WriterUnit unit;
                row.m_Prepare(unit);
                if (fault.m_Short)
                {
                    FileFaults::ArmShortWrite(nth, error);
                }
                else
                {
                    FileFaults::Arm(fault.m_Operation, nth, error);
                }
                row.m_Act(unit);
                const bool fired = FileFaults::Fired();
                FileFaults::Disarm();
                const std::string now = unit.Read(row.m_File);
                const std::string where = std::string(fault.m_Name) + " " + std::to_string(nth) + " failing with " +
                                          std::strerror(error);
                EXPECT_TRUE(now == states.m_New || (fired && now == states.m_Old))
                    << where << ": the file holds " << now.size() << " bytes";
                const std::string file = row.m_File;
                for (const auto& entry : vxtest::EntryKinds(unit.m_Tree.Path(file.substr(0, file.rfind('/')))))
                {
                    EXPECT_EQ(file.substr(file.rfind('/') + 1), entry.first) << where << ": beside the record";
                }
                if (fired)
                {
                    row.m_Act(unit);
                    EXPECT_EQ(states.m_New, unit.Read(row.m_File)) << where << ": the next write";
                }
                g_Text.reset();
                if (!fired)
                {
                    break;
                }
            }
        }
    }
}

// Runs Act in a child with the power cut at Step (0: right after Act
// returns); the child's exit status.
int CutRecordWriter(const RecordWriterRow& Row, WriterUnit& Unit, unsigned Step)
{
    const std::string spare = Unit.m_Tree.Path("spare");
    const int status = vxtest::RunInChild([&] {
        FileFaults::ArmPowerCut(Step == 0 ? 1000 : Step);
        Row.m_Act(Unit);
        if (Step == 0)
        {
            FileFaults::ArmPowerCut(1);
        }
        FileFaults::Unlink(spare.c_str());
        return 0;
    });
    g_Text.reset();
    return status;
}

// A cut at every step of the writer: the next start finds the record old
// or new, whole; a persisted record that was written is new after a cut.
TEST_P(RecordWriteFaults, APowerCutLeavesTheOldFileOrTheNewWhole)
{
    const RecordWriterRow& row = GetParam();
    const States states = StatesOf(row);
    for (unsigned step = 1;; ++step)
    {
        ASSERT_LT(step, 50u) << "the writer never got through";
        WriterUnit unit;
        row.m_Prepare(unit);
        const int status = CutRecordWriter(row, unit, step);
        const std::string now = unit.Read(row.m_File);
        EXPECT_TRUE(now == states.m_Old || now == states.m_New) << "cut at " << step << ": " << now.size() << " bytes";
        if (status == 0)
        {
            break;
        }
        ASSERT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status) << "cut at " << step;
    }
    if (std::string(row.m_File) == PERSISTED)
    {
        WriterUnit unit;
        row.m_Prepare(unit);
        EXPECT_EQ(FileFaults::POWER_CUT_EXIT_CODE, CutRecordWriter(row, unit, 0));
        EXPECT_EQ(states.m_New, unit.Read(row.m_File)) << "a persisted record written is lost at a cut";
    }
}

std::string RecordWriterName(const ::testing::TestParamInfo<RecordWriterRow>& Info)
{
    std::string name;
    for (const char* c = Info.param.m_Name; *c != '\0'; ++c)
    {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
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
