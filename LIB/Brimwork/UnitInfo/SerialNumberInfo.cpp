#include "SerialNumberInfo.h"

#include "ELADebug.h"
#include "PlatformPaths.h"
#include "SerialNumberEncodeDecode.h"

#include <fstream>

CSerialNumberInfo::CSerialNumberInfo() : m_Valid(false), m_SerialNumber(0), m_FormattedSerialNumber("Unknown")
{
    const std::string path = CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, "/Config/SerialNumber");
    std::ifstream file(path.c_str());
    if (!file.is_open())
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CSerialNumberInfo", "Failed to open serial number file");
        return;
    }
    std::string line;
    if (!std::getline(file, line))
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CSerialNumberInfo", "Failed to read serial number from file");
        return;
    }
    m_FormattedSerialNumber = line;
    m_Valid = CSerialNumberEncodeDecode::EncodeSerialNumber(m_FormattedSerialNumber, m_SerialNumber);
}

CSerialNumberInfo::~CSerialNumberInfo() {}

bool CSerialNumberInfo::GetSerialNumber(unsigned* Number) const
{
    if (m_Valid && Number != nullptr)
    {
        *Number = m_SerialNumber;
    }
    return m_Valid;
}

bool CSerialNumberInfo::GetFormattedSerialNumber(unsigned Number, std::string& Text)
{
    return CSerialNumberEncodeDecode::DecodeSerialNumber(Number, Text);
}
