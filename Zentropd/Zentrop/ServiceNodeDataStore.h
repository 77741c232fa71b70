#ifndef SERVICE_NODE_DATA_STORE_H
#define SERVICE_NODE_DATA_STORE_H

// CServiceNodeDataStore: the table of known nodes, keyed by address. Node
// data arrives on the local receiver's task, everything else on the main
// thread, so the table is guarded by one mutex; signals are emitted after
// the mutex is released, so a slot may call back into the table.
//
// An address says where a unit is now, never who it is: units are told
// apart by their identity (ZentropTypes::UnitIdentity), and the order of a
// unit's copies is kept per unit, whatever address they name:
// - a copy older than what the table has taken from that boot of the unit
//   (by its stamp: a copy held back on the way, delivered after a newer one)
//   never replaces it, even once the unit has been lost and is back;
// - a copy of another boot of the unit is taken at once, and from then on
//   the copies of the boots before are old;
// - a unit that does not say its boot has its copies ordered by their
//   stamps while it is in the table; once it has left the table (lost, or
//   timed out), its next copy is taken whatever its stamp, since it may
//   have booted again meanwhile;
// - a unit at an address that another unit held is a new node there: the
//   other unit's node at that address is lost; a unit that shows at another
//   address has moved: its node at the address it left is lost.
// A refused copy is dropped, and that is said once a spell at warning level.
//
// The unit's own node is entered by its daemon alone (EnterLocalNode) and
// is never refused: copies from elsewhere that name the own unit or the own
// address (another unit's copy of before it left that address) are refused.
//
// A node is lost once it has been silent for the table's keep time: the
// Units the owner passes to CheckForTimeouts, each of c_TicksPerUnit ticks.

#include "DebugFailureSpell.h"
#include "ZentropTypes.h"

#include <QObject>

#include <map>
#include <mutex>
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
    static const int c_TicksPerUnit = 2;

    explicit CServiceNodeDataStore(QObject* parent = nullptr);

    bool GetNodeData(const std::string& Address, ZentropTypes::NodeData& Data) const;
    void EmitAll();
    // One tick (the daemon calls it every 2 s): nodes that have missed
    // Units * c_TicksPerUnit ticks in a row are dropped, the local node
    // never.
    void CheckForTimeouts(int Units);
    unsigned GetNumberOfNodes() const;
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
        int m_SilentTicks;  // ticks since the node's data last arrived
    };
    // What the table has taken from one unit: the newest stamp of its
    // latest boot, kept when the unit is lost; the boots of the unit seen
    // before, whose copies are old; and where it was last.
    struct Unit_T
    {
        std::string m_BootId;
        uint64_t m_Stamp;
        std::vector<std::string> m_FormerBoots;
        std::string m_Address;
    };

    // Under m_Mutex: empty when Data may be taken by the unit's order (and
    // is noted as taken), else why it may not.
    std::string _Order(const std::string& Unit, const ZentropTypes::NodeData& Data);
    // Under m_Mutex: Data, taken, becomes the node at its address; the
    // nodes that leave the table for it are added to Lost.
    void _Place(const std::string& Unit, const ZentropTypes::NodeData& Data,
                std::vector<ZentropTypes::NodeData>& Lost);
    // Under m_Mutex: the node leaves the table, and is added to Lost.
    void _Drop(std::map<std::string, Node_T>::iterator Node, std::vector<ZentropTypes::NodeData>& Lost);
    // Under m_Mutex: the unit of Data has left the table (lost, timed out).
    void _Forget(const ZentropTypes::NodeData& Data);
    void _EmitLost(const std::vector<ZentropTypes::NodeData>& Lost);

    mutable std::mutex m_Mutex;  // guards m_Nodes, m_Units, m_LocalUnit and m_LocalNodeAddress
    std::map<std::string, Node_T> m_Nodes;
    std::map<std::string, Unit_T> m_Units;  // by identity
    std::string m_LocalUnit;                // the own unit's identity
    CDebugFailureSpell m_StaleSpell;
};

#endif
