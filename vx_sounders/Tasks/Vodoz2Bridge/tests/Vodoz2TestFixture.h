#ifndef VODOZ2_TEST_FIXTURE_H
#define VODOZ2_TEST_FIXTURE_H

// A record tree, the environment pointed at it, a recording factory, and a
// UDP receiver on 127.0.0.1 (port chosen by the kernel) that stands in for
// eth_rx_task or a Vodoz2 display. Messages are built here byte by byte
// from the layouts, not with the code under test.

#include "RecordingFactory.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace v2test
{

typedef std::vector<uint8_t> Bytes_T;

inline void PutLE(Bytes_T& B, size_t Offset, uint32_t Value, size_t Width)
{
    if (B.size() < Offset + Width)
    {
        B.resize(Offset + Width);
    }
    for (size_t i = 0; i < Width; ++i)
    {
        B[Offset + i] = static_cast<uint8_t>(Value >> (8 * i));
    }
}

inline uint32_t GetLE(const Bytes_T& B, size_t Offset, size_t Width)
{
    uint32_t v = 0;
    for (size_t i = Width; i > 0; --i)
    {
        v = (v << 8) | B.at(Offset + i - 1);
    }
    return v;
}

// A Ruved4 message of Size bytes: identifier, length, version 116, serial number.
inline Bytes_T Ruved4Message(uint32_t Id, size_t Size, uint32_t Serial = 12345678)
{
    Bytes_T m(Size, 0);
    if (Size >= 16)
    {
        PutLE(m, 0, Id, 4);
        PutLE(m, 4, static_cast<uint32_t>(Size), 4);
        PutLE(m, 8, 116, 4);
        PutLE(m, 12, Serial, 4);
    }
    return m;
}

// The sounder's Ruved4 messages that the Vodoz2 conversion reads, with
// the values the tests expect to see converted.
inline Bytes_T ServiceInfo(size_t Size = 550)
{
    Bytes_T m(Size, 0);
    if (Size >= 36)
    {
        PutLE(m, 4, 12345678, 4);
        PutLE(m, 20, 0x0100000A, 4);  // 10.0.0.1 as stored
        PutLE(m, 28, 0x04030201, 4);
        m[35] = 0x35;
    }
    return m;
}

// Ping rate in 0.1 pings per second.
inline Bytes_T Settings(uint16_t PingRate = 300, int32_t DepthOffset_cm = 100)
{
    Bytes_T m = Ruved4Message(0x270106, 562);
    m[52] = 2;          // depth transducer code -> Vodoz2 index 16
    m[53] = 253;        // speed 20000/NM -> index 1
    PutLE(m, 54, PingRate, 2);
    m[56] = 1;
    m[57] = 2;
    PutLE(m, 58, 105, 2);
    PutLE(m, 60, static_cast<uint32_t>(DepthOffset_cm), 4);  // 100 cm -> 33 (0.1 ft)
    PutLE(m, 64, static_cast<uint32_t>(-100), 2);    // -> -18
    m[79] = 1;                                       // metres -> Vodoz2 0
    return m;
}

// Temperature in 0.01 degC, speed in 0.1 m/s.
inline Bytes_T Environment(int16_t Temperature, uint16_t Speed = 100)
{
    Bytes_T m = Ruved4Message(0x270104, 68);
    PutLE(m, 28, static_cast<uint16_t>(Temperature), 2);
    PutLE(m, 18, Speed, 2);   // 100 -> 194
    PutLE(m, 20, 1852, 4);    // m -> 100 (0.01 NM)
    PutLE(m, 24, 18520, 4);   // -> 1000
    return m;
}

inline Bytes_T TransducersFitted(const std::string& Text, uint8_t A47, uint8_t A48, uint8_t A49, uint8_t A50)
{
    Bytes_T m = Ruved4Message(0x27010A, 53);
    for (size_t i = 0; i < 15 && i < Text.size(); ++i)
    {
        m[17 + i] = static_cast<uint8_t>(Text[i]);
    }
    PutLE(m, 43, 2000, 2);
    PutLE(m, 45, 500, 2);
    m[47] = A47;
    m[48] = A48;
    m[49] = A49;
    m[50] = A50;
    PutLE(m, 51, 0x1234, 2);
    return m;
}

inline Bytes_T PingParameters(uint8_t Index)
{
    Bytes_T m = Ruved4Message(0x270102, 94);
    m[16 + 4] = Index;
    m[16 + 39] = 1;
    m[16 + 63] = 55;
    PutLE(m, 16 + 51, 3048, 4);
    return m;
}

inline Bytes_T PingResults(uint32_t Range_cm)
{
    Bytes_T m = Ruved4Message(0x27010B, 130);
    PutLE(m, 108, Range_cm, 4);
    m[103] = 9;
    return m;
}

inline Bytes_T PingData(uint32_t Samples, uint8_t Index, uint8_t Count, size_t Carried)
{
    Bytes_T m = Ruved4Message(0x270101, 37 + Carried);
    PutLE(m, 24, Samples, 4);
    m[33] = 0x33;
    m[34] = Index;
    m[35] = Count;
    for (size_t i = 0; i < Carried; ++i)
    {
        m[37 + i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return m;
}

class UdpReceiver
{
public:
    UdpReceiver()
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
    }
    // Bound to a fixed port (inside a test's own network namespace).
    explicit UdpReceiver(uint16_t Port)
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(Port);
        m_Bound = ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        m_Port = Port;
    }
    ~UdpReceiver() { ::close(m_Fd); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    uint16_t Port() const { return m_Port; }
    bool Bound() const { return m_Bound; }

    // Every datagram queued now (loopback delivery is done by the time a
    // send returns); the short poll only lets a late one in.
    std::vector<Bytes_T> Drain()
    {
        std::vector<Bytes_T> all;
        for (;;)
        {
            pollfd p{m_Fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
            {
                return all;
            }
            Bytes_T b(2048);
            const ssize_t n = ::recv(m_Fd, b.data(), b.size(), 0);
            if (n < 0)
            {
                return all;
            }
            b.resize(static_cast<size_t>(n));
            all.push_back(b);
        }
    }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
    bool m_Bound = true;
};

class Vodoz2Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.SetSerialNumberOverride("12345678");
        m_Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "");
    }

    Bytes_T ReadFile(const std::string& Relative) const
    {
        std::ifstream in(m_Tree.Path(Relative), std::ios::binary);
        return Bytes_T(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteFile(const std::string& Relative, const Bytes_T& Bytes) const
    {
        m_Tree.WriteFile(Relative, std::string(Bytes.begin(), Bytes.end()));
    }
    bool HasWarning() const
    {
        for (const auto& e : m_Factory.Events())
        {
            if (e.Level == 4)
            {
                return true;
            }
        }
        return false;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

}

#endif
