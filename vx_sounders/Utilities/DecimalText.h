#ifndef DECIMAL_TEXT_H
#define DECIMAL_TEXT_H

// Decimal numbers in outside text (environment values, text files, text
// read through a file object's stream, pipe commands): one scanner with an
// explicit range for each field, so a value out of range or followed by
// other text is refused the same way on every target, whatever the width
// of long there.

#include <cstddef>
#include <cstdint>
#include <cstring>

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

enum Scan_T
{
    SCAN_NUMBER,        // Value holds the number
    SCAN_NO_NUMBER,     // no digit where the number should start; Pos unchanged
    SCAN_OUT_OF_RANGE   // digits consumed, Value untouched
};

// 32-bit ranges of the fields numbers are read into.
const int64_t INT32_LOW = INT64_C(-2147483648);
const int64_t INT32_HIGH = INT64_C(2147483647);
const int64_t UINT32_HIGH = INT64_C(4294967295);

// The number that starts at Pos (white space, then a sign, which only a
// range below 0 accepts, then digits), with Pos moved past its digits.
inline Scan_T ScanNumber(const char* Text, size_t Size, size_t& Pos, int64_t Min, int64_t Max, int64_t& Value)
{
    size_t p = Pos;
    bool negative = false;
    if (Text == nullptr || !FindDigits(Text, Size, p, negative))
    {
        return SCAN_NO_NUMBER;
    }
    const bool signed_ = p > Pos && (Text[p - 1] == '+' || Text[p - 1] == '-');
    if (signed_ && Min >= 0)
    {
        return SCAN_NO_NUMBER;
    }
    // Magnitudes past this are out of every 32-bit range; counting stops
    // there so that any number of digits is consumed without overflow.
    const int64_t ceiling = INT64_C(1) << 40;
    int64_t magnitude = 0;
    for (; p < Size && IsDigit(Text[p]); ++p)
    {
        if (magnitude < ceiling)
        {
            magnitude = magnitude * 10 + (Text[p] - '0');
        }
    }
    Pos = p;
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < Min || value > Max)
    {
        return SCAN_OUT_OF_RANGE;
    }
    Value = value;
    return SCAN_NUMBER;
}

// True when the Size bytes at Text are one number in [Min, Max], with white
// space allowed around it and nothing else.
inline bool ParseWhole(const char* Text, size_t Size, int64_t Min, int64_t Max, int64_t& Value)
{
    size_t p = 0;
    int64_t value = 0;
    if (ScanNumber(Text, Size, p, Min, Max, value) != SCAN_NUMBER)
    {
        return false;
    }
    while (p < Size && IsSpace(Text[p]))
    {
        ++p;
    }
    if (p != Size)
    {
        return false;
    }
    Value = value;
    return true;
}

// ParseWhole on a C string into a signed 32-bit field (Value untouched when false).
inline bool ParseInt32(const char* Text, int32_t& Value, int32_t Min = INT32_MIN, int32_t Max = INT32_MAX)
{
    int64_t value = 0;
    if (Text == nullptr || !ParseWhole(Text, std::strlen(Text), Min, Max, value))
    {
        return false;
    }
    Value = static_cast<int32_t>(value);
    return true;
}

// ParseWhole on a C string into an unsigned 32-bit field: digits only, no sign.
inline bool ParseUInt32(const char* Text, uint32_t& Value, uint32_t Min = 0, uint32_t Max = UINT32_MAX)
{
    int64_t value = 0;
    if (Text == nullptr || !ParseWhole(Text, std::strlen(Text), Min, Max, value))
    {
        return false;
    }
    Value = static_cast<uint32_t>(value);
    return true;
}

}

#endif
