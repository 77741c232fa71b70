// Working depth and range following: the hysteresis example, manual range
// per family, the search cycle and the lost-bottom steps driven by an
// injected clock, the restart on bottom state 255, the table edges (no read
// past 40 entries, no empty entry taken as a range), the range-index record
// and the family overloads on real records.

#include "CalculateWorkingDepth.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabaseSystemSettingsMessage.h"
#include "EventCodes.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

typedef CCalculateWorkingDepth CWD;
const int32_t NONE = INT_MIN;

class WorkingDepthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
    }

    // Table 1 (selector 1) holds Entries, the rest empty.
    void UseTable(CWD& Calc, const std::vector<int32_t>& Entries)
    {
        int32_t tables[CWD::RANGE_TABLE_COUNT][CWD::RANGE_TABLE_ENTRIES];
        for (auto& table : tables)
        {
            for (int32_t& entry : table)
            {
                entry = NONE;
            }
        }
        for (size_t i = 0; i < Entries.size() && i < CWD::RANGE_TABLE_ENTRIES; ++i)
        {
            tables[1][i] = Entries[i];
        }
        Calc.SetRangeTables(tables, 1);
    }

    CWD::Inputs_T Auto(CWD::Family_T Family, uint8_t BottomState, int32_t BottomDepth, int32_t HeartbeatDepth = NONE)
    {
        CWD::Inputs_T in{};
        in.m_Family = Family;
        in.m_Pci = 3;
        in.m_AutoRange = 1;
        in.m_RangeDepth = NONE;
        in.m_HeartbeatDepth = HeartbeatDepth;
        in.m_BottomState = BottomState;
        in.m_BottomDepth = BottomDepth;
        in.m_PlaybackDepth = NONE;
        in.m_ConverterMode = 2;
        in.m_Timers = CWD::VX100_TIMERS;
        in.m_SearchList = Family == CWD::FAMILY_VX100_LUMEKO ? CWD::VX100_SEARCH : CWD::VX370_SEARCH;
        return in;
    }

    int32_t Requested(CWD& Calc, const CWD::Inputs_T& In)
    {
        CWD::Depths_T depths{};
        EXPECT_TRUE(Calc.CalculateDepths(In, depths));
        return depths.m_Requested;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    int64_t m_Now_us = 1000000;
    MicrosecondClock_T m_Clock = [this]() { return m_Now_us; };
};

const std::vector<int32_t> SEARCH_TABLE = {500, 1000, 2000, 5000, 6000, 10000, 20000, 36000, 50000, 100000};

TEST_F(WorkingDepthTest, HysteresisKeepsTheRangeUntilTheSmoothedDepthReachesTheNextStep)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, {1000, 2000, 5000, 10000});
    EXPECT_EQ(1000, calc.FollowBottom(900, 3, 40, 2));
    EXPECT_EQ(800, calc.GetSlot(3).m_UpThreshold);
    EXPECT_EQ(500, calc.GetSlot(3).m_DownThreshold);
    // 900 again: the step to 2000 is taken back (900 is below 2000's down threshold).
    EXPECT_EQ(1000, calc.FollowBottom(900, 3, 40, 2));
    EXPECT_EQ(0, calc.GetSlot(3).m_RangeIndex);
    // 1000 or more (smoothed) moves to 2000.
    int32_t range = 0;
    for (int i = 0; i < 40 && range != 2000; ++i)
    {
        range = calc.FollowBottom(1100, 3, 40, 2);
    }
    EXPECT_EQ(2000, range);
    EXPECT_EQ(1600, calc.GetSlot(3).m_UpThreshold);
}

