#include "QPIDMessageSender.h"

#include "ELADebug.h"
#include "MessageHandlerUtils.h"
#include "ProtonCodec.h"
#include "ProtonConnection.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{

const OSS_TaskPriority_t c_ThreadPriority = 0;
const uint16_t c_ThreadStackSize = 4096;
const uint32_t c_SenderCapacity = 600;      // deliveries not yet settled by the broker
const uint32_t c_MessageTtlMs = 5000;
const uint64_t c_BackoffMs = 5000;
// An open in flight this long without an answer is given up (one that has
// not reached its broker) or said (one that has).
const uint32_t c_SenderOpenTimeoutMs = 10000;
// Between two passes of the reconnect thread over the brokers it retries.
const uint32_t c_SenderRetryPauseMs = 200;
// Worth of a broker when the owner ranks none, and of one parked or
// released (out of service).
const unsigned c_UnrankedWorth = 1;
const unsigned c_OutOfServiceWorth = 0;

// Why a send to one broker failed, the same words for every such send.
const char* const c_NotConnected = "not connected";
const char* const c_NoCapacity = "no capacity (600 messages not yet taken by the broker)";
const char* const c_NotSent = "the connection refused the message";
const char* const c_SendException = "unknown exception";

// CLOCK_MONOTONIC in milliseconds, 64 bits: never wraps.
uint64_t MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

class CMutexHold
{
public:
    explicit CMutexHold(MutexNode* Mutex) : m_pMutex(Mutex) { OSS_MutexLock(m_pMutex); }
    ~CMutexHold() { OSS_MutexUnlock(m_pMutex); }
    CMutexHold(const CMutexHold&) = delete;
    CMutexHold& operator=(const CMutexHold&) = delete;

private:
    MutexNode* m_pMutex;
};

}

#define SENDER_LOG(Level, Function, ...) ELADebugEx(Level, __FILE__, __LINE__, Function, __VA_ARGS__)

CQPIDMessageSender::BrokerSession::BrokerSession(const std::string& url)
    : m_bReleased(false), m_Entered(0), m_BrokerURL(url), m_pConnection(),
      m_pDeliveries(std::make_shared<CDeliveryCount>()), m_bConnected(false), m_bEverConnected(false),
      m_BackoffTime(0)
{
    OSS_LinuxMutexCreate(&m_Mutex, "CQPIDMessageSender::BrokerSession");
    SENDER_LOG(ELA_TRACE, "BrokerSession", "%p BrokerURL: %s", static_cast<void*>(this), m_BrokerURL.c_str());
}

CQPIDMessageSender::BrokerSession::~BrokerSession()
{
    SENDER_LOG(ELA_TRACE, "~BrokerSession", "%p BrokerURL: %s", static_cast<void*>(this), m_BrokerURL.c_str());
    Release();  // closes an open connection
    OSS_MutexDestroy(&m_Mutex);
}

std::shared_ptr<CProtonConnection> CQPIDMessageSender::BrokerSession::_Connection() const
{
    CMutexHold hold(&m_Mutex);
    return m_pConnection;
}

void CQPIDMessageSender::BrokerSession::Release(bool Wait)
{
    std::shared_ptr<CProtonConnection> connection;
    {
        CMutexHold hold(&m_Mutex);
        connection.swap(m_pConnection);
        m_bConnected = false;
        m_BackoffTime = 0;
    }
    if (connection)
    {
        // Closed here, so that a send that still holds it a moment longer
        // has nothing left to wait for when it lets it go.
        connection->Close(Wait);
    }
}

void CQPIDMessageSender::BrokerSession::Abandon()
{
    const std::shared_ptr<CProtonConnection> connection = _Connection();
    if (connection)
    {
        connection->Abandon();
    }
}

bool CQPIDMessageSender::BrokerSession::HasConnection() const
{
    return _Connection() != nullptr;
}

bool CQPIDMessageSender::BrokerSession::WasEverConnected() const
{
    CMutexHold hold(&m_Mutex);
    return m_bEverConnected;
}

bool CQPIDMessageSender::BrokerSession::IsConnected() const
{
    CMutexHold hold(&m_Mutex);
    if (m_bConnected)
    {
        m_bConnected = m_pConnection && m_pConnection->IsOpen();
    }
    return m_bConnected;
}

