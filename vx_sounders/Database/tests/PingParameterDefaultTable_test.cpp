// The six default tables, entry by entry, against a copy typed here in a
// different form: for each table and each varying field, one character per
// ping index 0..31 (grouped by eight). Codes: digits are the value itself,
// except ManualTVG ('3' = 30) and RangeDepth ('a' = 1000, 'b' = 12000).

#include "LumekoSubType.h"
#include "OSSLinuxFactory.h"
#include "PingParameterDefaultTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// One field of one table, read across the ping indexes; an entry is therefore spread over several
// of these rows.
struct ExpectedColumn_T
{
    unsigned m_Table;
    // Has to be spelled as a key of FieldsOf: the comparison looks the name up with at(), which
    // throws on an unknown one.
    const char* m_Field;
    const char* m_Values;  // 32 codes, blanks ignored
};

// Each table needs the same eleven fields here. Reading example: XdcrE of table 3 starts "00101101
// 11", so entries 2, 4, 5, 7, 8 and 9 hold 1 and the others 0. A field that is the same in every
// entry of every table belongs in COMMON_VALUES, and PCI is filled in by ExpectedTables.
const ExpectedColumn_T EXPECTED_COLUMNS[] = {
    {0, "Byte37",        "11000000 00000000 00000000 00000000"},
    {0, "XdcrE",         "01110101 11000000 00000000 00000000"},
    {0, "ConfigEnabled", "11000000 00000000 00000000 00000000"},
    {0, "AutoFreq",      "00000000 00000000 00000000 00000000"},
    {0, "FM",            "11111111 11111111 11111111 11111111"},
    {0, "AutoRange",     "11111111 11111111 11111111 11111111"},
    {0, "RangeDepth",    "aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa"},
    {0, "Flag57",        "00000000 00000000 00000000 00000000"},
    {0, "AutoTVG",       "00111111 11111111 11111111 11111111"},
    {0, "ManualTVG",     "00333333 33333333 33333333 33333333"},
    {0, "AutoClutter",   "00000000 00000000 00000000 00000000"},

    {1, "Byte37",        "11000000 00000000 00000000 00000000"},
    {1, "XdcrE",         "10110101 11000000 00000000 00000000"},
    {1, "ConfigEnabled", "11000000 00000000 00000000 00000000"},
    {1, "AutoFreq",      "00000000 00000000 00000000 00000000"},
    {1, "FM",            "11111111 11111111 11111111 11111111"},
    {1, "AutoRange",     "00111111 11111111 11111111 11111111"},
    {1, "RangeDepth",    "bbaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa"},
    {1, "Flag57",        "00000000 00000000 00000000 00000000"},
    {1, "AutoTVG",       "00111111 11111111 11111111 11111111"},
    {1, "ManualTVG",     "00333333 33333333 33333333 33333333"},
    {1, "AutoClutter",   "00000000 00000000 00000000 00000000"},

    {2, "Byte37",        "11122222 22222222 22222222 22222224"},
    {2, "XdcrE",         "00110101 11000000 00000000 00000000"},
    {2, "ConfigEnabled", "10000000 00000000 00000000 00000000"},
    {2, "AutoFreq",      "10000000 00000000 00000000 00000001"},
    {2, "FM",            "00011111 11111111 11111111 11111110"},
    {2, "AutoRange",     "11111111 11111111 11111111 11111111"},
    {2, "RangeDepth",    "aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa"},
    {2, "Flag57",        "00000000 00000000 00000000 00000001"},
    {2, "AutoTVG",       "22211111 11111111 11111111 11111112"},
    {2, "ManualTVG",     "00033333 33333333 33333333 33333330"},
    {2, "AutoClutter",   "11111111 11111111 11111111 11111111"},

    {3, "Byte37",        "11111222 22222222 22222222 22222224"},
    {3, "XdcrE",         "00101101 11000000 00000000 00000000"},
    {3, "ConfigEnabled", "10000000 00000000 00000000 00000000"},
    {3, "AutoFreq",      "10000000 00000000 00000000 00000001"},
    {3, "FM",            "11100111 11111111 11111111 11111110"},
    {3, "AutoRange",     "11111111 11111111 11111111 11111111"},
    {3, "RangeDepth",    "aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa"},
    {3, "Flag57",        "00000000 00000000 00000000 00000001"},
    {3, "AutoTVG",       "22222111 11111111 11111111 11111112"},
    {3, "ManualTVG",     "00000333 33333333 33333333 33333330"},
    {3, "AutoClutter",   "11111111 11111111 11111111 11111111"},

    {4, "Byte37",        "11000000 00000000 00000000 00000000"},
    {4, "XdcrE",         "01110101 11000000 00000000 00000000"},
    {4, "ConfigEnabled", "01000000 00000000 00000000 00000000"},
    {4, "AutoFreq",      "00000000 00000000 00000000 00000000"},
    {4, "FM",            "11111111 11111111 11111111 11111111"},
    {4, "AutoRange",     "11111111 11111111 11111111 11111111"},
    {4, "RangeDepth",    "aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa"},
    {4, "Flag57",        "00000000 00000000 00000000 00000000"},
    {4, "AutoTVG",       "00111111 11111111 11111111 11111111"},
    {4, "ManualTVG",     "00333333 33333333 33333333 33333333"},
    {4, "AutoClutter",   "00000000 00000000 00000000 00000000"},

    {5, "Byte37",        "11000000 00000000 00000000 00000000"},
    {5, "XdcrE",         "01110101 11000000 00000000 00000000"},
    {5, "ConfigEnabled", "11000000 00000000 00000000 00000000"},
    {5, "AutoFreq",      "00000000 00000000 00000000 00000000"},
    {5, "FM",            "11111111 11111111 11111111 11111111"},
    {5, "AutoRange",     "11111111 11111111 11111111 11111111"},
    {5, "RangeDepth",    "aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa"},
    {5, "Flag57",        "00000000 00000000 00000000 00000000"},
    {5, "AutoTVG",       "00111111 11111111 11111111 11111111"},
    {5, "ManualTVG",     "00333333 33333333 33333333 33333333"},
    {5, "AutoClutter",   "00000000 00000000 00000000 00000000"},
};

