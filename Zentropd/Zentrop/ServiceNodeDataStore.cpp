#include "ServiceNodeDataStore.h"

#include "ELADebug.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

using ZentropTypes::NodeData;

namespace
{

const char* const c_OlderThanTaken = "older than the data taken before (it was held back on the way)";
const char* const c_FormerBoot = "from a boot of the node before its latest";
const char* const c_OwnNode = "it names this unit or its address, whose node only this unit enters";
const char* const c_AheadOfItsBoot = "stamped further ahead of the data taken before than time has passed";
// Identities shared by units at once said once a spell each, at most.
const size_t c_MaxSharedSaid = 256;
const char* const c_TableKey = "the node table";
// The keep time until the owner passes its own: 5 units.
const int c_DefaultKeepUnits = 5;

// The key a unit is known by: its identity, or where it has none its
// address, which is then all there is to know it by.
std::string UnitKey(const NodeData& Data)
{
    const std::string identity = ZentropTypes::UnitIdentity(Data);
    return identity.empty() ? "@" + Data.IpAddress : identity;
}

// The key of a run: one boot of one unit.
std::string RunKey(const NodeData& Data)
{
    const std::string run = ZentropTypes::RunIdentity(Data);
    return run.empty() ? UnitKey(Data) + "/" + Data.BootId : run;
}

bool KnownByAddress(const std::string& Key)
{
    return !Key.empty() && Key[0] == '@';
}

}

CServiceNodeDataStore::CServiceNodeDataStore(QObject* parent)
    : QObject(parent), m_Tick(0), m_KeepTicks(c_DefaultKeepUnits * c_TicksPerUnit), m_Copies(0),
      m_StaleSpell(__FILE__, __LINE__, "OnNodeDataReceived", "Taking node data from"),
      m_BoundSpell(__FILE__, __LINE__, "OnNodeDataReceived", "Keeping nodes in"), m_bTimingOut(false)
{
    ZentropTypes::RegisterMetaTypes();
}

std::string CServiceNodeDataStore::_Order(const std::string& Run, const NodeData& Data)
{
    auto found = m_Runs.find(Run);
    if (found == m_Runs.end())
    {
        if (m_Runs.size() >= c_MaxRuns)
        {
            // Forget the runs heard longest ago of those no longer in the
            // table (there are always some, the table holding fewer nodes),
            // a quarter of the bound at once, so that a flood of new runs
            // costs one look over them every so many.
            std::vector<std::pair<uint64_t, std::string>> idle;
            for (const auto& old : m_Runs)
            {
                const auto node = m_Nodes.find(old.second.m_Address);
                if (node == m_Nodes.end() || node->second.m_Run != old.first)
                {
                    idle.emplace_back(old.second.m_Heard, old.first);
                }
            }
            const size_t forget = std::min(idle.size(), c_MaxRuns / 4);
            std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(forget), idle.end());
            for (size_t i = 0; i < forget; ++i)
            {
                m_Runs.erase(idle[i].second);
            }
        }
        found = m_Runs.emplace(Run, Run_T()).first;
    }
    Run_T& known = found->second;
    if (Data.Stamp == 0)
    {
        return std::string();
    }
    // A boot's clock runs no faster than this table's: a copy stamped
    // further ahead of the newest taken than the time since, and a keep
    // time more, is not believed (it would make the unit's own copies old).
    // The time since is the more of the table's ticks and its clock, which
    // go on while ticks are held up.
    const auto now = std::chrono::steady_clock::now();
    const uint64_t clockMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - known.m_TakenAt).count());
    const uint64_t passedMs =
        std::max(static_cast<uint64_t>(m_Tick - known.m_TakenTick + 1) * static_cast<uint64_t>(c_TickMs), clockMs) +
        static_cast<uint64_t>(m_KeepTicks) * static_cast<uint64_t>(c_TickMs);
    const char* refused = nullptr;
    if (known.m_bReplaced)
    {
        refused = c_FormerBoot;
    }
    else if (known.m_Stamp != 0 && Data.Stamp <= known.m_Stamp)
    {
        refused = c_OlderThanTaken;
    }
    else if (known.m_Stamp != 0 && Data.Stamp - known.m_Stamp > passedMs)
    {
        refused = c_AheadOfItsBoot;
    }
    if (refused != nullptr)
    {
        // A spell of refusals ends when none has come for the keep time:
        // copies held back on the way come in one burst, never spread over
        // that long.
        if (known.m_RefusedFrom < 0 || m_Tick - known.m_RefusedLast >= m_KeepTicks)
        {
            known.m_RefusedFrom = m_Tick;
        }
        known.m_RefusedLast = m_Tick;
        if (m_Tick - known.m_RefusedFrom < m_KeepTicks - 1)
        {
            return refused;
        }
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "OnNodeDataReceived",
                   "Node data from %s refused for %lld ticks (%s): taken as the node's newest",
                   Data.IpAddress.c_str(), static_cast<long long>(m_Tick - known.m_RefusedFrom), refused);
    }
    known.m_Stamp = Data.Stamp;
    known.m_TakenTick = m_Tick;
    known.m_TakenAt = now;
    known.m_bReplaced = false;
    known.m_RefusedFrom = -1;
    known.m_RefusedLast = -1;
    return std::string();
}

