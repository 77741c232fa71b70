// What a display peer tells of a datagram's arrival: the sending socket's
// address and port (each program of a unit sends from a socket, and so a
// port, of its own) and the kernel's time of arrival on the steady clock,
// which lies between the send and the reading and keeps the order the
// datagrams came in, however late the test reads them.

#include "DisplayPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{

using vxtest::Datagram_T;
using vxtest::DisplayPeer;
typedef std::chrono::steady_clock Clock_T;

TEST(DisplayPeerArrivalTest, EachDatagramComesWithItsSendersPortAndATimeOfArrivalBeforeItsReading)
{
    DisplayPeer listener("127.0.0.1");
    DisplayPeer first("127.0.0.1");
    DisplayPeer second("127.0.0.1");
    const Clock_T::time_point before = Clock_T::now();
    first.Send(Datagram_T{1}, "127.0.0.1", listener.LocalPort());
    second.Send(Datagram_T{2}, "127.0.0.1", listener.LocalPort());
    // Read late: a time of arrival taken at the reading, or counted the
    // wrong way from the kernel's stamp, lies after the reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    Datagram_T datagram;
    DisplayPeer::Arrival_T arrivals[2];
    for (DisplayPeer::Arrival_T& arrival : arrivals)
    {
        ASSERT_TRUE(listener.Receive(&datagram, 5000, &arrival));
        EXPECT_EQ(Datagram_T{static_cast<uint8_t>(&arrival - arrivals + 1)}, datagram);
    }
    const Clock_T::time_point after = Clock_T::now();

    EXPECT_EQ("127.0.0.1", arrivals[0].m_Address);
    EXPECT_EQ(first.LocalPort(), arrivals[0].m_Port);
    EXPECT_EQ(second.LocalPort(), arrivals[1].m_Port);
    for (const DisplayPeer::Arrival_T& arrival : arrivals)
    {
        EXPECT_LE(before, arrival.m_At);
        EXPECT_GE(after, arrival.m_At);
    }
    EXPECT_LE(arrivals[0].m_At, arrivals[1].m_At);
}

}
