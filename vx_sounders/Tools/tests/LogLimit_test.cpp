// A program's log kept within its limit while the program appends to it
// through a descriptor of its own: within the limit it stays as it is; past
// it, what it held is copied to "<log>.1" and it is emptied, and the
// program's next line stands at its start, with no hole before it. A
// follower of the log reads on from there.

#include "LogFollower.h"
#include "LogLimit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

TEST(LogLimit, ALogPastItsLimitIsCopiedAsideAndItsWriterGoesOnAtItsStart)
{
    const off_t LIMIT = 100;
    vxtest::TempTree tree;
    const std::string path = tree.Path("ping_task.log");
    // As the run gives a program its log.
    const int program = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(program, 0);
    CLogFollower follower(path);
    std::vector<std::string> followed;
    std::string written;
    std::string moved;
    for (int i = 0; i < 40; ++i)
    {
        const std::string line = "4::PingTask:line " + std::to_string(i) + "\n";
        ASSERT_EQ(static_cast<ssize_t>(line.size()), ::write(program, line.data(), line.size()));
        written += line;
        follower.NewLines(&followed);
        ASSERT_TRUE(KeepLogWithin(path, LIMIT));
        if (written.size() > static_cast<size_t>(LIMIT))
        {
            moved = written;
            written.clear();
        }
        EXPECT_EQ(written, tree.ReadFile("ping_task.log")) << i;
        EXPECT_EQ(moved, tree.ReadFile("ping_task.log.1")) << i;
    }
    follower.NewLines(&followed);
    ASSERT_EQ(40u, followed.size());
    for (size_t i = 0; i < followed.size(); ++i)
    {
        EXPECT_EQ("4::PingTask:line " + std::to_string(i), followed[i]);
    }
    ::close(program);
    EXPECT_TRUE(KeepLogWithin(tree.Path("missing.log"), LIMIT));
}

}
