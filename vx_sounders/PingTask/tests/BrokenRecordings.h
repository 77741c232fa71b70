#ifndef BROKEN_RECORDINGS_H
#define BROKEN_RECORDINGS_H

// A ping task program playing a recording that is replaced, as a user
// might, by a file that plays nothing: the files (each a named fault,
// made from the recording's own bytes with the tests' view of the chunk
// layout), and what a display must hear while nothing plays.

#include "../Recorder/tests/RecordingChunkView.h"
#include "PingTaskMessageReader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pingtasktest
{

const char* const NOTHING_TO_PLAY_STATUS = "Playback: nothing to play";

struct BrokenRecording_T
{
    const char* m_Name;
    std::string m_Bytes;
};

// Files in place of the recording Valid whose sample chunks are of
// SampleChunkType (10 two-channel families, 13 VX370 family): empty; cut
// one byte before the end of its first ping; its start followed by a
// sample chunk claiming 2 GB. Empty when Valid holds no whole ping.
inline std::vector<BrokenRecording_T> BrokenRecordings(const std::string& Valid, uint16_t SampleChunkType)
{
    const rectest::Bytes_T bytes(Valid.begin(), Valid.end());
    const std::vector<size_t> ends = rectest::WholePingEnds(bytes);
    const std::vector<rectest::ChunkView_T> chunks = rectest::SplitChunks(bytes);
    if (ends.empty() || chunks.size() < 3)
    {
        return {};
    }
    // The start: chunks 1, 11 and 12.
    size_t start = 0;
    for (size_t chunk = 0; chunk < 3; ++chunk)
    {
        start += chunks[chunk].m_Data.size() + 6;
    }
    const uint32_t claimed = 0x7FFFFFF0u;
    std::string tooBig = Valid.substr(0, start);
    for (unsigned shift = 0; shift < 32; shift += 8)
    {
        tooBig += static_cast<char>((claimed >> shift) & 0xFFu);
    }
    tooBig += static_cast<char>(SampleChunkType & 0xFFu);
    tooBig += static_cast<char>(SampleChunkType >> 8);
    return {
        {"empty", std::string()},
        {"cut inside its first ping", Valid.substr(0, ends[0] - 1)},
        {"a sample chunk claiming 2 GB", tooBig},
    };
}

// After the recording played was replaced by a file that plays nothing:
// within MaxPings master bottoms (the rest of the recording plays first),
// the recording status says nothing is played, and then QUIET master
// bottoms in a row show no bottom with no PingResults or PingData among
// them. False, with what was heard in Seen, otherwise.
inline bool AwaitNothingPlayed(MessageReader& Reader, int MaxPings, std::string* Seen)
{
    const int QUIET = 5;
    int bottoms = 0;
    int quiet = 0;
    bool told = false;
    const bool ended = Reader.ReceiveUntil(
        [&](const Message_T& M) {
            if (M.m_Id == RECORDING_STATUS_ID && RecordingStatusText(M) == NOTHING_TO_PLAY_STATUS)
            {
                told = true;
            }
            if (M.m_Id == PING_RESULTS_ID || M.m_Id == PING_DATA_ID)
            {
                quiet = 0;
            }
            if (M.m_Id == MASTER_BOTTOM_ID)
            {
                ++bottoms;
                quiet = told && MasterBottomDepth(M) == NO_DEPTH ? quiet + 1 : 0;
            }
            return quiet >= QUIET || bottoms >= MaxPings;
        },
        Seen);
    *Seen += "; " + std::to_string(bottoms) + " master bottoms, " + std::to_string(quiet) +
             " quiet in a row, nothing-to-play status " + (told ? "heard" : "never heard");
    return ended && quiet >= QUIET;
}

// The recording at Relative that the running task plays (sample chunks of
// SampleChunkType), replaced in turn by each file that plays nothing: no
// ping is sent (no PingResults, no PingData), the bottom is none in the
// master bottom record and on the wire, and the recording status says so;
// each time the recording is put back, the task pings from it again
// (Resumed: a message that shows its bottom). PingsToLoop: more pings than
// the recording holds.
inline void ExpectNothingSentWhileNothingPlays(const vxtest::TempTree& Tree, MessageReader& Reader,
                                               const std::string& Relative, uint16_t SampleChunkType, int PingsToLoop,
                                               const std::function<bool(const Message_T&)>& Resumed)
{
    const std::string valid = Tree.ReadFile(Relative);
    const std::vector<BrokenRecording_T> broken = BrokenRecordings(valid, SampleChunkType);
    ASSERT_FALSE(broken.empty());
    std::string seen;
    for (const BrokenRecording_T& file : broken)
    {
        SCOPED_TRACE(file.m_Name);
        Tree.ReplaceFile(Relative, file.m_Bytes);
        ASSERT_TRUE(AwaitNothingPlayed(Reader, 2 * PingsToLoop + 20, &seen)) << seen;
        const std::string masterBottom = Tree.ReadRecordFile("nonpersisted/MasterBottomRecord.bin");
        ASSERT_EQ(MASTER_BOTTOM_SIZE, masterBottom.size());
        EXPECT_EQ(NO_DEPTH, vxtest::GetI32(masterBottom, 17));
        Tree.ReplaceFile(Relative, valid);
        const int data = Reader.Received(PING_DATA_ID);
        ASSERT_TRUE(Reader.ReceiveUntil(Resumed, &seen)) << seen;
        EXPECT_GT(Reader.Received(PING_DATA_ID), data);
    }
}

}

#endif
