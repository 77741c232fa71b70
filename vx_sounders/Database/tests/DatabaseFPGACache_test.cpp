// The FPGA cache of the VX370/VX470 ping task: slot selection, the
// compare-and-store setters with sticky and following change flags, the
// clock choice and the text dump.

#include "DatabaseFPGACache.h"
#include "EventCodes.h"
#include "FpgaCacheTestSupport.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using fpgatest::Lines;

namespace
{

// Relative to the temporary tree. The extension "Primary" passed to the constructor ends up in the
// file name, followed by ".txt".
const char* const FPGA_CACHE_FILE = "nonpersisted/FPGA_CachePrimary.txt";
// Each mask is the value of its flag group when all change flags are set, which is the state right
// after a slot reset: eight bits for the input group, five for the all-pings group and seven for
// the one-ping group.
const uint8_t ALL_INPUT_FLAGS = 0xFF;
const uint8_t ALL_ALL_PINGS_FLAGS = 0x1F;
const uint8_t ALL_ONE_PING_FLAGS = 0x7F;

// Gives each test its own file tree, environment guard and event recorder. A cache is a local of
// the test body, so it is destroyed before the factory whose address it was given.
class FpgaCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both environment steps must come before a cache is constructed, because the constructor
        // already touches the dump file and the clock depends on ZI345_FPGA_SIZE. Unsetting the
        // variable keeps a value from the host out of the tests.
        m_Env.UseTree(m_Tree);
        m_Env.Unset("ZI345_FPGA_SIZE");
    }

    // Reads the dump back from disk, so a test sees what was really written and not what the cache
    // holds in memory.
    std::vector<std::string> FileLines() const { return Lines(m_Tree.ReadFile(FPGA_CACHE_FILE)); }

    // Members are destroyed in reverse order, so the tree outlives both the environment guard and
    // the factory.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// Input line, all-pings line and one-ping line of a freshly constructed slot.
const char* const FRESH_INPUT = "32,255,255,65535,65535,0,0,0,0,-2147483648,-2147483648,0,0.000000,0.000000,0,1,0,0";
// The five leading ones are the change flags, all set at the start. The seventh value is the spare
// byte, which is 1 only until the slot is first reset.
const char* const FRESH_ALL_PINGS = "1,1,1,1,1,0,1,0,0,0,5,9,0,0,0,0,0.000000,0.000000,0,0,4,0,100,100,100,0";
const char* const FRESH_ONE_PING =
    "0,1,1,1,1,1,-1,0.000000,0.000000,0.000000,0.000000,0,0,0.000000,0,0.000000,0,0,0,0,0,0,0,255";

// With no file present the constructor writes the first dump itself; the test never calls writeDB.
TEST_F(FpgaCacheTest, FreshObjectDumpsBothSlotsWithEmptyTables)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");

    EXPECT_EQ(0, cache.GetErrorCode());
    EXPECT_EQ(568u, cache.MessageSize_Bytes());
    EXPECT_EQ(1, cache.readDB());
    EXPECT_EQ(m_Tree.Path(FPGA_CACHE_FILE), cache.GetDBFilePath());
    // The dump has 24 lines: two label and value pairs for the inputs, then ten lines per slot. An
    // empty table still takes up its value line, so line positions do not depend on which tables
    // are filled.
    const std::vector<std::string> expected = {
        "FPGA Channel 0 Input Parameters",
        FRESH_INPUT,
        "FPGA Channel 1 Input Parameters",
        FRESH_INPUT,
        "FPGA Channel 0 All Pings parameters",
        FRESH_ALL_PINGS,
        "FPGA Channel 0 one Ping parameters",
        FRESH_ONE_PING,
        "FPGA Channel 0 CurrentChirpTable Table Size = 0 ",
        "",
        "FPGA Channel 0 CurrentTVGTable Table Size = 0 ",
        "",
        "FPGA Channel 0 CurrentCorrelationFilterTable Table Size = 0 ",
        "",
        "FPGA Channel 1 All Pings parameters",
        FRESH_ALL_PINGS,
        "FPGA Channel 1 one Ping parameters",
        FRESH_ONE_PING,
        "FPGA Channel 1 CurrentChirpTable Table Size = 0 ",
        "",
        "FPGA Channel 1 CurrentTVGTable Table Size = 0 ",
        "",
        "FPGA Channel 1 CurrentCorrelationFilterTable Table Size = 0 ",
        "",
    };
    EXPECT_EQ(expected, FileLines());
    // A successful first dump records no event; compare the failing case at the end.
    EXPECT_TRUE(m_Factory.Events().empty());
}

// A null extension gives the bare name without ".txt"; any other extension here is appended
// together with ".txt".
TEST_F(FpgaCacheTest, FileNameFollowsTheExtension)
{
    CDatabaseFPGACache none(&m_Factory, nullptr);
    EXPECT_EQ(m_Tree.NonPersisted() + "/FPGA_Cache", none.GetDBFilePath());
    EXPECT_TRUE(m_Tree.Exists("nonpersisted/FPGA_Cache"));
    CDatabaseFPGACache secondary(&m_Factory, "_S");
    EXPECT_TRUE(m_Tree.Exists("nonpersisted/FPGA_Cache_S.txt"));
}

