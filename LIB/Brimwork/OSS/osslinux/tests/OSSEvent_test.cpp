// OSS events and semaphores with real waiting threads.

#include "OSSEvent.h"
#include "OSSTask.h"
#include "OSSTestSupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using osstest::Waiters;

// Blocks until Count threads wait inside Record (they have gone to sleep on
// its condition, or are about to under its lock).
template <typename Node>
bool WaitForWaiters(Node* Record, uint32_t Count)
{
    // The count must match exactly, and it is read under the record's own lock. The template
    // serves events and semaphores alike, since both records have m_Lock and m_Waiters.
    return osstest::WaitUntil([Record, Count] {
        pthread_mutex_lock(&Record->m_Lock);
        const uint32_t waiters = Record->m_Waiters;
        pthread_mutex_unlock(&Record->m_Lock);
        return waiters == Count;
    });
}

// SetUp starts only the layer. Each test creates its event itself, because the create function
// decides between auto-reset and manual reset, and destroys it before the fixture goes away.
class OSSEventTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Oss.StartCode()); }
    osstest::StartedOSS m_Oss;
    EventNode m_Event;
};

TEST_F(OSSEventTest, CreateFillsTheRecord)
{
    EXPECT_EQ(OSS_MISSING_ARGUMENT, OSS_LinuxEventCreate(nullptr, "x"));
    ASSERT_EQ(0u, OSS_LinuxEventCreateManual(&m_Event, "/src/Zentropd/Poller.cpp:40"));
    EXPECT_EQ(OSS_KIND_EVENT, m_Event.m_Kind);
    // The path is cut after its last slash, as OSSInternal_CreateName does.
    EXPECT_STREQ("Poller.cpp:40", m_Event.m_pName);
    EXPECT_EQ(1u, m_Event.m_ManualReset);
    EXPECT_FALSE(m_Event.m_bSignalled);
    EXPECT_EQ(0u, OSS_EventDestroy(&m_Event));
    EXPECT_EQ(OSS_KIND_NONE, m_Event.m_Kind);
    EXPECT_EQ(nullptr, m_Event.m_pName);
}

TEST_F(OSSEventTest, AutoResetReleasesOneOfTwoWaiters)
{
    ASSERT_EQ(0u, OSS_LinuxEventCreate(&m_Event, "auto"));
    Waiters waiters(2, [this] { return OSS_EventWait(&m_Event); });
    // Both threads must be waiting before the signal. Otherwise a late one could find the flag
    // already consumed, and the test would not show that one signal releases only one of two
    // sleepers.
    ASSERT_TRUE(WaitForWaiters(&m_Event, 2));
    EXPECT_EQ(0u, OSS_EventSignal(&m_Event));
    ASSERT_TRUE(waiters.WaitDone(1));
    // A pause gives a wrongly released second waiter time to finish, so that the count of 1 below
    // means something.
    usleep(50000);
    EXPECT_EQ(1, waiters.Done()) << "the flag was consumed by the first waiter";
    EXPECT_FALSE(m_Event.m_bSignalled);
    // The second thread waits without a time limit, so it needs a signal of its own before both
    // results can be in.
    EXPECT_EQ(0u, OSS_EventSignal(&m_Event));
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), waiters.Results());
    EXPECT_EQ(0u, OSS_EventDestroy(&m_Event));
}

TEST_F(OSSEventTest, ManualResetReleasesBothAndStaysSignalled)
{
    ASSERT_EQ(0u, OSS_LinuxEventCreateManual(&m_Event, "manual"));
    Waiters waiters(2, [this] { return OSS_EventWait(&m_Event); });
    ASSERT_TRUE(WaitForWaiters(&m_Event, 2));
    EXPECT_EQ(0u, OSS_EventSignal(&m_Event));
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), waiters.Results());
    // Neither the two released waiters nor these two further waits consume a manual-reset signal.
    // Only the clear takes it down, after which even a wait of 1 ms times out.
    EXPECT_EQ(0u, OSS_EventWait(&m_Event));
    EXPECT_EQ(0u, OSS_EventTimedWait(&m_Event, 0));
    EXPECT_EQ(0u, OSS_EventClear(&m_Event));
    EXPECT_EQ(OSS_EVENT_TIMEOUT, OSS_EventTimedWait(&m_Event, 1));
    EXPECT_EQ(0u, OSS_EventDestroy(&m_Event));
}

