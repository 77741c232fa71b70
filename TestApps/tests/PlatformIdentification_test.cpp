// Platform identification from the product_id files, the compatibility
// check of device nodes and files, and the unit data block.

#include "SimulatedUnit.h"
#include "TestControllerBase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// Short name through which the tests reach the controller's nested ProductId_T and PLATFORM_
// values. Each controller below is built on a simulated unit's Seams(), so the files a test writes
// into that unit are the ones the controller reads.
typedef TestControllerBase B;

// These are paths as the unit knows them. Messages carry the simulated location instead, so an
// expected text has to pass them through Path() first.
const std::string QUARRO_MODULE_ID = "/sys/devices/platform/quarro/module_id";
const std::string SKELDA_PRODUCT_ID = "/sys/devices/platform/skelda/product_id";
const std::string QUARRO_PRODUCT_ID = "/sys/devices/platform/quarro/product_id";

// Every product_id text of the driver but the sonar board's, with the
// platform it names.
struct DriverText_T
{
    bool m_Skelda;  // the Skelda platform device's file, else the Quarro one's
    // The whole file content with its newline, which is part of the match: "K9\n" names a platform
    // and "K9" does not.
    const char* m_Text;
    B::ProductId_T m_Platform;
};
// Several texts may share a platform, such as the five Vantra ones or the Lumeko and Skelda
// spellings of one model. ZI345 has no row because that text alone does not settle the platform;
// SONAR_BOARDS covers it.
const DriverText_T DRIVER_TEXTS[] = {
    {false, "K9\n", B::PLATFORM_K9},
    {false, "Mv12\n", B::PLATFORM_MV12},
    {false, "Mv9\n", B::PLATFORM_MV9},
    {false, "K12\n", B::PLATFORM_K12},
    {false, "K16\n", B::PLATFORM_K16},
    {false, "K7\n", B::PLATFORM_K7},
    {false, "Jn6\n", B::PLATFORM_JN6},
    {false, "Jn7\n", B::PLATFORM_JN7},
    {false, "Jn9\n", B::PLATFORM_JN9},
    {false, "Jn12\n", B::PLATFORM_JN12},
    {false, "Vantra5\n", B::PLATFORM_SERIES_GROUP},
    {false, "Vantra7\n", B::PLATFORM_SERIES_GROUP},
    {false, "Vantra9\n", B::PLATFORM_SERIES_GROUP},
    {false, "Vantra12\n", B::PLATFORM_SERIES_GROUP},
    {false, "Vantra16\n", B::PLATFORM_SERIES_GROUP},
    {false, "HX7\n", B::PLATFORM_HX7},
    {false, "HX9\n", B::PLATFORM_HX9},
    {false, "HX12\n", B::PLATFORM_HX12},
    {true, "Skelda\n", B::PLATFORM_SKELDA},
    {true, "Skelda7\n", B::PLATFORM_SKELDA7},
    {true, "Velmont Keyboard\n", B::PLATFORM_VELMONT_KEYBOARD},
    {true, "VX100\n", B::PLATFORM_VX100},
    {true, "VX200\n", B::PLATFORM_VX200},
    {true, "Lumeko4pro\n", B::PLATFORM_LUMEKO4PRO},
    {true, "Skelda4pro\n", B::PLATFORM_LUMEKO4PRO},
    {true, "Lumeko4dv\n", B::PLATFORM_LUMEKO4DV},
    {true, "Skelda4dv\n", B::PLATFORM_LUMEKO4DV},
    {true, "Lumeko4dvs\n", B::PLATFORM_LUMEKO4DVS},
    {true, "Skelda4dvs\n", B::PLATFORM_LUMEKO4DVS},
    {true, "Lumeko5dvs\n", B::PLATFORM_LUMEKO5DVS},
    {true, "Skelda5dvs\n", B::PLATFORM_LUMEKO5DVS},
    {true, "Lumeko5m\n", B::PLATFORM_LUMEKO5M},
    {true, "Skelda5m\n", B::PLATFORM_LUMEKO5M},
    {true, "Lumeko5pro\n", B::PLATFORM_LUMEKO5PRO},
    {true, "Skelda5pro\n", B::PLATFORM_LUMEKO5PRO},
    {true, "Plovendv\n", B::PLATFORM_PLOVENDV},
};

