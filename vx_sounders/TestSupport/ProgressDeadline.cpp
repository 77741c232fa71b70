#include "ProgressDeadline.h"

#include "DecimalText.h"
#include "TestSupport.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define VX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_THREAD_SANITIZER 1
#endif
#endif

namespace vxtest
{

namespace
{

const int32_t MOST_SCALE = 100;
// The most a machine's load stretches a wait (twenty runnable processes a
// core: a machine that hardly works, and a failure should still be said).
const double MOST_STRETCH = 20.0;
double (*g_LoadForTests)() = nullptr;
// Programs run several times slower under ThreadSanitizer and under
// user-mode emulation than natively.
const int SLOW_BUILD_SCALE = 3;

#ifndef VX_BUILD_TIME_SCALE
#define VX_BUILD_TIME_SCALE 1
#endif

// The build's own scale (3 in a ThreadSanitizer or cross-built tree, unless
// the tree was configured with another), or more where the slowness is
// found only at run time.
int DefaultScale()
{
#ifdef VX_THREAD_SANITIZER
    const bool slow = true;
#else
    const bool slow = RunningUnderEmulation();
#endif
    return std::max(VX_BUILD_TIME_SCALE, slow ? SLOW_BUILD_SCALE : 1);
}

int ReadScale()
{
    const char* text = std::getenv("VX_TEST_TIME_SCALE");
    int32_t scale = 0;
    if (text == nullptr || *text == '\0')
    {
        return DefaultScale();
    }
    if (!DecimalText::ParseInt32(text, scale, 1, MOST_SCALE))
    {
        std::fprintf(stderr, "VX_TEST_TIME_SCALE=\"%s\" is not a whole number from 1 to %d: using %d\n", text,
                     static_cast<int>(MOST_SCALE), DefaultScale());
        return DefaultScale();
    }
    return scale;
}

// The process's start, as near as it can be read: before main.
const std::chrono::steady_clock::time_point g_ProcessStart = std::chrono::steady_clock::now();

// Nine tenths of the test's time-out (VX_TEST_TIMEOUT_SECONDS, which the
// ctest properties of the real-time tests set to their TIMEOUT) from the
// process's start: the moment by which a wait that stretches ends, so that
// the test still says how its wait stood, and ends, before ctest kills it
// without a word. None (the latest time there is) where it is not set.
std::chrono::steady_clock::time_point TestEnd()
{
    static const std::chrono::steady_clock::time_point end = [] {
        const char* text = std::getenv("VX_TEST_TIMEOUT_SECONDS");
        int32_t seconds = 0;
        if (text == nullptr || !DecimalText::ParseInt32(text, seconds, 1, INT32_MAX))
        {
            return std::chrono::steady_clock::time_point::max();
        }
        return g_ProcessStart + std::chrono::milliseconds(static_cast<int64_t>(seconds) * 900);
    }();
    return end;
}

std::string SecondsText(std::chrono::steady_clock::duration Duration)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", std::chrono::duration<double>(Duration).count());
    return text;
}

}

int TimeScale()
{
    static const int scale = ReadScale();
    return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds Base)
{
    return Base * TimeScale();
}

int ScaledMs(int BaseMs)
{
    return static_cast<int>(Scaled(std::chrono::milliseconds(BaseMs)).count());
}

int ProgressDeadline::IdleMs()
{
    return ScaledMs(IDLE_SECONDS * 1000);
}

ProgressDeadline::ProgressDeadline() : ProgressDeadline(IDLE_SECONDS, CAP_SECONDS)
{
}

ProgressDeadline::ProgressDeadline(int IdleSeconds, int CapSeconds)
    : ProgressDeadline(Scaled(std::chrono::seconds(IdleSeconds)), Scaled(std::chrono::seconds(CapSeconds)), true)
{
}

ProgressDeadline::ProgressDeadline(Clock_T::duration Idle, Clock_T::duration Cap, bool Stretches)
    : m_Start(Clock_T::now()),
      m_Idle(Idle),
      m_CapAfter(Cap),
      m_Stretches(Stretches),
      m_Cap(Stretches ? std::min(m_Start + Cap, TestEnd()) : m_Start + Cap),
      m_Deadline(std::min(m_Start + m_Idle, m_Cap)),
      m_LastProgressAt(m_Start)
{
}

ProgressDeadline ProgressDeadline::Fixed(std::chrono::milliseconds Limit)
{
    return ProgressDeadline(Limit, Limit, false);
}

double ProgressDeadline::LoadPerCore()
{
    if (g_LoadForTests != nullptr)
    {
        return g_LoadForTests();
    }
    double load = 0.0;
    std::ifstream average("/proc/loadavg");
    // The cores this process may run on (a run pinned to two of them
    // shares those two), else those online.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    long cores = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    cores = cores > 0 ? cores : ::sysconf(_SC_NPROCESSORS_ONLN);
    if (!(average >> load) || cores <= 0)
    {
        return 1.0;
    }
    return load / static_cast<double>(cores);
}

