// The record pattern (RecordPatternCases.h), run against the error-status
// record and a small record defined here whose layout has fields at odd
// offsets, signed fields and a persisted directory (also under version-only
// and header-less checks); then the unit serial number and the mechanism's
// own failures.

#include "DatabaseErrorStatusMessage.h"
#include "FileFaults.h"
#include "FileVersion.h"
#include "EventSpell.h"
#include "FileLockRegistry.h"
#include "LockHoldReport.h"
#include "OSSLinuxFile.h"
#include "RecordFile.h"
#include "RecordLockWait.h"
#include "RecordFixtures.h"
#include "RecordPatternCases.h"
#include "RecordingFactory.h"
#include "SerialNumberEncodeDecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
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

    explicit CTestRecordMessage(IOSSFactory* Factory) : CTestRecordMessage(Factory, DESCRIPTION) {}
    // The same layout under another header check.
    CTestRecordMessage(IOSSFactory* Factory, const RecordDescription_T& Description)
        : m_Record(Factory, Description, "TestRecord.bin", [this]() { SetPayloadDefaults(); })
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

const RecordDescription_T VERSION_ONLY_DESCRIPTION = {
    "CTestVersionOnlyRecord", RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, CTestRecordMessage::MESSAGE_SIZE,
    "DATABASE_DIR_SYSTEM_DATA", RECORD_CHECKS_VERSION_ONLY, RECORD_MISSING_WRITE_DEFAULTS, true,
};

const RecordDescription_T HEADERLESS_DESCRIPTION = {
    "CTestHeaderlessRecord", RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, CTestRecordMessage::MESSAGE_SIZE,
    "DATABASE_DIR_SYSTEM_DATA", RECORD_HAS_NO_HEADER, RECORD_MISSING_WRITE_DEFAULTS, true,
};

template <const RecordDescription_T* VARIANT>
class CTestRecordVariant : public CTestRecordMessage
{
public:
    explicit CTestRecordVariant(IOSSFactory* Factory) : CTestRecordMessage(Factory, *VARIANT) {}
};

// ---- what the pattern suite needs to know of each record ----

using dbtest::Concat;
using dbtest::Header;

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

// Any sender's serial number is accepted; the version is still checked.
struct VersionOnlyTraits : TestRecordTraits
{
    typedef CTestRecordVariant<&VERSION_ONLY_DESCRIPTION> Record;
    static constexpr const char* CLASS_NAME = "CTestVersionOnlyRecord";
    static constexpr RecordHeaderCheck_T HEADER_CHECK = RECORD_CHECKS_VERSION_ONLY;
    static KoraEventCode_T WriteMarker(Record& R) { return TestRecordTraits::WriteMarker(R); }
};

// No header: the first 16 bytes are left as the image holds them (zeros).
struct HeaderlessTraits : TestRecordTraits
{
    typedef CTestRecordVariant<&HEADERLESS_DESCRIPTION> Record;
    static constexpr const char* CLASS_NAME = "CTestHeaderlessRecord";
    static constexpr RecordHeaderCheck_T HEADER_CHECK = RECORD_HAS_NO_HEADER;

