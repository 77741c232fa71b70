// The record pattern, run as one table of cases against two records: the
// error-status record and a small record defined here whose layout has
// fields at odd offsets, signed fields and a persisted directory.

#include "DatabaseErrorStatusMessage.h"
#include "RecordFile.h"
#include "RecordFixtures.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using dbtest::Bytes_T;

namespace
{

// ---- a small record built on the shared mechanism ----

class CTestRecordMessage
{
public:
    static constexpr uint32_t MESSAGE_SIZE = 24;
    static constexpr ByteOrder::Field_T<uint8_t> MODE{16};
    static constexpr ByteOrder::Field_T<int16_t> OFFSET{17};  // centimetres, odd offset
    static constexpr ByteOrder::Field_T<int32_t> DEPTH{19};   // centimetres, 0x80000000 = no depth
    static constexpr ByteOrder::Field_T<uint8_t> FLAGS{23};
    static_assert(FLAGS.End() == MESSAGE_SIZE, "layout fills the image");

    static const RecordDescription_T DESCRIPTION;

    explicit CTestRecordMessage(IOSSFactory* Factory)
        : m_Record(Factory, DESCRIPTION, "TestRecord.bin", [this]() { SetPayloadDefaults(); })
    {
        m_Record.ReadOrCreate();
    }

    KoraEventCode_T GetErrorCode() const { return m_Record.GetErrorCode(); }
    unsigned MessageSize_Bytes() const { return m_Record.MessageSize_Bytes(); }
    const char* GetDBFilePath() const { return m_Record.GetDBFilePath(); }
    KoraEventCode_T readDB() { return m_Record.readDB(); }
    KoraEventCode_T writeDB() { return m_Record.writeDB(); }
    KoraEventCode_T CheckForFile() { return m_Record.CheckForFile(); }
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.DecodeMessage(Buffer); }
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.EncodeMessage(Buffer); }
    uint32_t GetUnitSerialNumber() { return m_Record.GetUnitSerialNumber(); }
    const uint8_t* GetMessageImage() const { return m_Record.Image(); }

    void SetMode(uint8_t Value) { m_Record.Set(MODE, Value); }
    void SetOffset(int16_t Value) { m_Record.Set(OFFSET, Value); }
    void SetDepth(int32_t Value) { m_Record.Set(DEPTH, Value); }
    void SetFlags(uint8_t Value) { m_Record.Set(FLAGS, Value); }

private:
    void SetPayloadDefaults()
    {
        m_Record.Set(MODE, 7);
        m_Record.Set(OFFSET, -300);
        m_Record.Set(DEPTH, INT32_MIN);
        m_Record.Set(FLAGS, 0xAB);
    }

    CRecordFile m_Record;
};

const RecordDescription_T CTestRecordMessage::DESCRIPTION = {
    "CTestRecordMessage",     RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, MESSAGE_SIZE, "DATABASE_DIR_SYSTEM_DATA",
    RECORD_CHECKS_VERSION_AND_SERIAL, RECORD_MISSING_WRITE_DEFAULTS, true,
};

// ---- what the table needs to know of each record ----

Bytes_T Header(uint32_t Id, uint32_t Size, uint32_t Serial)
{
    Bytes_T bytes(RUVED4_HEADER_SIZE);
    Ruved4MessageHeader_T header = {Id, Size, 116, Serial};
    EncodeRuved4Header(header, bytes.data(), bytes.size());
    return bytes;
}

Bytes_T Concat(Bytes_T A, const Bytes_T& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

struct ErrorStatusTraits
{
    typedef CDatabaseErrorStatusMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseErrorStatusMessage";
    static constexpr const char* FILE = "nonpersisted/ErrorStatus.bin";
    static constexpr uint32_t SIZE = 20;

    static Bytes_T DefaultImage(uint32_t Serial)
    {
        return Concat(Header(0x0027010D, SIZE, Serial), {0, 0, 0, 0});
    }
    static KoraEventCode_T WriteMarker(Record& R) { return R.SetErrorStatus(0x5A5A0001u); }
};

struct TestRecordTraits
{
    typedef CTestRecordMessage Record;
    static constexpr const char* CLASS_NAME = "CTestRecordMessage";
    static constexpr const char* FILE = "persisted/system/TestRecord.bin";
    static constexpr uint32_t SIZE = 24;

    static Bytes_T DefaultImage(uint32_t Serial)
    {
        return Concat(Header(0x00270108, SIZE, Serial), {0x07, 0xD4, 0xFE, 0x00, 0x00, 0x00, 0x80, 0xAB});
    }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.SetMode(3);
        R.SetOffset(1234);
        R.SetDepth(56789);
        R.SetFlags(1);
        return R.writeDB();
    }
};

