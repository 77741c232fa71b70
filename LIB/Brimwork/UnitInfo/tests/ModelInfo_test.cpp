// Model identification over fake platform devices, emulation, versions and
// serial ports.

#include "ModelInfo.h"
#include "UnitTreeFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// Maps an attribute name to its text. Values normally end in a newline, and that newline counts:
// the row whose product_id is VX100 without one is expected to end up unidentified.
typedef std::map<std::string, std::string> Attributes_T;

// Google Test builds a new fixture object for each test, so m_Unit exists before the test body
// starts. A test fills m_Unit first and constructs CModelInfo afterwards, because the expected
// values are read from its fields straight after construction.
class ModelInfoTest : public ::testing::Test
{
protected:
    unittest::UnitTree m_Unit;
};

// One row of the identification table: the first members describe the fake unit, the last four
// integers are what CModelInfo must report for it.
struct Identification_T
{
    const char* m_Case;
    const char* m_DeviceName;  // null: no platform device
    Attributes_T m_Attributes;
    std::vector<std::string> m_Interfaces;
    const char* m_Strap;       // ZI345 strap reading; null: no file
    const char* m_CommandLine; // kernel command line; null: none
    // 255 stands for a unit that could not be identified. The rows with 255 still expect a usable
    // model, 40 on platform 3.
    int m_HardwareModel;
    // Equals m_HardwareModel in the identified rows, since no row asks for emulation; the two
    // differ only where the hardware type is 255.
    int m_Model;
    int m_Platform;
    // The rows expect 1 with a 500W Sounder module and 2 with a Tiderun module. The Skelda row
    // expects 2 with no module_id at all, but with eth0 present.
    int m_SounderType;
};

