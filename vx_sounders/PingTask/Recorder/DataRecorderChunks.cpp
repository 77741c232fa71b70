// The chunk primitives of CDataRecorder and the reader steps that every
// chunk player takes: what a recording's reader requires of its bytes.

#include "DataRecorder.h"

#include "ByteOrder.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileFaults.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

const char* const READ_DATA_FUNCTION = "CDataRecorder::ReadData()";
const char* const READ_DATA_REASON = "Failed to read a chunk, closing playback file";
// WRITE_CHUNK_FUNCTION is both the function named in the event and the key of its failure spell.
// NoteFailure and NoteSuccess must be given the same text, or a spell begun under one key would
// not be ended under the other. The same holds for KEPT_SPELL.
const char* const WRITE_CHUNK_FUNCTION = "CDataRecorder::WriteChunk()";
const char* const WRITE_CHUNK_REASON = "Failed to write a chunk to recording, closing recording & try again";
const char* const GIVEN_UP_REASON =
    "Failed to write a chunk to recording, recording given up until recording is asked for again";
const char* const KEPT_SPELL = "CDataRecorder::WriteChunk() kept";
const char* const PLAYBACK_FUNCTION = "CDataRecorder::Playback_RecFile";
const char* const PLAYBACK_FUNCTION_CALL = "CDataRecorder::Playback_RecFile()";
const char* const ENDED_WITHOUT_PING_REASON = "The recording ends before a whole ping, nothing played";

// Set on a thread while it measures a recording left in the temporary
// file: what the reader refuses there marks the end of the whole pings and
// is no playback fault to warn of. Per thread, as a player of the VX370
// family may read on its worker meanwhile.
thread_local bool t_MeasuringLeftover = false;

// Holds t_MeasuringLeftover true for the length of a scope, so each way out of that scope clears
// it. The destructor sets false and does not restore an earlier value, so two of these must not be
// nested on one thread. Copying is barred because the death of a copy would clear the flag while
// the first is still in use.
class LeftoverMeasure_T
{
public:
    LeftoverMeasure_T() { t_MeasuringLeftover = true; }
    ~LeftoverMeasure_T() { t_MeasuringLeftover = false; }
    LeftoverMeasure_T(const LeftoverMeasure_T&) = delete;
    LeftoverMeasure_T& operator=(const LeftoverMeasure_T&) = delete;
};

// Puts the observed and expected figures at the end: ("type", 7, 5) gives "... chunk type, closing
// playback file o=7 e=5". NotePlaybackFailure drops the digits from its key, so mismatches that
// differ in their figures alone count as one kind.
std::string MismatchReason(const char* What, uint32_t Observed, uint32_t Expected)
{
    return std::string("Failed to read the correct chunk ") + What + ", closing playback file o=" +
           std::to_string(Observed) + " e=" + std::to_string(Expected);
}

}

const char* const CDataRecorder::PLAYBACK_SPELL = "CDataRecorder playback";
const char* const CDataRecorder::NOTHING_TO_PLAY_TEXT = "Playback: nothing to play";
const char* const CDataRecorder::NO_SAMPLING_TEXT = "Playback: sampling not recorded, nothing shown";

// The flag has to be set before the result reaches NotePlayed, which reads it to choose
// NO_SAMPLING_TEXT over NOTHING_TO_PLAY_TEXT. The failure code is returned so that a caller can
// pass it straight on as its own result.
KoraEventCode_T CDataRecorder::NoteNoSampling(const char* Function, const char* Reason)
{
    m_PlayedWithoutSampling.store(true);
    NotePlaybackFailure(0, Function, Reason);
    return OSS_FILE_FAILURE;
}

