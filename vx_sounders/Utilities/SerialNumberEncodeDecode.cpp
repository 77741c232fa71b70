#include "SerialNumberEncodeDecode.h"

#include "ProductTable.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

uint16_t LookupPartNumber(const std::string& PartNumber)
{
    unsigned rows = 0;
    const ProductTableEntry_T* table = ProductTable::Rows(&rows);
    for (unsigned i = 0; i < rows; ++i)
    {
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

}

const char* const CSerialNumberEncodeDecode::UNKNOWN_PART_NUMBER = "E?????";

const CSerialNumberEncodeDecode::ProductTableEntry_T* CSerialNumberEncodeDecode::GetProductTable(unsigned* RowCount)
{
    return ProductTable::Rows(RowCount);
}

uint16_t CSerialNumberEncodeDecode::LookupHalnetId(const char* PartNumber)
{
    return PartNumber != nullptr ? LookupPartNumber(std::string(PartNumber)) : 0;
}

const char* CSerialNumberEncodeDecode::LookupProductCode(uint16_t ProductCode)
{
    unsigned rows = 0;
    const ProductTableEntry_T* table = ProductTable::Rows(&rows);
    for (unsigned i = 0; i < rows; ++i)
    {
        const ProductTableEntry_T& row = table[i];
        if (row.m_ProductCode == ProductCode)
        {
            return row.m_PartNumber;
        }
    }
    return nullptr;
}

bool CSerialNumberEncodeDecode::EncodeSerialNumber(const std::string& Text, unsigned& Number)
{
    if (Text.size() < SHORTEST_TEXT)
    {
        return false;
    }
    std::string::size_type blank = Text.find(' ');
    if (blank == std::string::npos || blank >= Text.size() - 2)
    {
        return false;
    }
    std::string partNumber = Text.substr(0, blank);
    for (char& c : partNumber)
    {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string digits = Text.substr(blank + 1);

    // Compared whole: a part number holding a NUL byte matches no row.
    uint16_t productCode = LookupPartNumber(partNumber);
    if (productCode == 0)
    {
        return false;
    }
    // Signs, blanks and other characters that strtol would skip or accept are refused.
    if (digits.size() != DIGIT_COUNT || !AllDigits(digits))
    {
        return false;
    }
    const uint32_t prefix = static_cast<uint32_t>(std::strtol(digits.substr(0, 2).c_str(), nullptr, 10));
    const uint32_t digit = static_cast<uint32_t>(digits[2] - '0');
    const uint32_t sequence = static_cast<uint32_t>(std::strtol(digits.substr(3, 4).c_str(), nullptr, 10));
    if (digit > DIGIT_MAX || prefix < PREFIX_MIN || prefix > PREFIX_MAX)
    {
        return false;
    }
    Number = SERIAL_VALID_BIT | ((static_cast<uint32_t>(productCode) & PRODUCT_CODE_MASK) << PRODUCT_CODE_SHIFT) |
             ((sequence & SEQUENCE_MASK) << SEQUENCE_SHIFT) | (prefix << PREFIX_SHIFT) | digit;
    return true;
}

bool CSerialNumberEncodeDecode::DecodeSerialNumber(unsigned Number, std::string& Text)
{
    const uint32_t value = static_cast<uint32_t>(Number);
    const uint32_t productCode = (value >> PRODUCT_CODE_SHIFT) & PRODUCT_CODE_MASK;
    const uint32_t sequence = (value >> SEQUENCE_SHIFT) & SEQUENCE_MASK;
    const uint32_t prefix = (value >> PREFIX_SHIFT) & PREFIX_MASK;
    const uint32_t digit = value & DIGIT_MASK;

    char formatted[32];
    if ((value & SERIAL_VALID_BIT) == 0 || sequence >= SEQUENCE_LIMIT || prefix < PREFIX_MIN || prefix > PREFIX_MAX ||
        digit > DIGIT_MAX)
    {
        std::snprintf(formatted, sizeof(formatted), "%08x", static_cast<unsigned>(value));
        Text = formatted;
        return false;
    }
    const char* partNumber = LookupProductCode(static_cast<uint16_t>(productCode));
    Text = partNumber != nullptr ? partNumber : UNKNOWN_PART_NUMBER;
    std::snprintf(formatted, sizeof(formatted), " %02u%u%04u", static_cast<unsigned>(prefix),
                  static_cast<unsigned>(digit), static_cast<unsigned>(sequence));
    Text += formatted;
    return true;
}
