/*
 * Runs a table of raw datagrams through ParseDEZEZPacket and checks the result code, header fields
 * and data range. A refused datagram must leave the caller's type and data pointer untouched; a
 * parsed one points into the input, not at a copy.
 */
#include "DezezPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(DezezPacketTest, ParsesOrRefusesWhole)
{
    const struct
    {
        std::vector<uint8_t> m_Bytes;
        DezezParse_T m_Result;
        uint8_t m_Type;
        uint8_t m_Sequence;
        // Bytes 2 and 3, low byte first. For type 3 it is the data length; {0, 9, 1, 0} gives 1
        // with no data.
        uint16_t m_Word;
        size_t m_DataLength;
    } cases[] = {
        {{}, DEZEZ_TOO_SHORT, 0, 0, 0, 0},
        {{0, 1, 2}, DEZEZ_TOO_SHORT, 0, 0, 0, 0},
        {{0, 9, 1, 0}, DEZEZ_PARSED, 0, 9, 1, 0},
        {{1, 200, 0, 0, 7, 7}, DEZEZ_PARSED, 1, 200, 0, 0},        // bytes after a request are not data
        {{4, 3, 0, 0}, DEZEZ_PARSED, 4, 3, 0, 0},
        {{3, 1, 0, 0}, DEZEZ_PARSED, 3, 1, 0, 0},
        {{3, 1, 2, 0, 'a', 'b'}, DEZEZ_PARSED, 3, 1, 2, 2},
        {{3, 1, 2, 0, 'a', 'b', 'c'}, DEZEZ_PARSED, 3, 1, 2, 2},   // longer datagram: the length counts
        {{3, 1, 3, 0, 'a', 'b'}, DEZEZ_DATA_TRUNCATED, 0, 0, 0, 0},
        {{3, 1, 0xFF, 0xFF}, DEZEZ_DATA_TRUNCATED, 0, 0, 0, 0},
        {{2, 1, 0, 0}, DEZEZ_TYPE_REFUSED, 0, 0, 0, 0},
        {{5, 1, 0, 0}, DEZEZ_TYPE_REFUSED, 0, 0, 0, 0},
        {{0x80, 1, 0, 0}, DEZEZ_TYPE_REFUSED, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Bytes.size());
        // Filled with values that no parsed row expects, so a field the parser leaves unwritten
        // shows.
        DEZEZPacket_T packet = {{0xAA, 0xAA, 0xAAAA}, nullptr, 99};
        ASSERT_EQ(c.m_Result, ParseDEZEZPacket(c.m_Bytes.data(), c.m_Bytes.size(), packet));
        if (c.m_Result != DEZEZ_PARSED)
        {
            EXPECT_EQ(0xAA, packet.m_Header.m_Type);
            EXPECT_EQ(nullptr, packet.m_Data);
            continue;
        }
        EXPECT_EQ(c.m_Type, packet.m_Header.m_Type);
        EXPECT_EQ(c.m_Sequence, packet.m_Header.m_Sequence);
        EXPECT_EQ(c.m_Word, packet.m_Header.m_Word);
        EXPECT_EQ(c.m_DataLength, packet.m_DataLength);
        // Holds without data too: for a four-byte datagram this is one past the end, not to be
        // dereferenced.
        EXPECT_EQ(c.m_Bytes.data() + 4, packet.m_Data);
    }
    DEZEZPacket_T packet;
    // Null is refused although the stated length would cover a header.
    EXPECT_EQ(DEZEZ_TOO_SHORT, ParseDEZEZPacket(nullptr, 4, packet));
}

}
