#include "FileEvents.h"

#include "FifoReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{

// A program's steps as another thread takes them until stopped: the step
// file read at every step, and a message written into the mark FIFO at
// every MarkEvery-th (as a monitor tells at every reading, or only now and
// then).
class Stepper
{
public:
    Stepper(const std::string& Step, const std::string& Mark, int MarkEvery)
        : m_Thread([=]() {
              for (int step = 0; !m_Stop; ++step)
              {
                  const int read = ::open(Step.c_str(), O_RDONLY | O_CLOEXEC);
                  ::close(read);
                  const int write = step % MarkEvery == 0 ? ::open(Mark.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
                  if (write >= 0)
                  {
                      ::write(write, "m", 1);
                      ::close(write);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Stepper()
    {
        m_Stop = true;
        m_Thread.join();
    }

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// A mark written between every two steps is found at every step; one
// written at every tenth is missed at the first step without it, also when
// the steps' opens follow each other with nothing else between them (which
// the kernel would otherwise tell as one). What the other files of the
// directory do is not told.
TEST(FileEvents, FindsAMarkMissingBetweenTwoStepsInARow)
{
    vxtest::TempTree tree;
    const std::string step = tree.WriteFile("sensor", "1400\n");
    vxtest::FifoReader mark(tree.Path("ping.fifo"));
    const std::string other = tree.WriteFile("other", "x");
    vxtest::FileEvents events({step, mark.Path()});
    {
        Stepper stepper(step, mark.Path(), 1);
        EXPECT_EQ("", events.MarkedAtEveryStep(step, mark.Path(), 20));
    }
    {
        Stepper stepper(step, mark.Path(), 10);
        const std::string missed = events.MarkedAtEveryStep(step, mark.Path(), 20);
        EXPECT_EQ(0u, missed.find("step ")) << missed;
        EXPECT_NE(std::string::npos, missed.find(" and no " + mark.Path() + " written before the next")) << missed;
    }
    events.Take();
    ::close(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
    ::close(::open(step.c_str(), O_RDONLY | O_CLOEXEC));
    ::close(::open(step.c_str(), O_RDONLY | O_CLOEXEC));
    const int write = ::open(mark.Path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(write, 0);
    ::close(write);
    const std::vector<vxtest::FileEvents::Event_T> taken = events.Take();
    ASSERT_EQ(4u, taken.size());
    const vxtest::FileEvents::Event_T expected[] = {{vxtest::FileEvents::OPENED, step},
                                                    {vxtest::FileEvents::OPENED, step},
                                                    {vxtest::FileEvents::OPENED, mark.Path()},
                                                    {vxtest::FileEvents::WRITTEN, mark.Path()}};
    for (size_t i = 0; i < taken.size(); ++i)
    {
        EXPECT_EQ(expected[i].m_Kind, taken[i].m_Kind) << i;
        EXPECT_EQ(expected[i].m_Path, taken[i].m_Path) << i;
    }
}

}
