#ifndef TR_FRAME_PARSER_H
#define TR_FRAME_PARSER_H

// The TR front end's reading of its UART: 8-byte register frames (sync
// 0xF5, register and value big-endian, 8-bit sum). Bytes before a sync byte
// are stray; a frame whose sum does not match is counted as bad and the
// search for the next sync byte starts one byte after its sync byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

typedef std::array<uint8_t, 8> TRFrameBytes_T;

struct TRParsedFrame_T
{
    TRFrameBytes_T m_Bytes;
    bool m_SumOk;
    unsigned short m_Register;  // valid when m_SumOk
    uint32_t m_Value;           // valid when m_SumOk
};

class CTRFrameParser
{
public:
    // Takes Size more bytes of the line; returns the frames they completed,
    // good and bad, in line order. Up to 7 bytes of an incomplete frame wait
    // for the next call.
    std::vector<TRParsedFrame_T> Feed(const uint8_t* Data, size_t Size);

    unsigned long BadFrames() const { return m_BadFrames; }
    unsigned long StrayBytes() const { return m_StrayBytes; }

private:
    std::vector<uint8_t> m_Pending;
    unsigned long m_BadFrames = 0;
    unsigned long m_StrayBytes = 0;
};

#endif
