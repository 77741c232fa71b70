// The Zentropd program itself, on the shared broker, under a flood of forged
// node messages sent to its control queue: nodes at thousands of addresses,
// node-lost messages for a live peer, forged nodes whose brokers answer,
// stay silent or refuse, sync requests, data master messages and messages
// too large to be node data, beyond every bound the daemon keeps. Meanwhile
// a live peer moves and a new one appears.
//
// The flood comes in rounds, each no more than the control queue (a ring
// of 600) and the receiver (600) hold together, and ends with a marker node
// that the test waits to see relayed: the daemon has taken the round. So
// the broker drops nothing of a round whatever the machine's pace, and
// "within the bound" is counted in rounds, not seconds: a unit's move or
// appearance is acted on by the end of the round after the one it came in.
// The live peers' copies come every hundred flood messages, and every half
// second while the test waits. Every wait ends on progress of what it
// waits for.
//
// While the flood goes on, the daemon's threads, descriptors and memory stay
// within what its bounds allow over its resting state (with the live peer
// connected); once the forged nodes have timed out it is back at rest.

#include "AvahiTestSupport.h"
#include "BrokerTestSupport.h"
#include "PeerBrokerProxy.h"
#include "RelayTestSupport.h"
#include "Zentropd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using zentropdtest::Field;
using zentropdtest::PeerBrokerProxy;

const char* const c_Home = "127.0.0.2";   // where the live peer is at first
const char* const c_Moved = "127.0.0.3";  // and where it moves
const char* const c_New = "127.0.0.4";    // the peer that appears
const char* const c_MarkerNet = "127.0.9.";

// Rounds of the flood, and what each brings: nodes each heard once (over
// all rounds beyond the node table and the runs kept), some of them named
// lost at once; forged nodes whose brokers are dialled (sent in the first
// round, and from the second on named lost and sent again: their brokers
// fill the sender in the second, and find no room in the third); sync
// requests and data master messages. The first round is more messages
// than the receiver takes in at once (600); another brings messages larger
// than node data ever is, more bytes than it takes in (2 MiB).
const unsigned c_Rounds = 4;
const unsigned c_MoveRound = 2;          // the live peer moves, the new one appears
const unsigned c_BigRound = 1;
const unsigned c_FirstOneShots = 700;
const unsigned c_OneShots = 300;
const unsigned c_LostOneShots = 100;
const unsigned c_Syncs = 50;
const unsigned c_Masters = 30;
const unsigned c_Big = 100;
const size_t c_BigBytes = 24 * 1024;
// Forged brokers: ports that answer (proxies to the shared broker), take
// connections and never answer, or refuse; the answering ones alone beyond
// the sender's bound.
const unsigned c_Answering = CQPIDMessageSender::c_DefaultMaxBrokers + 4;
const unsigned c_Silent = 8;
const unsigned c_Refusing = 8;
// Flood messages between two copies of each live peer.
const size_t c_PeerEvery = 100;

// Over the daemon at rest, what its bounds let a flood add at most: a
// thread a broker session beside the reconnect thread; a few descriptors a
// session (its container's and its socket); and memory for the node table,
// the receiver's inbox (2 MiB of messages), the sessions and what the
// allocator keeps aside (measured: 12 MB over rest in a release build,
// about 50 MB under AddressSanitizer, whose allocator caches a thread's
// freed memory and holds a quarantine).
const size_t c_ThreadsOverRest = CQPIDMessageSender::c_DefaultMaxBrokers + 2;
const size_t c_DescriptorsOverRest = 8 * CQPIDMessageSender::c_DefaultMaxBrokers;
#if defined(__SANITIZE_ADDRESS__)
const size_t c_MemoryOverRestKb = 96 * 1024;
#else
const size_t c_MemoryOverRestKb = 32 * 1024;
#endif