void CQPIDMessageSender::BrokerSession::_SetBackoffTime()
{
    CMutexHold hold(&m_Mutex);
    if (m_BackoffTime == 0)
    {
        m_BackoffTime = MonotonicMs() + c_BackoffMs;
    }
}

void CQPIDMessageSender::BrokerSession::CheckConnectionAndBackoff()
{
    CMutexHold hold(&m_Mutex);
    if (IsConnected())
    {
        _SetBackoffTime();
    }
}

bool CQPIDMessageSender::BrokerSession::Reconnect()
{
    SENDER_LOG(ELA_TRACE, "Reconnect", "Broker %s", m_BrokerURL.c_str());
    return _CreateConnection();
}

bool CQPIDMessageSender::BrokerSession::_CreateConnection()
{
    OSS_MutexLock(&m_Mutex);
    if (!m_pConnection)
    {
        SENDER_LOG(ELA_TRACE, "_CreateConnection", "%p Creating connection:%s", static_cast<void*>(this),
                   m_BrokerURL.c_str());
        std::shared_ptr<CProtonConnection> created = std::make_shared<CProtonConnection>(m_BrokerURL, m_pDeliveries);
        if (!created->IsValid())
        {
            SENDER_LOG(ELA_TRACE, "_CreateConnection", "%p Failed to create connection to %s",
                       static_cast<void*>(this), m_BrokerURL.c_str());
            OSS_MutexUnlock(&m_Mutex);
            return false;
        }
        m_pConnection = created;
    }
    const std::shared_ptr<CProtonConnection> connection = m_pConnection;
    if (!connection->IsOpen())
    {
        m_bConnected = false;
    }
    // An open that has been answered since the last look is not opened
    // again: the session takes it as it is.
    if (!m_bConnected && !connection->IsOpen() && !(m_BackoffTime >= MonotonicMs()))
    {
        // The open can take long: the session's mutex is not held, so
        // IsConnected does not wait for it; this thread holds its own
        // reference to the connection meanwhile.
        OSS_MutexUnlock(&m_Mutex);
        const uint64_t start = MonotonicMs();
        if (!connection->IsOpening())
        {
            SENDER_LOG(ELA_TRACE, "_CreateConnection", "%p Opening connection:%s", static_cast<void*>(this),
                       m_BrokerURL.c_str());
        }
        std::string error;
        // A look, not a wait: the reconnect thread looks at every broker it
        // retries in turn, and one that does not answer holds up none of
        // the others. The open stays in flight for its whole time.
        const bool opened = connection->Open(0, error, c_SenderOpenTimeoutMs);
        const unsigned elapsed = static_cast<unsigned>(MonotonicMs() - start);
        if (error.compare(0, std::strlen(CProtonConnection::c_StillOpening), CProtonConnection::c_StillOpening) == 0)
        {
            // Looked at again on the next pass; nothing to say yet.
        }
        else if (opened)
        {
            SENDER_LOG(ELA_TRACE, "_CreateConnection", "%p Opening returned:%s time = %ums", static_cast<void*>(this),
                       m_BrokerURL.c_str(), elapsed);
        }
        else
        {
            SENDER_LOG(ELA_TRACE, "_CreateConnection", "%p Failed to open connection to %s time = %ums (%s)",
                       static_cast<void*>(this), m_BrokerURL.c_str(), elapsed, error.c_str());
        }
        OSS_MutexLock(&m_Mutex);
    }
    // Proton has no separate session handle to create: an open connection
    // carries the default session its links use.
    if (connection->IsOpen())
    {
        m_bConnected = true;
        m_bEverConnected = true;
        m_BackoffTime = 0;
    }
    const bool result = m_bConnected;
    OSS_MutexUnlock(&m_Mutex);
    return result;
}

