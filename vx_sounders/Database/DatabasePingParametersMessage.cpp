#include "DatabasePingParametersMessage.h"

#include "RecordFileWrite.h"

#include "EventCodes.h"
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

std::atomic<bool> s_LegacyTransducerFitted(false);

// Fields that must hold 0..Max; a bad value takes the default entry's.
struct ByteLimit_T
{
    uint8_t Ruved4PingParameters_T::*m_Field;
    uint8_t m_Max;
};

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

static_assert(CDatabasePingParametersMessage::PAYLOAD_OFFSET + RUVED4_PING_PARAMETERS_SIZE ==
                  CDatabasePingParametersMessage::MESSAGE_SIZE,
              "header and payload fill the image");

CDatabasePingParametersMessage::CDatabasePingParametersMessage(IOSSFactory* Factory, int PingIndex)
    : m_Factory(Factory),
      m_PingIndex(static_cast<uint8_t>(PingIndex & 0xFF)),
      m_PingIndexValid(PingIndex >= 0 && PingIndex < static_cast<int>(PING_INDEX_COUNT)),
      m_FileName(PingParametersFileName(PingIndex)),
      m_Directory(),
      m_MaxRangeDepth(NO_DEPTH),
      m_LastAcceptedRangeDepth(NO_DEPTH),
      m_Family(PING_PARAMETER_FAMILY_VX570),
      m_DefaultTable(2),
      m_DefaultEntry(),
      m_ErrorCode(0),
      m_PathError(0),
      m_Record(Factory, DESCRIPTION, m_FileName, [this]() { SetPayloadDefaults(); })
{
    std::memset(&m_DefaultEntry, 0, sizeof(m_DefaultEntry));
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    if (!m_PingIndexValid)
    {
        char reason[80];
        std::snprintf(reason, sizeof(reason), "ping index %d outside 0..%u", PingIndex, PING_INDEX_COUNT - 1);
        Log(EVENT_LEVEL_ERROR, EINVAL, "CDatabasePingParametersMessage constructor", reason);
        m_ErrorCode = EINVAL;
        return;
    }
    const char* directory = m_Factory->GetEnv(DESCRIPTION.m_DirectoryVariable);
    m_Directory = directory != nullptr ? directory : "";
    m_PathError = directory != nullptr ? 0 : NO_ROOT_DIR_ENVVAR_PRESENT;

    m_Record.GetUnitSerialNumber();
    ReadMaxRangeDepth();

    const int sounderType = SounderInfo::GetSounderType(m_Factory);
    const LumekoSubType_T subType =
        sounderType == PRODUCT_TYPE_LUMEKO ? GetLumekoSubType(m_Factory) : LUMEKO_SUBTYPE_NONE;
    const PingParameterDefaultChoice_T choice = ChoosePingParameterDefaults(sounderType, subType);
    m_DefaultTable = choice.m_Table;
    m_Family = choice.m_Family;
    m_DefaultEntry = PingParameterDefaultTables()[m_DefaultTable].Entries[m_PingIndex];

    if (m_PathError != 0)
    {
        Log(EVENT_LEVEL_ERROR, m_PathError, "CDatabasePingParametersMessage constructor",
            "DATABASE_DIR_PING_PARAMETERS not set");
        KeepError(m_PathError);
        return;
    }
    if (m_Factory->CheckForFile(m_Directory.c_str(), m_FileName.c_str()))
    {
        KoraEventCode_T result = readDB();
        if (!m_LastReadAccepted)
        {
            // Never a zero image: a refused, kept or locked file leaves the
            // record working from its defaults.
            SetDefaultValues();
        }
        if (result != 0)
        {
            Log(EVENT_LEVEL_ERROR, result, "CDatabasePingParametersMessage constructor", "failed to read DB");
            KeepError(result);
        }
    }
    else
    {
        SetDefaultValues();
        KoraEventCode_T result = writeDB();
        if (result != 0)
        {
            Log(EVENT_LEVEL_ERROR, result, "CDatabasePingParametersMessage constructor", "failed to write to DB");
            KeepError(result);
        }
    }
}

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
        std::snprintf(reason, sizeof(reason), "%s \"%.*s\" is not a 32-bit number, using %d", MAX_ALLOWED_DEPTH_VARIABLE,
                      64, text, static_cast<int>(DEFAULT_MAX_RANGE_DEPTH_CM));
        Log(EVENT_LEVEL_WARNING, 0, "CDatabasePingParametersMessage constructor", reason);
        m_MaxRangeDepth = DEFAULT_MAX_RANGE_DEPTH_CM;
        return;
    }
    m_MaxRangeDepth = depth;
}