void ProgressDeadline::SetLoadPerCoreForTests(double (*Load)())
{
    g_LoadForTests = Load;
}

void ProgressDeadline::MoveDeadline() const
{
    const auto idle = std::chrono::duration_cast<Clock_T::duration>(m_Idle * m_Stretch);
    m_Deadline = std::min(m_LastProgressAt + idle, m_Cap);
}

void ProgressDeadline::Stretch() const
{
    const double load = m_Stretches ? std::min(LoadPerCore(), MOST_STRETCH) : 1.0;
    if (load > m_Stretch)
    {
        m_Stretch = load;
        m_Cap = std::min(m_Start + std::chrono::duration_cast<Clock_T::duration>(m_CapAfter * m_Stretch), TestEnd());
        MoveDeadline();
    }
}

void ProgressDeadline::Progress(const std::string& What)
{
    m_LastProgressAt = Clock_T::now();
    m_LastProgress = What;
    m_HadProgress = true;
    MoveDeadline();
}

bool ProgressDeadline::ProgressIfNew(const std::string& What)
{
    if (!m_StatusesSeen.insert(std::hash<std::string>()(What)).second)
    {
        return false;
    }
    Progress(What);
    return true;
}

void ProgressDeadline::Watch(const std::function<std::string()>& State)
{
    m_Watches.push_back(Watch_T{State, State()});
}

void ProgressDeadline::LookAtWatches() const
{
    for (Watch_T& watch : m_Watches)
    {
        std::string state = watch.m_State();
        if (state != watch.m_Last)
        {
            watch.m_Last = std::move(state);
            m_LastProgressAt = Clock_T::now();
            m_LastProgress = watch.m_Last;
            m_HadProgress = true;
            MoveDeadline();
        }
    }
}

bool ProgressDeadline::Passed() const
{
    if (Clock_T::now() < m_Deadline)
    {
        return false;
    }
    LookAtWatches();
    if (Clock_T::now() < m_Deadline)
    {
        return false;
    }
    Stretch();
    return Clock_T::now() >= m_Deadline;
}

int ProgressDeadline::RemainingMs(int AtMostMs) const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - Clock_T::now()).count();
    return static_cast<int>(std::max<decltype(left)>(0, std::min<decltype(left)>(left, AtMostMs)));
}

bool ProgressDeadline::Await(const std::function<bool()>& Condition, int PollMs)
{
    while (!Passed())
    {
        if (Condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(RemainingMs(PollMs)));
    }
    return Condition();
}

bool ProgressDeadline::AwaitWaiting(const std::function<bool(int TimeoutMs)>& Look, int MostMs)
{
    while (!Look(RemainingMs(MostMs)))
    {
        if (Passed())
        {
            return false;
        }
    }
    return true;
}

std::string ProgressDeadline::Describe() const
{
    const Clock_T::time_point now = Clock_T::now();
    std::string text = "waited " + SecondsText(now - m_Start);
    char stretched[64] = "";
    if (m_Stretch > 1.0)
    {
        std::snprintf(stretched, sizeof(stretched), ", stretched %.1f times by the machine's load", m_Stretch);
    }
    const std::string scale = " (time scale " + std::to_string(TimeScale()) + stretched + ")";
    if (now >= m_Cap && m_Cap == TestEnd())
    {
        text += ", until the test's time-out was near" + scale;
    }
    else if (now >= m_Cap)
    {
        text += ", the most a wait may take" + scale;
    }
    else if (now >= m_Deadline)
    {
        text += ", nothing moved for the last " +
                SecondsText(std::chrono::duration_cast<Clock_T::duration>(m_Idle * m_Stretch)) + scale;
    }
    text += "; last progress: ";
    text += m_HadProgress ? m_LastProgress + " at " + SecondsText(m_LastProgressAt - m_Start) : "nothing";
    return text;
}

namespace
{

// The parent, start time (clock ticks since the boot) and processor time
// (user and system, its own and its reaped children's, in clock ticks) of
// Pid; false when it is gone.
bool ReadUsage(pid_t Pid, pid_t* Parent, unsigned long long* Started, unsigned long long* Ticks)
{
    // From the state (3): parent (4), ..., utime (14) to cstime (17), ...,
    // starttime (22).
    std::vector<std::string> fields;
    if (!ProcessStatFields(Pid, &fields) || fields.size() < 20)
    {
        return false;
    }
    const auto field = [&fields](int Number) { return std::strtoull(fields[Number - 3].c_str(), nullptr, 10); };
    *Parent = static_cast<pid_t>(std::strtol(fields[4 - 3].c_str(), nullptr, 10));
    *Ticks = field(14) + field(15) + field(16) + field(17);
    *Started = field(22);
    return true;
}

long TicksPerSecond()
{
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return perSecond > 0 ? perSecond : 100;
}

// Clock ticks since the boot, as a process's start time counts them.
unsigned long long TicksSinceBoot()
{
    double seconds = 0.0;
    std::ifstream uptime("/proc/uptime");
    uptime >> seconds;
    return static_cast<unsigned long long>(seconds * static_cast<double>(TicksPerSecond()));
}

}

