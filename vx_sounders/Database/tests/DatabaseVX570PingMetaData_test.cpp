// The VX570 ping metadata: one FPGA settings cache per element with
// following change flags, and its text dump.

#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "FpgaCacheTestSupport.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

using fpgatest::Lines;

namespace
{

// Fifteen bits, 0 to 14, one for each VX570_FLAG bit used in these tests. A fresh object has them
// all set, so everything counts as changed until a setter is called with an equal value.
const uint32_t ALL_FLAGS = 0x7FFF;

// The 40 value lines of a fresh object for element 1, then the tables.
const std::vector<std::string> FRESH_DUMP = {
    "-2147483648", "0", "-2147483648", "65535", "65535", "0.000000", "0.000000", "1", "4", "0",      //  1-10
    "0", "5", "0", "0", "0", "0", "0.000000", "0", "0", "100",                                        // 11-20
    "100", "100", "9", "0", "0", "0", "0.000000", "0.000000", "-1", "0.000000",                       // 21-30
    "0.000000", "0.000000", "0.000000", "0", "0", "0.000000", "0", "0", "2", "32767",                 // 31-40
    "CurrentChirpTable Table Size = 0 ", "",
    "CurrentTVGTable Table Size = 0 ", "",
    "CurrentCorrelationFilterTable Table Size = 0 ", "",
};

// Every test gets its own directory tree, so the constructor finds no dump from another test. The
// objects write their file during construction, which is why SetUp must redirect the environment
// first.
class VX570PingMetaDataTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    // Reads the dump of one element back as lines. The element number is part of the file name, so
    // two objects for different elements do not disturb each other.
    std::vector<std::string> FileLines(unsigned Element) const
    {
        return Lines(m_Tree.ReadFile("nonpersisted/PingMetaData" + std::to_string(Element) + ".txt"));
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// The file compared here was written by the constructor; the test itself makes no writeDB call.
// Note that readDB answers 1 although the object has no error.
TEST_F(VX570PingMetaDataTest, FreshObjectDumpsItsDefaults)
{
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);

    EXPECT_EQ(0, meta.GetErrorCode());
    EXPECT_EQ(224u, meta.MessageSize_Bytes());
    EXPECT_EQ(1, meta.readDB());
    EXPECT_EQ(86560000u, meta.GetFpgaClockFrequency());
    EXPECT_EQ(0, meta.GetFpgaCommandByte());
    EXPECT_EQ(ALL_FLAGS, meta.GetChangeFlags());
    EXPECT_EQ(m_Tree.NonPersisted() + "/PingMetaData1.txt", meta.GetDBFilePath());
    EXPECT_EQ(FRESH_DUMP, FileLines(1));
    EXPECT_TRUE(m_Factory.Events().empty());

    CDatabaseVX570PingMetaData other(&m_Factory, 0);
    EXPECT_EQ("0", FileLines(0).at(7));
}

// The change is kept as a 32-bit value and wraps round. A fresh object holds INT32_MIN as its
// depth, so the first step is -2147483648 - 1000 + 4294967296 = 2147482648. An equal depth gives
// change 0, result 0 and a cleared flag.
TEST_F(VX570PingMetaDataTest, WorkingDepthChangeIsOldMinusNew)
{
    struct Step_T
    {
        int32_t Depth;
        int Result;
        int32_t Change;
    };
    const Step_T steps[] = {
        {1000, 1, 2147482648},  // from "no depth", wrapped
        {1000, 0, 0},
        {1500, 1, -500},
        {INT32_MIN, 1, -2147482148},
        {INT32_MAX, 1, 1},      // INT32_MIN - INT32_MAX, wrapped
    };
    // One object for all steps, since each expected change depends on the depth set by the step
    // before. Reordering the rows changes the numbers.
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);
    for (const Step_T& step : steps)
    {
        SCOPED_TRACE(step.Depth);
        EXPECT_EQ(step.Result, meta.SetWorkingDepth(step.Depth));
        EXPECT_EQ(step.Depth, meta.GetWorkingDepth());
        EXPECT_EQ(step.Change, meta.GetWorkingDepthChange());
        // The flag bit must agree with the return value on every call: set on 1, cleared on 0.
        EXPECT_EQ(step.Result == 1, (meta.GetChangeFlags() & (1u << VX570_FLAG_WORKING_DEPTH)) != 0);
    }
}

