#include "ServiceNodeDataStore.h"

#include "ELADebug.h"

#include <utility>
#include <vector>

using ZentropTypes::NodeData;

CServiceNodeDataStore::CServiceNodeDataStore(QObject* parent) : QObject(parent)
{
    ZentropTypes::RegisterMetaTypes();
}

std::string CServiceNodeDataStore::_LocalAddress() const
{
    return m_LocalNodeAddress;
}

bool CServiceNodeDataStore::GetNodeData(const std::string& Address, NodeData& Data) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Nodes.find(Address);
    if (found == m_Nodes.end())
    {
        return false;
    }
    Data = found->second.m_Data;
    return true;
}

unsigned CServiceNodeDataStore::GetNumberOfNodes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<unsigned>(m_Nodes.size());
}

void CServiceNodeDataStore::EmitAll()
{
    std::vector<std::pair<std::string, ZentropTypes::NodeCategory_t>> nodes;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& node : m_Nodes)
        {
            nodes.emplace_back(node.first, node.second.m_Data.NodeCategory);
        }
    }
    for (const auto& node : nodes)
    {
        emit NodeChanged(node.first, node.second);
    }
}

void CServiceNodeDataStore::CheckForTimeouts(int Ticks)
{
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string local = _LocalAddress();
        for (auto node = m_Nodes.begin(); node != m_Nodes.end();)
        {
            if (node->first != local && ++node->second.m_SilentTicks >= Ticks)
            {
                lost.push_back(node->second.m_Data);
                node = m_Nodes.erase(node);
            }
            else
            {
                ++node;
            }
        }
    }
    for (const NodeData& data : lost)
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CheckForTimeouts", "Node timed out:%s", data.IpAddress.c_str());
        emit NodeLost(data.IpAddress, data.NodeCategory, data.BrokerURL);
    }
}

void CServiceNodeDataStore::OnNodeDataReceived(NodeData Data)
{
    if (Data.IpAddress.empty())
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "OnNodeDataReceived", "Node data without address dropped");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Node_T& node = m_Nodes[Data.IpAddress];
        node.m_Data = Data;
        node.m_SilentTicks = 0;
    }
    emit NodeChanged(Data.IpAddress, Data.NodeCategory);
}

void CServiceNodeDataStore::OnNodeLost(ZentropTypes::NodeAddress_t NodeAddress)
{
    NodeData data;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Nodes.find(NodeAddress);
        // Another unit's view never removes this unit's own node.
        if (found == m_Nodes.end() || NodeAddress == _LocalAddress())
        {
            return;
        }
        data = found->second.m_Data;
        m_Nodes.erase(found);
    }
    emit NodeLost(data.IpAddress, data.NodeCategory, data.BrokerURL);
}

void CServiceNodeDataStore::OnDataMasterMessageReceived(ZentropTypes::SystemFunction_t SystemFunction,
                                                        ZentropTypes::NodeAddress_t Address)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto master = m_Nodes.find(Address);
        if (master == m_Nodes.end())
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnDataMasterMessageReceived",
                       "Data master %u for unknown node %s ignored", static_cast<unsigned>(SystemFunction),
                       Address.c_str());
            return;
        }
        // One master per function: the others give it up.
        for (auto& node : m_Nodes)
        {
            if (&node != &*master)
            {
                node.second.m_Data.DataMasterFunctions.erase(SystemFunction);
            }
        }
        changed = master->second.m_Data.DataMasterFunctions.insert(SystemFunction).second;
    }
    if (changed)
    {
        emit DataMasterChanged(SystemFunction, Address);
    }
}
