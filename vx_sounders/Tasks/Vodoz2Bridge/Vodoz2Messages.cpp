/*
 * Holds the checks and lookups that the Vodoz2 conversions share: refusing messages that are too
 * short, finding a relayed setting, translating a bottom state and working with the range scale.
 * The scale is one table with a column for each unit; one function turns a row into centimetres
 * and another searches the rows through it.
 */
#include "Vodoz2Messages.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "RecordFile.h"

#include <cstdio>

namespace Vodoz2
{

namespace
{

struct RangeRow_T
{
    uint16_t m_Metres;
    uint16_t m_Feet;
    uint16_t m_Fathoms;
};

// No column ever decreases, which the upward search relies on. The last four rows are equal, so a
// search stops at the first of them.
const RangeRow_T RANGE_ROWS[RangeScale::ROW_COUNT] = {
    {2, 5, 1},         {4, 10, 2},        {6, 15, 3},        {8, 20, 4},        {10, 30, 6},
    {15, 40, 8},       {20, 50, 10},      {25, 60, 15},      {30, 80, 20},      {40, 100, 25},
    {50, 150, 30},     {60, 200, 40},     {80, 250, 50},     {100, 300, 60},    {150, 400, 80},
    {200, 600, 100},   {300, 800, 150},   {400, 1000, 200},  {500, 1500, 250},  {600, 2000, 300},
    {800, 2500, 400},  {1000, 3000, 500}, {1200, 3500, 600}, {1400, 4000, 700}, {1500, 4500, 750},
    {1700, 5000, 850}, {1800, 6000, 1000}, {1997, 6553, 1092}, {1997, 6553, 1092}, {1997, 6553, 1092},
    {1997, 6553, 1092},
};

}

bool LongEnough(IOSSFactory* Factory, const Buffer_Bytes_T* Input, size_t Needed, const char* Function)
{
    // A peer that sends it short sends it so every time: said once a spell.
    const char* const spell = "short";
    if (Input != nullptr && Input->data() != nullptr && Input->size() >= Needed)
    {
        // Success is noted as well, so that a later short message starts a new spell and is
        // reported again.
        NoteSuccess(Factory, Function != nullptr ? Function : "", spell);
        return true;
    }
    char reason[96];
    std::snprintf(reason, sizeof(reason), "message of %u bytes refused, %u needed",
                  static_cast<unsigned>(Input != nullptr ? Input->size() : 0), static_cast<unsigned>(Needed));
    NoteFailure(Factory, std::string(Function != nullptr ? Function : "") + " " + spell, EVENT_LEVEL_WARNING,
                RECORD_MESSAGE_REFUSED, Function, reason);
    return false;
}

// Returns a pointer into the table itself, which the caller must not free, or null for a
// sub-command that is not relayed.
const GlobalConfig::RelayedSetting_T* GlobalConfig::FindRelayedSetting(uint32_t SubCommand)
{
    for (const RelayedSetting_T& setting : RELAYED_SETTINGS)
    {
        if (setting.m_SubCommand == SubCommand)
        {
            return &setting;
        }
    }
    return nullptr;
}

uint8_t PingData::BottomState(uint8_t MasterBottomState)
{
    // State 0 becomes 4, 1 becomes 3, 2 becomes 0 and 3 becomes 2; anything higher gets 3, the
    // same as state 1.
    static const uint8_t CODES[] = {4, 3, 0, 2};
    return MasterBottomState < sizeof(CODES) ? CODES[MasterBottomState] : 3;
}

int32_t RangeScale::RowInCm(unsigned Row, uint8_t Unit)
{
    if (Row >= ROW_COUNT)
    {
        return NO_DEPTH;
    }
    const RangeRow_T& row = RANGE_ROWS[Row];
    switch (Unit)
    {
    case UNIT_METRES:
        return static_cast<int32_t>(row.m_Metres) * 100;
    case UNIT_FEET:
        // x 30.48, truncated: whole arithmetic in hundredths of a centimetre.
        return static_cast<int32_t>(static_cast<int64_t>(row.m_Feet) * 3048 / 100);
    case UNIT_FATHOMS:
        // One fathom is 182.88 cm, so row 0 gives 182 after truncation.
        return static_cast<int32_t>(static_cast<int64_t>(row.m_Fathoms) * 18288 / 100);
    default:
        return NO_DEPTH;
    }
}

// In metres, 1000 cm gives row 4 (10 m) and 1001 cm gives row 5 (15 m). Fallback is returned for a
// depth beyond the last row, such as 199701 cm in metres, and for an unknown unit.
uint16_t RangeScale::FirstRowAtLeast(int32_t Depth_cm, uint8_t Unit, uint16_t Fallback)
{
    for (unsigned row = 0; row < ROW_COUNT; ++row)
    {
        const int32_t depth = RowInCm(row, Unit);
        // Rows without a depth are skipped explicitly, so the marker value is never compared as if
        // it were a range.
        if (depth != NO_DEPTH && depth >= Depth_cm)
        {
            return static_cast<uint16_t>(row);
        }
    }
    return Fallback;
}

}
