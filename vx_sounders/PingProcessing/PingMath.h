#ifndef PING_MATH_H
#define PING_MATH_H

// Float-to-integer conversions of programmed values. x86 and ARM disagree on
// casts of NaN and of values outside the target range, so every such value is
// clamped first: NaN gives the lower bound, anything beyond a bound the bound.

#include <cmath>
#include <cstdint>
#include <limits>

namespace PingMath
{

constexpr double PI = 3.14159265358979323846;

template <typename T>
T ClampTo(double Value)
{
    const double low = static_cast<double>(std::numeric_limits<T>::lowest());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(Value) || Value <= low)
    {
        return std::numeric_limits<T>::lowest();
    }
    if (Value >= high)
    {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(Value);  // truncation toward zero, as a cast does
}

inline uint32_t ToUnsigned(double Value) { return ClampTo<uint32_t>(Value); }
inline int32_t ToInt(double Value) { return ClampTo<int32_t>(Value); }
inline uint16_t ToUnsigned16(double Value) { return ClampTo<uint16_t>(Value); }
inline uint8_t ToByte(double Value) { return ClampTo<uint8_t>(Value); }

// Band units (100 Hz) as 16-bit values that never wrap: a result below 0
// stays 0 and one above 65535 stays 65535.
inline uint16_t BandClamp(int32_t Value)
{
    return static_cast<uint16_t>(Value < 0 ? 0 : (Value > 0xFFFF ? 0xFFFF : Value));
}

}

#endif
