// The daemon object on the shared broker: what it publishes on the status
// topic at start and for every change of the node table, how it handles the
// peers that mDNS reports, and how a silent peer is lost and comes back.

#include "BrokerTestSupport.h"
#include "MessageHandlerUtils.h"
#include "OSSTestSupport.h"
#include "PlatformPaths.h"
#include "Zentropd.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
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
    static const std::string& LocalAddress(CZentropd& Daemon) { return Daemon.m_LocalIpAddress; }
    static bool IsLost(CZentropd& Daemon, const std::string& Url) { return Daemon.m_LostBrokerURLs.count(Url) != 0; }
};

namespace
{

using Access = CZentropdTestAccess;

// Waits for Condition while the event loop of this thread runs, as the
// daemon's slots need it.
bool PumpUntil(const std::function<bool()>& Condition)
{
    for (int i = 0; i < 30000; ++i)
    {
        QCoreApplication::processEvents();
        if (Condition())
        {
            return true;
        }
        usleep(1000);
    }
    return Condition();
}

// The same for about a second.
bool PumpUntilShort(const std::function<bool()>& Condition)
{
    for (int i = 0; i < 1000; ++i)
    {
        QCoreApplication::processEvents();
        if (Condition())
        {
            return true;
        }
        usleep(1000);
    }
    return Condition();
}

std::string Field(const Messaging::Map& Message, const std::string& Key)
{
    std::string value;
    MessageHandlerUtils::GetMessageField(Message, Key, value);
    return value;
}

// The status topic as the unit's programs see it.
class StatusTopic
{
public:
    StatusTopic() : m_Collector(), m_Receiver(c_DefaultBrokerURL)
    {
        m_Collector.Listen(&m_Receiver);
        m_Receiver.AddAddress(c_StatusAddress);
    }
    bool Attached() { return brokertest::WaitForReceiver(c_StatusAddress); }
    // Messages of Name (and, when given, about Address) seen so far.
    size_t Count(const std::string& Name, const std::string& Address = std::string())
    {
        size_t count = 0;
        for (const auto& message : m_Collector.All())
        {
            const Messaging::Map& content = message.second;
            const std::string about = Name == "NodeDataMessage" ? Field(content, "ip_address") : Field(content, "address");
            count += Field(content, c_NameField) == Name && (Address.empty() || about == Address) ? 1 : 0;
        }
        return count;
    }
    Messaging::Map Last(const std::string& Name)
    {
        Messaging::Map last;
        for (const auto& message : m_Collector.All())
        {
            if (Field(message.second, c_NameField) == Name)
            {
                last = message.second;
            }
        }
        return last;
    }

private:
    // Declared first, so it outlives the receiver whose task fills it.
    brokertest::Collector m_Collector;
    CQPIDMessageReceiver m_Receiver;
};

// A program or peer writing to the daemon's control queue.
class ControlQueue
{
public:
    ControlQueue() : m_Sender(c_DefaultBrokerURL)
    {
        for (const char* name : {"NodeDataMessage", "NodeLostMessage", "DataMasterMessage", "SyncRequestMessage",
                                 "LocalNodeSystemFunctionMessage"})
        {
            m_Sender.AddAddressMapping(name, c_ControlAddress);
        }
    }
    bool Send(const Messaging::Map& Message)
    {
        return osstest::WaitUntil([&] { return m_Sender.Send(Message); });
    }

private:
    CQPIDMessageSender m_Sender;
};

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
