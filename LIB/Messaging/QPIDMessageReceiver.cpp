/*
 * Receives broker messages on a task of its own and passes each one it can decode on as a Qt
 * signal. The constructor creates the connection object and starts the task, which opens the
 * connection, subscribes the wanted addresses and then loops: take new addresses, receive, emit,
 * accept. Other threads reach the loop through a locked list of new addresses and an atomic stop
 * flag. A lost connection is reopened from inside the loop, and the links are built again from the
 * stored addresses. Shutdown has to join the task before the object goes, because the task uses
 * its members throughout.
 */
#include "QPIDMessageReceiver.h"

#include "ELADebug.h"
#include "ProtonCodec.h"
#include "ProtonConnection.h"

#include <cstring>

// Two levels are needed so that __LINE__ is expanded before # is applied; one level alone would
// give the text "__LINE__" instead of the number.
#define RECEIVER_STRINGIFY2(x) #x
#define RECEIVER_STRINGIFY(x) RECEIVER_STRINGIFY2(x)
#define RECEIVER_LOG(Level, Function, ...) ELADebugEx(Level, __FILE__, __LINE__, Function, __VA_ARGS__)

namespace
{

const uint32_t c_TaskStackSize = 40960;
const OSS_TaskPriority_t c_TaskPriority = 2;
const uint32_t c_NextMessageWaitMs = 1000;  // also bounds how late a stop is noticed
const uint32_t c_RetryPauseMs = 1000;
const uint32_t c_OpenTimeoutMs = 10000;

}

CQPIDMessageReceiver::CQPIDMessageReceiver(std::string url)
    : QObject(nullptr), m_BrokerURL(url), m_bShutdown(false),
      m_RefusedSpell(__FILE__, __LINE__, "_Receive", "Reading messages from")
{
    std::memset(&m_Task, 0, sizeof(m_Task));
    // The signal is emitted on the task, and Qt can queue its arguments to a slot in another
    // thread only when their types are registered.
    qRegisterMetaType<Messaging::Message>("Messaging::Message");
    qRegisterMetaType<std::string>("std::string");
    // Must come before the task starts, since the task uses m_pConnection without checking it for
    // null.
    _CreateConnection();
    RECEIVER_LOG(ELA_DEBUG, "CQPIDMessageReceiver", "CQPIDMessageReceiver::CQPIDMessageReceiver: %s",
                 m_BrokerURL.c_str());
    // The connection is opened by the task: the owner's thread never waits
    // for the broker.
    OSS_LinuxTaskCreate(ThreadRun, this, c_TaskStackSize, c_TaskPriority, &m_Task,
                        __FILE__ ":" RECEIVER_STRINGIFY(__LINE__));
}

CQPIDMessageReceiver::~CQPIDMessageReceiver()
{
    RECEIVER_LOG(ELA_TRACE, "~CQPIDMessageReceiver", "%s", "");
    Shutdown();
}

void CQPIDMessageReceiver::Shutdown()
{
    if (m_bShutdown)
    {
        return;
    }
    // The flag is set before Wake, so that a task roused from Next finds it when it tests the loop
    // condition again.
    __atomic_store_n(&m_bShutdown, true, __ATOMIC_RELEASE);
    m_pConnection->Wake();
    OSS_TaskShutdown(&m_Task);
    OSS_TaskJoin(&m_Task);
}

// Only queues the address, so the caller never waits for the broker; the task subscribes it on a
// later pass.
void CQPIDMessageReceiver::AddAddress(const std::string& Address)
{
    RECEIVER_LOG(ELA_DEBUG, "AddAddress", "CQPIDMessageReceiver::AddAddress:%s", Address.c_str());
    std::lock_guard<std::mutex> hold(m_NewAddressLock);
    m_NewAddresses.push_back(Address);
}

size_t CQPIDMessageReceiver::InboxCount() const
{
    return m_pConnection->InboxCount();
}

size_t CQPIDMessageReceiver::InboxBytes() const
{
    return m_pConnection->InboxBytes();
}

uint64_t CQPIDMessageReceiver::Dropped() const
{
    return m_pConnection->Dropped();
}

void CQPIDMessageReceiver::_CreateConnection()
{
    RECEIVER_LOG(ELA_DEBUG, "_CreateConnection", "CQPIDMessageReceiver::_CreateConnection creating connection to %s",
                 m_BrokerURL.c_str());
    // The object exists even for an unusable URL, so calls through the pointer stay valid;
    // _Receive then skips Open and just pauses on each pass.
    m_pConnection.reset(new CProtonConnection(m_BrokerURL));
    if (!m_pConnection->IsValid())
    {
        RECEIVER_LOG(ELA_DEBUG, "_CreateConnection",
                     "CQPIDMessageReceiver::_CreateConnection Failed to create connection to %s", m_BrokerURL.c_str());
    }
}

void CQPIDMessageReceiver::ThreadRun(void* Receiver)
{
    if (Receiver != nullptr)
    {
        static_cast<CQPIDMessageReceiver*>(Receiver)->_MonitorQueues();
    }
}

// On the task: addresses AddAddress handed over join the set and are
// subscribed at once when connected.
void CQPIDMessageReceiver::_TakeNewAddresses()
{
    std::vector<std::string> added;
    {
        // The lock covers only the swap: subscribing can wait for the container thread, and
        // AddAddress must not be held up by that.
        std::lock_guard<std::mutex> hold(m_NewAddressLock);
        added.swap(m_NewAddresses);
    }
    for (const std::string& address : added)
    {
        // Stored even while disconnected, or if subscribing fails, because _Receive goes through
        // this set after each successful Open.
        m_Addresses.insert(address);
        if (m_pConnection->IsOpen())
        {
            _Subscribe(address);
        }
    }
}

