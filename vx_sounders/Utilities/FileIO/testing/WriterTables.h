#ifndef WRITER_TABLES_H
#define WRITER_TABLES_H

// The two tables that every writer of the system's files runs through, in
// the sounder's tests and the display side's alike (the C++ standard
// library, POSIX and the file layer's seam only):
// - failed writes: each operation of the seam (open, write, a short write
//   followed by ENOSPC, fsync, rename, reservation, directory fsync, link)
//   fails at its 1st, 2nd, ... call with ENOSPC, EIO and EFBIG in turn,
//   until the writer gets through without reaching it; after each run the
//   row's check looks at what is there, after a failure so does its next
//   start, and a run without a fault must then succeed;
// - power cuts: the writer runs in a forked child with the power cut at its
//   1st, 2nd, ... step until the child gets through; after each cut the
//   row's check and its next start look at what was left; so they do after
//   a cut right after the writer returned, which a durable writer's work
//   must survive whole, and which a writer the row calls not durable must
//   lose something of (else it is durable: the row must say so, so that the
//   table holds it to that).
// In the directories the writer writes in, no hidden entry (a temporary of
// the file layer) may stand after a run that was written or failed, nor
// after the next start that follows a power cut: a cut may leave one (its
// create made durable by a sync), which the directory's owner removes when
// it starts (the row's next start is that owner's).
// A row whose writer never reached what the table runs it for fails as
// "not exercised", never passes or skips: an operation the row declares
// that never came at its first call, a writer that took no step through
// the seam, or a row that names no directory it writes in.

#include "FileFaults.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace WriterTables
{

// How the run of a writer that the row's check looks at went.
enum Outcome_T
{
    WRITTEN,           // no fault reached it: what it wrote is all there
    WRITTEN_THEN_CUT,  // it returned, then the power was cut: what it made durable is there
    FAILED,            // an injected failure reached it: the old content or the new, whole
    CUT                // the power was cut while it ran: the old content or the new, whole
};

// Whether what the writer was to write must be there, whole.
inline bool MustBeNew(Outcome_T Outcome)
{
    return Outcome == WRITTEN || Outcome == WRITTEN_THEN_CUT;
}

// The seam's operations a writer must make, one bit for each.
typedef unsigned Operations_T;

constexpr Operations_T Uses()
{
    return 0;
}

template <typename... REST>
constexpr Operations_T Uses(FileFaults::Operation_T First, REST... Rest)
{
    return (1u << First) | Uses(Rest...);
}

// One writer. UNIT (default-constructible) is the writer's world, made
// afresh for every run: a temporary tree, its environment, its objects.
template <typename UNIT>
struct WriterRow_T
{
    const char* m_Name;
    // The operations it makes through the seam when nothing fails.
    Operations_T m_Uses;
    // Lays out what exists before it runs.
    std::function<void(UNIT&)> m_Prepare;
    // Runs it. In the power-cut table this runs in a forked child, so it
    // must not report to the test framework.
    std::function<void(UNIT&)> m_Act;
    // What is wrong after a run (empty: nothing).
    std::function<std::string(UNIT&, Outcome_T)> m_Check;
    // What the next start finds wrong after a failed or cut run: a file
    // torn or empty that it would take for whole, a log counted that is
    // none, a backup that cannot be used (empty: nothing). It starts the
    // owner of the directories the writer writes in, as the system starts
    // it. Null: the check says all (and a cut may leave no temporary).
    std::function<std::string(UNIT&)> m_NextStart = nullptr;
    // The directories the writer writes in (see above); the check itself
    // passes over hidden entries, which the table looks at.
    std::function<std::vector<std::string>(UNIT&)> m_Directories = nullptr;
    // What it wrote survives a power cut right after it returned.
    bool m_Durable = true;
    // For a writer that Act runs in a process of its own (forked, so the
    // armed failure or power cut is that process's too; RunWriterInChild):
    // whether the armed failure reached it there. Null: the writer runs in
    // Act's process.
    std::function<bool(UNIT&)> m_FiredElsewhere = nullptr;
};

// A row is shown by its name in the test framework's messages.
template <typename UNIT>
void PrintTo(const WriterRow_T<UNIT>& Row, std::ostream* Out)
{
    *Out << Row.m_Name;
}

// The prefix of every failure of a row whose writer did not reach what it
// was run for.
constexpr const char* NOT_EXERCISED = "not exercised: ";

// The hidden entries of Directory (".name...": the file layer's
// temporaries), each as Directory + "/" + its name.
inline std::vector<std::string> HiddenEntries(const std::string& Directory)
{
    std::vector<std::string> hidden;
    DIR* dir = ::opendir(Directory.c_str());
    if (dir == nullptr)
    {
        return hidden;
    }
    while (const struct dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name[0] == '.' && name != "." && name != "..")
        {
            hidden.push_back(Directory + "/" + name);
        }
    }
    ::closedir(dir);
    std::sort(hidden.begin(), hidden.end());
    return hidden;
}

