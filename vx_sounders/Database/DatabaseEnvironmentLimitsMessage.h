#ifndef DATABASE_ENVIRONMENT_LIMITS_MESSAGE_H
#define DATABASE_ENVIRONMENT_LIMITS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// Ten fixed limit values sent to the displays, kept in
// NONPERSISTED_DATABASE_ROOT/EnvironmentLimits.bin. Nothing in the sounder
// changes or reads them; a missing file comes back with the defaults.
class CDatabaseEnvironmentLimitsMessage
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 35;
    static const RecordDescription_T DESCRIPTION;

    explicit CDatabaseEnvironmentLimitsMessage(IOSSFactory* Factory);
    CDatabaseEnvironmentLimitsMessage(const CDatabaseEnvironmentLimitsMessage&) = delete;
    CDatabaseEnvironmentLimitsMessage& operator=(const CDatabaseEnvironmentLimitsMessage&) = delete;

    KoraEventCode_T GetErrorCode() const { return m_Record.GetErrorCode(); }
    unsigned MessageSize_Bytes() const { return m_Record.MessageSize_Bytes(); }
    const char* GetDBFilePath() const { return m_Record.GetDBFilePath(); }
    KoraEventCode_T readDB() { return m_Record.readDB(); }
    KoraEventCode_T writeDB() { return m_Record.writeDB(); }
    KoraEventCode_T CheckForFile() { return m_Record.CheckForFile(); }
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.DecodeMessage(Buffer); }
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.EncodeMessage(Buffer); }
    bool ConfirmRuved4Version(const Ruved4MessageHeader_T& Header) { return m_Record.ConfirmRuved4Version(Header); }
    void SetDefaultValues() { m_Record.SetDefaultValues(); }
    uint32_t GetUnitSerialNumber() { return m_Record.GetUnitSerialNumber(); }

    const uint8_t* GetMessageImage() const { return m_Record.Image(); }

private:
    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
