/*
 * Picks the depth range of a ping and derives from it the working and requested depths stored with
 * that ping. The Calculate overloads gather the inputs of their product family, refresh the range
 * tables from the system settings and call CalculateDepths, which either runs the slot's state
 * machine in UpdateRange or takes the manual range. UpdateRange looks for the bottom through
 * SearchRange and follows a tracked one through FollowBottom. Each ping configuration index has
 * its own slot of state, while the slots share the range tables, which must be set before the
 * depths are calculated.
 */
#include "CalculateWorkingDepth.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "MaxAllowedDepth.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace
{

// Search depths in metres, in the order they are tried; SearchRange goes back to the first after
// the last. The lengths are repeated by hand in the SearchList_T constants further down, so a
// depth added here needs its count raised there.
const int32_t VX100_SEARCH_M[] = {360, 100, 50, 10};
const int32_t VX370_SEARCH_M[] = {10, 1000, 500, 200, 50, 10, 3000};
const int32_t VX570_CHANNEL_1_SEARCH_M[] = {10, 200, 100, 50, 3000};
const int32_t VX570_OTHER_SEARCH_M[] = {1000, 500, 3000, 10};

// A new depth weighs 1 against 5 for the smoothed value: 1200 cm on a smoothed 600 cm gives (1200
// + 5 * 600) / 6 = 700 cm.
constexpr double SMOOTHING_DIVISOR = 6.0;
constexpr double SMOOTHING_OLD_WEIGHT = 5.0;
constexpr double WIDE_STEP_FACTOR = 1.5;  // state 4 -> 5: out to 1.5 x the range
constexpr int64_t HEARTBEAT_DEPTH_PERCENT = 150;
constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
constexpr uint8_t VX570_CHANNEL_1 = 1;

// The order feet, metres, fathoms is shared with TABLE_NAMES, DEFAULT_TABLES and the m_ActiveTable
// index; reordering one alone would pair a unit with the wrong table.
const size_t TABLE_OFFSETS[CCalculateWorkingDepth::RANGE_TABLE_COUNT] = {
    SystemSettingsLayout::RANGE_TABLE_FEET, SystemSettingsLayout::RANGE_TABLE_METRES,
    SystemSettingsLayout::RANGE_TABLE_FATHOMS};
const char* const TABLE_NAMES[CCalculateWorkingDepth::RANGE_TABLE_COUNT] = {"feet", "metres", "fathoms"};

// The unit's default tables, in the order of TABLE_OFFSETS.
struct DefaultTable_T
{
    const int32_t* m_Entries;
    int m_Count;
};
// The counts must not exceed the lengths of the named arrays or RANGE_TABLE_ENTRIES, because
// TakeUsableTable copies that many values into a buffer of that size.
const DefaultTable_T DEFAULT_TABLES[CCalculateWorkingDepth::RANGE_TABLE_COUNT] = {
    {CDatabaseSystemSettingsMessage::RANGE_TABLE_FEET_CM, 27},
    {CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM, 31},
    {CDatabaseSystemSettingsMessage::RANGE_TABLE_FATHOMS_CM, 27}};
const char* const TABLES_FUNCTION = "CCalculateWorkingDepth::Calculate";

int32_t ClampToInt32(double Value)
{
    // Written as a negated comparison so that NaN ends here too; converting NaN or an out-of-range
    // double to int32_t is undefined in C++.
    if (!(Value > static_cast<double>(std::numeric_limits<int32_t>::min())))
    {
        return std::numeric_limits<int32_t>::min();
    }
    if (Value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(Value);
}

int32_t DownThreshold(int32_t Range)
{
    // Half the range, rounded up by subtracting the truncated half: 1000 cm gives 500 and 1001 cm
    // gives 501. A smoothed depth below this asks for a shallower range.
    return Range - Range / 2;
}

int32_t UpThreshold(int32_t Range)
{
    // Four fifths of the range: 1000 cm gives 800. A smoothed depth above this asks for a deeper
    // range. Where ranges double, this lies below the down threshold of the next range (800
    // against 1000 for 2000 cm), and FollowBottom settles that overlap.
    return Range - Range / 5;
}

CCalculateWorkingDepth::Timers_T TimersOf(const CDatabaseAlgorithmSettings* Algorithm)
{
    if (Algorithm == nullptr)
    {
        // The algorithm settings' defaults of lines 20, 22 and 21.
        return {2, 10, 15};
    }
    const AlgorithmSettings_T& values = Algorithm->Settings();
    // The unsigned ping count is capped before the cast; a value above INT32_MAX could otherwise
    // turn negative and let the ping condition pass at once.
    return {values.m_SearchStepSeconds, values.m_LostBottomStepSeconds,
            static_cast<int32_t>(std::min<uint32_t>(values.m_StepMinimumPings, INT32_MAX))};
}

}

// 1 s for the search, 4 s for a lost-bottom stage and 20 pings; HasStepTimerExpired needs both the
// time and the count to be exceeded.
const CCalculateWorkingDepth::Timers_T CCalculateWorkingDepth::VX100_TIMERS = {1, 4, 20};
const CCalculateWorkingDepth::SearchList_T CCalculateWorkingDepth::VX100_SEARCH = {VX100_SEARCH_M, 4};
const CCalculateWorkingDepth::SearchList_T CCalculateWorkingDepth::VX370_SEARCH = {VX370_SEARCH_M, 7};
const CCalculateWorkingDepth::SearchList_T CCalculateWorkingDepth::VX570_AUTO_FREQ_CHANNEL_1_SEARCH = {
    VX570_CHANNEL_1_SEARCH_M, 5};
const CCalculateWorkingDepth::SearchList_T CCalculateWorkingDepth::VX570_AUTO_FREQ_OTHER_SEARCH = {
    VX570_OTHER_SEARCH_M, 4};

CCalculateWorkingDepth::CCalculateWorkingDepth(IOSSFactory* Factory)
    : CCalculateWorkingDepth(Factory, MonotonicMicroseconds)
{
}

// An empty Clock falls back to the monotonic one, so m_Clock can be called without a check. The
// range tables start empty and stay so until SetRangeTables receives settings; until then depths
// pass without rounding, and a followed bottom is its own range up to the unit's maximum.
CCalculateWorkingDepth::CCalculateWorkingDepth(IOSSFactory* Factory, MicrosecondClock_T Clock)
    : m_Factory(Factory),
      m_Clock(Clock ? Clock : MicrosecondClock_T(MonotonicMicroseconds)),
      m_TablesReceived(false),
      m_ActiveTable(1),
      m_Selector(1),
      m_MaximumDepth(GetMaxAllowedDepth_cm(Factory)),
      m_SmoothedDepth(0.0)
{
    const int64_t now = m_Clock();
    for (int i = 0; i < SLOT_COUNT; ++i)
    {
        Slot_T& slot = m_Slots[i];
        slot.m_UpThreshold = DEPTH_NONE;
        slot.m_DownThreshold = DEPTH_NONE;
        slot.m_Range = DEPTH_NONE;
        slot.m_State = STATE_START;
        slot.m_StepCounter = 0;
        slot.m_FiringTime_us = now;
        slot.m_StateTime_us = now;
        slot.m_SearchIndex = 0;
        slot.m_SearchStart = DEPTH_NONE;
        // Equal to the initial m_Selector, so a first ping with unit selector 1 does not count as
        // a change of unit.
        slot.m_TableSelector = 1;
        slot.m_RangeIndex = 0;
        slot.m_SavedRangeIndex = 0;
        slot.m_MaximumDepth = m_MaximumDepth;
        m_RangeIndexRecords[i].reset(new CDatabaseLocalRangeIndexRecord(Factory, i));
    }
    for (auto& table : m_Tables)
    {
        std::fill(table, table + RANGE_TABLE_ENTRIES, DEPTH_NONE);
    }
}

CCalculateWorkingDepth::~CCalculateWorkingDepth() = default;

const CCalculateWorkingDepth::Slot_T& CCalculateWorkingDepth::GetSlot(int Slot) const
{
    // An invalid index yields slot 0 instead of a failure, and the caller cannot tell this from
    // the result.
    return m_Slots[IsSlot(Slot) ? Slot : 0];
}

CDatabaseLocalRangeIndexRecord* CCalculateWorkingDepth::GetRangeIndexRecord(int Channel)
{
    // The record stays owned by this object; an index outside the slots gives null.
    return IsSlot(Channel) ? m_RangeIndexRecords[Channel].get() : nullptr;
}

void CCalculateWorkingDepth::Report(int Level, int Code, const char* Function, const char* Reason)
{
    if (m_Factory != nullptr)
    {
        m_Factory->SendEvent(Level, Code, Function, Reason);
    }
}

// Loads the selector and the raw tables through the other overload, then replaces each table by
// its checked form. Null settings leave the tables and the selector of the last call in force.
void CCalculateWorkingDepth::SetRangeTables(const CDatabaseSystemSettingsMessage* Settings)
{
    if (Settings == nullptr)
    {
        return;
    }
    int32_t received[RANGE_TABLE_COUNT][RANGE_TABLE_ENTRIES];
    for (int t = 0; t < RANGE_TABLE_COUNT; ++t)
    {
        for (int i = 0; i < RANGE_TABLE_ENTRIES; ++i)
        {
            received[t][i] = Settings->Get(SystemSettingsLayout::RangeEntry(TABLE_OFFSETS[t], i));
        }
    }
    const uint8_t selector = Settings->Get(SystemSettingsLayout::DEPTH_UNITS);
    SetRangeTables(received, selector);
    for (int t = 0; t < RANGE_TABLE_COUNT; ++t)
    {
        // Compared with the raw tables of the previous call, not with the checked ones, so a
        // rejected table is announced when it arrives or changes and not at each ping. The flag is
        // tested first because m_ReceivedTables is not filled before the first call ends.
        const bool changed =
            !m_TablesReceived || !std::equal(received[t], received[t] + RANGE_TABLE_ENTRIES, m_ReceivedTables[t]);
        TakeUsableTable(t, received[t], changed);
        std::copy(received[t], received[t] + RANGE_TABLE_ENTRIES, m_ReceivedTables[t]);
    }
    m_TablesReceived = true;
}

int CCalculateWorkingDepth::LeadingUsableRun(const int32_t* Received, int32_t* Usable) const
{
    int count = 0;
    // Stops at the first entry that is outside the limits or not above its predecessor. With 500,
    // 1000, 900, 2000 cm, all inside the limits, 500 and 1000 are kept, and 2000 is dropped along
    // with the 900. The lookups of a range rely on this ascending order.
    while (count < RANGE_TABLE_ENTRIES && Received[count] >= ABSOLUTE_MINIMUM_DEPTH_CM &&
           Received[count] <= m_MaximumDepth && (count == 0 || Received[count] > Received[count - 1]))
    {
        Usable[count] = Received[count];
        ++count;
    }
    std::fill(Usable + count, Usable + RANGE_TABLE_ENTRIES, DEPTH_NONE);
    return count;
}

void CCalculateWorkingDepth::TakeUsableTable(int T, const int32_t* Received, bool Announce)
{
    const int count = LeadingUsableRun(Received, m_Tables[T]);
    if (count == 0)
    {
        int32_t defaults[RANGE_TABLE_ENTRIES];
        std::fill(defaults, defaults + RANGE_TABLE_ENTRIES, DEPTH_NONE);
        std::copy(DEFAULT_TABLES[T].m_Entries, DEFAULT_TABLES[T].m_Entries + DEFAULT_TABLES[T].m_Count, defaults);
        // The defaults pass the same check, so a unit with a small maximum depth gets the default
        // ranges up to its own limit.
        LeadingUsableRun(defaults, m_Tables[T]);
    }
    // A table that ends at its first empty entry is as the displays send it.
    if (!Announce || (count > 0 && (count == RANGE_TABLE_ENTRIES || Received[count] == DEPTH_NONE)))
    {
        // Beyond this return count is less than RANGE_TABLE_ENTRIES, which makes the read of
        // Received[count] below valid.
        return;
    }
    const std::string limits =
        std::to_string(ABSOLUTE_MINIMUM_DEPTH_CM) + " to " + std::to_string(m_MaximumDepth) + " cm";
    std::string reason = std::string("Range table in ") + TABLE_NAMES[T];
    if (count == 0)
    {
        reason += " has no range ascending within " + limits + ", the default table is used";
    }
    else
    {
        reason += " ends before entry " + std::to_string(count) + " (" + std::to_string(Received[count]) +
                  " cm), which is not above the one before it or not within " + limits;
    }
    Report(EVENT_LEVEL_WARNING, EINVAL, TABLES_FUNCTION, reason.c_str());
}

void CCalculateWorkingDepth::SetRangeTables(const int32_t Tables[RANGE_TABLE_COUNT][RANGE_TABLE_ENTRIES],
                                            uint8_t Selector)
{
    for (int t = 0; t < RANGE_TABLE_COUNT; ++t)
    {
        std::copy(Tables[t], Tables[t] + RANGE_TABLE_ENTRIES, m_Tables[t]);
    }
    // The raw selector is kept beside the table index because CalculateDepths compares it with the
    // slot's copy to notice a change of unit. Values other than 0 and 2 select the metres table.
    m_Selector = Selector;
    m_ActiveTable = Selector == 0 ? 0 : (Selector == 2 ? 2 : 1);
}

// With ranges of 500, 1000 and 2000 cm, a depth of 1000 gives 1000 and a depth of 2500 gives the
// fallback. The first hit is the smallest fitting range because the table ascends.
int32_t CCalculateWorkingDepth::FirstEntryAtOrAbove(int32_t Depth, int32_t Fallback) const
{
    const int32_t* table = ActiveTable();
    for (int i = 0; i < RANGE_TABLE_ENTRIES; ++i)
    {
        if (table[i] != DEPTH_NONE && table[i] >= Depth)
        {
            return table[i];
        }
    }
    return Fallback;
}

// Strictly above: with ranges of 500, 1000 and 2000 cm, a depth of 1000 gives 2000. The start
// search uses this to begin one range beyond the last known depth.
int32_t CCalculateWorkingDepth::FirstEntryAbove(int32_t Depth, int32_t Fallback) const
{
    const int32_t* table = ActiveTable();
    for (int i = 0; i < RANGE_TABLE_ENTRIES; ++i)
    {
        if (table[i] != DEPTH_NONE && table[i] > Depth)
        {
            return table[i];
        }
    }
    return Fallback;
}

// Forgets the range and thresholds so that the next automatic ping starts afresh. The times and
// the search index are left alone; UpdateRange restarts them before a timer or a search list
// depends on them.
void CCalculateWorkingDepth::ResetSlot(Slot_T& Slot)
{
    Slot.m_UpThreshold = DEPTH_NONE;
    Slot.m_DownThreshold = DEPTH_NONE;
    Slot.m_Range = DEPTH_NONE;
    Slot.m_State = STATE_START;
    Slot.m_RangeIndex = 0;
    Slot.m_StepCounter = 0;
    Slot.m_SearchStart = DEPTH_NONE;
}

void CCalculateWorkingDepth::RestartTimes(Slot_T& Slot)
{
    // The step timers measure from m_StateTime_us, so a change of state that skipped this would
    // inherit the time already spent in the old state.
    const int64_t now = m_Clock();
    Slot.m_StateTime_us = now;
    Slot.m_FiringTime_us = now;
}

// Turns the inputs of one ping into its depths. An invalid ping configuration index returns false
// with Depths and the slots untouched. Call it once per ping, since in automatic mode it advances
// the slot's ping counter and the smoothing.
bool CCalculateWorkingDepth::CalculateDepths(const Inputs_T& In, Depths_T& Depths)
{
    if (!IsSlot(In.m_Pci))
    {
        Report(EVENT_LEVEL_ERROR, EINVAL, "CCalculateWorkingDepth::Calculate", "Ping configuration index out of range");
        return false;
    }
    Slot_T& slot = m_Slots[In.m_Pci];
    // A slot remembers the selector it last ran with, because slots run at different pings and
    // each has to notice a new unit by itself. Its range index and thresholds belong to the old
    // table and would be misread against the new one.
    const bool selectorChanged = m_Selector != slot.m_TableSelector;
    slot.m_TableSelector = m_Selector;
    const bool vx100 = In.m_Family == FAMILY_VX100_LUMEKO;
    const bool productionTest = In.m_HeartbeatMode == HEARTBEAT_MODE_PRODUCTION_TEST;
    // The range depth of a recording being played back comes from its file:
    // held within the unit's limits like any range depth.
    const int32_t playbackDepth =
        In.m_PlaybackDepth == DEPTH_NONE
            ? DEPTH_NONE
            : std::min(std::max(In.m_PlaybackDepth, ABSOLUTE_MINIMUM_DEPTH_CM), m_MaximumDepth);

    int32_t range = DEPTH_NONE;
    int32_t working = DEPTH_NONE;
    int32_t requested = DEPTH_NONE;
    if (In.m_AutoRange == 1)
    {
        if (selectorChanged)
        {
            ResetSlot(slot);
        }
        // The state machine also runs during playback, so the slot's state keeps up with the pings
        // even where its range is replaced below.
        range = UpdateRange(In.m_Pci, In.m_Timers, In.m_HeartbeatDepth, In.m_BottomDepth, In.m_BottomState,
                            In.m_SearchList, In.m_ConverterMode);
        if (vx100)
        {
            if (In.m_Playback)
            {
                requested = working = FirstEntryAtOrAbove(PLAYBACK_DEPTH_CM, PLAYBACK_DEPTH_CM);
            }
            else
            {
                requested = range;
                // The floor applies to the working depth alone; the requested depth still shows
                // the range that was chosen.
                working = std::max(range, MINIMUM_WORKING_DEPTH_CM);
            }
        }
        else if (In.m_RecorderMode == RECORDER_MODE_PLAYBACK && playbackDepth != DEPTH_NONE)
        {
            range = playbackDepth;
        }
    }
    else
    {
        // Clearing the slot at each manual ping makes a later return to automatic mode start a new
        // search instead of resuming old thresholds.
        ResetSlot(slot);
        const int32_t depth = In.m_RangeDepth;
        if (vx100)
        {
            if (productionTest || depth == DEPTH_NONE)
            {
                // In a production test the depth is used exactly as given, and a missing depth
                // stays missing instead of being rounded to a table entry.
                requested = depth;
            }
            else
            {
                requested = FirstEntryAtOrAbove(depth, depth);
            }
            working = std::max(requested, MINIMUM_WORKING_DEPTH_CM);
        }
        else
        {
            range = productionTest ? depth : FirstEntryAtOrAbove(depth, depth);
            if (In.m_RecorderMode == RECORDER_MODE_PLAYBACK && playbackDepth != DEPTH_NONE && playbackDepth <= range)
            {
                // A playback depth can shorten a manual range but not lengthen it: with a range of
                // 2000 cm, a playback depth of 1500 is taken and one of 3000 is not. In automatic
                // mode it replaces the range either way.
                range = playbackDepth;
            }
        }
    }

    if (vx100)
    {
        // The cap follows the floor, so the unit's maximum wins if the two conflict. The requested
        // depth is not capped here.
        working = std::min(working, m_MaximumDepth);
    }
    else
    {
        if (In.m_ConverterMode == CONVERTER_MODE_ON)
        {
            working = std::max(range, CONVERTER_MINIMUM_DEPTH_CM);
            // Converter mode raises the requested depth along with the working depth; the other
            // branch leaves it at the range itself.
            requested = working;
        }
        else
        {
            working = std::max(range, MINIMUM_WORKING_DEPTH_CM);
            requested = range;
        }
        working = std::max(working, ABSOLUTE_MINIMUM_DEPTH_CM);
        working = std::min(working, m_MaximumDepth);
    }
    Depths.m_Working = working;
    Depths.m_Requested = requested;
    return true;
}

// Runs one ping of a slot's state machine and returns the range in cm. The usual path is START,
// SEARCHING and, once a bottom is reported, BOTTOM. A lost bottom passes through BOTTOM_LOST,
// STEPPED_UP and STEPPED_WIDE back to SEARCHING. A reported bottom with a depth leads to BOTTOM
// from whatever state the slot is in, and a restart leads to START.
int32_t CCalculateWorkingDepth::UpdateRange(int Slot, const Timers_T& Timers, int32_t HeartbeatDepth,
                                            int32_t BottomDepth, uint8_t BottomState, const SearchList_T& SearchList,
                                            int ConverterMode)
{
    if (!IsSlot(Slot))
    {
        return DEPTH_NONE;
    }
    Slot_T& slot = m_Slots[Slot];
    if (BottomState == BOTTOM_STATE_RESTART)
    {
        slot.m_State = STATE_START;
        slot.m_StepCounter = 0;
        RestartTimes(slot);
        // A restart that brings a depth (the other VX570 task handing over a
        // ping index with the range it asked for) searches there first: the
        // slot's own range and thresholds date from before this task gave
        // the index away, and the bottom it finds is followed afresh.
        slot.m_SearchStart = DEPTH_NONE;
        if (BottomDepth != DEPTH_NONE)
        {
            slot.m_UpThreshold = DEPTH_NONE;
            slot.m_DownThreshold = DEPTH_NONE;
            slot.m_SearchIndex = 0;
            slot.m_SearchStart = std::min(BottomDepth, m_MaximumDepth);
        }
    }
    else if (BottomState != BOTTOM_STATE_NONE && BottomDepth != DEPTH_NONE)
    {
        slot.m_State = STATE_BOTTOM;
        slot.m_SearchStart = DEPTH_NONE;
    }
    // A bottom state that comes without a depth is treated as no bottom.
    const bool noBottom =
        BottomState == BOTTOM_STATE_RESTART || BottomState == BOTTOM_STATE_NONE || BottomDepth == DEPTH_NONE;
    // The switch below still runs in this call, so the ping that loses the bottom is already the
    // first one counted in BOTTOM_LOST.
    if (noBottom && slot.m_State == STATE_BOTTOM)
    {
        slot.m_State = STATE_BOTTOM_LOST;
        slot.m_StepCounter = 0;
        RestartTimes(slot);
    }

    switch (slot.m_State)
    {
    case STATE_START:
    {
        slot.m_StepCounter = 0;
        RestartTimes(slot);
        // Start mode would begin above the slot's old range; a handed-over depth turns it off so
        // that this range is not used.
        const bool handedOver = slot.m_SearchStart != DEPTH_NONE;
        const int32_t range = SearchRange(Slot, !handedOver, HeartbeatDepth, Timers, SearchList);
        slot.m_State = STATE_SEARCHING;
        return range;
    }
    case STATE_SEARCHING:
        return SearchRange(Slot, false, HeartbeatDepth, Timers, SearchList);
    case STATE_BOTTOM:
        return FollowBottom(BottomDepth, Slot, RANGE_TABLE_ENTRIES, ConverterMode);
    case STATE_BOTTOM_LOST:
        // With 10 s and 15 pings this fires at the earliest on the 16th ping without a bottom, and
        // not before more than 10 s have passed. Until then the last range is held.
        if (HasStepTimerExpired(Slot, Timers.m_LostBottomSeconds, Timers.m_StepCount))
        {
            slot.m_State = STATE_STEPPED_UP;
            RestartTimes(slot);
            // One step up: just above the up threshold, and at least the
            // next range's down threshold, taken as the smoothed depth too.
            // A depth a sixth of the way there (the smoothing) stays below
            // the up threshold, and one below the next range's down
            // threshold is taken back to this range (the hysteresis): the
            // range that cannot hold the bottom would be kept a lost-bottom
            // period longer.
            int32_t above = DEPTH_NONE;
            if (slot.m_UpThreshold != DEPTH_NONE)
            {
                above = slot.m_UpThreshold + 1;
                const int index = slot.m_RangeIndex;
                const int32_t* table = ActiveTable();
                if (index >= 0 && index + 1 < static_cast<int>(RANGE_TABLE_ENTRIES) && table[index + 1] != DEPTH_NONE)
                {
                    // With ranges of 1000 and 2000 cm the up threshold is 800. A depth of 801
                    // would step up but lie below the next range's down threshold of 1000, so
                    // max(801, 1000) = 1000 is used and the new range holds.
                    above = std::max(above, DownThreshold(table[index + 1]));
                }
                m_SmoothedDepth = above;
            }
            return FollowBottom(above, Slot, RANGE_TABLE_ENTRIES, ConverterMode);
        }
        return slot.m_Range;
    case STATE_STEPPED_UP:
        if (HasStepTimerExpired(Slot, Timers.m_LostBottomSeconds, Timers.m_StepCount))
        {
            slot.m_State = STATE_STEPPED_WIDE;
            RestartTimes(slot);
            const int32_t threshold = slot.m_UpThreshold;
            // With both thresholds cleared, FollowBottom picks a candidate from the whole table
            // instead of moving by one entry. An up threshold of 1600 cm becomes 2400 cm, and the
            // first entry above that is the candidate.
            slot.m_UpThreshold = DEPTH_NONE;
            slot.m_DownThreshold = DEPTH_NONE;
            const int32_t wide =
                threshold == DEPTH_NONE ? DEPTH_NONE : ClampToInt32(static_cast<double>(threshold) * WIDE_STEP_FACTOR);
            return FollowBottom(wide, Slot, RANGE_TABLE_ENTRIES, ConverterMode);
        }
        return slot.m_Range;
    case STATE_STEPPED_WIDE:
        if (HasStepTimerExpired(Slot, Timers.m_LostBottomSeconds, Timers.m_StepCount))
        {
            slot.m_UpThreshold = DEPTH_NONE;
            slot.m_DownThreshold = DEPTH_NONE;
            slot.m_State = STATE_SEARCHING;
            // This ping still returns the last range; the search begins at the next one, with the
            // list back at its first depth.
            slot.m_SearchIndex = 0;
            RestartTimes(slot);
        }
        return slot.m_Range;
    default:
        return DEPTH_NONE;
    }
}

// Chooses a range while no bottom is tracked. Start mode takes the entry above the last range or
// the heartbeat depth, whichever is deeper. Otherwise a heartbeat depth comes first, then a
// handed-over depth, then the search list. The depth found is capped at the unit's maximum and
// rounded up to a table entry where there is one.
int32_t CCalculateWorkingDepth::SearchRange(int Slot, bool StartMode, int32_t HeartbeatDepth, const Timers_T& Timers,
                                            const SearchList_T& SearchList)
{
    if (!IsSlot(Slot))
    {
        return DEPTH_NONE;
    }
    Slot_T& slot = m_Slots[Slot];
    const int32_t h = HeartbeatDepth;
    const bool haveList = SearchList.m_Depths_m != nullptr && SearchList.m_Count > 0;
    // An index left from a longer list can lie beyond the present one: the VX570 overload chooses
    // between lists of 7, 5 and 4 depths, and the same slot may see more than one of them.
    if (StartMode || slot.m_SearchIndex < 0 || static_cast<size_t>(slot.m_SearchIndex) >= SearchList.m_Count)
    {
        slot.m_SearchIndex = 0;
    }
    // Search lists are constants in metres; no product overflows.
    const int32_t s = haveList ? SearchList.m_Depths_m[slot.m_SearchIndex] * 100 : DEPTH_NONE;

    int32_t r = DEPTH_NONE;
    // Picks a known depth over a missing one, which works only while DEPTH_NONE is lower than the
    // real depths.
    const int32_t e = std::max(slot.m_Range, h);
    if (StartMode && e != DEPTH_NONE)
    {
        r = FirstEntryAbove(e, e);
    }
    else
    {
        if (h != DEPTH_NONE)
        {
            const int64_t inState_s = (m_Clock() - slot.m_StateTime_us) / MICROSECONDS_PER_SECOND;
            if (inState_s >= HEARTBEAT_DEPTH_TIMEOUT_S)
            {
                // Dropping the old range at the timeout keeps a later start search from beginning
                // beyond it.
                slot.m_Range = DEPTH_NONE;
                r = s;
            }
            else
            {
                // 64-bit: the display's depth may be any 32-bit value.
                const int64_t margin = static_cast<int64_t>(h) * HEARTBEAT_DEPTH_PERCENT / 100;
                // A heartbeat depth of 2000 cm allows 3000 cm. Against the first VX100 search
                // depth of 36000 cm the 3000 is taken; against the first VX370 depth of 1000 cm
                // the 1000 is.
                r = margin < s ? static_cast<int32_t>(margin) : s;
            }
        }
        else if (slot.m_SearchStart != DEPTH_NONE)
        {
            // The handed-over depth is the first search depth; the list
            // follows from its start.
            r = slot.m_SearchStart;
            // The handed-over depth still applies at the ping on which the timer expires; the list
            // takes over at the next one.
            if (HasStepTimerExpired(Slot, Timers.m_SearchSeconds, Timers.m_StepCount))
            {
                slot.m_SearchStart = DEPTH_NONE;
            }
        }
        else
        {
            r = s;
            // The timer call stands first because it also counts the ping, which a failed haveList
            // test would otherwise skip. The depth was read before the index moves, so the next
            // list depth applies from the following ping.
            if (HasStepTimerExpired(Slot, Timers.m_SearchSeconds, Timers.m_StepCount) && haveList)
            {
                slot.m_SearchIndex = static_cast<int32_t>((static_cast<size_t>(slot.m_SearchIndex) + 1) % SearchList.m_Count);
            }
        }
        // With no depth from any of the sources, the first table entry that is not negative
        // becomes the range, or 0 if the table is empty.
        if (r == DEPTH_NONE)
        {
            const int32_t* table = ActiveTable();
            for (int i = 0; i < RANGE_TABLE_ENTRIES; ++i)
            {
                if (table[i] >= 0)
                {
                    return table[i];
                }
            }
            return 0;
        }
    }
    r = std::min(r, m_MaximumDepth);
    // A depth beyond the deepest entry falls back to itself, so the result need not be a table
    // entry.
    return FirstEntryAtOrAbove(r, r);
}

// Returns an index, not a depth, and -1 when the entries up to Last are all empty. Of equal
// entries the later one wins. Last must lie inside the table.
int CCalculateWorkingDepth::DeepestEntry(int Last) const
{
    const int32_t* table = ActiveTable();
    int deepest = -1;
    for (int i = 0; i <= Last; ++i)
    {
        if (table[i] != DEPTH_NONE && (deepest < 0 || table[i] >= table[deepest]))
        {
            deepest = i;
        }
    }
    return deepest;
}

// Sets the range and its thresholds together so that they match. An empty entry keeps the present
// range and recomputes the thresholds from it. The index is not checked here; FollowBottom passes
// one inside the table.
void CCalculateWorkingDepth::TakeRange(Slot_T& Slot, int Index)
{
    const int32_t entry = ActiveTable()[Index];
    if (entry != DEPTH_NONE)
    {
        Slot.m_Range = entry;
    }
    if (Slot.m_Range != DEPTH_NONE)
    {
        Slot.m_DownThreshold = DownThreshold(Slot.m_Range);
        Slot.m_UpThreshold = UpThreshold(Slot.m_Range);
    }
}

// Moves the slot's range with the smoothed bottom depth. Without an up threshold it first picks a
// candidate from the whole table. The smoothed depth may then move the index by one entry, the
// index saved by the last call may override that move, and the outcome is taken and saved. The
// lost-bottom steps may pass DEPTH_NONE when the slot has no up threshold.
int32_t CCalculateWorkingDepth::FollowBottom(int32_t Depth, int Slot, int TableLength, int ConverterMode)
{
    if (!IsSlot(Slot))
    {
        return DEPTH_NONE;
    }
    Slot_T& slot = m_Slots[Slot];
    const int32_t* table = ActiveTable();
    const int last = std::min(std::max(TableLength, 1), static_cast<int>(RANGE_TABLE_ENTRIES)) - 1;
    const int32_t x = Depth;
    const int deepest = DeepestEntry(last);
    if (deepest < 0)
    {
        // No range steps at all: the bottom's own depth is the range, as a
        // manual range or a search depth without a table entry is.
        if (x != DEPTH_NONE)
        {
            slot.m_Range = std::min(x, slot.m_MaximumDepth);
        }
        return slot.m_Range;
    }

    if (slot.m_UpThreshold == DEPTH_NONE)
    {
        if (x != DEPTH_NONE)
        {
            // The candidate is the first entry strictly above the depth: with ranges of 500, 1000
            // and 2000 cm, a bottom at 1000 gives the index of 2000.
            int index = 0;
            while (index <= last && (table[index] == DEPTH_NONE || table[index] <= x))
            {
                ++index;
            }
            // A bottom below every entry takes the deepest one: the tables
            // hold far fewer than 40 ranges, so the last entry is empty.
            slot.m_RangeIndex = index <= last ? index : deepest;
            TakeRange(slot, slot.m_RangeIndex);
        }
        // Seeding with the depth itself makes the smoothing below return it unchanged, (x + 5x) /
        // 6 = x, so an earlier smoothed value cannot pull on a newly picked range.
        m_SmoothedDepth = x;
    }

    m_SmoothedDepth = (x + m_SmoothedDepth * SMOOTHING_OLD_WEIGHT) / SMOOTHING_DIVISOR;
    const int32_t e = ClampToInt32(m_SmoothedDepth);

    int& index = slot.m_RangeIndex;
    // The clamp protects the table reads below from a stored index outside the length in use.
    // Since index is a reference, it corrects the slot as well.
    index = std::min(std::max(index, 0), last);
    if (slot.m_UpThreshold != DEPTH_NONE && e > slot.m_UpThreshold)
    {
        // Only onto an entry that holds a range below the unit's limit.
        if (table[index] < slot.m_MaximumDepth && index + 1 <= last && table[index + 1] != DEPTH_NONE &&
            table[index + 1] < slot.m_MaximumDepth)
        {
            ++index;
        }
        TakeRange(slot, index);
    }
    else if (slot.m_DownThreshold != DEPTH_NONE && e < slot.m_DownThreshold)
    {
        // At the first entry there is nothing shallower to step to, and the same range is taken
        // again.
        if (index > 0 && table[index - 1] != DEPTH_NONE)
        {
            --index;
        }
        TakeRange(slot, index);
    }

    const int k = std::min(std::max(slot.m_SavedRangeIndex, 0), last);
    if (table[k] != DEPTH_NONE)
    {
        // Keeps the range in use where two ranges overlap. Ranges of 1000 and 2000 cm overlap
        // between 800 and 1000: at a smoothed 900, a slot on 2000 steps down and is put back here,
        // while one on 1000 steps up and is put back by the branch below. At exactly 1000 the step
        // up stands, at exactly 800 the step down. Without this the range would alternate from
        // ping to ping.
        if (index < k && e < DownThreshold(table[k]) && e > slot.m_UpThreshold)
        {
            index = k;
        }
        else if (index > k && e > UpThreshold(table[k]) && e < slot.m_DownThreshold)
        {
            index = k;
        }
    }

    // Taken once more because the index may have been put back, and the range and thresholds of
    // the undone step must not remain.
    TakeRange(slot, index);
    slot.m_SavedRangeIndex = index;
    if (ConverterMode == CONVERTER_MODE_ON)
    {
        StoreRangeIndex(Slot, index);
    }
    return slot.m_Range;
}

// Writes the index when it differs from the record's copy, which avoids a database write at each
// ping. The slot number is used unchecked, as FollowBottom has already tested it.
void CCalculateWorkingDepth::StoreRangeIndex(int Slot, int Index)
{
    CDatabaseLocalRangeIndexRecord* record = m_RangeIndexRecords[Slot].get();
    if (record == nullptr || record->GetRangeIndex() == Index)
    {
        return;
    }
    record->SetRangeIndex(static_cast<uint16_t>(Index));
    const KoraEventCode_T result = record->writeDB();
    // Written again at the next ping while it fails: said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, result, "CCalculateWorkingDepth::FollowBottom",
                "Failed to write LocalRangeIndex");
    if (result != 0)
    {
        // After a failed write the copy is cleared; otherwise the comparison above would match at
        // the next ping and the write would not be repeated.
        record->SetRangeIndex(CDatabaseLocalRangeIndexRecord::RANGE_INDEX_NONE);
    }
}

