/*
 * Loads the first line of a serial number file at construction and keeps both the raw text and its
 * packed number. The getters answer from that state without reading the file again. A line that
 * does not encode can still be shown as text, while its number is withheld.
 */
#include "SerialNumberInfo.h"

#include "FileOpen.h"
#include "SerialNumberEncodeDecode.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

namespace
{

// A serial number line is about 14 characters; a longer first line is cut here.
const int LONGEST_LINE = 255;

}

namespace VxSounder
{

const char* const CSerialNumberInfo::DEFAULT_SERIAL_NUMBER_FILE = "/tessaline/Config/SerialNumber";
const char* const CSerialNumberInfo::UNKNOWN_SERIAL_NUMBER = "Unknown";
const char* const CSerialNumberInfo::SERIAL_NUMBER_FILE_VARIABLE = "SERIAL_NUMBER_FILE";

const char* CSerialNumberInfo::ConfiguredFilePath()
{
    const char* path = std::getenv(SERIAL_NUMBER_FILE_VARIABLE);
    return path != nullptr && path[0] != '\0' ? path : DEFAULT_SERIAL_NUMBER_FILE;
}

CSerialNumberInfo::CSerialNumberInfo() : CSerialNumberInfo(ConfiguredFilePath())
{
}

CSerialNumberInfo::CSerialNumberInfo(const char* FilePath)
    : m_Valid(false), m_SerialNumber(0), m_SerialNumberText(UNKNOWN_SERIAL_NUMBER)
{
    if (FilePath == nullptr)
    {
        return;
    }
    // Read only from a regular file: a FIFO there must not block the
    // process, a device must not be read, a link is not followed.
    FileIO::Opened_T opened = FileIO::Open(FilePath, O_RDONLY, 0, FileIO::KIND_REGULAR);
    FILE* file = opened.Opened() ? ::fdopen(opened.m_Fd.Get(), "r") : nullptr;
    if (file == nullptr)
    {
        return;
    }
    // The stream owns the descriptor from here and fclose closes it, so opened must give it up.
    opened.m_Fd.Release();
    m_SerialNumberText.clear();
    int c = 0;
    int count = 0;
    // The count is tested first, so no character past the limit is consumed. A carriage return
    // stays in the text, and encoding then refuses the line.
    while (count < LONGEST_LINE && (c = std::fgetc(file)) != EOF && c != '\n')
    {
        m_SerialNumberText.push_back(static_cast<char>(c));
        ++count;
    }
    std::fclose(file);
    if (m_SerialNumberText.empty())
    {
        return;
    }
    m_Valid = CSerialNumberEncodeDecode::EncodeSerialNumber(m_SerialNumberText, m_SerialNumber);
}

// A null Number only asks whether the serial number is valid; an invalid one leaves *Number
// untouched.
bool CSerialNumberInfo::GetSerialNumber(unsigned* Number) const
{
    if (m_Valid && Number != nullptr)
    {
        *Number = m_SerialNumber;
    }
    return m_Valid;
}

std::string CSerialNumberInfo::GetFormattedSerialNumber() const
{
    return m_SerialNumberText;
}

bool CSerialNumberInfo::GetFormattedSerialNumber(unsigned Number, std::string& Text)
{
    return CSerialNumberEncodeDecode::DecodeSerialNumber(Number, Text);
}

}
