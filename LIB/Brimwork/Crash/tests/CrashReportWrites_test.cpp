// The crash report as a writer of the writer tables: a process that
// crashes with the crash logs configured (four good logs there, room for
// five) writes its report while each file operation fails in turn, or the
// power is cut at each step. A report is whole or counts as no log: the
// next start never counts an empty or torn report and never pushes a good
// log out for one, and a report that could not be written is said on
// standard error.

#include "CrashLogConfiguration.h"
#include "FileFaults.h"
#include "PlatformPaths.h"
#include "WriterTableTest.h"

#include "FullDisk.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const LOG_PREFIX = "CRASHTEST";
const unsigned MOST_LOGS = 5;
const int GOOD_LOGS = 4;
const char* const STAR_LINE = "*********************************************************\n";
// How every whole report ends.
const std::string REPORT_END = std::string(STAR_LINE) + "*               eCrash Crash Handler\n" + STAR_LINE;
// The crash handler's last words before it stops, once the report is done
// (with DELAY_BEFORE_ABORT set).
const char* const REPORT_DONE = "DELAYING BEFORE ABORT";

std::string LogName(int Number)
{
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%04d.log", LOG_PREFIX, Number);
    return name;
}

std::string GoodLog(int Number)
{
    return "* crash report " + std::to_string(Number) + "\n" + REPORT_END;
}

bool Whole(const std::string& Report)
{
    return Report.size() > REPORT_END.size() &&
           Report.compare(Report.size() - REPORT_END.size(), REPORT_END.size(), REPORT_END) == 0;
}

struct CrashUnit
{
    CrashUnit()
    {
        m_Tree.MakeDir("logs");
        m_Tree.MakeDir("tmp");
        m_Tree.MakeDir("tessaline/Data/Log/syslog");
        m_Tree.WriteFile("tessaline/Data/Log/syslog/current", "syslog line\n");
        // Where the report looks for the programs it runs (the process
        // list, the unit's versions): none there, so a run of the table
        // costs the report's own writes, not theirs.
        m_Tree.MakeDir("bin");
    }

    std::string Read(const std::string& Relative) const
    {
        return m_Tree.Exists(Relative) ? m_Tree.ReadFile(Relative) : std::string("<missing>");
    }

    vxtest::TempTree m_Tree;
    bool m_FiredInChild = false;
};

// The report lists the processes with the program at the fixed path
// "/usr/bin/top", which takes a third of a second: where the test may make
// a mount namespace of its own, a program that prints nothing stands in
// for it, so a run of the table costs the report's own writes. Elsewhere
// the real one runs. Before any thread starts.
void StandInForTheProcessList()
{
    if (vxtest::OwnMountNamespace().empty())
    {
        ::mount("/bin/true", "/usr/bin/top", nullptr, MS_BIND, nullptr);
    }
}

// Keeps what the process writes to standard error in "stderr.txt" of the
// tree, and ends the process (Done) once the crash handler says the report
// is done. Started before the crash: a thread the handler does not stop.
void WatchStandardError(CrashUnit& U, const std::function<void()>& Done)
{
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0 || ::dup2(said[1], STDERR_FILENO) < 0)
    {
        ::_exit(5);
    }
    ::close(said[1]);
    const std::string kept = U.m_Tree.Path("stderr.txt");
    std::thread([said, kept, Done] {
        std::string text;
        char block[4096];
        for (;;)
        {
            const ssize_t got = ::read(said[0], block, sizeof(block));
            if (got <= 0)
            {
                break;
            }
            text.append(block, static_cast<size_t>(got));
            if (text.find(REPORT_DONE) != std::string::npos)
            {
                break;
            }
        }
        const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        {
            ::_exit(6);
        }
        ::close(fd);
        Done();
    }).detach();
}

// A process that crashes with the crash logs configured as a program of
// the unit configures them. The calls it made through the file layer from
// its crash to the report's end go to "calls.txt" of the tree.
void Crash(CrashUnit& U)
{
    U.m_FiredInChild = WriterTables::RunWriterInChild([&U](const std::function<void()>& Done) {
        static uint64_t s_Before = 0;
        const std::string counted = U.m_Tree.Path("calls.txt");
        StandInForTheProcessList();
        WatchStandardError(U, [counted, Done] {
            const std::string calls = std::to_string(FileFaults::SystemCalls() - s_Before);
            FILE* file = std::fopen(counted.c_str(), "w");
            if (file != nullptr)
            {
                std::fputs(calls.c_str(), file);
                std::fclose(file);
            }
            Done();
        });
        CPlatformPaths::SetTreeForTests(U.m_Tree.Root(), {CPlatformPaths::ROOT_PROC});
        ::setenv("DELAY_BEFORE_ABORT", "1", 1);
        ::setenv("PATH", U.m_Tree.Path("bin").c_str(), 1);
        static CCrashLogConfiguration configuration;
        configuration.Init(U.m_Tree.Path("logs").c_str(), LOG_PREFIX, "CrashReportWrites", "4.5.6", "b77", MOST_LOGS, 0,
                           nullptr);
        s_Before = FileFaults::SystemCalls();
        ::raise(SIGABRT);
        for (;;)
        {
            ::pause();
        }
    });
}