// The board strap readings of the three sonar modules of a ZI345 unit.
struct SonarBoard_T
{
    const char* m_BoardId;
    B::ProductId_T m_Platform;
};
// Each reading lies well inside the range of its module: 400 in 362 to 617, 200 in 64 to 361, 700
// in 618 to 866. The edges are tried in TheSonarBoardIdentifierChoosesTheSonarModule.
const SonarBoard_T SONAR_BOARDS[] = {
    {"400\n", B::PLATFORM_VX370},
    {"200\n", B::PLATFORM_VX470},
    {"700\n", B::PLATFORM_VX570},
};

// The platform of a unit whose Skelda (or else Quarro) product_id file
// holds Text; what identification printed goes to Printed.
B::ProductId_T IdentifyUnit(bool Skelda, const char* Text, std::string& Printed)
{
    // A new unit for each call keeps an earlier text from deciding the result. A Skelda file left
    // behind would win over the Quarro text under test.
    CSimulatedUnit unit;
    if (Skelda)
    {
        unit.SetSkeldaProductId(Text);
    }
    else
    {
        unit.SetQuarroProductId(Text);
    }
    // The product_id file is written before the controller exists, so the result does not depend
    // on when the controller reads it.
    B controller(unit.Seams());
    // Capture starts after construction, so Printed holds only what GetProductId writes to
    // standard output.
    vxtest::StdoutCapture capture;
    const B::ProductId_T id = controller.GetProductId();
    Printed = capture.Stop();
    return id;
}

// Googletest makes a new fixture for each test, so m_Unit starts afresh there, but its files stay
// between calls within one test. The helpers build a new controller per call, so a changed file is
// seen by the next call and no earlier identification is carried over.
class PlatformTest : public ::testing::Test
{
protected:
    B::ProductId_T ProductId()
    {
        B controller(m_Unit.Seams());
        vxtest::StdoutCapture capture;
        const B::ProductId_T id = controller.GetProductId();
        m_Printed = capture.Stop();
        return id;
    }

    // Runs the check without a GetProductId call before it; the platform comes from the files in
    // m_Unit. m_Text is passed as it stands, so a test that calls this twice and compares the
    // whole report must see that it is empty before the second call.
    TestResult_T Compatibility()
    {
        B controller(m_Unit.Seams());
        vxtest::StdoutCapture capture;
        const TestResult_T result = controller.PlatformCompatibility(m_Text);
        m_Printed = capture.Stop();
        return result;
    }

    // Creates each unit path as a file (directories where the table names one).
    void Create(const std::vector<std::string>& Paths)
    {
        for (const std::string& path : Paths)
        {
            // Empty content is enough here, because these tests depend on the path being there and
            // not on what it holds.
            m_Unit.WriteFile(path, "");
        }
    }

    CSimulatedUnit m_Unit;
    // The report of the last compatibility check; one test also lends it to GetPlatformString as
    // the output argument.
    std::string m_Text;
    // Standard output of the last ProductId() or Compatibility() call, replaced by each of them.
    std::string m_Printed;
};

TEST_F(PlatformTest, TheSonarBoardIdentifierChoosesTheSonarModule)
{
    struct Case_T
    {
        const char* m_BoardId;
        B::ProductId_T m_Expected;
    };
    // Values on both sides of each limit: 64 to 361 is a VX470, 362 to 617 a VX370 and 618 to 866
    // a VX570. 63 and 867 fall just outside, and a negative number or a text that is no number
    // gives no platform either.
    const Case_T cases[] = {
        {"63\n", B::PLATFORM_UNKNOWN}, {"64\n", B::PLATFORM_VX470}, {"361\n", B::PLATFORM_VX470},
        {"362\n", B::PLATFORM_VX370},  {"617\n", B::PLATFORM_VX370}, {"618\n", B::PLATFORM_VX570},
        {"866\n", B::PLATFORM_VX570},  {"867\n", B::PLATFORM_UNKNOWN}, {"-500\n", B::PLATFORM_UNKNOWN},
        {"abc\n", B::PLATFORM_UNKNOWN},
    };
    // ZI345 sends identification on to the sonar board identifier. It is set once, and the loop
    // then replaces only the board's file.
    m_Unit.SetSkeldaProductId("ZI345\n");
    for (const Case_T& c : cases)
    {
        m_Unit.SetSonarBoardId(c.m_BoardId);
        EXPECT_EQ(c.m_Expected, ProductId()) << c.m_BoardId;
        // The error line is expected exactly when no module was found; a recognised board must
        // print nothing.
        EXPECT_EQ(c.m_Expected == B::PLATFORM_UNKNOWN ? "ERROR: No Sonar Board Id.\n" : "", m_Printed) << c.m_BoardId;
    }
}

