/*
 * Feeds a sounder view hand-built datagrams at chosen times and checks the status line and the
 * notices that come back. Time is an offset from a fixed start, handed to each call, so no test
 * sleeps or depends on the machine's speed. Asking for a status line also changes the view, since
 * the message count starts again: the order of calls within a test is part of what it checks. The
 * number formatters are tested apart, without a view.
 */
#include "SounderView.h"
#include "ViewImages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace
{

using namespace viewtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

class SounderViewTest : public ::testing::Test
{
protected:
    CSounderView::Time_T At(milliseconds Since) const { return m_Start + Since; }
    void Take(const Datagram_T& Datagram, milliseconds At_)
    {
        m_View.Take(Datagram.data(), Datagram.size(), "10.0.0.1", At(At_));
    }
    std::string Line(milliseconds At_) { return m_View.StatusLine(At(At_)); }

    // Declared before m_View, which is built from it: members are initialised in the order they
    // are declared.
    CSounderView::Time_T m_Start = std::chrono::steady_clock::time_point() + seconds(1000);
    CSounderView m_View{m_Start};
};

TEST_F(SounderViewTest, NothingReceived)
{
    EXPECT_EQ("[   1 s] depth --  range --  ping rate 0.0/s  messages 0/s", Line(seconds(1)));
    EXPECT_EQ("", m_View.TakeNotice());
}

TEST_F(SounderViewTest, DepthRangeAndMessagesOfTheLastSecond)
{
    Take(PingResults(1, 150, 2000), milliseconds(200));
    Take(MasterBottom(2, 1500), milliseconds(300));
    Take(Headed(0x00270101, 1469), milliseconds(400));
    EXPECT_EQ("[   1 s] depth 15.00 m  range 1.50-20.00 m  ping rate 1.0/s  messages 3/s", Line(seconds(1)));
    // The count starts again; the values stay while they are fresh.
    Take(MasterBottom(0, NO_DEPTH), milliseconds(1500));
    // Twenty bytes cut the depth field (bytes 17 to 20) short of its last byte, so the record is
    // refused, yet it still counts as one of the two messages.
    Take(Cut(MasterBottom(2, 1500), 20), milliseconds(1600));
    EXPECT_EQ("[   2 s] depth none  range 1.50-20.00 m  ping rate 0.5/s  messages 2/s  refused 1", Line(seconds(2)));
}

TEST_F(SounderViewTest, ValuesNoLongerSentAreNoLongerShown)
{
    Take(MasterBottom(2, 1234), seconds(1));
    Take(PingResults(1, 0, 1000), seconds(1));
    Take(SystemStatus(42), seconds(1));
    EXPECT_NE(std::string::npos, Line(seconds(4)).find("depth 12.34 m  range 0.00-10.00 m"));
    // One millisecond past three seconds of age the values go, and the sounder's own ping rate
    // with them.
    const std::string stale = Line(milliseconds(4001));
    EXPECT_NE(std::string::npos, stale.find("depth --  range --")) << stale;
    EXPECT_EQ(std::string::npos, stale.find("sounder")) << stale;
}

TEST_F(SounderViewTest, PingRateOverItsWindowBesideTheSoundersOwn)
{
    // Four pings a second for six seconds: the window holds five seconds.
    for (int ping = 0; ping < 24; ++ping)
    {
        // The pings fall at 100, 350 and so on to 5850 ms. At 6 s the window reaches back to 1 s
        // and holds the 20 from 1100 ms on: 20 / 5 = 4.0.
        Take(PingResults(static_cast<uint8_t>(ping), 0, 1000), milliseconds(250 * ping + 100));
    }
    Take(SystemStatus(39), milliseconds(5900));
    const std::string line = Line(seconds(6));
    EXPECT_NE(std::string::npos, line.find("ping rate 4.0/s (sounder 3.9/s)")) << line;
    // Pinging stops: the window empties.
    const std::string later = Line(seconds(12));
    EXPECT_NE(std::string::npos, later.find("ping rate 0.0/s  messages 0/s")) << later;
}

TEST_F(SounderViewTest, TwoChannelsOfOnePingCountOnceAndTheFirstConfigurationGivesTheRange)
{
    for (int ping = 0; ping < 20; ++ping)
    {
        // The two channels of a ping carry different ping numbers, so counting by number would
        // give 4.0/s. Ten pairs, from 5000 to 9500 ms, lie in the window at 9600 ms: 10 / 5 = 2.0.
        Take(PingResults(static_cast<uint8_t>(2 * ping), 0, 1000, 0), milliseconds(500 * ping));
        Take(PingResults(static_cast<uint8_t>(2 * ping + 1), 50, 4000, 1), milliseconds(500 * ping + 10));
    }
    const std::string line = Line(milliseconds(9600));
    EXPECT_NE(std::string::npos, line.find("range 0.00-10.00 m  ping rate 2.0/s")) << line;
    // Configuration 0 no longer pings: the range is the other one's.
    for (int ping = 20; ping < 30; ++ping)
    {
        Take(PingResults(static_cast<uint8_t>(ping), 50, 4000, 1), milliseconds(500 * ping + 10));
    }
    const std::string later = Line(milliseconds(14600));
    EXPECT_NE(std::string::npos, later.find("range 0.50-40.00 m  ping rate 2.0/s")) << later;
}

TEST_F(SounderViewTest, FirstSecondsCountOverTheTimeRunSoFar)
{
    for (int ping = 0; ping < 8; ++ping)
    {
        Take(PingResults(static_cast<uint8_t>(ping), 0, 1000), milliseconds(250 * ping));
    }
    // Eight pings over the 2 s run are 4.0/s; divided by the full window they would read 1.6.
    EXPECT_NE(std::string::npos, Line(seconds(2)).find("ping rate 4.0/s"));
}

TEST_F(SounderViewTest, NoticeOnceForEachSounderHeard)
{
    Take(Headed(0x00270101, 100), milliseconds(2500));  // no notice for what has no header
    Take(MasterBottom(2, 1500), milliseconds(2500));
    EXPECT_EQ("[   2 s] receiving from sounder 1000 at 10.0.0.1", m_View.TakeNotice());
    Take(MasterBottom(2, 1500), milliseconds(2600));
    EXPECT_EQ("", m_View.TakeNotice());
    Take(MasterBottom(2, 1500, 2000), milliseconds(3000));
    EXPECT_EQ("[   3 s] receiving from sounder 2000 at 10.0.0.1", m_View.TakeNotice());
    Take(MasterBottom(2, 1500, 3000, 115), milliseconds(3000));  // refused: no notice
    EXPECT_EQ("", m_View.TakeNotice());
}

TEST(SounderViewFormatTest, MetresAndTenths)
{
    // At -30 the whole metres are 0 and carry no sign, so the minus has to be written separately.
    // INT32_MIN has no positive counterpart in 32 bits.
    const struct
    {
        int32_t m_Centimetres;
        const char* m_Text;
    } metres[] = {{0, "0.00"}, {5, "0.05"}, {1500, "15.00"}, {-30, "-0.30"}, {304800, "3048.00"},
                  {INT32_MAX, "21474836.47"}, {INT32_MIN, "-21474836.48"}};
    for (const auto& row : metres)
    {
        EXPECT_EQ(row.m_Text, FormatMetres(row.m_Centimetres));
    }
    EXPECT_EQ("0.0", FormatTenths(0));
    EXPECT_EQ("4.2", FormatTenths(42));
    EXPECT_EQ("6553.5", FormatTenths(65535));
}

}
