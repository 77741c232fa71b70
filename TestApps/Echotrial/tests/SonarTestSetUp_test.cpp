// Echotrial run whole on a simulated unit: the product environment, the
// stopping of the sounder, sonar power, the FPGA image and its version, the
// sensors, the speed counter and the command table.

#include "EchotrialTestSupport.h"
#include "FPGAIFTRUart.h"
#include "FifoReader.h"
#include "LumekoSpiDevice.h"
#include "SpiDeviceLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace echotrialtest;

// Second place where the kill script may lie. It is run when KILL_SCRIPT is absent; with both
// present, KILL_SCRIPT alone runs.
const std::string KILL_SCRIPT_ALT = "/tessaline/Application/VorluneSounder/KillVXSounder";
// Created empty when the sounder is to be stopped. The link and FIFO tests below put something
// else at this path beforehand.
const std::string STOP_SONAR = "/tmp/stop_sonar";

// Turns a null result from getenv into the text "<unset>", since a std::string must not be built
// from a null pointer. A variable that is set but empty still comes back as "", so the two cases
// stay apart in the comparisons.
std::string Env(const char* Name)
{
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "<unset>";
}

// A facade that answers the version and the ADC block as set.
class FakeAdcFpga : public CFPGAIF
{
public:
    // The version, the readings and the ADC result are fixed at construction and handed out
    // unchanged on each call, so a test row describes the whole behaviour of the unit.
    FakeAdcFpga(SWVersion_T Version, TRADCReadings_T Readings, KoraEventCode_T AdcResult)
        : CFPGAIF(PRODUCT_TYPE_QUARRO), m_Version(Version), m_Readings(Readings), m_AdcResult(AdcResult)
    {
    }
    KoraEventCode_T GetVersion(SWVersion_T* Version) override
    {
        *Version = m_Version;
        // Reading the version succeeds in each row; a bad version is expressed through its
        // numbers, such as 255.255, and not through the return code.
        return SUCCESS;
    }
    // The readings are filled in even when the result is a failure. A caller that ignored the
    // return code would therefore show a plausible temperature, and the refused ADC case would
    // catch it.
    KoraEventCode_T GetADCReadings(TRADCReadings_T* Readings) override
    {
        *Readings = m_Readings;
        return m_AdcResult;
    }

private:
    SWVersion_T m_Version;
    TRADCReadings_T m_Readings;
    KoraEventCode_T m_AdcResult;
};

// Adds two helpers to the common fixture: Controller for tests that look at construction or call a
// method directly, and UnitData for the expected text of a failure report. The other tests go
// through Run and compare its output.
class SonarTestSetUpTest : public EchotrialTest
{
protected:
    // A controller of this unit built for a test that calls it directly;
    // what its construction printed in *Printed.
    std::unique_ptr<CSonarTestController> Controller(std::string* Printed = nullptr)
    {
        // The capture has to start before the controller is built, because the construction itself
        // prints errors and sets the product environment. It is stopped before the text is handed
        // on, and *Printed is overwritten, not extended.
        vxtest::StdoutCapture capture;
        std::unique_ptr<CSonarTestController> controller(new CSonarTestController(Seams()));
        const std::string printed = capture.Stop();
        if (Printed != nullptr)
        {
            *Printed = printed;
        }
        return controller;
    }

    // The unit data block of a failure report of Arguments on a Skelda
    // platform unit whose product_id reads Platform.
    std::string UnitData(const std::vector<std::string>& Arguments, const std::string& Platform) const
    {
        // Each word is followed by one space, the last one too: {"speed", "5"} gives PROGRAM + "
        // speed 5 ", and an empty list gives PROGRAM + " ".
        std::string command = PROGRAM + " ";
        for (const std::string& argument : Arguments)
        {
            command += argument + " ";
        }
        // The block is compared character by character, including tabs and the spelling of the
        // labels. The last three labels share one line with empty values. Platform is passed
        // without a newline, because the block supplies it.
        return UNIT_DATA_START + "Command:\t\t\t" + command + "\nPlatfrom: \t\t\t" + Platform +
               "\nTest App Build ID:\t\t\nTest App Version:\t\t0.0\nMFD Application Version: \tPlatform Version: \t\t"
               "Serial Number: \t\t\t\n//////////////////////////////////\n";
    }
};

TEST_F(SonarTestSetUpTest, WithoutArgumentsTheUsageFollowsTheProgramPath)
{
    OnSonarBoard("400");
    const std::string out = Run({});
    // The whole output is compared, from the 51 dashes of the header to the last usage line, so a
    // change to a command or to its help text has to be repeated here.
    const std::string expected = std::string(51, '-') + "\n" + PROGRAM + " \n\nTest Output: \n" +
                                 "\nTest App Build ID: \nTest App Version: 0.0\n\n\n" +
                                 "ERROR: First Parameter not recognized: " + PROGRAM + " " +
                                 "\n\nValid arguments are as follows: \n\n" +
                                 "./Echotrial batteryvoltage (Example: ../Echotrial batteryvoltage)\n"
                                 "./Echotrial lcdtemperature (Example: ../Echotrial lcdtemperature)\n"
                                 "./Echotrial watertemperature (Example: ../Echotrial watertemperature)\n"
                                 "./Echotrial speed <duration> (0 = infinite) (Example: ../Echotrial speed 5)\n"
                                 "./Echotrial sensepin (Example: ../Echotrial sensepin)\n"
                                 "./Echotrial loadfpgabinary (Example: ./Echotrial loadfpgabinary)\n"
                                 "./Echotrial ping <Start Frequency> <End Frequency> <Depth> <Period> <Channel> "
                                 "<AnalogueGain: high | Medium | low> (Example: ./Echotrial ping 200000 210000 27 45 0 "
                                 "medium)\n"
                                 "./Echotrial tiderunping <Freq 200 | 350 | 200long | 350long > (Example: ./Echotrial "
                                 "tiderunping 200long )\n"
                                 "./Echotrial x70ping Filename Channel IncrementBy (Example: ./Echotrial x70ping "
                                 "200kHPShort.txt 0 5)\n"
                                 "./Echotrial 570ping <channel> (Example: ./Echotrial 570ping 0 )\n";
    EXPECT_EQ(expected, out);
    // An unrecognised or missing first word prints an error but still leaves the status at 0.
    EXPECT_EQ(0, m_Status);
    // Sonar power is switched on before the command word is looked at, so it is on even after a
    // run that did nothing else.
    EXPECT_EQ("1", m_Unit.ReadFile(SKELDA_POWER));
}

