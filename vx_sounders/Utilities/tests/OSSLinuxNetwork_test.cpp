/*
 * Checks COSSLinuxNetwork against the real kernel: datagrams over loopback, binding, cut
 * datagrams, options and flags, a socket that failed to open, and the choice of a local IPv4
 * address. Sockets bind to port 0, so the kernel picks a free port that getsockname reads back and
 * runs do not compete for fixed numbers. Results are often checked twice, through the object's
 * error code and through a direct system call on its descriptor. The address choice is tested
 * first on plain lists and then on real interfaces in a network namespace, from which the results
 * return as raw bytes in a string.
 */
#include "OSSLinuxNetwork.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const int WAIT_FOR_DATAGRAM_MS = 10000;  // only a failure ever waits this long

// The result is in network byte order, as inet_pton stores it, so it compares directly with s_addr
// fields and with the addresses the class reports. Text must be a valid dotted IPv4 address.
uint32_t Addr(const char* Text)
{
    in_addr parsed;
    EXPECT_EQ(1, ::inet_pton(AF_INET, Text, &parsed)) << Text;
    return parsed.s_addr;
}

// Inverse of Addr for failure messages: it takes network byte order, and 0 (no address) prints as
// 0.0.0.0.
std::string Text(uint32_t Address)
{
    in_addr value;
    value.s_addr = Address;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &value, text, sizeof(text));
    return text;
}

// Port the kernel chose for the object's socket (host byte order).
IP_Port_T BoundPort(const COSSLinuxNetwork& Socket)
{
    sockaddr_in bound;
    // Zeroed first so that a failed getsockname yields port 0, which the LoopbackSocket
    // constructor then reports as well.
    std::memset(&bound, 0, sizeof(bound));
    socklen_t length = sizeof(bound);
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(0, ::getsockname(Socket.GetFileDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length));
    return ntohs(bound.sin_port);
}

// A UDP object bound to 127.0.0.1 on a port the kernel chose.
class LoopbackSocket
{
public:
    // A constructor cannot use fatal assertions either, so a failed step is recorded and the
    // remaining steps still run. The port can only be read after the bind, since until then the
    // kernel has not chosen one.
    LoopbackSocket() : m_Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK)
    {
        EXPECT_EQ(0, m_Socket.GetErrorCode());
        EXPECT_TRUE(m_Socket.BindToAddress("127.0.0.1", 0)) << m_Socket.GetErrorCode();
        m_Port = BoundPort(m_Socket);
        EXPECT_NE(0u, m_Port);
    }
    // With these two operators a test writes socket->Receive() to reach the network object and
    // socket.Port() to reach the helper itself.
    COSSLinuxNetwork& operator*() { return m_Socket; }
    COSSLinuxNetwork* operator->() { return &m_Socket; }
    IP_Port_T Port() const { return m_Port; }

    // poll returns 1 when the one descriptor is ready, 0 on timeout and -1 on error, so both of
    // the latter give false. Calling this before Receive bounds the wait: a lost datagram fails
    // the test instead of leaving a blocking receive stuck.
    bool WaitReadable()
    {
        pollfd member = {m_Socket.GetFileDescriptor(), POLLIN, 0};
        return ::poll(&member, 1, WAIT_FOR_DATAGRAM_MS) == 1;
    }

private:
    COSSLinuxNetwork m_Socket;
    IP_Port_T m_Port = 0;
};

// The payload is copied into a vector so that the buffer refers to writable bytes, which stay
// alive until Send has returned. The destination is fixed to loopback; Port is in host byte order.
bool SendText(COSSLinuxNetwork& From, const std::string& Payload, IP_Port_T Port)
{
    std::vector<uint8_t> bytes(Payload.begin(), Payload.end());
    Buffer_Bytes_T buffer(bytes.data(), bytes.size());
    return From.Send(&buffer, "127.0.0.1", Port);
}

