#ifndef MAX_ALLOWED_DEPTH_H
#define MAX_ALLOWED_DEPTH_H

// The largest range depth of the unit, from MAX_ALLOWED_DEPTH_IN_CM. One
// parser for every record that bounds or reports the range depth, so they
// cannot disagree about the same text.

#include "DecimalText.h"
#include "IOSSFactory.h"

#include <cstdint>
#include <cstring>

// Range depth limit in centimetres when MAX_ALLOWED_DEPTH_IN_CM is unset (10000 ft).
constexpr int32_t MAX_ALLOWED_DEPTH_DEFAULT_CM = 304800;

constexpr const char* MAX_ALLOWED_DEPTH_VARIABLE = "MAX_ALLOWED_DEPTH_IN_CM";

// Decimal text as strtol with base 10 reads it, into 32 bits: leading white
// space and one sign accepted, parsing stops at the first non-digit, no
// digits gives 0, values beyond the signed 32-bit range saturate at its
// limits. Null gives 0.
inline int32_t ParseDecimalInt32Saturating(const char* Text)
{
    if (Text == nullptr)
    {
        return 0;
    }
    const size_t size = std::strlen(Text);
    size_t p = 0;
    bool negative = false;
    if (!DecimalText::FindDigits(Text, size, p, negative))
    {
        return 0;
    }
    // Magnitude limit: 2147483647, or 2147483648 for a negative value.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; p < size && DecimalText::IsDigit(Text[p]); ++p)
    {
        if (magnitude < limit)
        {
            magnitude = magnitude * 10 + (Text[p] - '0');
            if (magnitude > limit)
            {
                magnitude = limit;
            }
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// True when Text begins (after white space and one sign) with a digit, so
// that strtol-style parsing finds a number in it.
inline bool HoldsDecimalNumber(const char* Text)
{
    size_t start = 0;
    bool negative = false;
    return Text != nullptr && DecimalText::FindDigits(Text, std::strlen(Text), start, negative);
}

// MAX_ALLOWED_DEPTH_IN_CM: unset, or text without a number (which would
// allow no range at all), gives the default; a number is used as parsed,
// without a range check (0 or a negative depth included).
inline int32_t MaxAllowedDepthFromText(const char* Text)
{
    return HoldsDecimalNumber(Text) ? ParseDecimalInt32Saturating(Text) : MAX_ALLOWED_DEPTH_DEFAULT_CM;
}

// Read afresh through the factory at every call.
inline int32_t GetMaxAllowedDepth_cm(IOSSFactory* Factory)
{
    return MaxAllowedDepthFromText(Factory != nullptr ? Factory->GetEnv(MAX_ALLOWED_DEPTH_VARIABLE) : nullptr);
}

#endif
