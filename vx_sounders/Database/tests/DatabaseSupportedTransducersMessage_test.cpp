/*
 * Checks how the list of supported transducers is built from numbered library files, held in
 * memory, written as a 1383-byte file and read back. The fixture gives a test its own tree and
 * environment, and the entry helpers put together the byte images that file and memory are
 * compared with. The depth, speed and total counts and the ticks table belong to the process, not
 * to a list object, so tests that need their starting values run a body in a fresh process and
 * hand back its number of failed checks. The traits at the end run the same class through the
 * shared record tests.
 */
#include "DatabaseSupportedTransducersMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "RecordFixtures.h"
#include "RecordPatternCases.h"
#include "RecordingFactory.h"
#include "TestSupport.h"
#include "TransducerBlockBuilder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using dbtest::Bytes_T;
using dbtest::Concat;
using dbtest::Header;
using xdcrtest::BlockBuilder;

namespace
{

const char* const LIST_FILE = "nonpersisted/SupportedTransducers.bin";
const char* const RECORD_FILE = "nonpersisted/TransducerId.bin";
constexpr uint32_t MESSAGE_ID = 0x00270109;

BlockBuilder Depth(const std::string& Name)
{
    BlockBuilder b;
    b.Name(Name, "").GoodElement(0);  // 1000 W, 400..600, 20/24 degrees
    return b;
}

// Hundreds is in units of 100 ticks: 100 is listed as TicksPerNM = 10000 and 150 as 15000.
BlockBuilder Speed(const std::string& Name, uint16_t Hundreds)
{
    BlockBuilder b;
    b.Name(Name, "").TicksHundreds(Hundreds);
    return b;
}

// Runs Body in a new process started afresh for this test (the process-wide
// counts and speed table start at their initial values there) and expects
// it to exit with 0: the number of failed checks, printed by the child.
// Under user-mode emulation the test program cannot re-execute itself, so
// the child is forked instead; ctest runs every case in a process of its
// own and the fixture touches none of that state, so it is still fresh.
#define EXPECT_IN_FRESH_PROCESS(Body)                                       \
    do                                                                      \
    {                                                                       \
        GTEST_FLAG_SET(death_test_style,                                    \
                       vxtest::RunningUnderEmulation() ? "fast" : "threadsafe"); \
        EXPECT_EXIT(                                                        \
            {                                                               \
                const int failures_ = (Body)();                             \
                std::fflush(stdout);                                        \
                std::_Exit(failures_ > 100 ? 100 : failures_);              \
            },                                                              \
            ::testing::ExitedWithCode(0), "");                              \
    } while (0)

// Stands in for EXPECT_EQ inside a child process, whose gtest results would not reach the parent.
// It needs an int named failures in the enclosing scope, which the body returns as its exit code.
// That code is capped at 100 because an exit status keeps only 8 bits, so 256 failures would
// otherwise look like success. Both values are compared as long, so they must fit one.
#define CHILD_CHECK_EQ(expected, actual)                                                              \
    do                                                                                                \
    {                                                                                                 \
        const long e_ = static_cast<long>(expected);                                                  \
        const long a_ = static_cast<long>(actual);                                                    \
        if (e_ != a_)                                                                                 \
        {                                                                                             \
            std::fprintf(stderr, "line %d: expected %ld, got %ld (%s)\n", __LINE__, e_, a_, #actual); \
            ++failures;                                                                               \
        }                                                                                             \
    } while (0)

// Builds a library directory, an environment and an event recorder for one test. Tests create
// their record objects themselves, after SetUp has run, so they can place files or change the
// environment first.
class SupportedTransducersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
        // Names a file that is not created, so the serial number can come only from the override
        // above.
        m_Env.Set("SERIAL_NUMBER_FILE", m_Tree.Path("no-serial-number-file"));
        m_Env.Unset("PRODUCT_ID");
        m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("library"));
        m_Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
        m_Env.Set("SPEED_TRANSDUCER_ID_FILE_PREFIX", "SpeedTransducerId");
    }

    // Depth files 0 to 2 and 4, speed files 0 and 1, test files 0 and 1.
    void WriteLibrary() const
    {
        // Number 3 is left out on purpose: the walk ends at the first missing number, so DEPTH4
        // exists on disk but must not show up in a list.
        for (int n : {0, 1, 2, 4})
        {
            xdcrtest::WriteLibraryFile(m_Tree, "TransducerId" + std::to_string(n) + ".bin",
                                       Depth("DEPTH" + std::to_string(n)));
        }
        xdcrtest::WriteLibraryFile(m_Tree, "SpeedTransducerId0.bin", Speed("SPEED0", 100));
        xdcrtest::WriteLibraryFile(m_Tree, "SpeedTransducerId1.bin", Speed("SPEED1", 150));
        // Written in every library, though a list takes them up only after
        // SetIncludeTestTransducers(true).
        xdcrtest::WriteLibraryFile(m_Tree, "TestTransducerId0.bin", Depth("TEST0"));
        xdcrtest::WriteLibraryFile(m_Tree, "TestTransducerId1.bin", Depth("TEST1"));
    }

    // Reads the names back through the public getters. An entry that GetTransducer refuses is
    // skipped, so it shows as a shorter vector in the comparison.
    static std::vector<std::string> Names(const CDatabaseSupportedTransducersMessage& List)
    {
        std::vector<std::string> names;
        for (uint16_t i = 0; i < List.GetTransducerCount(); ++i)
        {
            TransducerDescription_T d;
            if (List.GetTransducer(i, d))
            {
                names.push_back(d.m_Name);
            }
        }
        return names;
    }

    // Reads the file from disk, independent of what a list object holds in memory; several tests
    // check that the two agree or differ.
    Bytes_T ListFile() const { return dbtest::AsBytes(m_Tree.ReadFile(LIST_FILE)); }

    // Members are destroyed in reverse order, so the recorder and the environment guard go before
    // the tree that the variables point into.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// Entry of Depth(Name) and of Speed(Name, ...) as the message carries them.