TEST_F(SonarTestSetUpTest, WithoutSonarPowerEveryWordEndsWithCannotEnableSonar)
{
    // With false the power file is not there, which the check at the end of the loop relies on.
    OnSkelda("Skelda\n", false);
    // The list mixes a complete command, commands lacking parameters, a word the table does not
    // know and no word at all. They end alike because the power is tried before the arguments are
    // examined.
    const std::vector<std::vector<std::string>> runs = {
        {"batteryvoltage"}, {"speed", "5"}, {"ping"}, {"LUMEKOPING"}, {"570ping", "0"}, {}};
    for (const std::vector<std::string>& arguments : runs)
    {
        const std::string out = Run(arguments);
        const std::string name = arguments.empty() ? "<none>" : arguments[0];
        EXPECT_TRUE(StartsWith(out, "ERROR: Path does not exist: " + m_Unit.Path(SKELDA_POWER) + "\n")) << name;
        EXPECT_EQ("ERROR: Cannot enable Sonar.\n" + UnitData(arguments, "Skelda") + FAILED, Body(out, arguments))
            << name;
        EXPECT_FALSE(Contains(out, "Valid arguments")) << name;
        // A failed attempt must not create the missing power file; otherwise the next run would
        // find a path and take the power for switched.
        EXPECT_FALSE(m_Unit.Exists(SKELDA_POWER)) << name;
    }
}

TEST_F(SonarTestSetUpTest, APowerFileThatCannotBeWrittenIsReportedAfterCannotEnableSonar)
{
    OnSkelda("Skelda\n", false);
    // A directory at the path exists but cannot be opened for writing. Unlike a read-only file,
    // this also fails when the test runs as root.
    m_Unit.MakeDir(SKELDA_POWER);
    const std::string out = Run({"sensepin"});
    EXPECT_TRUE(StartsWith(Body(out, {"sensepin"}), "ERROR: Cannot enable Sonar.\nERROR: Failed to open file:" +
                                                        m_Unit.Path(SKELDA_POWER) + "\n" + UNIT_DATA_START))
        << out;
}

TEST_F(SonarTestSetUpTest, PowerSwitchesThePlatformsSonarPowerFile)
{
    OnQuarro("HX7\n");
    std::unique_ptr<CSonarTestController> controller = Controller();
    std::string text;
    // EnableSonar returns 2 in each case of this test, so the return value cannot tell whether
    // power was switched. The file content and the text do that.
    EXPECT_EQ(2, controller->EnableSonar(&text));
    EXPECT_EQ("1", m_Unit.ReadFile(QUARRO_POWER));
    EXPECT_EQ("", text);

    m_Unit.SetQuarroProductId("Jn9\n");
    // The product is set up during construction, so a new controller is built after each change of
    // the product id.
    controller = Controller();
    // Starting from "0" shows that this product's power file is left alone: a write of "1" would
    // be seen. No text is given either, unlike for the unknown id that follows.
    m_Unit.WriteFile(QUARRO_POWER, "0");
    EXPECT_EQ(2, controller->EnableSonar(&text));
    EXPECT_EQ("0", m_Unit.ReadFile(QUARRO_POWER));
    EXPECT_EQ("", text);

    m_Unit.SetQuarroProductId("K9\n");
    controller = Controller();
    EXPECT_EQ(2, controller->EnableSonar(&text));
    // An unknown id also leaves the file at "0", but this time the caller gets an explanation in
    // the text.
    EXPECT_EQ("Non-Skelda platform. Sonar may not be enabled.\n", text);
    EXPECT_EQ("0", m_Unit.ReadFile(QUARRO_POWER));

    // The 5-inch fishfinder is powered like its 4-inch sibling.
    ::unlink(m_Unit.Path("/sys/devices/platform/quarro/product_id").c_str());
    // The other platform's product_id was removed just before, so that the unit carries one
    // identity when it is set up again.
    OnSkelda("Lumeko5dvs\n");
    controller = Controller();
    // The text still holds the message for the unknown id. Without clearing it, the check for an
    // empty text would depend on EnableSonar overwriting it on success.
    text.clear();
    EXPECT_EQ(2, controller->EnableSonar(&text));
    EXPECT_EQ("1", m_Unit.ReadFile(SKELDA_POWER));
    EXPECT_EQ("", text);
}

// One row of the platform table: how the unit identifies itself, the variables expected after
// construction, and what the FPGA layer derives from them.
struct EnvironmentCase_T
{
    const char* m_ProductIdText;  // Skelda product_id, or a sonar board id with "ZI345:"
    // True puts the id in the Quarro product_id. False leaves the choice to the text: a "ZI345:"
    // prefix means a sonar board, anything else a Skelda product_id.
    bool m_Quarro;
    const char* m_ProductId;
    // A null pointer means that PLATFORM_TYPE must stay unset.
    const char* m_PlatformType;
    std::string m_Channel0;  // unit path, "<inherited>" or "<unset>"
    std::string m_Channel1;
    // Expected values of the variables in the list "further". One that is missing from the map
    // must be unset, so a row with {} also checks that neither was set.
    std::map<std::string, std::string> m_Further;
    VXSounderType_T m_Kind;  // what the FPGA layer makes of it
    LumekoSubType_T m_SubType;
};