TEST_F(FpgaCacheTest, ExistingFileIsLeftUntilTheNextDumpWhichReplacesItWhole)
{
    // The filler is far longer than a fresh dump, so a write that did not cut the file to its new
    // length would leave a tail of x characters behind.
    m_Tree.WriteFile(FPGA_CACHE_FILE, std::string(20000, 'x'));
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    // The constructor dumps only when the file does not exist yet; an existing one stays as it is
    // until writeDB is called.
    EXPECT_EQ(std::string(20000, 'x'), m_Tree.ReadFile(FPGA_CACHE_FILE));

    ASSERT_EQ(0, cache.writeDB());
    const std::vector<std::string> lines = FileLines();
    // The exact line count together with the empty last line shows that nothing of the old content
    // survived.
    ASSERT_EQ(24u, lines.size());
    EXPECT_EQ("FPGA Channel 1 CurrentCorrelationFilterTable Table Size = 0 ", lines[22]);
    EXPECT_EQ("", lines[23]);
}

// A channel that already owns a slot gets that slot back with its contents. An unknown channel
// takes the slot that is not current, or slot 0 when none has been selected, and that slot is
// reset first.
TEST_F(FpgaCacheTest, SlotsAreAssignedToChannelsInTurn)
{
    struct Step_T
    {
        uint8_t Channel;
        int32_t Depth;
        int Result;
        uint8_t Slot;
        // Stored depth minus new depth. Going from 500 to 600 gives -100; after a reset the stored
        // depth is INT32_MIN, so the difference wraps modulo 2^32.
        int32_t Change;
    };
    // The steps build on each other and must stay in this order. Channel 9 takes slot 1 only
    // because the step before it made slot 0 current.
    const Step_T steps[] = {
        {5, 1000, 1, 0, 2147482648},  // INT32_MIN - 1000, wrapped
        {5, 1000, 0, 0, 0},
        {7, 500, 1, 1, 2147483148},
        {7, 600, 1, 1, -100},
        {5, 1000, 0, 0, 0},           // slot 0 kept its depth
        {9, 200, 1, 1, 2147483448},   // slot 1 (channel 7) is reset for channel 9
        {5, 1000, 0, 0, 0},
        {7, 600, 1, 1, 2147483048},   // channel 7 lost its slot
    };
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    EXPECT_EQ(CDatabaseFPGACache::NO_SLOT, cache.GetCurrentSlotIndex());
    for (const Step_T& step : steps)
    {
        SCOPED_TRACE("channel " + std::to_string(step.Channel) + " depth " + std::to_string(step.Depth));
        // The result is 1 for a new depth and 0 for an equal one. The call also selects the
        // channel, so no SelectChannel is needed before it.
        EXPECT_EQ(step.Result, cache.SetWorkingDepth(step.Channel, step.Depth));
        EXPECT_EQ(step.Slot, cache.GetCurrentSlotIndex());
        EXPECT_EQ(step.Channel, cache.GetInputParameters().m_Channel);
        EXPECT_EQ(step.Depth, cache.GetWorkingDepth());
        EXPECT_EQ(step.Change, cache.GetWorkingDepthChange());
        // Bit 1 of the command byte is the slot index; other bits are the caller's.
        EXPECT_EQ(step.Slot == 1 ? 0x02 : 0x00, cache.GetFpgaCommandByte() & 0x02);
    }
}

// Fills both slots, then lets a third channel push out the first one, to show what a reset clears
// and what it leaves alone.
TEST_F(FpgaCacheTest, ResetSlotKeepsOnlyTheTransmitFrequenciesAndTheOtherSlotIsUntouched)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    ASSERT_EQ(1, cache.SetWorkingDepth(5, 1000));
    ASSERT_EQ(1, cache.SetFrequencies(2000, 300, 1900, 2100, 40, 20));
    ASSERT_EQ(1, cache.SetChirpTable(fpgatest::Chirp(3)));
    ASSERT_EQ(1, cache.SetNumberOfSamplesToReceive(320));
    // The getter returns a reference, so callers can set their own bits directly. The reset below
    // must clear this bit again.
    cache.GetFpgaCommandByte() |= 0x01;
    ASSERT_EQ(1, cache.SetWorkingDepth(7, 2000));
    ASSERT_EQ(1, cache.SetChirpTable(fpgatest::Chirp(4)));

    // Slot 1 is current after channel 7, so channel 9 gets slot 0 and the values of channel 5 are
    // reset.
    ASSERT_EQ(1, cache.SetWorkingDepth(9, 3000));  // takes slot 0 again
    EXPECT_EQ(0, cache.GetCurrentSlotIndex());
    double start = 0.0;
    double end = 0.0;
    EXPECT_TRUE(cache.GetStartAndEndFreq(&start, &end));  // reset sets every flag
    // The start and end frequencies in hertz survive the reset: 1900 was stored as 1900 * 100 =
    // 190000. The centre frequency does not survive and goes back to 65535, so the next
    // SetFrequencies counts as a change.
    EXPECT_EQ(190000.0, start);
    EXPECT_EQ(210000.0, end);
    EXPECT_EQ(65535, cache.GetBasebandCentreFreq());
    EXPECT_TRUE(cache.GetChirpTable().empty());
    EXPECT_EQ(0, cache.GetNumberOfSamplesToReceive());
    EXPECT_EQ(0, cache.GetSpareByte());  // 1 only at construction
    EXPECT_EQ(0x00, cache.GetFpgaCommandByte());
    // All three groups are fully set, although GetStartAndEndFreq was called just above: reading a
    // value does not clear its change flag.
    EXPECT_EQ(ALL_INPUT_FLAGS, cache.GetInputFlags());
    EXPECT_EQ(ALL_ALL_PINGS_FLAGS, cache.GetAllPingsFlags());
    EXPECT_EQ(ALL_ONE_PING_FLAGS, cache.GetOnePingFlags());

    // A result of 0 means the slot was found and not reset, so the table and depth of channel 7
    // must still be there.
    ASSERT_EQ(0, cache.SelectChannel(7));
    EXPECT_EQ(fpgatest::Chirp(4), cache.GetChirpTable());
    EXPECT_EQ(2000, cache.GetWorkingDepth());
}

