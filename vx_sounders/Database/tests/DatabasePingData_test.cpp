// Ping data: one ping cut into PingData messages of at most 1469 bytes.

#include "DatabasePingData.h"
#include "RecordFixtures.h"
#include "RecordingFactory.h"
#include "StatusRecordTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using dbtest::Bytes_T;

namespace
{

// Reads a little-endian word. Each byte is widened before its shift so that a top byte of 0x80 or
// more does not shift into the sign of an int. Offset + 3 must lie inside Bytes, as nothing checks
// it.
uint32_t WordAt(const Bytes_T& Bytes, size_t Offset)
{
    return static_cast<uint32_t>(Bytes[Offset]) | static_cast<uint32_t>(Bytes[Offset + 1]) << 8 |
           static_cast<uint32_t>(Bytes[Offset + 2]) << 16 | static_cast<uint32_t>(Bytes[Offset + 3]) << 24;
}

// Byte i of a ping is i * 7 + 3 (mod 256): every piece's data is recognisable.
Bytes_T PingImage(size_t Size)
{
    Bytes_T bytes(Size);
    for (size_t i = 0; i < Size; ++i)
    {
        // The sequence repeats after 256 bytes, but the cuts fall elsewhere in it: piece 0 starts
        // with 3, piece 1 at byte 1432 with 43 and piece 2 at byte 2864 with 83. Data taken from a
        // wrong offset therefore shows up.
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

class PingDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// m_Length is the size of the whole message, 37 bytes of header and description included. m_Offset
// counts ping bytes only.
struct PieceRow
{
    uint32_t m_Length;
    uint32_t m_Offset;
    uint8_t m_Index;
};

struct RunRow
{
    size_t m_PingSize;
    uint8_t m_Count;
    std::vector<PieceRow> m_Pieces;
};

TEST_F(PingDataTest, PingIsCutIntoPiecesWithLengthsOffsetsAndIndexes)
{
    // A full message carries 1469 - 37 = 1432 ping bytes. For 3000 bytes that gives 1432 + 1432 +
    // 136, and the last message is 136 + 37 = 173 long. One byte above 1432 already needs a second
    // message of 38 bytes.
    const RunRow rows[] = {
        {3000, 3, {{1469, 0, 0}, {1469, 1432, 1}, {173, 2864, 2}}},
        {1432, 1, {{1469, 0, 0}}},
        {1433, 2, {{1469, 0, 0}, {38, 1432, 1}}},
        {1, 1, {{38, 0, 0}}},
    };
    for (const RunRow& row : rows)
    {
        SCOPED_TRACE(row.m_PingSize);
        CDatabasePingData pingData(&m_Factory);
        Bytes_T ping = PingImage(row.m_PingSize);
        Buffer_Bytes_T pingBuffer(ping.data(), ping.size());
        pingData.SetPingData(&pingBuffer, 0x21, 64, 9);

        for (const PieceRow& piece : row.m_Pieces)
        {
            SCOPED_TRACE(piece.m_Index);
            // One byte more than the largest message, so that the 0xEE after a full piece reveals
            // a write past its end.
            Bytes_T out(1470, 0xEE);
            Buffer_Bytes_T outBuffer(out.data(), out.size());
            ASSERT_EQ(0, pingData.CreateMessage(&outBuffer));
            ASSERT_EQ(piece.m_Length, outBuffer.size());
            Bytes_T expected = statustest::HeaderBytes(0x00270101, piece.m_Length, dbtest::OWN_SERIAL);
            // These 21 bytes follow the 16-byte header: a zero word, the offset, the ping size
            // twice, then five single bytes. The upper two bytes of each word can be written as 0
            // because the sizes used here stay below 65536.
            const Bytes_T description = {0, 0, 0, 0,
                                         static_cast<uint8_t>(piece.m_Offset), static_cast<uint8_t>(piece.m_Offset >> 8), 0, 0,
                                         static_cast<uint8_t>(row.m_PingSize), static_cast<uint8_t>(row.m_PingSize >> 8), 0, 0,
                                         static_cast<uint8_t>(row.m_PingSize), static_cast<uint8_t>(row.m_PingSize >> 8), 0, 0,
                                         64, 0x21, piece.m_Index, row.m_Count, 9};
            expected.insert(expected.end(), description.begin(), description.end());
            expected.insert(expected.end(), ping.begin() + piece.m_Offset,
                            ping.begin() + piece.m_Offset + (piece.m_Length - 37));
            EXPECT_EQ(expected, Bytes_T(out.begin(), out.begin() + piece.m_Length));
            EXPECT_EQ(0xEE, out[piece.m_Length]);
        }
        // After the last piece the call still returns 0, and the size of 0 is what marks the end
        // of the run.
        Bytes_T out(1470, 0xEE);
        Buffer_Bytes_T outBuffer(out.data(), out.size());
        EXPECT_EQ(0, pingData.CreateMessage(&outBuffer));
        EXPECT_EQ(0u, outBuffer.size());
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(PingDataTest, TooSmallOutputLosesThatPieceOnlyAndIsLogged)
{
    CDatabasePingData pingData(&m_Factory);
    Bytes_T ping = PingImage(3000);
    Buffer_Bytes_T pingBuffer(ping.data(), ping.size());
    pingData.SetPingData(&pingBuffer, 1, 4, 0);

    Bytes_T small(1000, 0xEE);
    Buffer_Bytes_T smallBuffer(small.data(), small.size());
    EXPECT_EQ(-113, pingData.CreateMessage(&smallBuffer));
    EXPECT_EQ(0u, smallBuffer.size());
    EXPECT_EQ(Bytes_T(1000, 0xEE), small);
    const auto events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(-113, events[0].Code);
    EXPECT_EQ("CDatabasePingData::CreateMessage", events[0].Function);
    EXPECT_EQ("Buffer too small", events[0].Text);

    Bytes_T out(1470, 0);
    Buffer_Bytes_T outBuffer(out.data(), out.size());
    // The refused piece 0 is not offered again: the next call gives piece 1, with offset 1432 at
    // byte 20 and index 1 at byte 34.
    ASSERT_EQ(0, pingData.CreateMessage(&outBuffer));
    EXPECT_EQ(1469u, outBuffer.size());
    EXPECT_EQ(1432u, WordAt(out, 20));
    EXPECT_EQ(1, out[34]);
}

TEST_F(PingDataTest, NewPingInTheMiddleOfARunStartsAgainFromTheBeginning)
{
    CDatabasePingData pingData(&m_Factory);
    Bytes_T first = PingImage(3000);
    Buffer_Bytes_T firstBuffer(first.data(), first.size());
    pingData.SetPingData(&firstBuffer, 1, 4, 0);
    Bytes_T out(1470, 0);
    Buffer_Bytes_T outBuffer(out.data(), out.size());
    ASSERT_EQ(0, pingData.CreateMessage(&outBuffer));

    Bytes_T second(100, 0x55);
    Buffer_Bytes_T secondBuffer(second.data(), second.size());
    pingData.SetPingData(&secondBuffer, 2, 4, 0);
    // The first message left the size at 1469, so the whole capacity is opened again before the
    // buffer is reused.
    outBuffer.size(outBuffer.capacity());
    ASSERT_EQ(0, pingData.CreateMessage(&outBuffer));
    // 37 + 100 bytes, which makes out[136] the last data byte. Offset 0, index 0 and count 1 show
    // that nothing of the 3000-byte run is left.
    EXPECT_EQ(137u, outBuffer.size());
    EXPECT_EQ(0u, WordAt(out, 20));
    EXPECT_EQ(100u, WordAt(out, 24));
    EXPECT_EQ(0, out[34]);
    EXPECT_EQ(1, out[35]);
    EXPECT_EQ(0x55, out[136]);
}

TEST_F(PingDataTest, NoPingGivesAnEmptyMessage)
{
    CDatabasePingData pingData(&m_Factory);
    // The size reported here is the upper limit for a message, not the size of a waiting one: it
    // is 1469 even with no ping set.
    EXPECT_EQ(1469u, pingData.MessageSize_Bytes());
    EXPECT_EQ(dbtest::OWN_SERIAL, pingData.GetUnitSerialNumber());
    Bytes_T out(1470, 0);
    Buffer_Bytes_T outBuffer(out.data(), out.size());
    EXPECT_EQ(0, pingData.CreateMessage(&outBuffer));
    EXPECT_EQ(0u, outBuffer.size());
}

}