// Settles one attempt at playing and hands Result back unchanged. The said flag is cleared
// whatever the result, so the next attempt can report its own end. The two locks are taken one
// after the other, never nested. The status text is touched in playback mode alone, and the
// changed flag is raised just when the text really differs.
KoraEventCode_T CDataRecorder::NotePlayed(KoraEventCode_T Result)
{
    {
        std::lock_guard<std::mutex> lock(m_PlaybackFailureLock);
        m_PlaybackFailureSaid = false;
        // Success ends the spell of each failure kind noted so far; any other result leaves the
        // spells open. The kinds stay in the list afterwards, so one that comes back is found
        // there and takes no second place.
        for (size_t kind = 0; Result == SUCCESS && kind < m_PlaybackFailureKinds.size(); ++kind)
        {
            NoteSuccess(m_Factory, m_PlaybackFailureKinds[kind]);
        }
    }
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (m_Mode == RECORDER_MODE_PLAYBACK)
    {
        const char* text = Result == SUCCESS            ? ModeName(RECORDER_MODE_PLAYBACK)
                           : m_PlayedWithoutSampling.load() ? NO_SAMPLING_TEXT
                                                            : NOTHING_TO_PLAY_TEXT;
        if (m_StatusText != text)
        {
            m_StatusText = text;
            m_PlaybackStatusChanged.store(true);
        }
    }
    return Result;
}

// Warns of a playback failure under a key made of the function and the reason without its digits:
// "o=7 e=5" and "o=9 e=5" both become "o= e=". The key is stored before NoteFailure is called, so
// that a later NotePlayed(SUCCESS) can end the spell. Reason must not be null here, as the loop
// reads it at once.
void CDataRecorder::NotePlaybackFailure(int Code, const char* Function, const char* Reason)
{
    // Figures (sizes, indexes, offsets) differ from file to file; the
    // words say what failed.
    std::string key = std::string(PLAYBACK_SPELL) + " " + Function + " ";
    for (const char* c = Reason; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
        {
            key += *c;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_PlaybackFailureLock);
        m_PlaybackFailureSaid = true;
        if (std::find(m_PlaybackFailureKinds.begin(), m_PlaybackFailureKinds.end(), key) ==
            m_PlaybackFailureKinds.end())
        {
            // Keeps the list bounded by saving the last place for the plain PLAYBACK_SPELL. Were
            // the limit 4, three distinct keys would be stored; the next new one finds 3 + 1 >= 4,
            // becomes the plain spell and takes the fourth place. Later new kinds share that
            // entry, which the second search finds, so nothing more is added.
            if (m_PlaybackFailureKinds.size() + 1 >= PLAYBACK_FAILURE_KINDS)
            {
                key = PLAYBACK_SPELL;
            }
            if (std::find(m_PlaybackFailureKinds.begin(), m_PlaybackFailureKinds.end(), key) ==
                m_PlaybackFailureKinds.end())
            {
                m_PlaybackFailureKinds.push_back(key);
            }
        }
    }
    NoteFailure(m_Factory, key, EVENT_LEVEL_WARNING, Code, Function, Reason);
}

void CDataRecorder::NoteUnplayable()
{
    NotePlayed(OSS_FILE_FAILURE);
}

// Gives a reason for an attempt that ended without one, since a file that simply runs out is
// closed silently. Call it before NotePlayed, which clears the flag tested here.
void CDataRecorder::SayEndedWithoutPing(const char* Function)
{
    bool said = false;
    {
        // The lock is let go before NotePlaybackFailure is called, because that method takes the
        // same std::mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_PlaybackFailureLock);
        said = m_PlaybackFailureSaid;
    }
    if (!said)
    {
        NotePlaybackFailure(0, Function, ENDED_WITHOUT_PING_REASON);
    }
}

void CDataRecorder::EnterPlayback()
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    // A "nothing" text from an earlier attempt survives entering playback again, so repeated
    // attempts at an unplayable file do not flip the status back and forth. NotePlayed replaces it
    // once something plays. Coming from another mode, the ordinary mode text is set.
    const bool nothing = m_Mode == RECORDER_MODE_PLAYBACK &&
                         (m_StatusText == NOTHING_TO_PLAY_TEXT || m_StatusText == NO_SAMPLING_TEXT);
    m_Mode = RECORDER_MODE_PLAYBACK;
    if (!nothing)
    {
        m_StatusText = ModeName(RECORDER_MODE_PLAYBACK);
    }
}