void CDatabasePingParametersMessage::SetPayloadDefaults()
{
    SetPingParameters(m_DefaultEntry);
    m_LastAcceptedRangeDepth = m_DefaultEntry.RangeDepth;
}

Ruved4PingParameters_T CDatabasePingParametersMessage::GetPingParameters() const
{
    Ruved4PingParameters_T parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    DecodePingParameters(m_Record.Image() + PAYLOAD_OFFSET, RUVED4_PING_PARAMETERS_SIZE, parameters);
    return parameters;
}

void CDatabasePingParametersMessage::SetPingParameters(const Ruved4PingParameters_T& Parameters)
{
    EncodePingParameters(Parameters, m_Record.Image() + PAYLOAD_OFFSET, RUVED4_PING_PARAMETERS_SIZE);
}

KoraEventCode_T CDatabasePingParametersMessage::Usable() const
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    if (!m_PingIndexValid)
    {
        return EINVAL;
    }
    return m_PathError;
}

int32_t CDatabasePingParametersMessage::ClampRangeDepth(int32_t Depth) const
{
    int32_t value = Depth < MIN_RANGE_DEPTH_CM ? MIN_RANGE_DEPTH_CM : Depth;
    return value > m_MaxRangeDepth ? m_MaxRangeDepth : value;
}

bool CDatabasePingParametersMessage::Validate()
{
    Ruved4PingParameters_T p = GetPingParameters();
    bool replaced = false;
    if (p.PCI != m_PingIndex)
    {
        Log(EVENT_LEVEL_INFORMATION, POSSIBLE_DATABASE_CORRUPTION, "CDatabasePingParametersMessage::Validate",
            std::string("Ping Index mismatch in ") + GetDBFilePath() + " fixing");
        p.PCI = m_PingIndex;
        replaced = true;
    }
    for (const ByteLimit_T& limit : BYTE_LIMITS)
    {
        if (p.*limit.m_Field > limit.m_Max)
        {
            p.*limit.m_Field = m_DefaultEntry.*limit.m_Field;
            replaced = true;
        }
    }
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
    m_LastAcceptedRangeDepth = p.RangeDepth;
    return true;
}

