/*
 * Reads and writes 8-, 16- and 32-bit integers in raw byte buffers, independent of the host's own
 * byte order and alignment. The Detail helpers assemble or split values by shifting and check
 * nothing themselves; the public functions test the pointer and range first and only then call
 * them. Signed reads add a sign conversion after the unsigned load, while signed writes go through
 * the unsigned Put of the same width. Field_T carries offset, type and byte order together, and
 * the Get and Put templates use it to pick the matching function at compile time. Nothing here
 * keeps state, so calls can come in any order.
 */
#ifndef BYTE_ORDER_H
#define BYTE_ORDER_H

// Field access on wire and file images: explicit little- or big-endian,
// byte by byte, at any (also odd) offset, and never past the end of the
// buffer. Every Get/Put takes the buffer's size and fails (returning false,
// leaving the value or the buffer untouched) when the field does not lie
// wholly inside it, so a reader of outside bytes cannot run past the end.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ByteOrder
{

// True when Width bytes at Offset lie inside Size bytes (overflow-safe).
constexpr bool InBounds(size_t Size, size_t Offset, size_t Width)
{
    // The offset is tested first because Size - Offset would wrap to a huge number if Offset were
    // larger. Adding Offset + Width is avoided since that sum could itself overflow. With Size 10,
    // Offset 8 and Width 4, the first test passes but 4 <= 2 fails.
    return Offset <= Size && Width <= Size - Offset;
}

namespace Detail
{

// Walks from the last byte down, so the most significant byte enters first and is shifted up by
// the rest: bytes 34 12 (hex) give 0x12, then 0x1234. Width must be at most 4, or the top bytes
// are shifted out of the result. The caller has to have checked the range.
inline uint32_t LoadLE(const uint8_t* p, size_t Width)
{
    uint32_t v = 0;
    for (size_t i = Width; i > 0; --i)
    {
        v = (v << 8) | p[i - 1];
    }
    return v;
}

// Mirror of LoadLE: the first byte is the most significant, so bytes 12 34 (hex) give 0x1234.
inline uint32_t LoadBE(const uint8_t* p, size_t Width)
{
    uint32_t v = 0;
    for (size_t i = 0; i < Width; ++i)
    {
        v = (v << 8) | p[i];
    }
    return v;
}

// Writes the low byte first; the cast keeps just the lowest eight bits of each shifted value.
// Width must not exceed 4, because a shift by 32 or more is undefined for a 32-bit value.
inline void StoreLE(uint8_t* p, size_t Width, uint32_t v)
{
    for (size_t i = 0; i < Width; ++i)
    {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

inline void StoreBE(uint8_t* p, size_t Width, uint32_t v)
{
    for (size_t i = 0; i < Width; ++i)
    {
        // The low byte goes to the highest address: for 0x1234 and Width 2, 34 is written to p[1],
        // then 12 to p[0].
        p[Width - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Two's-complement reinterpretation without implementation-defined casts.
inline int16_t ToSigned16(uint32_t u)
{
    u &= 0xFFFFu;
    // For the upper half, 0xFFFF - u is the distance below -1. 0xFFFE gives 1, hence -1 - 1 = -2;
    // 0x8000 gives 0x7FFF, hence -32768.
    return u >= 0x8000u ? static_cast<int16_t>(-static_cast<int32_t>(0xFFFFu - u) - 1) : static_cast<int16_t>(u);
}

inline int32_t ToSigned32(uint32_t u)
{
    // Subtracting 1 after the negation keeps each step in range: 0x80000000 becomes -2147483647 -
    // 1, without ever forming +2147483648, which int32_t cannot hold.
    return u >= 0x80000000u ? -static_cast<int32_t>(0xFFFFFFFFu - u) - 1 : static_cast<int32_t>(u);
}

}

// ---- little-endian ----

inline bool GetU8(const uint8_t* Data, size_t Size, size_t Offset, uint8_t& Value)
{
    // A null buffer fails whatever Size says, and the checks come before any access through Data.
    if (Data == nullptr || !InBounds(Size, Offset, 1))
    {
        return false;
    }
    Value = Data[Offset];
    return true;
}

inline bool GetU16LE(const uint8_t* Data, size_t Size, size_t Offset, uint16_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 2))
    {
        return false;
    }
    Value = static_cast<uint16_t>(Detail::LoadLE(Data + Offset, 2));
    return true;
}

inline bool GetU32LE(const uint8_t* Data, size_t Size, size_t Offset, uint32_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 4))
    {
        return false;
    }
    Value = Detail::LoadLE(Data + Offset, 4);
    return true;
}

inline bool GetI16LE(const uint8_t* Data, size_t Size, size_t Offset, int16_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 2))
    {
        return false;
    }
    // LoadLE returns the two bytes zero-extended, so the sign has to be restored here: bytes FE FF
    // (hex) load as 0xFFFE and become -2.
    Value = Detail::ToSigned16(Detail::LoadLE(Data + Offset, 2));
    return true;
}

