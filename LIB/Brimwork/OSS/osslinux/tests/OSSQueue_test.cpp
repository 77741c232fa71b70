// OSS message queues with real senders and receivers on other threads,
// and on the timer task.

#include "OSSQueue.h"
#include "OSSTask.h"
#include "OSSTestSupport.h"
#include "OSSTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{

using osstest::WaitUntil;
using osstest::Waiters;

// A message of the 8-byte queues below: a number and its complement, so a
// torn or misplaced copy shows.
struct Message
{
    uint32_t Number;
    uint32_t Check;
};

// The complement ties the two halves together: Numbered(1) has Check 0xFFFFFFFE. A message mixed
// from two sends, or read from the wrong offset, no longer satisfies Check == ~Number.
Message Numbered(uint32_t Number)
{
    return Message{Number, ~Number};
}

// Blocks until Receivers and Senders threads wait inside Queue.
bool WaitForWaiting(QueueNode* Queue, unsigned Receivers, unsigned Senders)
{
    return WaitUntil([=] {
        // Both counters are read under one hold of the queue's lock, so they describe the same
        // moment. Tests call this before they act, to be sure that the other threads really are
        // blocked.
        pthread_mutex_lock(&Queue->m_Lock);
        const bool there = Queue->m_WaitingReceivers == Receivers && Queue->m_WaitingSenders == Senders;
        pthread_mutex_unlock(&Queue->m_Lock);
        return there;
    });
}

uint32_t SizeOf(QueueNode* Queue)
{
    // Starts from an impossible size, so a call that reports success without writing the count
    // cannot pass for an empty queue.
    uint32_t count = 0xFFFFFFFF;
    EXPECT_EQ(0u, OSS_MsgQSize(Queue, &count));
    return count;
}

class OSSQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Oss.StartCode()); }
    // Destroys the queue that a test leaves behind. Tests that destroy it themselves leave the
    // kind at none, and it is not destroyed twice.
    void TearDown() override
    {
        if (m_Queue.m_Kind == OSS_KIND_QUEUE)
        {
            EXPECT_EQ(0u, OSS_MsgQDestroy(&m_Queue));
        }
    }

    osstest::StartedOSS m_Oss;
    QueueNode m_Queue;
};

TEST_F(OSSQueueTest, CreationChecksItsArguments)
{
    struct Row
    {
        uint32_t Capacity;
        uint32_t MessageSize;
        uint32_t Result;
    };
    // Accepted sizes are non-zero multiples of 4, and 252 is the largest of these that fits in one
    // byte. A size of 6 fails for not being a multiple of 4, and a capacity of 0 is refused too.
    const std::vector<Row> rows = {
        {2, 4, 0},           {1, 8, 0},   {3, 252, 0},         {2, 0, OSS_MISSING_ARGUMENT},
        {0, 4, OSS_MISSING_ARGUMENT},     {2, 6, OSS_MISSING_ARGUMENT},
        // The size is kept in one byte: 256 would be stored as 0.
        {2, 256, OSS_MISSING_ARGUMENT},   {2, 1024, OSS_MISSING_ARGUMENT},
        // A ring of 4 x 2^32 bytes does not fit the 32-bit offsets.
        {0xFFFFFFFF, 4, OSS_FAILURE},
    };
    for (const Row& row : rows)
    {
        // The record is filled with rubbish first. Creation must not depend on zeroed memory, and
        // a refused creation must itself set the kind to none rather than leave it as it was.
        std::memset(&m_Queue, 0x5A, sizeof(m_Queue));
        EXPECT_EQ(row.Result, OSS_LinuxMsgQCreate(row.Capacity, row.MessageSize, &m_Queue, "/src/Zentropd/Relay.cpp:12"))
            << row.Capacity << " x " << row.MessageSize;
        if (row.Result != 0)
        {
            EXPECT_EQ(OSS_KIND_NONE, m_Queue.m_Kind) << row.Capacity << " x " << row.MessageSize;
            continue;
        }
        EXPECT_EQ(OSS_KIND_QUEUE, m_Queue.m_Kind);
        EXPECT_STREQ("Relay.cpp:12", m_Queue.m_pName);
        EXPECT_EQ(row.MessageSize, m_Queue.m_MessageSize);
        // The ring has one slot more than the capacity: 3 messages of 252 bytes take 252 x 4 =
        // 1008 bytes.
        EXPECT_EQ(row.MessageSize * (row.Capacity + 1), m_Queue.m_BufferSize);
        EXPECT_EQ(0u, SizeOf(&m_Queue));
        EXPECT_EQ(0u, OSS_MsgQDestroy(&m_Queue));
        EXPECT_EQ(OSS_KIND_NONE, m_Queue.m_Kind);
        EXPECT_EQ(nullptr, m_Queue.m_pBuffer);
    }
    EXPECT_EQ(OSS_MISSING_ARGUMENT, OSS_LinuxMsgQCreate(2, 4, nullptr, "q"));
}

