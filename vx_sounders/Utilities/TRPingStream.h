#ifndef TR_PING_STREAM_H
#define TR_PING_STREAM_H

#include <cstddef>
#include <cstdint>

// Layout of one channel's ping data on the TR UART: two lead bytes, then per
// block of 128 samples the samples followed by its mean and maximum words
// (12-bit values in the high bits of a big-endian 16-bit word), then the
// samples of a final partial block and one tail byte.
namespace TRPingStream
{
constexpr size_t BLOCK_SAMPLES = 128;
constexpr size_t BLOCK_BYTES = BLOCK_SAMPLES + 4;
constexpr size_t LEAD_BYTES = 2;
constexpr size_t TAIL_BYTES = 1;
constexpr size_t MAX_SAMPLE_BUFFER_BYTES = 4096;  // 1024 float samples
constexpr size_t MAX_STREAM_BYTES = 1059;          // the stream of 1024 samples

// Bytes on the line for a ping of SampleCount samples.
size_t StreamLength(size_t SampleCount);

// Mean and maximum pairs the unpacking fills: one per full block and one
// for a final partial block.
size_t TrailerPairs(size_t SampleCount);

// Unpacks a received stream of StreamLength(SampleCount) bytes into
// SampleCount float samples and as many trailer pairs as TrailerCapacity
// allows (of TrailerPairs(SampleCount)); returns the pairs written. The
// pair of a final partial block is not on the line and is given as 0, 0.
// Floats are stored in host order at any alignment; TrailerCapacity counts pairs.
size_t Unpack(const uint8_t* Stream, size_t SampleCount, uint8_t* Samples, uint8_t* Trailers,
              size_t TrailerCapacity);
}

#endif