// Counts the ping as well as testing it, so call it at most once per ping and slot. Both limits
// must be exceeded: with 2 s and 15 pings, the 16th call succeeds only if more than 2 s have
// passed since the state time. Success clears the counter, while the state time is left to callers
// that change the state.
bool CCalculateWorkingDepth::HasStepTimerExpired(int Slot, int Seconds, int Count)
{
    if (!IsSlot(Slot))
    {
        return false;
    }
    Slot_T& slot = m_Slots[Slot];
    // The counter stops at its maximum, since overflow of a signed integer is undefined.
    if (slot.m_StepCounter < INT32_MAX)
    {
        ++slot.m_StepCounter;
    }
    const int64_t now = m_Clock();
    const double inState_s = static_cast<double>(now - slot.m_StateTime_us) / MICROSECONDS_PER_SECOND;
    if (inState_s > Seconds && slot.m_StepCounter > Count)
    {
        slot.m_StepCounter = 0;
        slot.m_FiringTime_us = now;
        return true;
    }
    return false;
}

namespace
{

template <typename METADATA>
CCalculateWorkingDepth::Inputs_T VX100Inputs(const CDatabaseHeartbeatMessage* Heartbeat, uint8_t BottomState,
                                             int32_t BottomDepth, const METADATA* MetaData, bool Playback,
                                             int ConverterMode)
{
    const Ruved4PingParameters_T parameters = MetaData->GetPingParams();
    CCalculateWorkingDepth::Inputs_T in{};
    in.m_Family = CCalculateWorkingDepth::FAMILY_VX100_LUMEKO;
    in.m_Pci = parameters.PCI;
    in.m_AutoRange = parameters.AutoRange;
    in.m_RangeDepth = parameters.RangeDepth;
    // Without a heartbeat message the mode is 0 and the depth is missing; a search then goes by a
    // handed-over depth or the list.
    in.m_HeartbeatMode = Heartbeat != nullptr ? Heartbeat->GetProductionTestOverride() : 0;
    in.m_HeartbeatDepth = Heartbeat != nullptr ? Heartbeat->GetDepth() : CCalculateWorkingDepth::DEPTH_NONE;
    in.m_BottomState = BottomState;
    in.m_BottomDepth = BottomDepth;
    in.m_Playback = Playback;
    // The recorder mode and the playback depth have no effect for this family: CalculateDepths
    // goes by the Playback flag.
    in.m_RecorderMode = 0;
    in.m_PlaybackDepth = CCalculateWorkingDepth::DEPTH_NONE;
    in.m_ConverterMode = ConverterMode;
    in.m_Timers = CCalculateWorkingDepth::VX100_TIMERS;
    in.m_SearchList = CCalculateWorkingDepth::VX100_SEARCH;
    return in;
}

CCalculateWorkingDepth::Inputs_T VX370Inputs(const CDatabaseHeartbeatMessage* Heartbeat,
                                             const Ruved4PingParameters_T& Parameters,
                                             const CDatabaseAlgorithmSettings* Algorithm, uint8_t BottomState,
                                             int32_t BottomDepth, uint8_t RecorderMode, int32_t PlaybackDepth,
                                             int ConverterMode)
{
    CCalculateWorkingDepth::Inputs_T in{};
    in.m_Family = CCalculateWorkingDepth::FAMILY_VX370_570;
    in.m_Pci = Parameters.PCI;
    in.m_AutoRange = Parameters.AutoRange;
    in.m_RangeDepth = Parameters.RangeDepth;
    in.m_HeartbeatMode = Heartbeat != nullptr ? Heartbeat->GetProductionTestOverride() : 0;
    in.m_HeartbeatDepth = Heartbeat != nullptr ? Heartbeat->GetDepth() : CCalculateWorkingDepth::DEPTH_NONE;
    in.m_BottomState = BottomState;
    in.m_BottomDepth = BottomDepth;
    // The reverse of the VX100 inputs: for this family CalculateDepths ignores the flag and goes
    // by the recorder mode and the playback depth.
    in.m_Playback = false;
    in.m_RecorderMode = RecorderMode;
    in.m_PlaybackDepth = PlaybackDepth;
    in.m_ConverterMode = ConverterMode;
    // The step times are adjustable here through the algorithm settings, whereas the VX100 inputs
    // use constants.
    in.m_Timers = TimersOf(Algorithm);
    // The default list; the VX570 overload replaces it when automatic frequency is on.
    in.m_SearchList = CCalculateWorkingDepth::VX370_SEARCH;
    return in;
}

}

