#include "BrokerTestSupport.h"
#include "ProtonConnection.h"
#include "QPIDMessageSender.h"
#include "SlowBrokerProxy.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using brokertest::CountLines;
using brokertest::Named;
using brokertest::SlowBrokerTest;
using osstest::LogCapture;
using osstest::WaitUntil;

#if defined(__SANITIZE_ADDRESS__)
// Work that writes into the frame of a call that has returned is reported.
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=1";
}
#endif

namespace
{

// Refuses at once: nothing listens on port 1 of the loopback address.
const std::string c_DownBroker = "amqp:tcp:127.0.0.1:1";

class SenderTest : public ::testing::Test
{
protected:
    osstest::StartedOSS m_OSS;
};

// Sends until the session has connected (the reconnect thread connects it).
bool SendWhenConnected(CQPIDMessageSender& Sender, const Messaging::Map& Message)
{
    return WaitUntil([&] { return Sender.Send(Message); });
}

TEST_F(SenderTest, UnroutableMessagesTouchNoBroker)
{
    CQPIDMessageSender sender;
    EXPECT_FALSE(sender.Send(Messaging::Map{{"count", Messaging::Variant(int32_t(1))}}));
    EXPECT_TRUE(LogCapture::Contains("no c_NameField in message to send?"));
    EXPECT_FALSE(sender.Send(Named("Unmapped", 1)));
    EXPECT_TRUE(LogCapture::Contains("Message Unmapped Not Sent (did you add it to the mapping?)"));
    sender.AddAddressMapping("Mapped", brokertest::UniqueName("q") + c_QueueAddressOptions);
    EXPECT_FALSE(sender.Send(Named("Mapped", 1)));  // no broker at all
    sender.AddAddressMapping("Mapped", "elsewhere");
    EXPECT_TRUE(LogCapture::Contains("Message Mapped already in map"));
}

TEST_F(SenderTest, DeliversToReceiverAndSecondBrokerDownFails)
{
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    brokertest::Listener listener(address);
    brokertest::Collector& collector = listener.Received();
    ASSERT_TRUE(brokertest::WaitForReceiver(address));

    CQPIDMessageSender sender("127.0.0.1:5672");  // "HOST:PORT" form
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 1));
    EXPECT_EQ(address, collector.All()[0].first);
    EXPECT_EQ(Named("Node", 1), collector.All()[0].second);
    const size_t before = collector.Count();

    // The down broker sorts after the live one: the result is its failure,
    // though the live broker got every message; it is listed closed once.
    ASSERT_TRUE(sender.AddBroker(c_DownBroker));
    for (int32_t i = 2; i <= 5; ++i)
    {
        EXPECT_FALSE(sender.Send(Named("Node", i)));
    }
    EXPECT_TRUE(sender.IsBrokerClosed(c_DownBroker));
    EXPECT_EQ(1u, CountLines("(_AddClosedBroker): BrokerURL " + c_DownBroker));
    ASSERT_TRUE(collector.WaitFor(before + 4));
    EXPECT_EQ(Named("Node", 5), collector.All().back().second);
}

