/*
 * Stands in for a display on the network: it opens a UDP socket, optionally inside one of a pair
 * of network namespaces, sends and receives datagrams, and builds the messages a display or
 * sounder would send. Socket creation leaves an errno behind, which becomes an exception once
 * control is back in the constructor. The receiving calls all end in the one that fills an
 * Arrival_T, which turns the kernel's wall-clock stamp into steady-clock time and keeps the last
 * arrival so that times never run backwards. Messages are written by byte offset into an image of
 * fixed size, and the Get functions read such fields back.
 */
#include "DisplayPeer.h"

#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace vxtest
{

namespace
{

// Takes dotted IPv4 only; a host name throws, as nothing is resolved here. Port is in host order.
sockaddr_in SocketAddress(const std::string& Address, unsigned int Port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Port));
    if (::inet_pton(AF_INET, Address.c_str(), &address.sin_addr) != 1)
    {
        throw std::invalid_argument("not an IPv4 address: " + Address);
    }
    return address;
}

uint32_t GetLittleEndian(const std::string& Bytes, size_t Offset, size_t Width)
{
    // Compared in two steps so that no sum can wrap: the first test keeps the subtraction from
    // going below zero. With 10 bytes, Offset 8 and Width 4, only 2 bytes remain and it throws.
    if (Offset > Bytes.size() || Bytes.size() - Offset < Width)
    {
        throw std::out_of_range("field at " + std::to_string(Offset) + " beyond " + std::to_string(Bytes.size()) +
                                " bytes");
    }
    uint32_t value = 0;
    for (size_t i = 0; i < Width; ++i)
    {
        // The inner cast matters where char is signed: 0xFF would otherwise widen to 0xFFFFFFFF
        // and fill the higher bytes. Bytes 10 27 00 00 (hex) give 0x2710, which is 10000. Width
        // must not exceed 4, or the shift leaves the 32-bit value.
        value |= static_cast<uint32_t>(static_cast<uint8_t>(Bytes[Offset + i])) << (8 * i);
    }
    return value;
}

// The lowest 32-bit value marks a depth that is absent, so 0 and ordinary negative depths keep
// their meaning.
const int32_t NO_DEPTH = static_cast<int32_t>(0x80000000u);
const int32_t NOT_SET = -1;

}

void MessageImage::Address(size_t Offset, const std::string& Dotted)
{
    in_addr value;
    if (::inet_pton(AF_INET, Dotted.c_str(), &value) != 1)
    {
        throw std::invalid_argument("not an IPv4 address: " + Dotted);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value.s_addr);
    for (size_t i = 0; i < 4; ++i)
    {
        m_Bytes.at(Offset + i) = bytes[i];
    }
}

// Writes the characters alone, with no terminator, and leaves the bytes after them as they were.
// Only the end of the image is checked, so a text too long for its field would run on into the
// next one.
void MessageImage::Text(size_t Offset, const std::string& Value)
{
    for (size_t i = 0; i < Value.size(); ++i)
    {
        m_Bytes.at(Offset + i) = static_cast<uint8_t>(Value[i]);
    }
}

// Fills the first 16 bytes. The length word counts the whole image, header included, so the image
// must be created at its final size; message fields start at offset 16.
void MessageImage::Header(uint32_t Id, uint32_t Serial)
{
    U32(0, Id);
    U32(4, static_cast<uint32_t>(m_Bytes.size()));
    U32(8, RUVED4_VERSION);
    U32(12, Serial);
}

// Lowest byte first, whatever the host's order: 0x00270100 in four bytes becomes 00 01 27 00, and
// -25 in two bytes becomes E7 FF. Running past the image throws from at(), with the bytes before
// the end already written.
void MessageImage::Put(size_t Offset, uint32_t Value, size_t Width)
{
    for (size_t i = 0; i < Width; ++i)
    {
        m_Bytes.at(Offset + i) = static_cast<uint8_t>(Value >> (8 * i));
    }
}

DisplayPeer::DisplayPeer(const NetworkNamespacePair& Pair, const std::string& LocalAddress, bool InSounder)
{
    // Port 0 lets the kernel pick a free port at bind; LocalPort tells which one.
    Open(Pair, LocalAddress, 0, InSounder);
}

DisplayPeer::DisplayPeer(const NetworkNamespacePair& Pair, const std::string& LocalAddress, unsigned int LocalPort,
                         bool InSounder)
{
    Open(Pair, LocalAddress, LocalPort, InSounder);
}

// Opens the socket in whatever namespace the calling thread is in, and leaves the interface for
// outgoing multicast to the system.
DisplayPeer::DisplayPeer(const std::string& LocalAddress, unsigned int LocalPort)
{
    int error = 0;
    MakeSocket(SocketAddress(LocalAddress, LocalPort), false, &error);
    ThrowOnError(LocalAddress, error);
}