namespace
{

// The VX100 and Lumeko families: the depths go to the channel's metadata; 1.
template <typename METADATA>
int CalculateForMetaData(CCalculateWorkingDepth& Calc, const CDatabaseHeartbeatMessage* Heartbeat,
                         const CDatabaseSystemSettingsMessage* Settings, uint8_t BottomState, int32_t BottomDepth,
                         METADATA* MetaData, bool Playback, int ConverterMode)
{
    // Tested before VX100Inputs reads the ping parameters through this pointer, and before the
    // tables or a slot are changed.
    if (MetaData == nullptr)
    {
        return 0;
    }
    // Must come before CalculateDepths, which rounds to these tables and compares the selector to
    // detect a new unit.
    Calc.SetRangeTables(Settings);
    CCalculateWorkingDepth::Depths_T depths{};
    if (!Calc.CalculateDepths(VX100Inputs(Heartbeat, BottomState, BottomDepth, MetaData, Playback, ConverterMode),
                              depths))
    {
        return 0;
    }
    MetaData->SetWorkingDepth(depths.m_Working);
    MetaData->SetRequestedDepth(depths.m_Requested);
    // Says that depths were stored, even if they equal the previous ones; unlike the cache path
    // below, it is not a change result.
    return 1;
}

}

int CCalculateWorkingDepth::Calculate(const CDatabaseHeartbeatMessage* Heartbeat,
                                      const CDatabaseSystemSettingsMessage* Settings, uint8_t BottomState,
                                      int32_t BottomDepth, CDatabasePingMetaData* MetaData, bool Playback,
                                      int ConverterMode)
{
    return CalculateForMetaData(*this, Heartbeat, Settings, BottomState, BottomDepth, MetaData, Playback, ConverterMode);
}

