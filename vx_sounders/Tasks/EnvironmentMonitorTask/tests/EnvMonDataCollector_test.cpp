// The collector over a temporary tree: the environment cache text stands in
// for the ping task (rewritten as a live ping task rewrites it), sensor
// files for the board's ADC; the clock of the hours and of the ages of the
// ping task's files is injected.

#include "ADCInterface.h"
#include "DatabaseSystemSettingsMessage.h"
#include "EnvMonDataCollector.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace
{

time_t g_Now = 5000;

time_t TestClock()
{
    return g_Now;
}

class EnvMonDataCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.SetSerialNumberOverride("1000");
        m_Env.Set("WATER_SPEED_SENSE_FILE", m_Tree.Path("speed-sense"));
        m_Tree.WriteFile("speed-sense", "0\n");
    }

    // Environment_Cache.txt: resistance, power class, pulse count, period
    // (us), pulses per nautical mile, calibration (%), two transducer
    // temperatures and the water temperature.
    void WriteCache(int Count, int Period, int PerMile, int Calibration, int WaterTemp = -32768)
    {
        m_Cache = "10\n600\n" + std::to_string(Count) + "\n" + std::to_string(Period) + "\n" + std::to_string(PerMile) +
                  "\n" + std::to_string(Calibration) + "\n2100\n2200\n" + std::to_string(WaterTemp) + "\n";
        Rewrite("nonpersisted/Environment_Cache.txt", m_Cache);
    }

    // The file written again whole, as its ping task writes it.
    void Rewrite(const std::string& Relative, const std::string& Text) { m_Tree.ReplaceFile(Relative, Text, m_Date++); }

    // The collector's first read finds a cache of unknown age; the ping
    // task's next write makes it live.
    void ReadLiveCache(CEnvMonDataCollector& Collector)
    {
        ASSERT_EQ(0, Collector.ReadEnvironmentCache());
        Rewrite("nonpersisted/Environment_Cache.txt", m_Cache);
        ASSERT_EQ(0, Collector.ReadEnvironmentCache());
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::string m_Cache;
    time_t m_Date = 1700000000;
};

TEST_F(EnvMonDataCollectorTest, SpeedAndDistanceFromTheSpeedLog)
{
    const struct
    {
        int m_Calibration;
        uint16_t m_Speed;
        uint32_t m_Distance_m;
    } rows[] = {{100, 1000, 100}, {50, 500, 50}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Calibration);
        WriteCache(1000, 1000000, 18520, row.m_Calibration);
        CEnvMonDataCollector collector(&m_Factory, TestClock);
        collector.StartCounters(7, 3, 0);
        ASSERT_NO_FATAL_FAILURE(ReadLiveCache(collector));
        ASSERT_EQ(1, collector.IsSpeedSensorFitted());
        EXPECT_EQ(row.m_Speed, collector.GetSpeed());
        EXPECT_EQ(7 + row.m_Distance_m, collector.GetLogDistance());
        EXPECT_EQ(3 + row.m_Distance_m, collector.GetTripDistance());
        collector.ResetTripDistance();
        EXPECT_EQ(0u, collector.GetTripDistance());
        EXPECT_EQ(7 + row.m_Distance_m, collector.GetLogDistance());
    }
}

TEST_F(EnvMonDataCollectorTest, NoPulsesPerMileIsNoSpeed)
{
    WriteCache(1000, 1000000, 0, 100);
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    ASSERT_EQ(0, collector.ReadEnvironmentCache());
    collector.IsSpeedSensorFitted();
    EXPECT_EQ(0xFFFF, collector.GetSpeed());
    EXPECT_EQ(0u, collector.GetLogDistance());
}