// Values every entry of every table holds.
const std::map<std::string, int64_t> COMMON_VALUES = {
    {"ChangeCounter", 0},     {"ManualFreq", 50},        {"ChannelFilter", 0},      {"AutoBandwidth", 1},
    {"ManualBandwidth", 100}, {"Word47", 0},             {"Byte55", 0},             {"Byte56", 0},
    {"AutoBoost", 1},         {"ManualBoost", 10},       {"Byte72", 1},             {"Byte74", 1},
    {"ManualClutter", 0},     {"AutoColourGain", 1},     {"ManualColourGain", 80},  {"AutoGain", 1},
    {"ManualGain", 40},       {"AutoBurst", 1},          {"ManualBurst", 1},        {"AutoInterference", 1},
    {"ManualInterference", 2}, {"AutoGainAdjust", 50},   {"AutoColourGainAdjust", 50}, {"Byte73", 0},
    {"Byte75", 0},
};

// Every numeric field of an entry by name, so expectations can name them.
std::map<std::string, int64_t> FieldsOf(const Ruved4PingParameters_T& e)
{
    // Widening to int64_t lets fields of different types share one map and print as numbers in a
    // failure, not as characters. Name is left out because it isn't a number; the test compares
    // its bytes separately. A field added here needs an expected value too, or the size check in
    // the test fails.
    return {
        {"ChangeCounter", e.ChangeCounter},
        {"PCI", e.PCI},
        {"Byte37", e.Byte37},
        {"XdcrE", e.XdcrE},
        {"ConfigEnabled", e.ConfigEnabled},
        {"AutoFreq", e.AutoFreq},
        {"ManualFreq", e.ManualFreq},
        {"ChannelFilter", e.ChannelFilter},
        {"FM", e.FM},
        {"AutoBandwidth", e.AutoBandwidth},
        {"ManualBandwidth", e.ManualBandwidth},
        {"AutoRange", e.AutoRange},
        {"Word47", e.Word47},
        {"RangeDepth", e.RangeDepth},
        {"Byte55", e.Byte55},
        {"Byte56", e.Byte56},
        {"Flag57", e.Flag57},
        {"AutoBoost", e.AutoBoost},
        {"ManualBoost", e.ManualBoost},
        {"AutoColourGain", e.AutoColourGain},
        {"ManualColourGain", e.ManualColourGain},
        {"AutoGain", e.AutoGain},
        {"ManualGain", e.ManualGain},
        {"AutoTVG", e.AutoTVG},
        {"ManualTVG", e.ManualTVG},
        {"AutoBurst", e.AutoBurst},
        {"ManualBurst", e.ManualBurst},
        {"AutoInterference", e.AutoInterference},
        {"ManualInterference", e.ManualInterference},
        {"AutoGainAdjust", e.AutoGainAdjust},
        {"AutoColourGainAdjust", e.AutoColourGainAdjust},
        {"Byte72", e.Byte72},
        {"Byte73", e.Byte73},
        {"Byte74", e.Byte74},
        {"Byte75", e.Byte75},
        {"AutoClutter", e.AutoClutter},
        {"ManualClutter", e.ManualClutter},
    };
}

