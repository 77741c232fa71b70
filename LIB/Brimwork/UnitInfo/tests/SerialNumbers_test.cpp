// Serial numbers of the display side: the standard form shared with the
// sounder, the US and simulator forms, the product table lookups and the
// serial number file.

#include "PlatformPaths.h"
#include "SerialNumberEncodeDecode.h"
#include "SerialNumberInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Pins down how serial number text and its packed 32-bit value convert into each other, and how
// the serial number file is read. The first tests call the codec's static functions directly;
// Standard and Us pack fields by hand, so decoding and validity can also be tried on values the
// encoder would refuse. One test runs a helper program to compare two builds over a list of
// product codes. The SerialNumberInfoTest fixture points a platform root at a temporary tree, and
// its tests write the file before constructing the CSerialNumberInfo that reads it.
typedef CSerialNumberEncodeDecode Codec;

// Standard-form number from its fields.
unsigned Standard(unsigned Id, unsigned FirstTwo, unsigned Third, unsigned LastFour)
{
    // The top bit marks this form. Below it lie nine bits of product code, fourteen for the last
    // four digits, four for the first two and four for the third. Nothing is masked, so a value
    // too wide for its place would spill into its neighbour. Standard(6, 5, 1, 123) gives
    // 0x81807b51: 0x01800000 for the code, 0x7b00 for 123 and 0x51 for 5 and 1.
    return 0x80000000u | (Id << 22) | (LastFour << 8) | (FirstTwo << 4) | Third;
}

// US-form number from its fields.
unsigned Us(unsigned First, unsigned Second, unsigned Third)
{
    // The top bit must stay clear, so Second has to be below 128. Us(5, 1, 123) gives 0x0105007b.
    return (Second << 24) | (First << 16) | Third;
}

TEST(SerialNumberEncodeDecodeTest, RoundTripKeepsTheFieldsAndCapitalisesThePartNumber)
{
    unsigned number = 0;
    ASSERT_TRUE(Codec::EncodeSerialNumber("p40101 0510123", number));
    // 0510123 is stored as 05, 1 and 0123, and each piece is checked at its own bits.
    EXPECT_EQ(5u, (number >> 4) & 0xF);
    EXPECT_EQ(1u, number & 0xF);
    EXPECT_EQ(123u, (number >> 8) & 0x3FFF);
    EXPECT_EQ(Codec::LookupHalnetId("P40101"), Codec::GetHalnet1Id(number));
    EXPECT_NE(0u, Codec::GetHalnet1Id(number));
    EXPECT_TRUE(Codec::ValidUKSerialNumber(number));
    EXPECT_FALSE(Codec::ValidUSSerialNumber(number));
    // The old contents must vanish: this form replaces the string, while the US form appends to
    // it.
    std::string text = "replaced";
    EXPECT_TRUE(Codec::DecodeSerialNumber(number, text));
    EXPECT_EQ("P40101 0510123", text);
    EXPECT_STREQ("VX100 sonar module", Codec::GetProductDescription(number));
}

TEST(SerialNumberEncodeDecodeTest, EncodeRefusesAnythingButAPartNumberABlankAndSevenDigits)
{
    struct Case_T
    {
        const char* m_Text;
        bool m_Encodes;
    };
    const Case_T cases[] = {
        {"P40101 0100000", true},   {"P40101 1299999", true},   {"SKD1000 0100001", true},
        {"P40101 0010123", false},  {"P40101 1310123", false},  {"P40101 0510123\r", false},
        {"P40101  0510123", false}, {"P40101 051012", false},   {"P40101 05101234", false},
        {"P40101 05101X3", false},  {"P40101 +510123", false},  {"P40101 05 0123", false},
        {"P40101 0510-23", false},  {"P40101 ０510123", false}, {"E????? 0510123", false},
        {"P4010 0510123", false},   {"P40101", false},          {"P40101_0510123", false},
        {"", false},                {"P40101 05\xb9" "0123", false},
    };
    for (const Case_T& c : cases)
    {
        // A refused text must leave the caller's number alone, which a recognisable starting value
        // makes visible.
        const unsigned untouched = 0xDEADBEEFu;
        unsigned number = untouched;
        EXPECT_EQ(c.m_Encodes, Codec::EncodeSerialNumber(c.m_Text, number)) << c.m_Text;
        if (!c.m_Encodes)
        {
            EXPECT_EQ(untouched, number) << c.m_Text;
        }
    }
    // The explicit length of 15 carries the text past the NUL; built from the bare literal, the
    // string would end at P40101 and test something else.
    unsigned number = 0;
    EXPECT_FALSE(Codec::EncodeSerialNumber(std::string("P40101\0 0510123", 15), number)) << "NUL in the part number";
}