TEST_F(SenderTest, BrokerListKeepsOneSessionPerUrl)
{
    CQPIDMessageSender sender;
    EXPECT_FALSE(sender.AddBroker(""));
    EXPECT_TRUE(sender.AddBroker(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.AddBroker(c_DefaultBrokerURL));
    EXPECT_EQ(1u, sender.GetNumberOfBrokersInList());
    sender.AddAddressMapping("Node", brokertest::UniqueName("q") + c_QueueAddressOptions);
    ASSERT_TRUE(SendWhenConnected(sender, Named("Node", 1)));

    EXPECT_TRUE(sender.RemoveBroker(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.RemoveBroker(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.IsBrokerInList(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.Send(Named("Node", 2)));
    EXPECT_TRUE(sender.AddBroker(c_DefaultBrokerURL));
    EXPECT_TRUE(LogCapture::Contains("Resurrect from m_ClearedBrokerSessions"));
    EXPECT_EQ(1u, sender.GetNumberOfSessionsCreated());
    EXPECT_TRUE(sender.Send(Named("Node", 3)));  // the parked connection stayed open

    EXPECT_TRUE(sender.AddBroker(c_DownBroker));
    EXPECT_EQ(2u, sender.GetNumberOfBrokersInList());
    sender.ClearBrokers();
    EXPECT_EQ(0u, sender.GetNumberOfBrokersInList());
    EXPECT_FALSE(sender.IsBrokerInList(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.Send(Named("Node", 4)));
}

// The unit's own address changed: every broker is connected anew (a new
// open on the same session, the old connection dropped unanswered), and
// sends go through again.
TEST_F(SenderTest, RenewedConnectionsAreOpenedAgain)
{
    CQPIDMessageSender sender;
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(sender.AddBroker(c_DefaultBrokerURL));
    ASSERT_TRUE(SendWhenConnected(sender, Named("Node", 1)));
    const std::string opening = "Opening connection:" + c_DefaultBrokerURL;
    const size_t opened = CountLines(opening);

    sender.RenewConnections();
    EXPECT_TRUE(WaitUntil([&] { return CountLines(opening) > opened; }));
    EXPECT_TRUE(SendWhenConnected(sender, Named("Node", 2)));
    EXPECT_EQ(1u, sender.GetNumberOfSessionsCreated());
}

// What a sender holds is bounded: past its bound a new broker takes the
// place of the one held that is worth least to the owner, when that one is
// worth less, or as much and has never answered; it is refused while every
// broker held is worth more, or as much and has answered. The outcome of
// each step is the same however fast the reconnect thread looks at the
// brokers. A forgotten broker goes with its session and its connection's
// thread, wherever it stood (active or parked). A full list is said once
// while it stays full, however often a broker takes another's place.
TEST_F(SenderTest, BrokersPastTheBoundGiveWayOrAreRefusedAndForgottenOnesGo)
{
    // Two URLs of the one broker: two sessions that answer.
    const std::string answering[] = {c_DefaultBrokerURL, "127.0.0.1:5672"};
    const std::string refusing[] = {c_DownBroker, "amqp:tcp:127.0.0.1:2", "amqp:tcp:127.0.0.1:3",
                                    "amqp:tcp:127.0.0.1:4", "amqp:tcp:127.0.0.1:6"};
    const size_t threadsBefore = brokertest::ProcessThreads().size();
    // The log holds what earlier cases of this process said.
    const size_t fullBefore = CountLines("Adding brokers to the broker list failed");
    CQPIDMessageSender sender;
    sender.SetMaxBrokers(2);
    // What the owner says each broker is worth; 1 unless set.
    std::map<std::string, unsigned> worth;
    sender.SetRanking([&worth](const std::string& Url) { return worth.count(Url) != 0 ? worth.at(Url) : 1u; });
    sender.AddAddressMapping("Node", brokertest::UniqueName("q") + c_QueueAddressOptions);
    ASSERT_TRUE(sender.AddBroker(answering[0]));
    ASSERT_TRUE(sender.AddBroker(refusing[0]));
    ASSERT_TRUE(WaitUntil([&] { return sender.HasBrokerAnswered(answering[0]); }));

    struct Step_T
    {
        const char* m_What;
        std::string m_Url;
        unsigned m_Worth;
        bool m_bAdded;
        std::string m_GaveWay;
        std::vector<std::string> m_Held;
    };
    const Step_T steps[] = {
        {"a refusing broker gives way to another", refusing[1], 1, true, refusing[0], {answering[0], refusing[1]}},
        {"and to one that answers", answering[1], 1, true, refusing[1], {answering[0], answering[1]}},
        {"every one held has answered and is worth as much: refused", refusing[2], 1, false, "",
         {answering[0], answering[1]}},
        {"one worth more: the one entered first of those worth least gives way", refusing[2], 2, true, answering[0],
         {answering[1], refusing[2]}},
        {"one worth less than all but one that answered: refused", refusing[3], 1, false, "",
         {answering[1], refusing[2]}},
        {"worth least goes first, though the other never answered", refusing[4], 3, true, answering[1],
         {refusing[2], refusing[4]}},
    };
    for (const Step_T& step : steps)
    {
        SCOPED_TRACE(step.m_What);
        worth[step.m_Url] = step.m_Worth;
        std::string gaveWay = "unset";
        EXPECT_EQ(step.m_bAdded, sender.AddBroker(step.m_Url, gaveWay));
        EXPECT_EQ(step.m_GaveWay, gaveWay);
        EXPECT_EQ(step.m_Held.size(), sender.GetNumberOfSessionsHeld());
        for (const std::string& url : step.m_Held)
        {
            EXPECT_TRUE(sender.IsBrokerInList(url)) << url;
        }
        for (const std::string& url : step.m_Held)
        {
            if (url == answering[0] || url == answering[1])
            {
                ASSERT_TRUE(WaitUntil([&] { return sender.HasBrokerAnswered(url); })) << url;
            }
        }
    }
    EXPECT_TRUE(LogCapture::Contains("Adding brokers to the broker list failed: every one of the 2 brokers held"));
    // The list stayed full throughout (what was added took another's
    // place): one spell, said once.
    EXPECT_EQ(fullBefore + 1, CountLines("Adding brokers to the broker list failed"));

    // Forgotten, active or parked: the sessions go, with their threads.
    sender.SetRanking(nullptr);
    ASSERT_TRUE(sender.AddBroker(answering[0]));  // in place of a refusing one
    ASSERT_TRUE(sender.AddBroker(answering[1]));
    ASSERT_TRUE(WaitUntil([&] { return sender.HasBrokerAnswered(answering[1]); }));
    EXPECT_TRUE(sender.RemoveBroker(answering[1]));
    EXPECT_TRUE(sender.ForgetBroker(answering[1]));
    EXPECT_TRUE(sender.ForgetBroker(answering[0]));
    EXPECT_FALSE(sender.ForgetBroker(answering[0]));
    EXPECT_FALSE(sender.ForgetBroker(refusing[3]));
    EXPECT_EQ(0u, sender.GetNumberOfBrokersInList());
    EXPECT_TRUE(WaitUntil([&] {
        return sender.GetNumberOfSessionsHeld() == 0 && brokertest::ProcessThreads().size() <= threadsBefore;
    })) << sender.GetNumberOfSessionsHeld() << " sessions, " << brokertest::ProcessThreads().size() << " threads ("
        << threadsBefore << " before)";
    EXPECT_FALSE(sender.Send(Named("Node", 1)));
    // Added again: a new session.
    const unsigned created = sender.GetNumberOfSessionsCreated();
    EXPECT_TRUE(sender.AddBroker(answering[0]));
    EXPECT_EQ(created + 1, sender.GetNumberOfSessionsCreated());
    EXPECT_TRUE(SendWhenConnected(sender, Named("Node", 2)));
}

// AddBroker returns at once; the reconnect thread retries a refusing broker
// (about every 200 ms) and the sender can be destroyed meanwhile.
TEST_F(SenderTest, RefusingBrokerIsRetriedAndDestroyStopsTheThread)
{
    std::unique_ptr<CQPIDMessageSender> sender(new CQPIDMessageSender(c_DownBroker));
    EXPECT_TRUE(sender->IsBrokerClosed(c_DownBroker));
    EXPECT_TRUE(WaitUntil([] { return CountLines("Failed to open connection to " + c_DownBroker) >= 3; }));
    EXPECT_FALSE(sender->AddBroker(c_DownBroker));
    sender.reset();
    EXPECT_TRUE(LogCapture::Contains("~BrokerSession"));
}

// A message nobody takes leaves the broker after its 5-s time-to-live. Its
// time there is counted from when the broker had it: a send returns before
// the message is written, so the clock starts once a probe sent after it,
// on the same session, has come through.
TEST_F(SenderTest, BrokerDropsMessageAfterItsTtl)
{
    const int64_t BEYOND_TTL_MS = 6500;
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    const std::string probe = brokertest::UniqueName("probe") + c_QueueAddressOptions;
    {
        // Makes the queue, then leaves it without a consumer.
        CQPIDMessageReceiver receiver(c_DefaultBrokerURL);
        receiver.AddAddress(address);
        ASSERT_TRUE(brokertest::WaitForReceiver(address));
    }
    brokertest::Listener probeListener(probe);
    brokertest::Collector& probes = probeListener.Received();
    ASSERT_TRUE(brokertest::WaitForReceiver(probe));

    CQPIDMessageSender sender(c_DefaultBrokerURL);
    sender.AddAddressMapping("Node", address);
    sender.AddAddressMapping("Probe", probe);
    ASSERT_TRUE(SendWhenConnected(sender, Named("Node", 1)));
    ASSERT_TRUE(brokertest::SendUntilReceived(sender, probes, "Probe", 0));
    const int64_t held = osstest::RawMonotonicMs();
    WaitUntil([held, BEYOND_TTL_MS] { return osstest::RawMonotonicMs() - held > BEYOND_TTL_MS; });

    // The second message is sent until the new consumer has one: the
    // first it gets is the second message.
    brokertest::Listener listener(address);
    brokertest::Collector& collector = listener.Received();
    ASSERT_TRUE(brokertest::WaitForReceiver(address));
    ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 2));
    EXPECT_EQ(Named("Node", 2), collector.All()[0].second);
}

// A send from the owner's thread (the daemon's Qt thread, which also keeps
// its watchdog) hands its message over and returns: it never waits for the
// connection's container thread, held still here as a busy or starved one
// would be. What was handed over goes out, in order, once it runs again.
TEST_F(SenderTest, SendsReturnWhileTheContainerIsHeldAndGoOutAfterIt)
{
    const int32_t HELD_SENDS = 3;
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    brokertest::Listener listener(address);
    brokertest::Collector& collector = listener.Received();
    ASSERT_TRUE(brokertest::WaitForReceiver(address));

    const std::set<pid_t> before = brokertest::ProcessThreads();
    CQPIDMessageSender sender(c_DefaultBrokerURL);
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 0));
    brokertest::ThreadStall stall(brokertest::NewEpollThread(before));
    ASSERT_TRUE(stall.Held());
    for (int32_t count = 1; count <= HELD_SENDS; ++count)
    {
        EXPECT_TRUE(sender.Send(Named("Node", count))) << "send " << count;
    }
    stall.Release();

    const auto handedOver = [&collector] {
        std::vector<Messaging::Map> found;
        for (const std::pair<std::string, Messaging::Map>& entry : collector.All())
        {
            if (entry.second != Named("Node", 0))
            {
                found.push_back(entry.second);
            }
        }
        return found;
    };
    EXPECT_TRUE(WaitUntil([&] { return handedOver().size() >= static_cast<size_t>(HELD_SENDS); }));
    const std::vector<Messaging::Map> expected = {Named("Node", 1), Named("Node", 2), Named("Node", 3)};
    EXPECT_EQ(expected, handedOver());
}

// A call that does wait for the container (a subscription, asked on a
// receive task) gives up after its time-out when the container does not
// answer, and says so; the work that runs later writes only into what it
// owns, never into the frame of the call that has returned (this program
// runs with AddressSanitizer's check of returned frames on, which would stop
// it there).
TEST_F(SenderTest, ALateAnswerWritesIntoNoReturnedCall)
{
    const uint32_t OPEN_TIMEOUT_MS = 10000;
    const uint32_t CREDIT = 10;
    const std::set<pid_t> before = brokertest::ProcessThreads();
    CProtonConnection connection(c_DefaultBrokerURL);
    std::string error;
    ASSERT_TRUE(connection.Open(OPEN_TIMEOUT_MS, error)) << error;
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    {
        brokertest::ThreadStall stall(brokertest::NewEpollThread(before));
        ASSERT_TRUE(stall.Held());
        EXPECT_FALSE(connection.Subscribe(address, CREDIT, error));
        EXPECT_EQ("container did not answer", error);
    }
    // The late work has run: its subscription stands.
    EXPECT_TRUE(WaitUntil([&] { return connection.IsSubscribed(address); }));
}

// The connection's container thread does the sends of the owner's thread
// (the daemon's Qt thread, which also keeps its watchdog): it runs at the
// program's main thread's priority, not at that of the thread that made it
// (the reconnect thread, at the lowest), so that the owner's thread never
// waits behind a thread that seldom gets the processor.
TEST_F(SenderTest, TheContainerThreadRunsAtTheMainThreadsPriority)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "raising a thread's priority needs root";
    }
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    const std::set<pid_t> before = brokertest::ProcessThreads();
    CQPIDMessageSender sender(c_DefaultBrokerURL);
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(SendWhenConnected(sender, Named("Node", 1)));
    const pid_t container = brokertest::NewEpollThread(before);
    ASSERT_NE(0, container);
    errno = 0;
    const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    const int containerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(container));
    ASSERT_EQ(0, errno);
    EXPECT_EQ(mainNice, containerNice);
}