KoraEventCode_T CDatabasePingParametersMessage::writeDB()
{
    KoraEventCode_T usable = Usable();
    if (usable != 0)
    {
        return usable;
    }
    if (m_Record.HoldsKeptFileOfAnotherUnit())
    {
        Log(EVENT_LEVEL_WARNING, FILE_ACCESS_DENIED, "CDatabasePingParametersMessage::writeDB",
            "Unit serial number unknown, kept file not overwritten");
        return FILE_ACCESS_DENIED;
    }
    std::unique_ptr<IOSSFile> file;
    const KoraEventCode_T opened = OpenRecordFile(*m_Factory, GetDBFilePath(), RECORD_WRITE_FLAGS,
                                                  FAILED_TO_CREATE_FILE_POINTER,
                                                  "CDatabasePingParametersMessage::writeDB", file);
    if (opened != 0)
    {
        return opened;
    }
    if (!Validate())
    {
        Log(EVENT_LEVEL_INFORMATION, 0, "CDatabasePingParametersMessage::writeDB", "Invalid Data values being replaced");
    }
    // Whatever is written passes this record's own next read.
    m_Record.Set(Ruved4HeaderLayout::MESSAGE_LENGTH, MESSAGE_SIZE);
    m_Record.Set(Ruved4HeaderLayout::RUVED4_VERSION_FIELD, RUVED4_VERSION);
    m_Record.Set(Ruved4HeaderLayout::SERIAL_NUMBER, m_Record.GetUnitSerialNumber());

    Buffer_Bytes_T buffer(m_Record.Image(), MESSAGE_SIZE);
    if (file->Write(&buffer) && buffer.size() == MESSAGE_SIZE)
    {
        file->Ftruncate(static_cast<long>(MESSAGE_SIZE));
        return 0;
    }
    const int code = file->GetErrorCode();
    // No mixed image may pass as valid: an empty file is refused and rebuilt.
    file->Ftruncate(0);
    Log(EVENT_LEVEL_ERROR, code, "CDatabasePingParametersMessage::writeDB", "Failed to write contents");
    return FAILED_TO_WRITE_FILE_CONTENTS;
}

KoraEventCode_T CDatabasePingParametersMessage::readDB()
{
    KoraEventCode_T result = CheckForFile();
    if (result != 0)
    {
        return result;
    }
    m_LastReadAccepted = false;
    std::unique_ptr<IOSSFile> file;
    result = OpenRecordFile(*m_Factory, GetDBFilePath(), RECORD_READ_FLAGS, FAILED_TO_CREATE_FILE_POINTER,
                            std::string(READ_CLASS_NAME) + "::readDB", file);
    if (result != 0)
    {
        return result;
    }
    FileLockRegistry::FileId_T readId{};
    const bool identified = FileLockRegistry::IdentifyDescriptor(file->GetFileDescriptor(), readId);

    uint8_t local[MESSAGE_SIZE] = {};
    const Ruved4MessageHeader_T initial = {RUVED4_MSG_ID_PING_PARAMETERS, 0, RUVED4_VERSION, 0};
    EncodeRuved4Header(initial, local, sizeof(local));
    Buffer_Bytes_T buffer(local, MESSAGE_SIZE);
    const bool readOk = file->Read(&buffer);
    if (readOk && buffer.size() == MESSAGE_SIZE)
    {
        Ruved4MessageHeader_T header{};
        DecodeRuved4Header(local, sizeof(local), header);
        bool removeWanted = false;
        const bool accepted = m_Record.CheckHeader(header, &removeWanted);
        file.reset();
        if (!accepted)
        {
            if (removeWanted)
            {
                m_Record.RemoveBadFile(identified ? &readId : nullptr);
            }
            return 0;
        }
        m_Record.AcceptImage(local);
        m_LastReadAccepted = true;
        if (Validate())
        {
            return 0;
        }
        Log(EVENT_LEVEL_INFORMATION, 0, "CDatabasePingParamatersMessage::readDB()",
            std::string("Invalid data values being replaced in ") + GetDBFilePath());
        return writeDB();
    }

    const int code = file->GetErrorCode();
    file.reset();
    const std::string function = std::string(READ_CLASS_NAME) + "::readDB";
    Log(EVENT_LEVEL_ERROR, code, function.c_str(), "Failed to read contents");
    if (readOk)
    {
        Log(EVENT_LEVEL_ERROR, code, function.c_str(), "Removing File Possible Old Version Of Zuzad 4 ");
        m_Record.RemoveBadFile(identified ? &readId : nullptr);
    }
    return FAILED_TO_READ_FILE_CONTENTS;
}

