// libFuzzer target: arbitrary bytes as the first line of the serial number
// file. Whatever encodes must be a valid standard-form number whose text
// decodes back to the input with its part number in capitals.

#include "SerialNumberEncodeDecode.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    const unsigned untouched = 0x5A5A5A5Au;
    unsigned number = untouched;
    if (!CSerialNumberEncodeDecode::EncodeSerialNumber(text, number))
    {
        if (number != untouched)
        {
            std::abort();
        }
        return 0;
    }
    if (!CSerialNumberEncodeDecode::ValidUKSerialNumber(number) || !CSerialNumberEncodeDecode::ValidSerialNumber(number))
    {
        std::abort();
    }
    std::string decoded = "left over";
    if (!CSerialNumberEncodeDecode::DecodeSerialNumber(number, decoded))
    {
        std::abort();
    }
    std::string expected = text;
    for (size_t i = 0; i < expected.size() && expected[i] != ' '; ++i)
    {
        expected[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(expected[i])));
    }
    // A part number that stands on two rows decodes to its first code's row,
    // which is the same text.
    if (decoded != expected)
    {
        std::abort();
    }
    unsigned again = 0;
    if (!CSerialNumberEncodeDecode::EncodeSerialNumber(decoded, again) || again != number)
    {
        std::abort();
    }
    return 0;
}