// Deletes the file and nulls the caller's own pointer; the readers here take a null File as the
// sign that reading is over. A warning needs both Function and Reason, so passing null for them
// closes quietly. The error code is fetched before the delete, and a null File is accepted and
// reported with code 0.
void CDataRecorder::CloseFile(IOSSFile*& File, const char* Function, const char* Reason)
{
    if (Function != nullptr && Reason != nullptr && !t_MeasuringLeftover)
    {
        NotePlaybackFailure(File != nullptr ? File->GetErrorCode() : 0, Function, Reason);
    }
    delete File;
    File = nullptr;
}

// Returns 0 or an errno value, which EndFailedRecording uses to tell a lack of space from other
// errors. A missing file or a negative descriptor counts as EBADF and nothing is written.
int CDataRecorder::WriteWhole(const std::vector<uint8_t>& Bytes)
{
    // Not fsynced between pings: a power cut may take the pings written
    // since the last save, never a stored recording.
    int error = m_File != nullptr && m_File->GetFileDescriptor() >= 0 ? 0 : EBADF;
    if (error == 0)
    {
        RetryIO::Write(m_File->GetFileDescriptor(), Bytes.data(), Bytes.size(), RetryIO::AT_POSITION, error);
    }
    return error;
}

// Joins header and data in m_ChunkBytes and writes them with one call. After a failure
// EndFailedRecording has closed m_File, so further calls return false at the first test without
// another warning. m_WrittenBytes grows after a whole chunk alone. Empty data gives a chunk that
// is just its header.
bool CDataRecorder::WriteChunk(uint16_t Type, const Buffer_Bytes_T& Data)
{
    if (m_File == nullptr)
    {
        return false;
    }
    // The header is made from the data, so its size is always right.
    m_ChunkBytes.resize(RecordingFormat::CHUNK_HEADER_SIZE + Data.size());
    RecordingFormat::EncodeChunkHeader(Type, static_cast<uint32_t>(Data.size()), m_ChunkBytes.data());
    if (Data.size() > 0)
    {
        std::copy(Data.data(), Data.data() + Data.size(), m_ChunkBytes.begin() + RecordingFormat::CHUNK_HEADER_SIZE);
    }
    const int error = WriteWhole(m_ChunkBytes);
    if (error != 0)
    {
        EndFailedRecording(error);
        return false;
    }
    NoteSuccess(m_Factory, WRITE_CHUNK_FUNCTION);
    NoteSuccess(m_Factory, KEPT_SPELL);
    m_WrittenBytes += m_ChunkBytes.size();
    return true;
}

// Cuts the file back to the end of the last whole ping, then closes it. With 5000 bytes of whole
// pings and a failure at 5300, the file is cut to 5000 and kept for the next save; with 0 it is
// removed. The cut must come before AbandonRecording, which deletes m_File.
void CDataRecorder::EndFailedRecording(int Code)
{
    const uint64_t keep = m_WholePingBytes;
    if (m_File != nullptr && m_File->Ftruncate(static_cast<long>(keep)) != 0)
    {
        // Closed as it is: the reader ends at a chunk cut short.
    }
    // A new recording would meet the same limit or full disk at once.
    const bool givenUp = Code == EFBIG || Code == ENOSPC || Code == EDQUOT;
    // Once set for want of space, the flag is not cleared here by a later failure of another sort.
    m_StoppedForSpace = m_StoppedForSpace || givenUp;
    AbandonRecording(Code, givenUp);
    if (keep == 0)
    {
        // Nothing whole was recorded: nothing is lost.
        FileFaults::Unlink(m_TempPath.c_str());
        return;
    }
    const std::string reason = "The recording's " + std::to_string(static_cast<unsigned long long>(keep)) +
                               " bytes of whole pings are kept in " + m_TempPath + " for the next save";
    // Once a spell of recordings that fail alike.
    NoteFailure(m_Factory, KEPT_SPELL, EVENT_LEVEL_WARNING, 0, WRITE_CHUNK_FUNCTION, reason.c_str());
}

