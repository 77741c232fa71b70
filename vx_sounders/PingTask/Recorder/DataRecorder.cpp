/*
 * Writes pings as chunks into one temporary file and moves each finished recording into a store
 * directory under a numbered name. A ping passes through ReadyToRecord, which checks the temporary
 * file's variable and the free space, then StartRecordingIfNeeded, which saves what lies at the
 * name and opens the file, then the chunk writers, which do nothing while m_File is null. Save
 * closes the file before it moves it, rewrites the store's index and publishes the result. A
 * recording the store cannot take is kept beside the temporary file and tried again at later
 * saves. m_NothingPending, m_LeftoverLost and m_KeptWaiting carry that state from one call to the
 * next.
 */
#include "DataRecorder.h"

#include "ByteOrder.h"
#include "DatabaseUnitInfoMessage.h"
#include "DatabaseVX100PingStatistics.h"
#include "DecimalText.h"
#include "DirectoryVariables.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileFaults.h"
#include "FileOpen.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "PingMath.h"
#include "RecordingIndexFile.h"
#include "Ruved4MessageHeader.h"
#include "Ruved4PingParameters.h"
#include "SounderInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

// Names of environment variables, looked up through the factory at each use and not cached.
// TEMP_FILE_VARIABLE names a file, while STORE_VARIABLE and TRIGGER_DIRECTORY_VARIABLE name
// directories; TRIGGER_FILE_NAME is the file looked for in the trigger directory.
const char* const CDataRecorder::TEMP_FILE_VARIABLE = "RECORDED_DATA_TEMP_FILE";
const char* const CDataRecorder::STORE_VARIABLE = "RECORDED_DATA_STORE";
const char* const CDataRecorder::TRIGGER_DIRECTORY_VARIABLE = "RECORDED_DATA_PLAYBACK_START_STOP_FILE_LOCATION";
const char* const CDataRecorder::TRIGGER_FILE_NAME = "playrecorddata";
const char* const CDataRecorder::PLAYBACK_LF_VARIABLE = "RECORDED_DATA_PLAYBACK_FILE_LF";
const char* const CDataRecorder::PLAYBACK_HF_VARIABLE = "RECORDED_DATA_PLAYBACK_FILE_HF";

// WriteVX370Ping writes at most MAX_SAMPLES samples of two bytes each, so its largest sample chunk
// exactly fills the reader's buffer. A change to either constant alone stops the build here.
static_assert(RecordingFormat::VX370_READ_BUFFER_SIZE == 2u * CDatabaseRxParamCache::MAX_SAMPLES,
              "the VX370 family's reader takes every chunk 13 its writer makes");

