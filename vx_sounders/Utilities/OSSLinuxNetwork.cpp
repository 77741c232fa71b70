/*
 * Opens a datagram-style socket and works out which of the machine's own IPv4 addresses fits the
 * chosen interface. The constructor does both, and the address it finds is later used to steer
 * outgoing multicast and to answer GetSystemIPAddress. Operations on the socket first clear
 * m_ErrorCode, then check the descriptor and their arguments, and only then make the system call.
 * A false result therefore has to be followed by GetErrorCode before the next operation. IPv4
 * addresses are held in network byte order throughout, while ports stay in host order until they
 * enter a socket address.
 */
#include "OSSLinuxNetwork.h"

#include "KeptDescriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace
{

// Ports are checked against this before MakeSocketAddress narrows them to 16 bits, where 65536
// would turn into port 0.
const IP_Port_T MAX_PORT = 65535;

// A text shorter than the prefix compares unequal, so the empty text of a non-IPv4 entry matches
// none of the prefixes used here.
bool StartsWith(const std::string& Text, const char* Prefix)
{
    return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// Strict dotted-quad parse; false for anything else (never a broadcast fallback).
bool ParseAddress(IP_Address_str_T Text, uint32_t* Address)
{
    if (Text == nullptr)
    {
        return false;
    }
    in_addr parsed;
    if (::inet_pton(AF_INET, Text, &parsed) != 1)
    {
        return false;
    }
    *Address = parsed.s_addr;
    return true;
}

// Address must already be in network byte order and is stored as it is; Port is in host order and
// is converted here. The caller has to have checked the port's range.
sockaddr_in MakeSocketAddress(uint32_t Address, IP_Port_T Port)
{
    sockaddr_in result;
    std::memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = Address;
    result.sin_port = htons(static_cast<uint16_t>(Port));
    return result;
}

}

COSSLinuxNetwork::COSSLinuxNetwork(int Domain, int Type, int Protocol, NetworkInterface_T Interface)
    : m_Socket(-1), m_ErrorCode(0), m_LocalAddress(0), m_LastSenderAddress(0), m_LastSenderPort(0)
{
    std::memset(&m_Address, 0, sizeof(m_Address));

    // Close-on-exec: a program the task starts (a background copy) must not
    // keep the port bound after the task ends.
    m_Socket = KeptDescriptors::MakeDescriptor([&]() { return ::socket(Domain, Type | SOCK_CLOEXEC, Protocol); });
    if (m_Socket < 0)
    {
        // The usability check and the destructor compare with exactly -1, so any negative result
        // is reduced to that one value.
        m_Socket = -1;
        m_ErrorCode = errno;
    }

    std::vector<InterfaceAddress_T> addresses;
    int listError = ListInterfaceAddresses(&addresses);
    if (listError != 0)
    {
        // The socket's own failure, when there was one, is the one callers see.
        if (m_ErrorCode == 0)
        {
            m_ErrorCode = listError;
        }
        // m_LocalAddress stays 0 here, but a socket that did open remains usable for sending,
        // binding and receiving.
        return;
    }
    // Finding no match is not an error: the address is 0 and m_ErrorCode is left alone.
    m_LocalAddress = SelectLocalAddress(addresses, static_cast<int>(Interface));
}

COSSLinuxNetwork::~COSSLinuxNetwork()
{
    if (m_Socket != -1)
    {
        m_ErrorCode = 0;
        ::close(m_Socket);
        m_Socket = -1;
    }
}

// Entry order decides the result. For NETWORK_INTERFACE_10 the last "10." entry wins, while for
// NETWORK_INTERFACE_PRIVATE the first entry with a private prefix wins and a "127." entry serves
// only as the fallback.
uint32_t COSSLinuxNetwork::SelectLocalAddress(const std::vector<InterfaceAddress_T>& Addresses, int Interface)
{
    const char* mainPrefix = (Interface == NETWORK_INTERFACE_10) ? "10." : "127.";
    const bool takeFirstPrivate = (Interface == NETWORK_INTERFACE_PRIVATE);
    static const char* const PRIVATE_PREFIXES[] = {"10.", "192.", "172."};

    // Points into Addresses, which must not change while the selection runs.
    const std::string* candidate = nullptr;
    for (const InterfaceAddress_T& entry : Addresses)
    {
        if (entry.Family != AF_INET)
        {
            continue;
        }
        if (StartsWith(entry.Text, mainPrefix))
        {
            // There is no break, so a later match replaces an earlier one: with two "10." entries
            // the second is returned.
            candidate = &entry.Text;
        }
        if (takeFirstPrivate)
        {
            bool isPrivate = false;
            for (const char* prefix : PRIVATE_PREFIXES)
            {
                isPrivate = isPrivate || StartsWith(entry.Text, prefix);
            }
            if (isPrivate)
            {
                candidate = &entry.Text;
                // Stopping here keeps a later "127." entry from replacing the private address just
                // chosen.
                break;
            }
        }
    }

    uint32_t address = 0;
    if (candidate == nullptr || !ParseAddress(candidate->c_str(), &address))
    {
        return 0;
    }
    return address;
}

int COSSLinuxNetwork::ListInterfaceAddresses(std::vector<InterfaceAddress_T>* Addresses)
{
    Addresses->clear();
    ifaddrs* list = nullptr;
    // The list is read through a socket of its own: where none is free,
    // the descriptors kept for speed are given back first, as the
    // network's own socket does.
    if (KeptDescriptors::MakeDescriptor([&]() { return ::getifaddrs(&list); }) != 0)
    {
        return errno;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        InterfaceAddress_T item;
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        item.Family = (entry->ifa_addr != nullptr) ? entry->ifa_addr->sa_family : AF_UNSPEC;
        if (item.Family == AF_INET)
        {
            const sockaddr_in* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            char text[INET_ADDRSTRLEN] = {0};  // at most 15 characters and a terminator
            if (::inet_ntop(AF_INET, &inet->sin_addr, text, sizeof(text)) != nullptr)
            {
                item.Text = text;
            }
        }
        // Entries of other families are added too, with empty text; SelectLocalAddress skips them
        // by family.
        Addresses->push_back(item);
    }
    ::freeifaddrs(list);
    return 0;
}

// Callers clear m_ErrorCode first, so after a failed open the first operation replaces the
// constructor's error with EBADF. The original cause can only be read before that.
bool COSSLinuxNetwork::SocketUsable()
{
    if (m_Socket == -1)
    {
        m_ErrorCode = EBADF;
        return false;
    }
    return true;
}

bool COSSLinuxNetwork::SetSockOpt(int Level, int Option, const void* Value, size_t Length)
{
    m_ErrorCode = 0;
    if (!SocketUsable())
    {
        return false;
    }
    // Where size_t is 64 bits and socklen_t 32, a length of 4294967300 would otherwise reach the
    // kernel as 4.
    if (Length > static_cast<size_t>(std::numeric_limits<socklen_t>::max()))
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    if (::setsockopt(m_Socket, Level, Option, Value, static_cast<socklen_t>(Length)) != 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    return true;
}

bool COSSLinuxNetwork::EnableTxMulticast()
{
    m_ErrorCode = 0;
    if (!SocketUsable())
    {
        return false;
    }
    if (m_LocalAddress == 0)
    {
        // No address of the chosen kind: the routing table picks the
        // interface, which is what a new socket does already (setting
        // INADDR_ANY would ask for the same).
        return true;
    }
    in_addr local;
    local.s_addr = m_LocalAddress;
    if (::setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) != 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    return true;
}

bool COSSLinuxNetwork::Send(const Buffer_Bytes_T* Buffer, IP_Address_str_T Address, IP_Port_T Port)
{
    m_ErrorCode = 0;
    if (!SocketUsable())
    {
        return false;
    }
    uint32_t destinationAddress = 0;
    // ParseAddress takes only dotted IPv4 text, so a host name is refused with EINVAL and nothing
    // is sent.
    if (Buffer == nullptr || Port > MAX_PORT || !ParseAddress(Address, &destinationAddress))
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    sockaddr_in destination = MakeSocketAddress(destinationAddress, Port);
    ssize_t sent = ::sendto(m_Socket, Buffer->data(), Buffer->size(), 0,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    if (sent < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    if (static_cast<size_t>(sent) < Buffer->size())
    {
        // The caller's view shows how much went out; the bytes stay the caller's.
        Buffer->size(static_cast<size_t>(sent));
    }
    return true;
}

// On a false result with a non-null pointer, 0 has still been written to it. m_ErrorCode is not
// touched.
bool COSSLinuxNetwork::GetSystemIPAddress(uint32_t* Address)
{
    if (Address == nullptr)
    {
        return false;
    }
    *Address = m_LocalAddress;
    return m_LocalAddress != 0;
}

// Relies on the caller for the cleared error code, the open socket and the port range. m_Address
// is overwritten before the call, so it holds the attempted address even when bind fails.
bool COSSLinuxNetwork::BindTo(uint32_t Address, IP_Port_T Port)
{
    m_Address = MakeSocketAddress(Address, Port);
    if (::bind(m_Socket, reinterpret_cast<const sockaddr*>(&m_Address), sizeof(m_Address)) != 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    return true;
}

bool COSSLinuxNetwork::Bind(IP_Port_T Port)
{
    m_ErrorCode = 0;
    if (!SocketUsable())
    {
        return false;
    }
    if (Port > MAX_PORT)
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    return BindTo(htonl(INADDR_ANY), Port);
}

bool COSSLinuxNetwork::BindToAddress(IP_Address_str_T Address, IP_Port_T Port)
{
    m_ErrorCode = 0;
    if (!SocketUsable())
    {
        return false;
    }
    uint32_t bindAddress = 0;
    if (Port > MAX_PORT || !ParseAddress(Address, &bindAddress))
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    return BindTo(bindAddress, Port);
}

// The buffer's size is the capacity on entry and the received length on return, so a caller
// reusing a buffer must restore its size first. An empty datagram returns true with size 0; only
// the return value tells it from a failure.
bool COSSLinuxNetwork::Receive(Buffer_Bytes_T* Buffer)
{
    m_ErrorCode = 0;
    if (Buffer == nullptr)
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    if (!SocketUsable())
    {
        Buffer->size(0);
        return false;
    }
    const size_t limit = Buffer->size();
    sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC makes the result the datagram's real length, so a cut
    // datagram is recognised instead of passing as a whole one.
    ssize_t length = ::recvfrom(m_Socket, Buffer->data(), limit, MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length < 0)
    {
        m_ErrorCode = errno;
        Buffer->size(0);
        return false;
    }
    // Done before the length check, so a cut datagram also updates the sender. A failed receive
    // leaves the previous sender in place.
    if (senderLength >= sizeof(sender) && sender.sin_family == AF_INET)
    {
        m_LastSenderAddress = sender.sin_addr.s_addr;
        m_LastSenderPort = ntohs(sender.sin_port);
    }
    // With room for 100 bytes and a datagram of 150, length is 150: the first 100 bytes stay in
    // the buffer, its size is 100 and the call fails with EMSGSIZE.
    if (static_cast<size_t>(length) > limit)
    {
        m_ErrorCode = EMSGSIZE;
        Buffer->size(limit);
        return false;
    }
    Buffer->size(static_cast<size_t>(length));
    return true;
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and carried
// over. A flag in both Add and Remove ends up cleared.
bool COSSLinuxNetwork::ChangeSocketFlags(int Add, int Remove)
{
    m_ErrorCode = 0;
    if (!SocketUsable())
    {
        return false;
    }
    int flags = ::fcntl(m_Socket, F_GETFL);
    if (flags < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    if (::fcntl(m_Socket, F_SETFL, (flags | Add) & ~Remove) < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    return true;
}

bool COSSLinuxNetwork::SetSocketFlags(int Flags)
{
    return ChangeSocketFlags(Flags, 0);
}

bool COSSLinuxNetwork::ClearSocketFlags(int Flags)
{
    return ChangeSocketFlags(0, Flags);
}

int COSSLinuxNetwork::GetErrorCode() const
{
    return m_ErrorCode;
}

// The object keeps ownership and closes the descriptor in its destructor; the value is -1 when the
// open failed.
int COSSLinuxNetwork::GetFileDescriptor() const
{
    return m_Socket;
}

uint32_t COSSLinuxNetwork::GetLastSenderAddress() const
{
    return m_LastSenderAddress;
}

IP_Port_T COSSLinuxNetwork::GetLastSenderPort() const
{
    return m_LastSenderPort;
}