Bytes_T DepthEntry(const std::string& Name)
{
    // The name field is 25 bytes, padded with zeros. Name must not be longer, since the copy has
    // no bound of its own.
    Bytes_T entry(25, 0);
    std::copy(Name.begin(), Name.end(), entry.begin());
    // 14 bytes that bring the entry to 39. Numbers are stored low byte first: 0xF4, 0x01 is 500,
    // midway between 400 and 600, and 0xE8, 0x03 is the power of 1000.
    const Bytes_T rest = {0, 0xF4, 0x01, 0, 0, 24, 20, 0, 0, 0xE8, 0x03, 0, 0, 1};
    return Concat(entry, rest);
}

Bytes_T SpeedEntry(const std::string& Name)
{
    Bytes_T entry(25, 0);
    std::copy(Name.begin(), Name.end(), entry.begin());
    // The leading 1 marks a speed entry where a depth entry has 0. The tick value is not part of
    // the entry, so SPEED0 and SPEED1 differ only in their names.
    const Bytes_T rest = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return Concat(entry, rest);
}

// Builds the whole file: a 16-byte header, the count low byte first at offsets 16 and 17, then
// entries of 39 bytes from offset 18. Count is passed apart from Entries so that a test can make
// the two disagree, as with a count of 200 and no entries.
Bytes_T ListImage(uint32_t Serial, uint16_t Count, const std::vector<Bytes_T>& Entries)
{
    Bytes_T image = Concat(Header(MESSAGE_ID, 1383, Serial), {static_cast<uint8_t>(Count), static_cast<uint8_t>(Count >> 8)});
    for (const Bytes_T& e : Entries)
    {
        image = Concat(image, e);
    }
    // Unused entries are zero. The size is 18 + 35 * 39 = 1383, so there is room for exactly 35
    // entries.
    image.resize(1383, 0);
    return image;
}