TEST_F(PlatformTest, AMissingSonarBoardIdentifierIsReported)
{
    m_Unit.SetSkeldaProductId("ZI345\n");
    EXPECT_EQ(B::PLATFORM_UNKNOWN, ProductId());
    // The path ends without a newline, so the second message follows it on the same line. The
    // first tells of the file, the second of the missing identifier.
    EXPECT_EQ("ERROR: Failed to open file:\n" + m_Unit.Path(CSimulatedUnit::SONAR_BOARD_ID) + "ERROR: No Sonar Board Id.\n", m_Printed);
}

TEST_F(PlatformTest, EachDriverTextNamesItsPlatform)
{
    for (const DriverText_T& c : DRIVER_TEXTS)
    {
        std::string printed;
        EXPECT_EQ(c.m_Platform, IdentifyUnit(c.m_Skelda, c.m_Text, printed)) << c.m_Text;
        EXPECT_EQ("", printed) << c.m_Text;
    }
}

TEST_F(PlatformTest, TextsWithoutTheirNewlineOrUnknownMatchNothing)
{
    struct Case_T
    {
        bool m_Skelda;
        const char* m_Text;
        const char* m_Printed;
    };
    // Each file has its own set of texts: "K9\n" counts only in the Quarro file and "Skelda\n"
    // only in the Skelda one. Case matters as well. The message also depends on the file, and
    // "Vantraxxx\n" gets one of its own that points to the touchscreen.
    const Case_T cases[] = {
        {true, "Skelda", "No valid product ID.\n"},
        {true, "skelda\n", "No valid product ID.\n"},
        {true, "K9\n", "No valid product ID.\n"},
        {false, "K9", "No Product ID found.\n"},
        {false, "Skelda\n", "No Product ID found.\n"},
        {false, "Vantraxxx\n", "No valid product ID: Check touchscreen.\n"},
    };
    for (const Case_T& c : cases)
    {
        std::string printed;
        EXPECT_EQ(B::PLATFORM_UNKNOWN, IdentifyUnit(c.m_Skelda, c.m_Text, printed)) << c.m_Text;
        EXPECT_EQ(c.m_Printed, printed) << c.m_Text;
    }
    // m_Unit has neither product_id file here, and that gives the same message as an unknown text
    // in the Quarro file.
    EXPECT_EQ(B::PLATFORM_UNKNOWN, ProductId());
    EXPECT_EQ("No Product ID found.\n", m_Printed);
}

TEST_F(PlatformTest, TheSkeldaFileDecidesWhileTheQuarroFileIsShown)
{
    m_Unit.SetSkeldaProductId("Skelda7\n");
    m_Unit.SetQuarroProductId("K12\n");
    EXPECT_EQ(B::PLATFORM_SKELDA7, ProductId());
    B controller(m_Unit.Seams());
    // The platform string comes from the Quarro file although the Skelda file decided the
    // platform, so the two can differ on one unit. The file's "K12\n" is followed by one more
    // newline.
    EXPECT_EQ("K12\n\n", controller.GetPlatformString(&m_Text).toStdString());
    EXPECT_EQ("", m_Text);
}