// The real daemon in a mount namespace of its own (its real paths on
// tmpfs), on the test's network and so on the shared broker, its output
// collected through a pipe. It dies with the test process.
class Daemon
{
public:
    Daemon()
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
        {
            return;
        }
        m_Pid = fork();
        if (m_Pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            dup2(out[1], 2);
            const std::string mounts = zentropdtest::PrivateMounts(
                {"/run/dbus", "/run/avahi-daemon", "/tessaline", "/tmp"}, "/tmp/services");
            if (!mounts.empty())
            {
                dprintf(2, "mount namespace: %s\n", mounts.c_str());
                _exit(120);
            }
            mkdir("/tessaline/Data", 0755);
            mkdir("/tessaline/Data/Log", 0755);
            // Memory freed is handed back soon and little is held aside, so
            // that what the daemon holds shows in its resident memory.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan != nullptr ? asan : "") +
                                        ":quarantine_size_mb=4:allocator_release_to_os_interval_ms=1000";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            execl(ZENTROPD_PROGRAM, ZENTROPD_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_Out = out[0];
        m_Reader = std::thread([this] {
            char chunk[4096];
            ssize_t got = 0;
            while ((got = read(m_Out, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR))
            {
                std::lock_guard<std::mutex> hold(m_Lock);
                m_Output.append(chunk, got > 0 ? static_cast<size_t>(got) : 0);
                NoteTransportLosses(std::string(chunk, got > 0 ? static_cast<size_t>(got) : 0));
                // The end is what tells; the start is kept too.
                if (m_Output.size() > c_KeptOutput)
                {
                    m_Output.erase(c_KeptOutput / 4, m_Output.size() - c_KeptOutput / 2);
                }
            }
        });
    }
    ~Daemon()
    {
        if (m_Pid > 0)
        {
            kill(m_Pid, SIGKILL);
            while (waitpid(m_Pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
        if (m_Reader.joinable())
        {
            m_Reader.join();
        }
        if (m_Out >= 0)
        {
            close(m_Out);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool Started() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    bool Alive()
    {
        int status = 0;
        if (m_bEnded || waitpid(m_Pid, &status, WNOHANG) == 0)
        {
            return !m_bEnded;
        }
        m_bEnded = true;
        m_Status = status;
        return false;
    }
    std::string Ending() const
    {
        return WIFSIGNALED(m_Status) ? "killed by signal " + std::to_string(WTERMSIG(m_Status))
                                     : "exited with " + std::to_string(WEXITSTATUS(m_Status));
    }
    size_t Threads() const { return zentropdtest::ProcessStatus(std::to_string(m_Pid), "Threads"); }
    size_t Descriptors() const { return zentropdtest::OpenDescriptors(std::to_string(m_Pid)); }
    size_t ResidentKb() const { return zentropdtest::ProcessStatus(std::to_string(m_Pid), "VmRSS"); }
    std::string Output()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Output;
    }
    // The spells in which the daemon's connection to the broker at Url
    // failed under it (its idle time-out expired on a machine too busy to
    // keep the heartbeats, or the broker went): a session the transport
    // lost, not one the daemon closed.
    unsigned TransportLosses(const std::string& Url)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        const auto found = m_TransportLosses.find(Url);
        return found == m_TransportLosses.end() ? 0 : found->second;
    }

private:
    // Under m_Lock: the lines of Text, the rest of a line begun before
    // first.
    void NoteTransportLosses(const std::string& Text)
    {
        static const std::string c_Said = "(CProtonConnection): Connection to broker ";
        m_Line += Text;
        size_t end = 0;
        while ((end = m_Line.find('\n')) != std::string::npos)
        {
            const std::string line = m_Line.substr(0, end);
            m_Line.erase(0, end + 1);
            const size_t said = line.find(c_Said);
            const size_t failed = said == std::string::npos ? said : line.find(" failed: ", said);
            if (failed != std::string::npos)
            {
                ++m_TransportLosses[line.substr(said + c_Said.size(), failed - said - c_Said.size())];
            }
        }
        // A line is never that long; what is is no line of the connection's.
        if (m_Line.size() > 65536)
        {
            m_Line.clear();
        }
    }

    static constexpr size_t c_KeptOutput = 1 << 22;

    pid_t m_Pid = -1;
    int m_Out = -1;
    bool m_bEnded = false;
    int m_Status = 0;
    std::mutex m_Lock;
    std::string m_Output;
    std::string m_Line;
    std::map<std::string, unsigned> m_TransportLosses;
    std::thread m_Reader;
};

// What the daemon publishes on its status topic about the nodes the test
// watches (the live peers, the markers), and how much it publishes.
class StatusWatch
{
public:
    StatusWatch() : m_Receiver(c_DefaultBrokerURL)
    {
        QObject::connect(
            &m_Receiver, &CQPIDMessageReceiver::MessageReceived, &m_Receiver,
            [this](std::string, const Messaging::Message& Message) {
                const Messaging::Map& content = Message.getContent();
                const std::string name = Field(content, c_NameField);
                std::lock_guard<std::mutex> hold(m_Lock);
                ++m_Total;
                if (name == "NodeDataMessage")
                {
                    const std::string address = Field(content, "ip_address");
                    const auto place = m_Places.find(CopyKey(content));
                    if (place != m_Places.end())
                    {
                        m_Furthest = std::max(m_Furthest, place->second);
                    }
                    if (address.compare(0, 8, "127.0.0.") == 0 || address.compare(0, 8, c_MarkerNet) == 0)
                    {
                        m_Brokers[address] = Field(content, "broker_url");
                    }
                }
                else if (name == "NodeLostMessage")
                {
                    ++m_Lost[Field(content, "address")];
                }
                else if (name == c_ProbeName)
                {
                    m_bProbed = true;
                }
            },
            Qt::DirectConnection);
        m_Receiver.AddAddress(c_StatusAddress);
    }
    ~StatusWatch() { m_Receiver.Shutdown(); }

    // A probe published on the topic has come back: the subscription is in
    // place.
    bool Subscribed()
    {
        CQPIDMessageSender probe(c_DefaultBrokerURL);
        probe.AddAddressMapping(c_ProbeName, c_StatusAddress);
        return brokertest::AwaitProgress(
            [&] {
                probe.Send(brokertest::Named(c_ProbeName, 0));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::lock_guard<std::mutex> hold(m_Lock);
                return m_bProbed;
            },
            [] { return std::string(); });
    }
    // The broker URL the last node data relayed for Address names; empty
    // when none came.
    std::string Broker(const std::string& Address)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        const auto found = m_Brokers.find(Address);
        return found != m_Brokers.end() ? found->second : std::string();
    }
    size_t Lost(const std::string& Address)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Lost[Address];
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Total;
    }
    // The round of a flood the daemon takes from now on: how far into it
    // the daemon has got is the furthest place in Flood of a node's copy it
    // has relayed since, known by its address and stamp (the live peer's,
    // among every hundred messages, say so too). A copy emitted again, a
    // copy the test sends besides, and what the daemon tells of nodes lost
    // meanwhile have no place in it.
    void Expect(const std::vector<Messaging::Map>& Flood)
    {
        std::map<std::string, size_t> places;
        for (size_t i = 0; i < Flood.size(); ++i)
        {
            if (Field(Flood[i], c_NameField) == "NodeDataMessage")
            {
                places[CopyKey(Flood[i])] = i + 1;
            }
        }
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Places.swap(places);
        m_Furthest = 0;
        m_RoundSize = Flood.size();
    }
    // "1234 of 1800 messages": how far into the round (Expect).
    std::string Furthest()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return std::to_string(m_Furthest) + " of " + std::to_string(m_RoundSize) + " messages";
    }

private:
    static constexpr const char* c_ProbeName = "StatusWatchProbe";

    static std::string CopyKey(const Messaging::Map& NodeData)
    {
        unsigned long long stamp = 0;
        MessageHandlerUtils::GetMessageField(NodeData, "stamp", stamp);
        return Field(NodeData, "ip_address") + " " + std::to_string(stamp);
    }

    std::mutex m_Lock;
    size_t m_Total = 0;
    bool m_bProbed = false;
    std::map<std::string, std::string> m_Brokers;
    std::map<std::string, size_t> m_Lost;
    std::map<std::string, size_t> m_Places;  // of the round's copies, from 1
    size_t m_Furthest = 0;
    size_t m_RoundSize = 0;
    CQPIDMessageReceiver m_Receiver;
};

// Node data of a unit that stamps its copies.
ZentropTypes::NodeData Node(const std::string& Address, const std::string& Broker, const std::string& Mac,
                            const std::string& Boot, uint64_t Stamp)
{
    ZentropTypes::NodeData data;
    data.IpAddress = Address;
    data.BrokerURL = Broker;
    data.MacAddress = Mac;
    data.NodeCategory = ZentropTypes::NODE_CATEGORY_DISPLAY;
    data.SerialNumber = "unit";
    data.BootId = Boot;
    data.Stamp = Stamp;
    return data;
}

std::string Hex(unsigned Value)
{
    char text[16];
    snprintf(text, sizeof(text), "%02x:%02x:%02x", (Value >> 16) & 0xff, (Value >> 8) & 0xff, Value & 0xff);
    return text;
}

// What the daemon holds, and the most seen over a stretch.
struct Holding_T
{
    size_t m_Threads = 0;
    size_t m_Descriptors = 0;
    size_t m_ResidentKb = 0;

    void Most(const Holding_T& Other)
    {
        m_Threads = std::max(m_Threads, Other.m_Threads);
        m_Descriptors = std::max(m_Descriptors, Other.m_Descriptors);
        m_ResidentKb = std::max(m_ResidentKb, Other.m_ResidentKb);
    }
    std::string Text() const
    {
        return std::to_string(m_Threads) + " threads, " + std::to_string(m_Descriptors) + " descriptors, " +
               std::to_string(m_ResidentKb) + " kB resident";
    }
};

Holding_T Holding(Daemon& Zentropd)
{
    return Holding_T{Zentropd.Threads(), Zentropd.Descriptors(), Zentropd.ResidentKb()};
}

}

TEST(ZentropdFlood, AFloodOfForgedNodesCostsTheDaemonOnlyWhatItsBoundsHold)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "namespaces are not available";
    }
    // Before any thread of the test's own: the daemon's child starts from a
    // fork.
    Daemon zentropd;
    ASSERT_TRUE(zentropd.Started());
    osstest::StartedOSS oss;
    StatusWatch status;
    ASSERT_TRUE(status.Subscribed());

    CQPIDMessageSender control(c_DefaultBrokerURL);
    for (const char* name : {"NodeDataMessage", "NodeLostMessage", "DataMasterMessage", "SyncRequestMessage"})
    {
        control.AddAddressMapping(name, c_ControlAddress);
    }
    Holding_T most;
    std::chrono::steady_clock::time_point looked;
    // What the daemon holds, looked at every few ms.
    const auto watch = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - looked >= std::chrono::milliseconds(20))
        {
            looked = now;
            most.Most(Holding(zentropd));
        }
    };
    std::string why;
    // Sends Messages in turn as the broker takes them, watching what the
    // daemon holds meanwhile.
    const auto send = [&](const std::vector<Messaging::Map>& Messages) {
        size_t sent = 0;
        const bool done = brokertest::AwaitProgress(
            [&] {
                while (sent < Messages.size() && control.Send(Messages[sent]))
                {
                    ++sent;
                }
                watch();
                return sent == Messages.size() || !zentropd.Alive();
            },
            [&] { return std::to_string(sent); }, &why, 1);
        return done && zentropd.Alive();
    };

    // The live peer: a broker at each of its addresses, copies stamped by
    // its boot.
    PeerBrokerProxy home(c_Home);
    PeerBrokerProxy moved(c_Moved);
    PeerBrokerProxy fresh(c_New);
    ASSERT_TRUE(home.IsUp() && moved.IsUp() && fresh.IsUp());
    uint64_t stamp = 0;
    std::string liveAt = c_Home;
    uint16_t livePort = home.Port();
    const auto live = [&] {
        return CZentropMessageHandler::EncodeNodeData(Node(liveAt, liveAt + ":" + std::to_string(livePort),
                                                           "02:00:00:00:00:0a", "boot-of-the-peer", ++stamp));
    };
    bool freshShown = false;
    const auto newPeer = [&] {
        return CZentropMessageHandler::EncodeNodeData(Node(c_New, std::string(c_New) + ":" +
                                                                      std::to_string(fresh.Port()),
                                                           "02:00:00:00:00:0b", "boot-of-the-new-one", ++stamp));
    };

    // The peer sends until Met holds (or the daemon has gone).
    const auto liveUntil = [&](const std::function<bool()>& Met, const std::function<std::string()>& Progress) {
        return brokertest::AwaitProgress(
            [&] {
                send({live()});
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return Met() || !zentropd.Alive();
            },
            Progress, &why);
    };
    // Ready: the peer's copy is relayed; named lost and sent again, its
    // broker is dialled and connected.
    ASSERT_TRUE(liveUntil([&] { return !status.Broker(c_Home).empty(); },
                          [] { return std::string("the peer's copy not yet relayed"); }))
        << why << "\n" << zentropd.Output();
    ASSERT_TRUE(zentropd.Alive()) << zentropd.Ending() << "\n" << zentropd.Output();
    const auto firstRelayed = std::chrono::steady_clock::now();
    const Holding_T alone = Holding(zentropd);
    ASSERT_TRUE(send({CZentropMessageHandler::EncodeNodeLost(c_Home), live()}));
    ASSERT_TRUE(liveUntil([&] { return home.Accepted() > 0; }, [&] { return std::to_string(home.Accepted()); }))
        << why << "\n" << zentropd.Output();
    ASSERT_TRUE(zentropd.Alive()) << zentropd.Ending() << "\n" << zentropd.Output();
    // At rest: the peer's session settled (a connection thread, its
    // descriptors) and the daemon's own timer ticked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Holding_T rest = Holding(zentropd);
    most = rest;
    // What one peer's session costs.
    const Holding_T session = {rest.m_Threads - std::min(rest.m_Threads, alone.m_Threads),
                               rest.m_Descriptors - std::min(rest.m_Descriptors, alone.m_Descriptors), 0};

    // The forged brokers.
    std::vector<std::unique_ptr<PeerBrokerProxy>> answering;
    std::vector<int> silent;
    std::vector<std::string> dialled;
    for (unsigned i = 0; i < c_Answering + c_Silent + c_Refusing; ++i)
    {
        const std::string address = "127.0.1." + std::to_string(i + 1);
        uint16_t port = 0;
        if (i < c_Answering)
        {
            answering.emplace_back(new PeerBrokerProxy(address));
            ASSERT_TRUE(answering.back()->IsUp());
            port = answering.back()->Port();
        }
        else
        {
            const int listener = zentropdtest::ListenOn(address, port);
            ASSERT_LE(0, listener);
            if (i < c_Answering + c_Silent)
            {
                silent.push_back(listener);
            }
            else
            {
                close(listener);  // the port now refuses
            }
        }
        dialled.push_back(address + ":" + std::to_string(port));
    }

    unsigned oneShot = 0;
    // The live peer's session where it moved is never closed by the daemon:
    // only a connection the transport lost under it (a machine too busy for
    // the heartbeats) may be, and is opened again.
    const std::string movedUrl = std::string(c_Moved) + ":" + std::to_string(moved.Port());
    unsigned lostAtMove = 0;
    unsigned transportLostAtMove = 0;
    const auto closedByTheDaemon = [&] {
        return moved.Closed() > lostAtMove && zentropd.TransportLosses(movedUrl) == transportLostAtMove;
    };
    unsigned followedInRound = 0;
    unsigned appearedInRound = 0;
    for (unsigned round = 0; round < c_Rounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == c_MoveRound)
        {
            // The peer has sent for a tick's time at least (by the test's
            // clock, which runs no faster than the daemon's): it has come
            // over time. It moves, and the new one appears.
            std::this_thread::sleep_until(firstRelayed + std::chrono::milliseconds(
                                                             CServiceNodeDataStore::c_TickMs + 500));
            liveAt = c_Moved;
            livePort = moved.Port();
            freshShown = true;
            lostAtMove = moved.Closed();
            transportLostAtMove = zentropd.TransportLosses(movedUrl);
        }
        std::vector<Messaging::Map> flood = {live()};
        if (freshShown)
        {
            flood.push_back(newPeer());
        }
        // The forged nodes whose brokers are dialled: their copies, or
        // named lost.
        const auto forged = [&](bool Lost) {
            for (unsigned i = 0; i < dialled.size(); ++i)
            {
                const std::string address = dialled[i].substr(0, dialled[i].find(':'));
                flood.push_back(Lost ? CZentropMessageHandler::EncodeNodeLost(address)
                                     : CZentropMessageHandler::EncodeNodeData(Node(
                                           address, dialled[i], "fe:fe:fe:" + Hex(i), "dialled", ++stamp)));
            }
        };
        const unsigned firstShot = oneShot;
        const unsigned shots = round == 0 ? c_FirstOneShots : c_OneShots;
        for (unsigned i = 0; i < shots; ++i, ++oneShot)
        {
            const std::string address =
                "127.0." + std::to_string(20 + oneShot / 250) + "." + std::to_string(oneShot % 250 + 1);
            flood.push_back(CZentropMessageHandler::EncodeNodeData(
                Node(address, address + ":5672", "fe:ff:ff:" + Hex(oneShot), "forged-" + std::to_string(oneShot),
                     1)));
        }
        flood.push_back(CZentropMessageHandler::EncodeNodeLost(liveAt));
        flood.push_back(live());
        for (unsigned i = 0; i < c_LostOneShots; ++i)
        {
            const unsigned shot = firstShot + shots - c_LostOneShots + i;
            flood.push_back(CZentropMessageHandler::EncodeNodeLost("127.0." + std::to_string(20 + shot / 250) + "." +
                                                                   std::to_string(shot % 250 + 1)));
        }
        for (unsigned i = 0; i < c_Syncs; ++i)
        {
            flood.push_back(CZentropMessageHandler::EncodeSyncRequest());
        }
        const std::string master = dialled[0].substr(0, dialled[0].find(':'));
        for (unsigned i = 0; i < c_Masters; ++i)
        {
            flood.push_back(CZentropMessageHandler::EncodeDataMaster(round * c_Masters + i, master));
        }
        if (round == c_BigRound)
        {
            for (unsigned i = 0; i < c_Big; ++i)
            {
                const std::string address = "127.0.8." + std::to_string(i % 250 + 1);
                Messaging::Map big = CZentropMessageHandler::EncodeNodeData(
                    Node(address, address + ":5672", "fe:fd:fd:" + Hex(i), "big", i + 1));
                big["padding"] = std::string(c_BigBytes, 'p');
                flood.push_back(big);
            }
        }
        flood.push_back(live());
        if (freshShown)
        {
            flood.push_back(newPeer());
        }
        // Last in the round, so that nothing of it comes after them: sent
        // (relayed by the round's end), then from the next round on named
        // lost and sent again, when their brokers are dialled.
        if (round >= 1)
        {
            forged(true);
        }
        forged(false);
        // The live peers' copies come between every few flood messages, as
        // a unit's come every 2 s: however slowly the daemon takes the
        // round, they never fall silent to it for as long as a node is kept.
        std::vector<Messaging::Map> paced;
        for (size_t i = 0; i < flood.size(); ++i)
        {
            if (i % c_PeerEvery == 0)
            {
                paced.push_back(live());
                if (freshShown)
                {
                    paced.push_back(newPeer());
                }
            }
            paced.push_back(flood[i]);
        }
        flood.swap(paced);
        status.Expect(flood);
        ASSERT_TRUE(send(flood)) << why << "; the daemon " << (zentropd.Alive() ? "runs" : zentropd.Ending())
                                 << "\n" << zentropd.Output();

        // The round's marker, sent until the daemon has relayed it: it has
        // taken the whole round. The peers go on meanwhile. The wait moves
        // on as the daemon gets further into the round: the forged nodes'
        // losses as they time out, and the table emitted again, go on
        // whether it gets there or not.
        std::chrono::steady_clock::time_point lastCopies;
        const std::string marker = c_MarkerNet + std::to_string(round + 1);
        const bool taken = brokertest::AwaitProgress(
            [&] {
                send({CZentropMessageHandler::EncodeNodeData(
                    Node(marker, marker + ":5672", "fe:fc:fc:" + Hex(round), "marker", 1))});
                if (std::chrono::steady_clock::now() - lastCopies >= std::chrono::milliseconds(500))
                {
                    lastCopies = std::chrono::steady_clock::now();
                    send(freshShown ? std::vector<Messaging::Map>{live(), newPeer()}
                                    : std::vector<Messaging::Map>{live()});
                }
                watch();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !status.Broker(marker).empty() || !zentropd.Alive();
            },
            [&] { return "copies relayed up to " + status.Furthest() + " of the round"; }, &why);
        ASSERT_TRUE(taken && zentropd.Alive()) << why << "; the daemon "
                                               << (zentropd.Alive() ? "runs" : zentropd.Ending()) << "\n"
                                               << zentropd.Output();
        if (followedInRound == 0 && status.Broker(c_Moved) == std::string(c_Moved) + ":" +
                                                               std::to_string(moved.Port()))
        {
            followedInRound = round;
        }
        if (appearedInRound == 0 && !status.Broker(c_New).empty())
        {
            appearedInRound = round;
        }
    }
    const Holding_T flooded = most;

    EXPECT_LT(0u, followedInRound) << "the peer's move was not relayed while the flood went on";
    EXPECT_GE(c_MoveRound + 1, followedInRound);
    EXPECT_LT(0u, appearedInRound) << "the new peer was not relayed while the flood went on";
    EXPECT_GE(c_MoveRound + 1, appearedInRound);
    EXPECT_LT(0u, moved.Accepted()) << "the peer's broker where it moved was not dialled";
    EXPECT_FALSE(closedByTheDaemon()) << "the live peer's session where it moved was closed during the flood ("
                                      << moved.Closed() - lostAtMove << " times)";

    EXPECT_GE(rest.m_Threads + c_ThreadsOverRest, flooded.m_Threads) << "at rest " << rest.Text();
    EXPECT_GE(rest.m_Descriptors + c_DescriptorsOverRest, flooded.m_Descriptors) << "at rest " << rest.Text();
    EXPECT_GE(rest.m_ResidentKb + c_MemoryOverRestKb, flooded.m_ResidentKb) << "at rest " << rest.Text();

    // The flood ends; the peers go on. Once the forged nodes have timed out
    // their sessions are gone, and the daemon holds what it held at rest,
    // and a session for the new peer when it has one: a new node that a
    // flood pushed out of the table was lost, and its next copy dialled it
    // as any lost node's.
    Holding_T now;
    const bool back = brokertest::AwaitProgress(
        [&] {
            send({live(), newPeer()});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            now = Holding(zentropd);
            const size_t peers = fresh.Accepted() > fresh.Closed() ? 1 : 0;
            return moved.Accepted() > moved.Closed() && now.m_Threads <= rest.m_Threads + peers * session.m_Threads &&
                   now.m_Descriptors <= rest.m_Descriptors + peers * session.m_Descriptors;
        },
        brokertest::FewestEver([&] { return std::vector<size_t>{now.m_Threads, now.m_Descriptors}; }), &why);
    EXPECT_TRUE(back) << why << ": " << now.Text() << ", at rest " << rest.Text() << "; the most during the flood "
                      << flooded.Text();
    // What the allocator took it keeps, but no more than the flood's bound.
    EXPECT_GE(rest.m_ResidentKb + c_MemoryOverRestKb, now.m_ResidentKb) << "at rest " << rest.Text();
    EXPECT_FALSE(closedByTheDaemon()) << "the live peer's session was closed after the flood ("
                                      << moved.Closed() - lostAtMove << " times)";
    EXPECT_TRUE(zentropd.Alive()) << zentropd.Ending() << "\n" << zentropd.Output();
    for (int listener : silent)
    {
        close(listener);
    }
    if (::testing::Test::HasFailure())
    {
        std::cerr << "--- the daemon's output ---\n" << zentropd.Output() << "--- end ---\n";
    }
}