// A "broker" that takes every connection and never says a word: a listening
// socket on the loopback address whose connections are accepted and kept.
class SilentBroker
{
public:
    SilentBroker() : m_Listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_Address()
    {
        m_Address.sin_family = AF_INET;
        m_Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(m_Address);
        if (m_Listener < 0 || bind(m_Listener, reinterpret_cast<struct sockaddr*>(&m_Address), length) != 0 ||
            listen(m_Listener, 64) != 0 ||
            getsockname(m_Listener, reinterpret_cast<struct sockaddr*>(&m_Address), &length) != 0 ||
            fcntl(m_Listener, F_SETFL, O_NONBLOCK) != 0)
        {
            ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
        }
    }
    ~SilentBroker()
    {
        for (const int connection : m_Accepted)
        {
            close(connection);
        }
        close(m_Listener);
    }
    SilentBroker(const SilentBroker&) = delete;
    SilentBroker& operator=(const SilentBroker&) = delete;

    std::string Url() const { return "amqp:tcp:127.0.0.1:" + std::to_string(ntohs(m_Address.sin_port)); }
    // Accepts what has come; the connections accepted so far.
    size_t Accept()
    {
        int connection = -1;
        while ((connection = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
        {
            m_Accepted.push_back(connection);
        }
        return m_Accepted.size();
    }
    // This process's sockets connected to the broker (the caller's side).
    size_t SocketsToIt() const
    {
        size_t count = 0;
        DIR* descriptors = opendir("/proc/self/fd");
        while (const struct dirent* entry = descriptors != nullptr ? readdir(descriptors) : nullptr)
        {
            struct sockaddr_in peer = {};
            socklen_t length = sizeof(peer);
            const int fd = std::atoi(entry->d_name);
            if (fd != dirfd(descriptors) &&
                getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 &&
                length == sizeof(peer) && peer.sin_family == AF_INET && peer.sin_port == m_Address.sin_port &&
                peer.sin_addr.s_addr == m_Address.sin_addr.s_addr)
            {
                ++count;
            }
        }
        if (descriptors != nullptr)
        {
            closedir(descriptors);
        }
        return count;
    }

private:
    const int m_Listener;
    struct sockaddr_in m_Address;
    std::vector<int> m_Accepted;
};

// A broker that takes the connection and never answers: each time its open
// has gone unanswered for the open limit the open starts over, and the
// socket of the one given up goes with it, so the sender holds at most one
// socket to the broker however often that happens. Counted by the
// connections the broker has taken, never by time.
TEST_F(SenderTest, AnOpenStartedOverLeavesNoSocketOfTheOldOneBehind)
{
    struct OpenLimit_T
    {
        OpenLimit_T() { CProtonConnection::SetOpenLimitMs(100); }
        ~OpenLimit_T() { CProtonConnection::SetOpenLimitMs(CProtonConnection::c_OpenLimitMs); }
    } openLimit;
    const size_t c_Restarts = 6;
    SilentBroker broker;
    CQPIDMessageSender sender(broker.Url());
    EXPECT_TRUE(WaitUntil([&] { return broker.Accept() > c_Restarts; }))
        << "waited for the open to start over " << c_Restarts << " times; the broker took " << broker.Accept()
        << " connections";
    EXPECT_TRUE(WaitUntil([&] { return broker.SocketsToIt() <= 1; }))
        << broker.SocketsToIt() << " sockets held to the broker after " << broker.Accept() << " opens";
    EXPECT_TRUE(sender.IsBrokerClosed(broker.Url()));
}

// A broker that answers an open later than the open time-out: the open in
// flight is waited for, not abandoned and started over at each time-out
// (which never reaches a broker this slow). Counted by the connections the
// slow broker takes, never by time.
TEST_F(SlowBrokerTest, TheSenderWaitsForItsOpenRatherThanStartingOver)
{
    std::string report;
    const int result = brokertest::RunWithSlowBroker(
        [](brokertest::SlowBrokerProxy& Proxy, std::string& Report) {
            const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
            brokertest::Listener listener(address);
            brokertest::Collector& collector = listener.Received();
            if (!brokertest::WaitForReceiver(address))
            {
                Report = "no receiver on the broker itself";
                return 1;
            }
            CQPIDMessageSender sender(Proxy.Url());
            sender.AddAddressMapping("Node", address);
            return brokertest::AwaitOneSlowOpen(Proxy, sender, collector, Report);
        },
        report);
    EXPECT_EQ(0, result) << report;
}

// What became of the messages handed over to a broker is known over the
// connections of its session: once the broker has settled what it was sent
// nothing awaits it; a message handed over to a connection that goes before
// the broker took it (a stalled broker hears nothing more of the client) is
// counted lost, whether the connection ends under it or the session drops
// it for a new one. The message never arrives, and what is sent after is
// taken again.
TEST_F(SenderTest, AMessageLostWithItsConnectionIsCountedBySession)
{
    const struct
    {
        const char* m_How;
        std::function<void(CQPIDMessageSender&, brokertest::SlowBrokerProxy&)> m_Ends;
    } cases[] = {
        {"the connection ends", [](CQPIDMessageSender&, brokertest::SlowBrokerProxy& Proxy) { Proxy.Heal(); }},
        {"the session renews its connection",
         [](CQPIDMessageSender& Sender, brokertest::SlowBrokerProxy&) { Sender.RenewConnections(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_How);
        const std::string address = brokertest::UniqueName("q" + std::to_string(&c - cases)) + c_QueueAddressOptions;
        brokertest::Listener listener(address);
        brokertest::Collector& collector = listener.Received();
        ASSERT_TRUE(brokertest::WaitForReceiver(address));
        brokertest::SlowBrokerProxy proxy(5672, 0);
        ASSERT_NE("", proxy.Url());
        CQPIDMessageSender sender(proxy.Url());
        sender.AddAddressMapping("Node", address);
        CDeliveryCount::State_T state = {0, 0};
        const auto settled = [&] { return sender.GetDeliveryState(proxy.Url(), state) && state.m_Unsettled == 0; };
        ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 0));
        ASSERT_TRUE(WaitUntil(settled));
        EXPECT_EQ(0u, state.m_Lost);
        EXPECT_FALSE(sender.GetDeliveryState("127.0.0.1:1", state));

        ASSERT_TRUE(proxy.Stall(brokertest::SlowBrokerProxy::HOLD_FROM_CLIENTS));
        CDeliveryCount::State_T before = {0, 0};
        ASSERT_TRUE(sender.GetDeliveryState(proxy.Url(), before));
        ASSERT_TRUE(sender.Send(Named("Node", 1)));
        ASSERT_TRUE(sender.GetDeliveryState(proxy.Url(), state));
        EXPECT_EQ(1u, state.m_Unsettled);
        EXPECT_EQ(CDeliveryCount::OUTCOME_PENDING, CDeliveryCount::Outcome(before, state));

        c.m_Ends(sender, proxy);
        EXPECT_TRUE(WaitUntil([&] { return sender.GetDeliveryState(proxy.Url(), state) && state.m_Lost > 0; }));
        EXPECT_EQ(1u, state.m_Lost);
        EXPECT_EQ(0u, state.m_Unsettled);
        EXPECT_EQ(CDeliveryCount::OUTCOME_LOST, CDeliveryCount::Outcome(before, state));

        ASSERT_TRUE(proxy.Heal());
        ASSERT_TRUE(sender.GetDeliveryState(proxy.Url(), before));
        ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 2));
        ASSERT_TRUE(WaitUntil(settled));
        EXPECT_EQ(CDeliveryCount::OUTCOME_TAKEN, CDeliveryCount::Outcome(before, state));
        EXPECT_EQ(1u, state.m_Lost) << "the count of the connection before is gone";
        for (const auto& received : collector.All())
        {
            EXPECT_NE(Named("Node", 1), received.second) << "the lost message arrived after all";
        }
    }
}

