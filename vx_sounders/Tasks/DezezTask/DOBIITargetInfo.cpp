/*
 * Builds the little-endian record that tells an upgrade tool what unit it is talking to. GetRecord
 * clears and refills the object's one buffer by way of Fill, mixing constants with two looked-up
 * values, the serial number and the software version. The pointer it returns leads into that
 * buffer, so it lasts as long as the object and the next call rewrites the bytes behind it.
 */
#include "DOBIITargetInfo.h"

#include "ByteOrder.h"
#include "DecimalText.h"
#include "SerialNumberInfo.h"
#include "TaskPidFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Offsets and fixed values of the record; the pairs of u16 words before
// the serial number, version and life time are the tool's field tags.
const size_t RECORD_TAG = 0;            // u16 37
const size_t RECORD_TAG_HIGH = 2;       // u16 0
const size_t PRODUCT_CODE = 4;          // 4 characters, no terminator
// Nothing is put into bytes 8, 25, 42 and 43 between the text fields; they go out as the zeros
// that Fill starts from.
const size_t PART_NUMBER = 9;           // 16 bytes, zero padded
const size_t PART_NUMBER_SIZE = 16;
const size_t DESCRIPTION = 26;          // 16 bytes, zero padded
const size_t DESCRIPTION_SIZE = 16;
const size_t SERIAL_TAG = 44;           // u16 4, u16 1
const size_t SERIAL_NUMBER = 48;        // u32
const size_t VERSION_TAG = 52;          // u16 4, u16 3
const size_t SOFTWARE_VERSION = 56;     // s32, major x 100 + minor
const size_t LIFE_TAG = 60;             // u16 4, u16 2
const size_t LIFE_SECONDS = 64;         // u32, the task's life without a tool

const uint16_t RECORD_TAG_VALUE = 37;
const char* const PRODUCT_CODE_TEXT = "5127";
const char* const PART_NUMBER_TEXT = "P40104";
const char* const DESCRIPTION_TEXT = "AM335x Sonar";
const uint16_t TAG_LENGTH = 4;
const uint16_t SERIAL_TAG_VALUE = 1;
const uint16_t VERSION_TAG_VALUE = 3;
const uint16_t LIFE_TAG_VALUE = 2;
const uint32_t LIFE_SECONDS_VALUE = 300;

// Copies without a terminator and cuts the text at Room. It does no padding itself: "P40104" sets
// 6 of its 16 bytes, and the other 10 are zero because the record was cleared before.
void PutText(uint8_t* Record, size_t Offset, const char* Text, size_t Room)
{
    const size_t length = std::strlen(Text);
    std::memcpy(Record + Offset, Text, length < Room ? length : Room);
}

}

CDOBIITargetInfo::CDOBIITargetInfo(IOSSFactory* Factory) : m_Factory(Factory), m_Record() {}

int32_t CDOBIITargetInfo::GetSoftwareVersion()
{
    // As the version is written everywhere else ("%d.%02d"), split again at
    // the point.
    char text[16];
    // An int takes at most 11 characters, so the point always fits into the 15 that the buffer can
    // hold.
    std::snprintf(text, sizeof(text), "%d.%02d", CTaskPidFile::SOFTWARE_VERSION_MAJOR,
                  CTaskPidFile::SOFTWARE_VERSION_MINOR);
    const char* point = std::strchr(text, '.');
    if (point == nullptr)
    {
        return 0;
    }
    const std::string major(text, static_cast<size_t>(point - text));
    int32_t majorValue = 0;
    int32_t minorValue = 0;
    if (!DecimalText::ParseInt32(major.c_str(), majorValue) || !DecimalText::ParseInt32(point + 1, minorValue))
    {
        return 0;
    }
    // 2.10 becomes 2 x 100 + 10 = 210. The minor number must stay below 100, or two versions share
    // a value: 2.100 would give 300, as 3.00 does.
    return majorValue * 100 + minorValue;
}

uint32_t CDOBIITargetInfo::GetUnitSerialNumber() const
{
    uint32_t serial = 0;
    const char* overrideText = m_Factory != nullptr ? m_Factory->GetEnv("EMBEDDED_SERIAL_NUMBER_OVERRIDE") : nullptr;
    // An override that does not parse counts as unset, so the lookup goes on to the configured
    // number.
    if (overrideText != nullptr && DecimalText::ParseUInt32(overrideText, serial))
    {
        return serial;
    }
    VxSounder::CSerialNumberInfo info;
    unsigned number = 0;
    return info.GetSerialNumber(&number) ? static_cast<uint32_t>(number) : 0;
}

void CDOBIITargetInfo::Fill()
{
    // Must come before the fields, since the text padding and the gaps rely on it.
    std::memset(m_Record, 0, sizeof(m_Record));
    uint8_t* r = m_Record;
    const size_t n = sizeof(m_Record);
    ByteOrder::PutU16LE(r, n, RECORD_TAG, RECORD_TAG_VALUE);
    ByteOrder::PutU16LE(r, n, RECORD_TAG_HIGH, 0);
    PutText(r, PRODUCT_CODE, PRODUCT_CODE_TEXT, 4);
    PutText(r, PART_NUMBER, PART_NUMBER_TEXT, PART_NUMBER_SIZE);
    PutText(r, DESCRIPTION, DESCRIPTION_TEXT, DESCRIPTION_SIZE);
    ByteOrder::PutU16LE(r, n, SERIAL_TAG, TAG_LENGTH);
    ByteOrder::PutU16LE(r, n, SERIAL_TAG + 2, SERIAL_TAG_VALUE);
    ByteOrder::PutU32LE(r, n, SERIAL_NUMBER, GetUnitSerialNumber());
    ByteOrder::PutU16LE(r, n, VERSION_TAG, TAG_LENGTH);
    ByteOrder::PutU16LE(r, n, VERSION_TAG + 2, VERSION_TAG_VALUE);
    ByteOrder::PutI32LE(r, n, SOFTWARE_VERSION, GetSoftwareVersion());
    ByteOrder::PutU16LE(r, n, LIFE_TAG, TAG_LENGTH);
    ByteOrder::PutU16LE(r, n, LIFE_TAG + 2, LIFE_TAG_VALUE);
    ByteOrder::PutU32LE(r, n, LIFE_SECONDS, LIFE_SECONDS_VALUE);
}

const uint8_t* CDOBIITargetInfo::GetRecord()
{
    Fill();
    return m_Record;
}
