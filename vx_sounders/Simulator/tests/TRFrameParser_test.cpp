/*
 * Checks that a byte stream is cut into eight-byte frames, with damaged or foreign bytes skipped
 * and counted. One test feeds whole lines to a new parser per row and compares good registers and
 * both counters; the other feeds a single parser byte by byte, so it depends on state kept between
 * calls.
 */
#include "TRFrameParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const std::vector<uint8_t> PING = {0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xF7};
// The sum runs past a byte: 0xF5 + 0x41 + 0x80 + 0x03 = 0x1B9, of which only 0xB9 is sent.
const std::vector<uint8_t> BOOST = {0xF5, 0x00, 0x41, 0x80, 0x00, 0x00, 0x03, 0xB9};
// The ping frame with its sum spoilt.
const std::vector<uint8_t> BAD_PING = {0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xF8};

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& part : Parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct ParseCase_T
{
    const char* m_Name;
    std::vector<uint8_t> m_Line;
    std::vector<unsigned short> m_Registers;  // good frames, in order
    unsigned long m_Bad;
    unsigned long m_Stray;
};

TEST(TRFrameParser, FindsFramesCountsBadOnesAndSlidesByOneByte)
{
    // With a sync byte inside a bad frame, the first try takes F5 00 F5 00 41 80 00 00, which sums
    // to 0xAB, not 0. Dropping one byte leaves a stray 00, then BOOST whole. An unfinished frame
    // counts as neither bad nor stray.
    const std::vector<ParseCase_T> cases = {
        {"one frame", PING, {1}, 0, 0},
        {"two frames", Join({PING, BOOST}), {1, 65}, 0, 0},
        {"noise before a frame", Join({{0x0D, 0x0A, 0x11, 0x13}, BOOST}), {65}, 0, 4},
        // The bad frame's sync byte is counted bad, its 7 other bytes stray.
        {"bad sum, then a good frame", Join({BAD_PING, PING}), {1}, 1, 7},
        // A sync byte inside a bad frame starts the next try.
        {"sync byte inside a bad frame", Join({{0xF5, 0x00}, BOOST}), {65}, 1, 1},
        {"frame incomplete at the end", {0xF5, 0x00, 0x01}, {}, 0, 0},
        {"empty", {}, {}, 0, 0},
    };
    for (const ParseCase_T& row : cases)
    {
        // A new parser per row, as leftover bytes and counts would carry into the next.
        CTRFrameParser parser;
        std::vector<unsigned short> registers;
        for (const TRParsedFrame_T& frame : parser.Feed(row.m_Line.data(), row.m_Line.size()))
        {
            if (frame.m_SumOk)
            {
                registers.push_back(frame.m_Register);
            }
        }
        EXPECT_EQ(row.m_Registers, registers) << row.m_Name;
        EXPECT_EQ(row.m_Bad, parser.BadFrames()) << row.m_Name;
        EXPECT_EQ(row.m_Stray, parser.StrayBytes()) << row.m_Name;
    }
}

TEST(TRFrameParser, FrameSplitOverReadsIsJoined)
{
    CTRFrameParser parser;
    std::vector<uint8_t> line = Join({PING, BOOST});
    std::vector<TRParsedFrame_T> frames;
    for (uint8_t byte : line)
    {
        for (const TRParsedFrame_T& frame : parser.Feed(&byte, 1))
        {
            frames.push_back(frame);
        }
    }
    // Stops here on a wrong count, since frames[1] is read next.
    ASSERT_EQ(2u, frames.size());
    EXPECT_TRUE(frames[1].m_SumOk);
    EXPECT_EQ(65, frames[1].m_Register);
    // The top bit is set, so wrong byte order or a lost high byte would show.
    EXPECT_EQ(0x80000003u, frames[1].m_Value);
    EXPECT_EQ(0u, parser.BadFrames());
}

}