TEST_F(SonarTestSetUpTest, TheProductEnvironmentFollowsThePlatform)
{
    const std::string inherited = "<inherited>";
    const std::string unset = "<unset>";
    // The variables and the derived kind are checked separately because they do not map one to
    // one: the "Jn6" row gets a PRODUCT_ID yet expects PRODUCT_TYPE_UNKNOWN, and the "Lumeko5m"
    // row has a known kind but no subtype.
    const std::vector<EnvironmentCase_T> cases = {
        {"Jn6\n", true, "P40141", nullptr, FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_UNKNOWN, LUMEKO_SUBTYPE_NONE},
        {"Jn12\n", true, "P40141", nullptr, FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_UNKNOWN, LUMEKO_SUBTYPE_NONE},
        {"HX9\n", true, "P40132", nullptr, FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx},
        {"Skelda\n", false, "P40111", "1", inherited, inherited, {}, PRODUCT_TYPE_SKELDA, LUMEKO_SUBTYPE_NONE},
        {"Skelda7\n", false, "P40112", "1", inherited, inherited, {}, PRODUCT_TYPE_SKELDA7, LUMEKO_SUBTYPE_NONE},
        {"VX100\n", false, "P40101", "1", inherited, inherited, {}, PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_NONE},
        {"VX200\n", false, "P40102", "1", inherited, inherited, {}, PRODUCT_TYPE_VX200, LUMEKO_SUBTYPE_NONE},
        {"ZI345:400", false, "P40104", "1", FPGA_DEVICE, inherited,
         {{"SONAR_BOARD_ID", "VX370_SONAR_BOARD"}, {"ZI345_FPGA_SIZE", "0"}}, PRODUCT_TYPE_VX370, LUMEKO_SUBTYPE_NONE},
        {"ZI345:100", false, "P40106", "1", FPGA_DEVICE, inherited, {{"ZI345_FPGA_SIZE", "0"}}, PRODUCT_TYPE_VX470,
         LUMEKO_SUBTYPE_NONE},
        {"ZI345:700", false, "P40107", "1", FPGA_DEVICE, FPGA_DEVICE_1, {{"ZI345_FPGA_SIZE", "1"}}, PRODUCT_TYPE_VX570,
         LUMEKO_SUBTYPE_NONE},
        {"Lumeko4pro\n", false, "P40124", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4pro},
        {"Skelda4dv\n", false, "P40121", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4tr},
        {"Lumeko4dvs\n", false, "P40122", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4trs},
        {"Lumeko5dvs\n", false, "P40123", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_5trs},
        {"Lumeko5m\n", false, "P40125", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_NONE},
        {"Lumeko5pro\n", false, "P40126", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_5pro},
        {"Plovendv\n", false, "P40127", "1", FPGA_DEVICE, inherited, {}, PRODUCT_TYPE_LUMEKO,
         LUMEKO_SUBTYPE_PLOVENtr},
    };
    const std::vector<std::string> further = {"SONAR_BOARD_ID", "ZI345_FPGA_SIZE"};
    // Without a kill script the VX100 and VX200 rows would print that the sounder could not be
    // stopped, and the check for empty construction output would fail.
    m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    for (const EnvironmentCase_T& row : cases)
    {
        const std::string name = row.m_ProductIdText;
        CSimulatedUnit& unit = m_Unit;
        ::unlink(unit.Path("/sys/devices/platform/skelda/product_id").c_str());
        ::unlink(unit.Path("/sys/devices/platform/quarro/product_id").c_str());
        // Both product_id files have just been removed, so the identity of the previous row cannot
        // decide this one.
        if (row.m_Quarro)
        {
            OnQuarro(row.m_ProductIdText);
        }
        else if (StartsWith(name, "ZI345:"))
        {
            // Drops the six characters of the prefix: "ZI345:400" becomes board id "400".
            OnSonarBoard(name.substr(6));
        }
        else
        {
            OnSkelda(row.m_ProductIdText);
        }
        // The guard belongs to a single row. The variables are then brought to a known start, so
        // that a value set by the controller of the row before cannot pass for one set by this
        // row.
        vxtest::EnvGuard environment;
        environment.SnapshotWholeEnvironment();
        // The two channels get different start values, so an untouched variable can be recognised
        // and a mix-up between the channels shows.
        environment.Set("FPGA_CHANNEL_0_COMMS", "/inherited/0");
        environment.Set("FPGA_CHANNEL_1_COMMS", "/inherited/1");
        environment.Unset("PLATFORM_TYPE");
        for (const std::string& variable : further)
        {
            environment.Unset(variable);
        }
        std::string printed;
        std::unique_ptr<CSonarTestController> controller = Controller(&printed);
        EXPECT_EQ("", printed) << name;
        EXPECT_EQ(row.m_ProductId, Env("PRODUCT_ID")) << name;
        EXPECT_EQ(row.m_PlatformType != nullptr ? row.m_PlatformType : unset, Env("PLATFORM_TYPE")) << name;
        const std::string channels[2] = {row.m_Channel0, row.m_Channel1};
        for (int channel = 0; channel < 2; ++channel)
        {
            const std::string variable = "FPGA_CHANNEL_" + std::to_string(channel) + "_COMMS";
            // For channel 1, "<inherited>" expects "/inherited/1", meaning the controller did not
            // touch it. A device path is looked up below the root of the simulated unit instead.
            const std::string expected = channels[channel] == inherited ? "/inherited/" + std::to_string(channel)
                                                                        : unit.Path(channels[channel]);
            EXPECT_EQ(expected, Env(variable.c_str())) << name << " " << variable;
        }
        for (const std::string& variable : further)
        {
            const auto found = row.m_Further.find(variable);
            EXPECT_EQ(found != row.m_Further.end() ? found->second : unset, Env(variable.c_str()))
                << name << " " << variable;
        }
        EXPECT_EQ("/tessaline/Application", Env("SOUNDER_ROOT_DIR")) << name;
        EXPECT_EQ("0", Env("KILL_MON_VXSOUNDER")) << name;
        // The product lookup of the FPGA layer reads what Echotrial set.
        CQuietOSSFactory<COSSLinuxFactory> factory;
        // Built while the controller's environment is still in force. This ties the two sides
        // together: a variable renamed on one side alone would give the wrong kind or subtype
        // here.
        CFPGAIF fpga(&factory, 0);
        EXPECT_EQ(row.m_Kind, fpga.GetInterfaceKind()) << name;
        EXPECT_EQ(row.m_SubType, fpga.GetLumekoSubType()) << name;
    }
}

