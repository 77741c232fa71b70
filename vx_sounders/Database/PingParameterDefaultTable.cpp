/*
 * Expands a compact list of rows into full default tables of 32 entries each, and picks the table
 * and parameter family for a product. BuildDefaultTables copies the common entry into each slot
 * that a row's entry list covers, then overwrites the fields the row carries. The result is a
 * function-local static built on the first call, which the namespace-scope reference also names.
 * ChoosePingParameterDefaults does not touch the tables; it returns an index into them.
 */
#include "PingParameterDefaultTable.h"

#include <cstring>

namespace
{

// Fields that differ by table and entry. Entries lists the ping indexes a
// row covers: numbers and ranges "a-b", separated by commas.
struct DefaultRow_T
{
    unsigned m_Table;
    const char* m_Entries;
    uint8_t m_Byte37;
    uint8_t m_XdcrE;
    uint8_t m_ConfigEnabled;
    uint8_t m_AutoFreq;
    uint8_t m_FM;
    uint8_t m_AutoRange;
    int32_t m_RangeDepth;  // cm
    uint8_t m_Flag57;
    uint8_t m_AutoTVG;
    uint8_t m_ManualTVG;
    uint8_t m_AutoClutter;
};

// The rows of one table together cover each index from 0 to 31 exactly once. An index left out
// would stay all zero, and for an index named twice the later row would win.
const DefaultRow_T DEFAULT_ROWS[] = {
    // table entries          B37 Xdcr En AF FM AR Range  F57 ATVG MTVG AC
    {0, "0",                   1, 0, 1, 0, 1, 1, 1000,  0, 0, 0, 0},
    {0, "1",                   1, 1, 1, 0, 1, 1, 1000,  0, 0, 0, 0},
    {0, "2, 3, 5, 7-9",        0, 1, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {0, "4, 6, 10-31",         0, 0, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {1, "0",                   1, 1, 1, 0, 1, 0, 12000, 0, 0, 0, 0},
    {1, "1",                   1, 0, 1, 0, 1, 0, 12000, 0, 0, 0, 0},
    {1, "2, 3, 5, 7-9",        0, 1, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {1, "4, 6, 10-31",         0, 0, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {2, "0",                   1, 0, 1, 1, 0, 1, 1000,  0, 2, 0, 1},
    {2, "1",                   1, 0, 0, 0, 0, 1, 1000,  0, 2, 0, 1},
    {2, "2",                   1, 1, 0, 0, 0, 1, 1000,  0, 2, 0, 1},
    {2, "3, 5, 7-9",           2, 1, 0, 0, 1, 1, 1000,  0, 1, 30, 1},
    {2, "4, 6, 10-30",         2, 0, 0, 0, 1, 1, 1000,  0, 1, 30, 1},
    {2, "31",                  4, 0, 0, 1, 0, 1, 1000,  1, 2, 0, 1},
    {3, "0",                   1, 0, 1, 1, 1, 1, 1000,  0, 2, 0, 1},
    {3, "1",                   1, 0, 0, 0, 1, 1, 1000,  0, 2, 0, 1},
    {3, "2",                   1, 1, 0, 0, 1, 1, 1000,  0, 2, 0, 1},
    {3, "3",                   1, 0, 0, 0, 0, 1, 1000,  0, 2, 0, 1},
    {3, "4",                   1, 1, 0, 0, 0, 1, 1000,  0, 2, 0, 1},
    {3, "5, 7-9",              2, 1, 0, 0, 1, 1, 1000,  0, 1, 30, 1},
    {3, "6, 10-30",            2, 0, 0, 0, 1, 1, 1000,  0, 1, 30, 1},
    {3, "31",                  4, 0, 0, 1, 0, 1, 1000,  1, 2, 0, 1},
    {4, "0",                   1, 0, 0, 0, 1, 1, 1000,  0, 0, 0, 0},
    {4, "1",                   1, 1, 1, 0, 1, 1, 1000,  0, 0, 0, 0},
    {4, "2, 3, 5, 7-9",        0, 1, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {4, "4, 6, 10-31",         0, 0, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {5, "0",                   1, 0, 1, 0, 1, 1, 1000,  0, 0, 0, 0},
    {5, "1",                   1, 1, 1, 0, 1, 1, 1000,  0, 0, 0, 0},
    {5, "2, 3, 5, 7-9",        0, 1, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
    {5, "4, 6, 10-31",         0, 0, 0, 0, 1, 1, 1000,  0, 1, 30, 0},
};

// Values shared by every entry of every table.
Ruved4PingParameters_T CommonEntry()
{
    Ruved4PingParameters_T e;
    // Zeroes whatever is not assigned below; the fields that vary by row are filled in by
    // BuildDefaultTables.
    std::memset(&e, 0, sizeof(e));
    e.ChangeCounter = 0;
    e.ManualFreq = 50;
    e.ChannelFilter = 0;
    e.AutoBandwidth = 1;
    e.ManualBandwidth = 100;
    e.Word47 = 0;
    e.Byte55 = 0;
    e.Byte56 = 0;
    e.AutoBoost = 1;
    e.ManualBoost = 10;
    e.Byte72 = 1;
    e.Byte74 = 1;
    e.ManualClutter = 0;
    e.AutoColourGain = 1;
    e.ManualColourGain = 80;
    e.AutoGain = 1;
    e.ManualGain = 40;
    e.AutoBurst = 1;
    e.ManualBurst = 1;
    e.AutoInterference = 1;
    e.ManualInterference = 2;
    e.AutoGainAdjust = 50;
    e.AutoColourGainAdjust = 50;
    e.Byte73 = 0;
    e.Byte75 = 0;
    return e;
}

// Bit i set for every ping index i that Entries names.
uint32_t EntryMask(const char* Entries)
{
    // "2, 3, 5, 7-9" sets bits 2, 3, 5, 7, 8 and 9, which is 0x3AC.
    uint32_t mask = 0;
    const char* p = Entries;
    // Entries may hold only digits, '-', commas and spaces, as no step moves p past another
    // character and the loop would not end. A list must not end in a separator, which would read
    // as index 0, and a range takes no spaces around its '-'.
    while (*p != '\0')
    {
        while (*p == ' ' || *p == ',')
        {
            ++p;
        }
        unsigned first = 0;
        while (*p >= '0' && *p <= '9')
        {
            first = first * 10 + static_cast<unsigned>(*p++ - '0');
        }
        // A number without '-' is a range of one.
        unsigned last = first;
        if (*p == '-')
        {
            ++p;
            last = 0;
            while (*p >= '0' && *p <= '9')
            {
                last = last * 10 + static_cast<unsigned>(*p++ - '0');
            }
        }
        // The entry count bound also keeps the shift below 32, the width of the mask. A range
        // whose end is below its start adds nothing.
        for (unsigned i = first; i <= last && i < PING_PARAMETER_ENTRY_COUNT; ++i)
        {
            mask |= 1u << i;
        }
    }
    return mask;
}

// Wraps the array because a function cannot return a bare array by value.
struct DefaultTables_T
{
    PingParameterDefaultTable_T m_Tables[PING_PARAMETER_TABLE_COUNT];
};

DefaultTables_T BuildDefaultTables()
{
    DefaultTables_T tables;
    std::memset(&tables, 0, sizeof(tables));
    const Ruved4PingParameters_T common = CommonEntry();
    for (const DefaultRow_T& row : DEFAULT_ROWS)
    {
        const uint32_t mask = EntryMask(row.m_Entries);
        for (unsigned i = 0; i < PING_PARAMETER_ENTRY_COUNT; ++i)
        {
            if ((mask & (1u << i)) == 0)
            {
                continue;
            }
            Ruved4PingParameters_T& e = tables.m_Tables[row.m_Table].Entries[i];
            // The whole entry is replaced here, so this copy must come before the row's own fields
            // are written.
            e = common;
            // The slot's position is its ping index, so the rows need not carry it.
            e.PCI = static_cast<uint8_t>(i);
            e.Byte37 = row.m_Byte37;
            e.XdcrE = row.m_XdcrE;
            e.ConfigEnabled = row.m_ConfigEnabled;
            e.AutoFreq = row.m_AutoFreq;
            e.FM = row.m_FM;
            e.AutoRange = row.m_AutoRange;
            e.RangeDepth = row.m_RangeDepth;
            e.Flag57 = row.m_Flag57;
            e.AutoTVG = row.m_AutoTVG;
            e.ManualTVG = row.m_ManualTVG;
            e.AutoClutter = row.m_AutoClutter;
        }
    }
    return tables;
}

struct DefaultChoiceRow_T
{
    int m_SounderType;
    PingParameterDefaultChoice_T m_Choice;
};

// Each choice is a table index followed by a family. Lumeko units are absent because they are
// handled before this list is searched.
const DefaultChoiceRow_T DEFAULT_CHOICE_ROWS[] = {
    {PRODUCT_TYPE_QUARRO, {0, PING_PARAMETER_FAMILY_VX100}},
    {PRODUCT_TYPE_SKELDA, {0, PING_PARAMETER_FAMILY_VX100}},
    {PRODUCT_TYPE_SKELDA7, {0, PING_PARAMETER_FAMILY_VX100}},
    {PRODUCT_TYPE_VX100, {0, PING_PARAMETER_FAMILY_VX100}},
    {PRODUCT_TYPE_VX200, {1, PING_PARAMETER_FAMILY_VX200}},
    {PRODUCT_TYPE_VX470, {3, PING_PARAMETER_FAMILY_VX570}},
    {PRODUCT_TYPE_VX570, {3, PING_PARAMETER_FAMILY_VX570}},
};

// Lumeko units, by sub-type (index = LumekoSubType_T).
const unsigned LUMEKO_TABLE_BY_SUBTYPE[] = {2, 4, 5, 5, 5, 5, 4, 5};

// Unknown type, VX370 and any other value.
const PingParameterDefaultChoice_T OTHER_CHOICE = {2, PING_PARAMETER_FAMILY_VX570};

}

// Returns a reference to the array itself, so the table count stays part of the type. The local
// static is built once, by whichever caller comes first, and concurrent first calls wait for it.
const PingParameterDefaultTable_T (&PingParameterDefaultTables())[PING_PARAMETER_TABLE_COUNT]
{
    static const DefaultTables_T tables = BuildDefaultTables();
    return tables.m_Tables;
}

// Bound by a call at run time, so an initialiser in another source file may run before it refers
// to anything; the function has no such dependence on order.
const PingParameterDefaultTable_T (&s_PingParameterDefaults)[PING_PARAMETER_TABLE_COUNT] =
    PingParameterDefaultTables();

PingParameterDefaultChoice_T ChoosePingParameterDefaults(int SounderType, LumekoSubType_T SubType)
{
    if (SounderType == PRODUCT_TYPE_LUMEKO)
    {
        // As unsigned, a negative sub-type becomes a huge number, so the single upper bound check
        // below covers both ends. Sub-type 1 gives table 4, and a value past the list gives table
        // 2.
        const unsigned subType = static_cast<unsigned>(SubType);
        const unsigned table = subType < sizeof(LUMEKO_TABLE_BY_SUBTYPE) / sizeof(LUMEKO_TABLE_BY_SUBTYPE[0])
                                   ? LUMEKO_TABLE_BY_SUBTYPE[subType]
                                   : 2;
        // The family is the same for every sub-type; only the table varies.
        return {table, PING_PARAMETER_FAMILY_LUMEKO};
    }
    for (const DefaultChoiceRow_T& row : DEFAULT_CHOICE_ROWS)
    {
        if (row.m_SounderType == SounderType)
        {
            return row.m_Choice;
        }
    }
    // Reached when no row matches, so an unknown type still gets a valid table index.
    return OTHER_CHOICE;
}
