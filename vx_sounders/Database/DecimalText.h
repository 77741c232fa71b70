#ifndef DECIMAL_TEXT_H
#define DECIMAL_TEXT_H

// The start of a decimal number in outside text (environment values,
// /proc lines, small sensor and version files), found the way strtol and
// scanf's %d find it, so every parser agrees on what counts as a number.

#include <cstddef>

namespace DecimalText
{

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// From Pos in the Size bytes at Text: white space, then one optional sign.
// True, with Pos at the first digit and Negative set, when a digit follows;
// false, with Pos and Negative untouched, otherwise.
inline bool FindDigits(const char* Text, size_t Size, size_t& Pos, bool& Negative)
{
    size_t p = Pos;
    while (p < Size && IsSpace(Text[p]))
    {
        ++p;
    }
    bool negative = false;
    if (p < Size && (Text[p] == '+' || Text[p] == '-'))
    {
        negative = Text[p] == '-';
        ++p;
    }
    if (p >= Size || !IsDigit(Text[p]))
    {
        return false;
    }
    Pos = p;
    Negative = negative;
    return true;
}

}

#endif
