#ifndef ZENTROPD_PEER_BROKER_PROXY_H
#define ZENTROPD_PEER_BROKER_PROXY_H

// Helpers of the Zentropd tests that stand in for peers on one host: a
// peer's broker at an address of its own (a TCP proxy to the shared broker),
// sockets that listen and never answer, and what a process holds
// (descriptors, threads, memory) as /proc tells it.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentropdtest
{

// The descriptors process Pid ("self" for this one) holds.
inline size_t OpenDescriptors(const std::string& Pid = "self")
{
    size_t count = 0;
    DIR* descriptors = opendir(("/proc/" + Pid + "/fd").c_str());
    if (descriptors == nullptr)
    {
        return 0;
    }
    while (const struct dirent* entry = readdir(descriptors))
    {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(descriptors);
    return count;
}

// What the descriptors of process Pid are, by kind, for a failure's report.
inline std::string DescriptorKinds(const std::string& Pid = "self")
{
    std::map<std::string, unsigned> kinds;
    DIR* descriptors = opendir(("/proc/" + Pid + "/fd").c_str());
    if (descriptors == nullptr)
    {
        return std::string();
    }
    while (const struct dirent* entry = readdir(descriptors))
    {
        char target[256] = "";
        const std::string path = "/proc/" + Pid + "/fd/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
        if (entry->d_name[0] != '.' && length > 0)
        {
            std::string kind(target, static_cast<size_t>(length));
            kind = kind.substr(0, kind.find_first_of("[:"));
            ++kinds[kind.empty() ? "?" : kind];
        }
    }
    closedir(descriptors);
    std::string text;
    for (const auto& kind : kinds)
    {
        text += kind.first + " " + std::to_string(kind.second) + "; ";
    }
    return text;
}

inline struct sockaddr_in SocketAddress(const std::string& Address, uint16_t Port)
{
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    inet_pton(AF_INET, Address.c_str(), &address.sin_addr);
    return address;
}

// A socket listening on Address and a port the kernel chose; -1 when none.
inline int ListenOn(const std::string& Address, uint16_t& Port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    struct sockaddr_in address = SocketAddress(Address, Port);
    socklen_t length = sizeof(address);
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
        bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
    {
        if (listener >= 0)
        {
            close(listener);
        }
        return -1;
    }
    Port = ntohs(address.sin_port);
    return listener;
}

// A peer's broker on an address of its own (127.0.0.2): a TCP proxy to the
// shared broker that can go down (its port refuses, its connections end) and
// come back on the same port, as a peer's broker that restarts.
class PeerBrokerProxy
{
public:
    explicit PeerBrokerProxy(const std::string& Address) : m_Address(Address) { Up(); }
    ~PeerBrokerProxy() { Down(); }
    PeerBrokerProxy(const PeerBrokerProxy&) = delete;
    PeerBrokerProxy& operator=(const PeerBrokerProxy&) = delete;

    uint16_t Port() const { return m_Port; }
    bool IsUp() const { return m_Listener >= 0; }
    // Connections taken so far, and of those, how many have ended.
    unsigned Accepted() const { return m_Accepted; }
    unsigned Closed() const { return m_Closed; }
    void Up()
    {
        m_Listener = ListenOn(m_Address, m_Port);
        if (m_Listener >= 0)
        {
            m_bStop = false;
            m_Thread = std::thread([this] { Run(); });
        }
    }
    void Down()
    {
        m_bStop = true;
        if (m_Thread.joinable())
        {
            m_Thread.join();
        }
        for (size_t pair = 0; pair < m_Pairs.size(); ++pair)
        {
            close(m_Pairs[pair].first);
            close(m_Pairs[pair].second);
            if (!m_Ended[pair])
            {
                m_Ended[pair] = true;
                ++m_Closed;
            }
        }
        m_Pairs.clear();
        m_Ended.clear();
        if (m_Listener >= 0)
        {
            close(m_Listener);
        }
        m_Listener = -1;
    }

private:
    void Run()
    {
        while (!m_bStop)
        {
            std::vector<struct pollfd> ready = {{m_Listener, POLLIN, 0}};
            for (const auto& pair : m_Pairs)
            {
                ready.push_back({pair.first, POLLIN, 0});
                ready.push_back({pair.second, POLLIN, 0});
            }
            if (poll(ready.data(), ready.size(), 100) <= 0)
            {
                continue;
            }
            if ((ready[0].revents & POLLIN) != 0)
            {
                Accept();
            }
            for (size_t i = 1; i < ready.size(); ++i)
            {
                if (ready[i].revents == 0)
                {
                    continue;
                }
                const size_t pair = (i - 1) / 2;
                const bool fromClient = (i - 1) % 2 == 0;
                char buffer[16384];
                const int from = fromClient ? m_Pairs[pair].first : m_Pairs[pair].second;
                const int to = fromClient ? m_Pairs[pair].second : m_Pairs[pair].first;
                const ssize_t got = read(from, buffer, sizeof(buffer));
                if (got <= 0 || !WriteAll(to, buffer, static_cast<size_t>(got)))
                {
                    // One end has gone: so does the other.
                    shutdown(to, SHUT_RDWR);
                    shutdown(from, SHUT_RDWR);
                    if (!m_Ended[pair])
                    {
                        m_Ended[pair] = true;
                        ++m_Closed;
                    }
                }
            }
        }
    }
    void Accept()
    {
        const int client = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
        {
            return;
        }
        const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const struct sockaddr_in address = SocketAddress("127.0.0.1", 5672);
        if (broker < 0 || connect(broker, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0)
        {
            close(client);
            if (broker >= 0)
            {
                close(broker);
            }
            return;
        }
        ++m_Accepted;
        m_Pairs.emplace_back(client, broker);
        m_Ended.push_back(false);
    }
    static bool WriteAll(int Fd, const char* Data, size_t Size)
    {
        while (Size > 0)
        {
            // An end that has gone is a failed write, not SIGPIPE.
            const ssize_t put = send(Fd, Data, Size, MSG_NOSIGNAL);
            if (put <= 0)
            {
                return false;
            }
            Data += put;
            Size -= static_cast<size_t>(put);
        }
        return true;
    }

    const std::string m_Address;
    uint16_t m_Port = 0;
    int m_Listener = -1;
    std::atomic<bool> m_bStop{false};
    std::atomic<unsigned> m_Accepted{0};
    std::atomic<unsigned> m_Closed{0};
    std::vector<std::pair<int, int>> m_Pairs;
    std::vector<bool> m_Ended;
    std::thread m_Thread;
};

// The threads of process Pid, and its resident memory in kB (VmRSS); 0 when
// it cannot be read (the process has gone).
inline size_t ProcessStatus(const std::string& Pid, const std::string& Field)
{
    std::ifstream status("/proc/" + Pid + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, Field.size() + 1, Field + ":") == 0)
        {
            return static_cast<size_t>(std::strtoull(line.c_str() + Field.size() + 1, nullptr, 10));
        }
    }
    return 0;
}

}

#endif
