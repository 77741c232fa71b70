/*
 * Checks the reading and writing of fixed-width integers in a byte buffer in either byte order,
 * then the 16-byte message header and the table of message sizes. Two constant tables drive the
 * first tests: a read row lists the values expected at one offset of a shared sample, and a write
 * row pairs a call with the whole buffer expected after it. The later tests cover refusal at the
 * buffer's end, field descriptors that carry type, byte order and offset, and a header decoded and
 * encoded back. The tests share constant data alone, so they can run in any order.
 */
#include "ByteOrder.h"
#include "Ruved4MessageHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Bytes 0..7 of every row's buffer; fields are read at odd and even offsets.
const uint8_t SAMPLE[8] = {0x11, 0x80, 0xFF, 0x7F, 0x00, 0x01, 0xFE, 0xAA};

// One offset into SAMPLE with the eight values expected there. Rows fill the members by position,
// so a change to the member order silently shifts the expected values.
struct ReadCase
{
    const char* m_Name;
    size_t m_Offset;
    uint32_t m_U16LE, m_U32LE, m_U16BE, m_U32BE;
    // Same bytes as the unsigned members, read as two's complement: 0x8011 becomes 32785 - 65536 =
    // -32751.
    int32_t m_I16LE, m_I32LE, m_I16BE, m_I32BE;
};

// At offset 1 the bytes are 80 FF 7F 00. Little-endian gives 0xFF80 and 0x007FFF80, big-endian
// 0x80FF and 0x80FF7F00. The rows mix set and clear top bits, so a missing or wrong sign extension
// shows up. Offset 4 is the last one where four bytes still fit in the eight.
const ReadCase READ_CASES[] = {
    {"offset0", 0, 0x8011, 0x7FFF8011, 0x1180, 0x1180FF7F, -32751, 0x7FFF8011, 0x1180, 0x1180FF7F},
    {"odd offset 1", 1, 0xFF80, 0x007FFF80, 0x80FF, 0x80FF7F00, -128, 0x007FFF80, -32513,
     static_cast<int32_t>(-2130739456)},
    {"offset 3", 3, 0x007F, 0xFE01007F, 0x7F00, 0x7F0001FE, 127, -33488769, 0x7F00, 0x7F0001FE},
    {"last u32", 4, 0x0100, 0xAAFE0100, 0x0001, 0x0001FEAA, 256, static_cast<int32_t>(0xAAFE0100u), 1, 0x0001FEAA},
};

TEST(ByteOrderTest, ReadsEveryWidthAndOrderAtAnyOffset)
{
    for (const ReadCase& c : READ_CASES)
    {
        SCOPED_TRACE(c.m_Name);
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        int16_t i16 = 0;
        int32_t i32 = 0;
        // The read is asserted before its value is compared, because a refused read leaves the
        // variable as it was and the comparison would say nothing.
        ASSERT_TRUE(ByteOrder::GetU16LE(SAMPLE, sizeof(SAMPLE), c.m_Offset, u16));
        EXPECT_EQ(c.m_U16LE, u16);
        ASSERT_TRUE(ByteOrder::GetU32LE(SAMPLE, sizeof(SAMPLE), c.m_Offset, u32));
        EXPECT_EQ(c.m_U32LE, u32);
        ASSERT_TRUE(ByteOrder::GetU16BE(SAMPLE, sizeof(SAMPLE), c.m_Offset, u16));
        EXPECT_EQ(c.m_U16BE, u16);
        ASSERT_TRUE(ByteOrder::GetU32BE(SAMPLE, sizeof(SAMPLE), c.m_Offset, u32));
        EXPECT_EQ(c.m_U32BE, u32);
        ASSERT_TRUE(ByteOrder::GetI16LE(SAMPLE, sizeof(SAMPLE), c.m_Offset, i16));
        EXPECT_EQ(c.m_I16LE, i16);
        ASSERT_TRUE(ByteOrder::GetI32LE(SAMPLE, sizeof(SAMPLE), c.m_Offset, i32));
        EXPECT_EQ(c.m_I32LE, i32);
        ASSERT_TRUE(ByteOrder::GetI16BE(SAMPLE, sizeof(SAMPLE), c.m_Offset, i16));
        EXPECT_EQ(c.m_I16BE, i16);
        ASSERT_TRUE(ByteOrder::GetI32BE(SAMPLE, sizeof(SAMPLE), c.m_Offset, i32));
        EXPECT_EQ(c.m_I32BE, i32);
    }
}

