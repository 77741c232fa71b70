/*
 * Checks ping metadata through its two outputs, a text dump written by writeDB and a packed binary
 * block handed out by GetLumekoCoefs. The tests fill a record through its setters, then compare
 * the dump line by line or the block at fixed offsets. Others cover the held copy of the
 * correlation table and the pointers and parameters handed back. The last two make writing fail,
 * by a scripted stream error or a lock held on the file, and check the return code, the logged
 * events and what remains on disk.
 */
#include "DatabaseLumekoPingMetaData.h"
#include "RecordFixtures.h"
#include "ScriptedFileFactory.h"
#include "TextDumpTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using dbtest::Bytes_T;

namespace
{

using dbtest::Lines;

class LumekoPingMetaDataTest : public dbtest::TextDumpTest
{
};

TEST_F(LumekoPingMetaDataTest, FreshObjectDumpsItsDefaultsAndAnEmptyTable)
{
    // The constructor argument picks the file name and does not set the channel: the dump of
    // record 0 still shows channel 255, both in its second line and in the table heading.
    CDatabaseLumekoPingMetaData record(&m_Factory, 0);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(m_Tree.Path("nonpersisted/PingMetaData0.txt"), record.GetDBFilePath());
    EXPECT_EQ(10468u, record.MessageSize_Bytes());
    EXPECT_EQ(1, record.readDB());
    // There are 35 values, the table heading, and an empty last line because the table has no
    // coefficients. The depths start at INT32_MIN and both frequencies at 65535.
    ExpectDump({"0",        "255",      "2048",        "0",        "0",        "0",        "65535",
                "65535",    "0",        "0",           "0",        "0",        "-2147483648", "-2147483648",
                "0.000000", "0",        "2048",        "0",        "0.000000", "0",        "0.000000",
                "0",        "0.000000", "0",           "0.000000", "0",        "0",        "2048",
                "0",        "0.000000", "0.000000",    "0.000000", "-2147483648", "0",     "0",
                "Lumeko Channel 255 CorrelationFilterTable Size = 0 ", ""},
               "nonpersisted/PingMetaData0.txt");
    EXPECT_EQ(65535, record.GetStartFreq());
    EXPECT_EQ(65535, record.GetEndFreq());
    EXPECT_TRUE(record.GetCorrelationTable().m_Coefficients.empty());
    EXPECT_EQ(0.0, record.GetCorrelationTable().m_ScaleFactor);
}

TEST_F(LumekoPingMetaDataTest, FilledObjectDumpsEveryValueAndTheCoefficients)
{
    // Values mostly differ from one another, so that two fields swapped in the dump would show up
    // as a mismatch.
    CDatabaseLumekoPingMetaData record(&m_Factory, 1);
    record.SetActive(true);
    record.SetChannel(1);
    record.SetNumberOfSamples(1500);
    record.SetCalculatedSteppedAnalogueGain(6);
    // 0x90000000 is 2415919104, which as a signed 32-bit number is -1879048192.
    record.SetBasebandCentreFreq(0x90000000u);  // prints as a signed number
    record.SetSubSampleRate(3);
    record.SetStartFreq(1800);
    record.SetEndFreq(2200);
    record.SetChirpStartFreq(111111);
    record.SetChirpEndFreq(222222);
    record.SetChirpIncrement(33);
    // Above INT32_MAX on purpose: unlike the baseband frequency, this one must print unsigned, as
    // 3000000000.
    record.SetBurstLengthInFullCycles(3000000000u);
    record.SetWorkingDepth(800);
    record.SetRequestedDepth(900);
    record.SetDistancePerSample(0.02);
    record.SetStartSample(4);
    record.SetNumberOfSamplesToProcess(1400);
    record.SetCurrentGainLevelPercentage(41);
    record.SetCurrentGainLevel(1.5f);
    record.SetCurrentColourGainLevelPercentage(42);
    record.SetCurrentColourGainLevel(2.5f);
    record.SetCurrentClutterLevelPercentage(43);
    record.SetCurrentClutterLevel(3.5f);
    record.SetCurrentBandwidthPercent(44);
    record.SetCurrentBurstLengthValueInSec(0.0005f);
    record.SetCalculatedBoostLevel(45);
    record.SetCurrentBurstLengthAsPercent(46);
    record.SetNumberOfSamplesToDisplay(1300);
    record.SetSampleDelay(12);
    record.SetCorrectionFactor(0.25f);
    record.SetBurstLengthCorrectionFactor(0.5f);
    record.SetSteppedGainCorrectionFactor(0.75f);
    record.SetPreviousDepth(-1);
    // In the dump the scaling (200) comes before the down shift (5), the reverse of the order they
    // are set in here. The scale factor does not appear in the dump.
    CorrelationFilterSettings_T settings;
    settings.m_Coefficients = {{12, -7}, {40, 3}};
    settings.m_DownShift = 5;
    settings.m_ScaleFactor = 1.0;
    settings.m_Scaling = 200;
    record.SetCorrelationTable(settings);
    EXPECT_EQ(0, record.writeDB());
    ExpectDump({"1",        "1",        "1500",        "6",        "-1879048192", "3",        "1800",
                "2200",     "111111",   "222222",      "33",       "3000000000",  "800",      "900",
                "0.020000", "4",        "1400",        "41",       "1.500000",    "42",       "2.500000",
                "43",       "3.500000", "44",          "0.000500", "45",          "46",       "1300",
                "12",       "0.250000", "0.500000",    "0.750000", "-1",          "200",      "5",
                "Lumeko Channel 1 CorrelationFilterTable Size = 2 ", "12,-7, 40,3, "},
               "nonpersisted/PingMetaData1.txt");
    const std::string text = m_Tree.ReadFile("nonpersisted/PingMetaData1.txt");
    // The last 24 characters are the 10 of the heading's end and the 14 of the coefficient line,
    // which pins the trailing spaces and the final newline exactly.
    EXPECT_EQ("Size = 2 \n12,-7, 40,3, \n", text.substr(text.size() - 24));
}

TEST_F(LumekoPingMetaDataTest, CorrelationTableIsCopied)
{
    CDatabaseLumekoPingMetaData record(&m_Factory, 0);
    CorrelationFilterSettings_T settings;
    settings.m_Coefficients = {{1, 2}, {3, 4}, {5, 6}};
    settings.m_DownShift = 2;
    settings.m_ScaleFactor = 1.0;
    settings.m_Scaling = 9;
    record.SetCorrelationTable(settings);
    // Changing an entry, adding one and altering the scaling after the call must leave the
    // record's table alone; shared storage would show 100 in the first entry.
    settings.m_Coefficients[0] = {100, 100};
    settings.m_Coefficients.push_back({7, 8});
    settings.m_Scaling = 1;

    const CorrelationFilterSettings_T& held = record.GetCorrelationTable();
    ASSERT_EQ(3u, held.m_Coefficients.size());
    EXPECT_EQ((CorrelationFilterCoefficientSet_T{1, 2}), held.m_Coefficients[0]);
    EXPECT_EQ(2, held.m_DownShift);
    EXPECT_EQ(1.0, held.m_ScaleFactor);
    EXPECT_EQ(9, held.m_Scaling);
}

TEST_F(LumekoPingMetaDataTest, CoefficientBlockFollowsItsFixedLayoutWithNoAddressesInIt)
{
    CDatabaseLumekoPingMetaData record(&m_Factory, 0);
    CorrelationFilterSettings_T settings;
    // One hundred entries of -1, with 0xFF in the other small fields, make the table stand out: if
    // its contents or a pointer to it got into bytes 9 to 40, the 32 zeros expected there would
    // not match.
    settings.m_Coefficients.assign(100, CorrelationFilterCoefficientSet_T{-1, -1});
    settings.m_DownShift = 0xFF;
    settings.m_ScaleFactor = 1.0;
    settings.m_Scaling = 0xFF;
    record.SetCorrelationTable(settings);
    record.SetNumberOfSamples(0x01020304u);
    record.SetCalculatedSteppedAnalogueGain(0x77);
    record.SetBasebandCentreFreq(0xA1B2C3D4u);
    record.SetSubSampleRate(0x0A0B0C0Du);
    record.SetChirpIncrement(0x55667788u);
    record.SetDistancePerSample(2.0);
    record.SetCurrentGainLevel(1.0f);
    record.SetSampleDelay(0x10203040u);
    record.SetPreviousDepth(-2);
    const uint8_t* block = record.GetLumekoCoefs();
    // An offset into the block and the bytes expected from there on.
    struct Window
    {
        size_t m_Offset;
        Bytes_T m_Bytes;
    };
    // Numbers are stored low byte first with no padding, which is why the 8-byte distance can
    // start at offset 73. At 41 the sub-sample rate is followed by the two default 16-bit
    // frequencies, FF FF FF FF. At 85 come 2048 as four bytes, a zero percentage byte and 1.0f as
    // 00 00 80 3F. At 131 the previous depth of -2 is FE FF FF FF. The gaps between windows are
    // not checked.
    const Window windows[] = {
        {0, {0x04, 0x03, 0x02, 0x01, 0x77, 0xD4, 0xC3, 0xB2, 0xA1}},
        {9, Bytes_T(32, 0x00)},
        {41, {0x0D, 0x0C, 0x0B, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}},
        {57, {0x88, 0x77, 0x66, 0x55}},
        {65, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}},
        {73, {0, 0, 0, 0, 0, 0, 0x00, 0x40}},
        {85, {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F}},
        {111, {0x00, 0x08, 0x00, 0x00, 0x40, 0x30, 0x20, 0x10}},
        {131, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Window& w : windows)
    {
        EXPECT_EQ(w.m_Bytes, Bytes_T(block + w.m_Offset, block + w.m_Offset + w.m_Bytes.size())) << w.m_Offset;
    }
}

TEST_F(LumekoPingMetaDataTest, PointersAndPingParametersAreHandedBackUnchanged)
{
    CDatabaseLumekoPingMetaData record(&m_Factory, 0);
    Ruved4PingParameters_T parameters;
    // Gives the fields that the test does not set a known value before the structure is compared
    // with the copy handed back.
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PCI = 31;
    parameters.ManualGain = 200;
    record.SetPingParams(parameters);
    EXPECT_EQ(parameters, record.GetPingParams());
    int fpga = 0;
    // The address of a local int stands for the interface. The test compares the pointer and does
    // not use it as an object, so nothing may be called through it.
    record.SetFPGAInterface(reinterpret_cast<CFPGAIF*>(&fpga));
    EXPECT_EQ(reinterpret_cast<CFPGAIF*>(&fpga), record.GetFPGAInterface());
    EXPECT_EQ(nullptr, record.GetPingStatistics());
    // Index 2047 is the last of the 2048 samples a fresh record starts with, so both buffers must
    // have room for the full count.
    record.GetRawPingDataPtr()[2047] = 5.25f;
    record.GetProcessedPingDataPtr()[2047] = 6;
    EXPECT_EQ(5.25f, record.GetRawPingDataPtr()[2047]);
    EXPECT_EQ(6, record.GetProcessedPingDataPtr()[2047]);
}

// The dump goes out in one write: a second write never comes, and when the
// one write fails the failure is said and no part of the dump is left.
TEST_F(LumekoPingMetaDataTest, TheDumpIsOneWriteAndItsFailureIsReported)
{
    CDatabaseLumekoPingMetaData record(&m_Factory, 0);
    CorrelationFilterSettings_T settings;
    settings.m_Coefficients = {{1, 2}, {3, 4}};
    settings.m_DownShift = 0;
    settings.m_ScaleFactor = 1.0;
    settings.m_Scaling = 0;
    record.SetCorrelationTable(settings);
    // Lets the first stream write through and fails from the second on, so a result of 0 proves
    // that the dump, table included, went out in one write.
    m_Factory.FailStreamWritesFrom(2);
    EXPECT_EQ(0, record.writeDB());
    const std::string dump = m_Tree.ReadFile("nonpersisted/PingMetaData0.txt");
    const std::string table = "CorrelationFilterTable Size = 2 \n1,2, 3,4, \n";
    // Without this check a dump shorter than the table would make the unsigned subtraction below
    // wrap round.
    ASSERT_LT(table.size(), dump.size());
    EXPECT_EQ(table, dump.substr(dump.size() - table.size()));

    m_Factory.ClearEvents();
    // Now the first write fails too. The file held a complete dump from the call above, so finding
    // it empty shows that the old text is gone as well as the new.
    m_Factory.FailStreamWritesFrom(1);
    EXPECT_EQ(-142, record.writeDB());
    EXPECT_EQ(1u, m_Factory.Events().size());
    EXPECT_TRUE(m_Factory.HasEvent(3, EIO, "CDatabaseLumekoPingMetaData::writeDB()", "failed to write contents"));
    EXPECT_EQ("", m_Tree.ReadFile("nonpersisted/PingMetaData0.txt"));
}

TEST_F(LumekoPingMetaDataTest, LockedDumpAndExistingDump)
{
    // Planted before construction to show that creating the record leaves an earlier dump
    // untouched.
    m_Tree.WriteFile("nonpersisted/PingMetaData1.txt", "older dump\n");
    CDatabaseLumekoPingMetaData record(&m_Factory, 1);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ("older dump\n", m_Tree.ReadFile("nonpersisted/PingMetaData1.txt"));
    {
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        m_Factory.ClearEvents();
        // A busy file gives -140 without a log event, unlike the failed write above, which gives
        // -142 and logs one. The older dump must survive.
        EXPECT_EQ(-140, record.writeDB());
        EXPECT_TRUE(m_Factory.Events().empty());
    }
    EXPECT_EQ("older dump\n", m_Tree.ReadFile("nonpersisted/PingMetaData1.txt"));
    // The lock went with the holder's scope, so this write replaces the old text with 37 lines: 35
    // values, the table heading and the empty coefficient line.
    EXPECT_EQ(0, record.writeDB());
    EXPECT_EQ(37u, Lines(m_Tree.ReadFile("nonpersisted/PingMetaData1.txt")).size());
}

}