// Each compare-and-store setter: new value 1 and flag set, equal value 0
// and flag cleared (every flag follows), new value again 1.
TEST_F(VX570PingMetaDataTest, SettersReportChangesAndTheirFlagsFollow)
{
    typedef CDatabaseVX570PingMetaData M;
    const int NO_FLAG = -1;
    // One setter under test. Set turns a small number into an argument of the right type and
    // scale, so the same loop can drive setters with different signatures.
    struct Row_T
    {
        const char* Name;
        std::function<int(M&, int)> Set;  // -1 for setters that return nothing
        int Flag;
    };
    // The numbers 1 and 2 must give two different arguments, and the first must differ from the
    // default, or the first call would not return 1. For SetFrequencies the bandwidth varies,
    // because centre and bandwidth decide whether it stores anything.
    const Row_T rows[] = {
        {"WorkingDepth", [](M& m, int v) { return m.SetWorkingDepth(1000 * v); }, VX570_FLAG_WORKING_DEPTH},
        {"RequestedDepth", [](M& m, int v) { return m.SetRequestedDepth(1000 * v); }, VX570_FLAG_REQUESTED_DEPTH},
        {"Frequencies", [](M& m, int v) { return m.SetFrequencies(2000, 300 + v, 1900, 2100, 40, 20); },
         VX570_FLAG_FREQUENCIES},
        {"BoostLevel", [](M& m, int v) { return m.SetCalculatedBoostLevel(static_cast<uint8_t>(v)); },
         VX570_FLAG_BOOST_LEVEL},
        {"SamplesToReceive", [](M& m, int v) { return m.SetNumberOfSamplesToReceive(16 * v); },
         VX570_FLAG_SAMPLES_TO_RECEIVE},
        {"ChirpTable", [](M& m, int v) { return m.SetChirpTable(fpgatest::Chirp(static_cast<int16_t>(v))); },
         VX570_FLAG_CHIRP_TABLE},
        {"CorrelationTable",
         [](M& m, int v) { return m.SetCorrelationTable(fpgatest::Correlation(0, static_cast<uint8_t>(v), 0.0, 0)); },
         VX570_FLAG_CORRELATION},
        {"ADCFrequency", [](M& m, int v) { return m.SetADCFrequency(1 + v); }, VX570_FLAG_ADC_FREQUENCY},
        {"BasebandFilterSubSample", [](M& m, int v) { return m.SetBasebandFilterSubSample(6 * v); },
         VX570_FLAG_BASEBAND_DECIMATION},
        {"BasebandFilterScaling", [](M& m, int v) { return m.SetBasebandFilterScaling(static_cast<uint8_t>(v)); },
         VX570_FLAG_BASEBAND_SCALING},
        {"TVGTable", [](M& m, int v) { return m.SetTVGTable(fpgatest::Tvg(static_cast<uint8_t>(v)), 0); },
         VX570_FLAG_TVG_TABLE},
        {"BurstLength", [](M& m, int v) { return m.SetCurrentBurstLengthValueInSec(0.002 * v); },
         VX570_FLAG_BURST_LENGTH},
        {"SubSampleThreshold", [](M& m, int v) { m.SetSubSampleThreshold(static_cast<uint16_t>(v)); return -1; },
         VX570_FLAG_SUBSAMPLE_THRESHOLD},
        {"SubSampleRate", [](M& m, int v) { m.SetSubSampleRate(static_cast<uint8_t>(v)); return -1; },
         VX570_FLAG_SUBSAMPLE_RATE},
        {"FilterSelection", [](M& m, int v) { return m.SetFilterSelection(static_cast<uint8_t>(v)); }, NO_FLAG},
        {"CorrelationDownShift", [](M& m, int v) { return m.SetCorrelationDownShift(static_cast<uint8_t>(v)); },
         NO_FLAG},
        {"BandFactor", [](M& m, int v) { return m.SetBandFactor(0.5 * v); }, NO_FLAG},
        {"TransmitPower", [](M& m, int v) { return m.SetTransmitPower(static_cast<uint16_t>(v)); }, NO_FLAG},
        {"TransmitPowerPercent", [](M& m, int v) { return m.SetTransmitPowerPercent(static_cast<uint8_t>(v)); },
         NO_FLAG},
        {"AuxScalePercent", [](M& m, int v) { return m.SetAuxScalePercent(static_cast<uint8_t>(v)); }, NO_FLAG},
        {"PowerScalePercent", [](M& m, int v) { return m.SetPowerScalePercent(static_cast<uint8_t>(v)); }, NO_FLAG},
        {"BurstLengthScalePercent", [](M& m, int v) { return m.SetBurstLengthScalePercent(static_cast<uint8_t>(v)); },
         NO_FLAG},
        {"SampleDelay", [](M& m, int v) { return m.SetSampleDelay(v); }, NO_FLAG},
        {"ChirpTableEntryCount", [](M& m, int v) { return m.SetChirpTableEntryCount(static_cast<uint32_t>(v)); },
         NO_FLAG},
        {"NumberOfSamplesToProcess", [](M& m, int v) { return m.SetNumberOfSamplesToProcess(v); }, NO_FLAG},
        {"FilterDelay", [](M& m, int v) { return m.SetFilterDelay(v); }, NO_FLAG},
        {"BurstLengthInSamples", [](M& m, int v) { return m.SetBurstLengthInSamples(v); }, NO_FLAG},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.Name);
        // A new object per row starts with all flags set, so a bit missing later can only have
        // been cleared by this row's setter.
        M meta(&m_Factory, 1);
        int first = row.Set(meta, 1);
        int again = row.Set(meta, 1);
        // The second call passes an equal value and must clear its own bit and no other: for bit n
        // the result is 0x7FFF without 1 << n. Setters without a flag must leave the whole word
        // alone.
        const uint32_t expectedAfterEqual = row.Flag == NO_FLAG ? ALL_FLAGS : ALL_FLAGS & ~(1u << row.Flag);
        EXPECT_EQ(expectedAfterEqual, meta.GetChangeFlags());
        int changed = row.Set(meta, 2);
        // Checked after the third call, because the flag was cleared just before. The first call
        // proves nothing about flags, as they were set from the start.
        EXPECT_EQ(ALL_FLAGS, meta.GetChangeFlags());
        // Setters that return nothing are judged by their flag alone.
        if (first != -1)
        {
            EXPECT_EQ(1, first);
            EXPECT_EQ(0, again);
            EXPECT_EQ(1, changed);
        }
    }
}

