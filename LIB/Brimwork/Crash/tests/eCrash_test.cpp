// Crash reports written by a helper process that crashes on purpose: the
// test reads the report and checks how the process ended.

#include "FullDisk.h"
#include "OSSTestSupport.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

class CrashReport : public ::testing::Test
{
protected:
    CrashReport()
    {
        // The helper's handler must see the fatal signals (not the
        // sanitizers), with no sanitizer stack of its own in the way; the
        // process ends by SIGKILL, so no leak check could run anyway.
        m_Env.Set("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                                  "allow_user_segv_handler=1:use_sigaltstack=0:detect_leaks=0");
        m_Env.Unset("DELAY_BEFORE_ABORT");
        m_Tree.MakeDir("logs");
        m_Tree.MakeDir("sys");
        m_Tree.MakeDir("tmp");
        m_Tree.MakeDir("tessaline/Data/Log/syslog");
        std::string syslog;
        for (int i = 1; i <= 1005; ++i)
        {
            syslog += "syslog line " + std::to_string(i) + "\n";
        }
        m_Tree.WriteFile("tessaline/Data/Log/syslog/current", syslog);
    }

    vxtest::ProgramResult Run(const std::string& Scenario, const std::string& Unwinder = "")
    {
        std::vector<std::string> argv = {ECRASH_HELPER, Scenario, m_Tree.Path("")};
        if (!Unwinder.empty())
        {
            argv.push_back(Unwinder);
        }
        vxtest::ProgramResult result = vxtest::RunProgramCaptured(argv);
        const std::string report = m_Tree.Path("logs/CRASHTEST_0000.log");
        std::ifstream file(report);
        std::stringstream text;
        text << file.rdbuf();
        m_Report = text.str();
        // The next run's report gets the same name again.
        unlink(report.c_str());
        return result;
    }

    bool Has(const std::string& Text) const { return m_Report.find(Text) != std::string::npos; }
    // A thread's backtrace heading whose name holds Name.
    bool HasBacktraceOf(const std::string& Name) const
    {
        std::istringstream lines(m_Report);
        std::string line;
        while (std::getline(lines, line))
        {
            if (line.rfind("*  Backtrace of \"", 0) == 0 && line.find(Name) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }
    size_t At(const std::string& Text) const { return m_Report.find(Text); }

    vxtest::EnvGuard m_Env;
    vxtest::TempTree m_Tree;
    std::string m_Report;
};

TEST_F(CrashReport, NullDereferenceInATaskReportsEverySectionAndEndsBySigkill)
{
    const vxtest::ProgramResult result = Run("segv");
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal) << result.Err;
    SCOPED_TRACE(m_Report);
    const std::vector<std::string> inOrder = {
        "*                   Crash Handler\n",
        "*  Got a crash! signo=11 - Segmentation fault\n",
        "*      Addr: (nil)\n",
        "*  Application     : " ECRASH_HELPER "\n",
        "*  Software version: 4.5.6\n",
        "*  Build number    : b77\n",
        "*  Offending Thread's Backtrace: Worker [LWP=",
        "*  Backtrace of \"Worker\"",
        "*  Backtrace of \"Waiter\"",
        "*    Waiting on MUTEX \"TableLock\" (0x",
        "*  Mutex Information\n",
        "*               Waiting thread: \"Waiter\"",
        "*    Possible Deadlocks:-\n",
        "*    - Between thread \"Holder\"",
        "*      and thread \"Waiter\"",
        "*      on mutex \"TableLock\"",
        "*  Additional Information\n",
        "* Jeppesen Library Version..: J-1.2\n",
        "* Helper extra line....: 42\n",
        "* Running time...........: 0 days ",
        "* STDOUT buffer (probably incomplete!)\nunflushed helper output\n* End of STDOUT\n",
        "* Start of Syslog\nsyslog line 6\n",
        "syslog line 1005\n* End of Syslog\n* ------------------------------------------\n",
        "* Start of Process Log\n",
        "* End of Process Log\n",
        "* Start of Memory Map\n",
        "eCrashHelper\n",
        "* End of Memory Map\n",
        "*               eCrash Crash Handler\n",
    };
    size_t from = 0;
    for (const std::string& text : inOrder)
    {
        const size_t at = m_Report.find(text, from);
        ASSERT_NE(std::string::npos, at) << "missing after offset " << from << ": " << text;
        from = at + text.size();
    }
    EXPECT_TRUE(Has("*  Backtrace of \"Holder\""));
    EXPECT_TRUE(HasBacktraceOf("OSSTimer.cpp:")) << "the timer task, named after its source line";
    EXPECT_FALSE(Has("syslog line 5\n"));
    EXPECT_FALSE(Has("Navionics Library Version"));
    EXPECT_FALSE(Has("unable to get backtrace"));
    EXPECT_FALSE(Has("Crash Logger Crashed"));
    EXPECT_TRUE(Has("\n*    0x")) << "the locked mutex's row";
}

TEST_F(CrashReport, TslAbortShowsTheAbortTextAndBothLibraryVersions)
{
    const vxtest::ProgramResult result = Run("abort");
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal);
    EXPECT_NE(std::string::npos, result.Out.find("TslAbort: Queue full (-1) at Queue.cpp:10\n"));
    SCOPED_TRACE(m_Report);
    EXPECT_TRUE(Has("*\n*  Abort: Queue full (-1)\n*         Queue.cpp:10\n*\n*  Application"));
    EXPECT_FALSE(Has("Got a crash!"));
    EXPECT_TRUE(Has("* Jeppesen Library Version..: J-1.2\n"));
    EXPECT_TRUE(Has("* Navionics Library Version.: N-3.4\n"));
    EXPECT_TRUE(Has("*  Offending Thread's Backtrace: Worker [LWP="));
}

// A fault outside the usual path: the scenario of the helper and the texts
// its report holds, in this order. One case each (each crashes a process).
struct UnusualFault_T
{
    const char* Scenario;
    std::vector<std::string> Expected;
};

const UnusualFault_T UNUSUAL_FAULTS[] = {
    {"nonoss", {"*  Offending Thread's Backtrace: NonOssThread", "*  Backtrace of \"NonOssThread"}},
    {"overflow", {"*  Got a crash! signo=11 - Segmentation fault\n", "*  Offending Thread's Backtrace: Worker",
                  "*  Additional Information\n"}},
    // The broken name faults the mutex section; the report goes on.
    {"corrupt", {"*  Mutex Information\n", "*  Error: Crash Logger Crashed with signal Segmentation fault, "
                 "attempting to continue\n", "*  Additional Information\n", "* Product Type", "* Start of Syslog\n",
                 "* Start of Memory Map\n"}},
};

void PrintTo(const UnusualFault_T& Fault, std::ostream* Out)
{
    *Out << Fault.Scenario;
}

class CrashReportOfAnUnusualFault : public CrashReport, public ::testing::WithParamInterface<UnusualFault_T>
{
};

INSTANTIATE_TEST_SUITE_P(Faults, CrashReportOfAnUnusualFault, ::testing::ValuesIn(UNUSUAL_FAULTS),
                         [](const ::testing::TestParamInfo<UnusualFault_T>& Info) { return Info.param.Scenario; });

TEST_P(CrashReportOfAnUnusualFault, StillGivesAFullReport)
{
    const UnusualFault_T& row = GetParam();
    const vxtest::ProgramResult result = Run(row.Scenario);
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal) << result.Err;
    SCOPED_TRACE(m_Report);
    size_t from = 0;
    for (const std::string& text : row.Expected)
    {
        const size_t at = m_Report.find(text, from);
        ASSERT_NE(std::string::npos, at) << text;
        from = at + text.size();
    }
    EXPECT_TRUE(Has("*               eCrash Crash Handler\n"));
}

