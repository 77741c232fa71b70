// The node table: entering and updating nodes, time-outs that never drop the
// local node, node-lost and data-master handling, signals emitted outside the
// table's lock, and concurrent use from two threads.

#include "ServiceNodeDataStore.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using ZentropTypes::NodeData;

namespace
{

NodeData Node(const std::string& Address, ZentropTypes::NodeCategory_t Category = ZentropTypes::NODE_CATEGORY_DISPLAY)
{
    NodeData data;
    data.IpAddress = Address;
    data.BrokerURL = Address + ":5672";
    data.NodeCategory = Category;
    return data;
}

struct StoreLog
{
    explicit StoreLog(CServiceNodeDataStore& Store)
    {
        QObject::connect(&Store, &CServiceNodeDataStore::NodeChanged,
                         [this](std::string Address, ZentropTypes::NodeCategory_t Category) {
                             m_Lines.push_back("changed " + Address + " " + std::to_string(Category));
                         });
        QObject::connect(&Store, &CServiceNodeDataStore::NodeLost,
                         [this](std::string Address, ZentropTypes::NodeCategory_t Category, std::string Url) {
                             m_Lines.push_back("lost " + Address + " " + std::to_string(Category) + " " + Url);
                         });
        QObject::connect(&Store, &CServiceNodeDataStore::DataMasterChanged,
                         [this](unsigned Function, std::string Address) {
                             m_Lines.push_back("master " + std::to_string(Function) + " " + Address);
                         });
    }
    std::vector<std::string> m_Lines;
};

}

TEST(ServiceNodeDataStore, EntersUpdatesAndReEmitsNodes)
{
    CServiceNodeDataStore store;
    StoreLog log(store);
    NodeData data;
    EXPECT_FALSE(store.GetNodeData("10.0.0.2", data));

    store.OnNodeDataReceived(Node("10.0.0.2"));
    NodeData changed = Node("10.0.0.2", ZentropTypes::NODE_CATEGORY_BLACK_BOX);
    changed.SerialNumber = "42";
    store.OnNodeDataReceived(changed);
    store.OnNodeDataReceived(Node("10.0.0.3"));
    ASSERT_TRUE(store.GetNodeData("10.0.0.2", data));
    EXPECT_TRUE(changed == data);
    EXPECT_EQ(2u, store.GetNumberOfNodes());

    store.EmitAll();
    const std::vector<std::string> expected = {"changed 10.0.0.2 1", "changed 10.0.0.2 3", "changed 10.0.0.3 1",
                                               "changed 10.0.0.2 3", "changed 10.0.0.3 1"};
    EXPECT_EQ(expected, log.m_Lines);

    // A node without an address cannot be keyed and is refused.
    store.OnNodeDataReceived(Node(""));
    EXPECT_EQ(2u, store.GetNumberOfNodes());
}

TEST(ServiceNodeDataStore, SilentNodesTimeOutTheLocalNodeNever)
{
    CServiceNodeDataStore store;
    store.OnNodeDataReceived(Node("10.0.0.1"));
    store.m_LocalNodeAddress = "10.0.0.1";
    store.OnNodeDataReceived(Node("10.0.0.2", ZentropTypes::NODE_CATEGORY_BLACK_BOX));
    store.OnNodeDataReceived(Node("10.0.0.3"));
    StoreLog log(store);

    for (int tick = 0; tick < 4; ++tick)
    {
        store.CheckForTimeouts(5);
        store.OnNodeDataReceived(Node("10.0.0.3"));  // keeps talking
    }
    EXPECT_EQ(3u, store.GetNumberOfNodes());
    store.CheckForTimeouts(5);  // fifth silent tick of 10.0.0.2
    EXPECT_EQ(2u, store.GetNumberOfNodes());
    for (int tick = 0; tick < 10; ++tick)
    {
        store.CheckForTimeouts(5);
    }
    NodeData data;
    EXPECT_TRUE(store.GetNodeData("10.0.0.1", data));
    EXPECT_FALSE(store.GetNodeData("10.0.0.2", data));
    EXPECT_FALSE(store.GetNodeData("10.0.0.3", data));
    std::vector<std::string> lost;
    for (const std::string& line : log.m_Lines)
    {
        if (line.compare(0, 4, "lost") == 0)
        {
            lost.push_back(line);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"lost 10.0.0.2 3 10.0.0.2:5672", "lost 10.0.0.3 1 10.0.0.3:5672"}), lost);
}

TEST(ServiceNodeDataStore, NodeLostRemovesOtherNodesOnly)
{
    CServiceNodeDataStore store;
    store.OnNodeDataReceived(Node("10.0.0.1"));
    store.m_LocalNodeAddress = "10.0.0.1";
    store.OnNodeDataReceived(Node("10.0.0.2"));
    StoreLog log(store);
    store.OnNodeLost("10.0.0.1");
    store.OnNodeLost("10.0.0.7");
    store.OnNodeLost("10.0.0.2");
    EXPECT_EQ(std::vector<std::string>{"lost 10.0.0.2 1 10.0.0.2:5672"}, log.m_Lines);
    EXPECT_EQ(1u, store.GetNumberOfNodes());
}

