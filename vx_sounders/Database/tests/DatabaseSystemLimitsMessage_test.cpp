/*
 * Checks the 49-byte system limits record, whose last field, the largest depth, comes from the
 * environment when the file is created. One test covers how the text of that variable becomes a
 * number, the fixture tests cover when the value reaches the file and what a foreign lock does,
 * and the traits run the record through the shared pattern tests. Expected images all come from
 * one helper that varies only the serial number and the depth.
 */
#include "DatabaseSystemLimitsMessage.h"
#include "MaxAllowedDepth.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;

namespace
{

constexpr const char* SYSTEM_LIMITS_FILE = "nonpersisted/SystemLimits.bin";

// MaxRangeDepth (offset 45) given as its four bytes.
Bytes_T DefaultSystemLimits(uint32_t Serial, Bytes_T MaxRangeDepth = {160, 166, 4, 0})
{
    // 16 header bytes + 29 fixed bytes put the depth at offset 45. It is stored low byte first:
    // 160 + 166 * 256 + 4 * 65536 = 304800, the same default that the text conversion falls back
    // to.
    return Concat({HeaderBytes(0x00270107, 49, Serial),
                   {1, 0, 32, 3, 1, 0, 244, 1, 212, 254, 255, 255, 44, 1, 0, 0, 218, 253, 38, 2, 1, 176, 54, 140, 60,
                    100, 0, 0, 0},
                   MaxRangeDepth});
}

struct SystemLimitsTraits
{
    typedef CDatabaseSystemLimitsMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseSystemLimitsMessage";
    static constexpr const char* FILE = SYSTEM_LIMITS_FILE;
    static constexpr uint32_t SIZE = 49;

    static Bytes_T DefaultImage(uint32_t Serial) { return DefaultSystemLimits(Serial); }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        Bytes_T image = DefaultSystemLimits(R.GetUnitSerialNumber());
        // Both bytes differ from the default image, which has 176 at offset 37 and 0 at 48. Offset
        // 48 is the last byte, so a record cut short by one byte would be noticed.
        image[37] = 0x11;
        image[48] = 0x22;
        Buffer_Bytes_T buffer(image.data(), image.size());
        return R.DecodeMessage(&buffer);
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(SystemLimits, RecordPatternTest, ::testing::Types<SystemLimitsTraits>);

// White space around the number and a sign directly before the digits are accepted, and so are
// zero and negative values. Anything else gives 304800 as a whole; a number is not taken from the
// front of a longer text. 4294967296 is 2 to the power of 32, which would turn into 0 if it were
// merely cut to 32 bits.
TEST(MaxAllowedDepth, OneThirtyTwoBitNumberElseTheDefaultOnEveryTarget)
{
    struct Row
    {
        const char* m_Text;  // null: unset
        int32_t m_Depth;
    };
    const Row rows[] = {
        {nullptr, 304800},         {"150000", 150000},      {"abc", 304800},          {"", 304800},
        {"  +42", 42},             {"-500", -500},          {"0", 0},                 {"\t7\n", 7},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        // Out of range or followed by other text: refused alike on 32 and 64 bits.
        {"2147483648", 304800},    {"99999999999999999999", 304800}, {"-99999999999", 304800},
        {"4294967296", 304800},    {"  +42m", 304800},      {"- 5", 304800},          {"12 34", 304800},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Depth, MaxAllowedDepthFromText(row.m_Text)) << (row.m_Text ? row.m_Text : "(unset)");
    }
}

class SystemLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::UseRecordEnvironment(m_Env, m_Tree, false);
        m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(SystemLimitsTest, FreshFileHoldsTheBoundsWithTheDepthOfTheEnvironment)
{
    struct Row
    {
        const char* m_MaxDepth;  // null: unset
        Bytes_T m_Bytes;
    };
    // The unset row must stay first: it relies on the Unset in SetUp, and the loop sets the
    // variable but does not unset it again.
    const Row rows[] = {
        {nullptr, {160, 166, 4, 0}},
        {"150000", {0xF0, 0x49, 0x02, 0x00}},
        {"no digits", {160, 166, 4, 0}},  // as unset, like the ping parameters
        {"-1", {255, 255, 255, 255}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_MaxDepth ? row.m_MaxDepth : "(unset)");
        if (row.m_MaxDepth != nullptr)
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", row.m_MaxDepth);
        }
        ::unlink(m_Tree.Path(SYSTEM_LIMITS_FILE).c_str());
        CDatabaseSystemLimitsMessage record(&m_Factory);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ(DefaultSystemLimits(dbtest::OWN_SERIAL, row.m_Bytes), statustest::ReadBytes(m_Tree, SYSTEM_LIMITS_FILE));
    }
}

// The depth is fixed at the moment the file is created. A changed variable has no effect on an
// existing file, even for a newly constructed record.
TEST_F(SystemLimitsTest, ExistingFileKeepsItsDepthUntilItIsRecreated)
{
    CDatabaseSystemLimitsMessage record(&m_Factory);
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "150000");

    CDatabaseSystemLimitsMessage second(&m_Factory);
    EXPECT_EQ(DefaultSystemLimits(dbtest::OWN_SERIAL), statustest::ReadBytes(m_Tree, SYSTEM_LIMITS_FILE));

    // With the file gone, encoding has to create it again. This record was constructed before the
    // variable was set, so the 150000 shows that the environment is read at creation and not
    // remembered from construction.
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));
    Bytes_T out(1400, 0);
    Buffer_Bytes_T buffer(out.data(), out.size());
    ASSERT_EQ(0, record.EncodeMessage(&buffer));
    // 150000 is 0x000249F0, stored low byte first.
    const Bytes_T expected = DefaultSystemLimits(dbtest::OWN_SERIAL, {0xF0, 0x49, 0x02, 0x00});
    EXPECT_EQ(expected, Bytes_T(out.begin(), out.begin() + 49));
    EXPECT_EQ(expected, statustest::ReadBytes(m_Tree, SYSTEM_LIMITS_FILE));
}

TEST_F(SystemLimitsTest, ReadUnderAnotherProcesssLockGivesMinus140)
{
    // Creates the file before the lock is taken, so that the second record below meets an existing
    // but locked file.
    CDatabaseSystemLimitsMessage record(&m_Factory);
    vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    CDatabaseSystemLimitsMessage pingTaskRecord(&m_Factory);
    EXPECT_EQ(-140, pingTaskRecord.readDB());
}
