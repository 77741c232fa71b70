#ifndef SERIAL_NUMBER_INFO_H
#define SERIAL_NUMBER_INFO_H

#include <string>

namespace VxSounder
{

// The unit's serial number, read once from the configuration file that the
// production test writes. (The display side's library has a class of this
// name too: the namespace keeps a program that links both from taking one
// side's definitions for the other's.)
class CSerialNumberInfo
{
public:
    static const char* const DEFAULT_SERIAL_NUMBER_FILE;
    static const char* const UNKNOWN_SERIAL_NUMBER;
    // Environment variable that, when set and not empty, names the file in
    // place of DEFAULT_SERIAL_NUMBER_FILE (tests keep it in their own tree).
    static const char* const SERIAL_NUMBER_FILE_VARIABLE;

    // The file the default constructor reads: SERIAL_NUMBER_FILE when set
    // and not empty, DEFAULT_SERIAL_NUMBER_FILE otherwise.
    static const char* ConfiguredFilePath();

    // Reads ConfiguredFilePath().
    CSerialNumberInfo();
    // FilePath replaces the unit's configuration file (tests).
    explicit CSerialNumberInfo(const char* FilePath);
    virtual ~CSerialNumberInfo() = default;

    // Writes the number when the file held a valid serial number; returns that.
    bool GetSerialNumber(unsigned* Number) const;
    // The line read from the file, or "Unknown" when it could not be opened.
    std::string GetFormattedSerialNumber() const;
    bool GetFormattedSerialNumber(unsigned Number, std::string& Text);

private:
    bool m_Valid;
    unsigned m_SerialNumber;
    std::string m_SerialNumberText;
};

}

#endif