TEST(OSSLinuxNetworkTest, SendAndReceiveReportsPayloadAndSender)
{
    LoopbackSocket sender;
    LoopbackSocket receiver;
    // Before the first receive there is no sender yet, and both values must read as 0.
    EXPECT_EQ(0u, receiver->GetLastSenderAddress());
    EXPECT_EQ(0u, receiver->GetLastSenderPort());

    ASSERT_TRUE(SendText(*sender, "hello sounder", receiver.Port())) << sender->GetErrorCode();
    EXPECT_EQ(0, sender->GetErrorCode());
    ASSERT_TRUE(receiver.WaitReadable());

    uint8_t storage[64] = {0};
    // The buffer's size works in both directions: before the call it is the read limit (64),
    // afterwards the number of bytes received (13 for "hello sounder").
    Buffer_Bytes_T buffer(storage, sizeof(storage));
    ASSERT_TRUE(receiver->Receive(&buffer)) << receiver->GetErrorCode();
    EXPECT_EQ(0, receiver->GetErrorCode());
    EXPECT_EQ(std::string("hello sounder"), std::string(reinterpret_cast<char*>(storage), buffer.size()));
    // The address is compared in network byte order but the port in host byte order; the two
    // getters differ in this.
    EXPECT_EQ(Addr("127.0.0.1"), receiver->GetLastSenderAddress());
    EXPECT_EQ(sender.Port(), receiver->GetLastSenderPort());
}

TEST(OSSLinuxNetworkTest, BindOnAllAddressesReceivesFromLoopback)
{
    COSSLinuxNetwork receiver(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    ASSERT_TRUE(receiver.Bind(0)) << receiver.GetErrorCode();
    sockaddr_in bound;
    socklen_t length = sizeof(bound);
    ASSERT_EQ(0, ::getsockname(receiver.GetFileDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length));
    // The object was constructed for the loopback interface, yet Bind must still use the wildcard
    // address: the interface value does not narrow it.
    EXPECT_EQ(htonl(INADDR_ANY), bound.sin_addr.s_addr);

    LoopbackSocket sender;
    ASSERT_TRUE(SendText(*sender, "x", ntohs(bound.sin_port)));
    uint8_t storage[8];
    Buffer_Bytes_T buffer(storage, sizeof(storage));
    ASSERT_TRUE(receiver.Receive(&buffer)) << receiver.GetErrorCode();
    EXPECT_EQ(1u, buffer.size());
    EXPECT_EQ(sender.Port(), receiver.GetLastSenderPort());
}

TEST(OSSLinuxNetworkTest, BindToAddressUsesTheGivenAddress)
{
    COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    ASSERT_TRUE(socket.BindToAddress("127.0.0.1", 0)) << socket.GetErrorCode();
    EXPECT_EQ(0, socket.GetErrorCode());
    sockaddr_in bound;
    socklen_t length = sizeof(bound);
    ASSERT_EQ(0, ::getsockname(socket.GetFileDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length));
    EXPECT_EQ(Addr("127.0.0.1"), bound.sin_addr.s_addr);
    // Port 0 in the request means "any free port", so a bound socket must show a nonzero one here.
    EXPECT_NE(0, ntohs(bound.sin_port));
}

TEST(OSSLinuxNetworkTest, BindRefusesBadAddressOrPort)
{
    struct Case
    {
        const char* Address;  // nullptr: Bind on all addresses
        IP_Port_T Port;
        int Error;
    };
    // Names are not resolved, so "localhost" is refused like any other malformed text. Ports above
    // 65535 must be refused and not cut to 16 bits: 65536 would become 0 and 70000 would become
    // 4464, and the bind would then succeed on a port nobody asked for.
    const Case cases[] = {
        {"127.0.0.1.5", 0, EINVAL},
        {"localhost", 0, EINVAL},
        {"", 0, EINVAL},
        {"127.0.0.1", 65536, EINVAL},
        {nullptr, 70000, EINVAL},
    };
    for (const Case& c : cases)
    {
        // A std::string must not be built from a null pointer, hence the substitute text.
        SCOPED_TRACE(std::string(c.Address != nullptr ? c.Address : "(any)") + ":" + std::to_string(c.Port));
        COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
        bool ok = c.Address != nullptr ? socket.BindToAddress(c.Address, c.Port) : socket.Bind(c.Port);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.Error, socket.GetErrorCode());
        sockaddr_in bound;
        socklen_t length = sizeof(bound);
        // getsockname also works on an unbound IPv4 socket and then reports port 0, which shows
        // that the refused call did not bind anything.
        ASSERT_EQ(0, ::getsockname(socket.GetFileDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length));
        EXPECT_EQ(0, ntohs(bound.sin_port)) << "socket must stay unbound";
    }
}

