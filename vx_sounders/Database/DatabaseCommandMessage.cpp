/*
 * Keeps the last command code and a spare word in a 24-byte binary record. CRecordFile does the
 * storage; this code gives it the layout, the payload defaults, a validation callback and the log
 * texts, then has it check for the file.
 */
#include "DatabaseCommandMessage.h"

namespace
{

constexpr ByteOrder::Field_T<uint32_t> SPARE{16};         // not interpreted; stored and sent unchanged
constexpr ByteOrder::Field_T<uint32_t> COMMAND_CODE{20};  // 0..6; anything else becomes 0

static_assert(COMMAND_CODE.m_Offset == CDatabaseCommandMessage::COMMAND_CODE_OFFSET, "published offset");
// The last field starts at 20 and is 4 bytes long, so it ends at 24, the full message size.
static_assert(COMMAND_CODE.End() == CDatabaseCommandMessage::MESSAGE_SIZE, "layout fills the image");

}

const char* const CDatabaseCommandMessage::CLASS_NAME = "CDatabaseCommandMessage";
const char* const CDatabaseCommandMessage::FILE_NAME = "Command.bin";

const RecordDescription_T CDatabaseCommandMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_COMMAND,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_ONLY,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseCommandMessage::CDatabaseCommandMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    RecordDepartures_T departures;
    departures.m_Validate = [this]() { return IsValid(); };
    departures.m_ReplacedReason = "Invalid data Values being replaced";
    departures.m_UsesUnitSerialNumber = false;
    departures.m_CheckForFileFailLevel = EVENT_LEVEL_INFORMATION;
    departures.m_CheckForFileFailReason = "Failed to write to DB";
    departures.m_WriteFailEnding = "::writeDB()";
    departures.m_WriteFailReason = "failed to write contents";
    // Must come before CheckForFile, so that its failure level and reason are already in place for
    // that call.
    m_Record.SetDepartures(departures);
    m_Record.CheckForFile();
}

void CDatabaseCommandMessage::SetPayloadDefaults()
{
    m_Record.Set(SPARE, 0u);
    m_Record.Set(COMMAND_CODE, static_cast<uint32_t>(COMMAND_NONE));
}

// The code is unsigned, so one upper bound is enough. A stored 7 becomes 0 and gives false; a
// second call then gives true.
bool CDatabaseCommandMessage::IsValid()
{
    if (GetCommandCode() > LAST_COMMAND_CODE)
    {
        m_Record.Set(COMMAND_CODE, static_cast<uint32_t>(COMMAND_NONE));
        return false;
    }
    return true;
}

uint32_t CDatabaseCommandMessage::GetCommandCode() const
{
    return m_Record.Get(COMMAND_CODE);
}

uint32_t CDatabaseCommandMessage::GetSpare() const
{
    return m_Record.Get(SPARE);
}

uint32_t CDatabaseCommandMessage::GetSenderSerialNumber() const
{
    return m_Record.Get(Ruved4HeaderLayout::SERIAL_NUMBER);
}