    static Bytes_T DefaultImage(uint32_t)
    {
        return Concat(Bytes_T(16, 0), {0x07, 0xD4, 0xFE, 0x00, 0x00, 0x00, 0x80, 0xAB});
    }
    static KoraEventCode_T WriteMarker(Record& R) { return TestRecordTraits::WriteMarker(R); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(ErrorStatus, RecordPatternTest, ::testing::Types<ErrorStatusTraits>);
INSTANTIATE_TYPED_TEST_SUITE_P(TestRecord, RecordPatternTest, ::testing::Types<TestRecordTraits>);
INSTANTIATE_TYPED_TEST_SUITE_P(VersionOnly, RecordPatternTest, ::testing::Types<VersionOnlyTraits>);
INSTANTIATE_TYPED_TEST_SUITE_P(Headerless, RecordPatternTest, ::testing::Types<HeaderlessTraits>);

// ---- the unit serial number ----

const std::string OWN = dbtest::OWN_SERIAL_TEXT;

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
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("SERIAL_NUMBER_FILE", tree.Path("no-serial-number-file"));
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

// Without the override the number comes from the unit's serial number
// file, here one in the temporary tree.
TEST(SerialNumberOverrideTest, WithoutTheOverrideTheRecordUsesTheSerialNumberFile)
{
    unsigned expected = 0;
    ASSERT_TRUE(VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber("TDX100 0715678", expected));
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Unset("EMBEDDED_SERIAL_NUMBER_OVERRIDE");
    env.Set("SERIAL_NUMBER_FILE", tree.WriteFile("SerialNumber", "TDX100 0715678\n"));
    vxtest::RecordingFactory factory;
    CTestRecordMessage record(&factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(static_cast<uint32_t>(expected), record.GetUnitSerialNumber());
    EXPECT_EQ(TestRecordTraits::DefaultImage(expected), dbtest::ReadBytes(tree, TestRecordTraits::FILE));
    EXPECT_TRUE(factory.Events().empty());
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
    EXPECT_EQ(TestRecordTraits::DefaultImage(dbtest::OWN_SERIAL), dbtest::ReadBytes(tree, TestRecordTraits::FILE));
}

// ---- construction and CheckForFile failures ----

// Two readers overlap on a bad file (both hold read locks, which are
// shared); the first removes it and a writer puts a good file at the path;
// the second must not then remove the good one.
TEST(RecordFileTest, AReaderThatFoundABadFileNeverRemovesTheGoodOneAWriterPutAtItsPath)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    dbtest::UseRecordEnvironment(env, tree, false);
    vxtest::RecordingFactory factory;
    CTestRecordMessage writer(&factory);
    const std::string path = writer.GetDBFilePath();
    const Bytes_T good = dbtest::ReadBytes(tree, TestRecordTraits::FILE);
    tree.WriteFile(TestRecordTraits::FILE, dbtest::AsString(dbtest::ShortFile(good)));

    vxtest::SteppedChild reader([](vxtest::SteppedChild::Steps& Steps) {
        vxtest::RecordingFactory childFactory;
        childFactory.PauseAfterReadLock([&Steps] {
            Steps.Ready();
            Steps.AwaitGo();
        });
        CTestRecordMessage record(&childFactory);
        // The short file it read is reported, whatever lies at the path now.
        return childFactory.HasEvent(0, "Failed to read contents") ? 0 : 1;
    });
    ASSERT_TRUE(reader.AwaitReady());
    // The other reader's removal, then a writer's new file, while this
    // reader still holds its read lock on the short one.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, writer.writeDB());
    ASSERT_EQ(good, dbtest::ReadBytes(tree, TestRecordTraits::FILE));
    reader.Go();
    EXPECT_EQ(0, reader.Wait());
    ASSERT_TRUE(tree.Exists(TestRecordTraits::FILE));
    EXPECT_EQ(good, dbtest::ReadBytes(tree, TestRecordTraits::FILE));
}

// A bad file that is still the one at the path and still bad once the
// reader holds the write lock is removed as before, by a reader in another
// process as by one in this one.
TEST(RecordFileTest, ABadFileStillAtItsPathIsRemovedUnderAWriteLock)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    dbtest::UseRecordEnvironment(env, tree, false);
    vxtest::RecordingFactory factory;
    CTestRecordMessage record(&factory);
    const Bytes_T good = dbtest::ReadBytes(tree, TestRecordTraits::FILE);
    tree.WriteFile(TestRecordTraits::FILE, dbtest::AsString(dbtest::WrongVersionFile(good)));
    {
        // Another process still reading it: not removed now, left to the next read.
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(0, record.readDB());
        EXPECT_TRUE(tree.Exists(TestRecordTraits::FILE));
    }
    EXPECT_EQ(0, record.readDB());
    EXPECT_FALSE(tree.Exists(TestRecordTraits::FILE));
}

// ---- a lock held past a moment ----

namespace record_lock_hold
{

// The lock registry's clock in these tests: a hold is as long as a case
// makes it, on a machine of any pace.
int64_t g_NowUs = 0;
int64_t FakeNowUs()
{
    return g_NowUs;
}

}

// UpdateLocked holds a lock of its own (not the registry's) from its read
// to its write: one held past a moment is said like any other, naming the
// record's file, and another process's writer is kept out meanwhile.
TEST(RecordFileTest, AnUpdateThatHoldsItsLockPastAMomentSaysSo)
{
    const struct
    {
        const char* m_Name;
        unsigned int m_HeldMs;
        bool m_Said;
    } cases[] = {
        {"held twice a moment", 2 * CRecordLockWait::MOMENT_MS, true},
        {"held a moment", CRecordLockWait::MOMENT_MS, false},
    };
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    dbtest::UseRecordEnvironment(env, tree, false);
    vxtest::RecordingFactory factory;
    CRecordFile record(&factory, CTestRecordMessage::DESCRIPTION, "TestRecord.bin", nullptr);
    record.ReadOrCreate();
    ASSERT_EQ(0, record.GetErrorCode());
    const std::string path = record.GetDBFilePath();
    record_lock_hold::g_NowUs = 1000000;
    FileLockRegistry::SetHoldClockForTests(&record_lock_hold::FakeNowUs);
    for (const auto& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        factory.ClearEvents();
        int keptOut = -1;
        const KoraEventCode_T updated = record.UpdateLocked(
            [&](uint8_t*, size_t) {
                record_lock_hold::g_NowUs += static_cast<int64_t>(each.m_HeldMs) * 1000;
                keptOut = vxtest::RunInChild([&path] {
                    COSSLinuxFile writer(path.c_str(), O_WRONLY | O_NONBLOCK, 0);
                    return writer.GetErrorCode() == OSS_FILE_LOCKED ? 1 : 0;
                });
            },
            "::Update");
        EXPECT_EQ(0, updated);
        EXPECT_EQ(1, keptOut);
        const std::string line = CLockHoldReport::Reason(path.c_str(), each.m_HeldMs, true);
        EXPECT_EQ(each.m_Said, factory.HasEvent(EVENT_LEVEL_WARNING, SUCCESS, CLockHoldReport::FUNCTION, line));
        EXPECT_EQ(each.m_Said ? 1u : 0u, factory.HoldReports().size());
        EXPECT_TRUE(factory.Events().empty());
    }
    FileLockRegistry::SetHoldClockForTests(nullptr);
}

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

// Writes that fail at every other pass (a file size limit switched on and
// off each half second) of several records, for three minutes on the
// spell's clock: each record's failure said once when it begins, and past
// those at most the burst limit and its count line a minute, whatever the
// number of records; two records say a few lines a minute, and each
// record's spell says its count. In a child: the limit is the process's.
struct FlappingCase_T
{
    int m_Records;
    size_t m_MostLinesAMinute;
};

class RecordFileFlappingTest : public ::testing::TestWithParam<FlappingCase_T>
{
};

TEST_P(RecordFileFlappingTest, WritesFailingAtEveryOtherPassSayAFewLinesAMinute)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    const FlappingCase_T flapping = GetParam();
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        vxtest::RecordingFactory factory;
        std::vector<std::unique_ptr<CRecordFile>> records;
        for (int i = 0; i < flapping.m_Records; ++i)
        {
            records.emplace_back(new CRecordFile(&factory, CTestRecordMessage::DESCRIPTION,
                                                 "Flapping" + std::to_string(i) + ".bin", nullptr));
            records.back()->ReadOrCreate();
        }
        factory.ClearEvents();
        int64_t nowMs = 0;
        factory.GetEventSpell()->SetRule(CFailureSpell::DefaultRule(), [&nowMs] { return nowMs; });
        int status = 0;
        size_t mostInAMinute = 0;
        size_t countLines = 0;
        size_t before = 0;
        const int64_t minuteMs = 60000;
        for (int64_t minute = 0; minute < 3; ++minute)
        {
            for (int pass = 0; pass < 120; ++pass)
            {
                nowMs = minute * minuteMs + pass * 500;
                const rlim_t soft = pass % 2 == 0 ? 10 : RLIM_INFINITY;
                struct rlimit limit = {soft, RLIM_INFINITY};
                status |= ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 1;
                for (const auto& record : records)
                {
                    const bool failed = record->writeDB() != 0;
                    status |= failed == (pass % 2 == 0) ? 0 : 2;
                }
            }
            const std::vector<vxtest::RecordedEvent> events = factory.Events();
            // The first minute holds each record's first line besides.
            const size_t firstLines = minute == 0 ? static_cast<size_t>(flapping.m_Records) : 0;
            mostInAMinute = std::max(mostInAMinute, events.size() - before - std::min(firstLines, events.size() - before));
            for (size_t i = before; i < events.size(); ++i)
            {
                countLines += events[i].Text.find("between tries that went well") != std::string::npos ? 1 : 0;
            }
            before = events.size();
        }
        status |= mostInAMinute <= flapping.m_MostLinesAMinute ? 0 : 4;
        status |= countLines > 0 ? 0 : 8;
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // 1: limit not set, 2: a write did not fail or pass as the limit said,
    // 4: too many lines a minute, 8: no count line.
    EXPECT_EQ(0, WEXITSTATUS(status));
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordFileFlappingTest,
    ::testing::Values(FlappingCase_T{2, 3},
                      FlappingCase_T{12, CFailureSpell::DefaultRule().m_Burst + 1}),
    [](const ::testing::TestParamInfo<FlappingCase_T>& Info) {
        return std::to_string(Info.param.m_Records) + "Records";
    });