TEST_F(SonarTestSetUpTest, EveryProductIdentifierIsSetUnderTheNameTheProductLookupReads)
{
    OnSkelda("Skelda\n");
    // The controller is destroyed at once. That is enough, because the variables belong to the
    // process and outlive it.
    Controller();
    // The complete set is expected on one unit, whatever its own product is. The four Jn names
    // share the value "Px", so they cannot be told apart by value.
    const std::vector<std::pair<const char*, const char*>> identifiers = {
        {"PRODUCT_ID_Skelda", "P40111"},     {"PRODUCT_ID_Skelda7", "P40112"},   {"PRODUCT_ID_VX100", "P40101"},
        {"PRODUCT_ID_VX200", "P40102"},      {"PRODUCT_ID_VX370", "P40104"},     {"PRODUCT_ID_VX470", "P40106"},
        {"PRODUCT_ID_VX570", "P40107"},      {"PRODUCT_ID_WQE", "P40141"},       {"PRODUCT_ID_LUMEKO4tr", "P40121"},
        {"PRODUCT_ID_LUMEKO4trs", "P40122"}, {"PRODUCT_ID_LUMEKO5trs", "P40123"}, {"PRODUCT_ID_LUMEKO4pro", "P40124"},
        {"PRODUCT_ID_LUMEKO5m", "P40125"},   {"PRODUCT_ID_LUMEKO5pro", "P40126"}, {"PRODUCT_ID_PLOVENtr", "P40127"},
        {"PRODUCT_ID_Hx78", "P40131"},       {"PRODUCT_ID_Hx98", "P40132"},       {"PRODUCT_ID_Hx128", "P40133"},
        {"PRODUCT_ID_Jn68", "Px"},           {"PRODUCT_ID_Jn78", "Px"},           {"PRODUCT_ID_Jn98", "Px"},
        {"PRODUCT_ID_Jn128", "Px"},
    };
    for (const auto& identifier : identifiers)
    {
        EXPECT_EQ(identifier.second, Env(identifier.first)) << identifier.first;
    }
    // These names differ from the ones above only in their ending, "dv" for "tr". Setting them
    // would have no effect on the lookup, so their presence would point to a wrong spelling.
    for (const char* unused : {"PRODUCT_ID_LUMEKO4dv", "PRODUCT_ID_LUMEKO4dvs", "PRODUCT_ID_LUMEKO5dvs",
                               "PRODUCT_ID_PLOVENdv"})
    {
        EXPECT_EQ("<unset>", Env(unused)) << unused;
    }
}

TEST_F(SonarTestSetUpTest, AnUnknownPlatformSetsNoProductAndSaysSo)
{
    OnQuarro("K9\n");
    // PRODUCT_ID must be absent at the start, because the second error line depends on it: it is
    // printed when the platform is unknown and nothing was inherited.
    m_Env.Unset("PRODUCT_ID");
    std::string printed;
    Controller(&printed);
    EXPECT_EQ("ERROR: Unknown Product type.\nERROR: PRODUCT_ID environment variable not set. Ping will segfault.\n",
              printed);
    EXPECT_EQ("<unset>", Env("PRODUCT_ID"));

    // An inherited PRODUCT_ID stays.
    m_Env.Set("PRODUCT_ID", "P40101");
    Controller(&printed);
    EXPECT_EQ("ERROR: Unknown Product type.\n", printed);
    EXPECT_EQ("P40101", Env("PRODUCT_ID"));
}

TEST_F(SonarTestSetUpTest, TheVX100AndVX200StopTheSounderBeforeAnyCommand)
{
    struct Case_T
    {
        const char* m_Name;
        std::vector<std::string> m_Scripts;
        std::string m_Ran;  // empty: none
    };
    // The rows cover both scripts, the second alone and neither, which fixes the order of
    // preference as well as the fallback.
    const std::vector<Case_T> cases = {
        {"first script", {KILL_SCRIPT, KILL_SCRIPT_ALT}, KILL_SCRIPT},
        {"only the other", {KILL_SCRIPT_ALT}, KILL_SCRIPT_ALT},
        {"none", {}, ""},
    };
    for (const char* platform : {"VX100\n", "VX200\n"})
    {
        for (const Case_T& row : cases)
        {
            const std::string name = std::string(platform) + row.m_Name;
            OnSkelda(platform);
            ::unlink(m_Unit.Path(KILL_SCRIPT).c_str());
            ::unlink(m_Unit.Path(KILL_SCRIPT_ALT).c_str());
            for (const std::string& script : row.m_Scripts)
            {
                m_Unit.WriteFile(script, "#!/bin/sh\n");
            }
            // The old content shows that an existing stop file is emptied and not just accepted:
            // afterwards the file must exist and read as "".
            m_Unit.WriteFile(STOP_SONAR, "left over");
            // The word is not in the command table. The sounder is stopped all the same, so the
            // stop cannot hang on a particular command.
            const std::string out = Run({"nothing"});
            EXPECT_TRUE(m_Unit.Exists(STOP_SONAR)) << name;
            EXPECT_EQ("", m_Unit.ReadFile(STOP_SONAR)) << name;
            const std::vector<std::string> lines = m_Unit.CommandLines();
            if (row.m_Ran.empty())
            {
                EXPECT_TRUE(lines.empty()) << name;
                EXPECT_TRUE(StartsWith(out, "Failed to kill Vorlune Sonar.\n")) << name << out;
            }
            else
            {
                // The complete list is compared, so running both scripts, or one script twice,
                // would fail as well.
                EXPECT_EQ(std::vector<std::string>{m_Unit.Path(row.m_Ran)}, lines) << name;
                EXPECT_FALSE(Contains(out, "Failed to kill")) << name;
            }
        }
    }
    // Other platforms leave the sounder running.
    ::unlink(m_Unit.Path(STOP_SONAR).c_str());
    // The script is present and the stop file has been removed, so the absence of both effects
    // below comes from the platform and not from the state left by the loop.
    m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    OnSkelda("Skelda\n");
    Run({"nothing"});
    EXPECT_FALSE(m_Unit.Exists(STOP_SONAR));
    EXPECT_TRUE(m_Unit.CommandLines().empty());
}