inline bool GetI32LE(const uint8_t* Data, size_t Size, size_t Offset, int32_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 4))
    {
        return false;
    }
    Value = Detail::ToSigned32(Detail::LoadLE(Data + Offset, 4));
    return true;
}

inline bool PutU8(uint8_t* Data, size_t Size, size_t Offset, uint8_t Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 1))
    {
        return false;
    }
    Data[Offset] = Value;
    return true;
}

inline bool PutU16LE(uint8_t* Data, size_t Size, size_t Offset, uint16_t Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 2))
    {
        return false;
    }
    Detail::StoreLE(Data + Offset, 2, Value);
    return true;
}

inline bool PutU32LE(uint8_t* Data, size_t Size, size_t Offset, uint32_t Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 4))
    {
        return false;
    }
    Detail::StoreLE(Data + Offset, 4, Value);
    return true;
}

inline bool PutI16LE(uint8_t* Data, size_t Size, size_t Offset, int16_t Value)
{
    // Conversion to unsigned is modulo 65536, so -2 is stored as 0xFFFE, which GetI16LE turns back
    // into -2. The range check happens in PutU16LE.
    return PutU16LE(Data, Size, Offset, static_cast<uint16_t>(Value));
}

inline bool PutI32LE(uint8_t* Data, size_t Size, size_t Offset, int32_t Value)
{
    return PutU32LE(Data, Size, Offset, static_cast<uint32_t>(Value));
}

// ---- big-endian (transducer identification block and the like) ----

inline bool GetU16BE(const uint8_t* Data, size_t Size, size_t Offset, uint16_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 2))
    {
        return false;
    }
    Value = static_cast<uint16_t>(Detail::LoadBE(Data + Offset, 2));
    return true;
}

inline bool GetU32BE(const uint8_t* Data, size_t Size, size_t Offset, uint32_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 4))
    {
        return false;
    }
    // Bytes 00 00 01 00 (hex) yield 256 here, but 65536 through GetU32LE.
    Value = Detail::LoadBE(Data + Offset, 4);
    return true;
}

inline bool GetI16BE(const uint8_t* Data, size_t Size, size_t Offset, int16_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 2))
    {
        return false;
    }
    Value = Detail::ToSigned16(Detail::LoadBE(Data + Offset, 2));
    return true;
}

inline bool GetI32BE(const uint8_t* Data, size_t Size, size_t Offset, int32_t& Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 4))
    {
        return false;
    }
    Value = Detail::ToSigned32(Detail::LoadBE(Data + Offset, 4));
    return true;
}

inline bool PutU16BE(uint8_t* Data, size_t Size, size_t Offset, uint16_t Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 2))
    {
        return false;
    }
    Detail::StoreBE(Data + Offset, 2, Value);
    return true;
}

inline bool PutU32BE(uint8_t* Data, size_t Size, size_t Offset, uint32_t Value)
{
    if (Data == nullptr || !InBounds(Size, Offset, 4))
    {
        return false;
    }
    Detail::StoreBE(Data + Offset, 4, Value);
    return true;
}

inline bool PutI16BE(uint8_t* Data, size_t Size, size_t Offset, int16_t Value)
{
    return PutU16BE(Data, Size, Offset, static_cast<uint16_t>(Value));
}

inline bool PutI32BE(uint8_t* Data, size_t Size, size_t Offset, int32_t Value)
{
    return PutU32BE(Data, Size, Offset, static_cast<uint32_t>(Value));
}

