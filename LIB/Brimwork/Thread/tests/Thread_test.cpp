// CThread with real OSS tasks: start, stop, sleep, restart, and a body that
// tries to stop itself.

#include "OSSTestSupport.h"
#include "TestSupport.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using osstest::WaitUntil;

// Events of every body, in order.
using Events = osstest::EventLog;

// A body that loops on Sleep until stopped (or, with Once, returns after
// its first wake-up), logging what it saw.
class CSleeper : public CThread
{
public:
    // SleepMs sets how long each wait lasts: a huge value makes the body depend on Stop to wake
    // it, a tiny one lets it wake by itself.
    CSleeper(Events* Log, uint32_t SleepMs, bool Once = false)
        : CThread(4, 4096, "/src/LIB/Messaging/Sleeper.cpp:12"), m_pLog(Log), m_SleepMs(SleepMs), m_bOnce(Once)
    {
    }
    ~CSleeper() override { Stop(); }

    // Tests wait for this before they stop the body, so that the stop meets a task that has really
    // been entered.
    std::atomic<bool> m_bInBody{false};
    // Starts at a value that is neither 0 nor 264, so a body that never slept can be told from one
    // that did.
    std::atomic<uint32_t> m_LastSleep{0xFFFFFFFF};
    // Starts true, so a false read later must have been written by the body.
    std::atomic<bool> m_bKeptRunningAfter{true};

protected:
    void ThreadEntry(void* Argument) override
    {
        // The argument is copied into a string on entry; the caller's array has to live until
        // then.
        const std::string name = static_cast<const char*>(Argument);
        m_pLog->Add("enter " + name);
        m_bInBody = true;
        while (KeepRunning())
        {
            m_LastSleep = Sleep(m_SleepMs);
            if (m_bOnce)
            {
                break;
            }
        }
        // Read after the loop: a stopped body stores false here, while one that left through the
        // break may still see true.
        m_bKeptRunningAfter = KeepRunning();
        // The line ends with the last sleep's code, so "leave one 264" tells of a sleep cut short
        // and "leave short 0" of one that ran its full time.
        m_pLog->Add("leave " + name + " " + std::to_string(m_LastSleep.load()));
    }

private:
    // Not owned: the log must outlive the body that writes to it.
    Events* m_pLog;
    uint32_t m_SleepMs;
    bool m_bOnce;
};

// Every test runs against a started OSS. A failed start is a fatal failure in SetUp, so the test
// body is then skipped.
class ThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Oss.StartCode()); }
    osstest::StartedOSS m_Oss;
    Events m_Log;
};

TEST_F(ThreadTest, StopOfAThreadNeverStartedDoesNothing)
{
    // The capture spans the inner block, so it also covers the Stop that the sleeper's destructor
    // makes.
    vxtest::StdoutCapture capture;
    {
        CSleeper sleeper(&m_Log, 10);
        EXPECT_EQ(0u, sleeper.Stop());
        EXPECT_FALSE(sleeper.KeepRunning());
        EXPECT_FALSE(sleeper.HasThreadExited());
    }
    EXPECT_EQ("", capture.Stop()) << "no task was joined";
    EXPECT_TRUE(m_Log.All().empty());
}

TEST_F(ThreadTest, StopEndsASleepAtOnce)
{
    // A sleep of 60 seconds: the body can leave it early only because Stop wakes it, which the
    // code 264 then proves.
    CSleeper sleeper(&m_Log, 60000);
    // An array and not a literal, because Start takes a pointer to non-const.
    char name[] = "one";
    ASSERT_EQ(0u, sleeper.Start(name));
    ASSERT_TRUE(WaitUntil([&sleeper] { return sleeper.m_bInBody.load(); }));
    EXPECT_FALSE(sleeper.HasThreadExited());
    EXPECT_EQ(0u, sleeper.Stop());
    EXPECT_EQ(OSS_TASK_NOT_RUNNING, sleeper.m_LastSleep.load());
    EXPECT_FALSE(sleeper.m_bKeptRunningAfter.load());
    EXPECT_TRUE(sleeper.HasThreadExited());
    EXPECT_EQ((std::vector<std::string>{"enter one", "leave one 264"}), m_Log.All());
    EXPECT_EQ(0u, sleeper.Stop()) << "stopped already";
}

TEST_F(ThreadTest, StartingAgainStopsTheFirstTaskFirst)
{
    CSleeper sleeper(&m_Log, 60000);
    char first[] = "first", second[] = "second";
    ASSERT_EQ(0u, sleeper.Start(first));
    ASSERT_TRUE(WaitUntil([&sleeper] { return sleeper.m_bInBody.load(); }));
    ASSERT_EQ(0u, sleeper.Start(second));
    // The third event is "enter second". Without this wait the Stop below could come before the
    // second body has logged anything. "leave first" stands before it because the second Start
    // joins the first task before it creates another.
    ASSERT_TRUE(WaitUntil([this] { return m_Log.All().size() == 3; }));
    EXPECT_EQ(0u, sleeper.Stop());
    EXPECT_EQ((std::vector<std::string>{"enter first", "leave first 264", "enter second", "leave second 264"}),
              m_Log.All());
}