// One write, made through a captureless lambda so that calls with different value types fit the
// same function pointer. The lambda's arguments are buffer, size and offset.
struct WriteCase
{
    const char* m_Name;
    bool (*m_Put)(uint8_t*, size_t, size_t);
    std::vector<uint8_t> m_Expected;  // 7 bytes, 0xEE where untouched
};

// The test passes offset 1, so a 16-bit value lands in bytes 1 and 2 and a 32-bit value in bytes 1
// to 4. The 0xEE bytes on both sides reveal a write that starts early or runs long. Example:
// 0x0027010D is stored as 0D 01 27 00 little-endian and 00 27 01 0D big-endian.
const WriteCase WRITE_CASES[] = {
    {"u8", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutU8(d, s, o, 0x9C); },
     {0xEE, 0x9C, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    {"u16 le", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutU16LE(d, s, o, 0x1234); },
     {0xEE, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE}},
    {"u16 be", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutU16BE(d, s, o, 0x1234); },
     {0xEE, 0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE}},
    {"u32 le", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutU32LE(d, s, o, 0x0027010D); },
     {0xEE, 0x0D, 0x01, 0x27, 0x00, 0xEE, 0xEE}},
    {"u32 be", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutU32BE(d, s, o, 0x0027010D); },
     {0xEE, 0x00, 0x27, 0x01, 0x0D, 0xEE, 0xEE}},
    {"i16 le min", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutI16LE(d, s, o, -32768); },
     {0xEE, 0x00, 0x80, 0xEE, 0xEE, 0xEE, 0xEE}},
    {"i16 be -2", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutI16BE(d, s, o, -2); },
     {0xEE, 0xFF, 0xFE, 0xEE, 0xEE, 0xEE, 0xEE}},
    {"i32 le no depth", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutI32LE(d, s, o, INT32_MIN); },
     {0xEE, 0x00, 0x00, 0x00, 0x80, 0xEE, 0xEE}},
    {"i32 be -1", [](uint8_t* d, size_t s, size_t o) { return ByteOrder::PutI32BE(d, s, o, -1); },
     {0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE}},
};

TEST(ByteOrderTest, WritesOnlyTheFieldsBytesInTheStatedOrder)
{
    for (const WriteCase& c : WRITE_CASES)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<uint8_t> buffer(7, 0xEE);
        ASSERT_TRUE(c.m_Put(buffer.data(), buffer.size(), 1));
        // Comparing the whole buffer checks the value, its order and the untouched neighbours in
        // one step.
        EXPECT_EQ(c.m_Expected, buffer);
    }
}