bool CQPIDMessageSender::BrokerSession::Send(const std::string& address, const proton::message& message,
                                             std::string& Reason)
{
    SENDER_LOG(ELA_TRACE, "Send", "%p Address: %s", static_cast<void*>(this), address.c_str());
    const std::shared_ptr<CProtonConnection> connection = _Connection();
    if (!IsConnected() || !connection)
    {
        Reason = c_NotConnected;
        // A session with no connection has had no open tried since it was
        // added or released (a peer found, one that moved, one announced
        // again): nothing has failed, and its first open goes out at once.
        if (connection)
        {
            _SetBackoffTime();
        }
        return false;
    }
    uint32_t unsettled = 0;
    std::string error;
    // Each failure is said once per spell by the sender (its reason); the
    // lines here are the details of each one.
    switch (connection->Send(address, message, c_SenderCapacity, unsettled, error))
    {
    case CProtonConnection::SEND_OK:
        Reason.clear();
        return true;
    case CProtonConnection::SEND_NO_CAPACITY:
        Reason = c_NoCapacity;
        SENDER_LOG(ELA_TRACE, "Send", "%p No Sender Capacity - Capacity:%u Unsettled:%u URL:%s Addr:%s)",
                   static_cast<void*>(this), c_SenderCapacity, unsettled, m_BrokerURL.c_str(), address.c_str());
        break;
    case CProtonConnection::SEND_NOT_OPEN:
        Reason = c_NotConnected;
        SENDER_LOG(ELA_TRACE, "Send", "%p Sender is not valid", static_cast<void*>(this));
        break;
    case CProtonConnection::SEND_FAILED:
        Reason = c_NotSent;
        SENDER_LOG(ELA_TRACE, "Send", "%p Send to %s failed", static_cast<void*>(this), m_BrokerURL.c_str());
        break;
    }
    _SetBackoffTime();
    return false;
}

CQPIDMessageSender::CQPIDMessageSender()
    : CThread(c_ThreadPriority, c_ThreadStackSize, "CQPIDMessageSender"),
      m_pCurrentBroker(nullptr),
      m_bThreadFinished(false),
      m_bThreadStarted(false),
      m_SessionsCreated(0),
      m_MaxBrokers(c_DefaultMaxBrokers),
      m_Entries(0),
      m_SendSpell(__FILE__, __LINE__, "Send", "Send to broker"),
      m_BoundSpell(__FILE__, __LINE__, "AddBroker", "Adding brokers to")
{
    OSS_LinuxMutexCreate(&m_Mutex, "CQPIDMessageSender");
    SENDER_LOG(ELA_TRACE, "CQPIDMessageSender", "%p", static_cast<void*>(this));
}

CQPIDMessageSender::CQPIDMessageSender(const std::string& url) : CQPIDMessageSender()
{
    SENDER_LOG(ELA_TRACE, "CQPIDMessageSender", "%p BrokerURL = %s", static_cast<void*>(this), url.c_str());
    if (url.empty())
    {
        return;
    }
    CMutexHold hold(&m_Mutex);
    try
    {
        _AddBrokerSession(url);
        SENDER_LOG(ELA_TRACE, "CQPIDMessageSender", "Broker:%s", url.c_str());
    }
    catch (const std::exception&)
    {
        SENDER_LOG(ELA_TRACE, "CQPIDMessageSender", "Got exception.  Failed to addBroker:%s", url.c_str());
    }
}

CQPIDMessageSender::~CQPIDMessageSender()
{
    SENDER_LOG(ELA_TRACE, "~CQPIDMessageSender", "%p", static_cast<void*>(this));
    ClearBrokers();
    Stop();
    m_bThreadStarted = false;
    {
        CMutexHold hold(&m_Mutex);
        for (auto& parked : m_ClearedBrokerSessions)
        {
            delete parked.second;
        }
        m_ClearedBrokerSessions.clear();
        for (BrokerSession* forgotten : m_ForgottenBrokers)
        {
            forgotten->Release(false);
            delete forgotten;
        }
        m_ForgottenBrokers.clear();
    }
    OSS_MutexDestroy(&m_Mutex);
}

// Under m_Mutex: a new session for Url, active and on the closed list, so
// the reconnect thread connects it; the caller never waits for a broker.
void CQPIDMessageSender::_AddBrokerSession(const std::string& url)
{
    BrokerSession* session = new BrokerSession(url);
    ++m_SessionsCreated;
    _Enter(url, session);
    _AddClosedBroker(session);
}

