// libFuzzer target: arbitrary bytes as a recording file, read as every
// chunk player reads one: the start of the recording, then ping after ping
// under each family's chunk table until the file closes. Every chunk handed
// on is read whole, so a read past what the file gave is an overflow.

#include "DataRecorder.h"
#include "FuzzTree.h"
#include "RecordingFormat.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Built once and kept for the whole run (reachable, so no leak report).
CDataRecorder* Recorder()
{
    static CDataRecorder* recorder = new CDataRecorder(&vxfuzz::Factory());
    return recorder;
}

unsigned g_Sum = 0;

KoraEventCode_T TouchChunk(IOSSFile*&, const CDataRecorder::RecordedChunk_T& Chunk)
{
    for (size_t i = 0; i < Chunk.m_Data->size(); ++i)
    {
        g_Sum += Chunk.m_Data->data()[i];
    }
    return 0;
}

void WalkAs(CDataRecorder& Recorder, const std::string& Path, RecordingFormat::RecordingFamily_T Family, size_t Size)
{
    IOSSFile* file = vxfuzz::Factory().CreateFile(Path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    static std::vector<uint8_t> buffers[RecordingFormat::FAMILY_COUNT];
    std::vector<uint8_t>& buffer = buffers[Family];
    buffer.resize(RecordingFormat::ReadBufferSize(Family));
    Buffer_Bytes_T data(buffer.data(), buffer.size());
    Recorder.ReadRecordingStart(file, Family);
    // Every ping reads at least one chunk header while the file is open.
    for (size_t ping = 0; file != nullptr && ping <= Size / RecordingFormat::CHUNK_HEADER_SIZE + 1; ++ping)
    {
        data.size(buffer.size());
        Recorder.ReadRecordedPing(file, Family, &data, TouchChunk);
    }
    Recorder.CloseFile(file, nullptr, nullptr);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CDataRecorder& recorder = *Recorder();
    const std::string path = vxfuzz::TreePath("input.rec");
    if (!vxfuzz::PutFile(path, Data, Size))
    {
        return 0;
    }
    for (unsigned family = 0; family < RecordingFormat::FAMILY_COUNT; ++family)
    {
        WalkAs(recorder, path, static_cast<RecordingFormat::RecordingFamily_T>(family), Size);
    }
    return 0;
}
