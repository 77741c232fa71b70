// The daemon object on the shared broker: what it publishes on the status
// topic at start and for every change of the node table, how it handles the
// peers that mDNS reports, and how a silent peer is lost and comes back.

#include "BrokerTestSupport.h"
#include "OSSTestSupport.h"
#include "PlatformPaths.h"
#include "ProgressDeadline.h"
#include "ProtonConnection.h"
#include "PeerBrokerProxy.h"
#include "RelayTestSupport.h"
#include "SlowBrokerProxy.h"
#include "Zentropd.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <random>
#include <string>
#include <vector>

class CZentropdTestAccess
{
public:
    static void NodeFound(CZentropd& Daemon, const std::string& Address, unsigned short Port)
    {
        Daemon._OnAvahiNodeFound(Address, Port);
    }
    static CQPIDMessageSender& Remote(CZentropd& Daemon) { return Daemon.m_RemoteSender; }
    static CQPIDMessageSender& Local(CZentropd& Daemon) { return Daemon.m_LocalSender; }
    // Ticks of the daemon's own timer so far.
    static int64_t Ticks(CZentropd& Daemon) { return Daemon.m_Ticks; }
    static const std::string& LocalAddress(CZentropd& Daemon) { return Daemon.m_LocalIpAddress; }
    static bool IsLost(CZentropd& Daemon, const std::string& Url) { return Daemon.m_LostBrokerURLs.count(Url) != 0; }
    static CServiceNodeDataStore& Table(CZentropd& Daemon) { return Daemon.m_NodeDataStore; }
    // The test counts the node table's ticks itself: the daemon's own
    // timer, which a slow run lets fire between them, would age every node
    // by ticks the test does not count.
    static void StopOwnTicks(CZentropd& Daemon) { Daemon.m_Timer.stop(); }
    static void StartOwnTicks(CZentropd& Daemon) { Daemon.m_Timer.start(); }
    static void NodeLostMessage(CZentropd& Daemon, const std::string& Address)
    {
        Daemon.m_NodeDataStore.OnNodeLost(Address);
    }
    // Whether the destructor has closed the receive task's way into the
    // daemon; asked safely after the daemon is gone.
    static std::function<bool()> ReceiveClosed(CZentropd& Daemon)
    {
        const std::shared_ptr<CZentropd::ReceiveGate_T> gate = Daemon.m_pReceiveGate;
        return [gate] { return gate->m_bClosed.load(); };
    }
};

namespace
{

using Access = CZentropdTestAccess;

using zentropdtest::ControlQueue;
using zentropdtest::DescriptorKinds;
using zentropdtest::ListenOn;
using zentropdtest::OpenDescriptors;
using zentropdtest::PeerBrokerProxy;
using zentropdtest::Field;
using zentropdtest::StatusTopic;

// Waits up to LimitMs for Condition while the event loop of this thread
// runs, as the daemon's slots need it; by default as long as a broker of
// the test's own may take (scaled as the other broker waits).
bool PumpUntil(const std::function<bool()>& Condition, int64_t LimitMs = vxtest::ScaledMs(30000))
{
    return osstest::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return Condition();
        },
        LimitMs, 1);
}

// The same for about a second.
bool PumpUntilShort(const std::function<bool()>& Condition)
{
    return PumpUntil(Condition, 1000);
}

// Waits for Condition while the event loop runs, for as long as Progress
// keeps changing (brokertest::AwaitProgress); Why says how it ended.
bool PumpAwait(const std::function<bool()>& Condition, const std::function<std::string()>& Progress,
               std::string* Why = nullptr)
{
    return brokertest::AwaitProgress(
        [&] {
            QCoreApplication::processEvents();
            return Condition();
        },
        Progress, Why, 1);
}

ZentropTypes::NodeData Peer(const std::string& Address)
{
    ZentropTypes::NodeData data;
    data.IpAddress = Address;
    data.BrokerURL = Address + ":5672";
    data.NodeCategory = ZentropTypes::NODE_CATEGORY_DISPLAY;
    data.SerialNumber = "peer";
    return data;
}

class ZentropdTest : public ::testing::Test
{
protected:
    ZentropdTest() : m_Application(m_Argc, m_Argv)
    {
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_AVAHI, m_Oss.Tree().MakeDir("avahi"));
        m_Oss.Tree().MakeDir("avahi/services");
    }

    int m_Argc = 1;
    char m_Name[16] = "Zentropd_test";
    char* m_Argv[2] = {m_Name, nullptr};
    QCoreApplication m_Application;
    osstest::StartedOSS m_Oss;
};

}

TEST(ZentropdCategory, PlatformGivesTheCategory)
{
    const struct
    {
        int m_Platform;
        ZentropTypes::NodeCategory_t m_Category;
    } cases[] = {
        {2, ZentropTypes::NODE_CATEGORY_DISPLAY},   {3, ZentropTypes::NODE_CATEGORY_DISPLAY},
        {7, ZentropTypes::NODE_CATEGORY_DISPLAY},   {8, ZentropTypes::NODE_CATEGORY_DISPLAY},
        {10, ZentropTypes::NODE_CATEGORY_BLACK_BOX}, {12, ZentropTypes::NODE_CATEGORY_OTHER},
        {9, ZentropTypes::NODE_CATEGORY_OTHER},     {255, ZentropTypes::NODE_CATEGORY_OTHER},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.m_Category, CZentropd::NodeCategoryForPlatform(c.m_Platform)) << "platform " << c.m_Platform;
    }
}

// At start: the service file; a sync request on the control queue
// re-publishes every node, the own one on the status topic.
TEST_F(ZentropdTest, StartPublishesSyncRequestAndOwnNode)
{
    StatusTopic status;
    ASSERT_TRUE(status.Attached());
    CZentropd daemon(nullptr);
    const std::string own = Access::LocalAddress(daemon);
    EXPECT_NE("INVALID", own);
    // The sender connects on its own thread: what the daemon sends before
    // that is lost, so the own node data is asked for until it comes.
    ControlQueue control;
    ASSERT_TRUE(PumpUntil([&] {
        control.Send(CZentropMessageHandler::EncodeSyncRequest());
        return PumpUntilShort([&] { return status.Count("NodeDataMessage", own) >= 1; });
    }));
    const Messaging::Map node = status.Last("NodeDataMessage");
    EXPECT_EQ(own + ":5672", Field(node, "broker_url"));
    EXPECT_EQ(CSingleton<CUnitInfo>::instance()->GetFormattedSerialNumber(), Field(node, "serial_number"));
    EXPECT_TRUE(osstest::LogCapture::Contains("creating file:" + CPlatformPaths::Path(CPlatformPaths::ROOT_AVAHI) +
                                              "/services/TslQpidNode.service"));

    const size_t before = status.Count("NodeDataMessage", own);
    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeSyncRequest()));
    EXPECT_TRUE(PumpUntil([&] { return status.Count("NodeDataMessage", own) > before; }));
}

// mDNS reports: the own address never becomes a remote broker; a peer
// announced twice is added once.
TEST_F(ZentropdTest, OwnAnnouncementIgnoredPeerAddedOnce)
{
    CZentropd daemon(nullptr);
    Access::NodeFound(daemon, Access::LocalAddress(daemon), 5672);
    EXPECT_EQ(0u, Access::Remote(daemon).GetNumberOfBrokersInList());
    // Nothing listens on 127.0.0.2: the peer stays on the reconnect list.
    Access::NodeFound(daemon, "127.0.0.2", 5672);
    Access::NodeFound(daemon, "127.0.0.2", 5672);
    EXPECT_EQ(1u, Access::Remote(daemon).GetNumberOfBrokersInList());
    EXPECT_TRUE(Access::Remote(daemon).IsBrokerInList("127.0.0.2:5672"));
    EXPECT_TRUE(osstest::LogCapture::Contains("Adding remote node sender:127.0.0.2:5672"));
}