TEST_F(SonarTestSetUpTest, TheStopFileIsNeverWrittenThroughALink)
{
    OnSkelda("VX100\n");
    m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    m_Unit.WriteFile("/etc/precious", "keep me");
    // The link points at an existing file with known content. ASSERT ends the test if the link
    // cannot be made, since the checks after it would then prove nothing.
    ASSERT_EQ(0, ::symlink(m_Unit.Path("/etc/precious").c_str(), m_Unit.Path(STOP_SONAR).c_str()));
    const std::string out = Run({"nothing"});
    EXPECT_EQ("keep me", m_Unit.ReadFile("/etc/precious"));
    // The refusal is reported as the first output of the run, ahead of the usual header.
    EXPECT_TRUE(StartsWith(out, "ERROR: Failed to create " + m_Unit.Path(STOP_SONAR) + "\n")) << out;
    // The sounder is still asked to stop.
    EXPECT_EQ(std::vector<std::string>{m_Unit.Path(KILL_SCRIPT)}, m_Unit.CommandLines());
}

// A FIFO there (an open for writing would wait for a reader) is refused the
// same way, and the run goes on.
TEST_F(SonarTestSetUpTest, AFifoAtTheStopFileIsNotWaitedOn)
{
    OnSkelda("VX100\n");
    m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    ASSERT_EQ(0, ::mkfifo(m_Unit.Path(STOP_SONAR).c_str(), 0644));
    const std::string out = Run({"nothing"});
    EXPECT_TRUE(StartsWith(out, "ERROR: Failed to create " + m_Unit.Path(STOP_SONAR) + "\n")) << out;
    EXPECT_EQ(std::vector<std::string>{m_Unit.Path(KILL_SCRIPT)}, m_Unit.CommandLines());
}

TEST_F(SonarTestSetUpTest, SpeedTakesOneReadingMoreThanItsDurationASecondApart)
{
    OnSonarBoard("400");
    InstallFirmware({{"VX370_470_A2_1.rbf", "image"}});
    UseTslFpga().SetSpeedCount(300);
    const std::string out = Run({"speed", "5"});
    const std::string body = Body(out, {"speed", "5"});
    std::string readings;
    // A duration of 5 gives 5 + 1 = 6 readings.
    for (int i = 0; i < 6; ++i)
    {
        readings += "Speed ticks: 300\n";
    }
    EXPECT_EQ(readings + PASSED, body);
    // The same readings must also stand directly behind the hint in the raw output, closed by the
    // line of 51 dashes, with nothing between them.
    EXPECT_TRUE(Contains(out, HINT + readings + std::string(51, '-'))) << out;
    // One sleep of a single second goes with each reading, the last included, so the list holds
    // six ones.
    EXPECT_EQ(std::vector<unsigned>(6, 1), m_Sleeps);
    // The speed command loads the image itself; no earlier loadfpgabinary run is needed.
    EXPECT_EQ("image", m_Unit.ReadFile(FPGA_DEVICE));
}

TEST_F(SonarTestSetUpTest, SpeedWithoutAPositiveDuration)
{
    OnSonarBoard("400");
    InstallFirmware({{"VX370_470_A2_1.rbf", "image"}});
    UseTslFpga().SetSpeedCount(7);

    // -1: the image is loaded, no reading taken.
    std::string out = Run({"speed", "-1"});
    // This fits the rule of one reading more than the duration: -1 + 1 = 0 readings. The run still
    // passes, since the load alone succeeded.
    EXPECT_EQ(PASSED, Body(out, {"speed", "-1"}));
    EXPECT_TRUE(m_Sleeps.empty());
    EXPECT_TRUE(Contains(out, "Loading FPGA...\n"));

    // No duration: output text 25.
    out = Run({"speed"});
    EXPECT_TRUE(StartsWith(Body(out, {"speed"}), "ERROR: Incorrect Parameter Count.\n" + UNIT_DATA_START)) << out;

    // 0: readings until the process is stopped (here by the tenth sleep).
    const std::string stop = "stopped";
    // With duration 0 the loop has no end of its own. The exception thrown from the sleep hook is
    // what brings the test back.
    m_OnSleep = [this, stop]() {
        if (m_Sleeps.size() == 10)
        {
            throw std::runtime_error(stop);
        }
    };
    EXPECT_THROW(Run({"speed", "0"}), std::runtime_error);
    // Ten readings at the tenth sleep show that each reading is printed before its sleep. The text
    // comes from m_Printed, because Run threw and returned nothing.
    EXPECT_EQ(10u, Occurrences(m_Printed, "Speed ticks: 7\n")) << m_Printed;
}