int CCalculateWorkingDepth::Calculate(const CDatabaseHeartbeatMessage* Heartbeat,
                                      const CDatabaseSystemSettingsMessage* Settings, uint8_t BottomState,
                                      int32_t BottomDepth, CDatabaseLumekoPingMetaData* MetaData, bool Playback,
                                      int ConverterMode)
{
    return CalculateForMetaData(*this, Heartbeat, Settings, BottomState, BottomDepth, MetaData, Playback, ConverterMode);
}

namespace
{

// The VX370 family's cache is indexed by the ping configuration index; the
// VX570 metadata holds one slot.
int SetDepths(CDatabaseFPGACache* Cache, uint8_t Pci, const CCalculateWorkingDepth::Depths_T& Depths)
{
    // The result covers the working depth alone; a new requested depth is stored without being
    // reported to the caller.
    const int changed = Cache->SetWorkingDepth(Pci, Depths.m_Working);
    Cache->SetRequestedDepth(Pci, Depths.m_Requested);
    return changed;
}

// The index is unused, but the parameter lets CalculateForCache call both overloads in the same
// way.
int SetDepths(CDatabaseVX570PingMetaData* MetaData, uint8_t, const CCalculateWorkingDepth::Depths_T& Depths)
{
    const int changed = MetaData->SetWorkingDepth(Depths.m_Working);
    MetaData->SetRequestedDepth(Depths.m_Requested);
    return changed;
}

template <typename RECORD>
int CalculateForCache(CCalculateWorkingDepth& Calc, const CDatabaseSystemSettingsMessage* Settings,
                      const CCalculateWorkingDepth::Inputs_T& Inputs, RECORD* Record)
{
    if (Record == nullptr)
    {
        return 0;
    }
    Calc.SetRangeTables(Settings);
    CCalculateWorkingDepth::Depths_T depths{};
    if (!Calc.CalculateDepths(Inputs, depths))
    {
        return 0;
    }
    // Reached only after CalculateDepths has accepted the index, which the cache overload then
    // uses to address its slot.
    return SetDepths(Record, Inputs.m_Pci, depths);
}

}

