/*
 * Holds the recording layout to literal numbers and strings, so a change to it shows up here even
 * when encoder and decoder change together. The tests cover the chunk header in both directions,
 * the size expected for a chunk type, how each family's reader treats it, the readers' start
 * values and the names of stored files. They call the functions directly, without files or shared
 * state, so their order does not matter.
 */
#include "RecordingFormat.h"

#include <gtest/gtest.h>

#include <string>

using namespace RecordingFormat;

TEST(RecordingFormatTest, ChunkHeaderIsSizeThenTypeLittleEndian)
{
    // The size field counts the 6 header bytes as well: 0x01020304 data bytes are stored as
    // 0x0102030A, lowest byte first, and decoding hands back that total, not the data size.
    uint8_t bytes[CHUNK_HEADER_SIZE] = {};
    EncodeChunkHeader(RECORDING_CHUNK_SAMPLES_16, 0x01020304u, bytes);
    const uint8_t expected[CHUNK_HEADER_SIZE] = {0x0A, 0x03, 0x02, 0x01, 13, 0};
    // Built from pointer ranges, the strings hold all 6 bytes, so the zero high byte of the type
    // is compared too.
    EXPECT_EQ(std::string(expected, expected + 6), std::string(bytes, bytes + 6));

    const RecordingChunkHeader_T header = DecodeChunkHeader(bytes);
    EXPECT_EQ(0x0102030Au, header.m_Size);
    EXPECT_EQ(13, header.m_Type);
}

TEST(RecordingFormatTest, FixedChunkSizesIncludeTheHeader)
{
    // A fixed size is the data plus 6: type 5 holds a 4-byte count, hence 10, and type 1 a version
    // byte and a 4-byte unit type, hence 11. The sample chunks 10 and 13 expect 0, as do 0, 4 and
    // 15.
    const struct
    {
        uint16_t m_Type;
        uint32_t m_Size;
    } rows[] = {{0, 0},   {1, 11}, {2, 84},   {3, 65},  {4, 0},   {5, 10},  {6, 7},   {7, 121},
                {8, 38},  {9, 141}, {10, 0},  {11, 568}, {12, 43}, {13, 0}, {14, 28}, {15, 0}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.m_Size, FixedChunkSize(row.m_Type)) << "type " << row.m_Type;
    }
}

// The readers' table, one letter per family (VX100, Lumeko, VX370/470/570):
// u used, i ignored, w wrong, ? unknown.
TEST(RecordingFormatTest, EachFamilyReaderUsesIgnoresOrRefusesEachType)
{
    const struct
    {
        uint16_t m_Type;
        const char* m_Uses;
    } rows[] = {{0, "www"},  {1, "www"},  {2, "iiu"},  {3, "wwu"},  {4, "www"},  {5, "uuu"},
                {6, "uuu"},  {7, "uww"},  {8, "uuw"},  {9, "wuw"},  {10, "uuw"}, {11, "www"},
                {12, "iii"}, {13, "wwu"}, {14, "iii"}, {15, "???"}, {16, "???"}, {65535, "???"}};
    // Must keep the order of the letters in m_Uses, since f indexes both.
    const RecordingFamily_T families[] = {FAMILY_VX100, FAMILY_LUMEKO, FAMILY_VX370};
    for (const auto& row : rows)
    {
        for (unsigned f = 0; f < 3; ++f)
        {
            ChunkUse_T expected = CHUNK_UNKNOWN;
            switch (row.m_Uses[f])
            {
            case 'u':
                expected = CHUNK_USED;
                break;
            case 'i':
                expected = CHUNK_IGNORED;
                break;
            case 'w':
                expected = CHUNK_WRONG;
                break;
            default:
                break;
            }
            EXPECT_EQ(expected, ClassifyChunk(families[f], row.m_Type)) << "type " << row.m_Type << " family " << f;
        }
    }
}

TEST(RecordingFormatTest, ReaderBuffersNumbersAndStartCountsByFamily)
{
    EXPECT_EQ(16384u, ReadBufferSize(FAMILY_VX100));
    EXPECT_EQ(2048u, ReadBufferSize(FAMILY_LUMEKO));
    EXPECT_EQ(397312u, ReadBufferSize(FAMILY_VX370));
    EXPECT_EQ(538, ReaderNumber(FAMILY_VX100));
    EXPECT_EQ(1039, ReaderNumber(FAMILY_LUMEKO));
    EXPECT_EQ(1501, ReaderNumber(FAMILY_VX370));
    EXPECT_EQ(2u, InitialChannelCount(FAMILY_VX100));
    EXPECT_EQ(2u, InitialChannelCount(FAMILY_LUMEKO));
    EXPECT_EQ(1u, InitialChannelCount(FAMILY_VX370));
}

TEST(RecordingFormatTest, StoredNamesCarryProductRunAndNumber)
{
    const struct
    {
        VXSounderType_T m_Type;
        const char* m_Prefix;
    } rows[] = {{PRODUCT_TYPE_UNKNOWN, ""},        {PRODUCT_TYPE_LUMEKO, "Lumeko_"}, {PRODUCT_TYPE_QUARRO, "QuarroJnx8_"},
                {PRODUCT_TYPE_SKELDA, "Skelda_"},  {PRODUCT_TYPE_SKELDA7, "Skelda7_"}, {PRODUCT_TYPE_VX100, "VX100_"},
                {PRODUCT_TYPE_VX200, "VX200_"},    {PRODUCT_TYPE_VX370, "VX370_"},   {PRODUCT_TYPE_VX470, "VX470_"},
                {PRODUCT_TYPE_VX570, "VX570_"},    {static_cast<VXSounderType_T>(10), ""}};
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.m_Prefix, ProductPrefix(row.m_Type)) << row.m_Type;
    }
    // The run is printed unsigned: 4294967295, the largest 32-bit value, must not come out as -1.
    EXPECT_EQ("VX570_FifoData_1804289383_3.rec", StoredFileName("VX570_", 1804289383u, 3));
    EXPECT_EQ("FifoData_4294967295_0.rec", StoredFileName("", 4294967295u, 0));
    EXPECT_EQ("Lumeko_FifoData_*", StoredFilePattern("Lumeko_"));
}
