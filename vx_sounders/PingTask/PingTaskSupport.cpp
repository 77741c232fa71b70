#include "PingTaskSupport.h"

#include "DataRecorder.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseRecordingStatusMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileOpen.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "IOSSFile.h"
#include "PingDataTransmitter.h"
#include "PingIntervalCalculator.h"
#include "RecordFileWrite.h"
#include "RecordLockWait.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace
{

const char* const HARDWARE_PRESENT_VARIABLE = "HARDWARE_PRESENT";
const char* const PING_RATE_FILE_VARIABLE = "PING_RATE_FILE";
const char* const NON_PERSISTED_VARIABLE = "NONPERSISTED_DATABASE_ROOT";
const char* const DEFAULT_NON_PERSISTED_DIRECTORY = "/tmp/vx_sounder/Database/NonPersisted";

// Version and ping rate files: replaced whole, never written through a link
// or into a FIFO planted at their names.
const mode_t SMALL_FILE_MODE = 0600;
// Longest old text kept behind a new one (the files hold a few characters).
const size_t OLD_TEXT_LIMIT = 4096;
const char* const FUNCTION_WRITE_TEXT = "PingTaskSupport::WriteTextFromStart";

}

namespace PingTaskSupport
{

bool HardwarePresent(IOSSFactory* Factory)
{
    int32_t hardware = 0;
    DecimalText::ParseInt32(Factory->GetEnv(HARDWARE_PRESENT_VARIABLE), hardware);
    return hardware != 0;
}

std::string NonPersistedPath(IOSSFactory* Factory, const char* Name)
{
    const char* directory = Factory->GetEnv(NON_PERSISTED_VARIABLE);
    return std::string(directory != nullptr ? directory : DEFAULT_NON_PERSISTED_DIRECTORY) + "/" + Name;
}

KoraEventCode_T WriteTextFromStart(IOSSFactory* Factory, const char* Path, const std::string& Text)
{
    if (Path == nullptr)
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    // The text overlays the old file's start, whose tail stays behind the
    // NUL as an in-place write would leave it.
    std::string bytes = Text;
    bytes.push_back('\0');
    const FileIO::Opened_T old = FileIO::Open(Path, O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (old.Opened())
    {
        std::string kept(OLD_TEXT_LIMIT, '\0');
        int error = 0;
        kept.resize(RetryIO::Read(old.m_Fd.Get(), &kept[0], kept.size(), 0, error));
        if (kept.size() > bytes.size())
        {
            bytes += kept.substr(bytes.size());
        }
    }
    // Readers take the file as it stands, without a lock: it is replaced
    // whole, so a failed write leaves the previous text (or no file), never
    // a torn or empty one; fsynced unless it lives in the in-memory
    // database's directory.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = SMALL_FILE_MODE;
    options.m_Durable = RecordPathIsDurable(*Factory, Path);
    const int result = FileIO::Replace(Path, bytes.data(), bytes.size(), options);
    // Rewritten every ten seconds: a refusal is said once a spell.
    CRefusalSpell(Factory, FUNCTION_WRITE_TEXT, "Text file", FileIO::KIND_REGULAR).Note(Path, result);
    return result;
}

KoraEventCode_T WriteVersionFile(IOSSFactory* Factory, const std::string& Path, uint8_t Major, uint8_t Minor)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%02d", static_cast<int>(Major), static_cast<int>(Minor));
    return WriteTextFromStart(Factory, Path.c_str(), text);
}

KoraEventCode_T WritePingRateFile(IOSSFactory* Factory, const std::string& Extension, uint16_t Rate)
{
    const char* file = Factory->GetEnv(PING_RATE_FILE_VARIABLE);
    if (file == nullptr)
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%d\n", static_cast<int>(Rate));
    return WriteTextFromStart(Factory, (file + Extension).c_str(), text);
}

bool Tolerated(KoraEventCode_T Result)
{
    return Result == SUCCESS || Result == FILE_ACCESS_DENIED;
}

KoraEventCode_T ReportUnlessTolerated(IOSSFactory* Factory, KoraEventCode_T Result, const char* Function,
                                      const char* Text)
{
    // A record that fails at every pass is said once a spell; a lock met
    // now and then neither ends nor begins one.
    if (Result == FILE_ACCESS_DENIED)
    {
        return SUCCESS;
    }
    NoteOutcome(Factory, EVENT_LEVEL_ERROR, Result, Function, Text);
    return Result;
}

KoraEventCode_T ReadRecords(IOSSFactory* Factory, const std::string& Function,
                            std::initializer_list<RecordRead_T> Records)
{
    for (const RecordRead_T& record : Records)
    {
        // Every pass reads them: their words are made without an allocation.
        char failure[128];
        std::snprintf(failure, sizeof(failure), "Failed to read %s Database", record.m_Name);
        // Other tasks rewrite these records: a lock met for a moment is
        // waited out, not taken for a failed read.
        const KoraEventCode_T result = CRecordLockWait::Moment(record.m_Read);
        if (result == FILE_ACCESS_DENIED || result == FAILED_TO_WRITE_FILE_CONTENTS)
        {
            // Held longer by another task, or missing and not to be made on
            // a full flash: the record goes on with what it holds (its last
            // read, or its defaults), said once a spell, and the stored one
            // is taken at the first read that works. A sounder stops
            // measuring for neither.
            const std::string held =
                std::string(failure) + (result == FILE_ACCESS_DENIED
                                            ? ": held by another task, the last read kept"
                                            : ": it cannot be made on the flash, the one in memory used");
            NoteFailure(Factory, Function + " " + failure, EVENT_LEVEL_ERROR, result, Function.c_str(), held.c_str());
            continue;
        }
        if (result != SUCCESS)
        {
            NoteFailure(Factory, Function + " " + failure, EVENT_LEVEL_ERROR, result, Function.c_str(), failure);
            return result;
        }
        NoteSuccess(Factory, Function, failure);
    }
    return SUCCESS;
}

bool MakePingParameters(IOSSFactory* Factory, const std::string& Spell, const char* Function, unsigned Index,
                        std::unique_ptr<CDatabasePingParametersMessage>& Slot)
{
    Slot.reset(new CDatabasePingParametersMessage(Factory, static_cast<int>(Index)));
    const KoraEventCode_T made = Slot->GetErrorCode();
    if (made == FAILED_TO_WRITE_FILE_CONTENTS)
    {
        NoteFailure(Factory, Spell, EVENT_LEVEL_ERROR, made, Function,
                    "Failed to make new Ping params on the flash, pinging from their defaults");
        return true;
    }
    if (made != SUCCESS)
    {
        Slot.reset();
        NoteFailure(Factory, Spell, EVENT_LEVEL_INFORMATION, SUCCESS, Function,
                    "Failed to read new Ping params leaving as is");
        return false;
    }
    NoteSuccess(Factory, Spell);
    return true;
}

int TimeToNextPingMs(CPingIntervalCalculator& Interval, int32_t WorkingDepth_cm,
                     CDatabaseSystemSettingsMessage& Settings)
{
    CRecordLockWait::Moment([&Settings]() { return Settings.readDB(); });
    const uint32_t wait_ms = Interval.GetTimeToNextPing(WorkingDepth_cm, &Settings);
    return static_cast<int>(std::min<uint32_t>(wait_ms, static_cast<uint32_t>(std::numeric_limits<int>::max())));
}

KoraEventCode_T OpenDataSocket(IOSSFactory* Factory, NetworkInterface_T Interface,
                               std::unique_ptr<IOSSNetwork>* Socket)
{
    Socket->reset(Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, Interface));
    if (*Socket == nullptr)
    {
        return OSS_NETWORK_FAILURE;
    }
    if ((*Socket)->GetErrorCode() != SUCCESS)
    {
        return (*Socket)->GetErrorCode();
    }
    if (!(*Socket)->EnableTxMulticast())
    {
        return (*Socket)->GetErrorCode() != SUCCESS ? (*Socket)->GetErrorCode() : OSS_NETWORK_FAILURE;
    }
    return SUCCESS;
}

