/*
 * Checks the system status record, a 1063-byte image of running figures, capability flags and a
 * 1024-byte text field. The shared pattern cases run first with no product set, and the fixture
 * cases then build the record as a VX370 unless a test picks another model. A test constructs a
 * record, which creates its file in a temporary tree, changes the image through the setters and
 * calls writeDB before comparing the file with the new values. The product and paths come from the
 * environment, so they are set before the record is constructed.
 */
#include "DatabaseSystemStatusDataMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;

namespace
{

// Shared by the traits and the fixture tests, relative to the temporary tree.
constexpr const char* SYSTEM_STATUS_DATA_FILE = "nonpersisted/SystemStatus.bin";

// Capability flags given as their four bytes.
Bytes_T DefaultStatus(uint32_t Serial, Bytes_T Flags)
{
    // After the 16 header bytes, 255 fills the figures that have no value yet. The flags follow at
    // offset 32 and the text field starts at 39, so 16 + 12 + 4 + 4 + 3 + 1024 gives the 1063
    // bytes.
    return Concat({HeaderBytes(0x00270103, 1063, Serial), Repeat(12, 255), {0, 0, 255, 255}, Flags, {0, 0, 0},
                   Repeat(1024, 0)});
}

// The pattern cases run with PRODUCT_ID unset: no model, flags 3.
struct SystemStatusTraits
{
    typedef CDatabaseSystemStatusDataMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseSystemStatusDataMessage";
    static constexpr const char* FILE = SYSTEM_STATUS_DATA_FILE;
    static constexpr uint32_t SIZE = 1063;

    static Bytes_T DefaultImage(uint32_t Serial) { return DefaultStatus(Serial, {3, 0, 0, 0}); }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.SetStaticFields();
        R.Set(CDatabaseSystemStatusDataMessage::PING_RATE, 45);
        return R.writeDB();
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(SystemStatus, RecordPatternTest, ::testing::Types<SystemStatusTraits>);

class SystemStatusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::UseRecordEnvironment(m_Env, m_Tree, false);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
    }

    // Copies the image held in memory, for the case where no file exists to compare.
    Bytes_T Image(const CDatabaseSystemStatusDataMessage& R) const
    {
        return Bytes_T(R.GetMessageImage(), R.GetMessageImage() + 1063);
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(SystemStatusTest, FreshFileOfAVX370)
{
    CDatabaseSystemStatusDataMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(DefaultStatus(dbtest::OWN_SERIAL, {0x12, 0, 0, 0}), statustest::ReadBytes(m_Tree, SYSTEM_STATUS_DATA_FILE));
}

// The file is removed before each row, so the constructor computes the flags for the new product
// instead of reading those of the previous one. The VX370 value 0x12 lacks the lowest bit that the
// VX470 and VX570 have in 0x13.
TEST_F(SystemStatusTest, CapabilityFlagsByProductType)
{
    struct Row
    {
        const char* m_Model;  // null: PRODUCT_ID matches no model
        uint8_t m_Flags;
    };
    const Row rows[] = {
        {nullptr, 3},
        {"PRODUCT_ID_LUMEKO4tr", 7}, {"PRODUCT_ID_LUMEKO5pro", 7}, {"PRODUCT_ID_PLOVENtr", 7}, {"PRODUCT_ID_Hx128", 7},
        {"PRODUCT_ID_Jn68", 7},      {"PRODUCT_ID_Jn128", 7},      {"PRODUCT_ID_Skelda", 7},   {"PRODUCT_ID_Skelda7", 7},
        {"PRODUCT_ID_VX100", 7},     {"PRODUCT_ID_VX200", 0x0B},   {"PRODUCT_ID_VX370", 0x12}, {"PRODUCT_ID_VX470", 0x13},
        {"PRODUCT_ID_VX570", 0x13},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Model != nullptr ? row.m_Model : "no model");
        m_Env.SetProductOrUnknown(row.m_Model);
        ::unlink(m_Tree.Path(SYSTEM_STATUS_DATA_FILE).c_str());
        CDatabaseSystemStatusDataMessage record(&m_Factory);
        EXPECT_EQ(DefaultStatus(dbtest::OWN_SERIAL, {row.m_Flags, 0, 0, 0}), statustest::ReadBytes(m_Tree, SYSTEM_STATUS_DATA_FILE));
    }
}

// A read that finds no file writes the image as it stands and resets nothing, unlike the settings
// record. The override bit set before the loss is therefore still there: 0x12 with 0x40000 gives
// 0x40012.
TEST_F(SystemStatusTest, MissingFileIsRecreatedFromTheImageHeld)
{
    CDatabaseSystemStatusDataMessage record(&m_Factory);
    record.NoteProductionTestOverride(2);
    record.SetDynamicFields(SystemStatusSample_T{{3, 7}, 12, 34, 56, 45});
    ASSERT_EQ(0, record.writeDB());
    const Bytes_T written = statustest::ReadBytes(m_Tree, SYSTEM_STATUS_DATA_FILE);
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));

    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(written, statustest::ReadBytes(m_Tree, SYSTEM_STATUS_DATA_FILE));
    EXPECT_EQ(0x40012u, record.Get(CDatabaseSystemStatusDataMessage::CAPABILITY_FLAGS));
}