TEST_F(OSSEventTest, TimedWait)
{
    ASSERT_EQ(0u, OSS_LinuxEventCreate(&m_Event, "timed"));
    const int64_t before = osstest::RawMonotonicMs();
    EXPECT_EQ(OSS_EVENT_TIMEOUT, OSS_EventTimedWait(&m_Event, 50));
    // Only a lower bound is checked, on the raw clock: a busy machine may wake the thread late,
    // but the wait must not end before its 50 ms.
    EXPECT_GE(osstest::RawMonotonicMs() - before, 50);

    EXPECT_EQ(0u, OSS_EventSignal(&m_Event));
    EXPECT_EQ(0u, OSS_EventTimedWait(&m_Event, 60000)) << "an already signalled event returns at once";
    EXPECT_FALSE(m_Event.m_bSignalled) << "and auto-reset clears it";
    // The wait above consumed the signal, so a zero time-out now reports a time-out at once
    // instead of a second success.
    EXPECT_EQ(OSS_EVENT_TIMEOUT, OSS_EventTimedWait(&m_Event, 0));
    EXPECT_EQ(0u, OSS_EventDestroy(&m_Event));
}

TEST_F(OSSEventTest, ShutdownReleasesWaitersForGood)
{
    ASSERT_EQ(0u, OSS_LinuxEventCreate(&m_Event, "shutdown"));
    Waiters waiters(2, [this] { return OSS_EventWait(&m_Event); });
    ASSERT_TRUE(WaitForWaiters(&m_Event, 2));
    EXPECT_EQ(0u, OSS_EventShutdown(&m_Event));
    EXPECT_EQ((std::vector<uint32_t>{OSS_SHUT_DOWN, OSS_SHUT_DOWN}), waiters.Results());
    // Shutdown is permanent: signalling or clearing does not revive the event, and a timed wait
    // reports the shutdown rather than a time-out. Destroy still succeeds afterwards.
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_EventSignal(&m_Event));
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_EventClear(&m_Event));
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_EventWait(&m_Event));
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_EventTimedWait(&m_Event, 10));
    EXPECT_EQ(0u, OSS_EventDestroy(&m_Event));
}

TEST_F(OSSEventTest, DestroyWithABlockedWaiterReleasesItFirst)
{
    // Freed as soon as destroy returns: a waiter still inside the record
    // would be a use after free under the address sanitizer.
    std::unique_ptr<EventNode> event(new EventNode);
    ASSERT_EQ(0u, OSS_LinuxEventCreate(event.get(), "destroy"));
    // The waiters capture this plain pointer by value, so resetting the unique_ptr does not change
    // what they hold.
    EventNode* record = event.get();
    Waiters waiters(2, [record] { return OSS_EventTimedWait(record, 60000); });
    ASSERT_TRUE(WaitForWaiters(record, 2));
    EXPECT_EQ(0u, OSS_EventDestroy(record));
    EXPECT_EQ(OSS_KIND_NONE, record->m_Kind);
    // The record is freed before the results are collected, while the waiter threads may still be
    // returning. Destroy must therefore not return until both have finished with the record's lock
    // and counters.
    event.reset();
    EXPECT_EQ((std::vector<uint32_t>{OSS_SHUT_DOWN, OSS_SHUT_DOWN}), waiters.Results());
}

TEST_F(OSSEventTest, WaitingIsShownInTheTaskRecord)
{
    ASSERT_EQ(0u, OSS_LinuxEventCreate(&m_Event, "shown"));
    TaskNode task;
    std::memset(&task, 0, sizeof(task));
    Waiters waiters(1, [this, &task] {
        // The wait finds its task record through this thread-specific key. The record is not made
        // by OSS_LinuxTaskCreate here; zeroing it makes m_pWaitingOn start as null.
        pthread_setspecific(pthreadKeyOSSTaskInfo, &task);
        return OSS_EventWait(&m_Event);
    });
    ASSERT_TRUE(WaitForWaiters(&m_Event, 1));
    // The other thread writes this pointer while the test reads it, hence the atomic load. It
    // names the event during the wait and is null again afterwards.
    EXPECT_EQ(static_cast<void*>(&m_Event), __atomic_load_n(&task.m_pWaitingOn, __ATOMIC_ACQUIRE));
    EXPECT_EQ(0u, OSS_EventSignal(&m_Event));
    EXPECT_EQ((std::vector<uint32_t>{0}), waiters.Results());
    EXPECT_EQ(nullptr, task.m_pWaitingOn);
    EXPECT_EQ(0u, OSS_EventDestroy(&m_Event));
}

