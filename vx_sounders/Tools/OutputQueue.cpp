/*
 * Hands text from callers to one writer thread through a state block guarded by a mutex. Put
 * appends a piece or counts it as dropped, the writer takes pieces from the front and writes them
 * with the mutex released, and Flush watches the writer's progress counter. One condition variable
 * carries news both ways, to the writer and to whoever flushes. The writer holds its own reference
 * to the state, so it can go on after the queue object is destroyed.
 */
#include "OutputQueue.h"

#include "RetryIO.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace
{

// Text without a newline still counts as one line, so a drop never goes uncounted.
uint64_t LinesIn(const std::string& Text)
{
    const uint64_t newlines = static_cast<uint64_t>(std::count(Text.begin(), Text.end(), '\n'));
    return newlines > 0 ? newlines : 1;
}

}

// Before C++17 a static constexpr member used by reference, as when END_WAIT is copied into
// Flush's parameter, needs this definition to link.
constexpr std::chrono::milliseconds COutputQueue::END_WAIT;

COutputQueue::COutputQueue(int Fd, const std::string& Prefix, size_t Limit) : m_State(std::make_shared<State_T>())
{
    m_State->m_Fd = Fd;
    m_State->m_Prefix = Prefix;
    m_State->m_Limit = Limit;
    // The stop signals go to the program's own threads: the writer may wait
    // on the output for ever.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
    {
        sigaddset(&stops, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    // A new thread inherits its creator's signal mask, hence the block before this line and the
    // restore after it. The descriptor, prefix and limit are set by now and do not change later,
    // so the writer may read the prefix without the mutex.
    m_Writer = std::thread(Write, m_State);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

COutputQueue::~COutputQueue()
{
    const bool written = Flush(END_WAIT);
    {
        std::lock_guard<std::mutex> lock(m_State->m_Mutex);
        m_State->m_Closing = true;
    }
    m_State->m_Changed.notify_all();
    // After a full flush the writer has nothing left and returns on m_Closing, so join ends soon.
    // Otherwise it may be stuck in a write, and join could hang.
    if (written)
    {
        m_Writer.join();
    }
    else
    {
        m_Writer.detach();
    }
}

void COutputQueue::Put(const std::string& Text, int Fd)
{
    if (Text.empty())
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_State->m_Mutex);
        State_T& state = *m_State;
        Fd = Fd >= 0 ? Fd : state.m_Fd;
        if (std::find(state.m_Gone.begin(), state.m_Gone.end(), Fd) != state.m_Gone.end())
        {
            return;
        }
        // Subtracting from the limit, with m_Bytes capped to it, can neither wrap nor overflow.
        // With a limit of 100 and 90 bytes waiting, 10 more fit and 11 are dropped.
        if (Text.size() > state.m_Limit - std::min(state.m_Limit, state.m_Bytes))
        {
            const uint64_t lines = LinesIn(Text);
            state.m_DroppedSince += lines;
            state.m_Dropped += lines;
            return;
        }
        // The kept piece carries the count of lines dropped just before it, so the note comes out
        // at the gap, on this piece's descriptor.
        state.m_Pieces.push_back(Piece_T{Text, Fd, state.m_DroppedSince});
        state.m_DroppedSince = 0;
        state.m_Bytes += Text.size();
    }
    m_State->m_Changed.notify_all();
}

bool COutputQueue::Flush(std::chrono::milliseconds Idle)
{
    std::unique_lock<std::mutex> lock(m_State->m_Mutex);
    State_T& state = *m_State;
    for (;;)
    {
        if (state.m_Pieces.empty() && !state.m_Writing && state.m_DroppedSince == 0)
        {
            return true;
        }
        const uint64_t progress = state.m_Progress;
        // Each finished piece starts a new wait: with an Idle of 2000 ms, three pieces taking 1500
        // ms each still flush.
        if (!state.m_Changed.wait_for(lock, Idle, [&]() { return state.m_Progress != progress; }))
        {
            return false;
        }
    }
}

// A running total of lines refused for lack of room; those lost because the reader went away are
// not in it.
uint64_t COutputQueue::Dropped() const
{
    std::lock_guard<std::mutex> lock(m_State->m_Mutex);
    return m_State->m_Dropped;
}

void COutputQueue::Write(std::shared_ptr<State_T> State)
{
    State_T& state = *State;
    std::unique_lock<std::mutex> lock(state.m_Mutex);
    for (;;)
    {
        state.m_Changed.wait(lock, [&]() {
            return !state.m_Pieces.empty() || state.m_DroppedSince > 0 || state.m_Closing;
        });
        // Closing alone does not end the thread: pieces and a pending drop count go out first.
        if (state.m_Pieces.empty() && state.m_DroppedSince == 0)
        {
            return;
        }
        // Lines dropped after the last one kept are said once the output
        // takes lines again.
        Piece_T piece = {std::string(), state.m_Fd, state.m_DroppedSince};
        if (state.m_Pieces.empty())
        {
            state.m_DroppedSince = 0;
        }
        else
        {
            piece = std::move(state.m_Pieces.front());
            state.m_Pieces.pop_front();
        }
        const size_t size = piece.m_Text.size();
        state.m_Writing = true;
        lock.unlock();

        std::string text;
        if (piece.m_DroppedBefore > 0)
        {
            text = state.m_Prefix + std::to_string(piece.m_DroppedBefore) +
                   (piece.m_DroppedBefore == 1 ? " line" : " lines") + " not shown: the output was not read\n";
        }
        text += piece.m_Text;
        int error = 0;
        RetryIO::Write(piece.m_Fd, text.data(), text.size(), RetryIO::AT_POSITION, error);

        lock.lock();
        state.m_Writing = false;
        // Released only after the write, so a piece being written still counts against the limit.
        // The note's own text was never counted.
        state.m_Bytes -= size;
        ++state.m_Progress;
        if (error == EPIPE)
        {
            // Nobody reads it any more: what waits for it is lost with the
            // reader.
            const int gone = piece.m_Fd;
            state.m_Gone.push_back(gone);
            for (auto waiting = state.m_Pieces.begin(); waiting != state.m_Pieces.end();)
            {
                if (waiting->m_Fd == gone)
                {
                    state.m_Bytes -= waiting->m_Text.size();
                    waiting = state.m_Pieces.erase(waiting);
                }
                else
                {
                    ++waiting;
                }
            }
        }
        state.m_Changed.notify_all();
    }
}
