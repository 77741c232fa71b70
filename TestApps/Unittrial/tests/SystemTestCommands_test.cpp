// Unittrial run whole, as the factory runs it: one command per run on a
// simulated unit, the printed report compared.

#include "SerialNumberEncodeDecode.h"
#include "SimulatedUnit.h"
#include "TestProgramOutput.h"
#include "UnittrialProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace testprogramtest;

const std::string PROGRAM = "/usr/bin/Unittrial";
// Path as seen on the unit; the tests create it through m_Unit, which places it in the simulated
// tree.
const std::string ADC_CHANNEL_2 = "/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/in_voltage2_raw";
const std::string TEMPERATURE_TOOL = "/usr/bin/read-temp-sensors";

// Gives each test its own simulated unit and a GPADC reader whose answer is set through the
// m_Gpadc members. Run may be called several times in one test: the unit's files stay between runs
// as they do on a real unit, while the record of started commands begins anew.
class UnittrialTest : public ::testing::Test
{
protected:
    // The configuration partition already exists here, so a write does not go through the creation
    // of a new one. ANewUnitIsFormattedOnItsFirstWrite uses a unit of its own for that.
    void SetUp() override { m_Unit.SetUpFormattedUnit(); }

    // Runs Unittrial with Arguments after the program path; returns stdout.
    std::string Run(const std::vector<std::string>& Arguments)
    {
        // The program path counts as an argument: Run with "writetemp" and its five values gives a
        // size of 7, the count the command table expects.
        std::vector<const char*> argv = ArgumentVector(PROGRAM, Arguments);
        // Stands in for the driver and notes which device and channel were asked for. Raw is set
        // even when a failure is reported, so a test can show that the value of a failed reading
        // is not used.
        const GpadcReader_T gpadc = [this](const QString& Device, unsigned Channel, uint16_t& Raw, QString* Reason) {
            m_GpadcDevice = Device.toStdString();
            m_GpadcChannel = Channel;
            Raw = m_GpadcRaw;
            *Reason = QString::fromStdString(m_GpadcFailure);
            return m_GpadcFailure.empty();
        };
        // A new controller for each run, since on the unit every command is a process of its own
        // and keeps nothing in memory for the next.
        CSystemTestController controller(m_Unit.Seams(), gpadc);
        // Drops the commands of earlier runs, so CommandLines() speaks of this run alone. Replies
        // given to the runner beforehand stay in force.
        m_Unit.Runner().ClearCalls();
        // Capturing starts only after the controller is built, so the returned text is what
        // RunUnittrial itself printed.
        vxtest::StdoutCapture capture;
        m_Status = RunUnittrial(controller, static_cast<int>(argv.size()), argv.data());
        return capture.Stop();
    }

    // The report's body between the header and the result line.
    std::string Body(const std::string& Out, const std::vector<std::string>& Arguments) const
    {
        return ReportBody(Out, PROGRAM, Arguments);
    }

    // Tells whether the last command of the latest run put the partition back to read-only. The
    // check for an empty list comes first because back() on an empty vector is undefined.
    bool EndedWithRemount() const
    {
        const std::vector<std::string> lines = m_Unit.CommandLines();
        return !lines.empty() && lines.back() == m_Unit.RemountReadOnlyLine();
    }

    CSimulatedUnit m_Unit;
    // Starts at a value other than 0, so that a test expecting status 0 cannot pass without a run.
    int m_Status = -1;
    uint16_t m_GpadcRaw = 0;
    std::string m_GpadcFailure;  // why the reading failed; empty: it worked
    std::string m_GpadcDevice;
    unsigned m_GpadcChannel = 0;
};

// With the program path alone there is no word to look up: the usage is shown, the exit status is
// 0 and no system command is started.
TEST_F(UnittrialTest, WithoutACommandTheUsageFollowsTheHeaderAndAnEmptyLine)
{
    const std::string out = Run({});
    const std::string expectedStart = std::string(51, '-') + "\n" + PROGRAM +
                                      " \n\nTest Output: \n\nTest App Build ID: \nTest App Version: 0.0\n\n\n\n" +
                                      "\n\nValid arguments are as follows: \n\n\n" +
                                      "readIPaddress Example: ./Unittrial readIPaddress\n" +
                                      "writeIPaddress Example: ./Unittrial writeIPaddress 10.0.0.7\n";
    // A position of 0 means that the output begins with this text. Only the first two usage lines
    // are held fast here, and the last ones below, so commands can be added in between without
    // changing this test.
    EXPECT_EQ(0u, out.find(expectedStart)) << out;
    EXPECT_TRUE(EndsWith(out, "platformcompatibility Example: ./Unittrial platformcompatibility\n"
                              "\nCheck the following if test fails or behaves unexpectedly:\n\n\n"
                              "Note: forceserialnumber can be used to program a unit with a inappropriate product "
                              "code.\n"))
        << out;
    EXPECT_EQ(0, m_Status);
    EXPECT_TRUE(m_Unit.CommandLines().empty());
}

// The first two words and the last differ from real commands only in the case of letters, while
// "readdieid" has no entry in any case. The word is repeated in the message and the usage follows
// it.
TEST_F(UnittrialTest, AWordInAnotherCaseOrWithoutAnEntryIsNotRecognised)
{
    for (const char* word : {"READIPADDRESS", "readipaddress", "readdieid", "writetempjn6jn7"})
    {
        const std::string out = Run({word});
        EXPECT_NE(std::string::npos, out.find(std::string("\n\n\nERROR: First Parameter not recognized: ") + word +
                                              "\n\n\nValid arguments"))
            << out;
        // No command ran, so there is no result to report.
        EXPECT_EQ(std::string::npos, out.find("Test Result:"));
    }
}

