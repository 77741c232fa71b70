/*
 * Gives float, double and integer fields of a byte block one Put and Get spelling, chosen by
 * overload on the type of the field descriptor. The floating-point overloads move the value's bits
 * through integers and hand 32-bit words to ByteOrder, while the integer ones forward directly.
 * Block_T owns the bytes and passes their address and size along, so its callers name only a
 * field.
 */
#ifndef META_DATA_BLOCK_FIELDS_H
#define META_DATA_BLOCK_FIELDS_H

// Floating-point fields of the ping metadata coefficient blocks: IEEE 754
// bit patterns stored little-endian at any offset, like the integer fields
// of ByteOrder.

#include "ByteOrder.h"

#include <cstdint>
#include <cstring>

namespace MetaDataBlock
{

struct F32Field_T
{
    size_t m_Offset;
    constexpr size_t End() const { return m_Offset + 4; }
};

struct F64Field_T
{
    size_t m_Offset;
    constexpr size_t End() const { return m_Offset + 8; }
};

inline void Put(uint8_t* Data, size_t Size, F32Field_T Field, float Value)
{
    uint32_t bits = 0;
    // Copying the bits, not casting the pointer, respects the aliasing rules. 1.0f becomes
    // 0x3F800000, stored as 00 00 80 3F.
    std::memcpy(&bits, &Value, sizeof(bits));
    ByteOrder::PutU32LE(Data, Size, Field.m_Offset, bits);
}

inline float Get(const uint8_t* Data, size_t Size, F32Field_T Field)
{
    uint32_t bits = 0;
    ByteOrder::GetU32LE(Data, Size, Field.m_Offset, bits);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

inline void Put(uint8_t* Data, size_t Size, F64Field_T Field, double Value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &Value, sizeof(bits));
    // Low word first, high word 4 bytes on, makes all eight bytes little-endian: 1.0 stores 0,
    // then 0x3FF00000.
    ByteOrder::PutU32LE(Data, Size, Field.m_Offset, static_cast<uint32_t>(bits));
    ByteOrder::PutU32LE(Data, Size, Field.m_Offset + 4, static_cast<uint32_t>(bits >> 32));
}

inline double Get(const uint8_t* Data, size_t Size, F64Field_T Field)
{
    uint32_t low = 0;
    uint32_t high = 0;
    ByteOrder::GetU32LE(Data, Size, Field.m_Offset, low);
    ByteOrder::GetU32LE(Data, Size, Field.m_Offset + 4, high);
    const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// common_type keeps Value out of template deduction, so T comes from Field alone and a plain int
// argument converts to it.
template <typename T, ByteOrder::FieldOrder_T ORDER>
inline void Put(uint8_t* Data, size_t Size, ByteOrder::Field_T<T, ORDER> Field, typename std::common_type<T>::type Value)
{
    ByteOrder::Put(Data, Size, Field, Value);
}

template <typename T, ByteOrder::FieldOrder_T ORDER>
inline T Get(const uint8_t* Data, size_t Size, ByteOrder::Field_T<T, ORDER> Field)
{
    T value = 0;
    ByteOrder::Get(Data, Size, Field, value);
    return value;
}

// A zeroed coefficient block of SIZE bytes with typed field access; the
// owner's layout names the fields.
template <size_t SIZE>
class Block_T
{
public:
    template <typename F, typename V>
    void Put(F Field, V Value)
    {
        // The qualification is needed: the member Put hides the namespace functions of that name.
        MetaDataBlock::Put(m_Bytes, SIZE, Field, Value);
    }
    template <typename T, ByteOrder::FieldOrder_T ORDER>
    T Get(ByteOrder::Field_T<T, ORDER> Field) const
    {
        return MetaDataBlock::Get(m_Bytes, SIZE, Field);
    }
    float Get(F32Field_T Field) const { return MetaDataBlock::Get(m_Bytes, SIZE, Field); }
    double Get(F64Field_T Field) const { return MetaDataBlock::Get(m_Bytes, SIZE, Field); }

    uint8_t* Data() { return m_Bytes; }
    const uint8_t* Data() const { return m_Bytes; }

private:
    uint8_t m_Bytes[SIZE] = {};
};

}

#endif
