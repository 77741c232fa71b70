/*
 * Checks how decimal text becomes 32-bit integers, through the whole-text parsers and through the
 * scanner that reads one number out of a longer text. Table rows go through ParseInt32 or
 * ParseUInt32 and compare both the verdict and the output. The scanner test carries one position
 * and one value through successive calls, so its steps depend on their order.
 */
#include "DecimalText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{

// One scanner for numbers in outside text: a value beyond the field's
// 32-bit range, or run into other text, is refused the same way on a
// 32-bit target as on a 64-bit host.
TEST(DecimalTextTest, WholeTextParsesIntoExplicit32BitRanges)
{
    const struct
    {
        const char* m_Text;
        bool m_Signed;  // ParseInt32, else ParseUInt32
        bool m_Parsed;
        int64_t m_Value;
    } rows[] = {
        {"0", true, true, 0},
        {" -17\t", true, true, -17},
        {"+42", true, true, 42},
        {"2147483647", true, true, INT32_MAX},
        {"-2147483648", true, true, INT32_MIN},
        {"2147483648", true, false, 0},
        {"99999999999", true, false, 0},
        {"-2147483649", true, false, 0},
        {"4294967295", false, true, UINT32_MAX},
        {"4294967296", false, false, 0},
        {"000000000000000000004294967295", false, true, UINT32_MAX},
        {"123456789012345678901234567890", false, false, 0},
        {"-1", false, false, 0},
        {"+1", false, false, 0},
        {"12abc", true, false, 0},
        {"12 34", true, false, 0},
        {"0x10", false, false, 0},
        {"", true, false, 0},
        {"   ", true, false, 0},
        {"-", true, false, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Text);
        if (row.m_Signed)
        {
            // 77 is a mark no row expects as its result: a refused text must leave the caller's
            // value as it was, so "12abc" has to end with 77 and not 12.
            int32_t value = 77;
            EXPECT_EQ(row.m_Parsed, DecimalText::ParseInt32(row.m_Text, value));
            EXPECT_EQ(row.m_Parsed ? row.m_Value : 77, value);
        }
        else
        {
            uint32_t value = 77;
            EXPECT_EQ(row.m_Parsed, DecimalText::ParseUInt32(row.m_Text, value));
            EXPECT_EQ(row.m_Parsed ? row.m_Value : 77, static_cast<int64_t>(value));
        }
    }
    int32_t value = 5;
    EXPECT_FALSE(DecimalText::ParseInt32(nullptr, value));
    // The optional limits are inclusive: 11 is refused for 0 to 10, while 10 itself is taken.
    EXPECT_FALSE(DecimalText::ParseInt32("11", value, 0, 10));
    EXPECT_TRUE(DecimalText::ParseInt32("10", value, 0, 10));
    EXPECT_EQ(10, value);
}

TEST(DecimalTextTest, ScanStopsAfterTheDigitsAndConsumesThemEvenOutOfRange)
{
    const char* text = "  -12rest 99999999999x";
    const size_t size = std::strlen(text);
    size_t pos = 0;
    int64_t value = 0;
    ASSERT_EQ(DecimalText::SCAN_NUMBER,
              DecimalText::ScanNumber(text, size, pos, DecimalText::INT32_LOW, DecimalText::INT32_HIGH, value));
    EXPECT_EQ(-12, value);
    EXPECT_EQ(5u, pos);
    EXPECT_EQ(DecimalText::SCAN_NO_NUMBER,
              DecimalText::ScanNumber(text, size, pos, DecimalText::INT32_LOW, DecimalText::INT32_HIGH, value));
    EXPECT_EQ(5u, pos);
    // Position 9 is the space after "rest". The eleven digits fill 10 to 20, so the scan ends at
    // 21, on the 'x', although the number exceeds the limit; value keeps the -12 of the first
    // call.
    pos = 9;
    EXPECT_EQ(DecimalText::SCAN_OUT_OF_RANGE,
              DecimalText::ScanNumber(text, size, pos, 0, DecimalText::UINT32_HIGH, value));
    EXPECT_EQ(21u, pos);
    EXPECT_EQ(-12, value);
}

}
