/*
 * Checks how raw sounder datagrams are decoded: which kind each is taken as, and which values are
 * read out of it. The byte images come from the viewtest helpers, which build a whole datagram
 * from a few values or cut one short. Each image goes through DecodeSounderDatagram with its exact
 * size, and the returned struct is compared with the values the image was built from. The tests
 * share no state, and two of them run over tables, so a new case is usually one more row.
 */
#include "SounderDatagram.h"
#include "ViewImages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace viewtest;

struct DecodeCase_T
{
    const char* m_Name;
    Datagram_T m_Datagram;
    SounderDatagramKind_T m_Kind;
};

// What each datagram is taken as, the damaged ones refused.
TEST(SounderDatagramTest, KindOfEachDatagram)
{
    // The cut rows sit at the edge of what a kind needs: a bottom cut to 20 bytes lacks the last
    // byte of its depth, so 21 is the least that decodes. Ping data has no such fixed length, and
    // a segment of 100 bytes is taken like one of 1469. Protocols 115 and 117 are both refused, so
    // the version must match exactly and is no minimum.
    const std::vector<DecodeCase_T> cases = {
        {"bottom", MasterBottom(2, 1500), SOUNDER_DATAGRAM_MASTER_BOTTOM},
        {"results", PingResults(7, 150, 2000), SOUNDER_DATAGRAM_PING_RESULTS},
        {"status", SystemStatus(42), SOUNDER_DATAGRAM_SYSTEM_STATUS},
        {"ping data", Headed(0x00270101, 1469), SOUNDER_DATAGRAM_PING_DATA},
        {"short last ping data segment", Headed(0x00270101, 100), SOUNDER_DATAGRAM_PING_DATA},
        {"error status", Headed(0x0027010D, 20), SOUNDER_DATAGRAM_OTHER},
        {"settings", Headed(0x00270106, 562), SOUNDER_DATAGRAM_OTHER},
        {"service information", Identified(0, 550), SOUNDER_DATAGRAM_ANNOUNCEMENT},
        {"unit information", Identified(1, 54), SOUNDER_DATAGRAM_ANNOUNCEMENT},
        {"identifier unknown", Identified(0x00270199, 40), SOUNDER_DATAGRAM_UNKNOWN},
        {"empty", {}, SOUNDER_DATAGRAM_REFUSED},
        {"no whole identifier", Cut(Identified(0x00270108, 4), 3), SOUNDER_DATAGRAM_REFUSED},
        {"no whole header", Cut(MasterBottom(2, 1500), 15), SOUNDER_DATAGRAM_REFUSED},
        {"header only of a bottom", Cut(MasterBottom(2, 1500), 16), SOUNDER_DATAGRAM_REFUSED},
        {"bottom without its last depth byte", Cut(MasterBottom(2, 1500), 20), SOUNDER_DATAGRAM_REFUSED},
        {"results without the requested depth", Cut(PingResults(7, 150, 2000), 111), SOUNDER_DATAGRAM_REFUSED},
        {"status without the ping rate", Cut(SystemStatus(42), 37), SOUNDER_DATAGRAM_REFUSED},
        {"protocol 115", MasterBottom(2, 1500, UNIT_SERIAL, 115), SOUNDER_DATAGRAM_REFUSED},
        {"protocol 117 ping data", Headed(0x00270101, 1469, UNIT_SERIAL, 117), SOUNDER_DATAGRAM_REFUSED},
    };
    for (const DecodeCase_T& row : cases)
    {
        // For the empty row the size is 0 and the pointer may be null, so the decoder must look at
        // the size before it reads a byte.
        const SounderDatagram_T datagram = DecodeSounderDatagram(row.m_Datagram.data(), row.m_Datagram.size());
        EXPECT_EQ(row.m_Kind, datagram.m_Kind) << row.m_Name;
        // A serial number is expected for every kind except refused, announcement and unknown. The
        // error status row, of kind OTHER, must therefore have one, while unit information must
        // not.
        EXPECT_EQ(row.m_Kind != SOUNDER_DATAGRAM_REFUSED && row.m_Kind != SOUNDER_DATAGRAM_ANNOUNCEMENT &&
                      row.m_Kind != SOUNDER_DATAGRAM_UNKNOWN,
                  datagram.m_HasSerialNumber)
            << row.m_Name;
    }
}

struct BottomCase_T
{
    uint8_t m_State;
    // Unsigned as it is put into the datagram, while the decoded depth is signed: -30 goes in as
    // 0xFFFFFFE2 and must come out as -30.
    uint32_t m_Depth;
    bool m_Found;
    int32_t m_Depth_cm;
};

TEST(SounderDatagramTest, BottomIsFoundOnlyWithStateTwoAndADepth)
{
    // Found and depth are decided apart. State 0 or 1 with 1500 is not found but still reports
    // 1500, whereas NO_DEPTH gives INT32_MIN even with state 2. A depth of 0 is a real depth and
    // counts as found.
    const std::vector<BottomCase_T> cases = {
        {2, 1500, true, 1500},
        {2, static_cast<uint32_t>(-30), true, -30},  // a negative depth offset above a shallow bottom
        {2, 0, true, 0},
        {0, 1500, false, 1500},
        {2, NO_DEPTH, false, INT32_MIN},
        {0, NO_DEPTH, false, INT32_MIN},
        {1, 1500, false, 1500},
    };
    for (const BottomCase_T& row : cases)
    {
        const std::vector<uint8_t> bytes = MasterBottom(row.m_State, row.m_Depth, 4242);
        const SounderDatagram_T datagram = DecodeSounderDatagram(bytes.data(), bytes.size());
        ASSERT_EQ(SOUNDER_DATAGRAM_MASTER_BOTTOM, datagram.m_Kind);
        // The state is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(row.m_Found, datagram.m_BottomFound) << int(row.m_State) << " " << row.m_Depth;
        EXPECT_EQ(row.m_Depth_cm, datagram.m_BottomDepth_cm);
        EXPECT_EQ(4242u, datagram.m_SerialNumber);
    }
}

TEST(SounderDatagramTest, ResultsAndStatusFields)
{
    // Four different values, so that a field read from another's place shows. 255 would come out
    // as -1 if the ping number were read as a signed byte.
    const std::vector<uint8_t> results = PingResults(255, 150, 2000, 31);
    const SounderDatagram_T r = DecodeSounderDatagram(results.data(), results.size());
    ASSERT_EQ(SOUNDER_DATAGRAM_PING_RESULTS, r.m_Kind);
    EXPECT_EQ(255, r.m_PingNumber);
    EXPECT_EQ(31, r.m_PingConfiguration);
    EXPECT_EQ(150, r.m_StartDepth_cm);
    EXPECT_EQ(2000, r.m_RequestedDepth_cm);
    EXPECT_EQ(0x0027010Bu, r.m_MessageId);

    // 1000 needs more than one byte: reading only the low one would give 232.
    const std::vector<uint8_t> status = SystemStatus(1000);
    const SounderDatagram_T s = DecodeSounderDatagram(status.data(), status.size());
    ASSERT_EQ(SOUNDER_DATAGRAM_SYSTEM_STATUS, s.m_Kind);
    EXPECT_EQ(1000, s.m_PingRate_tenths);
    EXPECT_EQ(UNIT_SERIAL, s.m_SerialNumber);
}

}