TEST_F(SystemStatusTest, FieldsOfTheEnvironmentMonitorAndTheRecorder)
{
    CDatabaseSystemStatusDataMessage record(&m_Factory);
    const std::string text = "serial 12345\nresult PASS\n";
    m_Env.Set("PRODUCTION_TEST_RECORD", m_Tree.WriteFile("config.txt", text));
    record.SetStaticFields();
    EXPECT_TRUE(record.LoadProductionTestRecord());
    record.SetDynamicFields(SystemStatusSample_T{{3, 7}, 12, 34, 56, 45});
    record.Set(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_RESULT,
               CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NAME_TAKEN);
    ASSERT_EQ(0, record.writeDB());

    // The text is stored from the start of the field and filled with zeros to 1024 bytes.
    Bytes_T textField(text.begin(), text.end());
    textField.resize(1024, 0);
    const Bytes_T expected = Concat({HeaderBytes(0x00270103, 1063, dbtest::OWN_SERIAL),
                                     {255, 255, 13, 31, 3, 7, 255, 255, 12, 0, 34, 0, 56, 0, 1, 255},
                                     {0x12, 0, 0, 0, 45, 0, 2},
                                     textField});
    EXPECT_EQ(expected, statustest::ReadBytes(m_Tree, SYSTEM_STATUS_DATA_FILE));

    m_Env.Unset("PRODUCTION_TEST_RECORD");
    // With the variable unset the load reports false and also clears the text loaded before, so an
    // old test record does not linger in the image.
    EXPECT_FALSE(record.LoadProductionTestRecord());
    EXPECT_EQ(Repeat(1024, 0), Bytes_T(record.GetMessageImage() + 39, record.GetMessageImage() + 1063));
}

// Only the value 2 in this sequence sets bit 0x40000. The later 0 and 1 leave it set, so the flag
// tells that an override happened at some time since the record was built.
TEST_F(SystemStatusTest, ProductionTestOverrideBitStaysOnceSet)
{
    CDatabaseSystemStatusDataMessage record(&m_Factory);
    const uint8_t overrides[] = {0, 1, 2, 0, 1};
    const uint32_t expected[] = {0x12, 0x12, 0x40012, 0x40012, 0x40012};
    // sizeof serves as the element count because the elements are single bytes. A wider type would
    // make the loop run past both arrays.
    for (size_t i = 0; i < sizeof(overrides); ++i)
    {
        record.NoteProductionTestOverride(overrides[i]);
        EXPECT_EQ(expected[i], record.Get(CDatabaseSystemStatusDataMessage::CAPABILITY_FLAGS)) << i;
    }
}

// SetDefaultValues spares the storage figure, which stays 57, while the ping rate goes from 45
// back to 0.
TEST_F(SystemStatusTest, DefaultsKeepTheStorageFigure)
{
    CDatabaseSystemStatusDataMessage record(&m_Factory);
    record.Set(CDatabaseSystemStatusDataMessage::STORAGE_USED_PERCENT, 57);
    record.Set(CDatabaseSystemStatusDataMessage::PING_RATE, 45);
    record.SetDefaultValues();
    EXPECT_EQ(57, record.Get(CDatabaseSystemStatusDataMessage::STORAGE_USED_PERCENT));
    EXPECT_EQ(0, record.Get(CDatabaseSystemStatusDataMessage::PING_RATE));
}

TEST_F(SystemStatusTest, DefaultsStayInMemoryWhenTheFileCannotBeCreated)
{
    // Because a plain file stands where the directory should be, creating the record file fails
    // whatever rights the user has. Both steps must come before construction, which makes the
    // write attempt.
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("missing-dir"));
    m_Tree.WriteFile("missing-dir", "");  // a file where the directory should be
    CDatabaseSystemStatusDataMessage record(&m_Factory);
    // The constructor reports the failed write through GetErrorCode and still leaves a usable
    // default image.
    EXPECT_NE(0, record.GetErrorCode());
    // Defaults were applied before the failed write.
    EXPECT_EQ(DefaultStatus(dbtest::OWN_SERIAL, {0x12, 0, 0, 0}), Image(record));
}