TEST_F(SonarTestSetUpTest, TheGainWordIsCheckedIgnoringCase)
{
    OnSkelda("VX100\n");
    m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    CTRFrontEndSimulator& frontEnd = UseTRFrontEnd();
    std::string out = Run({"ping", "200000", "210000", "27", "45", "0", "HIGH"});
    EXPECT_TRUE(Contains(out, "3\n" + HINT)) << out;
    EXPECT_EQ(1u, frontEnd.PingCount());
    // "HIGH" must arrive as level 30 in the gain register. Checking the register shows that the
    // word was understood and not merely let through.
    EXPECT_EQ(30u, frontEnd.Register(TRRegister::ANALOGUE_GAIN_LEVEL));
    EXPECT_TRUE(EndsWith(out, PASSED)) << out;

    out = Run({"ping", "200000", "210000", "27", "45", "0", "loud"});
    EXPECT_TRUE(Contains(out, "loud is not a valid Analogue Gain level.\n")) << out;
    EXPECT_TRUE(StartsWith(Body(out, {"ping", "200000", "210000", "27", "45", "0", "loud"}), UNIT_DATA_START));
    EXPECT_TRUE(EndsWith(out, FAILED));
    // The count is still 1 from the first run: a wrong gain word is found before a ping is sent.
    EXPECT_EQ(1u, frontEnd.PingCount());
}

TEST_F(SonarTestSetUpTest, TheLumekoPingCommandsCheckTheirFrequencyWord)
{
    OnSkelda("Skelda\n");
    std::string out = Run({"tiderunping", "350"});
    EXPECT_TRUE(StartsWith(Body(out, {"tiderunping", "350"}), "ERROR: Unknown frequency request.\n" + UNIT_DATA_START))
        << out;
    EXPECT_TRUE(EndsWith(out, FAILED));

    out = Run({"lumekoping", "400"});
    // This message ends without a newline, so the unit data block follows on the same line.
    EXPECT_TRUE(StartsWith(Body(out, {"lumekoping", "400"}),
                           "ERROR: Start freq must be 200, 350, 350long or 200long." + UNIT_DATA_START))
        << out;

    // Command words are compared with their case, unlike the gain word. The upper-case form counts
    // as unknown and leads to the usage, without a test result line.
    out = Run({"LUMEKOPING", "350long"});
    EXPECT_TRUE(Contains(out, "ERROR: First Parameter not recognized: " + PROGRAM + " LUMEKOPING 350long \n"))
        << out;
    EXPECT_FALSE(Contains(out, "Test Result:"));

    // The surplus word is reported as a wrong count and not as a wrong frequency.
    out = Run({"tiderunping", "350long", "extra"});
    EXPECT_TRUE(StartsWith(Body(out, {"tiderunping", "350long", "extra"}), "ERROR: Incorrect Parameter Count.\n"));
}

TEST_F(SonarTestSetUpTest, WaterTemperatureFromTheAdcBlock)
{
    struct Case_T
    {
        const char* m_Name;
        SWVersion_T m_Version;
        TRADCReadings_T m_Readings;
        KoraEventCode_T m_AdcResult;
        std::string m_Body;
        std::string m_Printed;
    };
    // Of the four rows only the refused ADC block fails the run. A zero reference, which would
    // otherwise be a divisor, and a suspicious version are reported in the body, yet the test
    // still counts as performed.
    const std::vector<Case_T> cases = {
        {"3000/500", {3, 1}, {3000, 500, 0}, 0, "Firmware Version: 3.1\n92.8399\n" + PERFORMED, ""},
        {"no reference", {3, 1}, {0, 500, 0}, 0,
         "Firmware Version: 3.1\nADCRef is zero. Cannot calculate WaterTemperature\n" + PERFORMED, ""},
        {"ADC block refused", {3, 1}, {3000, 500, 0}, -174, "Firmware Version: 3.1\n",
         "GetWaterTemp failed with return code: -174\n"},
        {"no image", {255, 255}, {3000, 500, 0}, 0,
         "Firmware Version: 255.255\nERROR: FW major version is suspicious. Ensure firmware has loaded.\n" +
             PERFORMED,
         ""},
    };
    OnSkelda("Skelda\n");
    for (const Case_T& row : cases)
    {
        // The hook hands each run a fresh fake made from its own copy of the row. It stays
        // installed after the loop, so the run at the end of the test still has the fake of the
        // last row.
        m_CreateFpga = [row](IOSSFactory*, unsigned char) {
            return std::unique_ptr<CFPGAIF>(new FakeAdcFpga(row.m_Version, row.m_Readings, row.m_AdcResult));
        };
        const std::string out = Run({"watertemperature"});
        // Only the start is compared, because a failed run goes on with the unit data block.
        EXPECT_TRUE(StartsWith(Body(out, {"watertemperature"}), row.m_Body)) << row.m_Name << "\n" << out;
        EXPECT_EQ(row.m_AdcResult != 0, EndsWith(out, FAILED)) << row.m_Name;
        // The message with the return code is looked for in the whole output, as it is not part of
        // the expected start of the body.
        if (!row.m_Printed.empty())
        {
            EXPECT_TRUE(Contains(out, row.m_Printed)) << row.m_Name;
        }
    }
    // A thermistor on ADC channel 2 is shown as it stands.
    m_Unit.WriteFile(ADC_DIR + "in_voltage2_raw", "1234\n");
    // The fake FPGA is still available here, but no firmware version is printed: once the ADC file
    // exists, it is used in place of the FPGA readings. The file's own newline is kept and another
    // one added.
    const std::string out = Run({"watertemperature"});
    EXPECT_EQ("1234\n\n" + PERFORMED, Body(out, {"watertemperature"}));
}

