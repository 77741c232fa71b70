// The frame every test program shares: command choice, the output text,
// the report, messages, numeric arguments and the process runner.

#include "SimulatedUnit.h"
#include "TestControllerBase.h"
#include "TestProgramFrame.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <string>
#include <vector>

namespace
{

// 51 dashes and a newline, the first line of the expected output wherever a test compares a whole
// run.
const std::string HEADER_RULE = std::string(51, '-') + "\n";

// Stands in for the real usage text: it records the word it was given and prints one fixed line,
// so the expected outputs stay short. The three recorded forms keep apart a usage that was not
// shown, one given a null pointer and one given an empty text.
class CFrameController : public TestControllerBase
{
public:
    using TestControllerBase::TestControllerBase;
    void ShowValidArguments(std::string* text) override
    {
        m_UsageGiven = text != nullptr ? *text : "<null>";
        std::puts("usage");
    }
    std::string m_UsageGiven = "<not called>";
};

// Runs the frame on Argv with commands that record what ran.
class FrameTest : public ::testing::Test
{
protected:
    // Runs the frame with stdout captured and returns what was printed, leaving the status in
    // m_Status. m_Ran grows from call to call, so a test that runs the frame in a loop clears it
    // first.
    std::string Run(const std::vector<const char*>& Argv, TestCommandText_T CommandText = COMMAND_TEXT_WORD,
                    TestResult_T Result = TEST_RESULT_PERFORMED)
    {
        // The counts are compared with the size of Argv, which includes the program path and the
        // command word. AT_LEAST 3 for "echo" therefore means one argument of its own, and EXACTLY
        // 4 for "pair" means two.
        std::vector<TestCommand_T> commands = {
            {"ping", TestCommand_T::ANY_COUNT, 0,
             [this, Result](std::string* text) {
                 m_Ran.push_back("ping");
                 text->append("pong\n");
                 // Result reaches the frame through "ping" alone; "echo" and "pair" return fixed
                 // results whatever Run was given.
                 return Result;
             }},
            {"echo", TestCommand_T::AT_LEAST, 3,
             [this, Argv](std::string* text) {
                 m_Ran.push_back("echo");
                 // Argv[2] exists because the frame checks the count before it calls the command;
                 // with {"/opt/Trial", "echo"} there would be nothing at that index.
                 text->append(Argv[2]);
                 return TEST_RESULT_PERFORMED;
             }},
            {"pair", TestCommand_T::EXACTLY, 4,
             [this](std::string*) {
                 m_Ran.push_back("pair");
                 return TEST_RESULT_PASSED;
             }},
        };
        vxtest::StdoutCapture capture;
        m_Status = RunTestProgram(m_Controller, static_cast<int>(Argv.size()), Argv.data(), commands, CommandText);
        return capture.Stop();
    }