TEST(SerialNumberEncodeDecodeTest, DecodeOfEachForm)
{
    const unsigned unknownId = 1; // in no row of the table
    ASSERT_EQ(nullptr, Codec::LookupProductCode(unknownId));
    struct Case_T
    {
        unsigned m_Number;
        const char* m_Before;
        bool m_Result;
        const char* m_Text;
    };
    // Failure still writes the text: eight lower-case hex digits in place of the old contents. The
    // simulator number 5 takes that path too, although it is valid. For the US form, 12, 99 and
    // 65535 run together as 129965535, with the last field going past four digits.
    const Case_T cases[] = {
        {Standard(unknownId, 5, 1, 123), "old", true, "E????? 0510123"},
        {Us(5, 1, 123), "US-", true, "US-0510123"},
        {Us(12, 99, 65535), "", true, "129965535"},
        {5, "old", false, "00000005"},
        {0x80000000u, "old", false, "80000000"},
        {Standard(6, 5, 1, 10000), "old", false, "81a71051"},
        {Us(13, 1, 1), "old", false, "010d0001"},
    };
    for (const Case_T& c : cases)
    {
        std::string text = c.m_Before;
        EXPECT_EQ(c.m_Result, Codec::DecodeSerialNumber(c.m_Number, text)) << std::hex << c.m_Number;
        EXPECT_EQ(c.m_Text, text) << std::hex << c.m_Number;
    }
}

TEST(SerialNumberEncodeDecodeTest, ValidityOfEachForm)
{
    EXPECT_TRUE(Codec::ValidSimulatorSerialNumber(5));
    EXPECT_TRUE(Codec::ValidSerialNumber(5));
    EXPECT_TRUE(Codec::ValidSerialNumber(10));
    EXPECT_FALSE(Codec::ValidSimulatorSerialNumber(11));
    EXPECT_FALSE(Codec::ValidSerialNumber(0));
    EXPECT_FALSE(Codec::ValidUKSerialNumber(0x80000000u)) << "first two digits 0";
    // 10000 fits in the fourteen bits, which reach 16383, but it is more than four decimal digits
    // can show; 9999 is the last good value. In the same way a third digit of 10 fits its four
    // bits and is refused.
    EXPECT_FALSE(Codec::ValidUKSerialNumber(Standard(6, 5, 1, 10000)));
    EXPECT_TRUE(Codec::ValidUKSerialNumber(Standard(6, 5, 1, 9999)));
    EXPECT_FALSE(Codec::ValidUKSerialNumber(Standard(6, 5, 10, 1)));
    EXPECT_TRUE(Codec::ValidUKSerialNumber(Standard(511, 12, 9, 0))) << "the product code is not checked";
    EXPECT_TRUE(Codec::ValidUSSerialNumber(Us(1, 0, 0)));
    EXPECT_FALSE(Codec::ValidUSSerialNumber(Us(0, 0, 0)));
    EXPECT_FALSE(Codec::ValidUSSerialNumber(Us(1, 100, 0)));
    // The code is taken from bits 22 to 30 without looking at the top bit, so the result means
    // something only once the caller knows the number is of the standard form.
    EXPECT_EQ(511u, Codec::GetHalnet1Id(0x7FC00000u)) << "whatever the form";
}

// A part number on two rows: lookups by part number find the first row's
// code, and the later code still prints that part number, so its serial
// numbers re-encode to the first code.
TEST(SerialNumberEncodeDecodeTest, RepeatedPartNumberAndNullLookups)
{
    const unsigned first = Codec::LookupHalnetId("LMK128");
    ASSERT_NE(0u, first);
    const unsigned later = 210;
    // Guards the fixed code 210 against a change to the table.
    ASSERT_STREQ("LMK128", Codec::LookupProductCode(static_cast<CModelInfo::Halnet1Id_9bit>(later)));
    ASSERT_NE(first, later);
    std::string text;
    ASSERT_TRUE(Codec::DecodeSerialNumber(Standard(later, 3, 4, 5678), text));
    EXPECT_EQ("LMK128 0345678", text);
    unsigned number = 0;
    ASSERT_TRUE(Codec::EncodeSerialNumber(text, number));
    EXPECT_EQ(first, Codec::GetHalnet1Id(number));
    EXPECT_EQ(0u, Codec::LookupHalnetId(nullptr));
    // Encoding accepts p40101 because it capitalises first; this lookup does not, and answers 0
    // for no match.
    EXPECT_EQ(0u, Codec::LookupHalnetId("p40101")) << "case matters";
    EXPECT_EQ(nullptr, Codec::GetProductDescription(Standard(1, 5, 1, 1)));
}