// A peer's node data is relayed to the status topic; its data-master change
// too (only there); when it goes silent it is lost, and when its data comes
// back its broker is added again.
TEST_F(ZentropdTest, PeerRelayedLostAndBack)
{
    StatusTopic status;
    ASSERT_TRUE(status.Attached());
    CZentropd daemon(nullptr);
    ControlQueue control;
    const std::string peer = "127.0.0.9";
    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeNodeData(Peer(peer))));
    ASSERT_TRUE(PumpUntil([&] { return status.Count("NodeDataMessage", peer) >= 1; }));

    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeDataMaster(4, peer)));
    EXPECT_TRUE(PumpUntil([&] { return status.Count("DataMasterMessage", peer) >= 1; }));
    EXPECT_EQ(0u, Access::Remote(daemon).GetNumberOfBrokersInList());

    // Five silent ticks of 2 s.
    ASSERT_TRUE(PumpUntil([&] { return status.Count("NodeLostMessage", peer) >= 1; }));
    EXPECT_TRUE(Access::IsLost(daemon, peer + ":5672"));

    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeNodeData(Peer(peer))));
    EXPECT_TRUE(PumpUntil([&] { return !Access::IsLost(daemon, peer + ":5672"); }));
    EXPECT_TRUE(Access::Remote(daemon).IsBrokerInList(peer + ":5672"));
}

// A peer that comes back after it was lost: the daemon relays the whole
// table again (its broker is added back), and the receive task may take a
// newer copy of the peer meanwhile. The status topic carries the peer's
// copies in the order the table took them, never an older one after a newer.
TEST_F(ZentropdTest, APeerBackAfterItWasLostIsRelayedInTheOrderItsCopiesWereTaken)
{
    StatusTopic status;
    ASSERT_TRUE(status.Subscribed());
    CZentropd daemon(nullptr);
    CServiceNodeDataStore& table = Access::Table(daemon);
    // Relayed before the peer whenever the whole table is (the table is
    // ordered by address).
    const std::string other = "127.0.0.8";
    const std::string peer = "127.0.0.9";
    uint64_t stamp = 0;
    auto copy = [&peer, &stamp] {
        ZentropTypes::NodeData data = Peer(peer);
        data.BootId = "boot-of-the-peer";
        data.Stamp = ++stamp;
        return data;
    };
    auto relayed = [&](uint64_t Stamp) {
        for (const Messaging::Map& message : status.All("NodeDataMessage", peer))
        {
            ZentropTypes::NodeData data;
            if (CZentropMessageHandler::DecodeNodeData(message, data) && data.Stamp == Stamp)
            {
                return true;
            }
        }
        return false;
    };
    // What the daemon sends before its sender is connected is lost.
    ASSERT_TRUE(PumpUntil([&] {
        table.OnNodeDataReceived(copy());
        return PumpUntilShort([&] { return relayed(stamp); });
    }));
    ASSERT_TRUE(table.OnNodeDataReceived(Peer(other)));
    table.OnNodeLost(peer);
    ASSERT_TRUE(Access::IsLost(daemon, peer + ":5672"));

    // While the table is relayed again, once the other node has gone out,
    // the receive task takes a newer copy of the peer.
    bool armed = true;
    const QMetaObject::Connection taking =
        QObject::connect(&table, &CServiceNodeDataStore::NodeChanged,
                         [&](ZentropTypes::NodeAddress_t Address, ZentropTypes::NodeCategory_t) {
                             if (armed && Address == other)
                             {
                                 armed = false;
                                 EXPECT_TRUE(table.OnNodeDataReceived(copy()));
                             }
                         });
    ASSERT_TRUE(table.OnNodeDataReceived(copy()));
    EXPECT_FALSE(Access::IsLost(daemon, peer + ":5672"));
    // The table is relayed again once the slot has returned.
    EXPECT_TRUE(PumpUntil([&] { return !armed; }));
    QObject::disconnect(taking);
    // One sender sends in order: once this copy is there, all before it are.
    ASSERT_TRUE(table.OnNodeDataReceived(copy()));
    ASSERT_TRUE(PumpUntil([&] { return relayed(stamp); }));

    std::string order;
    uint64_t newest = 0;
    for (const Messaging::Map& message : status.All("NodeDataMessage", peer))
    {
        ZentropTypes::NodeData data;
        ASSERT_TRUE(CZentropMessageHandler::DecodeNodeData(message, data));
        order += " " + std::to_string(data.Stamp);
        EXPECT_LE(newest, data.Stamp) << "relayed in the order:" << order;
        newest = std::max(newest, data.Stamp);
    }
}

