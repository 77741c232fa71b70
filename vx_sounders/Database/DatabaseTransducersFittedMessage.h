#ifndef DATABASE_TRANSDUCERS_FITTED_MESSAGE_H
#define DATABASE_TRANSDUCERS_FITTED_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"
#include "TransducerDescription.h"

#include <cstdint>

// Which transducer the sounder works with, for the displays:
// NONPERSISTED_DATABASE_ROOT/TransducersFitted.bin. A missing file is
// recreated from the image in memory, not from the defaults.
class CDatabaseTransducersFittedMessage
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 57;
    static const RecordDescription_T DESCRIPTION;

    // FittedStatus values.
    static constexpr uint8_t FITTED_STATUS_SELECTED = 0;     // agrees with the selection
    static constexpr uint8_t FITTED_STATUS_NONE_SELECTED = 1;
    static constexpr uint8_t FITTED_STATUS_IDENTIFIED = 2;   // identification chips read, or forced
    static constexpr uint8_t FITTED_STATUS_MISMATCH = 4;     // none fitted or not the selected one

    explicit CDatabaseTransducersFittedMessage(IOSSFactory* Factory);
    ~CDatabaseTransducersFittedMessage() = default;
    CDatabaseTransducersFittedMessage(const CDatabaseTransducersFittedMessage&) = delete;
    CDatabaseTransducersFittedMessage& operator=(const CDatabaseTransducersFittedMessage&) = delete;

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

    // The writers fill these in memory and then call writeDB.
    void SetTransducerFitted(uint8_t Fitted);  // 1: Transducer describes it; 0: none
    void SetTransducer(const TransducerDescription_T& Description);
    void ClearTransducer();                    // all 39 bytes zero
    void SetFittedStatus(uint8_t Status);

    uint8_t GetTransducerFitted() const;
    bool GetTransducer(TransducerDescription_T& Description) const;
    uint8_t GetFittedStatus() const;
    // The image held in memory (N bytes).
    const uint8_t* GetMessageImage() const { return m_Record.Image(); }

private:
    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
