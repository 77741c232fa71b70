/*
 * Keeps the range-table index of one channel in a three-byte image backed by a file of its own.
 * The constructor sets the acceptance rule and the defaults before it reads or creates the file.
 * After that the getters and the setter work on the image in memory.
 */
#include "DatabaseLocalRangeIndexRecord.h"

namespace
{

constexpr ByteOrder::Field_T<uint8_t> CHANNEL{0};       // channel number 0..31
constexpr ByteOrder::Field_T<uint16_t> RANGE_INDEX{1};  // 0..39; 31 when nothing was stored

static_assert(RANGE_INDEX.End() == CDatabaseLocalRangeIndexRecord::MESSAGE_SIZE, "layout fills the image");

}

const char* const CDatabaseLocalRangeIndexRecord::CLASS_NAME = "CDatabaseLocalRangeIndexRecord";

const RecordDescription_T CDatabaseLocalRangeIndexRecord::DESCRIPTION = {
    CLASS_NAME,
    0,  // no message of its own
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_HAS_NO_HEADER,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

std::string CDatabaseLocalRangeIndexRecord::FileName(int Channel)
{
    return "LocalRangeIndex" + std::to_string(Channel) + ".bin";
}

// m_Channel is declared ahead of m_Record, so it is set before the defaults callback can read it.
CDatabaseLocalRangeIndexRecord::CDatabaseLocalRangeIndexRecord(IOSSFactory* Factory, int Channel)
    : m_Channel(static_cast<uint8_t>(Channel)),
      m_Record(Factory, DESCRIPTION, FileName(Channel), [this]() { SetPayloadDefaults(); })
{
    RecordDepartures_T departures;
    departures.m_UsesUnitSerialNumber = false;
    // An index past the tables would make a display read past them.
    departures.m_Accept = [](const uint8_t* Image) {
        uint16_t index = 0;
        ByteOrder::Get(Image, MESSAGE_SIZE, RANGE_INDEX, index);
        return index <= RANGE_INDEX_MAX;
    };
    m_Record.SetDepartures(departures);
    // The image holds the channel and index 31 before ReadOrCreate runs.
    SetPayloadDefaults();
    m_Record.ReadOrCreate();
}

void CDatabaseLocalRangeIndexRecord::SetPayloadDefaults()
{
    m_Record.Set(CHANNEL, m_Channel);
    m_Record.Set(RANGE_INDEX, RANGE_INDEX_NONE);
}

uint8_t CDatabaseLocalRangeIndexRecord::GetChannel() const
{
    return m_Record.Get(CHANNEL);
}

uint16_t CDatabaseLocalRangeIndexRecord::GetRangeIndex() const
{
    return m_Record.Get(RANGE_INDEX);
}

// The index is stored unchecked, so callers keep it within RANGE_INDEX_MAX: m_Accept takes 39 and
// refuses 40.
void CDatabaseLocalRangeIndexRecord::SetRangeIndex(uint16_t Index)
{
    m_Record.Set(RANGE_INDEX, Index);
}