TEST_F(SonarTestSetUpTest, TheSensorCommandsShowTheirAdcFiles)
{
    struct Case_T
    {
        const char* m_Command;
        const char* m_File;
    };
    const std::vector<Case_T> cases = {
        {"batteryvoltage", "in_voltage0_raw"}, {"lcdtemperature", "in_voltage1_raw"}, {"sensepin", "in_voltage4_raw"}};
    OnSkelda("Skelda\n");
    for (const Case_T& row : cases)
    {
        ::unlink(m_Unit.Path(ADC_DIR + row.m_File).c_str());
        // First run with the file removed: the error names the path, and the unit data block
        // follows it without a newline.
        std::string out = Run({row.m_Command});
        EXPECT_TRUE(StartsWith(Body(out, {row.m_Command}),
                               "ERROR: Failed to open file:\n" + m_Unit.Path(ADC_DIR + row.m_File) + UNIT_DATA_START))
            << row.m_Command << out;
        // The content is deliberately not a bare number. It has to come back word for word, which
        // shows that the file is passed through and not converted.
        m_Unit.WriteFile(ADC_DIR + row.m_File, std::string(row.m_Command) + " 512\n");
        // An additional word does not disturb these commands, whereas tiderunping answers one with
        // a wrong parameter count.
        out = Run({row.m_Command, "ignored"});
        EXPECT_EQ(std::string(row.m_Command) + " 512\n\n" + PERFORMED, Body(out, {row.m_Command, "ignored"}));
    }
}

TEST_F(SonarTestSetUpTest, ImageFilesArriveAtTheDeviceInTheShellsOrder)
{
    OnSonarBoard("400");
    // Created out of order on purpose. The expected order is by byte value, with upper case before
    // lower: B, a, b. "VX370_A4_other" does not match the pattern, and the name with a leading dot
    // is not matched by a wildcard at the start.
    InstallFirmware({{"VX370_470_A2_b", "bbb"},
                     {"VX370_470_A2_a.rbf", "aaa"},
                     {"VX370_470_A2_B", "BBB"},
                     {"VX370_A4_other", "xxx"},
                     {".VX370_470_A2_hidden", "hhh"}});
    // The directory's name matches the pattern too. It must add nothing to the image and must not
    // fail the load.
    m_Unit.MakeDir(FIRMWARE_DIR + "/VX370_470_A2_dir");
    // The old content is longer than the nine bytes of the new image, so a device file that was
    // not truncated would show a leftover tail.
    m_Unit.WriteFile(FPGA_DEVICE, "an older image that is longer");
    CTslSpiDevice& fpga = UseTslFpga();
    const std::string out = Run({"loadfpgabinary"});
    EXPECT_EQ("BBBaaabbb", m_Unit.ReadFile(FPGA_DEVICE));
    // This is the line printed for the operator, with the wildcard unexpanded. The result is
    // checked separately through the content of the device file.
    const std::string command = "cat " + m_Unit.Path(FIRMWARE_DIR) + "/VX370_470_A2_* > " + m_Unit.Path(FPGA_DEVICE);
    EXPECT_TRUE(StartsWith(out, command + "\nLoading FPGA...\n" + HINT)) << out;
    EXPECT_EQ("Firmware Version: 2.0\n" + PASSED, Body(out, {"loadfpgabinary"}));
    // The image goes to the device file; traffic on the simulated FPGA shows that the version was
    // really asked for afterwards.
    EXPECT_FALSE(fpga.Transactions().empty());
}

TEST_F(SonarTestSetUpTest, AnImageThatCannotBeLoadedFailsTheLoad)
{
    const std::string command = "cat " + m_Unit.Path(FIRMWARE_DIR) + "/VX370_470_A2_* > " + m_Unit.Path(FPGA_DEVICE);
    OnSonarBoard("400");
    UseTslFpga();

    // First of three causes: the directory exists, but no file in it matches this board's pattern.
    InstallFirmware({{"VX570_A4_1", "other family"}});
    std::string out = Run({"loadfpgabinary"});
    EXPECT_TRUE(StartsWith(Body(out, {"loadfpgabinary"}), "ERROR: Failed to load FPGA with: " + command + "\n" +
                                                              UNIT_DATA_START))
        << out;
    EXPECT_EQ("", m_Unit.ReadFile(FPGA_DEVICE));

    // Second cause: a matching image is there, but the device node has been removed.
    InstallFirmware({{"VX370_470_A2_1", "image"}});
    ::unlink(m_Unit.Path(FPGA_DEVICE).c_str());
    out = Run({"loadfpgabinary"});
    EXPECT_TRUE(StartsWith(Body(out, {"loadfpgabinary"}), "ERROR: Failed to load FPGA with: " + command + "\n" +
                                                              UNIT_DATA_START))
        << out;
    // The load must not create the node. A plain file at that path would swallow the image and
    // make the load look successful.
    EXPECT_FALSE(m_Unit.Exists(FPGA_DEVICE));

    ::rename(m_Unit.Path(FIRMWARE_DIR).c_str(), m_Unit.Path("/elsewhere").c_str());
    // Third cause: the firmware directory itself is gone. This is noticed before loading starts,
    // so the loading line does not appear either.
    out = Run({"loadfpgabinary"});
    EXPECT_TRUE(StartsWith(Body(out, {"loadfpgabinary"}), "ERROR: Required path does not exist: " +
                                                              m_Unit.Path(FIRMWARE_DIR) + "\n" + UNIT_DATA_START))
        << out;
    EXPECT_FALSE(Contains(out, "Loading FPGA"));
}

