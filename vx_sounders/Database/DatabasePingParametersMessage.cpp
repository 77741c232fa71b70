/*
 * Holds one ping configuration in a record file and keeps its payload within the allowed ranges.
 * The constructor picks the product's default entry, hands m_Record the callbacks from Departures
 * and lets it read or create the file; from then on m_Record calls back into Validate and
 * RebuildMissing. The payload lives in m_Record's image: GetPingParameters decodes a copy and
 * SetPingParameters encodes one back, so a changed copy has no effect until it is set.
 */
#include "DatabasePingParametersMessage.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "MaxAllowedDepth.h"
#include "SounderInfo.h"

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

// The read-failure and read-repair lines carry this spelling of the class
// name; log filters on the units match it.
const char* const READ_CLASS_NAME = "CDatabasePingParamatersMessage";

// Shared by all objects of the process; atomic, so one thread can set it while others validate.
std::atomic<bool> s_LegacyTransducerFitted(false);

// Fields that must hold 0..Max; a bad value takes the default entry's.
struct ByteLimit_T
{
    // A pointer to member lets a single loop in Validate check the whole table. The fields are
    // unsigned, so an upper limit is enough.
    uint8_t Ruved4PingParameters_T::*m_Field;
    uint8_t m_Max;
};

// A field added here is checked without further code. Its default entry must itself respect the
// limit, or the replacement would fail the next check as well.
const ByteLimit_T BYTE_LIMITS[] = {
    {&Ruved4PingParameters_T::XdcrE, 1},
    {&Ruved4PingParameters_T::ConfigEnabled, 1},
    {&Ruved4PingParameters_T::AutoFreq, 1},
    {&Ruved4PingParameters_T::FM, 1},
    {&Ruved4PingParameters_T::AutoBandwidth, 1},
    {&Ruved4PingParameters_T::AutoRange, 1},
    {&Ruved4PingParameters_T::Flag57, 1},
    {&Ruved4PingParameters_T::AutoBoost, 1},
    {&Ruved4PingParameters_T::AutoColourGain, 1},
    {&Ruved4PingParameters_T::AutoGain, 1},
    {&Ruved4PingParameters_T::AutoBurst, 1},
    {&Ruved4PingParameters_T::AutoInterference, 1},
    {&Ruved4PingParameters_T::ManualFreq, 100},
    {&Ruved4PingParameters_T::ManualBandwidth, 100},
    {&Ruved4PingParameters_T::ManualBurst, 100},
    {&Ruved4PingParameters_T::ChannelFilter, 3},
    {&Ruved4PingParameters_T::AutoTVG, 3},
    {&Ruved4PingParameters_T::ManualInterference, 3},
};

// Only the low byte names the file, so 256 would give the name of index 0; the constructor refuses
// such an index before any read.
std::string PingParametersFileName(int PingIndex)
{
    return "PingParameters" + std::to_string(PingIndex & 0xFF) + ".bin";
}

}

const char* const CDatabasePingParametersMessage::CLASS_NAME = "CDatabasePingParametersMessage";
const char* const CDatabasePingParametersMessage::VODOZ2_MARKER_FILE_NAME = "Vodoz2InterfaceActive.bin";

const RecordDescription_T CDatabasePingParametersMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_PING_PARAMETERS,
    MESSAGE_SIZE,
    "DATABASE_DIR_PING_PARAMETERS",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

// The payload must be 78 bytes, since 16 + 78 = 94; a change in its size needs a new MESSAGE_SIZE.
static_assert(CDatabasePingParametersMessage::PAYLOAD_OFFSET + RUVED4_PING_PARAMETERS_SIZE ==
                  CDatabasePingParametersMessage::MESSAGE_SIZE,
              "header and payload fill the image");

