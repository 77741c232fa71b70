#ifndef VX_DISPLAY_PEER_H
#define VX_DISPLAY_PEER_H

// A display on the boat network, for tests of the sounder's link tasks: a
// UDP socket of its own and the Ruved4 messages a display sends, built
// field by field from the message layouts (never through the sounder's
// codec, so a fault there cannot hide itself).

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest
{

class NetworkNamespacePair;
class ProgressDeadline;

typedef std::vector<uint8_t> Datagram_T;

class DisplayPeer
{
public:
    // A socket bound to LocalAddress (port chosen by the kernel) in the
    // display's namespace of Pair (in the sounder's where InSounder, for
    // what reaches a task on the unit's own loopback), broadcast allowed,
    // multicast sent from LocalAddress. Throws when it cannot be made.
    DisplayPeer(const NetworkNamespacePair& Pair, const std::string& LocalAddress, bool InSounder = false);
    // The same on LocalPort (shared with other sockets: SO_REUSEADDR), for a
    // peer that listens where the sounder answers; "0.0.0.0" as the address
    // also takes broadcasts.
    DisplayPeer(const NetworkNamespacePair& Pair, const std::string& LocalAddress, unsigned int LocalPort,
                bool InSounder);
    // A socket bound to LocalAddress in the calling thread's own namespace
    // (LocalPort 0: a port chosen by the kernel), without the multicast
    // setting, which user-mode emulation lacks: a listener on 127.0.0.1 for
    // a task whose data group the test points there, or (made in a
    // namespace of the test's) on the fixed port a task sends to.
    explicit DisplayPeer(const std::string& LocalAddress, unsigned int LocalPort = 0);
    ~DisplayPeer();
    DisplayPeer(const DisplayPeer&) = delete;
    DisplayPeer& operator=(const DisplayPeer&) = delete;

    // Sends Datagram as one datagram; throws when it cannot be sent whole.
    void Send(const Datagram_T& Datagram, const std::string& Address, unsigned int Port) const;

    // The next datagram within TimeoutMs (true), with its sender's dotted
    // address in *From when given; false when none came.
    bool Receive(Datagram_T* Datagram, int TimeoutMs, std::string* From = nullptr) const;

    // Where a datagram came from and when it arrived: the kernel's time of
    // arrival on the steady clock, so that a test busy elsewhere, which
    // reads its datagrams late, still sees the gaps between them as the
    // sender made them. Each sending socket of a program has a port of its
    // own, which tells apart the programs of one address.
    struct Arrival_T
    {
        std::string m_Address;
        unsigned int m_Port = 0;
        std::chrono::steady_clock::time_point m_At;
    };
    // The same, with *Arrival filled in.
    bool Receive(Datagram_T* Datagram, int TimeoutMs, Arrival_T* Arrival) const;
    // The next datagram before Deadline passes (a wait for one answer: a
    // ProgressDeadline of its own idle time, which a loaded machine
    // stretches), not within a number of milliseconds.
    bool Receive(Datagram_T* Datagram, ProgressDeadline& Deadline, std::string* From = nullptr) const;

    // The port the socket is bound to.
    unsigned int LocalPort() const;

private:
    void MakeSocket(const sockaddr_in& Local, bool Multicast, int* Error);
    // Closes the socket and throws when Error is not 0.
    void ThrowOnError(const std::string& LocalAddress, int Error);
    void Open(const NetworkNamespacePair& Pair, const std::string& LocalAddress, unsigned int LocalPort,
              bool InSounder);

    int m_Socket = -1;
    // The time of arrival last told, which the next is never before.
    mutable std::chrono::steady_clock::time_point m_LastArrival;
};

// The Ruved4 protocol version of every message with a header.
const uint32_t RUVED4_VERSION = 116;

// A message image of Size bytes with the writers of its fields, little-endian
// (addresses in network byte order), each checked against the image's size.
class MessageImage
{
public:
    explicit MessageImage(size_t Size) : m_Bytes(Size, 0) {}

    void U8(size_t Offset, uint8_t Value) { Put(Offset, Value, 1); }
    void U16(size_t Offset, uint16_t Value) { Put(Offset, Value, 2); }
    void U32(size_t Offset, uint32_t Value) { Put(Offset, Value, 4); }
    void I16(size_t Offset, int16_t Value) { Put(Offset, static_cast<uint16_t>(Value), 2); }
    void I32(size_t Offset, int32_t Value) { Put(Offset, static_cast<uint32_t>(Value), 4); }
    // Network byte order (addresses); throws for text that is not one.
    void Address(size_t Offset, const std::string& Dotted);
    void Text(size_t Offset, const std::string& Value);
    // The 16-byte Ruved4 header.
    void Header(uint32_t Id, uint32_t Serial);
    const Datagram_T& Bytes() const { return m_Bytes; }

private:
    void Put(size_t Offset, uint32_t Value, size_t Width);

    Datagram_T m_Bytes;
};

// Heartbeat (0x00270100, 37 bytes): no production-test override, the
// display's time, no depth. Any display's serial number is accepted.
Datagram_T HeartbeatMessage(uint32_t DisplaySerial);

// PingParameters (0x00270102, 94 bytes) for PingIndex with every field in
// its valid range; UnitSerial must be the sounder's.
Datagram_T PingParametersMessage(uint32_t UnitSerial, uint8_t PingIndex);

// SystemSettings (0x00270106, 562 bytes) with every field in its valid
// range (ping rate 25.0/s, depth offset 120 cm, speed of sound 1500.0 m/s).
Datagram_T SystemSettingsMessage(uint32_t UnitSerial);

// Command (0x0027010C, 24 bytes) with Code, from the unit SenderSerial.
Datagram_T CommandMessage(uint32_t SenderSerial, uint32_t Code);

// Service information (identifier 0, no Ruved4 header) as another sounder
// announces it: its serial number, group 224.0.0.1, its address, its ports
// and the root directory "/".
Datagram_T ServiceInfoAnnouncement(uint32_t SounderSerial, const std::string& SounderAddress, uint32_t ControlPort,
                                   uint32_t DataPort);

// Little-endian field readers for checking record files and datagrams;
// they throw when the field does not fit in Bytes.
uint32_t GetU32(const std::string& Bytes, size_t Offset);
int32_t GetI32(const std::string& Bytes, size_t Offset);
uint16_t GetU16(const std::string& Bytes, size_t Offset);

}

#endif
