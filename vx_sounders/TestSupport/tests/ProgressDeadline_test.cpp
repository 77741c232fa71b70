#include "ProgressDeadline.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>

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
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number)
    {
        ticks += number >= 14 ? std::stoull(field) : 0;
    }
    return ticks;
}

// A process that works on (the step before) is no progress of the next
// step; a process it starts is, and so is that one's work.
TEST(ProcessTreeWork, CountsTheProcessesOfTheStepAndTheirWorkOnly)
{
    int word[2];
    ASSERT_EQ(0, ::pipe2(word, O_CLOEXEC | O_NONBLOCK));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Works until killed (with its group); at the test's word, starts
        // a second process that works too.
        ::setpgid(0, 0);
        for (volatile unsigned long spin = 0;; ++spin)
        {
            char byte = 0;
            if (spin % 1024 == 0 && ::read(word[0], &byte, 1) == 1 && ::fork() == 0)
            {
                for (volatile unsigned long more = 0;; ++more)
                {
                }
            }
        }
    }
    ::close(word[0]);
    vxtest::ProcessTreeWork work(child);
    work.NextStep();
    const std::string before = work.State();
    EXPECT_EQ(0u, before.find("processes: 1, of this step: 0 with 0.00 s")) << before;

    const unsigned long long ticks = TicksOf(child);
    ProgressDeadline working;
    EXPECT_TRUE(working.Await([&]() {
        working.ProgressIfNew(std::to_string(TicksOf(child)) + " ticks");
        return TicksOf(child) >= ticks + 5;
    })) << working.Describe();
    EXPECT_EQ(before, work.State());

    ASSERT_EQ(1, ::write(word[1], "x", 1));
    ProgressDeadline started;
    std::string state;
    EXPECT_TRUE(started.Await([&]() {
        state = work.State();
        return state.find("processes: 2, ") == 0;
    })) << started.Describe();
    EXPECT_EQ(0u, state.find("processes: 2, of this step: 1 with ")) << state;
    ProgressDeadline itWorks;
    EXPECT_TRUE(itWorks.Await([&]() {
        state = work.State();
        return state.find(" with 0.00 s") == std::string::npos;
    })) << itWorks.Describe() << "; " << state;

    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(word[1]);
}

}