TEST_F(SupportedTransducersTest, ListsDepthSpeedAndTestTransducersInOrder)
{
    WriteLibrary();
    // A record that is already in place before the walk, with a name found nowhere in the library,
    // so that any change to it would be noticed below.
    const BlockBuilder fitted = Depth("FITTED");
    m_Tree.WriteFile(RECORD_FILE, fitted.AsString());
    CDatabaseTransducerIdMessage transducer(&m_Factory);
    CDatabaseSupportedTransducersMessage list(&m_Factory);
    EXPECT_EQ(0, list.GetErrorCode());
    list.SetIncludeTestTransducers(true);

    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, list.EnumerateTransducers(transducer));
    EXPECT_EQ("Xdcr 0 : DEPTH0:power = 1000\n"
              "Xdcr 1 : DEPTH1:power = 1000\n"
              "Xdcr 2 : DEPTH2:power = 1000\n"
              "SpeedXdcr 0 : SPEED0:TicksPerNM = 10000\n"
              "SpeedXdcr 1 : SPEED1:TicksPerNM = 15000\n"
              "Xdcr 0 : TEST0:power = 1000\n"
              "Xdcr 1 : TEST1:power = 1000\n",
              capture.Stop());

    // The order is depth, speed, test, and numbering restarts at 0 in each group. DEPTH4 is absent
    // because number 3 is missing.
    EXPECT_EQ((std::vector<std::string>{"DEPTH0", "DEPTH1", "DEPTH2", "SPEED0", "SPEED1", "TEST0", "TEST1"}),
              Names(list));
    EXPECT_EQ(3, CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers());
    EXPECT_EQ(2, CDatabaseSupportedTransducersMessage::GetNumberOfSpeedTransducers());
    // The total leaves out the speed transducers: 3 depth + 2 test = 5, while the list itself has
    // 7 entries.
    EXPECT_EQ(5, CDatabaseSupportedTransducersMessage::GetNumberOfTransducers());

    const Bytes_T expected =
        ListImage(dbtest::OWN_SERIAL, 7,
                  {DepthEntry("DEPTH0"), DepthEntry("DEPTH1"), DepthEntry("DEPTH2"), SpeedEntry("SPEED0"),
                   SpeedEntry("SPEED1"), DepthEntry("TEST0"), DepthEntry("TEST1")});
    EXPECT_EQ(expected, ListFile());
    EXPECT_EQ(expected, Bytes_T(list.GetMessageImage(), list.GetMessageImage() + 1383));

    // The walk leaves the transducer record and its file as they were.
    EXPECT_EQ(fitted.Bytes(), transducer.GetTransducerIdData());
    EXPECT_EQ(TRANSDUCER_SELECTION_AUTO, transducer.GetSelection());
    EXPECT_EQ(fitted.AsString(), m_Tree.ReadFile(RECORD_FILE));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(SupportedTransducersTest, WithoutTestTransducers)
{
    WriteLibrary();
    CDatabaseTransducerIdMessage transducer(&m_Factory);
    CDatabaseSupportedTransducersMessage list(&m_Factory);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, list.EnumerateTransducers(transducer));
    capture.Stop();
    EXPECT_EQ((std::vector<std::string>{"DEPTH0", "DEPTH1", "DEPTH2", "SPEED0", "SPEED1"}), Names(list));
    EXPECT_EQ(3, CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers());
    EXPECT_EQ(2, CDatabaseSupportedTransducersMessage::GetNumberOfSpeedTransducers());
    // With test transducers left out, the total equals the depth count of 3, although the list has
    // 5 entries.
    EXPECT_EQ(3, CDatabaseSupportedTransducersMessage::GetNumberOfTransducers());
    // No record file existed beforehand, so it holds the 234 zero bytes of an empty record. The
    // walk must not leave data of a library transducer in it.
    EXPECT_EQ(Bytes_T(234, 0), dbtest::AsBytes(m_Tree.ReadFile(RECORD_FILE)));

    // An empty library gives an empty list.
    vxtest::TempTree empty;
    // The same list object enumerates again, which shows that the count and the process-wide
    // totals start over with each walk instead of adding up.
    m_Env.Set("SUPPORTED_TRANSDUCER_DIR", empty.Root());
    EXPECT_EQ(0, list.EnumerateTransducers(transducer));
    EXPECT_EQ(0, list.GetTransducerCount());
    EXPECT_EQ(0, CDatabaseSupportedTransducersMessage::GetNumberOfTransducers());
    const Bytes_T file = ListFile();
    ASSERT_EQ(1383u, file.size());
    EXPECT_EQ(0, file[16]);
    EXPECT_EQ(0, file[17]);
    // Entries beyond the count keep what the earlier build left.
    EXPECT_EQ(DepthEntry("DEPTH0"), Bytes_T(file.begin() + 18, file.begin() + 18 + 39));
}