TEST_F(PlatformTest, AnUnidentifiedUnitMissesOnlyTheGpioOfItsOwn)
{
    EXPECT_EQ(TEST_RESULT_FAILED, Compatibility());
    // Nothing stands after "Plat: " because the unit has no product_id text to show. Comparing the
    // whole report also proves that no other path was missed.
    EXPECT_EQ("Expected path not present: Path:" + m_Unit.Path("/sys/class/gpio/gpio84/value") + " Plat: \n\n", m_Text);

    // Cleared so that the last expectation sees the report of the second run alone.
    m_Text.clear();
    m_Unit.WriteFile("/sys/class/gpio/gpio84/value", "0\n");
    EXPECT_EQ(TEST_RESULT_PASSED, Compatibility());
    EXPECT_EQ("", m_Text);
}

TEST_F(PlatformTest, AnUnidentifiedUnitReportsEveryPathItHasExceptInTheSonarGroup)
{
    // With the one path this unit must have in place, only unexpected paths are left to report.
    m_Unit.WriteFile("/sys/class/gpio/gpio84/value", "0\n");
    Create({"/dev/ttyO0", "/dev/TRfpga0", "/usr/bin/read-temp-sensors"});
    EXPECT_EQ(TEST_RESULT_FAILED, Compatibility());
    // Compared as a whole, so the order of the lines counts too. /dev/TRfpga0 was created as well
    // but has no line, since the sonar group is not checked on this unit.
    EXPECT_EQ("Unexpected path present: Path:" + m_Unit.Path("/dev/ttyO0") + " Plat: \n\n" +
                  "Unexpected path present: Path:" + m_Unit.Path("/usr/bin/read-temp-sensors") + " Plat: \n\n",
              m_Text);
}

TEST_F(PlatformTest, TheBuzzerLineNamesThePathAndThePlatform)
{
    m_Unit.SetSkeldaProductId("VX100\n");
    Create({"/dev/buzzer"});
    EXPECT_EQ(TEST_RESULT_FAILED, Compatibility());
    const std::string line = "Unexpected path present: Path:" + m_Unit.Path("/dev/buzzer") + " Plat: VX100\n\n";
    // Only the start of the report is compared, because this unit lacks other files and more lines
    // may follow. It also requires the buzzer's line to come first.
    EXPECT_EQ(0u, m_Text.find(line)) << m_Text;
}

// Every path the Skelda platform must have, and nothing else: the check
// passes, the never-named FPGA channel members included.
TEST_F(PlatformTest, ACompleteSkeldaUnitPasses)
{
    m_Unit.SetSkeldaProductId("Skelda\n");
    const std::string adc = "/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/";
    const std::string lcd = "/sys/devices/platform/tessaline/backlight:lcd/";
    Create({"/dev/buzzer", "/dev/ttyO1", "/dev/ttyO0", "/dev/TRfpga0",
            "/tessaline/Application/VorluneSounder/KillVXSounder", "/sys/devices/platform/skelda/sonar_power",
            adc + "in_voltage0_raw", adc + "in_voltage1_raw", adc + "in_voltage2_raw", adc + "in_voltage3_raw",
            "/dev/ttyO3", "/dev/fb0", "/sys/devices/platform/leds_pwm/leds/keypad-backlight/brightness",
            lcd + "brightness", lcd + "max_brightness", lcd + "min_brightness", "/usr/bin/read-temp-sensors",
            "/tessaline/Application/VERSION", "/VERSION", "/dev/input/event0", "/dev/input/event1",
            "/etc/init.d/S25touch"});
    // Made apart from the list above because Create would make it a plain file.
    m_Unit.MakeDir("/tessaline/Application/FPGAFirmware");
    EXPECT_EQ(TEST_RESULT_PASSED, Compatibility()) << m_Text;
    EXPECT_EQ("", m_Text);

    // Removing a single path from a complete unit shows that the pass above depended on it. m_Text
    // is still empty from that pass, so the comparison below sees one report.
    ASSERT_EQ(0, ::unlink(m_Unit.Path("/dev/TRfpga0").c_str()));
    EXPECT_EQ(TEST_RESULT_FAILED, Compatibility());
    // Skelda's text brings its own newline, so the line ends in three, where that of a unit
    // without a product_id text ends in two.
    EXPECT_EQ("Expected path not present: Path:" + m_Unit.Path("/dev/TRfpga0") + " Plat: Skelda\n\n\n", m_Text);
}