// A datagram longer than the read limit is reported as cut, never passed on
// as a whole one; its rest does not show up in the next receive.
TEST(OSSLinuxNetworkTest, ReceiveReportsTruncatedDatagrams)
{
    struct Case
    {
        size_t DatagramBytes;
        size_t ReadLimit;  // buffer size before the receive (capacity is 64)
        bool Ok;
        int Error;
        size_t SizeAfter;
    };
    // The limits 19 and 20 mark the border for a 20-byte datagram: one byte short is a cut, an
    // exact fit is not. With limit 0 the outcome depends on the datagram: 5 bytes are cut, while
    // an empty datagram is a success of size 0. After a cut the size stays at the limit, so the
    // caller can still see the bytes that did fit.
    const Case cases[] = {
        {20, 10, false, EMSGSIZE, 10},
        {20, 19, false, EMSGSIZE, 19},
        {20, 20, true, 0, 20},
        {20, 64, true, 0, 20},
        {5, 0, false, EMSGSIZE, 0},
        {0, 0, true, 0, 0},
        {0, 64, true, 0, 0},
    };
    // Both sockets are shared by all cases, so each case has to read the two datagrams it sends;
    // one left in the queue would be taken for the next case's data.
    LoopbackSocket sender;
    LoopbackSocket receiver;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("datagram " + std::to_string(c.DatagramBytes) + " limit " + std::to_string(c.ReadLimit));
        std::vector<uint8_t> payload(c.DatagramBytes);
        for (size_t i = 0; i < payload.size(); ++i)
        {
            // Counting from 1 keeps the bytes nonzero, so they cannot be confused with the zeroed
            // storage.
            payload[i] = static_cast<uint8_t>(i + 1);
        }
        Buffer_Bytes_T out(payload.data(), payload.size());
        ASSERT_TRUE(sender->Send(&out, "127.0.0.1", receiver.Port())) << sender->GetErrorCode();
        // Sent before the first receive so that it is already queued behind the datagram under
        // test. If the rest of a cut datagram were kept, the second receive would return that rest
        // instead of "next".
        ASSERT_TRUE(SendText(*sender, "next", receiver.Port()));
        ASSERT_TRUE(receiver.WaitReadable());

        uint8_t storage[64] = {0};
        Buffer_Bytes_T in(storage, sizeof(storage));
        // Lowers the read limit only; the storage behind it remains 64 bytes.
        in.size(c.ReadLimit);
        EXPECT_EQ(c.Ok, receiver->Receive(&in));
        EXPECT_EQ(c.Error, receiver->GetErrorCode());
        EXPECT_EQ(c.SizeAfter, in.size());
        // For an empty payload data() may be null, which memcmp must not be given even with length
        // 0.
        if (in.size() > 0)
        {
            EXPECT_EQ(0, std::memcmp(storage, payload.data(), in.size()));
        }
        // The sender is recorded for cut datagrams too.
        EXPECT_EQ(sender.Port(), receiver->GetLastSenderPort());

        // A new buffer is needed because the receive changed the size of the first one, and that
        // size would now be the read limit.
        Buffer_Bytes_T next(storage, sizeof(storage));
        ASSERT_TRUE(receiver->Receive(&next)) << receiver->GetErrorCode();
        EXPECT_EQ(std::string("next"), std::string(reinterpret_cast<char*>(storage), next.size()));
    }
}