TEST_F(CrashReport, ShortCaptureIsUnwoundFromTheSignalContext)
{
    const vxtest::ProgramResult result = Run("context", TSL_UNWIND_STUB);
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal) << result.Err;
    SCOPED_TRACE(m_Report);
    const size_t context = At("*  Backtrace from Context\n");
    ASSERT_NE(std::string::npos, context);
    const size_t first = m_Report.find("*      Frame 00: () [0x1234]\n", context);
    EXPECT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, m_Report.find("*      Frame 02: () [0x9abc]\n", first));
}

TEST_F(CrashReport, WithoutTheUnwinderTheContextStepIsSkipped)
{
    const vxtest::ProgramResult result = Run("context", "libNoSuchUnwinder.so");
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal);
    EXPECT_TRUE(Has("*  Offending Thread's Backtrace: NonOssThread")) << m_Report;
    EXPECT_FALSE(Has("Backtrace from Context")) << m_Report;
}

TEST_F(CrashReport, WithoutLogFilesTheReportGoesToStandardError)
{
    const vxtest::ProgramResult result = Run("stderr");
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal);
    EXPECT_EQ("", m_Report);
    EXPECT_NE(std::string::npos, result.Err.find("*  Got a crash! signo=11 - Segmentation fault\n"));
    EXPECT_NE(std::string::npos, result.Err.find("*  Offending Thread's Backtrace: Worker [LWP="));
    EXPECT_NE(std::string::npos, result.Err.find("* STDOUT buffer (probably incomplete!)\n"));
    EXPECT_EQ(std::string::npos, result.Err.find("Start of Syslog"));
    EXPECT_EQ(std::string::npos, result.Err.find("eCrash Crash Handler"));
}