void LayGoodLogs(CrashUnit& U)
{
    for (int number = 0; number < GOOD_LOGS; ++number)
    {
        U.m_Tree.WriteFile("logs/" + LogName(number), GoodLog(number));
    }
}

// The good logs as they were, each new report whole (or, where none could
// be written, no log of it and the failure said on standard error), and
// nothing else in the directory. A report put in place whose directory
// fsync then failed stays, so the next crash adds a second one: each report
// beyond the room of the logs pushes out the oldest good log, never a
// newer one.
std::string CheckReport(CrashUnit& U, WriterTables::Outcome_T Outcome)
{
    int reports = 0;
    while (U.Read("logs/" + LogName(GOOD_LOGS + reports)) != "<missing>")
    {
        ++reports;
    }
    const int pushedOut = std::max(0, GOOD_LOGS + reports - static_cast<int>(MOST_LOGS));
    for (int number = 0; number < GOOD_LOGS; ++number)
    {
        const std::string now = U.Read("logs/" + LogName(number));
        if (number < pushedOut ? now != "<missing>" : now != GoodLog(number))
        {
            return "the good log " + LogName(number) + " was changed";
        }
    }
    for (const auto& entry : vxtest::EntryKinds(U.m_Tree.Path("logs")))
    {
        // A hidden entry is a temporary, which the tables look at.
        if (entry.first[0] != '.' && entry.first.compare(0, std::string(LOG_PREFIX).size(), LOG_PREFIX) != 0)
        {
            return "logs/" + entry.first + " left beside the logs";
        }
    }
    if (reports == 0)
    {
        if (WriterTables::MustBeNew(Outcome))
        {
            return "no report at " + LogName(GOOD_LOGS);
        }
        const std::string said = U.Read("stderr.txt");
        if (Outcome == WriterTables::FAILED && said.find(LogName(GOOD_LOGS)) == std::string::npos && !Whole(said))
        {
            return "the report could not be written and standard error says nothing of it";
        }
        return std::string();
    }
    for (int number = GOOD_LOGS; number < GOOD_LOGS + reports; ++number)
    {
        const std::string report = U.Read("logs/" + LogName(number));
        if (!Whole(report))
        {
            return LogName(number) + " holds " + std::to_string(report.size()) + " bytes, not a whole report";
        }
    }
    return std::string();
}

// The next start makes room for its own report: it never counts a torn or
// empty report, so the four newest whole logs stay.
std::string NextStartKeepsTheGoodLogs(CrashUnit& U)
{
    std::string name;
    if (!CCrashLogConfiguration::GetNextFilename(U.m_Tree.Path("logs").c_str(), LOG_PREFIX, "log", MOST_LOGS, name))
    {
        return "the next start finds no name for its report";
    }
    int whole = 0;
    for (const auto& entry : vxtest::EntryKinds(U.m_Tree.Path("logs")))
    {
        whole += Whole(U.Read("logs/" + entry.first)) ? 1 : 0;
    }
    return whole == GOOD_LOGS ? std::string()
                              : "the next start keeps " + std::to_string(whole) + " whole logs of " +
                                    std::to_string(GOOD_LOGS);
}

WriterTables::WriterRow_T<CrashUnit> CrashReportRow()
{
    // Durable: a report put in place survives a power cut.
    WriterTables::WriterRow_T<CrashUnit> row = {"the crash report",
                                                WriterTables::Uses(FileFaults::OPEN, FileFaults::WRITE,
                                                                   FileFaults::FSYNC, FileFaults::RENAME,
                                                                   FileFaults::DIRSYNC),
                                                LayGoodLogs,
                                                Crash,
                                                CheckReport,
                                                NextStartKeepsTheGoodLogs};
    row.m_FiredElsewhere = [](CrashUnit& U) { return U.m_FiredInChild; };
    row.m_Directories = [](CrashUnit& U) { return std::vector<std::string>{U.m_Tree.Path("logs")}; };
    return row;
}

// The report is gathered and written in a few large writes: a crashing
// process makes as few system calls as it can (a report written a line at
// a time takes one write for each of its two hundred lines and more). The
// file layer counts the calls the crashing process makes from its crash
// to the report's end, the report's writes among them.
TEST(CrashReportCalls, TheReportIsWrittenInAFewLargeWrites)
{
    CrashUnit unit;
    LayGoodLogs(unit);
    Crash(unit);
    const std::string report = unit.Read("logs/" + LogName(GOOD_LOGS));
    ASSERT_TRUE(Whole(report)) << report;
    const size_t lines = vxtest::Lines(report).size();
    const uint64_t calls = std::stoull(unit.Read("calls.txt"));
    EXPECT_LT(calls * 4, lines) << calls << " calls of the file layer for a report of " << lines << " lines";
}

struct CrashReportWriter
{
    static WriterTables::WriterRow_T<CrashUnit> Row() { return CrashReportRow(); }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(CrashReport, WriterTableTest, CrashReportWriter);
