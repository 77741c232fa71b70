/*
 * Checks a pair of network namespaces, one for the sounder and one for the display, by sending
 * real UDP datagrams across it. A socket bound inside the sounder's namespace receives what
 * display peers send to its unicast, multicast and broadcast addresses, and the test compares
 * payload and sender. A second test looks interface names up from both sides to show that the pair
 * stays out of the test's own namespace. Both skip where namespaces cannot be created.
 */
#include "DisplayPeer.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using vxtest::NetworkNamespacePair;

const unsigned int PORT = 5800;

// A UDP socket on every address of the sounder's namespace, port PORT.
class SounderSocket
{
public:
    explicit SounderSocket(const NetworkNamespacePair& Pair)
    {
        // A socket belongs to the network namespace it was created in, so it is made inside the
        // callback; afterwards it can be polled, read and closed from outside.
        Pair.InSounder([this]() {
            m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in any;
            // The zeroed address is INADDR_ANY: bound to one unicast address, the socket would not
            // get the multicast and broadcast datagrams.
            std::memset(&any, 0, sizeof(any));
            any.sin_family = AF_INET;
            any.sin_port = htons(PORT);
            m_Bound = m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == 0;
        });
    }
    ~SounderSocket()
    {
        if (m_Fd >= 0)
        {
            ::close(m_Fd);
        }
    }
    bool Bound() const { return m_Bound; }

    // The payload and sender of the next datagram; empty when none came.
    std::string Receive(std::string* Sender)
    {
        pollfd member = {m_Fd, POLLIN, 0};
        vxtest::ProgressDeadline deadline;
        // When the deadline passes, Sender is left untouched, so the caller's empty string fails
        // its sender check too.
        if (!deadline.AwaitWaiting([&member](int TimeoutMs) { return ::poll(&member, 1, TimeoutMs) == 1; }))
        {
            return std::string();
        }
        // A longer datagram would be cut to 64 bytes; the longest sent here is "to " and a dotted
        // address, at most 18.
        char payload[64];
        sockaddr_in from;
        socklen_t length = sizeof(from);
        const ssize_t got = ::recvfrom(m_Fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&from), &length);
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        *Sender = text;
        return got > 0 ? std::string(payload, static_cast<size_t>(got)) : std::string();
    }

private:
    int m_Fd = -1;
    bool m_Bound = false;
};

TEST(NetworkNamespacePairTest, DisplayReachesTheSounderByUnicastMulticastAndBroadcast)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
    }
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
    }
    // Declared first, so destroyed last, after the socket and the peers that were built from it.
    NetworkNamespacePair pair;
    SounderSocket sounder(pair);
    ASSERT_TRUE(sounder.Bound());
    vxtest::DisplayPeer display(pair, NetworkNamespacePair::DISPLAY_ADDRESS);
    vxtest::DisplayPeer foreign(pair, NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS);
    const struct
    {
        const vxtest::DisplayPeer* m_From;
        const char* m_To;
        const char* m_Sender;
    } rows[] = {
        {&display, NetworkNamespacePair::SOUNDER_ADDRESS, NetworkNamespacePair::DISPLAY_ADDRESS},
        {&display, NetworkNamespacePair::GROUP_ADDRESS, NetworkNamespacePair::DISPLAY_ADDRESS},
        {&display, NetworkNamespacePair::BROADCAST_ADDRESS, NetworkNamespacePair::DISPLAY_ADDRESS},
        {&foreign, NetworkNamespacePair::SOUNDER_ADDRESS, NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_To);
        // The payload names its destination, so a datagram left from another address's row does
        // not match. The first and last rows send the same payload, and only the sender tells them
        // apart.
        const std::string payload = std::string("to ") + row.m_To;
        row.m_From->Send(vxtest::Datagram_T(payload.begin(), payload.end()), row.m_To, PORT);
        std::string sender;
        EXPECT_EQ(payload, sounder.Receive(&sender));
        EXPECT_EQ(row.m_Sender, sender);
    }
}

TEST(NetworkNamespacePairTest, NothingOfThePairShowsInTheTestsOwnNamespace)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
    }
    {
        NetworkNamespacePair pair;
        EXPECT_EQ(0u, ::if_nametoindex("vxsounder"));
        EXPECT_EQ(0u, ::if_nametoindex("vxdisplay"));
        // Zero is also what if_nametoindex returns for an unknown name, so a callback that never
        // ran fails the check below.
        unsigned int inSounder = 0;
        pair.InSounder([&inSounder]() { inSounder = ::if_nametoindex("vxsounder"); });
        EXPECT_NE(0u, inSounder);
        // Two pairs at once do not meet.
        NetworkNamespacePair second;
    }
    EXPECT_EQ(0u, ::if_nametoindex("vxsounder"));
}

}
