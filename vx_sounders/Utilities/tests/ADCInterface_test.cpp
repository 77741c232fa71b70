// Board ADC readings from value files of counts in a temporary tree, and the
// TWL6030 supply voltage through a simulated device answering its ioctl.

#include "ADCInterface.h"
#include "EventSpell.h"
#include "SimulatedDeviceFactory.h"
#include "TestSupport.h"
#include "Twl6030Gpadc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const char* const TWL6030_PATH = "/dev/twl6030-gpadc";

class ADCInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Tree.MakeDir("adc");
        for (const char* variable : {"INPUT_CURRENT_ADC_FILE", "AMBIENT_TEMP_ADC_FILE", "WATER_TEMP_ADC_FILE",
                                     "BATTERY_VOLTS_ADC_FILE", "XDCR_SENSE_ADC_FILE", "PA1_TEMP_ADC_FILE",
                                     "PA2_TEMP_ADC_FILE"})
        {
            m_Env.Set(variable, m_Tree.Path(std::string("adc/") + variable));
        }
    }

    // Counts (or any text) into the value file of Variable.
    void Write(const std::string& Variable, const std::string& Text) { m_Tree.WriteFile("adc/" + Variable, Text); }
    void Counts(const std::string& Variable, int Counts) { Write(Variable, std::to_string(Counts) + "\n"); }

    std::unique_ptr<CADCInterface> Make(const char* Model)
    {
        m_Env.SetProductOrUnknown(Model);
        return std::unique_ptr<CADCInterface>(new CADCInterface(&m_Factory));
    }

    // A TWL6030 device at TWL6030_PATH answering with Counts on the battery channel.
    std::shared_ptr<vxtest::SimulatedDevice> AddTwl6030(uint16_t Counts)
    {
        m_Gpadc.SetCounts(CADCInterface::TWL6030_BATTERY_CHANNEL, Counts);
        auto device = std::make_shared<vxtest::SimulatedDevice>(
            [this](unsigned long Request, int* Argument) { return m_Gpadc.Answer(Request, Argument); });
        m_Factory.AddDevice(TWL6030_PATH, device);
        m_Env.Set("BATTERY_VOLTS_ADC_FILE", TWL6030_PATH);
        return device;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    CTwl6030Gpadc m_Gpadc;
};

enum Sensor_T
{
    CURRENT,
    AMBIENT,
    WATER,
    BATTERY,
    PA1,
    PA2
};

const char* VariableOf(Sensor_T Sensor)
{
    static const char* const names[] = {"INPUT_CURRENT_ADC_FILE", "AMBIENT_TEMP_ADC_FILE", "WATER_TEMP_ADC_FILE",
                                        "BATTERY_VOLTS_ADC_FILE", "PA1_TEMP_ADC_FILE",     "PA2_TEMP_ADC_FILE"};
    return names[Sensor];
}

int Read(CADCInterface& Adc, Sensor_T Sensor)
{
    switch (Sensor)
    {
    case CURRENT: return Adc.ReadInputCurrent();
    case AMBIENT: return Adc.ReadAmbientTemp();
    case WATER: return Adc.ReadWaterTemp();
    case BATTERY: return Adc.ReadBatteryVolts();
    case PA1: return Adc.ReadPATemp(1);
    case PA2: return Adc.ReadPATemp(2);
    }
    return 0;
}

struct ConversionCase_T
{
    const char* m_Model;  // null: a product that matches no model
    Sensor_T m_Sensor;
    int m_Counts;
    int m_Expected;       // first reading of a new object
};