TEST_F(WorkingDepthTest, ManualRangePerFamily)
{
    struct Row
    {
        const char* m_Name;
        CWD::Family_T m_Family;
        int32_t m_RangeDepth;
        uint8_t m_HeartbeatMode;
        int m_ConverterMode;
        uint8_t m_RecorderMode;
        int32_t m_PlaybackDepth;
        int32_t m_Working;
        int32_t m_Requested;
    };
    const CWD::Family_T V1 = CWD::FAMILY_VX100_LUMEKO;
    const CWD::Family_T V3 = CWD::FAMILY_VX370_570;
    const Row rows[] = {
        {"VX100 snapped to the table", V1, 150, 0, 2, 0, NONE, 610, 500},
        {"VX100 production test", V1, 150, 2, 2, 0, NONE, 610, 150},
        {"VX100 no range depth", V1, NONE, 0, 2, 0, NONE, 610, NONE},
        {"VX100 beyond the table", V1, 400000, 0, 2, 0, NONE, 304800, 400000},
        {"VX100 mid table", V1, 1500, 0, 2, 0, NONE, 2000, 2000},
        {"VX370 converter", V3, 500, 0, 1, 0, NONE, 2000, 2000},
        {"VX370 snapped", V3, 1500, 0, 2, 0, NONE, 2000, 2000},
        {"VX370 production test", V3, 1500, 2, 2, 0, NONE, 1500, 1500},
        {"VX370 playback within", V3, 1500, 0, 2, 2, 700, 700, 700},
        {"VX370 playback deeper", V3, 1500, 0, 2, 2, 9000, 2000, 2000},
        {"VX370 small", V3, 50, 2, 2, 0, NONE, 610, 50},
        {"VX370 beyond the limit", V3, 500000, 2, 2, 0, NONE, 304800, 500000},
    };
    for (const Row& row : rows)
    {
        CWD calc(&m_Factory, m_Clock);
        UseTable(calc, {500, 1000, 2000, 5000});
        CWD::Inputs_T in = Auto(row.m_Family, 0, NONE);
        in.m_AutoRange = 0;
        in.m_RangeDepth = row.m_RangeDepth;
        in.m_HeartbeatMode = row.m_HeartbeatMode;
        in.m_ConverterMode = row.m_ConverterMode;
        in.m_RecorderMode = row.m_RecorderMode;
        in.m_PlaybackDepth = row.m_PlaybackDepth;
        CWD::Depths_T depths{};
        ASSERT_TRUE(calc.CalculateDepths(in, depths)) << row.m_Name;
        EXPECT_EQ(row.m_Working, depths.m_Working) << row.m_Name;
        EXPECT_EQ(row.m_Requested, depths.m_Requested) << row.m_Name;
        EXPECT_EQ(CWD::STATE_START, calc.GetSlot(3).m_State) << row.m_Name;
    }
}

TEST_F(WorkingDepthTest, SearchCyclesThroughTheDepthsAsTheInjectedClockFires)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, SEARCH_TABLE);
    const CWD::Inputs_T in = Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE);
    // Without time passing the timer never fires, however many pings.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(36000, Requested(calc, in));
    }
    m_Now_us += 1500000;  // more than 1 s in the state
    // The 100 calls counted already: the next one fires, the one after searches 100 m.
    EXPECT_EQ(36000, Requested(calc, in));
    std::vector<int32_t> seen;
    for (int i = 0; i < 4 * 21; ++i)
    {
        seen.push_back(Requested(calc, in));
    }
    const int32_t steps[] = {10000, 5000, 1000, 36000};
    for (int s = 0; s < 4; ++s)
    {
        for (int i = 0; i < 21; ++i)
        {
            EXPECT_EQ(steps[s], seen[s * 21 + i]) << "step " << s << " call " << i;
        }
    }
}

TEST_F(WorkingDepthTest, HeartbeatDepthLeadsTheSearchForTenSeconds)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, SEARCH_TABLE);
    EXPECT_EQ(36000, Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE)));
    // 4000 x 1.5 = 6000 is below the search depth 36000.
    EXPECT_EQ(6000, Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE, 4000)));
    // A display depth whose 150 % does not fit 32 bits: the search depth.
    EXPECT_EQ(36000, Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE, 2000000000)));
    m_Now_us += 10 * 1000000;
    EXPECT_EQ(36000, Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE, 4000)));
    EXPECT_EQ(NONE, calc.GetSlot(3).m_Range);
}