// A malformed destination is refused: nothing goes out, not even as broadcast.
TEST(OSSLinuxNetworkTest, SendToMalformedAddressFailsAndSendsNothing)
{
    // Several entries are a valid address with something extra, such as a trailing space or
    // letter, so a parser that stops at the first bad character would wrongly accept them.
    const char* const addresses[] = {
        "not.an.address", "256.1.1.1", "1.2.3.4.5", "", "127.0.0.1 ", "255.255.255.255x", nullptr,
    };
    COSSLinuxNetwork receiver(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    ASSERT_TRUE(receiver.Bind(0));
    const IP_Port_T port = BoundPort(receiver);
    // Without this the last Receive, on an empty queue, would block instead of returning EAGAIN.
    ASSERT_TRUE(receiver.SetSocketFlags(O_NONBLOCK));

    COSSLinuxNetwork sender(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    const int on = 1;
    // inet_addr signals malformed text with INADDR_NONE, which has the same value as
    // 255.255.255.255. With broadcast allowed, a send that used such a result as its destination
    // would not be stopped by the kernel, so the refusal has to come from the address check.
    ASSERT_TRUE(sender.SetSockOpt(SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)));
    for (const char* address : addresses)
    {
        SCOPED_TRACE(address != nullptr ? address : "(null)");
        uint8_t payload[4] = {1, 2, 3, 4};
        Buffer_Bytes_T out(payload, sizeof(payload));
        EXPECT_FALSE(sender.Send(&out, address, port));
        EXPECT_EQ(EINVAL, sender.GetErrorCode());
        // A refused send leaves the buffer's size at 4, so the caller can use it again.
        EXPECT_EQ(sizeof(payload), out.size());
    }
    // Loopback delivers in order, so anything sent above would come before this.
    ASSERT_TRUE(SendText(sender, "marker", port));
    pollfd member = {receiver.GetFileDescriptor(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&member, 1, WAIT_FOR_DATAGRAM_MS));
    uint8_t storage[16];
    Buffer_Bytes_T in(storage, sizeof(storage));
    ASSERT_TRUE(receiver.Receive(&in));
    EXPECT_EQ(std::string("marker"), std::string(reinterpret_cast<char*>(storage), in.size()));
    // The marker arriving first shows that nothing was sent before it; this second receive shows
    // that nothing else is queued after it.
    Buffer_Bytes_T more(storage, sizeof(storage));
    EXPECT_FALSE(receiver.Receive(&more));
    EXPECT_EQ(EAGAIN, receiver.GetErrorCode());
}

TEST(OSSLinuxNetworkTest, SendRefusesPortAboveRange)
{
    LoopbackSocket sender;
    uint8_t payload[1] = {7};
    Buffer_Bytes_T out(payload, sizeof(payload));
    // Cut to 16 bits, this value would be the sender's own port: 40000 + 65536 = 105536 becomes
    // 40000 again. The send would then reach a bound socket and succeed, so only a real range
    // check gives EINVAL.
    EXPECT_FALSE(sender->Send(&out, "127.0.0.1", 65536u + sender.Port()));
    EXPECT_EQ(EINVAL, sender->GetErrorCode());
    // Address and port are valid here, so the null buffer alone must cause the error.
    EXPECT_FALSE(sender->Send(nullptr, "127.0.0.1", sender.Port()));
    EXPECT_EQ(EINVAL, sender->GetErrorCode());
}

TEST(OSSLinuxNetworkTest, SetSockOptSetsOptionAndReportsFailure)
{
    COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    const int on = 1;
    ASSERT_TRUE(socket.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on))) << socket.GetErrorCode();
    EXPECT_EQ(0, socket.GetErrorCode());
    // Starts at 0 so that a nonzero value can only come from the kernel.
    int value = 0;
    socklen_t length = sizeof(value);
    ASSERT_EQ(0, ::getsockopt(socket.GetFileDescriptor(), SOL_SOCKET, SO_REUSEADDR, &value, &length));
    EXPECT_NE(0, value);

    // An option number the kernel does not know at this level; its own error code must reach the
    // caller unchanged.
    EXPECT_FALSE(socket.SetSockOpt(SOL_SOCKET, 0x7fff, &on, sizeof(on)));
    EXPECT_EQ(ENOPROTOOPT, socket.GetErrorCode());
    // The next success clears the earlier error.
    EXPECT_TRUE(socket.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
    EXPECT_EQ(0, socket.GetErrorCode());
}