TEST_F(ADCInterfaceTest, FirstReadingOfEachSensorPerProductGroup)
{
    const ConversionCase_T cases[] = {
        // input current: 216 / 4095 per count on the VX group, none elsewhere
        {"PRODUCT_ID_VX370", CURRENT, 2048, 108},
        {"PRODUCT_ID_VX570", CURRENT, 4095, 216},
        {"PRODUCT_ID_VX100", CURRENT, 2048, 65535},
        {"PRODUCT_ID_Jn68", CURRENT, 2048, 65535},
        // linear ambient and amplifier sensors of the VX group
        {"PRODUCT_ID_VX370", AMBIENT, 1000, 4937},
        {"PRODUCT_ID_VX470", AMBIENT, 264, -3689},
        {"PRODUCT_ID_VX470", AMBIENT, 1800, 14314},
        {"PRODUCT_ID_VX370", PA1, 1000, 4937},
        {"PRODUCT_ID_VX570", PA2, 579, 2},
        {"PRODUCT_ID_VX100", PA1, 1000, -32768},
        // ambient thermistor of the thermistor group
        {"PRODUCT_ID_VX100", AMBIENT, 2048, 3028},
        {"PRODUCT_ID_LUMEKO4tr", AMBIENT, 1000, 5782},
        {"PRODUCT_ID_Skelda", AMBIENT, 3000, 721},
        {"PRODUCT_ID_Jn98", AMBIENT, 2048, -32768},
        {nullptr, AMBIENT, 2048, -32768},
        // water: Steinhart-Hart on the VX group, thermistor elsewhere
        {"PRODUCT_ID_VX370", WATER, 2048, 2501},
        {"PRODUCT_ID_VX570", WATER, 1000, 5296},
        {"PRODUCT_ID_VX470", WATER, 3972, -3939},
        {"PRODUCT_ID_VX100", WATER, 2048, 2632},
        {"PRODUCT_ID_VX200", WATER, 3900, -4969},
        {"PRODUCT_ID_Skelda7", WATER, 1000, 5731},
        {"PRODUCT_ID_Jn128", WATER, 2048, -32768},
        // counts where the curve has no finite value: the no-sensor reading
        {"PRODUCT_ID_VX100", WATER, 4095, -32768},
        {"PRODUCT_ID_VX100", AMBIENT, 4095, -32768},
        {"PRODUCT_ID_VX370", WATER, 4095, -32768},
        {"PRODUCT_ID_VX100", WATER, 100, -32768},
        {"PRODUCT_ID_LUMEKO4tr", AMBIENT, 183, -32768},
        // supply voltage: 1000 / 4095 per count times 18, 45 or 36
        {"PRODUCT_ID_LUMEKO4tr", BATTERY, 4095, 18000},
        {"PRODUCT_ID_Skelda", BATTERY, 2048, 9002},
        {"PRODUCT_ID_VX370", BATTERY, 4095, 45000},
        {"PRODUCT_ID_VX100", BATTERY, 4095, 36000},
        {"PRODUCT_ID_Jn68", BATTERY, 2048, 18004},
    };
    for (const ConversionCase_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Model != nullptr ? c.m_Model : "unknown") + " " + VariableOf(c.m_Sensor) + " " +
                     std::to_string(c.m_Counts));
        Counts(VariableOf(c.m_Sensor), c.m_Counts);
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        EXPECT_EQ(c.m_Expected, Read(*adc, c.m_Sensor));
    }
}

struct SmoothingCase_T
{
    const char* m_Model;
    Sensor_T m_Sensor;
    std::vector<int> m_Counts;    // one file content per call
    std::vector<int> m_Expected;  // (new + 5 x previous) / 6, previous with its fraction
};