TEST(ServiceNodeDataStore, DataMasterMovesBetweenNodesAndSignalsChangesOnly)
{
    CServiceNodeDataStore store;
    store.OnNodeDataReceived(Node("10.0.0.1"));
    store.OnNodeDataReceived(Node("10.0.0.2"));
    StoreLog log(store);
    store.OnDataMasterMessageReceived(3, "10.0.0.1");
    store.OnDataMasterMessageReceived(3, "10.0.0.1");  // no change
    store.OnDataMasterMessageReceived(3, "10.0.0.9");  // unknown node
    store.OnDataMasterMessageReceived(3, "10.0.0.2");
    EXPECT_EQ((std::vector<std::string>{"master 3 10.0.0.1", "master 3 10.0.0.2"}), log.m_Lines);
    NodeData first;
    NodeData second;
    ASSERT_TRUE(store.GetNodeData("10.0.0.1", first));
    ASSERT_TRUE(store.GetNodeData("10.0.0.2", second));
    EXPECT_TRUE(first.DataMasterFunctions.empty());
    EXPECT_EQ(std::set<ZentropTypes::SystemFunction_t>{3}, second.DataMasterFunctions);
}

TEST(ServiceNodeDataStore, SlotsMayCallBackIntoTheTable)
{
    // Signals emitted under the table's lock would deadlock here.
    CServiceNodeDataStore store;
    store.m_LocalNodeAddress = "10.0.0.1";
    int seen = 0;
    QObject::connect(&store, &CServiceNodeDataStore::NodeChanged, [&](std::string Address, ZentropTypes::NodeCategory_t) {
        NodeData data;
        seen += store.GetNodeData(Address, data) ? 1 : 0;
    });
    QObject::connect(&store, &CServiceNodeDataStore::NodeLost,
                     [&](std::string, ZentropTypes::NodeCategory_t, std::string) { store.EmitAll(); });
    store.OnNodeDataReceived(Node("10.0.0.1"));
    store.OnNodeDataReceived(Node("10.0.0.2"));
    store.CheckForTimeouts(1);
    EXPECT_EQ(3, seen);
}

TEST(ServiceNodeDataStore, NodeDataFromAnotherThreadWhileTheMainThreadTicks)
{
    CServiceNodeDataStore store;
    store.OnNodeDataReceived(Node("10.0.0.1"));
    store.m_LocalNodeAddress = "10.0.0.1";
    std::atomic<bool> done(false);
    std::thread receiver([&]() {
        for (int i = 0; i < 2000; ++i)
        {
            store.OnNodeDataReceived(Node("10.0.1." + std::to_string(i % 50)));
        }
        done = true;
    });
    while (!done)
    {
        store.CheckForTimeouts(3);
        store.EmitAll();
    }
    receiver.join();
    NodeData data;
    EXPECT_TRUE(store.GetNodeData("10.0.0.1", data));
    EXPECT_LE(store.GetNumberOfNodes(), 51u);
}

TEST(ServiceNodeDataStore, QueuedSignalsCarryTheRegisteredTypes)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CServiceNodeDataStore store;
    QObject receiver;
    std::vector<std::string> lines;
    QObject::connect(&store, &CServiceNodeDataStore::NodeLost, &receiver,
                     [&](std::string Address, ZentropTypes::NodeCategory_t Category, std::string Url) {
                         lines.push_back(Address + " " + std::to_string(Category) + " " + Url);
                     },
                     Qt::QueuedConnection);
    store.OnNodeDataReceived(Node("10.0.0.2"));
    store.CheckForTimeouts(1);
    EXPECT_TRUE(lines.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<std::string>{"10.0.0.2 1 10.0.0.2:5672"}, lines);
}

// A node's copies are taken in the order it made them, whatever order they
// come in: an older copy (by the stamp of the node's boot) never replaces a
// newer one, also once the node has been lost; a copy of a new boot is
// taken, and from then on a copy of the boot before is old; a copy without
// a stamp is taken as it comes.
TEST(ServiceNodeDataStore, AnOlderCopyNeverReplacesANewerOne)
{
    struct Copy_T
    {
        const char* m_BootId;
        uint64_t m_Stamp;
        bool m_bLostBefore;  // the node is lost before this copy comes
        bool m_bTaken;
    };
    const Copy_T copies[] = {
        {"boot-a", 100, false, true},
        {"boot-a", 300, false, true},
        {"boot-a", 200, false, false},   // held back on the way
        {"boot-a", 300, false, false},   // the same copy twice
        {"boot-a", 250, true, false},    // after the node was lost
        {"boot-a", 400, false, true},
        {"boot-b", 10, false, true},     // the node booted again
        {"boot-a", 500, false, false},   // late, from the boot before
        {"boot-b", 20, false, true},
        {"", 0, false, true},            // a node that does not stamp
    };
    CServiceNodeDataStore store;
    StoreLog log(store);
    for (const Copy_T& copy : copies)
    {
        SCOPED_TRACE(std::string(copy.m_BootId) + " " + std::to_string(copy.m_Stamp));
        if (copy.m_bLostBefore)
        {
            store.OnNodeLost("10.0.0.3");
        }
        NodeData data = Node("10.0.0.3");
        data.BootId = copy.m_BootId;
        data.Stamp = copy.m_Stamp;
        data.SerialNumber = std::to_string(copy.m_Stamp);
        const size_t signalled = log.m_Lines.size();
        EXPECT_EQ(copy.m_bTaken, store.OnNodeDataReceived(data));
        NodeData held;
        if (copy.m_bTaken)
        {
            ASSERT_TRUE(store.GetNodeData("10.0.0.3", held));
            EXPECT_EQ(data.SerialNumber, held.SerialNumber);
            EXPECT_EQ(signalled + 1, log.m_Lines.size());
        }
        else
        {
            EXPECT_EQ(signalled, log.m_Lines.size());
        }
    }
}
