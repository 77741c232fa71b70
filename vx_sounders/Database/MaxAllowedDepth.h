#ifndef MAX_ALLOWED_DEPTH_H
#define MAX_ALLOWED_DEPTH_H

// The largest range depth of the unit, from MAX_ALLOWED_DEPTH_IN_CM. One
// parser for every record that bounds or reports the range depth, so they
// cannot disagree about the same text.

#include "DecimalText.h"
#include "IOSSFactory.h"

#include <cstdint>

// Range depth limit in centimetres when MAX_ALLOWED_DEPTH_IN_CM is unset (10000 ft).
constexpr int32_t MAX_ALLOWED_DEPTH_DEFAULT_CM = 304800;

constexpr const char* MAX_ALLOWED_DEPTH_VARIABLE = "MAX_ALLOWED_DEPTH_IN_CM";

// True when Text is one signed 32-bit decimal number (white space around it
// allowed, nothing else), written to Value.
inline bool ParseDepthText(const char* Text, int32_t& Value)
{
    return DecimalText::ParseInt32(Text, Value);
}

// MAX_ALLOWED_DEPTH_IN_CM: unset, or text that is not one 32-bit number
// (which would allow no range at all, or a value that differs between
// targets), gives the default; a number is used as it stands, without a
// range check (0 or a negative depth included).
inline int32_t MaxAllowedDepthFromText(const char* Text)
{
    int32_t value = 0;
    return ParseDepthText(Text, value) ? value : MAX_ALLOWED_DEPTH_DEFAULT_CM;
}

// Read afresh through the factory at every call.
inline int32_t GetMaxAllowedDepth_cm(IOSSFactory* Factory)
{
    return MaxAllowedDepthFromText(Factory != nullptr ? Factory->GetEnv(MAX_ALLOWED_DEPTH_VARIABLE) : nullptr);
}

#endif