TEST_F(UnittrialTest, AnIpAddressNeedsFourGroupsOfDigits)
{
    struct Case_T
    {
        const char* m_Address;
        bool m_Accepted;
    };
    const Case_T cases[] = {
        {"999.1.1.1", true}, {"10.0.0.7", true}, {"10.0.0", false}, {"10.0.0.5/24", false},
        {"1000.1.1.1", false}, {"a.b.c.d", false}, {"10.0.0.7 ", false},
    };
    for (const Case_T& c : cases)
    {
        // Planted before each case, so that a refused address can be seen to leave the file alone
        // and an accepted one to replace it.
        m_Unit.WriteConfigFile("EthernetIPAddress", "old");
        const std::string out = Run({"writeIPaddress", c.m_Address});
        if (c.m_Accepted)
        {
            EXPECT_EQ(PERFORMED, Body(out, {"writeIPaddress", c.m_Address})) << c.m_Address;
            // The command adds the prefix length itself, which is also why an argument that
            // already carries "/24" is refused above.
            EXPECT_EQ(std::string(c.m_Address) + "/24", m_Unit.ReadConfigFile("EthernetIPAddress"));
            EXPECT_TRUE(EndedWithRemount());
        }
        else
        {
            // After a failure the body goes on with the unit's data, so only its start is
            // compared. The body of a successful command holds nothing more and is compared whole.
            EXPECT_EQ(0u, Body(out, {"writeIPaddress", c.m_Address})
                              .find("ERROR: IP Address illegal format. Valid format is IPv4 Dot Decimal "
                                    "xxx.xxx.xxx.xxx.xxx\n\n\n\n////"))
                << c.m_Address;
            EXPECT_TRUE(EndsWith(out, FAILED));
            EXPECT_EQ("old", m_Unit.ReadConfigFile("EthernetIPAddress"));
            // The address is checked before the partition is touched, so a refusal starts no mount
            // and needs no remount.
            EXPECT_TRUE(m_Unit.CommandLines().empty());
        }
    }
}

// Both address commands follow the same rule and differ only in the file they write.
TEST_F(UnittrialTest, AMacAddressIsSixGroupsOfOneOrTwoHexDigits)
{
    struct Case_T
    {
        const char* m_Address;
        bool m_Accepted;
    };
    // Digits of either case and single-digit groups pass. Other separators, five or seven groups,
    // a group of three digits, a letter beyond F and a trailing colon do not.
    const Case_T cases[] = {
        {"0:1:2:3:4:5", true},           {"AA:BB:CC:DD:EE:FF", true},      {"0a:1B:c2:D3:e4:F5", true},
        {"00-11-22-33-44-55", false},    {"00:11:22:33:44:55:66", false}, {"00:11:22:33:44", false},
        {"000:11:22:33:44:55", false},   {"0g:11:22:33:44:55", false},    {"00:11:22:33:44:55:", false},
    };
    for (const char* command : {"writeMACaddress", "writebtMACaddress"})
    {
        const std::string file = std::string(command) == "writeMACaddress" ? "EthernetMACAddress" : "BluetoothMACAddress";
        for (const Case_T& c : cases)
        {
            m_Unit.WriteConfigFile(file, "old");
            const std::string out = Run({command, c.m_Address});
            // An accepted address is stored exactly as typed: "0:1:2:3:4:5" gains no leading zeros
            // and the case of the letters is kept.
            EXPECT_EQ(c.m_Accepted ? std::string(c.m_Address) : "old", m_Unit.ReadConfigFile(file)) << c.m_Address;
            const std::string body = Body(out, {command, c.m_Address});
            if (c.m_Accepted)
            {
                EXPECT_EQ(PERFORMED, body) << c.m_Address;
                EXPECT_TRUE(EndedWithRemount());
            }
            else
            {
                EXPECT_EQ(0u, body.find("ERROR: MAC Address illegal format. Valid format is xx:xx:xx:xx:xx:xx\n"))
                    << c.m_Address;
            }
        }
    }
}

// The limit itself is already too long: 299 characters are written and 300 are refused.
TEST_F(UnittrialTest, FreeTextValuesStopShortOf300Characters)
{
    const std::string longest(299, 'k');
    std::string out = Run({"writefactorycode", longest});
    EXPECT_TRUE(EndsWith(out, PERFORMED));
    EXPECT_EQ(longest, m_Unit.ReadConfigFile("FactoryCode"));

    const std::string tooLong(300, 'k');
    out = Run({"writefactorycode", tooLong});
    EXPECT_EQ(0u, Body(out, {"writefactorycode", tooLong})
                      .find("ERROR: Too many characters. Arbitary paramter limit of 300 characters.\n\n\n///"));
    EXPECT_TRUE(m_Unit.CommandLines().empty()) << "nothing is mounted";
    // The file still holds the value of the first run, so the refused one neither replaced nor
    // emptied it.
    EXPECT_EQ(longest, m_Unit.ReadConfigFile("FactoryCode"));
}

// Writes through one command and reads back through its partner in a second run, so the value has
// to travel through the file.
TEST_F(UnittrialTest, ValueFilesAreWrittenReadBackAndShown)
{
    struct Case_T
    {
        const char* m_Write;
        const char* m_Read;
        const char* m_File;
    };
    const Case_T cases[] = {
        {"writefatetimedatepass", "readfatetimedatepass", "FateTimeDatePass"},
        {"writeeoltimedatepass", "readeoltimedatepass", "EOLTimeDatePass"},
        {"writefactorycode", "readfactorycode", "FactoryCode"},
        {"writeMACaddress", "readMACaddress", "EthernetMACAddress"},
        {"writebtMACaddress", "readbtMACaddress", "BluetoothMACAddress"},
    };
    for (const Case_T& c : cases)
    {
        // The address commands accept nothing but a MAC address, so they get one. The others get
        // text with blanks and "%s", which must come back unchanged and would not if it were used
        // as a printf format.
        const std::string value = std::string(c.m_Write).find("MAC") != std::string::npos ? "11:aa:22:33:44:55"
                                                                                            : "17:55 10-8-2011 PASS %s";
        std::string out = Run({c.m_Write, value});
        EXPECT_EQ(PERFORMED, Body(out, {c.m_Write, value})) << c.m_Write;
        EXPECT_EQ(value, m_Unit.ReadConfigFile(c.m_File));
        EXPECT_TRUE(EndedWithRemount()) << c.m_Write;
        out = Run({c.m_Read});
        // The value is stored without a line end; the report adds the one seen here.
        EXPECT_EQ(value + "\n" + PERFORMED, Body(out, {c.m_Read})) << c.m_Read;
    }
}

