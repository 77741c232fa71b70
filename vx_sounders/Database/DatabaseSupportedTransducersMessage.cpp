/*
 * Lists the transducers of a numbered file library and keeps the list as a record.
 * EnumerateTransducers loads each file through a CDatabaseTransducerIdMessage and encodes its
 * description into the working list, which is then copied to the record image and written. In the
 * other direction, an accepted read copies the image back into the working list. The counts and
 * the speed table belong to the process, so the static queries reflect whichever instance
 * enumerated last, not a particular object.
 */
#include "DatabaseSupportedTransducersMessage.h"

#include "DatabaseTransducerIdMessage.h"
#include "EventCodes.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace
{

// Payload after the 16-byte header.
constexpr ByteOrder::Field_T<uint16_t> TRANSDUCER_COUNT{16};  // entries in use, at most 35
constexpr size_t TRANSDUCERS = 18;                            // 35 entries of 39 bytes

// 18 + 35 x 39 = 1383; a change to the entry size or the entry limit must change MESSAGE_SIZE with
// it.
static_assert(TRANSDUCERS + CDatabaseSupportedTransducersMessage::MAX_TRANSDUCERS * TRANSDUCER_DESCRIPTION_SIZE ==
                  CDatabaseSupportedTransducersMessage::MESSAGE_SIZE,
              "layout fills the image");

// Depth files are numbered 0 to 253, because 254 and 255 mean auto and none as a depth selection.
constexpr unsigned DEPTH_FILE_LIMIT = 254;
// Speed files stop at 252, since selection 253 is the default sensor.
constexpr unsigned SPEED_FILE_LIMIT = 253;
constexpr unsigned TEST_FILE_LIMIT = 254;
constexpr unsigned WRITE_ATTEMPTS = 5;

// Process-wide results of the last enumeration.
uint16_t s_NumberOfDepthTransducers = 0;
uint16_t s_NumberOfSpeedTransducers = 0;
// Starts at 35 rather than 0 because the settings record rejects a depth selection above this
// number; with 0, a stored selection of 3 would be replaced before the first enumeration.
uint16_t s_NumberOfTransducers = CDatabaseSupportedTransducersMessage::DEFAULT_NUMBER_OF_TRANSDUCERS;
// Speed file number -> pulses per nautical mile; first value found is kept.
std::map<uint8_t, int32_t>& SpeedTransducerTable()
{
    // Built on first use, so a call during static initialisation also finds a constructed table.
    static std::map<uint8_t, int32_t> table;
    return table;
}

}

const char* const CDatabaseSupportedTransducersMessage::CLASS_NAME = "CDatabaseSupportedTransducersMessage";
const char* const CDatabaseSupportedTransducersMessage::FILE_NAME = "SupportedTransducers.bin";

// A missing file is recreated from the image as it stands.
const RecordDescription_T CDatabaseSupportedTransducersMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_IMAGE,
    true,
};

CDatabaseSupportedTransducersMessage::CDatabaseSupportedTransducersMessage(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); }),
      m_WorkingCount(0),
      m_WorkingEntries(),
      m_IncludeTestTransducers(false)
{
    // Runs in the body because the defaults callback writes the working list, which is initialised
    // after m_Record.
    m_Record.ReadOrCreate();
    if (m_Record.LastReadAccepted())
    {
        TakeFileList();
    }
}

void CDatabaseSupportedTransducersMessage::SetPayloadDefaults()
{
    m_WorkingCount = 0;
    std::memset(m_WorkingEntries, 0, sizeof(m_WorkingEntries));
    CopyWorkingListToImage();
}

// Copies count and entries together. Slots past the count are copied as they stand, so readers
// must go by the count.
void CDatabaseSupportedTransducersMessage::CopyWorkingListToImage()
{
    m_Record.Set(TRANSDUCER_COUNT, m_WorkingCount);
    std::memcpy(m_Record.Image() + TRANSDUCERS, m_WorkingEntries, sizeof(m_WorkingEntries));
}