void CServiceNodeDataStore::_Drop(std::map<std::string, Node_T>::iterator Node, std::vector<NodeData>& Lost,
                                  bool Moving)
{
    Lost.push_back(Node->second.m_Data);
    m_ByHeard.erase(Node->second.m_Heard);
    const auto run = m_Runs.find(Node->second.m_Run);
    if (!Moving && run != m_Runs.end())
    {
        run->second.m_SinceTick = -1;
    }
    const std::string unit = Node->second.m_Unit;
    m_Nodes.erase(Node);
    // The spell of an identity shared ends once one unit is left with it.
    const auto said = m_SharedSaid.find(unit);
    if (said != m_SharedSaid.end() &&
        std::count_if(m_Nodes.begin(), m_Nodes.end(),
                      [&unit](const std::pair<const std::string, Node_T>& Other) { return Other.second.m_Unit == unit; }) < 2)
    {
        m_SharedSaid.erase(said);
    }
}

void CServiceNodeDataStore::_Place(const std::string& Run, const NodeData& Data, std::vector<NodeData>& Lost)
{
    // Another unit's node at the address: that unit has left it. Another
    // boot's of this unit: the unit has booted again there, and the node
    // goes on (its copies of the boot before are old from now on).
    bool fresh = true;
    const auto here = m_Nodes.find(Data.IpAddress);
    if (here != m_Nodes.end())
    {
        const std::string former = here->second.m_Run;
        if (former == Run)
        {
            fresh = false;
        }
        else if (here->second.m_Unit != UnitKey(Data))
        {
            _Drop(here, Lost);
        }
        else
        {
            if (!KnownByAddress(here->second.m_Unit))
            {
                m_Runs[former].m_bReplaced = true;
            }
            m_Runs[former].m_SinceTick = -1;
        }
    }
    // The run's node at the address it left, unless another run has taken
    // that address since.
    Run_T& known = m_Runs[Run];
    if (!known.m_Address.empty() && known.m_Address != Data.IpAddress)
    {
        const auto there = m_Nodes.find(known.m_Address);
        if (there != m_Nodes.end() && there->second.m_Run == Run)
        {
            _Drop(there, Lost, true);
        }
    }
    if (m_Nodes.count(Data.IpAddress) == 0 && m_Nodes.size() >= c_MaxNodes)
    {
        _MakeRoom(Lost);
    }
    known.m_Address = Data.IpAddress;
    ++m_Copies;
    const auto now = std::chrono::steady_clock::now();
    if (known.m_SinceTick < 0)
    {
        known.m_SinceTick = m_Tick;
        known.m_SinceAt = now;
    }
    known.m_Heard = m_Copies;
    const auto existing = m_Nodes.find(Data.IpAddress);
    if (existing != m_Nodes.end())
    {
        m_ByHeard.erase(existing->second.m_Heard);
    }
    m_ByHeard[m_Copies] = Data.IpAddress;
    Node_T& node = m_Nodes[Data.IpAddress];
    node.m_Data = Data;
    node.m_Run = Run;
    node.m_Unit = UnitKey(Data);
    node.m_SilentTicks = 0;
    node.m_Heard = m_Copies;
    node.m_HeardTick = m_Tick;
    node.m_HeardAt = now;
    if (fresh)
    {
        node.m_Entered = m_Copies;
    }
    _NoteSharedIdentity(Data.IpAddress, node);
}

bool CServiceNodeDataStore::_IsEstablished(const Node_T& Node) const
{
    const auto run = m_Runs.find(Node.m_Run);
    return run != m_Runs.end() && run->second.m_SinceTick >= 0 &&
           (Node.m_HeardTick > run->second.m_SinceTick ||
            Node.m_HeardAt - run->second.m_SinceAt >= std::chrono::milliseconds(c_TickMs));
}

void CServiceNodeDataStore::_MakeRoom(std::vector<NodeData>& Lost)
{
    // A node not established, heard longest ago; an established one only
    // when there is none. Never the own node. The nodes are looked at from
    // the one heard longest ago: those a flood brings come first.
    auto victim = m_Nodes.end();
    bool victimEstablished = true;
    for (const auto& heard : m_ByHeard)
    {
        const auto node = m_Nodes.find(heard.second);
        if (node == m_Nodes.end() || node->first == m_LocalNodeAddress)
        {
            continue;
        }
        const bool established = _IsEstablished(node->second);
        if (victim == m_Nodes.end() || (!established && victimEstablished))
        {
            victim = node;
            victimEstablished = established;
        }
        if (!established)
        {
            break;
        }
    }
    if (victim == m_Nodes.end())
    {
        return;
    }
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "OnNodeDataReceived", "Node %s gives its place in the table (%s)",
               victim->first.c_str(), victimEstablished ? "established" : "not established");
    m_BoundSpell.Note(c_TableKey, "full: a node gives its place to a new one, one not established first, "
                                  "heard longest ago");
    _Forget(victim->second);
    _Drop(victim, Lost);
}

