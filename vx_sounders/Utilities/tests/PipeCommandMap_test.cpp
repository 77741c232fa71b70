/*
 * Checks the table of command words and the lookup that turns received text into a numeric id. The
 * table test establishes the property the lookup depends on: as no word begins another, at most
 * one word can match the start of a text, so table order cannot change the result. The other tests
 * run the lookup on C strings and on sized buffers, with -1 as the answer for no match.
 */
#include "PipeCommandMap.h"

#include "PipeCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(PipeCommandTable, HoldsThirtyDistinctWordsNoneAPrefixOfAnother)
{
    ASSERT_EQ(30u, PIPE_COMMAND_TABLE_SIZE);
    std::set<int> ids;
    for (size_t i = 0; i < PIPE_COMMAND_TABLE_SIZE; ++i)
    {
        EXPECT_TRUE(ids.insert(PIPE_COMMAND_TABLE[i].m_Id).second) << PIPE_COMMAND_TABLE[i].m_Word;
        for (size_t j = 0; j < PIPE_COMMAND_TABLE_SIZE; ++j)
        {
            const char* a = PIPE_COMMAND_TABLE[i].m_Word;
            const char* b = PIPE_COMMAND_TABLE[j].m_Word;
            if (i != j)
            {
                // The comparison is zero exactly when a begins with b. Both loops run the full
                // table, so each pair is tried both ways round, and a repeated word fails too.
                EXPECT_NE(0, std::strncmp(a, b, std::strlen(b))) << b << " begins " << a;
            }
        }
    }
    // Ids run from 1 to 33 with these three left out, which gives the 30 entries.
    for (int unused : {3, 6, 8})
    {
        EXPECT_EQ(0u, ids.count(unused));
    }
}

TEST(PipeCommandMap, DecodesTheWordThatBeginsTheText)
{
    const struct
    {
        const char* text;
        int id;
    } rows[] = {
        {"UpdatePingParameters", 1},
        {"Shutdown", 2},
        {"UpdateSystemSettings", 4},
        {"TransmitSounderCommand", 5},
        {"SyncDatabase", 7},
        {"Are You Alive?", 9},
        {"ACK_", 10},
        {"LedSetPattern:", 11},
        {"LedClrPattern:", 12},
        {"DisablePinging", 13},
        {"EnablePinging", 14},
        {"ExtendWatchdogTimeout", 15},
        {"FactoryDefaults", 16},
        {"ZeroTripCounter", 17},
        {"PingDefaults", 18},
        {"Discharge", 19},
        {"StartPeriodicMessages", 20},
        {"StartConverterMessages", 21},
        {"PlaybackData_Start", 22},
        {"PlaybackData_Stop", 23},
        {"AmbientTooHot", 24},
        {"AmbientOK", 25},
        {"BatteryBad", 26},
        {"BatteryOK", 27},
        {"PATempTooHot", 28},
        {"PATempOK", 29},
        {"SecondaryPingEnable", 30},
        {"SyncAndShutdown", 31},
        {"DeleteAllRecordings", 32},
        {"AutoFreqToken", 33},
        // Anything may follow the word.
        {"ShutdownNow", 2},
        {"LedSetPattern:3", 11},
        {"StartConverterMessages_2", 21},
        {"ACK_PingTask", 10},
        // Too short, other case, other words.
        {"Shut", -1},
        {"shutdown", -1},
        {"Are You Alive", -1},
        {" Shutdown", -1},
        {"", -1},
        {"Sync", -1},
    };
    CPipeCommandMap map;
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.id, map.GetCommandId(row.text)) << row.text;
    }
    // The cast picks the overload; a bare nullptr would fit both pointer forms.
    EXPECT_EQ(-1, map.GetCommandId(static_cast<const char*>(nullptr)));
}

TEST(PipeCommandMap, ReceivedMessageIsNeverReadPastItsSize)
{
    CPipeCommandMap map;
    uint8_t bytes[] = {'S', 'h', 'u', 't', 'd', 'o', 'w', 'n'};  // no NUL
    Buffer_Bytes_T whole(bytes, sizeof(bytes));
    EXPECT_EQ(2, map.GetCommandId(&whole));
    Buffer_Bytes_T cut(bytes, sizeof(bytes));
    // The 'n' is still in the array behind the seven counted bytes, so a lookup that ignored the
    // size would answer 2 here.
    cut.size(7);
    EXPECT_EQ(-1, map.GetCommandId(&cut));
    Buffer_Bytes_T empty(nullptr, 0);
    EXPECT_EQ(-1, map.GetCommandId(&empty));
    EXPECT_EQ(-1, map.GetCommandId(static_cast<const Buffer_Bytes_T*>(nullptr)));
}