TEST_F(UnittrialTest, ANewUnitIsFormattedOnItsFirstWrite)
{
    // Not m_Unit, whose partition SetUp has already formatted.
    CSimulatedUnit fresh;
    std::vector<const char*> argv = {PROGRAM.c_str(), "writefactorycode", "Kelbro"};
    // The default GPADC reader will do, because this command does not read the battery.
    CSystemTestController controller(fresh.Seams());
    vxtest::StdoutCapture capture;
    RunUnittrial(controller, 3, argv.data());
    const std::string out = capture.Stop();
    const std::string dir = fresh.Path(CSimulatedUnit::CONFIG_DIR);
    EXPECT_EQ("Probable new unit, attempted to create and mount: " + dir + ".\n" + PERFORMED,
              Body(out, {"writefactorycode", "Kelbro"}));
    EXPECT_TRUE(fresh.PartitionFormatted());
    // Creating the partition also fills in default addresses. The value that was asked for is
    // written as well, in the same run.
    EXPECT_EQ("10.0.0.5/24", fresh.ReadConfigFile("EthernetIPAddress"));
    EXPECT_EQ("00:11:11:11:11:11", fresh.ReadConfigFile("EthernetMACAddress"));
    EXPECT_EQ("Kelbro", fresh.ReadConfigFile("FactoryCode"));
    const std::vector<std::string> lines = fresh.CommandLines();
    // The exact number of commands is asserted first, so the indexes below are valid. Formatting
    // is the third command and the return to read-only the fifth and last.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("mke2fs -i 1024 " + fresh.Path(CSimulatedUnit::PARTITION), lines[2]);
    EXPECT_EQ(fresh.RemountReadOnlyLine(), lines[4]);
    // The mount table shows the state that is left behind, where the command lines show only what
    // was asked for.
    EXPECT_NE(std::string::npos, fresh.MountTable().find(dir + " ext2 ro"));
}

// A mount that fails on an already formatted unit must not be taken for a new unit, since
// formatting would erase its identity and calibration files.
TEST_F(UnittrialTest, AWriteToAPartitionThatWillNotMountFailsWithoutFormatting)
{
    m_Unit.SetMountFails(true);
    const std::string out = Run({"writeIPaddress", "10.0.0.9"});
    const std::string dir = m_Unit.Path(CSimulatedUnit::CONFIG_DIR);
    EXPECT_EQ(0u, Body(out, {"writeIPaddress", "10.0.0.9"})
                      .find("ERROR: " + dir + " could not be mounted.\nERROR: " + dir +
                            "/EthernetIPAddress will NOT be populated.\nERROR: Failed to open file:\n"));
    EXPECT_TRUE(EndsWith(out, FAILED));
    EXPECT_EQ(0, m_Unit.Runner().CallsOf("mke2fs"));
    // The remount to read-only is asked for even though the mount and the write failed.
    EXPECT_TRUE(EndedWithRemount());
}

// The code P40111 is refused on a unit that calls itself Skelda7, and the next test shows the same
// code accepted on Skelda. The serial number already stored has to survive the refusal.
TEST_F(UnittrialTest, ASerialNumberOfAnotherPlatformIsNotWritten)
{
    m_Unit.SetSkeldaProductId("Skelda7\n");
    m_Unit.WriteConfigFile("SerialNumber", "P40112 1234567");
    const std::string out = Run({"writeserialnumber", "P40111", "1234567"});
    // These messages come before the report's header, so they are looked for at the start of the
    // whole output and not in the body. The file error names the second product_id file, which
    // this unit does not have.
    EXPECT_EQ(0u, out.find("Unknown or invalid Product ID. \n Product ID: P40111\n"
                           "ERROR: Failed to open file:\n" +
                           m_Unit.Path("/sys/devices/platform/quarro/product_id")))
        << out;
    EXPECT_TRUE(EndsWith(out, FAILED));
    EXPECT_EQ("P40112 1234567", m_Unit.ReadConfigFile("SerialNumber"));
    EXPECT_TRUE(m_Unit.CommandLines().empty());
}

// The file holds the code, one blank and the serial number, with no line end.
TEST_F(UnittrialTest, TheUnitsOwnCodeIsWrittenAsCodeBlankSerial)
{
    m_Unit.SetSkeldaProductId("Skelda\n");
    const std::string out = Run({"writeserialnumber", "P40111", "1234567"});
    EXPECT_EQ(PERFORMED, Body(out, {"writeserialnumber", "P40111", "1234567"}));
    EXPECT_EQ("P40111 1234567", m_Unit.ReadConfigFile("SerialNumber"));
    EXPECT_TRUE(EndedWithRemount());
    unsigned number = 0;
    // The stored text must also be accepted by the serial number encoder; only its success is
    // checked, not the number it gives.
    EXPECT_TRUE(VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber(m_Unit.ReadConfigFile("SerialNumber"), number));
}

// This command writes a code and a two-digit serial number without a product being set on the
// unit. Reading it back shows that the read command does not judge the value either.
TEST_F(UnittrialTest, AForcedSerialNumberIsWrittenAsGiven)
{
    const std::string out = Run({"forceserialnumber", "E12345", "12"});
    EXPECT_EQ(PERFORMED, Body(out, {"forceserialnumber", "E12345", "12"}));
    EXPECT_EQ("E12345 12", m_Unit.ReadConfigFile("SerialNumber"));
    EXPECT_TRUE(EndedWithRemount());
    EXPECT_EQ("E12345 12\n" + PERFORMED, Body(Run({"readserialnumber"}), {"readserialnumber"}));
}

