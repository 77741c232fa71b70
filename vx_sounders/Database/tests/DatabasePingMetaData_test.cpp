/*
 * Checks an object that keeps the settings and results of one ping channel and writes them as a
 * text dump of 31 lines, one value to a line. The tests fill it through its setters, then compare
 * the dump, the packed coefficient block and the getters. Construction creates a missing dump but
 * leaves an existing one alone until writeDB. Failure tests script the factory or hold a file
 * lock, then compare the return code with the recorded events, which need not carry the same code.
 */
#include "DatabasePingMetaData.h"
#include "DatabaseVX100PingStatistics.h"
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

class PingMetaDataTest : public dbtest::TextDumpTest
{
};

TEST_F(PingMetaDataTest, FreshObjectDumpsItsDefaults)
{
    CDatabasePingMetaData record(&m_Factory, 0);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(m_Tree.Path("nonpersisted/PingMetaData0.txt"), record.GetDBFilePath());
    EXPECT_EQ(5328u, record.MessageSize_Bytes());
    // Reading gives 1 rather than 0 although construction succeeded, so callers must not take a
    // nonzero result here for one of the negative file errors.
    EXPECT_EQ(1, record.readDB());
    // The defaults are not all zero: the channel is 255, the sample counts are 1024, the
    // decimation rate prints as -1, and the working, requested and previous depths hold INT32_MIN,
    // printed as -2147483648.
    ExpectDump({"0",        "255",         "1024",        "0.000000", "0.000000", "0",        "-1",
                "-2147483648", "-2147483648", "0.000000", "0",        "0.000000", "0.000000", "1024",
                "0",        "0.000000",    "0",           "0.000000", "0",        "0.000000", "0",
                "0.000000", "0",           "0",           "0",        "1024",     "0",        "0.000000",
                "0.000000", "0.000000",    "-2147483648"},
               "nonpersisted/PingMetaData0.txt");
    EXPECT_FALSE(record.GetActive());
    EXPECT_EQ(0, record.GetRawPingDataState());
    EXPECT_EQ(nullptr, record.GetTiderunInterface());
    EXPECT_EQ(nullptr, record.GetPingStatistics());
}

TEST_F(PingMetaDataTest, FilledObjectDumpsEveryValueInItsLine)
{
    // Apart from the active flag and the channel, which are both 1, no two values are equal, so
    // two swapped lines make the comparison fail.
    CDatabasePingMetaData record(&m_Factory, 1);
    record.SetActive(true);
    record.SetChannel(1);
    record.SetNumberOfSamples(512);
    record.SetStartFreq(150000.5);
    record.SetEndFreq(200000.25);
    record.SetNumberOfFullCycles(12);
    record.SetDecimationRate(4);
    record.SetWorkingDepth(2500);
    record.SetRequestedDepth(-300);
    record.SetDistancePerSample(0.0125);
    record.SetStartSample(7);
    record.SetGain(1.25);
    record.SetColourGain(3.5);
    record.SetNumberOfSamplesToProcess(500);
    record.SetCurrentGainLevelPercentage(40);
    record.SetCurrentGainLevel(0.5f);
    record.SetCurrentColourGainLevelPercentage(60);
    record.SetCurrentColourGainLevel(0.75f);
    record.SetCurrentClutterLevelPercentage(10);
    record.SetCurrentClutterLevel(0.25f);
    record.SetCurrentBandwidthPercent(80);
    record.SetCurrentBurstLengthValueInSec(0.001f);
    record.SetCalculatedSteppedAnalogueGain(3);
    record.SetCalculatedBoostLevel(9);
    record.SetCurrentBurstLengthAsPercent(55);
    record.SetNumberOfSamplesToDisplay(600);
    record.SetSampleDelay(3000000000u);  // above the signed 32-bit range
    record.SetCorrectionFactor(1.5f);
    record.SetBurstLengthCorrectionFactor(2.5f);
    record.SetSteppedGainCorrectionFactor(0.125f);
    record.SetPreviousDepth(1234);
    EXPECT_EQ(0, record.writeDB());
    // Lines do not follow the order of the setter calls throughout: colour gain (3.500000) comes
    // before gain (1.250000). Floating-point values have six decimals, so 0.0125 appears as
    // 0.012500.
    ExpectDump({"1",        "1",        "512",      "150000.500000", "200000.250000", "12",       "4",
                "2500",     "-300",     "0.012500", "7",             "3.500000",      "1.250000", "500",
                "40",       "0.500000", "60",       "0.750000",      "10",            "0.250000", "80",
                "0.001000", "3",        "9",        "55",            "600",           "3000000000", "1.500000",
                "2.500000", "0.125000", "1234"},
               "nonpersisted/PingMetaData1.txt");
}