void CDataRecorder::AbandonRecording(int Code, bool GivenUp)
{
    NoteFailure(m_Factory, WRITE_CHUNK_FUNCTION, EVENT_LEVEL_WARNING, Code, WRITE_CHUNK_FUNCTION,
                GivenUp ? GIVEN_UP_REASON : WRITE_CHUNK_REASON);
    // Closed without a reason: CloseFile would report it as a playback failure, and the recording
    // failure has just been noted.
    CloseFile(m_File, nullptr, nullptr);
}

// Reads until Size bytes have arrived, since one Read may bring fewer. For 12 bytes, a first Read
// of 5 leaves rest to cover Data + 5 with 7 to go. READ_WHOLE leaves the file open; after
// READ_FAILED or READ_ENDED it is closed and File is null. Size 0 on an open file is READ_WHOLE
// without a read, and a null File gives READ_ENDED.
CDataRecorder::ReadOutcome_T CDataRecorder::ReadExact(IOSSFile*& File, uint8_t* Data, size_t Size)
{
    size_t done = 0;
    while (File != nullptr && done < Size)
    {
        Buffer_Bytes_T rest(Data + done, Size - done);
        if (!File->Read(&rest))
        {
            CloseFile(File, READ_DATA_FUNCTION, READ_DATA_REASON);
            return READ_FAILED;
        }
        if (rest.size() == 0)
        {
            // The end of the file, at once or part way: nothing of a
            // partial chunk is used.
            CloseFile(File, nullptr, nullptr);
            return READ_ENDED;
        }
        done += rest.size();
    }
    return File != nullptr ? READ_WHOLE : READ_ENDED;
}

// With null Data nothing is read and the file does not move; the answer is just whether it is
// open.
bool CDataRecorder::ReadData(IOSSFile*& File, Buffer_Bytes_T* Data)
{
    if (Data == nullptr)
    {
        return File != nullptr;
    }
    return ReadExact(File, Data->data(), Data->size()) == READ_WHOLE;
}

// Header is changed only when all its bytes were read; otherwise it keeps what the caller put
// there.
CDataRecorder::ReadOutcome_T CDataRecorder::ReadHeader(IOSSFile*& File, RecordingChunkHeader_T& Header)
{
    uint8_t bytes[RecordingFormat::CHUNK_HEADER_SIZE] = {};
    const ReadOutcome_T outcome = ReadExact(File, bytes, sizeof(bytes));
    if (outcome == READ_WHOLE)
    {
        Header = RecordingFormat::DecodeChunkHeader(bytes);
    }
    return outcome;
}

// A chunk's size counts its own header. Callers subtract CHUNK_HEADER_SIZE from it as unsigned
// numbers, so a size one too small would turn into 4294967295 data bytes without this check.
bool CDataRecorder::CheckChunkSize(IOSSFile*& File, const RecordingChunkHeader_T& Header, const char* Function)
{
    if (Header.m_Size < RecordingFormat::CHUNK_HEADER_SIZE)
    {
        CloseFile(File, Function,
                  MismatchReason("amount", Header.m_Size, RecordingFormat::CHUNK_HEADER_SIZE).c_str());
        return false;
    }
    return true;
}

bool CDataRecorder::CheckChunkType(IOSSFile*& File, const RecordingChunkHeader_T& Header, uint16_t ExpectedType,
                                   const char* Function)
{
    if (Header.m_Type != ExpectedType)
    {
        CloseFile(File, Function, MismatchReason("type", Header.m_Type, ExpectedType).c_str());
        return false;
    }
    return true;
}

