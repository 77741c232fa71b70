#include "SerialNumberEncodeDecode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Product list of the units. One part number ("LMK128") stands in two rows;
// lookups by part number find its first code.
const CSerialNumberEncodeDecode::ProductTableEntry_T PRODUCT_TABLE[] = {
    {"VXM100", 6}, {"VXM107", 10}, {"VXM114", 13}, {"VXM121", 16}, {"VXM128", 20}, {"VXM135", 23},
    {"VXM142", 26}, {"VXM149", 30}, {"VXM156", 33}, {"VXM163", 36}, {"VXM170", 40}, {"VXM177", 43},
    {"VXM184", 46}, {"VXM191", 50}, {"VXM198", 53}, {"VXM205", 56}, {"LMK100", 60}, {"LMK107", 63},
    {"LMK114", 66}, {"LMK121", 70}, {"LMK128", 73}, {"LMK135", 76}, {"LMK142", 80}, {"LMK149", 83},
    {"LMK156", 86}, {"LMK163", 90}, {"LMK170", 93}, {"LMK177", 96}, {"LMK184", 100}, {"LMK191", 103},
    {"SKD100", 106}, {"SKD107", 110}, {"SKD114", 113}, {"SKD121", 116}, {"SKD128", 120}, {"SKD135", 123},
    {"SKD142", 126}, {"SKD149", 130}, {"SKD156", 133}, {"SKD163", 136}, {"SKD1000", 140}, {"JNX107", 143},
    {"JNX114", 146}, {"JNX121", 150}, {"JNX128", 153}, {"JNX135", 156}, {"JNX142", 160}, {"JNX149", 163},
    {"JNX156", 166}, {"JNX163", 170}, {"HXD100", 173}, {"HXD107", 176}, {"HXD114", 180}, {"HXD121", 183},
    {"HXD128", 186}, {"HXD135", 190}, {"HXD142", 193}, {"HXD149", 196}, {"HXD156", 200}, {"HXD163", 203},
    {"PLV100", 206}, {"LMK128", 210}, {"PLV114", 213}, {"PLV121", 216}, {"PLV128", 220}, {"PLV135", 223},
    {"QRO100", 226}, {"QRO107", 230}, {"QRO114", 233}, {"QRO121", 236}, {"QRO128", 240}, {"QRO135", 243},
    {"QRO142", 246}, {"QRO149", 250}, {"TDX100", 253}, {"TDX107", 256}, {"TDX114", 260}, {"TDX121", 263},
    {"TDX128", 266}, {"TDX135", 270}, {"TDX142", 273}, {"TDX149", 276}, {"TDX156", 280}, {"TDX163", 283},
    {"TDX170", 286}, {"TDX177", 290}, {"TDX184", 293}, {"TDX191", 298},
};

const unsigned PRODUCT_TABLE_ROWS = sizeof(PRODUCT_TABLE) / sizeof(PRODUCT_TABLE[0]);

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
    if (RowCount != nullptr)
    {
        *RowCount = PRODUCT_TABLE_ROWS;
    }
    return PRODUCT_TABLE;
}

uint16_t CSerialNumberEncodeDecode::LookupHalnetId(const char* PartNumber)
{
    if (PartNumber == nullptr)
    {
        return 0;
    }
    for (const ProductTableEntry_T& row : PRODUCT_TABLE)
    {
        if (row.m_ProductCode != 0 && std::strcmp(row.m_PartNumber, PartNumber) == 0)
        {
            return row.m_ProductCode;
        }
    }
    return 0;
}

const char* CSerialNumberEncodeDecode::LookupProductCode(uint16_t ProductCode)
{
    for (const ProductTableEntry_T& row : PRODUCT_TABLE)
    {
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

    uint16_t productCode = LookupHalnetId(partNumber.c_str());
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