TEST_F(OSSQueueTest, ArgumentsAndKindAreChecked)
{
    Message message = Numbered(1);
    uint32_t count = 0;
    // Only the kind of this record is set and its lock is never initialised, so the queue
    // functions have to look at the kind before they use anything else in it.
    QueueNode notAQueue;
    std::memset(&notAQueue, 0, sizeof(notAQueue));
    notAQueue.m_Kind = OSS_KIND_EVENT;
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(2, sizeof(Message), &m_Queue, "q"));
    struct Row
    {
        const char* What;
        uint32_t Result;
        uint32_t Expected;
    };
    // The calls run while the table is being built, in the order written; the loop below only
    // compares the stored results. The shutdown and destroy rows use null or the wrong kind, so
    // m_Queue stays usable.
    const std::vector<Row> rows = {
        {"send, null queue", OSS_MsgQSend(nullptr, &message, OSS_QUEUE_NO_WAIT), OSS_MISSING_ARGUMENT},
        {"send, null message", OSS_MsgQSend(&m_Queue, nullptr, OSS_QUEUE_NO_WAIT), OSS_MISSING_ARGUMENT},
        {"receive, null queue", OSS_MsgQReceive(nullptr, &message, OSS_QUEUE_NO_WAIT), OSS_MISSING_ARGUMENT},
        {"receive, null buffer", OSS_MsgQReceive(&m_Queue, nullptr, OSS_QUEUE_NO_WAIT), OSS_MISSING_ARGUMENT},
        {"timed receive, null buffer", OSS_MsgQTimedReceive(&m_Queue, nullptr, 10), OSS_MISSING_ARGUMENT},
        {"size, null count", OSS_MsgQSize(&m_Queue, nullptr), OSS_MISSING_ARGUMENT},
        {"size, null queue", OSS_MsgQSize(nullptr, &count), OSS_MISSING_ARGUMENT},
        {"shutdown, null", OSS_MsgQShutdown(nullptr), OSS_MISSING_ARGUMENT},
        {"destroy, null", OSS_MsgQDestroy(nullptr), OSS_MISSING_ARGUMENT},
        {"send, not a queue", OSS_MsgQSend(&notAQueue, &message, OSS_QUEUE_NO_WAIT), OSS_QUEUE_INVALID},
        {"receive, not a queue", OSS_MsgQReceive(&notAQueue, &message, OSS_QUEUE_NO_WAIT), OSS_QUEUE_INVALID},
        {"timed, not a queue", OSS_MsgQTimedReceive(&notAQueue, &message, 10), OSS_QUEUE_INVALID},
        {"size, not a queue", OSS_MsgQSize(&notAQueue, &count), OSS_QUEUE_INVALID},
        {"shutdown, not a queue", OSS_MsgQShutdown(&notAQueue), OSS_QUEUE_INVALID},
        {"destroy, not a queue", OSS_MsgQDestroy(&notAQueue), OSS_QUEUE_INVALID},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.Expected, row.Result) << row.What;
    }
    EXPECT_EQ(OSS_KIND_EVENT, notAQueue.m_Kind) << "a record of another kind is left alone";
    // The refused sends must not have put anything in the real queue.
    EXPECT_EQ(0u, SizeOf(&m_Queue));
}