// A Count of 3000000000 takes a step of 2147483647 and then one of 852516353. READ_WHOLE means the
// seeks succeeded, not that the skipped bytes exist. A Count of 0 does not seek at all.
CDataRecorder::ReadOutcome_T CDataRecorder::SkipData(IOSSFile*& File, uint32_t Count, const char* Function,
                                                     const char* Reason)
{
    // Seek offsets are int: a large skip goes in steps. Seeking past the
    // end is allowed; the next read then meets the end of the file.
    uint32_t remaining = Count;
    while (File != nullptr && remaining > 0)
    {
        const uint32_t step = remaining > static_cast<uint32_t>(INT_MAX) ? static_cast<uint32_t>(INT_MAX) : remaining;
        if (!File->Lseek(static_cast<int>(step), SEEK_CUR))
        {
            CloseFile(File, Function != nullptr ? Function : READ_DATA_FUNCTION,
                      Reason != nullptr ? Reason : READ_DATA_REASON);
            return READ_FAILED;
        }
        remaining -= step;
    }
    return File != nullptr ? READ_WHOLE : READ_ENDED;
}

// Reads a chunk whose type and exact size are known beforehand. Expected.m_Size must include the
// header, as the subtraction below has no lower bound of its own. If Data is null or too small,
// true means that the chunk was passed over and Data holds none of it.
bool CDataRecorder::ReadChunk(IOSSFile*& File, const RecordingChunkHeader_T& Expected, Buffer_Bytes_T* Data)
{
    static const char* const FUNCTION = "CDataRecorder::ReadChunk()";
    RecordingChunkHeader_T header = {0, 0};
    if (ReadHeader(File, header) != READ_WHOLE || !CheckChunkType(File, header, Expected.m_Type, FUNCTION))
    {
        return false;
    }
    if (header.m_Size != Expected.m_Size)
    {
        CloseFile(File, FUNCTION, MismatchReason("amount", header.m_Size, Expected.m_Size).c_str());
        return false;
    }
    const size_t dataSize = header.m_Size - RecordingFormat::CHUNK_HEADER_SIZE;
    if (Data == nullptr || Data->capacity() < dataSize)
    {
        // The caller's room is its own fault, never the file's: skip.
        return SkipData(File, static_cast<uint32_t>(dataSize)) == READ_WHOLE;
    }
    Data->size(dataSize);
    return ReadData(File, Data);
}

// Unlike ReadChunk, this fixes the type but accepts any size from the bare header upwards, for
// chunks whose content is not needed.
bool CDataRecorder::SkipChunk(IOSSFile*& File, uint16_t ExpectedType)
{
    static const char* const FUNCTION = "CDataRecorder::ReadChunkAndData()";
    RecordingChunkHeader_T header = {0, 0};
    if (ReadHeader(File, header) != READ_WHOLE || !CheckChunkType(File, header, ExpectedType, FUNCTION) ||
        !CheckChunkSize(File, header, FUNCTION))
    {
        return false;
    }
    return SkipData(File, header.m_Size - static_cast<uint32_t>(RecordingFormat::CHUNK_HEADER_SIZE)) == READ_WHOLE;
}

// Reads the data that belongs to a header already taken from the file. Null Data skips it, leaving
// the file at the next header. Here, unlike in ReadChunk, a buffer that is too small closes the
// file with a reason.
CDataRecorder::ReadOutcome_T CDataRecorder::ReadChunkData(IOSSFile*& File, const RecordingChunkHeader_T& Header,
                                                          Buffer_Bytes_T* Data, const char* Function)
{
    if (!CheckChunkSize(File, Header, Function))
    {
        return READ_FAILED;
    }
    const uint32_t dataSize = Header.m_Size - static_cast<uint32_t>(RecordingFormat::CHUNK_HEADER_SIZE);
    if (Data == nullptr)
    {
        return SkipData(File, dataSize);
    }
    if (Data->capacity() < dataSize)
    {
        const std::string reason = "Buffer too small (" + std::to_string(Data->capacity()) + ") to read Chunk (" +
                                   std::to_string(dataSize) + "), closing playback file";
        CloseFile(File, Function, reason.c_str());
        return READ_FAILED;
    }
    Data->size(dataSize);
    return ReadExact(File, Data->data(), Data->size());
}