TEST(OSSLinuxNetworkTest, EnableTxMulticastUsesLocalAddress)
{
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << "user-mode emulation does not pass IP_MULTICAST_IF through to the kernel";
    }
    COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    // The lookup supplies the expected value: EnableTxMulticast has to choose the same address
    // that GetSystemIPAddress reports for this object.
    uint32_t local = 0;
    if (!socket.GetSystemIPAddress(&local))
    {
        GTEST_SKIP() << "this host lists no 127. address";
    }
    ASSERT_TRUE(socket.EnableTxMulticast()) << socket.GetErrorCode();
    in_addr chosen;
    socklen_t length = sizeof(chosen);
    ASSERT_EQ(0, ::getsockopt(socket.GetFileDescriptor(), IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length));
    EXPECT_EQ(local, chosen.s_addr);
}

TEST(OSSLinuxNetworkTest, EnableTxMulticastWithoutAnAddressOfTheKindLeavesTheRoutingChoice)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "needs a network namespace of its own holding no 10. address";
    }
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << "user-mode emulation does not pass IP_MULTICAST_IF through to the kernel";
    }
    // Only lo (127.0.0.1) in the namespace: no "10." address to choose.
    const int result = vxtest::RunInNetworkNamespace({}, []() {
        // The callback tells its outcome by return code: 1 means an address was found after all, 2
        // that enabling failed, 3 that the option could not be read, 4 that an interface was set.
        // 0 is the expected result.
        COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_10);
        uint32_t local = 0;
        if (socket.GetSystemIPAddress(&local))
        {
            return 1;
        }
        if (!socket.EnableTxMulticast() || socket.GetErrorCode() != 0)
        {
            return 2;
        }
        in_addr chosen;
        socklen_t length = sizeof(chosen);
        if (::getsockopt(socket.GetFileDescriptor(), IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length) != 0)
        {
            return 3;
        }
        // INADDR_ANY means that no interface is fixed, so the routing table picks one for outgoing
        // multicast.
        return chosen.s_addr == htonl(INADDR_ANY) ? 0 : 4;
    });
    EXPECT_EQ(0, result);
}

TEST(OSSLinuxNetworkTest, SocketFlagsAreSetAndCleared)
{
    LoopbackSocket socket;
    const int fd = socket->GetFileDescriptor();

    ASSERT_TRUE(socket->SetSocketFlags(O_NONBLOCK)) << socket->GetErrorCode();
    EXPECT_EQ(0, socket->GetErrorCode());
    // Read from the descriptor itself, so the check does not depend on what the object reports.
    EXPECT_NE(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);

    uint8_t storage[8];
    Buffer_Bytes_T buffer(storage, sizeof(storage));
    EXPECT_FALSE(socket->Receive(&buffer));
    EXPECT_EQ(EAGAIN, socket->GetErrorCode());
    // An empty queue sets the size to 0, whereas a cut datagram leaves it at the read limit.
    EXPECT_EQ(0u, buffer.size());

    ASSERT_TRUE(socket->ClearSocketFlags(O_NONBLOCK)) << socket->GetErrorCode();
    EXPECT_EQ(0, socket->GetErrorCode());
    EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
}

