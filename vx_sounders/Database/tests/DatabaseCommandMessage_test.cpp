// Command record: fresh bytes, the record pattern with its own log texts,
// the command codes, the sender's serial number kept, and a constructor
// that never reads.

#include "DatabaseCommandMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using dbtest::Bytes_T;
using dbtest::Word;
using statustest::Concat;
using statustest::HeaderBytes;

using statustest::Decode;

namespace
{

const char* const COMMAND_FILE = "nonpersisted/Command.bin";

// Builds a 24-byte command image: 16 header bytes, then the spare word at offset 16 and the code
// at offset 20. The version is laid over bytes 8 to 11 afterwards, so a test can ask for 115 where
// the default is 116.
Bytes_T Command(uint32_t Serial, uint32_t Code, uint32_t Spare = 0, uint32_t Version = 116)
{
    Bytes_T bytes = Concat({HeaderBytes(0x0027010C, 24, Serial), Word(Spare), Word(Code)});
    const Bytes_T version = Word(Version);
    std::copy(version.begin(), version.end(), bytes.begin() + 8);
    return bytes;
}

// Ties the shared record pattern cases to the command record. The marker goes in as a received
// image, because it has to carry a sender's serial number that differs from the unit's own.
struct CommandTraits
{
    typedef CDatabaseCommandMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseCommandMessage";
    static constexpr const char* FILE = "nonpersisted/Command.bin";
    static constexpr uint32_t SIZE = 24;
    static constexpr RecordHeaderCheck_T HEADER_CHECK = RECORD_CHECKS_VERSION_ONLY;
    static constexpr const char* WRITE_FAIL_ENDING = "::writeDB()";
    static constexpr const char* WRITE_FAIL_TEXT = "failed to write contents";

