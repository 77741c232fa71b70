// Nothing a test starts outlives the test process, however it ends: a test
// program (the launcher, linked with the guard as every test program is)
// starts a daemon as the tasks are, and the same daemon with an environment
// of its own making (without the mark), and is killed (SIGKILL: none of its
// destructors run). Its guardian, which is no child of it, ends the daemon
// that carries its mark, leaves the other be, and ends.

#include "OrphanGuard.h"
#include "ProgressDeadline.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A process by its pid and start time: a pid used again is another process.
struct Process_T
{
    pid_t m_Pid = -1;
    std::string m_Start;
};

// Field numbers of /proc/<pid>/stat, less 3 (ProcessStatFields starts at
// the state).
const size_t PARENT_FIELD = 1;
const size_t START_FIELD = 19;

Process_T Look(long Pid)
{
    Process_T process;
    std::vector<std::string> fields;
    if (Pid > 0 && vxtest::ProcessStatFields(static_cast<pid_t>(Pid), &fields) && fields.size() > START_FIELD)
    {
        process.m_Pid = static_cast<pid_t>(Pid);
        process.m_Start = fields[START_FIELD];
    }
    return process;
}

// Whether the process still runs (a zombie has ended).
bool Alive(const Process_T& Process)
{
    std::vector<std::string> fields;
    return Process.m_Pid > 0 && vxtest::ProcessStatFields(Process.m_Pid, &fields) && fields.size() > START_FIELD &&
           fields[0] != "Z" && fields[0] != "X" && fields[START_FIELD] == Process.m_Start;
}

long ParentOf(const Process_T& Process)
{
    std::vector<std::string> fields;
    return vxtest::ProcessStatFields(Process.m_Pid, &fields) ? std::strtol(fields[PARENT_FIELD].c_str(), nullptr, 10)
                                                             : -1;
}

// The word after Name on the line of Text that begins with it.
std::string Said(const std::string& Text, const std::string& Name)
{
    std::istringstream lines(Text);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.compare(0, Name.size() + 1, Name + " ") == 0)
        {
            return line.substr(Name.size() + 1);
        }
    }
    return std::string();
}

// Orphans go past this process while it lives, as past the parent of a
// test program (ctest) they go: a task program's test makes this process
// the reaper of its orphans, for good.
class NoReaper
{
public:
    NoReaper()
    {
        int reaper = 0;
        m_Was = ::prctl(PR_GET_CHILD_SUBREAPER, &reaper, 0, 0, 0) == 0 && reaper != 0;
        if (m_Was)
        {
            ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        }
    }
    ~NoReaper()
    {
        if (m_Was)
        {
            ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        }
    }
    NoReaper(const NoReaper&) = delete;
    NoReaper& operator=(const NoReaper&) = delete;

private:
    bool m_Was = false;
};

// What the test saw started, ended whatever the test's outcome.
class Leftovers
{
public:
    ~Leftovers()
    {
        for (const Process_T& process : m_Processes)
        {
            if (Alive(process))
            {
                ::kill(process.m_Pid, SIGKILL);
            }
        }
    }
    Process_T Add(const Process_T& Process)
    {
        m_Processes.push_back(Process);
        return Process;
    }

private:
    std::vector<Process_T> m_Processes;
};

TEST(OrphanGuardTest, AKilledTestProgramTakesWhatCarriesItsMarkWithItAndNothingElse)
{
    const NoReaper orphansGoPast;
    Leftovers leftovers;
    vxtest::SimulatorProcess launcher(VX_GUARDED_LAUNCHER_PROGRAM, {VX_LINGERING_DAEMON_PROGRAM});
    ASSERT_GT(launcher.Pid(), 0);
    const Process_T program = Look(launcher.Pid());
    const std::string said = launcher.WaitForReady();
    ASSERT_FALSE(said.empty()) << launcher.Output();
    const std::string token = Said(said, "token");
    const Process_T guardian = leftovers.Add(Look(std::strtol(Said(said, "guardian").c_str(), nullptr, 10)));
    const Process_T marked = leftovers.Add(Look(std::strtol(Said(said, "marked").c_str(), nullptr, 10)));
    const Process_T unmarked = leftovers.Add(Look(std::strtol(Said(said, "unmarked").c_str(), nullptr, 10)));
    ASSERT_FALSE(token.empty()) << said;
    ASSERT_TRUE(Alive(guardian)) << said;
    ASSERT_TRUE(Alive(marked)) << said;
    ASSERT_TRUE(Alive(unmarked)) << said;

    // The daemon's task carries the mark; neither the daemon started without
    // it does, nor the program that put it in its own environment (what a
    // process sets is not what it was started with), nor its guardian.
    EXPECT_TRUE(vxtest::CarriesOwnerToken(marked.m_Pid, token));
    EXPECT_FALSE(vxtest::CarriesOwnerToken(unmarked.m_Pid, token));
    EXPECT_FALSE(vxtest::CarriesOwnerToken(program.m_Pid, token));
    EXPECT_FALSE(vxtest::CarriesOwnerToken(guardian.m_Pid, token));
    EXPECT_NE(program.m_Pid, ParentOf(guardian)) << "the guardian is a child of the test program";

    launcher.Stop(SIGKILL);
    vxtest::ProgressDeadline daemonEnd;
    EXPECT_TRUE(daemonEnd.Await([&]() { return !Alive(marked); }))
        << "the task of a killed test program lives on: " << daemonEnd.Describe();
    vxtest::ProgressDeadline guardianEnd;
    EXPECT_TRUE(guardianEnd.Await([&]() { return !Alive(guardian); }))
        << "the guardian of a killed test program lives on: " << guardianEnd.Describe();
    EXPECT_TRUE(Alive(unmarked)) << "a process without the mark was killed";
}

}