// Two units swap addresses, the second's copy from the first's address
// arriving first: the broker connection at an address a unit left is
// released only while no other unit has taken that address, so the
// connection to the unit that moved in stays.
TEST_F(ZentropdTest, ABrokerIsReleasedOnlyWhereNoOtherUnitHasMovedIn)
{
    CZentropd daemon(nullptr);
    CServiceNodeDataStore& table = Access::Table(daemon);
    const std::string first = "127.0.0.5";
    const std::string second = "127.0.0.6";
    const auto unit = [](char Unit, const std::string& Address, uint64_t Stamp) {
        ZentropTypes::NodeData data = Peer(Address);
        data.MacAddress = std::string("02:00:00:00:00:0") + Unit;
        data.BootId = std::string("boot-") + Unit;
        data.Stamp = Stamp;
        return data;
    };
    ASSERT_TRUE(table.OnNodeDataReceived(unit('a', first, 1)));
    ASSERT_TRUE(table.OnNodeDataReceived(unit('b', second, 1)));
    Access::NodeFound(daemon, first, 5672);
    Access::NodeFound(daemon, second, 5672);

    ASSERT_TRUE(table.OnNodeDataReceived(unit('b', first, 2)));
    ASSERT_TRUE(table.OnNodeDataReceived(unit('a', second, 2)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(osstest::StartedOSS::Contains("Broker " + first + ":5672 is announced no more"));
    EXPECT_TRUE(Access::Remote(daemon).IsBrokerInList(first + ":5672"));
    EXPECT_TRUE(Access::Remote(daemon).IsBrokerInList(second + ":5672"));
    ZentropTypes::NodeData shown;
    ASSERT_TRUE(table.GetNodeData(first, shown));
    EXPECT_EQ("02:00:00:00:00:0b", shown.MacAddress);
    ASSERT_TRUE(table.GetNodeData(second, shown));
    EXPECT_EQ("02:00:00:00:00:0a", shown.MacAddress);
}

// Node data decides no broker the daemon dials but at the address of the
// node that names it: a unit that moves is followed to its new broker, a
// copy naming a broker elsewhere dials nothing (said once); a clone of a
// unit (its MAC address, a boot of its own) at another address moves
// nothing, and the unit's broker stays.
TEST_F(ZentropdTest, ABrokerIsDialledOnlyWhereItsNodeIs)
{
    CZentropd daemon(nullptr);
    CServiceNodeDataStore& table = Access::Table(daemon);
    const auto unit = [](const std::string& Boot, const std::string& Address, const std::string& Broker,
                         uint64_t Stamp) {
        ZentropTypes::NodeData data = Peer(Address);
        data.MacAddress = "00:11:11:11:11:11";
        data.BrokerURL = Broker;
        data.BootId = Boot;
        data.Stamp = Stamp;
        return data;
    };
    ASSERT_TRUE(table.OnNodeDataReceived(unit("a", "127.0.0.5", "127.0.0.5:5672", 1000)));
    Access::NodeFound(daemon, "127.0.0.5", 5672);
    QCoreApplication::processEvents();

    // A clone at another address: a node of its own; the unit stays where
    // it is, its broker with it.
    ASSERT_TRUE(table.OnNodeDataReceived(unit("c", "127.0.0.7", "127.0.0.7:5672", 10)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(osstest::StartedOSS::Contains("is announced no more"));
    EXPECT_FALSE(Access::Remote(daemon).IsBrokerInList("127.0.0.7:5672"));

    // The unit moves, its node data naming a broker elsewhere: not dialled.
    ASSERT_TRUE(table.OnNodeDataReceived(unit("a", "127.0.0.6", "127.0.0.9:5672", 2000)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Access::Remote(daemon).IsBrokerInList("127.0.0.9:5672"));
    EXPECT_TRUE(osstest::StartedOSS::Contains("Dialling the broker of the node at 127.0.0.6 failed: it names its "
                                              "broker at 127.0.0.9:5672, which is not dialled"));
    // And moves again, naming its own: followed.
    ASSERT_TRUE(table.OnNodeDataReceived(unit("a", "127.0.0.8", "127.0.0.8:5672", 3000)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Access::Remote(daemon).IsBrokerInList("127.0.0.8:5672"));
    EXPECT_FALSE(Access::Remote(daemon).IsBrokerInList("127.0.0.9:5672"));
}

// A unit that booted again at another address: its former node waits out
// its keep time, and once it is lost the broker at the address it left is
// released, as that of a unit that moved; a node lost while no other boot
// of its unit is in the table keeps its broker, to be reached when back.
TEST_F(ZentropdTest, TheBrokerOfABootThatEndedIsReleasedWithItsNode)
{
    CZentropd daemon(nullptr);
    Access::StopOwnTicks(daemon);
    CServiceNodeDataStore& table = Access::Table(daemon);
    const auto unit = [](const std::string& Mac, const std::string& Boot, const std::string& Address,
                         uint64_t Stamp) {
        ZentropTypes::NodeData data = Peer(Address);
        data.MacAddress = Mac;
        data.BootId = Boot;
        data.Stamp = Stamp;
        return data;
    };
    const std::string mac = "02:00:00:00:00:0a";
    ASSERT_TRUE(table.OnNodeDataReceived(unit(mac, "a", "127.0.0.5", 900000)));
    ASSERT_TRUE(table.OnNodeDataReceived(unit("02:00:00:00:00:0c", "c", "127.0.0.7", 100)));
    Access::NodeFound(daemon, "127.0.0.5", 5672);
    Access::NodeFound(daemon, "127.0.0.7", 5672);
    ASSERT_TRUE(table.OnNodeDataReceived(unit(mac, "a2", "127.0.0.6", 5000)));
    QCoreApplication::processEvents();
    const int keep = 5 * CServiceNodeDataStore::c_TicksPerUnit;
    for (int tick = 1; tick < keep; ++tick)
    {
        table.CheckForTimeouts(5);
    }
    ASSERT_TRUE(table.OnNodeDataReceived(unit(mac, "a2", "127.0.0.6", 25000)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(osstest::StartedOSS::Contains("is announced no more"));
    table.CheckForTimeouts(5);
    QCoreApplication::processEvents();
    ZentropTypes::NodeData shown;
    EXPECT_FALSE(table.GetNodeData("127.0.0.5", shown));
    EXPECT_FALSE(table.GetNodeData("127.0.0.7", shown));
    EXPECT_TRUE(osstest::StartedOSS::Contains("Broker 127.0.0.5:5672 is announced no more"));
    EXPECT_FALSE(osstest::StartedOSS::Contains("Broker 127.0.0.7:5672 is announced no more"));
    EXPECT_TRUE(Access::IsLost(daemon, "127.0.0.7:5672"));
}

// The daemon destroyed while the receive task is inside its handling of a
// message: the destructor waits for that message to be done with, and the
// handling goes on in a whole daemon. The task is held where the table
// signals the loss of a peer's node (the peer moved to another address,
// and the table has yet to signal it at the new one) until the destructor
// has closed the daemon to the task, or has ended.
TEST_F(ZentropdTest, ADaemonDestroyedWhileItHandlesAMessageWaitsForIt)
{
    // What the held task uses comes before the daemon: a destructor that
    // waits lets the task go on with it still there, whatever ends the test.
    const std::string from = "127.0.0.41";
    const std::string to = "127.0.0.42";
    QThread* const mainThread = QThread::currentThread();
    std::atomic<bool> entered(false);
    std::atomic<bool> destroyed(false);
    std::atomic<bool> left(false);
    std::atomic<bool> wholeWhenLeft(false);
    std::function<bool()> closed;
    // The receive task lives on past the daemon, as it does while other
    // parts of a program use it.
    const boost::shared_ptr<CLocalQpidReceiver> receiver = CSingleton<CLocalQpidReceiver>::instance();
    std::unique_ptr<CZentropd> daemon(new CZentropd(nullptr));
    Access::StopOwnTicks(*daemon);
    CServiceNodeDataStore& table = Access::Table(*daemon);
    closed = Access::ReceiveClosed(*daemon);
    const auto copy = [](const std::string& Address, uint64_t Stamp) {
        ZentropTypes::NodeData data = Peer(Address);
        data.MacAddress = "02:00:00:00:00:41";
        data.BootId = "boot-of-the-moving-unit";
        data.Stamp = Stamp;
        return data;
    };
    ControlQueue control;
    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeNodeData(copy(from, 1))));
    ZentropTypes::NodeData there;
    ASSERT_TRUE(PumpUntil([&] { return table.GetNodeData(from, there); }));

    QObject::connect(
        &table, &CServiceNodeDataStore::NodeLost, &table,
        [&](ZentropTypes::NodeAddress_t Address, ZentropTypes::NodeCategory_t, ZentropTypes::BrokerURL_t) {
            if (QThread::currentThread() == mainThread || Address != from)
            {
                return;
            }
            entered = true;
            while (!closed() && !destroyed)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            wholeWhenLeft = !destroyed;
            left = true;
        },
        Qt::DirectConnection);
    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeNodeData(copy(to, 2))));
    ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));

    daemon.reset();
    destroyed = true;
    ASSERT_TRUE(PumpUntil([&] { return left.load(); }));
    EXPECT_TRUE(wholeWhenLeft) << "the daemon was destroyed under the message the receive task handled";

    // The receive task goes on, and reaches no daemon.
    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeNodeData(copy(from, 3))));
    CZentropd next(nullptr);
    Access::StopOwnTicks(next);
    ASSERT_TRUE(control.Send(CZentropMessageHandler::EncodeNodeData(copy(to, 4))));
    EXPECT_TRUE(PumpUntil([&] { return Access::Table(next).GetNodeData(to, there); }));
}

namespace
{

// A daemon whose remote sender has room for two brokers, its table ticked
// by the test alone.
class ZentropdRoomTest : public ZentropdTest
{
protected:
    ZentropdRoomTest() : m_Daemon(nullptr)
    {
        Access::StopOwnTicks(m_Daemon);
        Access::Remote(m_Daemon).SetMaxBrokers(2);
    }

    CZentropd m_Daemon;
};

}

