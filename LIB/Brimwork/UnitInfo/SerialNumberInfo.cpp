/*
 * Loads the first line of the serial number file when the object is built and has
 * EncodeSerialNumber judge and pack it. Later queries are answered from the members, without
 * reading the file again.
 */
#include "SerialNumberInfo.h"

#include "BrimworkFile.h"
#include "ELADebug.h"
#include "PlatformPaths.h"
#include "RetryIO.h"
#include "SerialNumberEncodeDecode.h"

#include <fcntl.h>

#include <string>

namespace
{

// Far more than a serial number line.
const size_t c_SerialFileLimit = 4096;

}

// These values stay in force on each early return below.
CSerialNumberInfo::CSerialNumberInfo() : m_Valid(false), m_SerialNumber(0), m_FormattedSerialNumber("Unknown")
{
    const std::string path = CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, "/Config/SerialNumber");
    // A regular file only: a FIFO there must not block, a link is not followed.
    const FileIO::Opened_T file = FileIO::Open(path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (BrimworkFile::ReportRefusal({__FILE__, __LINE__, "CSerialNumberInfo"}, "Serial number file", path,
                                    file.m_Refusal, FileIO::KIND_REGULAR))
    {
        return;
    }
    if (!file.Opened())
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CSerialNumberInfo", "Failed to open serial number file");
        return;
    }
    std::string text;
    char chunk[256];
    int error = 0;
    size_t got = 0;
    // The read comes last in the condition, so none is made once a line end or the limit is
    // reached. The limit is tested before a read, so text can end at 4095 + 256 = 4351 characters.
    while (text.find('\n') == std::string::npos && text.size() < c_SerialFileLimit &&
           (got = RetryIO::Read(file.m_Fd.Get(), chunk, sizeof(chunk), RetryIO::AT_POSITION, error)) > 0)
    {
        text.append(chunk, got);
    }
    const std::string line = text.substr(0, text.find('\n'));
    if (text.empty())
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CSerialNumberInfo", "Failed to read serial number from file");
        return;
    }
    // Kept as read even when it does not encode, so the text can be shown although m_Valid is
    // false.
    m_FormattedSerialNumber = line;
    m_Valid = CSerialNumberEncodeDecode::EncodeSerialNumber(m_FormattedSerialNumber, m_SerialNumber);
}

CSerialNumberInfo::~CSerialNumberInfo() {}

// A null Number asks for validity only.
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
