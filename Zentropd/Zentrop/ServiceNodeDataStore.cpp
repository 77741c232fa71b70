#include "ServiceNodeDataStore.h"

#include "ELADebug.h"

#include <algorithm>
#include <utility>
#include <vector>

using ZentropTypes::NodeData;

namespace
{

const char* const c_OlderThanTaken = "older than the data taken before (it was held back on the way)";
const char* const c_FormerBoot = "from a boot of the node before its latest";
const char* const c_OwnNode = "it names this unit or its address, whose node only this unit enters";
// Units on one network are few; the order of this many units is kept.
const size_t c_MaxUnits = 256;
const size_t c_MaxFormerBoots = 4;

// The key a unit's order is kept under: its identity, or where it has none
// its address, which is then all there is to know it by.
std::string UnitKey(const NodeData& Data)
{
    const std::string identity = ZentropTypes::UnitIdentity(Data);
    return identity.empty() ? "@" + Data.IpAddress : identity;
}

bool KnownByAddress(const std::string& Key)
{
    return !Key.empty() && Key[0] == '@';
}

}

CServiceNodeDataStore::CServiceNodeDataStore(QObject* parent)
    : QObject(parent), m_StaleSpell(__FILE__, __LINE__, "OnNodeDataReceived", "Taking node data from")
{
    ZentropTypes::RegisterMetaTypes();
}

std::string CServiceNodeDataStore::_Order(const std::string& Unit, const NodeData& Data)
{
    auto found = m_Units.find(Unit);
    if (found == m_Units.end())
    {
        if (m_Units.size() >= c_MaxUnits)
        {
            // Forget a unit no longer in the table.
            for (auto old = m_Units.begin(); old != m_Units.end(); ++old)
            {
                const auto node = m_Nodes.find(old->second.m_Address);
                if (node == m_Nodes.end() || UnitKey(node->second.m_Data) != old->first)
                {
                    m_Units.erase(old);
                    break;
                }
            }
        }
        found = m_Units.emplace(Unit, Unit_T{std::string(), 0, {}, std::string()}).first;
    }
    Unit_T& known = found->second;
    if (Data.Stamp == 0)
    {
        return std::string();
    }
    if (known.m_Stamp != 0 && Data.BootId == known.m_BootId)
    {
        if (Data.Stamp <= known.m_Stamp)
        {
            return c_OlderThanTaken;
        }
        known.m_Stamp = Data.Stamp;
        return std::string();
    }
    if (std::find(known.m_FormerBoots.begin(), known.m_FormerBoots.end(), Data.BootId) != known.m_FormerBoots.end())
    {
        return c_FormerBoot;
    }
    // The unit has booted again since (or nothing of it is known). Where
    // only its address tells who it is, another unit may have taken that
    // address: its boots say nothing of the unit's own.
    if (known.m_Stamp != 0 && !known.m_BootId.empty() && !KnownByAddress(Unit))
    {
        known.m_FormerBoots.push_back(known.m_BootId);
        if (known.m_FormerBoots.size() > c_MaxFormerBoots)
        {
            known.m_FormerBoots.erase(known.m_FormerBoots.begin());
        }
    }
    known.m_BootId = Data.BootId;
    known.m_Stamp = Data.Stamp;
    return std::string();
}

void CServiceNodeDataStore::_Drop(std::map<std::string, Node_T>::iterator Node, std::vector<NodeData>& Lost)
{
    Lost.push_back(Node->second.m_Data);
    m_Nodes.erase(Node);
}

void CServiceNodeDataStore::_Place(const std::string& Unit, const NodeData& Data, std::vector<NodeData>& Lost)
{
    // Another unit's node at the address: that unit has left it.
    const auto here = m_Nodes.find(Data.IpAddress);
    if (here != m_Nodes.end() && UnitKey(here->second.m_Data) != Unit)
    {
        _Drop(here, Lost);
    }
    // The unit's node at the address it left, unless another unit has
    // taken that address since.
    Unit_T& known = m_Units[Unit];
    if (!known.m_Address.empty() && known.m_Address != Data.IpAddress)
    {
        const auto there = m_Nodes.find(known.m_Address);
        if (there != m_Nodes.end() && UnitKey(there->second.m_Data) == Unit)
        {
            _Drop(there, Lost);
        }
    }
    known.m_Address = Data.IpAddress;
    Node_T& node = m_Nodes[Data.IpAddress];
    node.m_Data = Data;
    node.m_SilentTicks = 0;
}