// A sender with no room is one state, handled in one step: with room for
// two brokers, both held by peers that answer and that mDNS shows, a lost
// node's copy finds no room for its broker. The call returns (it used to
// emit the whole table from within its own slot, which dialled again and
// emitted again, until the stack ran out); the broker stays lost, said once
// however many copies come, and is dialled at a copy that finds room.
TEST_F(ZentropdRoomTest, ALostNodesCopyFindingTheSenderFullReturns)
{
    // The log holds what earlier cases of this process said.
    const size_t fullBefore = brokertest::CountLines("Adding brokers to the broker list failed");
    CZentropd& daemon = m_Daemon;
    CServiceNodeDataStore& table = Access::Table(daemon);
    CQPIDMessageSender& remote = Access::Remote(daemon);
    PeerBrokerProxy first("127.0.0.2");
    PeerBrokerProxy second("127.0.0.3");
    ASSERT_TRUE(first.IsUp() && second.IsUp());
    const std::string held[] = {"127.0.0.2:" + std::to_string(first.Port()),
                                "127.0.0.3:" + std::to_string(second.Port())};
    for (const std::string& url : held)
    {
        ZentropTypes::NodeData peer = Peer(url.substr(0, url.find(':')));
        peer.BrokerURL = url;
        ASSERT_TRUE(table.OnNodeDataReceived(peer));
        Access::NodeFound(daemon, peer.IpAddress, static_cast<unsigned short>(std::stoi(url.substr(url.find(':') + 1))));
    }
    std::string why;
    ASSERT_TRUE(PumpAwait([&] { return remote.HasBrokerAnswered(held[0]) && remote.HasBrokerAnswered(held[1]); },
                          // A broker that took its first connection is a step
                          // on; connections taken again and again are none.
                          [&] {
                              return std::to_string((first.Accepted() > 0 ? 1 : 0) + (second.Accepted() > 0 ? 1 : 0)) +
                                     " of the two brokers reached";
                          },
                          &why))
        << "the peers' brokers never answered: " << why;

    ZentropTypes::NodeData third = Peer("127.0.0.4");
    ASSERT_TRUE(table.OnNodeDataReceived(third));
    Access::NodeLostMessage(daemon, third.IpAddress);
    ASSERT_TRUE(Access::IsLost(daemon, third.BrokerURL));
    for (int copy = 0; copy < 3; ++copy)
    {
        ASSERT_TRUE(table.OnNodeDataReceived(third));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(Access::IsLost(daemon, third.BrokerURL));
    EXPECT_FALSE(remote.IsBrokerInList(third.BrokerURL));
    EXPECT_TRUE(remote.IsBrokerInList(held[0]));
    EXPECT_TRUE(remote.IsBrokerInList(held[1]));
    EXPECT_EQ(fullBefore + 1, brokertest::CountLines("Adding brokers to the broker list failed"));

    // Room again: its next copy dials it.
    remote.SetMaxBrokers(3);
    ASSERT_TRUE(table.OnNodeDataReceived(third));
    QCoreApplication::processEvents();
    EXPECT_TRUE(remote.IsBrokerInList(third.BrokerURL));
    EXPECT_FALSE(Access::IsLost(daemon, third.BrokerURL));
}

// The sender's bound gives way to a unit that is there over forged nodes
// that nobody shows: with room for two brokers, both held by forged nodes
// whose brokers answer (dialled when they were lost and sent again), a unit
// that has come over time and moves is dialled at its new address, and a
// new unit that mDNS shows is dialled, each in place of a forged one; a
// further forged node then finds no room.
TEST_F(ZentropdRoomTest, ARealUnitIsDialledWhenForgedBrokersFillTheSender)
{
    CZentropd& daemon = m_Daemon;
    CServiceNodeDataStore& table = Access::Table(daemon);
    CQPIDMessageSender& remote = Access::Remote(daemon);
    std::vector<std::unique_ptr<PeerBrokerProxy>> proxies;
    const auto broker = [&proxies](const std::string& Address) {
        proxies.emplace_back(new PeerBrokerProxy(Address));
        return Address + ":" + std::to_string(proxies.back()->Port());
    };
    const auto answered = [&](const std::string& Url) {
        std::string why;
        const bool met = PumpAwait([&] { return remote.HasBrokerAnswered(Url); },
                                   [&] {
                                       unsigned reached = 0;
                                       for (const auto& proxy : proxies)
                                       {
                                           reached += proxy->Accepted() > 0 ? 1 : 0;
                                       }
                                       return std::to_string(reached) + " brokers reached";
                                   },
                                   &why);
        EXPECT_TRUE(met) << Url << " never answered: " << why;
        return met;
    };
    const auto forged = [&](const std::string& Address) {
        ZentropTypes::NodeData data = Peer(Address);
        data.BrokerURL = broker(Address);
        EXPECT_TRUE(table.OnNodeDataReceived(data));
        Access::NodeLostMessage(daemon, Address);
        EXPECT_TRUE(table.OnNodeDataReceived(data));
        QCoreApplication::processEvents();
        return data.BrokerURL;
    };
    const std::string forgedUrls[] = {forged("127.0.1.1"), forged("127.0.1.2")};
    for (const std::string& url : forgedUrls)
    {
        ASSERT_TRUE(remote.IsBrokerInList(url));
        ASSERT_TRUE(answered(url));
    }

    // A unit heard over two ticks moves.
    uint64_t stamp = 0;
    const auto live = [&stamp](const std::string& Address, const std::string& Url) {
        ZentropTypes::NodeData data = Peer(Address);
        data.BrokerURL = Url;
        data.MacAddress = "02:00:00:00:00:05";
        data.BootId = "boot-of-the-unit";
        data.Stamp = ++stamp;
        return data;
    };
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.5", "127.0.0.5:5672")));
    table.CheckForTimeouts(5);
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.5", "127.0.0.5:5672")));
    QCoreApplication::processEvents();
    EXPECT_EQ(2u, remote.GetNumberOfSessionsHeld());
    const std::string moved = broker("127.0.0.6");
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.6", moved)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(remote.IsBrokerInList(moved)) << "the unit that moved was not dialled";
    EXPECT_FALSE(remote.IsBrokerInList(forgedUrls[0]));
    ASSERT_TRUE(answered(moved));

    // A new unit that mDNS shows.
    const std::string shown = broker("127.0.0.7");
    Access::NodeFound(daemon, "127.0.0.7", proxies.back()->Port());
    EXPECT_TRUE(remote.IsBrokerInList(shown)) << "the unit mDNS shows was not dialled";
    EXPECT_FALSE(remote.IsBrokerInList(forgedUrls[1]));
    ASSERT_TRUE(answered(shown));

    // A further forged node finds no room: the units keep theirs.
    const std::string further = forged("127.0.1.3");
    EXPECT_FALSE(remote.IsBrokerInList(further));
    EXPECT_TRUE(remote.IsBrokerInList(moved));
    EXPECT_TRUE(remote.IsBrokerInList(shown));
}

// What the daemon keeps for lost and forged nodes gives way only where no
// unit that is there needs it. A live unit named lost by a node-lost
// message, then hundreds of forged nodes lost before its next copy (more
// than the lost brokers kept), keeps its broker and its session; hundreds
// of forged runs whose MAC addresses sort above it (more than the runs
// kept) leave its run known, so that its move is followed to its new
// broker.
TEST_F(ZentropdTest, ALiveUnitKeepsItsBrokerAndIsFollowedWhateverTheBoundsHold)
{
    const unsigned c_Forged = 600;  // beyond the lost brokers and the runs kept
    CZentropd daemon(nullptr);
    Access::StopOwnTicks(daemon);
    CServiceNodeDataStore& table = Access::Table(daemon);
    CQPIDMessageSender& remote = Access::Remote(daemon);
    PeerBrokerProxy here("127.0.0.2");
    PeerBrokerProxy moved("127.0.0.3");
    ASSERT_TRUE(here.IsUp() && moved.IsUp());
    uint64_t stamp = 0;
    const auto live = [&](const std::string& Address, uint16_t Port) {
        ZentropTypes::NodeData data = Peer(Address);
        data.BrokerURL = Address + ":" + std::to_string(Port);
        data.MacAddress = "02:00:00:00:00:02";
        data.BootId = "boot-of-the-unit";
        data.Stamp = ++stamp;
        return data;
    };
    const std::string hereUrl = live("127.0.0.2", here.Port()).BrokerURL;
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.2", here.Port())));
    Access::NodeFound(daemon, "127.0.0.2", here.Port());
    table.CheckForTimeouts(5);
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.2", here.Port())));
    std::string why;
    ASSERT_TRUE(PumpAwait([&] { return remote.HasBrokerAnswered(hereUrl); },
                          [&] { return std::string(here.Accepted() > 0 ? "reached" : "not reached"); }, &why))
        << why;

    // Forged nodes, each named lost as soon as it came.
    unsigned forged = 0;
    const auto flood = [&] {
        for (unsigned count = 0; count < c_Forged; ++count, ++forged)
        {
            ZentropTypes::NodeData data = Peer("127.0." + std::to_string(10 + forged / 200) + "." +
                                               std::to_string(forged % 200 + 1));
            char mac[32];
            snprintf(mac, sizeof(mac), "fe:ff:ff:ff:%02x:%02x", (forged >> 8) & 0xff, forged & 0xff);
            data.MacAddress = mac;
            data.BootId = "forged";
            data.Stamp = 1;
            ASSERT_TRUE(table.OnNodeDataReceived(data));
            Access::NodeLostMessage(daemon, data.IpAddress);
        }
        QCoreApplication::processEvents();
    };
    Access::NodeLostMessage(daemon, "127.0.0.2");
    flood();
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.2", here.Port())));
    QCoreApplication::processEvents();
    EXPECT_TRUE(remote.IsBrokerInList(hereUrl));
    EXPECT_TRUE(remote.HasConnection(hereUrl)) << "the live unit's session was closed";
    EXPECT_FALSE(osstest::StartedOSS::Contains("Broker " + hereUrl + " forgotten"));

    flood();
    const std::string movedUrl = live("127.0.0.3", moved.Port()).BrokerURL;
    ASSERT_TRUE(table.OnNodeDataReceived(live("127.0.0.3", moved.Port())));
    QCoreApplication::processEvents();
    EXPECT_TRUE(remote.IsBrokerInList(movedUrl)) << "the unit's move was not followed";
    EXPECT_TRUE(PumpAwait([&] { return moved.Accepted() > 0; }, [&] { return std::to_string(moved.Accepted()); },
                          &why))
        << why;
}

// What the network sends costs the daemon nothing lasting. Forged nodes at
// addresses and ports of their own, lost and sending again (so that their
// brokers are dialled), half of them ports that take connections and never
// answer, the rest ports that refuse: the sessions of the remote sender
// never pass its bound, and once the ghosts are lost their sessions, threads
// and descriptors are gone. Meanwhile a live peer whose broker goes down and
// comes back is reached again as soon as it is back: its reconnection waits
// behind none of the ghosts' opens (each of which takes its whole 10 s
// without an answer). A node-lost message for the live peer, whose copies
// keep coming, leaves its broker connected.
TEST_F(ZentropdTest, AFloodOfForgedNodesLeavesNoSessionThreadOrDescriptorBehind)
{
    const unsigned c_Ghosts = CQPIDMessageSender::c_DefaultMaxBrokers + 8;
    CZentropd daemon(nullptr);
    // Until the peer's broker goes down, the test's ticks are the daemon's
    // only ones: its own would forget the ghosts' brokers, or lose the
    // peer, as soon as the test took longer than their keep time between
    // two of its steps (a loaded machine).
    Access::StopOwnTicks(daemon);
    CServiceNodeDataStore& table = Access::Table(daemon);
    CQPIDMessageSender& remote = Access::Remote(daemon);
    const int keep = 5 * CServiceNodeDataStore::c_TicksPerUnit;

    PeerBrokerProxy peer("127.0.0.2");
    ASSERT_TRUE(peer.IsUp());
    const std::string peerUrl = "127.0.0.2:" + std::to_string(peer.Port());
    uint64_t peerStamp = 0;
    const auto peerCopy = [&] {
        ZentropTypes::NodeData data = Peer("127.0.0.2");
        data.BrokerURL = peerUrl;
        data.MacAddress = "02:00:00:00:00:02";
        data.BootId = "boot-of-the-peer";
        data.Stamp = ++peerStamp;
        return data;
    };
    const auto connected = [&] { return remote.HasBrokerAnswered(peerUrl) && !remote.IsBrokerClosed(peerUrl); };
    // How far the sender has got toward the peer's broker since a wait
    // began (Since: its connections taken then): the broker took a new
    // connection, then answered on it. Only a step further is progress: a
    // reconnect thread that tries again and again without getting there is
    // none, and the wait ends in its idle time, as it does for a
    // reconnection held behind the ghosts' opens (10 s for each silent one
    // ahead of it, twenty of them).
    const auto towardThePeer = [&](unsigned Since) {
        return brokertest::FurthestStep(
            {"no connection taken", "a connection taken", "a connection taken and answered"}, [&, Since]() -> size_t {
                return peer.Accepted() <= Since ? 0 : remote.HasBrokerAnswered(peerUrl) ? 2 : 1;
            });
    };
    std::string why;
    // The peer's copies keep coming (and, once its table has to, the
    // ghosts' time runs out) at a pace of a few a second, not at each look.
    std::chrono::steady_clock::time_point lastCopy;
    const auto everyFewMs = [&lastCopy](int Ms) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCopy < std::chrono::milliseconds(Ms))
        {
            return false;
        }
        lastCopy = now;
        return true;
    };
    ASSERT_TRUE(table.OnNodeDataReceived(peerCopy()));
    Access::NodeFound(daemon, "127.0.0.2", peer.Port());
    ASSERT_TRUE(PumpAwait(connected, towardThePeer(0), &why)) << "the live peer's broker was never connected: " << why;

    // Half the ghosts' ports take connections and never answer (nothing
    // accepts them: the kernel does), the other half refuse.
    std::vector<int> silent;
    std::vector<ZentropTypes::NodeData> ghosts;
    for (unsigned ghost = 0; ghost < c_Ghosts; ++ghost)
    {
        const std::string address = "127.0.1." + std::to_string(ghost + 1);
        uint16_t port = 0;
        const int listener = ListenOn(address, port);
        ASSERT_LE(0, listener);
        if (ghost % 2 == 0)
        {
            silent.push_back(listener);
        }
        else
        {
            close(listener);  // the port now refuses
        }
        ZentropTypes::NodeData data = Peer(address);
        data.BrokerURL = address + ":" + std::to_string(port);
        data.MacAddress = "02:00:00:00:01:" + std::string(ghost < 16 ? "0" : "") + [ghost] {
            char hex[8];
            snprintf(hex, sizeof(hex), "%x", ghost);
            return std::string(hex);
        }();
        data.BootId = "ghost";
        data.Stamp = 1;
        ghosts.push_back(data);
    }
    QCoreApplication::processEvents();
    const size_t threadsBefore = brokertest::ProcessThreads().size();
    const size_t descriptorsBefore = OpenDescriptors();
    const unsigned sessionsBefore = remote.GetNumberOfSessionsHeld();
    EXPECT_EQ(1u, sessionsBefore);

    // The ghosts send, are lost and send again: every one is dialled. The
    // live peer keeps sending, and a node-lost message names it.
    std::string beyond;
    const auto checkBound = [&](const char* When) {
        const unsigned held = remote.GetNumberOfSessionsHeld();
        const size_t threads = brokertest::ProcessThreads().size();
        if (held > CQPIDMessageSender::c_DefaultMaxBrokers ||
            threads > threadsBefore + CQPIDMessageSender::c_DefaultMaxBrokers)
        {
            beyond += std::string(When) + ": " + std::to_string(held) + " sessions, " + std::to_string(threads) +
                      " threads (" + std::to_string(threadsBefore) + " before); ";
        }
    };
    for (auto& ghost : ghosts)
    {
        ASSERT_TRUE(table.OnNodeDataReceived(ghost));
    }
    for (int tick = 0; tick < keep; ++tick)
    {
        ASSERT_TRUE(table.OnNodeDataReceived(peerCopy()));
        table.CheckForTimeouts(5);
        QCoreApplication::processEvents();
    }
    // Each ghost's copy dials it, in place of a ghost that never answered
    // once the sender is full: what gives way is decided by what each
    // broker is worth and has done, never by how far the reconnect thread
    // has got.
    const unsigned createdBefore = remote.GetNumberOfSessionsCreated();
    for (auto& ghost : ghosts)
    {
        EXPECT_TRUE(Access::IsLost(daemon, ghost.BrokerURL)) << ghost.IpAddress;
        ++ghost.Stamp;
        ASSERT_TRUE(table.OnNodeDataReceived(ghost));
        QCoreApplication::processEvents();
        checkBound("while the ghosts were dialled");
        EXPECT_TRUE(remote.IsBrokerInList(ghost.BrokerURL)) << ghost.IpAddress << " was not dialled";
    }
    EXPECT_EQ(c_Ghosts, remote.GetNumberOfSessionsCreated() - createdBefore);
    EXPECT_EQ(CQPIDMessageSender::c_DefaultMaxBrokers, remote.GetNumberOfSessionsHeld());
    // A ghost with the peer's MAC address stands elsewhere when a node-lost
    // message names the peer.
    ZentropTypes::NodeData clone = Peer("127.0.2.1");
    clone.BrokerURL = "127.0.2.1:1";
    clone.MacAddress = peerCopy().MacAddress;
    clone.BootId = "a boot of the clone";
    clone.Stamp = 1;
    ASSERT_TRUE(table.OnNodeDataReceived(clone));
    Access::NodeLostMessage(daemon, "127.0.0.2");
    QCoreApplication::processEvents();
    ASSERT_TRUE(table.OnNodeDataReceived(peerCopy()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(osstest::StartedOSS::Contains("Broker " + peerUrl + " is announced no more"));
    EXPECT_TRUE(remote.IsBrokerInList(peerUrl));
    EXPECT_EQ(CQPIDMessageSender::c_DefaultMaxBrokers, remote.GetNumberOfBrokersInList());


    // The peer's broker goes down, and once the sender has found its
    // connection gone (a tick's send of the daemon's own node finds it),
    // comes back.
    Access::StartOwnTicks(daemon);
    const unsigned acceptedBefore = peer.Accepted();
    peer.Down();
    ASSERT_TRUE(PumpAwait(
        [&] {
            if (everyFewMs(200))
            {
                table.OnNodeDataReceived(peerCopy());
            }
            return remote.IsBrokerClosed(peerUrl);
        },
        [] { return std::string("nothing between the open connection and its loss"); }, &why))
        << "the sender never found the peer's connection gone: " << why;
    // Every ghost open is in flight by now.
    PumpUntil([] { return false; }, 500);
    peer.Up();
    ASSERT_TRUE(peer.IsUp());
    const bool reached = PumpAwait(
        [&] {
            if (everyFewMs(200))
            {
                table.OnNodeDataReceived(peerCopy());
                checkBound("while the peer was reached again");
            }
            return connected() && peer.Accepted() > acceptedBefore;
        },
        towardThePeer(acceptedBefore), &why);
    EXPECT_TRUE(reached) << "the live peer's broker was not reached again after its return: " << why << " (answered "
                         << remote.HasBrokerAnswered(peerUrl) << ", closed " << remote.IsBrokerClosed(peerUrl)
                         << ", connections taken " << peer.Accepted() - acceptedBefore << ")";

    // The ghosts fall silent and are lost: their sessions go, with their
    // threads and descriptors.
    const bool gone = PumpAwait(
        [&] {
            if (everyFewMs(50))
            {
                table.OnNodeDataReceived(peerCopy());
                table.CheckForTimeouts(5);
            }
            return remote.GetNumberOfSessionsHeld() <= sessionsBefore &&
                   brokertest::ProcessThreads().size() <= threadsBefore && OpenDescriptors() <= descriptorsBefore;
        },
        // The reconnect thread's opens of the ghosts that still count come
        // and go: only a session, thread or descriptor fewer than ever in
        // the wait is progress.
        brokertest::FewestEver([&] {
            return std::vector<size_t>{remote.GetNumberOfSessionsHeld(), brokertest::ProcessThreads().size(),
                                       OpenDescriptors()};
        }),
        &why);
    EXPECT_TRUE(gone) << why << ": " << remote.GetNumberOfSessionsHeld() << " sessions (" << sessionsBefore << " before), "
                      << brokertest::ProcessThreads().size() << " threads (" << threadsBefore << " before), "
                      << OpenDescriptors() << " descriptors (" << descriptorsBefore << " before): "
                      << DescriptorKinds();
    EXPECT_EQ("", beyond);
    EXPECT_TRUE(remote.IsBrokerInList(peerUrl));
    for (int listener : silent)
    {
        close(listener);
    }
}

namespace
{

// A broker of a test's own, in the network namespace RunWithOwnBroker made:
// started when the test says (Start), stopped at the run's end.
class OwnBroker
{
public:
    explicit OwnBroker(const std::string& Dir) : m_Dir(Dir) {}
    ~OwnBroker() { brokertest::BrokerControl("stop", m_Dir); }
    OwnBroker(const OwnBroker&) = delete;
    OwnBroker& operator=(const OwnBroker&) = delete;
    bool Start() { return brokertest::BrokerControl("start", m_Dir); }

private:
    std::string m_Dir;
};

// Runs Check in a network namespace of its own, with an event loop, OSS
// started, an Avahi folder and a broker of its own (not yet started), the
// Variables set meanwhile; 0 when it passed, else its code with Report
// saying why.
int RunWithOwnBroker(const std::vector<std::pair<std::string, std::string>>& Variables,
                     const std::function<int(OwnBroker& Broker, std::string& Report)>& Check, std::string& Report)
{
    vxtest::TempTree tree;
    const std::string brokerDir = tree.MakeDir("broker");
    const std::string avahiDir = tree.MakeDir("avahi");
    tree.MakeDir("avahi/services");
    return vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Said) {
            int argc = 1;
            char name[] = "Zentropd_test";
            char* argv[] = {name, nullptr};
            QCoreApplication application(argc, argv);
            osstest::StartedOSS oss;
            CPlatformPaths::SetForTests(CPlatformPaths::ROOT_AVAHI, avahiDir);
            vxtest::EnvGuard env;
            for (const auto& variable : Variables)
            {
                env.Set(variable.first, variable.second);
            }
            OwnBroker broker(brokerDir);
            return Check(broker, Said);
        },
        &Report);
}

}