// 32 is the channel number held by a freshly constructed slot, so this channel matches slot 0 at
// once. The slot is used as constructed, and SelectChannel returns 0 where any other first channel
// would give 1.
TEST_F(FpgaCacheTest, ChannelThirtyTwoFindsTheFreshSlotZeroWithoutAReset)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    EXPECT_EQ(0, cache.SelectChannel(32));
    EXPECT_EQ(0, cache.GetCurrentSlotIndex());
    EXPECT_EQ(1, cache.GetSpareByte());  // a reset would have made it 0
    // The depth goes from INT32_MIN to 100, so the setter reports a change even though the slot
    // itself was not reset.
    EXPECT_EQ(1, cache.SetWorkingDepth(32, 100));  // the depth changed
    // Slot 1 still holds 32 too, so 33 matches neither slot and takes the one that is not current.
    EXPECT_EQ(1, cache.SelectChannel(33));
    EXPECT_EQ(1, cache.GetCurrentSlotIndex());
}

// Until a slot is selected, setters return 0 and getters give the start values. The channel number
// passed to SetRequestedDepth does not select a slot, unlike the one passed to SetWorkingDepth.
TEST_F(FpgaCacheTest, OperationsBeforeTheFirstSelectionDoNothing)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    const std::string before = m_Tree.ReadFile(FPGA_CACHE_FILE);

    EXPECT_EQ(0, cache.SetRequestedDepth(5, 100));
    EXPECT_EQ(0, cache.SetFrequencies(2000, 300, 1900, 2100, 40, 20));
    EXPECT_EQ(0, cache.SetChirpTable(fpgatest::Chirp(3)));
    EXPECT_EQ(0, cache.SetFilterBandSettings(fpgatest::MiddleBand()));
    EXPECT_EQ(0, cache.SetTransmitPower(7));
    cache.SetSettingsFlags(0x40);
    cache.SetSubSampleThreshold(5);
    // Writing through the returned references must be harmless as well: the next read gives 0
    // again, and neither slot nor the dump shows the values.
    cache.GetFpgaCommandByte() = 0xFF;
    cache.GetNumberOfSamplesToReceive() = 99;

    EXPECT_EQ(CDatabaseFPGACache::NO_SLOT, cache.GetCurrentSlotIndex());
    EXPECT_EQ(INT32_MIN, cache.GetRequestedDepth());
    EXPECT_EQ(4, cache.GetSettingsFlags());
    EXPECT_EQ(0, cache.GetFpgaCommandByte());
    EXPECT_EQ(0, cache.GetNumberOfSamplesToReceive());
    EXPECT_TRUE(cache.GetChirpTable().empty());
    ASSERT_EQ(0, cache.writeDB());
    // A byte-for-byte comparison with the dump from the constructor covers both slots, including
    // the fields that have no getter check above.
    EXPECT_EQ(before, m_Tree.ReadFile(FPGA_CACHE_FILE));
}