namespace
{

// Never O_TRUNC: a recording still at the name is saved first, not lost.
// Only a regular file of one name: a link, FIFO or device at the name is
// refused, never written through or waited on.
const int RECORDING_FILE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY;
// The owner may read and write, the group may read, others get nothing.
const int RECORDING_FILE_MODE = 0640;

// A value the heartbeat's first payload byte never holds: the next
// comparison with a real heartbeat differs.
const uint8_t HEARTBEAT_NEVER_SENT = 255;

// ModeName indexes this table with the numeric mode, so the order must follow the values of
// RecorderMode_T.
const char* const MODE_NAMES[] = {"Normal", "Recording", "Playback"};

// StartRecordingIfNeeded and SaveLeftover both report under this name and begin their spell keys
// with it. A failure and the success that ends its spell must build the same key, so the text is
// kept in one place.
const char* const WRITE_RECORDING_FUNCTION = "CDataRecorder::StartRecording()";

// An image whose header says Identifier, length 0, our protocol version and
// serial number 0, with a zero payload: what the recorder remembers before
// it has written one.
template <size_t SIZE>
std::array<uint8_t, SIZE> EmptyImage(uint32_t Identifier)
{
    std::array<uint8_t, SIZE> image{};
    const Ruved4MessageHeader_T header = {Identifier, 0, RUVED4_VERSION, 0};
    EncodeRuved4Header(header, image.data(), image.size());
    return image;
}

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const char* Path)
{
    const std::string path(Path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    // A slash at position 0 is itself the directory: "/rec.tmp" gives "/", where cutting before
    // the slash would give an empty path. "/data/rec.tmp" gives "/data".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The last part of a path.
std::string NameOf(const char* Path)
{
    const char* slash = std::strrchr(Path, '/');
    return slash == nullptr ? Path : slash + 1;
}

// The bytes of Dir's file system available to unprivileged users; false
// when the file system cannot be asked.
bool AvailableBytes(const std::string& Dir, uint64_t& Bytes)
{
    struct statvfs info;
    if (::statvfs(Dir.c_str(), &info) != 0)
    {
        // Bytes is left as it was, so each caller decides what a failed question means:
        // EnoughFreeSpace takes it as enough, MoveIntoStore remembers 0 and StoreKeptRecordings
        // takes it as no room.
        return false;
    }
    // Both factors are widened before the product, which would otherwise overflow where these
    // fields have 32 bits. 4096 free fragments of 4096 bytes give 16777216 bytes, which is 16 MiB.
    Bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

// The low bits a recording keeps of a float: clamped to 0..UINT32_MAX (NaN
// gives 0) and truncated first, so both targets store the same bytes.
uint32_t RecordedBits(float Value)
{
    // The clamp is at 32 bits, not at the width the caller stores. A sample of 300.7 becomes 300
    // here, and a caller that keeps one byte of it stores 300 - 256 = 44.
    return PingMath::ToUnsigned(static_cast<double>(Value));
}

}

// The bound comes from the table itself, so a value past its end, such as 3 with three names,
// gives "unknown?" and reads nothing outside the array.
const char* CDataRecorder::ModeName(unsigned Mode)
{
    return Mode < sizeof(MODE_NAMES) / sizeof(MODE_NAMES[0]) ? MODE_NAMES[Mode] : "unknown?";
}

// Works out the fill level from block counts alone, apart from the file system call in
// GetStoreUsage. The percentage is rounded down, so 100 means that no block at all is available; a
// total of 0 gives {0, 0} and avoids the division by zero.
RecordingStoreUsage_T CDataRecorder::StoreUsageFromBlocks(uint64_t TotalBlocks, uint64_t AvailableBlocks)
{
    RecordingStoreUsage_T usage = {0, 0};
    if (TotalBlocks == 0)
    {
        return usage;
    }
    // An available count above the total would make the unsigned subtraction below wrap to a huge
    // used count, so it is capped first.
    const uint64_t available = AvailableBlocks < TotalBlocks ? AvailableBlocks : TotalBlocks;
    const uint64_t used = TotalBlocks - available;
    // The reported size stops at UINT32_MAX, but the percentage below is still taken from the full
    // 64-bit counts, so it stays right for a larger store.
    usage.m_StoreSizeBlocks = TotalBlocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(TotalBlocks);
    usage.m_PercentUsed = static_cast<uint8_t>(used * 100u / TotalBlocks);
    // Rounding down must not make a store in use look empty: 5 used blocks of 1000 give 500 / 1000
    // = 0, which is raised to 1. With 750 used the result is 75.
    if (used > 0 && usage.m_PercentUsed == 0)
    {
        usage.m_PercentUsed = 1;
    }
    return usage;
}

uint32_t CDataRecorder::DrawRunIdentifier(time_t Now, pid_t Pid)
{
    const uint64_t now = static_cast<uint64_t>(Now);
    // The seed is both halves of the time and the process id, so two tasks started in the same
    // second still seed differently, while the same time and pid give the same number again. The
    // mask below clears the top bit and leaves 0 to 2147483647. Numbers can repeat between runs;
    // MoveToFreeName copes with that by passing over names already held.
    std::seed_seq seed{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32), static_cast<uint32_t>(Pid)};
    std::mt19937 generator(seed);
    return static_cast<uint32_t>(generator()) & 0x7FFFFFFFu;
}

// m_NothingPending starts false and m_KeptWaiting true, so the first save of this run looks for a
// recording that an earlier run left in the temporary file or kept beside it. The run identifier
// stays 0 until NoteRecordedPing draws one.
CDataRecorder::CDataRecorder(IOSSFactory* Factory, RunIdentifierSource_T RunIdentifierSource)
    : m_Factory(Factory),
      m_File(nullptr),
      m_NothingPending(false),
      m_RecordingNumber(0),
      m_RunIdentifier(0),
      m_RunIdentifierMade(false),
      m_RunIdentifierSource(RunIdentifierSource),
      m_ProductPrefix(RecordingFormat::ProductPrefix(SounderInfo::GetSounderType(Factory))),
      m_HardwarePresent(false),
      m_StatusText(),
      m_RecordingTime(),
      m_HasRecorded(false),
      m_Mode(RECORDER_MODE_NORMAL),
      m_SystemStatus(Factory),
      m_LastHeartbeat(EmptyImage<CDatabaseHeartbeatMessage::MESSAGE_SIZE>(RUVED4_MSG_ID_HEARTBEAT)),
      m_LastMasterBottom(
          EmptyImage<CDatabaseMasterBottomRecordMessage::MESSAGE_SIZE>(RUVED4_MSG_ID_MASTER_BOTTOM_RECORD)),
      m_StoppedForSpace(false),
      m_ChunkBytes(),
      m_WrittenBytes(0),
      m_WholePingBytes(0),
      m_TempPath(),
      m_LeftoverLost(false),
      m_HasFamily(false),
      m_Family(RecordingFormat::FAMILY_VX100),
      m_KeptWaiting(true),
      m_KeptFailedAtFree(NO_FAILED_MOVE),
      m_PlaybackFile(nullptr),
      m_PlaybackBytes(),
      m_PlaybackFailureLock(),
      m_PlaybackFailureKinds(),
      m_PlaybackFailureSaid(false),
      m_PlaybackStatusChanged(false),
      m_PlayedWithoutSampling(false),
      m_PlayedChannels(CHANNEL_SELECTION_NONE)
{
    for (unsigned index = 0; index < PLAYBACK_INDEX_COUNT; ++index)
    {
        m_PlaybackFiles[index] = nullptr;
        m_PlaybackElements[index] = NO_PLAYBACK_ELEMENT;
        m_RecordedRangeDepth[index].store(NO_RECORDED_DEPTH);
    }
    // HARDWARE_PRESENT that is not one number counts as 0 (no hardware).
    int32_t hardware = 0;
    if (m_Factory != nullptr)
    {
        DecimalText::ParseInt32(m_Factory->GetEnv("HARDWARE_PRESENT"), hardware);
    }
    m_HardwarePresent = hardware != 0;
    // Without a known recording family a leftover cannot be measured for whole pings;
    // KeepWholePingsOfLeftover then lets it be stored uncut.
    m_HasFamily = RecordingFormat::FamilyOf(SounderInfo::GetSounderType(Factory), m_Family);
    // The recorder owns the store: what a power cut or a kill left there in
    // the middle of a save or an index goes (another ping task's save under
    // way, which holds its temporary, stays).
    const char* store = m_Factory != nullptr ? m_Factory->GetEnv(STORE_VARIABLE) : nullptr;
    // Temporaries are removed just where the directory is not refused. The refusal is not reported
    // at this point because UpdateIndexFile below asks StorePath, which reports it.
    if (store != nullptr && DirectoryVariables::Refusal(store) == nullptr)
    {
        FileIO::RemoveTemporaries(store, FileIO::TEMPORARIES_IN_DIRECTORY);
    }
    UpdateIndexFile();
}

// Closes nothing by way of Save: a recording still in the temporary file is not moved from here.
// The next run finds it as a leftover, since its m_NothingPending starts false.
CDataRecorder::~CDataRecorder()
{
    delete m_File;
    delete m_PlaybackFile;
    for (IOSSFile* file : m_PlaybackFiles)
    {
        delete file;
    }
}

// m_StateLock covers m_Mode and m_StatusText. The file pointers, byte counters and pending flags
// are used here without it, so calls that write pings and calls that save must not overlap.
void CDataRecorder::SetMode(RecorderMode_T Mode)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_Mode = Mode;
}

void CDataRecorder::SetStatusText(const std::string& Text)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_StatusText = Text;
}

// Both values change under one hold of the lock, so no other setter can slip its mode or text in
// between. Calling SetMode and then SetStatusText would not give that.
void CDataRecorder::SetModeAndStatus(RecorderMode_T Mode, const std::string& Text)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_Mode = Mode;
    m_StatusText = Text;
}

RecorderMode_T CDataRecorder::GetMode() const
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_Mode;
}

std::string CDataRecorder::GetStatusText() const
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_StatusText;
}

// Playback wins over everything: no hardware, the trigger file or a request for it is enough. Next
// comes a request to record, and any other requested value leaves the choice to the algorithm
// setting. A recording stopped for lack of space then overrides a choice to record.
RecorderMode_T CDataRecorder::SelectMode(uint8_t RequestedMode, const CDatabaseAlgorithmSettings& AlgorithmSettings)
{
    // An unset variable or a missing directory: no trigger.
    const char* triggerDirectory = m_Factory->GetEnv(TRIGGER_DIRECTORY_VARIABLE);
    const bool triggered = triggerDirectory != nullptr && m_Factory->CheckForFile(triggerDirectory, TRIGGER_FILE_NAME);

    RecorderMode_T mode;
    if (!m_HardwarePresent || triggered || RequestedMode == RECORDER_MODE_PLAYBACK)
    {
        mode = RECORDER_MODE_PLAYBACK;
    }
    else if (RequestedMode == RECORDER_MODE_RECORDING)
    {
        mode = RECORDER_MODE_RECORDING;
    }
    else
    {
        mode = static_cast<RecorderMode_T>(AlgorithmSettings.Settings().m_RecordPingData ? 1 : 0);
    }

    // The stop for space holds until a call chooses something other than recording. With recording
    // still requested each call turns it into Normal, so recording does not start and stop again
    // as the free space hovers around the limit. Recording has to be turned off once before it can
    // resume.
    if (mode != RECORDER_MODE_RECORDING)
    {
        m_StoppedForSpace = false;
    }
    else if (m_StoppedForSpace)
    {
        mode = RECORDER_MODE_NORMAL;
    }

    std::lock_guard<std::mutex> lock(m_StateLock);
    // The text is replaced just on a change of mode, so repeated calls do not wipe out the outcome
    // of a save or the size of a running recording.
    if (mode != m_Mode)
    {
        m_Mode = mode;
        m_StatusText = ModeName(mode);
    }
    return m_Mode;
}

