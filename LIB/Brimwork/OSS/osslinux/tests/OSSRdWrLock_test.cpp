// Read/write locks with real reading and writing threads.

#include "OSSRdWrLock.h"
#include "OSSTask.h"
#include "OSSTestSupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using osstest::Holder;
using osstest::WaitUntil;

// Runs the read/write lock with real threads: readers holding off a writer, one thread nesting
// both modes, the reader table growing, and misuse codes. The fixture starts the OSS layer and
// creates m_Lock for each test. Holder threads keep the lock until released, while the test thread
// inspects the record's counters directly. Every test destroys m_Lock itself as its last use of
// the lock, once all holds are given back.
class OSSRdWrLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, m_Log.StartCode());
        // The name is given with a full path; the record keeps only "NodeStore.cpp:20", which the
        // first test checks.
        ASSERT_EQ(0u, OSS_LinuxRdWrCreate(&m_Lock, "/src/Zentropd/NodeStore.cpp:20"));
    }

    std::unique_ptr<Holder> Reader()
    {
        return std::unique_ptr<Holder>(
            new Holder([this] { OSS_RdWrReadLock(&m_Lock); }, [this] { OSS_RdWrReadUnlock(&m_Lock); }));
    }

    osstest::StartedOSS m_Log;
    RdWrLockNode m_Lock;
};

// A task that takes the write lock and gives it back.
void WriteOnce(void* Lock)
{
    OSS_RdWrWriteLock(static_cast<RdWrLockNode*>(Lock));
    OSS_RdWrWriteUnlock(static_cast<RdWrLockNode*>(Lock));
}

TEST_F(OSSRdWrLockTest, ReadersHoldOffAWriterUntilTheLastLeaves)
{
    EXPECT_EQ(OSS_KIND_RDWRLOCK, m_Lock.m_Kind);
    EXPECT_STREQ("NodeStore.cpp:20", m_Lock.m_pName);
    EXPECT_EQ(&m_Lock, _pRdWrLockList);
    std::vector<std::unique_ptr<Holder>> readers;
    for (int i = 0; i < 3; ++i)
    {
        // Holder's constructor waits until its thread has taken the lock, so exactly three readers
        // are counted after the loop.
        readers.push_back(Reader());
    }
    EXPECT_EQ(3, m_Lock.m_ReaderCount);
    TaskNode writer;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(WriteOnce, &m_Lock, 0, 4, &writer, "writer"));
    // The writer's own thread sets m_pWaitingOn, hence the atomic load here.
    auto writerWaits = [&writer, this] {
        return __atomic_load_n(&writer.m_pWaitingOn, __ATOMIC_ACQUIRE) == &m_Lock;
    };
    ASSERT_TRUE(WaitUntil(writerWaits));
    readers[0]->Release();
    readers[1]->Release();
    // Gives a writer woken too early 20 ms to get through, so that the check below would notice
    // it.
    usleep(20000);
    EXPECT_TRUE(writerWaits()) << "one reader still holds the lock";
    EXPECT_EQ(0, m_Lock.m_WriteCount);
    readers[2]->Release();
    EXPECT_EQ(0u, OSS_TaskJoin(&writer));
    EXPECT_EQ(0, m_Lock.m_ReaderCount);
    EXPECT_EQ(0, m_Lock.m_WriteCount);
    EXPECT_EQ(0u, OSS_RdWrDestroy(&m_Lock));
    EXPECT_EQ(nullptr, _pRdWrLockList);
}

TEST_F(OSSRdWrLockTest, SoleReaderUpgradesAndTheWriterReads)
{
    // One thread nests read, write, read, write. That leaves a write count of 2 but a reader count
    // of 1, because m_ReaderCount counts threads and the repeated read raises m_Count in the
    // thread's own entry to 2.
    EXPECT_EQ(0u, OSS_RdWrReadLock(&m_Lock));
    EXPECT_EQ(0u, OSS_RdWrWriteLock(&m_Lock));
    EXPECT_EQ(0u, OSS_RdWrReadLock(&m_Lock));
    EXPECT_EQ(0u, OSS_RdWrWriteLock(&m_Lock));
    EXPECT_EQ(2, m_Lock.m_WriteCount);
    EXPECT_EQ(1, m_Lock.m_ReaderCount);
    EXPECT_EQ(2, m_Lock.m_pReaders[0].m_Count);
    EXPECT_EQ(0u, OSS_RdWrWriteUnlock(&m_Lock));
    EXPECT_EQ(0u, OSS_RdWrWriteUnlock(&m_Lock));
    EXPECT_EQ(0u, OSS_RdWrReadUnlock(&m_Lock));
    EXPECT_EQ(0u, OSS_RdWrReadUnlock(&m_Lock));
    EXPECT_EQ(0, m_Lock.m_ReaderCount);
    // m_Writer is a thread id; zero means that no thread owns the lock for writing.
    EXPECT_EQ(0u, static_cast<uint64_t>(m_Lock.m_Writer));
    EXPECT_EQ(0u, OSS_RdWrDestroy(&m_Lock));
}

