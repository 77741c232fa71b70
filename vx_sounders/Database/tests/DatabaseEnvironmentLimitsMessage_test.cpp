/*
 * Checks the 35-byte environment limits record: its default file, and how it recovers when that
 * file is deleted or belongs to another unit. The tests build expected images byte by byte and
 * compare them with the file, the encoded message or both. Values get into the record by decoding
 * an image, which the shared pattern cases reach through the traits.
 */
#include "DatabaseEnvironmentLimitsMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;

namespace
{

constexpr const char* ENVIRONMENT_LIMITS_FILE = "nonpersisted/EnvironmentLimits.bin";

// 16 header bytes and 19 data bytes: nine little-endian 16-bit limits and one single byte. 138, 2
// is 2 * 256 + 138 = 650; the rest are 700, 750, 800, 10500, 10000, 30000, 34000, 500 and the byte
// 5.
Bytes_T DefaultEnvironmentLimits(uint32_t Serial)
{
    return Concat({HeaderBytes(0x00270105, 35, Serial),
                   {138, 2, 188, 2, 238, 2, 32, 3, 4, 41, 16, 39, 48, 117, 208, 132, 244, 1, 5}});
}

struct EnvironmentLimitsTraits
{
    typedef CDatabaseEnvironmentLimitsMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseEnvironmentLimitsMessage";
    static constexpr const char* FILE = ENVIRONMENT_LIMITS_FILE;
    static constexpr uint32_t SIZE = 35;

    static Bytes_T DefaultImage(uint32_t Serial) { return DefaultEnvironmentLimits(Serial); }
    // No setters: the only way in is a received image.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        // Starts from the defaults with the record's own serial number, then changes the first and
        // last data bytes: the first limit goes from 650 to 513 and the last from 5 to 9.
        Bytes_T image = DefaultEnvironmentLimits(R.GetUnitSerialNumber());
        image[16] = 1;
        image[34] = 9;
        Buffer_Bytes_T buffer(image.data(), image.size());
        return R.DecodeMessage(&buffer);
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(EnvironmentLimits, RecordPatternTest, ::testing::Types<EnvironmentLimitsTraits>);

class EnvironmentLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(EnvironmentLimitsTest, FreshFileHoldsTheTenLimits)
{
    CDatabaseEnvironmentLimitsMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(35u, record.MessageSize_Bytes());
    EXPECT_EQ(DefaultEnvironmentLimits(dbtest::OWN_SERIAL), statustest::ReadBytes(m_Tree, ENVIRONMENT_LIMITS_FILE));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(EnvironmentLimitsTest, EncodeAfterTheFileIsDeletedRecreatesTheDefaults)
{
    CDatabaseEnvironmentLimitsMessage record(&m_Factory);
    ASSERT_EQ(0, EnvironmentLimitsTraits::WriteMarker(record));
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));

    // The buffer is larger than the record and filled with 0xEE, so bytes that were not written
    // would show. Encoding sets its size to 35.
    Bytes_T out(1400, 0xEE);
    Buffer_Bytes_T buffer(out.data(), out.size());
    ASSERT_EQ(0, record.EncodeMessage(&buffer));
    EXPECT_EQ(35u, buffer.size());
    EXPECT_EQ(DefaultEnvironmentLimits(dbtest::OWN_SERIAL), Bytes_T(out.begin(), out.begin() + 35));
    EXPECT_EQ(DefaultEnvironmentLimits(dbtest::OWN_SERIAL), statustest::ReadBytes(m_Tree, ENVIRONMENT_LIMITS_FILE));
}

TEST_F(EnvironmentLimitsTest, ForeignFileIsRemovedThenRecreatedWithTheDefaults)
{
    CDatabaseEnvironmentLimitsMessage record(&m_Factory);
    m_Tree.WriteFile(ENVIRONMENT_LIMITS_FILE, dbtest::AsString(dbtest::ForeignSerialFile(DefaultEnvironmentLimits(dbtest::OWN_SERIAL))));
    // Drops what was logged so far, so the single event checked below comes from readDB.
    m_Factory.ClearEvents();

    EXPECT_EQ(0, record.readDB());
    EXPECT_FALSE(m_Tree.Exists(ENVIRONMENT_LIMITS_FILE));
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseEnvironmentLimitsMessage::ConfirmRuved4Version", m_Factory.Events()[0].Function);
    EXPECT_EQ(std::string("Serial Number Mismatch found") + dbtest::FOREIGN_SERIAL_TEXT + " expected " +
                  dbtest::OWN_SERIAL_TEXT,
              m_Factory.Events()[0].Text);

    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(DefaultEnvironmentLimits(dbtest::OWN_SERIAL), statustest::ReadBytes(m_Tree, ENVIRONMENT_LIMITS_FILE));
}
