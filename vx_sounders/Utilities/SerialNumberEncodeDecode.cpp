/*
 * Forwards serial number conversion and product table lookups to the shared standard form code,
 * adding a rule only for numbers that cannot be decoded.
 */
#include "SerialNumberEncodeDecode.h"

#include "ProductTable.h"
#include "SerialNumberStandardForm.h"

#include <cstdio>

namespace VxSounder
{

const char* const CSerialNumberEncodeDecode::UNKNOWN_PART_NUMBER = SerialNumberStandardForm::UNKNOWN_PART_NUMBER;

const CSerialNumberEncodeDecode::ProductTableEntry_T* CSerialNumberEncodeDecode::GetProductTable(unsigned* RowCount)
{
    return ProductTable::Rows(RowCount);
}

uint16_t CSerialNumberEncodeDecode::LookupHalnetId(const char* PartNumber)
{
    return SerialNumberStandardForm::LookupProductCode(PartNumber);
}

const char* CSerialNumberEncodeDecode::LookupProductCode(uint16_t ProductCode)
{
    return SerialNumberStandardForm::LookupPartNumber(ProductCode);
}

bool CSerialNumberEncodeDecode::EncodeSerialNumber(const std::string& Text, unsigned& Number)
{
    return SerialNumberStandardForm::Encode(Text, Number);
}

bool CSerialNumberEncodeDecode::DecodeSerialNumber(unsigned Number, std::string& Text)
{
    const uint32_t value = static_cast<uint32_t>(Number);
    // A number outside the standard form still gives a text to show, its eight hex digits: 0x1234
    // gives "00001234" and false.
    if (!SerialNumberStandardForm::IsValid(value))
    {
        char formatted[16];
        std::snprintf(formatted, sizeof(formatted), "%08x", static_cast<unsigned>(value));
        Text = formatted;
        return false;
    }
    // An unknown product code is no failure: the text then starts with UNKNOWN_PART_NUMBER.
    Text = SerialNumberStandardForm::Format(value);
    return true;
}

}
