/*
 * Cuts a byte stream into checked 8-byte frames, holding an unfinished tail in m_Pending between
 * calls so that a frame may arrive in pieces.
 */
#include "TRFrameParser.h"

#include "FPGAIFTRUart.h"

namespace
{

const uint8_t FRAME_SYNC = 0xF5;
const size_t FRAME_BYTES = 8;

}

std::vector<TRParsedFrame_T> CTRFrameParser::Feed(const uint8_t* Data, size_t Size)
{
    std::vector<TRParsedFrame_T> frames;
    if (Data != nullptr)
    {
        m_Pending.insert(m_Pending.end(), Data, Data + Size);
    }
    size_t pos = 0;
    while (pos < m_Pending.size())
    {
        if (m_Pending[pos] != FRAME_SYNC)
        {
            ++m_StrayBytes;
            ++pos;
            continue;
        }
        // A sync byte with too little behind it stays pending, and the next call starts from it
        // again.
        if (m_Pending.size() - pos < FRAME_BYTES)
        {
            break;
        }
        TRParsedFrame_T frame;
        uint8_t sum = 0;
        for (size_t i = 0; i < FRAME_BYTES; ++i)
        {
            frame.m_Bytes[i] = m_Pending[pos + i];
            // The sum covers the sync byte and the six after it, not the sum byte itself.
            if (i + 1 < FRAME_BYTES)
            {
                sum = static_cast<uint8_t>(sum + frame.m_Bytes[i]);
            }
        }
        frame.m_SumOk = sum == frame.m_Bytes[FRAME_BYTES - 1];
        frame.m_Register = 0;
        frame.m_Value = 0;
        if (frame.m_SumOk)
        {
            TRRegister::ReadRecord(frame.m_Bytes.data() + 1, &frame.m_Register, &frame.m_Value);
            pos += FRAME_BYTES;
        }
        else
        {
            ++m_BadFrames;
            // The sync value may have been a data byte, so a real frame can begin inside these
            // eight bytes.
            ++pos;
        }
        frames.push_back(frame);
    }
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(pos));
    return frames;
}