TEST_F(PingMetaDataTest, CoefficientBlockFollowsItsFixedLayout)
{
    CDatabasePingMetaData record(&m_Factory, 0);
    record.SetNumberOfSamples(0x01020304u);
    record.SetStartFreq(1.0);
    record.SetEndFreq(2.0);
    record.SetDecimationRate(0xA1B2C3D4u);
    record.SetCurrentGainLevelPercentage(0x5A);
    record.SetCurrentGainLevel(1.0f);
    record.SetNumberOfSamplesToDisplay(0x11223344u);
    record.SetSteppedGainCorrectionFactor(0.5f);
    record.SetPreviousDepth(-2);
    const uint8_t* block = record.GetTiderunCoefs();
    struct Window
    {
        size_t m_Offset;
        Bytes_T m_Bytes;
    };
    // The block is packed and little-endian, with no padding: a double starts at offset 4, and the
    // one-byte gain percentage at 68 pushes the following float to 69, where 1.0f reads 00 00 80
    // 3F. Offsets 28, 32 and 64 show defaults that were not set here, INT32_MIN twice and 1024.
    // The last window ends at byte 115.
    const Window windows[] = {
        {0, {0x04, 0x03, 0x02, 0x01}},
        {4, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {12, {0, 0, 0, 0, 0, 0, 0x00, 0x40}},
        {20, {0, 0, 0, 0}},
        {24, {0xD4, 0xC3, 0xB2, 0xA1}},
        {28, {0x00, 0x00, 0x00, 0x80}},
        {32, {0x00, 0x00, 0x00, 0x80}},
        {64, {0x00, 0x04, 0x00, 0x00}},
        {68, {0x5A, 0x00, 0x00, 0x80, 0x3F}},
        {91, {0x44, 0x33, 0x22, 0x11}},
        {107, {0x00, 0x00, 0x00, 0x3F}},
        {111, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Window& w : windows)
    {
        EXPECT_EQ(w.m_Bytes, Bytes_T(block + w.m_Offset, block + w.m_Offset + w.m_Bytes.size())) << w.m_Offset;
    }
    EXPECT_EQ(-2, record.GetPreviousDepth());
    EXPECT_EQ(0.0f, record.GetCorrectionFactor());
    EXPECT_EQ(0.5f, record.GetSteppedGainCorrectionFactor());
}

TEST_F(PingMetaDataTest, PointersAndPingParametersAreHandedBackUnchanged)
{
    CDatabasePingMetaData record(&m_Factory, 0);
    Ruved4PingParameters_T parameters;
    // Clearing first gives the fields that are not set a known value for the comparison. It also
    // ends Name, since the memcpy below takes 12 characters without their terminator.
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PCI = 9;
    parameters.RangeDepth = 4321;
    std::memcpy(parameters.Name, "channel name", 12);
    record.SetPingParams(parameters);
    EXPECT_EQ(parameters, record.GetPingParams());

    int fpga = 0;
    CDatabaseVX100PingStatistics statistics(&m_Factory, 0);
    // The address of a plain int is passed as the interface pointer, so this works only while the
    // setter and getter merely keep the pointer and do not use the object behind it.
    record.SetTiderunInterface(reinterpret_cast<CFPGAIF*>(&fpga));
    record.SetPingStatistics(&statistics);
    EXPECT_EQ(reinterpret_cast<CFPGAIF*>(&fpga), record.GetTiderunInterface());
    EXPECT_EQ(&statistics, record.GetPingStatistics());

    // Index 1023 is the last of the 1024 default samples. Each pointer is fetched again for the
    // check, so both buffers must stay where they are between calls.
    record.GetRawPingDataPtr()[1023] = 4095.5f;
    record.GetProcessedPingDataPtr()[1023] = 7;
    EXPECT_EQ(4095.5f, record.GetRawPingDataPtr()[1023]);
    EXPECT_EQ(7, record.GetProcessedPingDataPtr()[1023]);
}

TEST_F(PingMetaDataTest, ExistingDumpIsLeftUntilTheNextWrite)
{
    m_Tree.WriteFile("nonpersisted/PingMetaData1.txt", "older dump\n");
    CDatabasePingMetaData record(&m_Factory, 1);
    EXPECT_EQ("older dump\n", m_Tree.ReadFile("nonpersisted/PingMetaData1.txt"));
    EXPECT_EQ(0, record.writeDB());
    EXPECT_EQ(31u, Lines(m_Tree.ReadFile("nonpersisted/PingMetaData1.txt")).size());
}

TEST_F(PingMetaDataTest, LongerOldDumpIsCutAtTheEndOfTheNewOne)
{
    // The new dump is far shorter than 4000 characters. If the file were not cut, the rest of the
    // old text would follow the last value.
    m_Tree.WriteFile("nonpersisted/PingMetaData0.txt", std::string(4000, 'x'));
    CDatabasePingMetaData record(&m_Factory, 0);
    EXPECT_EQ(0, record.writeDB());
    EXPECT_EQ(31u, Lines(m_Tree.ReadFile("nonpersisted/PingMetaData0.txt")).size());
}

TEST_F(PingMetaDataTest, FailuresOfTheDumpAreReported)
{
    CDatabasePingMetaData record(&m_Factory, 0);
    m_Factory.ClearEvents();
    {
        // The lock lives for this block only, so the write after it can open the file. A locked
        // dump is reported by its return code alone, with no event.
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(-140, record.writeDB());
        EXPECT_TRUE(m_Factory.Events().empty());
    }
    m_Factory.FailStreamWritesFrom(1);
    // The caller gets -142, while the event carries the system error EIO. The dump written at
    // construction is already cut away when the write fails, which leaves an empty file.
    EXPECT_EQ(-142, record.writeDB());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(EIO, events[0].Code);
    EXPECT_EQ("CDatabasePingMetaData::writeDB()", events[0].Function);
    EXPECT_EQ("failed to write contents", events[0].Text);
    EXPECT_EQ("", m_Tree.ReadFile("nonpersisted/PingMetaData0.txt"));
}

TEST_F(PingMetaDataTest, DumpThatCannotBeCreatedBecomesTheConstructionStatus)
{
    // The failure has to be scripted before the object exists, because the constructor itself
    // writes the first dump. Its code is then kept for GetErrorCode.
    m_Factory.FailWriteOpens(1, -140);
    CDatabasePingMetaData record(&m_Factory, 0);
    EXPECT_EQ(-140, record.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(-140, events[0].Code);
    EXPECT_EQ("CDatabasePingMetaData constructor", events[0].Function);
    EXPECT_EQ("failed to write to DB", events[0].Text);
}

}