TEST_F(ModelInfoTest, IdentifiesTheModelFromThePlatformDevice)
{
    // The ZI345 rows pin the edges of the strap ranges: 64 and 361 both give model 63, 362 gives
    // 62 and 866 gives 61. Just outside, 63 and 867 fall back to 255, as do a missing strap file
    // and the text 4x0, which is not a plain number. The two Tz95 rows differ only in the
    // orientation on the kernel command line, which selects 47 or 48.
    const Identification_T cases[] = {
        {"Jn6 Tiderun wlan0", "quarro", {{"product_id", "Jn6\n"}, {"module_id", "Tiderun\n"}}, {"wlan0"}, nullptr,
         nullptr, 23, 23, 8, 2},
        {"Jn6 alone", "quarro", {{"product_id", "Jn6\n"}}, {}, nullptr, nullptr, 18, 18, 8, 0},
        {"Jn7 500W", "quarro", {{"product_id", "Jn7\n"}, {"module_id", "500W Sounder\n"}}, {}, nullptr, nullptr, 25,
         25, 8, 1},
        {"K7 500W", "quarro", {{"product_id", "K7\n"}, {"module_id", "500W Sounder\n"}}, {}, nullptr, nullptr, 41, 41,
         3, 1},
        {"HX7 Tiderun", "quarro", {{"product_id", "HX7\n"}, {"module_id", "Tiderun\n"}}, {}, nullptr, nullptr, 72, 72,
         11, 2},
        {"Skelda", "skelda", {{"product_id", "Skelda\n"}}, {"eth0"}, nullptr, nullptr, 55, 55, 9, 2},
        {"Lumeko5m", "skelda", {{"product_id", "Lumeko5m\n"}}, {}, nullptr, nullptr, 67, 67, 9, 0},
        {"Tz95 upright", "quarro", {{"product_id", "Tz95\n"}}, {}, nullptr, "console=ttyO2 velmont.orientation=1\n",
         47, 47, 12, 0},
        {"Tz95 inverted", "quarro", {{"product_id", "Tz95\n"}}, {}, nullptr, "console=ttyO2 velmont.orientation=2\n",
         48, 48, 12, 0},
        {"ZI345 63", "quarro", {{"product_id", "ZI345\n"}}, {}, "64\n", nullptr, 63, 63, 10, 0},
        {"ZI345 361", "quarro", {{"product_id", "ZI345\n"}}, {}, "361\n", nullptr, 63, 63, 10, 0},
        {"ZI345 362", "quarro", {{"product_id", "ZI345\n"}}, {}, "362\n", nullptr, 62, 62, 10, 0},
        {"ZI345 866", "quarro", {{"product_id", "ZI345\n"}}, {}, "866\n", nullptr, 61, 61, 10, 0},
        {"ZI345 867", "quarro", {{"product_id", "ZI345\n"}}, {}, "867\n", nullptr, 255, 40, 3, 0},
        {"ZI345 63 below", "quarro", {{"product_id", "ZI345\n"}}, {}, "63\n", nullptr, 255, 40, 3, 0},
        {"ZI345 no strap", "quarro", {{"product_id", "ZI345\n"}}, {}, nullptr, nullptr, 255, 40, 3, 0},
        {"ZI345 strap text", "quarro", {{"product_id", "ZI345\n"}}, {}, "4x0\n", nullptr, 255, 40, 3, 0},
        {"unknown product", "quarro", {{"product_id", "Qx9\n"}}, {}, nullptr, nullptr, 255, 40, 3, 0},
        {"product without newline", "quarro", {{"product_id", "VX100"}}, {}, nullptr, nullptr, 255, 40, 3, 0},
        {"no device", nullptr, {}, {}, nullptr, nullptr, 255, 40, 3, 0},
    };
    for (const Identification_T& c : cases)
    {
        // Each case in a child: one unit tree per identification.
        const int failures = vxtest::RunInChild([&c] {
            // This tree belongs to the child and is separate from the fixture's m_Unit, so nothing
            // from an earlier row can feed into this identification.
            unittest::UnitTree unit;
            if (c.m_DeviceName != nullptr)
            {
                unit.Device(c.m_Attributes, c.m_DeviceName);
            }
            // Called for every row, even with an empty list, unlike the inputs below, which are
            // left out when null.
            unit.Interfaces(c.m_Interfaces);
            // Leaving the file out is a case of its own: a missing strap and an unreadable strap
            // value are separate rows with the same expected fallback.
            if (c.m_Strap != nullptr)
            {
                unit.File("sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/in_voltage1_raw", c.m_Strap);
            }
            if (c.m_CommandLine != nullptr)
            {
                unit.File("proc/cmdline", c.m_CommandLine);
            }
            // Identification happens during construction, so the device, interfaces, strap and
            // command line all have to be in place by now.
            CModelInfo model;
            // Counts mismatches, because the child hands back only a number. Each comparison below
            // adds 1 when it fails and 0 when it holds.
            int wrong = 0;
            wrong += model.m_HardwareModelType != c.m_HardwareModel;
            wrong += model.m_ModelType != c.m_Model;
            wrong += model.m_Platform != c.m_Platform;
            wrong += model.m_SounderType != c.m_SounderType;
            // An unidentified unit must also say so in the log and take the name k7, so that the
            // fallback can be told from a real match.
            if (c.m_HardwareModel == 255)
            {
                wrong += !osstest::LogCapture::Contains("Unable to determine unit type, assuming we are an k7");
                wrong += model.m_ModelName != "k7";
            }
            // The Skelda row puts eth0 in the tree, yet m_HasEthernet must still be false on
            // platform 9; a true value adds 1 to the count.
            if (c.m_Platform == 9)
            {
                wrong += model.m_HasEthernet;
            }
            return wrong;
        });
        // The count does not tell which field differed, only how many did; the case name
        // identifies the row.
        EXPECT_EQ(0, failures) << c.m_Case;
    }
}

