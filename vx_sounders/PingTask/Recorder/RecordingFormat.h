#ifndef RECORDING_FORMAT_H
#define RECORDING_FORMAT_H

// What lies on disk in a raw ping data recording: a sequence of chunks, each
// a 6-byte header (uint32 size including the header, uint16 type, both
// little-endian) and its data, packed, with no file header, trailer or sum.
// Also the names of stored recordings.

#include "SounderInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum RecordingChunkType_T : uint16_t
{
    RECORDING_CHUNK_FILE_HEADER = 1,         // uint8 format version, uint32 unit type
    RECORDING_CHUNK_PING_PARAMETERS = 2,     // Ruved4PingParameters_T, 78 bytes
    RECORDING_CHUNK_RX_PARAMETERS = 3,       // RxParameters_T, 59 bytes
    RECORDING_CHUNK_CHANNEL_COUNT = 5,       // uint32: bits 0-30 channels, bit 31 statistics follow
    RECORDING_CHUNK_CHANNEL = 6,             // uint8 channel, or ping configuration index
    RECORDING_CHUNK_TIDERUN_COEFFICIENTS = 7,
    RECORDING_CHUNK_BLOCK_STATISTICS = 8,    // 16 big-endian uint16: mean, peak of blocks 0..7
    RECORDING_CHUNK_LUMEKO_COEFFICIENTS = 9,
    RECORDING_CHUNK_SAMPLES_8 = 10,          // one byte a sample
    RECORDING_CHUNK_SYSTEM_SETTINGS = 11,    // SystemSettings image
    RECORDING_CHUNK_HEARTBEAT = 12,          // Heartbeat image
    RECORDING_CHUNK_SAMPLES_16 = 13,         // two bytes a sample, as received
    RECORDING_CHUNK_MASTER_BOTTOM = 14       // MasterBottomRecord image
};

// Types 15 and above are unknown to every reader.
constexpr uint16_t RECORDING_CHUNK_TYPE_LIMIT = 15;

struct RecordingChunkHeader_T
{
    uint32_t m_Size;  // bytes, header included
    uint16_t m_Type;  // a RecordingChunkType_T, or what a file holds
};

namespace RecordingFormat
{

constexpr size_t CHUNK_HEADER_SIZE = 6;
constexpr uint8_t FORMAT_VERSION = 1;
constexpr size_t FILE_HEADER_DATA_SIZE = 5;
constexpr uint32_t CHANNEL_COUNT_MASK = 0x7FFFFFFFu;
constexpr uint32_t STATISTICS_FOLLOW = 0x80000000u;  // chunk 5: every channel ends with a chunk 8
constexpr size_t BLOCK_STATISTICS_VALUES = 16;
constexpr size_t BLOCK_STATISTICS_DATA_SIZE = 2 * BLOCK_STATISTICS_VALUES;
// Chunk 5 counts and chunk 6 values above this are refused by the readers.
constexpr uint32_t HIGHEST_CHANNEL_VALUE = 31;
// Chunk 6 values above this name no channel of the VX100 and Lumeko families.
constexpr uint32_t HIGHEST_TWO_CHANNEL_VALUE = 1;

// The chunk size of a type whose data have one fixed size; 0 for the
// sample chunks (10, 13) and for types that are never written.
uint32_t FixedChunkSize(uint16_t Type);

// The 6 header bytes of a chunk of Type carrying DataSize bytes.
void EncodeChunkHeader(uint16_t Type, uint32_t DataSize, uint8_t* Bytes);
RecordingChunkHeader_T DecodeChunkHeader(const uint8_t* Bytes);

// A reader's reason for closing a file: What, Value in decimal, After,
// ", closing playback file".
std::string ClosingReason(const char* What, uint32_t Value, const char* After);

// The three families that record, each with its own chunk set and reader.
enum RecordingFamily_T
{
    FAMILY_VX100,   // VX100, VX200, Skelda, Skelda7, the Jn displays
    FAMILY_LUMEKO,  // Lumeko, Ploven, the Hx displays
    FAMILY_VX370    // VX370, VX470, VX570
};
constexpr unsigned FAMILY_COUNT = 3;

// What a family's reader does with a chunk type inside a ping.
enum ChunkUse_T
{
    CHUNK_USED,
    CHUNK_IGNORED,
    CHUNK_WRONG,   // another family's chunk or one that only starts a file
    CHUNK_UNKNOWN  // 15 and above
};
ChunkUse_T ClassifyChunk(RecordingFamily_T Family, uint16_t Type);

// Data buffer of a family's reader: the most data bytes one ping chunk may
// carry. The VX370 family's is the receive area of the RX parameter cache,
// so a unit plays back every chunk 13 it recorded.
constexpr size_t VX100_READ_BUFFER_SIZE = 16384;
constexpr size_t LUMEKO_READ_BUFFER_SIZE = 2048;
constexpr size_t VX370_READ_BUFFER_SIZE = 397312;  // 198656 samples of 2 bytes
size_t ReadBufferSize(RecordingFamily_T Family);

// The fixed number a family's reader prints beside a foreign unit type.
int ReaderNumber(RecordingFamily_T Family);
// The reader's starting channel count of a ping (chunk 5 replaces it).
uint32_t InitialChannelCount(RecordingFamily_T Family);
const char* FamilyName(RecordingFamily_T Family);

// First part of the stored file names of a product type; empty for none.
const char* ProductPrefix(VXSounderType_T Type);
// The family whose recordings a product type's ping task makes; false for
// a type without a ping task.
bool FamilyOf(VXSounderType_T Type, RecordingFamily_T& Family);
// Prefix, "FifoData_", run identifier, "_", number, ".rec".
std::string StoredFileName(const std::string& Prefix, uint32_t RunIdentifier, int32_t RecordingNumber);
// The wildcard pattern of every stored recording of a product.
std::string StoredFilePattern(const std::string& Prefix);

}

#endif
