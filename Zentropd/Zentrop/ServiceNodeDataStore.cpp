#include "ServiceNodeDataStore.h"

#include "ELADebug.h"

#include <utility>
#include <vector>

using ZentropTypes::NodeData;

namespace
{

const char* const c_OlderThanTaken = "older than the data taken before (it was held back on the way)";
const char* const c_FormerBoot = "from a boot of the node before its latest";
// Nodes on one network are few; the stamps of this many addresses are kept.
const size_t c_MaxTakenAddresses = 256;
const size_t c_MaxFormerBoots = 4;

}

CServiceNodeDataStore::CServiceNodeDataStore(QObject* parent)
    : QObject(parent), m_StaleSpell(__FILE__, __LINE__, "OnNodeDataReceived", "Taking node data from")
{
    ZentropTypes::RegisterMetaTypes();
}

std::string CServiceNodeDataStore::_Take(const NodeData& Data)
{
    if (Data.Stamp == 0)
    {
        return std::string();
    }
    auto taken = m_Taken.find(Data.IpAddress);
    if (taken == m_Taken.end())
    {
        if (m_Taken.size() >= c_MaxTakenAddresses)
        {
            // Forget a node no longer in the table.
            for (auto old = m_Taken.begin(); old != m_Taken.end(); ++old)
            {
                if (m_Nodes.count(old->first) == 0)
                {
                    m_Taken.erase(old);
                    break;
                }
            }
        }
        m_Taken[Data.IpAddress] = Taken_T{Data.BootId, Data.Stamp, {}};
        return std::string();
    }
    Taken_T& known = taken->second;
    if (Data.BootId == known.m_BootId)
    {
        if (Data.Stamp <= known.m_Stamp)
        {
            return c_OlderThanTaken;
        }
        known.m_Stamp = Data.Stamp;
        return std::string();
    }
    for (const std::string& former : known.m_FormerBoots)
    {
        if (former == Data.BootId)
        {
            return c_FormerBoot;
        }
    }
    // The node has booted again since.
    known.m_FormerBoots.push_back(known.m_BootId);
    if (known.m_FormerBoots.size() > c_MaxFormerBoots)
    {
        known.m_FormerBoots.erase(known.m_FormerBoots.begin());
    }
    known.m_BootId = Data.BootId;
    known.m_Stamp = Data.Stamp;
    return std::string();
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

bool CServiceNodeDataStore::OnNodeDataReceived(NodeData Data)
{
    if (Data.IpAddress.empty())
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "OnNodeDataReceived", "Node data without address dropped");
        return false;
    }
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        refused = _Take(Data);
        if (refused.empty())
        {
            Node_T& node = m_Nodes[Data.IpAddress];
            node.m_Data = Data;
            node.m_SilentTicks = 0;
        }
    }
    m_StaleSpell.Note(Data.IpAddress, refused);
    if (!refused.empty())
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnNodeDataReceived", "Node data of %s dropped: %s (stamp %llu)",
                   Data.IpAddress.c_str(), refused.c_str(), static_cast<unsigned long long>(Data.Stamp));
        return false;
    }
    emit NodeChanged(Data.IpAddress, Data.NodeCategory);
    return true;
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
