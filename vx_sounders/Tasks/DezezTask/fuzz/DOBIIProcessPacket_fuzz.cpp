// Fuzz target: a sequence of datagrams into CDOBII::ProcessPacket, from a
// fresh protocol object. Each datagram is {u8 sender: bit 0 chooses one of
// two hosts, bit 1 lets the peer's silence run out before it; u16 length,
// little-endian; the datagram's bytes}; a length beyond the input takes what
// is left.

#include "DOBII.h"
#include "DezezFuzzTree.h"
#include "EventCodes.h"
#include "OSSLinuxFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

// Event lines are not wanted in the fuzzing output.
class QuietFactory : public COSSLinuxFactory
{
public:
    KoraEventCode_T SendEvent(int, int, const char*, const char*) override { return 0; }
};

const uint32_t HOSTS[2] = {0x0200000A, 0x0300000A};  // 10.0.0.2, 10.0.0.3 in network byte order
const uint8_t SILENCE_BIT = 0x02;

// The protocol object's clock: moved only by the input, so a run repeats.
time_t g_Now = 0;
time_t FuzzClock()
{
    return g_Now;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (!dezezfuzz::PrepareTree())
    {
        return 0;
    }
    static QuietFactory factory;
    dezezfuzz::CDiscardNetwork socket;
    g_Now = 0;
    CDOBII dobii(&socket, &factory, dezezfuzz::Settings(), FuzzClock);

    size_t at = 0;
    while (Size - at >= 3)
    {
        const uint32_t sender = HOSTS[Data[at] & 1];
        if ((Data[at] & SILENCE_BIT) != 0)
        {
            g_Now += CDOBII::PEER_SILENCE_SECONDS;
        }
        size_t length = static_cast<size_t>(Data[at + 1]) | (static_cast<size_t>(Data[at + 2]) << 8);
        at += 3;
        if (length > Size - at)
        {
            length = Size - at;
        }
        // The datagram in a buffer of exactly its size.
        std::vector<uint8_t> datagram(Data + at, Data + at + length);
        at += length;
        Buffer_Bytes_T buffer(datagram.empty() ? nullptr : datagram.data(), datagram.size());
        const KoraEventCode_T result = dobii.ProcessPacket(&buffer, sender);
        if ((result != SUCCESS && result != DEZEZ_FAILURE) || dobii.GetState() < DOBII_STATE_IDLE ||
            dobii.GetState() > DOBII_STATE_INSTALL || dobii.GetDownloadStatus() < CDOBII::DOWNLOAD_SUCCEEDED ||
            dobii.GetDownloadStatus() > CDOBII::DOWNLOAD_PENDING)
        {
            __builtin_trap();
        }
    }
    return 0;
}
