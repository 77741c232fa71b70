#include "Zentropd.h"

#include "AvahiServiceFile.h"
#include "ELADebug.h"
#include "MessageHandlerUtils.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

using ZentropTypes::NodeData;

const std::string c_ControlAddress = "quarro.zentrop.control" + c_QueueAddressOptions;
const std::string c_StatusAddress = "quarro.zentrop.status" + c_TopicAddressOptions;

namespace
{

const unsigned short c_BrokerPort = 5672;
const int c_TimerIntervalMs = 2000;
const int c_NodeTimeoutTicks = 5;   // of the 2000-ms timer
const size_t c_BrokerUrlMax = 64;   // at most 63 characters and the NUL
// Units on one network are few, and boot seldom: twice the table's runs,
// so that some are always outside it.
const size_t c_MaxSeenRuns = 2 * CServiceNodeDataStore::c_MaxNodes;
const size_t c_MaxLostBrokers = 256;
const size_t c_MaxShown = 256;
// Nodes lost are nodes the table held: as many losses wait to be taken as
// the table holds nodes.
const size_t c_MaxUntakenLosses = CServiceNodeDataStore::c_MaxNodes;
// The whole table is emitted again at most this often: a sync request (or
// a peer found) costs a message a node, and anyone may send them.
const int64_t c_EmitAllSpacingMs = 100;
// What a broker is worth to the daemon, least first: its node is lost (or
// no node names it) and mDNS does not show it; its node is in the table but
// has not come over time, and mDNS does not show it; mDNS shows it, no node
// names it yet; its node is in the table and has come over time or mDNS
// shows it.
const unsigned c_WorthNobodys = 1;
const unsigned c_WorthNew = 2;
const unsigned c_WorthShown = 3;
const unsigned c_WorthLive = 4;

int64_t MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// A peer whose broker answered once is retried this long after it was lost
// (ticks of the timer: 5 minutes), which outlasts a cut of the network that
// mDNS does not report (its records live 2 minutes); then its session goes.
const int64_t c_AnsweredKeepTicks = 150;

const char* const c_MessageNames[] = {"NodeDataMessage", "NodeLostMessage", "DataMasterMessage",
                                      "SyncRequestMessage"};

std::string BrokerUrl(const std::string& Address, unsigned Port)
{
    char url[c_BrokerUrlMax];
    snprintf(url, sizeof(url), "%s:%u", Address.c_str(), Port);
    return url;
}

// The IPv4 address Interface has now; empty when it has none (between an
// address going and the next coming) or cannot be asked.
std::string InterfaceAddress(const std::string& Interface)
{
    if (Interface.empty() || Interface.size() >= IFNAMSIZ)
    {
        return std::string();
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        return std::string();
    }
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::memcpy(request.ifr_name, Interface.c_str(), Interface.size());
    std::string address;
    if (ioctl(sock, SIOCGIFADDR, &request) == 0 && request.ifr_addr.sa_family == AF_INET)
    {
        struct sockaddr_in in;
        std::memcpy(&in, &request.ifr_addr, sizeof(in));
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text)) != nullptr)
        {
            address = text;
        }
    }
    close(sock);
    return address;
}

}