// The ticks table outlives a single enumeration and does not replace a value it already has. A
// fresh process is needed because an earlier enumeration would have filled numbers 0 and 1.
TEST_F(SupportedTransducersTest, SpeedSensorPulsesKeepTheFirstValueFound)
{
    WriteLibrary();
    const auto body = [this]() {
        int failures = 0;
        typedef CDatabaseSupportedTransducersMessage L;
        // These hold before any enumeration: number 253 has a built-in 20000, unfilled numbers
        // give 0, and the total starts at 35 rather than 0.
        CHILD_CHECK_EQ(20000, L::GetSpeedTransducerTicksPerNM(253));
        CHILD_CHECK_EQ(0, L::GetSpeedTransducerTicksPerNM(255));
        CHILD_CHECK_EQ(0, L::GetSpeedTransducerTicksPerNM(1));
        CHILD_CHECK_EQ(35, L::GetNumberOfTransducers());
        vxtest::RecordingFactory factory;
        CDatabaseTransducerIdMessage transducer(&factory);
        L list(&factory);
        CHILD_CHECK_EQ(0, list.EnumerateTransducers(transducer));
        CHILD_CHECK_EQ(10000, L::GetSpeedTransducerTicksPerNM(0));
        CHILD_CHECK_EQ(15000, L::GetSpeedTransducerTicksPerNM(1));
        CHILD_CHECK_EQ(0, L::GetSpeedTransducerTicksPerNM(2));
        CHILD_CHECK_EQ(20000, L::GetSpeedTransducerTicksPerNM(253));
        CHILD_CHECK_EQ(0, L::GetSpeedTransducerTicksPerNM(255));
        // A number far beyond the table must give 0 as well, not an access outside it.
        CHILD_CHECK_EQ(0, L::GetSpeedTransducerTicksPerNM(1000));
        // The file now says 30000 ticks, but the second walk must keep the 15000 found first.
        xdcrtest::WriteLibraryFile(m_Tree, "SpeedTransducerId1.bin", Speed("SPEED1", 300));
        CHILD_CHECK_EQ(0, list.EnumerateTransducers(transducer));
        CHILD_CHECK_EQ(15000, L::GetSpeedTransducerTicksPerNM(1));
        return failures;
    };
    // In the re-executed case the child runs this test again from SetUp up to this point, so code
    // placed before it must not enumerate or read a list, or the counts would no longer be fresh.
    EXPECT_IN_FRESH_PROCESS(body);
}

// A process that only reads the file has to derive its counts from the entries. The file does not
// say which entries are test transducers, so those are counted as depth.
TEST_F(SupportedTransducersTest, ProcessThatNeverEnumeratedRebuildsCountsFromTheFile)
{
    // Depth 0..2, speed 0..1, test 0..1 as another process wrote them.
    const Bytes_T image =
        ListImage(dbtest::OWN_SERIAL, 7,
                  {DepthEntry("DEPTH0"), DepthEntry("DEPTH1"), DepthEntry("DEPTH2"), SpeedEntry("SPEED0"),
                   SpeedEntry("SPEED1"), DepthEntry("TEST0"), DepthEntry("TEST1")});
    const auto body = [this, &image]() {
        int failures = 0;
        typedef CDatabaseSupportedTransducersMessage L;
        vxtest::RecordingFactory factory;
        L list(&factory);
        // Starting state: the total is 35, the depth count 0 and the list empty. The file is
        // written only after these checks, so that readDB is what brings the entries in.
        CHILD_CHECK_EQ(35, L::GetNumberOfTransducers());
        CHILD_CHECK_EQ(0, L::GetNumberOfDepthTransducers());
        CHILD_CHECK_EQ(0, list.GetTransducerCount());
        m_Tree.WriteFile(LIST_FILE, dbtest::AsString(image));
        CHILD_CHECK_EQ(0, list.readDB());
        CHILD_CHECK_EQ(7, list.GetTransducerCount());
        // 3 depth + 2 test entries, as both look alike in the file. An enumeration of the same
        // library would give 3.
        CHILD_CHECK_EQ(5, L::GetNumberOfDepthTransducers());
        CHILD_CHECK_EQ(2, L::GetNumberOfSpeedTransducers());
        // The rebuild covers the depth and speed counts only; the total keeps its starting value.
        CHILD_CHECK_EQ(35, L::GetNumberOfTransducers());
        // Counts that exist are not rebuilt again.
        CHILD_CHECK_EQ(0, list.readDB());
        CHILD_CHECK_EQ(5, L::GetNumberOfDepthTransducers());
        return failures;
    };
    EXPECT_IN_FRESH_PROCESS(body);
}

