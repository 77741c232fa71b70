// Network attachment: the routing table parser on fixed texts, and CIpInfo
// in network namespaces of the test's own with veth interfaces named eth0
// and wlan0.

#include "IpInfo.h"
#include "PlatformPaths.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Checks which gateway, interface and link state CIpInfo reports. The route tests use fixed
// tables, once through a temporary proc tree and once handed straight to FindDefaultGateway. The
// namespace tests go through Run, which issues ip commands, calls the check inside the namespace
// and turns a failed set-up into a skip. A check returns the number of wrong values, 0 for a pass,
// and puts what it saw into its report.
const std::string c_RouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Mask comes last with a default of zero, as a default route has it; only lines for other networks
// need to name one.
std::string RouteLine(const char* Interface, const char* Destination, const char* Gateway, const char* Mask = "00000000")
{
    return std::string(Interface) + "\t" + Destination + "\t" + Gateway + "\t0003\t0\t0\t0\t" + Mask + "\t0\t0\t0\n";
}

// The routing table is read through the file layer, as the unit's other
// files are: a table in the tree is read; a FIFO in its place (nobody
// writing it) is refused at once, the gateway then unknown, and nothing
// waits on it. Constructed in a child, which the test ends should it wait.
TEST(IpInfoRouteTest, TheRoutingTableIsReadAndAFifoInItsPlaceIsNotWaitedOn)
{
    // True on a little-endian host, where htonl swaps the bytes. The table's hexadecimal words
    // depend on it.
    const bool little = htonl(1) != 1;
    for (const bool fifo : {false, true})
    {
        SCOPED_TRACE(fifo ? "a FIFO" : "a table");
        vxtest::TempTree tree;
        tree.MakeDir("proc/net");
        const std::string route = tree.Path("proc/net/route");
        if (fifo)
        {
            // Opening a FIFO for reading normally blocks until somebody opens it for writing,
            // which nobody does here.
            ASSERT_EQ(0, ::mkfifo(route.c_str(), 0600));
        }
        else
        {
            tree.WriteFile("proc/net/route", c_RouteHeader + RouteLine("eth0", "00000000", little ? "0100000A" : "0A000001"));
        }
        int said[2];
        // Non-blocking, so that a read before the child has answered returns at once and the
        // deadline can run out instead of the test hanging.
        ASSERT_EQ(0, ::pipe2(said, O_CLOEXEC | O_NONBLOCK));
        // The changed proc root also stays inside the child and does not leak into other tests.
        const pid_t child = ::fork();
        if (child == 0)
        {
            // Must come before the object is built, since the constructor is what reads the table.
            CPlatformPaths::SetForTests(CPlatformPaths::ROOT_PROC, tree.Path("proc"));
            CIpInfo info;
            // The line end marks a complete answer: an unknown gateway still sends one character,
            // which the parent can tell from a child that never got that far.
            const std::string gateway = info.m_GatewayText + "\n";
            ::_exit(::write(said[1], gateway.data(), gateway.size()) > 0 ? 0 : 1);
        }
        ::close(said[1]);
        std::string gateway;
        vxtest::ProgressDeadline deadline;
        // A read that finds nothing yet returns -1 and adds no characters; the wait is over when
        // the line end has arrived.
        deadline.Await([&] {
            char text[64];
            const ssize_t got = ::read(said[0], text, sizeof(text));
            gateway.append(text, got > 0 ? static_cast<size_t>(got) : 0);
            return gateway.find('\n') != std::string::npos;
        });
        ::close(said[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // A child that hangs leaves the text empty, which matches neither expectation. Its exit
        // status is not needed, so killing it beforehand loses nothing.
        EXPECT_EQ(fifo ? "\n" : "10.0.0.1\n", gateway) << deadline.Describe();
    }
}

TEST(IpInfoRouteTest, LastDefaultRouteWins)
{
    struct Case_T
    {
        const char* m_Case;
        std::string m_Table;
        bool m_Found;
        uint32_t m_Gateway;  // host byte order
    };
    // The kernel prints the network-order word as a number: on this
    // (little-endian) host 10.0.0.1 reads 0100000A.
    const bool little = htonl(1) != 1;
    // Both hold the bytes of the address as the host's own word prints them: C0A800FE in network
    // order reads FE00A8C0 on a little-endian host.
    const char* first = little ? "0100000A" : "0A000001";
    const char* second = little ? "FE00A8C0" : "C0A800FE";
    // The first line is skipped whatever it holds, which is why a default route standing there is
    // not found. Lines with missing columns or an unreadable gateway are passed over, and they do
    // not undo a default found earlier. All ones is an ordinary gateway value, not an error mark.
    const Case_T cases[] = {
        {"one default", c_RouteHeader + RouteLine("eth0", "00000000", first), true, 0x0A000001u},
        {"two defaults", c_RouteHeader + RouteLine("eth0", "00000000", first) + RouteLine("wlan0", "00000000", second),
         true, 0xC0A800FEu},
        {"no default", c_RouteHeader + RouteLine("eth0", "0000000A", "00000000", "000000FF"), false, 0},
        {"default then other", c_RouteHeader + RouteLine("eth0", "00000000", first) + RouteLine("eth0", "0000000A", second),
         true, 0x0A000001u},
        {"header only", c_RouteHeader, false, 0},
        {"empty", "", false, 0},
        {"default as header", RouteLine("eth0", "00000000", first), false, 0},
        {"short line", c_RouteHeader + "eth0\t00000000\t0100000A\t0003\n", false, 0},
        {"gateway wider than 32 bits", c_RouteHeader + RouteLine("eth0", "00000000", "1FFFFFFFF"), false, 0},
        {"gateway not hexadecimal", c_RouteHeader + RouteLine("eth0", "00000000", "0100000G"), false, 0},
        {"all ones", c_RouteHeader + RouteLine("eth0", "00000000", "FFFFFFFF"), true, 0xFFFFFFFFu},
        {"bad line among good", c_RouteHeader + RouteLine("eth0", "00000000", first) + "garbage line\n", true,
         0x0A000001u},
    };
    for (const Case_T& c : cases)
    {
        // A value that no table contains: when no default route is found it must still be there,
        // which shows that the output was not touched.
        uint32_t gateway = 0x12345678u;
        EXPECT_EQ(c.m_Found, CIpInfo::FindDefaultGateway(c.m_Table, gateway)) << c.m_Case;
        EXPECT_EQ(c.m_Found ? c.m_Gateway : 0x12345678u, gateway) << c.m_Case;
    }
}

// Runs Check in a namespace of its own with the interfaces that Setup's ip
// commands make; skips where namespaces cannot be made.
class IpInfoNamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be made here (needs root and unshare)";
        }
    }

    // Each command is an ip(8) argument list; Check's failures count, its
    // report explains them.
    void Run(const std::vector<std::vector<std::string>>& Setup, const std::function<int(std::string&)>& Check)
    {
        std::string report;
        const int result = vxtest::RunInNetworkNamespace(
            {},
            [&Setup, &Check](std::string& Report) {
                for (const std::vector<std::string>& command : Setup)
                {
                    if (vxtest::RunIpCommand(command) != 0)
                    {
                        std::string words;
                        for (const std::string& word : command)
                        {
                            words += word + " ";
                        }
                        Report = "ip " + words + "failed";
                        // Tells a failed command from a check's count of wrong values, which is at
                        // most 7 in the tests below. A check that could return 100 would be
                        // skipped instead of failing.
                        return 100;
                    }
                }
                return Check(Report);
            },
            &report);
        // A machine that cannot make the interfaces says nothing about CIpInfo, so this skips
        // rather than fails.
        if (result == vxtest::NAMESPACE_SETUP_FAILED || result == 100)
        {
            GTEST_SKIP() << "network namespace set-up failed: " << report;
        }
        EXPECT_EQ(0, result) << report;
    }

    // A veth interface Name (with its peer Name + "-peer", up unless told)
    // and its address.
    static std::vector<std::vector<std::string>> Veth(const std::string& Name, const std::string& Address,
                                                      bool PeerUp = true)
    {
        // The order matters: the pair must exist before it can be given an address, and creating
        // Name creates its peer as well.
        std::vector<std::vector<std::string>> commands = {
            {"link", "add", Name, "type", "veth", "peer", "name", Name + "-peer"},
            {"addr", "add", Address, "dev", Name},
            {"link", "set", Name, "up"},
        };
        // A veth end has a carrier only while both ends are up, so leaving the peer down gives an
        // interface that is up without a link.
        if (PeerUp)
        {
            commands.push_back({"link", "set", Name + "-peer", "up"});
        }
        return commands;
    }

    // Keeps the order of the parts, since the commands run one after another: a route can be added
    // only after its interface is up.
    static std::vector<std::vector<std::string>> Join(const std::vector<std::vector<std::vector<std::string>>>& Parts)
    {
        std::vector<std::vector<std::string>> all;
        for (const auto& part : Parts)
        {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
};

TEST_F(IpInfoNamespaceTest, ChoosesTheInterface)
{
    struct Case_T
    {
        const char* m_Case;
        std::vector<std::vector<std::string>> m_Setup;
        const char* m_Interface;
        const char* m_Address;
        const char* m_Mask;
    };
    const Case_T cases[] = {
        {"eth0 on 10.0.0.0 keeps its place", Join({Veth("eth0", "10.0.0.5/8"), Veth("wlan0", "192.168.0.1/24")}),
         "eth0", "10.0.0.5", "255.0.0.0"},
        {"eth0 on 10.1.0.0 gives way", Join({Veth("eth0", "10.1.2.3/16"), Veth("wlan0", "192.168.0.1/24")}), "wlan0",
         "192.168.0.1", "255.255.255.0"},
        {"a loopback network never replaces", Join({Veth("eth0", "172.16.0.9/16"), Veth("eth1", "127.0.0.2/8")}),
         "eth0", "172.16.0.9", "255.255.0.0"},
        {"only loopback", {}, "lo", "127.0.0.1", "255.0.0.0"},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_Case);
        Run(c.m_Setup, [&c](std::string& Report) {
            CIpInfo info;
            Report = info.m_InterfaceName + " " + info.m_IpAddressText + " " + info.m_NetMaskText + " " +
                     info.m_MacAddressText;
            // Each comparison that fails adds 1, so the sum is the number of wrong values.
            int wrong = (info.m_InterfaceName != c.m_Interface) + (info.m_IpAddressText != c.m_Address) +
                        (info.m_NetMaskText != c.m_Mask);
            // The MAC address of the chosen interface as ip(8) shows it (sysfs
            // shows the test's own namespace).
            const vxtest::ProgramResult shown =
                vxtest::RunProgramCaptured({"ip", "-o", "link", "show", "dev", info.m_InterfaceName});
            // ip prints "link/" with the type, a blank and then the address: six pairs of digits
            // and five colons make 17 characters. When "link/" is missing, blank is meaningless
            // too, but it is then not used.
            const std::string::size_type link = shown.Out.find("link/");
            const std::string::size_type blank = shown.Out.find(' ', link);
            const std::string mac = link == std::string::npos ? "" : shown.Out.substr(blank + 1, 17);
            Report += " (ip: " + mac + ")";
            wrong += mac != info.m_MacAddressText;
            CIpInfo::MacAddress_t bytes;
            info.GetMACAddress(bytes);
            char text[32];
            // The bytes and the text are two views of one address and must agree, including the
            // lower-case digits.
            std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bytes.m_Bytes[0], bytes.m_Bytes[1],
                          bytes.m_Bytes[2], bytes.m_Bytes[3], bytes.m_Bytes[4], bytes.m_Bytes[5]);
            wrong += info.m_MacAddressText != text;
            // The same wireless values are demanded in every case, also in the two that make no
            // wlan0.
            wrong += info.m_WirelessIpAddressText != "192.168.0.1" || info.m_WirelessIpAddress != 0xC0A80001u;
            wrong += info.m_WirelessNetMaskText != "255.255.255.0" || info.m_WirelessNetMask != 0xFFFFFF00u;
            return wrong;
        });
    }
}