void CDatabaseSupportedTransducersMessage::TakeFileList()
{
    // A damaged count above 35 is limited to the entries that exist.
    uint16_t count = m_Record.Get(TRANSDUCER_COUNT);
    if (count > MAX_TRANSDUCERS)
    {
        count = MAX_TRANSDUCERS;
    }
    m_WorkingCount = count;
    std::memcpy(m_WorkingEntries, m_Record.Image() + TRANSDUCERS, sizeof(m_WorkingEntries));

    // Rebuilds the counts only when both are zero, so a read never overrides an enumeration that
    // found something. The total is not touched here and keeps its value.
    if (s_NumberOfDepthTransducers == 0 && s_NumberOfSpeedTransducers == 0 && count != 0)
    {
        // Entries with a transmit power are depth (or test) transducers.
        for (uint16_t i = 0; i < count; ++i)
        {
            uint16_t power = 0;
            ByteOrder::Get(m_WorkingEntries + i * TRANSDUCER_DESCRIPTION_SIZE, TRANSDUCER_DESCRIPTION_SIZE,
                           TransducerDescriptionLayout::POWER_A, power);
            // Powers of 600, 1000 and 0 give two depth transducers and one speed transducer.
            if (power != 0)
            {
                ++s_NumberOfDepthTransducers;
            }
            else
            {
                ++s_NumberOfSpeedTransducers;
            }
        }
    }
}

KoraEventCode_T CDatabaseSupportedTransducersMessage::readDB()
{
    const KoraEventCode_T result = m_Record.readDB();
    if (result == 0 && m_Record.LastReadAccepted())
    {
        TakeFileList();
    }
    return result;
}

// Encodes into the next free slot, so with two entries in use the third starts at byte 78. The
// image does not change until CopyWorkingListToImage runs.
bool CDatabaseSupportedTransducersMessage::AppendEntry(const TransducerDescription_T& Description)
{
    if (m_WorkingCount >= MAX_TRANSDUCERS)
    {
        return false;
    }
    EncodeTransducerDescription(Description, m_WorkingEntries + m_WorkingCount * TRANSDUCER_DESCRIPTION_SIZE,
                                TRANSDUCER_DESCRIPTION_SIZE);
    ++m_WorkingCount;
    return true;
}

bool CDatabaseSupportedTransducersMessage::GetTransducer(uint16_t Index, TransducerDescription_T& Description) const
{
    if (Index >= m_WorkingCount)
    {
        return false;
    }
    return DecodeTransducerDescription(m_WorkingEntries + Index * TRANSDUCER_DESCRIPTION_SIZE,
                                       TRANSDUCER_DESCRIPTION_SIZE, Description);
}

// Takes effect at the next EnumerateTransducers; passing false changes nothing.
void CDatabaseSupportedTransducersMessage::SetIncludeTestTransducers(bool Include)
{
    if (Include)
    {
        m_IncludeTestTransducers = true;
    }
}