TEST_F(UnittrialTest, TheTemperatureCommandsNeedTheirExactArgumentCount)
{
    struct Case_T
    {
        std::vector<std::string> m_Arguments;
    };
    // Counted with the program path, the first row has 9 arguments and the second 7 where 8 are
    // needed, and the third has 8 where 7 are needed. The last three rows are each one short of
    // their minimum, which shows that the handlers are not reached when an argument they index is
    // absent.
    const Case_T cases[] = {
        {{"writetempJn9Jn12", "1", "2", "3", "4", "5", "6", "0"}},
        {{"writetempJn9Jn12", "1", "2", "3", "4", "0"}},
        {{"writetempJn6Jn7", "1", "2", "3", "4", "5", "0"}},
        {{"writetemp", "1", "2", "3"}},
        {{"writetempoffsetskd7", "1"}},
        {{"writeserialnumber", "P40111"}},
        {{"writeIPaddress"}},
    };
    // With the tool in place, a temperature command that got past the count check would start it
    // and show up in CommandLines().
    m_Unit.WriteFile(TEMPERATURE_TOOL, "");
    for (const Case_T& c : cases)
    {
        const std::string out = Run(c.m_Arguments);
        EXPECT_EQ(0u, Body(out, c.m_Arguments).find("ERROR: Incorrect Parameter Count.\n\n\n\n///")) << out;
        EXPECT_TRUE(EndsWith(out, FAILED));
        EXPECT_TRUE(m_Unit.CommandLines().empty());
    }
}

// Adds the temperature tool to the unit. Its output is four fields separated by commas, for
// channels 1, 4, 5 and 6 in that order.
class TemperatureCalibrationTest : public UnittrialTest
{
protected:
    void SetUp() override
    {
        // The unit has to be set up by the base class before files are added to it.
        UnittrialTest::SetUp();
        // An empty file is enough: the commands look for the tool's presence, and the fake runner
        // answers in its place.
        m_Unit.WriteFile(TEMPERATURE_TOOL, "");
        SetToolOutput("41.5,38.25,36,44.75\n");
    }
    void SetToolOutput(const std::string& Output)
    {
        CFakeProcessRunner::Reply_T reply;
        reply.m_Output = QByteArray(Output.data(), static_cast<int>(Output.size()));
        // The reply belongs to the program's path and not to its arguments, so the run with "-v"
        // gets it too.
        m_Unit.Runner().SetReply(QString::fromStdString(m_Unit.Path(TEMPERATURE_TOOL)), reply);
    }
};

// An offset is the reading less the test temperature plus the channel's constant. Channel 1 gives
// 41.5 - 25 + 1.5 = 18, channel 4 gives 38.25 - 25 - 2 = 11.25 and channel 6 gives 44.75 - 25 +
// 0.25 = 20. The 36 of channel 5 is skipped.
TEST_F(TemperatureCalibrationTest, WithoutChannel5TheThreeOffsetsAreWritten)
{
    const std::string expected = "\nOriginal tsltread output:\n41.5,38.25,36,44.75\n"
                                 "\nTEST_TEMPERATURE:\t 25.000000\nThermistor_1_cal_const:\t 1.500000\n"
                                 "Thermistor_4_cal_const:\t -2.000000\nThermistor_6_cal_const:\t 0.250000\n"
                                 "Channel 1 (CPU) Offset:\t 18.000000\nChannel 4 (PCB) Offset:\t 11.250000\n"
                                 "Channel 6 (PSU) Offset:\t 20.000000\n\n";
    for (const char* command : {"writetempJn6Jn7", "writetemp"})
    {
        // The last argument asks for overwriting; without it the second command would be refused
        // because of the file the first one left.
        const std::vector<std::string> arguments = {command, "25", "1.5", "-2", "0.25", "1"};
        const std::string out = Run(arguments);
        EXPECT_EQ(PERFORMED, Body(out, arguments)) << command;
        EXPECT_EQ(expected, m_Unit.ReadConfigFile("TemperatureOffsets"));
        // The tool runs before any mount command, so a bad reading can end the command while the
        // partition is still untouched.
        EXPECT_EQ(m_Unit.Path(TEMPERATURE_TOOL), m_Unit.CommandLines().front());
        EXPECT_TRUE(EndedWithRemount());
    }
}

// Channel 5 adds 36 - 25 + 3 = 14. The labels differ as well: this form names the channels by
// number alone, without the CPU, PCB and PSU of the shorter form.
TEST_F(TemperatureCalibrationTest, WithChannel5FourOffsetsAreWritten)
{
    // The overwrite flag may be 0 here because no file exists yet.
    const std::vector<std::string> arguments = {"writetempJn9Jn12", "25", "1.5", "-2", "3", "0.25", "0"};
    const std::string out = Run(arguments);
    EXPECT_EQ(PERFORMED, Body(out, arguments));
    EXPECT_EQ("\nOriginal tsltread output:\n41.5,38.25,36,44.75\n"
              "\nTEST_TEMPERATURE:\t 25.000000\nThermistor_1_cal_const:\t 1.500000\n"
              "Thermistor_4_cal_const:\t -2.000000\nThermistor_5_cal_const:\t 3.000000\n"
              "Thermistor_6_cal_const:\t 0.250000\nChannel 1 Offset:\t 18.000000\nChannel 4 Offset:\t 11.250000\n"
              "Channel 5 Offset:\t 14.000000\nChannel 6 Offset:\t 20.000000\n\n",
              m_Unit.ReadConfigFile("TemperatureOffsets"));
}

// The existing file is noticed before anything else happens: the message comes ahead of the
// report's header and not even the tool is started.
TEST_F(TemperatureCalibrationTest, AnExistingFileIsKeptUnlessOverwriteIsAsked)
{
    m_Unit.WriteConfigFile("TemperatureOffsets", "kept");
    const std::string out = Run({"writetemp", "25", "1", "2", "3", "0"});
    EXPECT_EQ(0u, out.find("File already exists: " + m_Unit.ConfigPath("TemperatureOffsets") + "\nNo offsets \n"));
    EXPECT_TRUE(EndsWith(out, FAILED));
    EXPECT_EQ("kept", m_Unit.ReadConfigFile("TemperatureOffsets"));
    EXPECT_TRUE(m_Unit.CommandLines().empty());
}