// One band setting fills several values at once, and each must be visible through its own getter.
// Repeating the same band clears four flags together: ADC frequency, decimation, scaling and the
// band itself.
TEST_F(VX570PingMetaDataTest, FilterBandFirstCallChangesAndRepeatClearsItsFlags)
{
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);
    const BasebandFilterBand_T band = fpgatest::MiddleBand();

    EXPECT_EQ(1, meta.SetFilterBandSettings(band));
    EXPECT_EQ(3, meta.GetADCFrequency());
    EXPECT_EQ(5, meta.GetADCFrequencyDivisor());
    EXPECT_EQ(12, meta.GetBasebandFilterSubSample());
    EXPECT_EQ(13, meta.GetDecimationDivisor());
    EXPECT_EQ(2, meta.GetFilterSelection());
    EXPECT_EQ(3, meta.GetBasebandFilterScaling());
    EXPECT_EQ(1, meta.GetBasebandFilterSelection());
    EXPECT_EQ(126, meta.GetBasebandFilterLength());
    EXPECT_EQ(ALL_FLAGS, meta.GetChangeFlags());

    EXPECT_EQ(0, meta.SetFilterBandSettings(band));
    const uint32_t cleared = (1u << VX570_FLAG_ADC_FREQUENCY) | (1u << VX570_FLAG_BASEBAND_DECIMATION) |
                             (1u << VX570_FLAG_BASEBAND_SCALING) | (1u << VX570_FLAG_FILTER_BAND);
    EXPECT_EQ(ALL_FLAGS & ~cleared, meta.GetChangeFlags());
    EXPECT_FALSE(meta.HasFilterBandChanged());
    // The divisor 5 is the FPGA clock over the sampling rate: 86560000 / 17312000.
    EXPECT_EQ(86560000u / 17312000u, static_cast<uint32_t>(meta.GetADCFrequencyDivisor()));
}

