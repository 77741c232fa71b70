// The players of CDataRecorder: one recorded ping per call, from a chunk
// recording or a legacy ".bin" file, into the places the FPGA link fills
// (the two channels' metadata records, or the RX parameter cache).

#include "DataRecorder.h"

#include "ByteOrder.h"
#include "DatabaseVX100PingStatistics.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileRefusal.h"
#include "MetaDataBlockFields.h"
#include "Ruved4PingParameters.h"
#include "RxParameters.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char* const REC_FUNCTION = "CDataRecorder::Playback_RecFile()";
const char* const BIN_FUNCTION = "CDataRecorder::Playback_BinFile";
const char* const NO_SAMPLING_REASON = "A recorded ping without the sampling of its samples, nothing shown";
// A recording from outside: never through a link, never a FIFO or device.
const int PLAYBACK_FILE_FLAGS = O_RDONLY | O_NONBLOCK | OSS_REGULAR_FILE_ONLY;
const size_t LEGACY_WORD_SIZE = 4;
// A call that meets the end of its file starts it again once: a second end
// in the same call is a file without a whole ping.
const unsigned PASSES_AT_THE_END = 2;
// Pings a two-channel call passes over (none of their samples could be
// taken) before it gives up for this ping.
const unsigned PASSED_OVER_AT_MOST = 64;
// The coarsest spacing of samples a recording may claim (the deepest range
// over the fewest samples is some 3 m a sample).
const double MOST_METRES_PER_SAMPLE = 100.0;

// Arms one console line with the first ping parameters played after each
// opening of a VX370-family chunk file; one for the whole process.
std::atomic<bool> g_ParametersLineArmed{false};

// A path containing ".bin" anywhere is played with the legacy layout.
bool IsLegacyPath(const char* Path)
{
    return std::strstr(Path, ".bin") != nullptr;
}

// The 16 big-endian block values of a chunk 8 or a legacy statistics
// block: mean then peak of blocks 0 to 7.
void TakeBlockStatistics(CDatabaseVX100PingStatistics* Statistics, const uint8_t* Bytes, size_t Size)
{
    for (unsigned block = 0; Statistics != nullptr && block < CDatabaseVX100PingStatistics::BLOCK_COUNT; ++block)
    {
        uint16_t mean = 0;
        uint16_t peak = 0;
        ByteOrder::GetU16BE(Bytes, Size, 4 * block, mean);
        ByteOrder::GetU16BE(Bytes, Size, 4 * block + 2, peak);
        Statistics->GetBlocks()[block].Mean = static_cast<float>(mean);
        Statistics->GetBlocks()[block].Max = static_cast<float>(peak);
    }
}

// Each sample byte, as an unsigned value, becomes one float. Samples of the
// ping past those recorded are 0: a short recording never leaves the
// previous ping's tail to be processed as new samples.
template <typename METADATA>
void TakeSamples(METADATA& MetaData, const uint8_t* Bytes, size_t Count)
{
    float* raw = MetaData.GetRawPingDataPtr();
    const size_t ping = std::min<size_t>(MetaData.GetNumberOfSamples(), METADATA::MAX_SAMPLES);
    size_t i = 0;
    for (; i < Count && i < METADATA::MAX_SAMPLES; ++i)
    {
        raw[i] = static_cast<float>(Bytes[i]);
    }
    for (; i < ping; ++i)
    {
        raw[i] = 0.0f;
    }
}

bool IsSpacing(double Metres)
{
    return std::isfinite(Metres) && Metres > 0.0 && Metres <= MOST_METRES_PER_SAMPLE;
}

// The decimation or sub-sample rate of a recorded coefficient block.
void TakeRate(CDatabasePingMetaData& Record, const uint8_t* Bytes, size_t Size)
{
    Record.SetDecimationRate(MetaDataBlock::Get(Bytes, Size, CDatabasePingMetaData::Layout::DECIMATION_RATE));
}

void TakeRate(CDatabaseLumekoPingMetaData& Record, const uint8_t* Bytes, size_t Size)
{
    Record.SetSubSampleRate(MetaDataBlock::Get(Bytes, Size, CDatabaseLumekoPingMetaData::Layout::SUB_SAMPLE_RATE));
}

