#ifndef OSS_QUEUE_H
#define OSS_QUEUE_H

// OSS message queues: fixed-size messages passed between threads through a
// ring buffer of copies. The record is caller-owned; its ring buffer belongs
// to the queue. A shutdown releases every waiter for good.

#include "OSSCore.h"

#include <pthread.h>
#include <stdint.h>

// Message sizes are multiples of 4 up to this (the size is kept in a byte).
const uint32_t OSS_QUEUE_MAX_MESSAGE_SIZE = 252;
const uint32_t OSS_QUEUE_MESSAGE_ALIGN = 4;

// The wait flag of send and receive: wait only when it is exactly this.
const uint32_t OSS_QUEUE_WAIT = 1;
const uint32_t OSS_QUEUE_NO_WAIT = 0;

struct QueueNode
{
    uint32_t m_Kind;               // OSS_KIND_QUEUE; 0 destroyed or failed
    pthread_mutex_t m_Lock;        // recursive; guards everything below
    pthread_cond_t m_NotEmpty;     // on CLOCK_MONOTONIC; receivers wait, every send signals
    pthread_cond_t m_NotFull;      // on CLOCK_MONOTONIC; senders wait, every receive signals
    uint8_t* m_pBuffer;            // capacity + 1 slots; one always stays free
    uint32_t m_ReadOffset;         // bytes, oldest message
    uint32_t m_WriteOffset;        // bytes, next free slot; equal to m_ReadOffset when empty
    uint32_t m_BufferSize;         // bytes, message size x (capacity + 1)
    uint8_t m_MessageSize;         // bytes per message
    uint8_t m_WaitingReceivers;    // blocked now
    uint8_t m_WaitingSenders;      // blocked now
    const char* m_pName;           // into the creation name, after its last '/'
    uint32_t m_ShutDown;           // 1 after a shutdown
};

extern "C" {

uint32_t OSS_LinuxMsgQCreate(uint32_t Capacity, uint32_t MessageSize, QueueNode* Queue, const char* Name);
uint32_t OSS_MsgQSend(QueueNode* Queue, const void* Message, uint32_t Wait);
uint32_t OSS_MsgQReceive(QueueNode* Queue, void* Message, uint32_t Wait);
// Waits up to Ms (times the slow-motion ratio) for a message.
uint32_t OSS_MsgQTimedReceive(QueueNode* Queue, void* Message, uint32_t Ms);
uint32_t OSS_MsgQShutdown(QueueNode* Queue);
// Returns once no sender or receiver is left waiting inside the record;
// messages still queued are discarded.
uint32_t OSS_MsgQDestroy(QueueNode* Queue);
uint32_t OSS_MsgQSize(QueueNode* Queue, uint32_t* Count);

}

#endif