// Takes the next chunk of whatever type and keeps the end of the file apart from a failure.
// ReadRecordedPing needs that difference; ReadChunkHeaderData folds both into false.
CDataRecorder::ReadOutcome_T CDataRecorder::ReadNextChunk(IOSSFile*& File, RecordingChunkHeader_T& Header,
                                                          Buffer_Bytes_T* Data)
{
    const ReadOutcome_T outcome = ReadHeader(File, Header);
    if (outcome != READ_WHOLE)
    {
        return outcome;
    }
    return ReadChunkData(File, Header, Data, "CDataRecorder::ReadChunkHeaderData()");
}

bool CDataRecorder::ReadChunkHeaderData(IOSSFile*& File, RecordingChunkHeader_T& Header, Buffer_Bytes_T* Data)
{
    return ReadNextChunk(File, Header, Data) == READ_WHOLE;
}

bool CDataRecorder::ReadChunkAndData(IOSSFile*& File, RecordingChunkHeader_T& Header, Buffer_Bytes_T* Data)
{
    static const char* const FUNCTION = "CDataRecorder::ReadChunkAndData()";
    // Header serves both ways: its type on entry is the one required, and ReadHeader overwrites
    // it, so it has to be saved first.
    const uint16_t expectedType = Header.m_Type;
    return ReadHeader(File, Header) == READ_WHOLE && CheckChunkType(File, Header, expectedType, FUNCTION) &&
           ReadChunkData(File, Header, Data, FUNCTION) == READ_WHOLE;
}

// Steps over the three chunks that open a recording, in their fixed order, leaving the file at the
// first ping. The results of the single steps need no checking, because each failure closes File
// and the tests for null stop the rest. A file that ends in here also gives OSS_FILE_FAILURE,
// though with no warning.
KoraEventCode_T CDataRecorder::ReadRecordingStart(IOSSFile*& File, RecordingFormat::RecordingFamily_T Family)
{
    uint8_t fileHeader[RecordingFormat::FILE_HEADER_DATA_SIZE] = {};
    Buffer_Bytes_T data(fileHeader, sizeof(fileHeader));
    const RecordingChunkHeader_T expected = {RecordingFormat::FixedChunkSize(RECORDING_CHUNK_FILE_HEADER),
                                             RECORDING_CHUNK_FILE_HEADER};
    if (ReadChunk(File, expected, &data))
    {
        uint8_t version = 0;
        uint32_t unitType = 0;
        // The version is byte 0 and the unit type the four bytes after it, lowest first: 05 01 00
        // 00 reads as 261.
        ByteOrder::GetU8(fileHeader, sizeof(fileHeader), 0, version);
        ByteOrder::GetU32LE(fileHeader, sizeof(fileHeader), 1, unitType);
        if (version != RecordingFormat::FORMAT_VERSION)
        {
            CloseFile(File, PLAYBACK_FUNCTION, "Wrong chunk version");
        }
        else
        {
            const uint32_t ownType = GetUnitType();
            if (unitType != ownType)
            {
                // Another unit's recording still plays.
                std::printf("%d Unit type %u should be %u\n", RecordingFormat::ReaderNumber(Family),
                            static_cast<unsigned>(unitType), static_cast<unsigned>(ownType));
                std::fflush(stdout);
            }
        }
    }
    if (File != nullptr)
    {
        SkipChunk(File, RECORDING_CHUNK_SYSTEM_SETTINGS);
    }
    if (File != nullptr)
    {
        SkipChunk(File, RECORDING_CHUNK_HEARTBEAT);
    }
    return File != nullptr ? SUCCESS : OSS_FILE_FAILURE;
}