// Reports through Error instead of throwing, because Open runs it as a callback within a
// namespace. A socket belongs to the namespace it was created in, so later sends and receives need
// not enter it again. After a failure past socket(), m_Socket stays open for ThrowOnError to
// close.
void DisplayPeer::MakeSocket(const sockaddr_in& Local, bool Multicast, int* Error)
{
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_Socket < 0)
    {
        *Error = errno;
        return;
    }
    const int on = 1;
    // The chain stops at the first failure, so errno belongs to that call. Address reuse has to be
    // set before bind, and is asked for only with a fixed port. Without SO_BROADCAST the kernel
    // refuses sends to a broadcast address; IP_MULTICAST_IF sends multicast out of the interface
    // that holds the local address.
    if (::setsockopt(m_Socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        (Local.sin_port != 0 && ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) ||
        (Multicast &&
         ::setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_IF, &Local.sin_addr, sizeof(Local.sin_addr)) != 0) ||
        ::bind(m_Socket, reinterpret_cast<const sockaddr*>(&Local), sizeof(Local)) != 0)
    {
        *Error = errno;
        return;
    }
    // Times of arrival for Receive's Arrival_T; where the kernel cannot
    // stamp (user-mode emulation may not pass the option on), the time of
    // reading stands in.
    ::setsockopt(m_Socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
}

void DisplayPeer::Open(const NetworkNamespacePair& Pair, const std::string& LocalAddress, unsigned int LocalPort,
                       bool InSounder)
{
    // Parsed before entering the namespace, so a bad address throws while there is no socket to
    // clean up.
    const sockaddr_in local = SocketAddress(LocalAddress, LocalPort);
    int error = 0;
    // Holds references to local variables of Open, so it must have run to its end before Open
    // returns; error is read right after.
    const std::function<void()> makeSocket = [this, &local, &error]() { MakeSocket(local, true, &error); };
    if (InSounder)
    {
        Pair.InSounder(makeSocket);
    }
    else
    {
        Pair.InDisplay(makeSocket);
    }
    ThrowOnError(LocalAddress, error);
}

void DisplayPeer::ThrowOnError(const std::string& LocalAddress, int Error)
{
    if (Error != 0)
    {
        // The destructor does not run for an object whose constructor throws, so the socket has to
        // be closed here.
        if (m_Socket >= 0)
        {
            ::close(m_Socket);
            m_Socket = -1;
        }
        throw std::runtime_error("display socket on " + LocalAddress + ": " + std::strerror(Error));
    }
}

// Asks the kernel rather than remembering the constructor's argument, so it also gives the port
// chosen for a request of 0.
unsigned int DisplayPeer::LocalPort() const
{
    sockaddr_in bound;
    std::memset(&bound, 0, sizeof(bound));
    socklen_t length = sizeof(bound);
    if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    {
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    }
    return ntohs(bound.sin_port);
}

DisplayPeer::~DisplayPeer()
{
    if (m_Socket >= 0)
    {
        ::close(m_Socket);
    }
}