// Returns the variable's value, or null when it is unset. The key joins function and variable, so
// each caller has its own spell, and finding the variable set ends that spell and lets a later
// loss be reported again.
const char* CDataRecorder::RequireVariable(const char* Name, const char* Function)
{
    const char* value = m_Factory->GetEnv(Name);
    const std::string key = std::string(Function) + " " + Name + " unset";
    if (value == nullptr)
    {
        const std::string reason = std::string(Name) + " is not set, nothing done";
        NoteFailure(m_Factory, key, EVENT_LEVEL_WARNING, 0, Function, reason.c_str());
    }
    else
    {
        NoteSuccess(m_Factory, key);
    }
    return value;
}

// Null means unset or refused, and both are already reported, so callers just stop or treat the
// store as missing.
const char* CDataRecorder::StorePath(const char* Function)
{
    const char* store = RequireVariable(STORE_VARIABLE, Function);
    const char* refusal = store != nullptr ? DirectoryVariables::Refusal(store) : nullptr;
    // Asked at every save and status: said once a spell.
    const std::string key = std::string(Function) + " " + STORE_VARIABLE + " refused";
    if (refusal != nullptr)
    {
        const std::string reason = std::string(STORE_VARIABLE) + " " + refusal + ", nothing done";
        NoteFailure(m_Factory, key, EVENT_LEVEL_ERROR, EINVAL, Function, reason.c_str());
        return nullptr;
    }
    // An unset variable says nothing about whether a directory would be refused, so in that case
    // the refusal's spell is neither begun nor ended.
    if (store != nullptr)
    {
        NoteSuccess(m_Factory, key);
    }
    return store;
}

// Asks about the directory, since the temporary file may not exist yet. A file system that cannot
// be asked counts as having room, so a failed query does not end a recording.
bool CDataRecorder::EnoughFreeSpace(const char* TempPath) const
{
    uint64_t available = 0;
    return !AvailableBytes(DirectoryOf(TempPath), available) || available >= FREE_SPACE_RESERVE_BYTES;
}

// The gate in front of each ping to be recorded; on true, TempPath is set and there is room. When
// space runs out it finishes an open recording itself, so the caller needs to do nothing but skip
// the ping.
bool CDataRecorder::ReadyToRecord(const char* Function, const char*& TempPath)
{
    TempPath = RequireVariable(TEMP_FILE_VARIABLE, Function);
    if (TempPath == nullptr || m_StoppedForSpace)
    {
        return false;
    }
    if (EnoughFreeSpace(TempPath))
    {
        return true;
    }
    // Set before anything is reported or saved: the following pings then return at the first test
    // above, and the shortage is reported once and not at each ping.
    m_StoppedForSpace = true;
    if (m_File == nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, ENOSPC, Function,
                             "Less than 16 MiB free for a recording, not recording");
        SetModeAndStatus(RECORDER_MODE_NORMAL,
                         std::string("Less than 16 MiB free, not recording\n") + ModeName(RECORDER_MODE_NORMAL));
        return false;
    }
    // SavePending closes and stores what was recorded so far. Its text is empty when nothing was
    // stored, which the event words as "nothing saved".
    const std::string outcome = SavePending();
    const std::string reason = "Less than 16 MiB free for the recording, recording finished: " +
                               (outcome.empty() ? std::string("nothing saved") : outcome);
    m_Factory->SendEvent(EVENT_LEVEL_WARNING, ENOSPC, Function, reason.c_str());
    return false;
}

// Does nothing while a recording is open. Otherwise the order matters: the name is cleared by
// SaveLeftover, the file is opened and checked to be empty, and then the file header, the system
// settings and, if given, the heartbeat go in ahead of the first ping. On a failure m_File is not
// left open for the caller, who must test it, and the next ping tries again.
void CDataRecorder::StartRecordingIfNeeded(const char* TempPath, const SystemSettingsImage_T& SystemSettings,
                                           const HeartbeatImage_T* Heartbeat)
{
    if (m_File != nullptr)
    {
        return;
    }
    // A file being played is given up for the recording.
    CloseFile(m_PlaybackFile, nullptr, nullptr);
    if (!SaveLeftover(TempPath))
    {
        return;
    }
    m_File = m_Factory->CreateFile(TempPath, RECORDING_FILE_FLAGS, RECORDING_FILE_MODE);
    const int opened = m_File != nullptr ? m_File->GetErrorCode() : 0;
    // Tried at every ping: a refusal is said once a spell.
    if (CRefusalSpell(m_Factory, WRITE_RECORDING_FUNCTION, "Recording file", FileIO::KIND_REGULAR)
            .Note(TempPath, opened))
    {
        CloseFile(m_File, nullptr, nullptr);
        return;
    }
    if (m_File == nullptr || opened != 0)
    {
        AbandonRecording(opened);
        return;
    }
    struct stat info;
    if (m_File->Status(info) && info.st_size > 0)
    {
        // A recording took the name since SaveLeftover looked.
        CloseFile(m_File, nullptr, nullptr);
        NoteFailure(m_Factory, std::string(WRITE_RECORDING_FUNCTION) + " not empty", EVENT_LEVEL_ERROR, EEXIST,
                    WRITE_RECORDING_FUNCTION, "RECORDED_DATA_TEMP_FILE is not an empty regular file, not recording");
        return;
    }
    NoteSuccess(m_Factory, WRITE_RECORDING_FUNCTION, "not empty");
    m_TempPath = TempPath;
    // m_WholePingBytes stays 0 until a ping has been written to its end, so the opening chunks
    // alone do not count as a ping.
    m_WrittenBytes = 0;
    m_WholePingBytes = 0;
    m_RecordingTime.Restart();
    m_HasRecorded = true;
    SetMode(RECORDER_MODE_RECORDING);

    // Byte 0 is the format version and bytes 1 to 4 are the unit type, low byte first.
    uint8_t fileHeader[RecordingFormat::FILE_HEADER_DATA_SIZE] = {};
    ByteOrder::PutU8(fileHeader, sizeof(fileHeader), 0, RecordingFormat::FORMAT_VERSION);
    ByteOrder::PutU32LE(fileHeader, sizeof(fileHeader), 1, GetUnitType());
    WriteChunk(RECORDING_CHUNK_FILE_HEADER, Buffer_Bytes_T(fileHeader, sizeof(fileHeader)));
    if (m_File != nullptr)
    {
        WriteChunk(RECORDING_CHUNK_SYSTEM_SETTINGS, Buffer_Bytes_T(const_cast<uint8_t*>(SystemSettings.data()),
                                                                   SystemSettings.size()));
    }
    if (Heartbeat == nullptr)
    {
        // The first ping of the recording then starts with a heartbeat.
        m_LastHeartbeat[RUVED4_HEADER_SIZE] = HEARTBEAT_NEVER_SENT;
    }
    else if (m_File != nullptr &&
             WriteChunk(RECORDING_CHUNK_HEARTBEAT, Buffer_Bytes_T(const_cast<uint8_t*>(Heartbeat->data()),
                                                                  Heartbeat->size())))
    {
        m_LastHeartbeat = *Heartbeat;
    }
}