// ---- the table ----

enum Operation_T
{
    OP_CONSTRUCT_AFRESH,        // file removed, a new object made
    OP_READ,
    OP_READ_THEN_WRITE,
    OP_READ_UNDER_WRITE_LOCK,   // another process holds a write lock
    OP_READ_UNDER_READ_LOCK,    // another process holds a read lock
    OP_WRITE_UNDER_WRITE_LOCK,
    OP_DECODE,                  // the fixture bytes as a received message
    OP_ENCODE,
    OP_ENCODE_SMALL_BUFFER      // capacity N - 1
};

enum FileAfter_T
{
    FILE_REMOVED,
    FILE_IS_FIXTURE,    // untouched
    FILE_IS_MARKER,     // what the record wrote before the case
    FILE_IS_ALTERNATE,  // exactly the N bytes of the alternate image
    FILE_IS_DEFAULTS
};

enum ImageAfter_T
{
    IMAGE_IS_MARKER,
    IMAGE_IS_ALTERNATE,
    IMAGE_IS_DEFAULTS
};

struct ExpectedEvent
{
    int m_Level;
    int m_Code;
    std::string m_FunctionEnding;
    std::string m_Text;
};

typedef Bytes_T (*Fixture_T)(const Bytes_T& Good);

Bytes_T Unchanged(const Bytes_T& Good)
{
    return Good;
}

struct PatternCase
{
    const char* m_Name;
    bool m_OwnSerialUnknown;
    Fixture_T m_Fixture;  // applied to the alternate image; null: the marker file stays
    Operation_T m_Operation;
    KoraEventCode_T m_Result;
    FileAfter_T m_File;
    ImageAfter_T m_Image;
    std::vector<ExpectedEvent> m_Events;
};

const std::string OWN = dbtest::OWN_SERIAL_TEXT;
const std::string FOREIGN = dbtest::FOREIGN_SERIAL_TEXT;

const std::vector<ExpectedEvent> SHORT_FILE_EVENTS = {
    {3, 0, "::readDB", "Failed to read contents"},
    {3, 0, "::readDB", "Removing File Possible Old Version Of Zuzad 4 "},
};