CZentropd::CZentropd(QObject* parent)
    : QObject(parent), m_pLocalReceiver(CSingleton<CLocalQpidReceiver>::instance()),
      m_pReceiveGate(std::make_shared<ReceiveGate_T>()), m_Received(),
      m_LocalSender(c_DefaultBrokerURL), m_RemoteSender(), m_MessageHandler(), m_NodeDataStore(), m_AvahiPoller(),
      m_Timer(), m_LostBrokerURLs(), m_LossesTold(0),
      m_UntakenSpell(__FILE__, __LINE__, "_TellLoss", "Telling node losses on the status topic"),
      m_LocalIpAddress("INVALID"), m_bStartSyncPending(false),
      m_bServiceFileWritten(false),
      m_ServiceFileSpell(__FILE__, __LINE__, "_CreateAvahiServiceFile", "Writing the Avahi service file"),
      m_SeenCount(0),
      m_BrokerElsewhereSpell(__FILE__, __LINE__, "_OnNodeChanged", "Dialling the broker of the node at"),
      m_Ticks(0), m_Reports(0), m_LastEmitAllMs(0), m_bSyncRequested(false), m_bIntakePosted(false),
      m_IntakeSpell(__FILE__, __LINE__, "_OnIntake", "Taking from the control queue")
{
    m_pUnitInfo = CSingleton<CUnitInfo>::instance();
    m_LocalIpAddress = m_pUnitInfo->m_IpAddressText;
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "CZentropd", "Local IP Address:%s", m_LocalIpAddress.c_str());

    _CreateAvahiServiceFile();

    m_pLocalReceiver->AddAddress(c_ControlAddress);
    // Handled on the receive task, through the gate: what a message reaches
    // from here (the table, the intake) only hands over to the main thread
    // and never waits for it, so the destructor's wait at the gate ends.
    const std::shared_ptr<ReceiveGate_T> gate = m_pReceiveGate;
    CZentropMessageHandler* const handler = &m_MessageHandler;
    m_Received = connect(
        m_pLocalReceiver.get(), &CLocalQpidReceiver::MessageReceived, this,
        [gate, handler](std::string QueueName, const Messaging::Message& Message) {
            std::lock_guard<std::mutex> hold(gate->m_Lock);
            if (!gate->m_bClosed)
            {
                handler->OnMessageReceived(std::move(QueueName), Message);
            }
        },
        Qt::DirectConnection);

    for (const char* name : c_MessageNames)
    {
        m_LocalSender.AddAddressMapping(name, c_StatusAddress);
    }
    for (const char* name : c_MessageNames)
    {
        m_RemoteSender.AddAddressMapping(name, c_ControlAddress);
    }

    // Everything the control queue brings is handled on the receive task up
    // to the table (which is safe from both threads), and reaches the
    // daemon's slots through the intake: a queue of one event per signal
    // would grow with whatever is sent.
    connect(&m_MessageHandler, &CZentropMessageHandler::NodeDataReceived, &m_NodeDataStore,
            &CServiceNodeDataStore::OnNodeDataReceived, Qt::DirectConnection);
    connect(&m_MessageHandler, &CZentropMessageHandler::NodeLostMessageReceived, &m_NodeDataStore,
            &CServiceNodeDataStore::OnNodeLost, Qt::DirectConnection);
    connect(&m_MessageHandler, &CZentropMessageHandler::DataMasterMessageReceived, &m_NodeDataStore,
            &CServiceNodeDataStore::OnDataMasterMessageReceived, Qt::DirectConnection);
    connect(&m_MessageHandler, &CZentropMessageHandler::SyncRequestReceived, this, &CZentropd::_IntakeSync,
            Qt::DirectConnection);
    connect(&m_MessageHandler, &CZentropMessageHandler::LocalNodeSystemFunctionReceived, this,
            &CZentropd::_IntakeSystemFunction, Qt::DirectConnection);

    connect(&m_NodeDataStore, &CServiceNodeDataStore::NodeChanged, this, &CZentropd::_IntakeNodeChanged,
            Qt::DirectConnection);
    connect(&m_NodeDataStore, &CServiceNodeDataStore::NodeLost, this, &CZentropd::_IntakeNodeLost,
            Qt::DirectConnection);
    connect(&m_NodeDataStore, &CServiceNodeDataStore::DataMasterChanged, this, &CZentropd::_IntakeDataMaster,
            Qt::DirectConnection);

    m_RemoteSender.SetRanking([this](const std::string& Url) { return _BrokerWorth(Url); });
    m_EmitAllTimer.setSingleShot(true);
    connect(&m_EmitAllTimer, &QTimer::timeout, this, [this] {
        m_LastEmitAllMs = MonotonicMs();
        m_NodeDataStore.EmitAll();
    });

    _SetLocalNode();

    connect(&m_AvahiPoller, &CAvahiPoller::OwnNodeFound, this, &CZentropd::_OnOwnAnnouncementFound);
    connect(&m_AvahiPoller, &CAvahiPoller::NodeFound, this, &CZentropd::_OnAvahiNodeFound);
    connect(&m_Timer, &QTimer::timeout, this, &CZentropd::_OnTimeout);

    _OnSync();

    m_Timer.setSingleShot(false);
    m_Timer.setInterval(c_TimerIntervalMs);
    m_Timer.start();

    m_AvahiPoller.Start();
}

CZentropd::~CZentropd()
{
    // The receive task hands the daemon nothing more, and the message it
    // may be handling is done before any member goes.
    m_pReceiveGate->m_bClosed = true;
    {
        std::lock_guard<std::mutex> wait(m_pReceiveGate->m_Lock);
    }
    QObject::disconnect(m_Received);
    m_RemoteSender.SetRanking(nullptr);
    fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
}

ZentropTypes::NodeCategory_t CZentropd::NodeCategoryForPlatform(int Platform)
{
    switch (Platform)
    {
    case 2:
    case 3:
    case 7:
    case 8:
        return ZentropTypes::NODE_CATEGORY_DISPLAY;
    case 10:
        return ZentropTypes::NODE_CATEGORY_BLACK_BOX;
    default:
        return ZentropTypes::NODE_CATEGORY_OTHER;
    }
}

