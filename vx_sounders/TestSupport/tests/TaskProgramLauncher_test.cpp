// The end of a started program, seen without waiting for it (a test goes on
// while a task's first process waits for its PID file) and kept: the exit
// status asked for afterwards is the one the program ended with.

#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(TaskProgramLauncherTest, ItsEndIsSeenWithoutWaitingAndItsExitStatusKept)
{
    vxtest::TempTree tree;
    vxtest::TaskProgram program(tree.PidDir());
    program.Launch({VX_EXIT_WITH_PROGRAM, "3"});
    int code = -2;
    vxtest::ProgressDeadline deadline;
    ASSERT_TRUE(deadline.Await([&]() { return program.LauncherEnded(&code); })) << deadline.Describe();
    EXPECT_EQ(3, code);
    EXPECT_TRUE(program.LauncherEnded(&code));
    EXPECT_EQ(3, code);
    EXPECT_EQ(3, program.LauncherExitCode());
}

}