const PatternCase PATTERN_CASES[] = {
    {"fresh file holds the defaults, exact bytes", false, nullptr, OP_CONSTRUCT_AFRESH, 0, FILE_IS_DEFAULTS,
     IMAGE_IS_DEFAULTS, {}},
    {"file longer than N is accepted, then cut to N", false, dbtest::LongFile, OP_READ_THEN_WRITE, 0,
     FILE_IS_ALTERNATE, IMAGE_IS_ALTERNATE, {}},
    {"short file is refused and removed", false, dbtest::ShortFile, OP_READ, -141, FILE_REMOVED, IMAGE_IS_MARKER,
     SHORT_FILE_EVENTS},
    {"empty file is refused and removed", false, dbtest::EmptyFile, OP_READ, -141, FILE_REMOVED, IMAGE_IS_MARKER,
     SHORT_FILE_EVENTS},
    {"version 115 is refused and removed", false, dbtest::WrongVersionFile, OP_READ, 0, FILE_REMOVED,
     IMAGE_IS_MARKER, {{3, 0, "::ConfirmRuved4Version", "Old Zuzad 4 found V115 expected V116"}}},
    {"foreign serial number is refused and removed", false, dbtest::ForeignSerialFile, OP_READ, 0, FILE_REMOVED,
     IMAGE_IS_MARKER,
     {{3, 0, "::ConfirmRuved4Version", "Serial Number Mismatch found" + FOREIGN + " expected " + OWN}}},
    {"foreign serial number while own is unknown: refused, file kept", true, dbtest::ForeignSerialFile, OP_READ,
     0, FILE_IS_FIXTURE, IMAGE_IS_MARKER,
     {{3, 0, "::ConfirmRuved4Version", "Serial Number Mismatch found" + FOREIGN + " expected 0"},
      {4, 0, "::ConfirmRuved4Version", "Unit serial number unknown, file kept"}}},
    {"wrong version while own serial is unknown is still removed", true, dbtest::WrongVersionFile, OP_READ, 0,
     FILE_REMOVED, IMAGE_IS_MARKER, {{3, 0, "::ConfirmRuved4Version", "Old Zuzad 4 found V115 expected V116"}}},
    {"reader meeting another process's write lock", false, nullptr, OP_READ_UNDER_WRITE_LOCK, -140,
     FILE_IS_MARKER, IMAGE_IS_MARKER, {}},
    {"reader beside another process's read lock", false, Unchanged, OP_READ_UNDER_READ_LOCK, 0, FILE_IS_ALTERNATE,
     IMAGE_IS_ALTERNATE, {}},
    {"writer meeting another process's write lock", false, nullptr, OP_WRITE_UNDER_WRITE_LOCK, -140,
     FILE_IS_MARKER, IMAGE_IS_MARKER, {}},
    {"received message one byte short gives 7, changes nothing", false, dbtest::ShortFile, OP_DECODE, 7,
     FILE_IS_MARKER, IMAGE_IS_MARKER, {}},
    {"received message longer than N: first N stored", false, dbtest::LongFile, OP_DECODE, 0, FILE_IS_ALTERNATE,
     IMAGE_IS_ALTERNATE, {}},
    {"received message with another unit's serial number", false, dbtest::ForeignSerialFile, OP_DECODE, 7,
     FILE_IS_MARKER, IMAGE_IS_MARKER,
     {{3, 0, "::DecodeMessage",
       "Error in incoming message exp SN " + OWN + " got  " + FOREIGN + "exp S4V 116 got  116"}}},
    {"received message of version 115", false, dbtest::WrongVersionFile, OP_DECODE, 7, FILE_IS_MARKER,
     IMAGE_IS_MARKER,
     {{3, 0, "::DecodeMessage", "Error in incoming message exp SN " + OWN + " got  " + OWN + "exp S4V 116 got  115"}}},
    {"encode sends the file's image", false, Unchanged, OP_ENCODE, 0, FILE_IS_ALTERNATE, IMAGE_IS_ALTERNATE, {}},
    {"encode into a buffer below N gives -113, buffer untouched", false, nullptr, OP_ENCODE_SMALL_BUFFER, -113,
     FILE_IS_MARKER, IMAGE_IS_MARKER, {}},
};

Bytes_T ReadBytes(const vxtest::TempTree& Tree, const char* Relative)
{
    return dbtest::AsBytes(Tree.ReadFile(Relative));
}

template <typename Traits>
Bytes_T ImageOf(const typename Traits::Record& R)
{
    return Bytes_T(R.GetMessageImage(), R.GetMessageImage() + Traits::SIZE);
}

