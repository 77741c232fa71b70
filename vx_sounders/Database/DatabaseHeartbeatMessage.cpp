/*
 * Holds the latest heartbeat message as a stored record and gives typed access to its fields.
 * Construction registers the default and validation callbacks, then loads or creates the record.
 * After that, DecodeMessage takes in each received buffer: it is checked, copied into the record
 * image, written out, and its time is logged now and then. The getters read from that same image,
 * so they reflect the last accepted message.
 */
#include "DatabaseHeartbeatMessage.h"

#include "EventCodes.h"

#include <time.h>

#include <cstdio>
#include <string>

const char* const CDatabaseHeartbeatMessage::CLASS_NAME = "CDatabaseHeartbeatMessage";
const char* const CDatabaseHeartbeatMessage::FILE_NAME = "Heartbeat.bin";

const RecordDescription_T CDatabaseHeartbeatMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_HEARTBEAT,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_ONLY,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseHeartbeatMessage::CDatabaseHeartbeatMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); }),
      m_TimeLogCounter(-1)
{
    // The departures go in before ReadOrCreate so that the validation callback is in place for the
    // load. Both callbacks capture this object's address and depend on it staying put.
    RecordDepartures_T departures;
    departures.m_Validate = [this]() { return IsValid(); };
    departures.m_ReplacedReason = "Invalid data Values being replaced";
    departures.m_UsesUnitSerialNumber = false;
    m_Record.SetDepartures(departures);
    m_Record.ReadOrCreate();
}

void CDatabaseHeartbeatMessage::SetPayloadDefaults()
{
    m_Record.Set(PRODUCTION_TEST_OVERRIDE, 0);
    m_Record.Set(UTC_SECONDS, TIME_NOT_SET);
    m_Record.Set(TIME_WORD_2, TIME_NOT_SET);
    for (size_t i = 0; i < RESERVED_SIZE; ++i)
    {
        m_Record.Image()[RESERVED_OFFSET + i] = 0;
    }
    m_Record.Set(DEPTH, DEPTH_NONE);
}

// Repairs out-of-range fields in place and returns false if it changed any.
bool CDatabaseHeartbeatMessage::IsValid()
{
    bool valid = true;
    if (GetProductionTestOverride() > PRODUCTION_TEST_OVERRIDE_FORCED)
    {
        m_Record.Set(PRODUCTION_TEST_OVERRIDE, PRODUCTION_TEST_OVERRIDE_FORCED);
        valid = false;
    }
    const int32_t depth = GetDepth();
    // The two "none" values are tested first, so neither the negative check nor the upper clamp
    // can alter them. INT32_MAX also passes unchanged, while other values above DEPTH_MAX_CM are
    // clamped to it.
    if (depth == DEPTH_NONE || depth == DEPTH_NONE_ALT)
    {
        // kept
    }
    else if (depth < 0)
    {
        m_Record.Set(DEPTH, DEPTH_NONE);
        valid = false;
    }
    else if (depth <= DEPTH_MAX_CM || depth == INT32_MAX)
    {
        // kept
    }
    else
    {
        m_Record.Set(DEPTH, DEPTH_MAX_CM);
        valid = false;
    }
    return valid;
}

KoraEventCode_T CDatabaseHeartbeatMessage::DecodeMessage(Buffer_Bytes_T* Buffer)
{
    KoraEventCode_T result = m_Record.CheckIncomingMessage(Buffer);
    // A rejected buffer leaves the image and the time-log counter untouched.
    if (result != 0)
    {
        return result;
    }
    m_Record.AcceptImage(Buffer->data());
    result = m_Record.writeDB();
    // Runs even when the write failed; the caller still gets the write's result.
    LogTime();
    return result;
}

int CDatabaseHeartbeatMessage::LogTime()
{
    const int32_t seconds = GetUtcSeconds();
    if (seconds == -1 && GetTimeWord2() == -1)
    {
        return 0;
    }
    // The first call logs, then TIME_LOG_INTERVAL calls pass silently before the next entry. With
    // an interval of 3, calls 1, 5 and 9 log. Calls with both time words at -1 do not count.
    if (m_TimeLogCounter == -1 || m_TimeLogCounter > TIME_LOG_INTERVAL)
    {
        const std::string text = FormatAsctimeUtc(seconds);
        m_Record.LogEvent(EVENT_LEVEL_INFORMATION, 0, "::LogTime", text.c_str());
        m_TimeLogCounter = 1;
    }
    else
    {
        ++m_TimeLogCounter;
    }
    return 0;
}

uint8_t CDatabaseHeartbeatMessage::GetProductionTestOverride() const
{
    return m_Record.Get(PRODUCTION_TEST_OVERRIDE);
}

int32_t CDatabaseHeartbeatMessage::GetUtcSeconds() const
{
    return m_Record.Get(UTC_SECONDS);
}

int32_t CDatabaseHeartbeatMessage::GetTimeWord2() const
{
    return m_Record.Get(TIME_WORD_2);
}

int32_t CDatabaseHeartbeatMessage::GetDepth() const
{
    return m_Record.Get(DEPTH);
}

uint32_t CDatabaseHeartbeatMessage::GetSenderSerialNumber() const
{
    return m_Record.Get(Ruved4HeaderLayout::SERIAL_NUMBER);
}

// Returns the asctime layout with its trailing newline, or an empty string if conversion fails. 0
// gives "Thu Jan  1 00:00:00 1970".
std::string FormatAsctimeUtc(int32_t UtcSeconds)
{
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A signed 32-bit count of seconds fits time_t on every target.
    const time_t when = static_cast<time_t>(UtcSeconds);
    struct tm parts;
    if (gmtime_r(&when, &parts) == nullptr || parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 ||
        parts.tm_mon > 11)
    {
        return std::string();
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", DAYS[parts.tm_wday], MONTHS[parts.tm_mon],
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, 1900 + parts.tm_year);
    return text;
}