TEST_F(ADCInterfaceTest, SmoothingSequences)
{
    const SmoothingCase_T cases[] = {
        {"PRODUCT_ID_VX370", CURRENT, {2048, 0, 0}, {108, 90, 75}},
        // 4937, then (4351 + 5 x 4937) / 6 = 4839.3, then (4937 + 5 x 4839.3) / 6 = 4855.6
        {"PRODUCT_ID_VX370", AMBIENT, {1000, 950, 1000}, {4937, 4839, 4855}},
        {"PRODUCT_ID_VX470", PA2, {1000, 950, 1000}, {4937, 4839, 4855}},
        {"PRODUCT_ID_VX370", WATER, {2048, 2048, 2048}, {2501, 2501, 2501}},
        {"PRODUCT_ID_VX100", BATTERY, {4095, 0}, {36000, 30000}},
        // no-sensor readings pass through and leave the average alone
        {"PRODUCT_ID_VX100", WATER, {2048, 4095, 100, 2048}, {2632, -32768, -32768, 2632}},
        // so do readings no sensor gives in service (a rail, a count no
        // 12-bit converter gives, a thermistor open or shorted): smoothed,
        // 5000 counts would read as 6645, 0 as -6784 and 4094 as -155.60
        {"PRODUCT_ID_VX370", AMBIENT, {700, 5000, 65535, 4095, 0, 700}, {1421, -32768, -32768, -32768, -32768, 1421}},
        {"PRODUCT_ID_VX570", PA1, {4096, 700, 4096, 750}, {-32768, 1421, -32768, 1518}},
        {"PRODUCT_ID_VX100", AMBIENT, {368, 4094, 4090, 190, 368}, {9503, -32768, -32768, -32768, 9503}},
        {"PRODUCT_ID_VX370", WATER, {4095, 2048, 0}, {-32768, 2501, -32768}},
        // unsmoothed products
        {"PRODUCT_ID_Jn78", AMBIENT, {1000, 2000}, {-32768, -32768}},
    };
    for (const SmoothingCase_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Model) + " " + VariableOf(c.m_Sensor));
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        ASSERT_EQ(c.m_Counts.size(), c.m_Expected.size());
        for (size_t i = 0; i < c.m_Counts.size(); ++i)
        {
            Counts(VariableOf(c.m_Sensor), c.m_Counts[i]);
            EXPECT_EQ(c.m_Expected[i], Read(*adc, c.m_Sensor)) << "call " << i;
        }
    }
}

TEST_F(ADCInterfaceTest, SenseResistorIsNotSmoothed)
{
    struct Case_T
    {
        const char* m_Model;
        int m_Counts;
        double m_KiloOhms;
    };
    const Case_T cases[] = {
        {"PRODUCT_ID_VX370", 0, -0.02},   {"PRODUCT_ID_VX370", 2048, 4.682296042989742},
        {"PRODUCT_ID_VX370", 4095, 0.0},  {"PRODUCT_ID_VX570", 5000, 0.0},
        {"PRODUCT_ID_VX100", 0, -0.47},   {"PRODUCT_ID_VX100", 2048, 9.534885197850514},
        {nullptr, 4095, 0.0},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Model != nullptr ? c.m_Model : "unknown") + " " + std::to_string(c.m_Counts));
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        Counts("XDCR_SENSE_ADC_FILE", 1000);
        adc->ReadXdcrSense();
        Counts("XDCR_SENSE_ADC_FILE", c.m_Counts);
        EXPECT_NEAR(c.m_KiloOhms, adc->ReadXdcrSense(), 1e-9);
    }
}

TEST_F(ADCInterfaceTest, ReadAdcFileTakesOneBoundedNumber)
{
    struct Case_T
    {
        const char* m_Text;
        unsigned short m_Counts;
    };
    const Case_T cases[] = {
        {"1234\n", 1234}, {"  77 ", 77}, {"0", 0},         {"65535", 65535},     {"65536", 0},
        {"-5", 0},        {"abc", 0},    {"", 0},          {"4095junk", 0},      {"12345678901", 0},
        {"000004095\n", 4095},
    };
    std::unique_ptr<CADCInterface> adc = Make("PRODUCT_ID_VX370");
    const std::string path = m_Tree.Path("adc/value");
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        m_Tree.WriteFile("adc/value", c.m_Text);
        unsigned short counts = 999;
        EXPECT_EQ(0, adc->ReadAdcFile(path.c_str(), &counts));
        EXPECT_EQ(c.m_Counts, counts);
    }
    unsigned short counts = 999;
    EXPECT_EQ(ENOENT, adc->ReadAdcFile(m_Tree.Path("adc/missing").c_str(), &counts));
    EXPECT_EQ(0, counts);
}