TEST_F(WorkingDepthTest, LostBottomStepsOutThenSearchesAgain)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, {1000, 2000, 5000, 10000, 36000});
    const CWD::Family_T family = CWD::FAMILY_VX100_LUMEKO;
    EXPECT_EQ(1000, Requested(calc, Auto(family, 2, 900)));
    EXPECT_EQ(CWD::STATE_BOTTOM, calc.GetSlot(3).m_State);

    // Lost: the range stays until the lost-bottom timer (4 s, 20 calls) fires.
    const CWD::Inputs_T lost = Auto(family, 0, NONE);
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(1000, Requested(calc, lost));
    }
    EXPECT_EQ(CWD::STATE_BOTTOM_LOST, calc.GetSlot(3).m_State);
    m_Now_us += 4100000;
    // The counter is past 20: fires, one step up (the smoothed depth and
    // the hysteresis against the range before do not take it back). A
    // bottom lost just above the step-up depth once had this step taken
    // back, and the range that could not hold it kept a lost-bottom period
    // longer.
    EXPECT_EQ(2000, Requested(calc, lost));
    EXPECT_EQ(CWD::STATE_STEPPED_UP, calc.GetSlot(3).m_State);

    m_Now_us += 4100000;
    for (int i = 0; i < 21; ++i)
    {
        Requested(calc, lost);
    }
    EXPECT_EQ(CWD::STATE_STEPPED_WIDE, calc.GetSlot(3).m_State);
    // 1.5 x the up threshold 1600 of 2000 = 2400, below the down
    // threshold 2500 of the range above it: 2000 again.
    EXPECT_EQ(2000, calc.GetSlot(3).m_Range);

    m_Now_us += 4100000;
    for (int i = 0; i < 21; ++i)
    {
        EXPECT_EQ(2000, Requested(calc, lost));
    }
    EXPECT_EQ(CWD::STATE_SEARCHING, calc.GetSlot(3).m_State);
    EXPECT_EQ(NONE, calc.GetSlot(3).m_UpThreshold);
    EXPECT_EQ(36000, Requested(calc, lost));
}

TEST_F(WorkingDepthTest, BottomState255RestartsTheSlotWhateverItWas)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, SEARCH_TABLE);
    for (uint8_t state : {CWD::STATE_BOTTOM, CWD::STATE_BOTTOM_LOST})
    {
        Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 2, 900));
        if (state == CWD::STATE_BOTTOM_LOST)
        {
            Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE));
        }
        ASSERT_EQ(state, calc.GetSlot(3).m_State);
        // Without a depth the restart goes through state 0 to searching
        // from the step above the slot's range.
        const int32_t before = calc.GetSlot(3).m_Range;
        size_t next = 0;
        while (next < SEARCH_TABLE.size() && SEARCH_TABLE[next] <= before)
        {
            ++next;
        }
        ASSERT_LT(next, SEARCH_TABLE.size());
        EXPECT_EQ(SEARCH_TABLE[next], Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 255, NONE))) << int(state);
        EXPECT_EQ(CWD::STATE_SEARCHING, calc.GetSlot(3).m_State);
        EXPECT_EQ(0, calc.GetSlot(3).m_StepCounter);
    }
}

