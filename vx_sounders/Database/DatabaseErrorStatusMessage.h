#ifndef DATABASE_ERROR_STATUS_MESSAGE_H
#define DATABASE_ERROR_STATUS_MESSAGE_H

#include "ByteBuffer.h"
#include "IDatabaseErrorStatusMessage.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// The unit's error-status word, shared by all sounder tasks through
// NONPERSISTED_DATABASE_ROOT/ErrorStatus.bin: bit n set means fault n is
// present. The word in the file is the union of what every task reported.
class CDatabaseErrorStatusMessage : public IDatabaseErrorStatusMessage
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 20;
    static const RecordDescription_T DESCRIPTION;

    explicit CDatabaseErrorStatusMessage(IOSSFactory* Factory);
    ~CDatabaseErrorStatusMessage() override = default;
    CDatabaseErrorStatusMessage(const CDatabaseErrorStatusMessage&) = delete;
    CDatabaseErrorStatusMessage& operator=(const CDatabaseErrorStatusMessage&) = delete;

    // Stores the word and writes the record.
    KoraEventCode_T SetErrorStatus(uint32_t Status) override;
    // Re-reads the record: the file's word, 0 when the file is missing,
    // the previous word when it could not be read.
    uint32_t GetErrorStatus() override;
    // Sets and clears bits in one locked read-modify-write of the file.
    KoraEventCode_T UpdateErrorStatus(uint32_t SetBits, uint32_t ClearBits) override;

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

    // The image held in memory (N bytes), as last read, decoded or set.
    const uint8_t* GetMessageImage() const { return m_Record.Image(); }

private:
    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