// What the runs of one row found.
struct Report_T
{
    unsigned m_Runs = 0;
    std::vector<std::string> m_Wrong;

    bool NotExercised() const
    {
        for (const std::string& wrong : m_Wrong)
        {
            if (wrong.compare(0, std::strlen(NOT_EXERCISED), NOT_EXERCISED) == 0)
            {
                return true;
            }
        }
        return false;
    }

    // How many were found in how many runs, and the first few (what was not
    // exercised first), for a failure message.
    std::string Text() const
    {
        const size_t SHOWN = 6;
        std::vector<std::string> shown;
        for (const bool notExercisedFirst : {true, false})
        {
            for (const std::string& wrong : m_Wrong)
            {
                const bool notExercised = wrong.compare(0, std::strlen(NOT_EXERCISED), NOT_EXERCISED) == 0;
                if (notExercised == notExercisedFirst && shown.size() < SHOWN)
                {
                    shown.push_back(wrong);
                }
            }
        }
        std::string text = std::to_string(m_Wrong.size()) + " things wrong in " + std::to_string(m_Runs) + " runs";
        for (const std::string& wrong : shown)
        {
            text += "\n  " + wrong;
        }
        if (m_Wrong.size() > shown.size())
        {
            text += "\n  ...";
        }
        return text;
    }
};

// A column of the failed-writes table.
struct Fault_T
{
    const char* m_Name;
    FileFaults::Operation_T m_Operation;
    bool m_Short;  // the Nth write goes out in part and the next one fails
};

// The short write follows the plain write: it is walked over the writes
// that column found.
constexpr Fault_T FAULTS[] = {
    {"open", FileFaults::OPEN, false},           {"write", FileFaults::WRITE, false},
    {"short write", FileFaults::WRITE, true},    {"fsync", FileFaults::FSYNC, false},
    {"rename", FileFaults::RENAME, false},       {"fallocate", FileFaults::FALLOCATE, false},
    {"directory fsync", FileFaults::DIRSYNC, false}, {"link", FileFaults::LINK, false},
};
constexpr int ERRORS[] = {ENOSPC, EIO, EFBIG};
// A file system filling up inside a write.
constexpr int SHORT_WRITE_ERROR = ENOSPC;

// No writer makes this many operations of one kind, or takes this many
// steps: one that seems to is never getting through.
constexpr unsigned MOST_OPERATIONS = 400;
constexpr unsigned MOST_STEPS = 400;

inline const char* OperationName(FileFaults::Operation_T Operation)
{
    for (const Fault_T& fault : FAULTS)
    {
        if (fault.m_Operation == Operation && !fault.m_Short)
        {
            return fault.m_Name;
        }
    }
    return "operation";
}