void CZentropd::_CreateAvahiServiceFile()
{
    // A file that cannot be written (a full disk, a file size limit) leaves
    // the unit announcing whatever file was there before: said, and tried
    // again at every tick until written.
    const std::string path = AvahiServiceFilePath();
    const int error = PublishAvahiServiceFile(path);
    m_ServiceFileSpell.Note(path, error != 0 ? ErrnoReason(error) : std::string());
    m_bServiceFileWritten = error == 0;
}

NodeData CZentropd::_LocalNodeData() const
{
    NodeData data;
    data.IpAddress = m_LocalIpAddress;
    data.BrokerURL = BrokerUrl(m_LocalIpAddress, c_BrokerPort);
    data.MacAddress = m_pUnitInfo->m_MacAddressText;
    data.ProductID = m_pUnitInfo->m_ProductId;
    data.ModelType = m_pUnitInfo->m_ModelName;
    data.NodeCategory = NodeCategoryForPlatform(m_pUnitInfo->m_Platform);
    data.SoftwareVersion = m_pUnitInfo->m_SoftwareVersionText;
    data.OsVersion = m_pUnitInfo->m_OsVersion;
    data.KernelVersion = m_pUnitInfo->m_KernelVersion;
    data.SerialNumber = m_pUnitInfo->GetFormattedSerialNumber();
    return data;
}

void CZentropd::_EnterOwnNode(NodeData Data)
{
    // A copy of it that comes back late (or through the own control queue)
    // is older than this one and replaces nothing.
    ZentropTypes::StampNow(Data);
    m_NodeDataStore.EnterLocalNode(Data);
}

void CZentropd::_SetLocalNode()
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_SetLocalNode", "Populating local node:%s", m_LocalIpAddress.c_str());
    const NodeData data = _LocalNodeData();

    const struct
    {
        const char* m_pFormat;
        std::string m_Value;
    } lines[] = {
        {"\t IpAddress:%s", data.IpAddress},
        {"\t BrokerURL:%s", data.BrokerURL},
        {"\t MacAddress:%s", data.MacAddress},
        {"\t ProductID:%s", data.ProductID},
        {"\t ModelType:%s", data.ModelType},
        {"\t NodeCategory:%s", ZentropTypes::GetNodeCategoryString(data.NodeCategory)},
        {"\t SoftwareVersion:%s", data.SoftwareVersion},
        {"\t OsVersion:%s", data.OsVersion},
        {"\t KernelVersion:%s", data.KernelVersion},
        {"\t SerialNumber:%s", data.SerialNumber},
    };
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_SetLocalNode", "Populating local data:");
    for (const auto& line : lines)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_SetLocalNode", line.m_pFormat, line.m_Value.c_str());
    }

    // The table takes the local node's address from it.
    _EnterOwnNode(data);
    // The sender never queues: without a connection the request is lost.
    m_bStartSyncPending = !m_MessageHandler.SendSyncRequest(m_LocalSender);
}

void CZentropd::_FollowOwnAddress()
{
    const std::string current = InterfaceAddress(m_pUnitInfo->m_InterfaceName);
    if (current.empty() || current == m_LocalIpAddress)
    {
        return;
    }
    ELADebugEx(ELA_NOTICE, __FILE__, __LINE__, "_FollowOwnAddress", "Own address changed from %s to %s",
               m_LocalIpAddress.c_str(), current.c_str());
    // What was entered since the start (system functions, data master
    // functions) moves with the node.
    NodeData data;
    if (!m_NodeDataStore.GetNodeData(m_LocalIpAddress, data))
    {
        data = _LocalNodeData();
    }
    m_LocalIpAddress = current;
    data.IpAddress = current;
    data.BrokerURL = BrokerUrl(current, c_BrokerPort);
    // The connections to the peers' brokers were made from the address
    // left: dead, though nothing says so until their idle time-out, and a
    // send failing then would hold each new open back. The peers follow
    // this unit once its node data reaches them from here, and only then
    // send theirs to it: renewed at once, so that they do well within the
    // time they are kept without news.
    m_RemoteSender.RenewConnections();
    // The table drops the own node at the former address (the unit's
    // programs hear it lost there) and the node of any unit that held the
    // new one before.
    _EnterOwnNode(data);
    // A unit that held this address before had its broker here: that is
    // the own broker now, never a remote one.
    m_RemoteSender.ReleaseBroker(data.BrokerURL);
}

