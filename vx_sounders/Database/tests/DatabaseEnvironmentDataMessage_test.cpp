/*
 * Checks the 68-byte environment data record and the calculations for speed, temperature, extremes
 * and counters. The record goes first through the shared pattern cases by way of its traits, then
 * through fixture tests on defaults and on a file from another unit. The calculation tests below
 * need no record: they pass tables of inputs to plain functions or small counting classes. A theme
 * they share is that the values for "no reading", INT16_MIN and 65535, must stay apart from
 * measured ones.
 */
#include "DatabaseEnvironmentDataMessage.h"
#include "EnvironmentCounters.h"
#include "EnvironmentExtremes.h"
#include "EnvironmentReadings.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;

namespace
{

constexpr const char* ENVIRONMENT_DATA_FILE = "persisted/system/EnvironmentData.bin";

// 16 header bytes and groups of 12, 12, 12 and 16 make up the 68. The pairs 0x00, 0x80 are
// little-endian 0x8000, which is INT16_MIN, the temperature value for no reading. The 255 bytes
// make unsigned words of 65535.
Bytes_T DefaultEnvironment(uint32_t Serial)
{
    return Concat({HeaderBytes(0x00270104, 68, Serial),
                   {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0},
                   {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80},
                   Repeat(12, 255), Repeat(16, 0)});
}

struct EnvironmentDataTraits
{
    typedef CDatabaseEnvironmentDataMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseEnvironmentDataMessage";
    static constexpr const char* FILE = ENVIRONMENT_DATA_FILE;
    static constexpr uint32_t SIZE = 68;

    static Bytes_T DefaultImage(uint32_t Serial) { return DefaultEnvironment(Serial); }
    // Sets fields of several kinds away from their defaults, then stores them with one write whose
    // result is returned. Other tests rely on total distance and operating hours being non-zero
    // here.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.Set(CDatabaseEnvironmentDataMessage::TOTAL_DISTANCE, 123456u);
        R.Set(CDatabaseEnvironmentDataMessage::WATER_TEMPERATURE, 1850);
        R.Set(CDatabaseEnvironmentDataMessage::TRANSDUCER_POWER_CLASS, 600);
        R.Set(CDatabaseEnvironmentDataMessage::OPERATING_HOURS, 77u);
        return R.writeDB();
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(EnvironmentData, RecordPatternTest, ::testing::Types<EnvironmentDataTraits>);

class EnvironmentDataTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(EnvironmentDataTest, DefaultsLeaveTheElementTemperaturesAndSparesAsTheyAre)
{
    CDatabaseEnvironmentDataMessage record(&m_Factory);
    record.Set(CDatabaseEnvironmentDataMessage::ELEMENT_A_TEMPERATURE, 2100);
    record.Set(CDatabaseEnvironmentDataMessage::SPARE_3, 65535);
    record.Set(CDatabaseEnvironmentDataMessage::TRIP_DISTANCE, 99u);
    // SetDefaultValues is not a full wipe: the trip goes from 99 to 0, while the element
    // temperature and the spare keep what was set. A caller who needs those cleared has to set
    // them.
    record.SetDefaultValues();
    EXPECT_EQ(2100, record.Get(CDatabaseEnvironmentDataMessage::ELEMENT_A_TEMPERATURE));
    EXPECT_EQ(65535, record.Get(CDatabaseEnvironmentDataMessage::SPARE_3));
    EXPECT_EQ(0u, record.Get(CDatabaseEnvironmentDataMessage::TRIP_DISTANCE));
}

TEST_F(EnvironmentDataTest, ForeignFileIsRemovedAndTheCountersStartAgainFromZero)
{
    CDatabaseEnvironmentDataMessage record(&m_Factory);
    ASSERT_EQ(0, EnvironmentDataTraits::WriteMarker(record));
    const Bytes_T marker = statustest::ReadBytes(m_Tree, ENVIRONMENT_DATA_FILE);
    m_Tree.WriteFile(ENVIRONMENT_DATA_FILE, dbtest::AsString(dbtest::ForeignSerialFile(marker)));

    // Recovery takes two reads. The first removes the foreign file, returns 0 and leaves the image
    // in memory alone, so the marker is still there.
    EXPECT_EQ(0, record.readDB());
    EXPECT_FALSE(m_Tree.Exists(ENVIRONMENT_DATA_FILE));
    EXPECT_EQ(marker, Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 68));

