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
class CDatabaseTransducersFittedMessage : public CRecordInterface<CDatabaseTransducersFittedMessage>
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

    // The writers fill these in memory and then call writeDB.
    void SetTransducerFitted(uint8_t Fitted);  // 1: Transducer describes it; 0: none
    void SetTransducer(const TransducerDescription_T& Description);
    void ClearTransducer();                    // all 39 bytes zero
    void SetFittedStatus(uint8_t Status);

    uint8_t GetTransducerFitted() const;
    bool GetTransducer(TransducerDescription_T& Description) const;
    uint8_t GetFittedStatus() const;

private:
    friend class CRecordInterface<CDatabaseTransducersFittedMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