// How a recorded channel's samples were taken, from its coefficient block
// (chunk 7 or 9), into the channel's record: the range and spacing the
// ping is then measured, told and drawn at, in place of the range the
// settings calculation chose for playback. False, and the record left as
// it is, when the block holds no sampling that a ping could have had.
template <typename METADATA>
bool TakeSampling(METADATA& Record, const uint8_t* Bytes, size_t Size)
{
    typedef typename METADATA::Layout L;
    const double spacing_m = MetaDataBlock::Get(Bytes, Size, L::DISTANCE_PER_SAMPLE);
    const int32_t working_cm = MetaDataBlock::Get(Bytes, Size, L::WORKING_DEPTH);
    const int32_t requested_cm = MetaDataBlock::Get(Bytes, Size, L::REQUESTED_DEPTH);
    const uint32_t samples = MetaDataBlock::Get(Bytes, Size, L::NUMBER_OF_SAMPLES);
    const uint32_t start = MetaDataBlock::Get(Bytes, Size, L::START_SAMPLE);
    const uint32_t processed = MetaDataBlock::Get(Bytes, Size, L::NUMBER_OF_SAMPLES_TO_PROCESS);
    const uint32_t displayed = MetaDataBlock::Get(Bytes, Size, L::NUMBER_OF_SAMPLES_TO_DISPLAY);
    if (Size < METADATA::COEFFICIENT_BLOCK_SIZE || !IsSpacing(spacing_m) || working_cm <= 0 || requested_cm <= 0 ||
        samples > METADATA::MAX_SAMPLES || start > METADATA::MAX_SAMPLES || processed > METADATA::MAX_SAMPLES ||
        displayed == 0 || displayed > METADATA::MAX_SAMPLES)
    {
        return false;
    }
    Record.SetDistancePerSample(spacing_m);
    Record.SetWorkingDepth(working_cm);
    Record.SetRequestedDepth(requested_cm);
    Record.SetNumberOfSamples(samples);
    Record.SetStartSample(start);
    Record.SetNumberOfSamplesToProcess(processed);
    Record.SetNumberOfSamplesToDisplay(displayed);
    Record.SetSampleDelay(MetaDataBlock::Get(Bytes, Size, L::SAMPLE_DELAY));
    // The pulse the samples hold, in seconds and as the results tell it.
    Record.SetCurrentBurstLengthValueInSec(MetaDataBlock::Get(Bytes, Size, L::CURRENT_BURST_LENGTH_VALUE_IN_SEC));
    Record.SetCurrentBurstLengthAsPercent(MetaDataBlock::Get(Bytes, Size, L::CURRENT_BURST_LENGTH_AS_PERCENT));
    TakeRate(Record, Bytes, Size);
    return true;
}

// How a recorded VX370-family ping's samples were taken, from its receive
// settings (chunk 3), into the buffer the ping is processed from: its
// first sample, samples processed and received, spacing, pulse in samples
// and range. False, and the buffer left as it is, when they hold no
// sampling that a ping could have had.
bool TakeSampling(CDatabaseRxParamCache& Buffer, const uint8_t* Bytes, size_t Size)
{
    RxParameters_T recorded;
    if (!DecodeRxParameters(Bytes, Size, recorded))
    {
        return false;
    }
    const int64_t last = static_cast<int64_t>(recorded.SampleDelay) + recorded.SamplesToProcess;
    const int64_t most = CDatabaseRxParamCache::MAX_SAMPLES;
    if (!IsSpacing(recorded.DistancePerSample_m) || recorded.RequestedDepth_cm <= 0 || recorded.SampleDelay < 0 ||
        recorded.SamplesToProcess <= 0 || last > most || recorded.SamplesToReceive < 0 ||
        recorded.SamplesToReceive > most)
    {
        return false;
    }
    Buffer.SetRxParam1(recorded.SampleDelay);
    Buffer.SetRxParam2(recorded.SamplesToProcess);
    Buffer.SetRxParam12(recorded.DistancePerSample_m);
    Buffer.SetRxParam13(recorded.SamplesToReceive);
    Buffer.SetRxParam20(recorded.BurstLengthInSamples);
    Buffer.SetRxParam22(recorded.RequestedDepth_cm);
    return true;
}

// Samples of the ping in Buffer that its processing may read: those its
// receive settings ask for, and at least the processed span.
size_t PingSampleCount(const CDatabaseRxParamCache& Buffer)
{
    const int64_t toReceive = Buffer.GetRxParam13();
    const int64_t processed = static_cast<int64_t>(Buffer.GetRxParam1()) + Buffer.GetRxParam2();
    const int64_t count = std::max(toReceive, processed);
    return static_cast<size_t>(
        std::min<int64_t>(std::max<int64_t>(count, 0), static_cast<int64_t>(CDatabaseRxParamCache::MAX_SAMPLES)));
}

// Zeroes the ping's samples past the Copied bytes: a short recorded ping is
// delivered as what it holds, never with the previous ping's tail as new.
void ZeroPastCopied(CDatabaseRxParamCache& Buffer, size_t Copied)
{
    const size_t end = PingSampleCount(Buffer) * sizeof(uint16_t);
    if (Copied < end)
    {
        std::memset(reinterpret_cast<uint8_t*>(Buffer.GetRawPingDataPtr()) + Copied, 0, end - Copied);
    }
}