// A link or FIFO planted at the name a report would take (with one log file
// allowed, "_0000" every time) is never opened: the report takes the next
// free name, the link's target keeps its content, nothing waits on the FIFO.
TEST_F(CrashReport, ALinkOrFifoAtTheNextNameIsPassedOver)
{
    const std::string target = m_Tree.WriteFile("precious.txt", "seventeen bytes!\n");
    const std::string planted = m_Tree.Path("logs/CRASHTEST_0000.log");
    for (const bool link : {true, false})
    {
        SCOPED_TRACE(link ? "link" : "fifo");
        ASSERT_EQ(0, link ? ::symlink(target.c_str(), planted.c_str()) : ::mkfifo(planted.c_str(), 0644));
        const vxtest::ProgramResult result = vxtest::RunProgramCaptured({ECRASH_HELPER, "single", m_Tree.Path("")});
        ASSERT_TRUE(result.Started);
        EXPECT_EQ(SIGKILL, result.Signal);
        const std::string report = m_Tree.ReadFile("logs/CRASHTEST_0001.log");
        EXPECT_NE(std::string::npos, report.find("*  Got a crash! signo=11 - Segmentation fault\n")) << report;
        EXPECT_NE(std::string::npos, report.find("eCrash Crash Handler")) << report;
        struct stat status;
        ASSERT_EQ(0, ::lstat(planted.c_str(), &status));
        EXPECT_EQ(link, S_ISLNK(status.st_mode));
        EXPECT_EQ(!link, S_ISFIFO(status.st_mode));
        ASSERT_EQ(0, ::unlink(planted.c_str()));
        ASSERT_EQ(0, ::unlink(m_Tree.Path("logs/CRASHTEST_0001.log").c_str()));
    }
    EXPECT_EQ("seventeen bytes!\n", m_Tree.ReadFile("precious.txt"));
}

// The crash log of number Number.
std::string LogName(unsigned Number)
{
    char name[32];
    std::snprintf(name, sizeof(name), "CRASHTEST_%04u.log", Number);
    return name;
}

// The names in Directory, hidden ones included.
std::vector<std::string> NamesIn(const std::string& Directory)
{
    std::vector<std::string> names;
    for (const auto& entry : vxtest::EntryKinds(Directory))
    {
        names.push_back(entry.first);
    }
    return names;
}

