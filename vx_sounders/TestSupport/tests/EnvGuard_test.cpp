/*
 * Checks the model part number table and the guard that puts such values into the environment. The
 * first test walks the table for form, uniqueness and agreement with the lookup functions. The
 * second sets variables through an EnvGuard in an inner scope and compares the environment once
 * the guard is gone with what was set up before it.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

namespace
{

const char* Get(const char* Name)
{
    return std::getenv(Name);
}

// Lookups compare the first six characters, so a shared prefix would make
// two models indistinguishable in every test that uses the table.
TEST(ModelPartNumbers, EveryModelHasAPartNumberOfItsOwn)
{
    const auto& models = vxtest::ModelPartNumbers();
    ASSERT_EQ(21u, models.size());
    std::set<std::string> variables;
    std::set<std::string> prefixes;
    for (const vxtest::ModelPartNumber_T& model : models)
    {
        SCOPED_TRACE(model.m_Variable);
        // rfind from position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(0u, std::string(model.m_Variable).rfind("PRODUCT_ID_", 0));
        EXPECT_EQ(6u, std::string(model.m_PartNumber).size());
        // insert reports false in second for a value already present, which makes a duplicate fail
        // here.
        EXPECT_TRUE(variables.insert(model.m_Variable).second);
        EXPECT_TRUE(prefixes.insert(std::string(model.m_PartNumber).substr(0, 6)).second);
        EXPECT_EQ(model.m_PartNumber, vxtest::PartNumberOf(model.m_Variable));
        EXPECT_EQ(std::string(model.m_PartNumber) + "-01", vxtest::ProductIdOf(model.m_Variable));
    }
    // An unlisted variable yields an empty part number rather than an error.
    EXPECT_EQ("", vxtest::PartNumberOf("PRODUCT_ID_NONE"));
    // The unknown product must not share its first six characters with a listed model, or a lookup
    // would take it for that model.
    EXPECT_EQ(0u, prefixes.count(std::string(vxtest::UNKNOWN_PRODUCT_ID).substr(0, 6)));
}

// Two variables start out set and two unset, because restoring means writing the old value back
// for the former and removing the latter.
TEST(EnvGuard, ModelProductAndSerialNumberAreSetAndRestored)
{
    ::setenv("PRODUCT_ID", "before", 1);
    ::unsetenv("PRODUCT_ID_VX370");
    ::setenv("PRODUCT_ID_Hx78", "outside", 1);
    ::unsetenv("EMBEDDED_SERIAL_NUMBER_OVERRIDE");
    {
        vxtest::EnvGuard env;
        env.SetAllModelVariables();
        for (const vxtest::ModelPartNumber_T& model : vxtest::ModelPartNumbers())
        {
            ASSERT_NE(nullptr, Get(model.m_Variable)) << model.m_Variable;
            EXPECT_STREQ(model.m_PartNumber, Get(model.m_Variable)) << model.m_Variable;
        }
        env.SetProduct("PRODUCT_ID_VX370");
        EXPECT_EQ(vxtest::ProductIdOf("PRODUCT_ID_VX370"), Get("PRODUCT_ID"));
        env.SetUnknownProduct();
        EXPECT_STREQ(vxtest::UNKNOWN_PRODUCT_ID, Get("PRODUCT_ID"));
        env.SetProductOrUnknown("PRODUCT_ID_Jn68");
        EXPECT_EQ(vxtest::ProductIdOf("PRODUCT_ID_Jn68"), Get("PRODUCT_ID"));
        // A null name selects the unknown product; the call before it took the named one.
        env.SetProductOrUnknown(nullptr);
        EXPECT_STREQ(vxtest::UNKNOWN_PRODUCT_ID, Get("PRODUCT_ID"));
        EXPECT_THROW(env.SetProduct("PRODUCT_ID_NONE"), std::invalid_argument);
        // The refused name must leave the earlier value in place.
        EXPECT_STREQ(vxtest::UNKNOWN_PRODUCT_ID, Get("PRODUCT_ID"));
        env.SetSerialNumberOverride("2147495993");
        EXPECT_STREQ("2147495993", Get("EMBEDDED_SERIAL_NUMBER_OVERRIDE"));
    }
    // The guard's scope has ended, so these see what its destructor left behind.
    EXPECT_STREQ("before", Get("PRODUCT_ID"));
    EXPECT_EQ(nullptr, Get("PRODUCT_ID_VX370"));
    EXPECT_STREQ("outside", Get("PRODUCT_ID_Hx78"));
    EXPECT_EQ(nullptr, Get("EMBEDDED_SERIAL_NUMBER_OVERRIDE"));
}

}
