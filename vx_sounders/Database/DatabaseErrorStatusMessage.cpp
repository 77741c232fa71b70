#include "DatabaseErrorStatusMessage.h"

namespace
{

// Payload after the 16-byte header.
constexpr ByteOrder::Field_T<uint32_t> ERROR_STATUS_WORD{16};  // bit n: fault n present

static_assert(ERROR_STATUS_WORD.End() == CDatabaseErrorStatusMessage::MESSAGE_SIZE, "layout fills the image");

}

const char* const CDatabaseErrorStatusMessage::CLASS_NAME = "CDatabaseErrorStatusMessage";
const char* const CDatabaseErrorStatusMessage::FILE_NAME = "ErrorStatus.bin";

// Departures from the common pattern: construction failures are neither
// logged nor kept, and a missing file gets defaults in memory only (the
// next write creates it).
const RecordDescription_T CDatabaseErrorStatusMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_ERROR_STATUS,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_DEFAULTS_IN_MEMORY,
    false,
};

CDatabaseErrorStatusMessage::CDatabaseErrorStatusMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseErrorStatusMessage::SetPayloadDefaults()
{
    m_Record.Set(ERROR_STATUS_WORD, 0u);
}

KoraEventCode_T CDatabaseErrorStatusMessage::SetErrorStatus(uint32_t Status)
{
    m_Record.Set(ERROR_STATUS_WORD, Status);
    return m_Record.writeDB();
}

uint32_t CDatabaseErrorStatusMessage::GetErrorStatus()
{
    m_Record.readDB();
    return m_Record.Get(ERROR_STATUS_WORD);
}

KoraEventCode_T CDatabaseErrorStatusMessage::UpdateErrorStatus(uint32_t SetBits, uint32_t ClearBits)
{
    return m_Record.UpdateLocked(
        [SetBits, ClearBits](uint8_t* Image, size_t Size) {
            uint32_t word = 0;
            ByteOrder::Get(Image, Size, ERROR_STATUS_WORD, word);
            ByteOrder::Put(Image, Size, ERROR_STATUS_WORD, (word | SetBits) & ~ClearBits);
        },
        "::UpdateErrorStatus");
}