void CQPIDMessageSender::_Enter(const std::string& url, BrokerSession* session)
{
    m_BrokerSessions[url] = session;
    session->m_Entered = ++m_Entries;
}

bool CQPIDMessageSender::AddBroker(const std::string& url)
{
    std::string gaveWay;
    return AddBroker(url, gaveWay);
}

bool CQPIDMessageSender::AddBroker(const std::string& url, std::string& GaveWay)
{
    GaveWay.clear();
    SENDER_LOG(ELA_TRACE, "AddBroker", "%p BrokerURL: %s", static_cast<void*>(this), url.c_str());
    if (url.empty())
    {
        return false;
    }
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::iterator active = m_BrokerSessions.find(url);
    if (active != m_BrokerSessions.end())
    {
        // Already active: when it is down, the reconnect thread retries it
        // (a released one too: it is announced again).
        active->second->m_bReleased = false;
        if (active->second != m_pCurrentBroker && !active->second->IsConnected())
        {
            _AddClosedBroker(active->second);
        }
        return false;
    }
    std::map<std::string, BrokerSession*>::iterator parked = m_ClearedBrokerSessions.find(url);
    if (parked != m_ClearedBrokerSessions.end())
    {
        SENDER_LOG(ELA_TRACE, "AddBroker", "%p Resurrect from m_ClearedBrokerSessions", static_cast<void*>(this));
        _Enter(url, parked->second);
        parked->second->m_bReleased = false;
        if (parked->second != m_pCurrentBroker && !parked->second->IsConnected())
        {
            _AddClosedBroker(parked->second);
        }
        return true;
    }
    // The spell of a full list ends only once there is room again without
    // anything giving way.
    const bool roomy = _SessionsHeld() < m_MaxBrokers;
    if (!_MakeRoom(_Rank(url), GaveWay))
    {
        m_BoundSpell.Note("the broker list", "every one of the " + std::to_string(m_MaxBrokers) +
                                                 " brokers held is worth more than the new one, or as much and "
                                                 "has answered: no room");
        return false;
    }
    if (!GaveWay.empty())
    {
        SENDER_LOG(ELA_DEBUG, "AddBroker", "Broker %s gives its place to %s", GaveWay.c_str(), url.c_str());
    }
    if (roomy)
    {
        m_BoundSpell.Note("the broker list", std::string());
    }
    try
    {
        _AddBrokerSession(url);
    }
    catch (const std::exception&)
    {
        SENDER_LOG(ELA_TRACE, "AddBroker", "%p Failed to create connection to %s", static_cast<void*>(this),
                   url.c_str());
        return false;
    }
    return true;
}

unsigned CQPIDMessageSender::_SessionsHeld() const
{
    std::set<const BrokerSession*> held;
    for (const auto& active : m_BrokerSessions)
    {
        held.insert(active.second);
    }
    for (const auto& parked : m_ClearedBrokerSessions)
    {
        held.insert(parked.second);
    }
    return static_cast<unsigned>(held.size() + m_ForgottenBrokers.size());
}

unsigned CQPIDMessageSender::_Rank(const std::string& url) const
{
    return m_Ranking ? m_Ranking(url) : c_UnrankedWorth;
}

CQPIDMessageSender::BrokerSession* CQPIDMessageSender::_GivesWay(unsigned Rank) const
{
    // Worth least first; among those worth as much, one that has never
    // answered (a peer's word not borne out, an address that takes
    // connections and says nothing), then the one entered longest ago. A
    // broker worth less than the new one gives way whatever it has done; one
    // worth as much only when it never answered.
    struct Candidate_T
    {
        unsigned m_Worth;
        bool m_bAnswered;
        uint64_t m_Entered;
        BrokerSession* m_pSession;
        bool operator<(const Candidate_T& Other) const
        {
            return m_Worth != Other.m_Worth             ? m_Worth < Other.m_Worth
                   : m_bAnswered != Other.m_bAnswered   ? !m_bAnswered
                                                        : m_Entered < Other.m_Entered;
        }
    };
    bool found = false;
    Candidate_T least = {0, false, 0, nullptr};
    const auto consider = [&](BrokerSession* Session, unsigned Worth) {
        const Candidate_T candidate = {Worth, Session->WasEverConnected(), Session->m_Entered, Session};
        const bool mayGo = candidate.m_Worth < Rank || (candidate.m_Worth == Rank && !candidate.m_bAnswered);
        if (mayGo && (!found || candidate < least))
        {
            least = candidate;
            found = true;
        }
    };
    for (const auto& parked : m_ClearedBrokerSessions)
    {
        if (m_BrokerSessions.count(parked.first) == 0)
        {
            consider(parked.second, c_OutOfServiceWorth);
        }
    }
    for (const auto& active : m_BrokerSessions)
    {
        consider(active.second, active.second->m_bReleased ? c_OutOfServiceWorth : _Rank(active.first));
    }
    return found ? least.m_pSession : nullptr;
}

