// Diagnosed mutexes and mutexes without diagnostics, with real holders.

#include "OSSMutex.h"
#include "OSSTask.h"
#include "OSSTestSupport.h"
#include "eCrashAbort.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

using osstest::Holder;
using osstest::WaitUntil;

using osstest::RawMonotonicMs;

// SetUp leaves one diagnosed mutex, created and unlocked. Diagnosed mutexes are linked into the
// global _pMutexList, so each test destroys m_Mutex before it ends; otherwise the list would keep
// a pointer into a fixture that no longer exists.
class OSSMutexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, m_Log.StartCode());
        ASSERT_EQ(0u, OSS_LinuxMutexCreate(&m_Mutex, "/src/LIB/Messaging/Sender.cpp:31"));
    }
    // Crash-log mode is global and turns locking into a no-op, so it must not leak into the next
    // test when an ASSERT ends this one early.
    void TearDown() override { OSS_SetCrashLogMode(false); }

    // Locking and unlocking are handed over together because both have to run on the holder's
    // thread: an unlock from any other thread is refused with OSS_MUTEX_NOT_OWNER.
    Holder HoldElsewhere()
    {
        return Holder([this] { OSS_MutexLock(&m_Mutex); }, [this] { OSS_MutexUnlock(&m_Mutex); });
    }

    osstest::StartedOSS m_Log;
    MutexNode m_Mutex;
};

TEST_F(OSSMutexTest, RecursiveCountsAndOwner)
{
    EXPECT_EQ(OSS_KIND_MUTEX, m_Mutex.m_Kind);
    EXPECT_STREQ("Sender.cpp:31", m_Mutex.m_pName);
    // The owner is recorded as the kernel thread id from gettid, not as the pthread_self value
    // that OSS_Print shows.
    const uint32_t self = static_cast<uint32_t>(gettid());
    std::vector<uint32_t> counts, owners;
    EXPECT_EQ(0u, OSS_MutexLock(&m_Mutex));
    // A try-lock by the owner succeeds and nests, so the count is 2 and two unlocks are needed.
    // The owner stays set until the second one brings the count to 0.
    EXPECT_EQ(0u, OSS_MutexTryLock(&m_Mutex));
    counts.push_back(OSS_MutexGetCount(&m_Mutex));
    owners.push_back(OSS_MutexGetOwner(&m_Mutex));
    EXPECT_EQ(0u, OSS_MutexUnlock(&m_Mutex));
    counts.push_back(OSS_MutexGetCount(&m_Mutex));
    owners.push_back(OSS_MutexGetOwner(&m_Mutex));
    EXPECT_EQ(0u, OSS_MutexUnlock(&m_Mutex));
    counts.push_back(OSS_MutexGetCount(&m_Mutex));
    owners.push_back(OSS_MutexGetOwner(&m_Mutex));
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 0}), counts);
    EXPECT_EQ((std::vector<uint32_t>{self, self, 0}), owners);
    EXPECT_EQ(OSS_MUTEX_NOT_OWNER, OSS_MutexUnlock(&m_Mutex)) << "unlocked already";
    // A null record gives 0, the same answer as an unlocked mutex.
    EXPECT_EQ(0u, OSS_MutexGetOwner(nullptr));
    EXPECT_EQ(0u, OSS_MutexGetCount(nullptr));
    EXPECT_EQ(0u, OSS_MutexDestroy(&m_Mutex));
}

TEST_F(OSSMutexTest, AnotherThreadsMutex)
{
    Holder holder = HoldElsewhere();
    EXPECT_EQ(static_cast<uint32_t>(holder.Tid()), OSS_MutexGetOwner(&m_Mutex));
    EXPECT_EQ(OSS_MUTEX_NOT_OWNER, OSS_MutexUnlock(&m_Mutex));
    EXPECT_EQ(OSS_MUTEX_BUSY, OSS_MutexTryLock(&m_Mutex));
    const int64_t before = RawMonotonicMs();
    EXPECT_EQ(OSS_MUTEX_BUSY, OSS_MutexTimedLock(&m_Mutex, 100));
    EXPECT_GE(RawMonotonicMs() - before, 100);

    // While a crash report is written, diagnosed mutexes do not lock at all.
    OSS_SetCrashLogMode(true);
    EXPECT_EQ(0u, OSS_MutexLock(&m_Mutex));
    EXPECT_EQ(0u, OSS_MutexTryLock(&m_Mutex));
    EXPECT_EQ(0u, OSS_MutexTimedLock(&m_Mutex, 60000));
    // This thread does not own the mutex, yet the unlock reports success, unlike the same call
    // before the mode was switched on.
    EXPECT_EQ(0u, OSS_MutexUnlock(&m_Mutex));
    // The mode must be off before the holder releases: its unlock would otherwise do nothing
    // either, and the timed lock below would find the mutex still held.
    OSS_SetCrashLogMode(false);

    holder.Release();
    EXPECT_EQ(0u, OSS_MutexTimedLock(&m_Mutex, 100));
    EXPECT_EQ(0u, OSS_MutexUnlock(&m_Mutex));
    EXPECT_EQ(0u, OSS_MutexDestroy(&m_Mutex));
}