TEST_F(ModelInfoTest, HardwareAttributesOfThePlatformDevice)
{
    // Product K9 leads to model 42, which is named k95. The gps_id is deliberately in mixed case
    // with extra text after it and must still be recognised as GPS type 2.
    m_Unit.Device({{"product_id", "K9\n"},
                   {"gps_id", "uBlox-7 M8\n"},
                   {"pcb_revision", "7\n"},
                   {"cpu_revision", "OMAP4460 ES1.1\n"},
                   {"aux_alarm", "0\n"}});
    // The kernel gives this frequency in kHz, so 1200000 becomes the 1.2GHz at the end of
    // m_CpuVersion. The next test has 800000, which stays below 1 GHz and becomes 800MHz.
    m_Unit.File("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1200000\n");
    m_Unit.Interfaces({"eth0", "can0"});
    // The file is empty, so its presence alone must be enough to set m_HasFlashDevice.
    m_Unit.File("mtd0", "");
    CModelInfo model;
    EXPECT_EQ(42, model.m_ModelType);
    EXPECT_EQ(2, model.m_InternalGpsType);
    EXPECT_EQ(7, model.m_HardwareVersion);
    EXPECT_EQ("OMAP4460 ES1.1 - 1.2GHz", model.m_CpuVersion);
    // The type follows the processor named in cpu_revision: 2 for OMAP4460 here, while the next
    // test expects 1 for OMAP4430 and 0 for AM335x.
    EXPECT_EQ(2, model.m_CpuType);
    EXPECT_TRUE(model.m_HasEthernet);
    EXPECT_TRUE(model.m_HasCan);
    // The aux_alarm attribute holds 0 and the flag is still expected to be true, so a content of 0
    // must not be taken as "no alarm".
    EXPECT_TRUE(model.m_HasAuxAlarm);
    EXPECT_TRUE(model.m_HasFlashDevice);
    EXPECT_TRUE(model.m_HasWifi) << "k95 has Wi-Fi by its model";
    EXPECT_EQ("k Series", model.m_SeriesName);
    EXPECT_EQ("k95", model.m_ModelName);
    EXPECT_EQ("P40151", model.m_ProductId);
    EXPECT_NE(0, model.m_HalnetId);
    // 2047 is 0x7FF, the eleven lowest bits set. The VerifyHardKeySupport checks below rely on
    // this mask.
    EXPECT_EQ(2047, model.m_HardKeys);
    EXPECT_EQ(1, model.m_TouchType);
    // Only the bit with value 2 is checked, which leaves the other capability bits free to change.
    EXPECT_EQ(2, model.m_Capabilities & 2);
    EXPECT_TRUE(model.VerifyHardKeySupport(0));
    // 1566 is 1024 + 512 + 16 + 8 + 4 + 2, all bits inside 2047, so it is supported. 4096 is a bit
    // outside the mask and is refused, while 0 asks for no key and is accepted.
    EXPECT_TRUE(model.VerifyHardKeySupport(1566));
    EXPECT_FALSE(model.VerifyHardKeySupport(4096));
}

TEST_F(ModelInfoTest, GpsCpuAndRevisionVariants)
{
    struct Case_T
    {
        // Holds no product_id; the loop adds the same one to each row.
        Attributes_T m_Attributes;
        const char* m_MaxFrequency;
        bool m_DisableGps;
        int m_GpsType;
        // -1 when pcb_revision is missing or is not a number, as with the text x in the first row.
        int m_HardwareVersion;
        const char* m_CpuVersion;
        int m_CpuType;
    };
    // gps_spi_mode decides only when there is no gps_id: mode 1 gives type 1 and mode 0 gives type
    // 2. In the last row a gps_id of "other" wins over mode 0 and the type stays 0. The UBLOX row
    // gives 0 because the internal GPS is switched off by the environment. Without a maximum
    // frequency the CPU text stands alone, as in AM335x.
    const Case_T cases[] = {
        {{{"gps_id", "SIRF4\n"}, {"pcb_revision", "x\n"}}, nullptr, false, 1, -1, "Unknown", 0},
        {{{"gps_spi_mode", "1\n"}, {"cpu_revision", "OMAP4430\n"}}, "800000\n", false, 1, -1, "OMAP4430 - 800MHz", 1},
        {{{"gps_spi_mode", "0\n"}, {"cpu_revision", "AM335x\n"}}, nullptr, false, 2, -1, "AM335x", 0},
        {{{"gps_id", "UBLOX\n"}, {"pcb_revision", "12\n"}}, nullptr, true, 0, 12, "Unknown", 0},
        {{{"gps_id", "other\n"}, {"gps_spi_mode", "0\n"}}, nullptr, false, 0, -1, "Unknown", 0},
    };
    for (const Case_T& c : cases)
    {
        const int failures = vxtest::RunInChild([&c] {
            unittest::UnitTree unit;
            // The row is const, so product_id goes into a copy. It makes the unit a Jn9 in each
            // row, leaving the other attributes as the only difference.
            Attributes_T attributes = c.m_Attributes;
            attributes["product_id"] = "Jn9\n";
            unit.Device(attributes);
            if (c.m_MaxFrequency != nullptr)
            {
                unit.File("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", c.m_MaxFrequency);
            }
            if (c.m_DisableGps)
            {
                unit.Set("HARDWARE_DISABLE_INTERNAL_GPS", "1");
            }
            CModelInfo model;
            return (model.m_InternalGpsType != c.m_GpsType) + (model.m_HardwareVersion != c.m_HardwareVersion) +
                   (model.m_CpuVersion != c.m_CpuVersion) + (model.m_CpuType != c.m_CpuType);
        });
        // The label is the value of the first key in map order, not the first one written: the
        // second row is reported as OMAP4430, because cpu_revision sorts before gps_spi_mode.
        EXPECT_EQ(0, failures) << c.m_Attributes.begin()->second;
    }
}