    // The second read finds no file and creates one with the defaults. This replaces the image in
    // memory too, so total distance drops from 123456 to 0.
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(DefaultEnvironment(dbtest::OWN_SERIAL), statustest::ReadBytes(m_Tree, ENVIRONMENT_DATA_FILE));
    EXPECT_EQ(0u, record.Get(CDatabaseEnvironmentDataMessage::TOTAL_DISTANCE));
    EXPECT_EQ(0u, record.Get(CDatabaseEnvironmentDataMessage::OPERATING_HOURS));
}

TEST(EnvironmentReadings, WaterSpeed)
{
    struct Row
    {
        const char* m_Name;
        uint32_t m_Pulses;
        uint32_t m_PulsesPerNm;
        uint32_t m_Calibration;
        uint32_t m_Interval_us;
        uint16_t m_Speed;
    };
    // The result is a whole number of dm/s. Calibration 200 and half the interval each double
    // 50.004 to 100.008, stored as 100. A zero divisor gives 65535 for no reading, and a huge
    // speed stops at 65534 so that it can't be taken for that.
    const Row rows[] = {
        // 20000 pulses per nm: 1 pulse = 0.926 dm; 54 pulses a second = 50.004 dm/s
        {"54 pulses in one second", 54, 20000, 100, 1000000, 50},
        {"calibration 200 percent doubles", 54, 20000, 200, 1000000, 100},
        {"half-second interval doubles", 54, 20000, 100, 500000, 100},
        {"no pulses", 0, 20000, 100, 1000000, 0},
        {"no pulses per nm: no reading", 54, 0, 100, 1000000, 65535},
        {"zero interval: no reading", 54, 20000, 100, 0, 65535},
        {"absurd count stays below no reading", UINT32_MAX, 1, 500, 1, 65534},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Speed, WaterSpeed_dmps(row.m_Pulses, row.m_PulsesPerNm, row.m_Calibration, row.m_Interval_us))
            << row.m_Name;
    }
    // 20000 pulses at 20000 per nm are one nautical mile, 1852 m or 18520 dm. With no pulses per
    // nm the distance is 0, so a counter that adds it stays put.
    EXPECT_DOUBLE_EQ(18520.0, SpeedLogDistance_dm(20000, 20000, 100));
    EXPECT_DOUBLE_EQ(0.0, SpeedLogDistance_dm(20000, 0, 100));
}

TEST(EnvironmentReadings, TemperatureOffsetAndSensorPresence)
{
    struct Row
    {
        int16_t m_Reading;
        int16_t m_Offset;
        int16_t m_Result;
    };
    // INT16_MIN passes through unchanged, whatever the offset. Sums are held inside the field:
    // 32700 + 550 = 33250 becomes 32767, and -32700 - 550 = -33250 becomes -32767, one above the
    // value for no reading.
    const Row rows[] = {
        {1850, 250, 2100},   {1850, -550, 1300},    {INT16_MIN, 550, INT16_MIN}, {INT16_MIN, -550, INT16_MIN},
        {32700, 550, 32767}, {-32700, -550, -32767}, {0, 0, 0},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Result, ApplyTemperatureOffset(row.m_Reading, row.m_Offset))
            << row.m_Reading << " + " << row.m_Offset;
    }
    // -10000 is the lowest reading that counts as a fitted sensor; one step lower, and INT16_MIN
    // with it, means none.
    EXPECT_EQ(1, WaterTemperatureSensorFitted(-10000));
    EXPECT_EQ(1, WaterTemperatureSensorFitted(1850));
    EXPECT_EQ(0, WaterTemperatureSensorFitted(-10001));
    EXPECT_EQ(0, WaterTemperatureSensorFitted(INT16_MIN));
}

TEST(EnvironmentReadings, WaterSpeedSenseInput)
{
    struct Row
    {
        const char* m_Text;
        uint8_t m_Fitted;
    };
    // Zero means fitted, non-zero not fitted, and text without a number counts as fitted. 256
    // behaves like 0 and 257 like 1, which fits a value cut to its low eight bits. " 0x1" is
    // fitted, as a decimal reading stops at the x after the 0.
    const Row rows[] = {
        {"1\n", 0}, {"0\n", 1}, {"256", 1}, {"257", 0}, {" 0x1", 1}, {"", 1}, {"none", 1}, {"-1", 0},
        {"99999999999999999999999", 0}, {"000", 1},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Fitted, ParseWaterSpeedSense(row.m_Text)) << "\"" << row.m_Text << "\"";
    }
    vxtest::TempTree tree;
    EXPECT_EQ(0, ReadSpeedSensorFitted(tree.WriteFile("sense", "1\n").c_str()));
    EXPECT_EQ(1, ReadSpeedSensorFitted(tree.WriteFile("sense", "0\n").c_str()));
    // A missing file and a null path both give the answer for fitted, the same as unreadable text.
    EXPECT_EQ(1, ReadSpeedSensorFitted(tree.Path("missing").c_str()));
    EXPECT_EQ(1, ReadSpeedSensorFitted(nullptr));
}