    CSimulatedUnit m_Unit;
    // Built from m_Unit.Seams(), so it has to stay declared after m_Unit: members are initialised
    // in the order of declaration.
    CFrameController m_Controller{m_Unit.Seams()};
    std::vector<std::string> m_Ran;
    // Starts at a value the tests do not expect, so a status of 0 must come from a run.
    int m_Status = -1;
};

TEST_F(FrameTest, NoArgumentShowsTheProgramPathAndTheUsageWithAnEmptyWord)
{
    // The header line puts a blank after each argument, the last one too, hence the blank before
    // the newline in the expected text.
    const std::string out = Run({"/opt/Trial"});
    EXPECT_EQ(HEADER_RULE + "/opt/Trial \n\nTest Output: \nusage\n", out);
    EXPECT_EQ("", m_Controller.m_UsageGiven);
    EXPECT_TRUE(m_Ran.empty());
    EXPECT_EQ(0, m_Status);
}

TEST_F(FrameTest, OnlyAnExactCaseSensitiveWordChoosesACommand)
{
    // Each word misses "ping" in one way: letter case, a missing last letter, a trailing blank or
    // an extra letter. A comparison by prefix or one ignoring case would let some of them through.
    for (const char* word : {"PING", "Ping", "pin", "ping ", "pingx"})
    {
        m_Ran.clear();
        const std::string out = Run({"/opt/Trial", word});
        EXPECT_TRUE(m_Ran.empty()) << word;
        EXPECT_EQ(std::string("ERROR: First Parameter not recognized: ") + word, m_Controller.m_UsageGiven);
        EXPECT_EQ(HEADER_RULE + "/opt/Trial " + word + " \n\nTest Output: \nusage\n", out);
    }
}

TEST_F(FrameTest, PercentSignsArePrintedUnchanged)
{
    // Used as a printf format, this argument would be altered or would read arguments that were
    // not passed. It must come out intact twice, in the header line and in the command's text.
    // "echo" appends no newline, so the result line follows directly.
    const std::string out = Run({"/opt/Trial", "echo", "%s%n%d%%"});
    EXPECT_EQ(HEADER_RULE + "/opt/Trial echo %s%n%d%% \n\nTest Output: \n%s%n%d%%Test Result: Operation Performed.\n",
              out);
}

TEST_F(FrameTest, ExtraArgumentsAreShownAndOtherwiseIgnored)
{
    // "ping" accepts ANY_COUNT, so four entries in Argv still run it.
    const std::string out = Run({"/opt/Trial", "ping", "extra", "more"});
    EXPECT_EQ(HEADER_RULE + "/opt/Trial ping extra more \n\nTest Output: \npong\nTest Result: Operation Performed.\n",
              out);
}

TEST_F(FrameTest, AWrongArgumentCountRunsNothingAndFailsWithTheUnitData)
{
    struct Case_T
    {
        std::vector<const char*> m_Argv;
    };
    // Sizes 2, 3 and 5: one below the least of 3 for "echo", then one below and one above the 4
    // that "pair" demands.
    const Case_T cases[] = {
        {{"/opt/Trial", "echo"}},
        {{"/opt/Trial", "pair", "a"}},
        {{"/opt/Trial", "pair", "a", "b", "c"}},
    };
    for (const Case_T& c : cases)
    {
        m_Ran.clear();
        const std::string out = Run(c.m_Argv);
        EXPECT_TRUE(m_Ran.empty());
        const std::string body = "\nTest Output: \nERROR: Incorrect Parameter Count.\n\n\n\n////";
        EXPECT_NE(std::string::npos, out.find(body)) << out;
        EXPECT_NE(std::string::npos, out.find(std::string("Command:\t\t\t") + c.m_Argv[1] + "\n")) << out;
        // 27 is the length of the expected last line with its newline, so this compares the very
        // end of the output.
        EXPECT_EQ("Test Result: Tests Failed.\n", out.substr(out.size() - 27));
    }
}

TEST_F(FrameTest, AnExactCountRuns)
{
    // Path, word, "a" and "b" make the 4 entries "pair" requires.
    const std::string out = Run({"/opt/Trial", "pair", "a", "b"});
    EXPECT_EQ(std::vector<std::string>{"pair"}, m_Ran);
    EXPECT_EQ(HEADER_RULE + "/opt/Trial pair a b \n\nTest Output: \nTest Result: Test Passed.\n", out);
}

TEST_F(FrameTest, EveryResultEndsTheReportWithItsLine)
{
    struct Case_T
    {
        TestResult_T m_Result;
        std::string m_End;
    };
    // 7 and -1 stand for results outside the known ones. TEST_RESULT_FAILED is left to the next
    // test, because its report also carries the unit data.
    const Case_T cases[] = {
        {TEST_RESULT_PASSED, "pong\nTest Result: Test Passed.\n"},
        {TEST_RESULT_PERFORMED, "pong\nTest Result: Operation Performed.\n"},
        {7, "pong\nNO VALID RETURN VALUE\n"},
        {-1, "pong\nNO VALID RETURN VALUE\n"},
    };
    for (const Case_T& c : cases)
    {
        const std::string out = Run({"/opt/Trial", "ping"}, COMMAND_TEXT_WORD, c.m_Result);
        EXPECT_EQ(HEADER_RULE + "/opt/Trial ping \n\nTest Output: \n" + c.m_End, out) << c.m_Result;
    }
}

TEST_F(FrameTest, TheCommandOfTheUnitDataIsTheWordOrTheWholeArgumentLine)
{
    // A failed result is used because the "Command:" line looked for here belongs to the unit data
    // of a failure report.
    std::string out = Run({"/opt/Trial", "ping", "x"}, COMMAND_TEXT_WORD, TEST_RESULT_FAILED);
    EXPECT_NE(std::string::npos, out.find("Command:\t\t\tping\n")) << out;
    out = Run({"/opt/Trial", "ping", "x"}, COMMAND_TEXT_ARGUMENTS, TEST_RESULT_FAILED);
    // The argument line holds the program path as well, and a blank after each argument, so "x" is
    // followed by a blank before the newline.
    EXPECT_NE(std::string::npos, out.find("Command:\t\t\t/opt/Trial ping x \n")) << out;
}

TEST(TestControllerMessage, PrintsAtMostOnceAndAppendsOnlyWithAText)
{
    struct Case_T
    {
        bool m_HasText;
        bool m_Print;
        bool m_Append;
        std::string m_Text;
        std::string m_Printed;
    };
    // With a text, printing follows m_Print and appending follows m_Append, independently. Without
    // a text, a wish to append turns into printing, and asking for both still prints once.
    const Case_T cases[] = {
        {true, false, true, "m%d\n", ""},
        {true, true, true, "m%d\n", "m%d\n"},
        {true, true, false, "", "m%d\n"},
        {true, false, false, "", ""},
        {false, true, true, "", "m%d\n"},
        {false, false, true, "", "m%d\n"},
        {false, true, false, "", "m%d\n"},
        {false, false, false, "", ""},
    };
    CSimulatedUnit unit;
    TestControllerBase controller(unit.Seams());
    for (const Case_T& c : cases)
    {
        std::string text;
        vxtest::StdoutCapture capture;
        // The "%d" in the message must come through unchanged, and the return value is 1 in all
        // eight cases, even where nothing is printed or appended.
        EXPECT_EQ(1, controller.Message("m%d\n", c.m_HasText ? &text : nullptr, c.m_Print, c.m_Append, true));
        const std::string printed = capture.Stop();
        EXPECT_EQ(c.m_Text, text) << c.m_HasText << c.m_Print << c.m_Append;
        EXPECT_EQ(c.m_Printed, printed) << c.m_HasText << c.m_Print << c.m_Append;
    }
}

TEST(TestControllerCharToDouble, ReadsTheLeadingNumberOfAnArgumentThatIsThere)
{
    struct Case_T
    {
        unsigned m_Argc;
        const char* m_Value;
        unsigned m_Index;
        double m_Expected;
    };
    // An index is valid below the count: with a count of 3, index 3 is already missing and gives
    // -65535. A present argument is read as far as it forms a number, so "12ab" gives 12 and
    // "1e2x" gives 100, while "ab" and the empty text give 0.
    const Case_T cases[] = {
        {3, "1.5", 3, -65535.0}, {3, "1.5", 4, -65535.0}, {4, "12ab", 3, 12.0}, {4, "ab", 3, 0.0},
        {4, "  -4.25", 3, -4.25}, {4, "", 3, 0.0},        {4, "1e2x", 3, 100.0}, {4, "-10.5", 2, -10.5},
    };
    for (const Case_T& c : cases)
    {
        EXPECT_DOUBLE_EQ(c.m_Expected, TestControllerBase::CharToDouble(c.m_Argc, c.m_Value, c.m_Index)) << c.m_Value;
    }
}

TEST(TestControllerCatalogue, HoldsSeventyTextsWithoutKeys48And49)
{
    CSimulatedUnit unit;
    TestControllerBase controller(unit.Seams());
    // Keys 0 to 71 are 72 numbers; without 48 and 49 that leaves 70.
    EXPECT_EQ(70u, controller.m_OutputStrings.size());
    for (int key = 0; key <= 71; ++key)
    {
        const bool absent = key == 48 || key == 49;
        // A key without a text yields an empty string, so emptiness serves as the test for
        // absence. It also means that no catalogued text may be empty.
        EXPECT_EQ(absent, controller.OutputString(key).empty()) << key;
    }
    // Two keys share one text, so a change to either has to be made to both.
    EXPECT_EQ(controller.OutputString(12), controller.OutputString(35));
    // The first key past the end behaves like a gap and gives an empty text.
    EXPECT_EQ("", controller.OutputString(72));
    EXPECT_EQ("Test Result: Tests Failed.\n", controller.OutputString(OUT_TESTS_FAILED));
    EXPECT_EQ("ERROR: Too many characters. Arbitary paramter limit of 300 characters.",
              controller.OutputString(OUT_TOO_MANY_CHARACTERS));
}

TEST(TestControllerVersion, ReportsTheDeliveredBuildConstants)
{
    CSimulatedUnit unit;
    TestControllerBase controller(unit.Seams());
    vxtest::StdoutCapture capture;
    // Without printing, the text is returned bare; the printed form below adds a newline before it
    // and three after it.
    EXPECT_EQ("Test App Build ID: \nTest App Version: 0.0", controller.ReportVersion(false).toStdString());
    EXPECT_EQ("", capture.Stop());
    vxtest::StdoutCapture printed;
    controller.ReportVersion(true);
    EXPECT_EQ("\nTest App Build ID: \nTest App Version: 0.0\n\n\n", printed.Stop());
}

TEST(TestControllerPaths, DefaultToThePlatformPathsAndLeaveThreeEmpty)
{
    // Built without seams, so the expected paths stand as they are, not mapped through
    // CSimulatedUnit::Path as in the next test.
    TestControllerBase controller;
    EXPECT_EQ("/tessaline/Config", controller.m_ConfigDir.toStdString());
    EXPECT_EQ("/tessaline/Config/SerialNumber", controller.m_SerialNumberPath.toStdString());
    EXPECT_EQ("/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/in_voltage1_raw",
              controller.m_AdcChannel1Path.toStdString());
    EXPECT_EQ("/sys/devices/platform/leds_pwm.0/leds/rotary/brightness", controller.m_RotaryLedPath2.toStdString());
    EXPECT_TRUE(controller.m_FpgaChannel0Device.isEmpty());
    EXPECT_TRUE(controller.m_FpgaChannel1Device.isEmpty());
    EXPECT_TRUE(controller.m_UnassignedPathC.isEmpty());
}

TEST(TestControllerPaths, FirmwareDirectoryIsTheSounderOneWhereItExists)
{
    CSimulatedUnit unit;
    {
        // The scope ends this controller before the directory is made; a second one, built
        // afterwards, must then pick the other path.
        TestControllerBase controller(unit.Seams());
        EXPECT_EQ(unit.Path("/tessaline/Application/FPGAFirmware"), controller.m_FpgaFirmwareDir.toStdString());
    }
    unit.MakeDir("/tessaline/Application/VorluneSounder/FPGAFirmware");
    TestControllerBase controller(unit.Seams());
    EXPECT_EQ(unit.Path("/tessaline/Application/VorluneSounder/FPGAFirmware"),
              controller.m_FpgaFirmwareDir.toStdString());
    EXPECT_TRUE(controller.m_FpgaChannel0Device.isEmpty());
}

// The real runner: programs start from an argument vector, never a shell.
class RunProcessTest : public ::testing::Test
{
protected:
    // The tests below expect 1 from RunProcess when the program is missing or overruns its time,
    // and 2 when it ran or was handed over.
    TestControllerBase m_Controller;  // QProcess runner
};

TEST_F(RunProcessTest, AMissingProgramGivesOneAndFileNotFound)
{
    std::string text;
    vxtest::StdoutCapture capture;
    // The message names the whole command line, arguments included, and goes into the text; the
    // final argument 1 keeps stdout empty.
    EXPECT_EQ(1, m_Controller.RunProcess("/nonexistent/program --flag", &text, 0, nullptr, false, 1));
    EXPECT_EQ("", capture.Stop());
    EXPECT_EQ("ERROR: File not found:/nonexistent/program --flag\n", text);
}

TEST_F(RunProcessTest, OutputGoesIntoTheTextAndNoShellReadsTheLine)
{
    struct Case_T
    {
        const char* m_Command;
        const char* m_Output;
    };
    // Double quotes group words and keep the two blanks inside them. Variables, semicolons,
    // backticks and redirection reach echo as ordinary characters, where a shell would have acted
    // on them.
    const Case_T cases[] = {
        {"/bin/echo hello", "hello\n"},
        {"/bin/echo \"a  b\" c", "a  b c\n"},
        {"/bin/echo $HOME;/bin/false `id` >x", "$HOME;/bin/false `id` >x\n"},
    };
    for (const Case_T& c : cases)
    {
        // The text starts filled to show that output is appended and does not replace what was
        // there.
        std::string text = "before:";
        EXPECT_EQ(2, m_Controller.RunProcess(c.m_Command, &text, 0, nullptr, false, 1)) << c.m_Command;
        EXPECT_EQ(std::string("before:") + c.m_Output, text);
    }
}

TEST_F(RunProcessTest, NotQuietEchoesTheCommandAndItsOutputOnly)
{
    std::string text;
    vxtest::StdoutCapture capture;
    // With 0 as the last argument the command and its output go to stdout, and the text stays
    // empty even though one was passed.
    EXPECT_EQ(2, m_Controller.RunProcess("/bin/echo hi", &text, 0, nullptr, false, 0));
    EXPECT_EQ("Command = /bin/echo hi\nOut: hi\n", capture.Stop());
    EXPECT_EQ("", text);
}

// A program that reads its input (a tool asking a question) meets its end
// at once instead of waiting for ever.
TEST_F(RunProcessTest, AProgramThatReadsItsInputGetsItsEnd)
{
    std::string text;
    // cat copies its input until the end, so returning at all with an empty text shows that the
    // input was closed.
    EXPECT_EQ(2, m_Controller.RunProcess("/bin/cat", &text, 0, nullptr, false, 1));
    EXPECT_EQ("", text);
}

TEST_F(RunProcessTest, AProgramThatOutlivesItsTimeLimitGivesOne)
{
    std::string text;
    // The third argument is the time limit; 1 is passed here against a sleep of 30 seconds, where
    // the other tests pass 0.
    EXPECT_EQ(1, m_Controller.RunProcess("/bin/sleep 30", &text, 1, nullptr, false, 1));
}

TEST_F(RunProcessTest, AStartedProgramCanBeHandedOver)
{
    QProcess* process = nullptr;
    // The call returns while cat still waits for input, and the caller receives the process.
    // Closing its input lets cat end by itself, and the test then deletes the object.
    EXPECT_EQ(2, m_Controller.RunProcess("/bin/cat", nullptr, 0, &process, true, 1));
    // Stops the test here on null, since the lines below use the pointer.
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(QProcess::Running, process->state());
    process->closeWriteChannel();
    EXPECT_TRUE(process->waitForFinished(30000));
    delete process;
}

}
