/*
 * Checks how the sounder type follows from environment variables: PRODUCT_ID is compared with the
 * part number in each model variable, and a match gives that model's type. The fixture fills the
 * environment map of a fake factory with the known part numbers, and the tests change entries
 * before they ask for the type. PRODUCT_ID is not among the entries filled in, so a test that
 * expects a known type must set it. The cases cover the grouping of models, the order of the
 * steps, the length compared and unset variables.
 */
#include "SounderInfo.h"

#include "FakeEnvFactory.h"
#include "ModelVariables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Pairs one model variable with its type. Types repeat: ten variables stand for Lumeko and four
// for Quarro.
struct ModelType_T
{
    const char* m_Variable;
    VXSounderType_T m_Type;
};

// The type each model variable stands for.
const std::vector<ModelType_T> MODEL_TYPES = {
    {"PRODUCT_ID_LUMEKO4tr", PRODUCT_TYPE_LUMEKO}, {"PRODUCT_ID_LUMEKO4trs", PRODUCT_TYPE_LUMEKO},
    {"PRODUCT_ID_LUMEKO5trs", PRODUCT_TYPE_LUMEKO}, {"PRODUCT_ID_LUMEKO4pro", PRODUCT_TYPE_LUMEKO},
    {"PRODUCT_ID_LUMEKO5m", PRODUCT_TYPE_LUMEKO},   {"PRODUCT_ID_LUMEKO5pro", PRODUCT_TYPE_LUMEKO},
    {"PRODUCT_ID_PLOVENtr", PRODUCT_TYPE_LUMEKO},   {"PRODUCT_ID_Hx78", PRODUCT_TYPE_LUMEKO},
    {"PRODUCT_ID_Hx98", PRODUCT_TYPE_LUMEKO},       {"PRODUCT_ID_Hx128", PRODUCT_TYPE_LUMEKO},
    {"PRODUCT_ID_Skelda", PRODUCT_TYPE_SKELDA},     {"PRODUCT_ID_Skelda7", PRODUCT_TYPE_SKELDA7},
    {"PRODUCT_ID_Jn68", PRODUCT_TYPE_QUARRO},       {"PRODUCT_ID_Jn78", PRODUCT_TYPE_QUARRO},
    {"PRODUCT_ID_Jn98", PRODUCT_TYPE_QUARRO},       {"PRODUCT_ID_Jn128", PRODUCT_TYPE_QUARRO},
    {"PRODUCT_ID_VX100", PRODUCT_TYPE_VX100},       {"PRODUCT_ID_VX200", PRODUCT_TYPE_VX200},
    {"PRODUCT_ID_VX370", PRODUCT_TYPE_VX370},       {"PRODUCT_ID_VX470", PRODUCT_TYPE_VX470},
    {"PRODUCT_ID_VX570", PRODUCT_TYPE_VX570},
};

class SounderInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const vxtest::ModelPartNumber_T& model : vxtest::ModelPartNumbers())
        {
            // Assigning overwrites changed part numbers, so calling SetUp again restores them;
            // other entries, such as PRODUCT_ID, stay as they were.
            m_Factory.m_Env[model.m_Variable] = model.m_PartNumber;
        }
    }

    vxtest::FakeEnvFactory m_Factory;
};

TEST_F(SounderInfoTest, EveryModelVariableGivesItsType)
{
    // Stops the test when a model is added to one list but not to the other.
    ASSERT_EQ(vxtest::ModelPartNumbers().size(), MODEL_TYPES.size());
    for (const ModelType_T& model : MODEL_TYPES)
    {
        // Equal counts do not prove equal names, so each name must also have a part number of its
        // own.
        ASSERT_FALSE(vxtest::PartNumberOf(model.m_Variable).empty()) << model.m_Variable;
        m_Factory.m_Env["PRODUCT_ID"] = vxtest::ProductIdOf(model.m_Variable);
        EXPECT_EQ(model.m_Type, SounderInfo::GetSounderType(&m_Factory)) << model.m_Variable;
    }
}

TEST_F(SounderInfoTest, LaterStepWinsWhenTwoVariablesHoldTheSamePartNumber)
{
    struct Row_T
    {
        const char* m_First;
        const char* m_Second;
        VXSounderType_T m_Expected;
    };
    // Together the rows fix the order of the steps: Lumeko, Skelda, Skelda7, Quarro, VX100, VX200,
    // VX370, VX470, VX570. The place in a row does not matter: VX570 is listed before VX470 and
    // still wins.
    const Row_T rows[] = {
        {"PRODUCT_ID_Skelda", "PRODUCT_ID_VX100", PRODUCT_TYPE_VX100},
        {"PRODUCT_ID_VX570", "PRODUCT_ID_VX470", PRODUCT_TYPE_VX570},
        {"PRODUCT_ID_VX370", "PRODUCT_ID_VX470", PRODUCT_TYPE_VX470},
        {"PRODUCT_ID_VX200", "PRODUCT_ID_VX370", PRODUCT_TYPE_VX370},
        {"PRODUCT_ID_VX100", "PRODUCT_ID_VX200", PRODUCT_TYPE_VX200},
        {"PRODUCT_ID_Jn128", "PRODUCT_ID_VX100", PRODUCT_TYPE_VX100},
        {"PRODUCT_ID_Skelda7", "PRODUCT_ID_Jn68", PRODUCT_TYPE_QUARRO},
        {"PRODUCT_ID_Skelda", "PRODUCT_ID_Skelda7", PRODUCT_TYPE_SKELDA7},
        {"PRODUCT_ID_Hx128", "PRODUCT_ID_Skelda", PRODUCT_TYPE_SKELDA},
        {"PRODUCT_ID_LUMEKO4tr", "PRODUCT_ID_Hx98", PRODUCT_TYPE_LUMEKO},
        {"PRODUCT_ID_Jn68", "PRODUCT_ID_Jn128", PRODUCT_TYPE_QUARRO},
    };
    for (const Row_T& row : rows)
    {
        // Without this reset the shared value would stay in the variables of earlier rows. VX570
        // gets it in the second row, so every later row would then give VX570.
        SetUp();
        const std::string shared = "SHARED-01";
        m_Factory.m_Env[row.m_First] = shared;
        m_Factory.m_Env[row.m_Second] = shared;
        m_Factory.m_Env["PRODUCT_ID"] = shared;
        EXPECT_EQ(row.m_Expected, SounderInfo::GetSounderType(&m_Factory)) << row.m_First << " + " << row.m_Second;
    }
}