bool CQPIDMessageSender::_MakeRoom(unsigned Rank, std::string& GaveWay)
{
    if (_SessionsHeld() < m_MaxBrokers)
    {
        return true;
    }
    // Sessions forgotten and not yet closed by the reconnect thread are
    // closed here, all but one the thread is working on.
    for (auto forgotten = m_ForgottenBrokers.begin(); forgotten != m_ForgottenBrokers.end();)
    {
        BrokerSession* session = *forgotten;
        if (session == m_pCurrentBroker)
        {
            ++forgotten;
            continue;
        }
        forgotten = m_ForgottenBrokers.erase(forgotten);
        session->Release(false);
        delete session;
    }
    while (_SessionsHeld() >= m_MaxBrokers)
    {
        BrokerSession* victim = _GivesWay(Rank);
        if (victim == nullptr && m_ForgottenBrokers.empty())
        {
            return false;
        }
        if (victim == nullptr || victim == m_pCurrentBroker)
        {
            // What gives way is what the reconnect thread is working on: its
            // look is let finish (a look never waits for a broker, and an
            // abandoned open ends at once), so that what gives way never
            // depends on the thread's pace.
            if (m_pCurrentBroker != nullptr)
            {
                m_pCurrentBroker->Abandon();
            }
            OSS_MutexUnlock(&m_Mutex);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            OSS_MutexLock(&m_Mutex);
            continue;
        }
        // Closed here, so that the bound holds at every moment; nothing is
        // waited for but its connection's thread.
        GaveWay = victim->URL();
        _Detach(victim);
        victim->Release(false);
        delete victim;
    }
    return true;
}

bool CQPIDMessageSender::ForgetBroker(const std::string& url)
{
    SENDER_LOG(ELA_TRACE, "ForgetBroker", "%p BrokerURL: %s", static_cast<void*>(this), url.c_str());
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::iterator found = m_BrokerSessions.find(url);
    if (found == m_BrokerSessions.end())
    {
        found = m_ClearedBrokerSessions.find(url);
        if (found == m_ClearedBrokerSessions.end())
        {
            return false;
        }
    }
    _Forget(found->second);
    return true;
}

void CQPIDMessageSender::_Forget(BrokerSession* session)
{
    _Detach(session);
    // An open of it in flight ends at once; the thread closes it after.
    if (session == m_pCurrentBroker)
    {
        session->Abandon();
    }
    m_ForgottenBrokers.push_back(session);
    _CheckThread();
}

void CQPIDMessageSender::_Detach(BrokerSession* session)
{
    SENDER_LOG(ELA_DEBUG, "ForgetBroker", "Broker %s forgotten: its session is closed", session->URL().c_str());
    const std::string url = session->URL();
    std::map<std::string, BrokerSession*>::iterator active = m_BrokerSessions.find(url);
    if (active != m_BrokerSessions.end() && active->second == session)
    {
        m_BrokerSessions.erase(active);
    }
    std::map<std::string, BrokerSession*>::iterator parked = m_ClearedBrokerSessions.find(url);
    if (parked != m_ClearedBrokerSessions.end() && parked->second == session)
    {
        m_ClearedBrokerSessions.erase(parked);
    }
    m_ClosedBrokers.remove(session);
    m_ReleasedBrokers.remove(session);
    m_RenewedBrokers.remove(session);
    m_SendSpell.Note(url, std::string());
}