// The field decides what a character means: '3' is 30 under ManualTVG but would be 3 under Byte37,
// and 'b' is 12000 only under RangeDepth.
int64_t DecodeCode(const std::string& Field, char Code)
{
    if (Field == "RangeDepth")
    {
        // -1 marks a character that is neither of the two depth codes.
        return Code == 'a' ? 1000 : Code == 'b' ? 12000 : -1;
    }
    // Digits are consecutive in the character set, so '2' - '0' is 2. Nothing checks that the
    // character is a digit; a stray letter would give a meaningless number, not an error.
    const int64_t digit = Code - '0';
    return Field == "ManualTVG" ? digit * 10 : digit;
}

// Expected value of every field of every entry: table -> index -> field -> value.
std::map<unsigned, std::vector<std::map<std::string, int64_t>>> ExpectedTables()
{
    std::map<unsigned, std::vector<std::map<std::string, int64_t>>> tables;
    // Turns the rows on their side: each gives one field for 32 entries, while the result holds
    // one map of fields per entry. Rows may come in any order, since table and field are both
    // looked up by key.
    for (const ExpectedColumn_T& column : EXPECTED_COLUMNS)
    {
        std::string codes;
        for (const char* p = column.m_Values; *p != '\0'; ++p)
        {
            // The blanks between groups must not count as positions, or the code for index 8 would
            // be taken from the blank after the first eight.
            if (*p != ' ')
            {
                codes += *p;
            }
        }
        // A wrong length is reported but doesn't stop the function, so the loop below has its own
        // bound. A row that is too short leaves its field out of the last entries, which then also
        // fail the size check in the test.
        EXPECT_EQ(32u, codes.size()) << "table " << column.m_Table << " " << column.m_Field;
        auto& entries = tables[column.m_Table];
        // Only the first row of a table changes the size; for later rows this does nothing and the
        // fields already stored stay.
        entries.resize(32);
        for (size_t i = 0; i < codes.size() && i < 32; ++i)
        {
            entries[i][column.m_Field] = DecodeCode(column.m_Field, codes[i]);
        }
    }
    for (auto& table : tables)
    {
        for (size_t i = 0; i < table.second.size(); ++i)
        {
            // insert doesn't replace existing keys, so a field listed both in a column and in
            // COMMON_VALUES would keep the value of its column.
            table.second[i].insert(COMMON_VALUES.begin(), COMMON_VALUES.end());
            // PCI is the entry's own index: entry 0 holds 0 and entry 31 holds 31.
            table.second[i]["PCI"] = static_cast<int64_t>(i);
        }
    }
    return tables;
}

// Walks the real tables and looks up each expected field in the map FieldsOf makes of the entry.
// Wrong values are reported one by one without stopping, while a difference in the number of
// fields ends the test at once.
TEST(PingParameterDefaultTable, EveryEntryOfEveryTableHoldsItsDefaults)
{
    const auto expected = ExpectedTables();
    // Fewer expected tables than real ones would make expected.at(t) throw further down.
    ASSERT_EQ(6u, expected.size());
    unsigned checked = 0;
    for (unsigned t = 0; t < PING_PARAMETER_TABLE_COUNT; ++t)
    {
        const char zeros[32] = {};
        // All 32 bytes have to be zero, not just the first; a string comparison would stop at the
        // first zero and miss anything behind it.
        EXPECT_EQ(0, std::memcmp(zeros, s_PingParameterDefaults[t].Name, sizeof(zeros))) << "table " << t;
        for (unsigned i = 0; i < PING_PARAMETER_ENTRY_COUNT; ++i)
        {
            const Ruved4PingParameters_T& entry = s_PingParameterDefaults[t].Entries[i];
            EXPECT_EQ(0, std::memcmp(zeros, entry.Name, sizeof(zeros))) << "table " << t << " entry " << i;
            const std::map<std::string, int64_t> actual = FieldsOf(entry);
            const std::map<std::string, int64_t>& want = expected.at(t).at(i);
            // 11 column fields, 25 common ones and PCI make 37, the number FieldsOf returns. With
            // equal sizes and each wanted name found below, the two sets of names are the same, so
            // no field goes unchecked.
            ASSERT_EQ(want.size(), actual.size()) << "table " << t << " entry " << i;
            for (const auto& field : want)
            {
                EXPECT_EQ(field.second, actual.at(field.first))
                    << "table " << t << " entry " << i << " field " << field.first;
            }
            ++checked;
        }
    }
    // 6 tables of 32 entries. The loops run to the counts of the code under test, so a count that
    // shrank would otherwise just check less and still pass.
    EXPECT_EQ(192u, checked);
}