// Runs Body in a forked child that ends with _exit(0) once Body returns
// (3 when it throws), never running the parent's exit handlers or
// destructors; the child's wait status.
inline int RunInChild(const std::function<void()>& Body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0)
    {
        return -1;
    }
    if (child == 0)
    {
        int code = 0;
        try
        {
            Body();
        }
        catch (...)
        {
            code = 3;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return status;
}

inline bool CutStatus(int Status)
{
    return WIFEXITED(Status) && WEXITSTATUS(Status) == FileFaults::POWER_CUT_EXIT_CODE;
}

inline std::string StatusText(int Status)
{
    if (WIFEXITED(Status))
    {
        return "exited with " + std::to_string(WEXITSTATUS(Status));
    }
    if (WIFSIGNALED(Status))
    {
        return std::string("was killed by ") + strsignal(WTERMSIG(Status));
    }
    return "could not be waited for";
}

namespace detail
{

// Set in the power-cut table's child whose power goes once the writer has
// returned: a writer in a process of its own has it go there, at Done.
inline bool& CutWhenDone()
{
    static bool cut = false;
    return cut;
}

}

// Runs a writer in a process of its own, forked, for a writer that ends
// or changes its process for good (a crash handler, a framework's start):
// Body runs there and calls Done once the writer's work is over, which
// ends that process (Body's return counts as Done). Returns whether the
// armed failure reached the writer there. A power cut there ends this
// process as a power cut too (as the power-cut table's child must); where
// the table cuts the power once the writer has returned, it goes there, at
// Done.
inline bool RunWriterInChild(const std::function<void(const std::function<void()>& Done)>& Body)
{
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
    {
        return false;
    }
    const int status = RunInChild([&] {
        ::close(told[0]);
        const int tell = told[1];
        const std::function<void()> done = [tell] {
            const char fired = FileFaults::Fired() ? 1 : 0;
            const bool sent = ::write(tell, &fired, 1) == 1;
            std::fflush(stdout);
            std::fflush(stderr);
            if (detail::CutWhenDone())
            {
                FileFaults::ArmPowerCut(1);
                FileFaults::Unlink("");
            }
            ::_exit(sent ? 0 : 4);
        };
        Body(done);
        done();
    });
    ::close(told[1]);
    char fired = 0;
    const bool reached = ::read(told[0], &fired, 1) == 1 && fired == 1;
    ::close(told[0]);
    if (CutStatus(status))
    {
        ::_exit(FileFaults::POWER_CUT_EXIT_CODE);
    }
    return reached;
}

namespace detail
{

template <typename UNIT>
bool FiredIn(const WriterRow_T<UNIT>& Row, UNIT& Unit)
{
    return Row.m_FiredElsewhere ? Row.m_FiredElsewhere(Unit) : FileFaults::Fired();
}

// Adds Where and What to the report when What says something is wrong.
inline void Note(Report_T& Report, const std::string& Where, const std::string& What)
{
    if (!What.empty())
    {
        Report.m_Wrong.push_back(Where + ": " + What);
    }
}

// A temporary left in the row's directories, or empty.
template <typename UNIT>
std::string LeftBehind(const WriterRow_T<UNIT>& Row, UNIT& Unit)
{
    for (const std::string& directory : Row.m_Directories(Unit))
    {
        const std::vector<std::string> hidden = HiddenEntries(directory);
        if (!hidden.empty())
        {
            return hidden.front() + " left behind";
        }
    }
    return std::string();
}

// The check of a run and what it leaves beside the files: no temporary
// after a run that was written or failed.
template <typename UNIT>
void CheckRun(const WriterRow_T<UNIT>& Row, UNIT& Unit, Outcome_T Outcome, const std::string& Where,
              Report_T& Report)
{
    Note(Report, Where, Row.m_Check(Unit, Outcome));
    if (Outcome == WRITTEN || Outcome == FAILED)
    {
        Note(Report, Where, LeftBehind(Row, Unit));
    }
}

// The next start after a failure or a cut, and what is left beside the
// files once the directories' owner has started (without a next start of
// the row: right away).
template <typename UNIT>
void CheckNextStart(const WriterRow_T<UNIT>& Row, UNIT& Unit, const std::string& Where, Report_T& Report)
{
    if (Row.m_NextStart)
    {
        Note(Report, Where + ", the next start", Row.m_NextStart(Unit));
    }
    const std::string left = LeftBehind(Row, Unit);
    Note(Report, Where, left.empty() ? left : left + (Row.m_NextStart ? " after the next start" : ", and the row has no next start"));
}

// A row that names no directory it writes in shows nothing of what its
// writer leaves there.
template <typename UNIT>
bool NamesItsDirectories(const WriterRow_T<UNIT>& Row, Report_T& Report)
{
    if (!Row.m_Directories)
    {
        Report.m_Wrong.push_back(std::string(NOT_EXERCISED) + "the row names no directory its writer writes in");
    }
    return static_cast<bool>(Row.m_Directories);
}

// One run of the failed-writes table: true when the armed failure (for a
// short write: the short write) reached the writer.
template <typename UNIT>
bool FailOnce(const WriterRow_T<UNIT>& Row, const Fault_T& Fault, unsigned Nth, int Error, bool ShortGiven,
              Report_T& Report)
{
    UNIT unit;
    Row.m_Prepare(unit);
    if (Fault.m_Short)
    {
        FileFaults::ArmShortWrite(Nth, Error);
    }
    else
    {
        FileFaults::Arm(Fault.m_Operation, Nth, Error);
    }
    Row.m_Act(unit);
    // A writer may take a short write for a failure without writing again.
    const bool fired = FiredIn(Row, unit) || ShortGiven;
    FileFaults::Disarm();
    ++Report.m_Runs;
    const std::string where =
        std::string(Fault.m_Name) + " " + std::to_string(Nth) + " failing with " + std::strerror(Error);
    CheckRun(Row, unit, fired ? FAILED : WRITTEN, where, Report);
    if (fired)
    {
        CheckNextStart(Row, unit, where, Report);
        Row.m_Act(unit);
        CheckRun(Row, unit, WRITTEN, where + ", the next run without a fault", Report);
    }
    return fired;
}

}

// The failed-writes table for one row.
template <typename UNIT>
Report_T FailedWrites(const WriterRow_T<UNIT>& Row)
{
    Report_T report;
    if (!detail::NamesItsDirectories(Row, report))
    {
        return report;
    }
    unsigned writes = 0;  // the writes the plain write column found
    for (const Fault_T& fault : FAULTS)
    {
        const bool declared = (Row.m_Uses & Uses(fault.m_Operation)) != 0 && !fault.m_Short;
        for (const int error : ERRORS)
        {
            if (fault.m_Short && error != SHORT_WRITE_ERROR)
            {
                continue;
            }
            unsigned nth = 1;
            for (; nth <= MOST_OPERATIONS; ++nth)
            {
                if (fault.m_Short && nth > writes)
                {
                    break;
                }
                if (!detail::FailOnce(Row, fault, nth, error, fault.m_Short, report))
                {
                    break;
                }
            }
            if (nth > MOST_OPERATIONS)
            {
                report.m_Wrong.push_back(std::string(fault.m_Name) + " failing with " + std::strerror(error) +
                                         ": the writer never got through");
            }
            if (nth == 1 && declared)
            {
                report.m_Wrong.push_back(std::string(NOT_EXERCISED) + "the writer made no " + fault.m_Name +
                                         " through the file layer");
                break;
            }
            if (fault.m_Operation == FileFaults::WRITE && !fault.m_Short && error == ERRORS[0])
            {
                writes = nth - 1;
            }
        }
    }
    return report;
}

// The power-cut table for one row.
template <typename UNIT>
Report_T PowerCuts(const WriterRow_T<UNIT>& Row)
{
    Report_T report;
    if (!detail::NamesItsDirectories(Row, report))
    {
        return report;
    }
    for (unsigned step = 1;; ++step)
    {
        if (step > MOST_STEPS)
        {
            report.m_Wrong.push_back("the writer never got through");
            break;
        }
        UNIT unit;
        Row.m_Prepare(unit);
        const int status = RunInChild([&] {
            FileFaults::ArmPowerCut(step);
            Row.m_Act(unit);
        });
        ++report.m_Runs;
        const std::string where = "cut at step " + std::to_string(step);
        if (CutStatus(status))
        {
            detail::CheckRun(Row, unit, CUT, where, report);
            detail::CheckNextStart(Row, unit, where, report);
            continue;
        }
        if (status != 0)
        {
            report.m_Wrong.push_back(where + ": the writer's process " + StatusText(status));
        }
        else if (step == 1)
        {
            report.m_Wrong.push_back(std::string(NOT_EXERCISED) + "the writer took no step through the file layer");
        }
        else
        {
            detail::CheckRun(Row, unit, WRITTEN, "not cut", report);
        }
        break;
    }
    if (!report.NotExercised())
    {
        // Everything it did counts, then the power goes: a durable writer's
        // work is all there, another's may be lost but is never torn.
        UNIT unit;
        Row.m_Prepare(unit);
        const int status = RunInChild([&] {
            detail::CutWhenDone() = true;
            FileFaults::ArmPowerCut(MOST_STEPS + 1);
            Row.m_Act(unit);
            FileFaults::ArmPowerCut(1);
            FileFaults::Unlink("");
        });
        ++report.m_Runs;
        const std::string where = "cut once it returned";
        if (!CutStatus(status))
        {
            report.m_Wrong.push_back(where + ": the writer's process " + StatusText(status));
        }
        else
        {
            detail::CheckRun(Row, unit, Row.m_Durable ? WRITTEN_THEN_CUT : CUT, where, report);
            if (!Row.m_Durable && Row.m_Check(unit, WRITTEN_THEN_CUT).empty())
            {
                report.m_Wrong.push_back(where + ": all it wrote is there, durable although the row says it need "
                                                 "not be: mark the row durable, so that it must stay so");
            }
            detail::CheckNextStart(Row, unit, where, report);
        }
    }
    return report;
}

// A gtest-friendly name of a row: its name's letters and digits.
inline std::string RowName(const char* Name)
{
    std::string name;
    for (const char* c = Name; *c != '\0'; ++c)
    {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
        {
            name += *c;
        }
    }
    return name;
}

}

#endif
