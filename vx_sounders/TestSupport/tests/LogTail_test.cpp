// LogTail follows a log a program appends to: only what was added since
// the last look is read, in whole lines.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

typedef std::vector<std::string> Lines_T;

class LogTailTest : public ::testing::Test
{
protected:
    void Append(const std::string& Text)
    {
        std::ofstream(m_Path, std::ios::binary | std::ios::app) << Text;
    }

    // Rewrites the file's first bytes in place, leaving its size.
    void Overwrite(const std::string& Text)
    {
        std::fstream(m_Path, std::ios::binary | std::ios::in | std::ios::out) << Text;
    }

    vxtest::TempTree m_Tree;
    const std::string m_Path = m_Tree.Path("transactions.log");
    vxtest::LogTail m_Tail{m_Path};
};

// Lines already read are not read again: after the first look the log's
// beginning is changed in place, and the next look sees only the line
// appended since.
TEST_F(LogTailTest, ReadsOnlyWhatWasAppendedSinceTheLastLook)
{
    Append("packet 4042 03\nrequest 80047205 0\n");
    EXPECT_EQ((Lines_T{"packet 4042 03", "request 80047205 0"}), m_Tail.NewLines());
    EXPECT_EQ(Lines_T{}, m_Tail.NewLines());

    Overwrite("packet 4042 07");
    Append("packet 8042 05\n");
    EXPECT_EQ(Lines_T{"packet 8042 05"}, m_Tail.NewLines());
}

// A line the program is still writing comes once its line end is there.
TEST_F(LogTailTest, HoldsALineBackUntilItEnds)
{
    Append("poll 1\npacket 40");
    EXPECT_EQ(Lines_T{"poll 1"}, m_Tail.NewLines());
    EXPECT_EQ(Lines_T{}, m_Tail.NewLines());
    Append("42 03\n");
    EXPECT_EQ(Lines_T{"packet 4042 03"}, m_Tail.NewLines());
}

TEST_F(LogTailTest, AMissingLogHasNoLinesUntilItIsWritten)
{
    EXPECT_EQ(Lines_T{}, m_Tail.NewLines());
    Append("poll 1\n");
    EXPECT_EQ(Lines_T{"poll 1"}, m_Tail.NewLines());
}

TEST_F(LogTailTest, ALogStartedAgainShorterIsReadFromItsBeginning)
{
    Append("poll 1\nread 02 02\n");
    EXPECT_EQ((Lines_T{"poll 1", "read 02 02"}), m_Tail.NewLines());
    m_Tree.WriteFile("transactions.log", "poll 0\n");
    EXPECT_EQ(Lines_T{"poll 0"}, m_Tail.NewLines());
}

}