bool CQPIDMessageSender::HasBrokerAnswered(const std::string& url) const
{
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::const_iterator active = m_BrokerSessions.find(url);
    return active != m_BrokerSessions.end() && active->second->WasEverConnected();
}

void CQPIDMessageSender::SetMaxBrokers(unsigned Max)
{
    CMutexHold hold(&m_Mutex);
    m_MaxBrokers = Max > 0 ? Max : 1;
}

void CQPIDMessageSender::SetRanking(const Ranking_T& Ranking)
{
    CMutexHold hold(&m_Mutex);
    m_Ranking = Ranking;
}

unsigned CQPIDMessageSender::GetNumberOfSessionsHeld() const
{
    CMutexHold hold(&m_Mutex);
    return _SessionsHeld();
}

bool CQPIDMessageSender::RemoveBroker(const std::string& url)
{
    SENDER_LOG(ELA_TRACE, "RemoveBroker", "%p BrokerURL: %s", static_cast<void*>(this), url.c_str());
    CMutexHold hold(&m_Mutex);
    bool result = false;
    std::map<std::string, BrokerSession*>::iterator active = m_BrokerSessions.find(url);
    if (active != m_BrokerSessions.end())
    {
        BrokerSession* session = active->second;
        m_ClearedBrokerSessions[url] = session;
        m_BrokerSessions.erase(active);
        _RemoveClosedBroker(session);
        session->CheckConnectionAndBackoff();
        result = true;
    }
    _CheckThread();
    return result;
}

bool CQPIDMessageSender::ReleaseBroker(const std::string& url)
{
    SENDER_LOG(ELA_TRACE, "ReleaseBroker", "%p BrokerURL: %s", static_cast<void*>(this), url.c_str());
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::iterator active = m_BrokerSessions.find(url);
    if (active == m_BrokerSessions.end())
    {
        return false;
    }
    BrokerSession* session = active->second;
    if (!session->m_bReleased)
    {
        SENDER_LOG(ELA_NOTICE, "ReleaseBroker", "Broker %s is announced no more: its connection is released",
                   url.c_str());
        session->m_bReleased = true;
        _RemoveClosedBroker(session);
        // An open of it in progress (a broker whose unit has moved is not
        // reached: the open would wait its whole time) would hold the
        // reconnect thread from the brokers still wanted, the unit's new
        // one among them.
        if (session == m_pCurrentBroker)
        {
            session->Abandon();
        }
        // Closed on the reconnect thread: the owner's thread never waits
        // for a connection to end.
        if (std::find(m_ReleasedBrokers.begin(), m_ReleasedBrokers.end(), session) == m_ReleasedBrokers.end())
        {
            m_ReleasedBrokers.push_back(session);
        }
        _CheckThread();
    }
    return true;
}

void CQPIDMessageSender::RenewConnections()
{
    SENDER_LOG(ELA_TRACE, "RenewConnections", "%p", static_cast<void*>(this));
    CMutexHold hold(&m_Mutex);
    for (auto& active : m_BrokerSessions)
    {
        BrokerSession* session = active.second;
        if (!session->m_bReleased && std::find(m_RenewedBrokers.begin(), m_RenewedBrokers.end(), session) ==
                                         m_RenewedBrokers.end())
        {
            m_RenewedBrokers.push_back(session);
        }
        // An open in progress goes out from the address left, or waits for
        // an answer that goes there.
        if (session == m_pCurrentBroker)
        {
            session->Abandon();
        }
    }
    _CheckThread();
}

void CQPIDMessageSender::ClearBrokers()
{
    CMutexHold hold(&m_Mutex);
    for (auto& active : m_BrokerSessions)
    {
        m_ClearedBrokerSessions[active.first] = active.second;
        _RemoveClosedBroker(active.second);
        active.second->CheckConnectionAndBackoff();
    }
    m_BrokerSessions.clear();
}

void CQPIDMessageSender::AddAddressMapping(std::string name, std::string address)
{
    SENDER_LOG(ELA_TRACE, "AddAddressMapping", "%p %s -> %s", static_cast<void*>(this), name.c_str(),
               address.c_str());
    CMutexHold hold(&m_Mutex);
    if (m_AddressMap.count(name) == 0)
    {
        m_AddressMap[name] = address;
    }
    else
    {
        SENDER_LOG(ELA_WARNING, "AddAddressMapping", "Message %s already in map", name.c_str());
    }
}