TEST_F(EnvMonDataCollectorTest, SpeedSenseFile)
{
    const struct
    {
        const char* m_Text;  // null: no file
        uint8_t m_Fitted;
    } rows[] = {{"0", 1}, {"1", 0}, {nullptr, 1}};
    WriteCache(1000, 1000000, 18520, 100);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Text != nullptr ? row.m_Text : "(none)");
        if (row.m_Text != nullptr)
        {
            m_Tree.WriteFile("speed-sense", row.m_Text);
        }
        else
        {
            m_Env.Set("WATER_SPEED_SENSE_FILE", m_Tree.Path("missing"));
        }
        CEnvMonDataCollector collector(&m_Factory, TestClock);
        ASSERT_NO_FATAL_FAILURE(ReadLiveCache(collector));
        EXPECT_EQ(row.m_Fitted, collector.IsSpeedSensorFitted());
        EXPECT_EQ(row.m_Fitted != 0 ? 1000 : 0xFFFF, collector.GetSpeed());
    }
}

TEST_F(EnvMonDataCollectorTest, WaterTemperatureByProduct)
{
    WriteCache(0, 1000000, 18520, 100, 1500);
    CDatabaseSystemSettingsMessage settings(&m_Factory);
    settings.Set(SystemSettingsLayout::WATER_TEMPERATURE_OFFSET, 120);
    ASSERT_EQ(0, settings.writeDB());
    m_Tree.WriteFile("water-adc", "2000\n");
    m_Env.Set("WATER_TEMP_ADC_FILE", m_Tree.Path("water-adc"));

    // Quarro: the ping task's reading plus the offset.
    m_Env.SetProduct("PRODUCT_ID_Jn68");
    {
        CEnvMonDataCollector collector(&m_Factory, TestClock);
        ASSERT_EQ(0, collector.ReadEnvironmentCache());
        Rewrite("nonpersisted/Environment_Cache.txt", m_Cache);
        EXPECT_EQ(1620, collector.GetWaterTemp());
    }
    // Skelda: the board's reading as it is.
    m_Env.SetProduct("PRODUCT_ID_Skelda");
    {
        CEnvMonDataCollector collector(&m_Factory, TestClock);
        CADCInterface adc(&m_Factory);
        const int16_t board = adc.ReadWaterTemp();
        ASSERT_NE(-32768, board);
        EXPECT_EQ(board, collector.GetWaterTemp());
    }
}

// An hour is counted each time the hours timer shows 3600 s, and the timer
// starts again from that reading: however long the gap between two
// readings, one reading adds at most one hour.
TEST_F(EnvMonDataCollectorTest, OperatingHoursCountAnHourEachTimeTheTimerShowsOne)
{
    WriteCache(0, 1000000, 18520, 100);
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    collector.StartCounters(0, 0, 41);
    const struct
    {
        time_t m_Advance_s;  // before the reading
        uint32_t m_Hours;
    } readings[] = {{0, 41},    {3599, 41}, {1, 42},    {1, 42},    {3598, 42},
                    {1, 43},    {7200, 44}, {3599, 44}, {1, 45},    {0, 45}};
    for (const auto& reading : readings)
    {
        g_Now += reading.m_Advance_s;
        EXPECT_EQ(reading.m_Hours, collector.GetOperatingHours()) << "at " << g_Now;
    }
}

