// Unit information record: fresh bytes, the record pattern (no header; a
// short file is kept), the product code table and the address byte order.

#include "DatabaseUnitInfoMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using dbtest::Bytes_T;
using dbtest::Word;
using statustest::Concat;
using statustest::Repeat;

namespace
{

// Relative to the root of m_Tree; the tests pass it to Path, WriteFile and ReadBytes.
const char* const UNIT_INFO_FILE = "nonpersisted/UnitInfo.bin";
// 192 is C0, 168 is A8, 0 is 00 and 1 is 01, so the first address part sits in the top byte. In
// the file the same value reads 01 00 A8 C0.
const unsigned ADDRESS_192_168_0_1 = 0xC0A80001u;  // host byte order

// Builds the 32-byte text field as the file stores it: the characters, then zeros. Text of 32
// characters or more would fill or be cut to the field and leave no closing zero, so it suits
// shorter text only.
Bytes_T Text32(const std::string& Text)
{
    Bytes_T bytes(Text.begin(), Text.end());
    bytes.resize(32, 0);
    return bytes;
}

// The product the pattern cases run as: a VX370.
class VX370Environment : public ::testing::Environment
{
public:
    // The guard is made here and not in a constructor, because the global object below is created
    // during static initialization. The process environment is therefore untouched until
    // googletest starts the run.
    void SetUp() override
    {
        m_Env.reset(new vxtest::EnvGuard);
        m_Env->SetAllModelVariables();
        m_Env->SetProduct("PRODUCT_ID_VX370");
    }
    void TearDown() override { m_Env.reset(); }

private:
    std::unique_ptr<vxtest::EnvGuard> m_Env;
};
::testing::Environment* const g_Product = ::testing::AddGlobalTestEnvironment(new VX370Environment);

// Binds the address so that the record can be constructed from the factory alone. It must stay the
// address that UnitInfoTraits::DefaultImage spells out in bytes 16 to 19.
struct UnitInfoAt192 : CDatabaseUnitInfoMessage
{
    explicit UnitInfoAt192(IOSSFactory* Factory) : CDatabaseUnitInfoMessage(Factory, ADDRESS_192_168_0_1) {}
};

// Describes this record to the shared RecordPatternTest suite. SIZE is the sum of the parts in
// DefaultImage: five 4-byte words, 32 bytes of text and 2 closing bytes, 20 + 32 + 2 = 54.
struct UnitInfoTraits
{
    typedef UnitInfoAt192 Record;
    static constexpr const char* CLASS_NAME = "CDatabaseUnitInfoMessage";
    static constexpr const char* FILE = "nonpersisted/UnitInfo.bin";
    static constexpr uint32_t SIZE = 54;
    static constexpr RecordHeaderCheck_T HEADER_CHECK = RECORD_HAS_NO_HEADER;
    static constexpr bool KEEPS_SHORT_FILE = true;