TEST(ByteOrderTest, RefusesFieldsNotWhollyInsideTheBuffer)
{
    // Each width at the last offset that fits, one past it, and at offsets
    // near SIZE_MAX that would wrap a naive "offset + width <= size".
    uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    const size_t size = sizeof(data);
    uint8_t u8 = 0xAB;
    uint16_t u16 = 0xABCD;
    uint32_t u32 = 0xABCDEF01;
    int16_t i16 = 77;
    int32_t i32 = 77;

    // Last offsets that fit in six bytes: 5 + 1, 4 + 2 and 2 + 4 all equal 6.
    EXPECT_TRUE(ByteOrder::GetU8(data, size, 5, u8));
    EXPECT_TRUE(ByteOrder::GetU16LE(data, size, 4, u16));
    EXPECT_TRUE(ByteOrder::GetU32BE(data, size, 2, u32));
    // The successful reads above overwrote these three, so they are set back to their markers
    // before the refusals. The signed pair has not been read into yet.
    u8 = 0xAB;
    u16 = 0xABCD;
    u32 = 0xABCDEF01;

    // With a width of 4, these offsets wrap to 3, 2 and 0, each of which would pass a check of
    // offset + width against 6.
    const size_t hugeOffsets[] = {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 3};
    EXPECT_FALSE(ByteOrder::GetU8(data, size, 6, u8));
    EXPECT_FALSE(ByteOrder::GetU16LE(data, size, 5, u16));
    EXPECT_FALSE(ByteOrder::GetU16BE(data, size, 5, u16));
    EXPECT_FALSE(ByteOrder::GetI16LE(data, size, 5, i16));
    EXPECT_FALSE(ByteOrder::GetI16BE(data, size, 5, i16));
    EXPECT_FALSE(ByteOrder::GetU32LE(data, size, 3, u32));
    EXPECT_FALSE(ByteOrder::GetU32BE(data, size, 3, u32));
    EXPECT_FALSE(ByteOrder::GetI32LE(data, size, 3, i32));
    EXPECT_FALSE(ByteOrder::GetI32BE(data, size, 3, i32));
    for (size_t offset : hugeOffsets)
    {
        EXPECT_FALSE(ByteOrder::GetU32LE(data, size, offset, u32));
        EXPECT_FALSE(ByteOrder::PutU32LE(data, size, offset, 0));
        EXPECT_FALSE(ByteOrder::PutU16BE(data, size, offset, 0));
    }
    // The stated size of 100 would admit the access, so it is the null pointer itself that must
    // cause the refusal.
    EXPECT_FALSE(ByteOrder::GetU32LE(nullptr, 100, 0, u32));
    EXPECT_FALSE(ByteOrder::PutU32LE(nullptr, 100, 0, 1));
    EXPECT_FALSE(ByteOrder::PutU8(data, size, 6, 0));
    EXPECT_FALSE(ByteOrder::PutU16LE(data, size, 5, 0));
    EXPECT_FALSE(ByteOrder::PutI16BE(data, size, 5, 0));
    EXPECT_FALSE(ByteOrder::PutU32BE(data, size, 3, 0));
    EXPECT_FALSE(ByteOrder::PutI32LE(data, size, 3, 0));

    // Refused reads leave the value, refused writes the buffer, untouched.
    EXPECT_EQ(0xAB, u8);
    EXPECT_EQ(0xABCD, u16);
    EXPECT_EQ(0xABCDEF01u, u32);
    EXPECT_EQ(77, i16);
    EXPECT_EQ(77, i32);
    const uint8_t original[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(original, data, size));
}

// The three fields adjoin: bytes 17-18, 19-22 and 23. They are read back after all the writes, so
// a write that spills into an earlier neighbour changes a value checked below.
TEST(ByteOrderTest, TypedFieldsRoundTripAndKnowTheirExtent)
{
    constexpr ByteOrder::Field_T<int16_t> TEMPERATURE{17};  // hundredths of a degree, odd offset
    constexpr ByteOrder::Field_T<uint32_t, ByteOrder::BIG_ENDIAN_FIELD> BE_WORD{19};
    constexpr ByteOrder::Field_T<uint8_t> LAST{23};
    // Evaluated at compile time, which also requires End and FitsIn to stay constexpr. End is one
    // past the last byte: 23 + 1 = 24.
    static_assert(LAST.End() == 24 && LAST.FitsIn(24) && !LAST.FitsIn(23), "extent");

    std::vector<uint8_t> image(24, 0);
    ASSERT_TRUE(ByteOrder::Put(image.data(), image.size(), TEMPERATURE, -32768));
    ASSERT_TRUE(ByteOrder::Put(image.data(), image.size(), BE_WORD, 0x01020304u));
    ASSERT_TRUE(ByteOrder::Put(image.data(), image.size(), LAST, 0xFF));
    // -32768 is 0x8000, so the default little-endian order puts 00 first and 80 second.
    EXPECT_EQ(0x00, image[17]);
    EXPECT_EQ(0x80, image[18]);
    EXPECT_EQ(0x01, image[19]);
    EXPECT_EQ(0x04, image[22]);
    int16_t t = 0;
    uint32_t w = 0;
    uint8_t l = 0;
    ASSERT_TRUE(ByteOrder::Get(image.data(), image.size(), TEMPERATURE, t));
    ASSERT_TRUE(ByteOrder::Get(image.data(), image.size(), BE_WORD, w));
    ASSERT_TRUE(ByteOrder::Get(image.data(), image.size(), LAST, l));
    EXPECT_EQ(-32768, t);
    EXPECT_EQ(0x01020304u, w);
    EXPECT_EQ(0xFF, l);
    // The vector holds 24 bytes, but the size passed in is what decides: byte 23 lies outside a
    // size of 23.
    EXPECT_FALSE(ByteOrder::Get(image.data(), 23, LAST, l));
}