TEST_F(OSSQueueTest, FullAndEmptyWithoutWaiting)
{
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(2, sizeof(Message), &m_Queue, "q"));
    Message out = Numbered(0);
    EXPECT_EQ(OSS_QUEUE_EMPTY, OSS_MsgQReceive(&m_Queue, &out, OSS_QUEUE_NO_WAIT));
    const Message first = Numbered(10), second = Numbered(20), third = Numbered(30);
    EXPECT_EQ(0u, OSS_MsgQSend(&m_Queue, &first, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(0u, OSS_MsgQSend(&m_Queue, &second, OSS_QUEUE_NO_WAIT));
    // Capacity 2 means two messages can be stored; the ring's third slot is not available to
    // senders.
    EXPECT_EQ(OSS_QUEUE_FULL, OSS_MsgQSend(&m_Queue, &third, OSS_QUEUE_NO_WAIT));
    // Any flag other than 1 means no waiting.
    EXPECT_EQ(OSS_QUEUE_FULL, OSS_MsgQSend(&m_Queue, &third, 2));
    EXPECT_EQ(2u, SizeOf(&m_Queue));
    ASSERT_EQ(0u, OSS_MsgQReceive(&m_Queue, &out, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(10u, out.Number);
    // Receiving treats its flag the same way: 7 is not the waiting flag, but a message is there
    // and is taken.
    ASSERT_EQ(0u, OSS_MsgQReceive(&m_Queue, &out, 7));
    EXPECT_EQ(20u, out.Number);
    EXPECT_EQ(OSS_QUEUE_EMPTY, OSS_MsgQReceive(&m_Queue, &out, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(0u, SizeOf(&m_Queue));
}

TEST_F(OSSQueueTest, OrderIsKeptAcrossManyWraps)
{
    const uint32_t capacity = 5;
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(capacity, sizeof(Message), &m_Queue, "q"));
    uint32_t sent = 0, received = 0;
    // Fill levels that move the offsets round the 6-slot ring at every phase.
    const std::vector<uint32_t> bursts = {1, 5, 3, 2, 4, 5, 1, 1, 3};
    for (int round = 0; round < 120; ++round)
    {
        // The nine bursts add up to 25 messages, so 120 rounds send 13 x 25 + 1 + 5 + 3 = 334.
        // Each round empties the queue, and no burst exceeds the capacity of 5, so the non-waiting
        // sends do not meet a full queue.
        const uint32_t burst = bursts[round % bursts.size()];
        for (uint32_t i = 0; i < burst; ++i)
        {
            const Message message = Numbered(sent++);
            ASSERT_EQ(0u, OSS_MsgQSend(&m_Queue, &message, OSS_QUEUE_NO_WAIT)) << "round " << round;
        }
        ASSERT_EQ(sent - received, SizeOf(&m_Queue)) << "round " << round;
        while (received < sent)
        {
            Message message = Numbered(0);
            ASSERT_EQ(0u, OSS_MsgQReceive(&m_Queue, &message, OSS_QUEUE_NO_WAIT));
            ASSERT_EQ(received, message.Number) << "round " << round;
            ASSERT_EQ(~received, message.Check);
            ++received;
            // The size is also checked part-way through emptying, where the read offset may lie on
            // either side of the write offset, depending on whether the messages wrap round the
            // end of the ring.
            if (received % 2 == 0 && received < sent)
            {
                ASSERT_EQ(sent - received, SizeOf(&m_Queue));
            }
        }
    }
    // 334 messages against a bound of 40 x 6 = 240 slots: the offsets went round the ring more
    // than forty times.
    EXPECT_GT(sent, 40 * (capacity + 1)) << "the offsets wrapped many times";
}

TEST_F(OSSQueueTest, ABlockedReceiverGetsALaterSend)
{
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(2, sizeof(Message), &m_Queue, "q"));
    Message got = Numbered(0);
    std::atomic<void*> waitingOn{nullptr};
    Waiters receiver(1, [this, &got, &waitingOn] {
        // As an OSS task, the wait is named in the task's record.
        TaskNode self;
        std::memset(&self, 0, sizeof(self));
        // Ties the record to this thread, so that the receive below can note in it what the thread
        // waits for. The exit function is its counterpart and must run before the record goes out
        // of scope.
        OSSInternal_TaskEntryFunction(&self);
        // The receiving thread is about to block and cannot look at its own record, so a second
        // thread watches it and passes the pointer out.
        std::thread watcher([&self, &waitingOn] {
            WaitUntil([&self] { return __atomic_load_n(&self.m_pWaitingOn, __ATOMIC_ACQUIRE) != nullptr; });
            waitingOn = __atomic_load_n(&self.m_pWaitingOn, __ATOMIC_ACQUIRE);
        });
        const uint32_t result = OSS_MsgQReceive(&m_Queue, &got, OSS_QUEUE_WAIT);
        // The watcher reads a record on this thread's stack, so it has to finish before the lambda
        // returns.
        watcher.join();
        OSSInternal_TaskExitFunction(&self);
        return result;
    });
    ASSERT_TRUE(WaitForWaiting(&m_Queue, 1, 0));
    // Sending earlier could end the wait before the watcher had seen the pointer, and the watcher
    // would then wait for a value that is already gone.
    ASSERT_TRUE(WaitUntil([&waitingOn] { return waitingOn.load() != nullptr; }));
    EXPECT_EQ(&m_Queue, waitingOn.load());
    const Message message = Numbered(77);
    EXPECT_EQ(0u, OSS_MsgQSend(&m_Queue, &message, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(std::vector<uint32_t>{0}, receiver.Results());
    EXPECT_EQ(77u, got.Number);
    EXPECT_EQ(~77u, got.Check);
    EXPECT_EQ(0u, SizeOf(&m_Queue));
    // A receiver that has been served must take itself off the count, because destroy relies on
    // waiters having left.
    EXPECT_EQ(0u, m_Queue.m_WaitingReceivers);
}

TEST_F(OSSQueueTest, ABlockedSenderGetsRoomFromAReceive)
{
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(1, sizeof(Message), &m_Queue, "q"));
    const Message first = Numbered(1), second = Numbered(2);
    ASSERT_EQ(0u, OSS_MsgQSend(&m_Queue, &first, OSS_QUEUE_NO_WAIT));
    Waiters sender(1, [this, &second] { return OSS_MsgQSend(&m_Queue, &second, OSS_QUEUE_WAIT); });
    // With capacity 1 the first message fills the queue, so the second send has to wait for room.
    ASSERT_TRUE(WaitForWaiting(&m_Queue, 0, 1));
    Message out = Numbered(0);
    // The receive returns the older message, 1, and frees the slot the sender waits for. Message 2
    // goes in only afterwards, so the order is kept.
    ASSERT_EQ(0u, OSS_MsgQReceive(&m_Queue, &out, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(1u, out.Number);
    EXPECT_EQ(std::vector<uint32_t>{0}, sender.Results());
    ASSERT_EQ(0u, OSS_MsgQReceive(&m_Queue, &out, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(2u, out.Number);
}

TEST_F(OSSQueueTest, TimedReceive)
{
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(2, sizeof(Message), &m_Queue, "q"));
    Message out = Numbered(0);
    EXPECT_EQ(OSS_QUEUE_EMPTY, OSS_MsgQTimedReceive(&m_Queue, &out, 0));
    // Running out of time is reported as an empty queue; there is no separate time-out code for a
    // timed receive.
    EXPECT_EQ(OSS_QUEUE_EMPTY, OSS_MsgQTimedReceive(&m_Queue, &out, 30));

    // A message already there is taken at once; one sent while waiting too.
    const Message first = Numbered(5);
    ASSERT_EQ(0u, OSS_MsgQSend(&m_Queue, &first, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(0u, OSS_MsgQTimedReceive(&m_Queue, &out, 0));
    EXPECT_EQ(5u, out.Number);
    // The limit of a minute is far longer than the test should need, so a result of 0 shows that
    // the send, not the clock, ended the wait.
    Waiters receiver(1, [this, &out] { return OSS_MsgQTimedReceive(&m_Queue, &out, 60000); });
    ASSERT_TRUE(WaitForWaiting(&m_Queue, 1, 0));
    const Message second = Numbered(6);
    ASSERT_EQ(0u, OSS_MsgQSend(&m_Queue, &second, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(std::vector<uint32_t>{0}, receiver.Results());
    EXPECT_EQ(6u, out.Number);
}

TEST_F(OSSQueueTest, ShutdownReleasesEveryWaiterForGood)
{
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(1, sizeof(Message), &m_Queue, "q"));
    // Receivers block only on an empty queue and senders only on a full one, so two queues are
    // needed to have both kinds waiting at the same time.
    QueueNode full;
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(1, sizeof(Message), &full, "full"));
    const Message message = Numbered(3);
    ASSERT_EQ(0u, OSS_MsgQSend(&full, &message, OSS_QUEUE_NO_WAIT));
    Message out[3];
    Waiters receivers(3, [this, &out] {
        static std::atomic<int> next{0};
        const int mine = next++;
        // Even numbers take the untimed receive and odd ones the timed receive, so one shutdown is
        // tried against both ways of waiting. The number also gives each thread a buffer of its
        // own.
        return mine % 2 == 0 ? OSS_MsgQReceive(&m_Queue, &out[mine], OSS_QUEUE_WAIT)
                             : OSS_MsgQTimedReceive(&m_Queue, &out[mine], 60000);
    });
    Waiters senders(2, [&full, &message] { return OSS_MsgQSend(&full, &message, OSS_QUEUE_WAIT); });
    ASSERT_TRUE(WaitForWaiting(&m_Queue, 3, 0));
    ASSERT_TRUE(WaitForWaiting(&full, 0, 2));

    EXPECT_EQ(0u, OSS_MsgQShutdown(&m_Queue));
    EXPECT_EQ(0u, OSS_MsgQShutdown(&full));
    EXPECT_EQ((std::vector<uint32_t>(3, OSS_SHUT_DOWN)), receivers.Results());
    EXPECT_EQ((std::vector<uint32_t>(2, OSS_SHUT_DOWN)), senders.Results());

    Message in = Numbered(9);
    // m_Queue is empty and has room, and "full" still holds a message, yet both calls are refused:
    // shutdown is checked before the fill level.
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_MsgQSend(&m_Queue, &in, OSS_QUEUE_NO_WAIT));
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_MsgQReceive(&full, &in, OSS_QUEUE_NO_WAIT)) << "queued messages are not handed out";
    EXPECT_EQ(OSS_SHUT_DOWN, OSS_MsgQTimedReceive(&full, &in, 10));
    // This queue is a local that TearDown does not know, so it is destroyed here. Destroying works
    // after a shutdown.
    EXPECT_EQ(0u, OSS_MsgQDestroy(&full));
    EXPECT_EQ(OSS_KIND_NONE, full.m_Kind);
}

TEST_F(OSSQueueTest, DestroyWaitsForReleasedWaitersToLeave)
{
    // Whether a released waiter is still on its way out when destroy runs is a matter of timing,
    // so the race is tried twenty times. The same record is reused, and a straggler would disturb
    // the queue of the next round.
    for (int round = 0; round < 20; ++round)
    {
        ASSERT_EQ(0u, OSS_LinuxMsgQCreate(2, sizeof(Message), &m_Queue, "q"));
        Message out[4];
        Waiters receivers(4, [this, &out] {
            static std::atomic<int> next{0};
            // The counter runs on across rounds, but four consecutive numbers modulo 4 are always
            // four different slots, so no two receivers of a round share a buffer.
            return OSS_MsgQReceive(&m_Queue, &out[next++ % 4], OSS_QUEUE_WAIT);
        });
        ASSERT_TRUE(WaitForWaiting(&m_Queue, 4, 0));
        // No shutdown comes first: destroy itself releases the waiters, which therefore report
        // OSS_SHUT_DOWN.
        EXPECT_EQ(0u, OSS_MsgQDestroy(&m_Queue)) << "round " << round;
        EXPECT_EQ((std::vector<uint32_t>(4, OSS_SHUT_DOWN)), receivers.Results());
    }
}

TEST_F(OSSQueueTest, ManySendersAndReceiversLoseAndRepeatNothing)
{
    // Three slots for 6000 messages from three senders make it likely that both sides block often,
    // which is where a lost wake-up would show.
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(3, sizeof(Message), &m_Queue, "q"));
    const uint32_t perSender = 2000;
    const uint32_t senders = 3;
    std::mutex lock;
    // A multiset keeps repeated numbers, so a message delivered twice makes it larger than the set
    // built from it at the end.
    std::multiset<uint32_t> seen;
    Waiters receiving(3, [&] {
        for (;;)
        {
            Message message = Numbered(0);
            const uint32_t result = OSS_MsgQReceive(&m_Queue, &message, OSS_QUEUE_WAIT);
            if (result != 0)
            {
                // The receivers have no count to stop at. They leave through the shutdown result,
                // which is why the test must shut the queue down before it collects theirs.
                return result;
            }
            if (message.Check != ~message.Number)
            {
                // A damaged message ends the thread with a marker result, which then shows up in
                // the comparison of the receivers' results.
                return 0xBADu;
            }
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(message.Number);
        }
    });
    Waiters sending(senders, [&] {
        static std::atomic<uint32_t> nextSender{0};
        // Each sender takes its own block of numbers: 0 to 1999, 2000 to 3999 and 4000 to 5999. No
        // number is sent twice, so a repeat can only come from the queue.
        const uint32_t base = nextSender++ * perSender;
        for (uint32_t i = 0; i < perSender; ++i)
        {
            const Message message = Numbered(base + i);
            const uint32_t result = OSS_MsgQSend(&m_Queue, &message, OSS_QUEUE_WAIT);
            if (result != 0)
            {
                return result;
            }
        }
        return 0u;
    });
    EXPECT_EQ(std::vector<uint32_t>(senders, 0), sending.Results());
    // All senders being done does not mean that everything was received. A shut-down queue hands
    // out nothing more, so shutting down before all 6000 have been seen would lose the rest.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(lock);
        return seen.size() == senders * perSender;
    }));
    EXPECT_EQ(0u, OSS_MsgQShutdown(&m_Queue));
    EXPECT_EQ(std::vector<uint32_t>(3, OSS_SHUT_DOWN), receiving.Results());
    std::set<uint32_t> distinct(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), distinct.size()) << "no message handed out twice";
    EXPECT_EQ(0u, *distinct.begin());
    // 6000 distinct numbers with smallest 0 and largest 3 x 2000 - 1 = 5999 can only be the full
    // range, each number once.
    EXPECT_EQ(senders * perSender - 1, *distinct.rbegin());
}

// What a timer callback got from the queue functions.
struct FromTimer
{
    QueueNode* Queue;
    // Written last by the callback and read first by the test. The result fields are plain, and
    // this atomic flag is what makes them visible to the test thread.
    std::atomic<bool> Done{false};
    uint32_t WaitingSend = 0;
    uint32_t PlainSend = 0;
    uint32_t TimedReceive = 0;
    uint32_t WaitingReceive = 0;
    uint32_t PlainReceive = 0;
    Message Received = Numbered(0);
};

// The order of the calls matters. The waiting send is refused and stores nothing, so the plain
// send leaves exactly one message; the next two receives are refused with that message still
// queued, and the last one takes it.
void UseQueueFromTimer(void* Parameter)
{
    FromTimer* what = static_cast<FromTimer*>(Parameter);
    const Message message = Numbered(42);
    what->WaitingSend = OSS_MsgQSend(what->Queue, &message, OSS_QUEUE_WAIT);
    what->PlainSend = OSS_MsgQSend(what->Queue, &message, OSS_QUEUE_NO_WAIT);
    // The refused receives get a separate buffer, so the 42 found in Received can only have come
    // from the final call.
    Message out = Numbered(0);
    what->TimedReceive = OSS_MsgQTimedReceive(what->Queue, &out, 0);
    what->WaitingReceive = OSS_MsgQReceive(what->Queue, &out, OSS_QUEUE_WAIT);
    what->PlainReceive = OSS_MsgQReceive(what->Queue, &what->Received, OSS_QUEUE_NO_WAIT);
    what->Done = true;
}

TEST_F(OSSQueueTest, TheTimerTaskIsNeverLetWait)
{
    ASSERT_EQ(0u, OSS_LinuxMsgQCreate(2, sizeof(Message), &m_Queue, "q"));
    FromTimer what;
    what.Queue = &m_Queue;
    OssTimer timer;
    std::memset(&timer, 0, sizeof(timer));
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&timer, "queue user"));
    ASSERT_EQ(0u, OSS_TimerStart(&timer, 0, UseQueueFromTimer, &what, 0));
    ASSERT_TRUE(WaitUntil([&what] { return what.Done.load(); }));
    EXPECT_EQ(OSS_QUEUE_WAIT_FAILED, what.WaitingSend);
    EXPECT_EQ(0u, what.PlainSend);
    // Refused although the time is 0 and a message is ready: what counts is the calling thread and
    // the kind of call, not whether the call would really have blocked.
    EXPECT_EQ(OSS_QUEUE_WAIT_FAILED, what.TimedReceive) << "a timed receive may always wait";
    EXPECT_EQ(OSS_QUEUE_WAIT_FAILED, what.WaitingReceive);
    EXPECT_EQ(0u, what.PlainReceive);
    EXPECT_EQ(42u, what.Received.Number);
    // The timer was given a pointer to the local result record, so it is destroyed while that
    // record still exists.
    EXPECT_EQ(0u, OSS_TimerDestroy(&timer));

    // The same calls from another thread wait as asked.
    const Message message = Numbered(1);
    // There is room, so the waiting flag does not block here. This call and the timed receive
    // below succeed with the arguments that were refused on the timer task.
    EXPECT_EQ(0u, OSS_MsgQSend(&m_Queue, &message, OSS_QUEUE_WAIT));
    Message out = Numbered(0);
    EXPECT_EQ(0u, OSS_MsgQTimedReceive(&m_Queue, &out, 0));
}

}
