/*
 * Keeps a recording status as a fixed-size binary record: how full the store is, its size in
 * blocks and a short text. Construction reads the record, with zero figures and an empty text as
 * the defaults. RefreshStoreFigures finds the store through an environment variable, queries its
 * file system and passes the outcome to SetStoreFigures, which sets both figures together. The
 * text is written and read in place in the record's image.
 */
#include "DatabaseRecordingStatusMessage.h"

#include <cstring>

const char* const CDatabaseRecordingStatusMessage::CLASS_NAME = "CDatabaseRecordingStatusMessage";
const char* const CDatabaseRecordingStatusMessage::FILE_NAME = "RecordingStatus.bin";

// Departures from the common pattern: construction failures are neither
// logged nor kept, and a missing file gets the defaults in memory only.
const RecordDescription_T CDatabaseRecordingStatusMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_RECORDING_STATUS,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_DEFAULTS_IN_MEMORY,
    false,
};

CDatabaseRecordingStatusMessage::CDatabaseRecordingStatusMessage(IOSSFactory* Factory)
    : m_Factory(Factory), m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseRecordingStatusMessage::SetPayloadDefaults()
{
    // Only the first text byte: the rest keeps earlier text.
    m_Record.Set(STORE_USED_PERCENT, 0);
    m_Record.Set(STORE_SIZE_BLOCKS, 0u);
    m_Record.Image()[STATUS_TEXT_OFFSET] = 0;
}

// Cuts Text to STATUS_TEXT_SIZE - 1 bytes so that the terminator still fits; null stores an empty
// text.
void CDatabaseRecordingStatusMessage::SetStatusText(const char* Text)
{
    uint8_t* field = m_Record.Image() + STATUS_TEXT_OFFSET;
    size_t length = 0;
    if (Text != nullptr)
    {
        while (length < STATUS_TEXT_SIZE - 1 && Text[length] != '\0')
        {
            ++length;
        }
        std::memcpy(field, Text, length);
    }
    field[length] = 0;
}

std::string CDatabaseRecordingStatusMessage::GetStatusText() const
{
    const char* field = reinterpret_cast<const char*>(m_Record.Image() + STATUS_TEXT_OFFSET);
    size_t length = 0;
    // The field's size bounds the scan: a field with no zero byte yields all STATUS_TEXT_SIZE
    // bytes rather than reading past it.
    while (length < STATUS_TEXT_SIZE && field[length] != '\0')
    {
        ++length;
    }
    return std::string(field, length);
}

void CDatabaseRecordingStatusMessage::SetStoreFigures(bool Queried, const FileSystemBlocks_T& Blocks)
{
    // A failed query zeroes both figures, so those of an earlier query do not linger.
    if (!Queried)
    {
        m_Record.Set(STORE_USED_PERCENT, 0);
        m_Record.Set(STORE_SIZE_BLOCKS, 0u);
        return;
    }
    m_Record.Set(STORE_USED_PERCENT, UsedPercentOfBlocks(Blocks));
    // A store beyond 2^32 blocks reports the largest count the field holds.
    m_Record.Set(STORE_SIZE_BLOCKS, Blocks.m_TotalBlocks > UINT32_MAX ? UINT32_MAX
                                                                        : static_cast<uint32_t>(Blocks.m_TotalBlocks));
}

bool CDatabaseRecordingStatusMessage::RefreshStoreFigures(StatfsFunction_T Statfs)
{
    // Without a factory or the variable, no query is made and the figures become 0.
    const char* store = m_Factory != nullptr ? m_Factory->GetEnv(STORE_VARIABLE) : nullptr;
    FileSystemBlocks_T blocks = {0, 0};
    const bool queried = store != nullptr && QueryFileSystemBlocks(store, blocks, Statfs);
    SetStoreFigures(queried, blocks);
    return queried;
}