// The reasons of the legacy two-channel players, in the order of a block.
struct LegacyReasons_T
{
    const char* m_Channel;
    const char* m_ParametersSize;
    const char* m_Parameters;
    const char* m_CoefficientsSize;
    const char* m_Coefficients;
    const char* m_SamplesSize;
    const char* m_Samples;
    const char* m_StatisticsSize;
    const char* m_Statistics;
};

const LegacyReasons_T LUMEKO_LEGACY_REASONS = {
    "Failed to read Channel Number", "Failed to read size of ping params", "Failed to read ping params",
    "Failed to read size of TR coeffs", "Failed to read TR coeffs",    "Failed to read size of ping data",
    "Failed to read ping data",       "Failed to read size of stats data", "Failed to read stats data",
};

const LegacyReasons_T VX100_LEGACY_REASONS = {
    "Failed to read Channel Number", "Failed to read size of ping params", "Failed to read PingParameters",
    "Failed to read size of TR coeffs", "Failed to read TR coeffs",    "Failed to read size of Ping Data",
    "Failed to read Ping Data",       "Failed to read size of Stats Data", "Failed to read Stats Data",
};

}

int32_t CDataRecorder::GetRecordedRangeDepth(unsigned Index) const
{
    return Index < PLAYBACK_INDEX_COUNT ? m_RecordedRangeDepth[Index].load() : NO_RECORDED_DEPTH;
}

void CDataRecorder::SetRecordedRangeDepth(unsigned Index, int32_t Depth_cm)
{
    if (Index < PLAYBACK_INDEX_COUNT)
    {
        m_RecordedRangeDepth[Index].store(Depth_cm);
    }
}

const char* CDataRecorder::PlaybackPath(const char* Variable)
{
    const char* value = m_Factory->GetEnv(Variable);
    // Asked at every ping: said once a spell.
    const std::string reason = std::string(Variable) + " is not set, nothing played";
    const std::string key = "CDataRecorder::Playback() " + reason;
    if (value == nullptr)
    {
        NoteFailure(m_Factory, key, EVENT_LEVEL_WARNING, 0, "CDataRecorder::Playback()", reason.c_str());
    }
    else
    {
        NoteSuccess(m_Factory, key);
    }
    return value;
}

void CDataRecorder::ClosePlaybackFile()
{
    CloseFile(m_PlaybackFile, nullptr, nullptr);
}

KoraEventCode_T CDataRecorder::OpenPlaybackFile(IOSSFile*& Slot, const char* Path,
                                                RecordingFormat::RecordingFamily_T Family, bool ReadStart)
{
    Slot = m_Factory->CreateFile(Path, PLAYBACK_FILE_FLAGS, 0);
    EnterPlayback();
    if (Slot == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    // Opened again at every ping: a refusal is said once a spell.
    CRefusalSpell(m_Factory, "CDataRecorder::Playback()", "Playback file", FileIO::KIND_REGULAR)
        .Note(Path, Slot->GetErrorCode());
    return ReadStart ? ReadRecordingStart(Slot, Family) : SUCCESS;
}

KoraEventCode_T CDataRecorder::OpenTwoChannelPlayback(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                                      bool ReadStart)
{
    if (m_File != nullptr)
    {
        // The recording in progress goes into the store before the
        // playback file takes its place.
        Save();
    }
    return OpenPlaybackFile(m_PlaybackFile, Path, Family, ReadStart);
}

// ---- the two-channel families ----

KoraEventCode_T CDataRecorder::Playback(const char* Path, CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE])
{
    return PlayTwoChannel(Path, RecordingFormat::FAMILY_VX100, MetaData);
}

KoraEventCode_T CDataRecorder::Playback(const char* Path,
                                        CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE])
{
    return PlayTwoChannel(Path, RecordingFormat::FAMILY_LUMEKO, MetaData);
}

template <typename METADATA>
KoraEventCode_T CDataRecorder::PlayTwoChannel(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                              METADATA* const MetaData[CHANNEL_TABLE_SIZE])
{
    m_PlayedWithoutSampling.store(false);
    m_PlayedChannels = CHANNEL_SELECTION_NONE;
    if (Path == nullptr)
    {
        // Said by PlaybackPath.
        NoteUnplayable();
        return OSS_FILE_FAILURE;
    }
    if (!IsLegacyPath(Path))
    {
        return NotePlayed(PlayChunkPing(Path, Family, MetaData));
    }
    // A legacy record keeps no sampling of its pings that is known here: its
    // samples are read (the file goes on ping by ping) and never shown.
    KoraEventCode_T result = PlayLegacyPing(Path, Family, MetaData);
    if (result == SUCCESS)
    {
        result = NoteNoSampling(BIN_FUNCTION, "A legacy recording holds no sampling of its pings, nothing shown");
    }
    return NotePlayed(result);
}

KoraEventCode_T CDataRecorder::Playback_RecFile(const char* Path,
                                                CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE])
{
    return PlayChunkPing(Path, RecordingFormat::FAMILY_VX100, MetaData);
}