// The own broker comes up after the daemon (its first connection failed):
// the sync request and the own node data of the start are not lost, they
// reach the status topic on the first tick that finds the broker connected.
TEST(ZentropdStart, StartMessagesWaitForTheOwnBroker)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    std::string report;
    const int result = RunWithOwnBroker(
        {},
        [&](OwnBroker& Broker, std::string& Report) {
            CZentropd daemon(nullptr);
            const std::string own = Access::LocalAddress(daemon);
            // The daemon's slots run only while this thread pumps events: the
            // subscription is in place before the daemon can send again.
            if (!Broker.Start())
            {
                Report = "broker did not start";
                return 1;
            }
            StatusTopic status;
            if (!status.Subscribed())
            {
                Report = "status topic subscription not in place";
                return 2;
            }
            if (status.Count("SyncRequestMessage") != 0 || status.Count("NodeDataMessage", own) != 0)
            {
                Report = "start messages published before the broker was up";
                return 3;
            }
            // The failed start-up send holds back the next open for 5 s.
            if (!PumpUntil([&] { return status.Count("SyncRequestMessage") >= 1; }, vxtest::ScaledMs(60000)))
            {
                Report = "no sync request on the status topic once the broker was up";
                return 4;
            }
            if (!PumpUntil([&] { return status.Count("NodeDataMessage", own) >= 1; }, vxtest::ScaledMs(10000)))
            {
                Report = "no own node data on the status topic once the broker was up";
                return 5;
            }
            // Sent once: the ticks of the next few seconds send no more.
            PumpUntil([] { return false; }, 4500);
            if (status.Count("SyncRequestMessage") != 1)
            {
                Report = std::to_string(status.Count("SyncRequestMessage")) + " sync requests, not one";
                return 6;
            }
            return 0;
        },
        report);
    EXPECT_EQ(0, result) << report;
}

