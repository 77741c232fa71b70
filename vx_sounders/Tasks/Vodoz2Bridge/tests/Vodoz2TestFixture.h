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