// A VX570 task that takes over a ping index gets the range the other task
// asked for as its depth: the restart searches at that range first, for one
// search step, whatever range the slot followed before, then down the
// search list; the bottom it finds is followed afresh.
TEST_F(WorkingDepthTest, ARestartWithADepthSearchesThereFirst)
{
    struct Row_T
    {
        const char* m_Name;
        int32_t m_Depth;
        int32_t m_Requested;
    };
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "50000");
    const Row_T rows[] = {
        {"a range of the table", 6000, 6000},
        {"between two steps", 5500, 6000},
        {"shallower than the slot's range", 900, 1000},
        {"beyond the deepest allowed", 90000, 50000},
        {"at the surface", 0, 500},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        CWD calc(&m_Factory, m_Clock);
        UseTable(calc, SEARCH_TABLE);
        // A bottom followed out to 20000.
        CWD::Inputs_T bottom = Auto(CWD::FAMILY_VX370_570, 2, 1500);
        EXPECT_EQ(2000, Requested(calc, bottom));
        bottom.m_BottomDepth = 17000;
        for (int i = 0; i < 40 && calc.GetSlot(3).m_Range != 20000; ++i)
        {
            Requested(calc, bottom);
        }
        ASSERT_EQ(20000, calc.GetSlot(3).m_Range);

        CWD::Inputs_T restart = bottom;
        restart.m_BottomState = 255;
        restart.m_BottomDepth = row.m_Depth;
        EXPECT_EQ(row.m_Requested, Requested(calc, restart));
        EXPECT_EQ(CWD::STATE_SEARCHING, calc.GetSlot(3).m_State);
        EXPECT_EQ(NONE, calc.GetSlot(3).m_UpThreshold);
        // Without a bottom it stays there until the search step is over,
        // then the list takes over from its first depth (10 m).
        CWD::Inputs_T none = bottom;
        none.m_BottomState = 0;
        none.m_BottomDepth = NONE;
        for (int i = 0; i < none.m_Timers.m_StepCount + 1; ++i)
        {
            ASSERT_EQ(row.m_Requested, Requested(calc, none)) << i;
        }
        m_Now_us += (none.m_Timers.m_SearchSeconds + 1) * 1000000LL;
        EXPECT_EQ(row.m_Requested, Requested(calc, none));
        EXPECT_EQ(1000, Requested(calc, none));
        // A bottom now is followed afresh: the step above it.
        none.m_BottomState = 2;
        none.m_BottomDepth = 3600;
        EXPECT_EQ(5000, Requested(calc, none));
    }
}

TEST_F(WorkingDepthTest, FollowBottomStaysInsideTheTableAndNeverTakesAnEmptyEntry)
{
    struct Row
    {
        const char* m_Name;
        std::vector<int32_t> m_Table;
        int32_t m_Depth;
        int32_t m_Range;
    };
    std::vector<int32_t> full;
    for (int i = 1; i <= 40; ++i)
    {
        full.push_back(i * 1000);
    }
    const Row rows[] = {
        {"below every entry of a full table", full, 90000, 40000},
        {"below every entry, empty tail", {1000, 2000}, 90000, 2000},
        {"below every entry, empty entries between", {1000, NONE, 5000}, 90000, 5000},
        {"empty entries between", {1000, NONE, 5000}, 3000, 5000},
        {"empty table", {}, 1500, 1500},
        {"empty table, bottom beyond the maximum depth", {}, 400000, 304800},
    };
    for (const Row& row : rows)
    {
        CWD calc(&m_Factory, m_Clock);
        UseTable(calc, row.m_Table);
        for (int i = 0; i < 30; ++i)
        {
            const int32_t range = calc.FollowBottom(row.m_Depth, 3, 40, 2);
            EXPECT_EQ(row.m_Range, range) << row.m_Name;
            EXPECT_LE(calc.GetSlot(3).m_RangeIndex, 39) << row.m_Name;
            EXPECT_EQ(row.m_Range, calc.GetSlot(3).m_Range) << row.m_Name;
        }
    }
}