KoraEventCode_T CDataRecorder::Playback_RecFile(const char* Path,
                                                CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE])
{
    return PlayChunkPing(Path, RecordingFormat::FAMILY_LUMEKO, MetaData);
}

KoraEventCode_T CDataRecorder::Playback_BinFile(const char* Path,
                                                CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE])
{
    return PlayLegacyPing(Path, RecordingFormat::FAMILY_VX100, MetaData);
}

KoraEventCode_T CDataRecorder::Playback_BinFile(const char* Path,
                                                CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE])
{
    return PlayLegacyPing(Path, RecordingFormat::FAMILY_LUMEKO, MetaData);
}

template <typename METADATA>
KoraEventCode_T CDataRecorder::PlayTwoChannelChunk(const RecordedChunk_T& Chunk,
                                                   METADATA* const MetaData[CHANNEL_TABLE_SIZE], TwoChannelPing_T& Ping)
{
    // The reader refuses channels above 1; before any chunk 6 the channel
    // is 0.
    const unsigned channel = Chunk.m_Channel == NO_CHANNEL ? 0u : Chunk.m_Channel;
    METADATA* record = MetaData != nullptr && channel < CHANNEL_TABLE_SIZE ? MetaData[channel] : nullptr;
    if (record == nullptr)
    {
        return SUCCESS;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << channel);
    const Buffer_Bytes_T& bytes = *Chunk.m_Data;
    switch (Chunk.m_Header.m_Type)
    {
    case RECORDING_CHUNK_TIDERUN_COEFFICIENTS:
    case RECORDING_CHUNK_LUMEKO_COEFFICIENTS:
        // Each channel of a ping carries its own.
        Ping.m_Sampled = TakeSampling(*record, bytes.data(), bytes.size()) ? (Ping.m_Sampled | bit)
                                                                             : (Ping.m_Sampled & ~bit);
        return SUCCESS;
    case RECORDING_CHUNK_BLOCK_STATISTICS:
        if (record->GetActive())
        {
            TakeBlockStatistics(record->GetPingStatistics(), bytes.data(), bytes.size());
        }
        return SUCCESS;
    case RECORDING_CHUNK_SAMPLES_8:
        if (bytes.size() > METADATA::MAX_SAMPLES)
        {
            // Dropped: the channel still counts as complete, but holds no
            // ping of the recording. Its record keeps what it held, never
            // taken for a ping of zeros, which would pass into the
            // processing's histories and blank the pings after it.
            const std::string reason = "Samples of a recorded ping (" + std::to_string(bytes.size()) +
                                       " bytes) beyond the channel's " + std::to_string(METADATA::MAX_SAMPLES) +
                                       ", the channel passed over";
            NotePlaybackFailure(0, REC_FUNCTION, reason.c_str());
            return SUCCESS;
        }
        if ((Ping.m_Sampled & bit) == 0)
        {
            Ping.m_Unsampled = true;
            return SUCCESS;
        }
        TakeSamples(*record, bytes.data(), bytes.size());
        Ping.m_Played |= bit;
        return SUCCESS;
    default:
        return SUCCESS;
    }
}