int32_t RangeSampled_cm(int32_t Requested_cm, uint32_t Samples, double MetresPerSample)
{
    if (Requested_cm == std::numeric_limits<int32_t>::min())
    {
        return Requested_cm;
    }
    const double sampled_cm = Samples * MetresPerSample * 100.0;
    if (std::isnan(sampled_cm))
    {
        return std::min(Requested_cm, 0);
    }
    // Truncated: a display never draws a sample past what it was measured.
    const double limited = std::min(std::max(sampled_cm, 0.0), static_cast<double>(std::numeric_limits<int32_t>::max()));
    return std::min(Requested_cm, static_cast<int32_t>(std::trunc(limited)));
}

KoraEventCode_T WritePingResults(IOSSFactory* Factory, CDatabasePingResultsMessage& Results,
                                 const Ruved4PingParameters_T& Parameters, const CDatabaseTransducerIdMessage& TransducerId,
                                 const PingResultsFields_T& Fields, const char* Function)
{
    typedef CDatabasePingResultsMessage R;
    Results.Set(R::PING_NUMBER, Fields.m_Sequence);
    Results.SetPingParameters(Parameters);
    Results.Set(R::TRANSDUCER_ELEMENT, Fields.m_Element);
    Results.Set(R::FILTER_SELECTION, Fields.m_FilterSelection);
    Results.Set(R::FREQUENCY_PERCENT, Fields.m_FrequencyPercent);
    Results.Set(R::BANDWIDTH_PERCENT, Fields.m_BandwidthPercent);
    Results.Set(R::TRANSMIT_POWER_PERCENT, Fields.m_TransmitPowerPercent);
    Results.Set(R::COLOUR_GAIN_PERCENT, Fields.m_ColourGainPercent);
    Results.Set(R::GAIN_PERCENT, Fields.m_GainPercent);
    Results.Set(R::CLUTTER_OR_TVG_LEVEL, Fields.m_ClutterOrTvgLevel);
    Results.Set(R::BURST_LENGTH_PERCENT, Fields.m_BurstLengthPercent);
    Results.Set(R::START_DEPTH, Fields.m_StartDepth_cm);
    Results.Set(R::REQUESTED_DEPTH, Fields.m_RequestedDepth_cm);
    Results.Set(R::BEAM_ANGLE_2, TransducerId.GetBeamAngle2(Parameters.XdcrE));
    Results.Set(R::BEAM_ANGLE_1, TransducerId.GetBeamAngle1(Parameters.XdcrE));
    Results.Set(R::ELEMENT_TEMPERATURE, Fields.m_Temperature);
    Results.Set(R::TRANSDUCER_IMPEDANCE, Fields.m_Impedance);
    Results.SetSpare(Fields.m_Spare);
    Results.Set(R::START_FREQUENCY, Fields.m_StartFrequency);
    Results.Set(R::END_FREQUENCY, Fields.m_EndFrequency);
    return ReportUnlessTolerated(Factory, Results.writeDB(), Function, "Failed to write Ping Results");
}