// An unchanged bottom is left out, so a reader has to carry the last one forward to later pings.
// The image is remembered after WriteChunk has succeeded; were it remembered earlier, a failed
// write would suppress the same bottom at the next ping.
void CDataRecorder::WriteMasterBottomIfChanged(const MasterBottomImage_T& MasterBottom)
{
    if (m_File != nullptr && MasterBottom != m_LastMasterBottom &&
        WriteChunk(RECORDING_CHUNK_MASTER_BOTTOM,
                   Buffer_Bytes_T(const_cast<uint8_t*>(MasterBottom.data()), MasterBottom.size())))
    {
        m_LastMasterBottom = MasterBottom;
    }
}

// The timer means nothing before the first recording of this run, so the text is empty until then.
// After that it counts from the start of the latest recording.
std::string CDataRecorder::ElapsedText() const
{
    if (!m_HasRecorded)
    {
        return std::string();
    }
    return std::to_string(m_RecordingTime.GetElapsedSeconds()) + "s";
}

// The size is asked of the file system and rounded down to whole units of 1024 bytes, so 1535
// bytes show as 1kB and a missing file as 0kB. A typical text is "Recording 12kB 34s".
void CDataRecorder::UpdateRecordingStatusText(const char* TempPath)
{
    // Without a report: a recording that failed may be gone.
    off_t size = 0;
    RegularFileAt(TempPath, size);
    const long long kiloBytes = static_cast<long long>(size) / 1024;
    SetStatusText(std::string(ModeName(GetMode())) + " " + std::to_string(kiloBytes) + "kB " + ElapsedText());
}

// One of two overloads with the same name, so that the template WriteChannel picks the chunk type
// and block size from the metadata type at compile time.
void CDataRecorder::WriteChannelCoefficients(CDatabasePingMetaData& MetaData)
{
    WriteChunk(RECORDING_CHUNK_TIDERUN_COEFFICIENTS,
               Buffer_Bytes_T(MetaData.GetTiderunCoefs(), CDatabasePingMetaData::COEFFICIENT_BLOCK_SIZE));
}

void CDataRecorder::WriteChannelCoefficients(CDatabaseLumekoPingMetaData& MetaData)
{
    WriteChunk(RECORDING_CHUNK_LUMEKO_COEFFICIENTS,
               Buffer_Bytes_T(MetaData.GetLumekoCoefs(), CDatabaseLumekoPingMetaData::COEFFICIENT_BLOCK_SIZE));
}

void CDataRecorder::WriteChannelStatistics(CDatabasePingMetaData& MetaData)
{
    // Mean then peak of the first eight blocks, big-endian; a channel
    // without a statistics object records zeros, as the chunk is promised.
    uint8_t values[RecordingFormat::BLOCK_STATISTICS_DATA_SIZE] = {};
    const CDatabaseVX100PingStatistics* statistics = MetaData.GetPingStatistics();
    for (unsigned block = 0; statistics != nullptr && block < CDatabaseVX100PingStatistics::BLOCK_COUNT; ++block)
    {
        const CDatabaseVX100PingStatistics::Block_T& pair = statistics->GetBlock(block);
        // Each block takes four bytes: block 0 has its mean at offset 0 and its peak at 2, block 3
        // at 12 and 14. The values keep their low 16 bits and are high byte first, unlike the
        // channel word and the file header.
        ByteOrder::PutU16BE(values, sizeof(values), 4 * block, static_cast<uint16_t>(RecordedBits(pair.Mean)));
        ByteOrder::PutU16BE(values, sizeof(values), 4 * block + 2, static_cast<uint16_t>(RecordedBits(pair.Max)));
    }
    WriteChunk(RECORDING_CHUNK_BLOCK_STATISTICS, Buffer_Bytes_T(values, sizeof(values)));
}

// Exists so that WriteChannel compiles for this metadata type too. Writing nothing agrees with the
// channel word, which carries STATISTICS_FOLLOW for the VX100 family alone.
void CDataRecorder::WriteChannelStatistics(CDatabaseLumekoPingMetaData&)
{
    // The Lumeko family records no block statistics.
}

// Stores one byte per sample, the low eight bits of the truncated value. The count is capped first
// because the buffer on the stack holds MAX_SAMPLES bytes and the loop would otherwise run past
// its end.
template <typename METADATA>
void CDataRecorder::WriteChannelSamples(METADATA& MetaData)
{
    uint32_t count = MetaData.GetNumberOfSamples();
    if (count > METADATA::MAX_SAMPLES)
    {
        count = METADATA::MAX_SAMPLES;
    }
    uint8_t samples[METADATA::MAX_SAMPLES];
    const float* raw = MetaData.GetRawPingDataPtr();
    for (uint32_t i = 0; i < count; ++i)
    {
        samples[i] = static_cast<uint8_t>(RecordedBits(raw[i]));
    }
    WriteChunk(RECORDING_CHUNK_SAMPLES_8, Buffer_Bytes_T(samples, count));
}

