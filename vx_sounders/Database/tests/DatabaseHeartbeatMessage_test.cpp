// Heartbeat record: fresh bytes, the record pattern, the range rules with
// their log line, the sender's serial number kept, and the time log cadence.

#include "DatabaseHeartbeatMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;

using statustest::Decode;

namespace
{

const char* const HEARTBEAT_FILE = "nonpersisted/Heartbeat.bin";

// Writes Value low byte first by shifting it right 8 bits per step: 304800 is 0x0004A6A0, so Width
// 4 stores A0 A6 04 00. Bytes must already hold Offset + Width bytes, because the loop writes
// through operator[] and does not grow the vector.
void PutLE(Bytes_T& Bytes, size_t Offset, uint32_t Value, size_t Width)
{
    for (size_t i = 0; i < Width; ++i)
    {
        Bytes[Offset + i] = static_cast<uint8_t>(Value >> (8 * i));
    }
}

// A Heartbeat as a display sends it.
Bytes_T Heartbeat(uint32_t Serial, uint8_t Override, int32_t Utc, int32_t Word2, int32_t Depth, uint32_t Version = 116)
{
    // The 21 zero bytes bring the record to its 37 bytes, so the fields after the header start at
    // offset 16. Bytes 25 to 32 are not set here and stay zero.
    Bytes_T bytes = Concat({HeaderBytes(0x00270100, 37, Serial), Repeat(21, 0)});
    // Replaces the header's version field; the default 116 is the 0x74 seen at byte 8 of
    // DefaultImage.
    PutLE(bytes, 8, Version, 4);
    bytes[16] = Override;
    PutLE(bytes, 17, static_cast<uint32_t>(Utc), 4);
    PutLE(bytes, 21, static_cast<uint32_t>(Word2), 4);
    PutLE(bytes, 33, static_cast<uint32_t>(Depth), 4);
    return bytes;
}

// Describes the record to the shared RecordPatternTest cases: its type, file, size and header
// check, plus three images that must differ (the defaults, a marker and an alternate).
struct HeartbeatTraits
{
    typedef CDatabaseHeartbeatMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseHeartbeatMessage";
    static constexpr const char* FILE = "nonpersisted/Heartbeat.bin";
    static constexpr uint32_t SIZE = 37;
    static constexpr RecordHeaderCheck_T HEADER_CHECK = RECORD_CHECKS_VERSION_ONLY;