void CServiceNodeDataStore::_EmitLost(const std::vector<NodeData>& Lost)
{
    for (const NodeData& data : Lost)
    {
        emit NodeLost(data.IpAddress, data.NodeCategory, data.BrokerURL);
    }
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

void CServiceNodeDataStore::CheckForTimeouts(int Units)
{
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto node = m_Nodes.begin(); node != m_Nodes.end();)
        {
            auto next = std::next(node);
            if (node->first != m_LocalNodeAddress && ++node->second.m_SilentTicks >= Units * c_TicksPerUnit)
            {
                _Forget(node->second.m_Data);
                _Drop(node, lost);
            }
            node = next;
        }
    }
    for (const NodeData& data : lost)
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CheckForTimeouts", "Node timed out:%s", data.IpAddress.c_str());
    }
    _EmitLost(lost);
}

void CServiceNodeDataStore::_Forget(const NodeData& Data)
{
    // A unit that does not say its boot may boot again while it is away,
    // and its clock then starts again: its next copy is taken as it comes.
    const auto unit = m_Units.find(UnitKey(Data));
    if (unit != m_Units.end() && unit->second.m_BootId.empty())
    {
        unit->second.m_Stamp = 0;
    }
}

void CServiceNodeDataStore::EnterLocalNode(NodeData Data)
{
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string unit = UnitKey(Data);
        // The own node at the address the unit had before.
        const auto former = m_Nodes.find(m_LocalNodeAddress);
        if (former != m_Nodes.end() && m_LocalNodeAddress != Data.IpAddress)
        {
            _Drop(former, lost);
        }
        m_LocalUnit = unit;
        m_LocalNodeAddress = Data.IpAddress;
        // Never refused: what it makes now is the unit's newest.
        _Order(unit, Data);
        Unit_T& known = m_Units[unit];
        known.m_BootId = Data.BootId;
        known.m_Stamp = std::max(known.m_Stamp, Data.Stamp);
        _Place(unit, Data, lost);
    }
    _EmitLost(lost);
    emit NodeChanged(Data.IpAddress, Data.NodeCategory);
}

bool CServiceNodeDataStore::OnNodeDataReceived(NodeData Data)
{
    if (Data.IpAddress.empty())
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "OnNodeDataReceived", "Node data without address dropped");
        return false;
    }
    std::string refused;
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string unit = UnitKey(Data);
        if (!m_LocalNodeAddress.empty() && (Data.IpAddress == m_LocalNodeAddress || unit == m_LocalUnit))
        {
            refused = c_OwnNode;
        }
        else
        {
            refused = _Order(unit, Data);
        }
        if (refused.empty())
        {
            _Place(unit, Data, lost);
        }
    }
    m_StaleSpell.Note(Data.IpAddress, refused);
    if (!refused.empty())
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnNodeDataReceived", "Node data of %s dropped: %s (stamp %llu)",
                   Data.IpAddress.c_str(), refused.c_str(), static_cast<unsigned long long>(Data.Stamp));
        return false;
    }
    _EmitLost(lost);
    emit NodeChanged(Data.IpAddress, Data.NodeCategory);
    return true;
}

void CServiceNodeDataStore::OnNodeLost(ZentropTypes::NodeAddress_t NodeAddress)
{
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Nodes.find(NodeAddress);
        // Another unit's view never removes this unit's own node.
        if (found == m_Nodes.end() || NodeAddress == m_LocalNodeAddress)
        {
            return;
        }
        _Forget(found->second.m_Data);
        _Drop(found, lost);
    }
    _EmitLost(lost);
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