// The common body of the Lumeko and VX100 pings. Each way out returns SUCCESS, so trouble with a
// recording does not disturb pinging; it shows in events and the status text instead. The channel
// selection and the metadata are checked before ReadyToRecord, so a ping with nothing to record
// neither creates a file nor causes a report.
template <typename METADATA>
KoraEventCode_T CDataRecorder::WriteChannelTablePing(const char* Function, RecordingFormat::RecordingFamily_T Family,
                                                     uint8_t ChannelSelection,
                                                     METADATA* const MetaData[CHANNEL_TABLE_SIZE],
                                                     const SystemSettingsImage_T& SystemSettings,
                                                     const HeartbeatImage_T& Heartbeat,
                                                     const MasterBottomImage_T& MasterBottom)
{
    unsigned first = 0;
    unsigned count = 0;
    switch (ChannelSelection)
    {
    case CHANNEL_SELECTION_BOTH:
        count = 2;
        break;
    case CHANNEL_SELECTION_FIRST:
    case CHANNEL_SELECTION_SECOND:
        // The selection less one is the index into the metadata table, which relies on the
        // constants for the first and second channel being 1 and 2.
        first = ChannelSelection - 1u;
        count = 1;
        break;
    default:
        return SUCCESS;  // no channel active: nothing to record, no file made
    }
    // All selected channels are checked before the first byte is written; a missing one found
    // later would leave a ping whose channel count promises more than follows.
    for (unsigned channel = first; channel < first + count; ++channel)
    {
        if (MetaData == nullptr || MetaData[channel] == nullptr)
        {
            return SUCCESS;
        }
    }
    const char* tempPath = nullptr;
    if (!ReadyToRecord(Function, tempPath))
    {
        return SUCCESS;
    }

    StartRecordingIfNeeded(tempPath, SystemSettings, &Heartbeat);
    // Must come after the start of the recording, since it does nothing while no file is open.
    NoteRecordedPing();
    if (m_File != nullptr)
    {
        // The word holds the number of channels, 1 or 2, plus a flag for the VX100 family telling
        // the reader that each channel's samples are followed by a statistics chunk.
        uint32_t channelWord = count;
        if (Family == RecordingFormat::FAMILY_VX100)
        {
            channelWord |= RecordingFormat::STATISTICS_FOLLOW;
        }
        uint8_t countBytes[4] = {};
        ByteOrder::PutU32LE(countBytes, sizeof(countBytes), 0, channelWord);
        WriteChunk(RECORDING_CHUNK_CHANNEL_COUNT, Buffer_Bytes_T(countBytes, sizeof(countBytes)));
    }
    for (unsigned channel = first; channel < first + count; ++channel)
    {
        WriteChannel(static_cast<uint8_t>(channel), *MetaData[channel], MasterBottom);
        UpdateRecordingStatusText(tempPath);
    }
    // Moves the mark to the end of this ping once all its channels are written. If the file was
    // given up on the way, the mark stays at the end of the ping before.
    if (m_File != nullptr)
    {
        m_WholePingBytes = m_WrittenBytes;
    }
    return SUCCESS;
}

// Fixes the order of the chunks of one channel: number, ping parameters, coefficients, the master
// bottom if it changed, samples, statistics. m_File is tested before each one, so once it is null
// the rest of the channel is skipped.
template <typename METADATA>
void CDataRecorder::WriteChannel(uint8_t Channel, METADATA& MetaData, const MasterBottomImage_T& MasterBottom)
{
    if (m_File != nullptr)
    {
        WriteChunk(RECORDING_CHUNK_CHANNEL, Buffer_Bytes_T(&Channel, 1));
    }
    if (m_File != nullptr)
    {
        uint8_t parameters[RUVED4_PING_PARAMETERS_SIZE] = {};
        EncodePingParameters(MetaData.GetPingParams(), parameters, sizeof(parameters));
        WriteChunk(RECORDING_CHUNK_PING_PARAMETERS, Buffer_Bytes_T(parameters, sizeof(parameters)));
    }
    if (m_File != nullptr)
    {
        WriteChannelCoefficients(MetaData);
    }
    WriteMasterBottomIfChanged(MasterBottom);
    if (m_File != nullptr)
    {
        WriteChannelSamples(MetaData);
    }
    if (m_File != nullptr)
    {
        WriteChannelStatistics(MetaData);
    }
}

// The function name passed on appears in reports and in the spell key of an unset variable, so
// each kind of ping is reported under its own name.
KoraEventCode_T CDataRecorder::WriteLumekoPing(uint8_t ChannelSelection,
                                               CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE],
                                               const SystemSettingsImage_T& SystemSettings,
                                               const HeartbeatImage_T& Heartbeat,
                                               const MasterBottomImage_T& MasterBottom)
{
    return WriteChannelTablePing("CDataRecorder::WriteLumekoPing()", RecordingFormat::FAMILY_LUMEKO,
                                 ChannelSelection, MetaData, SystemSettings, Heartbeat, MasterBottom);
}

KoraEventCode_T CDataRecorder::WriteVX100Ping(uint8_t ChannelSelection,
                                              CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE],
                                              const SystemSettingsImage_T& SystemSettings,
                                              const HeartbeatImage_T& Heartbeat,
                                              const MasterBottomImage_T& MasterBottom)
{
    return WriteChannelTablePing("CDataRecorder::WriteVX100Ping()", RecordingFormat::FAMILY_VX100, ChannelSelection,
                                 MetaData, SystemSettings, Heartbeat, MasterBottom);
}

// Records one buffer per ping instead of a channel table, so no channel count chunk is written and
// the heartbeat is recorded whenever it differs from the last one. A buffer whose data is not
// ready is skipped before any file is made.
KoraEventCode_T CDataRecorder::WriteVX370Ping(CDatabaseRxParamCache* Buffer, const SystemSettingsImage_T& SystemSettings,
                                              const HeartbeatImage_T& Heartbeat, const MasterBottomImage_T& MasterBottom)
{
    static const char* const FUNCTION = "CDataRecorder::WriteVX370Ping()";
    const char* tempPath = nullptr;
    if (Buffer == nullptr || Buffer->GetPingDataReady() == 0 || !ReadyToRecord(FUNCTION, tempPath))
    {
        return SUCCESS;
    }
    // With a null heartbeat the start puts a value into m_LastHeartbeat that no real one holds, so
    // the comparison below differs and the recording's first ping writes its heartbeat.
    StartRecordingIfNeeded(tempPath, SystemSettings, nullptr);
    NoteRecordedPing();
    if (m_File != nullptr && Heartbeat != m_LastHeartbeat &&
        WriteChunk(RECORDING_CHUNK_HEARTBEAT, Buffer_Bytes_T(const_cast<uint8_t*>(Heartbeat.data()), Heartbeat.size())))
    {
        m_LastHeartbeat = Heartbeat;
    }
    const Ruved4PingParameters_T parameters = Buffer->GetPingParams();
    if (m_File != nullptr)
    {
        uint8_t index = parameters.PCI;
        WriteChunk(RECORDING_CHUNK_CHANNEL, Buffer_Bytes_T(&index, 1));
    }
    if (m_File != nullptr)
    {
        uint8_t bytes[RUVED4_PING_PARAMETERS_SIZE] = {};
        EncodePingParameters(parameters, bytes, sizeof(bytes));
        WriteChunk(RECORDING_CHUNK_PING_PARAMETERS, Buffer_Bytes_T(bytes, sizeof(bytes)));
    }
    if (m_File != nullptr)
    {
        uint8_t bytes[RX_PARAMETERS_SIZE] = {};
        EncodeRxParameters(Buffer->GetRxParams(), bytes, sizeof(bytes));
        WriteChunk(RECORDING_CHUNK_RX_PARAMETERS, Buffer_Bytes_T(bytes, sizeof(bytes)));
    }
    WriteMasterBottomIfChanged(MasterBottom);
    if (m_File != nullptr)
    {
        // The samples the worker received, never more than the raw area.
        const int32_t received = Buffer->GetRxParams().SamplesToReceive;
        // The sign is tested before the conversion, because -1 as an unsigned number would be huge
        // and select MAX_SAMPLES. Zero or less gives a chunk without samples.
        const uint32_t count = received <= 0 ? 0u
                               : static_cast<uint32_t>(received) > CDatabaseRxParamCache::MAX_SAMPLES
                                   ? CDatabaseRxParamCache::MAX_SAMPLES
                                   : static_cast<uint32_t>(received);
        // The bytes as the receive worker stored them from the FPGA.
        uint8_t* raw = reinterpret_cast<uint8_t*>(Buffer->GetRawPingDataPtr());
        WriteChunk(RECORDING_CHUNK_SAMPLES_16, Buffer_Bytes_T(raw, 2u * count));
    }
    if (m_File != nullptr)
    {
        m_WholePingBytes = m_WrittenBytes;
    }
    UpdateRecordingStatusText(tempPath);
    return SUCCESS;
}