TEST_F(IpInfoNamespaceTest, DefaultGatewayFromTheRoutingTable)
{
    const auto base = Veth("eth0", "10.0.0.5/8");
    struct Case_T
    {
        const char* m_Case;
        std::vector<std::vector<std::string>> m_Routes;
        const char* m_Gateway;  // "" none
    };
    // The two default routes need different metrics, because the kernel refuses a second route
    // with the same destination and metric. The null gateway in that case means that the expected
    // value is worked out from the table itself.
    const Case_T cases[] = {
        {"one default", {{"route", "add", "default", "via", "10.0.0.1", "dev", "eth0"}}, "10.0.0.1"},
        {"two defaults",
         {{"route", "add", "default", "via", "10.0.0.1", "dev", "eth0", "metric", "100"},
          {"route", "add", "default", "via", "10.0.0.254", "dev", "eth0", "metric", "200"}},
         nullptr},
        {"none", {}, ""},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_Case);
        Run(Join({base, c.m_Routes}), [&c](std::string& Report) {
            // With two defaults the later line of the table is the one kept.
            std::ifstream table("/proc/net/route");
            std::stringstream text;
            text << table.rdbuf();
            std::string expected = c.m_Gateway != nullptr ? c.m_Gateway : "";
            if (c.m_Gateway == nullptr)
            {
                std::string lastDefault;
                for (const std::string& line : vxtest::Lines(text.str()))
                {
                    std::istringstream fields(line);
                    std::string name, destination, gateway;
                    fields >> name >> destination >> gateway;
                    // The header line needs no special treatment: its second word is
                    // "Destination", which does not match.
                    if (destination == "00000000")
                    {
                        lastDefault = gateway;
                    }
                }
                struct in_addr address;
                // The table prints the network-order word as a host number, so reading it back as
                // hexadecimal restores the bytes in their right order and no htonl is needed.
                // There must be at least one default route, as stoul throws on an empty text.
                address.s_addr = static_cast<in_addr_t>(std::stoul(lastDefault, nullptr, 16));
                expected = inet_ntoa(address);
            }
            CIpInfo info;
            Report = "gateway " + info.m_GatewayText + ", expected " + expected + "\n" + text.str();
            const uint32_t number = expected.empty() ? 0 : ntohl(inet_addr(expected.c_str()));
            return (info.m_GatewayText != expected) + (info.m_DefaultGateway != number);
        });
    }
}

