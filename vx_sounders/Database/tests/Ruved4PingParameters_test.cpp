// Each field set to the value of its own offset in the payload, so the
// encoded payload must read 0, 1, 2, ... 77: any field at a wrong offset,
// of a wrong width or in a wrong byte order shows up as a wrong byte.

#include "Ruved4PingParameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

Ruved4PingParameters_T OffsetNumbered()
{
    Ruved4PingParameters_T p;
    // 0xEE (238) is outside the range 0 to 77, so a field left without an assignment below shows
    // up as a wrong byte.
    std::memset(&p, 0xEE, sizeof(p));
    p.ChangeCounter = 0x03020100u;
    p.PCI = 4;
    // Fills offsets 5 to 36 completely, leaving no terminating zero, so Name must be handled as 32
    // raw bytes.
    for (int i = 0; i < 32; ++i)
    {
        p.Name[i] = static_cast<char>(5 + i);
    }
    p.Byte37 = 37;
    p.XdcrE = 38;
    p.ConfigEnabled = 39;
    p.AutoFreq = 40;
    p.ManualFreq = 41;
    p.ChannelFilter = 42;
    p.FM = 43;
    p.AutoBandwidth = 44;
    p.ManualBandwidth = 45;
    p.AutoRange = 46;
    // Lowest byte first: 0x2F is 47 and 0x32 is 50, covering offsets 47 to 50; RangeDepth
    // continues with 51 to 54.
    p.Word47 = 0x3231302F;
    p.RangeDepth = 0x36353433;
    p.Byte55 = 55;
    p.Byte56 = 56;
    p.Flag57 = 57;
    p.AutoBoost = 58;
    p.ManualBoost = 59;
    p.AutoColourGain = 60;
    p.ManualColourGain = 61;
    p.AutoGain = 62;
    p.ManualGain = 63;
    p.AutoTVG = 64;
    p.ManualTVG = 65;
    p.AutoBurst = 66;
    p.ManualBurst = 67;
    p.AutoInterference = 68;
    p.ManualInterference = 69;
    p.AutoGainAdjust = 70;
    p.AutoColourGainAdjust = 71;
    p.Byte72 = 72;
    p.Byte73 = 73;
    p.Byte74 = 74;
    p.Byte75 = 75;
    p.AutoClutter = 76;
    p.ManualClutter = 77;
    return p;
}

TEST(Ruved4PingParameters, EveryFieldLiesAtItsOffsetLittleEndian)
{
    std::vector<uint8_t> expected(78);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        expected[i] = static_cast<uint8_t>(i);
    }
    // Two bytes longer than the payload, so that a write past offset 77 changes the 0xAA at 78.
    std::vector<uint8_t> bytes(80, 0xAA);
    ASSERT_TRUE(EncodePingParameters(OffsetNumbered(), bytes.data(), bytes.size()));
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 78));
    EXPECT_EQ(0xAA, bytes[78]);

    Ruved4PingParameters_T decoded;
    // No field of OffsetNumbered() is zero, so one that decoding skips cannot match by chance.
    std::memset(&decoded, 0, sizeof(decoded));
    ASSERT_TRUE(DecodePingParameters(expected.data(), expected.size(), decoded));
    EXPECT_EQ(OffsetNumbered(), decoded);
    // Checked against literals too, independently of the struct's own comparison.
    EXPECT_EQ(0x36353433, decoded.RangeDepth);
    EXPECT_EQ(0x3231302F, decoded.Word47);
}

TEST(Ruved4PingParameters, ShortBuffersAreRefusedAndLeftAlone)
{
    // One byte short of the 78 needed, the closest size that must be refused.
    std::vector<uint8_t> bytes(77, 0xAA);
    EXPECT_FALSE(EncodePingParameters(OffsetNumbered(), bytes.data(), bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(77, 0xAA), bytes);
    // The size is sufficient here, so only the null pointer can cause the refusal.
    EXPECT_FALSE(EncodePingParameters(OffsetNumbered(), nullptr, 78));

    // Starts from known values so that even a partial decode of the 0xAA bytes would be noticed.
    Ruved4PingParameters_T decoded = OffsetNumbered();
    EXPECT_FALSE(DecodePingParameters(bytes.data(), bytes.size(), decoded));
    EXPECT_EQ(OffsetNumbered(), decoded);
    EXPECT_FALSE(DecodePingParameters(nullptr, 78, decoded));
}

TEST(Ruved4PingParameters, ComparisonSeesEveryByteOfTheName)
{
    Ruved4PingParameters_T a = OffsetNumbered();
    Ruved4PingParameters_T b = OffsetNumbered();
    EXPECT_EQ(a, b);
    // Changes only the last character, from 36 to 0, which a comparison stopping one byte early
    // would miss.
    b.Name[31] = 0;
    EXPECT_NE(a, b);
}

}
