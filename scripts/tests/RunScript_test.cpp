// The README's run command as a newcomer runs it: ./scripts/run.sh, with
// new depths, commands and "quit" typed on its standard input (through a
// pipe, a line at times in two parts), once as a Lumeko unit, stopped by
// Ctrl-C or SIGTERM (also while its tasks start), at the end of its
// --seconds, killed with SIGKILL, refused for a name another PID
// namespace's run holds, with --verbose into a file, beside namespaces of
// other runs and another run's build, and losing a program while it runs.
// The view shows the simulated depth and then follows it, every typed line
// gets a true answer, and the run leaves no process, network namespace or
// temporary root behind (a killed one's, the next run that can see its
// processes removes). Every case has a /run of its own (PrivateRun): its
// runs' lock files and network namespaces meet no other run's on the
// machine. Every wait ends on progress toward what it waits for
// (ProgressDeadline): while the run starts or stops, each line of its own
// and the work of the programs it starts meanwhile; while it runs, the
// depth and range its view shows; the view's other lines, which come every
// second whatever the run does, are no progress.

#include "DezezToolMessages.h"
#include "DisplayPeer.h"
#include "FifoReader.h"
#include "FullDisk.h"
#include "OrphanGuard.h"
#include "PrivateRun.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A status line of the view: "[  12 s] depth 15.00 m  range ...", up to
// the space after the depth, so that a line still being printed is not
// read as a shorter depth.
const std::regex STATUS_LINE(R"(\[ *([0-9]+) s\] depth ([^ \n]+) )");

// The end of the line of each thing a run removes or leaves that a killed
// run left.
const std::string LEFT = ", left by a run that ended without removing it";

// A depth the view printed ("15.02") that is the simulated one: within two
// samples (10 cm is more than two at any decimation of these ranges) and 1 %.
bool IsDepth(const std::string& Shown, double Metres)
{
    char* end = nullptr;
    const double shown = std::strtod(Shown.c_str(), &end);
    return end != Shown.c_str() && *end == '\0' && std::fabs(shown - Metres) <= 0.10 + Metres * 0.01;
}

// The status lines of the view in Text.
long StatusLines(const std::string& Text)
{
    return static_cast<long>(
        std::distance(std::sregex_iterator(Text.begin(), Text.end(), STATUS_LINE), std::sregex_iterator()));
}

// The processes in the network namespace Name (none when there is none).
std::vector<pid_t> NamespacePids(const std::string& Name)
{
    std::vector<pid_t> pids;
    for (const std::string& line : vxtest::Lines(vxtest::RunProgramCaptured({"ip", "netns", "pids", Name}).Out))
    {
        pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return pids;
}

// The process in the network namespace Name that runs Program (by its file's
// name); -1 when none does.
pid_t ProgramIn(const std::string& Name, const std::string& Program)
{
    for (pid_t pid : NamespacePids(Name))
    {
        char path[4096] = {0};
        const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof(path) - 1);
        const std::string file(path, length > 0 ? static_cast<size_t>(length) : 0);
        if (file.size() > Program.size() && file.compare(file.size() - Program.size() - 1, std::string::npos,
                                                         "/" + Program) == 0)
        {
            return pid;
        }
    }
    return -1;
}

// True while the process Pid runs (a zombie has ended).
bool IsRunning(pid_t Pid)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