// Checks a chunk the family uses and updates what later chunks of the ping depend on: the channel
// count, the current channel and whether statistics follow. These live in Chunk and Count between
// calls, so chunks must be passed in file order. A refusal closes the file before it returns.
KoraEventCode_T CDataRecorder::TakeUsedChunk(IOSSFile*& File, RecordingFormat::RecordingFamily_T Family,
                                             RecordedChunk_T& Chunk, uint32_t& Count, bool& CompletesChannel)
{
    const uint16_t type = Chunk.m_Header.m_Type;
    const Buffer_Bytes_T& data = *Chunk.m_Data;
    CompletesChannel = false;
    const uint32_t fixedSize = RecordingFormat::FixedChunkSize(type);
    // A fixed size of 0 stands for a type whose size may vary, so it is not compared.
    if (fixedSize != 0 && Chunk.m_Header.m_Size != fixedSize)
    {
        CloseFile(File, PLAYBACK_FUNCTION_CALL, MismatchReason("amount", Chunk.m_Header.m_Size, fixedSize).c_str());
        return OSS_FILE_FAILURE;
    }
    if (type == RECORDING_CHUNK_SAMPLES_16 && data.size() % 2 != 0)
    {
        // Two bytes a sample: an odd amount is no whole ping.
        CloseFile(File, PLAYBACK_FUNCTION_CALL,
                  MismatchReason("amount", Chunk.m_Header.m_Size, Chunk.m_Header.m_Size - 1).c_str());
        return OSS_FILE_FAILURE;
    }
    switch (type)
    {
    case RECORDING_CHUNK_CHANNEL_COUNT:
    {
        uint32_t word = 0;
        ByteOrder::GetU32LE(data.data(), data.size(), 0, word);
        const uint32_t channels = word & RecordingFormat::CHANNEL_COUNT_MASK;
        // One word carries both the count and the statistics flag. The flag is taken even where
        // the VX370 family keeps its earlier count. A count of 0 is accepted and ends the ping
        // right after this chunk, since the loop in ReadRecordedPing then has nothing left to
        // complete.
        Chunk.m_StatisticsFollow = (word & RecordingFormat::STATISTICS_FOLLOW) != 0;
        if (channels <= RecordingFormat::HIGHEST_CHANNEL_VALUE)
        {
            Count = channels;
        }
        else if (Family != RecordingFormat::FAMILY_VX370)
        {
            // The VX370 family's reader keeps its count instead.
            CloseFile(File, PLAYBACK_FUNCTION_CALL, RecordingFormat::ClosingReason("bad data ", channels, " > 31!").c_str());
            return OSS_FILE_FAILURE;
        }
        break;
    }
    case RECORDING_CHUNK_CHANNEL:
    {
        uint8_t value = 0;
        ByteOrder::GetU8(data.data(), data.size(), 0, value);
        if (value > RecordingFormat::HIGHEST_CHANNEL_VALUE)
        {
            CloseFile(File, PLAYBACK_FUNCTION_CALL, RecordingFormat::ClosingReason("bad pci ", value, " > 31!").c_str());
            return OSS_FILE_FAILURE;
        }
        if (Family != RecordingFormat::FAMILY_VX370 && value > RecordingFormat::HIGHEST_TWO_CHANNEL_VALUE)
        {
            // The two-channel families have channels 0 and 1 only.
            CloseFile(File, PLAYBACK_FUNCTION_CALL, RecordingFormat::ClosingReason("bad pci ", value, " > 1!").c_str());
            return OSS_FILE_FAILURE;
        }
        Chunk.m_Channel = value;
        break;
    }
    case RECORDING_CHUNK_BLOCK_STATISTICS:
        // Exactly one kind of chunk may complete a channel, or it would be counted twice. With the
        // flag set, two channels end at the second statistics chunk; without it, at the second
        // samples chunk, of either width.
        CompletesChannel = Chunk.m_StatisticsFollow;
        break;
    case RECORDING_CHUNK_SAMPLES_8:
    case RECORDING_CHUNK_SAMPLES_16:
        CompletesChannel = !Chunk.m_StatisticsFollow;
        break;
    default:
        break;
    }
    return SUCCESS;
}

