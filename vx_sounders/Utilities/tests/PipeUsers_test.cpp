// Every sender of every task pipe (PIPE_USERS) at once, each a process of
// its own sending its command as fast as it can through the real FIFO, the
// write-only senders holding the pipe's write lock while their command
// goes in: no command is lost to another sender's moment, and every one
// sent arrives whole. The wait's pauses sleep as asked, and each sender
// measures how long it spent in its sends outside them: a lock held past
// the wait by a sender that a loaded machine put aside in its send is told
// by that.

#include "PipeCommands.h"
#include "PipeSender.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "OSSLinuxFactory.h"
#include "RecordLockWait.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Sends of each sender; what they write stays well within a pipe's room
// (the test reads the pipes only once every sender is done).
const unsigned int SENDS = 200;
// Processes standing for "every task" of a row.
const unsigned int EVERY_TASK_SENDERS = 3;

// What one sender process did, sent back to the test whole.
struct Outcome_T
{
    uint32_t m_Delivered = 0;
    uint32_t m_Locked = 0;       // -140: a lock held past the wait
    uint32_t m_Other = 0;        // any other failure
    int32_t m_FirstOther = 0;    // its code
    int64_t m_LongestUs = 0;     // the longest send outside the wait's pauses, by the sender's own clock
};

struct Sender_T
{
    const PipeUser_T* m_User;
    pid_t m_Pid = -1;
    int m_ResultFd = -1;
    Outcome_T m_Outcome;
};

// The sender's body in its child: waits for the start, sends, reports.
Outcome_T Send(const PipeUser_T& User, int StartFd)
{
    char byte = 0;
    while (::read(StartFd, &byte, 1) < 0 && errno == EINTR)
    {
    }
    COSSLinuxFactory factory;
    Outcome_T outcome;
    int64_t pausedUs = 0;
    CRecordLockWait::SetPauseForTests([&pausedUs](unsigned int Us) {
        const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        struct timespec pause = {static_cast<time_t>(Us / 1000000), static_cast<long>(Us % 1000000) * 1000L};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
        {
        }
        pausedUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
    });
    for (unsigned int i = 0; i < SENDS; ++i)
    {
        const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        const int64_t pausedBefore = pausedUs;
        KoraEventCode_T result = SUCCESS;
        if (User.m_Command != nullptr)
        {
            result = PipeSender::Send(&factory, User.m_PipeVariable, User.m_Command, User.m_OpenFlags);
        }
        else
        {
            std::unique_ptr<IOSSFile> pipe;
            result = PipeSender::OpenFifo(&factory, factory.GetEnv(User.m_PipeVariable), User.m_OpenFlags, pipe);
        }
        const int64_t tookUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count() -
            (pausedUs - pausedBefore);
        outcome.m_LongestUs = std::max(outcome.m_LongestUs, tookUs);
        if (result == SUCCESS)
        {
            ++outcome.m_Delivered;
        }
        else if (result == FILE_ACCESS_DENIED)
        {
            ++outcome.m_Locked;
        }
        else if (outcome.m_Other++ == 0)
        {
            outcome.m_FirstOther = result;
        }
    }
    return outcome;
}

class PipeUsersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < PIPE_USER_COUNT; ++i)
        {
            const char* variable = PIPE_USERS[i].m_PipeVariable;
            if (m_Pipes.count(variable) == 0)
            {
                m_Pipes[variable].reset(new vxtest::FifoReader(m_Tree.Path(std::string(variable) + ".fifo")));
                m_Env.Set(variable, m_Pipes[variable]->Path());
            }
        }
    }

    // Forks every sender, lets them all go at once, and takes their
    // outcomes once each has ended.
    void RunAll()
    {
        int start[2];
        ASSERT_EQ(0, ::pipe(start));
        for (size_t i = 0; i < PIPE_USER_COUNT; ++i)
        {
            const PipeUser_T& user = PIPE_USERS[i];
            const unsigned int processes = std::strcmp(user.m_Sender, PIPE_USER_EVERY_TASK) == 0 ? EVERY_TASK_SENDERS : 1;
            for (unsigned int p = 0; p < processes; ++p)
            {
                int result[2];
                ASSERT_EQ(0, ::pipe(result));
                std::fflush(stdout);
                const pid_t pid = ::fork();
                ASSERT_GE(pid, 0);
                if (pid == 0)
                {
                    // The "locked by" lines of the met locks are not the test's.
                    const int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, 1);
                    ::close(start[1]);
                    ::close(result[0]);
                    const Outcome_T outcome = Send(user, start[0]);
                    const bool told = ::write(result[1], &outcome, sizeof(outcome)) == static_cast<ssize_t>(sizeof(outcome));
                    ::_exit(told ? 0 : 1);
                }
                ::close(result[1]);
                Sender_T sender;
                sender.m_User = &user;
                sender.m_Pid = pid;
                sender.m_ResultFd = result[0];
                m_Senders.push_back(sender);
            }
        }
        ::close(start[0]);
        ::close(start[1]);  // every sender goes now
        for (Sender_T& sender : m_Senders)
        {
            ssize_t got = 0;
            do
            {
                got = ::read(sender.m_ResultFd, &sender.m_Outcome, sizeof(sender.m_Outcome));
            } while (got < 0 && errno == EINTR);
            EXPECT_EQ(static_cast<ssize_t>(sizeof(sender.m_Outcome)), got) << sender.m_User->m_Sender;
            ::close(sender.m_ResultFd);
            int status = 0;
            ::waitpid(sender.m_Pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sender.m_User->m_Sender;
        }
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
    std::vector<Sender_T> m_Senders;
};

}

TEST_F(PipeUsersTest, EverySenderOfEveryPipeAtOnceDeliversEveryCommand)
{
    ASSERT_NO_FATAL_FAILURE(RunAll());
    for (const auto& pipe : m_Pipes)
    {
        SCOPED_TRACE(pipe.first);
        // A sender refused for a lock is excused only where a sender of the
        // pipe that holds its lock (a write-only one) spent longer than the
        // wait in one of its sends (a loaded machine put it aside there).
        int64_t longestUs = 0;
        for (const Sender_T& sender : m_Senders)
        {
            if (pipe.first == sender.m_User->m_PipeVariable && sender.m_User->m_OpenFlags == PIPE_TO_READER_FLAGS)
            {
                longestUs = std::max(longestUs, sender.m_Outcome.m_LongestUs);
            }
        }
        const bool heldPastTheWait = longestUs > static_cast<int64_t>(CRecordLockWait::MOMENT_MS) * 1000;
        std::map<std::string, size_t> delivered;
        for (const Sender_T& sender : m_Senders)
        {
            if (pipe.first != sender.m_User->m_PipeVariable)
            {
                continue;
            }
            const Outcome_T& outcome = sender.m_Outcome;
            const std::string who = std::string(sender.m_User->m_Sender) + " sending " +
                                    (sender.m_User->m_Command != nullptr ? sender.m_User->m_Command : "nothing");
            EXPECT_EQ(0u, outcome.m_Other) << who << ": first failure " << outcome.m_FirstOther;
            if (heldPastTheWait)
            {
                std::printf("%s: %u sends refused for a lock; a sender holding the pipe's lock took %lld us over "
                            "one send\n",
                            who.c_str(), outcome.m_Locked, static_cast<long long>(longestUs));
            }
            else
            {
                EXPECT_EQ(0u, outcome.m_Locked) << who << ": sends refused for another sender's lock of a moment";
            }
            if (sender.m_User->m_Command != nullptr)
            {
                delivered[sender.m_User->m_Command] += outcome.m_Delivered;
            }
        }
        // Each delivered command arrived whole, none more.
        const std::string received = pipe.second->ReadAvailable();
        size_t expectedBytes = 0;
        for (const auto& command : delivered)
        {
            EXPECT_EQ(command.second, vxtest::CountOf(received, command.first + vxtest::NUL)) << command.first;
            expectedBytes += command.second * (command.first.size() + 1);
        }
        EXPECT_EQ(expectedBytes, received.size());
    }
}