// Every compare-and-store setter: a new value reports 1, an equal one 0;
// a sticky flag stays set after an equal value, a following flag clears.
TEST_F(FpgaCacheTest, SettersReportChangesAndKeepTheirFlags)
{
    // STICKY flags stay set when an equal value arrives, FOLLOWS flags take the result of the
    // latest comparison, and NO_FLAG setters leave all three flag groups alone.
    enum Kind_T { STICKY, FOLLOWS, NO_FLAG };
    typedef CDatabaseFPGACache C;
    struct Row_T
    {
        const char* Name;
        // The int is a step number, 1 or 2, from which each row makes its own value. Step 1 must
        // differ from the value after a reset, or the first call would report 0: the ADC code
        // resets to 5, so that row uses 2 and 3.
        std::function<int(C&, int)> Set;  // -1 for setters that return nothing
        Kind_T Kind;
        // Empty for NO_FLAG rows. Calling an empty std::function throws, so the loop checks Kind
        // before using it.
        std::function<bool(C&)> Flag;
    };
    // Bit is captured by value because the returned lambda is called long after inputBit has
    // returned.
    auto inputBit = [](unsigned Bit) { return [Bit](C& c) { return (c.GetInputFlags() >> Bit & 1) != 0; }; };
    const Row_T rows[] = {
        {"RequestedDepth", [](C& c, int v) { return c.SetRequestedDepth(5, 1000 * v); }, STICKY, inputBit(6)},
        {"SelectedElement", [](C& c, int v) { return c.SetSelectedElement(5, v, 10 + v); }, STICKY, inputBit(1)},
        {"WorkingDepth", [](C& c, int v) { return c.SetWorkingDepth(5, 1000 * v); }, STICKY, inputBit(5)},
        {"Frequencies", [](C& c, int v) { return c.SetFrequencies(2000 + v, 300, 1900, 2100, 40, 20); }, FOLLOWS,
         [](C& c) { return c.HasFrequenciesChanged(); }},
        {"BurstLength", [](C& c, int v) { return c.SetCurrentBurstLengthValueInSec(0.001 * v); }, FOLLOWS,
         [](C& c) { return c.HasBurstLengthChanged(); }},
        {"BoostLevel", [](C& c, int v) { return c.SetCalculatedBoostLevel(static_cast<uint8_t>(v)); }, FOLLOWS,
         [](C& c) { return c.HasCalculatedBoostLevelChanged(); }},
        {"SamplesToReceive", [](C& c, int v) { return c.SetNumberOfSamplesToReceive(16 * v); }, FOLLOWS,
         [](C& c) { return c.HasNumberOfSamplesToReceiveChanged(); }},
        {"ADCFrequency", [](C& c, int v) { return c.SetADCFrequency(1 + v); }, FOLLOWS,
         [](C& c) { return c.HasADCFrequencyChanged(); }},
        {"BasebandFilterSubSample", [](C& c, int v) { return c.SetBasebandFilterSubSample(6 * v); }, FOLLOWS,
         [](C& c) { return c.HasBasebandFilterChanged(); }},
        {"BasebandFilterScaling", [](C& c, int v) { return c.SetBasebandFilterScaling(static_cast<uint8_t>(v)); },
         FOLLOWS, [](C& c) { return c.HasBasebandFilterScalingChanged(); }},
        {"SubSampleThreshold", [](C& c, int v) { c.SetSubSampleThreshold(static_cast<uint16_t>(100 * v)); return -1; },
         FOLLOWS, [](C& c) { return c.HasSubSampleThresholdChanged(); }},
        {"SubSampleRate", [](C& c, int v) { c.SetSubSampleRate(static_cast<uint8_t>(v)); return -1; }, FOLLOWS,
         [](C& c) { return c.HasSubSampleRateChanged(); }},
        {"ChirpTable", [](C& c, int v) { return c.SetChirpTable(fpgatest::Chirp(static_cast<int16_t>(v))); }, FOLLOWS,
         [](C& c) { return c.HasChirpTableChanged(); }},
        {"TVGTable", [](C& c, int v) { return c.SetTVGTable(fpgatest::Tvg(static_cast<uint8_t>(v)), 9); }, FOLLOWS,
         [](C& c) { return c.HasTVGTableChanged(); }},
        {"CorrelationCoefficients",
         [](C& c, int v) { return c.SetCorrelationCoefficients(fpgatest::Coefficients(static_cast<int16_t>(v))); },
         FOLLOWS, [](C& c) { return c.HasCorrelationTableChanged(); }},
        {"CorrelationTable",
         [](C& c, int v) { return c.SetCorrelationTable(fpgatest::Correlation(static_cast<int16_t>(v), 0, 0.0, 9)); },
         FOLLOWS, [](C& c) { return c.HasCorrelationTableChanged(); }},
        {"FilterSelection", [](C& c, int v) { return c.SetFilterSelection(static_cast<uint8_t>(v)); }, NO_FLAG, nullptr},
        {"CorrelationDownShift", [](C& c, int v) { return c.SetCorrelationDownShift(static_cast<uint8_t>(v)); },
         NO_FLAG, nullptr},
        {"BandFactor", [](C& c, int v) { return c.SetBandFactor(0.5 * v); }, NO_FLAG, nullptr},
        {"TransmitPower", [](C& c, int v) { return c.SetTransmitPower(static_cast<uint16_t>(v)); }, NO_FLAG, nullptr},
        {"TransmitPowerPercent", [](C& c, int v) { return c.SetTransmitPowerPercent(static_cast<uint8_t>(v)); },
         NO_FLAG, nullptr},
        {"AuxScalePercent", [](C& c, int v) { return c.SetAuxScalePercent(static_cast<uint8_t>(v)); }, NO_FLAG,
         nullptr},
        {"PowerScalePercent", [](C& c, int v) { return c.SetPowerScalePercent(static_cast<uint8_t>(v)); }, NO_FLAG,
         nullptr},
        {"BurstLengthScalePercent", [](C& c, int v) { return c.SetBurstLengthScalePercent(static_cast<uint8_t>(v)); },
         NO_FLAG, nullptr},
        {"SampleDelay", [](C& c, int v) { return c.SetSampleDelay(v); }, NO_FLAG, nullptr},
        {"ChirpTableEntryCount", [](C& c, int v) { return c.SetChirpTableEntryCount(v); }, NO_FLAG, nullptr},
        {"NumberOfSamplesToProcess", [](C& c, int v) { return c.SetNumberOfSamplesToProcess(v); }, NO_FLAG, nullptr},
        {"FilterDelay", [](C& c, int v) { return c.SetFilterDelay(v); }, NO_FLAG, nullptr},
        {"BurstLengthInSamples", [](C& c, int v) { return c.SetBurstLengthInSamples(v); }, NO_FLAG, nullptr},
        {"SpareByte", [](C& c, int v) { return c.SetSpareByte(static_cast<uint8_t>(v)); }, NO_FLAG, nullptr},
        {"SpareWord1", [](C& c, int v) { return c.SetSpareWord1(v); }, NO_FLAG, nullptr},
        {"SpareWord2", [](C& c, int v) { return c.SetSpareWord2(v); }, NO_FLAG, nullptr},
        {"SpareWord3", [](C& c, int v) { return c.SetSpareWord3(v); }, NO_FLAG, nullptr},
        {"OnePingSpareByte1", [](C& c, int v) { return c.SetOnePingSpareByte1(static_cast<uint8_t>(v)); }, NO_FLAG,
         nullptr},
        {"OnePingSpareByte2", [](C& c, int v) { return c.SetOnePingSpareByte2(static_cast<uint8_t>(v)); }, NO_FLAG,
         nullptr},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.Name);
        // Each row gets a new cache, so no flag or value carries over from the row before.
        // SelectChannel resets the slot, which sets all flags before the first call.
        C cache(&m_Factory, "Primary");
        ASSERT_EQ(1, cache.SelectChannel(5));

        int first = row.Set(cache, 1);
        int again = row.Set(cache, 1);
        if (row.Kind == NO_FLAG)
        {
            // The reset left all flags set, so full masks after a changed and an equal value show
            // that the setter cleared none of them.
            EXPECT_EQ(ALL_INPUT_FLAGS, cache.GetInputFlags());
            EXPECT_EQ(ALL_ALL_PINGS_FLAGS, cache.GetAllPingsFlags());
            EXPECT_EQ(ALL_ONE_PING_FLAGS, cache.GetOnePingFlags());
        }
        else
        {
            // The equal second call separates the two kinds: a sticky flag is still set, a
            // following one is now clear.
            EXPECT_EQ(row.Kind == STICKY, row.Flag(cache));
        }
        int changed = row.Set(cache, 2);
        if (row.Kind != NO_FLAG)
        {
            // For a following flag this shows that it is raised again, since the equal value had
            // just cleared it.
            EXPECT_TRUE(row.Flag(cache));
        }
        if (first != -1)
        {
            EXPECT_EQ(1, first);
            EXPECT_EQ(0, again);
            EXPECT_EQ(1, changed);
        }
    }
}

