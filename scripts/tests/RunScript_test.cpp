// The README's run command as a newcomer runs it: ./scripts/run.sh, with a
// new depth and then "quit" typed on its standard input, once as a Lumeko
// unit, once stopped by Ctrl-C and once at the end of its --seconds. The
// view shows the simulated depth and then follows it, and the run leaves no
// process, network namespace or temporary root behind. Every wait ends on
// progress (ProgressDeadline): each line the run prints is progress.

#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// A status line of the view: "[  12 s] depth 15.00 m  range ...", up to
// the space after the depth, so that a line still being printed is not
// read as a shorter depth.
const std::regex STATUS_LINE(R"(\[ *([0-9]+) s\] depth ([^ \n]+) )");

// A depth the view printed ("15.02") that is the simulated one: within two
// samples (10 cm is more than two at any decimation of these ranges) and 1 %.
bool IsDepth(const std::string& Shown, double Metres)
{
    char* end = nullptr;
    const double shown = std::strtod(Shown.c_str(), &end);
    return end != Shown.c_str() && *end == '\0' && std::fabs(shown - Metres) <= 0.10 + Metres * 0.01;
}

class RunScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET), "
                            "not under user-mode emulation): the run puts the sounder and the display in two";
        }
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void TearDown() override
    {
        // A case that failed half way still lets the run clean up after
        // itself, as Ctrl-C does, before whatever is left is killed.
        if (m_Program && !m_Program->Running().empty())
        {
            try
            {
                m_Program->Interrupt();
                m_Program->ReadOutputUntil("run.sh: stopped");
            }
            catch (const std::exception&)
            {
            }
        }
        m_Program.reset();
    }

    void Launch(const std::vector<std::string>& Arguments)
    {
        std::vector<std::string> argv = {RUN_SCRIPT_PATH};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        vxtest::TaskProgram::LaunchOptions_T options;
        options.m_Input = true;
        options.m_OwnProcessGroup = true;
        m_Program->Launch(argv, options);
        // run.sh: VX100 (...) in namespace vxrun-<pid>-sounder at 10.0.0.1, ...; root <dir>
        // It first brings the build up to date, which prints nothing while
        // there is nothing to build: only the cap ends this wait.
        const std::regex started(R"(in namespace (vxrun-[0-9]+)-sounder .*; root (/[^\n]+)\n)");
        std::smatch found;
        const int BUILD_SECONDS = vxtest::ProgressDeadline::CAP_SECONDS;
        vxtest::ProgressDeadline deadline(BUILD_SECONDS, BUILD_SECONDS);
        ASSERT_TRUE(m_Program->AwaitOutput(
            [&](const std::string& Output) { return std::regex_search(Output, found, started); }, deadline))
            << deadline.Describe() << "\n"
            << m_Program->Output();
        m_Run = found[1];
        m_Root = found[2];
        EXPECT_TRUE(Exists(m_Root));
        EXPECT_EQ(2u, Namespaces().size());
    }

    // The run's namespaces that exist.
    std::vector<std::string> Namespaces() const
    {
        std::vector<std::string> names;
        const vxtest::ProgramResult list = vxtest::RunProgramCaptured({"ip", "netns", "list"});
        for (const std::string& line : vxtest::Lines(list.Out))
        {
            if (line.compare(0, m_Run.size() + 1, m_Run + "-") == 0)
            {
                names.push_back(line);
            }
        }
        return names;
    }

    static bool Exists(const std::string& Path)
    {
        struct stat status;
        return ::lstat(Path.c_str(), &status) == 0 || errno != ENOENT;
    }

    // The time stamp of the first status line after From (in the output)
    // that shows Metres; -1 when none came before the wait's deadline,
    // whose account then goes into *Waited.
    long AwaitDepth(double Metres, size_t From, std::string* Waited)
    {
        long shown = -1;
        vxtest::ProgressDeadline deadline;
        m_Program->AwaitOutput(
            [&](const std::string& Output) {
                for (std::sregex_iterator line(Output.begin() + static_cast<std::ptrdiff_t>(From), Output.end(),
                                               STATUS_LINE),
                     end;
                     line != end; ++line)
                {
                    if (IsDepth((*line)[2], Metres))
                    {
                        shown = std::stol((*line)[1]);
                        return true;
                    }
                }
                return false;
            },
            deadline);
        *Waited = shown < 0 ? deadline.Describe() : std::string();
        return shown;
    }

    // "quit" typed on the run's input ends it.
    void Quit()
    {
        m_Program->WriteInput("quit\n");
        EXPECT_TRUE(m_Program->ReadOutputUntil("run.sh: quit: stopping\n")) << m_Program->Output();
    }

    // The run has ended by itself, with status 0, and took everything it
    // made with it.
    void ExpectStoppedAndNothingLeft()
    {
        vxtest::ProgressDeadline deadline;
        EXPECT_TRUE(m_Program->ReadOutputUntil(
            "run.sh: stopped; removed " + m_Run + "-sounder " + m_Run + "-display and " + m_Root, deadline))
            << deadline.Describe() << "\n"
            << m_Program->Output();
        EXPECT_EQ(0, m_Program->LauncherExitCode());
        EXPECT_EQ(std::vector<pid_t>(), m_Program->Running());
        EXPECT_EQ(std::vector<std::string>(), Namespaces());
        EXPECT_FALSE(Exists(m_Root)) << m_Root;
    }

    vxtest::TempTree m_Tree;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    std::string m_Run;   // "vxrun-<pid>"
    std::string m_Root;  // the run's temporary root
};