// Five processes of one program crash at one moment into one crash-log
// directory, all given the same name at their start: each leaves its own
// whole report, one at that name and the others at the next free names,
// and each of those says on standard error where its report went.
TEST_F(CrashReport, ProcessesThatCrashTogetherEachLeaveTheirOwnReport)
{
    const int PROCESSES = 5;
    std::vector<vxtest::ProgramResult> results(PROCESSES);
    std::vector<std::thread> runs;
    for (int i = 0; i < PROCESSES; ++i)
    {
        runs.emplace_back([this, &results, i] {
            results[static_cast<size_t>(i)] = vxtest::RunProgramCaptured({ECRASH_HELPER, "together", m_Tree.Root()});
        });
    }
    vxtest::ProgressDeadline deadline;
    const bool ready = deadline.Await([this, PROCESSES] {
        size_t count = 0;
        for (const std::string& name : NamesIn(m_Tree.Root()))
        {
            count += name.compare(0, 6, "ready.") == 0 ? 1 : 0;
        }
        return count == static_cast<size_t>(PROCESSES);
    });
    m_Tree.WriteFile("go", "");
    for (std::thread& run : runs)
    {
        run.join();
    }
    ASSERT_TRUE(ready) << deadline.Describe();

    std::vector<std::string> expected;
    for (int i = 0; i < PROCESSES; ++i)
    {
        expected.push_back(LogName(static_cast<unsigned>(i)));
    }
    EXPECT_EQ(expected, NamesIn(m_Tree.Path("logs")));
    for (const std::string& name : expected)
    {
        const std::string report = m_Tree.ReadFile("logs/" + name);
        EXPECT_NE(std::string::npos, report.find("*  Got a crash! signo=11 - Segmentation fault\n")) << name;
        const std::string footer = "*               eCrash Crash Handler\n*********************************************************\n";
        EXPECT_TRUE(report.size() > footer.size() && report.compare(report.size() - footer.size(), footer.size(), footer) == 0)
            << name << " is not whole";
    }
    int moved = 0;
    for (const vxtest::ProgramResult& result : results)
    {
        EXPECT_EQ(SIGKILL, result.Signal) << result.Err;
        moved += result.Err.find("eCrash: " + m_Tree.Path("logs/CRASHTEST_0000.log") +
                                 " held another report, this one is ") != std::string::npos
                     ? 1
                     : 0;
    }
    EXPECT_EQ(PROCESSES - 1, moved);
}

// Planted after the name was chosen (the handler was set up with that name):
// a link, a FIFO, a directory or a second name of another file is refused,
// left as it is, and the report goes to standard error; nothing is written
// through it, and no temporary of the report is left beside it.
TEST_F(CrashReport, AnEntryPlantedAtTheChosenNameIsRefused)
{
    const std::string target = m_Tree.WriteFile("precious.txt", "seventeen bytes!\n");
    const std::string planted = m_Tree.Path("logs/CRASHTEST_0000.log");
    for (const std::string& kind : osstest::PlantedKinds())
    {
        SCOPED_TRACE(kind);
        const bool hardLink = kind == "hard link";
        ASSERT_EQ(0, vxtest::PlantEntry(kind, target, planted));
        struct stat before;
        ASSERT_EQ(0, ::lstat(planted.c_str(), &before));
        // Not Run: it would read the report's name, and a FIFO there blocks.
        const vxtest::ProgramResult result = vxtest::RunProgramCaptured({ECRASH_HELPER, "context", m_Tree.Root()});
        ASSERT_TRUE(result.Started);
        EXPECT_EQ(SIGKILL, result.Signal);
        const std::string refusal = hardLink ? "eCrash: Crash report has other hard links, refused " + planted
                                             : "eCrash: Crash report is a link or not a regular file, refused " + planted;
        EXPECT_NE(std::string::npos, result.Err.find(refusal + ", the report goes to standard error\n"))
            << result.Err;
        EXPECT_NE(std::string::npos, result.Err.find("*  Got a crash! signo=11 - Segmentation fault\n"));
        struct stat after;
        ASSERT_EQ(0, ::lstat(planted.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(std::vector<std::string>{"CRASHTEST_0000.log"}, NamesIn(m_Tree.Path("logs")));
        ASSERT_EQ(0, S_ISDIR(after.st_mode) ? ::rmdir(planted.c_str()) : ::unlink(planted.c_str()));
        EXPECT_EQ("seventeen bytes!\n", m_Tree.ReadFile("precious.txt"));
    }
}

// The report's writer meets the file layer's seam, armed in the helper
// just before its fault: a write cut short by a filling disk, a failed
// fsync or rename keeps no report and says why; a failed fsync of the
// directory keeps the report, said to be at risk.
TEST_F(CrashReport, AFailureInjectedIntoTheReportsWriterIsSaid)
{
    struct Row_T
    {
        const char* m_Fault;
        bool m_Kept;
        const char* m_Reason;
    };
    const Row_T rows[] = {
        {"short-write 2 28", false, "No space left on device"},
        {"fsync 1 5", false, "Input/output error"},
        {"rename 1 5", false, "Input/output error"},
        {"dirsync 1 5", true, "Input/output error"},
    };
    const std::string name = m_Tree.Root() + "/logs/CRASHTEST_0000.log";
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Fault);
        m_Env.Set("ECRASH_HELPER_FILE_FAULT", row.m_Fault);
        const vxtest::ProgramResult result = vxtest::RunProgramCaptured({ECRASH_HELPER, "segv", m_Tree.Root()});
        ASSERT_TRUE(result.Started);
        EXPECT_EQ(SIGKILL, result.Signal);
        const std::string reason = std::string(" (") + row.m_Reason + ")";
        const std::string told = row.m_Kept ? "eCrash: the report " + name + " may not survive a power cut" + reason
                                            : "eCrash: the report could not be written whole to " + name + reason +
                                                  ", none is kept";
        EXPECT_NE(std::string::npos, result.Err.find(told + "\n")) << result.Err;
        EXPECT_EQ(row.m_Kept ? std::vector<std::string>{"CRASHTEST_0000.log"} : std::vector<std::string>{},
                  NamesIn(m_Tree.Path("logs")));
        ::unlink(name.c_str());
    }
}