// Covers differences in either half of an entry and in the length alone.
TEST_F(FpgaCacheTest, TablesAreComparedEntryByEntry)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SelectChannel(5);
    ASSERT_EQ(1, cache.SetChirpTable(fpgatest::Chirp(3)));

    struct Row_T
    {
        const char* Name;
        std::vector<ChirpTableEntry_T> Table;
        int Result;
    };
    // Each row is compared with the table stored by the row before it, so the order matters.
    // "longer" and "shorter" share their leading entries with the previous table, so only the size
    // tells them apart.
    const Row_T rows[] = {
        {"equal", {{3, 7}, {100, 0}}, 0},
        {"second value differs", {{3, 7}, {100, 1}}, 1},
        {"first value differs", {{4, 7}, {100, 1}}, 1},
        {"longer", {{4, 7}, {100, 1}, {1, 1}}, 1},
        {"shorter", {{4, 7}}, 1},
        {"empty", {}, 1},
        {"empty again", {}, 0},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Result, cache.SetChirpTable(row.Table));
        EXPECT_EQ(row.Result == 1, cache.HasChirpTableChanged());
        EXPECT_EQ(row.Table, cache.GetChirpTable());
    }

    // The gain level goes with the TVG table whether or not the table changed.
    ASSERT_EQ(1, cache.SetTVGTable(fpgatest::Tvg(5), 20));
    // The table is equal, so the result is 0 and the flag clears, yet the new gain level 30
    // replaces 20. A caller cannot learn of a gain change from the result.
    EXPECT_EQ(0, cache.SetTVGTable(fpgatest::Tvg(5), 30));
    EXPECT_EQ(30, cache.GetTVGGainLevel());
    EXPECT_FALSE(cache.HasTVGTableChanged());
}