TEST_F(SounderInfoTest, PartNumbersMatchOnTheirFirstSixCharacters)
{
    struct Row_T
    {
        const char* m_ProductId;
        const char* m_Skelda7;
        VXSounderType_T m_Expected;
    };
    // "ABCDEF-0001" and "ABCDEF-9999" agree in their first six characters and match, while
    // "ABCDEX" differs at the sixth. A shorter text must match in full, because its end counts as
    // a difference: "ABC" does not match "ABCD" in either direction. Case matters too.
    const Row_T rows[] = {
        {"ABCDEF", "ABCDEF", PRODUCT_TYPE_SKELDA7},
        {"ABCDEF-0001", "ABCDEF-9999", PRODUCT_TYPE_SKELDA7},
        {"ABCDEFGHIJ", "ABCDEF", PRODUCT_TYPE_SKELDA7},
        {"ABCDEX-0001", "ABCDEF-0001", PRODUCT_TYPE_UNKNOWN},
        {"XBCDEF", "ABCDEF", PRODUCT_TYPE_UNKNOWN},
        {"ABC", "ABC", PRODUCT_TYPE_SKELDA7},
        {"ABC", "ABCD", PRODUCT_TYPE_UNKNOWN},
        {"ABCD", "ABC", PRODUCT_TYPE_UNKNOWN},
        {"abcdef", "ABCDEF", PRODUCT_TYPE_UNKNOWN},
    };
    for (const Row_T& row : rows)
    {
        SetUp();
        // The other model variables keep their usual part numbers, so an unknown result also shows
        // that none of them matches the row's product.
        m_Factory.m_Env["PRODUCT_ID_Skelda7"] = row.m_Skelda7;
        m_Factory.m_Env["PRODUCT_ID"] = row.m_ProductId;
        EXPECT_EQ(row.m_Expected, SounderInfo::GetSounderType(&m_Factory))
            << row.m_ProductId << " vs " << row.m_Skelda7;
    }
}

TEST_F(SounderInfoTest, UnsetVariablesNeverMatch)
{
    // No PRODUCT_ID at all.
    EXPECT_EQ(PRODUCT_TYPE_UNKNOWN, SounderInfo::GetSounderType(&m_Factory));

    // A part number that no variable holds.
    m_Factory.m_Env["PRODUCT_ID"] = "999-99-99";
    EXPECT_EQ(PRODUCT_TYPE_UNKNOWN, SounderInfo::GetSounderType(&m_Factory));

    // An unset model variable is skipped; the ones after it still match.
    m_Factory.m_Env.erase("PRODUCT_ID_VX370");
    m_Factory.m_Env["PRODUCT_ID"] = vxtest::ProductIdOf("PRODUCT_ID_VX470");
    // VX370 is compared before VX470, so a search that gave up at the first unset variable would
    // not get this far.
    EXPECT_EQ(PRODUCT_TYPE_VX470, SounderInfo::GetSounderType(&m_Factory));

    // The first Lumeko variable unset: a later one of the group still matches.
    m_Factory.m_Env.erase("PRODUCT_ID_LUMEKO4tr");
    m_Factory.m_Env["PRODUCT_ID"] = vxtest::ProductIdOf("PRODUCT_ID_Hx128");
    EXPECT_EQ(PRODUCT_TYPE_LUMEKO, SounderInfo::GetSounderType(&m_Factory));

    // Only PRODUCT_ID set.
    const std::string productId = m_Factory.m_Env["PRODUCT_ID"];
    // The product was copied out first because clearing the map destroys its strings. The same
    // value matched Lumeko just above, so the unknown result comes only from the missing model
    // variables.
    m_Factory.m_Env.clear();
    m_Factory.m_Env["PRODUCT_ID"] = productId;
    EXPECT_EQ(PRODUCT_TYPE_UNKNOWN, SounderInfo::GetSounderType(&m_Factory));

    // A null factory gives the unknown type instead of being dereferenced.
    EXPECT_EQ(PRODUCT_TYPE_UNKNOWN, SounderInfo::GetSounderType(nullptr));
}

TEST_F(SounderInfoTest, EveryCallReadsTheEnvironmentAgain)
{
    m_Factory.m_Env["PRODUCT_ID"] = vxtest::ProductIdOf("PRODUCT_ID_VX370");
    EXPECT_EQ(PRODUCT_TYPE_VX370, SounderInfo::GetSounderType(&m_Factory));
    // The factory object stays the same, so a type remembered from the first call would show up
    // here as VX370.
    m_Factory.m_Env["PRODUCT_ID"] = vxtest::ProductIdOf("PRODUCT_ID_Jn98");
    EXPECT_EQ(PRODUCT_TYPE_QUARRO, SounderInfo::GetSounderType(&m_Factory));
}

}
