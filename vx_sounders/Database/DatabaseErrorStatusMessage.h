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
class CDatabaseErrorStatusMessage : public IDatabaseErrorStatusMessage,
                                    public CRecordInterface<CDatabaseErrorStatusMessage>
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

private:
    friend class CRecordInterface<CDatabaseErrorStatusMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
