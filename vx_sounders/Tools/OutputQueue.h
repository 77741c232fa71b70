#ifndef OUTPUT_QUEUE_H
#define OUTPUT_QUEUE_H

// Lines for an output that its reader may leave unread (a pipe into a pager
// left at its first page, a terminal stopped with Ctrl-S): whoever puts them
// never waits for the reader. A thread of the queue's own writes them in
// order, each whole; while the output takes nothing, lines wait up to a
// bound of bytes, and those beyond it are dropped and counted. Once the
// output takes lines again, the count is said in their place, before the
// next line that was kept: "<prefix>N lines not shown: the output was not
// read". An output whose reader has gone (EPIPE) takes nothing more.
// Lines for a second descriptor (standard error beside standard output)
// go through the same queue, so that the two keep their order where they
// meet (a terminal, a file).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class COutputQueue
{
public:
    // Bytes that may wait for the output: minutes of a run's lines.
    static const size_t DEFAULT_LIMIT = 256 * 1024;
    // How long the end waits for an output that takes nothing.
    static constexpr std::chrono::milliseconds END_WAIT{2000};

    // Lines for the descriptor Fd, their drop notes beginning with Prefix.
    COutputQueue(int Fd, const std::string& Prefix, size_t Limit = DEFAULT_LIMIT);
    // Waits for the lines put to be written while the output takes them
    // (Flush(END_WAIT)); a writer still waiting on the output is left to
    // the process's end.
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Text, whole lines ending in newlines, to be written as one piece to
    // Fd (-1: the queue's own); never waits on the output.
    void Put(const std::string& Text, int Fd = -1);
    // Waits until every line put has been written (or dropped, the output
    // gone), for as long as the output takes something at least every
    // Idle; true when all went.
    bool Flush(std::chrono::milliseconds Idle);
    // The lines dropped so far.
    uint64_t Dropped() const;

private:
    struct Piece_T
    {
        std::string m_Text;
        int m_Fd;
        uint64_t m_DroppedBefore;
    };
    // Shared with the writing thread, which may outlive the queue.
    struct State_T
    {
        int m_Fd;
        std::string m_Prefix;
        size_t m_Limit;
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        std::deque<Piece_T> m_Pieces;
        size_t m_Bytes = 0;          // of m_Pieces
        uint64_t m_DroppedSince = 0;  // since the last piece kept
        uint64_t m_Dropped = 0;
        uint64_t m_Progress = 0;  // pieces written or given up
        bool m_Writing = false;   // a piece taken and not yet written
        std::vector<int> m_Gone;  // outputs whose reader went away
        bool m_Closing = false;
    };
    static void Write(std::shared_ptr<State_T> State);

    std::shared_ptr<State_T> m_State;
    std::thread m_Writer;
};

#endif