std::string FileText(const std::string& Path)
{
    std::ifstream file(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// An exclusive lock on the file at Path (made if missing), held until
// destruction: what a run holds while it lives (its namespaces' lock file,
// or the build tree's while it builds). Not passed on to the run.
class HeldLock
{
public:
    explicit HeldLock(const std::string& Path) : m_Fd(::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_Fd < 0 || ::flock(m_Fd, LOCK_EX | LOCK_NB) != 0)
        {
            throw std::runtime_error("cannot lock " + Path);
        }
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void Release()
    {
        if (m_Fd >= 0)
        {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }

private:
    int m_Fd;
};

// A network namespace named as a run names its own, made for the test and
// removed at the end whatever happened, with its lock file.
class PlantedNamespace
{
public:
    PlantedNamespace(const std::string& Name, const std::string& LockFile) : m_Name(Name), m_LockFile(LockFile)
    {
        if (vxtest::RunProgramCaptured({"ip", "netns", "add", Name}).ExitStatus != 0)
        {
            throw std::runtime_error("cannot make the network namespace " + Name);
        }
    }
    ~PlantedNamespace()
    {
        vxtest::RunProgramCaptured({"ip", "netns", "delete", m_Name});
        ::unlink(m_LockFile.c_str());
    }
    PlantedNamespace(const PlantedNamespace&) = delete;
    PlantedNamespace& operator=(const PlantedNamespace&) = delete;

private:
    std::string m_Name;
    std::string m_LockFile;
};

// The run's way toward a line of its own while it builds, starts or stops,
// which it says in a few lines with long spells between them (a build that
// finds nothing to do, a task program's start under the sanitizers on a
// busy machine): each line of its own that comes is progress, and so is
// the work of its processes toward the next (ProcessTreeWork, looked at
// once a second: a process started for it, one that ends, the processor
// time of those started for it in their youth). What runs on from the
// steps before (the simulator, the tasks started, the view's line a
// second) is no progress toward the line waited for, nor is the work of
// this step's processes that goes on past their youth.
class RunProgress
{
public:
    // Run: the process the test started; From: where in its output (or in
    // the file it writes it to) its lines from now on begin.
    RunProgress(pid_t Run, size_t From)
        : m_Work(Run), m_Worked(m_Work.State()), m_LookedAt(std::chrono::steady_clock::now()), m_Read(From)
    {
    }
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // Output: the run's output so far.
    void Note(const std::string& Output)
    {
        for (size_t end = Output.find('\n', m_Read); end != std::string::npos; end = Output.find('\n', m_Read))
        {
            const std::string line = Output.substr(m_Read, end - m_Read);
            m_Read = end + 1;
            if (line.compare(0, 8, "run.sh: ") == 0)
            {
                m_Work.NextStep();
                m_Deadline.Progress("the run's line \"" + line + "\"");
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - m_LookedAt >= std::chrono::seconds(1))
        {
            m_LookedAt = now;
            std::string worked = m_Work.State();
            if (worked != m_Worked)
            {
                m_Worked = std::move(worked);
                m_Deadline.Progress(m_Worked);
            }
        }
    }

    vxtest::ProgressDeadline& Deadline() { return m_Deadline; }

private:
    vxtest::ProcessTreeWork m_Work;
    std::string m_Worked;  // its state at the last look
    std::chrono::steady_clock::time_point m_LookedAt;
    size_t m_Read;
    vxtest::ProgressDeadline m_Deadline;
};

// Whether a status line of the view in Output after From shows Metres (its
// time stamp into *Shown). What nears it is progress of Deadline: a depth
// nearer to it than any the view showed since From, and the first range
// that holds it (the bottom search moving toward it); a wrong depth that
// jitters or wanders, and the view's clock and counts, are not.
bool ShowsDepth(const std::string& Output, size_t From, double Metres, vxtest::ProgressDeadline& Deadline,
                long* Shown)
{
    const long wanted = std::lround(Metres * 100);
    long nearest = -1;  // centimetres from the wanted depth (-1: no depth shown)
    std::string nearestDepth;
    std::string holding;  // "1.50-40.00 m", the first range shown that holds it
    for (std::sregex_iterator line(Output.begin() + static_cast<std::ptrdiff_t>(From), Output.end(), STATUS_LINE), end;
         line != end; ++line)
    {
        const std::string depth = (*line)[2];
        if (IsDepth(depth, Metres))
        {
            *Shown = std::stol((*line)[1]);
            return true;
        }
        char* after = nullptr;
        const double metres = std::strtod(depth.c_str(), &after);
        const long distance = std::labs(std::lround(metres * 100) - wanted);
        if (after != depth.c_str() && *after == '\0' && (nearest < 0 || distance < nearest))
        {
            nearest = distance;
            nearestDepth = depth;
        }
        // "  range 1.50-20.00 m  ping rate ...", of a line printed whole.
        const size_t at = From + static_cast<size_t>(line->position(0) + line->length(0));
        const size_t range = Output.find("  range ", at);
        const size_t rate = Output.find(" m  ping rate", at);
        if (holding.empty() && range < rate && rate < Output.find('\n', at))
        {
            const std::string shown = Output.substr(range + 8, rate - range - 8);
            char* dash = nullptr;
            const double start = std::strtod(shown.c_str(), &dash);
            char* stop = nullptr;
            const double deepest = *dash == '-' ? std::strtod(dash + 1, &stop) : 0.0;
            holding = stop != nullptr && *stop == '\0' && start <= Metres && Metres <= deepest ? shown + " m" : "";
        }
    }
    if (nearest >= 0 || !holding.empty())
    {
        char wantedText[32];
        std::snprintf(wantedText, sizeof(wantedText), "%.2f m", Metres);
        Deadline.ProgressIfNew(std::string("the view's depth nearest to ") + wantedText + ": " +
                               (nearest >= 0 ? nearestDepth + " m" : std::string("none yet")) +
                               ", its first range holding it: " + (holding.empty() ? "none yet" : holding));
    }
    return false;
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
        const std::string privateRun = vxtest::PrivateRun({RUN_SCRIPT_PATH, RUN_BUILD_LOCK});
        ASSERT_EQ("", privateRun) << "no /run of the test's own: its runs would meet the machine's";
        // The runs build and run in this tree, whose programs the test was
        // built with.
        ASSERT_EQ(0, ::setenv("VX_RUN_TREE", RUN_TREE, 1));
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
                AwaitRunSays("run.sh: stopped");
            }
            catch (const std::exception&)
            {
            }
        }
        m_Program.reset();
    }

    // The run started, once it takes typed lines.
    void Launch(const std::vector<std::string>& Arguments)
    {
        Start(Arguments);
        ASSERT_NO_FATAL_FAILURE(AwaitStarted());
        ASSERT_TRUE(AwaitRunSays("run.sh: type a depth")) << m_Program->Output();
    }

    // The run started, with its input from the test through a pipe.
    void Start(const std::vector<std::string>& Arguments) { StartAs({}, Arguments); }

    // The same, started by the program Before (a shell that redirects the
    // run's output, a new PID namespace), run.sh then its arguments after.
    void StartAs(const std::vector<std::string>& Before, const std::vector<std::string>& Arguments)
    {
        std::vector<std::string> argv = Before;
        argv.push_back(RUN_SCRIPT_PATH);
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        vxtest::TaskProgram::LaunchOptions_T options;
        options.m_Input = true;
        options.m_OwnProcessGroup = true;
        m_Program->Launch(argv, options);
    }

    // The process id of the run, which names it.
    pid_t RunPid() const { return static_cast<pid_t>(std::stol(m_Run.substr(6))); }

    // Until the run has ended (its exit status), its progress read from
    // what Output gives (its output so far): -1 when it did not end.
    int AwaitExit(const std::function<std::string()>& Output)
    {
        RunProgress progress(m_Program->LauncherPid(), 0);
        int status = -1;
        progress.Deadline().Await(
            [&]() {
                progress.Note(Output());
                int exitCode = -1;
                const bool ended = m_Program->LauncherEnded(&exitCode);
                status = ended ? exitCode : -1;
                return ended;
            },
            100);
        return status;
    }

    // Until the run has said Text, the lines of its own and the work of the
    // programs it starts or stops on the way as progress: whether it did
    // (the wait's account in the failure that follows otherwise).
    ::testing::AssertionResult AwaitRunSays(const std::string& Text)
    {
        RunProgress progress(m_Program->LauncherPid(), m_Program->Output().size());
        if (m_Program->AwaitOutput(
                [&](const std::string& Output) {
                    progress.Note(Output);
                    return Output.find(Text) != std::string::npos;
                },
                progress.Deadline()))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "\"" << Text << "\" not said: " << progress.Deadline().Describe();
    }

    // Until the run has made its namespaces and temporary root. It first
    // brings the build up to date, which prints nothing while there is
    // nothing to build but works all the same.
    void AwaitStarted()
    {
        // run.sh: VX100 (...) in namespace vxrun-<pid>-sounder at 10.0.0.1, ...; root <dir>
        const std::regex started(R"(in namespace (vxrun-[0-9]+)-sounder .*; root (/[^\n]+)\n)");
        std::smatch found;
        RunProgress progress(m_Program->LauncherPid(), m_Program->Output().size());
        ASSERT_TRUE(m_Program->AwaitOutput(
            [&](const std::string& Output) {
                progress.Note(Output);
                return std::regex_search(Output, found, started);
            },
            progress.Deadline()))
            << progress.Deadline().Describe() << "\n"
            << m_Program->Output();
        m_Run = found[1];
        m_Root = found[2];
        EXPECT_TRUE(Exists(m_Root));
        EXPECT_EQ(2u, Namespaces().size());
    }

    // The namespaces of the run Run (by default this one) that exist.
    std::vector<std::string> Namespaces() const { return NamespacesOf(m_Run); }
    static std::vector<std::string> NamespacesOf(const std::string& Run)
    {
        std::vector<std::string> names;
        const vxtest::ProgramResult list = vxtest::RunProgramCaptured({"ip", "netns", "list"});
        for (const std::string& line : vxtest::Lines(list.Out))
        {
            if (line.compare(0, Run.size() + 1, Run + "-") == 0)
            {
                names.push_back(line.substr(0, line.find(' ')));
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
            [&](const std::string& Output) { return ShowsDepth(Output, From, Metres, deadline, &shown); }, deadline);
        *Waited = shown < 0 ? deadline.Describe() : std::string();
        return shown;
    }

    // The first line the run prints of its own after From in the output
    // (without "run.sh: "); empty when none came before the wait's
    // deadline, whose account then goes into *Waited. The view's lines
    // meanwhile are no progress toward it: the wait is that for one sign of
    // life.
    std::string AwaitAnswer(size_t From, std::string* Waited)
    {
        static const std::regex ANSWER("(^|\n)run\\.sh: ([^\n]*)\n");
        std::string answer;
        vxtest::ProgressDeadline deadline;
        m_Program->AwaitOutput(
            [&](const std::string& Output) {
                std::smatch found;
                const std::string since = Output.substr(From);
                if (!std::regex_search(since, found, ANSWER))
                {
                    return false;
                }
                answer = found[2];
                return true;
            },
            deadline);
        *Waited = answer.empty() ? deadline.Describe() : std::string();
        return answer;
    }

    // Text typed on the run's input; true when the run's next lines of its
    // own are Answers, in order.
    ::testing::AssertionResult Answers(const std::string& Text, const std::vector<std::string>& Answers)
    {
        const size_t from = m_Program->Output().size();
        m_Program->WriteInput(Text);
        return AnswersSince(from, Text, Answers);
    }

    // True when the run's lines of its own after From in its output are
    // Answers, in order, to what was Typed.
    ::testing::AssertionResult AnswersSince(size_t From, const std::string& Typed,
                                            const std::vector<std::string>& Answers)
    {
        size_t from = From;
        for (const std::string& expected : Answers)
        {
            std::string waited;
            const std::string answer = AwaitAnswer(from, &waited);
            if (answer != expected)
            {
                const size_t SHOWN = 60;
                return ::testing::AssertionFailure()
                       << "typed \"" << Typed.substr(0, SHOWN) << (Typed.size() > SHOWN ? "...\"" : "\"")
                       << ": answered \"" << answer << "\", not \"" << expected << "\" "
                       << waited << "\n"
                       << m_Program->Output().substr(From);
            }
            from = m_Program->Output().find("run.sh: " + answer + "\n", from) + answer.size() + 9;
        }
        return ::testing::AssertionSuccess();
    }

    // Text typed on the run's input; true when the run's next lines of its
    // own are those of Streams, each stream in its order, however the
    // streams interleave: the run's own answers come as it reads the lines,
    // the simulator's refusals as it gets to them, and the machine's pace
    // decides which comes first.
    ::testing::AssertionResult AnswersInterleaved(const std::string& Text,
                                                  const std::vector<std::vector<std::string>>& Streams)
    {
        const size_t From = m_Program->Output().size();
        m_Program->WriteInput(Text);
        std::vector<size_t> next(Streams.size(), 0);
        size_t total = 0;
        for (const std::vector<std::string>& stream : Streams)
        {
            total += stream.size();
        }
        size_t from = From;
        for (size_t count = 0; count < total; ++count)
        {
            std::string waited;
            const std::string answer = AwaitAnswer(from, &waited);
            bool expected = false;
            for (size_t stream = 0; stream < Streams.size() && !expected; ++stream)
            {
                if (next[stream] < Streams[stream].size() && Streams[stream][next[stream]] == answer)
                {
                    ++next[stream];
                    expected = true;
                }
            }
            if (!expected)
            {
                return ::testing::AssertionFailure() << "typed \"" << Text << "\": answered \"" << answer
                                                     << "\", the next of no stream " << waited << "\n"
                                                     << m_Program->Output().substr(From);
            }
            from = m_Program->Output().find("run.sh: " + answer + "\n", from) + answer.size() + 9;
        }
        return ::testing::AssertionSuccess();
    }

    // "quit" typed on the run's input ends it.
    void Quit()
    {
        m_Program->WriteInput("quit\n");
        EXPECT_TRUE(AwaitRunSays("run.sh: quit: stopping\n")) << m_Program->Output();
    }

    // The run has ended by itself, with status ExitCode, and took
    // everything it made with it.
    void ExpectStoppedAndNothingLeft(int ExitCode = 0)
    {
        EXPECT_TRUE(AwaitRunSays("run.sh: stopped; removed " + m_Run + "-sounder " + m_Run + "-display and " + m_Root))
            << m_Program->Output();
        EXPECT_EQ(ExitCode, m_Program->LauncherExitCode());
        EXPECT_EQ(std::vector<pid_t>(), m_Program->Running());
        EXPECT_EQ(std::vector<std::string>(), Namespaces());
        EXPECT_FALSE(Exists(m_Root)) << m_Root;
    }

    // A run killed with SIGKILL, and what it left.
    struct KilledRun_T
    {
        std::string m_Run;
        std::string m_Root;
        std::string m_LockFile;
        std::vector<pid_t> m_Tasks;  // in its sounder namespace when it was killed
        // Its processes are this test's children now (it reaps what the
        // runs leave): they stay with it until the last run has run.
        std::unique_ptr<vxtest::TaskProgram> m_Program;
    };

    // Launches a run, kills it with SIGKILL once the view shows the depth,
    // and checks what it left: its output's end, its task programs running
    // in its namespaces, its root and its lock file.
    void KillARun(KilledRun_T* Killed)
    {
        ASSERT_NO_FATAL_FAILURE(Launch({}));
        std::string waited;
        ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();
        Killed->m_Run = m_Run;
        Killed->m_Root = m_Root;
        Killed->m_LockFile = "/run/lock/" + m_Run + ".lock";
        Killed->m_Tasks = NamespacePids(m_Run + "-sounder");
        ASSERT_FALSE(Killed->m_Tasks.empty());
        ASSERT_EQ(0, ::kill(RunPid(), SIGKILL));

        vxtest::ProgressDeadline ending(vxtest::ProgressDeadline::IDLE_SECONDS,
                                        vxtest::ProgressDeadline::IDLE_SECONDS);
        EXPECT_FALSE(m_Program->AwaitOutput([](const std::string&) { return false; }, ending));
        EXPECT_FALSE(ending.Passed()) << "the killed run's output did not end: " << ending.Describe();
        // Its view ends with it, once it has seen it go (and done what a
        // program does at its end, under the sanitizers a leak check).
        vxtest::ProgressDeadline viewEnds;
        EXPECT_TRUE(viewEnds.Await([&]() { return NamespacePids(m_Run + "-display").empty(); }, 100))
            << "waited for the killed run's view to end: " << viewEnds.Describe();
        EXPECT_EQ(2u, NamespacesOf(m_Run).size());
        EXPECT_TRUE(Exists(m_Root));
        EXPECT_TRUE(Exists(Killed->m_LockFile));
        EXPECT_TRUE(std::any_of(Killed->m_Tasks.begin(), Killed->m_Tasks.end(), IsRunning));
        Killed->m_Program.reset(m_Program.release());
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    // The next run stops what Killed left and removes it all, saying so
    // for each; then it is stopped itself and leaves nothing.
    void ExpectTheNextRunRemoves(const KilledRun_T& Killed)
    {
        ASSERT_NO_FATAL_FAILURE(Launch({}));
        const std::string output = m_Program->Output();
        for (const std::string& left : {Killed.m_Run + "-sounder", Killed.m_Run + "-display", Killed.m_Root})
        {
            EXPECT_NE(std::string::npos, output.find("run.sh: removed " + left + LEFT + "\n")) << output;
        }
        for (pid_t pid : Killed.m_Tasks)
        {
            EXPECT_FALSE(IsRunning(pid)) << pid;
        }
        EXPECT_EQ(std::vector<std::string>(), NamespacesOf(Killed.m_Run));
        EXPECT_FALSE(Exists(Killed.m_Root));
        EXPECT_FALSE(Exists(Killed.m_LockFile));
        ASSERT_NO_FATAL_FAILURE(Quit());
        ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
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
    // The unit's tasks, started with an environment of the run's making,
    // carry this test program's mark: however it ends, they end with it.
    const pid_t pingTask = ProgramIn(m_Run + "-sounder", "ping_task");
    EXPECT_TRUE(vxtest::CarriesOwnerToken(pingTask, vxtest::OwnerToken())) << "ping_task " << pingTask;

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

// The runs of a case live in its /run: in the mount namespace the case was
// started from, where the machine's runs live, neither their network
// namespaces nor their lock files are seen (nor are that namespace's seen
// by them).
TEST_F(RunScriptTest, ItsRunsMeetNoRunOfTheMachine)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    const std::string machine = "--mount=/proc/" + std::to_string(::getppid()) + "/ns/mnt";
    const vxtest::ProgramResult listed = vxtest::RunProgramCaptured({"nsenter", machine, "ip", "netns", "list"});
    ASSERT_EQ(0, listed.ExitStatus) << listed.Err;
    EXPECT_EQ(std::string::npos, listed.Out.find(m_Run + "-")) << listed.Out;
    const std::string lockFile = "/run/lock/" + m_Run + ".lock";
    EXPECT_TRUE(Exists(lockFile));
    EXPECT_EQ(1, vxtest::RunProgram({"nsenter", machine, "test", "-e", lockFile}));
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// A Lumeko unit: ping_task_spi_sim pings the simulated Lumeko FPGA in
// place of ping_task, and the view shows the bottom set by --depth.
TEST_F(RunScriptTest, ALumekoUnitShowsTheDepthOfItsSimulatedFpga)
{
    ASSERT_NO_FATAL_FAILURE(Launch({"--product", "Lumeko5pro", "--depth", "12"}));
    EXPECT_NE(std::string::npos, m_Program->Output().find("run.sh: Lumeko5pro (PRODUCT_ID E10006-01,"));
    std::string waited;
    ASSERT_GE(AwaitDepth(12.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();
    // A line that the simulated FPGA refuses: its refusal, written in the
    // ping task's log, is the run's answer.
    EXPECT_TRUE(Answers("fault banana\n", {"passed to the simulator: fault banana",
                                           "the simulator refused it: command not understood: \"fault banana\""}));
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

// A line arrives in two parts with the run's waits for input timing out
// between them (the view's third status line after the first part comes
// two seconds after it at the least): split before a space, inside the
// number of a line with spaces around it, before the line end, or with a
// whole line and the start of the next in the first part. Each is taken
// whole: the run answers and the view shows the depth. (The reader's own
// test splits many lines at every place, many times over.)
TEST_F(RunScriptTest, ALineSplitAcrossTheWaitForInputIsTakenWhole)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    std::string waited;
    ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();

    const std::string MOVED = "simulated bottom moved to ";
    const struct
    {
        const char* m_First;
        const char* m_Second;
        std::vector<std::string> m_Answers;
        double m_Metres;
    } SPLITS[] = {
        {"depth", " 12\n", {MOVED + "12 m"}, 12.0},
        {"  depth 1", "3  \n", {MOVED + "13 m"}, 13.0},
        {"depth 18 ", "\n", {MOVED + "18 m"}, 18.0},
        {"17\nfault n", "one\n", {MOVED + "17 m", "passed to the simulator: fault none"}, 17.0},
    };
    for (const auto& split : SPLITS)
    {
        const std::string typed = std::string(split.m_First) + "|" + split.m_Second;
        const size_t from = m_Program->Output().size();
        m_Program->WriteInput(split.m_First);
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(m_Program->AwaitOutput(
            [from](const std::string& Output) { return StatusLines(Output.substr(from)) >= 3; }, deadline))
            << typed << ": " << deadline.Describe() << "\n"
            << m_Program->Output().substr(from);
        m_Program->WriteInput(split.m_Second);
        EXPECT_TRUE(AnswersSince(from, typed, split.m_Answers));
        EXPECT_GE(AwaitDepth(split.m_Metres, from, &waited), 0)
            << typed << ": " << waited << "\n"
            << m_Program->Output().substr(from);
    }
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// Every line typed gets an answer on the run's output: what it did, or why
// it was refused, by the run (a depth it cannot take) or by the simulator
// (a command it does not know, whose refusal is written in its log).
TEST_F(RunScriptTest, EveryTypedLineIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    std::string waited;
    ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();

    const std::string NOT_A_DEPTH = "not done: a depth is metres with up to two decimals (0 to 99999.99) or \"none\", not ";
    const struct
    {
        std::string m_Typed;
        std::vector<std::string> m_Answers;
    } LINES[] = {
        {std::string("fault\0none", 10), {"not done: the line holds a NUL byte, which no command has"}},
        {"-3", {NOT_A_DEPTH + "\"-3\""}},
        {"depth -3", {NOT_A_DEPTH + "\"-3\""}},
        {"12.345", {NOT_A_DEPTH + "\"12.345\""}},
        {"depth", {NOT_A_DEPTH + "\"\""}},
        {"abc", {"passed to the simulator: abc", "the simulator refused it: command not understood: \"abc\""}},
        {"fault banana",
         {"passed to the simulator: fault banana",
          "the simulator refused it: command not understood: \"fault banana\""}},
        {"second-echo on", {"passed to the simulator: second-echo on"}},
    };
    for (const auto& line : LINES)
    {
        EXPECT_TRUE(Answers(line.m_Typed + "\n", line.m_Answers));
    }
    // A line without an end is refused once it is longer than a line can
    // be, before its end comes; its rest is dropped, and the next line is
    // taken.
    EXPECT_TRUE(Answers(std::string(1 << 20, '7'), {"not done: a line is at most 1024 bytes long; this one was longer, "
                                                    "and the rest of it up to its end is dropped"}));
    EXPECT_TRUE(Answers(std::string(1 << 20, '7') + "\n13\n", {"simulated bottom moved to 13 m"}));
    // "depth none" and a depth again do what they say.
    size_t from = m_Program->Output().size();
    EXPECT_TRUE(Answers("depth none\n", {"simulated bottom taken away (the view shows \"depth none\")"}));
    vxtest::ProgressDeadline deadline;
    EXPECT_TRUE(m_Program->AwaitOutput(
        [from](const std::string& Output) { return Output.find("] depth none ", from) != std::string::npos; },
        deadline))
        << deadline.Describe() << "\n"
        << m_Program->Output().substr(from);
    from = m_Program->Output().size();
    EXPECT_TRUE(Answers("depth 12.5\n", {"simulated bottom moved to 12.5 m"}));
    EXPECT_GE(AwaitDepth(12.5, from, &waited), 0) << waited << "\n" << m_Program->Output().substr(from);

    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// A program of the run that ends while the run goes on (the upgrade task
// too, which writes no PID file): the run says so, with how it ended, and
// answers what is typed as it now is. Once ping_task has ended a depth
// still moves the simulated bottom, which nothing pings; once the simulator
// has ended nothing takes a line at all. Other tasks that end after them
// (the error handler, which ends the supervision once ping_task stops
// answering) are said too. "quit" still stops it all.
TEST_F(RunScriptTest, AProgramThatEndsIsSaidAndTypedLinesAreAnsweredAsTheyNowAre)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    std::string waited;
    ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();
    const std::string ENDED = "; the run goes on without it (\"quit\" or Ctrl-C stops it)\n";

    // The run says so within a tick of its loop: the view's lines meanwhile
    // are no progress toward it.
    // Program killed with SIGKILL: true once the run has said so.
    const auto killAndAwait = [&](const std::string& Program) {
        const pid_t pid = ProgramIn(m_Run + "-sounder", Program);
        return pid > 0 && ::kill(pid, SIGKILL) == 0 &&
               m_Program->ReadOutputUntil("run.sh: " + Program + " ended (pid " + std::to_string(pid) +
                                          ", killed by signal 9)" + ENDED);
    };
    // The upgrade task, which writes no PID file, is watched as any other.
    ASSERT_TRUE(killAndAwait("dezez_task")) << m_Program->Output();
    EXPECT_TRUE(Answers("14\n", {"simulated bottom moved to 14 m, but dezez_task has ended: the view may not show it"}));
    ASSERT_TRUE(killAndAwait("ping_task")) << m_Program->Output();
    EXPECT_TRUE(Answers("12\n", {"simulated bottom moved to 12 m, but ping_task has ended: nothing pings, so the "
                                 "view shows none of it"}));
    ASSERT_TRUE(killAndAwait("tr_frontend_sim")) << m_Program->Output();
    const size_t from = m_Program->Output().size();
    m_Program->WriteInput("13\nfault none\n");
    vxtest::ProgressDeadline deadline;
    EXPECT_TRUE(m_Program->AwaitOutput(
        [from](const std::string& Output) {
            return vxtest::CountOf(Output.substr(from), "run.sh: not done: tr_frontend_sim has ended, so no simulated "
                                                        "front end takes the line\n") == 2;
        },
        deadline))
        << deadline.Describe() << "\n"
        << m_Program->Output().substr(from);
    EXPECT_EQ(std::string::npos, m_Program->Output().find("simulated bottom moved to 13 m", from));

    // The supervision ends once ping_task does not answer (within two of
    // its checks), and the error handler with it.
    EXPECT_TRUE(m_Program->ReadOutputUntil("run.sh: error_handler_task ended (pid ")) << m_Program->Output();
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// A task that ends as it does in every run, the upgrade task at the end of
// its finite life (here a stand-in that forks into the background as the
// task does and ends after a second, with status 0), is said as its design,
// and the answers do not count it as a program that has ended.
TEST_F(RunScriptTest, TheUpgradeTasksEndByDesignIsSaidAsSuch)
{
    const std::string dezezTask =
        m_Tree.WriteFile("dezez_task", "#!/bin/sh\n(sleep 1; echo 'life over'; exit 0) &\nexit 0\n");
    ASSERT_EQ(0, ::chmod(dezezTask.c_str(), 0755));
    std::vector<std::string> argv = {SOUNDER_RUN_PATH, "--product", "VX100"};
    std::istringstream paths(RUN_PROGRAM_PATHS);
    for (std::string path; std::getline(paths, path, ':');)
    {
        argv.insert(argv.end(), {"--program", path.find("/dezez_task") == std::string::npos ? path : dezezTask});
    }
    vxtest::TaskProgram::LaunchOptions_T options;
    options.m_Input = true;
    options.m_OwnProcessGroup = true;
    m_Program->Launch(argv, options);
    ASSERT_NO_FATAL_FAILURE(AwaitStarted());
    ASSERT_TRUE(AwaitRunSays("run.sh: type a depth")) << m_Program->Output();

    const std::regex ended("run\\.sh: dezez_task ended \\(pid [0-9]+, exit status 0\\): the upgrade task ends by "
                           "design after 300 s without an upgrade tool; the run goes on\n");
    vxtest::ProgressDeadline deadline;
    ASSERT_TRUE(m_Program->AwaitOutput(
        [&](const std::string& Output) { return std::regex_search(Output, ended); }, deadline))
        << deadline.Describe() << "\n"
        << m_Program->Output();
    EXPECT_TRUE(Answers("14\n", {"simulated bottom moved to 14 m"}));
    EXPECT_EQ(std::string::npos, m_Program->Output().find("--- dezez_task:")) << m_Program->Output();
    EXPECT_EQ("life over\n", FileText(m_Root + "/log/dezez_task.log"));
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// An upgrade sent to the run's unit by a tool in the display's namespace,
// as a user sends one, goes to its end: the unit's install script is the
// run's stand-in, which installs nothing here and says what it would, and
// the run's output says that the upgrade arrived and how it ended.
TEST_F(RunScriptTest, AnUpgradeSentToTheUnitGoesToItsEndAndTheRunSaysHowItWent)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    ASSERT_TRUE(m_Program->ReadOutputUntil("run.sh: started: ")) << m_Program->Output();
    // The tool's socket, in the display's namespace: it sends from there
    // and hears the answers the unit broadcasts to its port.
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int display = ::open(("/run/netns/" + m_Run + "-display").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_GE(display, 0);
    ASSERT_EQ(0, ::setns(display, CLONE_NEWNET));
    std::unique_ptr<vxtest::DisplayPeer> tool;
    try
    {
        tool.reset(new vxtest::DisplayPeer("0.0.0.0", vxtest::DEZEZ_TOOL_PORT));
    }
    catch (const std::exception& Error)
    {
        ADD_FAILURE() << Error.what();
    }
    ASSERT_EQ(0, ::setns(own, CLONE_NEWNET));
    ::close(own);
    ::close(display);
    ASSERT_TRUE(tool);
    // Each packet waits for an answer (the unit's acknowledgement, or
    // another of its broadcasts), so the unit takes them in turn.
    const auto send = [&](const vxtest::DezezBytes_T& Packet) {
        tool->Send(Packet, "10.0.0.1", vxtest::DEZEZ_SOUNDER_PORT);
        vxtest::DezezBytes_T answer;
        vxtest::ProgressDeadline answered;
        while (!answered.Passed() && !tool->Receive(&answer, answered.RemainingMs(200)))
        {
        }
    };
    vxtest::DobFile_T dob;
    dob.m_Exe = vxtest::PatternBytes(1500, 21);
    dob.m_PayloadData = vxtest::PatternBytes(900, 55);
    send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    send(vxtest::DezezDataRequest(2));
    send(vxtest::DezezDataRequest(3));
    send(vxtest::DezezCommand(4, vxtest::DEZEZ_TRANSFER));
    for (const vxtest::DezezBytes_T& packet : vxtest::DezezDataPackets(dob.Bytes(), 10))
    {
        send(packet);
    }
    send(vxtest::DezezData(9, {}));
    // Data requests of the install state, as a tool sends them while the
    // install script runs, until the run says the upgrade ended or failed.
    const std::string ended = "run.sh: the upgrade ended: the reboot it asked for is not done in a run on this machine\n";
    const std::string failed = "run.sh: the upgrade failed";
    RunProgress installing(m_Program->LauncherPid(), m_Program->Output().size());
    uint8_t sequence = 50;
    bool done = false;
    while (!done && !installing.Deadline().Passed())
    {
        send(vxtest::DezezDataRequest(sequence++));
        m_Program->ReadAvailableOutput();
        installing.Note(m_Program->Output());
        done = m_Program->Output().find(ended) != std::string::npos ||
               m_Program->Output().find(failed) != std::string::npos;
    }
    ASSERT_TRUE(done) << installing.Deadline().Describe() << "\n" << m_Program->Output();
    const std::string output = m_Program->Output();
    EXPECT_EQ(std::string::npos, output.find(failed)) << output;
    const std::string application = m_Root + "/application/";
    size_t at = 0;
    for (const std::string& said :
         {std::string("run.sh: an upgrade arrived: unpacking it\n"),
          std::string("run.sh: the upgrade is unpacked: its install script runs\n"),
          "run.sh: the upgrade's install script (the run's stand-in): would install the executable " + application +
              "app.exe (1500 bytes) and the payload " + application +
              "payload.bin (900 bytes); nothing is installed on this machine\n",
          std::string("run.sh: the upgrade is installed: the unit reboots now\n"), ended})
    {
        const size_t found = output.find(said, at);
        EXPECT_NE(std::string::npos, found) << said << "\n" << output;
        at = found != std::string::npos ? found : at;
    }
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// Ctrl-C, SIGTERM or a closed terminal's SIGHUP while the tasks start: the
// run's own lines reach its output, not a starting task's log, and it stops
// and removes everything.
TEST_F(RunScriptTest, StoppingWhileTheTasksStartIsSaidOnTheRunsOutput)
{
    const struct
    {
        int m_Signal;
        const char* m_Said;
        int m_ExitCode;
    } STOPS[] = {
        {SIGINT, "run.sh: Ctrl-C: stopping\n", 0},
        {SIGTERM, "run.sh: terminated: stopping\n", 143},
        {SIGHUP, "run.sh: hung up: stopping\n", 129},
    };
    for (const auto& stop : STOPS)
    {
        SCOPED_TRACE(stop.m_Said);
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        Start({});
        ASSERT_NO_FATAL_FAILURE(AwaitStarted());
        // The last line before the first task starts.
        ASSERT_TRUE(AwaitRunSays("run.sh: simulated TR front end: bottom at 15 m\n")) << m_Program->Output();
        if (stop.m_Signal == SIGINT)
        {
            // Ctrl-C: to every process of the run's process group.
            m_Program->Interrupt();
        }
        else
        {
            // To the run alone, whose process id names its namespaces.
            ASSERT_EQ(0, ::kill(RunPid(), stop.m_Signal));
        }
        EXPECT_TRUE(m_Program->ReadOutputUntil(stop.m_Said)) << m_Program->Output();
        ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft(stop.m_ExitCode));
        // It stopped while the tasks started.
        EXPECT_EQ(std::string::npos, m_Program->Output().find("run.sh: started:")) << m_Program->Output();
    }
}

// Beside namespaces named as runs name theirs, of process ids not alive
// here (as a run's in another PID namespace is not): the run removes only
// those whose lock file no run holds; those whose run holds it, and those
// without one, stay. And while another run builds in the tree, the run
// waits for it, saying so, before it builds itself.
TEST_F(RunScriptTest, OnlyAbandonedNamespacesAreRemovedAndOneRunBuildsAtATime)
{
    long pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    // Above the highest process id: no process here has it.
    const std::string held = "vxrun-" + std::to_string(pidMax + 1);
    const std::string abandoned = "vxrun-" + std::to_string(pidMax + 2);
    const std::string unknown = "vxrun-" + std::to_string(pidMax + 3);
    const std::string LOCK_DIR = "/run/lock/";
    ::mkdir(LOCK_DIR.c_str(), 0755);
    PlantedNamespace heldNamespace(held + "-sounder", LOCK_DIR + held + ".lock");
    PlantedNamespace abandonedNamespace(abandoned + "-sounder", LOCK_DIR + abandoned + ".lock");
    PlantedNamespace unknownNamespace(unknown + "-display", LOCK_DIR + unknown + ".lock");
    HeldLock heldLock(LOCK_DIR + held + ".lock");
    std::ofstream(LOCK_DIR + abandoned + ".lock").close();

    HeldLock build(RUN_BUILD_LOCK);
    Start({});
    const std::string WAITING = "run.sh: another run is building in ";
    vxtest::ProgressDeadline deadline;
    ASSERT_TRUE(m_Program->AwaitOutput(
        [&](const std::string& Output) {
            return Output.find(WAITING) != std::string::npos || Output.find(" in namespace ") != std::string::npos;
        },
        deadline))
        << deadline.Describe() << "\n"
        << m_Program->Output();
    EXPECT_NE(std::string::npos, m_Program->Output().find(WAITING)) << m_Program->Output();
    EXPECT_EQ(std::string::npos, m_Program->Output().find("run.sh: building ")) << m_Program->Output();
    build.Release();
    ASSERT_NO_FATAL_FAILURE(AwaitStarted());
    const std::string output = m_Program->Output();
    EXPECT_LT(output.find(WAITING), output.find("run.sh: building ")) << output;

    const std::vector<std::string> all = vxtest::Lines(vxtest::RunProgramCaptured({"ip", "netns", "list"}).Out);
    const auto exists = [&all](const std::string& Name) {
        for (const std::string& line : all)
        {
            if (line == Name || line.compare(0, Name.size() + 1, Name + " ") == 0)
            {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(exists(held + "-sounder")) << output;
    EXPECT_FALSE(exists(abandoned + "-sounder")) << output;
    EXPECT_FALSE(Exists(LOCK_DIR + abandoned + ".lock"));
    EXPECT_TRUE(exists(unknown + "-display")) << output;
    EXPECT_NE(std::string::npos, output.find("run.sh: removed " + abandoned + "-sounder" + LEFT + "\n")) << output;
    EXPECT_NE(std::string::npos, output.find("run.sh: leaving " + unknown + "-display: ")) << output;
    EXPECT_EQ(std::string::npos, output.find(held + "-sounder")) << output;

    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}


// Lines typed together, some of which the simulator refuses: each gets its
// answer at once and each refused one its refusal, in order. The simulator
// applies each line of its control file once: later changes take effect
// and refuse nothing again, so its log holds each refusal once.
TEST_F(RunScriptTest, EachOfLinesTypedTogetherGetsItsRefusalAndTheSimulatorRefusesItOnce)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    std::string waited;
    ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();

    const std::vector<std::string> REFUSED = {"apple", "pear", "plum"};
    const auto refusal = [](const std::string& Line) {
        return "the simulator refused it: command not understood: \"" + Line + "\"";
    };
    EXPECT_TRUE(AnswersInterleaved("apple\npear\n14\nplum\n",
                                   {{"passed to the simulator: apple", "passed to the simulator: pear",
                                     "simulated bottom moved to 14 m", "passed to the simulator: plum"},
                                    {refusal("apple"), refusal("pear"), refusal("plum")}}));
    size_t from = m_Program->Output().size();
    EXPECT_TRUE(Answers("second-echo off\n13\n", {"passed to the simulator: second-echo off",
                                                   "simulated bottom moved to 13 m"}));
    EXPECT_GE(AwaitDepth(13.0, from, &waited), 0) << waited << "\n" << m_Program->Output().substr(from);
    from = m_Program->Output().size();
    EXPECT_TRUE(Answers("fault none\n", {"passed to the simulator: fault none"}));
    EXPECT_GE(AwaitDepth(13.0, from, &waited), 0) << waited << "\n" << m_Program->Output().substr(from);

    const std::string log = FileText(m_Root + "/log/tr_frontend_sim.log");
    std::vector<std::string> refusals;
    for (const std::string& line : vxtest::Lines(log))
    {
        if (line.find("not understood") != std::string::npos)
        {
            refusals.push_back(line.substr(line.rfind(": \"") + 3));
        }
    }
    EXPECT_EQ(std::vector<std::string>({"apple\"", "pear\"", "plum\""}), refusals) << log;

    ASSERT_NO_FATAL_FAILURE(Quit());
    // No refusal came again.
    for (const std::string& line : REFUSED)
    {
        EXPECT_EQ(1U, vxtest::CountOf(m_Program->Output(), "run.sh: " + refusal(line) + "\n")) << line;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// Refused lines typed in bursts for as long as the simulator's log is moved
// aside several times at its limit: every refusal is shown, once, and
// neither log file holds a torn line.
TEST_F(RunScriptTest, EveryRefusalIsShownWhileTheSimulatorsLogIsMovedAside)
{
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    std::string waited;
    ASSERT_GE(AwaitDepth(15.0, 0, &waited), 0) << waited << "\n" << m_Program->Output();
    // Each refusal takes about 1.1 kB of the log, moved aside at 1 MiB. A
    // burst fits the run's input pipe, so that writing it never waits on a
    // run that waits on this test to read its answers.
    const int BURSTS = 50;
    const int LINES = 42;
    const auto typed = [](int Index) {
        const std::string start = "no-such-command " + std::to_string(Index) + " ";
        return start + std::string(1000 - start.size(), 'q');
    };
    const auto refusal = [](const std::string& Line) {
        return "run.sh: the simulator refused it: command not understood: \"" + Line + "\"\n";
    };
    for (int burst = 0; burst < BURSTS; ++burst)
    {
        const size_t from = m_Program->Output().size();
        std::string text;
        for (int i = burst * LINES; i < (burst + 1) * LINES; ++i)
        {
            text += typed(i) + "\n";
        }
        m_Program->WriteInput(text);
        // Until the burst's last refusal has come, while its refusals come
        // (the view's lines are no progress toward it).
        const std::string last = refusal(typed((burst + 1) * LINES - 1));
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(m_Program->AwaitOutput(
            [&](const std::string& Output) {
                const size_t refused = vxtest::CountOf(Output.substr(from), "run.sh: the simulator refused it: ");
                deadline.ProgressIfNew(std::to_string(refused) + " refusals of the burst");
                return Output.find(last, from) != std::string::npos;
            },
            deadline))
            << deadline.Describe() << "\n"
            << m_Program->Output().substr(from, 4000);
    }
    std::map<std::string, int> shown;
    for (const std::string& line : vxtest::Lines(m_Program->Output()))
    {
        shown[line + "\n"] += line.compare(0, 20, "run.sh: the simulato") == 0 ? 1 : 0;
    }
    for (int i = 0; i < BURSTS * LINES; ++i)
    {
        ASSERT_EQ(1, shown[refusal(typed(i))]) << i;
    }
    // Moved aside at least twice (the moved file begins past the first
    // burst), every line whole.
    const std::string log = m_Root + "/log/tr_frontend_sim.log";
    const std::string moved = FileText(log + ".1");
    EXPECT_EQ(std::string::npos, moved.find("\"" + typed(0) + "\""));
    for (const std::string& text : {moved, FileText(log)})
    {
        for (const std::string& line : vxtest::Lines(text))
        {
            const size_t at = line.find("no-such-command ");
            if (at != std::string::npos)
            {
                EXPECT_EQ(at + 1000 + 1, line.size()) << line;
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(Quit());
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndNothingLeft());
}

// With --verbose into a file, as a shell opens it ("./scripts/run.sh
// --verbose >run.log 2>&1": truncated), the file holds every line of the
// run whole and in order: its own from the first, the programs' and the
// view's, none lost or overwritten, no hole of NUL bytes.
TEST_F(RunScriptTest, VerboseOutputIntoAFileKeepsEveryLineWhole)
{
    const std::string file = m_Tree.Path("run.log");
    StartAs({"/bin/sh", "-c", "log=$0; exec \"$@\" >\"$log\" 2>&1", file}, {"--verbose"});
    // Until the view shows the bottom; then "quit".
    RunProgress progress(m_Program->LauncherPid(), 0);
    long shown = -1;
    ASSERT_TRUE(progress.Deadline().Await(
        [&]() {
            const std::string text = FileText(file);
            progress.Note(text);
            return ShowsDepth(text, 0, 15.0, progress.Deadline(), &shown);
        },
        100))
        << progress.Deadline().Describe() << "\n"
        << FileText(file);
    m_Program->WriteInput("quit\n");
    EXPECT_EQ(0, AwaitExit([&]() { return FileText(file); }));

    const std::string text = FileText(file);
    EXPECT_EQ(std::string::npos, text.find('\0')) << text;
    // The run's own lines, each after the one before it, the first at the
    // start of the file; and the programs' and the view's between two of
    // them.
    const char* const OWN[] = {"run.sh: building sounder_run in ",
                               "\nrun.sh: built\n",
                               "\nrun.sh: VX100 (PRODUCT_ID E40001-01, serial number 1000) in namespace ",
                               "\nrun.sh: simulated TR front end: bottom at 15 m\n",
                               "\nrun.sh: started: database_task ",
                               "\nrun.sh: type a depth in metres",
                               "\nrun.sh: quit: stopping\n",
                               "\nrun.sh: stopped; removed "};
    size_t at = 0;
    for (const char* line : OWN)
    {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << "\"" << line << "\" after " << at << " in\n" << text;
        EXPECT_TRUE(at != 0 || found == 0) << text;
        at = found + 1;
    }
    const struct
    {
        const char* m_Line;
        const char* m_After;
        const char* m_Before;
    } OTHERS[] = {
        {"\nready\n", OWN[2], OWN[4]},
        {"Database Task starting", OWN[3], OWN[4]},
        {"] receiving from sounder 1000 at 10.0.0.1\n", OWN[4], OWN[6]},
    };
    for (const auto& other : OTHERS)
    {
        const size_t found = text.find(other.m_Line, text.find(other.m_After));
        EXPECT_LT(found, text.find(other.m_Before)) << other.m_Line << " in\n" << text;
    }
    // No line holds the start of another.
    for (const std::string& line : vxtest::Lines(text))
    {
        EXPECT_EQ(std::string::npos, line.find("run.sh: ", 1)) << line;
    }
}

// The run's output into a FIFO that nobody reads once the view has shown
// the depth, as "./scripts/run.sh | less" left at its first page or a
// terminal stopped with Ctrl-S leave it: the FIFO is full and stays so.
// The view's heartbeat goes on, so the sounder pings on well past the
// heartbeat supervision's 10 s (and the second its check may take); the
// run takes typed lines all the while; SIGTERM stops it and removes all it
// made, none of it waiting on the output.
TEST_F(RunScriptTest, AnOutputNobodyReadsStopsNeitherTheSounderNorTheRun)
{
    // Past the heartbeat supervision's bound with a margin: a sounder that
    // lost its heartbeat when the output filled would have stopped pinging.
    const std::chrono::seconds UNREAD(30);
    vxtest::FifoReader output(m_Tree.Path("run-output"));
    StartAs({"/bin/sh", "-c", "out=$0; exec \"$@\" >\"$out\" 2>&1", output.Path()}, {});
    std::string text;
    RunProgress progress(m_Program->LauncherPid(), 0);
    long shown = -1;
    ASSERT_TRUE(progress.Deadline().Await(
        [&]() {
            text += output.ReadAvailable();
            progress.Note(text);
            return ShowsDepth(text, 0, 15.0, progress.Deadline(), &shown);
        },
        100))
        << progress.Deadline().Describe() << "\n"
        << text;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex(R"(in namespace (vxrun-[0-9]+)-sounder .*; root (/[^\n]+)\n)")))
        << text;
    m_Run = found[1];
    m_Root = found[2];
    const std::string control = m_Root + "/fpga/control";
    vxtest::LogTail transactions(m_Root + "/log/transactions.log");
    // The time stamps of the view's lines in Text, by its clock.
    const auto stamps = [](const std::string& Text) {
        std::vector<long> found;
        for (std::sregex_iterator line(Text.begin(), Text.end(), STATUS_LINE), end; line != end; ++line)
        {
            found.push_back(std::stol((*line)[1]));
        }
        return found;
    };
    // The view's clock when nothing more is read: its last line read.
    const std::vector<long> readBefore = stamps(text);
    ASSERT_FALSE(readBefore.empty()) << text;
    ASSERT_LT(0u, output.Fill());
    const auto unread = std::chrono::steady_clock::now();

    // A typed line moves the bottom while nothing reads the answer.
    const auto controlHolds = [&](const std::string& Line) {
        vxtest::ProgressDeadline applied;
        return applied.Await([&]() { return FileText(control).find(Line) != std::string::npos; }, 100);
    };
    m_Program->WriteInput("14\n");
    EXPECT_TRUE(controlHolds("depth 1400\n")) << FileText(control);

    // Pings after the output has been unread that long.
    size_t pings = 0;
    vxtest::ProgressDeadline pinging;
    EXPECT_TRUE(pinging.Await(
        [&]() {
            const bool late = std::chrono::steady_clock::now() - unread >= UNREAD;
            for (const std::string& line : transactions.NewLines())
            {
                if (line.find(" reply ping ") != std::string::npos)
                {
                    pinging.Progress("a ping");
                    pings += late ? 1 : 0;
                }
            }
            return pings > 0;
        },
        100))
        << pinging.Describe();
    m_Program->WriteInput("16\n");
    const auto spell = std::chrono::steady_clock::now() - unread;
    EXPECT_TRUE(controlHolds("depth 1600\n")) << FileText(control);

    // Read again, the lines come out in the order they happened: the view's
    // lines of the spell lie between the answer to the line typed at its
    // start and the answer to the one typed at its end, never after both.
    // Reading the view's lines of the spell, which come out before the
    // second answer, is progress toward it: the newest time stamp read, up
    // to the spell's end by the view's clock (from its last line read
    // before the spell; a second for the spell's part second, one for the
    // clock's part second at its start, one for the answer's way out). A
    // later line, with or without the answers, is no progress.
    const std::string first = "run.sh: simulated bottom moved to 14 m\n";
    const std::string second = "run.sh: simulated bottom moved to 16 m\n";
    const long spellSeconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(spell).count());
    const long spellEnd = readBefore.back() + spellSeconds + 3;
    long newest = readBefore.back();
    vxtest::ProgressDeadline reading;
    EXPECT_TRUE(reading.Await(
        [&]() {
            text += output.ReadAvailable();
            const std::vector<long> read = stamps(text);
            if (std::min(read.back(), spellEnd) > newest)
            {
                newest = std::min(read.back(), spellEnd);
                reading.Progress("the view's lines of the spell read up to [" + std::to_string(newest) + " s] of [" +
                                 std::to_string(spellEnd) + " s]");
            }
            const size_t answered = text.find(second);
            return answered != std::string::npos && StatusLines(text.substr(answered)) > 0;
        },
        100))
        << reading.Describe() << "\n"
        << text;
    const size_t before = text.find(first);
    const size_t after = text.find(second);
    ASSERT_NE(std::string::npos, before) << text;
    ASSERT_NE(std::string::npos, after) << text;
    ASSERT_LT(before, after) << text;
    // They span the spell (the view goes on from now after a stall, so the
    // count of its lines is not the count of seconds).
    const std::vector<long> between = stamps(text.substr(before, after - before));
    ASSERT_FALSE(between.empty()) << text.substr(before);
    EXPECT_GE(between.back() - between.front(), static_cast<long>(UNREAD.count() / 2)) << text.substr(before);

    ASSERT_EQ(0, ::kill(RunPid(), SIGTERM));
    EXPECT_EQ(143, AwaitExit([&]() {
        text += output.ReadAvailable();
        return text;
    }));
    EXPECT_EQ(std::vector<pid_t>(), m_Program->Running());
    EXPECT_EQ(std::vector<std::string>(), Namespaces());
    EXPECT_FALSE(Exists(m_Root)) << m_Root;
}

// A run killed with SIGKILL cannot clean up: its view and simulator end
// with it, so whatever reads its output gets its end, while its task
// programs go on in its namespaces, which stay with its temporary root and
// its lock file. The next run stops those programs and removes all of it,
// saying so.
TEST_F(RunScriptTest, AKilledRunIsStoppedAndRemovedByTheNextRun)
{
    KilledRun_T killed;
    ASSERT_NO_FATAL_FAILURE(KillARun(&killed));
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRunRemoves(killed));
}

// A run in a PID namespace of its own with a /proc of its own (a
// container's) cannot see the processes of a run of this machine's that
// was killed: it says so and leaves that run's namespaces, with their
// names, its root and its lock file as they were, the processes there still
// running. A run here then stops and removes them all.
TEST_F(RunScriptTest, ARunThatCannotSeeAKilledRunsProcessesLeavesThemForOneThatCan)
{
    KilledRun_T killed;
    ASSERT_NO_FATAL_FAILURE(KillARun(&killed));
    // A process that stays in its namespace whatever its tasks do (without
    // their simulator, some end of themselves).
    vxtest::TaskProgram process(m_Tree.PidDir());
    process.Launch({"/bin/sh", "-c", "exec ip netns exec \"$0\" sleep 1000", killed.m_Run + "-sounder"});
    vxtest::ProgressDeadline deadline;
    pid_t member = -1;
    ASSERT_TRUE(deadline.Await([&]() {
        member = ProgramIn(killed.m_Run + "-sounder", "sleep");
        return member > 0;
    }));
    StartAs({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"},
            {"--no-build", "--seconds", "1"});
    EXPECT_EQ(0, AwaitExit([&]() {
        m_Program->ReadAvailableOutput();
        return m_Program->Output();
    }));
    m_Program->ReadOutputToEnd();
    const std::string contained = m_Program->Output();
    EXPECT_NE(std::string::npos,
              contained.find("run.sh: leaving " + killed.m_Run + "-sounder, " + killed.m_Run + "-display and " +
                             killed.m_Root + LEFT + ": it ran in a PID namespace (pid:["))
        << contained;
    EXPECT_EQ(std::string::npos, contained.find("run.sh: removed " + killed.m_Run)) << contained;
    EXPECT_EQ(std::string::npos, contained.find("run.sh: removing " + killed.m_Run)) << contained;
    EXPECT_NE(std::string::npos, contained.find("run.sh: stopped; removed vxrun-1-sounder vxrun-1-display and "))
        << contained;
    EXPECT_EQ(2u, NamespacesOf(killed.m_Run).size());
    EXPECT_TRUE(Exists(killed.m_Root));
    EXPECT_TRUE(Exists(killed.m_LockFile));
    const std::vector<pid_t> members = NamespacePids(killed.m_Run + "-sounder");
    EXPECT_NE(members.end(), std::find(members.begin(), members.end(), member));
    EXPECT_TRUE(IsRunning(member));

    m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRunRemoves(killed));
    EXPECT_FALSE(IsRunning(member));
}

// A run with process id 1 in a PID namespace of its own (a container's)
// holds the lock of its name, vxrun-1, and its namespaces (planted by the
// test, with a process of that run in one). A run that gets the same name,
// as process 1 of another PID namespace (with its own /proc, as a
// container has), is refused and leaves that lock file, its lock and those
// namespaces as they were.
TEST_F(RunScriptTest, ARefusedRunLeavesTheLockAndNamespacesOfTheRunHoldingIt)
{
    const std::string run = "vxrun-1";
    const std::string lockFile = "/run/lock/" + run + ".lock";
    ::mkdir("/run/lock", 0755);
    PlantedNamespace sounder(run + "-sounder", lockFile);
    PlantedNamespace display(run + "-display", lockFile);
    HeldLock held(lockFile);
    const std::string RECORD = "/tmp/vxrun-1.1\n";
    std::ofstream(lockFile) << RECORD;
    struct stat before;
    ASSERT_EQ(0, ::stat(lockFile.c_str(), &before));
    vxtest::TaskProgram process(m_Tree.PidDir());
    process.Launch({"/bin/sh", "-c", "exec ip netns exec \"$0\" sleep 1000", run + "-sounder"});
    vxtest::ProgressDeadline deadline;
    ASSERT_TRUE(deadline.Await([&]() { return NamespacePids(run + "-sounder").size() == 1; }, 100))
        << "waited for the sleep to run in the namespace " << run << "-sounder: " << deadline.Describe();
    const pid_t member = NamespacePids(run + "-sounder")[0];

    StartAs({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"}, {});
    EXPECT_EQ(1, AwaitExit([&]() {
        m_Program->ReadAvailableOutput();
        return m_Program->Output();
    }));
    m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos,
              m_Program->Output().find("run.sh: " + lockFile + " is held: a run of the same process id in another "
                                       "PID namespace uses the name " + run + "; start again\n"))
        << m_Program->Output();

    struct stat after;
    ASSERT_EQ(0, ::stat(lockFile.c_str(), &after)) << "the lock file is gone";
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(RECORD, FileText(lockFile));
    EXPECT_EQ(0, vxtest::RunInChild([&lockFile]() {
        const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
    })) << "the lock is not held";
    EXPECT_EQ(std::vector<std::string>({run + "-display", run + "-sounder"}),
              [&]() {
                  std::vector<std::string> names = NamespacesOf(run);
                  std::sort(names.begin(), names.end());
                  return names;
              }());
    EXPECT_EQ(std::vector<pid_t>{member}, NamespacePids(run + "-sounder"));
}

}

namespace
{

// Options are checked before anything is installed or built, each fault
// named: an option without its value (with the usage), and a value the
// run's program refuses, in its words (the products named are those it
// runs). None of them builds anything first.
TEST_F(RunScriptTest, EachBadOptionIsNamedBeforeAnythingIsBuilt)
{
    const std::string runProgram = std::string(RUN_TREE) + "/vx_sounders/Tools/sounder_run";
    const char* const USAGE = "  ./scripts/run.sh [--product NAME] [--depth METRES] [--seconds N]";
    const struct
    {
        std::vector<std::string> m_Arguments;
        // Said first; empty: the run's program's own refusal of the values.
        std::string m_Said;
    } rows[] = {
        {{"--product"}, "run.sh: --product needs a value (the product's name)\n"},
        {{"--seconds"}, "run.sh: --seconds needs a value (seconds)\n"},
        {{"--verbose", "--depth"}, "run.sh: --depth needs a value (metres)\n"},
        {{"--seconds", "ten"}, ""},
        {{"--seconds", "1234567"}, ""},
        {{"--seconds", "-1"}, ""},
        {{"--depth", "1.234"}, ""},
        {{"--depth", "12."}, ""},
        {{"--depth", "100000"}, ""},
        {{"--product", "VX999"}, ""},
        {{"--product", "vx100"}, ""},
        {{"--depth", "15", "--product", ""}, ""},
    };
    for (const auto& row : rows)
    {
        std::string arguments;
        for (const std::string& argument : row.m_Arguments)
        {
            arguments += " '" + argument + "'";
        }
        SCOPED_TRACE(arguments);
        std::string said = row.m_Said;
        int status = 2;
        if (said.empty())
        {
            std::vector<std::string> argv = {runProgram, "--list-programs"};
            argv.insert(argv.end(), row.m_Arguments.begin(), row.m_Arguments.end());
            const vxtest::ProgramResult refused = vxtest::RunProgramCaptured(argv);
            ASSERT_EQ(1, refused.ExitStatus) << refused.Out << refused.Err;
            said = refused.Err;
            status = 1;
        }
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        StartAs({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"}, row.m_Arguments);
        EXPECT_EQ(status, AwaitExit([&]() {
            m_Program->ReadAvailableOutput();
            return m_Program->Output();
        }));
        const std::string output = m_Program->ReadOutputToEnd();
        EXPECT_EQ(0u, output.find(said)) << output;
        EXPECT_EQ(row.m_Said.empty() ? std::string::npos : said.size(), output.find(USAGE)) << output;
        EXPECT_EQ(std::string::npos, output.find("run.sh: building")) << output;
        EXPECT_EQ(std::string::npos, output.find("Installing")) << output;
    }
}

}