template <typename METADATA>
KoraEventCode_T CDataRecorder::PlayChunkPing(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                             METADATA* const MetaData[CHANNEL_TABLE_SIZE])
{
    if (Path == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    m_PlaybackBytes.resize(RecordingFormat::ReadBufferSize(Family));
    unsigned passedOver = 0;
    for (unsigned pass = 0; pass < PASSES_AT_THE_END; ++pass)
    {
        const bool opening = m_PlaybackFile == nullptr;
        if (opening && OpenTwoChannelPlayback(Path, Family, true) != SUCCESS)
        {
            SayEndedWithoutPing(REC_FUNCTION);
            return OSS_FILE_FAILURE;
        }
        while (m_PlaybackFile != nullptr)
        {
            TwoChannelPing_T ping;
            Buffer_Bytes_T data(m_PlaybackBytes.data(), m_PlaybackBytes.size());
            const KoraEventCode_T result = ReadRecordedPing(
                m_PlaybackFile, Family, &data,
                [&](IOSSFile*&, const RecordedChunk_T& Chunk) { return PlayTwoChannelChunk(Chunk, MetaData, ping); });
            if (result != SUCCESS)
            {
                return result;
            }
            if (m_PlaybackFile == nullptr)
            {
                // The end of the file, part way or at a ping's start.
                break;
            }
            if (ping.m_Played != 0)
            {
                m_PlayedChannels = ping.m_Played;
                return SUCCESS;
            }
            if (ping.m_Unsampled)
            {
                return NoteNoSampling(REC_FUNCTION, NO_SAMPLING_REASON);
            }
            // A whole ping of which no samples could be taken: the next one
            // plays in its place.
            if (++passedOver >= PASSED_OVER_AT_MOST)
            {
                NotePlaybackFailure(0, REC_FUNCTION, "No recorded ping with samples to play, nothing played");
                return OSS_FILE_FAILURE;
            }
        }
        // The end of the file: a file just opened holds no ping to play.
        if (opening)
        {
            SayEndedWithoutPing(REC_FUNCTION);
            break;
        }
    }
    return OSS_FILE_FAILURE;
}

// ---- legacy reads ----

bool CDataRecorder::ReadUpTo(IOSSFile* File, uint8_t* Data, size_t Size, size_t& Got)
{
    Got = 0;
    while (File != nullptr && Got < Size)
    {
        Buffer_Bytes_T rest(Data + Got, Size - Got);
        if (!File->Read(&rest))
        {
            return false;
        }
        if (rest.size() == 0)
        {
            break;
        }
        Got += rest.size();
    }
    return File != nullptr;
}

bool CDataRecorder::ReadLegacy(IOSSFile*& File, uint8_t* Data, size_t Size, const char* Function,
                               const char* Reason)
{
    size_t got = 0;
    if (!ReadUpTo(File, Data, Size, got) || got != Size)
    {
        CloseFile(File, Function, Reason);
        return false;
    }
    return true;
}

bool CDataRecorder::ReadLegacyWord(IOSSFile*& File, uint32_t& Value, const char* Function, const char* Reason)
{
    uint8_t bytes[LEGACY_WORD_SIZE] = {};
    if (!ReadLegacy(File, bytes, sizeof(bytes), Function, Reason))
    {
        return false;
    }
    return ByteOrder::GetU32LE(bytes, sizeof(bytes), 0, Value);
}

bool CDataRecorder::DropLegacy(IOSSFile*& File, uint32_t Size, const char* Function, const char* Reason)
{
    uint8_t piece[256];
    uint32_t remaining = Size;
    while (remaining > 0)
    {
        const size_t step = remaining < sizeof(piece) ? remaining : sizeof(piece);
        if (!ReadLegacy(File, piece, step, Function, Reason))
        {
            return false;
        }
        remaining -= static_cast<uint32_t>(step);
    }
    return File != nullptr;
}

bool CDataRecorder::RefuseLegacySize(IOSSFile*& File, uint32_t Size, uint32_t Limit, const char* Function,
                                     const char* Reason)
{
    const std::string reason =
        std::string(Reason) + ": " + std::to_string(Size) + " bytes, more than " + std::to_string(Limit);
    CloseFile(File, Function, reason.c_str());
    return false;
}

template <typename METADATA>
KoraEventCode_T CDataRecorder::PlayLegacyPing(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                              METADATA* const MetaData[CHANNEL_TABLE_SIZE])
{
    if (Path == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    uint8_t word[LEGACY_WORD_SIZE] = {};
    size_t got = 0;
    for (unsigned pass = 0; pass < PASSES_AT_THE_END; ++pass)
    {
        const bool opening = m_PlaybackFile == nullptr;
        if (opening)
        {
            OpenTwoChannelPlayback(Path, Family, false);
            if (m_PlaybackFile == nullptr)
            {
                return OSS_FILE_FAILURE;
            }
        }
        if (!ReadUpTo(m_PlaybackFile, word, sizeof(word), got))
        {
            CloseFile(m_PlaybackFile, BIN_FUNCTION, "Failed to read numberOfChannelsBuffer");
            return OSS_FILE_FAILURE;
        }
        if (got != 0)
        {
            break;
        }
        // The end of the file: started again, unless it was just opened.
        CloseFile(m_PlaybackFile, nullptr, nullptr);
        if (opening)
        {
            SayEndedWithoutPing(BIN_FUNCTION);
            return OSS_FILE_FAILURE;
        }
    }
    if (got != sizeof(word))
    {
        CloseFile(m_PlaybackFile, BIN_FUNCTION, "Failed to read numberOfChannels size");
        return OSS_FILE_FAILURE;
    }
    uint32_t channelWord = 0;
    ByteOrder::GetU32LE(word, sizeof(word), 0, channelWord);
    const uint32_t blocks = channelWord & RecordingFormat::CHANNEL_COUNT_MASK;
    const bool statisticsFollow = (channelWord & RecordingFormat::STATISTICS_FOLLOW) != 0;
    if (blocks == 0)
    {
        // A record of no channel plays nothing; the next call reads on.
        NotePlaybackFailure(0, BIN_FUNCTION, "A record of no channel, nothing played");
        return OSS_FILE_FAILURE;
    }
    for (uint32_t block = 0; block < blocks; ++block)
    {
        if (!PlayLegacyChannel(Family, statisticsFollow, MetaData))
        {
            return OSS_FILE_FAILURE;
        }
    }
    return SUCCESS;
}

template <typename METADATA>
bool CDataRecorder::PlayLegacyChannel(RecordingFormat::RecordingFamily_T Family, bool StatisticsFollow,
                                      METADATA* const MetaData[CHANNEL_TABLE_SIZE])
{
    const LegacyReasons_T& reasons =
        Family == RecordingFormat::FAMILY_LUMEKO ? LUMEKO_LEGACY_REASONS : VX100_LEGACY_REASONS;
    IOSSFile*& file = m_PlaybackFile;
    uint32_t channel = 0;
    uint32_t size = 0;
    if (!ReadLegacyWord(file, channel, BIN_FUNCTION, reasons.m_Channel))
    {
        return false;
    }
    if (channel > RecordingFormat::HIGHEST_TWO_CHANNEL_VALUE)
    {
        CloseFile(file, BIN_FUNCTION, RecordingFormat::ClosingReason("bad pci ", channel, " > 1!").c_str());
        return false;
    }
    if (!ReadLegacyWord(file, size, BIN_FUNCTION, reasons.m_ParametersSize) ||
        !DropLegacy(file, size, BIN_FUNCTION, reasons.m_Parameters) ||
        !ReadLegacyWord(file, size, BIN_FUNCTION, reasons.m_CoefficientsSize) ||
        !DropLegacy(file, size, BIN_FUNCTION, reasons.m_Coefficients) ||
        !ReadLegacyWord(file, size, BIN_FUNCTION, reasons.m_SamplesSize))
    {
        return false;
    }
    if (size > METADATA::MAX_SAMPLES)
    {
        return RefuseLegacySize(file, size, METADATA::MAX_SAMPLES, BIN_FUNCTION, reasons.m_Samples);
    }
    uint8_t samples[METADATA::MAX_SAMPLES];
    if (!ReadLegacy(file, samples, size, BIN_FUNCTION, reasons.m_Samples))
    {
        return false;
    }
    METADATA* record = MetaData != nullptr ? MetaData[channel] : nullptr;
    if (record != nullptr)
    {
        TakeSamples(*record, samples, size);
    }
    if (!StatisticsFollow)
    {
        return true;
    }
    if (!ReadLegacyWord(file, size, BIN_FUNCTION, reasons.m_StatisticsSize))
    {
        return false;
    }
    if (size > LEGACY_STATISTICS_LIMIT)
    {
        return RefuseLegacySize(file, size, LEGACY_STATISTICS_LIMIT, BIN_FUNCTION, reasons.m_Statistics);
    }
    uint8_t statistics[LEGACY_STATISTICS_LIMIT];
    if (!ReadLegacy(file, statistics, size, BIN_FUNCTION, reasons.m_Statistics))
    {
        return false;
    }
    // Only the VX100 family keeps block statistics; a block shorter than
    // the 16 values holds none.
    if (Family == RecordingFormat::FAMILY_VX100 && record != nullptr && record->GetActive() &&
        size >= RecordingFormat::BLOCK_STATISTICS_DATA_SIZE)
    {
        TakeBlockStatistics(record->GetPingStatistics(), statistics, RecordingFormat::BLOCK_STATISTICS_DATA_SIZE);
    }
    return true;
}

// ---- the VX370/470/570 family ----

KoraEventCode_T CDataRecorder::PlaybackPing(CDatabaseRxParamCache* Buffer)
{
    m_PlayedWithoutSampling.store(false);
    const char* lowFrequencyPath = PlaybackPath(PLAYBACK_LF_VARIABLE);
    if (lowFrequencyPath == nullptr)
    {
        NoteUnplayable();
        return OSS_FILE_FAILURE;
    }
    return NotePlayed(IsLegacyPath(lowFrequencyPath) ? Playback_BinFile(Buffer) : Playback_RecFile(Buffer));
}

IOSSFile** CDataRecorder::SelectPlaybackSlot(CDatabaseRxParamCache* Buffer, bool ReadStart, unsigned& Index,
                                              bool& Opened)
{
    Opened = false;
    if (Buffer == nullptr)
    {
        return nullptr;
    }
    const uint8_t element = Buffer->GetRxParams().SelectedElement;
    Index = Buffer->GetPingConfigurationIndex();
    if (Index >= PLAYBACK_INDEX_COUNT)
    {
        return nullptr;
    }
    IOSSFile*& slot = m_PlaybackFiles[Index];
    if (m_PlaybackElements[Index] != element)
    {
        CloseFile(slot, nullptr, nullptr);
        m_PlaybackElements[Index] = element;
    }
    if (slot == nullptr)
    {
        const char* path = PlaybackPath(element == 0 ? PLAYBACK_LF_VARIABLE : PLAYBACK_HF_VARIABLE);
        if (path == nullptr)
        {
            return nullptr;
        }
        if (ReadStart)
        {
            g_ParametersLineArmed.store(true);
        }
        OpenPlaybackFile(slot, path, RecordingFormat::FAMILY_VX370, ReadStart);
        Opened = true;
        if (slot == nullptr)
        {
            SayEndedWithoutPing(ReadStart ? REC_FUNCTION : BIN_FUNCTION);
        }
    }
    return slot != nullptr ? &slot : nullptr;
}

KoraEventCode_T CDataRecorder::PlayVX370Chunk(IOSSFile*& File, const RecordedChunk_T& Chunk, unsigned Index,
                                              CDatabaseRxParamCache& Buffer, bool& Sampled, bool& Copied)
{
    const Buffer_Bytes_T& bytes = *Chunk.m_Data;
    switch (Chunk.m_Header.m_Type)
    {
    case RECORDING_CHUNK_PING_PARAMETERS:
    {
        uint8_t index = 0;
        ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::PCI, index);
        if (index != Index)
        {
            const std::string reason = "Ignoring PingParameters " + std::to_string(index) + " from file, looking for " +
                                       std::to_string(Index);
            CloseFile(File, REC_FUNCTION, reason.c_str());
            return OSS_FILE_FAILURE;
        }
        int32_t depth = 0;
        ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::RANGE_DEPTH, depth);
        SetRecordedRangeDepth(Index, depth);
        if (g_ParametersLineArmed.exchange(false))
        {
            uint8_t element = 0;
            uint8_t autoFrequency = 0;
            uint8_t autoRange = 0;
            uint8_t autoTvg = 0;
            uint8_t manualTvg = 0;
            ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::XDCR_E, element);
            ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::AUTO_FREQ, autoFrequency);
            ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::AUTO_RANGE, autoRange);
            ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::AUTO_TVG, autoTvg);
            ByteOrder::Get(bytes.data(), bytes.size(), PingParametersLayout::MANUAL_TVG, manualTvg);
            std::printf("PCI [%d] XdcrE [%d] AutoFreq [%d] AutoRange [%d] RangeDepth [%d] AutoTVG [%d] ManualTVG [%d] \n",
                        index, element, autoFrequency, autoRange, static_cast<int>(depth), autoTvg, manualTvg);
            std::fflush(stdout);
        }
        return SUCCESS;
    }
    case RECORDING_CHUNK_CHANNEL:
        // The reader refused values above 31.
        if (bytes.size() > 0 && bytes.data()[0] != Index)
        {
            const std::string reason = "Ignoring PingConfigurationIndex " + std::to_string(bytes.data()[0]) +
                                       " from file, looking for " + std::to_string(Index);
            CloseFile(File, REC_FUNCTION, reason.c_str());
            return OSS_FILE_FAILURE;
        }
        return SUCCESS;
    case RECORDING_CHUNK_RX_PARAMETERS:
        Sampled = TakeSampling(Buffer, bytes.data(), bytes.size());
        if (Sampled)
        {
            // The range the ping had, which the next settings take.
            SetRecordedRangeDepth(Index, Buffer.GetRxParam22());
        }
        return SUCCESS;
    case RECORDING_CHUNK_SAMPLES_16:
        // A chunk without samples copies nothing: the buffer keeps the last
        // ping's, which must not be taken for a new one; nor do samples
        // whose sampling the buffer does not hold.
        if (bytes.size() == 0 || !Sampled)
        {
            return SUCCESS;
        }
        // The read buffer is the raw area's size, so the samples fit.
        std::memcpy(Buffer.GetRawPingDataPtr(), bytes.data(), bytes.size());
        ZeroPastCopied(Buffer, bytes.size());
        Copied = true;
        return SUCCESS;
    default:
        return SUCCESS;
    }
}