// The scaling value is stored on every call but takes no part in the comparison.
TEST_F(FpgaCacheTest, CorrelationSettingsCompareVectorDownShiftAndScaleFactorOnly)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SelectChannel(5);
    ASSERT_EQ(1, cache.SetCorrelationTable(fpgatest::Correlation(1, 2, 1.0, 3)));

    struct Row_T
    {
        const char* Name;
        CorrelationFilterSettings_T Settings;
        int Result;
    };
    // Rows are cumulative: after the second row the scaling stays at 4, so each later row differs
    // from its predecessor only in the field it names.
    const Row_T rows[] = {
        {"same", fpgatest::Correlation(1, 2, 1.0, 3), 0},
        {"scaling alone is stored without a change", fpgatest::Correlation(1, 2, 1.0, 4), 0},
        {"down-shift", fpgatest::Correlation(1, 3, 1.0, 4), 1},
        {"scale factor", fpgatest::Correlation(1, 3, 0.5, 4), 1},
        {"coefficients", fpgatest::Correlation(2, 3, 0.5, 4), 1},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Result, cache.SetCorrelationTable(row.Settings));
        EXPECT_EQ(row.Result == 1, cache.HasCorrelationTableChanged());
        EXPECT_EQ(row.Settings.m_Coefficients, cache.GetCorrelationFilterTable());
        EXPECT_EQ(row.Settings.m_DownShift, cache.GetCorrelationDownShift());
        EXPECT_EQ(row.Settings.m_ScaleFactor, cache.GetCorrelationScaleFactor());
        EXPECT_EQ(row.Settings.m_Scaling, cache.GetCorrelationScaling());
    }
}

// Centre frequency and bandwidth are the keys of SetFrequencies, and the element is the key of
// SetSelectedElement. If the keys are equal, the other arguments are dropped, even when they
// differ from the stored ones.
TEST_F(FpgaCacheTest, FrequenciesAndElementChangeOnlyWithTheirKeys)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SelectChannel(5);
    ASSERT_EQ(1, cache.SetFrequencies(2000, 300, 1900, 2100, 40, 20));
    double start = 0.0;
    double end = 0.0;
    EXPECT_TRUE(cache.GetStartAndEndFreq(&start, &end));
    EXPECT_EQ(190000.0, start);
    EXPECT_EQ(210000.0, end);

    // Same centre and bandwidth: nothing stored, flag cleared.
    EXPECT_EQ(0, cache.SetFrequencies(2000, 300, 1500, 2500, 10, 90));
    EXPECT_FALSE(cache.GetStartAndEndFreq(&start, &end));
    // The limits 1500 and 2500 of the second call were not taken over, and neither were its
    // percentages 10 and 90.
    EXPECT_EQ(190000.0, start);
    EXPECT_EQ(40, cache.GetCurrentFrequencyPercent());
    EXPECT_EQ(20, cache.GetCurrentBandwidthPercent());

    ASSERT_EQ(1, cache.SetSelectedElement(5, 1, 10));
    // Element 1 is already stored, so channel 11 is ignored and 10 stays. Only the change to
    // element 0 brings in the new channel 12.
    EXPECT_EQ(0, cache.SetSelectedElement(5, 1, 11));
    EXPECT_EQ(10, cache.GetElementChannel());
    EXPECT_EQ(1, cache.SetSelectedElement(5, 0, 12));
    EXPECT_EQ(12, cache.GetElementChannel());
}

TEST_F(FpgaCacheTest, InputGroupComparisonIgnoresFlagsPercentagesAndHertz)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SetWorkingDepth(5, 1000);
    cache.SetFrequencies(2000, 300, 1900, 2100, 40, 20);
    // This must be a copy: editing the slot through a reference would compare it with itself and
    // always find it unchanged.
    FpgaCacheInputParameters_T copy = cache.GetInputParameters();

    EXPECT_TRUE(cache.IsInputUnchanged(copy));
    copy.m_Flags.Follow(FPGA_INPUT_FREQUENCIES_CHANGED, 0);
    copy.m_CurrentFrequencyPercent = 1;
    copy.m_CurrentBandwidthPercent = 2;
    copy.m_StartFreq_Hz = 1.0;
    copy.m_EndFreq_Hz = 2.0;
    EXPECT_TRUE(cache.IsInputUnchanged(copy));
    // The ignored fields still differ here, so this one edit is what turns the result to false.
    // The slot's requested depth is still INT32_MIN, as only the working depth was set.
    copy.m_RequestedDepth = 7;
    EXPECT_FALSE(cache.IsInputUnchanged(copy));
}