// The default tables hold 27 to 31 ranges, the deepest 1828.8 m (feet,
// fathoms) and 3000 m (metres). A bottom below every range, met by a fresh
// slot (the first bottom, or a change of display units resetting the slot),
// takes the deepest range of the active table, ping after ping; the slot
// never reports an empty range while the bottom is reported.
TEST_F(WorkingDepthTest, ABottomBelowEveryRangeTakesTheDeepestRangeOfTheDefaultTables)
{
    struct Row
    {
        const char* m_Name;
        CWD::Family_T m_Family;
        int32_t m_Bottom;
        uint8_t m_UnitsBefore;  // 0 feet, 1 metres, 2 fathoms
        uint8_t m_UnitsAfter;
        int32_t m_RangeBefore;
        int32_t m_RangeAfter;
    };
    const CWD::Family_T V1 = CWD::FAMILY_VX100_LUMEKO;
    const CWD::Family_T V3 = CWD::FAMILY_VX370_570;
    const Row rows[] = {
        {"VX100 2500 m, metres to feet", V1, 250000, 1, 0, 300000, 182880},
        {"VX100 2500 m, metres to fathoms", V1, 250000, 1, 2, 300000, 182880},
        {"VX100 3010 m in metres", V1, 301000, 1, 1, 300000, 300000},
        {"VX370 2500 m, metres to feet", V3, 250000, 1, 0, 300000, 182880},
        {"VX370 3010 m in metres", V3, 301000, 1, 1, 300000, 300000},
        {"VX370 2500 m, fathoms to feet", V3, 250000, 2, 0, 182880, 182880},
    };
    m_Env.SetAllModelVariables();
    m_Env.SetProduct("PRODUCT_ID_VX100");
    CDatabaseSystemSettingsMessage settings(&m_Factory);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        CWD calc(&m_Factory, m_Clock);
        const CWD::Inputs_T in = Auto(row.m_Family, 2, row.m_Bottom);
        for (const auto& phase : {std::make_pair(row.m_UnitsBefore, row.m_RangeBefore),
                                  std::make_pair(row.m_UnitsAfter, row.m_RangeAfter)})
        {
            settings.Set(SystemSettingsLayout::DEPTH_UNITS, phase.first);
            calc.SetRangeTables(&settings);
            for (int ping = 0; ping < 30; ++ping)
            {
                CWD::Depths_T depths{};
                ASSERT_TRUE(calc.CalculateDepths(in, depths));
                ASSERT_EQ(phase.second, depths.m_Requested) << "units " << int(phase.first) << " ping " << ping;
                ASSERT_EQ(phase.second, depths.m_Working) << "units " << int(phase.first) << " ping " << ping;
                ASSERT_EQ(phase.second, calc.GetSlot(3).m_Range);
            }
        }
    }
}

// Range tables as a display may send them. The record keeps them as
// received; the working-depth step uses only each table's leading run of
// ascending entries within 100 cm and the maximum depth, the first other
// entry ending it as an empty one does, and the unit's default table when
// no entry is usable. A table cut or replaced is reported once.
TEST_F(WorkingDepthTest, RangeTablesFromADisplayAreUsedUpToTheirFirstUnusableEntry)
{
    struct Row
    {
        const char* m_Name;
        std::vector<int32_t> m_Metres;  // the rest empty
        int32_t m_Bottom;               // followed by a fresh slot
        int32_t m_Followed;             // range taken for it
        int32_t m_Manual;               // a manual range depth (VX100)
        int32_t m_ManualRequested;
        const char* m_Reported;         // part of the one report; null: none
    };
    std::vector<int32_t> allMinus500(CWD::RANGE_TABLE_ENTRIES, -500);
    std::vector<int32_t> randomHuge;
    uint32_t seed = 1912423074u;
    for (int i = 0; i < CWD::RANGE_TABLE_ENTRIES; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        randomHuge.push_back(static_cast<int32_t>(seed | 0x40000000u));
    }
    std::vector<int32_t> defaults(CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM,
                                  CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM + 31);
    const Row rows[] = {
        {"every entry -500", allMinus500, 150, 200, 150, 200, "has no range ascending within 100 to 304800 cm"},
        {"random huge entries", randomHuge, 150, 200, 150, 200, "the default table is used"},
        {"no entry at all", {}, 150, 200, 150, 200, "the default table is used"},
        {"below the shallowest depth", {50, 1000}, 150, 200, 150, 200, "the default table is used"},
        {"descending", {5000, 2000, 1000}, 900, 5000, 150, 5000, "ends before entry 1 (2000 cm)"},
        {"partial, then -500", {1000, 2000, 5000, -500, 10000}, 90000, 5000, 4000, 5000,
         "ends before entry 3 (-500 cm)"},
        {"partial, then past the deepest", {1000, 2000, 400000, 500000}, 90000, 2000, 1500, 2000,
         "ends before entry 2 (400000 cm)"},
        {"a repeated entry", {1000, 1000, 2000}, 1500, 1000, 150, 1000, "ends before entry 1 (1000 cm)"},
        {"up to the deepest", {1000, 304800}, 200000, 304800, 1500, 304800, nullptr},
        {"the default table", defaults, 150, 200, 150, 200, nullptr},
    };
    m_Env.SetAllModelVariables();
    m_Env.SetProduct("PRODUCT_ID_VX100");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        CDatabaseSystemSettingsMessage settings(&m_Factory);
        m_Factory.ClearEvents();
        settings.Set(SystemSettingsLayout::DEPTH_UNITS, 1);
        for (int i = 0; i < CWD::RANGE_TABLE_ENTRIES; ++i)
        {
            settings.Set(SystemSettingsLayout::RangeEntry(SystemSettingsLayout::RANGE_TABLE_METRES, i),
                         i < static_cast<int>(row.m_Metres.size()) ? row.m_Metres[i] : NONE);
        }
        CWD calc(&m_Factory, m_Clock);
        for (int ping = 0; ping < 3; ++ping)
        {
            calc.SetRangeTables(&settings);
            EXPECT_EQ(row.m_Followed, Requested(calc, Auto(CWD::FAMILY_VX370_570, 2, row.m_Bottom))) << ping;
            CWD::Inputs_T manual = Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE);
            manual.m_Pci = 4;
            manual.m_AutoRange = 0;
            manual.m_RangeDepth = row.m_Manual;
            EXPECT_EQ(row.m_ManualRequested, Requested(calc, manual)) << ping;
        }
        // Stored as received.
        for (int i = 0; i < CWD::RANGE_TABLE_ENTRIES; ++i)
        {
            EXPECT_EQ(i < static_cast<int>(row.m_Metres.size()) ? row.m_Metres[i] : NONE,
                      settings.Get(SystemSettingsLayout::RangeEntry(SystemSettingsLayout::RANGE_TABLE_METRES, i)));
        }
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        if (row.m_Reported == nullptr)
        {
            EXPECT_TRUE(events.empty()) << events.front().Text;
            continue;
        }
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(EVENT_LEVEL_WARNING, events[0].Level);
        EXPECT_EQ("CCalculateWorkingDepth::Calculate", events[0].Function);
        EXPECT_EQ(0u, events[0].Text.find("Range table in metres ")) << events[0].Text;
        EXPECT_NE(std::string::npos, events[0].Text.find(row.m_Reported)) << events[0].Text;
    }
}