bool CZentropd::_Dialable(const std::string& NodeAddress, const NodeData& Data)
{
    // A node's broker is where the node is: a copy naming a broker at any
    // other address would have this unit dial wherever it says.
    const std::string host = NodeAddress + ":";
    const bool here = Data.BrokerURL.size() > host.size() && Data.BrokerURL.compare(0, host.size(), host) == 0;
    m_BrokerElsewhereSpell.Note(NodeAddress, here ? std::string() : "it names its broker at " + Data.BrokerURL +
                                                                        ", which is not dialled");
    return here;
}

void CZentropd::_FollowMovedNode(const std::string& NodeAddress, const NodeData& Data)
{
    // One boot of a unit (a run) has one node: units may share a MAC
    // address, and a unit that boots again may come back elsewhere while
    // its former node waits out its time.
    const std::string run = ZentropTypes::RunIdentity(Data);
    if (run.empty())
    {
        return;
    }
    const auto known = m_SeenRuns.find(run);
    const Seen_T former = known != m_SeenRuns.end() ? known->second : Seen_T();
    _NoteSeen(run, NodeAddress, Data);
    if (former.m_Address.empty() || former.m_Address == NodeAddress)
    {
        return;
    }
    ELADebugEx(ELA_NOTICE, __FILE__, __LINE__, "_OnNodeChanged", "Node %s (%s) moved to %s", former.m_Address.c_str(),
               Data.MacAddress.c_str(), NodeAddress.c_str());
    // The table has dropped the run's node at the former address already.
    // No broker of the unit is announced there any more: the connection
    // does not stay, unless another unit (or this unit itself) has taken
    // that address since; and the unit is reached at its new one, which
    // mDNS may not report while its caches hold the old.
    NodeData there;
    const bool taken =
        m_NodeDataStore.GetNodeData(former.m_Address, there) && ZentropTypes::RunIdentity(there) != run;
    if (former.m_BrokerURL != Data.BrokerURL && !taken)
    {
        m_RemoteSender.ReleaseBroker(former.m_BrokerURL);
    }
    if (!_Dialable(NodeAddress, Data))
    {
        return;
    }
    if (_Dial(Data.BrokerURL))
    {
        _RequestEmitAll();
    }
    else if (!m_RemoteSender.IsBrokerInList(Data.BrokerURL))
    {
        // No room for it now: its next copies dial it again.
        _NoteLost(Data.BrokerURL, true, true);
    }
}

void CZentropd::_NoteSeen(const std::string& Run, const std::string& Address, const NodeData& Data)
{
    auto known = m_SeenRuns.find(Run);
    if (known == m_SeenRuns.end() && m_SeenRuns.size() >= c_MaxSeenRuns)
    {
        // The run seen longest ago that has no node in the table gives way;
        // there is always one (this holds twice the table's nodes).
        auto gives = m_SeenOrder.begin();
        while (gives != m_SeenOrder.end() &&
               m_NodeDataStore.HoldsRun(m_SeenRuns.at(gives->second).m_Address, gives->second))
        {
            ++gives;
        }
        if (gives == m_SeenOrder.end())
        {
            gives = m_SeenOrder.begin();
        }
        m_SeenRuns.erase(gives->second);
        m_SeenOrder.erase(gives);
    }
    if (known != m_SeenRuns.end())
    {
        m_SeenOrder.erase(known->second.m_Seen);
    }
    ++m_SeenCount;
    m_SeenRuns[Run] = Seen_T{Address, Data.BrokerURL, ZentropTypes::UnitIdentity(Data), m_SeenCount};
    m_SeenOrder[m_SeenCount] = Run;
}

bool CZentropd::_Dial(const std::string& Url)
{
    std::string gaveWay;
    const bool added = m_RemoteSender.AddBroker(Url, gaveWay);
    if (!gaveWay.empty())
    {
        _NoteLost(gaveWay, true, false);
    }
    return added;
}

unsigned CZentropd::_BrokerWorth(const std::string& Url) const
{
    const std::string address = Url.substr(0, Url.rfind(':'));
    const bool shown = m_Shown.count(address) != 0;
    NodeData data;
    if (m_NodeDataStore.GetNodeData(address, data) && data.BrokerURL == Url)
    {
        return shown || m_NodeDataStore.IsEstablished(address) ? c_WorthLive : c_WorthNew;
    }
    return shown ? c_WorthShown : c_WorthNobodys;
}