    // Any display's Heartbeat is stored with its own serial number; the
    // defaults hold 0 whatever the unit's number is.
    static Bytes_T DefaultImage(uint32_t)
    {
        // After the 16 header bytes come override 0, both time words at -1, eight zero bytes and a
        // depth of INT32_MIN, whose low-byte-first form is 00 00 00 80.
        return Concat({{0x00, 0x01, 0x27, 0x00, 0x25, 0x00, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                       {0x00},
                       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                       {0x00, 0x00, 0x00, 0x80}});
    }
    // Received from another unit, so the alternate made from it (and the
    // foreign-serial fixtures) carry that unit's number as a display sends it.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        return Decode(R, Heartbeat(dbtest::FOREIGN_SERIAL, 1, 1000, 5, 1234));
    }
    // Inverted bytes would break the range rules; this one passes them.
    static Bytes_T Alternate(const Bytes_T& Marker)
    {
        // Starting from the marker keeps its header and serial number. Override 2 and depth 304800
        // are the highest ordinary values the range rules leave alone, so this image reads back
        // unchanged.
        Bytes_T bytes = Marker;
        bytes[16] = 2;
        PutLE(bytes, 17, 0x12345678u, 4);
        PutLE(bytes, 21, 0x0BADCAFEu, 4);
        for (size_t i = 25; i < 33; ++i)
        {
            bytes[i] = static_cast<uint8_t>(~bytes[i]);
        }
        PutLE(bytes, 33, 304800u, 4);
        return bytes;
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(Heartbeat, RecordPatternTest, ::testing::Types<HeartbeatTraits>);

namespace
{

class HeartbeatTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    // Picks out events whose function name matches exactly, in recorded order, so that a count of
    // time log lines is not disturbed by events from other methods.
    std::vector<vxtest::RecordedEvent> EventsOf(const std::string& Function) const
    {
        std::vector<vxtest::RecordedEvent> found;
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            if (e.Function == Function)
            {
                found.push_back(e);
            }
        }
        return found;
    }

    // Members are destroyed in reverse order, so the environment guard goes before the tree that
    // it points to.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// The first two fields are what the display sends, the last two what the record must hold and
// store afterwards.
struct RangeRow
{
    uint8_t m_Override;
    int32_t m_Depth;
    uint8_t m_StoredOverride;
    int32_t m_StoredDepth;
};

TEST_F(HeartbeatTest, RangeRulesReplaceBadValuesWithOneLogLine)
{
    // An override above 2 becomes 2. A depth above 304800 becomes 304800, except 0x7FFFFFFF, which
    // is kept. The negative depths -5 and -1 become INT32_MIN, while INT32_MIN and INT32_MIN + 1
    // are kept. The first row breaks both rules and must still give a single log line.
    const RangeRow rows[] = {
        {3, -5, 2, INT32_MIN},
        {0, 304801, 0, 304800},
        {0, 304800, 0, 304800},
        {0, 0, 0, 0},
        {1, 0x7FFFFFFF, 1, 0x7FFFFFFF},
        {2, INT32_MIN + 1, 2, INT32_MIN + 1},
        {0, INT32_MIN, 0, INT32_MIN},
        {0, -1, 0, INT32_MIN},
        {0, 0x7FFFFFFE, 0, 304800},
        {255, 100, 2, 100},
    };
    CDatabaseHeartbeatMessage record(&m_Factory);
    for (const RangeRow& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.m_Override) + " / " + std::to_string(row.m_Depth));
        m_Factory.ClearEvents();
        // Both time words are -1, so no time line is logged and the event count below reflects the
        // range rules alone.
        ASSERT_EQ(0, Decode(record, Heartbeat(dbtest::OWN_SERIAL, row.m_Override, -1, -1, row.m_Depth)));
        EXPECT_EQ(row.m_StoredOverride, record.GetProductionTestOverride());
        EXPECT_EQ(row.m_StoredDepth, record.GetDepth());
        // Comparing the whole file also proves that the header and the time words are stored as
        // sent.
        EXPECT_EQ(Heartbeat(dbtest::OWN_SERIAL, row.m_StoredOverride, -1, -1, row.m_StoredDepth),
                  dbtest::ReadBytes(m_Tree, HEARTBEAT_FILE));
        const bool replaced = row.m_Override != row.m_StoredOverride || row.m_Depth != row.m_StoredDepth;
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(replaced ? 1u : 0u, events.size());
        if (replaced)
        {
            EXPECT_EQ(6, events[0].Level);
            EXPECT_EQ(0, events[0].Code);
            EXPECT_EQ("CDatabaseHeartbeatMessage::writeDB()", events[0].Function);
            EXPECT_EQ("Invalid data Values being replaced", events[0].Text);
        }
    }
}

TEST_F(HeartbeatTest, OutOfRangeFileIsCorrectedByTheNextRead)
{
    CDatabaseHeartbeatMessage record(&m_Factory);
    // Planted after construction, so the correction falls to the explicit readDB below. That call
    // has to repair the file as well as the values in memory, and its log line names readDB
    // instead of writeDB.
    m_Tree.WriteFile(HEARTBEAT_FILE, dbtest::AsString(Heartbeat(77, 9, -1, -1, 400000)));
    m_Factory.ClearEvents();
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(Heartbeat(77, 2, -1, -1, 304800), dbtest::ReadBytes(m_Tree, HEARTBEAT_FILE));
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseHeartbeatMessage::readDB()", m_Factory.Events()[0].Function);
    EXPECT_EQ("Invalid data Values being replaced", m_Factory.Events()[0].Text);
    EXPECT_EQ(6, m_Factory.Events()[0].Level);
}

TEST_F(HeartbeatTest, DecodeMeetingALockLeavesOnlyCheckedValuesInTheImage)
{
    CDatabaseHeartbeatMessage record(&m_Factory);
    const Bytes_T before = dbtest::ReadBytes(m_Tree, HEARTBEAT_FILE);
    vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    // The decode fails with -140 because the file is locked, yet the object already holds the new
    // values with the rules applied: 3 became 2 and -5 became INT32_MIN. The file keeps its
    // earlier bytes, so memory and file differ at this point.
    EXPECT_EQ(-140, Decode(record, Heartbeat(5, 3, -1, -1, -5)));
    EXPECT_EQ(2, record.GetProductionTestOverride());
    EXPECT_EQ(INT32_MIN, record.GetDepth());
    EXPECT_EQ(before, dbtest::ReadBytes(m_Tree, HEARTBEAT_FILE));
}

TEST_F(HeartbeatTest, AnyDisplaysSerialNumberIsAcceptedAndKept)
{
    CDatabaseHeartbeatMessage record(&m_Factory);
    ASSERT_EQ(0, Decode(record, Heartbeat(4242, 0, -1, -1, 100)));
    EXPECT_EQ(4242u, record.GetSenderSerialNumber());
    EXPECT_EQ(Heartbeat(4242, 0, -1, -1, 100), dbtest::ReadBytes(m_Tree, HEARTBEAT_FILE));
    // Reading the file back must not put another number in place of the sender's.
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(4242u, record.GetSenderSerialNumber());
}

TEST_F(HeartbeatTest, TimeIsLoggedOnTheFirstHeartbeatAndThenEvery601st)
{
    CDatabaseHeartbeatMessage record(&m_Factory);
    const std::string function = "CDatabaseHeartbeatMessage::LogTime";

    // Without a time nothing is logged and the count does not move.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(0, Decode(record, Heartbeat(1, 0, -1, -1, 0)));
    }
    EXPECT_TRUE(EventsOf(function).empty());