// The order of the steps matters: the range maximum and the default entry must be in place before
// ReadOrCreate, because the callbacks it may run use both. Without a factory, or with a bad index,
// the object still exists but holds an error code and skips the read.
CDatabasePingParametersMessage::CDatabasePingParametersMessage(IOSSFactory* Factory, int PingIndex)
    : m_Factory(Factory),
      m_PingIndex(static_cast<uint8_t>(PingIndex & 0xFF)),
      m_PingIndexValid(PingIndex >= 0 && PingIndex < static_cast<int>(PING_INDEX_COUNT)),
      m_MaxRangeDepth(NO_DEPTH),
      m_LastAcceptedRangeDepth(NO_DEPTH),
      m_Family(PING_PARAMETER_FAMILY_VX570),
      m_DefaultTable(2),
      m_DefaultEntry(),
      m_Record(Factory, DESCRIPTION, PingParametersFileName(PingIndex), [this]() { SetPayloadDefaults(); })
{
    std::memset(&m_DefaultEntry, 0, sizeof(m_DefaultEntry));
    if (m_Factory == nullptr)
    {
        m_Record.KeepErrorCode(NO_FACTORY_PRESENT);
        return;
    }
    if (!m_PingIndexValid)
    {
        char reason[80];
        std::snprintf(reason, sizeof(reason), "ping index %d outside 0..%u", PingIndex, PING_INDEX_COUNT - 1);
        m_Record.LogEvent(EVENT_LEVEL_ERROR, EINVAL, " constructor", reason);
        m_Record.RefusePath(EINVAL);
        m_Record.KeepErrorCode(EINVAL);
        return;
    }

    m_Record.GetUnitSerialNumber();
    ReadMaxRangeDepth();

    const int sounderType = SounderInfo::GetSounderType(m_Factory);
    const LumekoSubType_T subType =
        sounderType == PRODUCT_TYPE_LUMEKO ? GetLumekoSubType(m_Factory) : LUMEKO_SUBTYPE_NONE;
    const PingParameterDefaultChoice_T choice = ChoosePingParameterDefaults(sounderType, subType);
    m_DefaultTable = choice.m_Table;
    m_Family = choice.m_Family;
    // The index check above keeps this access inside the table's 32 entries.
    m_DefaultEntry = PingParameterDefaultTables()[m_DefaultTable].Entries[m_PingIndex];

    // Must come before ReadOrCreate so that the very first read already gets the range checks.
    m_Record.SetDepartures(Departures());
    m_Record.ReadOrCreate();
}

// The callbacks capture this. That stays valid because the object cannot be copied and m_Record is
// its own member.
RecordDepartures_T CDatabasePingParametersMessage::Departures()
{
    RecordDepartures_T departures;
    departures.m_Validate = [this]() { return Validate(); };
    departures.m_ValidateUnderLock = true;
    departures.m_WriteReplacedEnding = "::writeDB";
    departures.m_WriteReplacedReason = "Invalid Data values being replaced";
    departures.m_ReadReplacedReason = "Invalid data values being replaced in ";
    departures.m_ReadReplacedNamesPath = true;
    departures.m_ReadClassName = READ_CLASS_NAME;
    departures.m_RebuildMissing = [this]() { RebuildMissing(); };
    departures.m_CheckForFileFailLevel = EVENT_LEVEL_INFORMATION;
    departures.m_CheckForFileFailEnding = "::CheckForFile()";
    departures.m_CheckForFileFailReason = "Failed to create Missing File ";
    departures.m_CheckForFileFailNamesPath = true;
    departures.m_CheckForFileFailLogsCode = false;
    return departures;
}

// Settles the upper limit for ClampRangeDepth: the default when the variable is unset or does not
// parse, otherwise the parsed number as it is.
void CDatabasePingParametersMessage::ReadMaxRangeDepth()
{
    const char* text = m_Factory->GetEnv(MAX_ALLOWED_DEPTH_VARIABLE);
    if (text == nullptr)
    {
        m_MaxRangeDepth = DEFAULT_MAX_RANGE_DEPTH_CM;
        return;
    }
    int32_t depth = 0;
    if (!ParseDepthText(text, depth))
    {
        // A value without digits would otherwise allow no range at all.
        char reason[160];
        // At most 64 characters of the value are quoted, so a long one cannot push the rest of the
        // message out of the buffer.
        std::snprintf(reason, sizeof(reason), "%s \"%.*s\" is not a 32-bit number, using %d", MAX_ALLOWED_DEPTH_VARIABLE,
                      64, text, static_cast<int>(DEFAULT_MAX_RANGE_DEPTH_CM));
        // A record made anew at every pass would say it at each: once a spell.
        NoteFailure(m_Factory, MAX_ALLOWED_DEPTH_VARIABLE, EVENT_LEVEL_WARNING, 0,
                    "CDatabasePingParametersMessage constructor", reason);
        m_MaxRangeDepth = DEFAULT_MAX_RANGE_DEPTH_CM;
        return;
    }
    m_MaxRangeDepth = depth;
}

// Resets the last accepted depth along with the payload, so a bad depth found later falls back to
// the default and not to a value from before the reset.
void CDatabasePingParametersMessage::SetPayloadDefaults()
{
    SetPingParameters(m_DefaultEntry);
    m_LastAcceptedRangeDepth = m_DefaultEntry.RangeDepth;
}