TEST_F(ModelInfoTest, ModelArgumentEmulatesAnotherModelOnTheRealPorts)
{
    m_Unit.Device({{"product_id", "Tz95\n"}, {"gps_id", "SIRF\n"}, {"pcb_revision", "3\n"}});
    // Jn77 is model 25 on platform 8, while the device is a Tz95, model 47. m_HardwareModelType
    // must keep the real type and m_ModelType take the emulated one.
    m_Unit.Arguments({"--model=Jn77"});
    CModelInfo model;
    EXPECT_EQ(47, model.m_HardwareModelType);
    EXPECT_EQ(25, model.m_ModelType);
    EXPECT_EQ(8, model.m_Platform);
    // The device says SIRF and board revision 3, but under emulation the GPS type is 2 and the
    // revision -1, so neither attribute may leak into the emulated model.
    EXPECT_EQ(2, model.m_InternalGpsType);
    EXPECT_EQ(-1, model.m_HardwareVersion);
    EXPECT_TRUE(model.m_HasEthernet);
    EXPECT_TRUE(model.m_HasCan);
    EXPECT_FALSE(model.m_HasAuxAlarm);
    EXPECT_TRUE(osstest::LogCapture::Contains("USING EMULATED MODEL TYPE (25)"));
    EXPECT_FALSE(model.m_ApplicationDate.empty()) << "the date of the running program's file";
    // NMEA ports of the Velmont hardware, the internal GPS of a Jn display.
    ASSERT_EQ(3u, model.m_SerialPorts.size());
    EXPECT_EQ("/dev/ttyO0", model.m_SerialPorts[0].m_DevicePath);
    EXPECT_EQ("/dev/ttyO3", model.m_SerialPorts[1].m_DevicePath);
    EXPECT_EQ("UB#G", model.m_SerialPorts[2].m_ShortName);
    // The same path as the second NMEA record is expected here: records are distinguished by port,
    // not by device path, so an equal path must not drop the GPS.
    EXPECT_EQ("/dev/ttyO3", model.m_SerialPorts[2].m_DevicePath);
}

TEST_F(ModelInfoTest, UnknownModelArgumentFallsBackToTheEnvironment)
{
    m_Unit.Device({{"product_id", "Jn9\n"}});
    m_Unit.Arguments({"--model=Jn99"});
    // Read only because Jn99 is not a known name; Lumeko4dv then gives model 64 on platform 9.
    m_Unit.Set("MFD_MODEL_TYPE", "Lumeko4dv");
    CModelInfo model;
    EXPECT_EQ(64, model.m_ModelType);
    EXPECT_EQ(9, model.m_Platform);
    EXPECT_EQ(2, model.m_InternalGpsType) << "an emulated Skelda-platform model has its GPS";
    const std::vector<std::string> lines = osstest::LogCapture::Lines();
    // Both indices start at the number of lines, meaning "not found". The two ASSERT_LT checks
    // below rule that value out before the positions are compared.
    size_t unrecognised = lines.size();
    size_t environment = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].find("Unrecognized model name Jn99 requested!") != std::string::npos)
        {
            unrecognised = i;
            EXPECT_EQ('2', lines[i][0]) << lines[i];
        }
        if (lines[i].find("MODEL=Lumeko4dv") != std::string::npos)
        {
            environment = i;
        }
    }
    ASSERT_LT(unrecognised, lines.size());
    ASSERT_LT(environment, lines.size());
    // The argument has to be tried and rejected before the environment is consulted, and the order
    // of the log lines shows it.
    EXPECT_LT(unrecognised, environment);
    EXPECT_TRUE(osstest::LogCapture::Contains("MODELTYPE=64"));
}