    // The serial argument is ignored: a fresh command image holds 0 in the serial field, bytes 12
    // to 15, whatever unit it is made on. The other header words are length 0x18 = 24 and version
    // 0x74 = 116.
    static Bytes_T DefaultImage(uint32_t)
    {
        return {0x0C, 0x01, 0x27, 0x00, 0x18, 0x00, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    }
    // A command received from another unit, as the displays send them.
    static KoraEventCode_T WriteMarker(Record& R) { return Decode(R, Command(dbtest::FOREIGN_SERIAL, 3, 0x01020304)); }
    // Gives a second image that differs from the marker but still passes the code check. The spare
    // bytes 04 03 02 01 become FB FC FD FE, and the code goes from 3 to 6, the highest one kept; a
    // larger code would be replaced by 0 and the stored bytes would no longer match.
    static Bytes_T Alternate(const Bytes_T& Marker)
    {
        Bytes_T bytes = Marker;
        for (size_t i = 16; i < 20; ++i)
        {
            bytes[i] = static_cast<uint8_t>(~bytes[i]);
        }
        bytes[20] = 6;
        return bytes;
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(Command, RecordPatternTest, ::testing::Types<CommandTraits>);

namespace
{

class CommandTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    // Members are destroyed in reverse order, so the environment guard goes before the tree it was
    // set up with. The records are locals of the test bodies and are gone before the factory they
    // point to.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(CommandTest, CodesZeroToSixAreStoredAndAnythingElseBecomesZero)
{
    // Both sides of the upper bound are covered: 6 is stored as 6, while 7 becomes 0. A correction
    // changes the code alone, so the file still equals a command with serial 1234.
    const struct
    {
        uint32_t m_Code;
        uint32_t m_Stored;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 0}, {9, 0}, {0xFFFFFFFFu, 0}};
    CDatabaseCommandMessage record(&m_Factory);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Code);
        // One record serves all rows, so the events of the row before must go or the count below
        // would be wrong.
        m_Factory.ClearEvents();
        ASSERT_EQ(0, Decode(record, Command(1234, row.m_Code)));
        EXPECT_EQ(row.m_Stored, record.GetCommandCode());
        EXPECT_EQ(Command(1234, row.m_Stored), dbtest::ReadBytes(m_Tree, COMMAND_FILE));
        const auto events = m_Factory.Events();
        // A log line is expected just when the code was replaced: row 5 to 5 gives none, row 7 to
        // 0 gives one.
        ASSERT_EQ(row.m_Code == row.m_Stored ? 0u : 1u, events.size());
        if (!events.empty())
        {
            EXPECT_EQ(6, events[0].Level);
            EXPECT_EQ(0, events[0].Code);
            EXPECT_EQ("CDatabaseCommandMessage::writeDB()", events[0].Function);
            EXPECT_EQ("Invalid data Values being replaced", events[0].Text);
        }
    }
}

TEST_F(CommandTest, IsValidChangesOnlyAnOutOfRangeCodeInMemory)
{
    CDatabaseCommandMessage record(&m_Factory);
    ASSERT_EQ(0, Decode(record, Command(1, 6)));
    EXPECT_TRUE(record.IsValid());
    EXPECT_EQ(6u, record.GetCommandCode());

    // Puts the bad code straight into the file, past the record's own check, so that a later
    // rewrite by the record would show as a changed file.
    m_Tree.WriteFile(COMMAND_FILE, dbtest::AsString(Command(1, 0xFFFFFFFFu)));
    vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    // Decode under the lock: the image holds the checked code, the file is untouched.
    EXPECT_EQ(-140, Decode(record, Command(1, 0xFFFFFFFFu)));
    // The refused write does not undo the decode: memory holds the corrected 0 while the file
    // still holds 0xFFFFFFFF.
    EXPECT_EQ(0u, record.GetCommandCode());
    EXPECT_TRUE(record.IsValid());
    EXPECT_EQ(Command(1, 0xFFFFFFFFu), dbtest::ReadBytes(m_Tree, COMMAND_FILE));
}

TEST_F(CommandTest, SenderSerialNumberIsKeptAndVersion115Refused)
{
    CDatabaseCommandMessage record(&m_Factory);
    ASSERT_EQ(0, Decode(record, Command(987654, 2)));
    EXPECT_EQ(987654u, record.GetSenderSerialNumber());
    EXPECT_EQ(Command(987654, 2), dbtest::ReadBytes(m_Tree, COMMAND_FILE));

    m_Factory.ClearEvents();
    // A refused message returns 7 and leaves the record as it was, so the code is still 2 from the
    // first message and not 4.
    EXPECT_EQ(7, Decode(record, Command(987654, 4, 0, 115)));
    EXPECT_EQ(2u, record.GetCommandCode());
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ(3, m_Factory.Events()[0].Level);
    EXPECT_EQ("CDatabaseCommandMessage::DecodeMessage", m_Factory.Events()[0].Function);
    EXPECT_EQ("Error in incoming message exp S4V 116 got  115", m_Factory.Events()[0].Text);
}

TEST_F(CommandTest, ConstructorLeavesAnExistingFileUnreadAndUntouched)
{
    // Code 7 is out of range on purpose: had the constructor read the file, the code would have
    // been corrected, a line logged and serial 55 taken over. The checks below find none of these.
    m_Tree.WriteFile(COMMAND_FILE, dbtest::AsString(Command(55, 7)));
    CDatabaseCommandMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(Command(55, 7), dbtest::ReadBytes(m_Tree, COMMAND_FILE));
    EXPECT_EQ(0u, record.GetSenderSerialNumber());
    EXPECT_TRUE(m_Factory.Events().empty());

    // The next read corrects the stored code and returns that write's result.
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(Command(55, 0), dbtest::ReadBytes(m_Tree, COMMAND_FILE));
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseCommandMessage::readDB()", m_Factory.Events()[0].Function);
    EXPECT_EQ("Invalid data Values being replaced", m_Factory.Events()[0].Text);
}

TEST_F(CommandTest, MissingFileThatCannotBeCreatedIsKeptAtLevel6)
{
    // With no directory to hold the file, the constructor's attempt to create it fails. The error
    // stays readable through GetErrorCode, since a constructor has no result to return.
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("no-such-directory"));
    CDatabaseCommandMessage record(&m_Factory);
    EXPECT_EQ(ENOENT, record.GetErrorCode());
    const auto events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ(ENOENT, events[0].Code);
    EXPECT_EQ("CDatabaseCommandMessage CheckForFile", events[0].Function);
    EXPECT_EQ("Failed to write to DB", events[0].Text);
}

}
