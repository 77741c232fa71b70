/*
 * Collects the unit's IPv4 settings once, in the constructor: it picks one network interface
 * through ioctl calls and keeps its address, mask and MAC address, then takes the default gateway
 * from the kernel's routing table. The wireless address and mask are fixed constants. Addresses
 * are kept twice, as host-order numbers for masking and as dotted text. Without a socket or a
 * default route the matching fields keep their initial values, and construction goes on. The link
 * status is not stored: each call asks the kernel about the interface chosen at construction.
 */
#include "IpInfo.h"

#include "BrimworkFile.h"
#include "ELADebug.h"
#include "PlatformPaths.h"
#include "RetryIO.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{

const char* const c_IpInfoFunction = "CIpInfo";
const char* const c_WirelessAddress = "192.168.0.1";
const char* const c_WirelessMask = "255.255.255.0";
const uint32_t c_LoopbackNetwork = 0x7F000000u;  // 127.0.0.0
const uint32_t c_KeptNetwork = 0x0A000000u;      // 10.0.0.0: once chosen, kept
const int c_InterfaceRoomStep = 10;              // interface records the list buffer grows by
const int c_InterfaceRoomLimit = 10000;          // no unit has more; stops a list that never settles
const size_t c_RouteTableLimit = 1024 * 1024;    // bytes of the routing table read, far beyond any unit's

// Host-order address of a socket address the interface ioctls fill.
uint32_t HostAddress(const struct sockaddr& Address)
{
    struct sockaddr_in in;
    // Copied rather than cast, so the bytes are not read through a pointer to an unrelated type.
    std::memcpy(&in, &Address, sizeof(in));
    return ntohl(in.sin_addr.s_addr);
}

std::string DottedText(uint32_t HostOrder)
{
    struct in_addr address;
    address.s_addr = htonl(HostOrder);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

uint32_t HostOrderOf(const char* Dotted)
{
    struct in_addr address;
    return inet_pton(AF_INET, Dotted, &address) == 1 ? ntohl(address.s_addr) : 0;
}

// One hexadecimal field of at most eight digits, as a 32-bit value whatever
// the width of long.
bool ParseHex32(const std::string& Field, uint32_t& Value)
{
    // A ninth digit would push the first one out of the 32 bits, so longer fields are refused.
    if (Field.empty() || Field.size() > 8)
    {
        return false;
    }
    uint32_t value = 0;
    for (char c : Field)
    {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
        {
            digit = static_cast<uint32_t>(c - '0');
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        }
        else
        {
            return false;
        }
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | digit;
    }
    // Written only once the whole field has been read; a refused field leaves the caller's value
    // alone.
    Value = value;
    return true;
}

// Checks the form only and converts nothing. Eleven characters are enough for "-2147483648"; a
// lone "-" is refused, because no digit follows the sign.
bool ParseDecimalField(const std::string& Field)
{
    std::string::size_type first = (!Field.empty() && Field[0] == '-') ? 1 : 0;
    if (Field.size() == first || Field.size() > 11)
    {
        return false;
    }
    for (std::string::size_type i = first; i < Field.size(); ++i)
    {
        if (Field[i] < '0' || Field[i] > '9')
        {
            return false;
        }
    }
    return true;
}

}

CIpInfo::MacAddress_t::MacAddress_t()
{
    std::memset(m_Bytes, 0, sizeof(m_Bytes));
}

CIpInfo::CIpInfo()
    : m_IpAddress(0), m_NetMask(0), m_WirelessIpAddress(0), m_WirelessNetMask(0), m_DefaultGateway(0)
{
    ChooseInterface();
    ReadDefaultGateway();

    m_WirelessIpAddressText = c_WirelessAddress;
    m_WirelessNetMaskText = c_WirelessMask;
    // The numbers are derived from the same constants as the texts, so the two forms cannot drift
    // apart.
    m_WirelessIpAddress = HostOrderOf(c_WirelessAddress);
    m_WirelessNetMask = HostOrderOf(c_WirelessMask);
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, c_IpInfoFunction, "Wireless IP Address %s converted to 0x%08x",
               m_WirelessIpAddressText.c_str(), static_cast<unsigned>(m_WirelessIpAddress));
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, c_IpInfoFunction, "Wireless Subnet mask %s converted to 0x%08x",
               m_WirelessNetMaskText.c_str(), static_cast<unsigned>(m_WirelessNetMask));
    ELADebugEx(ELA_INFO, __FILE__, __LINE__, c_IpInfoFunction, "Using IP=%s 0x%08x NetMask=%s 0x%08x Gateway=%s MAC=%s",
               m_IpAddressText.c_str(), static_cast<unsigned>(m_IpAddress), m_NetMaskText.c_str(),
               static_cast<unsigned>(m_NetMask), m_GatewayText.c_str(), m_MacAddressText.c_str());
}