Ruved4PingParameters_T CDatabasePingParametersMessage::GetPingParameters() const
{
    // Zeroed first, so fields the decoder does not fill read as 0.
    Ruved4PingParameters_T parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    DecodePingParameters(m_Record.Image() + PAYLOAD_OFFSET, RUVED4_PING_PARAMETERS_SIZE, parameters);
    return parameters;
}

void CDatabasePingParametersMessage::SetPingParameters(const Ruved4PingParameters_T& Parameters)
{
    EncodePingParameters(Parameters, m_Record.Image() + PAYLOAD_OFFSET, RUVED4_PING_PARAMETERS_SIZE);
}

// The maximum is applied last and wins when it lies below the minimum: with a maximum of 50, every
// depth gives 50.
int32_t CDatabasePingParametersMessage::ClampRangeDepth(int32_t Depth) const
{
    int32_t value = Depth < MIN_RANGE_DEPTH_CM ? MIN_RANGE_DEPTH_CM : Depth;
    return value > m_MaxRangeDepth ? m_MaxRangeDepth : value;
}

// Repairs are collected in a decoded copy and stored together, so one pass raises ChangeCounter by
// 100 once, however many fields were bad. False means the image in memory has already been
// corrected; true leaves it untouched.
bool CDatabasePingParametersMessage::Validate()
{
    Ruved4PingParameters_T p = GetPingParameters();
    bool replaced = false;
    // A file whose repair cannot be written is found so at every read:
    // said once a spell of the file.
    if (p.PCI != m_PingIndex)
    {
        NoteFailure(m_Factory, std::string(GetDBFilePath()) + " pci", EVENT_LEVEL_INFORMATION,
                    POSSIBLE_DATABASE_CORRUPTION, "CDatabasePingParametersMessage::Validate",
                    (std::string("Ping Index mismatch in ") + GetDBFilePath() + " fixing").c_str());
        p.PCI = m_PingIndex;
        replaced = true;
    }
    else
    {
        // Ends the failure spell, so a later mismatch is logged again.
        NoteSuccess(m_Factory, GetDBFilePath(), "pci");
    }
    for (const ByteLimit_T& limit : BYTE_LIMITS)
    {
        if (p.*limit.m_Field > limit.m_Max)
        {
            // A ManualFreq of 130 exceeds 100 and becomes the default entry's ManualFreq; it is
            // not cut to 100.
            p.*limit.m_Field = m_DefaultEntry.*limit.m_Field;
            replaced = true;
        }
    }
    // The clamp serves as the test here. With the default maximum, 50 clamps to 100, differs and
    // is rejected; the replacement is then the last accepted depth, say 2000, and not 100.
    if (ClampRangeDepth(p.RangeDepth) != p.RangeDepth)
    {
        // Before any depth was accepted the default entry's stands in, and
        // the replacement itself is kept in range, so a repaired image
        // passes the next check instead of being repaired again.
        const int32_t fallback =
            m_LastAcceptedRangeDepth != NO_DEPTH ? m_LastAcceptedRangeDepth : m_DefaultEntry.RangeDepth;
        p.RangeDepth = ClampRangeDepth(fallback);
        replaced = true;
    }
    // Comes after the table check because a default put in there may itself carry FM or a
    // bandwidth.
    if (IsLegacyTransducerFitted() && m_Family == PING_PARAMETER_FAMILY_VX570)
    {
        if (p.FM == 1)
        {
            Log(EVENT_LEVEL_INFORMATION, 0, "CDatabasePingParametersMessage::Validate", "FM not allowed for Legacy Transducers");
            replaced = true;
        }
        if (p.ManualBandwidth != 0)
        {
            Log(EVENT_LEVEL_INFORMATION, 0, "CDatabasePingParametersMessage::Validate",
                "non-zero Bandwidth not allowed for Legacy Transducers");
            p.ManualBandwidth = 0;
            replaced = true;
        }
        p.FM = 0;
    }
    if (replaced)
    {
        p.ChangeCounter += 100u;
        SetPingParameters(p);
        return false;
    }
    // Reached only when nothing was replaced, so a repaired depth counts as accepted only once a
    // later check passes.
    m_LastAcceptedRangeDepth = p.RangeDepth;
    return true;
}