// What a VX370, VX470 or VX570 has of the table's paths (the sonar group is
// not checked on them): the check passes, the product_id file that named
// the unit included.
TEST_F(PlatformTest, EverySonarModuleOfAZI345UnitPasses)
{
    const std::string adc = "/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/";
    for (const SonarBoard_T& board : SONAR_BOARDS)
    {
        CSimulatedUnit unit;
        unit.SetSkeldaProductId("ZI345\n");
        unit.SetSonarBoardId(board.m_BoardId);
        // in_voltage1_raw is left out on purpose: the check passes without it on these modules,
        // while the Skelda list above has all four voltages.
        for (const std::string& path : {std::string("/dev/ttyO0"), std::string("/dev/ttyO1"), std::string("/dev/ttyO3"),
                                        std::string("/tessaline/Application/VERSION"), std::string("/VERSION"),
                                        adc + "in_voltage0_raw", adc + "in_voltage2_raw", adc + "in_voltage3_raw"})
        {
            unit.WriteFile(path, "");
        }
        B controller(unit.Seams());
        std::string text;
        vxtest::StdoutCapture capture;
        // Identification and check run on the same controller and under one capture, so the last
        // expectation requires both to print nothing.
        EXPECT_EQ(board.m_Platform, controller.GetProductId()) << board.m_BoardId;
        EXPECT_EQ(TEST_RESULT_PASSED, controller.PlatformCompatibility(text)) << board.m_BoardId << text;
        EXPECT_EQ("", text) << board.m_BoardId;
        EXPECT_EQ("", capture.Stop()) << board.m_BoardId;
    }
}

// On a unit of every platform, the check never reports a file that
// identification read to find that platform: the product_id file that
// names it and, on a ZI345 unit, the sonar board identifier. One unit per
// platform (the other texts of a platform are in the same file).
TEST_F(PlatformTest, TheFilesThatIdentifyAUnitAreNeverReported)
{
    struct Unit_T
    {
        bool m_Skelda;
        const char* m_Text;
        const char* m_BoardId;  // null: no sonar board
        B::ProductId_T m_Platform;
    };
    std::vector<Unit_T> units;
    for (const DriverText_T& text : DRIVER_TEXTS)
    {
        units.push_back({text.m_Skelda, text.m_Text, nullptr, text.m_Platform});
    }
    for (const SonarBoard_T& board : SONAR_BOARDS)
    {
        units.push_back({true, "ZI345\n", board.m_BoardId, board.m_Platform});
    }
    std::set<int> platforms;
    for (const Unit_T& u : units)
    {
        // insert() tells through second whether the platform is new. Vantra7, for example, is
        // skipped because Vantra5 has already entered PLATFORM_SERIES_GROUP.
        if (!platforms.insert(u.m_Platform).second)
        {
            continue;
        }
        CSimulatedUnit unit;
        // Collects the files this unit is identified by, in step with the calls that write them;
        // the search below goes through exactly these.
        std::vector<std::string> read;
        if (u.m_Skelda)
        {
            unit.SetSkeldaProductId(u.m_Text);
            read.push_back(SKELDA_PRODUCT_ID);
        }
        else
        {
            unit.SetQuarroProductId(u.m_Text);
            read.push_back(QUARRO_PRODUCT_ID);
        }
        if (u.m_BoardId != nullptr)
        {
            unit.SetSonarBoardId(u.m_BoardId);
            read.push_back(CSimulatedUnit::SONAR_BOARD_ID);
        }
        B controller(unit.Seams());
        std::string text;
        vxtest::StdoutCapture capture;
        ASSERT_EQ(u.m_Platform, controller.GetProductId()) << u.m_Text;
        // The result is ignored: these units hold little more than their identification files, so
        // paths may well be missing. Only the text of the report matters here.
        controller.PlatformCompatibility(text);
        capture.Stop();
        for (const std::string& path : read)
        {
            // Missing and unexpected paths are both reported in this form, so one search covers
            // both. The "Path:" and " Plat:" around the path keep a longer path from matching.
            EXPECT_EQ(std::string::npos, text.find("Path:" + unit.Path(path) + " Plat:")) << u.m_Text << text;
        }
    }
    std::set<int> every;
    // Walks the enumerators by value, so PLATFORM_K9 and PLATFORM_HX12 must stay the first and
    // last of the platforms that need a unit here.
    for (int platform = B::PLATFORM_K9; platform <= B::PLATFORM_HX12; ++platform)
    {
        // 27 is kept out of the expected set, so a table row that gave this value would make the
        // comparison fail.
        if (platform != 27)
        {
            every.insert(platform);
        }
    }
    // The sets must be equal both ways: a platform added within the range fails here until
    // DRIVER_TEXTS or SONAR_BOARDS has a row for it, and so does a row whose platform lies outside
    // the range.
    EXPECT_EQ(every, platforms) << "a unit of every platform";
}