TEST_F(SonarTestSetUpTest, APlatformWithoutAnImageCountsAsLoaded)
{
    OnSkelda("Skelda\n");
    // An image for another product lies in the directory. It must not be picked up just because
    // this platform has no pattern of its own.
    InstallFirmware({{"VX100_1.bin", "not for this unit"}});
    UseTRFrontEnd();
    const std::string out = Run({"loadfpgabinary"});
    // With no file pattern the printed source is the bare directory followed by a slash.
    EXPECT_TRUE(StartsWith(out, "cat " + m_Unit.Path(FIRMWARE_DIR) + "/ > " + m_Unit.Path(FPGA_DEVICE) +
                                    "\nLoading FPGA...\n"))
        << out;
    // The unsupported product is mentioned, but the result hangs on the version, and 2.7 is
    // plausible.
    EXPECT_EQ("ERROR: Product not supported.\nFirmware Version: 2.7\n" + PASSED, Body(out, {"loadfpgabinary"}));
    EXPECT_EQ("", m_Unit.ReadFile(FPGA_DEVICE));
}

TEST_F(SonarTestSetUpTest, TheFishfindersEnableTheirFpgaBeforeTheImage)
{
    struct Case_T
    {
        const char* m_ProductIdText;
        const char* m_Image;
    };
    for (const Case_T& row : {Case_T{"Lumeko4dvs\n", "Lumeko_FPGA_2.bin"}, Case_T{"Lumeko4dv\n", "LumekoTR_3"}})
    {
        OnSkelda(row.m_ProductIdText);
        // The version is then read from the Lumeko FPGA over its SPI link,
        // not from the node that took the image.
        auto fpga = std::make_shared<CLumekoSpiDevice>(TRSceneSettings_T());
        UseSpiFrontEnd(fpga);
        // The image is deleted again at the end of the loop, so the second row finds its own file
        // alone.
        InstallFirmware({{row.m_Image, "image bytes"}});
        ::unlink(m_Unit.Path(FPGA_DEVICE).c_str());
        // A FIFO keeps both writes in order. With a plain file, opening it again for the image
        // could truncate it and lose the "1" written first. The reader has to exist before the
        // run, since a writer on a FIFO waits for one.
        vxtest::FifoReader device(m_Unit.Path(FPGA_DEVICE));
        Run({"loadfpgabinary"});
        // The enable value and its newline must come ahead of the first byte of the image.
        EXPECT_EQ("1\nimage bytes", device.ReadAvailable()) << row.m_ProductIdText;
        // One SPI read transaction covers the version query; more would mean that the load itself
        // also used this link.
        EXPECT_EQ(1u, vxtest::TransactionsOf(*fpga, SPI_READ).size()) << row.m_ProductIdText;
        ::unlink(m_Unit.Path(FIRMWARE_DIR + "/" + row.m_Image).c_str());
    }
}

TEST_F(SonarTestSetUpTest, TheFirmwareVersionMustBePlausible)
{
    struct Case_T
    {
        uint8_t m_Major;
        uint8_t m_Minor;
        std::string m_Body;
    };
    // Two lines from two steps: the version check finds the number suspicious, then the load
    // command turns this into its own failure.
    const std::string suspicious = "ERROR: FW major version is suspicious. Ensure firmware has loaded.\n"
                                   "ERROR: Failed to get version. FW upgrade failed.\n";
    // The major number alone decides: 0 and 255 are refused, 1 and 2 pass. The minor number may be
    // 0, as 1.0 shows, and a usual minor does not rescue 0.3 or 255.1.
    const std::vector<Case_T> cases = {
        {2, 7, "Firmware Version: 2.7\n" + PASSED},
        {1, 0, "Firmware Version: 1.0\n" + PASSED},
        {0, 3, "Firmware Version: 0.3\n" + suspicious + UNIT_DATA_START},
        {255, 1, "Firmware Version: 255.1\n" + suspicious + UNIT_DATA_START},
    };
    OnSkelda("VX100\n");
    m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    InstallFirmware({{"VX100_a.bin", "image"}});
    for (const Case_T& row : cases)
    {
        TRSceneSettings_T scene;
        scene.m_VersionMajor = row.m_Major;
        scene.m_VersionMinor = row.m_Minor;
        UseTRFrontEnd(scene);
        const std::string out = Run({"loadfpgabinary"});
        EXPECT_TRUE(StartsWith(Body(out, {"loadfpgabinary"}), row.m_Body)) << out;
    }
    // A front end that does not answer yields no version at all, so the first line differs from
    // the suspicious case while the second stays the same.
    TRFaultSettings_T silent;
    silent.m_Fault = TR_FAULT_NO_REPLY;
    UseTRFrontEnd().SetFault(silent);
    const std::string out = Run({"loadfpgabinary"});
    EXPECT_TRUE(StartsWith(Body(out, {"loadfpgabinary"}),
                           "ERROR: Failed to get version.\nERROR: Failed to get version. FW upgrade failed.\n"))
        << out;
}

TEST(CharToUnsignedIntTest, ReadsTheLeadingNumberAsThirtyTwoBits)
{
    struct Case_T
    {
        const char* m_Text;
        unsigned int m_Value;
    };
    // Leading blanks and a plus sign are skipped and reading stops at the first other character.
    // Text without a number gives 0, which cannot be told from a real 0. Values wrap at 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1, and -5 gives 2^32 - 5 = 0xFFFFFFFB.
    const std::vector<Case_T> cases = {{"5", 5},          {"  12abc", 12},   {"+7", 7},           {"-1", 0xFFFFFFFFu},
                                       {"abc", 0},        {"", 0},           {"4294967297", 1u},  {"-5", 0xFFFFFFFBu}};
    for (const Case_T& row : cases)
    {
        // The arguments are the word count, the text and the position of the word. Position 2 is
        // the third word, so a count of 3 just includes it.
        EXPECT_EQ(row.m_Value, TestControllerBase::CharToUnsignedInt(3, row.m_Text, 2)) << row.m_Text;
    }
    // With a count of 2 there is no word at position 2. The result is 0 although the text reads
    // "5".
    EXPECT_EQ(0u, TestControllerBase::CharToUnsignedInt(2, "5", 2));
}

}
