#include "SerialNumberEncodeDecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace
{

typedef CSerialNumberEncodeDecode Codec;

unsigned MakeNumber(unsigned Code, unsigned Sequence, unsigned Prefix, unsigned Digit)
{
    return 0x80000000u | ((Code & 0x1FFu) << 22) | ((Sequence & 0x3FFFu) << 8) | ((Prefix & 0xFu) << 4) | (Digit & 0xFu);
}

TEST(SerialNumberEncodeDecodeTest, ProductTableHoldsDistinctCodesAndOneRepeatedPartNumber)
{
    unsigned rows = 0;
    const Codec::ProductTableEntry_T* table = Codec::GetProductTable(&rows);
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(88u, rows);
    std::set<unsigned> codes;
    std::set<std::string> partNumbers;
    unsigned sevenCharacterRows = 0;
    for (unsigned i = 0; i < rows; ++i)
    {
        EXPECT_GE(table[i].m_ProductCode, 6u) << i;
        EXPECT_LE(table[i].m_ProductCode, 298u) << i;
        codes.insert(table[i].m_ProductCode);
        partNumbers.insert(table[i].m_PartNumber);
        const size_t length = std::strlen(table[i].m_PartNumber);
        EXPECT_TRUE(length == 6 || length == 7) << table[i].m_PartNumber;
        sevenCharacterRows += length == 7 ? 1 : 0;
    }
    EXPECT_EQ(88u, codes.size());
    EXPECT_EQ(87u, partNumbers.size());
    EXPECT_EQ(1u, sevenCharacterRows);
}

// Every row: decoding a number with its code gives the row's part number
// and the digits; encoding that text gives the number back, with the first
// code of a part number that stands in two rows.
TEST(SerialNumberEncodeDecodeTest, RoundTripOverEveryProductTableRow)
{
    unsigned rows = 0;
    const Codec::ProductTableEntry_T* table = Codec::GetProductTable(&rows);
    unsigned secondRowsSeen = 0;
    for (unsigned i = 0; i < rows; ++i)
    {
        const unsigned sequence = (i * 113u) % 10000u;
        const unsigned prefix = 1 + i % 12;
        const unsigned digit = i % 10;
        const unsigned number = MakeNumber(table[i].m_ProductCode, sequence, prefix, digit);

        std::string text;
        ASSERT_TRUE(Codec::DecodeSerialNumber(number, text)) << i;
        char expected[32];
        std::snprintf(expected, sizeof(expected), "%s %02u%u%04u", table[i].m_PartNumber, prefix, digit, sequence);
        EXPECT_EQ(expected, text) << i;

        unsigned back = 0;
        ASSERT_TRUE(Codec::EncodeSerialNumber(text, back)) << text;
        const unsigned firstCode = Codec::LookupHalnetId(table[i].m_PartNumber);
        if (firstCode != table[i].m_ProductCode)
        {
            ++secondRowsSeen;
            EXPECT_EQ(MakeNumber(firstCode, sequence, prefix, digit), back) << text;
        }
        else
        {
            EXPECT_EQ(number, back) << text;
        }
        EXPECT_EQ(table[i].m_PartNumber, std::string(Codec::LookupProductCode(table[i].m_ProductCode)));
    }
    EXPECT_EQ(1u, secondRowsSeen);
}

TEST(SerialNumberEncodeDecodeTest, EncodeTable)
{
    const unsigned vxm100 = Codec::LookupHalnetId("VXM100");
    const unsigned skd1000 = Codec::LookupHalnetId("SKD1000");
    ASSERT_NE(0u, vxm100);
    ASSERT_NE(0u, skd1000);
    struct Row_T
    {
        const char* m_Text;
        bool m_Encodes;
        unsigned m_Number;
    };
    const Row_T rows[] = {
        {"VXM100 0341234", true, MakeNumber(vxm100, 1234, 3, 4)},
        {"vxm100 0341234", true, MakeNumber(vxm100, 1234, 3, 4)},  // part number taken as upper case
        {"VxM100 1290000", true, MakeNumber(vxm100, 0, 12, 9)},
        {"VXM100 0109999", true, MakeNumber(vxm100, 9999, 1, 0)},
        {"SKD1000 0510042", true, MakeNumber(skd1000, 42, 5, 1)},
        {"VXM100 0041234", false, 0},   // first two digits 00
        {"VXM100 1341234", false, 0},   // 13
        {"ZZZ999 0341234", false, 0},   // part number not in the table
        {"E????? 0341234", false, 0},   // the text of an unknown code
        {"VXM100 034123", false, 0},    // six digits
        {"VXM100 03412345", false, 0},  // eight digits
        {"VXM100 03A1234", false, 0},   // letter for the third digit
        {"VXM100 0312A4", false, 0},    // six characters
        {"VXM100 03412A4", false, 0},   // letter among the last four
        {"VXM100 +341234", false, 0},   // sign where a digit belongs
        {"VXM100  341234", false, 0},   // blank where a digit belongs
        {"VXM100 03-1234", false, 0},   // sign for the third digit
        {"VXM100 034-234", false, 0},
        {"VXM100 034123 ", false, 0},
        {"VXM1000341234", false, 0},    // no blank
        {"VXM10003412 4", false, 0},    // blank among the last two characters
        {"VXM100034123 ", false, 0},    // blank as the last character
        {"VXM100 03412", false, 0},     // 12 characters, five digits
        {"VXM100 0341", false, 0},      // 11 characters
        {"", false, 0},
        {" VXM100 0341234", false, 0},  // empty part number
        {"VXM100\t0341234", false, 0},
    };
    for (const Row_T& row : rows)
    {
        unsigned number = 0xDEADBEEFu;
        EXPECT_EQ(row.m_Encodes, Codec::EncodeSerialNumber(row.m_Text, number)) << "'" << row.m_Text << "'";
        EXPECT_EQ(row.m_Encodes ? row.m_Number : 0xDEADBEEFu, number) << "'" << row.m_Text << "'";
    }
}

TEST(SerialNumberEncodeDecodeTest, DecodeTable)
{
    const unsigned vxm100 = Codec::LookupHalnetId("VXM100");
    struct Row_T
    {
        unsigned m_Number;
        bool m_Valid;
        const char* m_Text;
    };
    const Row_T rows[] = {
        {MakeNumber(vxm100, 1234, 3, 4), true, "VXM100 0341234"},
        {MakeNumber(vxm100, 9999, 12, 9), true, "VXM100 1299999"},
        {MakeNumber(vxm100, 0, 1, 0), true, "VXM100 0100000"},
        {MakeNumber(0, 1234, 3, 4), true, "E????? 0341234"},      // code 0 is in no row
        {MakeNumber(511, 7, 10, 2), true, "E????? 1020007"},
        {0x12345678u, false, "12345678"},                           // bit 31 clear
        {MakeNumber(vxm100, 1234, 0, 4), false, "8184d204"},         // first two digits 0
        {MakeNumber(vxm100, 1234, 13, 4), false, "8184d2d4"},        // 13
        {MakeNumber(vxm100, 1234, 3, 10), false, "8184d23a"},        // third digit 10
        {MakeNumber(vxm100, 10000, 3, 4), false, "81a71034"},        // last four 10000
        {0u, false, "00000000"},
        {0xFFFFFFFFu, false, "ffffffff"},
    };
    for (const Row_T& row : rows)
    {
        std::string text = "previous";
        EXPECT_EQ(row.m_Valid, Codec::DecodeSerialNumber(row.m_Number, text)) << std::hex << row.m_Number;
        EXPECT_EQ(row.m_Text, text) << std::hex << row.m_Number;
    }
}

TEST(SerialNumberEncodeDecodeTest, LookupsAreExactAndNullSafe)
{
    EXPECT_EQ(0u, Codec::LookupHalnetId(nullptr));
    EXPECT_EQ(0u, Codec::LookupHalnetId("vxm100"));  // case-sensitive
    EXPECT_EQ(0u, Codec::LookupHalnetId("VXM10"));   // whole text only
    EXPECT_EQ(0u, Codec::LookupHalnetId("VXM1000"));
    EXPECT_EQ(0u, Codec::LookupHalnetId(""));
    EXPECT_EQ(nullptr, Codec::LookupProductCode(0));
    EXPECT_EQ(nullptr, Codec::LookupProductCode(511));
}

}