// Every code the production test program accepts encodes with the sounder's
// build (reported by the helper, which links it) and with this one.
TEST(SerialNumberEncodeDecodeTest, EveryCodeTheProductionTestAcceptsEncodesInBothBuilds)
{
    const vxtest::ProgramResult run = vxtest::RunProgramCaptured({ACCEPTED_PRODUCT_CODES_HELPER});
    ASSERT_TRUE(run.Started);
    ASSERT_EQ(0, run.ExitStatus) << run.Err;
    const std::vector<std::string> lines = vxtest::Lines(run.Out);
    // Without a minimum count, a helper that printed nothing would pass, as the loop would have no
    // lines to check.
    ASSERT_GE(lines.size(), 34u);
    for (const std::string& line : lines)
    {
        // Each line is a product code, a blank, and 1 if the helper could encode it.
        const std::string::size_type blank = line.find(' ');
        ASSERT_NE(std::string::npos, blank) << line;
        const std::string code = line.substr(0, blank);
        EXPECT_EQ("1", line.substr(blank + 1)) << code << " in the sounder's build";
        unsigned number = 0;
        EXPECT_TRUE(Codec::EncodeSerialNumber(code + " 0510123", number)) << code;
        std::string text;
        EXPECT_TRUE(Codec::DecodeSerialNumber(number, text));
        EXPECT_EQ(code + " 0510123", text);
        EXPECT_NE(nullptr, Codec::GetProductDescription(number)) << code;
    }
}

// The tree member is constructed before the constructor body uses it and destroyed after the
// destructor body has reset the root, so the root never points at a removed directory.
class SerialNumberInfoTest : public ::testing::Test
{
protected:
    SerialNumberInfoTest() { CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TESSALINE, m_Tree.MakeDir("tessaline")); }
    ~SerialNumberInfoTest() override { CPlatformPaths::ResetForTests(); }

    void WriteSerialFile(const std::string& Content)
    {
        m_Tree.MakeDir("tessaline/Config");
        m_Tree.WriteFile("tessaline/Config/SerialNumber", Content);
    }

    vxtest::TempTree m_Tree;
};

TEST_F(SerialNumberInfoTest, FirstLineOfTheFileGivesBothForms)
{
    struct Case_T
    {
        const char* m_Content;
        bool m_Valid;
        const char* m_Formatted;
    };
    // The line is cut at the newline and nothing else is trimmed, so a carriage return stays in
    // the text and makes it invalid. A file starting with a newline has an empty first line, which
    // gives empty text and not "Unknown".
    const Case_T cases[] = {
        {"P40151 0510123\nsecond line\n", true, "P40151 0510123"},
        {"p40151 0510123", true, "p40151 0510123"},
        {"P40151 0510123\r\n", false, "P40151 0510123\r"},
        {"P40151  0510123\n", false, "P40151  0510123"},
        {"P40151 051012\n", false, "P40151 051012"},
        {"\nP40151 0510123\n", false, ""},
    };
    for (const Case_T& c : cases)
    {
        WriteSerialFile(c.m_Content);
        CSerialNumberInfo info;
        EXPECT_EQ(c.m_Valid, info.m_Valid) << c.m_Content;
        EXPECT_EQ(c.m_Formatted, info.GetFormattedSerialNumber()) << c.m_Content;
        unsigned number = 0xFFFFFFFFu;
        // An invalid file gives false and leaves the argument as it was.
        EXPECT_EQ(c.m_Valid, info.GetSerialNumber(&number));
        if (c.m_Valid)
        {
            unsigned expected = 0;
            ASSERT_TRUE(Codec::EncodeSerialNumber(c.m_Formatted, expected));
            EXPECT_EQ(expected, number);
            std::string text;
            // This static overload works from the number, so p40151 comes back in capitals
            // although the object above kept the file's own spelling.
            EXPECT_TRUE(CSerialNumberInfo::GetFormattedSerialNumber(number, text));
            EXPECT_EQ("P40151 0510123", text);
        }
        else
        {
            EXPECT_EQ(0xFFFFFFFFu, number);
        }
    }
}

TEST_F(SerialNumberInfoTest, MissingOrEmptyFileLeavesUnknown)
{
    {
        CSerialNumberInfo missing;
        EXPECT_FALSE(missing.m_Valid);
        EXPECT_EQ("Unknown", missing.m_FormattedSerialNumber);
    }
    // An empty file has no first line to take, so the default text stays, just as when the file is
    // missing.
    WriteSerialFile("");
    CSerialNumberInfo empty;
    EXPECT_FALSE(empty.m_Valid);
    EXPECT_EQ("Unknown", empty.m_FormattedSerialNumber);
}

}
