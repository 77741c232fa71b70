#ifndef SERIAL_NUMBER_ENCODE_DECODE_H
#define SERIAL_NUMBER_ENCODE_DECODE_H

#include "ProductTable.h"

#include <cstdint>
#include <string>

namespace VxSounder
{

// Converts a unit serial number between its text form, a part number, one
// blank and seven digits ("P40101 0341234"), and its 32-bit form:
//   bit 31      always 1
//   bits 22-30  product code of the part number (product table)
//   bits 8-21   the last four digits, 0 to 9999
//   bits 4-7    the first two digits, 1 to 12
//   bits 0-3    the third digit, 0 to 9
// (The display side's library has a class of this name too: see
// CSerialNumberInfo.)
class CSerialNumberEncodeDecode
{
public:
    typedef ::ProductTableEntry_T ProductTableEntry_T;

    // Part number used when a product code is not in the table.
    static const char* const UNKNOWN_PART_NUMBER;

    static bool EncodeSerialNumber(const std::string& Text, unsigned& Number);
    static bool DecodeSerialNumber(unsigned Number, std::string& Text);

    // Code of the first row whose part number equals PartNumber exactly
    // (case-sensitive) with a non-zero code; 0 when none or null.
    static uint16_t LookupHalnetId(const char* PartNumber);
    // Part number of the first row with ProductCode; null when none.
    static const char* LookupProductCode(uint16_t ProductCode);

    // The product table, in search order.
    static const ProductTableEntry_T* GetProductTable(unsigned* RowCount);
};

}

#endif