// Reads chunks until as many channels are complete as the ping announces. SUCCESS alone does not
// mean a whole ping: if the file ends part way, the result is SUCCESS with File null, so callers
// must test both. Visit may be empty; its failure stops the ping at once. Null Data fails before
// any read and leaves File open.
KoraEventCode_T CDataRecorder::ReadRecordedPing(IOSSFile*& File, RecordingFormat::RecordingFamily_T Family,
                                                Buffer_Bytes_T* Data, const ChunkVisitor_T& Visit)
{
    uint32_t count = RecordingFormat::InitialChannelCount(Family);
    uint32_t completed = 0;
    // Fresh for each ping: until a channel chunk arrives the channel is NO_CHANNEL, and without a
    // count chunk no statistics are expected and the family's initial count holds.
    RecordedChunk_T chunk = {{0, 0}, Data, NO_CHANNEL, false};
    while (File != nullptr && completed < count)
    {
        const ReadOutcome_T outcome = Data != nullptr ? ReadNextChunk(File, chunk.m_Header, Data) : READ_FAILED;
        if (outcome != READ_WHOLE)
        {
            return outcome == READ_FAILED ? OSS_FILE_FAILURE : SUCCESS;
        }
        const uint16_t type = chunk.m_Header.m_Type;
        switch (RecordingFormat::ClassifyChunk(Family, type))
        {
        case RecordingFormat::CHUNK_WRONG:
            CloseFile(File, PLAYBACK_FUNCTION, RecordingFormat::ClosingReason("wrong Chunk Type ", type, "").c_str());
            return OSS_FILE_FAILURE;
        case RecordingFormat::CHUNK_UNKNOWN:
            CloseFile(File, PLAYBACK_FUNCTION_CALL, RecordingFormat::ClosingReason("Unknown Chunk Type ", type, "").c_str());
            return OSS_FILE_FAILURE;
        case RecordingFormat::CHUNK_IGNORED:
            // Goes on with the while loop, not the switch. The chunk's data has already been read,
            // so the file stands at the next header.
            continue;
        case RecordingFormat::CHUNK_USED:
            break;
        }
        bool completesChannel = false;
        KoraEventCode_T result = TakeUsedChunk(File, Family, chunk, count, completesChannel);
        if (result == SUCCESS && Visit)
        {
            // Called after TakeUsedChunk, so the visitor sees a checked chunk with its channel and
            // flag up to date. It is given File by reference and may close it, which ends the
            // loop.
            result = Visit(File, chunk);
        }
        if (result != SUCCESS)
        {
            return result;
        }
        if (completesChannel)
        {
            ++completed;
        }
    }
    return SUCCESS;
}

// Finds the offset at which the last whole ping ends. If pings end at 1400 and 2400 and the file
// stops at 3000, Length is 2400. False means the file could not be opened; a readable file without
// a whole ping gives true and a Length of 0.
bool CDataRecorder::MeasureWholePings(const char* Path, uint64_t& Length)
{
    Length = 0;
    // O_NONBLOCK keeps the open from waiting for a writer should the path name a FIFO.
    IOSSFile* file = m_Factory->CreateFile(Path, O_RDONLY | O_NONBLOCK | OSS_REGULAR_FILE_ONLY, 0);
    if (file == nullptr || file->GetErrorCode() != 0)
    {
        CloseFile(file, nullptr, nullptr);
        return false;
    }
    // Lives to the end of the function, so the closes below stay silent on this thread.
    const LeftoverMeasure_T measuring;
    std::vector<uint8_t> bytes(RecordingFormat::ReadBufferSize(m_Family));
    if (ReadRecordingStart(file, m_Family) == SUCCESS)
    {
        // A ping read whole with the file still open ends where the file's
        // position now is; the end of the file part way through a ping, or
        // a chunk the reader refuses, closes it.
        while (file != nullptr)
        {
            Buffer_Bytes_T data(bytes.data(), bytes.size());
            if (ReadRecordedPing(file, m_Family, &data, ChunkVisitor_T()) != SUCCESS || file == nullptr)
            {
                break;
            }
            // Asks the descriptor itself for its position. This is the end of the ping only as
            // long as the file's Read takes no bytes beyond those asked for.
            const off_t at = ::lseek(file->GetFileDescriptor(), 0, SEEK_CUR);
            if (at < 0)
            {
                break;
            }
            Length = static_cast<uint64_t>(at);
        }
    }
    CloseFile(file, nullptr, nullptr);
    return true;
}