TEST_F(ModelInfoTest, LastModelArgumentDecides)
{
    // The last --model has an unknown name, so CheckModelArgument returns false, yet the earlier
    // Jn77 has already stored 25 in the output and it stays there. A caller must therefore look at
    // the return value, not only at the type.
    m_Unit.Arguments({"--model=Jn77", "--model=Nope", "--other"});
    CModelInfo model;
    CModelInfo::ModelType_t type = CModelInfo::MODEL_NONE;
    EXPECT_FALSE(model.CheckModelArgument(type));
    EXPECT_EQ(25, type);
    m_Unit.Set("MFD_MODEL_TYPE", "NotAModel");
    // Reset so that the 25 expected below can only come from the second call; an unknown name in
    // the environment must not overwrite it.
    type = CModelInfo::MODEL_NONE;
    EXPECT_FALSE(model.CheckModelArgument(type));
    EXPECT_EQ(25, type);
}

TEST_F(ModelInfoTest, ModelNameTable)
{
    CModelInfo model;
    // There are more names than types: 77 names share the 57 values from 18 to 74, so several
    // names lead to the same type. A name added to the table changes this count.
    EXPECT_EQ(77u, model.m_ModelNames.size());
    // Skelda is a product_id in the identification test, but it is not accepted as a model name;
    // SK_6 is a name for the same type, 55.
    EXPECT_EQ(0u, model.m_ModelNames.count("Skelda"));
    EXPECT_EQ(0u, model.m_ModelNames.count("skelda4dv")) << "case matters";
    EXPECT_EQ(55, model.m_ModelNames.at("SK_6"));
    EXPECT_EQ(70, model.m_ModelNames.at("Lumeko5dvs"));
    EXPECT_EQ(54, model.m_ModelNames.at("VKB-9"));
    for (const auto& entry : model.m_ModelNames)
    {
        EXPECT_GE(entry.second, 18) << entry.first;
        EXPECT_LE(entry.second, 74) << entry.first;
    }
}

TEST_F(ModelInfoTest, EveryModelTypeSetsItsFamilyValues)
{
    // One object goes through all the types in turn, so SetModelType has to overwrite what the
    // previous type left behind.
    CModelInfo model;
    for (int type = 18; type <= 74; ++type)
    {
        model.SetModelType(static_cast<CModelInfo::ModelType_t>(type));
        EXPECT_EQ(type, model.m_ModelType);
        EXPECT_NE("Unknown", model.m_ModelName) << type;
        EXPECT_TRUE(model.VerifyHardKeySupport(0)) << type;
        EXPECT_EQ(2, model.m_Capabilities & 2) << type;
        // For these types a nonzero m_HalnetId is not required. Types 57 to 63 are checked for
        // exactly 0 below, whereas 54 and 69 are left open.
        const bool noHalnetId = type == 54 || (type >= 57 && type <= 63) || type == 69;
        if (!noHalnetId)
        {
            EXPECT_NE(0, model.m_HalnetId) << type;
        }
        if (type >= 57 && type <= 63)
        {
            EXPECT_EQ(10, model.m_Platform) << type;
            EXPECT_EQ(0, model.m_DisplayDensity) << type;
            EXPECT_EQ(0, model.m_HalnetId) << type;
        }
        // Among the types up to MODEL_PLOVENDV, only that one must be without a fitted internal
        // GPS. Later types are not checked for it.
        if (type <= CModelInfo::MODEL_PLOVENDV)
        {
            EXPECT_EQ(type != CModelInfo::MODEL_PLOVENDV, model.m_InternalGpsFitted) << type;
        }
    }
    // 75 is one past the last type. The object still holds the values of 74, including a nonzero
    // m_HalnetId, so the expected "Unknown" texts and the 0 show that the default case resets
    // them.
    model.SetModelType(static_cast<CModelInfo::ModelType_t>(75));
    EXPECT_EQ("Unknown", model.m_ModelName);
    EXPECT_EQ("Unknown", model.m_ProductId);
    EXPECT_EQ(3, model.m_DisplayLayoutClass);
    EXPECT_EQ(0, model.m_HalnetId);
    EXPECT_TRUE(osstest::LogCapture::Contains("Unknown Model Type 75"));
    EXPECT_TRUE(model.VerifyHardKeySupport(0));
}

