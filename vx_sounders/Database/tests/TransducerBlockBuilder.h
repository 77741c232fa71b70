#ifndef TRANSDUCER_BLOCK_BUILDER_H
#define TRANSDUCER_BLOCK_BUILDER_H

// Builds 234-byte transducer identification blocks for the tests, with the
// offsets written out here (big-endian multi-byte fields), independent of
// the layout constants of the code under test.

#include "TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xdcrtest
{

typedef std::vector<uint8_t> Block_T;

class BlockBuilder
{
public:
    BlockBuilder() : m_Bytes(234, 0) {}

    BlockBuilder& Byte(size_t Offset, uint8_t Value)
    {
        m_Bytes.at(Offset) = Value;
        return *this;
    }
    BlockBuilder& Text(size_t Offset, const std::string& Value)
    {
        for (size_t i = 0; i < Value.size(); ++i)
        {
            m_Bytes.at(Offset + i) = static_cast<uint8_t>(Value[i]);
        }
        return *this;
    }
    // NameMain: 10 bytes at 14; NameSuffix: 12 bytes at 2.
    BlockBuilder& Name(const std::string& Main, const std::string& Suffix)
    {
        return Text(14, Main).Text(2, Suffix);
    }
    BlockBuilder& RecordVariant(uint16_t Value)
    {
        return Byte(38, static_cast<uint8_t>(Value >> 8)).Byte(39, static_cast<uint8_t>(Value));
    }
    BlockBuilder& TransducerType(uint8_t Value) { return Byte(41, Value); }
    BlockBuilder& TicksHundreds(uint16_t Value)
    {
        return Byte(43, static_cast<uint8_t>(Value >> 8)).Byte(44, static_cast<uint8_t>(Value));
    }
    static size_t ElementBase(int Element) { return Element == 0 ? 45 : 68; }
    BlockBuilder& Nominal(int Element, uint8_t Value) { return Byte(ElementBase(Element), Value); }
    BlockBuilder& Power(int Element, uint8_t Value) { return Byte(ElementBase(Element) + 16, Value); }
    BlockBuilder& Beams(int Element, uint8_t Beam1, uint8_t Beam2)
    {
        return Byte(ElementBase(Element) + 17, Beam1).Byte(ElementBase(Element) + 18, Beam2);
    }
    // Column 0..3 = 0, 20, 40, 60 degrees C; six {frequency byte, impedance byte} points.
    static size_t GraphOffset(int Element, int Column)
    {
        static const size_t A[4] = {123, 46, 135, 147};
        static const size_t B[4] = {159, 69, 171, 183};
        return Element == 0 ? A[Column] : B[Column];
    }
    BlockBuilder& Graph(int Element, int Column, const std::vector<std::pair<uint8_t, uint8_t>>& Points)
    {
        for (size_t p = 0; p < Points.size() && p < 6; ++p)
        {
            Byte(GraphOffset(Element, Column) + 2 * p, Points[p].first);
            Byte(GraphOffset(Element, Column) + 2 * p + 1, Points[p].second);
        }
        return *this;
    }
    BlockBuilder& Sensors(uint8_t First, uint8_t Second, uint8_t Third)
    {
        return Byte(114, First).Byte(117, Second).Byte(120, Third);
    }
    // A sound element: nominal 50 between 40 and 60 at every temperature,
    // power 50 (1000 W), beams 10/12 (20/24 degrees).
    BlockBuilder& GoodElement(int Element)
    {
        Nominal(Element, 50).Power(Element, 50).Beams(Element, 10, 12);
        for (int c = 0; c < 4; ++c)
        {
            Graph(Element, c, {{40, 10}, {44, 12}, {48, 14}, {52, 16}, {56, 18}, {60, 20}});
        }
        return *this;
    }

    const Block_T& Bytes() const { return m_Bytes; }
    std::string AsString() const { return std::string(m_Bytes.begin(), m_Bytes.end()); }

private:
    Block_T m_Bytes;
};

// Writes Block as library file Name in the tree's "library" directory.
inline void WriteLibraryFile(const vxtest::TempTree& Tree, const std::string& Name, const BlockBuilder& Block)
{
    Tree.WriteFile("library/" + Name, Block.AsString());
}

}

#endif