void DisplayPeer::Send(const Datagram_T& Datagram, const std::string& Address, unsigned int Port) const
{
    const sockaddr_in destination = SocketAddress(Address, Port);
    const ssize_t sent = ::sendto(m_Socket, Datagram.data(), Datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    // A UDP datagram goes out whole or not at all, so any other count is a failure. An empty
    // datagram gives 0 and passes.
    if (sent != static_cast<ssize_t>(Datagram.size()))
    {
        throw std::runtime_error("sendto " + Address + ":" + std::to_string(Port) + ": " + std::strerror(errno));
    }
}

// Datagram and From keep their old contents when nothing arrives; From may be null.
bool DisplayPeer::Receive(Datagram_T* Datagram, int TimeoutMs, std::string* From) const
{
    Arrival_T arrival;
    if (!Receive(Datagram, TimeoutMs, &arrival))
    {
        return false;
    }
    if (From != nullptr)
    {
        *From = arrival.m_Address;
    }
    return true;
}

bool DisplayPeer::Receive(Datagram_T* Datagram, ProgressDeadline& Deadline, std::string* From) const
{
    // Deadline supplies the timeout for the wait, and the lambda's result tells it whether a
    // datagram came.
    return Deadline.AwaitWaiting([&](int TimeoutMs) { return Receive(Datagram, TimeoutMs, From); });
}

// Returns false on a timeout, an interrupted or failed poll, or a failed read, with both outputs
// untouched. It updates m_LastArrival although it is const, so calls on one object must not
// overlap.
bool DisplayPeer::Receive(Datagram_T* Datagram, int TimeoutMs, Arrival_T* Arrival) const
{
    struct pollfd member = {m_Socket, POLLIN, 0};
    // A timeout of 0 only looks, and a negative one waits without limit.
    if (::poll(&member, 1, TimeoutMs) <= 0)
    {
        return false;
    }
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    uint8_t bytes[65536];
    sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    struct iovec vector = {bytes, sizeof(bytes)};
    // Aligned because the CMSG macros read cmsghdr structures straight out of this array.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr message;
    std::memset(&message, 0, sizeof(message));
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t count = ::recvmsg(m_Socket, &message, 0);
    // A count of 0 is not an error: an empty datagram is a valid result.
    if (count < 0)
    {
        return false;
    }
    // The wall clock read between two readings of the steady clock: a
    // reading preempted between them (a busy machine) only widens the pair,
    // and of a few tries the narrowest is kept.
    std::chrono::steady_clock::time_point steadyBefore = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point steadyNow = std::chrono::steady_clock::now();
    // At most four further tries, ending early once the pair is within 20 microseconds. If the
    // first pair spans 300 and the next 400, the first stays; a following one of 5 replaces it and
    // ends the loop.
    for (int attempt = 0; attempt < 4 && steadyNow - steadyBefore > std::chrono::microseconds(20); ++attempt)
    {
        const std::chrono::steady_clock::time_point tryBefore = std::chrono::steady_clock::now();
        const std::chrono::system_clock::time_point tryWall = std::chrono::system_clock::now();
        const std::chrono::steady_clock::time_point tryAfter = std::chrono::steady_clock::now();
        if (tryAfter - tryBefore < steadyNow - steadyBefore)
        {
            // The three readings move together, since the wall time is only known to lie within
            // its own pair.
            steadyBefore = tryBefore;
            wallNow = tryWall;
            steadyNow = tryAfter;
        }
    }
    Datagram->assign(bytes, bytes + count);
    char text[INET_ADDRSTRLEN] = {0};
    Arrival->m_Address = ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text)) != nullptr ? text : "?";
    Arrival->m_Port = ntohs(sender.sin_port);
    // The time of reading holds unless a usable stamp is found below.
    Arrival->m_At = steadyNow;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS)
        {
            struct timespec stamp;
            // Copied out because CMSG_DATA does not promise alignment fit for a timespec.
            std::memcpy(&stamp, CMSG_DATA(header), sizeof(stamp));
            const std::chrono::system_clock::time_point arrived =
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
            // The wall clock stands still against the steady one within a
            // reading; a stamp from before it moved is never later than now.
            // The wall reading lies somewhere in the steady pair; counted
            // from the later one, the arrival is never put before it was.
            const std::chrono::steady_clock::duration ago =
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(wallNow - arrived);
            // Negative when the wall clock was set back between stamp and reading; the time of
            // reading then stands.
            if (ago >= std::chrono::steady_clock::duration::zero())
            {
                // Carries the datagram's age over to the steady clock: stamped 3 ms before
                // wallNow, it arrived at steadyNow minus 3 ms.
                Arrival->m_At = steadyNow - ago;
            }
        }
    }
    // One socket's datagrams are read in the order they came.
    if (Arrival->m_At < m_LastArrival)
    {
        // Each conversion uses fresh clock readings, so a later datagram can come out slightly
        // earlier than the one before. It then gets the same time, and arrivals may be equal but
        // never decrease.
        Arrival->m_At = m_LastArrival;
    }
    m_LastArrival = Arrival->m_At;
    return true;
}

Datagram_T HeartbeatMessage(uint32_t DisplaySerial)
{
    MessageImage image(37);
    image.Header(0x00270100, DisplaySerial);
    image.U8(16, 0);              // no production-test override
    // Fixed rather than read from the clock, so the same serial gives the same bytes.
    image.I32(17, 1767225600);    // display time, s since 1970
    image.I32(21, NOT_SET);       // second time word
    // Ends at offset 36, the last byte of the image. Bytes 25 to 32 are not set here.
    image.I32(33, NO_DEPTH);      // depth from the display, cm
    return image.Bytes();
}

