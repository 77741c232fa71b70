/*
 * Packs a serial number text into 32 bits and prints it back, using the product table to turn part
 * numbers into codes and codes into part numbers. Encode checks the text in full before it writes
 * the number, and IsValid checks the digit fields of a number from elsewhere. Format checks
 * nothing itself, so its callers run IsValid first.
 */
#include "SerialNumberStandardForm.h"

#include "ProductTable.h"

#include <cctype>
#include <cstdio>

namespace
{

const uint32_t SERIAL_VALID_BIT = 0x80000000u;
const unsigned PRODUCT_CODE_SHIFT = 22;
const uint32_t PRODUCT_CODE_MASK = 0x1FFu;
const unsigned SEQUENCE_SHIFT = 8;
const uint32_t SEQUENCE_MASK = 0x3FFFu;
const uint32_t SEQUENCE_LIMIT = 10000; // four decimal digits
const unsigned PREFIX_SHIFT = 4;
const uint32_t PREFIX_MASK = 0xFu;
const uint32_t PREFIX_MIN = 1;
const uint32_t PREFIX_MAX = 12;
const uint32_t DIGIT_MASK = 0xFu;
const uint32_t DIGIT_MAX = 9;

const std::string::size_type SHORTEST_TEXT = 12; // anything shorter cannot hold a part number and the digits
const std::string::size_type DIGIT_COUNT = 7;

uint16_t LookupPartNumberText(const std::string& PartNumber)
{
    unsigned rows = 0;
    const ProductTableEntry_T* table = ProductTable::Rows(&rows);
    for (unsigned i = 0; i < rows; ++i)
    {
        // Code 0 means not found to the callers, so a row holding it can never be a match.
        if (table[i].m_ProductCode != 0 && PartNumber == table[i].m_PartNumber)
        {
            return table[i].m_ProductCode;
        }
    }
    return 0;
}

bool AllDigits(const std::string& Text)
{
    for (char c : Text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
    }
    return true;
}

// Value of the decimal digits Text[First, First + Count); the caller has
// checked that they are digits.
uint32_t DigitsValue(const std::string& Text, std::string::size_type First, std::string::size_type Count)
{
    uint32_t value = 0;
    for (std::string::size_type i = First; i < First + Count; ++i)
    {
        value = value * 10 + static_cast<uint32_t>(Text[i] - '0');
    }
    return value;
}

}

static_assert(sizeof(unsigned) == sizeof(uint32_t), "a serial number is an unsigned 32-bit word");

const char* const SerialNumberStandardForm::UNKNOWN_PART_NUMBER = "E?????";

uint16_t SerialNumberStandardForm::LookupProductCode(const char* PartNumber)
{
    return PartNumber != nullptr ? LookupPartNumberText(std::string(PartNumber)) : 0;
}

const char* SerialNumberStandardForm::LookupPartNumber(uint16_t ProductCode)
{
    unsigned rows = 0;
    const ProductTableEntry_T* table = ProductTable::Rows(&rows);
    for (unsigned i = 0; i < rows; ++i)
    {
        if (table[i].m_ProductCode == ProductCode)
        {
            return table[i].m_PartNumber;
        }
    }
    return nullptr;
}

uint16_t SerialNumberStandardForm::ProductCodeOf(uint32_t Number)
{
    return static_cast<uint16_t>((Number >> PRODUCT_CODE_SHIFT) & PRODUCT_CODE_MASK);
}

bool SerialNumberStandardForm::Encode(const std::string& Text, unsigned& Number)
{
    if (Text.size() < SHORTEST_TEXT)
    {
        return false;
    }
    std::string::size_type blank = Text.find(' ');
    // The size is at least 12 here, so the subtraction cannot wrap below zero.
    if (blank == std::string::npos || blank >= Text.size() - 2)
    {
        return false;
    }
    std::string partNumber = Text.substr(0, blank);
    for (char& c : partNumber)
    {
        // Small letters are accepted this way: "p40101" is looked up as "P40101". The cast matters
        // because toupper is undefined for negative char values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string digits = Text.substr(blank + 1);

    // Compared whole: a part number holding a NUL byte matches no row.
    const uint16_t productCode = LookupPartNumberText(partNumber);
    if (productCode == 0)
    {
        return false;
    }
    // Exactly seven ASCII digits: signs, blanks, a carriage return or a
    // letter among them are refused rather than read up to.
    if (digits.size() != DIGIT_COUNT || !AllDigits(digits))
    {
        return false;
    }
    // For "0341234" the prefix is 3, the digit 4 and the sequence 1234.
    const uint32_t prefix = DigitsValue(digits, 0, 2);
    const uint32_t digit = DigitsValue(digits, 2, 1);
    const uint32_t sequence = DigitsValue(digits, 3, 4);
    if (prefix < PREFIX_MIN || prefix > PREFIX_MAX)
    {
        return false;
    }
    // With those digits the low 22 bits are 0x04D234: 1234 is 0x4D2 in bits 8 to 21, then 3 and 4
    // take one hex digit each.
    Number = SERIAL_VALID_BIT | ((static_cast<uint32_t>(productCode) & PRODUCT_CODE_MASK) << PRODUCT_CODE_SHIFT) |
             ((sequence & SEQUENCE_MASK) << SEQUENCE_SHIFT) | (prefix << PREFIX_SHIFT) | digit;
    return true;
}

// The fields are wider than their decimal ranges: 14 bits hold up to 16383 and four bits up to 15,
// so a number can carry values that no text gives, and these are refused.
bool SerialNumberStandardForm::IsValid(uint32_t Number)
{
    const uint32_t sequence = (Number >> SEQUENCE_SHIFT) & SEQUENCE_MASK;
    const uint32_t prefix = (Number >> PREFIX_SHIFT) & PREFIX_MASK;
    const uint32_t digit = Number & DIGIT_MASK;
    return (Number & SERIAL_VALID_BIT) != 0 && sequence < SEQUENCE_LIMIT && prefix >= PREFIX_MIN &&
           prefix <= PREFIX_MAX && digit <= DIGIT_MAX;
}

std::string SerialNumberStandardForm::Format(uint32_t Number)
{
    const char* partNumber = LookupPartNumber(ProductCodeOf(Number));
    std::string text = partNumber != nullptr ? partNumber : UNKNOWN_PART_NUMBER;
    char digits[16];
    // The zero padding keeps the digit count at seven: fields 3, 4 and 12 print as " 0340012",
    // which Encode splits the same way again.
    std::snprintf(digits, sizeof(digits), " %02u%u%04u", static_cast<unsigned>((Number >> PREFIX_SHIFT) & PREFIX_MASK),
                  static_cast<unsigned>(Number & DIGIT_MASK),
                  static_cast<unsigned>((Number >> SEQUENCE_SHIFT) & SEQUENCE_MASK));
    text += digits;
    return text;
}