// Whatever tables, display depth, mode and range depth (as the ping
// parameters record accepts it) a display sends, ping after ping, neither
// depth leaves the unit's limits.
TEST_F(WorkingDepthTest, NoDepthLeavesTheUnitsLimitsWhateverADisplaySends)
{
    m_Env.SetAllModelVariables();
    m_Env.SetProduct("PRODUCT_ID_VX370");
    uint32_t state = 12345u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    auto pick = [&next](int32_t Low, int32_t High) {
        return static_cast<int32_t>(Low + static_cast<int64_t>(next() % (static_cast<uint64_t>(High - Low) + 1)));
    };
    for (const char* maximum : {static_cast<const char*>(nullptr), "50000"})
    {
        if (maximum != nullptr)
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", maximum);
        }
        for (int run = 0; run < 60; ++run)
        {
            CWD calc(&m_Factory, m_Clock);
            const int32_t limit = calc.GetMaximumDepth();
            CDatabaseSystemSettingsMessage settings(&m_Factory);
            for (size_t table : {SystemSettingsLayout::RANGE_TABLE_FEET, SystemSettingsLayout::RANGE_TABLE_METRES,
                                 SystemSettingsLayout::RANGE_TABLE_FATHOMS})
            {
                const uint32_t kind = next() % 3;
                int32_t entry = pick(-1000, 5000);
                for (int i = 0; i < CWD::RANGE_TABLE_ENTRIES; ++i)
                {
                    // any 32-bit value; ascending with a random end; small values
                    entry = kind == 0 ? static_cast<int32_t>(next())
                                      : (kind == 1 ? entry + pick(-100, 40000) : pick(-600, 600));
                    settings.Set(SystemSettingsLayout::RangeEntry(table, i), entry);
                }
            }
            settings.Set(SystemSettingsLayout::DEPTH_UNITS, static_cast<uint8_t>(next() % 4));
            CWD::Inputs_T in{};
            for (int ping = 0; ping < 80; ++ping)
            {
                calc.SetRangeTables(&settings);
                in.m_Family = next() % 2 == 0 ? CWD::FAMILY_VX100_LUMEKO : CWD::FAMILY_VX370_570;
                in.m_Pci = static_cast<uint8_t>(next() % 4);
                in.m_AutoRange = next() % 4 == 0 ? 0 : 1;
                in.m_RangeDepth = pick(100, limit);
                in.m_HeartbeatMode = next() % 4 == 0 ? CWD::HEARTBEAT_MODE_PRODUCTION_TEST : 0;
                const uint32_t display = next() % 3;
                in.m_HeartbeatDepth =
                    display == 0 ? NONE : (display == 1 ? static_cast<int32_t>(next()) : pick(-1000, 400000));
                const uint32_t bottom = next() % 4;
                in.m_BottomState = static_cast<uint8_t>(bottom == 3 ? 255 : bottom);
                in.m_BottomDepth = next() % 3 == 0 ? NONE : pick(0, 2 * limit);
                in.m_PlaybackDepth = NONE;
                in.m_ConverterMode = next() % 2 == 0 ? 1 : 2;
                in.m_Timers = CWD::VX100_TIMERS;
                in.m_SearchList = in.m_Family == CWD::FAMILY_VX100_LUMEKO ? CWD::VX100_SEARCH : CWD::VX370_SEARCH;
                m_Now_us += pick(0, 3000000);
                CWD::Depths_T depths{};
                ASSERT_TRUE(calc.CalculateDepths(in, depths));
                ASSERT_GE(depths.m_Working, 100) << "run " << run << " ping " << ping;
                ASSERT_LE(depths.m_Working, limit) << "run " << run << " ping " << ping;
                ASSERT_GE(depths.m_Requested, 100) << "run " << run << " ping " << ping;
                ASSERT_LE(depths.m_Requested, limit) << "run " << run << " ping " << ping;
            }
        }
    }
}