RecordedImages_T CopyRecordedImages(const CDatabaseSystemSettingsMessage& SystemSettings,
                                    const CDatabaseHeartbeatMessage& Heartbeat,
                                    const CDatabaseMasterBottomRecordMessage& MasterBottom)
{
    RecordedImages_T images;
    std::copy_n(SystemSettings.GetMessageImage(), images.m_SystemSettings.size(), images.m_SystemSettings.begin());
    std::copy_n(Heartbeat.GetMessageImage(), images.m_Heartbeat.size(), images.m_Heartbeat.begin());
    std::copy_n(MasterBottom.GetMessageImage(), images.m_MasterBottom.size(), images.m_MasterBottom.begin());
    return images;
}

KoraEventCode_T SendRecordingStatus(CDataRecorder& Recorder, CDatabaseRecordingStatusMessage& Status,
                                    CPingDataTransmitter& Transmitter)
{
    typedef CDatabaseRecordingStatusMessage Record;
    const RecordingStoreUsage_T usage = Recorder.GetStoreUsage();
    Status.Set(Record::STORE_USED_PERCENT, usage.m_PercentUsed);
    Status.Set(Record::STORE_SIZE_BLOCKS, usage.m_StoreSizeBlocks);
    // A longer text is cut to the field, its NUL kept.
    Status.SetStatusText(Recorder.GetStatusText().c_str());
    Status.writeDB();
    return Transmitter.TransmitRecordingStatus();
}

}
