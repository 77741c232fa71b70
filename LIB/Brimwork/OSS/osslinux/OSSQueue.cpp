#include "OSSQueue.h"

#include "OSSTimer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

// The timer task must never block: a wait asked for there is refused.
bool OnTimerTask()
{
    return OSS_GetCurrentTask() == &_TimerTask;
}


bool HasMessage(const QueueNode* Queue)
{
    return Queue->m_ReadOffset != Queue->m_WriteOffset;
}

bool HasRoom(const QueueNode* Queue)
{
    return (Queue->m_WriteOffset + Queue->m_MessageSize) % Queue->m_BufferSize != Queue->m_ReadOffset;
}

// The checks every operation starts with: 0 with the lock held, or the
// code with the lock not held.
uint32_t LockQueue(QueueNode* Queue, const void* Data)
{
    if (Queue == nullptr || Data == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    if (Queue->m_Kind != OSS_KIND_QUEUE)
    {
        return OSS_QUEUE_INVALID;
    }
    return pthread_mutex_lock(&Queue->m_Lock) == 0 ? OSS_SUCCESS : OSS_FAILURE;
}

// One side of the queue: what a sender or a receiver waits for and on.
struct Side
{
    bool Sends;                              // copies into the ring
    bool (*Ready)(const QueueNode*);
    pthread_cond_t QueueNode::*Cond;         // waited on
    pthread_cond_t QueueNode::*OtherCond;    // signalled after a transfer
    uint8_t QueueNode::*Waiting;
    uint32_t NotReadyCode;                   // without waiting, or when the time ran out
};

const Side c_Sender = {true, HasRoom, &QueueNode::m_NotFull, &QueueNode::m_NotEmpty, &QueueNode::m_WaitingSenders,
                       OSS_QUEUE_FULL};
const Side c_Receiver = {false, HasMessage, &QueueNode::m_NotEmpty, &QueueNode::m_NotFull,
                         &QueueNode::m_WaitingReceivers, OSS_QUEUE_EMPTY};

// Lock held. Waits until the side is ready, the queue is shut down, or
// *Deadline (when given) has passed: 0 ready, 776 shut down, the side's
// code when the time ran out, 1032 when the wait failed.
uint32_t WaitUntilReady(QueueNode* Queue, const Side& Who, const struct timespec* Deadline)
{
    uint32_t result = OSS_SUCCESS;
    OSSInternal_SetWaitingOn(Queue);
    ++(Queue->*Who.Waiting);
    while (!Who.Ready(Queue) && Queue->m_ShutDown == 0)
    {
        const int waited = Deadline == nullptr ? pthread_cond_wait(&(Queue->*Who.Cond), &Queue->m_Lock)
                                               : pthread_cond_timedwait(&(Queue->*Who.Cond), &Queue->m_Lock, Deadline);
        if (waited == ETIMEDOUT && Deadline != nullptr)
        {
            // Whatever arrived as the time ran out is taken.
            result = Who.Ready(Queue) ? OSS_SUCCESS : Who.NotReadyCode;
            break;
        }
        if (waited != 0)
        {
            result = OSS_QUEUE_WAIT_FAILED;
            break;
        }
    }
    --(Queue->*Who.Waiting);
    OSSInternal_SetWaitingOn(nullptr);
    if (Queue->m_ShutDown != 0)
    {
        result = OSS_SHUT_DOWN;
        if (Queue->m_WaitingReceivers == 0 && Queue->m_WaitingSenders == 0)
        {
            // A destroy may be waiting for the last waiter to leave.
            pthread_cond_broadcast(&Queue->m_NotEmpty);
        }
    }
    return result;
}

// Lock held: copies one message in or out and wakes one waiter of the
// other side.
uint32_t Move(QueueNode* Queue, const Side& Who, void* Data)
{
    if (Who.Sends)
    {
        std::memcpy(Queue->m_pBuffer + Queue->m_WriteOffset, Data, Queue->m_MessageSize);
        Queue->m_WriteOffset = (Queue->m_WriteOffset + Queue->m_MessageSize) % Queue->m_BufferSize;
    }
    else
    {
        std::memcpy(Data, Queue->m_pBuffer + Queue->m_ReadOffset, Queue->m_MessageSize);
        Queue->m_ReadOffset = (Queue->m_ReadOffset + Queue->m_MessageSize) % Queue->m_BufferSize;
    }
    return pthread_cond_signal(&(Queue->*Who.OtherCond)) == 0 ? OSS_SUCCESS : OSS_QUEUE_WAIT_FAILED;
}

// Send or receive. Timed: wait up to Ms; otherwise wait only when Wait.
uint32_t Transfer(QueueNode* Queue, void* Data, const Side& Who, bool Wait, bool Timed, uint32_t Ms)
{
    if ((Wait || Timed) && OnTimerTask())
    {
        return OSS_QUEUE_WAIT_FAILED;
    }
    uint32_t result = LockQueue(Queue, Data);
    if (result != OSS_SUCCESS)
    {
        return result;
    }
    if (Queue->m_ShutDown != 0)
    {
        return OSSInternal_UnlockKeeping(&Queue->m_Lock, OSS_SHUT_DOWN);
    }
    if (!Who.Ready(Queue))
    {
        if (Timed)
        {
            const struct timespec deadline = OSSInternal_GetTimeoutAbs(OSSInternal_ScaleMs(Ms), CLOCK_MONOTONIC);
            result = WaitUntilReady(Queue, Who, &deadline);
        }
        else
        {
            result = Wait ? WaitUntilReady(Queue, Who, nullptr) : Who.NotReadyCode;
        }
    }
    if (result == OSS_SUCCESS)
    {
        result = Move(Queue, Who, Data);
    }
    return OSSInternal_UnlockKeeping(&Queue->m_Lock, result);
}

uint32_t MapCondDestroy(int Result)
{
    if (Result == 0)
    {
        return OSS_SUCCESS;
    }
    return Result == EINVAL ? OSS_EVENT_INVALID : OSS_FAILURE;
}

}