// The range depth of a recording played back (VX370 family) comes from its
// file: a depth outside the unit's limits is held at the nearer limit.
TEST_F(WorkingDepthTest, ARecordedRangeDepthIsHeldWithinTheUnitsLimits)
{
    struct Row
    {
        const char* m_Name;
        uint8_t m_AutoRange;
        int32_t m_Recorded;
        int32_t m_Requested;
    };
    const Row rows[] = {
        {"automatic, within", 1, 700, 700},
        {"automatic, negative", 1, -500, 100},
        {"automatic, beyond the deepest", 1, 1912423074, 304800},
        {"manual, negative", 0, -923108091, 100},
        {"manual, 0", 0, 0, 100},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        CWD calc(&m_Factory, m_Clock);
        UseTable(calc, SEARCH_TABLE);
        CWD::Inputs_T in = Auto(CWD::FAMILY_VX370_570, 0, NONE);
        in.m_AutoRange = row.m_AutoRange;
        in.m_RangeDepth = 2000;
        in.m_RecorderMode = CWD::RECORDER_MODE_PLAYBACK;
        in.m_PlaybackDepth = row.m_Recorded;
        CWD::Depths_T depths{};
        ASSERT_TRUE(calc.CalculateDepths(in, depths));
        EXPECT_EQ(row.m_Requested, depths.m_Requested);
        EXPECT_EQ(std::max(row.m_Requested, CWD::MINIMUM_WORKING_DEPTH_CM), depths.m_Working);
    }
}

TEST_F(WorkingDepthTest, PingConfigurationIndexOutOfRangeIsRefusedBeforeAnyTable)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, SEARCH_TABLE);
    CWD::Inputs_T in = Auto(CWD::FAMILY_VX370_570, 2, 900);
    for (uint8_t pci : {32, 40, 255})
    {
        in.m_Pci = pci;
        CWD::Depths_T depths{7, 7};
        EXPECT_FALSE(calc.CalculateDepths(in, depths));
        EXPECT_EQ(7, depths.m_Working);
    }
    EXPECT_TRUE(m_Factory.HasEvent(EINVAL, "Ping configuration index out of range"));
    EXPECT_EQ(NONE, calc.UpdateRange(32, CWD::VX100_TIMERS, NONE, 900, 2, CWD::VX100_SEARCH, 2));
    EXPECT_EQ(NONE, calc.FollowBottom(900, -1, 40, 2));
    EXPECT_FALSE(calc.HasStepTimerExpired(99, 0, 0));
}