KoraEventCode_T CDataRecorder::Playback_RecFile(CDatabaseRxParamCache* Buffer)
{
    m_PlaybackBytes.resize(RecordingFormat::ReadBufferSize(RecordingFormat::FAMILY_VX370));
    for (unsigned pass = 0; pass < PASSES_AT_THE_END; ++pass)
    {
        unsigned index = 0;
        bool opened = false;
        IOSSFile** slot = SelectPlaybackSlot(Buffer, true, index, opened);
        if (slot == nullptr)
        {
            return OSS_FILE_FAILURE;
        }
        Buffer_Bytes_T data(m_PlaybackBytes.data(), m_PlaybackBytes.size());
        bool sampled = false;
        bool copied = false;
        const KoraEventCode_T result =
            ReadRecordedPing(*slot, RecordingFormat::FAMILY_VX370, &data,
                             [&](IOSSFile*& File, const RecordedChunk_T& Chunk) {
                                 return PlayVX370Chunk(File, Chunk, index, *Buffer, sampled, copied);
                             });
        if (result != SUCCESS)
        {
            return result;
        }
        if (*slot != nullptr)
        {
            // A whole ping without samples leaves the buffer's older ones:
            // it must not be marked ready; nor one whose samples came
            // without their sampling.
            if (!copied && !sampled)
            {
                return NoteNoSampling(REC_FUNCTION, NO_SAMPLING_REASON);
            }
            return copied ? SUCCESS : OSS_FILE_FAILURE;
        }
        // The end of the file, part way or at a ping's start: the samples
        // copied are no whole ping. A file just opened holds none.
        if (opened)
        {
            SayEndedWithoutPing(REC_FUNCTION);
            break;
        }
    }
    return OSS_FILE_FAILURE;
}