KoraEventCode_T CDatabaseSupportedTransducersMessage::EnumerateTransducers(CDatabaseTransducerIdMessage& TransducerId)
{
    // Each load below replaces TransducerId's block, so the caller's data is set aside here.
    const std::vector<uint8_t> saved = TransducerId.GetTransducerIdData();

    // Resetting the count is enough to empty the list, as AppendEntry overwrites the slots from
    // the start.
    m_WorkingCount = 0;
    CopyWorkingListToImage();
    s_NumberOfDepthTransducers = 0;
    s_NumberOfSpeedTransducers = 0;
    s_NumberOfTransducers = 0;

    // Library files are loaded into TransducerId's memory only: its record
    // file keeps the block it had. Beyond 35 entries nothing is listed or
    // counted, so that counts and list always agree.
    bool full = false;
    TransducerDescription_T entry;
    for (unsigned n = 0; n < DEPTH_FILE_LIMIT && !full; ++n)
    {
        // The first file that fails to load ends the series, so numbering must have no gaps: with
        // files 0, 1 and 3, file 3 is not reached.
        if (TransducerId.LoadTransducerFile(TransducerId.GetDepthFilePrefix().c_str(), static_cast<int>(n)) != 0)
        {
            break;
        }
        TransducerId.GetTransducerInfo(entry);
        // Fails only when a further file was loaded with 35 entries already listed, so a library
        // of exactly 35 raises no warning.
        if (!AppendEntry(entry))
        {
            full = true;
            break;
        }
        std::printf("Xdcr %d : %.23s:power = %d\n", static_cast<int>(n), entry.m_Name,
                    static_cast<int>(entry.m_PowerA));
        ++s_NumberOfDepthTransducers;
        ++s_NumberOfTransducers;
    }
    for (unsigned n = 0; n < SPEED_FILE_LIMIT && !full; ++n)
    {
        if (TransducerId.LoadTransducerFile(TransducerId.GetSpeedFilePrefix().c_str(), static_cast<int>(n)) != 0)
        {
            break;
        }
        TransducerId.GetTransducerInfo(entry);
        if (!AppendEntry(entry))
        {
            full = true;
            break;
        }
        ++s_NumberOfSpeedTransducers;
        const int32_t ticks = TransducerId.GetTicksPerNM();
        // A later enumeration does not replace a stored value: if file 2 first gave 20000 and now
        // gives 24000, queries still return 20000 while the line printed below shows 24000.
        SpeedTransducerTable().emplace(static_cast<uint8_t>(n), ticks);
        std::printf("SpeedXdcr %d : %.23s:TicksPerNM = %d\n", static_cast<int>(n), entry.m_Name,
                    static_cast<int>(ticks));
    }
    if (m_IncludeTestTransducers)
    {
        for (unsigned n = 0; n < TEST_FILE_LIMIT && !full; ++n)
        {
            if (TransducerId.LoadTransducerFile(CDatabaseTransducerIdMessage::TEST_TRANSDUCER_FILE_PREFIX,
                                                static_cast<int>(n)) != 0)
            {
                break;
            }
            TransducerId.GetTransducerInfo(entry);
            if (!AppendEntry(entry))
            {
                full = true;
                break;
            }
            // Test transducers raise the total but not the depth count: ten depth and two test
            // files give a total of 12.
            ++s_NumberOfTransducers;
            std::printf("Xdcr %d : %.23s:power = %d\n", static_cast<int>(n), entry.m_Name,
                        static_cast<int>(entry.m_PowerA));
        }
    }
    std::fflush(stdout);
    if (full && m_Factory != nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, 0, "CDatabaseSupportedTransducersMessage::EnumerateTransducers",
                             "more than 35 supported transducers, the rest are not listed");
    }

    // Must come before writeDB, since the image still holds the count of zero set at the start.
    CopyWorkingListToImage();
    TransducerId.SetTransducerIdData(saved);

    KoraEventCode_T result = 0;
    // Only a denied access is retried, at once and up to five tries in all; success or another
    // error ends the loop. The list and counts in memory stay even if the write fails.
    for (unsigned attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt)
    {
        result = m_Record.writeDB();
        if (result != FILE_ACCESS_DENIED)
        {
            break;
        }
    }
    if (result != 0 && m_Factory != nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, "CDatabaseSupportedTransducersMessage::EnumerateTransducers",
                             "Failed to write SupportedTransducers Database");
    }
    return result;
}

uint16_t CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers()
{
    return s_NumberOfDepthTransducers;
}

uint16_t CDatabaseSupportedTransducersMessage::GetNumberOfTransducers()
{
    return s_NumberOfTransducers;
}

uint16_t CDatabaseSupportedTransducersMessage::GetNumberOfSpeedTransducers()
{
    return s_NumberOfSpeedTransducers;
}

int32_t CDatabaseSupportedTransducersMessage::GetSpeedTransducerTicksPerNM(unsigned SpeedSelection)
{
    // Without this check the cast would wrap, and selection 256 would return the value of file 0.
    if (SpeedSelection <= 255)
    {
        const auto found = SpeedTransducerTable().find(static_cast<uint8_t>(SpeedSelection));
        if (found != SpeedTransducerTable().end())
        {
            return found->second;
        }
    }
    return SpeedSelection == SPEED_SELECTION_DEFAULT_SENSOR ? DEFAULT_SENSOR_TICKS_PER_NM : 0;
}
