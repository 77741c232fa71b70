#ifndef TYPED_LINE_H
#define TYPED_LINE_H

// A line typed on the run command's input, and what it asks for: a depth in
// metres ("12.5", "depth 12.5") moves the simulated bottom, "depth none"
// takes it away, "quit" (or "q") stops the run, and any other line is one
// of the simulator's own commands, passed on as it is. White space around
// the line does not count. A line longer than LONGEST_TYPED_LINE, or one
// holding a NUL byte (which no command has, and which would cut the
// simulator's answer short), is refused.

#include <cstddef>
#include <cstdint>
#include <string>

// The longest line the run takes: far longer than any command. The reader
// of the run's input gives a longer line cut to one byte more
// (CLineReader), so that one without an end takes no more memory.
const size_t LONGEST_TYPED_LINE = 1024;

struct TypedLine_T
{
    enum Kind_T
    {
        NOTHING,   // an empty line: no answer
        QUIT,      // stop the run
        CONTROL,   // m_Control goes to the simulator; m_Answer says what was done
        NOT_DONE   // refused by the run itself; m_Answer says why
    };
    Kind_T m_Kind = NOTHING;
    std::string m_Control;
    std::string m_Answer;
    // What the view shows of it, said after the answer while the unit
    // pings (" (the view shows \"depth none\")"); mostly empty.
    std::string m_Shown;
    // A line passed to the simulator as it is, which it may refuse.
    bool m_Passed = false;
};

TypedLine_T ReadTypedLine(const std::string& Line);

// Metres with up to two decimals ("15", "12.5", "0.35"; 0 to 99999.99) in
// centimetres; false when Text is no such number.
bool MetresToCentimetres(const std::string& Text, int32_t* Centimetres);

#endif
