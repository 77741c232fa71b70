// Fuzz target: unpacking of one channel's TR ping data stream. The first
// two bytes give the sample count (little-endian, taken modulo 1025), the
// third the trailer buffer's room in pairs; the rest is the line's bytes,
// padded with zeros or cut to the stream's length as ReceiveData delivers it.

#include "FPGAIFTRUart.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 3)
    {
        return 0;
    }
    const size_t samples = (static_cast<size_t>(Data[0]) | (static_cast<size_t>(Data[1]) << 8)) %
                           (TRPingStream::MAX_SAMPLE_BUFFER_BYTES / sizeof(float) + 1);
    const size_t trailerRoom = Data[2] % 16;
    std::vector<uint8_t> stream(TRPingStream::StreamLength(samples), 0);
    std::memcpy(stream.data(), Data + 3, std::min(stream.size(), Size - 3));

    // Exactly the sizes the link hands over, so the sanitizers see any
    // write beyond them.
    std::vector<uint8_t> sampleBytes(samples * sizeof(float));
    std::vector<uint8_t> trailerBytes(trailerRoom * 2 * sizeof(float));
    size_t pairs = TRPingStream::Unpack(stream.data(), samples, sampleBytes.data(),
                                        trailerRoom != 0 ? trailerBytes.data() : nullptr, trailerRoom);
    if (pairs > trailerRoom || pairs > TRPingStream::TrailerPairs(samples))
    {
        __builtin_trap();
    }
    for (size_t i = 0; i < pairs * 2; ++i)
    {
        float value;
        std::memcpy(&value, trailerBytes.data() + i * sizeof(float), sizeof(float));
        // 12-bit values only.
        if (!(value >= 0.0f && value <= 4095.0f))
        {
            __builtin_trap();
        }
    }
    return 0;
}