TEST(Ruved4MessageHeaderTest, HeaderIsFourLittleEndianWordsAndShortBuffersAreRefused)
{
    // Four words in the order id, length, version, serial. The last one, 39 30 00 80, has its top
    // bit set and must come out as the unsigned 0x80003039.
    const uint8_t bytes[16] = {0x0D, 0x01, 0x27, 0x00, 20, 0, 0, 0, 116, 0, 0, 0, 0x39, 0x30, 0x00, 0x80};
    Ruved4MessageHeader_T header{};
    ASSERT_TRUE(DecodeRuved4Header(bytes, sizeof(bytes), header));
    EXPECT_EQ(RUVED4_MSG_ID_ERROR_STATUS, header.MessageId);
    EXPECT_EQ(20u, header.MessageLength);
    EXPECT_EQ(116u, header.Ruved4Version);
    EXPECT_EQ(0x80003039u, header.SerialNumber);

    uint8_t out[16] = {};
    ASSERT_TRUE(EncodeRuved4Header(header, out, sizeof(out)));
    EXPECT_EQ(0, std::memcmp(bytes, out, sizeof(out)));

    // One byte short of a header. Checking the first and last members catches a decode that fills
    // some words before it notices the missing byte.
    Ruved4MessageHeader_T untouched = {1, 2, 3, 4};
    EXPECT_FALSE(DecodeRuved4Header(bytes, 15, untouched));
    EXPECT_EQ(1u, untouched.MessageId);
    EXPECT_EQ(4u, untouched.SerialNumber);
    uint8_t small[15];
    std::memset(small, 0xEE, sizeof(small));
    EXPECT_FALSE(EncodeRuved4Header(header, small, sizeof(small)));
    // The first byte still holds its marker, so the size is checked before anything is written.
    EXPECT_EQ(0xEE, small[0]);
}

TEST(Ruved4MessageHeaderTest, MessageTableGivesEachHeadedMessageItsSize)
{
    struct Row
    {
        uint32_t m_Id;
        uint32_t m_Size;
    };
    const Row rows[] = {{RUVED4_MSG_ID_HEARTBEAT, 37},          {RUVED4_MSG_ID_PING_DATA, 1469},
                        {RUVED4_MSG_ID_PING_PARAMETERS, 94},    {RUVED4_MSG_ID_SYSTEM_STATUS_DATA, 1063},
                        {RUVED4_MSG_ID_ENVIRONMENT_DATA, 68},   {RUVED4_MSG_ID_ENVIRONMENT_LIMITS, 35},
                        {RUVED4_MSG_ID_SYSTEM_SETTINGS, 562},   {RUVED4_MSG_ID_SYSTEM_LIMITS, 49},
                        {RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, 22}, {RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, 1383},
                        {RUVED4_MSG_ID_TRANSDUCERS_FITTED, 57}, {RUVED4_MSG_ID_PING_RESULTS, 130},
                        {RUVED4_MSG_ID_COMMAND, 24},            {RUVED4_MSG_ID_ERROR_STATUS, 20},
                        {RUVED4_MSG_ID_RECORDING_STATUS, 85}};
    // Equal counts, together with a lookup of each row, tie this list to the table: a message
    // added to the table fails here until it gets a row.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), RUVED4_MESSAGE_TABLE_SIZE);
    for (const Row& row : rows)
    {
        const Ruved4MessageInfo_T* info = FindRuved4Message(row.m_Id);
        ASSERT_NE(nullptr, info) << row.m_Id;
        EXPECT_EQ(row.m_Size, info->m_MessageSize) << info->m_Name;
    }
    // The service information message has no entry in this table, so its lookup gives null, as
    // does an id that is not listed.
    EXPECT_EQ(nullptr, FindRuved4Message(RUVED4_MSG_ID_SERVICE_INFO));
    EXPECT_EQ(nullptr, FindRuved4Message(0x0027010F));
}

}
