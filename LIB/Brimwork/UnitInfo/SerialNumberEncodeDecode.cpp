/*
 * Sorts packed serial numbers into the standard, US and simulator forms and converts between
 * number and text. The standard form is left to SerialNumberStandardForm, while the US fields and
 * the simulator range are taken apart here. DecodeSerialNumber tries the standard form before the
 * US form and falls back to hexadecimal. The functions are static and keep no state between calls.
 */
#include "SerialNumberEncodeDecode.h"

#include "ProductTable.h"
#include "SerialNumberStandardForm.h"

#include <cstdint>
#include <cstdio>

namespace
{

const uint32_t US_FORM_BIT = 0x80000000u; // clear in the US form
const unsigned US_SECOND_SHIFT = 24;
const uint32_t US_SECOND_MASK = 0x7Fu;
const uint32_t US_SECOND_MAX = 99;
const unsigned US_FIRST_SHIFT = 16;
const uint32_t US_FIRST_MASK = 0xFFu;
const uint32_t US_FIRST_MIN = 1;
const uint32_t US_FIRST_MAX = 12;
const uint32_t US_THIRD_MASK = 0xFFFFu;
const unsigned SIMULATOR_FIRST = 1;
const unsigned SIMULATOR_LAST = 10;

}

bool CSerialNumberEncodeDecode::ValidUKSerialNumber(unsigned Number)
{
    return SerialNumberStandardForm::IsValid(static_cast<uint32_t>(Number));
}

// Only the top bit and two fields are checked; the low 16 bits may hold anything. 0x05030102 has
// first field 3 and second field 5, so it is valid.
bool CSerialNumberEncodeDecode::ValidUSSerialNumber(unsigned Number)
{
    const uint32_t value = static_cast<uint32_t>(Number);
    const uint32_t first = (value >> US_FIRST_SHIFT) & US_FIRST_MASK;
    const uint32_t second = (value >> US_SECOND_SHIFT) & US_SECOND_MASK;
    return (value & US_FORM_BIT) == 0 && first >= US_FIRST_MIN && first <= US_FIRST_MAX && second <= US_SECOND_MAX;
}

// These values have a first field of 0 and so never pass as US numbers. DecodeSerialNumber does
// not ask for this form: 5 becomes "00000005" with a false result.
bool CSerialNumberEncodeDecode::ValidSimulatorSerialNumber(unsigned Number)
{
    return Number >= SIMULATOR_FIRST && Number <= SIMULATOR_LAST;
}

bool CSerialNumberEncodeDecode::ValidSerialNumber(unsigned Number)
{
    return ValidUKSerialNumber(Number) || ValidUSSerialNumber(Number) || ValidSimulatorSerialNumber(Number);
}

unsigned CSerialNumberEncodeDecode::GetHalnet1Id(unsigned Number)
{
    return SerialNumberStandardForm::ProductCodeOf(static_cast<uint32_t>(Number));
}

const char* CSerialNumberEncodeDecode::GetProductDescription(unsigned Number)
{
    const uint16_t id = SerialNumberStandardForm::ProductCodeOf(static_cast<uint32_t>(Number));
    unsigned rows = 0;
    const ProductTableEntry_T* table = ProductTable::Rows(&rows);
    for (unsigned i = 0; i < rows; ++i)
    {
        // Codes may repeat in the table, so the first match decides. The description is fetched by
        // row, not by code.
        if (table[i].m_ProductCode == id)
        {
            return ProductTable::Description(i);
        }
    }
    return nullptr;
}

unsigned CSerialNumberEncodeDecode::LookupHalnetId(const char* PartNumber)
{
    return SerialNumberStandardForm::LookupProductCode(PartNumber);
}

const char* CSerialNumberEncodeDecode::LookupProductCode(CModelInfo::Halnet1Id_9bit Id)
{
    return SerialNumberStandardForm::LookupPartNumber(Id);
}

bool CSerialNumberEncodeDecode::EncodeSerialNumber(const std::string& Text, unsigned& Number)
{
    return SerialNumberStandardForm::Encode(Text, Number);
}

bool CSerialNumberEncodeDecode::DecodeSerialNumber(unsigned Number, std::string& Text)
{
    const uint32_t value = static_cast<uint32_t>(Number);
    char formatted[32];
    if (ValidUKSerialNumber(Number))
    {
        Text = SerialNumberStandardForm::Format(value);
        return true;
    }
    if (ValidUSSerialNumber(Number))
    {
        // The first field is printed before the second although it lies lower in the number:
        // 0x05030102 gives "03", "5" and "0258", together "0350258". %04u is a minimum width, so a
        // third field above 9999 takes five digits.
        std::snprintf(formatted, sizeof(formatted), "%02u%u%04u",
                      static_cast<unsigned>((value >> US_FIRST_SHIFT) & US_FIRST_MASK),
                      static_cast<unsigned>((value >> US_SECOND_SHIFT) & US_SECOND_MASK),
                      static_cast<unsigned>(value & US_THIRD_MASK));
        Text += formatted;
        return true;
    }
    std::snprintf(formatted, sizeof(formatted), "%08x", static_cast<unsigned>(value));
    Text = formatted;
    return false;
}