CIpInfo::~CIpInfo() {}

void CIpInfo::ChooseInterface()
{
    // The socket carries no traffic; it only gives the interface ioctls a descriptor to work on.
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        return;
    }
    // The list is read again with more room whenever it fills the buffer
    // exactly: it may have been cut short.
    std::vector<struct ifreq> records;
    struct ifconf list;
    bool listed = false;
    // With exactly 10 records the first pass fills its buffer, so a second pass with room for 20
    // confirms that the list is complete.
    for (int room = c_InterfaceRoomStep; room <= c_InterfaceRoomLimit; room += c_InterfaceRoomStep)
    {
        records.assign(static_cast<size_t>(room), ifreq());
        list.ifc_len = static_cast<int>(records.size() * sizeof(struct ifreq));
        list.ifc_req = records.data();
        if (::ioctl(sock, SIOCGIFCONF, &list) < 0)
        {
            break;
        }
        if (list.ifc_len < static_cast<int>(records.size() * sizeof(struct ifreq)))
        {
            listed = true;
            break;
        }
    }
    // A failed ioctl, or a list that filled the buffer at every size, counts as no interfaces, and
    // nothing is chosen.
    const size_t count = listed ? static_cast<size_t>(list.ifc_len) / sizeof(struct ifreq) : 0;
    bool chosen = false;
    for (size_t i = 0; i < count; ++i)
    {
        // Works on a copy, because each ioctl writes its answer over the same union in the
        // request; the next query starts again from the listed record.
        struct ifreq request = records[i];
        // One byte longer than the kernel's field, so the name is terminated even if it fills that
        // field.
        char name[IFNAMSIZ + 1] = "";
        std::memcpy(name, request.ifr_name, IFNAMSIZ);
        uint32_t address = 0;
        uint32_t mask = 0;
        if (::ioctl(sock, SIOCGIFADDR, &request) == 0)
        {
            address = HostAddress(request.ifr_addr);
        }
        request = records[i];
        if (::ioctl(sock, SIOCGIFNETMASK, &request) == 0)
        {
            mask = HostAddress(request.ifr_netmask);
        }
        const std::string addressText = DottedText(address);
        const std::string maskText = DottedText(mask);
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, c_IpInfoFunction, "Network Interface Found : %s, IP=%s, NetMask=%s", name,
                   addressText.c_str(), maskText.c_str());

        // The last listed non-loopback interface wins, except that one on
        // network 10.0.0.0 keeps its place once chosen.
        const uint32_t chosenNetwork = m_IpAddress & m_NetMask;
        const bool take = !chosen || chosenNetwork == c_LoopbackNetwork ||
                          ((address & mask) != c_LoopbackNetwork && chosenNetwork != c_KeptNetwork);
        if (!take)
        {
            continue;
        }
        chosen = true;
        m_InterfaceName = name;
        m_IpAddress = address;
        m_NetMask = mask;
        m_IpAddressText = addressText;
        m_NetMaskText = maskText;
        // Cleared first, so that a failed hardware query leaves zeros and not the address of the
        // interface chosen before.
        m_MacAddress = MacAddress_t();
        request = records[i];
        if (::ioctl(sock, SIOCGIFHWADDR, &request) == 0)
        {
            std::memcpy(m_MacAddress.m_Bytes, request.ifr_hwaddr.sa_data, sizeof(m_MacAddress.m_Bytes));
        }
        char mac[32];
        const unsigned char* b = m_MacAddress.m_Bytes;
        std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        m_MacAddressText = mac;
        ELADebugEx(ELA_DETAIL, __FILE__, __LINE__, c_IpInfoFunction, "MACAddress = %s", m_MacAddressText.c_str());
    }
    ::close(sock);
}

