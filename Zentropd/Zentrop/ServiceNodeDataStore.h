#ifndef SERVICE_NODE_DATA_STORE_H
#define SERVICE_NODE_DATA_STORE_H

// CServiceNodeDataStore: the table of known nodes, keyed by address. Node
// data arrives on the local receiver's task, everything else on the main
// thread, so the table is guarded by one mutex; signals are emitted after
// the mutex is released, so a slot may call back into the table.
//
// An address says where a unit is now, never who it is: units are told
// apart by their identity (ZentropTypes::UnitIdentity), a boot of a unit by
// its boot, and the order of copies is kept per boot of a unit (a run),
// whatever address they name:
// - a copy older than what the table has taken from that run (by its stamp:
//   a copy held back on the way, delivered after a newer one) never replaces
//   it, even once the unit has been lost and is back;
// - a copy of another boot of the unit at the address of the unit's node is
//   taken at once (the unit has booted again), and from then on the copies
//   of the boot it replaced are old;
// - two boots of one identity at two addresses are two nodes: units may
//   share a MAC address (a clone, or a unit given the factory's default
//   one). Once both have been heard while the other was in the table, that
//   is said once, naming both addresses, and not again for that identity
//   however many units share it, until one unit alone is left with it; the node of a boot that has ended
//   (a unit that booted again at another address) is lost when its keep
//   time runs out;
// - a copy of a run stamped further ahead of the newest taken from it than
//   the time passed since and a keep time more is not believed: no boot's
//   clock runs that fast (the time passed is the more of the table's ticks
//   and its own clock), and taken it would make the run's own copies old;
// - no copy shuts a run out for longer than the keep time: when its copies
//   have been refused for the keep time less one tick, with no copy of it
//   taken meanwhile, the run's own news outweighs what set the bar (a copy
//   stamped ahead, sent from elsewhere; another unit with its MAC address at
//   its address), and its next copy is taken;
// - a unit that does not say its boot has its copies ordered by their
//   stamps while it is in the table; once it has left the table (lost, or
//   timed out), its next copy is taken whatever its stamp, since it may
//   have booted again meanwhile;
// - a unit at an address that another unit held is a new node there: the
//   other unit's node at that address is lost; a run that shows at another
//   address has moved: its node at the address it left is lost.
// A refused copy is dropped, and that is said once a spell at warning level.
//
// The unit's own node is entered by its daemon alone (EnterLocalNode) and
// is never refused: copies from elsewhere that name the own run or the own
// address (another unit's copy of before it left that address) are refused.
//
// A node is lost once it has been silent for the table's keep time: the
// Units the owner passes to CheckForTimeouts, each of c_TicksPerUnit ticks.
//
// What the table keeps is bounded whatever is sent: at most c_MaxNodes
// nodes, and the order of at most c_MaxRuns runs. A node that has come
// over time (a copy taken a tick or more after its run entered the table,
// by the table's ticks or by its clock, its run in the table without a
// break since, moves included) is established: it is what a unit that is
// there looks like. A new node past
// the bound takes the place of a node not established, the one heard
// longest ago, and of an established one (heard longest ago) only when
// every node is established; it is lost as any other node (NodeLost), and
// the table being full is said once a spell. The order kept of runs gives
// way, past its bound, for the run heard longest ago that has no node in
// the table.

#include "DebugFailureSpell.h"
#include "ZentropTypes.h"

#include <QObject>