TEST_F(OSSMutexTest, DestroyWaitsForTheHolder)
{
    Holder holder = HoldElsewhere();
    // The marker stands for "destroy has not returned yet", since a successful destroy stores 0.
    std::atomic<uint32_t> destroyed{0xFFFFFFFF};
    std::thread destroyer([this, &destroyed] { destroyed = OSS_MutexDestroy(&m_Mutex); });
    char waiting[160];
    std::snprintf(waiting, sizeof(waiting), "OSS_MutexDestroy: MUTEX \"Sender.cpp:31\" (0x%p) locked by thread %d ... waiting.",
                  static_cast<void*>(&m_Mutex), holder.Tid());
    // Waiting for this log line proves that destroy has reached its wait. Only then do the checks
    // that it has not returned, and that the record is still a mutex, carry any weight.
    ASSERT_TRUE(osstest::LogCapture::WaitForLine(waiting));
    EXPECT_EQ(0xFFFFFFFF, destroyed.load());
    EXPECT_EQ(OSS_KIND_MUTEX, m_Mutex.m_Kind);
    holder.Release();
    destroyer.join();
    EXPECT_EQ(0u, destroyed.load());
    EXPECT_TRUE(osstest::LogCapture::Contains("(OSS_MutexDestroy): OSS_MutexDestroy: MUTEX \"Sender.cpp:31\""));
    EXPECT_TRUE(osstest::LogCapture::Contains("freed ... now locked by us (errno = 0)."));
    EXPECT_EQ(OSS_KIND_NONE, m_Mutex.m_Kind);
    EXPECT_EQ(nullptr, m_Mutex.m_pName);
    EXPECT_EQ(nullptr, _pMutexList);
}

TEST_F(OSSMutexTest, DestroyingItsOwnHeldMutexReportsBusy)
{
    EXPECT_EQ(0u, OSS_MutexLock(&m_Mutex));
    // Waiting for the holder would never end here, as the holder is the caller itself. Destroy
    // logs the problem and returns busy, but still takes the record off the list and sets its kind
    // to none.
    EXPECT_EQ(OSS_MUTEX_BUSY, OSS_MutexDestroy(&m_Mutex));
    char line[160];
    std::snprintf(line, sizeof(line), "2 [FATAL] OSSMutex.cpp:");
    EXPECT_TRUE(osstest::LogCapture::Contains(line));
    EXPECT_TRUE(osstest::LogCapture::Contains("still locked by thread " + std::to_string(gettid()) + "."));
    EXPECT_EQ(OSS_KIND_NONE, m_Mutex.m_Kind);
    EXPECT_EQ(nullptr, _pMutexList);
    // This thread still holds the inner lock, while the record no longer counts as a mutex for the
    // layer, so the lock is released through pthread directly.
    pthread_mutex_unlock(&m_Mutex.m_Lock);
}

TEST_F(OSSMutexTest, ListNewestFirst)
{
    MutexNode second, third, plain;
    ASSERT_EQ(0u, OSS_LinuxMutexCreate(&second, "second"));
    ASSERT_EQ(0u, OSS_LinuxMutexCreate(&third, "third"));
    ASSERT_EQ(0u, OSS_LinuxMutexNoDiagsCreate(&plain, "plain"));
    // Walks the list from its head and also checks each back link, so a removal that repaired only
    // the forward pointers would fail here.
    auto names = [] {
        std::vector<std::string> listed;
        for (MutexNode* mutex = _pMutexList; mutex != nullptr; mutex = mutex->m_pNext)
        {
            listed.push_back(mutex->m_pName);
            EXPECT_TRUE(mutex->m_pNext == nullptr || mutex->m_pNext->m_pPrevious == mutex);
        }
        return listed;
    };
    // "plain" is absent because mutexes without diagnostics are not put on the list. Destroying
    // "second" next tests removal from the middle.
    EXPECT_EQ((std::vector<std::string>{"third", "second", "Sender.cpp:31"}), names());
    EXPECT_EQ(0u, OSS_MutexDestroy(&second));
    EXPECT_EQ((std::vector<std::string>{"third", "Sender.cpp:31"}), names());

    // Created again while listed, with the fatal stop already used: refused.
    eCrash_assert("earlier", "here.cpp", 1);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(OSS_FAILURE, OSS_LinuxMutexCreate(&third, "third again"));
    EXPECT_NE(std::string::npos, capture.Stop().find("TslAbort: OSS Mutex created twice! (-1) at "));
    // The refused create must leave the links alone; putting a listed record in again at the head
    // could make the list loop or lose entries.
    EXPECT_EQ((std::vector<std::string>{"third", "Sender.cpp:31"}), names());

    EXPECT_EQ(0u, OSS_MutexDestroy(&third));
    EXPECT_EQ(0u, OSS_MutexDestroy(&m_Mutex));
    EXPECT_EQ(0u, OSS_MutexNoDiagsDestroy(&plain));
    EXPECT_EQ(nullptr, _pMutexList);
}

