// The node table: entering and updating nodes, time-outs that never drop the
// local node, node-lost and data-master handling, signals emitted outside the
// table's lock, and concurrent use from two threads.

#include "OSSTestSupport.h"
#include "ServiceNodeDataStore.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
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

    const int keep = 5 * CServiceNodeDataStore::c_TicksPerUnit;
    for (int tick = 0; tick < keep - 1; ++tick)
    {
        store.CheckForTimeouts(5);
        store.OnNodeDataReceived(Node("10.0.0.3"));  // keeps talking
    }
    EXPECT_EQ(3u, store.GetNumberOfNodes());
    store.CheckForTimeouts(5);  // the last silent tick of 10.0.0.2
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
    int seen = 0;
    QObject::connect(&store, &CServiceNodeDataStore::NodeChanged, [&](std::string Address, ZentropTypes::NodeCategory_t) {
        NodeData data;
        seen += store.GetNodeData(Address, data) ? 1 : 0;
    });
    QObject::connect(&store, &CServiceNodeDataStore::NodeLost,
                     [&](std::string, ZentropTypes::NodeCategory_t, std::string) { store.EmitAll(); });
    store.EnterLocalNode(Node("10.0.0.1"));
    store.OnNodeDataReceived(Node("10.0.0.2"));
    for (int tick = 0; tick < CServiceNodeDataStore::c_TicksPerUnit; ++tick)
    {
        store.CheckForTimeouts(1);
    }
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
    for (int tick = 0; tick < CServiceNodeDataStore::c_TicksPerUnit; ++tick)
    {
        store.CheckForTimeouts(1);
    }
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
        data.MacAddress = "02:00:00:00:00:03";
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

namespace
{

// One step of a display network as a node table sees it: a copy of a
// unit's data, the own unit entering its node, the other units going
// silent for the table's whole keep time, or some ticks of the table's
// clock (as many as the step's stamp) with no copy coming.
enum Step_T
{
    COPY,
    OWN,
    SILENCE,
    TICKS,
};

// The table's keep time, in ticks, as the daemon has it.
const int c_KeepTicks = 5 * CServiceNodeDataStore::c_TicksPerUnit;

struct Event_T
{
    Step_T m_Step;
    char m_Unit;             // 'A'..'D' by MAC address; '-' a unit that names none
    unsigned m_Address;      // of 10.0.0.x
    const char* m_BootId;
    uint64_t m_Stamp;
    bool m_bTaken;
    const char* m_Table;     // the table afterwards: address and unit:stamp of each node
    const char* m_Lost;      // the nodes signalled lost at this step, by address
};

NodeData Copy(const Event_T& Event)
{
    NodeData data = Node("10.0.0." + std::to_string(Event.m_Address));
    if (Event.m_Unit != '-')
    {
        data.MacAddress = std::string("02:00:00:00:00:0") + Event.m_Unit;
    }
    data.BootId = Event.m_BootId;
    data.Stamp = Event.m_Stamp;
    data.SerialNumber = std::string(1, Event.m_Unit) + ":" + std::to_string(Event.m_Stamp);
    return data;
}

std::string Table(CServiceNodeDataStore& Store)
{
    std::string table;
    for (unsigned address = 1; address <= 4; ++address)
    {
        NodeData data;
        if (Store.GetNodeData("10.0.0." + std::to_string(address), data))
        {
            table += (table.empty() ? "" : " ") + std::to_string(address) + "=" + data.SerialNumber;
        }
    }
    return table;
}

// Plays Events on a fresh table and checks each step's outcome.
void Play(const std::vector<Event_T>& Events)
{
    CServiceNodeDataStore store;
    std::string lost;
    QObject::connect(&store, &CServiceNodeDataStore::NodeLost,
                     [&](std::string Address, ZentropTypes::NodeCategory_t, std::string) {
                         lost += (lost.empty() ? "" : " ") + Address.substr(Address.rfind('.') + 1);
                     });
    unsigned step = 0;
    for (const Event_T& event : Events)
    {
        SCOPED_TRACE("step " + std::to_string(++step));
        lost.clear();
        switch (event.m_Step)
        {
        case COPY:
            EXPECT_EQ(event.m_bTaken, store.OnNodeDataReceived(Copy(event)));
            break;
        case OWN:
            store.EnterLocalNode(Copy(event));
            break;
        case SILENCE:
            for (int tick = 0; tick < c_KeepTicks; ++tick)
            {
                store.CheckForTimeouts(5);
            }
            break;
        case TICKS:
            for (uint64_t tick = 0; tick < event.m_Stamp; ++tick)
            {
                store.CheckForTimeouts(5);
            }
            break;
        }
        EXPECT_EQ(event.m_Table, Table(store));
        EXPECT_EQ(event.m_Lost, lost);
    }
}

}