void CZentropd::_NoteLost(const std::string& Url, bool Forgotten, bool CameOverTime)
{
    if (m_LostBrokerURLs.count(Url) == 0 && m_LostBrokerURLs.size() >= c_MaxLostBrokers)
    {
        // A URL the sender holds no more, lost longest ago, gives way: only
        // a string goes. The sender holds far fewer brokers than this keeps,
        // so there always is one (else the one lost longest ago goes, its
        // broker left to the sender's bound); a broker in use is never
        // forgotten here.
        auto gives = m_LostBrokerURLs.end();
        auto oldest = m_LostBrokerURLs.begin();
        for (auto lost = m_LostBrokerURLs.begin(); lost != m_LostBrokerURLs.end(); ++lost)
        {
            oldest = lost->second.m_Tick < oldest->second.m_Tick ? lost : oldest;
            if (!m_RemoteSender.IsBrokerInList(lost->first) &&
                (gives == m_LostBrokerURLs.end() || lost->second.m_Tick < gives->second.m_Tick))
            {
                gives = lost;
            }
        }
        m_LostBrokerURLs.erase(gives != m_LostBrokerURLs.end() ? gives : oldest);
    }
    m_LostBrokerURLs[Url] = Lost_T{m_Ticks, Forgotten, CameOverTime};
}

void CZentropd::_RequestEmitAll()
{
    if (m_EmitAllTimer.isActive())
    {
        return;
    }
    const int64_t since = MonotonicMs() - m_LastEmitAllMs;
    m_EmitAllTimer.start(static_cast<int>(since >= c_EmitAllSpacingMs ? 0 : c_EmitAllSpacingMs - since));
}

void CZentropd::_OnSync()
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnSync", "CZentropd::_OnSync");
    _RequestEmitAll();
}

void CZentropd::_OnAvahiNodeFound(const std::string& IpAddress, unsigned short PortNumber)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnAvahiNodeFound", "%s:%u", IpAddress.c_str(),
               static_cast<unsigned>(PortNumber));
    if (IpAddress == m_LocalIpAddress || IpAddress == m_OwnAnnouncement)
    {
        return;
    }
    if (m_Shown.count(IpAddress) == 0 && m_Shown.size() >= c_MaxShown)
    {
        auto gives = m_Shown.begin();
        for (auto shown = m_Shown.begin(); shown != m_Shown.end(); ++shown)
        {
            gives = shown->second < gives->second ? shown : gives;
        }
        m_Shown.erase(gives);
    }
    m_Shown[IpAddress] = ++m_Reports;
    const std::string url = BrokerUrl(IpAddress, PortNumber);
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnAvahiNodeFound", "Adding remote node sender:%s", url.c_str());
    _Dial(url);
    _RequestEmitAll();
}

void CZentropd::_OnOwnAnnouncementFound(const std::string& IpAddress, unsigned short PortNumber)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnOwnAnnouncementFound", "%s:%u", IpAddress.c_str(),
               static_cast<unsigned>(PortNumber));
    m_OwnAnnouncement = IpAddress;
    // Announced at a new address: the interface has it already.
    _FollowOwnAddress();
}

void CZentropd::_OnNodeChanged(ZentropTypes::NodeAddress_t NodeAddress)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnNodeChanged", "%s", NodeAddress.c_str());
    NodeData data;
    if (!m_NodeDataStore.GetNodeData(NodeAddress, data))
    {
        return;
    }
    const bool own = NodeAddress == m_LocalIpAddress;
    if (!own)
    {
        _FollowMovedNode(NodeAddress, data);
        // Only a copy of the node's own dials its broker again: the whole
        // table emitted again (after a broker was dialled) dials nothing, so
        // brokers that gave way for others never take their place back in
        // turn.
        bool fresh = true;
        {
            std::lock_guard<std::mutex> hold(m_IntakeLock);
            const auto relayed = m_Relayed.find(NodeAddress);
            fresh = relayed == m_Relayed.end() || relayed->second.m_Copy != m_NodeDataStore.LastCopy(NodeAddress);
        }
        if (fresh && m_LostBrokerURLs.count(data.BrokerURL) != 0 && _Dialable(NodeAddress, data))
        {
            _Dial(data.BrokerURL);
            // A sender with no room for it leaves it lost, to be dialled at
            // a later copy: said once a spell by the sender, and nothing
            // more is done now.
            if (m_RemoteSender.IsBrokerInList(data.BrokerURL))
            {
                m_LostBrokerURLs.erase(data.BrokerURL);
                _RequestEmitAll();
            }
        }
        // What goes out is what the table holds now: the receive task may
        // have taken a newer copy meanwhile; the copy read before would
        // follow that newer one on the status topic.
        if (!m_NodeDataStore.GetNodeData(NodeAddress, data))
        {
            return;
        }
    }
    {
        const Relayed_T relayed = {own || m_NodeDataStore.IsEstablished(NodeAddress),
                                   m_NodeDataStore.LastCopy(NodeAddress)};
        std::lock_guard<std::mutex> hold(m_IntakeLock);
        m_Relayed[NodeAddress] = relayed;
    }
    m_MessageHandler.SendNodeData(m_LocalSender, data);
    if (own)
    {
        // Every copy sent to the peers is stamped when it goes, so that
        // they order the copies as they were sent.
        ZentropTypes::StampNow(data);
        m_MessageHandler.SendNodeData(m_RemoteSender, data);
    }
}