bool CIpInfo::ParseRouteLine(const std::string& Line, RouteLine_t& Route)
{
    // Interface, destination, gateway, flags, reference count, use, metric,
    // mask, MTU, window, IRTT.
    std::istringstream fields(Line);
    std::string field[11];
    for (std::string& f : field)
    {
        // A line with fewer than eleven fields is refused; anything after the eleventh is ignored.
        if (!(fields >> f))
        {
            return false;
        }
    }
    // Positions in the field order given above. The decimal columns are only checked for form, as
    // nothing uses their values.
    const int hexFields[] = {1, 2, 3, 7};
    const int decimalFields[] = {4, 5, 6, 8, 9, 10};
    uint32_t values[11] = {};
    for (int i : hexFields)
    {
        if (!ParseHex32(field[i], values[i]))
        {
            return false;
        }
    }
    for (int i : decimalFields)
    {
        if (!ParseDecimalField(field[i]))
        {
            return false;
        }
    }
    if (field[0].size() > 63)
    {
        return false;
    }
    // Filled in only after every check has passed, so a refused line leaves Route as it was.
    Route.m_Interface = field[0];
    Route.m_Destination = values[1];
    Route.m_Gateway = values[2];
    return true;
}

bool CIpInfo::FindDefaultGateway(const std::string& Table, uint32_t& Gateway)
{
    std::istringstream lines(Table);
    std::string line;
    // The first line holds the column headings and is dropped; an empty table ends here.
    if (!std::getline(lines, line))
    {
        return false;
    }
    bool found = false;
    while (std::getline(lines, line))
    {
        RouteLine_t route;
        // Destination 0 marks a default route. Lines that do not parse are passed over, and with
        // several default routes the last one wins. On a little-endian machine the gateway field
        // "0101A8C0" becomes 0xC0A80101, which is 192.168.1.1.
        if (ParseRouteLine(line, route) && route.m_Destination == 0)
        {
            // The kernel prints the network-order word as a number.
            Gateway = ntohl(route.m_Gateway);
            found = true;
        }
    }
    // When this is false, Gateway has not been written.
    return found;
}

void CIpInfo::ReadDefaultGateway()
{
    // A proc file (regular, reached through the link /proc/net): a FIFO or
    // a device planted in a test's tree is refused (logged), never waited on.
    const std::string path = CPlatformPaths::Path(CPlatformPaths::ROOT_PROC, "/net/route");
    const FileIO::Opened_T file =
        BrimworkFile::Open({__FILE__, __LINE__, c_IpInfoFunction}, "Routing table", path, O_RDONLY, 0,
                           FileIO::KIND_ATTRIBUTE);
    // Without the table the gateway stays 0 and its text stays as it was initialised.
    if (!file.Opened())
    {
        return;
    }
    int error = 0;
    // The limit bounds the memory taken, however long the table is.
    const std::string table = RetryIO::ReadUpTo(file.m_Fd.Get(), c_RouteTableLimit, error);
    uint32_t gateway = 0;
    if (FindDefaultGateway(table, gateway))
    {
        m_DefaultGateway = gateway;
        m_GatewayText = DottedText(gateway);
    }
}

int CIpInfo::GetNetworkStatus() const
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        return NETWORK_UNKNOWN;
    }
    struct ethtool_value link;
    std::memset(&link, 0, sizeof(link));
    link.cmd = ETHTOOL_GLINK;
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    // Copies at most one byte less than the field holds; the zeroed request supplies the
    // terminator.
    std::strncpy(request.ifr_name, m_InterfaceName.c_str(), IFNAMSIZ - 1);
    // The kernel writes its answer through this pointer, so link must stay in scope until the
    // ioctl has returned.
    request.ifr_data = reinterpret_cast<char*>(&link);
    int status = NETWORK_UNKNOWN;
    // A refused request, for instance from a driver that cannot report its link, stays unknown and
    // is not taken for a link that is down.
    if (::ioctl(sock, SIOCETHTOOL, &request) == 0)
    {
        status = link.data == 0 ? NETWORK_LINK_DOWN : NETWORK_LINK_UP;
    }
    ::close(sock);
    return status;
}

void CIpInfo::GetMACAddress(MacAddress_t& Address) const
{
    Address = m_MacAddress;
}