// A file that cannot be opened, read or parsed is no reading: the sensor's
// no-reading value, the running average kept as it was (the next good
// reading averages with the one before the fault), one log line per
// episode.
TEST_F(ADCInterfaceTest, AnUnreadableFileIsNoReadingAndLeavesTheAverageAlone)
{
    struct Fault_T
    {
        const char* m_Name;
        std::function<void(const std::string&)> m_Make;  // given the variable
    };
    const Fault_T faults[] = {
        {"missing", [this](const std::string& V) { ::unlink(m_Tree.Path("adc/" + V).c_str()); }},
        {"empty", [this](const std::string& V) { Write(V, ""); }},
        {"not a number", [this](const std::string& V) { Write(V, "abc\n"); }},
        {"number with trailing text", [this](const std::string& V) { Write(V, "1000x\n"); }},
        {"directory", [this](const std::string& V) {
             ::unlink(m_Tree.Path("adc/" + V).c_str());
             m_Tree.MakeDir("adc/" + V);
         }},
    };
    struct Sensor_Row_T
    {
        const char* m_Model;
        Sensor_T m_Sensor;
        int m_Absent;
        // readings of 1000 counts, then 0 counts, then the fault, then 1000 counts
        int m_First;
        int m_Second;
        int m_AfterFault;
    };
    const Sensor_Row_T sensors[] = {
        {"PRODUCT_ID_VX370", CURRENT, 65535, 52, 43, 44},
        // 4937; at 950 counts (4351 + 5 x 4937) / 6 = 4839.3; (4937 + 5 x 4839.3) / 6 = 4855.6
        {"PRODUCT_ID_VX370", AMBIENT, -32768, 4937, 4839, 4855},
        {"PRODUCT_ID_VX100", AMBIENT, -32768, 5782, 5782, 5782},
        {"PRODUCT_ID_VX370", PA1, -32768, 4937, 4839, 4855},
        {"PRODUCT_ID_VX570", PA2, -32768, 4937, 4839, 4855},
        {"PRODUCT_ID_VX570", WATER, -32768, 5296, 5296, 5296},
        {"PRODUCT_ID_VX370", BATTERY, 65535, 10989, 9157, 9462},
    };
    // A fault's spell ends once its file has read well for a while: a
    // second after the first good read, at the next.
    int64_t nowMs = 0;
    m_Factory.GetEventSpell()->SetRule(CFailureSpell::Rule_T{1000, 60000, 100}, [&nowMs] { return nowMs; });
    for (const Sensor_Row_T& sensor : sensors)
    {
        for (const Fault_T& fault : faults)
        {
            SCOPED_TRACE(std::string(sensor.m_Model) + " " + VariableOf(sensor.m_Sensor) + " " + fault.m_Name);
            m_Factory.ClearEvents();
            std::unique_ptr<CADCInterface> adc = Make(sensor.m_Model);
            const std::string variable = VariableOf(sensor.m_Sensor);
            // The second good reading: 0 counts for current and supply, 950
            // for a linear sensor (0 counts is a rail, no reading; 700 a
            // step no sensor makes in a second), 1000 again for the
            // thermistors.
            const bool linear = std::string(sensor.m_Model) != "PRODUCT_ID_VX100" &&
                                (sensor.m_Sensor == AMBIENT || sensor.m_Sensor == PA1 || sensor.m_Sensor == PA2);
            const bool thermistor = sensor.m_Sensor == WATER || std::string(sensor.m_Model) == "PRODUCT_ID_VX100";
            Counts(variable, 1000);
            EXPECT_EQ(sensor.m_First, Read(*adc, sensor.m_Sensor));
            Counts(variable, linear ? 950 : thermistor ? 1000 : 0);
            EXPECT_EQ(sensor.m_Second, Read(*adc, sensor.m_Sensor));
            fault.m_Make(variable);
            for (int call = 0; call < 3; ++call)
            {
                EXPECT_EQ(sensor.m_Absent, Read(*adc, sensor.m_Sensor)) << "call " << call;
            }
            ::rmdir(m_Tree.Path("adc/" + variable).c_str());
            Counts(variable, 1000);
            EXPECT_EQ(sensor.m_AfterFault, Read(*adc, sensor.m_Sensor));
            nowMs += 1000;
            Read(*adc, sensor.m_Sensor);
            // Said when the fault began, and with its count when it ended.
            const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
            ASSERT_EQ(2u, events.size());
            for (const vxtest::RecordedEvent& event : events)
            {
                EXPECT_EQ(6, event.Level);
                EXPECT_EQ("CADCInterface::ReadAdcFile", event.Function);
                EXPECT_NE(std::string::npos, event.Text.find(m_Tree.Path("adc/" + variable)));
                EXPECT_NE(std::string::npos, event.Text.find("the sensor reads as absent")) << event.Text;
            }
            EXPECT_EQ(0, events[1].Code);
            EXPECT_NE(std::string::npos, events[1].Text.find(": failed 3 times (")) << events[1].Text;
        }
    }
    // A later episode is reported again.
    m_Factory.ClearEvents();
    std::unique_ptr<CADCInterface> adc = Make("PRODUCT_ID_VX370");
    for (int episode = 0; episode < 2; ++episode)
    {
        Write("AMBIENT_TEMP_ADC_FILE", "");
        EXPECT_EQ(-32768, adc->ReadAmbientTemp());
        EXPECT_EQ(-32768, adc->ReadAmbientTemp());
        Counts("AMBIENT_TEMP_ADC_FILE", 1000);
        EXPECT_EQ(4937, adc->ReadAmbientTemp());
        nowMs += 1000;
        adc->ReadAmbientTemp();
    }
    // Each episode: its first line, and its count once it has read well
    // for a while.
    EXPECT_EQ(4u, m_Factory.Events().size());
    // No supply-voltage variable at all is normal: no reading, no line.
    m_Factory.ClearEvents();
    m_Env.Unset("BATTERY_VOLTS_ADC_FILE");
    EXPECT_EQ(65535, adc->ReadBatteryVolts());
    EXPECT_TRUE(m_Factory.Events().empty());
    // ReadAdcFile itself still gives the file's code and 0 counts.
    unsigned short counts = 999;
    Write("AMBIENT_TEMP_ADC_FILE", "abc");
    EXPECT_EQ(0, adc->ReadAdcFile(m_Tree.Path("adc/AMBIENT_TEMP_ADC_FILE").c_str(), &counts));
    EXPECT_EQ(0, counts);
}