KoraEventCode_T CDatabasePingParametersMessage::CheckForFile()
{
    KoraEventCode_T usable = Usable();
    if (usable != 0)
    {
        return usable;
    }
    if (m_Factory->CheckForFile(m_Directory.c_str(), m_FileName.c_str()))
    {
        return 0;
    }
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
    m_Record.Set(Ruved4HeaderLayout::MESSAGE_LENGTH, MESSAGE_SIZE);
    m_LastAcceptedRangeDepth = rebuilt.RangeDepth;
    m_Record.Set(Ruved4HeaderLayout::SERIAL_NUMBER, m_Record.GetUnitSerialNumber());

    KoraEventCode_T result = writeDB();
    if (result != 0)
    {
        Log(EVENT_LEVEL_INFORMATION, 0, "CDatabasePingParametersMessage::CheckForFile()",
            std::string("Failed to create Missing File ") + GetDBFilePath());
        KeepError(result);
    }
    return result;
}

KoraEventCode_T CDatabasePingParametersMessage::DecodeMessage(Buffer_Bytes_T* Buffer)
{
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->size() < MESSAGE_SIZE)
    {
        return RECORD_MESSAGE_REFUSED;
    }
    const KoraEventCode_T usable = Usable();
    if (usable != 0)
    {
        return usable;
    }
    uint8_t incomingPci = 0;
    ByteOrder::Get(Buffer->data(), Buffer->size(),
                   ByteOrder::Field_T<uint8_t>{PAYLOAD_OFFSET + PingParametersLayout::PCI.m_Offset}, incomingPci);
    if (incomingPci != m_PingIndex)
    {
        std::printf("PingIndex is %d should be %d\n", static_cast<int>(incomingPci), static_cast<int>(m_PingIndex));
        std::fflush(stdout);
    }
    KoraEventCode_T result = m_Record.CheckIncomingMessage(Buffer);
    if (result != 0)
    {
        return result;
    }
    m_Record.AcceptImage(Buffer->data());
    result = writeDB();
    if (result == 0)
    {
        return 0;
    }
    // Another task may hold the file for one read or write: wait briefly.
    Log(EVENT_LEVEL_ERROR, result, "CDatabasePingParametersMessage::DecodeMessage", "failed to write contents will try again");
    for (unsigned attempt = 0; attempt < DECODE_WRITE_RETRIES && result != 0; ++attempt)
    {
        Log(EVENT_LEVEL_ERROR, result, "CDatabasePingParametersMessage::DecodeMessage", "trying again in 5ms");
        struct timespec pause = {0, static_cast<long>(DECODE_RETRY_PAUSE_US) * 1000L};
        ::nanosleep(&pause, nullptr);
        result = writeDB();
    }
    return result;
}

KoraEventCode_T CDatabasePingParametersMessage::EncodeMessage(Buffer_Bytes_T* Buffer)
{
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->capacity() < MESSAGE_SIZE)
    {
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    KoraEventCode_T result = readDB();
    if (result != 0)
    {
        return result;
    }
    std::memcpy(Buffer->data(), m_Record.Image(), MESSAGE_SIZE);
    Buffer->size(MESSAGE_SIZE);
    return 0;
}

bool CDatabasePingParametersMessage::IsHeaderValid(const Ruved4MessageHeader_T& Header)
{
    return Header.Ruved4Version == RUVED4_VERSION && Header.SerialNumber == m_Record.GetUnitSerialNumber();
}

void CDatabasePingParametersMessage::SetLegacyTransducerFitted(bool Fitted)
{
    s_LegacyTransducerFitted = Fitted;
}

bool CDatabasePingParametersMessage::IsLegacyTransducerFitted()
{
    return s_LegacyTransducerFitted;
}

void CDatabasePingParametersMessage::KeepError(KoraEventCode_T Code)
{
    if (m_ErrorCode == 0)
    {
        m_ErrorCode = Code;
    }
}

void CDatabasePingParametersMessage::Log(int Level, int Code, const char* Function, const std::string& Reason)
{
    if (m_Factory != nullptr)
    {
        m_Factory->SendEvent(Level, Code, Function, Reason.c_str());
    }
}
