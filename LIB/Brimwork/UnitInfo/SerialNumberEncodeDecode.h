#ifndef BRIMWORK_SERIAL_NUMBER_ENCODE_DECODE_H
#define BRIMWORK_SERIAL_NUMBER_ENCODE_DECODE_H

// Converts a unit serial number between the text people read and its packed
// 32-bit forms (plain C++; the standard form and the product table are the
// ones the sounder uses):
//   standard  bit 31 set; bits 22-30 Halnet product code, bits 8-21 the last
//             four digits (0-9999), bits 4-7 the first two (1-12), bits 0-3
//             the third (0-9); text "<part number> %02u%u%04u"
//   US        bit 31 clear; bits 24-30 second field (0-99), bits 16-23 first
//             field (1-12), bits 0-15 third field; text "%02u%u%04u"
//   simulator the plain values 1 to 10
// Anything else prints as "%08x".

#include "ModelInfo.h"

#include <string>

class CSerialNumberEncodeDecode
{
public:
    static bool ValidUKSerialNumber(unsigned Number);
    static bool ValidUSSerialNumber(unsigned Number);
    static bool ValidSimulatorSerialNumber(unsigned Number);
    static bool ValidSerialNumber(unsigned Number);

    // Bits 22-30, whatever the form.
    static unsigned GetHalnet1Id(unsigned Number);
    // Description of the first product row with the number's Halnet id; null when none.
    static const char* GetProductDescription(unsigned Number);
    // Halnet id of the first row whose part number equals PartNumber exactly; 0 when none or null.
    static unsigned LookupHalnetId(const char* PartNumber);
    // Part number of the first row with Id; null when none.
    static const char* LookupProductCode(CModelInfo::Halnet1Id_9bit Id);

    // True and Number set for a valid standard-form text (part number, one
    // blank, exactly seven ASCII digits); false and Number untouched otherwise.
    static bool EncodeSerialNumber(const std::string& Text, unsigned& Number);
    // Standard form: Text replaced by its text; US form: its digits appended
    // to Text; both true. Otherwise Text = "%08x" of Number and false.
    static bool DecodeSerialNumber(unsigned Number, std::string& Text);
};

#endif