void CZentropd::_OnNodeLost(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t,
                            ZentropTypes::BrokerURL_t BrokerURL)
{
    ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "_OnNodeLost", "%s", NodeAddress.c_str());
    bool established = false;
    {
        std::lock_guard<std::mutex> hold(m_IntakeLock);
        const auto relayed = m_Relayed.find(NodeAddress);
        if (relayed != m_Relayed.end())
        {
            established = relayed->second.m_bEstablished;
            m_Relayed.erase(relayed);
        }
    }
    _NoteLost(BrokerURL, !m_RemoteSender.IsBrokerInList(BrokerURL), established);
    _TellLoss(NodeAddress, established);
    // Only silence says a node has gone: a node dropped on another's word
    // (a node-lost message, which anyone may send) keeps its broker, and
    // its next copy brings it back.
    if (!m_NodeDataStore.IsTimingOut())
    {
        return;
    }
    _ReleaseFormerBoot(NodeAddress, BrokerURL);
    // A broker that never answered (a peer's word not borne out, an
    // address that takes connections and says nothing), or whose node
    // never came over time (copies of a moment, that no unit keeps
    // sending), costs a thread and descriptors while it is tried: it goes
    // with its node.
    if ((!m_RemoteSender.HasBrokerAnswered(BrokerURL) || !established) && m_RemoteSender.ForgetBroker(BrokerURL))
    {
        m_LostBrokerURLs[BrokerURL].m_bForgotten = true;
    }
}

bool CZentropd::_SendLoss(const std::string& NodeAddress, UntakenLoss_T& Loss)
{
    // Read before the send: the loss of what it hands over may be counted
    // as soon as it returns.
    m_LocalSender.GetDeliveryState(c_DefaultBrokerURL, Loss.m_Before);
    Loss.m_bHanded = m_MessageHandler.SendNodeLostMessage(m_LocalSender, NodeAddress);
    return Loss.m_bHanded;
}

void CZentropd::_TellLoss(const std::string& NodeAddress, bool Established)
{
    if (m_UntakenLosses.count(NodeAddress) == 0 && m_UntakenLosses.size() >= c_MaxUntakenLosses)
    {
        auto gives = m_UntakenLosses.begin();
        for (auto loss = m_UntakenLosses.begin(); loss != m_UntakenLosses.end(); ++loss)
        {
            const bool rather = loss->second.m_bEstablished == gives->second.m_bEstablished
                                    ? loss->second.m_Told < gives->second.m_Told
                                    : !loss->second.m_bEstablished;
            gives = rather ? loss : gives;
        }
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_TellLoss", "Loss of %s is told no more: room for %s",
                   gives->first.c_str(), NodeAddress.c_str());
        m_UntakenSpell.Note("the losses to be taken", "full: a loss the own broker has not taken gives way, "
                                                      "one of a node that never came over time first");
        m_UntakenLosses.erase(gives);
    }
    UntakenLoss_T& loss = m_UntakenLosses[NodeAddress];
    loss.m_bEstablished = Established;
    loss.m_Told = ++m_LossesTold;
    _SendLoss(NodeAddress, loss);
}

void CZentropd::_RetellLosses()
{
    CDeliveryCount::State_T now;
    const bool known = m_LocalSender.GetDeliveryState(c_DefaultBrokerURL, now);
    for (auto told = m_UntakenLosses.begin(); told != m_UntakenLosses.end();)
    {
        UntakenLoss_T& loss = told->second;
        const CDeliveryCount::Outcome_T outcome =
            known && loss.m_bHanded ? CDeliveryCount::Outcome(loss.m_Before, now) : CDeliveryCount::OUTCOME_LOST;
        NodeData back;
        if (outcome == CDeliveryCount::OUTCOME_TAKEN || m_NodeDataStore.GetNodeData(told->first, back))
        {
            told = m_UntakenLosses.erase(told);
            continue;
        }
        if (outcome == CDeliveryCount::OUTCOME_LOST && _SendLoss(told->first, loss))
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_RetellLosses",
                       "Node %s lost: told again, the own broker had not taken it", told->first.c_str());
        }
        ++told;
    }
    if (m_UntakenLosses.size() < c_MaxUntakenLosses)
    {
        m_UntakenSpell.Note("the losses to be taken", std::string());
    }
}

