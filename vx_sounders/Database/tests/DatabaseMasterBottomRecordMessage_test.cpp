/*
 * Checks the bytes and getter values a master bottom record gives for a depth and a depth offset.
 * The traits struct hands the record to the shared typed suite, while the fixture tests go through
 * the setters, writeDB and a byte comparison of the file. Both rest on the same 22-byte image: a
 * 16-byte header, then state, 32-bit depth and offset sign.
 */
#include "DatabaseMasterBottomRecordMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;

namespace
{

constexpr const char* MASTER_BOTTOM_RECORD_FILE = "nonpersisted/MasterBottomRecord.bin";

struct MasterBottomTraits
{
    typedef CDatabaseMasterBottomRecordMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseMasterBottomRecordMessage";
    static constexpr const char* FILE = MASTER_BOTTOM_RECORD_FILE;
    static constexpr uint32_t SIZE = 22;

    // Six payload bytes follow the 16-byte header. State and sign are 0, and the depth bytes 00 00
    // 00 80 are little-endian INT32_MIN, the no-depth value.
    static Bytes_T DefaultImage(uint32_t Serial)
    {
        return Concat({HeaderBytes(0x00270108, 22, Serial), {0x00, 0x00, 0x00, 0x00, 0x80, 0x00}});
    }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.SetPingBottom(true, 1000, -30);
        return R.writeDB();
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(MasterBottom, RecordPatternTest, ::testing::Types<MasterBottomTraits>);

class MasterBottomTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(MasterBottomTest, PingBottomIsStoredWithItsOffsetAndSign)
{
    struct Row
    {
        const char* m_Name;
        bool m_Found;
        int32_t m_Depth;
        int32_t m_Offset;
        Bytes_T m_Payload;  // state, depth LE, sign
    };
    // The stored depth is depth plus offset: 1000 - 30 = 970 = 0x3CA, hence CA 03 00 00. The sign
    // byte is 1 for a negative offset, 2 for a positive one and 0 for zero. INT32_MIN + 1 - 300
    // stops at INT32_MIN + 1, because one lower would read as no depth.
    const Row rows[] = {
        {"bottom with negative offset", true, 1000, -30, {2, 0xCA, 0x03, 0x00, 0x00, 1}},
        {"no bottom, positive offset", false, 1000, 50, {0, 0x00, 0x00, 0x00, 0x80, 2}},
        {"bottom, zero offset", true, 250, 0, {2, 0xFA, 0x00, 0x00, 0x00, 0}},
        {"found but no depth counts as no bottom", true, INT32_MIN, 10, {0, 0x00, 0x00, 0x00, 0x80, 2}},
        {"negative depth is stored as given", true, -5, 0, {2, 0xFB, 0xFF, 0xFF, 0xFF, 0}},
        {"sum never becomes the no-depth value", true, INT32_MIN + 1, -300, {2, 0x01, 0x00, 0x00, 0x80, 1}},
        {"sum saturates at the top", true, INT32_MAX, 300, {2, 0xFF, 0xFF, 0xFF, 0x7F, 2}},
    };
    CDatabaseMasterBottomRecordMessage record(&m_Factory);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        record.SetPingBottom(row.m_Found, row.m_Depth, row.m_Offset);
        ASSERT_EQ(0, record.writeDB());
        CDatabaseMasterBottomRecordMessage reader(&m_Factory);
        EXPECT_EQ(Concat({HeaderBytes(0x00270108, 22, dbtest::OWN_SERIAL), row.m_Payload}),
                  statustest::ReadBytes(m_Tree, MASTER_BOTTOM_RECORD_FILE));
        EXPECT_EQ(row.m_Payload[0], reader.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE));
    }
}

TEST_F(MasterBottomTest, MergedBottomLeavesTheStateAsHeld)
{
    CDatabaseMasterBottomRecordMessage record(&m_Factory);
    record.SetPingBottom(true, 500, 0);
    record.SetMergedBottom(1200, 20);
    EXPECT_EQ(2, record.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE));
    EXPECT_EQ(1220, record.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH));
    EXPECT_EQ(2, record.Get(CDatabaseMasterBottomRecordMessage::DEPTH_OFFSET_SIGN));

    // NO_DEPTH is kept without adding the offset, yet the sign still follows the offset. State
    // stays 2, unlike SetPingBottom, which clears it when there is no depth.
    record.SetMergedBottom(CDatabaseMasterBottomRecordMessage::NO_DEPTH, -20);
    EXPECT_EQ(2, record.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE));
    EXPECT_EQ(INT32_MIN, record.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH));
    EXPECT_EQ(1, record.Get(CDatabaseMasterBottomRecordMessage::DEPTH_OFFSET_SIGN));
}