// Running SetModelType again gives one record per port: the NMEA ports
// first, then the internal GPS, never twice.
TEST_F(ModelInfoTest, SetModelTypeAgainKeepsOneRecordPerPort)
{
    m_Unit.Set("HARDWARE_CONFIG_NMEA1", "/dev/ttyS1");
    m_Unit.Set("HARDWARE_CONFIG_NMEA2", "/dev/ttyS2");
    m_Unit.Set("MFD_MODEL_TYPE", "Jn95");
    CModelInfo model;
    for (int run = 0; run < 3; ++run)
    {
        // Pass 0 looks at what the constructor built, and later passes at what the two calls at
        // the end of the previous pass left. The size is asserted first because the lines below
        // index the records.
        ASSERT_EQ(3u, model.m_SerialPorts.size()) << run;
        EXPECT_EQ("NM#1", model.m_SerialPorts[0].m_ShortName);
        EXPECT_EQ("/dev/ttyS1", model.m_SerialPorts[0].m_DevicePath);
        EXPECT_EQ("NM#2", model.m_SerialPorts[1].m_ShortName);
        EXPECT_EQ(2u, model.m_SerialPorts[2].m_PortId);
        model.SetModelType(model.m_ModelType);
        // Called once more on top of SetModelType, since adding the GPS port again must replace or
        // keep the record with id 2 rather than append a second one.
        model.SetInternalGPSPort();
    }
}

TEST_F(ModelInfoTest, PortsOfEmulatedAndRealModels)
{
    struct Case_T
    {
        const char* m_Case;
        Attributes_T m_Device;    // empty: no platform device
        const char* m_Emulated;   // MFD_MODEL_TYPE; null: none
        const char* m_Nmea1;
        const char* m_Nmea2;
        std::vector<std::string> m_Ports;  // "id short path type" per record
        bool m_HasNmea;
    };
    const Attributes_T jn68 = {{"product_id", "Jn6\n"}, {"module_id", "Tiderun\n"}, {"gps_id", "UBLOX\n"}};
    // The environment paths count for an emulated model and for the real Jn68, but the real
    // Velmont and Jn9 rows keep their own ttyO ports although HARDWARE_CONFIG_NMEA1 is set.
    // Setting only NMEA2 gives a single record with id 1, so ids do not move up to fill a gap.
    // Records end in 1 for tty paths and in 2 for spidev paths.
    const Case_T cases[] = {
        {"Velmont emulated on Jn68 hardware", jn68, "Tz95", "/dev/ttyS1", "/dev/ttyS2",
         {"0 NM#1 /dev/ttyS1 1", "1 NM#2 /dev/ttyS2 1"}, true},
        {"real Jn68", jn68, nullptr, "/dev/ttyS1", nullptr, {"0 NM#1 /dev/ttyS1 1", "2 UB#G /dev/ttyO3 1"}, true},
        {"real Velmont u-blox", {{"product_id", "Tz95\n"}, {"gps_id", "UBLOX\n"}}, nullptr, "/dev/ttyS1", nullptr,
         {"0 NM#1 /dev/ttyO0 1", "1 NM#2 /dev/ttyO3 1", "2 UB#G /dev/spidev2.0 2"}, true},
        {"real Velmont SiRF", {{"product_id", "Tz195\n"}, {"gps_id", "SIRF\n"}}, nullptr, nullptr, nullptr,
         {"0 NM#1 /dev/ttyO0 1", "1 NM#2 /dev/ttyO3 1", "2 SB#G /dev/spidev2.0 2"}, true},
        {"only NMEA2", {}, "VX100", nullptr, "/dev/ttyS2", {"1 NM#2 /dev/ttyS2 1"}, true},
        {"Hx u-blox", {}, "Hx98", nullptr, nullptr, {"2 UB#G /dev/ttyO3 1"}, false},
        {"real Jn9", {{"product_id", "Jn9\n"}}, nullptr, "/dev/ttyS1", nullptr,
         {"0 NM#1 /dev/ttyO0 1", "1 NM#2 /dev/ttyO2 1"}, true},
        {"Skelda7", {}, "SK_7", "/dev/ttyS1", nullptr, {"0 NM#1 /dev/ttyS1 1", "2 UB#G /dev/ttyO1 1"}, true},
        {"Skelda5pro", {}, "Skelda5pro", nullptr, nullptr, {"2 UB#G /dev/ttyO0 1"}, false},
        {"Skelda4dv", {}, "Lumeko4dv", nullptr, nullptr, {"2 UB#G /dev/ttyO0 1"}, false},
        {"k165", {}, "k165", nullptr, nullptr, {}, false},
        {"k7 without device", {}, nullptr, nullptr, nullptr, {"2 UB#G /dev/spidev2.0 2"}, false},
    };
    for (const Case_T& c : cases)
    {
        const int failures = vxtest::RunInChild([&c] {
            unittest::UnitTree unit;
            if (!c.m_Device.empty())
            {
                unit.Device(c.m_Device);
            }
            if (c.m_Emulated != nullptr)
            {
                unit.Set("MFD_MODEL_TYPE", c.m_Emulated);
            }
            if (c.m_Nmea1 != nullptr)
            {
                unit.Set("HARDWARE_CONFIG_NMEA1", c.m_Nmea1);
            }
            if (c.m_Nmea2 != nullptr)
            {
                unit.Set("HARDWARE_CONFIG_NMEA2", c.m_Nmea2);
            }
            CModelInfo model;
            std::vector<std::string> ports;
            for (const CModelInfo::SerialPortInfo_t& port : model.m_SerialPorts)
            {
                // Flattens a record into the form of the table, for example "0 NM#1 /dev/ttyS1 1".
                ports.push_back(std::to_string(port.m_PortId) + " " + port.m_ShortName + " " + port.m_DevicePath + " " +
                                std::to_string(port.m_DeviceType));
            }
            for (const std::string& port : ports)
            {
                // Printed because only a number comes back from the child; the list shows which
                // ports were really built when a row fails.
                std::printf("%s\n", port.c_str());
            }
            // The vectors are compared whole, so the order of the records matters as well as their
            // content. HasNMEAPort must be false when the GPS is the only record, as for Hx98.
            return (ports != c.m_Ports) + (model.HasNMEAPort() != c.m_HasNmea);
        });
        EXPECT_EQ(0, failures) << c.m_Case;
    }
}