// One call fills fields of both the all-pings and the one-ping group, and several flags follow its
// comparisons separately.
TEST_F(FpgaCacheTest, FilterBandFirstCallChangesAndRepeatClearsItsFlags)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SelectChannel(5);
    const BasebandFilterBand_T band = fpgatest::MiddleBand();

    EXPECT_EQ(1, cache.SetFilterBandSettings(band));
    EXPECT_EQ(2, cache.GetADCFrequency());  // the slot's 5 becomes the unit's code
    EXPECT_EQ(4, cache.GetADCFrequencyDivisor());
    EXPECT_EQ(12, cache.GetBasebandFilterSubSample());
    EXPECT_EQ(12, cache.GetBasebandFilterSubSampleReg());
    EXPECT_EQ(13, cache.GetDecimationDivisor());
    EXPECT_EQ(2, cache.GetFilterSelection());
    EXPECT_EQ(3, cache.GetBasebandFilterScaling());
    EXPECT_EQ(1.0, cache.GetBandFactor());
    EXPECT_EQ(1, cache.GetBasebandFilterSelection());
    EXPECT_EQ(1082000.0, cache.GetSampleRate());
    EXPECT_EQ(90166.5, cache.GetBandOutputRate());
    EXPECT_EQ(20000.0, cache.GetBandEdge1());
    EXPECT_EQ(30000.25, cache.GetBandEdge2());
    EXPECT_EQ(126, cache.GetBasebandFilterLength());
    EXPECT_EQ(ALL_ALL_PINGS_FLAGS, cache.GetAllPingsFlags());
    EXPECT_TRUE(cache.HasFilterBandChanged());

    EXPECT_EQ(0, cache.SetFilterBandSettings(band));
    EXPECT_FALSE(cache.HasBasebandFilterScalingChanged());
    EXPECT_FALSE(cache.HasADCFrequencyChanged());
    EXPECT_FALSE(cache.HasBasebandFilterChanged());
    EXPECT_FALSE(cache.HasFilterBandChanged());
    // These two flags are still set from the slot reset: the band setter does not touch them, so a
    // repeat clears only the flags of its own values.
    EXPECT_TRUE(cache.HasNumberOfSamplesToReceiveChanged());
    EXPECT_TRUE(cache.HasSubSampleThresholdChanged());

    // A change of the factor alone counts as a band change.
    BasebandFilterBand_T other = band;
    other.m_Factor = 2.0;
    EXPECT_EQ(1, cache.SetFilterBandSettings(other));
    EXPECT_TRUE(cache.HasFilterBandChanged());
    // Only the factor differs, so the band flag is raised while the flag of the subsampling value
    // stays clear.
    EXPECT_FALSE(cache.HasBasebandFilterChanged());
}

// Only the value "1" picks the faster clock; unset, empty or any other value tested gives the
// default. The variable has to be set before the cache is constructed.
TEST_F(FpgaCacheTest, FpgaSizeChoosesTheClockAndTheAdcCode)
{
    struct Row_T
    {
        const char* Value;  // null: unset
        uint32_t Clock;
        int32_t AdcCode;
    };
    const Row_T rows[] = {
        {nullptr, 69248000, 2},
        {"1", 86560000, 3},
        {"0", 69248000, 2},
        {"2", 69248000, 2},
        {"", 69248000, 2},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.Value != nullptr ? row.Value : "unset");
        if (row.Value != nullptr)
        {
            m_Env.Set("ZI345_FPGA_SIZE", row.Value);
        }
        else
        {
            m_Env.Unset("ZI345_FPGA_SIZE");
        }
        CDatabaseFPGACache cache(&m_Factory, "Primary");
        EXPECT_EQ(row.Clock, cache.GetFpgaClockFrequency());
        cache.SelectChannel(5);
        ASSERT_EQ(1, cache.SetFilterBandSettings(fpgatest::MiddleBand()));
        // The ADC code comes from the clock choice of the cache, not from the band: the same band
        // gives 2 or 3.
        EXPECT_EQ(row.AdcCode, cache.GetADCFrequency());
        // Both give the same ADC sample clock.
        EXPECT_EQ(17312000u, row.Clock / static_cast<uint32_t>(cache.GetADCFrequencyDivisor()));
    }
}