// A request and its reply go to the socket when they are sent, whatever
// else the connections are doing. Both sides' idle time-outs are far longer
// than the wait for a reply (the broker's own, so a broker of the test's own
// in a network namespace), so a message that waited for a heartbeat is not
// answered in time.
TEST(SenderHeartbeatTest, EveryRequestIsAnsweredWithoutWaitingForAHeartbeat)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    const uint32_t LONG_IDLE_TIMEOUT_MS = 4 * 3600 * 1000;
    const char* const BROKER_HEARTBEAT_S = "14400";
    const int32_t REQUESTS = 10;
    vxtest::TempTree tree;
    const std::string brokerDir = tree.MakeDir("broker");
    const std::string requests = brokertest::UniqueName("requests") + c_QueueAddressOptions;
    const std::string replies = brokertest::UniqueName("replies") + c_QueueAddressOptions;
    std::random_device device;
    const unsigned seed = device();
    std::string report;
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Report) {
            osstest::StartedOSS oss;
            vxtest::EnvGuard env;
            env.Set("VX_BROKER_HEARTBEAT_S", BROKER_HEARTBEAT_S);
            if (!brokertest::BrokerControl("start", brokerDir))
            {
                Report = "broker did not start";
                return 1;
            }
            CProtonConnection::SetIdleTimeoutMs(LONG_IDLE_TIMEOUT_MS);

            // The responder answers every request with its content, from
            // its own receive task.
            CQPIDMessageSender answering(c_DefaultBrokerURL);
            answering.AddAddressMapping("Reply", replies);
            CQPIDMessageReceiver responder(c_DefaultBrokerURL);
            QObject::connect(&responder, &CQPIDMessageReceiver::MessageReceived,
                             [&answering](std::string, const Messaging::Message& Request) {
                                 Messaging::Map reply = Request.getContent();
                                 reply[c_NameField] = Messaging::Variant(std::string("Reply"));
                                 answering.Send(reply);
                             });
            responder.AddAddress(requests);
            brokertest::Listener listener(replies);
            brokertest::Collector& collector = listener.Received();
            CQPIDMessageSender asking(c_DefaultBrokerURL);
            asking.AddAddressMapping("Request", requests);
            if (!brokertest::WaitForReceiver(requests) || !brokertest::WaitForReceiver(replies))
            {
                Report = "receivers not created";
                return 2;
            }
            // Until both senders are connected and both receivers attached,
            // a request may go unanswered; it is asked again.
            if (!brokertest::SendUntilReceived(asking, collector, "Request", 0))
            {
                Report = "the first request was never answered";
                return 3;
            }
            const auto answered = [&collector](int32_t Count) {
                for (const std::pair<std::string, Messaging::Map>& entry : collector.All())
                {
                    if (entry.second == Named("Reply", Count))
                    {
                        return true;
                    }
                }
                return false;
            };
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> pauseMs(0, 500);
            for (int32_t count = 1; count <= REQUESTS; ++count)
            {
                usleep(static_cast<useconds_t>(pauseMs(random)) * 1000);
                if (!asking.Send(Named("Request", count)))
                {
                    Report = "request " + std::to_string(count) + " not sent";
                    return 4;
                }
                if (!WaitUntil([&] { return answered(count); }))
                {
                    Report = "request " + std::to_string(count) + " not answered";
                    return 5;
                }
            }
            return 0;
        },
        &report);
    brokertest::BrokerControl("stop", brokerDir);
    EXPECT_EQ(0, result) << report << " (pauses drawn with seed " << seed << ")";
}

}