// Each sync request on the control queue is answered on the status topic
// when it comes, not at the next heartbeat of a connection: the broker's and
// the connections' idle time-outs are far longer than the wait for each
// answer, so an answer that waited for a heartbeat would not come in time.
TEST(ZentropdSync, EverySyncRequestIsAnsweredWithoutWaitingForAHeartbeat)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    const uint32_t LONG_IDLE_TIMEOUT_MS = 4 * 3600 * 1000;
    const char* const BROKER_HEARTBEAT_S = "14400";
    const int ANSWER_WAIT_MS = 60000;
    const int REQUESTS = 10;
    std::random_device device;
    const unsigned seed = device();
    std::string report;
    const int result = RunWithOwnBroker(
        {{"VX_BROKER_HEARTBEAT_S", BROKER_HEARTBEAT_S}},
        [&](OwnBroker& Broker, std::string& Report) {
            if (!Broker.Start())
            {
                Report = "broker did not start";
                return 1;
            }
            CProtonConnection::SetIdleTimeoutMs(LONG_IDLE_TIMEOUT_MS);
            StatusTopic status;
            if (!status.Subscribed())
            {
                Report = "status topic subscription not in place";
                return 2;
            }
            CZentropd daemon(nullptr);
            const std::string own = Access::LocalAddress(daemon);
            ControlQueue control;
            // The daemon's sender and receiver connect on their own threads:
            // until then a request is asked again. Its start-up sync request
            // and node data are out before the requests that count.
            size_t asked = 0;
            const bool started = PumpUntil(
                [&] {
                    ++asked;
                    control.Send(CZentropMessageHandler::EncodeSyncRequest());
                    return PumpUntilShort([&] {
                        return status.Count("SyncRequestMessage") >= 1 && status.Count("NodeDataMessage", own) >= 1;
                    });
                },
                vxtest::ScaledMs(120000));
            if (!started || !PumpUntil([&] { return status.Count("NodeDataMessage", own) >= asked; }, ANSWER_WAIT_MS))
            {
                Report = "the daemon never answered a sync request";
                return 3;
            }
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> pauseMs(0, 500);
            for (int request = 1; request <= REQUESTS; ++request)
            {
                PumpUntil([] { return false; }, pauseMs(random));
                const size_t before = status.Count("NodeDataMessage", own);
                if (!control.Send(CZentropMessageHandler::EncodeSyncRequest()))
                {
                    Report = "sync request " + std::to_string(request) + " not sent";
                    return 4;
                }
                if (!PumpUntil([&] { return status.Count("NodeDataMessage", own) > before; }, ANSWER_WAIT_MS))
                {
                    Report = "sync request " + std::to_string(request) + " not answered";
                    return 5;
                }
            }
            return 0;
        },
        report);
    EXPECT_EQ(0, result) << report << " (pauses drawn with seed " << seed << ")";
}

