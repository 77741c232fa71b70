#ifndef SERVICE_NODE_DATA_STORE_H
#define SERVICE_NODE_DATA_STORE_H

// CServiceNodeDataStore: the table of known nodes, keyed by address. Node
// data arrives on the local receiver's task, everything else on the main
// thread, so the table is guarded by one mutex; signals are emitted after
// the mutex is released, so a slot may call back into the table.
//
// A node's data that is older than what the table has taken from that node
// (by its stamp: a copy held back on the way, delivered after a newer one)
// never replaces it, even once the node has been lost and is back: it is
// dropped, and that is said once a spell at warning level.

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
    explicit CServiceNodeDataStore(QObject* parent = nullptr);

    bool GetNodeData(const std::string& Address, ZentropTypes::NodeData& Data) const;
    void EmitAll();
    // One tick (the daemon calls it every 2 s): nodes that have missed
    // Ticks ticks in a row are dropped, the local node never.
    void CheckForTimeouts(int Ticks);
    unsigned GetNumberOfNodes() const;

    // The local node's address; set by the owner after entering its node.
    std::string m_LocalNodeAddress;

public slots:
    // Enters or updates the node; false (and no signal) when Data is older
    // than what was taken from that node before.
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
    // The newest stamp taken from a node's address, kept when the node is
    // lost; and the boots of that node seen before, whose copies are old.
    struct Taken_T
    {
        std::string m_BootId;
        uint64_t m_Stamp;
        std::vector<std::string> m_FormerBoots;
    };

    std::string _LocalAddress() const;
    // Under m_Mutex: empty when Data may be taken (and is noted as taken),
    // else why it may not.
    std::string _Take(const ZentropTypes::NodeData& Data);

    mutable std::mutex m_Mutex;  // guards m_Nodes, m_Taken and m_LocalNodeAddress reads
    std::map<std::string, Node_T> m_Nodes;
    std::map<std::string, Taken_T> m_Taken;
    CDebugFailureSpell m_StaleSpell;
};

#endif