// Three fields, no output at all and a line of plain words all fall short of the four readings.
// The number found differs from case to case, so the message is compared only from " of 4
// readings" on.
TEST_F(TemperatureCalibrationTest, AShortToolOutputWritesNothing)
{
    for (const char* output : {"41.5,38.25,36\n", "", "no readings\n"})
    {
        SetToolOutput(output);
        const std::vector<std::string> arguments = {"writetemp", "25", "1", "2", "3", "1"};
        const std::string out = Run(arguments);
        EXPECT_NE(std::string::npos, Body(out, arguments).find(" of 4 readings; offsets not written.\n")) << output;
        EXPECT_TRUE(EndsWith(out, FAILED));
        EXPECT_FALSE(m_Unit.HasConfigFile("TemperatureOffsets"));
        EXPECT_EQ(1u, m_Unit.CommandLines().size()) << "only the tool ran";
    }
}

// A reading of the tool that is not one finite number is no reading: the
// calibration fails and writes nothing, where it once took it for 0 degrees.
// Channel 5's field is read only where channel 5 is calibrated.
TEST_F(TemperatureCalibrationTest, AToolReadingThatIsNoNumberWritesNothing)
{
    // Each row names the channel that the message must blame. Empty fields, text, a number with
    // trailing letters, "nan" and "inf" are refused, while blanks around a number are allowed. The
    // same "none" fails with writetempJn9Jn12 and passes with writetemp, which does not use
    // channel 5.
    const struct
    {
        const char* m_Output;
        const char* m_Command;
        int m_Channel;  // 0: written
    } rows[] = {
        {"41.5,abc,36,44.75\n", "writetemp", 4},
        {",38.25,36,44.75\n", "writetemp", 1},
        {"41.5,38.25x,36,44.75\n", "writetemp", 4},
        {"41.5,38.25,36,nan\n", "writetemp", 6},
        {"41.5,38.25,36,inf\n", "writetemp", 6},
        {"41.5,38.25,none,44.75\n", "writetempJn9Jn12", 5},
        {"41.5,38.25,none,44.75\n", "writetemp", 0},
        {" 41.5 , 38.25,36,44.75 \n", "writetemp", 0},
    };
    for (const auto& row : rows)
    {
        // ::unlink clears what an earlier row may have written, as HasConfigFile below would
        // otherwise report that file. The result is not checked because the file is often absent.
        SCOPED_TRACE(std::string(row.m_Command) + " " + row.m_Output);
        ::unlink(m_Unit.ConfigPath("TemperatureOffsets").c_str());
        SetToolOutput(row.m_Output);
        std::vector<std::string> arguments = {row.m_Command, "25", "1", "2", "3", "1"};
        if (std::string(row.m_Command) == "writetempJn9Jn12")
        {
            // Goes in front of the element at index 4, giving 25, 1, 2, 4, 3, 1: the new 4 is the
            // constant of channel 5 and the 3 becomes that of channel 6. The longer form thus gets
            // its exact count of 8.
            arguments.insert(arguments.begin() + 4, "4");
        }
        const std::string out = Run(arguments);
        if (row.m_Channel == 0)
        {
            EXPECT_EQ(PERFORMED, Body(out, arguments));
            EXPECT_TRUE(m_Unit.HasConfigFile("TemperatureOffsets"));
            // A row that is written has no error message to look for.
            continue;
        }
        EXPECT_NE(std::string::npos,
                  Body(out, arguments)
                      .find("ERROR: Temperature tool gave no number for channel " + std::to_string(row.m_Channel) +
                            "; offsets not written.\n"))
            << out;
        EXPECT_TRUE(EndsWith(out, FAILED));
        EXPECT_FALSE(m_Unit.HasConfigFile("TemperatureOffsets"));
    }
}

// The tool's text is shown as it comes, with no line end added.
TEST_F(TemperatureCalibrationTest, ReadingTheTemperaturesRunsTheToolVerbosely)
{
    SetToolOutput("CPU 41.5\n");
    std::string out = Run({"readtemperatures"});
    EXPECT_EQ("CPU 41.5\n" + PERFORMED, Body(out, {"readtemperatures"}));
    EXPECT_EQ(m_Unit.Path(TEMPERATURE_TOOL) + " -v", m_Unit.CommandLines().front());

    // Asserted, because with the tool still there the next run would succeed and the failure would
    // be hard to understand.
    ASSERT_EQ(0, ::unlink(m_Unit.Path(TEMPERATURE_TOOL).c_str()));
    out = Run({"readtemperatures"});
    EXPECT_EQ(0u, Body(out, {"readtemperatures"}).find("Read temperature file does not exist.\n\n\n\n///"));
}

// The 7-inch fishfinder's offset: the unit's thermistor read through ADC
// channel 2, compared with a reference thermometer.
class SkeldaOffsetTest : public UnittrialTest
{
protected:
    // The reading in mid-range that the tests write to the ADC node as "2000"; the two must agree,
    // or ReferenceFor works out the temperature of another reading.
    static const int COUNTS = 2000;

    // The reference temperature that gives Offset with no thermistor error.
    static std::string ReferenceFor(double Offset)
    {
        // Repeats the controller's conversion with its own literals: 1.8 V at 4095 counts, a 10
        // kOhm pull-up and 470 Ohm in series. A change to the circuit constants in the controller
        // needs the same change here.
        const double volts = COUNTS * 1.8 / 4095.0;
        const double kiloOhms = (volts * 10000.0 / (1.8 - volts) - 470.0) / 1000.0;
        // Inverts R = 37.255 * exp(-0.045 * T), with R in kOhm. For 2000 counts the resistance is
        // about 9.08 kOhm and the temperature about 31.4 degrees.
        const double unit = -std::log(kiloOhms / 37.255) / 0.045;
        return QString::number(unit + Offset, 'f', 9).toStdString();
    }
};