// ---- typed field descriptors ----
//
// A layout is written once per message as a list of fields, e.g.
//     constexpr ByteOrder::Field_T<uint32_t> ERROR_STATUS_WORD{16};
//     constexpr ByteOrder::Field_T<int16_t, ByteOrder::BIG_ENDIAN_FIELD> CAPACITANCE{41};
// The width is that of the fixed-width type; FitsIn lets a record check its
// whole list against its image size at compile time.

enum FieldOrder_T
{
    LITTLE_ENDIAN_FIELD,
    BIG_ENDIAN_FIELD
};

// An instance holds just the offset; value type and byte order are part of the type, so a field
// cannot be read into a variable of another type by Get.
template <typename T, FieldOrder_T ORDER = LITTLE_ENDIAN_FIELD>
struct Field_T
{
    // Get and Put rely on this list: their last else branch takes whatever is left to be int32_t.
    // A new type needs a branch there as well.
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, uint16_t>::value ||
                      std::is_same<T, uint32_t>::value || std::is_same<T, int16_t>::value ||
                      std::is_same<T, int32_t>::value,
                  "image fields are uint8, uint16, uint32, int16 or int32");
    static constexpr size_t WIDTH = sizeof(T);

    size_t m_Offset;

    // Offset of the first byte after the field: an int16_t at 41 ends at 43.
    constexpr size_t End() const { return m_Offset + WIDTH; }
    // A uint32_t at offset 16 fits in 20 bytes but not in 19.
    constexpr bool FitsIn(size_t Size) const { return InBounds(Size, m_Offset, WIDTH); }
};

template <typename T, FieldOrder_T ORDER>
inline bool Get(const uint8_t* Data, size_t Size, Field_T<T, ORDER> Field, T& Value)
{
    // Single bytes have no byte order, so they are handled before ORDER is looked at. The branches
    // must be if constexpr: with a plain if, every call would be compiled for every T, and a
    // reference to one integer type cannot bind to a Value of another.
    if constexpr (std::is_same<T, uint8_t>::value)
    {
        return GetU8(Data, Size, Field.m_Offset, Value);
    }
    else if constexpr (ORDER == LITTLE_ENDIAN_FIELD)
    {
        if constexpr (std::is_same<T, uint16_t>::value) return GetU16LE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, uint32_t>::value) return GetU32LE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, int16_t>::value) return GetI16LE(Data, Size, Field.m_Offset, Value);
        else return GetI32LE(Data, Size, Field.m_Offset, Value);
    }
    else
    {
        if constexpr (std::is_same<T, uint16_t>::value) return GetU16BE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, uint32_t>::value) return GetU32BE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, int16_t>::value) return GetI16BE(Data, Size, Field.m_Offset, Value);
        else return GetI32BE(Data, Size, Field.m_Offset, Value);
    }
}

// Wrapping the type in common_type keeps Value out of template deduction, so T comes from Field
// alone. A plain literal such as 5 is then converted to the field's type instead of causing a
// deduction conflict with int.
template <typename T, FieldOrder_T ORDER>
inline bool Put(uint8_t* Data, size_t Size, Field_T<T, ORDER> Field, typename std::common_type<T>::type Value)
{
    if constexpr (std::is_same<T, uint8_t>::value)
    {
        return PutU8(Data, Size, Field.m_Offset, Value);
    }
    else if constexpr (ORDER == LITTLE_ENDIAN_FIELD)
    {
        if constexpr (std::is_same<T, uint16_t>::value) return PutU16LE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, uint32_t>::value) return PutU32LE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, int16_t>::value) return PutI16LE(Data, Size, Field.m_Offset, Value);
        else return PutI32LE(Data, Size, Field.m_Offset, Value);
    }
    else
    {
        if constexpr (std::is_same<T, uint16_t>::value) return PutU16BE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, uint32_t>::value) return PutU32BE(Data, Size, Field.m_Offset, Value);
        else if constexpr (std::is_same<T, int16_t>::value) return PutI16BE(Data, Size, Field.m_Offset, Value);
        else return PutI32BE(Data, Size, Field.m_Offset, Value);
    }
}

}

#endif
