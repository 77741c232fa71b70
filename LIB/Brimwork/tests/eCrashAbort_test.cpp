// The fatal stop in helper processes: the line, the stored text and the
// signal that ends the process; only the first text of a process counts.

#include "TestSupport.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(eCrashAbortTest, FirstTextStaysAndDecidesWhetherTheProcessStops)
{
    struct Row
    {
        const char* Scenario;
        int Signal;            // 0: the helper exits normally
        std::string Stdout;
    };
    const std::vector<Row> rows = {
        {"tsl", SIGABRT,
         "TslAbort: OSS Task created twice! (-1) at f:10\n"
         "ABORT TEXT Abort: OSS Task created twice! (-1)\n*         f:10\n"},
        {"format", SIGABRT, "ABORT TEXT *  disk A is 97% full\n"},
        {"assert-first", 0,
         "TslAbort: OSS Task created twice! (-1) at f:10\n"
         "ASSERT TEXT Assertion 'count > 0' failed.\n*  Queue.cpp:77\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Scenario);
        const vxtest::ProgramResult result = vxtest::RunProgramCaptured({ECRASH_ABORT_HELPER, row.Scenario});
        ASSERT_TRUE(result.Started);
        EXPECT_EQ(row.Signal, result.Signal);
        if (row.Signal == 0)
        {
            EXPECT_EQ(0, result.ExitStatus);
        }
        EXPECT_EQ(row.Stdout, result.Out);
    }
}

}