// The offset is the reference less the unit's temperature, and its fraction is cut off before it
// is stored.
TEST_F(SkeldaOffsetTest, TheOffsetIsTruncatedTowardZeroAndLimitedToTen)
{
    struct Case_T
    {
        double m_Offset;
        const char* m_Written;  // null: refused
    };
    // Rounding to the nearest would turn 10.9 into 11 and -0.6 into -1; truncation gives 10 and 0.
    // The limit works on the whole number, so 10.9 is accepted and 11.2 is refused. The -0.6 case
    // also shows that no minus sign is left in front of the 0.
    const Case_T cases[] = {{10.9, "10"}, {-10.5, "-10"}, {0.4, "0"}, {-0.6, "0"}, {11.2, nullptr}, {-11.0, nullptr}};
    m_Unit.WriteFile(ADC_CHANNEL_2, "2000\n");
    for (const Case_T& c : cases)
    {
        m_Unit.WriteConfigFile("TemperatureOffsetSK7", "old");
        const std::vector<std::string> arguments = {"writetempoffsetskd7", ReferenceFor(c.m_Offset), "0"};
        const std::string out = Run(arguments);
        // The working is printed for a refused offset too, so the operator can see the values that
        // led to it.
        EXPECT_NE(std::string::npos, out.find("x -1 = Temperature Offset (")) << c.m_Offset;
        if (c.m_Written != nullptr)
        {
            EXPECT_NE(std::string::npos, out.find(std::string("Rounded integer offset = ") + c.m_Written + "\n\n"));
            EXPECT_EQ(PERFORMED, Body(out, arguments)) << c.m_Offset;
            EXPECT_EQ(c.m_Written, m_Unit.ReadConfigFile("TemperatureOffsetSK7"));
            EXPECT_TRUE(EndedWithRemount());
        }
        else
        {
            EXPECT_EQ(0u, Body(out, arguments).find("Suspiciously large offset, please review all values.\n"))
                << c.m_Offset;
            EXPECT_EQ("old", m_Unit.ReadConfigFile("TemperatureOffsetSK7"));
            // The limit is checked before the partition is mounted for writing.
            EXPECT_TRUE(m_Unit.CommandLines().empty());
        }
    }
}

// 4095 and 5000 counts give an infinite temperature, while 0 and -20 give a negative resistance
// and so NaN. NaN compares false with every limit, so a plain test for "too large" would let it
// through. A node without a number is refused in the same way.
TEST_F(SkeldaOffsetTest, AReadingWithoutAFiniteTemperatureIsRefused)
{
    for (const char* counts : {"4095\n", "5000\n", "0\n", "-20\n", "\n"})
    {
        m_Unit.WriteFile(ADC_CHANNEL_2, counts);
        const std::vector<std::string> arguments = {"writetempoffsetskd7", "25", "0"};
        const std::string out = Run(arguments);
        EXPECT_EQ(0u, Body(out, arguments).find("Suspiciously large offset, please review all values.\n")) << counts;
        // The conversion to a whole number must not be reached, since turning an infinity or NaN
        // into an int is undefined in C++.
        EXPECT_EQ(std::string::npos, out.find("Rounded integer offset")) << counts;
        EXPECT_FALSE(m_Unit.HasConfigFile("TemperatureOffsetSK7"));
        EXPECT_TRUE(m_Unit.CommandLines().empty());
    }
}

// The distance between unit and reference is limited on its own, apart from the offset. A large
// thermistor error can bring the offset to 0, and that must not hide a unit that reads far too low
// or too high.
TEST_F(SkeldaOffsetTest, AUnitFarFromTheReferenceIsRefused)
{
    m_Unit.WriteFile(ADC_CHANNEL_2, "2000\n");
    // Offset 0 but 14.5 degrees apart: the thermistor error explains it away.
    const std::vector<std::string> arguments = {"writetempoffsetskd7", ReferenceFor(14.5), "14.5"};
    const std::string out = Run(arguments);
    EXPECT_EQ(0u, Body(out, arguments).find("Suspiciously large offset"));
    EXPECT_FALSE(m_Unit.HasConfigFile("TemperatureOffsetSK7"));
}

// This fixture creates no ADC node, so a test that does not write one starts without it. The
// message comes ahead of the report's header.
TEST_F(SkeldaOffsetTest, WithoutTheAdcNodeNothingIsSet)
{
    const std::string out = Run({"writetempoffsetskd7", "25", "0"});
    EXPECT_EQ(0u, out.find("ADC Device node not present. Offset was not set.\n"));
    EXPECT_TRUE(EndsWith(out, FAILED));
}

TEST(CelciusFromADC, FullScaleAndANegativeResistanceHaveNoFiniteTemperature)
{
    // At full scale the divider's denominator, 1.8 V less the measured voltage, is 0. The
    // conversion gives 0 kOhm there, as checked below, and the logarithm of 0 makes the
    // temperature infinite.
    EXPECT_TRUE(std::isinf(CSystemTestController::CelciusFromADC(4095)));
    // Readings beyond 12 bits are treated like full scale.
    EXPECT_TRUE(std::isinf(CSystemTestController::CelciusFromADC(65535)));
    // At 0 counts only the series resistor is left to subtract, which gives -0.47 kOhm, and a
    // negative number has no logarithm.
    EXPECT_TRUE(std::isnan(CSystemTestController::CelciusFromADC(0)));
    EXPECT_TRUE(std::isfinite(CSystemTestController::CelciusFromADC(2000)));
    EXPECT_DOUBLE_EQ(0.0, CSystemTestController::ConvertToResistance_Kohms(4095, 10000, 470));
    // 2457 counts: 1.08 V over the 10 kOhm pull-up gives 15 kOhm, less the 470 Ohm in series.
    EXPECT_NEAR(14.53, CSystemTestController::ConvertToResistance_Kohms(2457, 10000, 470), 1e-9);
}

// K9 and Jn9 use 20.5 mV for each count, K7, Jn6 and Jn7 use 12 mV.
TEST_F(UnittrialTest, TheBatteryVoltageIsScaledByPlatform)
{
    struct Case_T
    {
        const char* m_QuarroProductId;
        uint16_t m_Raw;
        const char* m_Report;
    };
    // One count on K9 is 20.5 mV; kept as whole millivolts it is 20, shown as 0.02 V. The largest
    // 16-bit reading comes to about 1343467 mV, which needs an int wider than 16 bits and is shown
    // shortened to 1343.47 V.
    const Case_T cases[] = {
        {"K9\n", 1000, "Voltage: 20.5V\n"}, {"K7\n", 1000, "Voltage: 12V\n"},  {"Jn6\n", 1000, "Voltage: 12V\n"},
        {"Jn7\n", 1000, "Voltage: 12V\n"},  {"Jn9\n", 1000, "Voltage: 20.5V\n"}, {"K9\n", 1, "Voltage: 0.02V\n"},
        {"K9\n", 65535, "Voltage: 1343.47V\n"},
    };
    for (const Case_T& c : cases)
    {
        m_Unit.SetQuarroProductId(c.m_QuarroProductId);
        m_GpadcRaw = c.m_Raw;
        const std::string out = Run({"readbatteryvoltage"});
        EXPECT_EQ(std::string(c.m_Report) + PASSED, Body(out, {"readbatteryvoltage"})) << c.m_QuarroProductId;
        // The path handed to the reader lies within the simulated tree, so the device is looked up
        // relative to the unit's root.
        EXPECT_EQ(m_Unit.Path("/dev/twl6030-gpadc"), m_GpadcDevice);
        EXPECT_EQ(2u, m_GpadcChannel);
    }
}