// Centre and bandwidth alone decide whether the call is a change. If both are equal, the other
// four arguments are dropped, even when they differ from the stored ones.
TEST_F(VX570PingMetaDataTest, EqualCentreAndBandwidthStoreNothing)
{
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);
    ASSERT_EQ(1, meta.SetFrequencies(2000, 300, 1900, 2100, 40, 20));
    EXPECT_EQ(0, meta.SetFrequencies(2000, 300, 1500, 2500, 10, 90));
    double start = 0.0;
    double end = 0.0;
    // The return value says whether the last call changed the frequencies; the outputs are filled
    // in either case. They are 100 times the stored numbers, so 1900 comes back as 190000.0, the
    // value of the first call and not the 1500 of the second.
    EXPECT_FALSE(meta.GetStartAndEndFreq(&start, &end));
    EXPECT_EQ(190000.0, start);
    EXPECT_EQ(210000.0, end);
    EXPECT_EQ(40, meta.GetCurrentFrequencyPercent());
    // Moving the centre by one makes the call a change, so all its arguments are stored, including
    // the start of 1500 that was dropped before.
    EXPECT_EQ(1, meta.SetFrequencies(2001, 300, 1500, 2500, 10, 90));
    EXPECT_TRUE(meta.GetStartAndEndFreq(&start, &end));
    EXPECT_EQ(150000.0, start);
}

// Sets values that can be told apart in the text, then compares the whole file, so a swapped or
// missing line shows up. The second line is the wrapped depth change from the "no depth" start
// value.
TEST_F(VX570PingMetaDataTest, DumpShowsTheValuesAndTables)
{
    CDatabaseVX570PingMetaData meta(&m_Factory, 2);
    meta.SetWorkingDepth(1000);
    meta.SetRequestedDepth(1200);
    meta.SetFrequencies(2000, 300, 1900, 2100, 40, 20);
    meta.SetSelectedElement(3);
    meta.SetSettingsFlags(0x40);
    meta.SetNumberOfSamplesToReceive(4096);
    meta.SetFilterBandSettings(fpgatest::MiddleBand());
    meta.SetCorrelationTable(fpgatest::Correlation(-5, 4, 0.25, 6));
    meta.SetTransducerImpedance(65535);
    meta.SetDistancePerSample(0.0125);
    // The tables mix signs and widths on purpose: -3 must be printed as signed, while 200 and 255
    // in the TVG table must not turn negative.
    meta.SetChirpTable(fpgatest::Chirp(-3));
    meta.SetTVGTable(fpgatest::Tvg(200), 55);
    meta.SetSubSampleRate(4);
    meta.SetSubSampleMode(1);
    meta.SetSubSampleThreshold(100);
    meta.SetChirpTableEntryCount(2);  // not dumped

    // The setters change the object in memory; the file still holds the constructor's dump until
    // this call.
    ASSERT_EQ(0, meta.writeDB());

    // Forty value lines, then two lines for each table: its size and its entries. An empty table
    // still has its second line, blank as in FRESH_DUMP, so the line positions do not depend on
    // the contents.
    const std::vector<std::string> expected = {
        "1000", "2147482648", "1200", "2000", "300", "190000.000000", "210000.000000", "3", "64", "0",
        "4096", "3", "0", "0", "65535", "0", "0.000000", "0", "0", "100",
        "100", "100", "12", "2", "4", "3", "0.250000", "1.000000", "1", "1082000.000000",
        "90166.500000", "20000.000000", "30000.250000", "126", "6", "0.012500", "55", "4", "1", "100",
        "CurrentChirpTable Table Size = 2 ", "-3,7, 100,0, ",
        "CurrentTVGTable Table Size = 2 ", "1,200, 255,254, ",
        "CurrentCorrelationFilterTable Table Size = 2 ", "-32768,-5, 32767,-1, ",
    };
    EXPECT_EQ(expected, FileLines(2));
}