// Counts at either end of each heat sensor (a thermistor near open or
// near short, a linear sensor at a rail or past any count a 12-bit
// converter gives), read for three seconds while the unit is too hot and
// while it is cool: no reading each second, the heat state holds, no event
// is raised and the unit's recorded extremes keep the real readings only;
// the sensor read in service again finds the state as it was.
TEST_F(EnvMonDataCollectorTest, ASensorOutOfServiceHoldsTheHeatStateAndIsNoExtreme)
{
    WriteCache(0, 1000000, 18520, 100);
    const struct
    {
        const char* m_Model;
        const char* m_Variable;
        unsigned m_Hot;   // counts
        unsigned m_Cool;
        std::vector<unsigned> m_Ends;
    } sensors[] = {
        // thermistor: 246 counts 119.89 degC, 2048 30.28
        {"PRODUCT_ID_VX100", "AMBIENT_TEMP_ADC_FILE", 246, 2048, {4094, 4090, 4006, 4095, 200, 185, 0}},
        // linear: 1400 counts 96.26 degC, 1688 130.02, 835 30.03
        {"PRODUCT_ID_VX370", "AMBIENT_TEMP_ADC_FILE", 1400, 835, {0, 10, 1859, 4095, 65535}},
        {"PRODUCT_ID_VX370", "PA1_TEMP_ADC_FILE", 1688, 835, {0, 10, 1859, 4095, 65535}},
    };
    for (const auto& sensor : sensors)
    {
        m_Env.SetProduct(sensor.m_Model);
        m_Env.Set(sensor.m_Variable, m_Tree.Path("sensor"));
        const bool amplifier = std::string(sensor.m_Variable) == "PA1_TEMP_ADC_FILE";
        for (unsigned end : sensor.m_Ends)
        {
            for (bool hot : {true, false})
            {
                SCOPED_TRACE(std::string(sensor.m_Model) + " " + sensor.m_Variable + " " + std::to_string(end) +
                             (hot ? " while hot" : " while cool"));
                ::unlink(m_Tree.Path("nonpersisted/HeatState.txt").c_str());
                CEnvMonDataCollector collector(&m_Factory, TestClock);
                const auto read = [&](unsigned Counts) {
                    m_Tree.ReplaceFile("sensor", std::to_string(Counts) + "\n");
                    return amplifier ? collector.GetPA1Temp() : collector.GetAmbientTemp();
                };
                const auto state = [&]() {
                    return amplifier ? collector.Thresholds().IsPAHot(1) : collector.Thresholds().IsAmbientHot();
                };
                const int16_t real = read(hot ? sensor.m_Hot : sensor.m_Cool);
                ASSERT_EQ(hot, state());
                m_Factory.ClearEvents();
                for (int second = 0; second < 3; ++second)
                {
                    EXPECT_EQ(-32768, read(end));
                    EXPECT_EQ(hot, state());
                    EXPECT_EQ(real, collector.GetMaxTemp());
                    EXPECT_EQ(real, collector.GetMinTemp());
                }
                EXPECT_EQ(real, read(hot ? sensor.m_Hot : sensor.m_Cool));
                EXPECT_EQ(hot, state());
                for (const vxtest::RecordedEvent& event : m_Factory.Events())
                {
                    EXPECT_EQ(std::string::npos, event.Text.find("Hot")) << event.Text;
                    EXPECT_EQ(std::string::npos, event.Text.find("Ok Now")) << event.Text;
                    EXPECT_EQ(std::string::npos, event.Text.find("cool again")) << event.Text;
                }
            }
        }
    }
}

TEST_F(EnvMonDataCollectorTest, ModuleOnlyReadingsAreAbsentElsewhere)
{
    WriteCache(1000, 1000000, 18520, 100);
    m_Env.SetProduct("PRODUCT_ID_VX100");
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    ASSERT_EQ(0, collector.ReadEnvironmentCache());
    EXPECT_EQ(0, collector.IsSpeedSensorFitted());
    EXPECT_EQ(0xFFFF, collector.GetSpeed());
    EXPECT_EQ(0xFFFF, collector.GetInputCurrent());
    EXPECT_EQ(-32768, collector.GetPA1Temp());
    EXPECT_EQ(-32768, collector.GetTransducerTemp1());
    EXPECT_EQ(600, collector.GetSensePowerClass());
}

TEST_F(EnvMonDataCollectorTest, CalibrationFigureIsReadOnceAndReported)
{
    m_Tree.WriteFile("cal", "150\n");
    m_Env.Set("AMBIENT_TEMP_CAL_FIGURE_FILE", m_Tree.Path("cal"));
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    EXPECT_EQ(150, collector.GetTempCal());
    EXPECT_TRUE(m_Factory.HasEvent(0, "Ambient Temp Cal Figure being used is 150"));
}