// A battery reading that was not made fails with the reason, never passes
// as a voltage of 0.
TEST_F(UnittrialTest, ABatteryReadingThatWasNotMadeFailsWithTheReason)
{
    struct Case_T
    {
        const char* m_Name;
        uint16_t m_Raw;
        std::string m_Failure;  // the reader's reason; empty: it read m_Raw
        std::string m_Message;
    };
    // In the first row the reader reports success but gives 0, which the command takes as no
    // measurement. The other two supply a plausible 1000 together with a failure, so a command
    // that ignored the failure would show 20.5 V.
    const Case_T cases[] = {
        {"the driver left the reading at 0", 0, "", "ERROR: Battery voltage not measured: the GPADC reading is 0.\n"},
        {"the driver reports a status", 1000, "the GPADC driver reported status 5",
         "ERROR: Battery voltage not measured: the GPADC driver reported status 5.\n"},
        {"the device has gone", 1000, "/dev/twl6030-gpadc cannot be opened: No such file or directory",
         "ERROR: Battery voltage not measured: /dev/twl6030-gpadc cannot be opened: No such file or directory.\n"},
    };
    m_Unit.SetQuarroProductId("K9\n");
    for (const Case_T& c : cases)
    {
        m_GpadcRaw = c.m_Raw;
        m_GpadcFailure = c.m_Failure;
        const std::string out = Run({"readbatteryvoltage"});
        const std::string body = Body(out, {"readbatteryvoltage"});
        // The reason is followed by a full stop and then by the unit's data, with no voltage line
        // in between.
        EXPECT_EQ(0u, body.find(c.m_Message + UNIT_DATA_START)) << c.m_Name << "\n" << body;
        EXPECT_TRUE(EndsWith(out, FAILED)) << c.m_Name;
    }
}

// Calls the real reader, without a controller or a simulated unit. Each of the three failures
// comes from a different kind of path.
TEST(ReadTwl6030Gpadc, ADeviceThatIsNotThereOrNotTheDriverIsNoReading)
{
    vxtest::TempTree tree;
    uint16_t raw = 7;
    QString reason;
    const std::string missing = tree.Path("missing");
    EXPECT_FALSE(ReadTwl6030Gpadc(QString::fromStdString(missing), 2, raw, &reason));
    EXPECT_EQ(missing + " cannot be opened: No such file or directory", reason.toStdString());
    // An ordinary file that contains digits is no reading either: the value comes from a driver
    // request and not from the file's text.
    EXPECT_FALSE(ReadTwl6030Gpadc(QString::fromStdString(tree.WriteFile("plain", "1000")), 2, raw, &reason));
    // A device that is not the driver's: the request is refused.
    EXPECT_FALSE(ReadTwl6030Gpadc("/dev/null", 2, raw, &reason));
    EXPECT_EQ(0u, reason.toStdString().find("the GPADC driver refused the reading: ")) << reason.toStdString();
    // Still the value set at the start, so a failed call leaves the caller's variable alone.
    EXPECT_EQ(7, raw);
}

// Both files exist throughout, so only the product decides which is shown: the single offset on
// Skelda, the file of channel offsets on Skelda7.
TEST_F(UnittrialTest, TheCalibrationFileShownDependsOnThePlatform)
{
    m_Unit.WriteConfigFile("TemperatureOffsetSK7", "-3");
    m_Unit.WriteConfigFile("TemperatureOffsets", "offsets");
    m_Unit.SetSkeldaProductId("Skelda\n");
    EXPECT_EQ("-3\n" + PERFORMED, Body(Run({"readtemp"}), {"readtemp"}));
    m_Unit.SetSkeldaProductId("Skelda7\n");
    EXPECT_EQ("offsets\n" + PERFORMED, Body(Run({"readtemp"}), {"readtemp"}));
}

// The marker works in reverse: its presence, with the content "1", means that the radio is off,
// and enabling removes the file.
TEST_F(UnittrialTest, WiFiAndBluetoothMarkers)
{
    struct Case_T
    {
        const char* m_Disable;
        const char* m_Enable;
        const char* m_File;
    };
    const Case_T cases[] = {{"disablewifi", "enablewifi", "DisableWiFi"},
                            {"disablebluetooth", "enablebluetooth", "DisableBluetooth"}};
    for (const Case_T& c : cases)
    {
        m_Unit.SetQuarroProductId("Vantra9\n");
        EXPECT_EQ(PERFORMED, Body(Run({c.m_Disable}), {c.m_Disable}));
        EXPECT_EQ("1", m_Unit.ReadConfigFile(c.m_File));
        EXPECT_TRUE(EndedWithRemount());
        EXPECT_EQ(PERFORMED, Body(Run({c.m_Enable}), {c.m_Enable}));
        EXPECT_FALSE(m_Unit.HasConfigFile(c.m_File));
        EXPECT_TRUE(EndedWithRemount());

        // Elsewhere the marker is refused, and a marker already there counts.
        m_Unit.SetQuarroProductId("K12\n");
        std::string out = Run({c.m_Disable});
        EXPECT_EQ(0u, Body(out, {c.m_Disable}).find("Invalid Product ID.\n\n\n\n////"));
        EXPECT_FALSE(m_Unit.HasConfigFile(c.m_File));
        m_Unit.WriteConfigFile(c.m_File, "1");
        out = Run({c.m_Disable});
        // The product is still refused in the message, but the command counts as performed because
        // the marker it would have made is already there.
        EXPECT_EQ("Invalid Product ID.\n" + PERFORMED, Body(out, {c.m_Disable}));
        // Neither the refusal nor the marker found in place leads to a mount. Only the latest run
        // is looked at.
        EXPECT_TRUE(m_Unit.CommandLines().empty());
        // Enabling is not tied to the product and works here too.
        EXPECT_EQ(PERFORMED, Body(Run({c.m_Enable}), {c.m_Enable}));
    }
}

