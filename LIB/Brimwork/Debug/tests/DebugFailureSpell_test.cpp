// The display side's words for a failure that repeats: one warning when a
// spell begins, one with its count when it ends, changes or is flushed,
// nothing in between, whichever threads make the tries.

#include "DebugFailureSpell.h"
#include "OSSTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <thread>
#include <vector>

namespace
{

using osstest::LogCapture;

// The warning lines said since line From of the log (the log is the
// process's), each as the text after the function name.
std::vector<std::string> Warnings(size_t From)
{
    std::vector<std::string> said;
    const std::vector<std::string> lines = LogCapture::Lines();
    for (size_t i = From; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        const size_t text = line.find("(Owner): ");
        if (line.compare(0, 2, "4 ") == 0 && line.find("[WARNING]") != std::string::npos && text != std::string::npos)
        {
            said.push_back(line.substr(text + 9));
        }
    }
    return said;
}

struct Try_T
{
    const char* m_Key;
    const char* m_Reason;  // "" for a try that went well; "flush" flushes
};

struct SpellCase_T
{
    const char* m_Name;
    std::vector<Try_T> m_Tries;
    std::vector<std::string> m_Said;
};

class DebugFailureSpellTest : public ::testing::TestWithParam<SpellCase_T>
{
};

}

TEST_P(DebugFailureSpellTest, SaysEachTurnOnceAsAWarning)
{
    LogCapture log;
    const size_t from = LogCapture::Lines().size();
    CDebugFailureSpell spell(__FILE__, __LINE__, "Owner", "Send to broker");
    for (const Try_T& attempt : GetParam().m_Tries)
    {
        if (std::string(attempt.m_Reason) == "flush")
        {
            spell.Flush();
        }
        else
        {
            spell.Note(attempt.m_Key, attempt.m_Reason);
        }
    }
    EXPECT_EQ(GetParam().m_Said, Warnings(from));
}

INSTANTIATE_TEST_SUITE_P(
    Turns, DebugFailureSpellTest,
    ::testing::Values(
        SpellCase_T{"WellAlwaysSaysNothing", {{"a", ""}, {"a", ""}}, {}},
        SpellCase_T{"BeginsOnceEndsWithItsCount",
                    {{"a", "not connected"}, {"a", "not connected"}, {"a", "not connected"}, {"a", ""}, {"a", ""}},
                    {"Send to broker a failed: not connected", "Send to broker a works again after 3 failures: not connected"}},
        SpellCase_T{"AnotherReasonChangesTheSpell",
                    {{"a", "not connected"}, {"a", "not connected"}, {"a", "no capacity"}, {"a", ""}},
                    {"Send to broker a failed: not connected",
                     "Send to broker a failed: no capacity (after 2 failures: not connected)",
                     "Send to broker a works again after 1 failures: no capacity"}},
        SpellCase_T{"KeysHaveSpellsOfTheirOwn",
                    {{"a", "refused"}, {"b", "refused"}, {"a", "refused"}, {"b", ""}, {"a", ""}},
                    {"Send to broker a failed: refused", "Send to broker b failed: refused",
                     "Send to broker b works again after 1 failures: refused",
                     "Send to broker a works again after 2 failures: refused"}},
        SpellCase_T{"AFlushSaysWhatLastsAndCountsAnew",
                    {{"a", "refused"}, {"a", "refused"}, {"a", "flush"}, {"a", "refused"}, {"a", ""}},
                    {"Send to broker a failed: refused", "Send to broker a still fails: refused (2 failures since last said)",
                     "Send to broker a works again after 1 failures: refused"}}),
    [](const ::testing::TestParamInfo<SpellCase_T>& Info) { return std::string(Info.param.m_Name); });

// Tries from several threads at once: each key's spell is said once when it
// begins and once when it ends, with every try counted.
TEST(DebugFailureSpell, TriesFromManyThreadsAreCountedWhole)
{
    LogCapture log;
    const size_t from = LogCapture::Lines().size();
    CDebugFailureSpell spell(__FILE__, __LINE__, "Owner", "Send to broker");
    const int threads = 4;
    const int tries = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back([&spell, t] {
            const std::string key = "broker" + std::to_string(t);
            for (int i = 0; i < tries; ++i)
            {
                spell.Note(key, "not connected");
            }
            spell.Note(key, "");
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    const std::vector<std::string> said = Warnings(from);
    ASSERT_EQ(static_cast<size_t>(2 * threads), said.size());
    for (int t = 0; t < threads; ++t)
    {
        const std::string key = "broker" + std::to_string(t);
        size_t began = 0;
        size_t ended = 0;
        for (const std::string& line : said)
        {
            began += line == "Send to broker " + key + " failed: not connected" ? 1 : 0;
            ended += line == "Send to broker " + key + " works again after " + std::to_string(tries) +
                                 " failures: not connected"
                         ? 1
                         : 0;
        }
        EXPECT_EQ(1u, began) << key;
        EXPECT_EQ(1u, ended) << key;
    }
}

// Keys that fail and never go well (addresses a forger names, each once):
// no more than the bound have spells and lines of their own; the rest are one
// spell, said once, and keys that go well still end theirs.
TEST(DebugFailureSpell, KeysPastTheBoundAreOneSpell)
{
    LogCapture log;
    const size_t from = LogCapture::Lines().size();
    CDebugFailureSpell spell(__FILE__, __LINE__, "Owner", "Dialling the broker of the node at");
    const size_t c_Keys = 1000;
    for (int round = 0; round < 3; ++round)
    {
        for (size_t key = 0; key < c_Keys; ++key)
        {
            spell.Note("10.4." + std::to_string(key / 256) + "." + std::to_string(key % 256), "names another broker");
        }
    }
    const std::vector<std::string> said = Warnings(from);
    ASSERT_EQ(CDebugFailureSpell::c_MaxKeys + 1, said.size());
    EXPECT_EQ("Dialling the broker of the node at (others) failed: names another broker", said.back());
    EXPECT_EQ("names another broker", spell.Failing("10.4.0.0"));
    spell.Note("10.4.0.0", "");
    EXPECT_EQ("", spell.Failing("10.4.0.0"));
    EXPECT_EQ(CDebugFailureSpell::c_MaxKeys + 2, Warnings(from).size());
}

TEST(DebugFailureSpell, AnErrnoReasonNamesTheErrorAndItsNumber)
{
    EXPECT_EQ("File too large (errno " + std::to_string(EFBIG) + ")", ErrnoReason(EFBIG));
}