// Units are known by their identity, not by the address they happen to
// hold: swapping addresses, an address taken by another unit and given
// back, and reboots never make a unit's newest data refused, and a copy
// held back on the way never replaces a newer one of its unit.
TEST(ServiceNodeDataStore, AUnitIsKnownByItsIdentityNotByItsAddress)
{
    const struct
    {
        const char* m_Name;
        std::vector<Event_T> m_Events;
    } scenarios[] = {
        {"two units swap addresses and swap back",
         {
             {COPY, 'A', 1, "a", 100, true, "1=A:100", ""},
             {COPY, 'B', 2, "b", 100, true, "1=A:100 2=B:100", ""},
             {COPY, 'A', 2, "a", 200, true, "2=A:200", "2 1"},  // B's node at 2 is A's now, A left 1
             {COPY, 'B', 1, "b", 200, true, "1=B:200 2=A:200", ""},
             {COPY, 'A', 1, "a", 150, false, "1=B:200 2=A:200", ""},  // held back from before the swap
             {COPY, 'B', 2, "b", 150, false, "1=B:200 2=A:200", ""},
             {COPY, 'A', 1, "a", 300, true, "1=A:300", "1 2"},   // swapped back
             {COPY, 'B', 2, "b", 300, true, "1=A:300 2=B:300", ""},
             {COPY, 'A', 1, "a", 400, true, "1=A:400 2=B:300", ""},
             {COPY, 'B', 2, "b", 400, true, "1=A:400 2=B:400", ""},
         }},
        {"a unit's address taken by another, then given back",
         {
             {COPY, 'A', 1, "a", 100, true, "1=A:100", ""},
             {SILENCE, 0, 0, "", 0, true, "", "1"},
             {COPY, 'C', 1, "c", 50, true, "1=C:50", ""},
             {COPY, 'A', 1, "a", 90, false, "1=C:50", ""},       // A's, held back: older than taken
             {SILENCE, 0, 0, "", 0, true, "", "1"},
             {COPY, 'A', 1, "a", 200, true, "1=A:200", ""},
             {COPY, 'C', 1, "c", 60, true, "1=C:60", "1"},       // C back while A still holds it
             {COPY, 'A', 2, "a", 300, true, "1=C:60 2=A:300", ""},
         }},
        {"a reboot is taken at once, and the boot before is old",
         {
             {COPY, 'A', 1, "a", 900000, true, "1=A:900000", ""},
             {COPY, 'A', 1, "a2", 5000, true, "1=A:5000", ""},
             {COPY, 'A', 1, "a", 900100, false, "1=A:5000", ""},
             {COPY, 'A', 1, "a2", 6000, true, "1=A:6000", ""},
             // Rebooted with another address: the node of the boot before
             // waits out its keep time.
             {COPY, 'A', 2, "a3", 4000, true, "1=A:6000 2=A:4000", ""},
             {TICKS, 0, 0, "", c_KeepTicks - 1, true, "1=A:6000 2=A:4000", ""},
             {COPY, 'A', 2, "a3", 24000, true, "1=A:6000 2=A:24000", ""},
             {TICKS, 0, 0, "", 1, true, "2=A:24000", "1"},
         }},
        {"a reboot of a unit that does not say its boot",
         {
             {COPY, 'A', 1, "", 900000, true, "1=A:900000", ""},
             {COPY, 'A', 1, "", 899000, false, "1=A:900000", ""},  // held back: it is still here
             {SILENCE, 0, 0, "", 0, true, "", "1"},
             {COPY, 'A', 1, "", 5000, true, "1=A:5000", ""},     // booted again while away
             {COPY, 'A', 1, "", 4000, false, "1=A:5000", ""},
             {COPY, 'A', 1, "", 6000, true, "1=A:6000", ""},
         }},
        {"units that name no MAC address are known by their address only",
         {
             {COPY, '-', 1, "p", 100, true, "1=-:100", ""},
             {COPY, '-', 1, "q", 50, true, "1=-:50", ""},        // another unit, or a reboot
             {COPY, '-', 1, "p", 200, true, "1=-:200", ""},      // and back: never refused for good
             {COPY, '-', 1, "p", 150, false, "1=-:200", ""},
         }},
        {"the own node is never refused and never taken from elsewhere",
         {
             {COPY, 'B', 2, "b", 100, true, "2=B:100", ""},
             {OWN, 'A', 1, "a", 10, true, "1=A:10 2=B:100", ""},
             {COPY, 'B', 1, "b", 200, false, "1=A:10 2=B:100", ""},  // B's copy naming the own address
             {COPY, 'A', 3, "a", 20, false, "1=A:10 2=B:100", ""},   // the own unit named from elsewhere
             {OWN, 'A', 2, "a", 30, true, "2=A:30", "1 2"},          // moved to B's former address
             {COPY, 'B', 2, "b", 300, false, "2=A:30", ""},          // B's copy of before it left
             {COPY, 'B', 1, "b", 400, true, "1=B:400 2=A:30", ""},
             {SILENCE, 0, 0, "", 0, true, "2=A:30", "1"},
             {OWN, 'A', 1, "a2", 5, true, "1=A:5", "2"},             // rebooted, back at its address
         }},
        {"two units with one MAC address, together and one after the other",
         {
             {COPY, 'A', 1, "x", 100, true, "1=A:100", ""},
             {COPY, 'A', 2, "y", 50, true, "1=A:100 2=A:50", ""},  // a clone
             {COPY, 'A', 1, "x", 200, true, "1=A:200 2=A:50", ""},
             {COPY, 'A', 2, "y", 60, true, "1=A:200 2=A:60", ""},
             {COPY, 'A', 1, "x", 150, false, "1=A:200 2=A:60", ""},  // still ordered, each unit its own
             {SILENCE, 0, 0, "", 0, true, "", "1 2"},
             {COPY, 'A', 2, "y", 70, true, "2=A:70", ""},            // the clone alone
             {SILENCE, 0, 0, "", 0, true, "", "2"},
             {COPY, 'A', 1, "x", 300, true, "1=A:300", ""},          // and then the first alone
             {COPY, 'A', 2, "y", 80, true, "1=A:300 2=A:80", ""},    // and both again
         }},
        {"a unit whose address a unit with its MAC address took, and left",
         {
             {COPY, 'A', 1, "x", 100, true, "1=A:100", ""},
             {COPY, 'A', 1, "y", 10, true, "1=A:10", ""},            // taken as a reboot
             {COPY, 'A', 1, "x", 110, false, "1=A:10", ""},          // the first unit, still there
             {TICKS, 0, 0, "", 5, true, "1=A:10", ""},
             {COPY, 'A', 1, "x", 120, false, "1=A:10", ""},
             {TICKS, 0, 0, "", c_KeepTicks - 7, true, "1=A:10", ""},
             {COPY, 'A', 1, "x", 130, false, "1=A:10", ""},
             {TICKS, 0, 0, "", 1, true, "1=A:10", ""},
             {COPY, 'A', 1, "x", 140, true, "1=A:140", ""},          // refused no longer than the keep time
             {COPY, 'A', 1, "x", 135, false, "1=A:140", ""},
             {COPY, 'A', 1, "x", 150, true, "1=A:150", ""},
         }},
        {"a copy from elsewhere stamped a day ahead of the unit",
         {
             {COPY, 'A', 1, "a", 100000, true, "1=A:100000", ""},
             {COPY, 'B', 2, "b", 100, true, "1=A:100000 2=B:100", ""},
             {COPY, 'A', 3, "a", 86500000, false, "1=A:100000 2=B:100", ""},  // not believed
             {COPY, 'A', 1, "a", 102000, true, "1=A:102000 2=B:100", ""},
             {TICKS, 0, 0, "", 100, true, "", "1 2"},
             // Away long: its clock has gone on, as the table's has.
             {COPY, 'A', 1, "a", 302000, true, "1=A:302000", ""},
         }},
        {"a copy from elsewhere stamped ahead of the unit as far as is believed",
         {
             {COPY, 'A', 1, "a", 100000, true, "1=A:100000", ""},
             {COPY, 'B', 2, "b", 100, true, "1=A:100000 2=B:100", ""},
             {COPY, 'A', 3, "a", 100000 + (c_KeepTicks + 1) * CServiceNodeDataStore::c_TickMs, true,
              "2=B:100 3=A:122000", "1"},                                          // taken as a move
             {COPY, 'A', 1, "a", 102000, false, "2=B:100 3=A:122000", ""},
             {TICKS, 0, 0, "", 5, true, "2=B:100 3=A:122000", ""},
             {COPY, 'A', 1, "a", 112000, false, "2=B:100 3=A:122000", ""},
             {COPY, 'B', 2, "b", 200, true, "2=B:200 3=A:122000", ""},
             {TICKS, 0, 0, "", c_KeepTicks - 7, true, "2=B:200 3=A:122000", ""},
             {COPY, 'A', 1, "a", 118000, false, "2=B:200 3=A:122000", ""},
             {TICKS, 0, 0, "", 1, true, "2=B:200 3=A:122000", ""},
             // The unit's own news for the keep time outweighs the copy.
             {COPY, 'A', 1, "a", 120000, true, "1=A:120000 2=B:200", "3"},
             {COPY, 'A', 1, "a", 119000, false, "1=A:120000 2=B:200", ""},  // held back: old again
             {COPY, 'A', 1, "a", 124000, true, "1=A:124000 2=B:200", ""},
         }},
        {"a copy from elsewhere with a boot of its own",
         {
             {COPY, 'A', 1, "a", 100000, true, "1=A:100000", ""},
             {COPY, 'A', 3, "z", 900000000, true, "1=A:100000 3=A:900000000", ""},  // another node
             {COPY, 'A', 1, "a", 102000, true, "1=A:102000 3=A:900000000", ""},     // never refused
             {TICKS, 0, 0, "", c_KeepTicks - 1, true, "1=A:102000 3=A:900000000", ""},
             {COPY, 'A', 1, "a", 120000, true, "1=A:120000 3=A:900000000", ""},
             {TICKS, 0, 0, "", 1, true, "1=A:120000", "3"},                          // gone with its keep time
             {COPY, 'A', 1, "a", 122000, true, "1=A:122000", ""},
         }},
        {"a unit with the own unit's MAC address",
         {
             {OWN, 'A', 1, "a", 10, true, "1=A:10", ""},
             {COPY, 'A', 2, "c", 5, true, "1=A:10 2=A:5", ""},
             {COPY, 'A', 3, "a", 20, false, "1=A:10 2=A:5", ""},     // the own boot named from elsewhere
             {COPY, 'A', 2, "c", 6, true, "1=A:10 2=A:6", ""},
         }},
    };
    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.m_Name);
        Play(scenario.m_Events);
    }
}