bool CQPIDMessageSender::Send(const Messaging::Map& message)
{
    std::string name;
    if (!MessageHandlerUtils::GetMessageField(message, c_NameField, name))
    {
        SENDER_LOG(ELA_WARNING, "Send", "%p no c_NameField in message to send?", static_cast<void*>(this));
        return false;
    }
    SENDER_LOG(ELA_TRACE, "Send", "%p MessageName: %s", static_cast<void*>(this), name.c_str());
    const proton::message encoded = Messaging::EncodeProtonMessage(Messaging::Message(message, c_MessageTtlMs));

    CMutexHold hold(&m_Mutex);
    bool result = false;
    std::map<std::string, std::string>::const_iterator mapping = m_AddressMap.find(name);
    if (mapping == m_AddressMap.end())
    {
        SENDER_LOG(ELA_ERROR, "Send", "%p Message %s Not Sent (did you add it to the mapping?)",
                   static_cast<void*>(this), name.c_str());
    }
    else
    {
        for (auto& active : m_BrokerSessions)
        {
            if (active.second->m_bReleased)
            {
                // Announced no more: not tried, and no failure of a send.
                result = false;
                continue;
            }
            bool sent = false;
            std::string reason;
            try
            {
                sent = active.second->Send(mapping->second, encoded, reason);
            }
            catch (...)
            {
                reason = c_SendException;
                SENDER_LOG(ELA_ERROR, "Send", "%p Failed to send message - Unknown exception",
                           static_cast<void*>(this));
            }
            if (sent || active.second->WasEverConnected())
            {
                m_SendSpell.Note(active.first, sent ? std::string() : reason);
            }
            if (!sent && !active.second->IsConnected())
            {
                _AddClosedBroker(active.second);
            }
            result = sent;
        }
    }
    _CheckThread();
    return result;
}

bool CQPIDMessageSender::IsBrokerInList(const std::string& url) const
{
    CMutexHold hold(&m_Mutex);
    return m_BrokerSessions.count(url) != 0;
}

unsigned CQPIDMessageSender::GetNumberOfBrokersInList() const
{
    CMutexHold hold(&m_Mutex);
    return static_cast<unsigned>(m_BrokerSessions.size());
}

bool CQPIDMessageSender::GetDeliveryState(const std::string& url, CDeliveryCount::State_T& State) const
{
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::const_iterator active = m_BrokerSessions.find(url);
    if (active == m_BrokerSessions.end())
    {
        State = CDeliveryCount::State_T{0, 0};
        return false;
    }
    State = active->second->Deliveries();
    return true;
}

bool CQPIDMessageSender::IsBrokerClosed(const std::string& url) const
{
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::const_iterator active = m_BrokerSessions.find(url);
    return active != m_BrokerSessions.end() &&
           std::find(m_ClosedBrokers.begin(), m_ClosedBrokers.end(), active->second) != m_ClosedBrokers.end();
}

unsigned CQPIDMessageSender::GetNumberOfSessionsCreated() const
{
    CMutexHold hold(&m_Mutex);
    return m_SessionsCreated;
}

bool CQPIDMessageSender::HasConnection(const std::string& url) const
{
    CMutexHold hold(&m_Mutex);
    std::map<std::string, BrokerSession*>::const_iterator active = m_BrokerSessions.find(url);
    return active != m_BrokerSessions.end() && active->second->HasConnection();
}

void CQPIDMessageSender::_AddClosedBroker(BrokerSession* session)
{
    if (std::find(m_ClosedBrokers.begin(), m_ClosedBrokers.end(), session) != m_ClosedBrokers.end())
    {
        return;
    }
    SENDER_LOG(ELA_DEBUG, "_AddClosedBroker", "BrokerURL %s", session->URL().c_str());
    m_ClosedBrokers.push_back(session);
    _CheckThread();
}

void CQPIDMessageSender::_RemoveClosedBroker(BrokerSession* session)
{
    SENDER_LOG(ELA_TRACE, "_RemoveClosedBroker", "BrokerURL %s", session->URL().c_str());
    m_ClosedBrokers.remove(session);
}

