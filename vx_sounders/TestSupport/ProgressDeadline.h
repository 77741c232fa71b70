#ifndef VX_PROGRESS_DEADLINE_H
#define VX_PROGRESS_DEADLINE_H

// The waits of the tests that run real programs in real time (task programs
// on simulated front ends, the run command, brokers and daemons the tests
// start) end on progress, not on a number of seconds: a machine that is
// slow or busy makes a run take longer, not fail. A wait is given up when
// nothing has moved toward what it waits for for a while (the run is stuck,
// or goes on without ever getting there) or, at the latest, at one generous
// cap (the run moves but never gets there); both scale with the machine's
// slowness and stretch with its load, and a failure names the last
// progress seen.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vxtest
{

// How many times longer than on an idle native machine the waits of the
// tests may take: VX_TEST_TIME_SCALE when set (a whole number from 1 to
// 100), otherwise the scale the build tree was configured with (the cache
// variable of the same name; by default 3 in a ThreadSanitizer or
// cross-built tree, 1 otherwise), and at least 3 under ThreadSanitizer or
// user-mode emulation (VX_TEST_EMULATED=1). A value that is no such number
// is reported once on standard error and the default is used. The ctest
// time-outs of the real-time programs scale with the configured value.
int TimeScale();

// Base (what the wait needs on an idle native machine, generously) times
// TimeScale().
std::chrono::milliseconds Scaled(std::chrono::milliseconds Base);
int ScaledMs(int BaseMs);

class ProgressDeadline
{
public:
    // Unscaled: a wait ends when nothing has moved for IDLE_SECONDS (a
    // task, a simulator and a broker all give a sign of life far more often
    // than that), and ends after CAP_SECONDS however much moves. Where the
    // test has a time-out (VX_TEST_TIMEOUT_SECONDS, set by ctest's
    // properties for the real-time tests), it ends at the latest once nine
    // tenths of it have passed since the process started: the test then
    // fails saying how the wait stood, where ctest would kill it silently.
    static const int IDLE_SECONDS = 60;
    static const int CAP_SECONDS = 300;

    // IDLE_SECONDS scaled, in milliseconds: the longest a test waits for a
    // single sign of life (one datagram, one answer) on an idle machine.
    static int IdleMs();

    ProgressDeadline();
    // IdleSeconds and CapSeconds unscaled, as the constants above.
    ProgressDeadline(int IdleSeconds, int CapSeconds);
    // A wait of Limit exactly, unscaled, that neither progress nor the
    // machine's load extends: one look of a wait that the test bounds
    // itself (a look for an answer among others, a spell of silence).
    static ProgressDeadline Fixed(std::chrono::milliseconds Limit);

    // The machine's load: runnable processes a core (the load average of
    // the last minute over the cores this process may run on). Where it is
    // above 1, a core gives each process less than a second a second, and
    // a wait's idle time and cap stretch by it (up to twenty times) once
    // they are reached, so a loaded machine makes a run slower, not failed.
    // A test of this class puts a load of its own (null: the machine's
    // again).
    static double LoadPerCore();
    static void SetLoadPerCoreForTests(double (*Load)());

    // Something moved toward the goal (a ping's results, a new depth, a new
    // line of a log): the deadline moves to the idle time from now, never
    // past the cap. What names it in Describe. Only what moves toward the
    // goal is progress: a stream that goes on (a status line a second, a
    // pattern played again, the datagrams of every ping) while what the
    // wait is for does not come is no progress, or a fault keeps the wait
    // going until its cap.
    void Progress(const std::string& What);
    // Progress when What is a status not named before in the wait (the
    // same status again is no progress, and neither is one that comes back:
    // a reading that alternates or jitters between a few values while what
    // the wait is for never comes); true when it was.
    bool ProgressIfNew(const std::string& What);

    // What the wait is for may move without a sign that the wait reads (a
    // program that starts others says nothing while they start): State
    // gives how it stands (the processor time they used, the files they
    // wrote), and a state other than the one looked at before is progress,
    // named by it. It is looked at when the deadline would pass otherwise
    // (once an idle time at most, not at every poll), and once now.
    void Watch(const std::function<std::string()>& State);

    // Whether the deadline has passed (after a look at what is watched).
    bool Passed() const;
    // Milliseconds left (0 once passed), at most AtMostMs: the time-out of
    // one poll of the wait.
    int RemainingMs(int AtMostMs) const;

    // Polls Condition every PollMs until it holds (true) or the deadline
    // passes (false, after one last look). Condition may report progress.
    bool Await(const std::function<bool()>& Condition, int PollMs = 10);
    // The same where each look is a wait of its own for at most the
    // milliseconds it is given (a receive, a poll, a condition variable's):
    // Look is true once what it waits for has come.
    bool AwaitWaiting(const std::function<bool(int TimeoutMs)>& Look, int MostMs = 200);

    const std::string& LastProgress() const { return m_LastProgress; }
    // How the wait stands, for a failure's message: how long it has gone
    // on, whether it stopped for want of progress or at the cap, and the
    // last progress with its time ("nothing" when none came).
    std::string Describe() const;

private:
    typedef std::chrono::steady_clock Clock_T;

    ProgressDeadline(Clock_T::duration Idle, Clock_T::duration Cap, bool Stretches);

    // A state of a watch that differs from its last: progress.
    void LookAtWatches() const;
    // The idle time and cap stretched by the load, where it is above the
    // stretch so far.
    void Stretch() const;
    void MoveDeadline() const;

    struct Watch_T
    {
        std::function<std::string()> m_State;
        std::string m_Last;
    };

    Clock_T::time_point m_Start;
    Clock_T::duration m_Idle;
    Clock_T::duration m_CapAfter;  // from the start
    bool m_Stretches;
    // A look at the watches or at the load moves these, however the wait
    // is held.
    mutable double m_Stretch = 1.0;
    mutable Clock_T::time_point m_Cap;
    mutable Clock_T::time_point m_Deadline;
    mutable Clock_T::time_point m_LastProgressAt;
    mutable std::string m_LastProgress;
    mutable bool m_HadProgress = false;
    // The statuses ProgressIfNew was given, by their hash.
    std::unordered_set<size_t> m_StatusesSeen;
    mutable std::vector<Watch_T> m_Watches;
};

// The work of the processes under Root (Root among them, and those it
// started that it reaps) for a wait on a start that says little while it
// goes on (a run that builds, then starts programs one after another), in
// steps that each end with a sign the wait reads (a line of the run's own).
// What moves the start on: a process of a step's work that appears (one
// that Root starts, or one started by a process of the tree within its
// youth, the first Youth after its own start: a build's compiler, the
// process a task forks into the background), a process seen that ends
// (each once), and the processor time of a step's processes within their
// youth (a compiler's, a program's start). What runs on once its step is
// done (a simulator, the tasks started, a view's line a second, the chores
// those start later) is no progress toward the next step, so a start stuck
// with them running gives no progress a youth after its last process of
// the step started at the latest.
class ProcessTreeWork
{
public:
    // Youth: half the idle time (ProgressDeadline::IdleMs): a process of a
    // step that works on alone has a youth and an idle time to end.
    explicit ProcessTreeWork(pid_t Root);
    ProcessTreeWork(pid_t Root, std::chrono::milliseconds Youth);

    // The wait saw a step of the start (a line of its own, a file of a
    // program started): the processes alive now are of the steps before,
    // whose work moves it no more (their ends still do). The processes
    // alive at the construction are such too.
    void NextStep();
    // "processes of the steps: 9 started, 2 ended, 1.23 s of processor
    // time in their first 30.0 s": counts since the construction, that
    // grow with the work and change with nothing else (not with a step),
    // so that a state other than the one before is progress. Each call
    // looks at the tree: a wait that calls it often (once a second) dates
    // the progress when it came, where a watch (ProgressDeadline::Watch),
    // looked at once an idle time, would date it up to an idle time late.
    std::string State();

private:
    // A process by its pid and start time (clock ticks since the boot), so
    // that a pid used again is another process.
    typedef std::pair<pid_t, unsigned long long> Process_T;
    struct Usage_T
    {
        Process_T m_Process;
        pid_t m_Parent;
        unsigned long long m_Ticks;  // user and system time, its own and its reaped children's
    };
    struct Known_T
    {
        bool m_Work;                    // of the current step's work (false: alive at its start)
        unsigned long long m_Credited;  // of its ticks, those counted (within its youth)
        bool m_Ended;
    };
    // The tree, parents before their children.
    std::vector<Usage_T> Tree() const;
    // The counts brought up to the tree as it is now; the tree.
    std::vector<Usage_T> Look();
    bool OfTheWork(const Usage_T& Usage, const std::vector<Usage_T>& Tree) const;

    pid_t m_Root;
    unsigned long long m_YouthTicks;
    // The processes of the steps' work seen, and those alive at a step's
    // start.
    std::map<Process_T, Known_T> m_Known;
    size_t m_Started = 0;
    size_t m_Ended = 0;
    unsigned long long m_Ticks = 0;
};

}

#endif