TEST_F(WorkingDepthTest, ConverterModeStoresTheRangeIndexAndFallsBackTo31WhenTheWriteFails)
{
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, {1000, 2000, 5000, 10000});
    const std::string file = "nonpersisted/LocalRangeIndex3.bin";
    EXPECT_EQ(std::string("\x03\x1f\x00", 3), m_Tree.ReadFile(file));
    calc.FollowBottom(900, 3, 40, 1);
    EXPECT_EQ(std::string("\x03\x00\x00", 3), m_Tree.ReadFile(file));
    for (int i = 0; i < 40; ++i)
    {
        calc.FollowBottom(4000, 3, 40, 2);  // converter mode off: nothing written
    }
    EXPECT_EQ(std::string("\x03\x00\x00", 3), m_Tree.ReadFile(file));

    vxtest::LockHolder holder(m_Tree.Path(file), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    calc.FollowBottom(4000, 3, 40, 1);
    EXPECT_EQ(31, calc.GetRangeIndexRecord(3)->GetRangeIndex());
    const auto events = m_Factory.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(EVENT_LEVEL_INFORMATION, events.back().Level);
    EXPECT_EQ("CCalculateWorkingDepth::FollowBottom", events.back().Function);
    EXPECT_EQ("Failed to write LocalRangeIndex", events.back().Text);
    holder.Release();
    calc.FollowBottom(4000, 3, 40, 1);
    EXPECT_EQ(std::string("\x03\x02\x00", 3), m_Tree.ReadFile(file));
}

TEST_F(WorkingDepthTest, MaximumDepthComesFromTheEnvironment)
{
    {
        CWD calc(&m_Factory, m_Clock);
        EXPECT_EQ(304800, calc.GetMaximumDepth());
    }
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "20000");
    CWD calc(&m_Factory, m_Clock);
    UseTable(calc, SEARCH_TABLE);
    EXPECT_EQ(20000, calc.GetMaximumDepth());
    // The search depth 360 m is clamped to 200 m.
    EXPECT_EQ(20000, Requested(calc, Auto(CWD::FAMILY_VX100_LUMEKO, 0, NONE)));
}

TEST_F(WorkingDepthTest, FamilyOverloadsReadTheRecordsAndSetTheDepths)
{
    m_Env.SetAllModelVariables();
    m_Env.SetProduct("PRODUCT_ID_VX100");
    CDatabaseHeartbeatMessage heartbeat(&m_Factory);
    CDatabaseSystemSettingsMessage settings(&m_Factory);
    CWD calc(&m_Factory, m_Clock);

    CDatabasePingMetaData meta(&m_Factory, 0);
    Ruved4PingParameters_T parameters = meta.GetPingParams();
    parameters.PCI = 4;
    parameters.AutoRange = 0;
    parameters.RangeDepth = 150;
    meta.SetPingParams(parameters);
    EXPECT_EQ(1, calc.Calculate(&heartbeat, &settings, 0, NONE, &meta, false, 2));
    // The default second table's first entry at or above 150 cm.
    const int32_t expected = calc.GetSlot(4).m_TableSelector == 1 ? settings.Get(SystemSettingsLayout::RangeEntry(
                                                                        SystemSettingsLayout::RANGE_TABLE_METRES, 0))
                                                                  : NONE;
    ASSERT_NE(NONE, expected);
    EXPECT_EQ(expected >= 150 ? expected : NONE, meta.GetRequestedDepth());
    EXPECT_EQ(std::max<int32_t>(meta.GetRequestedDepth(), 610), meta.GetWorkingDepth());

    CDatabaseFPGACache cache(&m_Factory, "Primary");
    parameters.PCI = 5;
    parameters.RangeDepth = 500;
    EXPECT_EQ(1, calc.Calculate(&heartbeat, &settings, parameters, nullptr, 0, NONE, &cache, 0, NONE, 1));
    EXPECT_EQ(2000, cache.GetWorkingDepth());
    EXPECT_EQ(2000, cache.GetRequestedDepth());
    EXPECT_EQ(0, calc.Calculate(&heartbeat, &settings, parameters, nullptr, 0, NONE, &cache, 0, NONE, 1));
}

}
