// The run's and the view's output queue on a real pipe that its reader
// leaves full: putting lines never waits, the lines beyond the bound are
// dropped and said where they were lost once the pipe is read again, the
// two descriptors keep their order, a reader that went away takes nothing
// more, and the queue's end does not wait for ever on an output that takes
// nothing.

#include "OutputQueue.h"

#include "ProgressDeadline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace
{

// A pipe whose read end the test holds; Fill leaves it with no room.
class Pipe
{
public:
    Pipe()
    {
        if (::pipe2(m_Fds, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        }
    }
    ~Pipe()
    {
        CloseReader();
        ::close(m_Fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int Writer() const { return m_Fds[1]; }

    // Writes filler until the pipe takes no more byte; the bytes written.
    size_t Fill()
    {
        const int flags = ::fcntl(m_Fds[1], F_GETFL);
        ::fcntl(m_Fds[1], F_SETFL, flags | O_NONBLOCK);
        size_t total = 0;
        size_t size = 4096;
        const std::string filler(size, '.');
        while (size > 0)
        {
            const ssize_t written = ::write(m_Fds[1], filler.data(), size);
            if (written > 0)
            {
                total += static_cast<size_t>(written);
            }
            else
            {
                size = size > 1 ? 1 : 0;
            }
        }
        ::fcntl(m_Fds[1], F_SETFL, flags);
        m_Filler = total;
        return total;
    }

    // What comes after the filler until Expected is among it (or the wait
    // passes).
    std::string ReadUntil(const std::string& Expected)
    {
        vxtest::ProgressDeadline deadline;
        while (m_Read.find(Expected) == std::string::npos && !deadline.Passed())
        {
            struct pollfd readable = {m_Fds[0], POLLIN, 0};
            if (::poll(&readable, 1, deadline.RemainingMs(100)) <= 0)
            {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(m_Fds[0], buffer, sizeof(buffer));
            if (got <= 0)
            {
                break;
            }
            m_Read.append(buffer, static_cast<size_t>(got));
            deadline.Progress(std::to_string(m_Read.size()) + " bytes");
        }
        return m_Read.substr(std::min(m_Filler, m_Read.size()));
    }

    // What the pipe holds now, without waiting.
    std::string ReadNow()
    {
        std::string read;
        struct pollfd readable = {m_Fds[0], POLLIN, 0};
        char buffer[4096];
        while (::poll(&readable, 1, 0) > 0)
        {
            const ssize_t got = ::read(m_Fds[0], buffer, sizeof(buffer));
            if (got <= 0)
            {
                break;
            }
            read.append(buffer, static_cast<size_t>(got));
        }
        return read;
    }

    void CloseReader()
    {
        if (m_Fds[0] >= 0)
        {
            ::close(m_Fds[0]);
            m_Fds[0] = -1;
        }
    }

private:
    int m_Fds[2] = {-1, -1};
    size_t m_Filler = 0;
    std::string m_Read;
};

const std::string NOTE = " not shown: the output was not read\n";

TEST(OutputQueueTest, LinesBeyondTheBoundAreDroppedAndSaidWhereTheyWereLost)
{
    Pipe pipe;
    ASSERT_LT(0u, pipe.Fill());
    // Room for three of these lines while the pipe is full.
    COutputQueue queue(pipe.Writer(), "run.sh: ", 3 * 8);
    for (int line = 1; line <= 7; ++line)
    {
        queue.Put("line " + std::to_string(line) + "\n");
    }
    EXPECT_EQ(4u, queue.Dropped());
    const std::string read = pipe.ReadUntil("run.sh: 4 lines" + NOTE);
    EXPECT_EQ("line 1\nline 2\nline 3\nrun.sh: 4 lines" + NOTE, read);
    // The next line after the note; a single one dropped is one line.
    queue.Put("line 8\n");
    EXPECT_EQ("line 1\nline 2\nline 3\nrun.sh: 4 lines" + NOTE + "line 8\n", pipe.ReadUntil("line 8\n"));
    EXPECT_TRUE(queue.Flush(COutputQueue::END_WAIT));
}

TEST(OutputQueueTest, TwoDescriptorsKeepTheirOrderAndANoteGoesWithTheLineAfterIt)
{
    Pipe out;
    Pipe err;
    ASSERT_LT(0u, out.Fill());
    COutputQueue queue(out.Writer(), "run.sh: ", 16);
    queue.Put("first\n");
    queue.Put("second is too long\n", err.Writer());
    queue.Put("third\n", err.Writer());
    // Nothing reaches the second descriptor before the first's line.
    EXPECT_EQ("", err.ReadNow());
    EXPECT_EQ("first\n", out.ReadUntil("first\n"));
    EXPECT_EQ("run.sh: 1 line" + NOTE + "third\n", err.ReadUntil("third\n"));
}

TEST(OutputQueueTest, AReaderThatWentAwayTakesNothingMore)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &ignore, nullptr));
    Pipe gone;
    Pipe kept;
    gone.CloseReader();
    COutputQueue queue(gone.Writer(), "run.sh: ");
    queue.Put("lost\n");
    EXPECT_TRUE(queue.Flush(COutputQueue::END_WAIT));
    queue.Put("lost too\n");
    queue.Put("kept\n", kept.Writer());
    EXPECT_EQ("kept\n", kept.ReadUntil("kept\n"));
    EXPECT_TRUE(queue.Flush(COutputQueue::END_WAIT));
}

TEST(OutputQueueTest, ItsEndDoesNotWaitForAnOutputThatTakesNothing)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &ignore, nullptr));
    Pipe pipe;
    ASSERT_LT(0u, pipe.Fill());
    // As a program's output, the descriptor stays open to the process's
    // end: the writer the queue leaves may still use it.
    const int output = ::dup(pipe.Writer());
    ASSERT_LE(0, output);
    {
        COutputQueue queue(output, "run.sh: ");
        queue.Put("never read\n");
        EXPECT_FALSE(queue.Flush(std::chrono::milliseconds(100)));
    }
    // The writer it left waits on the pipe until its reader goes.
    pipe.CloseReader();
}

}