#include <atomic>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CServiceNodeDataStore : public QObject
{
    Q_OBJECT

public:
    // Ticks of the owner's timer in one time-out unit. The owner ticks
    // every 2 s and passes 5 units: a node is kept 18 to 20 s without news.
    // That outlasts a cut of the link of up to about 10 s and the seconds a
    // connection then takes to be made again (TCP's back-off between its
    // tries), so a short cut loses the connections only, not the node.
    static constexpr int c_TicksPerUnit = 2;
    // The owner's tick, for the clocks of the units' boots.
    static constexpr int c_TickMs = 2000;
    // Units on one network are few; a table of this many takes every one.
    static constexpr size_t c_MaxNodes = 256;
    static constexpr size_t c_MaxRuns = 2 * c_MaxNodes;

    explicit CServiceNodeDataStore(QObject* parent = nullptr);

    bool GetNodeData(const std::string& Address, ZentropTypes::NodeData& Data) const;
    void EmitAll();
    // One tick (the daemon calls it every 2 s): nodes that have missed
    // Units * c_TicksPerUnit ticks in a row are dropped, the local node
    // never.
    void CheckForTimeouts(int Units);
    unsigned GetNumberOfNodes() const;
    // The node at Address is established (see above).
    bool IsEstablished(const std::string& Address) const;
    // The number of the last copy taken for the node at Address, rising
    // with every copy the table takes; 0 when there is no node there.
    uint64_t LastCopy(const std::string& Address) const;
    // The node at Address is a node of Run (ZentropTypes::RunIdentity).
    bool HoldsRun(const std::string& Address, const std::string& Run) const;
    // True while CheckForTimeouts signals its losses: a node lost then was
    // silent for the keep time, not dropped on another's word (a node-lost
    // message) or for another node. For slots connected on the thread that
    // ticks the table.
    bool IsTimingOut() const { return m_bTimingOut; }
    // Enters or updates this unit's own node at Data.IpAddress, which
    // becomes m_LocalNodeAddress; the own node at an address it held before
    // and another unit's node at its new one are lost.
    void EnterLocalNode(ZentropTypes::NodeData Data);

    // The local node's address (set by EnterLocalNode).
    std::string m_LocalNodeAddress;

public slots:
    // Enters or updates the node; false (and no signal) when Data is refused
    // (see above).
    bool OnNodeDataReceived(ZentropTypes::NodeData Data);
    void OnNodeLost(ZentropTypes::NodeAddress_t NodeAddress);
    void OnDataMasterMessageReceived(ZentropTypes::SystemFunction_t SystemFunction,
                                     ZentropTypes::NodeAddress_t Address);

signals:
    void NodeChanged(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t NodeCategory);
    void NodeLost(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t NodeCategory,
                  ZentropTypes::BrokerURL_t BrokerURL);
    void DataMasterChanged(ZentropTypes::SystemFunction_t SystemFunction, ZentropTypes::NodeAddress_t Address);

private:
    struct Node_T
    {
        ZentropTypes::NodeData m_Data;
        std::string m_Run;   // the run it is a node of
        std::string m_Unit;  // and that run's unit
        int m_SilentTicks;   // ticks since the node's data last arrived
        uint64_t m_Entered;  // the number of the copy that made it a node here
        uint64_t m_Heard;    // the number of the copy last taken for it
        int64_t m_HeardTick; // the tick that copy was taken in
        std::chrono::steady_clock::time_point m_HeardAt;  // and the time
    };
    // What the table has taken from one run (a boot of a unit): the newest
    // stamp, kept when the run is lost; whether another boot of its unit
    // has taken its place, so that its copies are old; where it was last;
    // and the spell of its copies refused since one was last taken, from
    // the tick of the first to that of the last.
    struct Run_T
    {
        uint64_t m_Stamp = 0;
        int64_t m_TakenTick = 0;  // when m_Stamp was taken, by the table's ticks
        std::chrono::steady_clock::time_point m_TakenAt;  // and by its clock
        bool m_bReplaced = false;
        std::string m_Address;
        int64_t m_RefusedFrom = -1;
        int64_t m_RefusedLast = -1;
        // The tick since which the run has had a node in the table without
        // a break (-1: it has none), and the number of the copy last taken
        // from it.
        int64_t m_SinceTick = -1;
        std::chrono::steady_clock::time_point m_SinceAt;
        uint64_t m_Heard = 0;
    };

    // Under m_Mutex: empty when Data of Run may be taken by the run's order
    // (and is noted as taken), else why it may not.
    std::string _Order(const std::string& Run, const ZentropTypes::NodeData& Data);
    // Under m_Mutex: Data of Run, taken, becomes the node at its address;
    // the nodes that leave the table for it are added to Lost.
    void _Place(const std::string& Run, const ZentropTypes::NodeData& Data,
                std::vector<ZentropTypes::NodeData>& Lost);
    // Under m_Mutex: the node leaves the table, and is added to Lost; its
    // run leaves it too unless it is Moving to another address.
    void _Drop(std::map<std::string, Node_T>::iterator Node, std::vector<ZentropTypes::NodeData>& Lost,
               bool Moving = false);
    // Under m_Mutex: a node gives way for a new one (see above).
    void _MakeRoom(std::vector<ZentropTypes::NodeData>& Lost);
    bool _IsEstablished(const Node_T& Node) const;
    // Under m_Mutex: the run of Node has left the table (lost, timed out).
    void _Forget(const Node_T& Node);
    // Under m_Mutex: the node at Address has just taken a copy: a node of
    // another boot of its unit, at another address, heard while this one
    // was in the table (or the own node, always live) makes two units with
    // one identity, said once a spell of that identity.
    void _NoteSharedIdentity(const std::string& Address, const Node_T& Node);
    void _EmitLost(const std::vector<ZentropTypes::NodeData>& Lost);

    mutable std::mutex m_Mutex;  // guards every member below and m_LocalNodeAddress
    std::map<std::string, Node_T> m_Nodes;
    std::map<std::string, Run_T> m_Runs;  // by RunKey
    std::map<uint64_t, std::string> m_ByHeard;  // each node's address by its m_Heard
    std::string m_LocalRun;               // the own run's key
    int64_t m_Tick;                       // ticks so far: the table's clock
    int m_KeepTicks;                      // the keep time, in ticks, as last passed
    uint64_t m_Copies;                    // copies taken so far
    std::set<std::string> m_SharedSaid;   // identities said to be shared, while more than one unit has them
    CDebugFailureSpell m_StaleSpell;
    CDebugFailureSpell m_BoundSpell;
    std::atomic<bool> m_bTimingOut;
};

#endif
