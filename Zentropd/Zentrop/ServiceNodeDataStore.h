#ifndef SERVICE_NODE_DATA_STORE_H
#define SERVICE_NODE_DATA_STORE_H

// CServiceNodeDataStore: the table of known nodes, keyed by address. Node
// data arrives on the local receiver's task, everything else on the main
// thread, so the table is guarded by one mutex; signals are emitted after
// the mutex is released, so a slot may call back into the table.

#include "ZentropTypes.h"

#include <QObject>

#include <map>
#include <mutex>
#include <string>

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
    void OnNodeDataReceived(ZentropTypes::NodeData Data);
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

    std::string _LocalAddress() const;

    mutable std::mutex m_Mutex;  // guards m_Nodes and m_LocalNodeAddress reads
    std::map<std::string, Node_T> m_Nodes;
};

#endif