TEST_F(OSSMutexTest, WithoutDiagnostics)
{
    MutexNode plain;
    EXPECT_EQ(OSS_MISSING_ARGUMENT, OSS_LinuxMutexNoDiagsCreate(nullptr, "x"));
    ASSERT_EQ(0u, OSS_LinuxMutexNoDiagsCreate(&plain, "a/plain"));
    EXPECT_EQ(OSS_KIND_MUTEX_NODIAGS, plain.m_Kind);
    EXPECT_STREQ("plain", plain.m_pName);
    struct Row
    {
        const char* Name;
        uint32_t Lock, Unlock, Destroy;
        MutexNode* Record;
    };
    // These functions accept only records of kind OSS_KIND_MUTEX_NODIAGS. A diagnosed mutex is
    // turned down as invalid, without being locked or destroyed.
    const std::vector<Row> rows = {
        {"null record", OSS_MISSING_ARGUMENT, OSS_MISSING_ARGUMENT, OSS_MISSING_ARGUMENT, nullptr},
        {"a diagnosed record", OSS_MUTEX_INVALID, OSS_MUTEX_INVALID, OSS_MUTEX_INVALID, &m_Mutex},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Lock, OSS_MutexNoDiagsLock(row.Record));
        EXPECT_EQ(row.Unlock, OSS_MutexNoDiagsUnlock(row.Record));
        EXPECT_EQ(row.Destroy, OSS_MutexNoDiagsDestroy(row.Record));
    }
    EXPECT_EQ(0u, OSS_MutexNoDiagsLock(&plain));
    EXPECT_EQ(0u, OSS_MutexNoDiagsLock(&plain));
    EXPECT_EQ(2u, OSS_MutexGetCount(&plain));
    std::atomic<uint32_t> foreign{0};
    // The thread is joined at once, so the result is in before it is checked. The refused unlock
    // leaves the count at 2, and the owner's two unlocks below still succeed.
    std::thread([&plain, &foreign] { foreign = OSS_MutexNoDiagsUnlock(&plain); }).join();
    EXPECT_EQ(OSS_MUTEX_NOT_OWNER, foreign.load());
    EXPECT_EQ(0u, OSS_MutexNoDiagsUnlock(&plain));
    EXPECT_EQ(0u, OSS_MutexNoDiagsUnlock(&plain));
    EXPECT_EQ(0u, OSS_MutexNoDiagsDestroy(&plain));
    EXPECT_EQ(OSS_KIND_NONE, plain.m_Kind);
    // Destroy reset the kind, so a later lock is refused instead of touching a destroyed pthread
    // mutex.
    EXPECT_EQ(OSS_MUTEX_INVALID, OSS_MutexNoDiagsLock(&plain));
    EXPECT_EQ(0u, OSS_MutexDestroy(&m_Mutex));
}

TEST_F(OSSMutexTest, ABlockedTaskNamesTheMutex)
{
    // Locked before the task exists, so the task is certain to block on its first call.
    EXPECT_EQ(0u, OSS_MutexLock(&m_Mutex));
    TaskNode task;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(
                      [](void* Mutex) {
                          OSS_MutexLock(static_cast<MutexNode*>(Mutex));
                          OSS_MutexUnlock(static_cast<MutexNode*>(Mutex));
                      },
                      &m_Mutex, 0, 4, &task, "blocked"));
    // The mutex is released only after the task's record names it. Unlocking earlier could let the
    // task through without the pointer ever being seen.
    ASSERT_TRUE(WaitUntil([&task, this] { return __atomic_load_n(&task.m_pWaitingOn, __ATOMIC_ACQUIRE) == &m_Mutex; }));
    EXPECT_EQ(0u, OSS_MutexUnlock(&m_Mutex));
    // The record is a local and the task uses the mutex, so the task must have ended before either
    // goes away.
    EXPECT_EQ(0u, OSS_TaskJoin(&task));
    EXPECT_EQ(0u, OSS_MutexDestroy(&m_Mutex));
}

}