TEST(PingParameterDefaultTable, StaticTablesAndAccessorAreTheSame)
{
    // Compares addresses, not contents: an accessor returning an equal copy would fail.
    EXPECT_EQ(&s_PingParameterDefaults[0], &PingParameterDefaultTables()[0]);
}

TEST(PingParameterDefaultTable, ChoiceOfTableAndFamilyForEverySounderType)
{
    struct Row
    {
        // A plain int, so that rows can also hold numbers such as 10, -1 and 255 next to the named
        // product types.
        int m_Type;
        LumekoSubType_T m_SubType;
        unsigned m_Table;
        int m_Family;
    };
    // For Lumeko units the sub-type picks the table: 4tr and PLOVENtr give 4, none gives 2, the
    // others give 5, and the family stays 1. The last three rows expect the same table 2 and
    // family 7 as the unknown type; the one with 255 and 4tr also shows that the sub-type has no
    // effect there.
    const Row rows[] = {
        {PRODUCT_TYPE_UNKNOWN, LUMEKO_SUBTYPE_NONE, 2, 7},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_NONE, 2, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4tr, 4, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4trs, 5, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4pro, 5, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_5trs, 5, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_5pro, 5, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_PLOVENtr, 4, 1},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx, 5, 1},
        {PRODUCT_TYPE_QUARRO, LUMEKO_SUBTYPE_NONE, 0, 5},
        {PRODUCT_TYPE_SKELDA, LUMEKO_SUBTYPE_NONE, 0, 5},
        {PRODUCT_TYPE_SKELDA7, LUMEKO_SUBTYPE_NONE, 0, 5},
        {PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_NONE, 0, 5},
        {PRODUCT_TYPE_VX200, LUMEKO_SUBTYPE_NONE, 1, 6},
        {PRODUCT_TYPE_VX370, LUMEKO_SUBTYPE_NONE, 2, 7},
        {PRODUCT_TYPE_VX470, LUMEKO_SUBTYPE_NONE, 3, 7},
        {PRODUCT_TYPE_VX570, LUMEKO_SUBTYPE_NONE, 3, 7},
        // the sub-type only counts for Lumeko units
        {PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_Hx, 0, 5},
        {10, LUMEKO_SUBTYPE_NONE, 2, 7},
        {-1, LUMEKO_SUBTYPE_NONE, 2, 7},
        {255, LUMEKO_SUBTYPE_4tr, 2, 7},
    };
    for (const Row& row : rows)
    {
        const PingParameterDefaultChoice_T choice = ChoosePingParameterDefaults(row.m_Type, row.m_SubType);
        EXPECT_EQ(row.m_Table, choice.m_Table) << "type " << row.m_Type << " sub-type " << row.m_SubType;
        // The cast lets the family be compared with the row's int and printed as a number.
        EXPECT_EQ(row.m_Family, static_cast<int>(choice.m_Family))
            << "type " << row.m_Type << " sub-type " << row.m_SubType;
    }
}