void CZentropd::_ForgetLostBrokers()
{
    for (auto& lost : m_LostBrokerURLs)
    {
        // One that nobody real used is kept as long as a silent node.
        const bool used = lost.second.m_bCameOverTime && m_RemoteSender.HasBrokerAnswered(lost.first);
        const int64_t keep = used ? c_AnsweredKeepTicks : c_NodeTimeoutTicks * CServiceNodeDataStore::c_TicksPerUnit;
        if (!lost.second.m_bForgotten && m_Ticks - lost.second.m_Tick >= keep)
        {
            m_RemoteSender.ForgetBroker(lost.first);
            lost.second.m_bForgotten = true;
        }
    }
}

void CZentropd::_ReleaseFormerBoot(const std::string& NodeAddress, const std::string& BrokerURL)
{
    // A lost node's broker stays, to be reached when it is back; but the
    // node of a boot whose unit is in the table at another address with
    // another boot (it booted again elsewhere, or a unit with its MAC
    // address stays while it has gone) has no broker announced there that
    // this unit waits for. Its node data, should it come back, adds it
    // again. Not while another unit holds the address.
    NodeData there;
    if (m_NodeDataStore.GetNodeData(NodeAddress, there))
    {
        return;
    }
    for (const auto& lost : m_SeenRuns)
    {
        if (lost.second.m_Address != NodeAddress)
        {
            continue;
        }
        for (const auto& other : m_SeenRuns)
        {
            if (other.first != lost.first && other.second.m_Identity == lost.second.m_Identity &&
                other.second.m_Address != NodeAddress && m_NodeDataStore.GetNodeData(other.second.m_Address, there) &&
                ZentropTypes::RunIdentity(there) == other.first)
            {
                m_RemoteSender.ReleaseBroker(BrokerURL);
                return;
            }
        }
    }
}

void CZentropd::_OnLocalNodeSystemFunctionReceived(ZentropTypes::SystemFunction_t SystemFunction)
{
    _AddOwnSystemFunctions({SystemFunction});
}

void CZentropd::_AddOwnSystemFunctions(const std::set<ZentropTypes::SystemFunction_t>& Functions)
{
    NodeData data;
    if (!m_NodeDataStore.GetNodeData(m_LocalIpAddress, data))
    {
        return;
    }
    size_t taken = 0;
    for (ZentropTypes::SystemFunction_t function : Functions)
    {
        // The own node names no more than any node's data may.
        if (data.SystemFunctions.count(function) != 0 || data.SystemFunctions.size() < ZentropTypes::c_MaxFunctions)
        {
            data.SystemFunctions.insert(function);
            ++taken;
        }
    }
    if (taken < Functions.size())
    {
        m_IntakeSpell.Note("the own node", "system functions refused: it names as many as a node's data may");
    }
    if (taken != 0)
    {
        _EnterOwnNode(data);
    }
}

void CZentropd::_OnDataMasterChange(ZentropTypes::SystemFunction_t SystemFunction, ZentropTypes::NodeAddress_t Address)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnDataMasterChange", "SF:%u %s", static_cast<unsigned>(SystemFunction),
               Address.c_str());
    m_MessageHandler.SendDataMasterMessage(m_LocalSender, SystemFunction, Address);
    if (Address == m_LocalIpAddress)
    {
        m_MessageHandler.SendDataMasterMessage(m_RemoteSender, SystemFunction, Address);
    }
}

void CZentropd::_OnTimeout()
{
    _FollowOwnAddress();
    if (!m_bServiceFileWritten)
    {
        _CreateAvahiServiceFile();
    }
    ++m_Ticks;
    // Before the losses of this tick: each loss told has had a tick to be
    // taken.
    _RetellLosses();
    m_NodeDataStore.CheckForTimeouts(c_NodeTimeoutTicks);
    _ForgetLostBrokers();
    NodeData data;
    if (m_NodeDataStore.GetNodeData(m_LocalIpAddress, data))
    {
        // This copy is made now: a peer orders it after what it has.
        ZentropTypes::StampNow(data);
        m_MessageHandler.SendNodeData(m_RemoteSender, data);
    }
    // The own broker was not connected at start (it came up after the
    // daemon, or the first open timed out): the programs on this unit have
    // seen neither the sync request nor the node data of the start.
    if (m_bStartSyncPending && m_MessageHandler.SendSyncRequest(m_LocalSender))
    {
        m_bStartSyncPending = false;
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnTimeout", "Start-up sync request sent, own broker connected");
        m_NodeDataStore.EmitAll();
    }
}