void CQPIDMessageReceiver::_Subscribe(const std::string& Address)
{
    if (m_pConnection->IsSubscribed(Address))
    {
        return;
    }
    // The look above may time out on a busy container; the subscription
    // itself opens no second link, and says whether it opened one.
    std::string error;
    bool created = false;
    if (!m_pConnection->Subscribe(Address, c_Credit, error, &created))
    {
        RECEIVER_LOG(ELA_DEBUG, "AddAddress", "CQPIDMessageReceiver::AddAddress error creating receiver :%s Error:%s",
                     Address.c_str(), error.c_str());
    }
    else if (created)
    {
        RECEIVER_LOG(ELA_DEBUG, "AddAddress", "CQPIDMessageReceiver::AddAddress %p creating receiver for:%s",
                     static_cast<void*>(this), Address.c_str());
    }
}

// Returns true only when Name and Message hold a decoded message. False covers a time-out, no
// connection, an unknown link and a refused message; Name may have been set even so.
bool CQPIDMessageReceiver::_Receive(std::string& Name, Messaging::Message& Message)
{
    if (!m_pConnection->IsOpen() && m_pConnection->IsValid())
    {
        RECEIVER_LOG(ELA_DEBUG, "_Receive", "CQPIDMessageReceiver::_Receive Reopening connection:%s",
                     m_BrokerURL.c_str());
        std::string error;
        if (m_pConnection->Open(c_OpenTimeoutMs, error))
        {
            RECEIVER_LOG(ELA_DEBUG, "_Receive", "CQPIDMessageReceiver::_Receive Created new session:%s",
                         m_BrokerURL.c_str());
            // A new connection starts without links, so every stored address needs subscribing
            // again.
            for (const std::string& address : m_Addresses)
            {
                _Subscribe(address);
            }
        }
        else
        {
            RECEIVER_LOG(ELA_DEBUG, "_Receive", "CQPIDMessageReceiver::_Receive top level qpid exception: %s",
                         error.c_str());
        }
    }
    // Asked again because Open may have failed, the URL may be unusable, or the connection may
    // have dropped while subscribing.
    if (!m_pConnection->IsOpen())
    {
        RECEIVER_LOG(ELA_DEBUG, "_Receive", "CQPIDMessageReceiver::_Receive Connection closed");
        // An open a slow broker has not answered yet goes on: the next pass
        // waits for it again rather than starting over.
        if (!m_pConnection->IsOpening())
        {
            m_pConnection->Close();
        }
        // Keeps a broker that refuses at once from being retried in a tight loop. With one that
        // stays silent, a pass takes about 10 s of Open plus this 1 s, so the eleventh wait, from
        // roughly 110 s to 120 s, reaches the default open limit.
        OSS_TaskSleepMillisecs(&m_Task, c_RetryPauseMs);
        return false;
    }
    CProtonConnection::Received_T received;
    // While this waits no new address is taken, so one added on a quiet connection may be
    // subscribed up to a second later.
    if (!m_pConnection->Next(c_NextMessageWaitMs, received))
    {
        return false;
    }
    if (!received.bKnown)
    {
        Name = received.Address;
        RECEIVER_LOG(ELA_DEBUG, "_Receive", "CQPIDMessageReceiver::_Receive got message on unknown queue name:%s",
                     Name.c_str());
        return false;
    }
    std::string error;
    const bool decoded = Messaging::DecodeProtonMessage(received.Message, Message, error);
    // A sender that keeps sending what cannot be read is said once a spell.
    m_RefusedSpell.Note(received.Address, decoded ? std::string() : error);
    if (!decoded)
    {
        RECEIVER_LOG(ELA_DEBUG, "_Receive", "CQPIDMessageReceiver::_Receive refused message from %s: %s",
                     received.Address.c_str(), error.c_str());
        return false;
    }
    Name = received.Address;
    return true;
}

void CQPIDMessageReceiver::_MonitorQueues()
{
    while (OSS_IsTaskRunning(&m_Task) && !__atomic_load_n(&m_bShutdown, __ATOMIC_ACQUIRE))
    {
        try
        {
            _TakeNewAddresses();
            std::string name;
            Messaging::Message message;
            // A pass emits at most one message. The AcceptAll after it covers everything delivered
            // so far, including messages still waiting in the inbox, and returns the credit of the
            // one taken; without that the links would run out of credit.
            if (_Receive(name, message))
            {
                emit MessageReceived(name, message);
            }
            // Refused and unknown messages are accepted too, so the broker
            // does not deliver them again.
            m_pConnection->AcceptAll();
        }
        catch (...)
        {
            RECEIVER_LOG(ELA_DEBUG, "_MonitorQueues",
                         "CQPIDMessageReceiver::_MonitorQueues to get message Unknown exception");
            // An exception skips AcceptAll for this pass, and a later pass makes up for it; the
            // pause keeps a repeated exception from spinning the task.
            OSS_TaskSleepMillisecs(&m_Task, 100);
        }
    }
    // Runs on the task before it ends, so the close has been carried out by the time the join in
    // Shutdown returns.
    m_pConnection->Close();
}
