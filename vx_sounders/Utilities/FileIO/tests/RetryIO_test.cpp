#include "RetryIO.h"

#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> g_Signals(0);

void CountSignal(int)
{
    ++g_Signals;
}

// A pipe whose two ends are closed with the test.
struct Pipe_T
{
    Pipe_T() { EXPECT_EQ(0, ::pipe2(m_Fds, O_CLOEXEC)); }
    ~Pipe_T()
    {
        for (int fd : m_Fds)
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }
    int m_Fds[2] = {-1, -1};
};

// Signals Reader until one more transfer call has been interrupted: a
// signal that finds the reader outside its read only runs the handler, and
// is sent again, so the interruption lands inside the read however the
// threads are scheduled. False when ReadDone comes first or the tests' wait
// for one sign of life passes.
bool InterruptTheRead(pthread_t Reader, const std::atomic<bool>& ReadDone)
{
    const uint32_t before = RetryIO::InterruptedCalls();
    const vxtest::ProgressDeadline deadline;
    for (unsigned poll = 0; !deadline.Passed(); ++poll)
    {
        if (RetryIO::InterruptedCalls() != before)
        {
            return true;
        }
        if (ReadDone)
        {
            return false;
        }
        if (poll % 10 == 0)
        {
            ::pthread_kill(Reader, SIGUSR1);
        }
        ::usleep(1000);
    }
    return false;
}

TEST(RetryIOTest, AReadInterruptedBySignalsGoesOnUntilEveryByteIsIn)
{
    // No SA_RESTART: the blocked read returns EINTR at each signal.
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    struct sigaction previous = {};
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &previous));
    Pipe_T pipe;
    const std::string text = "first half|second half";
    const pthread_t reader = ::pthread_self();
    const uint32_t interruptedBefore = RetryIO::InterruptedCalls();
    std::atomic<bool> readDone(false);
    std::atomic<int> interruptions(0);
    // Each part is written only once the read waiting for it has been
    // interrupted: three times before any byte, once between the halves.
    std::thread writer([&]() {
        for (int i = 0; i < 3 && InterruptTheRead(reader, readDone); ++i)
        {
            ++interruptions;
        }
        ::write(pipe.m_Fds[1], text.data(), 11);
        if (InterruptTheRead(reader, readDone))
        {
            ++interruptions;
        }
        ::write(pipe.m_Fds[1], text.data() + 11, text.size() - 11);
    });
    std::vector<char> got(text.size());
    int error = -1;
    const size_t count = RetryIO::Read(pipe.m_Fds[0], got.data(), got.size(), RetryIO::AT_POSITION, error);
    readDone = true;
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(0, error);
    ASSERT_EQ(text.size(), count);
    EXPECT_EQ(text, std::string(got.data(), got.size()));
    EXPECT_EQ(4, interruptions.load());
    EXPECT_GE(RetryIO::InterruptedCalls() - interruptedBefore, 4u);
    EXPECT_GE(g_Signals.load(), 4);
}

TEST(RetryIOTest, TransfersAtAnOffsetAndStopAtTheEndOfTheFile)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("data.bin", "0123456789");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int error = -1;
    EXPECT_EQ(3u, RetryIO::Write(fd, "abc", 3, 4, error));
    EXPECT_EQ(0, error);
    char bytes[32] = {};
    // Asked for more than is there: what there is, and no error.
    EXPECT_EQ(8u, RetryIO::Read(fd, bytes, sizeof(bytes), 2, error));
    EXPECT_EQ(0, error);
    EXPECT_EQ("23abc789", std::string(bytes, 8));
    ::close(fd);
}

TEST(RetryIOTest, FailuresGiveTheirErrorAndTheCountDoneBeforeThem)
{
    Pipe_T pipe;
    ::close(pipe.m_Fds[0]);
    pipe.m_Fds[0] = -1;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &ignore, &previous));
    int error = 0;
    EXPECT_EQ(0u, RetryIO::Write(pipe.m_Fds[1], "x", 1, RetryIO::AT_POSITION, error));
    EXPECT_EQ(EPIPE, error);
    ::sigaction(SIGPIPE, &previous, nullptr);

    char byte = 0;
    EXPECT_EQ(0u, RetryIO::Read(-1, &byte, 1, RetryIO::AT_POSITION, error));
    EXPECT_EQ(EBADF, error);
}

}
