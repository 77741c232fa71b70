// What each typed line asks of the run, and the answer it gets.

#include "TypedLine.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Left open at its end: each row adds the refused text in quotes, an empty pair where "depth"
// stands alone.
const std::string NOT_A_DEPTH = "not done: a depth is metres with up to two decimals (0 to 99999.99) or \"none\", not ";
const std::string HAS_NUL = "not done: the line holds a NUL byte, which no command has";
const std::string TOO_LONG = "not done: a line is at most 1024 bytes long; this one was longer, and the rest of it up "
                             "to its end is dropped";

// Depths go out in centimetres while the answer keeps the metres as typed: "12.5" becomes "depth
// 1250" and "moved to 12.5 m". Commands must match in full, so "depthx 3" and "quit now" are
// neither a depth nor an end, and go to the simulator.
TEST(TypedLine, EachLineAsksForWhatItSaysAndIsAnswered)
{
    const struct
    {
        // A std::string, since two rows hold a NUL byte: a plain C string would end there and lose
        // what follows.
        std::string m_Typed;
        TypedLine_T::Kind_T m_Kind;
        const char* m_Control;
        std::string m_Answer;
        // True in the rows whose own text goes to the simulator, false where the control line is a
        // depth command the reader made and where nothing is sent.
        bool m_Passed;
    } LINES[] = {
        {"", TypedLine_T::NOTHING, "", "", false},
        {" \t ", TypedLine_T::NOTHING, "", "", false},
        {"quit", TypedLine_T::QUIT, "", "", false},
        {"  q\r", TypedLine_T::QUIT, "", "", false},
        {"12", TypedLine_T::CONTROL, "depth 1200", "simulated bottom moved to 12 m", false},
        {"12.5", TypedLine_T::CONTROL, "depth 1250", "simulated bottom moved to 12.5 m", false},
        {"0.35", TypedLine_T::CONTROL, "depth 35", "simulated bottom moved to 0.35 m", false},
        {"99999.99", TypedLine_T::CONTROL, "depth 9999999", "simulated bottom moved to 99999.99 m", false},
        {"  depth 12  ", TypedLine_T::CONTROL, "depth 1200", "simulated bottom moved to 12 m", false},
        {"depth\t\t7.05", TypedLine_T::CONTROL, "depth 705", "simulated bottom moved to 7.05 m", false},
        {"depth none", TypedLine_T::CONTROL, "depth none",
         "simulated bottom taken away (the view shows \"depth none\")", false},
        {"depth   none", TypedLine_T::CONTROL, "depth none",
         "simulated bottom taken away (the view shows \"depth none\")", false},
        {"-3", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"-3\"", false},
        {"+3", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"+3\"", false},
        {".5", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\".5\"", false},
        {"12.", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"12.\"", false},
        {"12.345", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"12.345\"", false},
        {"100000", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"100000\"", false},
        {"13.25fault none", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"13.25fault none\"", false},
        {"depth", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"\"", false},
        {"depth -3", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"-3\"", false},
        {"depth 1 2", TypedLine_T::NOT_DONE, "", NOT_A_DEPTH + "\"1 2\"", false},
        {"fault banana", TypedLine_T::CONTROL, "fault banana", "passed to the simulator: fault banana", true},
        {"  second-echo on ", TypedLine_T::CONTROL, "second-echo on", "passed to the simulator: second-echo on", true},
        {"depthx 3", TypedLine_T::CONTROL, "depthx 3", "passed to the simulator: depthx 3", true},
        {"quit now", TypedLine_T::CONTROL, "quit now", "passed to the simulator: quit now", true},
        {std::string("12\0", 3), TypedLine_T::NOT_DONE, "", HAS_NUL, false},
        {std::string("fault\0none", 10), TypedLine_T::NOT_DONE, "", HAS_NUL, false},
        {std::string(LONGEST_TYPED_LINE - 2, ' ') + "12", TypedLine_T::CONTROL, "depth 1200",
         "simulated bottom moved to 12 m", false},
        {std::string(LONGEST_TYPED_LINE + 1, 'a'), TypedLine_T::NOT_DONE, "", TOO_LONG, false},
    };
    // The last two rows stand on either side of the limit: blanks and "12" make exactly
    // LONGEST_TYPED_LINE bytes and are still read, one byte more is refused.
    for (const auto& line : LINES)
    {
        // Cut to 40 characters, as the longest rows would otherwise fill the trace.
        SCOPED_TRACE("\"" + line.m_Typed.substr(0, 40) + "\"");
        const TypedLine_T typed = ReadTypedLine(line.m_Typed);
        EXPECT_EQ(line.m_Kind, typed.m_Kind);
        EXPECT_EQ(line.m_Control, typed.m_Control);
        // The answer comes in two parts and the joined text is compared, so where the split falls
        // is not tested here.
        EXPECT_EQ(line.m_Answer, typed.m_Answer + typed.m_Shown);
        EXPECT_EQ(line.m_Passed, typed.m_Passed);
    }
}

}