TEST_F(RunScriptTest, TheViewShowsTheSimulatedDepthAndFollowsItAndTheRunLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    std::string waited;
    ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();

    // A new depth typed on the run's input moves the simulated bottom, also
    // when the line arrives in two parts with the run's one-second read
    // time-out between them: the view's next two status lines come at
    // least a second after the first part.
    const size_t typed = m_Program->Output().size();
    m_Program->WriteInput("2");
    vxtest::ProgressDeadline deadline;
    EXPECT_TRUE(m_Program->AwaitOutput(
        [typed](const std::string& Output) {
            const std::string since = Output.substr(typed);
            return std::distance(std::sregex_iterator(since.begin(), since.end(), STATUS_LINE),
                                 std::sregex_iterator()) >= 2;
        },
        deadline))
        << deadline.Describe() << "\n"
        << m_Program->Output().substr(typed);
    m_Program->WriteInput("5\n");
    EXPECT_TRUE(m_Program->ReadOutputUntil("run.sh: simulated bottom moved to 25 m\n")) << m_Program->Output();
    EXPECT_GE(AwaitDepth(25.0, typed, &waited), 0) << waited << "\n" << m_Program->Output().substr(typed);

    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
    EXPECT_NE(std::string::npos, m_Program->Output().find("] receiving from sounder 1000 at 10.0.0.1\n"));
}

// A Lumeko unit: ping_task_spi_sim pings the simulated Lumeko FPGA in
// place of ping_task, and the view shows the bottom set by --depth.
TEST_F(RunScriptTest, ALumekoUnitShowsTheDepthOfItsSimulatedFpga)
{
    ASSERT_NO_FATAL_FAILURE(Launch({"--product", "Lumeko5pro", "--depth", "12"}));
    EXPECT_NE(std::string::npos, m_Program->Output().find("run.sh: Lumeko5pro (PRODUCT_ID E10006-01,"));
    std::string waited;
    ASSERT_GE(AwaitDepth(12.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
    EXPECT_NE(std::string::npos, m_Program->Output().find(" ping_task_spi_sim error_handler_task\n"));
}

// --seconds ends the run by itself once its live view has run that long:
// never sooner (the script counts whole seconds from the view's start,
// which the test's clock starts before).
TEST_F(RunScriptTest, TheEndOfItsSecondsStopsTheRun)
{
    const int SECONDS = 3;
    const auto launched = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Launch({"--seconds", std::to_string(SECONDS)}));
    EXPECT_TRUE(m_Program->ReadOutputUntil("Ctrl-C stops (or the end of " + std::to_string(SECONDS) + " s)\n"))
        << m_Program->Output();
    EXPECT_TRUE(m_Program->ReadOutputUntil("run.sh: " + std::to_string(SECONDS) + " s: stopping\n"))
        << m_Program->Output();
    EXPECT_GE(std::chrono::steady_clock::now() - launched, std::chrono::seconds(SECONDS - 1));
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

TEST_F(RunScriptTest, CtrlCStopsEverything)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    ASSERT_TRUE(m_Program->ReadOutputUntil("[   2 s] depth")) << m_Program->Output();
    m_Program->Interrupt();
    EXPECT_TRUE(m_Program->ReadOutputUntil("run.sh: Ctrl-C: stopping\n")) << m_Program->Output();
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

}