TEST_F(ModelInfoTest, PortQueries)
{
    m_Unit.Set("HARDWARE_CONFIG_NMEA1", "/dev/ttyS1");
    m_Unit.Set("HARDWARE_CONFIG_NMEA2", "/dev/ttyS2");
    m_Unit.Set("MFD_MODEL_TYPE", "k95");
    CModelInfo model;
    ASSERT_EQ(3u, model.m_SerialPorts.size());
    CModelInfo::SerialPortInfo_t info;
    // A marker that shows whether a failed GetPortInfo has written to its output; ids 5 and 3 have
    // no record and must leave it alone.
    info.m_Name = "untouched";
    EXPECT_FALSE(model.GetPortInfo(5, info));
    EXPECT_FALSE(model.GetPortInfo(3, info));
    EXPECT_EQ("untouched", info.m_Name);
    ASSERT_TRUE(model.GetPortInfo(0, info));
    EXPECT_EQ("Port 1", info.m_Name);
    EXPECT_EQ(0u, info.m_Attribute1);
    EXPECT_EQ(2u, info.m_Attribute2);
    // The NMEA port allows configurations 0 to 3 and the internal GPS only 5 and 6, so the two
    // sets have nothing in common.
    EXPECT_EQ((std::set<CModelInfo::PortConfiguration_t>{static_cast<CModelInfo::PortConfiguration_t>(0),
                                                          static_cast<CModelInfo::PortConfiguration_t>(1),
                                                          static_cast<CModelInfo::PortConfiguration_t>(2),
                                                          static_cast<CModelInfo::PortConfiguration_t>(3)}),
              info.m_Configurations);
    ASSERT_TRUE(model.GetPortInfo(1, info));
    EXPECT_EQ("Port 2", info.m_Name);
    EXPECT_EQ(0u, info.m_Attribute2);
    unsigned char gps = 0;
    // Returns the port id through the reference, and that id is then passed to GetPortInfo, which
    // ties the two queries together.
    ASSERT_TRUE(model.GetInternalGPSPort(gps));
    EXPECT_EQ(2, gps);
    ASSERT_TRUE(model.GetPortInfo(gps, info));
    EXPECT_EQ("Internal GPS", info.m_Name);
    EXPECT_EQ(1u, info.m_Attribute1);
    EXPECT_EQ((std::set<CModelInfo::PortConfiguration_t>{static_cast<CModelInfo::PortConfiguration_t>(5),
                                                          static_cast<CModelInfo::PortConfiguration_t>(6)}),
              info.m_Configurations);
    EXPECT_EQ(2u, model.GetDeviceType(2));
    EXPECT_EQ(1u, model.GetDeviceType(0));
    // 0 is the answer for an id without a record, distinct from the types 1 and 2 of existing
    // ports.
    EXPECT_EQ(0u, model.GetDeviceType(3));
}

}