// A report that cannot be written whole (a full file system; a file size
// limit, under which the real helper runs) leaves nothing that counts as a
// log, and says so on standard error: five such crashes beside 49 good
// logs (of 50 allowed) push none of them out, and no hidden temporary is
// left. Each crash still ends the process.
struct UnwritableReport_T
{
    const char* m_Case;
    bool m_FullDisk;          // the log directory on a full tmpfs
    const char* m_SizeLimit;  // else: prlimit --fsize for the helper
};

const UnwritableReport_T UNWRITABLE_REPORTS[] = {
    {"full_file_system", true, nullptr},
    {"file_size_limit", false, "4096"},
};

void PrintTo(const UnwritableReport_T& Row, std::ostream* Out)
{
    *Out << Row.m_Case;
}

class CrashReportThatCannotBeWritten : public CrashReport, public ::testing::WithParamInterface<UnwritableReport_T>
{
};

INSTANTIATE_TEST_SUITE_P(Causes, CrashReportThatCannotBeWritten, ::testing::ValuesIn(UNWRITABLE_REPORTS),
                         [](const ::testing::TestParamInfo<UnwritableReport_T>& Info) { return Info.param.m_Case; });

TEST_P(CrashReportThatCannotBeWritten, LeavesNoLogAndPushesOutNone)
{
    const UnwritableReport_T& row = GetParam();
    if (row.m_FullDisk && !vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "no mount namespace of the test's own";
    }
    const unsigned GOOD_LOGS = 49;
    const unsigned CRASHES = 5;
    const std::string logs = m_Tree.Path("logs");
    std::string report;
    // In a child: the tmpfs is in a mount namespace of its own.
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Report) {
            if (row.m_FullDisk)
            {
                Report = vxtest::MountTmpfsOfOwn(logs, "size=256k,mode=0755");
                if (!Report.empty())
                {
                    return 1;
                }
            }
            std::vector<std::string> expected;
            for (unsigned i = 0; i < GOOD_LOGS; ++i)
            {
                m_Tree.WriteFile("logs/" + LogName(i), "good log " + std::to_string(i) + "\n");
                expected.push_back(LogName(i));
            }
            if (row.m_FullDisk)
            {
                if (!vxtest::FillToTheLastBlock(logs + "/filler"))
                {
                    Report = "the tmpfs was not filled";
                    return 2;
                }
                expected.push_back("filler");
            }
            for (unsigned crash = 0; crash < CRASHES; ++crash)
            {
                std::vector<std::string> argv = {ECRASH_HELPER, "segv", m_Tree.Root()};
                if (row.m_SizeLimit != nullptr)
                {
                    argv.insert(argv.begin(), {"prlimit", std::string("--fsize=") + row.m_SizeLimit});
                }
                const vxtest::ProgramResult ran = vxtest::RunProgramCaptured(argv);
                const std::string told = "eCrash: the report could not be written whole to " + logs +
                                         "/CRASHTEST_0049.log (";
                if (!ran.Started || ran.Signal != SIGKILL || ran.Err.find(told) == std::string::npos)
                {
                    Report = "crash " + std::to_string(crash) + ": signal " + std::to_string(ran.Signal) +
                             ", standard error:\n" + ran.Err;
                    return 3;
                }
                const std::vector<std::string> names = NamesIn(logs);
                if (names != expected)
                {
                    Report = "after crash " + std::to_string(crash) + " the log directory holds " +
                             std::to_string(names.size()) + " entries:";
                    for (const std::string& name : names)
                    {
                        Report += " " + name;
                    }
                    return 4;
                }
            }
            for (unsigned i = 0; i < GOOD_LOGS; ++i)
            {
                if (m_Tree.ReadFile("logs/" + expected[i]) != "good log " + std::to_string(i) + "\n")
                {
                    Report = expected[i] + " was changed";
                    return 5;
                }
            }
            return 0;
        },
        &report);
    ASSERT_NE(vxtest::NAMESPACE_SETUP_FAILED, result) << "could not make the namespace";
    EXPECT_EQ(0, result) << report;
}

