// The simulator's refusals answered to the lines they refuse, however many
// lines were passed before the first refusal came.

#include "SimulatorRefusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Builds a refusal as the simulator prints it: program name, control path, reason, and last the
// refused line in quotes. Nothing may follow the closing quote: one of the cases below adds a
// single space there and expects no answer.
std::string TrRefusal(const std::string& Line)
{
    return "tr_frontend_sim: /tmp/vxrun-12.345/fpga/control: command not understood: \"" + Line + "\"";
}

// The answer keeps the reason and the quoted line and drops the program name and path in front of
// them, so a refusal from either simulated program gives the same text.
std::string Refused(const std::string& Line)
{
    return "the simulator refused it: command not understood: \"" + Line + "\"";
}

TEST(SimulatorRefusals, EachRefusalAnswersTheLineItNames)
{
    // Steps: a line passed ("> ..."), or a line of the simulator's output
    // with the answer it gets (empty: none).
    const struct
    {
        const char* m_Name;
        // The order of the steps counts, since one object takes them all. With abc passed twice,
        // two refusals of abc are answered and a third gets the empty string, because each answer
        // uses up one waiting line. An answer also ends the wait of the lines passed before it:
        // once banana is refused, a refusal of the earlier second-echo on gets nothing.
        std::vector<std::pair<std::string, std::string>> m_Steps;
    } CASES[] = {
        {"one refused", {{"> abc", ""}, {TrRefusal("abc"), Refused("abc")}}},
        {"three passed together, two refused later",
         {{"> apple", ""},
          {"> fault none", ""},
          {"> pear", ""},
          {TrRefusal("apple"), Refused("apple")},
          {TrRefusal("pear"), Refused("pear")}}},
        {"the same line twice, refused twice",
         {{"> abc", ""}, {"> abc", ""}, {TrRefusal("abc"), Refused("abc")}, {TrRefusal("abc"), Refused("abc")},
          {TrRefusal("abc"), ""}}},
        {"a refusal of a line never passed, or of one answered",
         {{"> abc", ""}, {TrRefusal("xyz"), ""}, {TrRefusal("abc"), Refused("abc")}, {TrRefusal("abc"), ""}}},
        {"lines taken before a refusal wait no more",
         {{"> second-echo on", ""}, {"> banana", ""}, {TrRefusal("banana"), Refused("banana")},
          {TrRefusal("second-echo on"), ""}}},
        {"the simulated FPGA's refusal",
         {{"> fault banana", ""},
          {"ping_task_spi_sim: command not understood: \"fault banana\"", Refused("fault banana")}}},
        {"other lines of its output",
         {{"> abc", ""},
          {"tr_frontend_sim: ready", ""},
          {"abc", ""},
          {"command not understood: \"abc\"", ""},
          {"x: 1 not understood: \"abc\"", ""},
          {TrRefusal("abc") + " ", ""},
          {"tr_frontend_sim: chip line not understood: \"abc\"",
           "the simulator refused it: chip line not understood: \"abc\""}}},
        {"a line with quotes and colons",
         {{"> say: \"hi\"", ""}, {TrRefusal("say: \"hi\""), Refused("say: \"hi\"")}}},
    };
    for (const auto& test : CASES)
    {
        SCOPED_TRACE(test.m_Name);
        // A new object for each case, so that no line still waiting from one case can answer a
        // refusal in the next.
        CSimulatorRefusals refusals;
        for (const auto& step : test.m_Steps)
        {
            // The marker is cut off before the line is passed, as a refusal quotes the line
            // without it.
            if (step.first.compare(0, 2, "> ") == 0)
            {
                refusals.Passed(step.first.substr(2));
                continue;
            }
            EXPECT_EQ(step.second, refusals.Answer(step.first)) << step.first;
        }
    }
}

// However many lines wait, the oldest beyond the bound go, the newest stay.
TEST(SimulatorRefusals, AtMostTheBoundWait)
{
    CSimulatorRefusals refusals;
    for (size_t i = 0; i < CSimulatorRefusals::MAX_WAITING + 5; ++i)
    {
        refusals.Passed("line " + std::to_string(i));
    }
    EXPECT_EQ("", refusals.Answer(TrRefusal("line 4")));
    EXPECT_EQ(Refused("line 5"), refusals.Answer(TrRefusal("line 5")));
    const std::string last = "line " + std::to_string(CSimulatorRefusals::MAX_WAITING + 4);
    EXPECT_EQ(Refused(last), refusals.Answer(TrRefusal(last)));
}

}