// As with events, each test creates its own semaphore, since the starting count differs: 2 units
// for counting, 0 where the decrements have to block.
class OSSSemaphoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Oss.StartCode()); }
    osstest::StartedOSS m_Oss;
    SemaphoreNode m_Semaphore;
};

TEST_F(OSSSemaphoreTest, CountsUnits)
{
    ASSERT_EQ(0u, OSS_LinuxSemaphoreCreate(&m_Semaphore, 2, "dir/units"));
    EXPECT_EQ(OSS_KIND_SEMAPHORE, m_Semaphore.m_Kind);
    EXPECT_STREQ("units", m_Semaphore.m_pName);
    EXPECT_EQ(0u, OSS_SemaphoreDecrement(&m_Semaphore));
    EXPECT_EQ(0u, OSS_SemaphoreTimedDecrement(&m_Semaphore, 0));
    // The two units are gone (2, 1, 0), so both a zero and a 20 ms wait fail. A failed decrement
    // must not change the count, or the final check for 0 would not hold.
    EXPECT_EQ(OSS_SEMAPHORE_UNAVAILABLE, OSS_SemaphoreTimedDecrement(&m_Semaphore, 0)) << "zero time: no waiting";
    EXPECT_EQ(OSS_SEMAPHORE_UNAVAILABLE, OSS_SemaphoreTimedDecrement(&m_Semaphore, 20));

    Waiters waiters(1, [this] { return OSS_SemaphoreDecrement(&m_Semaphore); });
    ASSERT_TRUE(WaitForWaiters(&m_Semaphore, 1));
    EXPECT_EQ(0, waiters.Done());
    // The new unit goes to the blocked decrement, which leaves the count at 0 rather than 1.
    EXPECT_EQ(0u, OSS_SemaphoreIncrement(&m_Semaphore));
    EXPECT_EQ((std::vector<uint32_t>{0}), waiters.Results());
    EXPECT_EQ(0, m_Semaphore.m_Count);
    EXPECT_EQ(0u, OSS_SemaphoreDestroy(&m_Semaphore));
    EXPECT_EQ(OSS_KIND_NONE, m_Semaphore.m_Kind);
}

TEST_F(OSSSemaphoreTest, ShutdownWakesBlockedDecrements)
{
    ASSERT_EQ(0u, OSS_LinuxSemaphoreCreate(&m_Semaphore, 0, "shutdown"));
    Waiters waiters(2, [this] { return OSS_SemaphoreDecrement(&m_Semaphore); });
    ASSERT_TRUE(WaitForWaiters(&m_Semaphore, 2));
    EXPECT_EQ(0u, OSS_SemaphoreShutdown(&m_Semaphore));
    // Semaphores report shutdown with their own code, not the OSS_SHUT_DOWN that events use.
    EXPECT_EQ((std::vector<uint32_t>{OSS_SEMAPHORE_SHUT_DOWN, OSS_SEMAPHORE_SHUT_DOWN}), waiters.Results());
    EXPECT_EQ(OSS_SEMAPHORE_SHUT_DOWN, OSS_SemaphoreIncrement(&m_Semaphore));
    EXPECT_EQ(OSS_SEMAPHORE_SHUT_DOWN, OSS_SemaphoreTimedDecrement(&m_Semaphore, 10));
    EXPECT_EQ(0u, OSS_SemaphoreDestroy(&m_Semaphore));
}

TEST_F(OSSSemaphoreTest, DestroyWithABlockedDecrementReleasesItFirst)
{
    std::unique_ptr<SemaphoreNode> semaphore(new SemaphoreNode);
    ASSERT_EQ(0u, OSS_LinuxSemaphoreCreate(semaphore.get(), 0, "destroy"));
    SemaphoreNode* record = semaphore.get();
    Waiters waiters(2, [record] { return OSS_SemaphoreTimedDecrement(record, 60000); });
    ASSERT_TRUE(WaitForWaiters(record, 2));
    EXPECT_EQ(0u, OSS_SemaphoreDestroy(record));
    // Freed before the results are read, as in the event test: destroy has to see both decrements
    // out of the record first, although their 60 s limit is far from over.
    semaphore.reset();
    EXPECT_EQ((std::vector<uint32_t>{OSS_SEMAPHORE_SHUT_DOWN, OSS_SEMAPHORE_SHUT_DOWN}), waiters.Results());
}

}