    // Zero is a real time here; the decodes above logged nothing because both words were -1.
    ASSERT_EQ(0, Decode(record, Heartbeat(1, 0, 0, 0, 0)));
    std::vector<vxtest::RecordedEvent> logged = EventsOf(function);
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(6, logged[0].Level);
    EXPECT_EQ(0, logged[0].Code);
    EXPECT_EQ("Thu Jan  1 00:00:00 1970\n", logged[0].Text);

    // These direct calls advance the same count as a decode. The decode above was number 1 and
    // logged, these are numbers 2 to 601 and stay silent, and the next decode is number 602, which
    // is 601 after the first.
    for (int i = 0; i < 600; ++i)
    {
        EXPECT_EQ(0, record.LogTime());
    }
    EXPECT_EQ(1u, EventsOf(function).size());
    // One day plus 3661 seconds is 1 hour, 1 minute and 1 second into January 2.
    ASSERT_EQ(0, Decode(record, Heartbeat(1, 0, 86400 + 3661, 0, 0)));  // the 602nd with a time
    logged = EventsOf(function);
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("Fri Jan  2 01:01:01 1970\n", logged[1].Text);
}

TEST_F(HeartbeatTest, OnlyTheSecondTimeWordSetLogsTheTimeOfMinusOne)
{
    CDatabaseHeartbeatMessage record(&m_Factory);
    // With the second word set, the pair counts as a time even though the first word is -1, and
    // the text comes from the first word: one second before 1970.
    ASSERT_EQ(0, Decode(record, Heartbeat(1, 0, -1, 17, 0)));
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Wed Dec 31 23:59:59 1969\n", events[0].Text);
}

// Covers zero and both ends of the 32-bit range. A one-digit day is padded with a space, and the
// newline is part of the text.
TEST(HeartbeatTimeText, MatchesTheAsctimeForm)
{
    EXPECT_EQ("Thu Jan  1 00:00:00 1970\n", FormatAsctimeUtc(0));
    EXPECT_EQ("Tue Jan 19 03:14:07 2038\n", FormatAsctimeUtc(INT32_MAX));
    EXPECT_EQ("Fri Dec 13 20:45:52 1901\n", FormatAsctimeUtc(INT32_MIN));
}

}