TEST_F(ThreadTest, HasThreadExitedOnceTheBodyReturned)
{
    // With Once set the body returns after one sleep of 1 ms, without any Stop.
    CSleeper sleeper(&m_Log, 1, true);
    char name[] = "short";
    ASSERT_EQ(0u, sleeper.Start(name));
    ASSERT_TRUE(WaitUntil([&sleeper] { return sleeper.HasThreadExited(); })) << "before any Stop";
    EXPECT_EQ((std::vector<std::string>{"enter short", "leave short 0"}), m_Log.All());
    // A task whose body has returned no longer counts as running, though nobody asked it to stop.
    EXPECT_FALSE(sleeper.KeepRunning());
    // The finished task has still to be joined, and that join succeeds.
    EXPECT_EQ(0u, sleeper.Stop());
}

// A body that tries to stop (and restart) itself: refused, nothing changes.
class CSelfStopper : public CThread
{
public:
    CSelfStopper() : CThread(3, 0, "self") {}
    ~CSelfStopper() override { Stop(); }

    // Both results start at a value that is neither success nor the deadlock code, so the checks
    // cannot pass on calls that were never made.
    std::atomic<uint32_t> m_StopResult{0xFFFFFFFF};
    std::atomic<uint32_t> m_StartResult{0xFFFFFFFF};
    std::atomic<bool> m_bRunningAfter{false};
    std::atomic<bool> m_bTried{false};

protected:
    void ThreadEntry(void*) override
    {
        m_StopResult = Stop();
        m_StartResult = Start(nullptr);
        // Asked after both refused calls, to show that neither of them shut the task down.
        m_bRunningAfter = KeepRunning();
        // Set last: a test that sees it true can read the three results above.
        m_bTried = true;
        // The body stays alive so that the owner's own Stop has a running task to end.
        while (KeepRunning())
        {
            Sleep(60000);
        }
    }
};

TEST_F(ThreadTest, TheBodyCannotStopItself)
{
    CSelfStopper self;
    ASSERT_EQ(0u, self.Start(nullptr));
    ASSERT_TRUE(WaitUntil([&self] { return self.m_bTried.load(); }));
    EXPECT_EQ(OSS_TASK_JOIN_DEADLOCK, self.m_StopResult.load());
    EXPECT_EQ(OSS_TASK_JOIN_DEADLOCK, self.m_StartResult.load());
    EXPECT_TRUE(self.m_bRunningAfter.load());
    EXPECT_TRUE(self.KeepRunning());
    EXPECT_FALSE(self.HasThreadExited());
    EXPECT_EQ(0u, self.Stop()) << "the owner still stops and joins it";
    EXPECT_TRUE(self.HasThreadExited());
}

// A body that uses a member of the derived class on every wake-up: the
// derived destructor stops it before that member goes.
class CCounter : public CThread
{
public:
    CCounter() : CThread(4, 0, "counter"), m_pCount(new std::atomic<int>(0)) {}
    ~CCounter() override
    {
        // Swapping these two steps would let the body increment a counter that is already freed.
        Stop();
        delete m_pCount;
    }
    int Count() const { return *m_pCount; }

protected:
    void ThreadEntry(void*) override
    {
        while (KeepRunning())
        {
            ++*m_pCount;
            Sleep(1);
        }
    }

private:
    std::atomic<int>* m_pCount;
};

TEST_F(ThreadTest, DestroyingARunningThreadStopsItFirst)
{
    for (int round = 0; round < 20; ++round)
    {
        CCounter counter;
        ASSERT_EQ(0u, counter.Start(nullptr));
        // A count above 2 shows that the body is in the middle of its loop when the block ends and
        // the destructor runs. Twenty rounds vary the moment at which the stop arrives.
        ASSERT_TRUE(WaitUntil([&counter] { return counter.Count() > 2; }));
    }
    EXPECT_EQ(&_TimerTask, _pTaskList) << "every thread task has left the list";
}

TEST_F(ThreadTest, ItsTaskIsListedUnderItsName)
{
    CSleeper sleeper(&m_Log, 60000);
    char name[] = "listed";
    ASSERT_EQ(0u, sleeper.Start(name));
    ASSERT_TRUE(WaitUntil([&sleeper] { return sleeper.m_bInBody.load(); }));
    const std::string info = m_Oss.Tree().ReadFile("tmp/osstaskinfo");
    // The listing shows only what follows the last slash of the task's name:
    // "/src/LIB/Messaging/Sleeper.cpp:12" appears as "Sleeper.cpp:12".
    EXPECT_NE(std::string::npos, info.find("         4  Sleeper.cpp:12\n")) << info;
    EXPECT_EQ(0u, sleeper.Stop());
}

}
