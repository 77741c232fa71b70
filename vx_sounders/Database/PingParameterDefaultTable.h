#ifndef PING_PARAMETER_DEFAULT_TABLE_H
#define PING_PARAMETER_DEFAULT_TABLE_H

// The default ping configuration of every ping index, one table per
// product group, and which table and parameter family a product uses.

#include "LumekoSubType.h"
#include "Ruved4PingParameters.h"
#include "SounderInfo.h"

#include <cstdint>

constexpr unsigned PING_PARAMETER_TABLE_COUNT = 6;
constexpr unsigned PING_PARAMETER_ENTRY_COUNT = 32;  // ping indexes 0..31

struct PingParameterDefaultTable_T
{
    char Name[32];  // all zero
    Ruved4PingParameters_T Entries[PING_PARAMETER_ENTRY_COUNT];  // entry i: ping index i
};

// The six tables, filled during static initialisation and never changed.
// Code that may run during static initialisation itself uses
// PingParameterDefaultTables() instead.
extern const PingParameterDefaultTable_T (&s_PingParameterDefaults)[PING_PARAMETER_TABLE_COUNT];
const PingParameterDefaultTable_T (&PingParameterDefaultTables())[PING_PARAMETER_TABLE_COUNT];

// Parameter family: which fields survive the re-creation of a missing
// record file, and whether the legacy-transducer rule applies (family 7).
enum PingParameterFamily_T
{
    PING_PARAMETER_FAMILY_LUMEKO = 1,
    PING_PARAMETER_FAMILY_VX100 = 5,
    PING_PARAMETER_FAMILY_VX200 = 6,
    PING_PARAMETER_FAMILY_VX570 = 7
};

struct PingParameterDefaultChoice_T
{
    unsigned m_Table;  // 0..5
    PingParameterFamily_T m_Family;
};

// Table and family for a sounder type (any value, unknown ones included)
// and, for Lumeko units, the sub-type.
PingParameterDefaultChoice_T ChoosePingParameterDefaults(int SounderType, LumekoSubType_T SubType);

#endif