// Clearing m_NothingPending is what makes the next save look at the recording. The run identifier
// is drawn once, at the first ping that has an open file, and then serves all recordings of this
// run. A leftover saved before that is named with identifier 0.
void CDataRecorder::NoteRecordedPing()
{
    if (m_File == nullptr)
    {
        return;
    }
    m_NothingPending = false;
    if (!m_RunIdentifierMade)
    {
        m_RunIdentifier = m_RunIdentifierSource != nullptr ? m_RunIdentifierSource()
                                                           : DrawRunIdentifier(::time(nullptr), ::getpid());
        m_RunIdentifierMade = true;
    }
}

void CDataRecorder::PublishSaveResult(uint8_t Result)
{
    // Read afresh: the environment monitor refreshes the other fields every
    // second, and an old copy would put its stale values back.
    m_SystemStatus.readDB();
    m_SystemStatus.Set(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_RESULT, Result);
    m_SystemStatus.writeDB();
}

// WithSeconds is false for a recording kept from an earlier save: the timer belongs to the latest
// recording and would give the wrong duration.
std::string CDataRecorder::StoredText(const std::string& FileName, const std::string& Path, bool WithSeconds) const
{
    off_t size = 0;
    RegularFileAt(Path.c_str(), size);
    const long long kiloBytes = static_cast<long long>(size) / 1024;
    return FileName + " " + std::to_string(kiloBytes) + "kB " + (WithSeconds ? ElapsedText() : std::string());
}

// The directory of the temporary file is looked at as well, because KeepBeside puts recordings
// there under the same kind of name and they still have to go into the store. A failed look counts
// as free; the move itself refuses to replace anything.
bool CDataRecorder::NameTaken(const char* Store, const char* TempPath, const std::string& FileName) const
{
    // Any entry takes a name: a directory there would swallow the move.
    struct stat info;
    return FileFaults::StatPath(FileTreeOperations::JoinPath(Store, FileName).c_str(), info) == 0 ||
           (TempPath != nullptr &&
            FileFaults::StatPath(FileTreeOperations::JoinPath(DirectoryOf(TempPath), FileName).c_str(), info) == 0);
}

// Moves m_RecordingNumber past the name it returns, so the next save starts with a new one. With
// number 4 and the names for 4 and 5 taken, it returns the name for 6 and leaves the number at 7.
bool CDataRecorder::TakeFreeName(const char* Store, const char* TempPath, std::string& FileName)
{
    for (;;)
    {
        FileName = RecordingFormat::StoredFileName(m_ProductPrefix, m_RunIdentifier, m_RecordingNumber);
        const bool taken = NameTaken(Store, TempPath, FileName);
        // The highest number is tried but not incremented, as that would overflow a signed integer
        // and the loop would have no end. False here means that no name is left.
        if (m_RecordingNumber == INT32_MAX)
        {
            return !taken;
        }
        ++m_RecordingNumber;
        if (!taken)
        {
            return true;
        }
    }
}

// Begins with EEXIST to enter the loop, and goes round again when somebody takes the name between
// the look and the move. Another error ends it at once; EEXIST as the result means the names have
// run out.
int CDataRecorder::MoveToFreeName(const char* From, const char* Store, const char* TempPath, std::string& FileName)
{
    int moved = EEXIST;
    while (moved == EEXIST && TakeFreeName(Store, TempPath, FileName))
    {
        moved = FileTreeOperations::MoveFileWhereNothingIs(From, FileTreeOperations::JoinPath(Store, FileName).c_str());
    }
    return moved;
}

// Returns the text for the status and sets Result for the system status. Where it calls the
// recording lost it leaves the file in place and sets m_LeftoverLost, which lets SaveLeftover
// delete it before the next recording.
std::string CDataRecorder::MoveIntoStore(const char* TempPath, const char* Store, uint8_t& Result)
{
    static const char* const FUNCTION = "CDataRecorder::Save()";
    std::string fileName = RecordingFormat::StoredFileName(m_ProductPrefix, m_RunIdentifier, m_RecordingNumber);
    m_LeftoverLost = false;
    // Store is null for an unset as well as a refused variable; both are treated like a missing
    // directory.
    if (Store == nullptr || !m_Factory->CheckForDir(Store))
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, 0, FUNCTION, "Directory Not Present, Recording Failed");
        Result = CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NO_STORE;
        m_LeftoverLost = true;
        return fileName + " destination directory missing, this recording lost!";
    }
    // A name held by an earlier run (its identifier drawn again, or 0 for
    // the leftovers of runs that never recorded) is passed over, so no
    // recording is lost to another's name.
    const int moved = MoveToFreeName(TempPath, Store, TempPath, fileName);
    if (moved == EEXIST)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, 0, FUNCTION, "File Already Exists, Recording Failed");
        Result = CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NAME_TAKEN;
        m_LeftoverLost = true;
        return fileName + " already exists, this recording lost!";
    }
    const std::string destination = FileTreeOperations::JoinPath(Store, fileName);
    if (moved != SUCCESS)
    {
        // A failed move leaves nothing at the destination; the recording is
        // kept beside the temporary file, so the next one cannot overwrite
        // it, until the store has room for it.
        Result = CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NO_STORE;
        const std::string kept = KeepBeside(TempPath, fileName);
        if (kept.empty())
        {
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, moved, FUNCTION,
                                 "Failed to move the recording into the store, it stays in the temporary file");
            return fileName + " could not be moved, it stays in the temporary file";
        }
        m_KeptWaiting = true;
        uint64_t available = 0;
        // Remembers how much was free when the move failed, so StoreKeptRecordings waits for more
        // than that. If the store cannot be asked, 0 is kept and any room measured later is enough
        // for a new try.
        m_KeptFailedAtFree = AvailableBytes(Store, available) ? available : 0;
        const std::string reason = "Failed to move the recording into the store, it is kept as " + kept;
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, moved, FUNCTION, reason.c_str());
        return fileName + " could not be moved, kept as " + kept;
    }
    Result = CDatabaseSystemStatusDataMessage::RECORDING_SAVE_MOVED;
    return StoredText(fileName, destination, true);
}