TEST_F(VX570PingMetaDataTest, DumpWhileAnotherProcessHoldsTheFileReturnsTheLockCode)
{
    // Constructed before the lock is taken, because the constructor writes the same file and would
    // run into the lock itself.
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);
    meta.SetWorkingDepth(100);
    {
        // Even a read lock held elsewhere is enough to stop the writer.
        vxtest::LockHolder reader(m_Tree.Path("nonpersisted/PingMetaData1.txt"), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(reader.Held());
        vxtest::StdoutCapture quiet;
        EXPECT_EQ(FILE_ACCESS_DENIED, meta.writeDB());
    }
    // The old dump must be complete and unchanged, without the new depth of 100, so the refused
    // write did not empty the file first. A busy file is reported by the return code and not by an
    // event.
    EXPECT_EQ(FRESH_DUMP, FileLines(1));
    EXPECT_TRUE(m_Factory.Events().empty());
}

// Points the database root at a directory that does not exist, before the constructor makes its
// first dump. The object is still created, and ENOENT stays readable through GetErrorCode.
TEST_F(VX570PingMetaDataTest, FailedFirstDumpIsKeptAsTheStatus)
{
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("absent"));

    CDatabaseVX570PingMetaData meta(&m_Factory, 1);

    EXPECT_EQ(ENOENT, meta.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    // For a missing directory the constructor is the one source of an event, unlike the refused
    // link in the next test, which also brings one from writeDB.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ("CDatabaseVX570PingMetaData constructor", events[0].Function);
    EXPECT_EQ("failed to write to DB", events[0].Text);
}

TEST_F(VX570PingMetaDataTest, LinkInPlaceOfTheDumpFileIsRefusedNeverFollowed)
{
    // A link to a device that would refuse every write: the dump file is a
    // record file, opened without following links, so nothing is written
    // through it and the refusal is reported.
    if (symlink("/dev/full", m_Tree.Path("nonpersisted/PingMetaData1.txt").c_str()) != 0)
    {
        // Skipped and not failed, since a system that cannot create the link says nothing about
        // the record.
        GTEST_SKIP() << "cannot link the dump file to /dev/full";
    }
    // Holds back what the constructor prints. It is stopped before the checks, so that
    // googletest's own failure messages still reach the output.
    vxtest::StdoutCapture quiet;
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);
    quiet.Stop();

    // ELOOP is the error that open gives for a symbolic link when told not to follow it. Had the
    // link been followed, the writes would have gone to /dev/full and failed with ENOSPC.
    EXPECT_EQ(ELOOP, meta.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    // The order follows the calls: writeDB reports the refusal with its reason first, then the
    // constructor reports that its first dump failed. Both carry the same code.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(ELOOP, events[0].Code);
    EXPECT_EQ("CDatabaseVX570PingMetaData::writeDB()", events[0].Function);
    EXPECT_EQ("Record file is a link or not a regular file, refused", events[0].Text);
    EXPECT_EQ(ELOOP, events[1].Code);
    EXPECT_EQ("CDatabaseVX570PingMetaData constructor", events[1].Function);
    EXPECT_EQ("failed to write to DB", events[1].Text);
}

}