// Starts from the default entry and takes over a few fields of the image still in memory, which is
// why that image is decoded before SetPingParameters overwrites it.
void CDatabasePingParametersMessage::RebuildMissing()
{
    const Ruved4PingParameters_T current = GetPingParameters();
    Ruved4PingParameters_T rebuilt = m_DefaultEntry;
    if (m_Family == PING_PARAMETER_FAMILY_VX570)
    {
        // A bridged Vodoz2 display owns element, enable and frequency mode.
        const char* nonPersisted = m_Factory->GetEnv("NONPERSISTED_DATABASE_ROOT");
        if (nonPersisted != nullptr && m_Factory->CheckForFile(nonPersisted, VODOZ2_MARKER_FILE_NAME))
        {
            rebuilt.XdcrE = current.XdcrE;
            rebuilt.ConfigEnabled = current.ConfigEnabled;
            rebuilt.AutoFreq = current.AutoFreq;
        }
    }
    else
    {
        rebuilt.ConfigEnabled = current.ConfigEnabled;
    }
    SetPingParameters(rebuilt);
    // The length and serial number are set again so that the header fits the rebuilt payload and
    // this unit.
    m_Record.Set(Ruved4HeaderLayout::MESSAGE_LENGTH, MESSAGE_SIZE);
    m_LastAcceptedRangeDepth = rebuilt.RangeDepth;
    m_Record.Set(Ruved4HeaderLayout::SERIAL_NUMBER, m_Record.GetUnitSerialNumber());
}

// Takes a received message into the record and stores it. Messages that are too short and objects
// with a refused path return before anything is decoded.
KoraEventCode_T CDatabasePingParametersMessage::DecodeMessage(Buffer_Bytes_T* Buffer)
{
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->size() < MESSAGE_SIZE)
    {
        return RECORD_MESSAGE_REFUSED;
    }
    const KoraEventCode_T usable = m_Record.GetPathError();
    if (usable != 0)
    {
        return usable;
    }
    uint8_t incomingPci = 0;
    ByteOrder::Get(Buffer->data(), Buffer->size(),
                   ByteOrder::Field_T<uint8_t>{PAYLOAD_OFFSET + PingParametersLayout::PCI.m_Offset}, incomingPci);
    // A foreign index is only reported here. The message goes on, and Validate puts this object's
    // own index in its place.
    if (incomingPci != m_PingIndex)
    {
        std::printf("PingIndex is %d should be %d\n", static_cast<int>(incomingPci), static_cast<int>(m_PingIndex));
        std::fflush(stdout);
    }
    KoraEventCode_T result = m_Record.DecodeMessage(Buffer);
    // A refused message is not tried again, since waiting cannot change its content.
    if (result == 0 || result == RECORD_MESSAGE_REFUSED)
    {
        return result;
    }
    // Another task may hold the file for one read or write: wait briefly.
    Log(EVENT_LEVEL_ERROR, result, "CDatabasePingParametersMessage::DecodeMessage", "failed to write contents will try again");
    // The decoded image is already in memory, so only the write is repeated. Ten pauses of 5 ms
    // add about 50 ms before the last error is returned.
    for (unsigned attempt = 0; attempt < DECODE_WRITE_RETRIES && result != 0; ++attempt)
    {
        Log(EVENT_LEVEL_ERROR, result, "CDatabasePingParametersMessage::DecodeMessage", "trying again in 5ms");
        // 5000 us * 1000 = 5,000,000 ns, well inside the range below one second that tv_nsec
        // allows.
        struct timespec pause = {0, static_cast<long>(DECODE_RETRY_PAUSE_US) * 1000L};
        ::nanosleep(&pause, nullptr);
        result = m_Record.writeDB();
    }
    return result;
}

bool CDatabasePingParametersMessage::IsHeaderValid(const Ruved4MessageHeader_T& Header)
{
    return Header.Ruved4Version == RUVED4_VERSION && Header.SerialNumber == m_Record.GetUnitSerialNumber();
}

// Takes effect at the next Validate of each object; images already in memory are not changed by
// this call.
void CDatabasePingParametersMessage::SetLegacyTransducerFitted(bool Fitted)
{
    s_LegacyTransducerFitted = Fitted;
}

bool CDatabasePingParametersMessage::IsLegacyTransducerFitted()
{
    return s_LegacyTransducerFitted;
}

// Without a factory the line is dropped.
void CDatabasePingParametersMessage::Log(int Level, int Code, const char* Function, const std::string& Reason)
{
    if (m_Factory != nullptr)
    {
        m_Factory->SendEvent(Level, Code, Function, Reason.c_str());
    }
}