TEST_F(PlatformTest, TheSonarGroupRunsOnJnUnitsOnlyWithTheTiderunModule)
{
    struct Case_T
    {
        const char* m_ModuleId;
        bool m_SonarChecked;
    };
    // The module text is matched whole and without a newline, the reverse of the product_id texts:
    // "Tiderun" turns the sonar group on and "Tiderun\n" does not.
    const Case_T cases[] = {{"Tiderun", true}, {"Tiderun\n", false}, {"500W Sounder", false}};
    for (const Case_T& c : cases)
    {
        CSimulatedUnit unit;
        unit.SetQuarroProductId("Jn6\n");
        unit.WriteFile(QUARRO_MODULE_ID, c.m_ModuleId);
        B controller(unit.Seams());
        std::string text;
        controller.PlatformCompatibility(text);
        // The unit has no /dev/TRfpga0, so a line about it being missing shows that the sonar
        // group was checked.
        const std::string fpgaMissing = "Expected path not present: Path:" + unit.Path("/dev/TRfpga0");
        EXPECT_EQ(c.m_SonarChecked, text.find(fpgaMissing) != std::string::npos) << c.m_ModuleId;
        // An entry with an empty path would be reported as "Path:" directly followed by " Plat:",
        // which is the text searched for.
        EXPECT_EQ(std::string::npos, text.find("Path: Plat:")) << "an empty path was checked";
    }
}

TEST_F(PlatformTest, TheUnitDataBlockWithoutASerialNumberFileEndsWithAnEmptySerial)
{
    m_Unit.SetSkeldaProductId("Skelda\n");
    m_Unit.WriteFile("/tessaline/Application/VERSION", "App 1.2\n");
    m_Unit.WriteFile("/VERSION", "OS 3.4\n");
    B controller(m_Unit.Seams());
    vxtest::StdoutCapture capture;
    const std::string block = controller.GetUnitData("readserialnumber").toStdString();
    // The missing serial number file is told on standard output only; the block itself just leaves
    // the value empty.
    EXPECT_EQ("ERROR: Failed to open file:\n" + m_Unit.Path("/tessaline/Config/SerialNumber"), capture.Stop());
    // The whole block is compared, so each label, tab and blank line is fixed by this text, and a
    // change to the layout must be made here too.
    EXPECT_EQ("\n\n\n//////////////////////////////////\n"
              "Unit Data for bug reports: \n"
              "Command:\t\t\treadserialnumber\n"
              "Platfrom: \t\t\tSkelda\n"
              "Test App Build ID:\t\t\nTest App Version:\t\t0.0\n"
              "MFD Application Version: \tApp 1.2\n"
              "Platform Version: \t\tOS 3.4\n"
              "Serial Number: \t\t\t\n"
              "//////////////////////////////////\n",
              block);
}

TEST_F(PlatformTest, TheUnitDataBlockShowsTheSerialNumber)
{
    // Written without a newline, so the one expected after the serial number below comes from the
    // block.
    m_Unit.WriteConfigFile("SerialNumber", "P40111 1234567");
    B controller(m_Unit.Seams());
    vxtest::StdoutCapture capture;
    const std::string block = controller.GetUnitData("x").toStdString();
    // The captured text is dropped: this unit has no product_id or version files, and what is
    // printed about that is not the subject here.
    capture.Stop();
    // The slashes after the newline belong to the closing rule, so the serial number must be the
    // complete last entry and not merely appear somewhere in the block.
    EXPECT_NE(std::string::npos, block.find("Serial Number: \t\t\tP40111 1234567\n//////")) << block;
}

}