bool CServiceNodeDataStore::IsEstablished(const std::string& Address) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Nodes.find(Address);
    return found != m_Nodes.end() && _IsEstablished(found->second);
}

uint64_t CServiceNodeDataStore::LastCopy(const std::string& Address) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Nodes.find(Address);
    return found != m_Nodes.end() ? found->second.m_Heard : 0;
}

bool CServiceNodeDataStore::HoldsRun(const std::string& Address, const std::string& Run) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Nodes.find(Address);
    return found != m_Nodes.end() && found->second.m_Run == Run;
}

void CServiceNodeDataStore::_NoteSharedIdentity(const std::string& Address, const Node_T& Node)
{
    const std::string& unit = Node.m_Unit;
    if (KnownByAddress(unit))
    {
        return;
    }
    for (const auto& other : m_Nodes)
    {
        const Node_T& that = other.second;
        if (other.first == Address || that.m_Run == Node.m_Run || that.m_Unit != unit ||
            (that.m_Entered < Node.m_Entered && other.first != m_LocalNodeAddress))
        {
            continue;
        }
        // Said once a spell of the identity, however many units share it;
        // a table of that many shared identities says no more.
        if (m_SharedSaid.size() < c_MaxSharedSaid && m_SharedSaid.insert(unit).second)
        {
            ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "OnNodeDataReceived",
                       "Two units with the MAC address %s: at %s and at %s", Node.m_Data.MacAddress.c_str(),
                       other.first.c_str(), Address.c_str());
        }
        return;
    }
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
        ++m_Tick;
        m_KeepTicks = Units * c_TicksPerUnit;
        for (auto node = m_Nodes.begin(); node != m_Nodes.end();)
        {
            auto next = std::next(node);
            if (node->first != m_LocalNodeAddress && ++node->second.m_SilentTicks >= m_KeepTicks)
            {
                _Forget(node->second);
                _Drop(node, lost);
            }
            node = next;
        }
        if (m_Nodes.size() < c_MaxNodes)
        {
            m_BoundSpell.Note(c_TableKey, std::string());
        }
    }
    for (const NodeData& data : lost)
    {
        ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CheckForTimeouts", "Node timed out:%s", data.IpAddress.c_str());
    }
    m_bTimingOut = true;
    _EmitLost(lost);
    m_bTimingOut = false;
}

void CServiceNodeDataStore::_Forget(const Node_T& Node)
{
    // A unit that does not say its boot may boot again while it is away,
    // and its clock then starts again: its next copy is taken as it comes.
    const auto run = m_Runs.find(Node.m_Run);
    if (run != m_Runs.end() && Node.m_Data.BootId.empty())
    {
        run->second.m_Stamp = 0;
    }
}

void CServiceNodeDataStore::EnterLocalNode(NodeData Data)
{
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string run = RunKey(Data);
        // The own node at the address the unit had before.
        const auto former = m_Nodes.find(m_LocalNodeAddress);
        if (former != m_Nodes.end() && m_LocalNodeAddress != Data.IpAddress)
        {
            _Drop(former, lost);
        }
        m_LocalRun = run;
        m_LocalNodeAddress = Data.IpAddress;
        // Never refused: what it makes now is the unit's newest.
        _Order(run, Data);
        Run_T& known = m_Runs[run];
        known.m_Stamp = std::max(known.m_Stamp, Data.Stamp);
        known.m_TakenTick = m_Tick;
        known.m_TakenAt = std::chrono::steady_clock::now();
        known.m_bReplaced = false;
        _Place(run, Data, lost);
    }
    _EmitLost(lost);
    emit NodeChanged(Data.IpAddress, Data.NodeCategory);
}

bool CServiceNodeDataStore::OnNodeDataReceived(NodeData Data)
{
    // The message handler refuses such copies (and says so); nothing out
    // of form enters the table, whoever hands it over.
    const char* fault = ZentropTypes::FormFault(Data);
    if (fault != nullptr)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnNodeDataReceived", "Node data dropped: %s out of form", fault);
        return false;
    }
    std::string refused;
    std::vector<NodeData> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string run = RunKey(Data);
        if (!m_LocalNodeAddress.empty() && (Data.IpAddress == m_LocalNodeAddress || run == m_LocalRun))
        {
            refused = c_OwnNode;
        }
        else
        {
            refused = _Order(run, Data);
        }
        if (refused.empty())
        {
            _Place(run, Data, lost);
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
        _Forget(found->second);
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
        // What a node is master of is bounded as its own copies are.
        if (master->second.m_Data.DataMasterFunctions.count(SystemFunction) == 0 &&
            master->second.m_Data.DataMasterFunctions.size() >= ZentropTypes::c_MaxFunctions)
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnDataMasterMessageReceived",
                       "Data master %u for %s refused: it is master of %zu functions",
                       static_cast<unsigned>(SystemFunction), Address.c_str(), ZentropTypes::c_MaxFunctions);
            m_BoundSpell.Note(Address, "data master messages refused: the node is master of as many functions "
                                       "as a node's data may name");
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