void CQPIDMessageSender::_CheckThread()
{
    if (m_bThreadStarted && HasThreadExited())
    {
        Stop();
        m_bThreadStarted = false;
    }
    if (!_HasWork())
    {
        return;
    }
    if (m_bThreadStarted && !HasThreadExited() && !m_bThreadFinished)
    {
        return;
    }
    m_bThreadFinished = false;
    m_bThreadStarted = true;
    Start(nullptr);
}

bool CQPIDMessageSender::_HasWork() const
{
    return !m_ClosedBrokers.empty() || !m_ReleasedBrokers.empty() || !m_RenewedBrokers.empty() ||
           !m_ForgottenBrokers.empty();
}

bool CQPIDMessageSender::_HasUrgentWork() const
{
    return !m_ReleasedBrokers.empty() || !m_RenewedBrokers.empty() || !m_ForgottenBrokers.empty();
}

void CQPIDMessageSender::ThreadEntry(void*)
{
    OSS_MutexLock(&m_Mutex);
    while (_HasWork() && KeepRunning())
    {
        if (!m_ForgottenBrokers.empty())
        {
            // Its connection, thread and descriptors go; no answer is
            // waited for from a broker that is wanted no more.
            BrokerSession* forgotten = m_ForgottenBrokers.front();
            m_ForgottenBrokers.pop_front();
            OSS_MutexUnlock(&m_Mutex);
            forgotten->Release(false);
            delete forgotten;
            OSS_MutexLock(&m_Mutex);
            continue;
        }
        if (!m_RenewedBrokers.empty())
        {
            BrokerSession* renewed = m_RenewedBrokers.front();
            m_RenewedBrokers.pop_front();
            // Released meanwhile: the release closes it.
            if (renewed->m_bReleased)
            {
                continue;
            }
            m_pCurrentBroker = renewed;
            OSS_MutexUnlock(&m_Mutex);
            renewed->Release(false);
            OSS_MutexLock(&m_Mutex);
            m_pCurrentBroker = nullptr;
            const auto active = m_BrokerSessions.find(renewed->URL());
            if (active != m_BrokerSessions.end() && active->second == renewed && !renewed->m_bReleased)
            {
                _AddClosedBroker(renewed);
            }
            continue;
        }
        if (!m_ReleasedBrokers.empty())
        {
            BrokerSession* released = m_ReleasedBrokers.front();
            m_ReleasedBrokers.pop_front();
            // Announced again meanwhile: it keeps its connection.
            if (!released->m_bReleased)
            {
                continue;
            }
            m_pCurrentBroker = released;
            OSS_MutexUnlock(&m_Mutex);
            released->Release();
            OSS_MutexLock(&m_Mutex);
            m_pCurrentBroker = nullptr;
            continue;
        }
        // One pass over the brokers to connect, each looked at without
        // waiting for it: an open stays in flight on its own connection's
        // thread, so a broker that never answers, or an address that is
        // not reached, holds up none of the others.
        const std::vector<BrokerSession*> pass(m_ClosedBrokers.begin(), m_ClosedBrokers.end());
        for (BrokerSession* session : pass)
        {
            // No session is closed during a pass: each is still held.
            if (_HasUrgentWork() || !KeepRunning())
            {
                break;
            }
            if (std::find(m_ClosedBrokers.begin(), m_ClosedBrokers.end(), session) == m_ClosedBrokers.end())
            {
                continue;
            }
            m_pCurrentBroker = session;
            OSS_MutexUnlock(&m_Mutex);
            const bool connected = session->Reconnect();
            OSS_MutexLock(&m_Mutex);
            m_pCurrentBroker = nullptr;
            if (connected)
            {
                _RemoveClosedBroker(session);
            }
        }
        if (!m_ClosedBrokers.empty() && !_HasUrgentWork())
        {
            OSS_MutexUnlock(&m_Mutex);
            Sleep(c_SenderRetryPauseMs);
            OSS_MutexLock(&m_Mutex);
        }
    }
    m_bThreadFinished = true;
    OSS_MutexUnlock(&m_Mutex);
}