TEST_F(IpInfoNamespaceTest, LinkStateOfTheChosenInterface)
{
    // The peer starts down, so the first answer must be "link down" although eth0 itself is up.
    Run(Veth("eth0", "10.0.0.5/8", false), [](std::string& Report) {
        // Built once and asked three times: GetNetworkStatus has to look at the interface afresh
        // on each call, while the interface chosen at construction stays the same.
        CIpInfo info;
        const int peerDown = info.GetNetworkStatus();
        vxtest::RunIpCommand({"link", "set", "eth0-peer", "up"});
        // The carrier follows the peer at once for veth.
        const int peerUp = info.GetNetworkStatus();
        // Deleting one end of a veth pair removes both, so the chosen name no longer exists. That
        // must read as unknown, not as a link that is down.
        vxtest::RunIpCommand({"link", "del", "eth0"});
        const int vanished = info.GetNetworkStatus();
        Report = info.m_InterfaceName + ": peer down " + std::to_string(peerDown) + ", up " + std::to_string(peerUp) +
                 ", vanished " + std::to_string(vanished);
        return (info.m_InterfaceName != "eth0") + (peerDown != CIpInfo::NETWORK_LINK_DOWN) +
               (peerUp != CIpInfo::NETWORK_LINK_UP) + (vanished != CIpInfo::NETWORK_UNKNOWN);
    });
}

}
