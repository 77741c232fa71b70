#include "SerialNumberEncodeDecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace
{

typedef VxSounder::CSerialNumberEncodeDecode Codec;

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
    const unsigned p40101 = Codec::LookupHalnetId("P40101");
    const unsigned skd1000 = Codec::LookupHalnetId("SKD1000");
    ASSERT_NE(0u, p40101);
    ASSERT_NE(0u, skd1000);
    struct Row_T
    {
        std::string m_Text;
        bool m_Encodes;
        unsigned m_Number;
    };
    const Row_T rows[] = {
        {"P40101 0341234", true, MakeNumber(p40101, 1234, 3, 4)},
        {"p40101 0341234", true, MakeNumber(p40101, 1234, 3, 4)},  // part number taken as upper case
        {"pLv100 1290000", true, MakeNumber(Codec::LookupHalnetId("PLV100"), 0, 12, 9)},
        {"P40101 0109999", true, MakeNumber(p40101, 9999, 1, 0)},
        {"SKD1000 0510042", true, MakeNumber(skd1000, 42, 5, 1)},
        {"P40101 0041234", false, 0},   // first two digits 00
        {"P40101 1341234", false, 0},   // 13
        {"ZZZ999 0341234", false, 0},   // part number not in the table
        {"E????? 0341234", false, 0},   // the text of an unknown code
        {"P40101 034123", false, 0},    // six digits
        {"P40101 03412345", false, 0},  // eight digits
        {"P40101 03A1234", false, 0},   // letter for the third digit
        {"P40101 0312A4", false, 0},    // six characters
        {"P40101 03412A4", false, 0},   // letter among the last four
        {"P40101 +341234", false, 0},   // sign where a digit belongs
        {"P40101  341234", false, 0},   // blank where a digit belongs
        {"P40101 03-1234", false, 0},   // sign for the third digit
        {"P40101 034-234", false, 0},
        {"P40101 034123 ", false, 0},
        {"P401010341234", false, 0},    // no blank
        {"P4010103412 4", false, 0},    // blank among the last two characters
        {"P40101034123 ", false, 0},    // blank as the last character
        {"P40101 03412", false, 0},     // 12 characters, five digits
        {"P40101 0341", false, 0},      // 11 characters
        {"", false, 0},
        {" P40101 0341234", false, 0},  // empty part number
        {"P40101\t0341234", false, 0},
        // A NUL byte inside the part number matches no row.
        {std::string("P40101\0 0341234", 15), false, 0},
        {std::string("P4010\0 0341234", 14), false, 0},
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
    const unsigned p40101 = Codec::LookupHalnetId("P40101");
    struct Row_T
    {
        unsigned m_Number;
        bool m_Valid;
        const char* m_Text;
    };
    const Row_T rows[] = {
        {MakeNumber(p40101, 1234, 3, 4), true, "P40101 0341234"},
        {MakeNumber(p40101, 9999, 12, 9), true, "P40101 1299999"},
        {MakeNumber(p40101, 0, 1, 0), true, "P40101 0100000"},
        {MakeNumber(0, 1234, 3, 4), true, "E????? 0341234"},      // code 0 is in no row
        {MakeNumber(511, 7, 10, 2), true, "E????? 1020007"},
        {0x12345678u, false, "12345678"},                           // bit 31 clear
        {MakeNumber(p40101, 1234, 0, 4), false, "8184d204"},         // first two digits 0
        {MakeNumber(p40101, 1234, 13, 4), false, "8184d2d4"},        // 13
        {MakeNumber(p40101, 1234, 3, 10), false, "8184d23a"},        // third digit 10
        {MakeNumber(p40101, 10000, 3, 4), false, "81a71034"},        // last four 10000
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

// The product codes the production test program writes into the serial
// number file: a serial number written at the factory decodes on the unit.
TEST(SerialNumberEncodeDecodeTest, ProductionTestProductCodesEncodeAndDecode)
{
    const char* const codes[] = {"P40101", "P40102", "P40104", "P40106", "P40107", "P40111", "P40112",
                                 "P40121", "P40122", "P40123", "P40124", "P40125", "P40126", "P40127",
                                 "P40131", "P40132", "P40133", "P40134", "P40141"};
    for (const char* code : codes)
    {
        const std::string text = std::string(code) + " 0341234";
        unsigned number = 0;
        ASSERT_TRUE(Codec::EncodeSerialNumber(text, number)) << text;
        EXPECT_EQ(Codec::LookupHalnetId(code), (number >> 22) & 0x1FFu) << text;
        std::string back;
        EXPECT_TRUE(Codec::DecodeSerialNumber(number, back)) << text;
        EXPECT_EQ(text, back);
    }
}

TEST(SerialNumberEncodeDecodeTest, LookupsAreExactAndNullSafe)
{
    EXPECT_EQ(0u, Codec::LookupHalnetId(nullptr));
    EXPECT_EQ(0u, Codec::LookupHalnetId("p40101"));  // case-sensitive
    EXPECT_EQ(0u, Codec::LookupHalnetId("P4010"));   // whole text only
    EXPECT_EQ(0u, Codec::LookupHalnetId("P401010"));
    EXPECT_EQ(0u, Codec::LookupHalnetId(""));
    EXPECT_EQ(nullptr, Codec::LookupProductCode(0));
    EXPECT_EQ(nullptr, Codec::LookupProductCode(511));
}

}