TEST(EnvironmentExtremes, NoReadingsStayOutOfMinimumAndMaximum)
{
    CEnvironmentExtremes extremes;
    // Before the first usable reading the results are themselves the values for no reading, so
    // they can be stored as they are.
    EXPECT_EQ(INT16_MIN, extremes.MinimumTemperature());
    EXPECT_EQ(INT16_MIN, extremes.MaximumTemperature());
    EXPECT_EQ(65535, extremes.MinimumSupplyVoltage());
    EXPECT_EQ(65535, extremes.MaximumInputCurrent());

    // INT16_MAX: a reading held at the top of the field, no measurement.
    const int16_t temperatures[] = {INT16_MIN, 2500, INT16_MAX, INT16_MIN, -150, 4100, INT16_MAX};
    for (int16_t reading : temperatures)
    {
        extremes.AddTemperature(reading);
    }
    EXPECT_EQ(-150, extremes.MinimumTemperature());
    EXPECT_EQ(4100, extremes.MaximumTemperature());

    // For voltages both 0 and 65535 are left out. If 0 counted, the minimum would be 0 and not
    // 11800.
    const uint16_t voltages[] = {0, 12100, 65535, 11800, 0, 13900};
    for (uint16_t mv : voltages)
    {
        extremes.AddSupplyVoltage(mv);
    }
    EXPECT_EQ(11800, extremes.MinimumSupplyVoltage());
    EXPECT_EQ(13900, extremes.MaximumSupplyVoltage());

    // For currents 0 is a real measurement and becomes the minimum; 65535 alone is skipped.
    const uint16_t currents[] = {65535, 300, 0, 1200};
    for (uint16_t current : currents)
    {
        extremes.AddInputCurrent(current);
    }
    EXPECT_EQ(0, extremes.MinimumInputCurrent());
    EXPECT_EQ(1200, extremes.MaximumInputCurrent());
}

TEST(EnvironmentCounters, TripResetLeavesTheTotalCounting)
{
    CEnvironmentCounters counters;
    // The arguments are total and trip in metres, then hours. Distances are added in decimetres:
    // 18520 dm is 1852 m, so 5000 becomes 6852 and 120 becomes 1972.
    counters.Start(5000, 120, 40);
    counters.AddDistance_dm(18520.0);
    EXPECT_EQ(6852u, counters.Total_m());
    EXPECT_EQ(1972u, counters.Trip_m());

    counters.ZeroTrip();
    EXPECT_EQ(0u, counters.Trip_m());
    EXPECT_EQ(6852u, counters.Total_m());

    // 15 dm is 1.5 m and shows as 1 whole metre on both counters. The negative distance is
    // ignored; taken into account, it would have pulled the total back by 10 m.
    counters.AddDistance_dm(15.0);
    counters.AddDistance_dm(-100.0);
    EXPECT_EQ(1u, counters.Trip_m());
    EXPECT_EQ(6853u, counters.Total_m());

    EXPECT_EQ(40u, counters.OperatingHours());
    counters.CountHour();
    EXPECT_EQ(41u, counters.OperatingHours());
    counters.CountHour();
    EXPECT_EQ(42u, counters.OperatingHours());

    // A new start counts from its own base.
    counters.Start(UINT32_MAX - 1, 0, UINT32_MAX - 1);
    EXPECT_EQ(UINT32_MAX - 1, counters.OperatingHours());
    // Adding 100 m to a total one below the maximum stops at UINT32_MAX and does not wrap to a
    // small number. The hours are held in the same way over two counts.
    counters.AddDistance_dm(1000.0);
    EXPECT_EQ(UINT32_MAX, counters.Total_m());
    counters.CountHour();
    counters.CountHour();
    EXPECT_EQ(UINT32_MAX, counters.OperatingHours());
}