// Success follows the fcntl results, not an error left by an earlier call.
TEST(OSSLinuxNetworkTest, SocketFlagsSucceedAfterFailedBind)
{
    // Occupies a port, so that binding a second socket to it fails with EADDRINUSE and leaves an
    // error in the object.
    LoopbackSocket holder;
    COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK);
    ASSERT_FALSE(socket.BindToAddress("127.0.0.1", holder.Port()));
    ASSERT_EQ(EADDRINUSE, socket.GetErrorCode());

    EXPECT_TRUE(socket.SetSocketFlags(O_NONBLOCK));
    EXPECT_EQ(0, socket.GetErrorCode());
    EXPECT_NE(0, ::fcntl(socket.GetFileDescriptor(), F_GETFL) & O_NONBLOCK);

    // The successful SetSocketFlags cleared the error, so the bind has to fail once more to give
    // ClearSocketFlags an old error to overcome.
    ASSERT_FALSE(socket.BindToAddress("127.0.0.1", holder.Port()));
    EXPECT_TRUE(socket.ClearSocketFlags(O_NONBLOCK));
    EXPECT_EQ(0, socket.GetErrorCode());
    EXPECT_EQ(0, ::fcntl(socket.GetFileDescriptor(), F_GETFL) & O_NONBLOCK);
}

