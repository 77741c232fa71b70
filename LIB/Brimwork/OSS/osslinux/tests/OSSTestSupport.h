#ifndef OSS_TEST_SUPPORT_H
#define OSS_TEST_SUPPORT_H

// Helpers of the OSS layer's tests: waiting for a condition another thread
// brings about, a thread that holds something until told, and the debug
// log collected in memory.

#include "ELADebug.h"
#include "OSSCore.h"
#include "OSSTimer.h"
#include "PlatformPaths.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace osstest
{

// CLOCK_MONOTONIC in milliseconds.
inline int64_t RawMonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return OSSInternal_TimespecToMs(now);
}

// Polls Condition every millisecond until it holds (true) or the tests'
// wait for one sign of life passes (vxtest::ProgressDeadline: a minute on
// an idle machine, scaled and stretched by the machine's load).
inline bool WaitUntil(const std::function<bool()>& Condition)
{
    vxtest::ProgressDeadline deadline;
    return deadline.Await(Condition, 1);
}

// Polls Condition every PollMs until it holds or LimitMs of the monotonic
// clock have passed: bounded in time however long each poll takes on a
// loaded machine.
inline bool WaitUntil(const std::function<bool()>& Condition, int64_t LimitMs, unsigned PollMs = 10)
{
    const int64_t deadline = RawMonotonicMs() + LimitMs;
    for (;;)
    {
        if (Condition())
        {
            return true;
        }
        if (RawMonotonicMs() >= deadline)
        {
            return false;
        }
        usleep(PollMs * 1000);
    }
}

// What a test plants where the library writes a file: a second name of
// another file ("hard link") and each kind of vxtest::NonRegularKinds(), by
// the names vxtest::PlantEntry takes.
inline std::vector<std::string> PlantedKinds()
{
    std::vector<std::string> kinds = {"hard link"};
    for (const vxtest::NonRegularKind_T& kind : vxtest::NonRegularKinds())
    {
        kinds.push_back(kind.m_Name);
    }
    return kinds;
}

// A thread that runs Take, holds until Release, then runs Give.
class Holder
{
public:
    Holder(std::function<void()> Take, std::function<void()> Give)
        : m_Thread([this, Take, Give] {
              Take();
              m_Tid = static_cast<int>(gettid());
              m_Holding = true;
              WaitUntil([this] { return m_Release.load(); });
              Give();
          })
    {
        WaitUntil([this] { return m_Holding.load(); });
    }
    ~Holder() { Release(); }

    int Tid() const { return m_Tid; }
    void Release()
    {
        m_Release = true;
        if (m_Thread.joinable())
        {
            m_Thread.join();
        }
    }

private:
    std::atomic<bool> m_Holding{false};
    std::atomic<bool> m_Release{false};
    std::atomic<int> m_Tid{0};
    std::thread m_Thread;
};

// Threads that each run Wait once and keep its result.
class Waiters
{
public:
    template <typename Wait>
    Waiters(int Count, Wait Function)
    {
        m_Results = std::vector<std::atomic<uint32_t>>(Count);
        for (int i = 0; i < Count; ++i)
        {
            m_Results[i] = c_Pending;
            m_Threads.emplace_back([this, i, Function] {
                m_Results[i] = Function();
                ++m_Done;
            });
        }
    }
    ~Waiters() { Join(); }

    void Join()
    {
        for (std::thread& thread : m_Threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
    }
    int Done() const { return m_Done; }
    bool WaitDone(int Count) const
    {
        return osstest::WaitUntil([this, Count] { return m_Done >= Count; });
    }
    std::vector<uint32_t> Results()
    {
        Join();
        std::vector<uint32_t> results;
        for (const auto& result : m_Results)
        {
            results.push_back(result);
        }
        return results;
    }

    static const uint32_t c_Pending = 0xFFFFFFFF;

private:
    std::vector<std::atomic<uint32_t>> m_Results;
    std::vector<std::thread> m_Threads;
    std::atomic<int> m_Done{0};
};

// Texts added by any thread, in the order they came: what callbacks and
// thread bodies did, for tests that assert order and counts.
class EventLog
{
public:
    void Add(const std::string& Event)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Events.push_back(Event);
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Events;
    }
    size_t Count(const std::string& Event)
    {
        size_t count = 0;
        for (const std::string& event : All())
        {
            count += event == Event ? 1 : 0;
        }
        return count;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Events;
};

// Every debug-log line of this process (levels up to 9), in memory; the
// task-information file and the level files live in a temporary tree.
class LogCapture
{
public:
    LogCapture()
    {
        m_Tree.MakeDir("tessaline/Data");
        m_Tree.WriteFile("tessaline/Data/DebugLevel.conf", "Global: 9\n*.*.* 9 syslog\n*.*.* 0 stderr\n");
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TESSALINE, m_Tree.Path("tessaline"));
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TMP, m_Tree.MakeDir("tmp"));
        ELADebugExpireLevelFileForTests();
        ELADebugSetSystemLogWriterForTests(Collect);
    }
    ~LogCapture()
    {
        ELADebugSetSystemLogWriterForTests(nullptr);
        CPlatformPaths::ResetForTests();
    }

    const vxtest::TempTree& Tree() const { return m_Tree; }

    static std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(Lock());
        return Store();
    }
    // True once a line containing Text has been logged (waits for it).
    static bool WaitForLine(const std::string& Text)
    {
        return WaitUntil([&Text] { return Contains(Text); });
    }
    static bool Contains(const std::string& Text)
    {
        for (const std::string& line : Lines())
        {
            if (line.find(Text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Store()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Collect(int Priority, const char*, const char* Line)
    {
        std::lock_guard<std::mutex> hold(Lock());
        Store().push_back(std::to_string(Priority) + " " + Line);
    }

    vxtest::TempTree m_Tree;
};

// The OSS layer started, with the debug log and the task-information file
// kept as LogCapture keeps them; stopped (timer task joined) at the end.
// Construction returns once the timer task is listed, so the task list and
// the task callbacks a test sees hold nothing of it that is still to come.
class StartedOSS : public LogCapture
{
public:
    StartedOSS() : m_StartCode(OSS_Start())
    {
        WaitUntil([] { return __atomic_load_n(&_TimerTask.m_RunState, __ATOMIC_ACQUIRE) == OSS_TASK_ENTERED; });
    }
    ~StartedOSS() { OSS_Stop(); }

    uint32_t StartCode() const { return m_StartCode; }

private:
    uint32_t m_StartCode;
};

}

#endif
