#include "ProgressDeadline.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using vxtest::ProgressDeadline;

// The machine's load as a case puts it, for the case's life.
class LoadPerCore
{
public:
    explicit LoadPerCore(double (*Load)()) { ProgressDeadline::SetLoadPerCoreForTests(Load); }
    ~LoadPerCore() { ProgressDeadline::SetLoadPerCoreForTests(nullptr); }
    LoadPerCore(const LoadPerCore&) = delete;
    LoadPerCore& operator=(const LoadPerCore&) = delete;
};

double Idle()
{
    return 0.5;
}

double Busiest()
{
    return 1000.0;
}

// Sleeps until Deadline's time has come (before any look at what it
// watches or at the load).
void SleepUntilDue(const ProgressDeadline& Deadline)
{
    // (The milliseconds left are rounded down.)
    while (int left = Deadline.RemainingMs(1000))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(left + 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The scale the tree was configured with (VX_BUILD_TIME_SCALE), at least 3
// under ThreadSanitizer or user-mode emulation.
int ExpectedDefaultScale()
{
    bool slow = vxtest::RunningUnderEmulation();
#if defined(__SANITIZE_THREAD__)
    slow = true;
#endif
    return slow && VX_BUILD_TIME_SCALE < 3 ? 3 : VX_BUILD_TIME_SCALE;
}

// A table row's value of an environment variable (null: unset), set.
void SetOrUnset(vxtest::EnvGuard& Env, const char* Name, const char* Value)
{
    if (Value == nullptr)
    {
        Env.Unset(Name);
    }
    else
    {
        Env.Set(Name, Value);
    }
}

std::string Shown(const char* Value)
{
    return Value == nullptr ? "unset" : "\"" + std::string(Value) + "\"";
}

// The scale is read once per process, so each value is read by a child of
// its own (this process never reads it).
TEST(TimeScale, ComesFromTheEnvironmentOrTheBuild)
{
    const int fallback = ExpectedDefaultScale();
    const struct
    {
        const char* m_Value;  // null: unset
        int m_Scale;
    } rows[] = {
        {nullptr, fallback}, {"", fallback},     {"1", 1},          {"4", 4},          {"100", 100}, {" 7\n", 7},
        {"0", fallback},     {"101", fallback}, {"-2", fallback}, {"2.5", fallback}, {"4x", fallback}, {"x", fallback},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(Shown(row.m_Value));
        vxtest::EnvGuard env;
        SetOrUnset(env, "VX_TEST_TIME_SCALE", row.m_Value);
        EXPECT_EQ(row.m_Scale, vxtest::RunInChild([]() { return vxtest::TimeScale(); }));
    }
}

// A wait ends once nothing has moved for its idle time, and at its cap
// however much moves; the end of a wait still takes one last look, and says
// why it ended and what moved last.
TEST(ProgressDeadline, EndsWithoutProgressOrAtItsCapAndSaysWhy)
{
    ProgressDeadline idle(0, ProgressDeadline::CAP_SECONDS);
    EXPECT_TRUE(idle.Passed());
    int looks = 0;
    EXPECT_FALSE(idle.Await([&looks]() { return ++looks > 100; }));
    EXPECT_EQ(1, looks);
    EXPECT_NE(std::string::npos, idle.Describe().find("nothing moved for the last 0.0 s")) << idle.Describe();
    EXPECT_NE(std::string::npos, idle.Describe().find("last progress: nothing")) << idle.Describe();
    EXPECT_TRUE(idle.Await([]() { return true; }));

    // Progress never moves a deadline past its cap.
    ProgressDeadline capped(ProgressDeadline::IDLE_SECONDS, 0);
    capped.Progress("ping results of index 0");
    EXPECT_TRUE(capped.Passed());
    EXPECT_EQ(0, capped.RemainingMs(200));
    EXPECT_NE(std::string::npos, capped.Describe().find("the most a wait may take")) << capped.Describe();
    EXPECT_NE(std::string::npos, capped.Describe().find("last progress: ping results of index 0 at "))
        << capped.Describe();

    // A fixed wait is neither scaled nor extended by progress.
    ProgressDeadline fixed = ProgressDeadline::Fixed(std::chrono::milliseconds(50));
    fixed.Progress("a line");
    EXPECT_LE(fixed.RemainingMs(1000), 50);
    EXPECT_TRUE(ProgressDeadline::Fixed(std::chrono::milliseconds(0)).Passed());

    ProgressDeadline open;
    EXPECT_FALSE(open.Passed());
    EXPECT_EQ(200, open.RemainingMs(200));
    EXPECT_TRUE(open.Await([]() { return true; }));
}

// The same status over and over is no progress; a new one is, and one
// that comes back (a reading that jitters) is not.
TEST(ProgressDeadline, OnlyANewStatusIsProgress)
{
    ProgressDeadline deadline;
    EXPECT_TRUE(deadline.ProgressIfNew("master bottom 1192 state 2"));
    EXPECT_FALSE(deadline.ProgressIfNew("master bottom 1192 state 2"));
    EXPECT_TRUE(deadline.ProgressIfNew("master bottom 1200 state 2"));
    EXPECT_EQ("master bottom 1200 state 2", deadline.LastProgress());
    EXPECT_FALSE(deadline.ProgressIfNew("master bottom 1192 state 2"));
    EXPECT_FALSE(deadline.ProgressIfNew("master bottom 1200 state 2"));
    EXPECT_EQ("master bottom 1200 state 2", deadline.LastProgress());
    deadline.Progress("master bottom 1200 state 2");
    EXPECT_EQ("master bottom 1200 state 2", deadline.LastProgress());
}

// A watched state that moves is progress when the deadline comes, and one
// that stands is not; the same state again is not either.
TEST(ProgressDeadline, AWatchedStateThatMovesIsProgressAndOneThatStandsIsNot)
{
    LoadPerCore load(Idle);
    int state = 0;
    int looks = 0;
    ProgressDeadline deadline(1, ProgressDeadline::CAP_SECONDS);
    deadline.Watch([&]() {
        ++looks;
        return "state " + std::to_string(state);
    });
    EXPECT_EQ(1, looks);
    EXPECT_FALSE(deadline.Passed());
    EXPECT_EQ(1, looks) << "looked at before the deadline came";

    SleepUntilDue(deadline);
    state = 1;
    EXPECT_FALSE(deadline.Passed());
    EXPECT_EQ("state 1", deadline.LastProgress());
    EXPECT_LT(0, deadline.RemainingMs(1));

    SleepUntilDue(deadline);
    EXPECT_TRUE(deadline.Passed());
    EXPECT_NE(std::string::npos, deadline.Describe().find("last progress: state 1 at ")) << deadline.Describe();
}

// On a machine with more runnable processes than cores the idle time and
// the cap stretch by the load once they come, and a failure says so; a
// fixed wait does not stretch.
TEST(ProgressDeadline, ALoadedMachineStretchesTheIdleTimeAndTheCap)
{
    {
        LoadPerCore load(Busiest);
        ProgressDeadline idle(1, ProgressDeadline::CAP_SECONDS);
        SleepUntilDue(idle);
        EXPECT_FALSE(idle.Passed());
        EXPECT_LT(0, idle.RemainingMs(1));
        ProgressDeadline capped(ProgressDeadline::IDLE_SECONDS, 1);
        SleepUntilDue(capped);
        EXPECT_FALSE(capped.Passed());

        ProgressDeadline none(0, ProgressDeadline::CAP_SECONDS);
        EXPECT_TRUE(none.Passed());
        EXPECT_NE(std::string::npos, none.Describe().find("stretched 20.0 times by the machine's load"))
            << none.Describe();
        EXPECT_TRUE(ProgressDeadline::Fixed(std::chrono::milliseconds(0)).Passed());
    }
    LoadPerCore load(Idle);
    ProgressDeadline idle(1, ProgressDeadline::CAP_SECONDS);
    SleepUntilDue(idle);
    EXPECT_TRUE(idle.Passed());
    EXPECT_EQ(std::string::npos, idle.Describe().find("stretched")) << idle.Describe();
}

// Where the test has a time-out, a wait that stretches ends once nine
// tenths of it have passed since the process started, and says so; a fixed
// wait, and a wait of a test without a time-out (or with none that reads),
// do not. The time-out is read once per process: a child of this one
// (whose start is this one's) reads each value.
TEST(ProgressDeadline, AWaitEndsBeforeItsTestsTimeOut)
{
    // A second after the start is past nine tenths of a second's time-out.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const struct
    {
        const char* m_Value;  // null: unset
        bool m_Ends;
    } rows[] = {{"1", true}, {"600", false}, {nullptr, false}, {"", false}, {"0", false}, {"1x", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(Shown(row.m_Value));
        vxtest::EnvGuard env;
        SetOrUnset(env, "VX_TEST_TIMEOUT_SECONDS", row.m_Value);
        EXPECT_EQ(row.m_Ends ? 1 : 0, vxtest::RunInChild([]() {
                      LoadPerCore load(Busiest);
                      ProgressDeadline deadline;
                      deadline.Progress("a line");
                      const bool ends = deadline.Passed() && deadline.RemainingMs(200) == 0 &&
                                        deadline.Describe().find("until the test's time-out was near") !=
                                            std::string::npos;
                      const bool fixedGoesOn = !ProgressDeadline::Fixed(std::chrono::milliseconds(5000)).Passed();
                      return ends && fixedGoesOn ? 1 : 0;
                  }));
    }
}

// The processor time of a process, in clock ticks.
unsigned long long TicksOf(pid_t Pid)
{
    std::vector<std::string> fields;
    unsigned long long ticks = 0;
    for (int number = 14; vxtest::ProcessStatFields(Pid, &fields) && number <= 15; ++number)
    {
        ticks += std::stoull(fields[static_cast<size_t>(number - 3)]);
    }
    return ticks;
}

// How long the process Pid has lived, by the clock its start time counts.
std::chrono::milliseconds AgeOf(pid_t Pid)
{
    std::vector<std::string> fields;
    double uptime = 0.0;
    std::ifstream("/proc/uptime") >> uptime;
    if (!vxtest::ProcessStatFields(Pid, &fields) || fields.size() < 20)
    {
        return std::chrono::milliseconds(0);
    }
    const double started = std::stod(fields[22 - 3]) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return std::chrono::milliseconds(static_cast<long long>((uptime - started) * 1000.0));
}

// A process that works (spins) until killed, reaps its children, and at
// each byte on Word forks a child that does the same with the bytes on
// ChildWord (the grandchildren only work).
[[noreturn]] void Work(int Word, int ChildWord)
{
    for (volatile unsigned long spin = 0;; ++spin)
    {
        char byte = 0;
        if (spin % 1024 != 0 || Word < 0)
        {
            continue;
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0)
        {
        }
        if (::read(Word, &byte, 1) == 1 && ::fork() == 0)
        {
            // The child.
            Word = ChildWord;
            ChildWord = -1;
        }
    }
}

// The counts of a state: started, ended, and the processor time counted
// (hundredths of a second).
struct WorkCounts_T
{
    size_t m_Started;
    size_t m_Ended;
    long m_Hundredths;
};

WorkCounts_T CountsOf(const std::string& State)
{
    WorkCounts_T counts = {0, 0, -1};
    double seconds = -1.0;
    if (std::sscanf(State.c_str(), "processes of the steps: %zu started, %zu ended, %lf s of processor time",
                    &counts.m_Started, &counts.m_Ended, &seconds) == 3)
    {
        counts.m_Hundredths = std::lround(seconds * 100);
    }
    return counts;
}

// Progress of a start is the work of its step: a process it starts (the
// root, or a process in its youth: a compiler a build starts), a process
// that ends, and the processor time of its processes in their youth.
// What runs on is none: the processes alive at the step's start (the
// steps before), a process of the step past its youth, and the processes
// one of those starts then (a task's chores).
TEST(ProcessTreeWork, CountsTheWorkOfTheStepAndNotWhatRunsOn)
{
    int toRoot[2];
    int toChildren[2];
    ASSERT_EQ(0, ::pipe2(toRoot, O_CLOEXEC | O_NONBLOCK));
    ASSERT_EQ(0, ::pipe2(toChildren, O_CLOEXEC | O_NONBLOCK));
    const pid_t root = ::fork();
    ASSERT_GE(root, 0);
    if (root == 0)
    {
        ::setpgid(0, 0);
        Work(toRoot[0], toChildren[0]);
    }
    ::close(toRoot[0]);
    ::close(toChildren[0]);
    const std::chrono::milliseconds youth = vxtest::Scaled(std::chrono::milliseconds(3000));
    vxtest::ProcessTreeWork work(root, youth);
    // The children of Pid (one, or none).
    const auto childOf = [](pid_t Pid) {
        std::vector<pid_t> children;
        vxtest::ChildProcesses(Pid, &children);
        return children.empty() ? -1 : children.back();
    };
    // Until Done holds for the state (the last state into *State).
    const auto awaitState = [&work](const std::function<bool(const WorkCounts_T&)>& Done, std::string* State) {
        ProgressDeadline deadline;
        const bool done = deadline.Await([&]() {
            *State = work.State();
            return Done(CountsOf(*State));
        });
        return ::testing::AssertionResult(done) << deadline.Describe() << "; " << *State;
    };
    // The state while Pid works on (5 ticks more): the same as Before.
    const auto unmovedWhileItWorks = [&work](pid_t Pid, const std::string& Before) {
        const unsigned long long ticks = TicksOf(Pid);
        ProgressDeadline working;
        const bool worked = working.Await([&]() {
            working.ProgressIfNew(std::to_string(TicksOf(Pid)) + " ticks");
            return TicksOf(Pid) >= ticks + 5;
        });
        const std::string after = work.State();
        return ::testing::AssertionResult(worked && after == Before)
               << working.Describe() << "; " << Before << " -> " << after;
    };
    // Until Pid has lived its youth.
    const auto awaitOld = [youth](pid_t Pid) {
        ProgressDeadline aging;
        return aging.Await([&]() { return AgeOf(Pid) > youth; });
    };

    // The root, alive before, works.
    std::string state = work.State();
    EXPECT_EQ(0u, state.find("processes of the steps: 0 started, 0 ended, 0.00 s of processor time in their first "))
        << state;
    EXPECT_TRUE(unmovedWhileItWorks(root, state));

    // A process it starts, and that one's work in its youth.
    ASSERT_EQ(1, ::write(toRoot[1], "x", 1));
    EXPECT_TRUE(awaitState([](const WorkCounts_T& Counts) { return Counts.m_Started >= 1; }, &state));
    EXPECT_EQ(1u, CountsOf(state).m_Started) << state;
    const pid_t child = childOf(root);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(awaitState([](const WorkCounts_T& Counts) { return Counts.m_Hundredths > 0; }, &state));
    // Past its youth its work moves nothing, nor does the next step.
    ASSERT_TRUE(awaitOld(child));
    state = work.State();
    EXPECT_TRUE(unmovedWhileItWorks(child, state));
    work.NextStep();
    EXPECT_EQ(state, work.State());
    // A process it starts now (a chore) is none of the step's work, nor is
    // its end.
    ASSERT_EQ(1, ::write(toChildren[1], "x", 1));
    pid_t chore = -1;
    ProgressDeadline forked;
    ASSERT_TRUE(forked.Await([&]() {
        chore = childOf(child);
        return chore > 0;
    }));
    EXPECT_TRUE(unmovedWhileItWorks(chore, state));
    ASSERT_EQ(0, ::kill(chore, SIGKILL));
    ProgressDeadline choreEnds;
    EXPECT_TRUE(choreEnds.Await([&]() { return childOf(child) < 0; }));
    EXPECT_EQ(state, work.State());

    // The end of the process of the step before.
    ASSERT_EQ(0, ::kill(child, SIGKILL));
    EXPECT_TRUE(awaitState([](const WorkCounts_T& Counts) { return Counts.m_Ended >= 1; }, &state));
    const WorkCounts_T ended = CountsOf(state);
    EXPECT_EQ(1u, ended.m_Ended) << state;
    EXPECT_EQ(1u, ended.m_Started) << state;

    // A new process of the root and one that it starts in its youth (a
    // build's compiler): the step's work.
    ASSERT_EQ(1, ::write(toRoot[1], "x", 1));
    EXPECT_TRUE(awaitState([](const WorkCounts_T& Counts) { return Counts.m_Started >= 2; }, &state));
    ASSERT_EQ(1, ::write(toChildren[1], "x", 1));
    EXPECT_TRUE(awaitState([](const WorkCounts_T& Counts) { return Counts.m_Started >= 3; }, &state));
    EXPECT_EQ(3u, CountsOf(state).m_Started) << state;
    EXPECT_EQ(1u, CountsOf(state).m_Ended) << state;
    EXPECT_TRUE(awaitState(
        [&ended](const WorkCounts_T& Counts) { return Counts.m_Hundredths > ended.m_Hundredths; }, &state));

    ::kill(-root, SIGKILL);
    ::kill(root, SIGKILL);
    ::waitpid(root, nullptr, 0);
    ::close(toRoot[1]);
    ::close(toChildren[1]);
}

}