// A FIFO in place of the system log: the report's syslog step copies
// nothing and the crashing process still ends.
TEST_F(CrashReport, AFifoInPlaceOfTheSystemLogIsNotWaitedOn)
{
    const std::string syslog = m_Tree.Path("tessaline/Data/Log/syslog/current");
    ASSERT_EQ(0, ::unlink(syslog.c_str()));
    ASSERT_EQ(0, ::mkfifo(syslog.c_str(), 0644));
    const vxtest::ProgramResult result = Run("segv");
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGKILL, result.Signal);
    EXPECT_NE(std::string::npos, At("* Start of Syslog\n* End of Syslog\n")) << m_Report;
    EXPECT_TRUE(Has("eCrash Crash Handler")) << m_Report;
}

TEST_F(CrashReport, DumpMarkerEndsWithTheCaughtSignalsDefaultAction)
{
    m_Tree.MakeDir("tessaline/USBDisk");
    m_Tree.WriteFile("tessaline/USBDisk/DoDump.txt", "");
    const vxtest::ProgramResult result = Run("dump");
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(SIGSEGV, result.Signal);
    EXPECT_TRUE(Has("*               eCrash Crash Handler\n")) << m_Report;
}

}

#include "eCrash.h"

namespace
{

bool BacktraceHandlerInstalled(const struct sigaction& Before)
{
    struct sigaction now;
    sigaction(SIGUSR2, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction != Before.sa_sigaction;
}

// The calling thread's alternate signal stack, or null when it has none.
void* AltStack()
{
    stack_t stack;
    return sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) == 0 ? stack.ss_sp : nullptr;
}

// Registration in this process (no fatal signal caught): the backtrace
// handler stays while any thread is registered, whatever the order of
// leaving, and each registered thread has an alternate signal stack of its
// own until it leaves (then the one it had before is back).
TEST(eCrashRegistration, BacktraceHandlerStaysWhileAnyThreadIsRegistered)
{
    osstest::LogCapture log;
    struct sigaction before;
    ASSERT_EQ(0, sigaction(SIGUSR2, nullptr, &before));
    static eCrashParameters parameters;
    parameters.fd = -1;
    ASSERT_EQ(0, eCrash_Init(&parameters));
    EXPECT_EQ(-1, eCrash_Init(nullptr));
    EXPECT_EQ(-1, eCrash_UnregisterThread());

    std::atomic<void*> stackBefore(nullptr);
    std::atomic<void*> stackWhileRegistered(nullptr);
    std::atomic<void*> stackAfterwards(nullptr);
    std::atomic<int> leave(-2);
    osstest::Holder first(
        [&] {
            stackBefore = AltStack();
            EXPECT_EQ(0, eCrash_RegisterThread("first", 0));
            stackWhileRegistered = AltStack();
        },
        [&] {
            leave = eCrash_UnregisterThread();
            stackAfterwards = AltStack();
        });
    EXPECT_EQ(0, eCrash_RegisterThread("main", 0));
    EXPECT_TRUE(BacktraceHandlerInstalled(before));
    EXPECT_EQ(0, eCrash_UnregisterThread());
    EXPECT_TRUE(BacktraceHandlerInstalled(before)) << "the first thread is still registered";
    first.Release();
    EXPECT_EQ(0, leave.load());
    EXPECT_NE(nullptr, stackWhileRegistered.load());
    EXPECT_NE(stackBefore.load(), stackWhileRegistered.load());
    EXPECT_EQ(stackBefore.load(), stackAfterwards.load());
    EXPECT_FALSE(BacktraceHandlerInstalled(before));
    EXPECT_EQ(0, eCrash_Uninit());
}

}