bool CZentropd::_OnMainThread() const
{
    return QThread::currentThread() == thread();
}

void CZentropd::_PostIntake()
{
    if (!m_bIntakePosted)
    {
        m_bIntakePosted = true;
        QMetaObject::invokeMethod(this, [this] { _OnIntake(); }, Qt::QueuedConnection);
    }
}

void CZentropd::_IntakeNodeChanged(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t)
{
    if (_OnMainThread())
    {
        _OnNodeChanged(NodeAddress);
        return;
    }
    std::lock_guard<std::mutex> hold(m_IntakeLock);
    m_ChangedNodes.insert(NodeAddress);
    _PostIntake();
}

void CZentropd::_IntakeNodeLost(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t NodeCategory,
                                ZentropTypes::BrokerURL_t BrokerURL)
{
    {
        std::lock_guard<std::mutex> hold(m_IntakeLock);
        // What changed of it before is gone with it.
        m_ChangedNodes.erase(NodeAddress);
        if (!_OnMainThread())
        {
            // Only a node relayed is said lost: nobody heard of the others.
            // The first loss at an address stays: a node there since is one
            // not relayed.
            if (m_Relayed.count(NodeAddress) != 0)
            {
                m_LostNodes.emplace(NodeAddress, LostNode_T{NodeCategory, BrokerURL});
                _PostIntake();
            }
            return;
        }
    }
    _OnNodeLost(NodeAddress, NodeCategory, BrokerURL);
}

void CZentropd::_IntakeDataMaster(ZentropTypes::SystemFunction_t SystemFunction, ZentropTypes::NodeAddress_t Address)
{
    if (_OnMainThread())
    {
        _OnDataMasterChange(SystemFunction, Address);
        return;
    }
    std::lock_guard<std::mutex> hold(m_IntakeLock);
    if (m_MasterChanges.count(SystemFunction) == 0 && m_MasterChanges.size() >= ZentropTypes::c_MaxFunctions)
    {
        m_IntakeSpell.Note("data master changes", "dropped: as many functions as a node may name wait already");
        return;
    }
    m_MasterChanges[SystemFunction] = Address;
    _PostIntake();
}

void CZentropd::_IntakeSync()
{
    if (_OnMainThread())
    {
        _OnSync();
        return;
    }
    std::lock_guard<std::mutex> hold(m_IntakeLock);
    m_bSyncRequested = true;
    _PostIntake();
}

void CZentropd::_IntakeSystemFunction(ZentropTypes::SystemFunction_t SystemFunction)
{
    if (_OnMainThread())
    {
        _OnLocalNodeSystemFunctionReceived(SystemFunction);
        return;
    }
    std::lock_guard<std::mutex> hold(m_IntakeLock);
    if (m_SystemFunctions.count(SystemFunction) == 0 && m_SystemFunctions.size() >= ZentropTypes::c_MaxFunctions)
    {
        m_IntakeSpell.Note("system functions", "dropped: as many as a node may name wait already");
        return;
    }
    m_SystemFunctions.insert(SystemFunction);
    _PostIntake();
}

void CZentropd::_OnIntake()
{
    std::set<std::string> changed;
    std::map<std::string, LostNode_T> lost;
    std::map<ZentropTypes::SystemFunction_t, std::string> masters;
    std::set<ZentropTypes::SystemFunction_t> functions;
    bool sync = false;
    {
        std::lock_guard<std::mutex> hold(m_IntakeLock);
        changed.swap(m_ChangedNodes);
        lost.swap(m_LostNodes);
        masters.swap(m_MasterChanges);
        functions.swap(m_SystemFunctions);
        sync = m_bSyncRequested;
        m_bSyncRequested = false;
        m_bIntakePosted = false;
    }
    for (const auto& node : lost)
    {
        _OnNodeLost(node.first, node.second.m_Category, node.second.m_BrokerURL);
    }
    if (!functions.empty())
    {
        _AddOwnSystemFunctions(functions);
    }
    for (const auto& master : masters)
    {
        _OnDataMasterChange(master.first, master.second);
    }
    // The nodes that have come over time first: what goes to the status
    // topic and the peers for them goes before what a flood brings.
    std::vector<std::string> nodes(changed.begin(), changed.end());
    std::stable_partition(nodes.begin(), nodes.end(),
                          [this](const std::string& Address) { return m_NodeDataStore.IsEstablished(Address); });
    for (const std::string& address : nodes)
    {
        _OnNodeChanged(address);
    }
    if (sync)
    {
        _OnSync();
    }
}