namespace
{

// The unit's broker in the tests of a stalled own broker: the broker itself
// listens on this port, where the unit's programs (the test) reach it; the
// daemon reaches it through a proxy on the unit's broker address, which
// stalls.
const uint16_t c_BrokerItselfPort = 5673;

struct StallableOwnBroker_T
{
    brokertest::SlowBrokerProxy& m_Proxy;
    StatusTopic& m_Status;
    CZentropd& m_Daemon;
};

// Runs Check in a network namespace of its own with OSS started, a broker
// of its own behind a proxy on the unit's broker address, the status topic
// watched on the broker itself, and the daemon; 0 when it passed, else its
// code with Report saying why.
int RunWithStallableOwnBroker(const std::function<int(StallableOwnBroker_T& Unit, std::string& Report)>& Check,
                              std::string& Report)
{
    return RunWithOwnBroker(
        {{"VX_BROKER_PORT", std::to_string(c_BrokerItselfPort)}},
        [&](OwnBroker& Broker, std::string& Said) {
            if (!Broker.Start())
            {
                Said = "broker did not start";
                return 100;
            }
            brokertest::SlowBrokerProxy proxy(c_BrokerItselfPort, 0, 5672);
            if (proxy.Url().empty())
            {
                Said = "the proxy does not listen on the unit's broker address";
                return 101;
            }
            StatusTopic status("127.0.0.1:" + std::to_string(c_BrokerItselfPort));
            if (!status.Subscribed())
            {
                Said = "status topic subscription not in place";
                return 102;
            }
            CZentropd daemon(nullptr);
            StallableOwnBroker_T unit{proxy, status, daemon};
            return Check(unit, Said);
        },
        Report);
}

// Copies of a peer's node data, each newer than the one before.
class PeerCopies
{
public:
    explicit PeerCopies(const std::string& Address) : m_Address(Address) {}
    const std::string& Address() const { return m_Address; }
    ZentropTypes::NodeData Next()
    {
        ZentropTypes::NodeData data = Peer(m_Address);
        data.BootId = "boot-of-" + m_Address;
        data.Stamp = ++m_Stamp;
        return data;
    }

private:
    std::string m_Address;
    uint64_t m_Stamp = 0;
};

// Hands the table copies of the peer until Relayed holds (the daemon's
// sender connects on its own thread, and again after a loss). The wait
// moves on with the furthest step reached since it began: the table took
// a copy, then the sender had its broker's answer as well; Relayed comes
// within a tick of that. The copies the test hands, what the daemon
// publishes at each tick and what its sender hands over and has settled
// move all along, relayed or not.
bool RelayUntil(StallableOwnBroker_T& Unit, PeerCopies& Copies, const std::function<bool()>& Relayed,
                std::string& Why)
{
    CServiceNodeDataStore& table = Access::Table(Unit.m_Daemon);
    const uint64_t copiesBefore = table.LastCopy(Copies.Address());
    std::chrono::steady_clock::time_point sent;
    return PumpAwait(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - sent >= std::chrono::milliseconds(200))
            {
                sent = now;
                table.OnNodeDataReceived(Copies.Next());
            }
            return Relayed();
        },
        brokertest::FurthestStep({"no copy taken", "a copy taken", "a copy taken and the own broker answered"},
                                 [&]() -> size_t {
                                     if (table.LastCopy(Copies.Address()) <= copiesBefore)
                                     {
                                         return 0;
                                     }
                                     return Access::Local(Unit.m_Daemon).HasBrokerAnswered(c_DefaultBrokerURL) ? 2 : 1;
                                 }),
        &Why);
}

// Waits until a tick of the daemon found its sender connected with room,
// and a probe handed to the sender right after that tick has come through
// the own broker on the same connection: what the daemon told again at
// the tick went before it (one link, in order). A probe taken first shows
// the sender connected; the tick must begin with nothing awaiting the
// broker, so that what it tells again has room. A round in which the link
// broke (a connection made or a message lost since the first probe: a
// loaded machine's idle time-out) or filled proves nothing, since what the
// tick told again may have gone with it: the daemon tells it again at a
// later tick, and a new round waits for that one.
bool WaitForATickOnOneLink(StallableOwnBroker_T& Unit, std::string& Why)
{
    static unsigned s_Probes = 0;  // each probe's text is its own
    CQPIDMessageSender& local = Access::Local(Unit.m_Daemon);
    enum Phase_T
    {
        CONNECTING,  // a probe is tried until the sender takes one
        TICKING,     // for a tick that begins on an idle link
        PROBED,      // the probe after it is on its way
    };
    Phase_T phase = CONNECTING;
    std::string probe;
    unsigned accepted = 0;                  // the proxy's connections when the round began
    CDeliveryCount::State_T link = {0, 0};  // the sender's, when the round began
    CDeliveryCount::State_T state = {0, 0};
    // The daemon's ticks before the events last run, and whether nothing
    // awaited the broker then.
    int64_t tickBefore = Access::Ticks(Unit.m_Daemon);
    bool idleBefore = false;
    std::chrono::steady_clock::time_point tried;
    // The wait moves on with the furthest phase a round has reached: a
    // round begun again (the link broke) goes through its phases again, and
    // a tick, what the daemon tells again and the probes tried until one is
    // taken move the link all along, whether a round gets through or not.
    return PumpAwait(
        [&] {
            const int64_t tick = Access::Ticks(Unit.m_Daemon);
            local.GetDeliveryState(c_DefaultBrokerURL, state);
            if (phase != CONNECTING && (Unit.m_Proxy.Accepted() != accepted || state.m_Lost != link.m_Lost))
            {
                phase = CONNECTING;
            }
            bool through = false;
            const auto now = std::chrono::steady_clock::now();
            if (phase == CONNECTING && now - tried >= std::chrono::milliseconds(50))
            {
                tried = now;
                probe = "probe " + std::to_string(++s_Probes);
                accepted = Unit.m_Proxy.Accepted();
                local.GetDeliveryState(c_DefaultBrokerURL, link);
                phase = local.Send(CZentropMessageHandler::EncodeDataMaster(0, probe + " connected")) ? TICKING
                                                                                                      : CONNECTING;
            }
            else if (phase == TICKING && tick > tickBefore && idleBefore)
            {
                phase = local.Send(CZentropMessageHandler::EncodeDataMaster(0, probe)) ? PROBED : CONNECTING;
            }
            else if (phase == PROBED)
            {
                through = Unit.m_Status.Count("DataMasterMessage", probe) >= 1;
            }
            local.GetDeliveryState(c_DefaultBrokerURL, state);
            tickBefore = Access::Ticks(Unit.m_Daemon);
            idleBefore = state.m_Unsettled == 0;
            return through;
        },
        brokertest::FurthestStep({"the sender took no probe", "the sender took a probe, no tick yet on an idle link",
                                  "a probe sent after a tick on an idle link"},
                                 [&phase]() -> size_t { return phase; }),
        &Why);
}

