#ifndef SERIAL_NUMBER_STANDARD_FORM_H
#define SERIAL_NUMBER_STANDARD_FORM_H

// The standard form of a unit serial number, shared by the sounder's and the
// display side's serial number classes (plain C++, no dependencies beyond
// the standard library) so that both pack and print a number the same way.
//
// Text: a part number of the product table, one blank, seven digits
// ("P40101 0341234"). Number (32 bits):
//   bit 31      always 1
//   bits 22-30  product code of the part number (product table)
//   bits 8-21   the last four digits, 0 to 9999
//   bits 4-7    the first two digits, 1 to 12
//   bits 0-3    the third digit, 0 to 9

#include <cstdint>
#include <string>

namespace SerialNumberStandardForm
{

// Part number printed for a product code that is not in the table.
extern const char* const UNKNOWN_PART_NUMBER;

// True and Number set when Text is a valid standard-form text (the part
// number compared in capitals, exactly seven ASCII digits after the blank);
// false and Number untouched otherwise. (unsigned is 32 bits on every
// target; the callers' interfaces use it.)
bool Encode(const std::string& Text, unsigned& Number);

// Bit 31 set and every digit field in range; the product code is not checked.
bool IsValid(uint32_t Number);

// The text of a valid standard-form Number: its part number (or
// UNKNOWN_PART_NUMBER) and " %02u%u%04u" of its digit fields.
std::string Format(uint32_t Number);

// Bits 22-30.
uint16_t ProductCodeOf(uint32_t Number);

// Code of the first row whose part number equals PartNumber exactly
// (case-sensitive) with a non-zero code; 0 when none or null.
uint16_t LookupProductCode(const char* PartNumber);
// Part number of the first row with ProductCode; null when none.
const char* LookupPartNumber(uint16_t ProductCode);

}

#endif