TEST_F(OSSRdWrLockTest, ElevenReadersGrowTheTable)
{
    EXPECT_EQ(OSS_RDWR_INITIAL_READERS, m_Lock.m_Capacity);
    std::vector<std::unique_ptr<Holder>> readers;
    // Each reader must be a separate thread, since repeated reads by one thread share a single
    // table entry.
    for (int i = 0; i < 11; ++i)
    {
        readers.push_back(Reader());
    }
    EXPECT_EQ(20u, m_Lock.m_Capacity);
    EXPECT_EQ(11, m_Lock.m_ReaderCount);
    // Destroying a Holder releases the lock and joins its thread, so the count is final when clear
    // returns.
    readers.clear();
    EXPECT_EQ(0, m_Lock.m_ReaderCount);
    EXPECT_EQ(0u, OSS_RdWrDestroy(&m_Lock));
}

TEST_F(OSSRdWrLockTest, MisuseIsReported)
{
    // Filled in by the create calls inside the two destroy rows, not here.
    RdWrLockNode other;
    struct Row
    {
        const char* Name;
        std::function<uint32_t()> Act;
        uint32_t Expected;
    };
    // The rows run in order and the last two share other: the second can create it again because
    // the first destroyed it despite the error code.
    const std::vector<Row> rows = {
        {"create without a record", [] { return OSS_LinuxRdWrCreate(nullptr, "x"); }, OSS_MISSING_ARGUMENT},
        {"read lock without a record", [] { return OSS_RdWrReadLock(nullptr); }, OSS_RDWR_MISSING},
        {"read unlock without a record", [] { return OSS_RdWrReadUnlock(nullptr); }, OSS_RDWR_MISSING},
        {"write lock without a record", [] { return OSS_RdWrWriteLock(nullptr); }, OSS_RDWR_MISSING},
        {"write unlock without a record", [] { return OSS_RdWrWriteUnlock(nullptr); }, OSS_RDWR_MISSING},
        {"read unlock by a thread that never read", [this] { return OSS_RdWrReadUnlock(&m_Lock); },
         OSS_RDWR_NOT_READ_LOCKED},
        {"write unlock of a free lock", [this] { return OSS_RdWrWriteUnlock(&m_Lock); }, OSS_RDWR_NOT_WRITE_LOCKED},
        {"destroy while read-locked",
         [&other] {
             OSS_LinuxRdWrCreate(&other, "other");
             OSS_RdWrReadLock(&other);
             return OSS_RdWrDestroy(&other);
         },
         OSS_RDWR_DESTROYED_READ_LOCKED},
        {"destroy while write-locked",
         [&other] {
             OSS_LinuxRdWrCreate(&other, "other");
             OSS_RdWrWriteLock(&other);
             return OSS_RdWrDestroy(&other);
         },
         OSS_RDWR_DESTROYED_WRITE_LOCKED},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.Expected, row.Act()) << row.Name;
    }
    EXPECT_EQ(OSS_KIND_NONE, other.m_Kind) << "destroyed all the same";
    EXPECT_EQ(nullptr, other.m_pReaders);
    // With m_Lock alone in the list, both destroys of other also unlinked it.
    EXPECT_EQ(&m_Lock, _pRdWrLockList);
    EXPECT_EQ(nullptr, m_Lock.m_pNext);

    // A write unlock by a thread that is not the writer changes nothing.
    Holder writer([this] { OSS_RdWrWriteLock(&m_Lock); }, [this] { OSS_RdWrWriteUnlock(&m_Lock); });
    // The Holder's thread owns the write lock, so this call from the test thread is refused and
    // the count stays at 1.
    EXPECT_EQ(OSS_RDWR_NOT_WRITE_LOCKED, OSS_RdWrWriteUnlock(&m_Lock));
    EXPECT_EQ(1, m_Lock.m_WriteCount);
    writer.Release();
    EXPECT_EQ(0, m_Lock.m_WriteCount);
    EXPECT_EQ(0u, OSS_RdWrDestroy(&m_Lock));
}

}