template <typename Traits>
void RunCase(const PatternCase& Case)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", Case.m_OwnSerialUnknown ? "0" : dbtest::OWN_SERIAL_TEXT);
    const uint32_t own = Case.m_OwnSerialUnknown ? 0 : dbtest::OWN_SERIAL;
    vxtest::RecordingFactory factory;

    typename Traits::Record record(&factory);
    ASSERT_EQ(0, record.GetErrorCode());
    ASSERT_EQ(tree.Path(Traits::FILE), record.GetDBFilePath());
    ASSERT_EQ(Traits::SIZE, record.MessageSize_Bytes());
    const Bytes_T defaults = Traits::DefaultImage(own);
    ASSERT_EQ(defaults, ReadBytes(tree, Traits::FILE));
    ASSERT_EQ(0, Traits::WriteMarker(record));
    const Bytes_T marker = ReadBytes(tree, Traits::FILE);
    ASSERT_EQ(Traits::SIZE, marker.size());
    ASSERT_EQ(marker, ImageOf<Traits>(record));
    const Bytes_T alternate = dbtest::AlternatePayload(marker);
    ASSERT_NE(marker, alternate);

    Bytes_T fixture = marker;
    if (Case.m_Fixture != nullptr)
    {
        fixture = Case.m_Fixture(alternate);
        if (Case.m_Operation != OP_DECODE)
        {
            tree.WriteFile(Traits::FILE, dbtest::AsString(fixture));
        }
    }
    factory.ClearEvents();

    KoraEventCode_T result = 0;
    switch (Case.m_Operation)
    {
    case OP_CONSTRUCT_AFRESH:
    {
        ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));
        typename Traits::Record fresh(&factory);
        result = fresh.GetErrorCode();
        EXPECT_EQ(defaults, ImageOf<Traits>(fresh));
        break;
    }
    case OP_READ:
        result = record.readDB();
        break;
    case OP_READ_THEN_WRITE:
        result = record.readDB();
        EXPECT_EQ(0, record.writeDB());
        break;
    case OP_READ_UNDER_WRITE_LOCK:
    case OP_READ_UNDER_READ_LOCK:
    case OP_WRITE_UNDER_WRITE_LOCK:
    {
        vxtest::LockHolder holder(record.GetDBFilePath(), Case.m_Operation == OP_READ_UNDER_READ_LOCK
                                                              ? vxtest::LockHolder::READ_LOCK
                                                              : vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        result = Case.m_Operation == OP_WRITE_UNDER_WRITE_LOCK ? record.writeDB() : record.readDB();
        break;
    }
    case OP_DECODE:
    {
        Buffer_Bytes_T message(fixture.data(), fixture.size());
        result = record.DecodeMessage(&message);
        break;
    }
    case OP_ENCODE:
    {
        Bytes_T out(1400, 0xEE);
        Buffer_Bytes_T buffer(out.data(), out.size());
        result = record.EncodeMessage(&buffer);
        EXPECT_EQ(Traits::SIZE, buffer.size());
        EXPECT_EQ(alternate, Bytes_T(out.begin(), out.begin() + Traits::SIZE));
        EXPECT_EQ(0xEE, out[Traits::SIZE]);
        break;
    }
    case OP_ENCODE_SMALL_BUFFER:
    {
        Bytes_T out(Traits::SIZE - 1, 0xEE);
        Buffer_Bytes_T buffer(out.data(), out.size());
        buffer.size(5);
        result = record.EncodeMessage(&buffer);
        EXPECT_EQ(5u, buffer.size());
        EXPECT_EQ(Bytes_T(Traits::SIZE - 1, 0xEE), out);
        break;
    }
    }
    EXPECT_EQ(Case.m_Result, result);

    switch (Case.m_File)
    {
    case FILE_REMOVED:
        EXPECT_FALSE(tree.Exists(Traits::FILE));
        break;
    case FILE_IS_FIXTURE:
        EXPECT_EQ(fixture, ReadBytes(tree, Traits::FILE));
        break;
    case FILE_IS_MARKER:
        EXPECT_EQ(marker, ReadBytes(tree, Traits::FILE));
        break;
    case FILE_IS_ALTERNATE:
        EXPECT_EQ(alternate, ReadBytes(tree, Traits::FILE));
        break;
    case FILE_IS_DEFAULTS:
        EXPECT_EQ(defaults, ReadBytes(tree, Traits::FILE));
        break;
    }
    if (Case.m_Operation != OP_CONSTRUCT_AFRESH)
    {
        const Bytes_T expected =
            Case.m_Image == IMAGE_IS_MARKER ? marker : Case.m_Image == IMAGE_IS_ALTERNATE ? alternate : defaults;
        EXPECT_EQ(expected, ImageOf<Traits>(record));
    }

    const std::vector<vxtest::RecordedEvent> events = factory.Events();
    ASSERT_EQ(Case.m_Events.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ(Case.m_Events[i].m_Level, events[i].Level) << i;
        EXPECT_EQ(Case.m_Events[i].m_Code, events[i].Code) << i;
        EXPECT_EQ(std::string(Traits::CLASS_NAME) + Case.m_Events[i].m_FunctionEnding, events[i].Function) << i;
        EXPECT_EQ(Case.m_Events[i].m_Text, events[i].Text) << i;
    }
}