// A count read from the file is cut to the 35 entries the message has room for, so loops over the
// list stay inside it.
TEST_F(SupportedTransducersTest, DamagedCountAbove35IsLimitedTo35Entries)
{
    m_Tree.WriteFile(LIST_FILE, dbtest::AsString(ListImage(dbtest::OWN_SERIAL, 200, {})));
    const auto body = [this]() {
        int failures = 0;
        vxtest::RecordingFactory factory;
        CDatabaseSupportedTransducersMessage list(&factory);
        CHILD_CHECK_EQ(0, list.readDB());
        CHILD_CHECK_EQ(35, list.GetTransducerCount());
        CHILD_CHECK_EQ(0, CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers());
        // The entries are all zero, and each is counted as speed although the byte after its name
        // is 0 as in a depth entry. The rebuild therefore does not tell the kinds apart by that
        // byte alone.
        CHILD_CHECK_EQ(35, CDatabaseSupportedTransducersMessage::GetNumberOfSpeedTransducers());
        return failures;
    };
    EXPECT_IN_FRESH_PROCESS(body);
}

TEST_F(SupportedTransducersTest, NeverMoreThan35Entries)
{
    for (int n = 0; n < 40; ++n)
    {
        xdcrtest::WriteLibraryFile(m_Tree, "TransducerId" + std::to_string(n) + ".bin",
                                   Depth("D" + std::to_string(n)));
    }
    // The 40 depth files use up all 35 places, so this one must be neither listed nor counted.
    xdcrtest::WriteLibraryFile(m_Tree, "SpeedTransducerId0.bin", Speed("SPEED0", 100));
    CDatabaseTransducerIdMessage transducer(&m_Factory);
    CDatabaseSupportedTransducersMessage list(&m_Factory);
    m_Factory.ClearEvents();
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, list.EnumerateTransducers(transducer));
    const std::string out = capture.Stop();
    size_t lines = 0;
    // "Xdcr " also matches inside "SpeedXdcr ", so lines of both kinds are counted and a speed
    // line beyond the limit would make the total 36.
    for (size_t at = out.find("Xdcr "); at != std::string::npos; at = out.find("Xdcr ", at + 1))
    {
        ++lines;
    }
    EXPECT_EQ(35u, lines);
    EXPECT_NE(std::string::npos, out.find("Xdcr 34 : D34:power = 1000\n"));
    EXPECT_EQ(35, list.GetTransducerCount());
    EXPECT_EQ(35, CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers());
    EXPECT_EQ(0, CDatabaseSupportedTransducersMessage::GetNumberOfSpeedTransducers());
    EXPECT_EQ(35, CDatabaseSupportedTransducersMessage::GetNumberOfTransducers());
    const Bytes_T file = ListFile();
    ASSERT_EQ(1383u, file.size());
    EXPECT_EQ(35, file[16]);
    // Entry 34 starts at 18 + 34 * 39 = 1344 and its 39 bytes end exactly at 1383, the end of the
    // file.
    EXPECT_EQ(DepthEntry("D34"), Bytes_T(file.begin() + 18 + 34 * 39, file.end()));
    EXPECT_TRUE(m_Factory.HasEvent(0, "more than 35 supported transducers, the rest are not listed"));
}

