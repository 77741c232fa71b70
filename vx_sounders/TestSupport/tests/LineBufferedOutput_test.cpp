#include <stdio_ext.h>

#include <gtest/gtest.h>

namespace
{

// Whatever standard output is (a terminal, or the pipe of ctest), a test
// program writes it line by line: a test killed at its time-out keeps what
// it printed.
TEST(LineBufferedOutputTest, StandardOutputIsWrittenLineByLine)
{
    EXPECT_NE(0, __flbf(stdout));
}

}