// Lose (nodes' losses, told on the status topic) comes while the own broker
// hears nothing more of the daemon; then the broker falls silent too, past
// the daemon's idle time-out, so that the connection goes with what it held.
// Returns once the broker is back and a tick of the daemon has told again
// what it had to, with its probe after it through (WaitForATickOnOneLink).
// 0 then, else a code with Report.
int LoseWhileTheOwnBrokerStalls(StallableOwnBroker_T& Unit, const std::function<void()>& Lose, std::string& Report)
{
    CQPIDMessageSender& local = Access::Local(Unit.m_Daemon);
    CDeliveryCount::State_T before = {0, 0};
    CDeliveryCount::State_T state = {0, 0};
    std::string why;
    // What went before has been taken: while the broker hears nothing, no
    // settlement comes for what the loss hands over. Fewer unsettled than
    // ever moves the wait on: what the daemon hands over and the broker
    // settles comes and goes all along.
    if (!PumpAwait([&] { return local.GetDeliveryState(c_DefaultBrokerURL, before) && before.m_Unsettled == 0; },
                   brokertest::FewestEver([&] {
                       CDeliveryCount::State_T now = {0, 0};
                       local.GetDeliveryState(c_DefaultBrokerURL, now);
                       return std::vector<size_t>{static_cast<size_t>(now.m_Unsettled)};
                   }),
                   &why))
    {
        Report = "the own broker never took what the daemon sent before (" + why + ")";
        return 10;
    }
    if (!Unit.m_Proxy.Stall(brokertest::SlowBrokerProxy::HOLD_FROM_CLIENTS))
    {
        Report = "the own broker could not be stalled";
        return 11;
    }
    Lose();
    if (!local.GetDeliveryState(c_DefaultBrokerURL, state) || state.m_Unsettled == 0)
    {
        Report = "the loss was not handed over to the own broker's connection";
        return 12;
    }
    Unit.m_Proxy.Stall(brokertest::SlowBrokerProxy::HOLD_ALL);
    // One event, the connection's idle time-out: nothing moves toward it
    // that the test sees (what the daemon tells again at its ticks only
    // piles up), so the wait ends once it has not come for the idle time.
    if (!PumpAwait(
            [&] {
                local.GetDeliveryState(c_DefaultBrokerURL, state);
                return state.m_Lost > before.m_Lost;
            },
            [] { return std::string("the broker held"); }, &why))
    {
        Report = "the stalled connection never went with what it held (" + why + ")";
        return 13;
    }
    if (!Unit.m_Proxy.Heal())
    {
        Report = "the own broker could not be brought back";
        return 14;
    }
    if (!WaitForATickOnOneLink(Unit, why))
    {
        Report = "the daemon's sender never took a probe after a tick of its own again (" + why + ")";
        return 15;
    }
    return 0;
}

// Whether the unit's programs have heard Peer lost Told times and show it
// lost; "" when they have.
std::string HeardLost(StallableOwnBroker_T& Unit, const std::string& Peer, size_t Told)
{
    const size_t heard = Unit.m_Status.Count("NodeLostMessage", Peer);
    if (heard < Told)
    {
        return "the unit's programs heard " + Peer + " lost " + std::to_string(heard) + " times, not " +
               std::to_string(Told) + ", by the time the probe after a tick of the daemon on one unbroken link came";
    }
    if (Field(Unit.m_Status.LastAbout(Peer), c_NameField) != "NodeLostMessage")
    {
        return "the unit's programs show " + Peer + " after its loss";
    }
    return std::string();
}

}

// The own broker stalls past the daemon's idle time-out just after a node
// was lost: the node-lost message handed over goes with the connection
// before the broker took it. Once the broker is back the unit's programs
// hear the node lost all the same: the daemon tells a loss again until its
// broker has taken it. A node that comes back and is lost again is heard
// lost again.
TEST(ZentropdLoss, ALossGoneWithAStalledOwnBrokerIsToldAgain)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    std::string report;
    const int result = RunWithStallableOwnBroker(
        [](StallableOwnBroker_T& Unit, std::string& Report) {
            const std::string peer = "127.0.0.9";
            PeerCopies copies(peer);
            for (size_t round = 1; round <= 2; ++round)
            {
                const size_t relayed = Unit.m_Status.Count("NodeDataMessage", peer);
                std::string why;
                if (!RelayUntil(Unit, copies, [&] { return Unit.m_Status.Count("NodeDataMessage", peer) > relayed; },
                                why))
                {
                    Report = "the peer was never relayed (" + why + ")";
                    return 1;
                }
                const int lost =
                    LoseWhileTheOwnBrokerStalls(Unit, [&] { Access::NodeLostMessage(Unit.m_Daemon, peer); }, Report);
                if (lost == 0)
                {
                    Report = HeardLost(Unit, peer, round);
                }
                if (lost != 0 || !Report.empty())
                {
                    Report = "loss " + std::to_string(round) + ": " + Report;
                    return lost != 0 ? lost : 3;
                }
            }
            return 0;
        },
        report);
    EXPECT_EQ(0, result) << report;
}

// The losses the own broker has not taken are bounded by what the node
// table holds. While the broker stalls, every way of losing a node feeds
// them past the bound at once: a unit that had come over time is lost
// first, then a flood of nodes that never did, some dropped on another's
// word, others giving way in the full table; a few of those dropped come
// back. Once the broker is back the unit's loss is told again (the flood's
// gave way before it), and nothing is told of a node that is back.
TEST(ZentropdLoss, ALiveUnitsLossOutlastsAFloodOfLossesPastTheBound)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    // Dropped on another's word, past the bound of losses by themselves;
    // staying, past the table's bound; of the dropped, the last back again
    // (the losses told last, which the bound keeps).
    const size_t DROPPED = CServiceNodeDataStore::c_MaxNodes;
    const size_t STAYING = CServiceNodeDataStore::c_MaxNodes + 16;
    const size_t BACK = 4;
    const auto forged = [](const char* Net, size_t Node) {
        return std::string("127.") + Net + "." + std::to_string(Node / 256) + "." + std::to_string(Node % 256);
    };
    std::string report;
    const int result = RunWithStallableOwnBroker(
        [&](StallableOwnBroker_T& Unit, std::string& Report) {
            CServiceNodeDataStore& table = Access::Table(Unit.m_Daemon);
            const std::string peer = "127.0.0.9";
            PeerCopies copies(peer);
            std::string why;
            // Relayed once it has come over time: the daemon knows it so.
            if (!RelayUntil(Unit, copies, [&] { return table.IsEstablished(peer); }, why))
            {
                Report = "the peer never came over time (" + why + ")";
                return 1;
            }
            const size_t relayed = Unit.m_Status.Count("NodeDataMessage", peer);
            if (!RelayUntil(Unit, copies, [&] { return Unit.m_Status.Count("NodeDataMessage", peer) > relayed; },
                            why))
            {
                Report = "the peer was never relayed (" + why + ")";
                return 2;
            }
            const int lost = LoseWhileTheOwnBrokerStalls(
                Unit,
                [&] {
                    Access::NodeLostMessage(Unit.m_Daemon, peer);
                    for (size_t node = 1; node <= std::max(DROPPED, STAYING); ++node)
                    {
                        if (node <= DROPPED)
                        {
                            table.OnNodeDataReceived(Peer(forged("1", node)));
                            Access::NodeLostMessage(Unit.m_Daemon, forged("1", node));
                        }
                        if (node <= STAYING)
                        {
                            table.OnNodeDataReceived(Peer(forged("2", node)));
                        }
                    }
                    for (size_t node = DROPPED - BACK + 1; node <= DROPPED; ++node)
                    {
                        table.OnNodeDataReceived(Peer(forged("1", node)));
                    }
                },
                Report);
            if (lost != 0)
            {
                return lost;
            }
            Report = HeardLost(Unit, peer, 1);
            if (!Report.empty())
            {
                return 3;
            }
            for (size_t node = DROPPED - BACK + 1; node <= DROPPED; ++node)
            {
                // One that has been silent for the keep time meanwhile (a
                // slow run) has rightly been lost since: only one the table
                // still holds must not have been heard lost.
                ZentropTypes::NodeData back;
                if (table.GetNodeData(forged("1", node), back) &&
                    Unit.m_Status.Count("NodeLostMessage", forged("1", node)) != 0)
                {
                    Report = "the unit's programs heard " + forged("1", node) + " lost, which is back";
                    return 4;
                }
            }
            return 0;
        },
        report);
    EXPECT_EQ(0, result) << report;
}