// A record read every ping from a file nobody changes: once its version
// has settled, a read takes the image held with one look at the path, the
// image as the file holds it (not as the record's memory was changed since),
// and any write, by another process of the same length, is seen at the next
// read. A file just written is read whole.
TEST(RecordFileVersionTest, AnUnchangedFileIsTakenWithOneLookAndAWriteIsSeenAtTheNextRead)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    vxtest::RecordingFactory factory;
    CTestRecordMessage record(&factory);
    const std::string path = record.GetDBFilePath();
    CHeldFileVersion::TakeHeldVersions(true);
    const auto callsOfARead = [&record]() {
        const uint64_t before = FileFaults::SystemCalls();
        EXPECT_EQ(0, record.readDB());
        return FileFaults::SystemCalls() - before;
    };
    const auto image = [&record]() {
        return Bytes_T(record.GetMessageImage(), record.GetMessageImage() + CTestRecordMessage::MESSAGE_SIZE);
    };
    EXPECT_GT(callsOfARead(), 1u);
    EXPECT_GT(callsOfARead(), 1u);

    // Settled: its change lies the settling time before the read.
    const auto settled = [&path]() {
        struct stat info;
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        return ::stat(path.c_str(), &info) == 0 &&
               (now.tv_sec - info.st_ctim.tv_sec) * 1000 + (now.tv_nsec - info.st_ctim.tv_nsec) / 1000000 >
                   CHeldFileVersion::SETTLED_MS + 100;
    };
    for (int wait = 0; wait < 300 && !settled(); ++wait)
    {
        ::usleep(100000);
    }
    ASSERT_TRUE(settled());
    EXPECT_GT(callsOfARead(), 1u);
    const Bytes_T stored = image();
    EXPECT_EQ(1u, callsOfARead());
    record.SetMode(99);
    EXPECT_EQ(1u, callsOfARead());
    EXPECT_EQ(stored, image());

    // Another process writes the same length in place.
    const pid_t writer = ::fork();
    ASSERT_NE(-1, writer);
    if (writer == 0)
    {
        vxtest::RecordingFactory childFactory;
        CTestRecordMessage other(&childFactory);
        other.SetDepth(1234);
        ::_exit(other.writeDB() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_GT(callsOfARead(), 1u);
    EXPECT_NE(stored, image());
    CHeldFileVersion::TakeHeldVersions(false);
    int32_t depth = 0;
    ByteOrder::Get(image().data(), CTestRecordMessage::MESSAGE_SIZE, CTestRecordMessage::DEPTH, depth);
    EXPECT_EQ(1234, depth);
}

}