TEST(OSSLinuxNetworkTest, FailedSocketReportsItsErrnoThenEbadf)
{
    // The same invalid call is made directly to learn which errno this kernel gives. errno is
    // cleared beforehand so an old value cannot pass for the result, and saved at once because
    // later calls may change it.
    errno = 0;
    const int direct = ::socket(-1, SOCK_DGRAM, 0);
    const int expected = errno;
    ASSERT_EQ(-1, direct);
    ASSERT_NE(0, expected);

    COSSLinuxNetwork socket(-1, SOCK_DGRAM, 0, NETWORK_INTERFACE_LOOPBACK);
    EXPECT_EQ(expected, socket.GetErrorCode());
    EXPECT_EQ(-1, socket.GetFileDescriptor());

    uint8_t storage[8] = {0};
    const int on = 1;
    struct Case
    {
        const char* Name;
        // A plain function pointer accepts only lambdas without captures, which is why the socket,
        // buffer and option value are passed as parameters.
        bool (*Call)(COSSLinuxNetwork&, Buffer_Bytes_T&, const int&);
    };
    // The arguments are well formed throughout, so the expected EBADF can only come from the
    // descriptor being -1. It also has to replace the error left by the constructor.
    const Case cases[] = {
        {"SetSockOpt", [](COSSLinuxNetwork& s, Buffer_Bytes_T&, const int& v) { return s.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &v, sizeof(v)); }},
        {"EnableTxMulticast", [](COSSLinuxNetwork& s, Buffer_Bytes_T&, const int&) { return s.EnableTxMulticast(); }},
        {"Send", [](COSSLinuxNetwork& s, Buffer_Bytes_T& b, const int&) { return s.Send(&b, "127.0.0.1", 9); }},
        {"Bind", [](COSSLinuxNetwork& s, Buffer_Bytes_T&, const int&) { return s.Bind(0); }},
        {"BindToAddress", [](COSSLinuxNetwork& s, Buffer_Bytes_T&, const int&) { return s.BindToAddress("127.0.0.1", 0); }},
        {"Receive", [](COSSLinuxNetwork& s, Buffer_Bytes_T& b, const int&) { return s.Receive(&b); }},
        {"SetSocketFlags", [](COSSLinuxNetwork& s, Buffer_Bytes_T&, const int&) { return s.SetSocketFlags(O_NONBLOCK); }},
        {"ClearSocketFlags", [](COSSLinuxNetwork& s, Buffer_Bytes_T&, const int&) { return s.ClearSocketFlags(O_NONBLOCK); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Buffer_Bytes_T buffer(storage, sizeof(storage));
        EXPECT_FALSE(c.Call(socket, buffer, on));
        EXPECT_EQ(EBADF, socket.GetErrorCode());
    }
}

// ---- local address selection on data alone ----

struct SelectionCase
{
    const char* Name;
    std::vector<COSSLinuxNetwork::InterfaceAddress_T> Addresses;
    // A plain int, so that the table can hold values outside 0 to 3, such as 7 and -1.
    int Interface;
    const char* Expected;  // nullptr: no address
};

// Keeps the order of the texts, because the selection depends on it.
std::vector<COSSLinuxNetwork::InterfaceAddress_T> V4(std::initializer_list<const char*> Texts)
{
    std::vector<COSSLinuxNetwork::InterfaceAddress_T> result;
    for (const char* text : Texts)
    {
        result.push_back({AF_INET, text});
    }
    return result;
}

TEST(OSSLinuxNetworkSelectionTest, SelectsPerInterfaceValue)
{
    const std::vector<COSSLinuxNetwork::InterfaceAddress_T> mixedFamilies = {
        {AF_UNSPEC, ""},          // entry without address
        {AF_PACKET, ""},
        {AF_INET6, "10.9.9.9"},   // not IPv4, whatever its text
        {AF_INET, "127.0.0.1"},
        {AF_INET6, "172.1.1.1"},
    };
    const SelectionCase cases[] = {
        {"lo+10 v0", V4({"127.0.0.1", "10.0.0.5"}), 0, "10.0.0.5"},
        {"lo+10 v1", V4({"127.0.0.1", "10.0.0.5"}), 1, "127.0.0.1"},
        {"lo+10 v2", V4({"127.0.0.1", "10.0.0.5"}), 2, "127.0.0.1"},
        {"lo+10 v3", V4({"127.0.0.1", "10.0.0.5"}), 3, "10.0.0.5"},
        {"lo+192 v3", V4({"127.0.0.1", "192.168.1.20"}), 3, "192.168.1.20"},
        {"lo+192 v0", V4({"127.0.0.1", "192.168.1.20"}), 0, nullptr},
        {"first private stops the walk", V4({"127.0.0.1", "172.16.0.2", "10.1.1.1"}), 3, "172.16.0.2"},
        {"private before loopback", V4({"10.0.0.5", "127.0.0.1"}), 3, "10.0.0.5"},
        {"v3 without private falls back to last 127", V4({"127.0.0.1", "8.8.8.8", "127.0.0.2"}), 3, "127.0.0.2"},
        {"v0 takes the last 10.", V4({"10.0.0.1", "127.0.0.1", "10.0.0.2"}), 0, "10.0.0.2"},
        {"v1 takes the last 127.", V4({"127.0.0.1", "10.0.0.1", "127.0.1.1"}), 1, "127.0.1.1"},
        {"v1 ignores private", V4({"10.0.0.1", "192.168.0.1"}), 1, nullptr},
        {"v2 ignores private", V4({"10.0.0.1"}), 2, nullptr},
        {"100. is not 10.", V4({"100.1.2.3"}), 0, nullptr},
        {"1270. is not 127.", V4({"1.27.0.1"}), 1, nullptr},
        {"192. counts whatever follows", V4({"127.0.0.1", "192.0.2.1"}), 3, "192.0.2.1"},
        {"empty list v3", {}, 3, nullptr},
        {"empty list v1", {}, 1, nullptr},
        {"value 7 as 1", V4({"127.0.0.1", "10.0.0.5"}), 7, "127.0.0.1"},
        {"value -1 as 1", V4({"127.0.0.1", "10.0.0.5"}), -1, "127.0.0.1"},
        {"value 4 as 1, no private walk", V4({"10.0.0.5", "127.0.0.3"}), 4, "127.0.0.3"},
        {"non-IPv4 skipped v0", mixedFamilies, 0, nullptr},
        {"non-IPv4 skipped v3", mixedFamilies, 3, "127.0.0.1"},
    };
    for (const SelectionCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // SelectLocalAddress signals "no address" with 0, so a null expectation maps to 0.
        const uint32_t expected = c.Expected != nullptr ? Addr(c.Expected) : 0;
        const uint32_t got = COSSLinuxNetwork::SelectLocalAddress(c.Addresses, c.Interface);
        EXPECT_EQ(expected, got) << Text(got);
    }
}

// ---- local address selection on real interfaces, in a namespace of our own ----

struct NamespaceResult
{
    // Fixed arrays of plain integers without pointers, because the struct is passed on as raw
    // bytes and copied back.
    uint32_t Address[4];  // GetSystemIPAddress per interface value 0..3
    uint32_t Found[4];    // its result
    uint32_t Error[4];    // GetErrorCode after construction
};

// In a network namespace of its own (lo up plus the extra addresses, added
// to lo in the given order): one object per value 0..3.
bool RunInNamespace(const std::vector<std::string>& Extra, NamespaceResult* Result, std::string* Failure)
{
    std::string report;
    const int status = vxtest::RunInNetworkNamespace(
        Extra,
        [](std::string& Report) {
            NamespaceResult result;
            // Values for which no address is found must show 0, which is what the test compares
            // with.
            std::memset(&result, 0, sizeof(result));
            for (int value = 0; value < 4; ++value)
            {
                COSSLinuxNetwork socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, static_cast<NetworkInterface_T>(value));
                result.Found[value] = socket.GetSystemIPAddress(&result.Address[value]) ? 1 : 0;
                // Read after the lookup, so it also shows that finding no address is not treated
                // as an error: the object returns false with error code 0.
                result.Error[value] = static_cast<uint32_t>(socket.GetErrorCode());
            }
            // The length is given explicitly because the bytes contain zeros, which would end a C
            // string early.
            Report.assign(reinterpret_cast<const char*>(&result), sizeof(result));
            return 0;
        },
        &report);
    // The size is checked before the memcpy, since a report of another length would not be a
    // complete NamespaceResult. On failure Result is left untouched and Failure holds the reason.
    if (status != 0 || report.size() != sizeof(*Result))
    {
        *Failure = status == vxtest::NAMESPACE_SETUP_FAILED ? "namespace or address setup failed in child"
                                                             : "child did not report";
        return false;
    }
    std::memcpy(Result, report.data(), sizeof(*Result));
    return true;
}