// Readings beyond their 16-bit field are no reading, never taken modulo
// 2^16 into a small plausible value.
TEST_F(ADCInterfaceTest, ReadingsPastTheirFieldAreNeverWrappedIntoPlausibleOnes)
{
    const ConversionCase_T cases[] = {
        // (4095 x 3 / 4095 - 0.424) x 16000 = 41216: was -24320
        {"PRODUCT_ID_VX370", AMBIENT, 4095, -32768},
        {"PRODUCT_ID_VX570", PA1, 3500, -32768},
        {"PRODUCT_ID_VX370", AMBIENT, 3374, -32768},
        // 6000 x 1000 / 4095 x 45 = 65934: was 398
        {"PRODUCT_ID_VX370", BATTERY, 6000, 65535},
        {"PRODUCT_ID_VX100", BATTERY, 65535, 65535},
        {"PRODUCT_ID_VX370", BATTERY, 5000, 54945},
    };
    for (const ConversionCase_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Model) + " " + VariableOf(c.m_Sensor) + " " + std::to_string(c.m_Counts));
        Counts(VariableOf(c.m_Sensor), c.m_Counts);
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        EXPECT_EQ(c.m_Expected, Read(*adc, c.m_Sensor));
    }
}

// Each temperature sensor's two ends: a thermistor near open (high counts:
// a deep frost) or near short (low counts: far above any heat the unit
// survives), a linear sensor at either rail. Out of service they are no
// reading; the last counts in service on each side still read.
TEST_F(ADCInterfaceTest, ReadingsASensorDoesNotGiveInServiceAreNoReading)
{
    const ConversionCase_T cases[] = {
        // ambient thermistor: 4094 and 4090 counts -155.60 and -119.81 degC,
        // 4000 -53.86 but near open by its counts (above 3972, -47.95);
        // 201 148.73; 200 150.07, 185 208.43
        {"PRODUCT_ID_VX100", AMBIENT, 4094, -32768}, {"PRODUCT_ID_VX100", AMBIENT, 4090, -32768},
        {"PRODUCT_ID_VX100", AMBIENT, 4000, -32768}, {"PRODUCT_ID_VX100", AMBIENT, 3973, -32768},
        {"PRODUCT_ID_VX100", AMBIENT, 3972, -4795},
        {"PRODUCT_ID_VX100", AMBIENT, 201, 14873},   {"PRODUCT_ID_VX100", AMBIENT, 200, -32768},
        {"PRODUCT_ID_VX100", AMBIENT, 185, -32768},  {"PRODUCT_ID_VX200", AMBIENT, 4094, -32768},
        // water thermistor: 3950 -57.44, 3900 -49.70; 210 148.99, 200 161.09
        {"PRODUCT_ID_VX100", WATER, 3950, -32768},   {"PRODUCT_ID_VX100", WATER, 3900, -4969},
        {"PRODUCT_ID_VX100", WATER, 210, 14899},     {"PRODUCT_ID_VX100", WATER, 200, -32768},
        // Steinhart-Hart water sensor, near open or short by its counts
        // beyond 3972 (-39.39) and below 123 (129.99): 4050 would read
        // -54.09, 100 138.88
        {"PRODUCT_ID_VX370", WATER, 4050, -32768},   {"PRODUCT_ID_VX370", WATER, 3973, -32768},
        {"PRODUCT_ID_VX370", WATER, 3972, -3939},    {"PRODUCT_ID_VX370", WATER, 123, 12999},
        {"PRODUCT_ID_VX370", WATER, 122, -32768},    {"PRODUCT_ID_VX370", WATER, 100, -32768},
        // linear sensors: 0 counts -67.84, 264 -36.89; 1858 149.95, 1859 150.06
        {"PRODUCT_ID_VX370", AMBIENT, 0, -32768},    {"PRODUCT_ID_VX370", AMBIENT, 264, -3689},
        {"PRODUCT_ID_VX370", AMBIENT, 1858, 14994},  {"PRODUCT_ID_VX370", AMBIENT, 1859, -32768},
        {"PRODUCT_ID_VX470", PA1, 0, -32768},        {"PRODUCT_ID_VX570", PA2, 4095, -32768},
    };
    for (const ConversionCase_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Model) + " " + VariableOf(c.m_Sensor) + " " + std::to_string(c.m_Counts));
        Counts(VariableOf(c.m_Sensor), c.m_Counts);
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        EXPECT_EQ(c.m_Expected, Read(*adc, c.m_Sensor));
    }
}