template <typename Traits>
class RecordPatternTest : public ::testing::Test
{
};

typedef ::testing::Types<ErrorStatusTraits, TestRecordTraits> RecordsUnderTest;
TYPED_TEST_SUITE(RecordPatternTest, RecordsUnderTest);

TYPED_TEST(RecordPatternTest, BehavesAsTheCaseTableSays)
{
    for (const PatternCase& c : PATTERN_CASES)
    {
        SCOPED_TRACE(c.m_Name);
        RunCase<TypeParam>(c);
    }
}

// A write that stops short (here: the file-size limit of the process) must
// not leave new bytes over old ones as an image that passes as valid.
TYPED_TEST(RecordPatternTest, ShortWriteIsReportedAndLeavesAFileTheNextReaderRefuses)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    vxtest::RecordingFactory factory;
    typename TypeParam::Record record(&factory);
    ASSERT_EQ(0, TypeParam::WriteMarker(record));

    pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10, 10};
        int status = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 1;
        vxtest::RecordingFactory childFactory;
        typename TypeParam::Record writer(&childFactory);
        childFactory.ClearEvents();
        if (writer.writeDB() != -142)
        {
            status |= 2;
        }
        const std::vector<vxtest::RecordedEvent> events = childFactory.Events();
        if (events.size() != 1 || events[0].Text != "Failed to write contents" || events[0].Level != 3 ||
            events[0].Function != std::string(TypeParam::CLASS_NAME) + "::writeDB")
        {
            status |= 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));

    struct stat info;
    ASSERT_EQ(0, ::stat(record.GetDBFilePath(), &info));
    EXPECT_EQ(0, info.st_size);
    factory.ClearEvents();
    EXPECT_EQ(-141, record.readDB());
    EXPECT_TRUE(factory.HasEvent(0, "Removing File Possible Old Version Of Zuzad 4 "));
}

TYPED_TEST(RecordPatternTest, WhatTheRecordWritesPassesItsOwnNextRead)
{
    // The image starts with serial number 0 in memory; writing stamps the
    // unit's number, so the file is never refused and recreated in a loop.
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    vxtest::RecordingFactory factory;
    typename TypeParam::Record record(&factory);
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ(0, record.writeDB());
        ASSERT_EQ(0, record.readDB());
    }
    EXPECT_TRUE(factory.Events().empty());
    EXPECT_EQ(TypeParam::DefaultImage(dbtest::OWN_SERIAL), ReadBytes(tree, TypeParam::FILE));
}

// ---- the unit serial number ----

struct OverrideCase
{
    const char* m_Text;
    bool m_Valid;
    uint32_t m_Value;
};

const OverrideCase OVERRIDE_CASES[] = {
    {"12345", true, 12345},
    {"2147483648", true, 0x80000000u},  // bit 31 set: every real serial number
    {"4294967295", true, 0xFFFFFFFFu},
    {"0", true, 0},
    {" 42\t", true, 42},
    {"00000000000012", true, 12},
    {"4294967296", false, 0},
    {"99999999999999999999999", false, 0},
    {"-1", false, 0},
    {"+5", false, 0},
    {"12abc", false, 0},
    {"abc", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"0x10", false, 0},
};

TEST(SerialNumberOverrideTest, AcceptsOnlyUnsigned32BitDecimal)
{
    for (const OverrideCase& c : OVERRIDE_CASES)
    {
        SCOPED_TRACE(c.m_Text);
        uint32_t value = 0xDEADBEEFu;
        EXPECT_EQ(c.m_Valid, ParseSerialNumberOverride(c.m_Text, value));
        EXPECT_EQ(c.m_Valid ? c.m_Value : 0xDEADBEEFu, value);
    }
    uint32_t value = 1;
    EXPECT_FALSE(ParseSerialNumberOverride(nullptr, value));
}