Datagram_T PingParametersMessage(uint32_t UnitSerial, uint8_t PingIndex)
{
    MessageImage image(94);
    image.Header(0x00270102, UnitSerial);
    image.U32(16, 0);             // change counter
    image.U8(20, PingIndex);
    // The next field starts at 54, which leaves 33 bytes; the longest text, for index 255, takes
    // 16.
    image.Text(21, "Display ping " + std::to_string(PingIndex));
    image.U8(54, 1);              // element B
    image.U8(55, 1);              // configuration enabled
    image.U8(56, 0);              // manual frequency
    image.U8(57, 40);             // frequency position, %
    image.U8(58, 2);              // channel filter
    image.U8(59, 1);              // chirp
    image.U8(61, 30);             // bandwidth, %
    image.U8(62, 0);              // manual range
    image.I32(67, 5000);          // range depth, cm
    image.U8(75, 60);             // boost, %
    image.U8(77, 70);             // colour gain
    image.U8(79, 77);             // gain
    image.U8(80, 2);              // automatic TVG mode
    image.U8(83, 50);             // burst, %
    image.U8(85, 1);              // interference rejection level
    image.U8(86, 50);             // automatic gain adjustment, 50 neutral
    image.U8(87, 50);             // automatic colour gain adjustment
    return image.Bytes();
}

Datagram_T SystemSettingsMessage(uint32_t UnitSerial)
{
    MessageImage image(562);
    image.Header(0x00270106, UnitSerial);
    image.U32(16, 7);             // change counter
    image.Text(20, "Display test unit");
    image.U8(52, 254);            // depth transducer: automatic
    image.U8(53, 255);            // no speed sensor
    // 250 stands for 25 pings per second.
    image.U16(54, 250);           // ping rate, 0.1 pings/s
    image.U8(56, 1);              // pinging allowed
    image.U8(57, 1);              // dither up to 12 %
    image.U16(58, 100);           // speed calibration, %
    image.I32(60, 120);           // depth offset, cm
    // Stands for -0.25 degC.
    image.I16(64, -25);           // water temperature offset, 0.01 degC
    image.U8(66, 45);             // frequency position A, %
    image.U8(67, 55);             // frequency position B, %
    // Stands for 1500 m/s.
    image.U16(68, 15000);         // speed of sound, 0.1 m/s
    image.U8(70, 4);              // option flags
    image.I32(71, -1);            // display speaks Ruved4
    image.I32(75, 0);
    image.U8(79, 1);              // metres
    // Three tables of 40 four-byte entries, 160 bytes each, fill offsets 81 to 560 and end just
    // before the last byte.
    for (size_t table = 0; table < 3; ++table)
    {
        for (size_t entry = 0; entry < 40; ++entry)
        {
            // Table 1, entry 2 lands at 81 + 160 + 8 = 249.
            const size_t offset = 81 + table * 160 + entry * 4;
            // Ten depths from 500 to 5000 cm, then 30 entries marked as absent.
            image.I32(offset, entry < 10 ? static_cast<int32_t>(500 * (entry + 1)) : NO_DEPTH);  // cm
        }
    }
    image.U8(561, 3);
    return image.Bytes();
}

Datagram_T CommandMessage(uint32_t SenderSerial, uint32_t Code)
{
    MessageImage image(24);
    image.Header(0x0027010C, SenderSerial);
    image.U32(16, 0);  // spare
    image.U32(20, Code);
    return image.Bytes();
}

// Does not use Header: this layout has no length or version word at the usual offsets. The two
// addresses go in network order, the numbers around them little-endian.
Datagram_T ServiceInfoAnnouncement(uint32_t SounderSerial, const std::string& SounderAddress, uint32_t ControlPort,
                                   uint32_t DataPort)
{
    const std::string root = "/";
    // For "/" this is 2, so the image has 40 bytes and the word at 18 holds 20, the bytes from
    // offset 20 to the end.
    const size_t rootLength = root.size() + 1;  // with its NUL
    MessageImage image(38 + rootLength);
    image.U32(0, 0);
    image.U32(4, SounderSerial);
    image.U32(8, 39);                                          // format word
    image.U16(18, static_cast<uint16_t>(rootLength + 18));     // bytes after offset 20
    image.Address(20, "224.0.0.1");                            // data group
    image.U32(24, DataPort);
    image.Address(28, SounderAddress);
    image.U32(32, ControlPort);
    image.U16(36, static_cast<uint16_t>(rootLength));
    // Writes the slash alone; the byte counted for the NUL is left as the image was created.
    image.Text(38, root);
    return image.Bytes();
}

// Like the two readers below, throws std::out_of_range when the field does not fit in Bytes.
uint32_t GetU32(const std::string& Bytes, size_t Offset)
{
    return GetLittleEndian(Bytes, Offset, 4);
}

int32_t GetI32(const std::string& Bytes, size_t Offset)
{
    // Keeps the bit pattern, so FF FF FF FF reads as -1 and a NO_DEPTH field reads back as
    // NO_DEPTH.
    return static_cast<int32_t>(GetLittleEndian(Bytes, Offset, 4));
}

uint16_t GetU16(const std::string& Bytes, size_t Offset)
{
    // Nothing is lost in the cast, as two bytes never exceed 65535.
    return static_cast<uint16_t>(GetLittleEndian(Bytes, Offset, 2));
}

}