// A heat-stop sensor's reading further from the last one taken than the
// sensor moves in a second (10 degC) is no reading until three in a row
// agree; then the average starts again from it. A glitch, or two, at 95
// degC neither clears nor sets anything; a move the readings keep is
// followed; a thermistor near open never agrees, however long it stays.
TEST_F(ADCInterfaceTest, AHeatStopSensorsStepIsHeldUntilTheNextReadingsAgree)
{
    const SmoothingCase_T cases[] = {
        // 368 counts 95.03 degC, 2048 30.28, 3972 -47.95, 4000 near open
        {"PRODUCT_ID_VX100", AMBIENT, {368, 2048, 368}, {9503, -32768, 9503}},
        {"PRODUCT_ID_VX100", AMBIENT, {368, 2048, 2048, 368}, {9503, -32768, -32768, 9503}},
        {"PRODUCT_ID_VX100", AMBIENT, {368, 2048, 3972, 2048, 368}, {9503, -32768, -32768, -32768, 9503}},
        {"PRODUCT_ID_VX100", AMBIENT, {368, 2048, 2048, 2048, 2048}, {9503, -32768, -32768, 3028, 3028}},
        {"PRODUCT_ID_VX100", AMBIENT, {368, 4000, 4000, 4000, 4000, 368}, {9503, -32768, -32768, -32768, -32768, 9503}},
        // linear: 835 counts 30.03 degC, 1688 130.02, 750 20.07; a move of
        // 5.86 degC a second is followed through the average
        {"PRODUCT_ID_VX370", AMBIENT, {835, 1688, 1688, 1688}, {3003, -32768, -32768, 13002}},
        {"PRODUCT_ID_VX570", PA1, {700, 750, 700}, {1421, 1518, 1502}},
        {"PRODUCT_ID_VX470", PA2, {1688, 835, 1688, 835}, {13002, -32768, 13002, -32768}},
    };
    for (const SmoothingCase_T& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Model) + " " + VariableOf(c.m_Sensor));
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        ASSERT_EQ(c.m_Counts.size(), c.m_Expected.size());
        std::string seen;
        for (size_t i = 0; i < c.m_Counts.size(); ++i)
        {
            Counts(VariableOf(c.m_Sensor), c.m_Counts[i]);
            seen += std::to_string(Read(*adc, c.m_Sensor)) + " ";
        }
        std::string expected;
        for (int value : c.m_Expected)
        {
            expected += std::to_string(value) + " ";
        }
        EXPECT_EQ(expected, seen);
    }
}