// Two line ends follow a version that comes from a file, the file's own and one from the report.
// The application's answer is shown with its own line end only.
TEST_F(UnittrialTest, VersionsAreShownFromTheirFilesOrAskedOfTheApplication)
{
    m_Unit.WriteFile("/VERSION", "OS 3.4\n");
    EXPECT_EQ("OS 3.4\n\n" + PERFORMED, Body(Run({"readOSversion"}), {"readOSversion"}));

    CFakeProcessRunner::Reply_T vistrel;
    vistrel.m_Output = "Vistrel 9.1\n";
    m_Unit.Runner().SetReply(QString::fromStdString(m_Unit.Path("/tessaline/Application/Vistrel")), vistrel);
    EXPECT_EQ("Vistrel 9.1\n" + PERFORMED, Body(Run({"readappversion"}), {"readappversion"}));
    EXPECT_EQ(m_Unit.Path("/tessaline/Application/Vistrel") + " --version", m_Unit.CommandLines().front());

    // Once this file exists it is preferred, and the application is no longer started.
    m_Unit.WriteFile("/tessaline/Application/VERSION", "App 1.2\n");
    EXPECT_EQ("App 1.2\n\n" + PERFORMED, Body(Run({"readappversion"}), {"readappversion"}));
    EXPECT_TRUE(m_Unit.CommandLines().empty());
}

// One missing file fails the command but does not end it: the charts are gone through in the order
// jeppesen, navionics, kq5, and the version that is there is shown between the two errors.
TEST_F(UnittrialTest, EveryMissingChartVersionIsNamed)
{
    m_Unit.WriteFile("/tessaline/Chart/version.navionics", "N 5\n");
    const std::string out = Run({"readcartversion"});
    const std::string jeppesen = m_Unit.Path("/tessaline/Chart/version.jeppesen");
    const std::string kq5 = m_Unit.Path("/tessaline/Chart/version.kq5");
    EXPECT_EQ(0u, Body(out, {"readcartversion"})
                      .find("ERROR: Failed to open file:\n" + jeppesen + "ERROR: Jeppesen chart version missing.N 5\n\n" +
                            "ERROR: Failed to open file:\n" + kq5 + "ERROR: kq5 chart version missing.\n\n\n///"))
        << out;
    EXPECT_TRUE(EndsWith(out, FAILED));
}

// Only a block device counts as the partition. The name is tried in turn as absent, a plain file,
// a link to a character device and a link to a block device.
TEST_F(UnittrialTest, TheSecondFlashPartitionIsPresentOrNot)
{
    EXPECT_EQ(0u, Body(Run({"check_mmcblk0p11"}), {"check_mmcblk0p11"}).find("m   mcblk0p11 not present.\n\n\n///"));
    // A plain file at the name is no partition.
    m_Unit.WriteFile("/dev/mmcblk0p11", "");
    EXPECT_EQ(0u, Body(Run({"check_mmcblk0p11"}), {"check_mmcblk0p11"}).find("m   mcblk0p11 not present.\n\n\n///"));
    ASSERT_EQ(0, ::unlink(m_Unit.Path("/dev/mmcblk0p11").c_str()));
    // Nor is a character device (reached through a link, as udev names
    // partitions).
    const std::string partition = m_Unit.Path("/dev/mmcblk0p11");
    ASSERT_EQ(0, ::symlink("/dev/null", partition.c_str()));
    EXPECT_EQ(0u, Body(Run({"check_mmcblk0p11"}), {"check_mmcblk0p11"})
                      .find(partition + " is a character device, not a partition's block device.\n"
                                        "m   mcblk0p11 not present.\n\n\n///"));
    ASSERT_EQ(0, ::unlink(partition.c_str()));
    // A block device is.
    std::string block;
    // Creating a block device takes privileges a test run usually lacks, so one that the machine
    // already has is borrowed through a link.
    DIR* devices = ::opendir("/dev");
    ASSERT_NE(nullptr, devices);
    while (const struct dirent* entry = ::readdir(devices))
    {
        const std::string path = std::string("/dev/") + entry->d_name;
        struct stat info;
        // An empty name is tested first, so the search keeps its first find and skips the system
        // calls for the remaining entries. stat follows links, so a link to a block device
        // qualifies as well.
        if (block.empty() && ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
            ::access(path.c_str(), R_OK) == 0)
        {
            block = path;
        }
    }
    ::closedir(devices);
    // Some machines, containers above all, have no readable block device. The cases above have
    // been checked by then; only the last one is left out.
    if (block.empty())
    {
        GTEST_SKIP() << "no block device in /dev to stand for the partition";
    }
    ASSERT_EQ(0, ::symlink(block.c_str(), partition.c_str()));
    EXPECT_EQ(PASSED, Body(Run({"check_mmcblk0p11"}), {"check_mmcblk0p11"})) << block;
}

// The result depends on a GPIO value file that the platform should have. Its presence alone turns
// the failure into a pass. Like the battery and partition commands, this one reports a judged
// PASSED, where commands that merely act or show a value report PERFORMED.
TEST_F(UnittrialTest, PlatformCompatibilityReportsItsResult)
{
    std::string out = Run({"platformcompatibility"});
    EXPECT_EQ(0u, Body(out, {"platformcompatibility"}).find("Expected path not present: Path:" +
                                                            m_Unit.Path("/sys/class/gpio/gpio84/value")));
    EXPECT_TRUE(EndsWith(out, FAILED));
    m_Unit.WriteFile("/sys/class/gpio/gpio84/value", "0");
    out = Run({"platformcompatibility"});
    EXPECT_EQ(PASSED, Body(out, {"platformcompatibility"}));
}

}
