// A whole VX100 unit, its error handler supervising every task, while
// processes of the test's take the write lock of every task pipe of the
// unit (PIPE_USERS names them) for 20 ms every 100 ms, all at once, as a
// sender that writes to a pipe again and again holds it for a moment at
// each write, far longer than one. Every sender waits such a moment out,
// the error handler's question among them: the unit runs on, its error
// handler ends it for no task, and every task still runs. The unit is the
// weather's (WeatherUnit.h); the locks last for a number of the error
// handler's checks, each seen as a question to a witness task of the
// test's own (a PID file and a FIFO the test reads and answers), not for a
// number of seconds.

#include "WholeUnitTest.h"

#include "FifoReader.h"
#include "LockFlicker.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const char* const WITNESS_NAME = "LockWitness";
const char* const WITNESS_VARIABLE = "IPC_LOCK_WITNESS";
const std::string QUESTION = std::string("Are You Alive?") + '\0';
// The error handler's checks the locks last through: a minute of them.
const unsigned int CHECKS = 6;
const unsigned int HOLD_US = 20000;
const unsigned int FREE_US = 80000;

class PipeLockUnitTest : public weather::WholeUnitTest
{
protected:
    // Answers each question the witness was asked as a task does, on the
    // error handler's pipe (without a lock of its own); how many came.
    unsigned int AnswerWitness(vxtest::FifoReader& Witness)
    {
        const unsigned int questions =
            static_cast<unsigned int>(vxtest::CountOf(Witness.ReadAvailable(), QUESTION));
        const std::string answer = std::string(WITNESS_NAME) + ":ACK_" + WITNESS_NAME + '\0';
        for (unsigned int i = 0; i < questions; ++i)
        {
            const int fd = ::open(std::getenv("IPC_ERROR_HANDLER_TASK"), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
            {
                EXPECT_EQ(static_cast<ssize_t>(answer.size()), ::write(fd, answer.data(), answer.size()));
                ::close(fd);
            }
        }
        return questions;
    }
};

TEST_F(PipeLockUnitTest, TheUnitRunsOnWhileEveryTaskPipeIsLockedForMomentsManyTimesASecond)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::NetworkNamespacePair net;
    weather::WeatherUnit unit(tree, env, net);
    vxtest::FifoReader witness(tree.Path("witness.fifo"));
    env.Set(WITNESS_VARIABLE, witness.Path());
    tree.WriteFile("unit/pid/" + std::to_string(::getpid()) + ".txt",
                   std::string(WITNESS_NAME) + "\n" + WITNESS_VARIABLE + "\n" + std::to_string(::getpid()) +
                       "\n13.31\n");
    unit.Start([](weather::TaskLife_T&) {});
    weather::TaskLife_T* supervisor = unit.Running("error_handler_task");
    ASSERT_NE(nullptr, supervisor);

    vxtest::TaskPipeLockFlickers flickers(HOLD_US, FREE_US);
    ASSERT_GE(flickers.Pipes(), 8u) << "the unit's task pipes were not found";

    unsigned int checks = 0;
    vxtest::ProgressDeadline deadline;
    const bool through = deadline.Await(
        [&]() {
            NoteEnded(unit);
            const unsigned int asked = AnswerWitness(witness);
            if (asked > 0)
            {
                checks += asked;
                deadline.Progress("check " + std::to_string(checks) + " of the error handler");
            }
            return checks >= CHECKS || !m_Ended.empty();
        },
        50);
    EXPECT_TRUE(flickers.Stop()) << "a flicker did not hold its lock";
    std::printf("%zu task pipes locked %llu times in all through %u checks of the error handler\n", flickers.Pipes(),
                static_cast<unsigned long long>(flickers.Holds()), checks);
    NoteEnded(unit);
    ASSERT_EQ("", m_Ended) << "the unit was taken down";
    ASSERT_TRUE(through) << deadline.Describe();
    ASSERT_NE(nullptr, unit.Running("error_handler_task"));
    const std::string said = supervisor->m_Launch->Output();
    EXPECT_EQ(std::string::npos, said.find("LogFailedTask")) << said;
    EXPECT_EQ(std::string::npos, said.find("not delivered")) << said;
}

}  // namespace