TEST(OSSLinuxNetworkSelectionTest, SelectsFromRealInterfacesInNamespace)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
    }
    struct Case
    {
        const char* Name;
        std::vector<std::string> Extra;  // added to lo after 127.0.0.1, in order
        const char* Expected[4];         // per value 0..3; nullptr: none
    };
    const Case cases[] = {
        {"lo and 10.0.0.5", {"10.0.0.5/8"}, {"10.0.0.5", "127.0.0.1", "127.0.0.1", "10.0.0.5"}},
        {"lo and 192.168.1.20", {"192.168.1.20/24"}, {nullptr, "127.0.0.1", "127.0.0.1", "192.168.1.20"}},
        {"lo, 172.16.0.2, 10.1.1.1", {"172.16.0.2/16", "10.1.1.1/8"}, {"10.1.1.1", "127.0.0.1", "127.0.0.1", "172.16.0.2"}},
        {"lo only", {}, {nullptr, "127.0.0.1", "127.0.0.1", "127.0.0.1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        NamespaceResult result;
        std::string failure;
        // Must be fatal: after a failure result is not filled in and must not be compared.
        ASSERT_TRUE(RunInNamespace(c.Extra, &result, &failure)) << failure;
        for (int value = 0; value < 4; ++value)
        {
            SCOPED_TRACE("value " + std::to_string(value));
            const uint32_t expected = c.Expected[value] != nullptr ? Addr(c.Expected[value]) : 0;
            EXPECT_EQ(expected, result.Address[value]) << Text(result.Address[value]);
            EXPECT_EQ(c.Expected[value] != nullptr ? 1u : 0u, result.Found[value]);
            EXPECT_EQ(0u, result.Error[value]);
        }
    }
}

}
