#ifndef DATABASE_COMMAND_MESSAGE_H
#define DATABASE_COMMAND_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// The last Command a display sent, in NONPERSISTED_DATABASE_ROOT/Command.bin.
// The header keeps the sender's serial number; only the version is checked.
class CDatabaseCommandMessage : public CRecordInterface<CDatabaseCommandMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 24;
    static const RecordDescription_T DESCRIPTION;

    enum CommandCode_T
    {
        COMMAND_NONE = 0,
        COMMAND_FACTORY_DEFAULTS = 1,
        COMMAND_ZERO_TRIP_COUNTER = 2,
        COMMAND_RESTART = 3,
        COMMAND_RESET_PING_DEFAULTS = 4,
        COMMAND_DISCHARGE = 5,
        COMMAND_DELETE_ALL_RECORDINGS = 6
    };
    static constexpr uint32_t LAST_COMMAND_CODE = COMMAND_DELETE_ALL_RECORDINGS;
    // Offset of CommandCode in the image, for code that builds a command in a buffer.
    static constexpr size_t COMMAND_CODE_OFFSET = 20;

    // Creates a missing file; an existing one is not read.
    explicit CDatabaseCommandMessage(IOSSFactory* Factory);
    ~CDatabaseCommandMessage() = default;
    CDatabaseCommandMessage(const CDatabaseCommandMessage&) = delete;
    CDatabaseCommandMessage& operator=(const CDatabaseCommandMessage&) = delete;

    // A CommandCode above 6 becomes 0 (memory only, no log); false then.
    bool IsValid();

    uint32_t GetCommandCode() const;
    uint32_t GetSpare() const;
    uint32_t GetSenderSerialNumber() const;

private:
    friend class CRecordInterface<CDatabaseCommandMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
