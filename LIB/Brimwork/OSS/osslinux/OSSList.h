#ifndef OSS_LIST_H
#define OSS_LIST_H

// The process-wide lists of OSS records (tasks, diagnosed mutexes,
// read/write locks): doubly linked through m_pNext / m_pPrevious, newest
// first. Callers hold the internal lock.

#include "eCrashAbort.h"

template <typename Node>
bool OSSListContains(const Node* Head, const Node* Record)
{
    for (const Node* listed = Head; listed != nullptr; listed = listed->m_pNext)
    {
        if (listed == Record)
        {
            return true;
        }
    }
    return false;
}

template <typename Node>
void OSSListPush(Node*& Head, Node* Record)
{
    Record->m_pPrevious = nullptr;
    Record->m_pNext = Head;
    if (Head != nullptr)
    {
        Head->m_pPrevious = Record;
    }
    Head = Record;
}

// Unlinks Record when it is listed; its links are cleared in any case.
// True when it was listed.
template <typename Node>
bool OSSListUnlink(Node*& Head, Node* Record)
{
    const bool listed = OSSListContains(Head, Record);
    if (listed)
    {
        if (Record->m_pPrevious != nullptr)
        {
            Record->m_pPrevious->m_pNext = Record->m_pNext;
        }
        else
        {
            Head = Record->m_pNext;
        }
        if (Record->m_pNext != nullptr)
        {
            Record->m_pNext->m_pPrevious = Record->m_pPrevious;
        }
    }
    Record->m_pNext = nullptr;
    Record->m_pPrevious = nullptr;
    return listed;
}

// A record created again while it is listed stops the process with Message
// (TslAbort, code -1, File and Line of the caller). True when it was
// listed: the fatal stop returned (a fatal text was already set) and the
// caller must leave the record and the list alone.
template <typename Node>
bool OSSListRefuseDuplicate(const Node* Head, const Node* Record, const char* Message, const char* File, int Line)
{
    if (!OSSListContains(Head, Record))
    {
        return false;
    }
    TslAbort(Message, -1, File, Line);
    return true;
}

#endif
