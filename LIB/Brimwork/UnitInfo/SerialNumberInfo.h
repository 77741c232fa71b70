#ifndef BRIMWORK_SERIAL_NUMBER_INFO_H
#define BRIMWORK_SERIAL_NUMBER_INFO_H

// The unit's serial number, read once from "/tessaline/Config/SerialNumber"
// (written at the factory): its first line as written and, when that is a
// valid standard-form text, the packed number.

#include <string>

class CSerialNumberInfo
{
public:
    CSerialNumberInfo();
    virtual ~CSerialNumberInfo();

    // m_Valid; when true also *Number = m_SerialNumber.
    bool GetSerialNumber(unsigned* Number) const;
    const std::string& GetFormattedSerialNumber() const { return m_FormattedSerialNumber; }
    static bool GetFormattedSerialNumber(unsigned Number, std::string& Text);

    bool m_Valid;
    unsigned m_SerialNumber;              // meaningful only when m_Valid
    std::string m_FormattedSerialNumber;  // the file's first line; "Unknown" until read
};

#endif