// Each row sets the model variables afresh, points PRODUCT_ID at one model's part number and
// expects the sub-type belonging to that model.
TEST(LumekoSubType, LastMatchingModelVariableGivesTheSubType)
{
    struct Row
    {
        const char* m_Model;   // PRODUCT_ID is its part number + m_Suffix; null: PRODUCT_ID unset
        const char* m_Suffix;  // only the first six characters count
        LumekoSubType_T m_Expected;
    };
    // The first row carries a suffix, so its PRODUCT_ID is longer than the part number and still
    // has to match. LUMEKO5m and VX100 have part numbers of their own but expect no sub-type, as
    // does an unset PRODUCT_ID.
    const Row rows[] = {
        {"PRODUCT_ID_LUMEKO4tr", "-xyz", LUMEKO_SUBTYPE_4tr},
        {"PRODUCT_ID_LUMEKO4trs", "", LUMEKO_SUBTYPE_4trs},
        {"PRODUCT_ID_LUMEKO4pro", "", LUMEKO_SUBTYPE_4pro},
        {"PRODUCT_ID_LUMEKO5trs", "", LUMEKO_SUBTYPE_5trs},
        {"PRODUCT_ID_LUMEKO5pro", "", LUMEKO_SUBTYPE_5pro},
        {"PRODUCT_ID_PLOVENtr", "", LUMEKO_SUBTYPE_PLOVENtr},
        {"PRODUCT_ID_Hx78", "", LUMEKO_SUBTYPE_Hx},
        {"PRODUCT_ID_Hx98", "", LUMEKO_SUBTYPE_Hx},
        {"PRODUCT_ID_Hx128", "", LUMEKO_SUBTYPE_Hx},
        {"PRODUCT_ID_LUMEKO5m", "", LUMEKO_SUBTYPE_NONE},
        {"PRODUCT_ID_VX100", "", LUMEKO_SUBTYPE_NONE},
        {nullptr, "", LUMEKO_SUBTYPE_NONE},
    };
    for (const Row& row : rows)
    {
        // Names the row in any failure below, as the expectations themselves print only sub-types.
        SCOPED_TRACE(row.m_Model != nullptr ? row.m_Model : "PRODUCT_ID unset");
        vxtest::EnvGuard env;
        env.SetAllModelVariables();
        if (row.m_Model != nullptr)
        {
            // With an empty part number PRODUCT_ID would hold nothing but the suffix, and the row
            // would no longer test its model.
            ASSERT_FALSE(vxtest::PartNumberOf(row.m_Model).empty());
            env.Set("PRODUCT_ID", vxtest::PartNumberOf(row.m_Model) + row.m_Suffix);
        }
        else
        {
            env.Unset("PRODUCT_ID");
        }
        COSSLinuxFactory factory;
        EXPECT_EQ(row.m_Expected, GetLumekoSubType(&factory));
    }
}

TEST(LumekoSubType, HxBeatsLumekoAndUnsetVariablesNeverMatch)
{
    vxtest::EnvGuard env;
    env.SetAllModelVariables();
    // This one factory serves all the calls below while the variables change between them. The
    // differing expectations hold only if the sub-type is worked out anew from the environment at
    // each call, not remembered.
    COSSLinuxFactory factory;

    // Same value in PRODUCT_ID_LUMEKO4tr and PRODUCT_ID_Hx98.
    const std::string lumeko4tr = vxtest::PartNumberOf("PRODUCT_ID_LUMEKO4tr");
    env.Set("PRODUCT_ID_Hx98", lumeko4tr);
    // PRODUCT_ID now equals two variables at once, so the result shows which of the two wins.
    env.Set("PRODUCT_ID", lumeko4tr);
    EXPECT_EQ(LUMEKO_SUBTYPE_Hx, GetLumekoSubType(&factory));
    // Carries the result through to the table: Hx leads to 5, where 4tr would have led to 4.
    EXPECT_EQ(5u, ChoosePingParameterDefaults(PRODUCT_TYPE_LUMEKO, GetLumekoSubType(&factory)).m_Table);

    // PLOVENtr beats the LUMEKO variables listed before it.
    const std::string lumeko4trs = vxtest::PartNumberOf("PRODUCT_ID_LUMEKO4trs");
    // Gives Hx98 its own part number back, leaving PLOVENtr and 4trs as the two that share a value
    // in this step.
    env.Set("PRODUCT_ID_Hx98", vxtest::PartNumberOf("PRODUCT_ID_Hx98"));
    env.Set("PRODUCT_ID_PLOVENtr", lumeko4trs);
    env.Set("PRODUCT_ID", lumeko4trs);
    EXPECT_EQ(LUMEKO_SUBTYPE_PLOVENtr, GetLumekoSubType(&factory));

    // An unset variable is no match, even for an empty PRODUCT_ID.
    env.Unset("PRODUCT_ID_PLOVENtr");
    // This is the part number PLOVENtr normally has, but with that variable unset there is nothing
    // left for it to match.
    env.Set("PRODUCT_ID", vxtest::PartNumberOf("PRODUCT_ID_PLOVENtr"));
    EXPECT_EQ(LUMEKO_SUBTYPE_NONE, GetLumekoSubType(&factory));
    env.Set("PRODUCT_ID", "");
    EXPECT_EQ(LUMEKO_SUBTYPE_NONE, GetLumekoSubType(&factory));
}

}