TEST(SerialNumberOverrideTest, RecordUsesTheOverrideAndRefusesBadTextWithALogLine)
{
    if (::access("/tessaline/Config/SerialNumber", F_OK) == 0)
    {
        GTEST_SKIP() << "this host has a unit serial number file; the fallback value is not known";
    }
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    {
        env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", "2147483649");
        vxtest::RecordingFactory factory;
        CTestRecordMessage record(&factory);
        EXPECT_EQ(0x80000001u, record.GetUnitSerialNumber());
        EXPECT_TRUE(factory.Events().empty());
    }
    {
        env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", "4294967296");
        vxtest::RecordingFactory factory;
        CTestRecordMessage record(&factory);
        // Falls back to the serial number file, absent here: unknown.
        EXPECT_EQ(0u, record.GetUnitSerialNumber());
        EXPECT_EQ(0u, record.GetUnitSerialNumber());
        std::vector<vxtest::RecordedEvent> events;
        for (const vxtest::RecordedEvent& event : factory.Events())
        {
            if (event.Function == "CTestRecordMessage::GetUnitSerialNumber")
            {
                events.push_back(event);
            }
        }
        ASSERT_EQ(1u, events.size());  // said once, though fetched again at every use
        EXPECT_EQ(4, events[0].Level);
        EXPECT_EQ("EMBEDDED_SERIAL_NUMBER_OVERRIDE is not an unsigned 32-bit decimal number: \"4294967296\"",
                  events[0].Text);
        // The file written under 2147483649 cannot be judged now: kept.
        EXPECT_TRUE(factory.HasEvent(0, "Serial Number Mismatch found2147483649 expected 0"));
        EXPECT_TRUE(tree.Exists(TestRecordTraits::FILE));
    }
}

TEST(SerialNumberOverrideTest, FileWrittenUnderAnOverrideIsRemovedOnceTheSerialNumberIsKnownDifferently)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", "12345");
    vxtest::RecordingFactory factory;
    {
        CTestRecordMessage first(&factory);
        ASSERT_EQ(0, first.GetErrorCode());
    }
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    factory.ClearEvents();
    CTestRecordMessage second(&factory);
    EXPECT_TRUE(factory.HasEvent(0, "Serial Number Mismatch found12345 expected " + OWN));
    // Removed by the read, recreated with defaults by the next CheckForFile.
    EXPECT_FALSE(tree.Exists(TestRecordTraits::FILE));
    EXPECT_EQ(0, second.readDB());
    EXPECT_EQ(TestRecordTraits::DefaultImage(dbtest::OWN_SERIAL), ReadBytes(tree, TestRecordTraits::FILE));
}

// ---- construction and CheckForFile failures ----

TEST(RecordFileTest, MissingDirectoryIsLoggedAndKeptAsTheErrorCode)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    env.Set("DATABASE_DIR_SYSTEM_DATA", tree.Path("no/such/dir"));
    vxtest::RecordingFactory factory;
    CTestRecordMessage record(&factory);
    EXPECT_EQ(ENOENT, record.GetErrorCode());
    EXPECT_TRUE(factory.HasEvent(ENOENT, "failed to write to DB"));
    EXPECT_EQ(ENOENT, record.CheckForFile());
    EXPECT_EQ(ENOENT, record.readDB());

    // A later success does not clear the kept code.
    tree.MakeDir("no/such/dir");
    EXPECT_EQ(0, record.CheckForFile());
    EXPECT_EQ(ENOENT, record.GetErrorCode());
}

TEST(RecordFileTest, UnsetDirectoryVariableAndUnsafeNamesAreRefused)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    env.Unset("DATABASE_DIR_SYSTEM_DATA");
    vxtest::RecordingFactory factory;
    {
        CTestRecordMessage record(&factory);
        EXPECT_EQ(-106, record.GetErrorCode());
        EXPECT_TRUE(factory.HasEvent(-106, "DATABASE_DIR_SYSTEM_DATA not set"));
        EXPECT_EQ(-106, record.writeDB());
        EXPECT_EQ(-106, record.readDB());
    }
    env.UseTree(tree);
    const char* const badNames[] = {"../escape.bin", "sub/dir.bin", ""};
    for (const char* name : badNames)
    {
        SCOPED_TRACE(name);
        CRecordFile record(&factory, CTestRecordMessage::DESCRIPTION, name, nullptr);
        record.ReadOrCreate();
        EXPECT_EQ(EINVAL, record.GetErrorCode());
        EXPECT_EQ(EINVAL, record.writeDB());
    }
    EXPECT_FALSE(tree.Exists("escape.bin"));
}

}