// Uses a different value for nearly every setter, so a field printed in the wrong place changes
// the expected line.
TEST_F(FpgaCacheTest, DumpShowsEachSlotLineByLine)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SetWorkingDepth(7, 1000);  // slot 0
    cache.SetRequestedDepth(7, 1200);
    cache.SetSelectedElement(7, 1, 12);
    cache.SetFrequencies(2000, 300, 1900, 2100, 40, 20);
    cache.SetSettingsFlags(0x48);
    cache.SetNumberOfSamplesToReceive(4096);
    cache.SetFilterBandSettings(fpgatest::MiddleBand());
    // The second, equal call clears the band flags, so the dump shows a mix of zeros and ones
    // instead of all flags set.
    cache.SetFilterBandSettings(fpgatest::MiddleBand());
    cache.SetCorrelationTable(fpgatest::Correlation(-5, 4, 0.25, 6));
    cache.SetTransmitPower(1500);
    cache.SetTransducerImpedance(65535);
    cache.SetCalculatedBoostLevel(3);
    cache.SetDistancePerSample(0.0125);
    cache.SetChirpTableEntryCount(2);
    cache.SetChirpTable(fpgatest::Chirp(-3));
    cache.SetTVGTable(fpgatest::Tvg(200), 55);
    cache.SetSubSampleRate(4);
    cache.SetWorkingDepth(9, 500);  // slot 1

    ASSERT_EQ(0, cache.writeDB());

    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(24u, lines.size());
    // The "Channel" in the labels is the slot index; the real channel, 7 here, is the first value
    // of the line. The depth change is the wrapped INT32_MIN - 1000.
    EXPECT_EQ("7,1,12,2000,300,0,40,20,0,1000,1200,2147482648,190000.000000,210000.000000,0,1,0,0", lines[1]);
    EXPECT_EQ("9,255,255,65535,65535,0,0,0,0,500,-2147483648,2147483148,0.000000,0.000000,0,1,0,0", lines[3]);
    EXPECT_EQ("FPGA Channel 0 All Pings parameters", lines[4]);
    // The leading flags 0,1,0,0,1 are what the repeated band call left: sample count and subsample
    // threshold are still set. The settings flags 0x48 appear in decimal as 72, followed by the
    // gain level 55.
    EXPECT_EQ("0,1,0,0,1,4096,0,0,0,0,2,12,2,0,4,3,0.250000,1.000000,1500,0,72,55,100,100,100,65535", lines[5]);
    EXPECT_EQ("3,1,1,1,1,0,1,1082000.000000,90166.500000,20000.000000,30000.250000,126,6,0.012500,0,0.000000,2,0,0,"
              "0,0,0,0,4",
              lines[7]);
    EXPECT_EQ("FPGA Channel 0 CurrentChirpTable Table Size = 2 ", lines[8]);
    EXPECT_EQ("-3,7, 100,0, ", lines[9]);
    EXPECT_EQ("FPGA Channel 0 CurrentTVGTable Table Size = 2 ", lines[10]);
    // Byte-sized entries must be printed as numbers, not as characters. Every entry, including the
    // last, ends with a comma and a space.
    EXPECT_EQ("1,200, 255,254, ", lines[11]);
    EXPECT_EQ("FPGA Channel 0 CurrentCorrelationFilterTable Table Size = 2 ", lines[12]);
    // The outer coefficients are the limits of a signed 16-bit value and must keep their sign.
    EXPECT_EQ("-32768,-5, 32767,-1, ", lines[13]);
    // Differs from a fresh slot in two places: the spare byte is 0 after the reset, and the
    // command byte is 2 because bit 1 marks slot 1.
    EXPECT_EQ("1,1,1,1,1,0,0,0,0,0,5,9,0,2,0,0,0.000000,0.000000,0,0,4,0,100,100,100,0", lines[15]);
    EXPECT_EQ(FRESH_ONE_PING, lines[17]);
}

// The 4096 entries make one line of 52137 characters, so a fixed line buffer of a usual size would
// cut it short.
TEST_F(FpgaCacheTest, LongTablesAreDumpedWhole)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    cache.SelectChannel(5);
    std::vector<ChirpTableEntry_T> chirp;
    std::string expected;
    for (int i = 0; i < 4096; ++i)
    {
        // Values from 60000 up do not fit a signed 16-bit number, so the second half of an entry
        // has to be printed as unsigned.
        chirp.push_back({static_cast<int16_t>(-i), static_cast<uint16_t>(60000 + i % 100)});
        expected += std::to_string(-i) + "," + std::to_string(60000 + i % 100) + ", ";
    }
    ASSERT_EQ(1, cache.SetChirpTable(chirp));
    ASSERT_EQ(0, cache.writeDB());

    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(24u, lines.size());
    EXPECT_EQ("FPGA Channel 0 CurrentChirpTable Table Size = 4096 ", lines[8]);
    EXPECT_EQ(expected, lines[9]);
}

TEST_F(FpgaCacheTest, DumpWhileAnotherProcessHoldsTheFileReturnsTheLockCode)
{
    CDatabaseFPGACache cache(&m_Factory, "Primary");
    const std::string before = m_Tree.ReadFile(FPGA_CACHE_FILE);
    // Makes the cache differ from the file, so a dump that went through despite the lock would be
    // noticed.
    cache.SetWorkingDepth(5, 100);
    m_Factory.ClearEvents();
    {
        // A read lock is enough to refuse the dump, since writing needs the file exclusively. The
        // inner scope releases the lock before the file is read back.
        vxtest::LockHolder reader(m_Tree.Path(FPGA_CACHE_FILE), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(reader.Held());
        vxtest::StdoutCapture quiet;
        EXPECT_EQ(FILE_ACCESS_DENIED, cache.writeDB());
    }
    // The content is intact, so the file must not be truncated before the lock has been obtained.
    EXPECT_EQ(before, m_Tree.ReadFile(FPGA_CACHE_FILE));
    // writeDB reports the failure only through its return value; it records no event itself.
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(FpgaCacheTest, FailedFirstDumpIsKeptAsTheStatus)
{
    // Points the database root at a directory that does not exist, after SetUp and before
    // construction, so the constructor's own dump fails with ENOENT.
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("absent"));

    CDatabaseFPGACache cache(&m_Factory, "Primary");

    // The constructor does not throw on a failed dump. It keeps the code for GetErrorCode and
    // records one event with the same code, so callers have to check the status themselves.
    EXPECT_EQ(ENOENT, cache.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(ENOENT, events[0].Code);
    EXPECT_EQ("CDatabaseFPGACache constructor", events[0].Function);
    EXPECT_EQ("failed to write to DB", events[0].Text);
}

}
