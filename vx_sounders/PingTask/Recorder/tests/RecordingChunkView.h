#ifndef RECORDING_CHUNK_VIEW_H
#define RECORDING_CHUNK_VIEW_H

// The tests' own view of a recording's bytes, written from the layout and
// not with the recorder's reader: its chunks, and where its whole pings
// end. Free of the recorder's headers, so the ping task's program tests
// look at the recordings a task leaves with it too.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rectest
{

typedef std::vector<uint8_t> Bytes_T;

// The little-endian uint32 at At.
inline uint32_t ViewLE32(const Bytes_T& Bytes, size_t At)
{
    return Bytes[At] | (Bytes[At + 1] << 8) | (Bytes[At + 2] << 16) | (static_cast<uint32_t>(Bytes[At + 3]) << 24);
}

struct ChunkView_T
{
    uint16_t m_Type;
    Bytes_T m_Data;
};

// A recording split into its chunks; stops at anything that is no whole chunk.
inline std::vector<ChunkView_T> SplitChunks(const Bytes_T& File)
{
    std::vector<ChunkView_T> chunks;
    size_t at = 0;
    while (File.size() - at >= 6)
    {
        const uint32_t size = ViewLE32(File, at);
        const uint16_t type = static_cast<uint16_t>(File[at + 4] | (File[at + 5] << 8));
        if (size < 6 || size > File.size() - at)
        {
            break;
        }
        chunks.push_back({type, Bytes_T(File.begin() + at + 6, File.begin() + at + size)});
        at += size;
    }
    return chunks;
}

inline std::vector<uint16_t> TypesOf(const std::vector<ChunkView_T>& Chunks)
{
    std::vector<uint16_t> types;
    for (const ChunkView_T& chunk : Chunks)
    {
        types.push_back(chunk.m_Type);
    }
    return types;
}

// Where each whole ping of a recording ends: a VX370-family ping (no chunk
// 5) at its sample chunk 13; a ping of the other families once as many
// channels as its chunk 5 counts are complete, each at its chunk 8 when bit
// 31 of the count is set, else at its sample chunk 10.
inline std::vector<size_t> WholePingEnds(const Bytes_T& File)
{
    std::vector<size_t> ends;
    size_t at = 0;
    uint32_t channels = 1;
    bool statistics = false;
    uint32_t complete = 0;
    for (const ChunkView_T& chunk : SplitChunks(File))
    {
        at += chunk.m_Data.size() + 6;
        if (chunk.m_Type == 5 && chunk.m_Data.size() == 4)
        {
            const uint32_t word = ViewLE32(chunk.m_Data, 0);
            channels = word & 0x7FFFFFFFu;
            statistics = (word & 0x80000000u) != 0;
            complete = 0;
        }
        const bool endsChannel = chunk.m_Type == 13 || (statistics ? chunk.m_Type == 8 : chunk.m_Type == 10);
        if (endsChannel && ++complete >= channels)
        {
            ends.push_back(at);
            complete = 0;
        }
    }
    return ends;
}

}

#endif