// A MAC address heard live at two addresses at once is two units: said
// once, at warning level, naming both addresses; a unit that booted again
// at another address while its former node waits out its time is not.
TEST(ServiceNodeDataStore, TwoLiveUnitsWithOneMacAddressAreSaidOnce)
{
    osstest::LogCapture log;
    const auto said = [&] {
        size_t count = 0;
        for (const std::string& line : osstest::LogCapture::Lines())
        {
            count += line.find("Two units with the MAC address 02:00:00:00:00:0") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    const std::vector<Event_T> rebooted = {
        {COPY, 'A', 1, "x", 100, true, "1=A:100", ""},
        {COPY, 'A', 2, "y", 10, true, "1=A:100 2=A:10", ""},
        {COPY, 'A', 2, "y", 20, true, "1=A:100 2=A:20", ""},
    };
    Play(rebooted);
    EXPECT_EQ(0u, said());

    std::vector<Event_T> clones = rebooted;
    clones.push_back({COPY, 'A', 1, "x", 200, true, "1=A:200 2=A:20", ""});
    clones.push_back({COPY, 'A', 2, "y", 30, true, "1=A:200 2=A:30", ""});
    clones.push_back({COPY, 'A', 1, "x", 300, true, "1=A:300 2=A:30", ""});
    Play(clones);
    EXPECT_EQ(1u, said());
    EXPECT_TRUE(osstest::LogCapture::Contains("Two units with the MAC address 02:00:00:00:00:0A: at 10.0.0.2 and at "
                                              "10.0.0.1"));

    const std::vector<Event_T> ownClone = {
        {OWN, 'B', 1, "b", 10, true, "1=B:10", ""},
        {COPY, 'B', 3, "c", 5, true, "1=B:10 3=B:5", ""},
        {COPY, 'B', 3, "c", 6, true, "1=B:10 3=B:6", ""},
    };
    Play(ownClone);
    EXPECT_EQ(2u, said());
    EXPECT_TRUE(osstest::LogCapture::Contains("Two units with the MAC address 02:00:00:00:00:0B: at 10.0.0.1 and at "
                                              "10.0.0.3"));
}

// Many units on one MAC address, heard round after round: the shared
// identity is said once a spell, not once a pair (sixty units make 1770
// pairs), and not again every round once many identities have been said;
// when one unit alone is left with it the spell ends, and the next unit to
// share it again is said.
TEST(ServiceNodeDataStore, ASharedMacAddressIsSaidOnceASpellHoweverManyUnitsShareIt)
{
    osstest::LogCapture log;
    const auto said = [](const std::string& Mac) {
        size_t count = 0;
        for (const std::string& line : osstest::LogCapture::Lines())
        {
            count += line.find("Two units with the MAC address " + Mac + ":") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    const unsigned c_Units = 60;
    const unsigned c_Rounds = 3;
    // Two units on each of as many further identities as the table holds
    // nodes for beside them: none is said again for it.
    const unsigned c_Macs = (static_cast<unsigned>(CServiceNodeDataStore::c_MaxNodes) - c_Units) / 2;
    // What the tests before this one in the process said.
    const size_t earlier = osstest::LogCapture::Lines().size();
    CServiceNodeDataStore store;
    const auto copy = [](unsigned Mac, unsigned Unit, uint64_t Stamp) {
        NodeData data = Node("10." + std::to_string(Mac / 200) + "." + std::to_string(Mac % 200) + "." +
                             std::to_string(Unit + 1));
        char mac[32];
        snprintf(mac, sizeof(mac), "02:00:00:00:%02x:%02x", (Mac / 256) % 256, Mac % 256);
        data.MacAddress = mac;
        data.BootId = "boot-" + std::to_string(Unit);
        data.Stamp = Stamp;
        return data;
    };
    for (unsigned round = 1; round <= c_Rounds; ++round)
    {
        for (unsigned unit = 0; unit < c_Units; ++unit)
        {
            ASSERT_TRUE(store.OnNodeDataReceived(copy(0, unit, round)));
        }
        for (unsigned mac = 1; mac < c_Macs; ++mac)
        {
            for (unsigned unit = 0; unit < 2; ++unit)
            {
                ASSERT_TRUE(store.OnNodeDataReceived(copy(mac, unit, round)));
            }
        }
    }
    EXPECT_EQ(1u, said("02:00:00:00:00:00"));
    size_t lines = 0;
    const std::vector<std::string> all = osstest::LogCapture::Lines();
    for (size_t line = earlier; line < all.size(); ++line)
    {
        lines += all[line].find("Two units with the MAC address") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(static_cast<size_t>(c_Macs), lines);

    // All but one of the units on the first address go; then another
    // comes: a new spell.
    for (unsigned unit = 1; unit < c_Units; ++unit)
    {
        store.OnNodeLost(copy(0, unit, 0).IpAddress);
    }
    EXPECT_EQ(1u, said("02:00:00:00:00:00"));
    ASSERT_TRUE(store.OnNodeDataReceived(copy(0, c_Units, 1)));
    ASSERT_TRUE(store.OnNodeDataReceived(copy(0, 0, c_Rounds + 1)));
    EXPECT_EQ(2u, said("02:00:00:00:00:00"));
}

// The table holds at most c_MaxNodes nodes whatever is sent. A flood of
// nodes heard once each, several tables' worth between two copies of the
// live units, never takes the place of a node that has come over time, nor
// of the own node; a new unit whose copies come between fewer new nodes
// than the table holds stays, and comes over time itself. The nodes that give way are
// lost as any other (NodeLost), and the full table is said once. What a node
// is data master of is bounded as its own copies are, and said once.
TEST(ServiceNodeDataStore, ANodeThatComesOverTimeNeverGivesWayToAFloodOfNewOnes)
{
    osstest::LogCapture capture;
    // What the tests before this one in the process said.
    const size_t earlier = osstest::LogCapture::Lines().size();
    CServiceNodeDataStore store;
    StoreLog log(store);
    store.EnterLocalNode(Node("10.0.0.1"));
    const auto unit = [](unsigned Address, const std::string& Boot, uint64_t Stamp) {
        NodeData data = Node("10.0.0." + std::to_string(Address));
        data.MacAddress = "02:00:00:00:00:0" + std::to_string(Address);
        data.BootId = Boot;
        data.Stamp = Stamp;
        return data;
    };
    unsigned forged = 0;
    const auto flood = [&](unsigned Count) {
        for (unsigned i = 0; i < Count; ++i, ++forged)
        {
            // MAC addresses that sort above the live units'.
            NodeData data = Node("10.9." + std::to_string(forged / 250) + "." + std::to_string(forged % 250 + 1));
            char mac[32];
            snprintf(mac, sizeof(mac), "fe:ff:00:%02x:%02x:%02x", (forged >> 16) & 0xff, (forged >> 8) & 0xff,
                     forged & 0xff);
            data.MacAddress = mac;
            data.BootId = "forged";
            data.Stamp = 1;
            ASSERT_TRUE(store.OnNodeDataReceived(data));
            ASSERT_GE(CServiceNodeDataStore::c_MaxNodes, store.GetNumberOfNodes());
        }
    };
    const unsigned c_Table = static_cast<unsigned>(CServiceNodeDataStore::c_MaxNodes);
    uint64_t stamp = 0;
    const auto copies = [&](std::initializer_list<unsigned> Units) {
        ++stamp;
        for (unsigned address : Units)
        {
            ASSERT_TRUE(store.OnNodeDataReceived(unit(address, "boot-" + std::to_string(address), stamp)));
        }
    };
    // Units 2 and 3 come over two ticks, unit 4 from the second on.
    copies({2, 3});
    store.CheckForTimeouts(5);
    copies({2, 3, 4});
    store.CheckForTimeouts(5);
    // Unit 5 is new: half a table of new nodes comes before the tick, and
    // its next copy after it.
    copies({4, 5});
    flood(c_Table / 2);
    store.CheckForTimeouts(5);
    copies({5});
    // Three tables of new nodes before the units are heard again.
    flood(3 * c_Table);
    copies({2, 3, 4, 5});
    for (unsigned address : {1u, 2u, 3u, 4u, 5u})
    {
        NodeData held;
        EXPECT_TRUE(store.GetNodeData("10.0.0." + std::to_string(address), held)) << address;
    }
    EXPECT_TRUE(store.IsEstablished("10.0.0.2"));
    EXPECT_TRUE(store.IsEstablished("10.0.0.5"));
    EXPECT_FALSE(store.IsEstablished("10.9.0.1"));
    size_t lost = 0;
    for (const std::string& line : log.m_Lines)
    {
        EXPECT_EQ(std::string::npos, line.find("lost 10.0.0.")) << line;
        lost += line.compare(0, 4, "lost") == 0 ? 1 : 0;
    }
    EXPECT_EQ(CServiceNodeDataStore::c_MaxNodes, store.GetNumberOfNodes());
    EXPECT_EQ(forged + 5 - CServiceNodeDataStore::c_MaxNodes, lost);
    const auto count = [earlier](const std::string& Text) {
        size_t lines = 0;
        const std::vector<std::string> all = osstest::LogCapture::Lines();
        for (size_t line = earlier; line < all.size(); ++line)
        {
            lines += all[line].find(Text) != std::string::npos ? 1 : 0;
        }
        return lines;
    };
    EXPECT_EQ(1u, count("Keeping nodes in the node table failed: full"));

    // Data master of as many functions as a node's data may name, and no
    // more.
    log.m_Lines.clear();
    for (uint32_t function = 0; function < ZentropTypes::c_MaxFunctions + 20; ++function)
    {
        store.OnDataMasterMessageReceived(function, "10.0.0.2");
    }
    NodeData master;
    ASSERT_TRUE(store.GetNodeData("10.0.0.2", master));
    EXPECT_EQ(ZentropTypes::c_MaxFunctions, master.DataMasterFunctions.size());
    EXPECT_EQ(ZentropTypes::c_MaxFunctions, log.m_Lines.size());
    EXPECT_EQ(1u, count("Keeping nodes in 10.0.0.2 failed: data master messages refused"));
}

// The boot a unit names: the kernel's, or where that cannot be read one of
// the process's own, which each start (and so each boot) makes afresh.
TEST(ZentropTypes, BootIdentityIsTheKernelsOrARunOfItsOwn)
{
    char dir[] = "/tmp/bootidXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string file = std::string(dir) + "/boot_id";
    {
        std::ofstream(file) << "3f2c1a9e-0000-4000-8000-000000000001\n";
    }
    EXPECT_EQ("3f2c1a9e-0000-4000-8000-000000000001", ZentropTypes::BootIdentity(file));
    unlink(file.c_str());
    rmdir(dir);
    const std::string first = ZentropTypes::BootIdentity(file);
    const std::string second = ZentropTypes::BootIdentity(file);
    EXPECT_EQ(0u, first.find("run-"));
    EXPECT_EQ(36u, first.size());
    EXPECT_NE(first, second);

    NodeData data;
    data.MacAddress = "02:AB:00:00:00:01";
    EXPECT_EQ("02:ab:00:00:00:01", ZentropTypes::UnitIdentity(data));
    data.MacAddress = "00:00:00:00:00:00";
    EXPECT_EQ("", ZentropTypes::UnitIdentity(data));
}