// Returns what the cache reports for the working depth, or 0 without a cache or with an invalid
// ping configuration index.
int CCalculateWorkingDepth::Calculate(const CDatabaseHeartbeatMessage* Heartbeat,
                                      const CDatabaseSystemSettingsMessage* Settings,
                                      const Ruved4PingParameters_T& Parameters,
                                      const CDatabaseAlgorithmSettings* Algorithm, uint8_t BottomState,
                                      int32_t BottomDepth, CDatabaseFPGACache* Cache, uint8_t RecorderMode,
                                      int32_t PlaybackDepth, int ConverterMode)
{
    return CalculateForCache(*this, Settings,
                             VX370Inputs(Heartbeat, Parameters, Algorithm, BottomState, BottomDepth, RecorderMode,
                                         PlaybackDepth, ConverterMode),
                             Cache);
}

int CCalculateWorkingDepth::Calculate(const CDatabaseHeartbeatMessage* Heartbeat,
                                      const CDatabaseSystemSettingsMessage* Settings,
                                      const Ruved4PingParameters_T& Parameters,
                                      const CDatabaseAlgorithmSettings* Algorithm, uint8_t BottomState,
                                      int32_t BottomDepth, CDatabaseVX570PingMetaData* MetaData, uint8_t RecorderMode,
                                      int32_t PlaybackDepth, int ConverterMode)
{
    Inputs_T in =
        VX370Inputs(Heartbeat, Parameters, Algorithm, BottomState, BottomDepth, RecorderMode, PlaybackDepth, ConverterMode);
    // Null is tested here because the element index is read before CalculateForCache makes its own
    // check.
    if (MetaData != nullptr && Parameters.AutoFreq != 0)
    {
        // Element index 1 starts its list at 10 m and the others at 1000 m, before the cap and the
        // rounding in SearchRange.
        in.m_SearchList = MetaData->GetElementIndex() == VX570_CHANNEL_1 ? VX570_AUTO_FREQ_CHANNEL_1_SEARCH
                                                                         : VX570_AUTO_FREQ_OTHER_SEARCH;
    }
    return CalculateForCache(*this, Settings, in, MetaData);
}
