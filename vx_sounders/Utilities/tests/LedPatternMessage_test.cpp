/*
 * Drives CLedPatternMessage against a real FIFO in a temporary tree and checks the bytes that
 * arrive, the codes returned and the numbers read back from command text. The fixture points the
 * environment variable IPC_LED_TASK at that FIFO, and the message finds its way there through the
 * factory. Parsing and range checks send nothing, so they run without the fixture.
 */
#include "LedPatternMessage.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "OSSLinuxFactory.h"
#include "PipeCommandMap.h"
#include "PipeCommands.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Members are built in the order declared: m_Led needs m_Tree for its path, and m_Message keeps to
// a factory that must already exist.
class LedPatternMessageTest : public ::testing::Test
{
protected:
    LedPatternMessageTest() : m_Led(m_Tree.Path("led.fifo")), m_Message(&m_Factory)
    {
        m_Env.Set(IPC_LED_TASK, m_Led.Path());
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::FifoReader m_Led;
    COSSLinuxFactory m_Factory;
    CLedPatternMessage m_Message;
};

}

TEST_F(LedPatternMessageTest, CommandsArriveOnTheLedTaskPipe)
{
    EXPECT_EQ(0, m_Message.LedSetPattern(3));
    const std::string set = m_Led.ReadAvailable();
    // The text has 15 characters; the sixteenth byte is the terminating NUL, which is sent too.
    EXPECT_EQ(16u, set.size());
    EXPECT_EQ(std::string("LedSetPattern:3", 16), set);

    EXPECT_EQ(0, m_Message.LedClrPattern(7));
    EXPECT_EQ(0, m_Message.SendCommand("LedSetPattern:", 0));
    // Two unread commands lie back to back, 2 * 16 = 32 bytes, so the NUL is what separates them.
    EXPECT_EQ(std::string("LedClrPattern:7\0LedSetPattern:0", 32), m_Led.ReadAvailable());

    // The LED task decodes what it receives with the same class.
    CPipeCommandMap map;
    EXPECT_EQ(PIPE_COMMAND_LED_SET_PATTERN, map.GetCommandId(set.c_str()));
    EXPECT_EQ(3, m_Message.GetPatternNumber(set.c_str()));
    EXPECT_EQ(0, m_Message.GetErrorCode());
}

TEST_F(LedPatternMessageTest, NothingIsSentForAnOverlongCommandOrAPatternOutOfRange)
{
    // 62 characters plus "10" and a NUL need 65 bytes and are refused; with "9" they need 64 and
    // fit.
    const std::string word62(62, 'w');
    EXPECT_EQ(ERROR_REPORT_TOO_LARGE, m_Message.SendCommand(word62.c_str(), 10));
    EXPECT_EQ(ERROR_REPORT_TOO_LARGE, m_Message.FormatCommand(word62.c_str(), 10));
    EXPECT_EQ(0, m_Message.FormatCommand(word62.c_str(), 9));
    EXPECT_EQ(word62 + "9", m_Message.GetCommandText());
    EXPECT_EQ(EINVAL, m_Message.LedSetPattern(10));
    EXPECT_EQ(EINVAL, m_Message.LedClrPattern(4000000000u));
    EXPECT_EQ("", m_Led.ReadAvailable());
}

TEST_F(LedPatternMessageTest, UnreachableLedTaskIsReported)
{
    // The message already exists here, so this shows the variable is looked up at each send. The 2
    // is ENOENT.
    m_Env.Set(IPC_LED_TASK, m_Tree.Path("missing.fifo"));
    EXPECT_EQ(2, m_Message.LedSetPattern(1));
    m_Env.Unset(IPC_LED_TASK);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(NO_ENVIRONMENT_VARIABLE_FOUND, m_Message.LedClrPattern(1));
    EXPECT_EQ("PipeSender::Send() PipePath is 'IPC_LED_TASK'; Not the name of a valid Environment Variable or it "
              "is not set\n",
              capture.Stop());
}

TEST(LedPatternMessage, PatternNumberIsTakenAfterTheFirstColon)
{
    // The number and its validity are separate answers: 10 is parsed as 10 and then refused. Text
    // without a number gives 0, which also passes as a valid pattern.
    const struct
    {
        const char* text;
        int number;
        bool valid;
    } rows[] = {
        {"LedClrPattern:7", 7, true},
        {"LedSetPattern:0", 0, true},
        {"LedSetPattern:9", 9, true},
        {"LedSetPattern:10", 10, false},
        {"LedSetPattern: 5", 5, true},
        {"LedSetPattern:+6", 6, true},
        {"LedSetPattern:-3", -3, false},
        {"LedSetPattern:4x", 4, true},
        {"LedSetPattern:a:4", 0, true},
        {"LedSetPattern:", 0, true},
        {"no colon", 0, true},
        {"LedSetPattern:99999999999999999999", -1, false},
        {"LedSetPattern:-2147483648", -2147483647 - 1, false},
    };
    CLedPatternMessage message(nullptr);
    for (const auto& row : rows)
    {
        const int number = message.GetPatternNumber(row.text);
        EXPECT_EQ(row.number, number) << row.text;
        EXPECT_EQ(row.valid, message.IsValidPattern(number)) << row.text;
    }
    EXPECT_EQ(0, message.GetPatternNumber(nullptr));
}

TEST(LedPatternMessage, ValidPatternsAreZeroToNine)
{
    CLedPatternMessage message(nullptr);
    EXPECT_TRUE(message.IsValidPattern(0u));
    EXPECT_TRUE(message.IsValidPattern(9u));
    EXPECT_FALSE(message.IsValidPattern(10u));
    EXPECT_FALSE(message.IsValidPattern(-1));
    EXPECT_EQ(0, message.GetErrorCode());
}
