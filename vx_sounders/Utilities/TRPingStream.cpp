/*
 * Computes the byte length of a ping stream and splits a received one into float samples and mean
 * and maximum pairs. The functions keep no state; Unpack relies on the caller to have sized Stream
 * with StreamLength and Samples for SampleCount floats.
 */
#include "TRPingStream.h"

#include <cstring>

namespace
{

// The 12-bit value in the high bits of a big-endian 16-bit word.
float TrailerValue(const uint8_t* Word)
{
    // Bytes 0x12 0x34 form 0x1234, and dropping the low four bits leaves 0x123, or 291.
    return static_cast<float>(((static_cast<unsigned int>(Word[0]) << 8) | Word[1]) >> 4);
}

void StoreFloat(uint8_t* Destination, size_t Index, float Value)
{
    std::memcpy(Destination + Index * sizeof(float), &Value, sizeof(float));
}

}

size_t TRPingStream::StreamLength(size_t SampleCount)
{
    size_t blocks = SampleCount / BLOCK_SAMPLES;
    size_t remainder = SampleCount % BLOCK_SAMPLES;
    // For 300 samples: 2 + 2 * 132 + 44 + 1 = 311 bytes.
    return LEAD_BYTES + blocks * BLOCK_BYTES + remainder + TAIL_BYTES;
}

size_t TRPingStream::TrailerPairs(size_t SampleCount)
{
    return SampleCount / BLOCK_SAMPLES + (SampleCount % BLOCK_SAMPLES != 0 ? 1 : 0);
}

size_t TRPingStream::Unpack(const uint8_t* Stream, size_t SampleCount, uint8_t* Samples, uint8_t* Trailers,
                            size_t TrailerCapacity)
{
    const size_t blocks = SampleCount / BLOCK_SAMPLES;
    for (size_t i = 0; i < SampleCount; ++i)
    {
        size_t block = i / BLOCK_SAMPLES;
        // Sample 130 is in block 1 at offset 2, so it is read from byte 2 + 132 + 2 = 136.
        StoreFloat(Samples, i, static_cast<float>(Stream[LEAD_BYTES + block * BLOCK_BYTES + i % BLOCK_SAMPLES]));
    }
    size_t pairs = TrailerPairs(SampleCount);
    if (Trailers == nullptr)
    {
        return 0;
    }
    if (pairs > TrailerCapacity)
    {
        pairs = TrailerCapacity;
    }
    for (size_t k = 0; k < pairs; ++k)
    {
        float mean = 0.0f;
        float maximum = 0.0f;
        // Only full blocks have trailer words; with 300 samples pair 2 keeps its zeros.
        if (k < blocks)
        {
            const uint8_t* words = Stream + LEAD_BYTES + k * BLOCK_BYTES + BLOCK_SAMPLES;
            mean = TrailerValue(words);
            maximum = TrailerValue(words + 2);
        }
        StoreFloat(Trailers, 2 * k, mean);
        StoreFloat(Trailers, 2 * k + 1, maximum);
    }
    return pairs;
}