extern "C" uint32_t OSS_LinuxMsgQCreate(uint32_t Capacity, uint32_t MessageSize, QueueNode* Queue, const char* Name)
{
    if (Queue == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    std::memset(Queue, 0, sizeof(*Queue));
    // The size is kept in one byte: larger sizes are refused, not truncated.
    if (Capacity == 0 || MessageSize == 0 || MessageSize % OSS_QUEUE_MESSAGE_ALIGN != 0 ||
        MessageSize > OSS_QUEUE_MAX_MESSAGE_SIZE)
    {
        return OSS_MISSING_ARGUMENT;
    }
    // Offsets are 32-bit: a ring that does not fit cannot be made.
    const uint64_t bufferSize = static_cast<uint64_t>(MessageSize) * (static_cast<uint64_t>(Capacity) + 1);
    if (bufferSize > UINT32_MAX)
    {
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadMutex(&Queue->m_Lock))
    {
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadCond(&Queue->m_NotEmpty))
    {
        pthread_mutex_destroy(&Queue->m_Lock);
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadCond(&Queue->m_NotFull))
    {
        pthread_cond_destroy(&Queue->m_NotEmpty);
        pthread_mutex_destroy(&Queue->m_Lock);
        return OSS_FAILURE;
    }
    Queue->m_pBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bufferSize), 1));
    if (Queue->m_pBuffer == nullptr)
    {
        pthread_cond_destroy(&Queue->m_NotFull);
        pthread_cond_destroy(&Queue->m_NotEmpty);
        pthread_mutex_destroy(&Queue->m_Lock);
        return OSS_FAILURE;
    }
    Queue->m_BufferSize = static_cast<uint32_t>(bufferSize);
    Queue->m_MessageSize = static_cast<uint8_t>(MessageSize);
    Queue->m_pName = OSSInternal_CreateName(Name);
    Queue->m_Kind = OSS_KIND_QUEUE;
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_MsgQSend(QueueNode* Queue, const void* Message, uint32_t Wait)
{
    // Only read from: the side's copy goes from Message into the ring.
    return Transfer(Queue, const_cast<void*>(Message), c_Sender, Wait == OSS_QUEUE_WAIT, false, 0);
}

extern "C" uint32_t OSS_MsgQReceive(QueueNode* Queue, void* Message, uint32_t Wait)
{
    return Transfer(Queue, Message, c_Receiver, Wait == OSS_QUEUE_WAIT, false, 0);
}

extern "C" uint32_t OSS_MsgQTimedReceive(QueueNode* Queue, void* Message, uint32_t Ms)
{
    return Transfer(Queue, Message, c_Receiver, false, true, Ms);
}

extern "C" uint32_t OSS_MsgQShutdown(QueueNode* Queue)
{
    const uint32_t locked = LockQueue(Queue, Queue);
    if (locked != OSS_SUCCESS)
    {
        return locked;
    }
    // Set under the lock, so no waiter can test it and then miss the
    // broadcast.
    __atomic_store_n(&Queue->m_ShutDown, 1u, __ATOMIC_RELEASE);
    uint32_t result = OSS_SUCCESS;
    if (pthread_cond_broadcast(&Queue->m_NotEmpty) != 0 || pthread_cond_broadcast(&Queue->m_NotFull) != 0)
    {
        result = OSS_QUEUE_WAIT_FAILED;
    }
    return OSSInternal_UnlockKeeping(&Queue->m_Lock, result);
}

extern "C" uint32_t OSS_MsgQDestroy(QueueNode* Queue)
{
    const uint32_t shut = OSS_MsgQShutdown(Queue);
    if (shut == OSS_MISSING_ARGUMENT || shut == OSS_QUEUE_INVALID)
    {
        return shut;
    }
    if (pthread_mutex_lock(&Queue->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // The conditions may be destroyed only once every released waiter has
    // left them.
    while (Queue->m_WaitingReceivers != 0 || Queue->m_WaitingSenders != 0)
    {
        pthread_cond_wait(&Queue->m_NotEmpty, &Queue->m_Lock);
    }
    const int notEmpty = pthread_cond_destroy(&Queue->m_NotEmpty);
    const int notFull = pthread_cond_destroy(&Queue->m_NotFull);
    uint32_t result = MapCondDestroy(notEmpty != 0 ? notEmpty : notFull);
    pthread_mutex_unlock(&Queue->m_Lock);
    if (pthread_mutex_destroy(&Queue->m_Lock) != 0 && result == OSS_SUCCESS)
    {
        result = OSS_FAILURE;
    }
    std::free(Queue->m_pBuffer);
    Queue->m_pBuffer = nullptr;
    Queue->m_pName = nullptr;
    Queue->m_Kind = OSS_KIND_NONE;
    return result;
}

extern "C" uint32_t OSS_MsgQSize(QueueNode* Queue, uint32_t* Count)
{
    uint32_t result = LockQueue(Queue, Count);
    if (result != OSS_SUCCESS)
    {
        return result;
    }
    uint32_t bytes = Queue->m_WriteOffset - Queue->m_ReadOffset;
    if (Queue->m_WriteOffset < Queue->m_ReadOffset)
    {
        bytes = Queue->m_WriteOffset + Queue->m_BufferSize - Queue->m_ReadOffset;
    }
    *Count = bytes / Queue->m_MessageSize;
    return OSSInternal_UnlockKeeping(&Queue->m_Lock, result);
}