// Returns the new path, or an empty string when the file could not be renamed and so remains the
// temporary file. The target is in the same directory, so the full or failing store plays no part
// in it.
std::string CDataRecorder::KeepBeside(const char* TempPath, const std::string& FileName)
{
    const std::string kept = FileTreeOperations::JoinPath(DirectoryOf(TempPath), FileName);
    return FileTreeOperations::MoveFileWhereNothingIs(TempPath, kept.c_str()) == 0 ? kept : std::string();
}

// Size is set to 0 before the test, so callers that ignore the result, such as the status texts,
// show 0 for a missing file or one that is not regular.
bool CDataRecorder::RegularFileAt(const char* Path, off_t& Size)
{
    struct stat info;
    Size = 0;
    if (FileFaults::StatPath(Path, info) != 0 || !S_ISREG(info.st_mode))
    {
        return false;
    }
    Size = info.st_size;
    return true;
}

// True means the name is free for a new recording. If the store is missing, a leftover takes two
// pings: at the first, Save reports the loss and the file is still there, so false is returned; at
// the second, m_LeftoverLost is set, the file is deleted and recording begins.
bool CDataRecorder::SaveLeftover(const char* TempPath)
{
    off_t size = 0;
    if (!RegularFileAt(TempPath, size) || size == 0)
    {
        return true;
    }
    if (m_LeftoverLost)
    {
        // Its loss was reported by the save that could not store it.
        m_LeftoverLost = false;
        // A file that is already gone serves as well as one just removed.
        const int removed = FileFaults::Unlink(TempPath);
        return removed == 0 || removed == ENOENT;
    }
    // SavePending returns at once while this flag is set, so a leftover found after an earlier
    // save would otherwise never be handled.
    m_NothingPending = false;
    Save();
    // Tried at every ping that would record: said once a spell.
    const std::string key = std::string(WRITE_RECORDING_FUNCTION) + " leftover";
    // Looks at the file again because Save returns SUCCESS whatever happened to the recording.
    if (!RegularFileAt(TempPath, size) || size == 0)
    {
        NoteSuccess(m_Factory, key);
        return true;
    }
    NoteFailure(m_Factory, key, EVENT_LEVEL_ERROR, EEXIST, WRITE_RECORDING_FUNCTION,
                "RECORDED_DATA_TEMP_FILE holds a recording that could not be saved, not recording");
    return false;
}

// Drops the text and reports success in any case; the outcome is told by the events, the status
// text and the published save result.
KoraEventCode_T CDataRecorder::Save()
{
    SavePending();
    return SUCCESS;
}

// Returns the outcome as text, empty when there was no recording to store. Works on the open
// recording or, without one, on a file an earlier run left at the temporary name. Recordings kept
// beside that file get another chance on the way out.
std::string CDataRecorder::SavePending()
{
    static const char* const FUNCTION = "CDataRecorder::Save()";
    if (m_NothingPending)
    {
        StoreKeptRecordings();
        return std::string();
    }
    const char* tempPath = RequireVariable(TEMP_FILE_VARIABLE, FUNCTION);
    if (tempPath == nullptr)
    {
        CloseFile(m_File, nullptr, nullptr);
        m_NothingPending = true;
        return std::string();
    }
    // Close first: every byte of the recording is in the file before it
    // moves, and the move never races our own lock.
    const bool recordingOpen = m_File != nullptr;
    CloseFile(m_File, nullptr, nullptr);
    off_t leftover = 0;
    // A recording open until now goes straight to the move. Only a leftover is measured and cut,
    // and the check that it exists comes first because there must be a file to measure.
    if (!recordingOpen && (!RegularFileAt(tempPath, leftover) || !KeepWholePingsOfLeftover(tempPath)))
    {
        // Nothing was recorded and no earlier run left a recording behind.
        m_NothingPending = true;
        StoreKeptRecordings();
        return std::string();
    }

    SetMode(RECORDER_MODE_NORMAL);
    const char* store = StorePath(FUNCTION);
    uint8_t result = CDatabaseSystemStatusDataMessage::RECORDING_SAVE_MOVED;
    const std::string text = MoveIntoStore(tempPath, store, result);
    SetStatusText(text + "\n" + ModeName(RECORDER_MODE_NORMAL));
    // The index is rewritten before the result is published, so whoever reacts to the result finds
    // the new recording listed.
    if (store != nullptr)
    {
        UpdateIndexFile();
    }
    PublishSaveResult(result);
    // Set even when the move failed, so a repeated Save does not report the same recording again;
    // SaveLeftover clears it when the next recording needs the name.
    m_NothingPending = true;
    // Comes last on purpose of order: a kept recording that is stored now replaces the status text
    // and the save result set above. The text returned still describes this recording.
    StoreKeptRecordings();
    return text;
}

// False tells the caller that there is nothing to store, as the leftover held no whole ping. True
// covers a whole file, one cut back and one that could not be measured or cut. With 10000 bytes of
// which whole pings end at 9400, the last 600 are cut off.
bool CDataRecorder::KeepWholePingsOfLeftover(const char* TempPath)
{
    static const char* const FUNCTION = "CDataRecorder::Save()";
    off_t length = 0;
    uint64_t whole = 0;
    if (!m_HasFamily || !RegularFileAt(TempPath, length) || !MeasureWholePings(TempPath, whole))
    {
        // Nothing to measure it by: stored as it is.
        return true;
    }
    const uint64_t size = static_cast<uint64_t>(length);
    const std::string leftover = "The recording left in " + std::string(TempPath);
    if (whole == 0)
    {
        const std::string reason =
            leftover + " holds no whole ping (" + std::to_string(static_cast<unsigned long long>(size)) + " bytes), removed";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, 0, FUNCTION, reason.c_str());
        FileFaults::Unlink(TempPath);
        return false;
    }
    if (whole >= size)
    {
        return true;
    }
    // A task that ended while it wrote a ping left part of it: the players
    // would stop there, and the store lists only whole recordings.
    // Cut through a descriptor of its own: never through a link, nor into
    // a file of several names.
    const FileIO::Opened_T opened = FileIO::Open(TempPath, O_WRONLY, 0, FileIO::KIND_REGULAR);
    const int cut = opened.Opened() ? FileFaults::Truncate(opened.m_Fd.Get(), static_cast<off_t>(whole)) : opened.m_Error;
    if (cut != 0)
    {
        const std::string reason = leftover + " could not be cut back to its last whole ping, stored as it is";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, cut, FUNCTION, reason.c_str());
        return true;
    }
    const std::string reason = leftover + " was cut back from " + std::to_string(static_cast<unsigned long long>(size)) +
                               " to " + std::to_string(static_cast<unsigned long long>(whole)) +
                               " bytes, the end of its last whole ping";
    m_Factory->SendEvent(EVENT_LEVEL_WARNING, 0, FUNCTION, reason.c_str());
    return true;
}