ProcessTreeWork::ProcessTreeWork(pid_t Root)
    : ProcessTreeWork(Root, std::chrono::milliseconds(ProgressDeadline::IdleMs() / 2))
{
}

ProcessTreeWork::ProcessTreeWork(pid_t Root, std::chrono::milliseconds Youth)
    : m_Root(Root),
      m_YouthTicks(static_cast<unsigned long long>(Youth.count()) * static_cast<unsigned long long>(TicksPerSecond()) /
                   1000)
{
    for (const Usage_T& usage : Tree())
    {
        m_Known[usage.m_Process] = Known_T{false, 0, false};
    }
}

void ProcessTreeWork::NextStep()
{
    for (const Usage_T& usage : Look())
    {
        m_Known[usage.m_Process].m_Work = false;
    }
}

std::vector<ProcessTreeWork::Usage_T> ProcessTreeWork::Tree() const
{
    std::vector<Usage_T> tree;
    std::vector<pid_t> pending = {m_Root};
    std::set<pid_t> seen;
    bool listed = true;
    while (!pending.empty())
    {
        const pid_t pid = pending.back();
        pending.pop_back();
        Usage_T usage = {{pid, 0}, 0, 0};
        if (!seen.insert(pid).second || !ReadUsage(pid, &usage.m_Parent, &usage.m_Process.second, &usage.m_Ticks))
        {
            continue;
        }
        tree.push_back(usage);
        listed = ChildProcesses(pid, &pending) && listed;
    }
    if (!listed)
    {
        // Without the kernel's lists: every process, by its parent.
        const std::vector<pid_t> all = AllProcesses();
        std::set<pid_t> members = {m_Root};
        for (bool grown = true; grown;)
        {
            grown = false;
            for (pid_t pid : all)
            {
                Usage_T usage = {{pid, 0}, 0, 0};
                if (members.count(pid) == 0 &&
                    ReadUsage(pid, &usage.m_Parent, &usage.m_Process.second, &usage.m_Ticks) &&
                    members.count(usage.m_Parent) != 0)
                {
                    members.insert(pid);
                    grown = true;
                }
            }
        }
        tree.clear();
        for (pid_t pid : members)
        {
            Usage_T usage = {{pid, 0}, 0, 0};
            if (ReadUsage(pid, &usage.m_Parent, &usage.m_Process.second, &usage.m_Ticks))
            {
                tree.push_back(usage);
            }
        }
    }
    // A process starts after its parent (one its own or, its own gone,
    // the reaper it was handed to).
    std::sort(tree.begin(), tree.end(), [](const Usage_T& One, const Usage_T& Other) {
        return std::make_pair(One.m_Process.second, One.m_Process.first) <
               std::make_pair(Other.m_Process.second, Other.m_Process.first);
    });
    return tree;
}

bool ProcessTreeWork::OfTheWork(const Usage_T& Usage, const std::vector<Usage_T>& Tree) const
{
    if (Usage.m_Parent == m_Root)
    {
        return true;
    }
    // Started by a process the counts know (of a step's work, or alive at
    // a step's start) within that one's youth.
    for (const Usage_T& parent : Tree)
    {
        if (parent.m_Process.first == Usage.m_Parent)
        {
            return m_Known.count(parent.m_Process) != 0 &&
                   Usage.m_Process.second < parent.m_Process.second + m_YouthTicks;
        }
    }
    return false;
}

std::vector<ProcessTreeWork::Usage_T> ProcessTreeWork::Look()
{
    const std::vector<Usage_T> tree = Tree();
    const unsigned long long now = TicksSinceBoot();
    std::set<Process_T> alive;
    for (const Usage_T& usage : tree)
    {
        alive.insert(usage.m_Process);
        auto known = m_Known.find(usage.m_Process);
        if (known == m_Known.end())
        {
            if (!OfTheWork(usage, tree))
            {
                continue;
            }
            known = m_Known.insert({usage.m_Process, Known_T{true, 0, false}}).first;
            ++m_Started;
        }
        Known_T& process = known->second;
        if (process.m_Work && now < usage.m_Process.second + m_YouthTicks && usage.m_Ticks > process.m_Credited)
        {
            m_Ticks += usage.m_Ticks - process.m_Credited;
            process.m_Credited = usage.m_Ticks;
        }
    }
    for (auto& known : m_Known)
    {
        if (!known.second.m_Ended && alive.count(known.first) == 0)
        {
            known.second.m_Ended = true;
            ++m_Ended;
        }
    }
    return tree;
}

std::string ProcessTreeWork::State()
{
    Look();
    const double perSecond = static_cast<double>(TicksPerSecond());
    char text[160];
    std::snprintf(text, sizeof(text),
                  "processes of the steps: %zu started, %zu ended, %.2f s of processor time in their first %.1f s",
                  m_Started, m_Ended, static_cast<double>(m_Ticks) / perSecond,
                  static_cast<double>(m_YouthTicks) / perSecond);
    return text;
}

}
