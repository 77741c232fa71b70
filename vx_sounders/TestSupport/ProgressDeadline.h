#ifndef VX_PROGRESS_DEADLINE_H
#define VX_PROGRESS_DEADLINE_H

// The waits of the tests that run real programs in real time (task programs
// on simulated front ends, the run command, brokers and daemons the tests
// start) end on progress, not on a number of seconds: a machine that is
// slow or busy makes a run take longer, not fail. A wait is given up when
// nothing has moved for a while (the run is stuck) or, at the latest, at one
// generous cap (the run moves but never gets there); both scale with the
// machine's slowness, and a failure names the last progress seen.

#include <chrono>
#include <functional>
#include <string>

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
    // than that), and ends after CAP_SECONDS however much moves.
    static const int IDLE_SECONDS = 60;
    static const int CAP_SECONDS = 300;

    // IDLE_SECONDS scaled, in milliseconds: the longest a test waits for a
    // single sign of life (one datagram, one answer).
    static int IdleMs();

    ProgressDeadline();
    // IdleSeconds and CapSeconds unscaled, as the constants above.
    ProgressDeadline(int IdleSeconds, int CapSeconds);
    // A wait of Limit exactly, unscaled, that progress does not extend: one
    // look of a wait that the test bounds itself.
    static ProgressDeadline Fixed(std::chrono::milliseconds Limit);

    // Something moved toward the goal (a ping's results, a new depth, a new
    // line of a log): the deadline moves to the idle time from now, never
    // past the cap. What names it in Describe.
    void Progress(const std::string& What);
    // Progress when What differs from the progress named last (a status
    // that is the same as before is no progress); true when it was.
    bool ProgressIfNew(const std::string& What);

    bool Passed() const;
    // Milliseconds left (0 once passed), at most AtMostMs: the time-out of
    // one poll of the wait.
    int RemainingMs(int AtMostMs) const;

    // Polls Condition every PollMs until it holds (true) or the deadline
    // passes (false, after one last look). Condition may report progress.
    bool Await(const std::function<bool()>& Condition, int PollMs = 10);

    const std::string& LastProgress() const { return m_LastProgress; }
    // How the wait stands, for a failure's message: how long it has gone
    // on, whether it stopped for want of progress or at the cap, and the
    // last progress with its time ("nothing" when none came).
    std::string Describe() const;

private:
    typedef std::chrono::steady_clock Clock_T;

    ProgressDeadline(Clock_T::duration Idle, Clock_T::duration Cap);

    Clock_T::time_point m_Start;
    Clock_T::time_point m_Cap;
    Clock_T::duration m_Idle;
    Clock_T::time_point m_Deadline;
    Clock_T::time_point m_LastProgressAt;
    std::string m_LastProgress;
    bool m_HadProgress = false;
};

}

#endif