TEST_F(SupportedTransducersTest, LockedListFileIsTriedFiveTimesThenReported)
{
    WriteLibrary();
    CDatabaseTransducerIdMessage transducer(&m_Factory);
    CDatabaseSupportedTransducersMessage list(&m_Factory);
    // The content from before the lock, when the list had been constructed but nothing enumerated.
    // It must be unchanged at the end.
    const Bytes_T before = ListFile();
    vxtest::LockHolder holder(m_Tree.Path(LIST_FILE), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    // Drops what the constructors may have reported, because the failed write must account for
    // exactly one event.
    m_Factory.ClearEvents();
    vxtest::StdoutCapture capture;
    EXPECT_EQ(-140, list.EnumerateTransducers(transducer));
    capture.Stop();
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(-140, events[0].Code);
    EXPECT_EQ("CDatabaseSupportedTransducersMessage::EnumerateTransducers", events[0].Function);
    EXPECT_EQ("Failed to write SupportedTransducers Database", events[0].Text);
    // Memory holds the new list, the file does not.
    EXPECT_EQ(5, list.GetTransducerCount());
    // Low byte of the count. The image in memory is updated even though the write failed, so after
    // -140 memory and file disagree.
    EXPECT_EQ(5, list.GetMessageImage()[16]);
    holder.Release();
    EXPECT_EQ(before, ListFile());
}

TEST_F(SupportedTransducersTest, TestSelectionFollowsTheDepthTransducers)
{
    for (int n = 0; n < 10; ++n)
    {
        xdcrtest::WriteLibraryFile(m_Tree, "TransducerId" + std::to_string(n) + ".bin",
                                   Depth("D" + std::to_string(n)));
    }
    xdcrtest::WriteLibraryFile(m_Tree, "SpeedTransducerId0.bin", Speed("SPEED0", 100));
    xdcrtest::WriteLibraryFile(m_Tree, "TestTransducerId3.bin", Depth("TEST3"));
    CDatabaseTransducerIdMessage transducer(&m_Factory);
    CDatabaseSupportedTransducersMessage list(&m_Factory);
    vxtest::StdoutCapture capture;
    // Must come before the selection below, which builds on the depth count this walk leaves in
    // the process.
    ASSERT_EQ(0, list.EnumerateTransducers(transducer));
    capture.Stop();
    EXPECT_EQ(0, transducer.SelectTestTransducer(3));
    // 10 depth transducers + test number 3 = 13. The speed transducer is not counted, or the
    // result would be 14.
    EXPECT_EQ(13, transducer.GetSelection());
    EXPECT_EQ(Depth("TEST3").AsString(), m_Tree.ReadFile(RECORD_FILE));
}

// DecodeMessage stores a received message in the file, but the entries that the getters serve
// change only with readDB. A caller that needs them right after decoding has to read first.
TEST_F(SupportedTransducersTest, DecodeDoesNotRefreshTheWorkingListAndDefaultsClearIt)
{
    CDatabaseSupportedTransducersMessage list(&m_Factory);
    Bytes_T message = ListImage(dbtest::OWN_SERIAL, 2, {DepthEntry("A"), SpeedEntry("B")});
    Buffer_Bytes_T buffer(message.data(), message.size());
    EXPECT_EQ(0, list.DecodeMessage(&buffer));
    EXPECT_EQ(0, list.GetTransducerCount());
    EXPECT_EQ(message, ListFile());
    EXPECT_EQ(0, list.readDB());
    EXPECT_EQ(2, list.GetTransducerCount());
    // Clears the working list and the image in memory together; the header with the serial number
    // stays and the count and entries become zero.
    list.SetDefaultValues();
    EXPECT_EQ(0, list.GetTransducerCount());
    EXPECT_EQ(ListImage(dbtest::OWN_SERIAL, 0, {}), Bytes_T(list.GetMessageImage(), list.GetMessageImage() + 1383));
}

}

// Describes this record to the shared RecordPatternTest cases: its class, file, size, default
// image and a way to store recognisable content.
struct SupportedTransducersTraits
{
    typedef CDatabaseSupportedTransducersMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseSupportedTransducersMessage";
    static constexpr const char* FILE = "nonpersisted/SupportedTransducers.bin";
    static constexpr uint32_t SIZE = 1383;

    // 16 header bytes + 1367 zeros = 1383, which is an empty list.
    static Bytes_T DefaultImage(uint32_t Serial) { return Concat(Header(MESSAGE_ID, SIZE, Serial), Bytes_T(1367, 0)); }
    // Stores one entry through DecodeMessage, so the file differs from the default image in both
    // count and first entry. The serial number is taken from the record itself so that the header
    // matches it.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        Bytes_T message = ListImage(R.GetUnitSerialNumber(), 1, {DepthEntry("MARK")});
        Buffer_Bytes_T buffer(message.data(), message.size());
        return R.DecodeMessage(&buffer);
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(SupportedTransducers, RecordPatternTest, ::testing::Types<SupportedTransducersTraits>);
