/*
 * Turns one typed line into a TypedLine_T, without sending or printing anything itself.
 * ReadTypedLine refuses lines by raw length and content first, then trims and sorts what is left;
 * both spellings of a depth end in Depth, which lets MetresToCentimetres decide whether the number
 * is good. The arithmetic is in whole centimetres, so no rounding enters. The caller acts on
 * m_Kind and reads the strings that go with it.
 */
#include "TypedLine.h"

#include "DecimalText.h"

namespace
{

// With two decimals the largest result is 99999 * 100 + 99 = 9999999, which fits an int32_t.
const size_t MAX_WHOLE_DIGITS = 5;
const size_t MAX_DECIMALS = 2;
const int64_t CENTIMETRES_PER_METRE = 100;

const char* const DEPTH = "depth";
const size_t DEPTH_LENGTH = 5;

// Digits only, from 1 to MaxDigits of them: their value in *Value.
bool ReadDigits(const std::string& Text, size_t MaxDigits, int64_t* Value)
{
    // Leading zeros count towards MaxDigits, so "000015" is refused as a whole part.
    if (Text.empty() || Text.size() > MaxDigits)
    {
        return false;
    }
    for (char c : Text)
    {
        if (!DecimalText::IsDigit(c))
        {
            return false;
        }
    }
    return DecimalText::ParseWhole(Text.data(), Text.size(), 0, DecimalText::INT32_HIGH, *Value);
}

std::string Trimmed(const std::string& Line)
{
    size_t from = 0;
    size_t to = Line.size();
    while (from < to && DecimalText::IsSpace(Line[from]))
    {
        ++from;
    }
    while (to > from && DecimalText::IsSpace(Line[to - 1]))
    {
        --to;
    }
    return Line.substr(from, to - from);
}

// The control line carries centimetres while the answer repeats the typed text: "12.5" gives
// "depth 1250" and "moved to 12.5 m".
TypedLine_T Depth(const std::string& Metres)
{
    TypedLine_T typed;
    int32_t centimetres = 0;
    if (!MetresToCentimetres(Metres, &centimetres))
    {
        typed.m_Kind = TypedLine_T::NOT_DONE;
        typed.m_Answer =
            "not done: a depth is metres with up to two decimals (0 to 99999.99) or \"none\", not \"" + Metres + "\"";
        return typed;
    }
    typed.m_Kind = TypedLine_T::CONTROL;
    typed.m_Control = "depth " + std::to_string(centimetres);
    typed.m_Answer = "simulated bottom moved to " + Metres + " m";
    return typed;
}

}

bool MetresToCentimetres(const std::string& Text, int32_t* Centimetres)
{
    const size_t point = Text.find('.');
    int64_t whole = 0;
    int64_t decimals = 0;
    // Without a point, substr(0, npos) is the whole text. Both sides of a point need a digit, so
    // ".5" fails here and "5." fails below.
    if (!ReadDigits(Text.substr(0, point), MAX_WHOLE_DIGITS, &whole))
    {
        return false;
    }
    if (point != std::string::npos)
    {
        const std::string fraction = Text.substr(point + 1);
        if (!ReadDigits(fraction, MAX_DECIMALS, &decimals))
        {
            return false;
        }
        // "12.5" is 12.50.
        decimals *= fraction.size() == 1 ? 10 : 1;
    }
    *Centimetres = static_cast<int32_t>(whole * CENTIMETRES_PER_METRE + decimals);
    return true;
}

TypedLine_T ReadTypedLine(const std::string& Line)
{
    TypedLine_T typed;
    if (Line.size() > LONGEST_TYPED_LINE)
    {
        typed.m_Kind = TypedLine_T::NOT_DONE;
        typed.m_Answer = "not done: a line is at most " + std::to_string(LONGEST_TYPED_LINE) +
                         " bytes long; this one was longer, and the rest of it up to its end is dropped";
        return typed;
    }
    if (Line.find('\0') != std::string::npos)
    {
        typed.m_Kind = TypedLine_T::NOT_DONE;
        typed.m_Answer = "not done: the line holds a NUL byte, which no command has";
        return typed;
    }
    const std::string line = Trimmed(Line);
    if (line.empty())
    {
        return typed;
    }
    if (line == "quit" || line == "q")
    {
        typed.m_Kind = TypedLine_T::QUIT;
        return typed;
    }
    // A shorter line compares unequal, so line[DEPTH_LENGTH] is read only where it exists. The
    // white space test leaves a word such as "depths" to the simulator; "depth" alone goes on with
    // an empty argument and is refused.
    if (line.compare(0, DEPTH_LENGTH, DEPTH) == 0 &&
        (line.size() == DEPTH_LENGTH || DecimalText::IsSpace(line[DEPTH_LENGTH])))
    {
        const std::string argument = Trimmed(line.substr(DEPTH_LENGTH));
        if (argument == "none")
        {
            typed.m_Kind = TypedLine_T::CONTROL;
            typed.m_Control = "depth none";
            typed.m_Answer = "simulated bottom taken away";
            typed.m_Shown = " (the view shows \"depth none\")";
            return typed;
        }
        return Depth(argument);
    }
    const char first = line[0];
    // A sign or a leading point is never accepted as a depth, but sending "-3" to Depth gets the
    // user the explanation of the format.
    if (DecimalText::IsDigit(first) || first == '-' || first == '+' || first == '.')
    {
        return Depth(line);
    }
    typed.m_Kind = TypedLine_T::CONTROL;
    typed.m_Control = line;
    typed.m_Answer = "passed to the simulator: " + line;
    typed.m_Passed = true;
    return typed;
}
