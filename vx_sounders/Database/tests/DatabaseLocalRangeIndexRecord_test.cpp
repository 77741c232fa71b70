// Range-index record: fresh bytes per channel, the record pattern (no
// header), an index stored and read back by another object, a short file
// removed with the index kept at 31, and an index past the tables refused.

#include "DatabaseLocalRangeIndexRecord.h"
#include "RecordPatternCases.h"

#include <gtest/gtest.h>

#include <string>

using dbtest::Bytes_T;

namespace
{

const char* const LOCAL_RANGE_INDEX_RECORD_FILE = "nonpersisted/LocalRangeIndex5.bin";

// Binds channel 5 so that the record can be built from a factory alone, as the one-argument
// constructor here offers.
struct RangeIndexChannel5 : CDatabaseLocalRangeIndexRecord
{
    explicit RangeIndexChannel5(IOSSFactory* Factory) : CDatabaseLocalRangeIndexRecord(Factory, 5) {}
};

// The three bytes are the channel followed by a 16-bit index, low byte first. There is no header
// to check, and HAS_DECODE is false because this record is written through its setter and writeDB.
struct RangeIndexTraits
{
    typedef RangeIndexChannel5 Record;
    static constexpr const char* CLASS_NAME = "CDatabaseLocalRangeIndexRecord";
    static constexpr const char* FILE = "nonpersisted/LocalRangeIndex5.bin";
    static constexpr uint32_t SIZE = 3;
    static constexpr RecordHeaderCheck_T HEADER_CHECK = RECORD_HAS_NO_HEADER;
    static constexpr bool HAS_DECODE = false;

    // Channel 5, index 31 little-endian.
    static Bytes_T DefaultImage(uint32_t) { return {0x05, 0x1F, 0x00}; }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        // Index 12 differs from both the default 31 and the alternate's 39, so the three images
        // can be told apart.
        R.SetRangeIndex(12);
        return R.writeDB();
    }
    // Inverted bytes would be an index past the tables, which is refused.
    static Bytes_T Alternate(const Bytes_T&) { return {0x05, 0x27, 0x00}; }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(LocalRangeIndex, RecordPatternTest, ::testing::Types<RangeIndexTraits>);

namespace
{

class LocalRangeIndexTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(LocalRangeIndexTest, EachChannelHasItsOwnFile)
{
    // Construction alone must create the file, with the channel number in its name unpadded and in
    // its first byte, and with the index at 31.
    for (int channel : {0, 9, 31})
    {
        CDatabaseLocalRangeIndexRecord record(&m_Factory, channel);
        EXPECT_EQ(0, record.GetErrorCode());
        const std::string name = "nonpersisted/LocalRangeIndex" + std::to_string(channel) + ".bin";
        EXPECT_EQ(m_Tree.Path(name), record.GetDBFilePath());
        EXPECT_EQ((Bytes_T{static_cast<uint8_t>(channel), 31, 0}), dbtest::ReadBytes(m_Tree, name.c_str()));
    }
}

TEST_F(LocalRangeIndexTest, IndexStoredIsReadBackByAnotherObject)
{
    {
        // The inner scope destroys the writer before the reader exists, so the value can reach the
        // reader through the file alone. The reader's constructor loads it without a readDB call.
        CDatabaseLocalRangeIndexRecord writer(&m_Factory, 5);
        writer.SetRangeIndex(39);
        ASSERT_EQ(0, writer.writeDB());
    }
    EXPECT_EQ((Bytes_T{5, 39, 0}), dbtest::ReadBytes(m_Tree, LOCAL_RANGE_INDEX_RECORD_FILE));
    CDatabaseLocalRangeIndexRecord reader(&m_Factory, 5);
    EXPECT_EQ(0, reader.GetErrorCode());
    EXPECT_EQ(39, reader.GetRangeIndex());
}

TEST_F(LocalRangeIndexTest, DamagedFilesAreRefusedAndTheIndexStays31)
{
    struct Row
    {
        const char* m_Name;
        Bytes_T m_File;
        bool m_Removed;
        std::vector<std::string> m_Reasons;
    };
    // A file shorter than three bytes is reported twice and removed. A file of full length with a
    // bad index is reported once and left in place. Index 40 is one past the last accepted value,
    // and the bytes 0, 1 make 256, which a check of the low byte alone would take for 0.
    const Row rows[] = {
        {"two bytes", {5, 12}, true, {"Failed to read contents", "Removing File Possible Old Version Of Zuzad 4 "}},
        {"empty", {}, true, {"Failed to read contents", "Removing File Possible Old Version Of Zuzad 4 "}},
        {"index 40", {5, 40, 0}, false, {"Failed to read contents"}},
        {"index 0x0100", {5, 0, 1}, false, {"Failed to read contents"}},
    };
    for (const Row& row : rows)
    {
        // Planted before construction, so it is the constructor that reads the damaged file and
        // leaves its failure in GetErrorCode.
        m_Tree.WriteFile(LOCAL_RANGE_INDEX_RECORD_FILE, dbtest::AsString(row.m_File));
        m_Factory.ClearEvents();
        CDatabaseLocalRangeIndexRecord record(&m_Factory, 5);
        EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, record.GetErrorCode()) << row.m_Name;
        EXPECT_EQ(31, record.GetRangeIndex()) << row.m_Name;
        EXPECT_EQ(!row.m_Removed, m_Tree.Exists(LOCAL_RANGE_INDEX_RECORD_FILE)) << row.m_Name;

        // Collects the reasons logged by readDB itself, in order. The constructor adds its own
        // "failed to read DB" event, which is checked separately below.
        std::vector<std::string> reasons;
        for (const auto& event : m_Factory.Events())
        {
            if (event.Function == "CDatabaseLocalRangeIndexRecord::readDB")
            {
                EXPECT_EQ(EVENT_LEVEL_ERROR, event.Level);
                reasons.push_back(event.Text);
            }
        }
        EXPECT_EQ(row.m_Reasons, reasons) << row.m_Name;
        EXPECT_TRUE(m_Factory.HasEvent(FAILED_TO_READ_FILE_CONTENTS, "failed to read DB")) << row.m_Name;
        m_Tree.WriteFile(LOCAL_RANGE_INDEX_RECORD_FILE, "");
    }
}

TEST_F(LocalRangeIndexTest, ARefusedFileLeavesTheIndexInMemory)
{
    CDatabaseLocalRangeIndexRecord record(&m_Factory, 5);
    record.SetRangeIndex(17);
    ASSERT_EQ(0, record.writeDB());
    m_Tree.WriteFile(LOCAL_RANGE_INDEX_RECORD_FILE, dbtest::AsString({5, 200, 0}));
    // Index 200 is refused after 17 was set and stored, so the object must keep 17. Falling back
    // to 31 belongs to a failed construction, where no earlier index was held.
    EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, record.readDB());
    EXPECT_EQ(17, record.GetRangeIndex());
}

}