    // VX370 (code 69), version 13.31, 192.168.0.1.
    static Bytes_T DefaultImage(uint32_t Serial)
    {
        // Offsets: 0 a word of 1, 4 the product code (0x45 = 69), 8 the serial, 12 the version
        // (0x0533 = 1331), 16 the address, 20 the product text, 52 two zero bytes. Words are
        // stored low byte first, and the tests below index the file by these offsets.
        return Concat({{0x01, 0x00, 0x00, 0x00},
                       {0x45, 0x00, 0x00, 0x00},
                       Word(Serial),
                       {0x33, 0x05, 0x00, 0x00},
                       {0x01, 0x00, 0xA8, 0xC0},
                       Text32(vxtest::ProductIdOf("PRODUCT_ID_VX370")),
                       {0x00, 0x00}});
    }
    // Decodes an image that differs from the default in two places, the code (47 instead of 69)
    // and byte 52, so marked contents can be told from fresh ones. The serial is taken from the
    // record itself and stays as it was.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        Bytes_T image = DefaultImage(R.GetSerialNumber());
        image[4] = 47;
        image[52] = 0x5A;
        Buffer_Bytes_T buffer(image.data(), image.size());
        return R.DecodeMessage(&buffer);
    }
    // Changes the shared expectations where this record departs from them, choosing the cases by
    // words in their name or by their operation.
    static bool AdjustCase(dbtest::PatternCase& Case)
    {
        const std::string name = Case.m_Name;
        if (name.find("short file") != std::string::npos || name.find("empty file") != std::string::npos)
        {
            // A short or empty file must still hold the fixture's bytes afterwards, which goes
            // with KEEPS_SHORT_FILE, and the failed read is reported.
            Case.m_File = dbtest::FILE_IS_FIXTURE;
            Case.m_Events = {{3, 0, "::readDB", "Failed to read contents"}};
        }
        if (Case.m_Operation == dbtest::OP_CONSTRUCT_AFRESH)
        {
            // Construction logs the product id even when nothing fails. The leading space matters:
            // with the class name in front, the text becomes the event name that
            // FreshFileHoldsTheProductTheVersionAndTheAddressLittleEndian checks.
            Case.m_Events = {{3, 0, " constructor PRODUCT_ID is", vxtest::ProductIdOf("PRODUCT_ID_VX370")}};
        }
        return true;
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(UnitInfo, RecordPatternTest, ::testing::Types<UnitInfoTraits>);

namespace
{

class UnitInfoTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    // Declared before m_Env and therefore destroyed after it, since members go in reverse order.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// Runs one record per model and checks the code both through the getter and in the file.
// PRODUCT_ID_Jn68 gives 0, the same as no model at all.
TEST_F(UnitInfoTest, ProductCodeFollowsTheTable)
{
    const struct
    {
        const char* m_Model;
        uint32_t m_Code;
    } rows[] = {
        {"PRODUCT_ID_LUMEKO4tr", 64}, {"PRODUCT_ID_LUMEKO4trs", 65}, {"PRODUCT_ID_LUMEKO5trs", 75},
        {"PRODUCT_ID_LUMEKO4pro", 67}, {"PRODUCT_ID_LUMEKO5m", 68},  {"PRODUCT_ID_LUMEKO5pro", 66},
        {"PRODUCT_ID_PLOVENtr", 63},  {"PRODUCT_ID_Skelda", 61},     {"PRODUCT_ID_Skelda7", 62},
        {"PRODUCT_ID_VX100", 47},     {"PRODUCT_ID_VX200", 60},      {"PRODUCT_ID_VX370", 69},
        {"PRODUCT_ID_VX470", 70},     {"PRODUCT_ID_VX570", 59},      {"PRODUCT_ID_Hx78", 72},
        {"PRODUCT_ID_Hx98", 73},      {"PRODUCT_ID_Hx128", 74},      {"PRODUCT_ID_Jn68", 0},
        {nullptr, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Model != nullptr ? row.m_Model : "no model");
        m_Env.SetProductOrUnknown(row.m_Model);
        ::unlink(m_Tree.Path(UNIT_INFO_FILE).c_str());
        // The file of the previous row must be gone by now. An existing file is used as it stands,
        // so the record would otherwise report the previous model's code.
        CDatabaseUnitInfoMessage record(&m_Factory, 0);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ(row.m_Code, record.GetProductCode());
        const Bytes_T file = dbtest::ReadBytes(m_Tree, UNIT_INFO_FILE);
        ASSERT_EQ(54u, file.size());
        EXPECT_EQ(Word(row.m_Code), Bytes_T(file.begin() + 4, file.begin() + 8));
    }
}

// Gives two models the same part number, so the product matches both. The result is 72, the code
// of PRODUCT_ID_Hx78, and not the 47 of PRODUCT_ID_VX100.
TEST_F(UnitInfoTest, SharedPartNumberIsDecidedByTheLaterRow)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    m_Env.Set("PRODUCT_ID_Hx78", vxtest::PartNumberOf("PRODUCT_ID_VX100"));
    CDatabaseUnitInfoMessage record(&m_Factory, 0);
    EXPECT_EQ(72u, record.GetProductCode());
}

TEST_F(UnitInfoTest, FreshFileHoldsTheProductTheVersionAndTheAddressLittleEndian)
{
    m_Env.SetProduct("PRODUCT_ID_VX370");
    CDatabaseUnitInfoMessage record(&m_Factory, ADDRESS_192_168_0_1);
    EXPECT_EQ(UnitInfoTraits::DefaultImage(dbtest::OWN_SERIAL), dbtest::ReadBytes(m_Tree, UNIT_INFO_FILE));
    EXPECT_EQ(1331u, record.GetSoftwareVersion());
    EXPECT_EQ(ADDRESS_192_168_0_1, record.GetUnitAddress());
    const auto events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ("CDatabaseUnitInfoMessage constructor PRODUCT_ID is", events[0].Function);
    EXPECT_EQ(vxtest::ProductIdOf("PRODUCT_ID_VX370"), events[0].Text);
}

// The text field covers bytes 20 to 51. Of 40 characters 31 are kept and the 32nd byte is the NUL;
// the two bytes after the field must stay zero, which shows that the long text did not run over.
TEST_F(UnitInfoTest, LongProductIdIsCutToFitItsFieldWithANul)
{
    const std::string longId(40, 'Q');
    m_Env.Set("PRODUCT_ID", longId);
    CDatabaseUnitInfoMessage record(&m_Factory, 0);
    const Bytes_T file = dbtest::ReadBytes(m_Tree, UNIT_INFO_FILE);
    ASSERT_EQ(54u, file.size());
    EXPECT_EQ(Concat({Repeat(31, 'Q'), {0x00}}), Bytes_T(file.begin() + 20, file.begin() + 52));
    EXPECT_EQ(Bytes_T({0x00, 0x00}), Bytes_T(file.begin() + 52, file.end()));
}

TEST_F(UnitInfoTest, ExistingFileIsUsedAsItStandsAndAShortOneIsKept)
{
    m_Env.SetProduct("PRODUCT_ID_VX570");
    const Bytes_T stored = UnitInfoTraits::DefaultImage(1234);  // another address, product and serial
    m_Tree.WriteFile(UNIT_INFO_FILE, dbtest::AsString(stored));
    {
        // The environment says VX570 (code 59) and the argument is another address, yet the stored
        // 69 is reported and the file does not change.
        CDatabaseUnitInfoMessage record(&m_Factory, 0x0A000001u);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ(69u, record.GetProductCode());
        EXPECT_EQ(stored, dbtest::ReadBytes(m_Tree, UNIT_INFO_FILE));
    }

    // One byte less than the record, 53 instead of 54, is enough to make the read fail.
    const Bytes_T shortFile(stored.begin(), stored.end() - 1);
    m_Tree.WriteFile(UNIT_INFO_FILE, dbtest::AsString(shortFile));
    // Drops the events of the first record, so the checks below see what the short file caused.
    m_Factory.ClearEvents();
    CDatabaseUnitInfoMessage record(&m_Factory, 0);
    EXPECT_EQ(-141, record.GetErrorCode());
    EXPECT_EQ(shortFile, dbtest::ReadBytes(m_Tree, UNIT_INFO_FILE));
    ASSERT_TRUE(m_Factory.HasEvent(-141, "failed to read DB"));
    EXPECT_FALSE(m_Factory.HasEvent(0, "Removing File Possible Old Version Of Zuzad 4 "));
    // Never a zero image: the record works from the defaults a fresh one holds.
    ASSERT_EQ(0, ::unlink(m_Tree.Path(UNIT_INFO_FILE).c_str()));
    // With the short file removed, this constructor starts from defaults. Both records were made
    // with the same product and address 0, so their images can be compared byte for byte.
    CDatabaseUnitInfoMessage fresh(&m_Factory, 0);
    EXPECT_EQ(Bytes_T(fresh.GetMessageImage(), fresh.GetMessageImage() + 54),
              Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 54));
}

}