// Called at each save, and returns at once unless something may be waiting. The early returns for
// an unusable path or a failed listing leave m_KeptWaiting set, so the next save tries again.
void CDataRecorder::StoreKeptRecordings()
{
    if (!m_KeptWaiting)
    {
        return;
    }
    // An unset or refused variable is reported by the save that needs it.
    const char* tempPath = m_Factory->GetEnv(TEMP_FILE_VARIABLE);
    const char* store = m_Factory->GetEnv(STORE_VARIABLE);
    if (tempPath == nullptr || store == nullptr || DirectoryVariables::Refusal(store) != nullptr)
    {
        return;
    }
    const std::string keptDir = DirectoryOf(tempPath);
    struct stat keptInfo;
    struct stat storeInfo;
    if (::stat(keptDir.c_str(), &keptInfo) != 0 || ::stat(store, &storeInfo) != 0)
    {
        return;
    }
    // Device and inode are compared, not the paths, as one directory can be reached by differently
    // written names. Without this test stored recordings would be taken for kept ones.
    if (keptInfo.st_dev == storeInfo.st_dev && keptInfo.st_ino == storeInfo.st_ino)
    {
        // Beside the temporary file is the store itself: nothing is kept.
        m_KeptWaiting = false;
        return;
    }
    std::vector<RecordingIndexFile::ListingEntry_T> kept;
    if (RecordingIndexFile::ListMatching(keptDir, RecordingFormat::StoredFilePattern(m_ProductPrefix), kept) != 0)
    {
        return;
    }
    const std::string tempName = NameOf(tempPath);
    size_t waiting = 0;
    for (const RecordingIndexFile::ListingEntry_T& entry : kept)
    {
        // The temporary file may itself have a name that matches the pattern, and it may be the
        // recording in progress, so it is left alone.
        if (entry.m_Name == tempName)
        {
            continue;
        }
        // Counted before the try and taken off after a success, so leaving the loop early leaves
        // at least 1. If the first of three is stored and the second fails, the count goes 1, 0, 1
        // and m_KeptWaiting stays true, although the third was not reached.
        ++waiting;
        const std::string path = FileTreeOperations::JoinPath(keptDir, entry.m_Name);
        uint64_t available = 0;
        // A move within one file system needs no room; one across them
        // copies, and waits until the whole recording fits.
        const bool room = AvailableBytes(store, available) &&
                          (entry.m_Info.st_dev == storeInfo.st_dev ||
                           available >= static_cast<uint64_t>(entry.m_Info.st_size)) &&
                          (m_KeptFailedAtFree == NO_FAILED_MOVE || available > m_KeptFailedAtFree);
        if (!room)
        {
            break;
        }
        if (!StoreKeptRecording(path, entry.m_Name, store, tempPath))
        {
            // The next try needs strictly more free space than this, which saves repeating a long
            // copy that would fail the same way. A success resets the limit for the recordings
            // that follow.
            m_KeptFailedAtFree = available;
            break;
        }
        m_KeptFailedAtFree = NO_FAILED_MOVE;
        --waiting;
    }
    m_KeptWaiting = waiting > 0;
}

// False leaves the recording where it is and stops the caller's loop. On success the index, the
// status text and the save result are brought up to date as after a normal save, but the mode is
// left as it is.
bool CDataRecorder::StoreKeptRecording(const std::string& Path, const std::string& Name, const char* Store,
                                       const char* TempPath)
{
    static const char* const FUNCTION = "CDataRecorder::Save()";
    // Its own name where that is free, else the next free one.
    std::string fileName = Name;
    int moved = FileTreeOperations::MoveFileWhereNothingIs(Path.c_str(), FileTreeOperations::JoinPath(Store, Name).c_str());
    if (moved == EEXIST)
    {
        moved = MoveToFreeName(Path.c_str(), Store, TempPath, fileName);
    }
    // Still EEXIST after the search means that no numbered name is free; the recording stays where
    // it is without an event.
    if (moved == EEXIST)
    {
        return false;
    }
    const std::string destination = FileTreeOperations::JoinPath(Store, fileName);
    if (moved != SUCCESS)
    {
        const std::string reason = "Failed to move the recording kept as " + Path + " into the store, it stays there";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, moved, FUNCTION, reason.c_str());
        return false;
    }
    const std::string reason = "The recording kept as " + Path + " is stored as " + fileName;
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, 0, FUNCTION, reason.c_str());
    SetStatusText(StoredText(fileName, destination, false) + "\n" + ModeName(GetMode()));
    UpdateIndexFile();
    PublishSaveResult(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_MOVED);
    return true;
}

// Removes from the store what matches this product's name pattern, so other files there stay, as
// do the temporary file and recordings kept outside the store.
void CDataRecorder::DeleteAllRecordings()
{
    const char* store = StorePath("CDataRecorder::DeleteAllRecordings()");
    if (store == nullptr)
    {
        return;
    }
    const std::string pattern = RecordingFormat::StoredFilePattern(m_ProductPrefix);
    const KoraEventCode_T removed = m_Factory->RemoveFiles(store, pattern.c_str());
    if (removed != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, removed,
                             "CDataRecorder::DeleteAllRecordings() Failed to delete all recordings, ignoring error",
                             pattern.c_str());
    }
    // Done after a failed removal too, since some of the files may be gone and the index must not
    // go on listing them.
    UpdateIndexFile();
}

// Has to follow each change to the stored recordings; it is called at construction, after a save,
// after a kept recording is stored and after a deletion.
void CDataRecorder::UpdateIndexFile()
{
    static const char* const FUNCTION = "CDataRecorder::UpdateIndexFile()";
    const char* store = StorePath(FUNCTION);
    if (store == nullptr)
    {
        return;
    }
    const int error = RecordingIndexFile::Write(store, RecordingFormat::StoredFilePattern(m_ProductPrefix));
    // A missing store is reported by the save that needs it.
    if (error != 0 && error != ENOENT)
    {
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, error, FUNCTION, "Failed to write the index of the recordings");
    }
}

// Gives {0, 0} when the store is unset, refused or cannot be asked. f_bavail leaves out blocks
// reserved for the superuser, so these count as used: an empty store of 1000 blocks with 50
// reserved shows 5 percent.
RecordingStoreUsage_T CDataRecorder::GetStoreUsage()
{
    const RecordingStoreUsage_T none = {0, 0};
    const char* store = StorePath("CDataRecorder::GetStoreUsage()");
    struct statvfs info;
    if (store == nullptr || ::statvfs(store, &info) != 0)
    {
        return none;
    }
    return StoreUsageFromBlocks(info.f_blocks, info.f_bavail);
}

uint32_t CDataRecorder::GetUnitType()
{
    // The unit type of a recording is the product code the unit reports.
    return CDatabaseUnitInfoMessage::ProductCode(m_Factory);
}