KoraEventCode_T CDataRecorder::Playback_BinFile(CDatabaseRxParamCache* Buffer)
{
    unsigned index = 0;
    IOSSFile** slot = nullptr;
    uint32_t headerSize = 0;
    for (unsigned pass = 0; pass < PASSES_AT_THE_END; ++pass)
    {
        bool opened = false;
        slot = SelectPlaybackSlot(Buffer, false, index, opened);
        if (slot == nullptr)
        {
            return OSS_FILE_FAILURE;
        }
        uint8_t word[LEGACY_WORD_SIZE] = {};
        size_t got = 0;
        if (!ReadUpTo(*slot, word, sizeof(word), got) || (got != 0 && got != sizeof(word)))
        {
            CloseFile(*slot, BIN_FUNCTION, "Failed to read size of FileHeader");
            return OSS_FILE_FAILURE;
        }
        if (got == sizeof(word))
        {
            ByteOrder::GetU32LE(word, sizeof(word), 0, headerSize);
            break;
        }
        // The end of the file: started again, unless it was just opened.
        CloseFile(*slot, opened ? BIN_FUNCTION : nullptr, "Failed to read size of FileHeader");
        if (opened)
        {
            return OSS_FILE_FAILURE;
        }
    }
    if (*slot == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    IOSSFile*& file = *slot;
    if (headerSize > LEGACY_HEADER_LIMIT)
    {
        RefuseLegacySize(file, headerSize, LEGACY_HEADER_LIMIT, BIN_FUNCTION, "Failed to read FileHeader");
        return OSS_FILE_FAILURE;
    }
    uint8_t header[LEGACY_HEADER_LIMIT];
    if (!ReadLegacy(file, header, headerSize, BIN_FUNCTION, "Failed to read FileHeader"))
    {
        return OSS_FILE_FAILURE;
    }
    int32_t depth = NO_RECORDED_DEPTH;
    // A header too short to hold the range depth leaves the last one.
    if (ByteOrder::Get(header, headerSize, PingParametersLayout::RANGE_DEPTH, depth))
    {
        SetRecordedRangeDepth(index, depth);
    }
    uint32_t metaDataSize = 0;
    uint32_t sampleBytes = 0;
    uint32_t adcBytes = 0;
    if (!ReadLegacyWord(file, metaDataSize, BIN_FUNCTION, "Failed to read size of Rx Cache Meta Data") ||
        !DropLegacy(file, metaDataSize, BIN_FUNCTION, "Failed to read Rx Cache Meta Data") ||
        !ReadLegacyWord(file, sampleBytes, BIN_FUNCTION, "Failed to read size of PingData") ||
        !ReadLegacyWord(file, adcBytes, BIN_FUNCTION, "Failed to read number of ACD bytes"))
    {
        return OSS_FILE_FAILURE;
    }
    if (sampleBytes > RecordingFormat::VX370_READ_BUFFER_SIZE)
    {
        RefuseLegacySize(file, sampleBytes, static_cast<uint32_t>(RecordingFormat::VX370_READ_BUFFER_SIZE),
                         BIN_FUNCTION, "Failed to read PingData");
        return OSS_FILE_FAILURE;
    }
    if (!ReadLegacy(file, reinterpret_cast<uint8_t*>(Buffer->GetRawPingDataPtr()), sampleBytes, BIN_FUNCTION,
                    "Failed to read PingData") ||
        SkipData(file, adcBytes, BIN_FUNCTION, "Failed to skip ADC samples") != READ_WHOLE)
    {
        return OSS_FILE_FAILURE;
    }
    ZeroPastCopied(*Buffer, sampleBytes);
    // The record holds the ping's range, not its spacing: the buffer's
    // sampling is the ping's only where it was set up for that range (the
    // settings take it from the ping before, so not at a file's first ping
    // of another range, nor where a display's manual range is shorter).
    if (depth == NO_RECORDED_DEPTH)
    {
        return NoteNoSampling(BIN_FUNCTION, "A legacy ping whose header holds no range, nothing shown");
    }
    if (Buffer->GetRxParam22() != depth)
    {
        const std::string reason = "A legacy ping of a " + std::to_string(depth) +
                                   " cm range played into a ping set up for " +
                                   std::to_string(Buffer->GetRxParam22()) + " cm, nothing shown";
        return NoteNoSampling(BIN_FUNCTION, reason.c_str());
    }
    return SUCCESS;
}
