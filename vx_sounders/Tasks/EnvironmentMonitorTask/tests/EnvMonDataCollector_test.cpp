// The collector over a temporary tree: the environment cache text stands in
// for the ping task, sensor files for the board's ADC; the hours clock is
// injected.

#include "ADCInterface.h"
#include "DatabaseSystemSettingsMessage.h"
#include "EnvMonDataCollector.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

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
        m_Tree.WriteFile("nonpersisted/Environment_Cache.txt",
                         "10\n600\n" + std::to_string(Count) + "\n" + std::to_string(Period) + "\n" +
                             std::to_string(PerMile) + "\n" + std::to_string(Calibration) + "\n2100\n2200\n" +
                             std::to_string(WaterTemp) + "\n");
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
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
        ASSERT_EQ(0, collector.ReadEnvironmentCache());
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
        collector.ReadEnvironmentCache();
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

// A linear sensor at a count no converter gives (4096 to 65535) reads as
// held at the top of the field: the over-temperature stop holds, but the
// unit's recorded extremes keep the real readings only.
TEST_F(EnvMonDataCollectorTest, AHeldReadingKeepsTheStopButIsNoExtreme)
{
    WriteCache(0, 1000000, 18520, 100);
    const char* const variables[] = {"AMBIENT_TEMP_ADC_FILE", "PA1_TEMP_ADC_FILE", "PA2_TEMP_ADC_FILE"};
    for (const char* variable : variables)
    {
        m_Env.Set(variable, m_Tree.Path(variable));
    }
    CEnvMonDataCollector collector(&m_Factory, TestClock);
    const struct
    {
        const char* m_Counts;  // every sensor
        int16_t m_Reading;     // of each
        bool m_Hot;
        int16_t m_Maximum;
        int16_t m_Minimum;
    } seconds[] = {
        {"700", 1421, false, 1421, 1421},    {"1000", 2007, false, 2007, 1421},  {"4096", 32767, true, 2007, 1421},
        {"65535", 32767, true, 2007, 1421},  {"40000", 32767, true, 2007, 1421}, {"700", 1909, false, 2007, 1421},
    };
    for (const auto& second : seconds)
    {
        SCOPED_TRACE(second.m_Counts);
        for (const char* variable : variables)
        {
            m_Tree.WriteFile(variable, std::string(second.m_Counts) + "\n");
        }
        EXPECT_EQ(second.m_Reading, collector.GetAmbientTemp());
        EXPECT_EQ(second.m_Reading, collector.GetPA1Temp());
        EXPECT_EQ(second.m_Reading, collector.GetPA2Temp());
        EXPECT_EQ(second.m_Hot, collector.Thresholds().IsAmbientHot());
        // The first amplifier found hot stops them both.
        EXPECT_EQ(second.m_Hot, collector.Thresholds().IsPAHot(1));
        EXPECT_EQ(second.m_Maximum, collector.GetMaxTemp());
        EXPECT_EQ(second.m_Minimum, collector.GetMinTemp());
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

}