// A sensor out of service is said once while it stays so, whichever end
// it reads, with the file and its counts.
TEST_F(ADCInterfaceTest, ASensorOutOfServiceIsSaidOnceASpell)
{
    std::unique_ptr<CADCInterface> adc = Make("PRODUCT_ID_VX100");
    m_Factory.ClearEvents();
    for (int counts : {4094, 4094, 190, 4090})
    {
        Counts("AMBIENT_TEMP_ADC_FILE", counts);
        EXPECT_EQ(-32768, adc->ReadAmbientTemp());
    }
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(m_Tree.Path("adc/AMBIENT_TEMP_ADC_FILE") +
                  " reads 4094 counts, which the sensor does not give in service (open or shorted); no reading until "
                  "it does",
              events[0].Text);
    EXPECT_EQ("CADCInterface::ReadAdcFile", events[0].Function);
}

TEST_F(ADCInterfaceTest, UnsetVariableGivesTheNoSensorValueWithOneLogLine)
{
    std::unique_ptr<CADCInterface> adc = Make("PRODUCT_ID_VX370");
    for (const char* variable : {"INPUT_CURRENT_ADC_FILE", "AMBIENT_TEMP_ADC_FILE", "WATER_TEMP_ADC_FILE",
                                 "XDCR_SENSE_ADC_FILE", "PA1_TEMP_ADC_FILE", "PA2_TEMP_ADC_FILE"})
    {
        m_Env.Unset(variable);
    }
    for (int pass = 0; pass < 3; ++pass)
    {
        EXPECT_EQ(65535, adc->ReadInputCurrent());
        EXPECT_EQ(-32768, adc->ReadAmbientTemp());
        EXPECT_EQ(-32768, adc->ReadWaterTemp());
        EXPECT_EQ(-32768, adc->ReadPATemp(1));
        EXPECT_EQ(-32768, adc->ReadPATemp(2));
        EXPECT_EQ(0.0, adc->ReadXdcrSense());
    }
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(6u, events.size());
    EXPECT_EQ("INPUT_CURRENT_ADC_FILE is not set; the sensor reads as absent", events[0].Text);
    EXPECT_EQ("XDCR_SENSE_ADC_FILE is not set; the sensor reads as absent", events[5].Text);
    for (const vxtest::RecordedEvent& event : events)
    {
        EXPECT_EQ(6, event.Level);
        EXPECT_EQ("CADCInterface::ReadAdcFile", event.Function);
    }
    // once set, the sensor reads again
    m_Env.Set("AMBIENT_TEMP_ADC_FILE", m_Tree.Path("adc/ambient"));
    Counts("../adc/ambient", 1000);
    EXPECT_EQ(4937, adc->ReadAmbientTemp());
}

