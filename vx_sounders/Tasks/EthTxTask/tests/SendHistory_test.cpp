// The transmit task's send history and the ping index of its pipe command.

#include "EthTxTask.h"
#include "SendHistory.h"

#include <gtest/gtest.h>

namespace
{

TEST(SendHistoryTest, AKeyIsAttemptedOncePerSecondOfItsClock)
{
    CSendHistory history;
    // The first argument moves up eight bits and the second fills the low byte, so 0x270102 and 3
    // make 0x27010203.
    const uint32_t key = CSendHistory::Key(0x270102, 3);
    EXPECT_EQ(0x27010203u, key);
    EXPECT_NE(key, CSendHistory::Key(0x270102, 4));

    const struct
    {
        time_t m_Now;
        bool m_Record;
        bool m_Attempted;  // before recording
    } steps[] = {
        {0, true, false},      // never attempted, even in second 0
        {0, false, true},
        {1, true, false},
        {1, false, true},
        {5, false, false},
        {5, true, false},
        {4, false, true},      // a clock that went back stays silent until it passes 5
        {6, false, false},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.m_Now);
        // Asked before recording, so a row sees just what earlier rows recorded. The first row for
        // second 5 records nothing, and the second still finds no attempt.
        EXPECT_EQ(step.m_Attempted, history.AttemptedSince(key, step.m_Now));
        EXPECT_FALSE(history.AttemptedSince(CSendHistory::Key(0x270102, 4), step.m_Now));
        if (step.m_Record)
        {
            history.Record(key, step.m_Now);
        }
    }
    // Seconds 0, 1 and 5 were recorded under one key and leave one entry; asking about the other
    // key added none.
    EXPECT_EQ(1u, history.Size());
}

// Text without a usable number gives 32. The cut keeps the low eight bits: 287 gives 31 and -1
// gives 255. 99999999999 would be cut to 255 but gives 32, so it counts as unusable.
TEST(EthTxPingIndexTest, NumberAfterTheFirstSCutToEightBits)
{
    const struct
    {
        const char* m_Text;
        unsigned int m_Index;
    } rows[] = {
        {"UpdatePingParameters5", 5},
        {"UpdatePingParameters0", 0},
        {"UpdatePingParameters31", 31},
        {"UpdatePingParameters32", 32},
        {"UpdatePingParameters256", 0},
        {"UpdatePingParameters287", 31},
        {"UpdatePingParameters-1", 255},
        {"UpdatePingParameters 7", 7},
        {"UpdatePingParameters", 32},
        {"UpdatePingParameters5x", 32},
        {"UpdatePingParameters99999999999", 32},
        {"UpdatePingParameter5", 32},
        {"", 32},
        {nullptr, 32},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Text != nullptr ? row.m_Text : "(null)");
        EXPECT_EQ(row.m_Index, EthTxTask::PingIndexOf(row.m_Text));
    }
}

}