TEST_F(EnvMonDataCollectorTest, Skelda7LimitsTheBacklightOnAmbientPlusCalibration)
{
    // A board reading of 71.51 to 73.00 degC is under the limit alone and
    // over it with the calibration figure of 1.50 degC.
    m_Env.SetProduct("PRODUCT_ID_Skelda7");
    m_Env.Set("SCREEN_BRIGHTNESS_FILE", m_Tree.Path("brightness"));
    m_Env.Set("AMBIENT_TEMP_ADC_FILE", m_Tree.Path("ambient-adc"));
    m_Tree.WriteFile("cal", "150\n");
    m_Env.Set("AMBIENT_TEMP_CAL_FIGURE_FILE", m_Tree.Path("cal"));
    int count = 0;
    int16_t reading = 0;
    for (int c = 0; c < 4095; ++c)
    {
        reading = CADCInterface::CountsToAmbientThermistorTemp(static_cast<unsigned>(c));
        if (reading > 7150 && reading <= 7300)
        {
            count = c;
            break;
        }
    }
    ASSERT_NE(0, count);
    m_Tree.WriteFile("ambient-adc", std::to_string(count) + "\n");
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    EXPECT_EQ(reading, collector.GetAmbientTemp());
    EXPECT_EQ("1000000\n", m_Tree.ReadFile("brightness"));
    EXPECT_TRUE(collector.Thresholds().IsAmbientHot());
}

// The ping task that stops rewriting its files leaves its last readings in
// them: once the bound has passed (a ping apart at most, 5 s at the
// default rate; three ten-second reports for the rate file) they are no
// reading, no distance is counted from the last pulse count, no pings are
// counted, each reported once; the next write is live again.
TEST_F(EnvMonDataCollectorTest, WhatAStoppedPingTaskLeftIsNoReading)
{
    const std::string CACHE_STALE = "Environment cache not rewritten for more than 5000 ms, its readings taken as none";
    const std::string RATE_STALE = m_Tree.Path("pingrate") + " not rewritten for more than 30000 ms, no pings counted";
    m_Env.Set("PING_RATE_FILE", m_Tree.Path("pingrate"));
    WriteCache(1000, 1000000, 18520, 100);
    Rewrite("pingrate", "298\n");
    g_Now = 5000;
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    collector.StartCounters(0, 0, 0);
    ASSERT_EQ(1, collector.IsSpeedSensorFitted());
    const auto take = [&collector](uint32_t* Distance) {
        EXPECT_EQ(0, collector.ReadEnvironmentCache());
        const uint16_t speed = collector.GetSpeed();
        *Distance = collector.GetLogDistance();
        const SystemStatusSample_T sample = collector.CollectSystemStatus();
        return std::to_string(speed) + " " + std::to_string(collector.GetTransducerTemp1()) + " " +
               std::to_string(collector.GetTransducerTemp2()) + " " + std::to_string(sample.m_PingRate);
    };
    const struct
    {
        const char* m_Name;
        time_t m_Advance_s;
        bool m_CacheWritten;
        bool m_RateWritten;
        const char* m_Readings;  // speed, transducer temperatures, ping rate
        uint32_t m_Distance_m;
    } passes[] = {
        {"files of unknown age", 0, false, false, "65535 -32768 -32768 0", 0},
        {"both rewritten", 1, true, true, "1000 2100 2200 298", 100},
        {"the cache again", 1, true, false, "1000 2100 2200 298", 200},
        {"at the cache's bound", 5, false, false, "1000 2100 2200 298", 300},
        {"past it", 1, false, false, "65535 -32768 -32768 298", 300},
        {"long after", 30, false, false, "65535 -32768 -32768 0", 300},
        {"both written again", 1, true, true, "1000 2100 2200 298", 400},
    };
    for (const auto& pass : passes)
    {
        SCOPED_TRACE(pass.m_Name);
        g_Now += pass.m_Advance_s;
        if (pass.m_CacheWritten)
        {
            ASSERT_NO_FATAL_FAILURE(Rewrite("nonpersisted/Environment_Cache.txt", m_Cache));
        }
        if (pass.m_RateWritten)
        {
            ASSERT_NO_FATAL_FAILURE(Rewrite("pingrate", "298\n"));
        }
        uint32_t distance = 0;
        EXPECT_EQ(pass.m_Readings, take(&distance));
        EXPECT_EQ(pass.m_Distance_m, distance);
    }
    size_t cacheReports = 0;
    size_t rateReports = 0;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        cacheReports += event.Level == 4 && event.Text == CACHE_STALE ? 1 : 0;
        rateReports += event.Level == 4 && event.Text == RATE_STALE ? 1 : 0;
    }
    EXPECT_EQ(1u, cacheReports);
    EXPECT_EQ(1u, rateReports);
}

}