TEST_F(ADCInterfaceTest, Twl6030SupplyVoltageThroughTheDeviceIoctl)
{
    struct Case_T
    {
        const char* m_Model;
        uint16_t m_Counts;
        unsigned short m_Expected;
    };
    const Case_T cases[] = {
        {"PRODUCT_ID_VX370", 800, 17280},     // 800 x 0.5333 x 40.5
        {"PRODUCT_ID_Skelda", 800, 10154},    // 800 x 0.5333 x 23.8
        {"PRODUCT_ID_Jn78", 800, 10154},      {"PRODUCT_ID_Jn98", 800, 17280},
        {"PRODUCT_ID_LUMEKO4pro", 0, 0},      {"PRODUCT_ID_VX100", 3000, 64800},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_Model);
        std::shared_ptr<vxtest::SimulatedDevice> device = AddTwl6030(c.m_Counts);
        std::unique_ptr<CADCInterface> adc = Make(c.m_Model);
        EXPECT_EQ(c.m_Expected, adc->ReadBatteryVolts());
        EXPECT_EQ(1, device->Opens());
        EXPECT_EQ(1, device->Closes());
        EXPECT_EQ(O_RDWR | OSS_DEVICE_ONLY, device->LastOpenFlags());
        EXPECT_EQ(std::vector<unsigned long>{0x6000}, device->Requests());
    }
}

TEST_F(ADCInterfaceTest, Twl6030DescriptorZeroIsAnOpenAndFailuresReadAsNoReading)
{
    std::shared_ptr<vxtest::SimulatedDevice> device = AddTwl6030(800);
    std::unique_ptr<CADCInterface> adc = Make("PRODUCT_ID_VX370");

    device->SetDescriptor(0);
    EXPECT_EQ(17280, adc->ReadBatteryVolts());

    m_Gpadc.SetFailing(true);
    EXPECT_EQ(65535, adc->ReadBatteryVolts());
    m_Gpadc.SetFailing(false);

    device->SetOpenError(ENOENT);
    EXPECT_EQ(65535, adc->ReadBatteryVolts());
    device->SetOpenError(0);

    // neither failure entered the average: 17280 twice stays 17280
    EXPECT_EQ(17280, adc->ReadBatteryVolts());
    EXPECT_EQ(3, device->Opens());
    EXPECT_EQ(3, device->Closes());

    short raw = -1;
    EXPECT_EQ(0, CADCInterface::ReadTwl6030Channel(&m_Factory, TWL6030_PATH, 2, &raw));
    EXPECT_EQ(800, raw);
    EXPECT_EQ(-101, CADCInterface::ReadTwl6030Channel(&m_Factory, TWL6030_PATH, 5, &raw));
    EXPECT_EQ(0, raw);
}

TEST(ADCInterfaceStatic, Twl6030PathsAndThermistorRatio)
{
    EXPECT_TRUE(CADCInterface::IsTwl6030Device("/dev/twl6030-gpadc"));
    EXPECT_TRUE(CADCInterface::IsTwl6030Device("/sys/twl6030/x"));
    EXPECT_FALSE(CADCInterface::IsTwl6030Device("/sys/adc/in_voltage2_raw"));
    EXPECT_FALSE(CADCInterface::IsTwl6030Device(nullptr));

    struct Case_T
    {
        double m_KiloOhms;
        short m_Expected;
    };
    // A ratio over a reference of 0 (infinite) is no reading, where the
    // 16-bit wrap made it 0.00 degrees; a vanishing one is held at the top.
    const Case_T cases[] = {{9.5349, 2632},
                            {1.0, 8270},
                            {0.0, -32768},
                            {-1.0, -32768},
                            {std::numeric_limits<double>::infinity(), -32768},
                            {std::numeric_limits<double>::quiet_NaN(), -32768},
                            {1e-300, 32767}};
    for (const Case_T& c : cases)
    {
        EXPECT_EQ(c.m_Expected, CADCInterface::ConvertThermistorRatioToTemp(c.m_KiloOhms)) << c.m_KiloOhms;
    }
    EXPECT_EQ(2000, CADCInterface::Ratio(1.0, 2.0, 4.0));
    EXPECT_EQ(-32768, CADCInterface::SteinhartHartTemp(0.0));
}

TEST_F(ADCInterfaceTest, LogReadingLine)
{
    std::unique_ptr<CADCInterface> adc = Make("PRODUCT_ID_VX370");
    adc->LogReading("Water ", 2048, 25.01);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ(0, events[0].Code);
    EXPECT_EQ("CADCInterface::LogReading", events[0].Function);
    EXPECT_EQ("Water 25.010000 Counts Are 2048", events[0].Text);
}

}
