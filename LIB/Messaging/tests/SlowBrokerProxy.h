#ifndef MESSLANE_SLOW_BROKER_PROXY_H
#define MESSLANE_SLOW_BROKER_PROXY_H

// A broker slower than its clients' open time-out, as a broker busy with
// other work is: a TCP proxy on 127.0.0.1 in front of the broker that passes
// everything at once but holds back what the broker says during the first
// DelayMs of each connection (its answer to the open among it). The broker
// must wait longer than that for a client's handshake
// (VX_BROKER_HANDSHAKE_TIMEOUT_MS of BrokerControl.sh).
// It can also stall, as a broker starved of the processor does: what its
// connections carry stops (one way or both), and once it is over those
// connections end without passing on what they held, as a client that has
// given up on them expects.

#include "BrokerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brokertest
{

class SlowBrokerProxy
{
public:
    // ListenPort 0: one the kernel chooses.
    SlowBrokerProxy(uint16_t BrokerPort, int DelayMs, uint16_t ListenPort = 0)
        : m_BrokerPort(BrokerPort), m_Delay(DelayMs)
    {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = Loopback(ListenPort);
        socklen_t length = sizeof(address);
        if (m_Listener < 0 || bind(m_Listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_Listener, 16) != 0 ||
            getsockname(m_Listener, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        {
            return;
        }
        m_Port = ntohs(address.sin_port);
        m_Thread = std::thread([this] { Run(); });
    }
    ~SlowBrokerProxy()
    {
        m_bStop = true;
        if (m_Thread.joinable())
        {
            m_Thread.join();
        }
        for (Pair_T& pair : m_Pairs)
        {
            close(pair.m_Client);
            close(pair.m_Broker);
        }
        if (m_Listener >= 0)
        {
            close(m_Listener);
        }
    }
    SlowBrokerProxy(const SlowBrokerProxy&) = delete;
    SlowBrokerProxy& operator=(const SlowBrokerProxy&) = delete;

    // The proxy listens; "" when it could not.
    std::string Url() const { return m_Port != 0 ? "127.0.0.1:" + std::to_string(m_Port) : std::string(); }
    // Connections the proxy has taken so far: each open a client started.
    unsigned Accepted() const { return m_Accepted; }

    enum Stall_T
    {
        PASS_ALL,           // as the delay lets
        HOLD_FROM_CLIENTS,  // the broker hears no more of the clients; they still hear it
        HOLD_ALL,           // neither side hears the other
    };
    // Holds What on every connection, those taken later among them, from
    // the proxy's next pass on; that pass has begun when this returns.
    // False when the proxy does not run.
    bool Stall(Stall_T What) { return Ask(What, false); }
    // The connections the proxy has now end, without passing on what they
    // held, and new ones pass everything again; they have ended when this
    // returns.
    bool Heal() { return Ask(PASS_ALL, true); }

private:
    typedef std::chrono::steady_clock Clock_T;

    struct Pair_T
    {
        int m_Client;
        int m_Broker;
        Clock_T::time_point m_Since;
        std::string m_Held;  // what the broker said that the client has not been given
    };

    static struct sockaddr_in Loopback(uint16_t Port)
    {
        struct sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static bool WriteAll(int Fd, const std::string& Data)
    {
        for (size_t done = 0; done < Data.size();)
        {
            const ssize_t n = send(Fd, Data.data() + done, Data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // False at the end of either side.
    bool Move(Pair_T& Pair, bool FromClient)
    {
        char chunk[65536];
        const ssize_t n = recv(FromClient ? Pair.m_Client : Pair.m_Broker, chunk, sizeof(chunk), 0);
        if (n <= 0)
        {
            return false;
        }
        if (FromClient)
        {
            return WriteAll(Pair.m_Broker, std::string(chunk, static_cast<size_t>(n)));
        }
        Pair.m_Held.append(chunk, static_cast<size_t>(n));
        return true;
    }
    void Accept()
    {
        const int client = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
        {
            return;
        }
        ++m_Accepted;
        const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const struct sockaddr_in address = Loopback(m_BrokerPort);
        if (broker < 0 || connect(broker, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0)
        {
            close(client);
            if (broker >= 0)
            {
                close(broker);
            }
            return;
        }
        m_Pairs.push_back(Pair_T{client, broker, Clock_T::now(), std::string()});
    }
    bool Ask(Stall_T What, bool Heal)
    {
        std::unique_lock<std::mutex> hold(m_AskLock);
        m_Stall = What;
        m_bHeal = m_bHeal || Heal;
        // Two passes begin: the second after the one that took it.
        const uint64_t asked = m_Passes + 2;
        return m_Thread.joinable() && m_Answered.wait_for(hold, std::chrono::seconds(c_AnswerLimitS),
                                                          [this, asked] { return m_Passes >= asked; });
    }
    void Run()
    {
        while (!m_bStop)
        {
            Stall_T stall = PASS_ALL;
            bool heal = false;
            {
                std::lock_guard<std::mutex> hold(m_AskLock);
                stall = m_Stall;
                heal = m_bHeal;
                m_bHeal = false;
                ++m_Passes;
                m_Answered.notify_all();
            }
            if (heal)
            {
                for (Pair_T& pair : m_Pairs)
                {
                    close(pair.m_Client);
                    close(pair.m_Broker);
                }
                m_Pairs.clear();
            }
            const bool fromClients = stall == PASS_ALL;
            const bool fromBroker = stall != HOLD_ALL;
            // A side held is not polled (-1): what it sends stays unread.
            std::vector<struct pollfd> ready = {{m_Listener, POLLIN, 0}};
            for (const Pair_T& pair : m_Pairs)
            {
                ready.push_back({fromClients ? pair.m_Client : -1, POLLIN, 0});
                ready.push_back({fromBroker ? pair.m_Broker : -1, POLLIN, 0});
            }
            if (poll(ready.data(), ready.size(), c_PollMs) < 0)
            {
                continue;
            }
            if ((ready[0].revents & POLLIN) != 0)
            {
                Accept();
            }
            for (size_t i = 0; i < m_Pairs.size() && 1 + 2 * i + 1 < ready.size();)
            {
                Pair_T& pair = m_Pairs[i];
                bool open = true;
                if ((ready[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                {
                    open = Move(pair, true);
                }
                if (open && (ready[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                {
                    open = Move(pair, false);
                }
                if (open && fromBroker && !pair.m_Held.empty() && Clock_T::now() - pair.m_Since >= m_Delay)
                {
                    open = WriteAll(pair.m_Client, pair.m_Held);
                    pair.m_Held.clear();
                }
                if (open)
                {
                    ++i;
                    continue;
                }
                close(pair.m_Client);
                close(pair.m_Broker);
                m_Pairs.erase(m_Pairs.begin() + static_cast<std::ptrdiff_t>(i));
                ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(1 + 2 * i),
                            ready.begin() + static_cast<std::ptrdiff_t>(3 + 2 * i));
            }
        }
    }

    static const int c_PollMs = 20;
    // A pass of the proxy's own takes at most its poll and a write; this is
    // reached only when the proxy's thread is stuck.
    static constexpr int c_AnswerLimitS = 60;

    uint16_t m_BrokerPort;
    std::chrono::milliseconds m_Delay;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<unsigned> m_Accepted{0};
    std::atomic<bool> m_bStop{false};
    std::vector<Pair_T> m_Pairs;  // the proxy's thread only
    std::mutex m_AskLock;         // guards what follows
    std::condition_variable m_Answered;
    Stall_T m_Stall = PASS_ALL;
    bool m_bHeal = false;
    uint64_t m_Passes = 0;        // of the proxy's loop begun so far
    std::thread m_Thread;
};

// How long the proxy holds the broker's answer to an open: beyond the open
// time-out of the sender and the receiver (10 s).
const int c_SlowOpenMs = 15000;
// An open restarted twice over shows as the third connection the proxy takes.
const unsigned c_OpensStartedOver = 3;

// Sends through Sender until Into has a message or the proxy has taken the
// connections of opens started over: 0 when a message came and the slow
// open was the only one, else a failure with Report.
inline int AwaitOneSlowOpen(SlowBrokerProxy& Proxy, CQPIDMessageSender& Sender, Collector& Into, std::string& Report)
{
    int32_t count = 0;
    vxtest::ProgressDeadline deadline;
    const bool ended = deadline.Await(
        [&] {
            Sender.Send(Named("Node", ++count));
            return Into.Count() > 0 || Proxy.Accepted() >= c_OpensStartedOver;
        },
        100);
    if (!ended || Into.Count() == 0)
    {
        Report = "nothing came through the slow broker; it took " + std::to_string(Proxy.Accepted()) +
                 " connections (" + deadline.Describe() + ")";
        return 2;
    }
    if (Proxy.Accepted() != 1)
    {
        Report = "the open was started over: " + std::to_string(Proxy.Accepted()) + " connections";
        return 3;
    }
    return 0;
}

// The tests of a slow broker: each runs in a network namespace of its own.
typedef NamespaceTest SlowBrokerTest;

// Runs Check in a network namespace of its own with OSS started and a
// broker of its own behind a slow proxy; 0 when it passed, else its code
// with Report saying why.
inline int RunWithSlowBroker(const std::function<int(SlowBrokerProxy& Proxy, std::string& Report)>& Check,
                             std::string& Report)
{
    const char* const HANDSHAKE_TIMEOUT_MS = "120000";
    vxtest::TempTree tree;
    const std::string brokerDir = tree.MakeDir("broker");
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Said) {
            osstest::StartedOSS oss;
            vxtest::EnvGuard env;
            env.Set("VX_BROKER_HANDSHAKE_TIMEOUT_MS", HANDSHAKE_TIMEOUT_MS);
            struct BrokerStopper
            {
                const std::string& m_Dir;
                ~BrokerStopper() { BrokerControl("stop", m_Dir); }
            } stopper{brokerDir};
            if (!BrokerControl("start", brokerDir))
            {
                Said = "broker did not start";
                return 100;
            }
            SlowBrokerProxy proxy(5672, c_SlowOpenMs);
            if (proxy.Url().empty())
            {
                Said = "the proxy does not listen";
                return 101;
            }
            return Check(proxy, Said);
        },
        &Report);
    return result;
}

}

#endif
