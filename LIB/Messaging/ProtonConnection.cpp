#include "ProtonConnection.h"

#include "ELADebug.h"
#include "ProtonCodec.h"

#include <proton/connection.h>
#include <proton/connection_options.hpp>
#include <proton/error_condition.hpp>
#include <proton/netaddr.h>
#include <proton/receiver_options.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.h>
#include <proton/transport.hpp>

#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace
{

std::atomic<uint32_t> s_IdleTimeoutMs(CProtonConnection::c_DefaultIdleTimeoutMs);
std::atomic<uint32_t> s_OpenLimitMs(CProtonConnection::c_OpenLimitMs);
// How long a call waits for the container thread to run its work.
const uint32_t c_CallTimeoutMs = 10000;
const uint32_t c_CloseTimeoutMs = 5000;

std::string ErrorText(const proton::error_condition& Error)
{
    return Error.what();
}

const char* const c_NoAnswerYet = "no answer from the broker yet";
const char* const c_NotReached = "the broker was not reached";
const char* const c_DroppedUnsent = "dropped, the connection went before it was sent";
const char* const c_LostUnsettled = "lost with the connection before the broker took it";

// Proton keeps the C object of a connection to itself; a pointer to its
// protected accessor, formed in a class of our own, reaches it.
struct CConnectionObject : proton::connection
{
    static pn_connection_t* Of(const proton::connection& Connection)
    {
        return (Connection.*(&CConnectionObject::pn_object))();
    }
};

bool SameEnd(const struct sockaddr_storage& Socket, const struct sockaddr* End)
{
    if (End == nullptr || Socket.ss_family != End->sa_family)
    {
        return false;
    }
    if (End->sa_family == AF_INET)
    {
        struct sockaddr_in a;
        struct sockaddr_in b;
        std::memcpy(&a, &Socket, sizeof(a));
        std::memcpy(&b, End, sizeof(b));
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (End->sa_family == AF_INET6)
    {
        struct sockaddr_in6 a;
        struct sockaddr_in6 b;
        std::memcpy(&a, &Socket, sizeof(a));
        std::memcpy(&b, End, sizeof(b));
        return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(a.sin6_addr)) == 0;
    }
    return false;
}

// The local end of Connection's socket; null before its TCP connection is
// made (the proactor learns it once connected).
const struct sockaddr* LocalEnd(const proton::connection& Connection)
{
    pn_transport_t* transport = pn_connection_transport(CConnectionObject::Of(Connection));
    const pn_netaddr_t* local = transport != nullptr ? pn_transport_local_addr(transport) : nullptr;
    const struct sockaddr* end = local != nullptr ? pn_netaddr_sockaddr(local) : nullptr;
    return end != nullptr && end->sa_family != AF_UNSPEC ? end : nullptr;
}

// The descriptor of this process's TCP socket between Local and Remote;
// -1 when there is none. The proactor does not hand its sockets out, but a
// connected socket is the only one with its two ends.
int FindSocket(const struct sockaddr* Local, const struct sockaddr* Remote)
{
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr)
    {
        return -1;
    }
    int found = -1;
    while (const struct dirent* entry = readdir(descriptors))
    {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(descriptors))
        {
            continue;
        }
        struct sockaddr_storage local;
        struct sockaddr_storage remote;
        socklen_t localLength = sizeof(local);
        socklen_t remoteLength = sizeof(remote);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<struct sockaddr*>(&local), &localLength) == 0 &&
            SameEnd(local, Local) &&
            getpeername(static_cast<int>(fd), reinterpret_cast<struct sockaddr*>(&remote), &remoteLength) == 0 &&
            SameEnd(remote, Remote))
        {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(descriptors);
    return found;
}

// The container thread does the input and output of every user of its
// connection, the program's main thread among them: it runs at the main
// thread's priority, whichever thread made it (a sender's reconnect thread
// runs at the lowest), so that no user waits behind a thread that seldom
// gets the processor.
void TakeMainThreadPriority(const std::string& Url)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if ((nice == -1 && errno != 0) ||
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "CProtonConnection", "%s: container thread keeps its priority: %s",
                   Url.c_str(), std::strerror(errno));
    }
}

}

void CProtonConnection::SetIdleTimeoutMs(uint32_t IdleTimeoutMs)
{
    s_IdleTimeoutMs = IdleTimeoutMs;
}

uint32_t CProtonConnection::IdleTimeoutMs()
{
    return s_IdleTimeoutMs;
}

void CProtonConnection::SetOpenLimitMs(uint32_t OpenLimitMs)
{
    s_OpenLimitMs = OpenLimitMs;
}

uint32_t CProtonConnection::OpenLimitMs()
{
    return s_OpenLimitMs;
}

CProtonConnection::CProtonConnection(const std::string& Url, const std::shared_ptr<CDeliveryCount>& Deliveries)
    : m_Url(Url),
      m_HostPort(Messaging::BrokerHostPort(Url)),
      m_pConnectionQueue(nullptr),
      m_State(STATE_IDLE),
      m_InboxBytes(0),
      m_Dropped(0),
      m_bWake(false),
      m_bAbandoned(false),
      m_Connections(0),
      m_pDeliveries(Deliveries ? Deliveries : std::make_shared<CDeliveryCount>()),
      m_ConnectionSpell(__FILE__, __LINE__, "CProtonConnection", "Connection to broker"),
      m_DeliverySpell(__FILE__, __LINE__, "CProtonConnection", "Messages to broker"),
      m_IntakeSpell(__FILE__, __LINE__, "on_message", "Messages from broker")
{
    m_Container.auto_stop(false);
    m_pWorkQueue.reset(new proton::work_queue(m_Container));
    m_Thread = std::thread([this] {
        TakeMainThreadPriority(m_Url);
        try
        {
            m_Container.run();
        }
        catch (const std::exception& error)
        {
            ELADebugEx(ELA_WARNING, __FILE__, __LINE__, "CProtonConnection", "%s container ended: %s",
                       m_Url.c_str(), error.what());
        }
    });
}

CProtonConnection::~CProtonConnection()
{
    Close();
    m_Container.stop();
    if (m_Thread.joinable())
    {
        m_Thread.join();
    }
    // A close the container never got to leaves its messages unsettled for
    // good: they went with it.
    std::lock_guard<std::mutex> hold(m_Lock);
    LoseUnsettled();
}

template <typename Result>
bool CProtonConnection::Call(const std::function<Result()>& Work, uint32_t TimeoutMs, Result& Answer)
{
    // The promise is the work's own: a caller that has stopped waiting
    // leaves it to the work alone.
    std::shared_ptr<std::promise<Result>> answer = std::make_shared<std::promise<Result>>();
    std::future<Result> answered = answer->get_future();
    const bool added = Post([Work, answer] {
        try
        {
            answer->set_value(Work());
        }
        catch (...)
        {
            answer->set_exception(std::current_exception());
        }
    });
    if (!added || answered.wait_for(std::chrono::milliseconds(TimeoutMs)) != std::future_status::ready)
    {
        return false;
    }
    try
    {
        // Work dropped unrun (its queue went with its connection) leaves a
        // broken promise.
        Answer = answered.get();
        return true;
    }
    catch (const std::exception& error)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "Call", "%s: %s", m_Url.c_str(), error.what());
        return false;
    }
}

bool CProtonConnection::Post(const std::function<void()>& Work)
{
    {
        // A connection's queue refuses work once its transport has closed;
        // the container's then runs it, and it finds the connection closed.
        std::lock_guard<std::mutex> hold(m_QueueLock);
        if (m_pConnectionQueue != nullptr && m_pConnectionQueue->add(Work))
        {
            return true;
        }
    }
    return m_pWorkQueue->add(Work);
}

void CProtonConnection::SetConnectionQueue(proton::work_queue* Queue)
{
    std::lock_guard<std::mutex> hold(m_QueueLock);
    m_pConnectionQueue = Queue;
}

void CProtonConnection::SetState(State_T State, const std::string& Error)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_State = State;
    if (!Error.empty())
    {
        m_Error = Error;
    }
    m_Changed.notify_all();
}

bool CProtonConnection::IsCurrent(const proton::connection& Connection) const
{
    return m_Connection && Connection == m_Connection;
}

void CProtonConnection::CloseConnection(bool Open)
{
    m_Connection.close();
    if (Open)
    {
        return;
    }
    // The broker has not answered the open, so nothing answers the close
    // and the proactor would keep the socket for as long as the broker
    // keeps the connection. Its transport is closed both ways in the
    // connection's own batch (its work queue wakes it), after which the
    // proactor finds it finished and lets the socket go.
    // The job lives in the connection's own queue and runs only while the
    // connection does: it holds the C object, not a reference that would
    // keep the connection (and so the queue holding the job) alive.
    pn_connection_t* const connection = CConnectionObject::Of(m_Connection);
    m_Connection.work_queue().add([connection] {
        pn_transport_t* transport = pn_connection_transport(connection);
        if (transport != nullptr)
        {
            pn_transport_close_tail(transport);
            pn_transport_close_head(transport);
        }
    });
}

void CProtonConnection::ForgetLinks()
{
    m_Senders.clear();
    m_Receivers.clear();
    // Deliveries of a lost connection cannot be accepted; the broker
    // delivers them again.
    m_Unaccepted.clear();
    uint64_t lost = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        ++m_Connections;
        m_CreditOwed.clear();
        lost = LoseUnsettled();
    }
    // Handed over and perhaps sent, but never taken by the broker: a send
    // that returned true and was lost all the same.
    for (uint64_t message = 0; message < lost; ++message)
    {
        m_DeliverySpell.Note(m_Url, c_LostUnsettled);
    }
}

uint64_t CProtonConnection::LoseUnsettled()
{
    uint64_t lost = 0;
    for (const auto& address : m_Unsettled)
    {
        lost += address.second;
    }
    m_Unsettled.clear();
    m_pDeliveries->Lost(lost);
    return lost;
}

void CProtonConnection::Lost(const proton::connection& Connection, const std::string& Reason)
{
    if (IsCurrent(Connection))
    {
        m_ConnectionSpell.Note(m_Url, Reason);
        ForgetLinks();
        SetState(STATE_CLOSED, Reason);
    }
}

void CProtonConnection::BoundUnacknowledgedTime(const proton::connection& Connection)
{
    pn_transport_t* transport = pn_connection_transport(CConnectionObject::Of(Connection));
    const struct sockaddr* local = LocalEnd(Connection);
    const pn_netaddr_t* remote = transport != nullptr ? pn_transport_remote_addr(transport) : nullptr;
    const int fd = local != nullptr && remote != nullptr ? FindSocket(local, pn_netaddr_sockaddr(remote)) : -1;
    const unsigned int timeoutMs = IdleTimeoutMs();
    if (fd < 0 || setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof(timeoutMs)) != 0)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "on_connection_open",
                   "%s: unacknowledged data not bounded (%s)", m_Url.c_str(),
                   fd < 0 ? "socket not found" : std::strerror(errno));
    }
}

void CProtonConnection::Settled(const std::string& Address, uint64_t Connection, bool Lost)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    std::map<std::string, uint32_t>::iterator count = m_Unsettled.find(Address);
    if (Connection == m_Connections && count != m_Unsettled.end() && count->second > 0)
    {
        --count->second;
        if (Lost)
        {
            m_pDeliveries->Lost(1);
        }
        else
        {
            m_pDeliveries->Settled();
        }
    }
}

const char* const CProtonConnection::c_StillOpening = "still opening";

bool CProtonConnection::Open(uint32_t TimeoutMs, std::string& Error, uint32_t LimitMs)
{
    if (!IsValid())
    {
        Error = "not a broker URL: " + m_Url;
        return false;
    }
    bool inFlight = false;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        inFlight = m_State == STATE_OPENING &&
                   std::chrono::steady_clock::now() - m_OpenStarted < std::chrono::milliseconds(OpenLimitMs());
    }
    if (!inFlight)
    {
        bool started = false;
        // The state becomes "opening" on the container thread, after what
        // remains of the old connection has been dropped: a late event of
        // that one can no longer end this open.
        Call<bool>(
            [this] {
                if (m_Connection && m_Connection.active())
                {
                    CloseConnection(IsOpen());
                }
                ForgetLinks();
                // Before the old connection may be freed with its queue.
                SetConnectionQueue(nullptr);
                proton::connection_options options;
                options.handler(*this)
                    .idle_timeout(proton::duration(IdleTimeoutMs()))
                    .sasl_allowed_mechs("ANONYMOUS PLAIN");
                m_Connection = m_Container.connect(m_HostPort, options);
                std::lock_guard<std::mutex> hold(m_Lock);
                m_State = STATE_OPENING;
                m_Error.clear();
                m_OpenStarted = std::chrono::steady_clock::now();
                return true;
            },
            c_CallTimeoutMs, started);
        if (!started)
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_State = STATE_CLOSED;
            Error = "container not running";
            return false;
        }
    }
    std::unique_lock<std::mutex> hold(m_Lock);
    const bool answered = m_Changed.wait_for(hold, std::chrono::milliseconds(TimeoutMs),
                                             [this] { return m_State != STATE_OPENING || m_bAbandoned; });
    const bool abandoned = m_bAbandoned;
    m_bAbandoned = false;
    if (m_State == STATE_OPEN)
    {
        return true;
    }
    if (abandoned)
    {
        // The owner closes it (without waiting, when it was never reached).
        Error = "given up: the broker is wanted no more";
        return false;
    }
    if (answered)
    {
        Error = m_Error;
        return false;
    }
    const bool young = LimitMs > TimeoutMs && std::chrono::steady_clock::now() - m_OpenStarted <
                                                  std::chrono::milliseconds(LimitMs);
    hold.unlock();
    if (young)
    {
        Error = std::string(c_StillOpening) + ": " + c_NoAnswerYet;
        return false;
    }
    // A broker that took the TCP connection but has not answered the open
    // is slow: the open goes on, and the next Open waits for it. One not
    // reached at all (a cut, a host that is gone) is tried anew each time,
    // so that a new attempt goes out as soon as it is reachable again.
    bool reached = false;
    Call<bool>([this] { return m_Connection && LocalEnd(m_Connection) != nullptr; }, c_CallTimeoutMs, reached);
    m_ConnectionSpell.Note(m_Url, reached ? c_NoAnswerYet : c_NotReached);
    if (!reached)
    {
        Error = std::string(c_NotReached) + " within " + std::to_string(TimeoutMs) + " ms";
        Close();
        return false;
    }
    Error = std::string(c_NoAnswerYet) + " (waited " + std::to_string(TimeoutMs) + " ms; the open goes on)";
    return false;
}

bool CProtonConnection::IsOpen() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_State == STATE_OPEN;
}

bool CProtonConnection::IsOpening() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_State == STATE_OPENING;
}

void CProtonConnection::Abandon()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_bAbandoned = true;
    m_Changed.notify_all();
}

void CProtonConnection::Close(bool Wait)
{
    bool closing = false;
    Call<bool>(
        [this] {
            bool live = false;
            bool open = false;
            {
                std::lock_guard<std::mutex> hold(m_Lock);
                open = m_State == STATE_OPEN;
                live = open || m_State == STATE_OPENING;
            }
            const bool close = m_Connection && live;
            // Whether anything is to answer the close: an open that never
            // reached its broker (no transport of its own yet) has nothing.
            const bool answering = close && (open || LocalEnd(m_Connection) != nullptr);
            if (close)
            {
                CloseConnection(open);
            }
            ForgetLinks();
            return answering;
        },
        c_CallTimeoutMs, closing);
    std::unique_lock<std::mutex> hold(m_Lock);
    if (closing && Wait)
    {
        m_Changed.wait_for(hold, std::chrono::milliseconds(c_CloseTimeoutMs),
                           [this] { return m_State == STATE_CLOSED || m_State == STATE_IDLE; });
    }
    m_State = m_State == STATE_IDLE ? STATE_IDLE : STATE_CLOSED;
}

CProtonConnection::SendResult_T CProtonConnection::Send(const std::string& Address, const proton::message& Message,
                                                        uint32_t Capacity, uint32_t& Unsettled, std::string& Error)
{
    uint64_t connection = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_State != STATE_OPEN)
        {
            Unsettled = 0;
            Error = "not open";
            return SEND_NOT_OPEN;
        }
        uint32_t& count = m_Unsettled[Address];
        Unsettled = count;
        if (count >= Capacity)
        {
            Error.clear();
            return SEND_NO_CAPACITY;
        }
        Unsettled = ++count;
        connection = m_Connections;
        m_pDeliveries->Handed();
    }
    std::shared_ptr<const Outgoing_T> outgoing =
        std::make_shared<const Outgoing_T>(Outgoing_T{Address, Message, connection});
    if (!Post([this, outgoing] { Transmit(*outgoing); }))
    {
        Settled(Address, connection);
        Error = "container not running";
        return SEND_FAILED;
    }
    Error.clear();
    return SEND_OK;
}

void CProtonConnection::Transmit(const Outgoing_T& Outgoing)
{
    bool current = false;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        current = m_State == STATE_OPEN && Outgoing.Connection == m_Connections;
    }
    if (!current || !m_Connection)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "Transmit", "%s: message to %s dropped: connection gone",
                   m_Url.c_str(), Outgoing.Address.c_str());
        Settled(Outgoing.Address, Outgoing.Connection, true);
        m_DeliverySpell.Note(m_Url, c_DroppedUnsent);
        return;
    }
    try
    {
        std::map<std::string, SenderLink_T>::iterator link = m_Senders.find(Outgoing.Address);
        if (link == m_Senders.end())
        {
            const SenderLink_T opened = {m_Connection.open_sender(Messaging::BrokerNodeAddress(Outgoing.Address)),
                                         Outgoing.Connection};
            link = m_Senders.emplace(Outgoing.Address, opened).first;
        }
        link->second.Sender.send(Outgoing.Message);
    }
    catch (const std::exception& exception)
    {
        ELADebugEx(ELA_INFO, __FILE__, __LINE__, "Transmit", "%s: send to %s failed: %s", m_Url.c_str(),
                   Outgoing.Address.c_str(), exception.what());
        // Its sender was told it was handed over.
        Settled(Outgoing.Address, Outgoing.Connection, true);
    }
}

bool CProtonConnection::Subscribe(const std::string& Address, uint32_t Credit, std::string& Error, bool* Created)
{
    Subscription_T subscription = {false, false, "container did not answer"};
    Call<Subscription_T>(
        [this, Address, Credit] {
            Subscription_T result = {false, false, "not open"};
            if (!IsOpen() || !m_Connection)
            {
                return result;
            }
            if (m_Receivers.count(Address) != 0)
            {
                result.bSubscribed = true;
                return result;
            }
            try
            {
                // No credit window of Proton's own: it would give credit
                // back as each message arrives, whether taken or not.
                proton::receiver_options options;
                options.credit_window(0).auto_accept(false);
                proton::receiver receiver =
                    m_Connection.open_receiver(Messaging::BrokerNodeAddress(Address), options);
                receiver.add_credit(static_cast<int>(Credit));
                m_Receivers[Address] = receiver;
                result.bSubscribed = true;
                result.bCreated = true;
            }
            catch (const std::exception& exception)
            {
                result.Error = exception.what();
            }
            return result;
        },
        c_CallTimeoutMs, subscription);
    if (!subscription.bSubscribed)
    {
        Error = subscription.Error;
    }
    if (Created != nullptr)
    {
        *Created = subscription.bCreated;
    }
    return subscription.bSubscribed;
}

bool CProtonConnection::IsSubscribed(const std::string& Address)
{
    bool subscribed = false;
    Call<bool>([this, Address] { return m_Receivers.count(Address) != 0; }, c_CallTimeoutMs, subscribed);
    return subscribed;
}

bool CProtonConnection::Next(uint32_t TimeoutMs, Received_T& Received)
{
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Changed.wait_for(hold, std::chrono::milliseconds(TimeoutMs),
                       [this] { return !m_Inbox.empty() || m_bWake || m_State != STATE_OPEN; });
    if (m_Inbox.empty())
    {
        return false;
    }
    Waiting_T& waiting = m_Inbox.front();
    // Its credit goes back to its link, unless the link went with an
    // earlier connection.
    if (waiting.Received.bKnown && waiting.Connection == m_Connections)
    {
        ++m_CreditOwed[waiting.Received.Address];
    }
    m_InboxBytes -= waiting.Bytes;
    Received = std::move(waiting.Received);
    m_Inbox.pop_front();
    const bool drained = m_Inbox.empty();
    hold.unlock();
    if (drained)
    {
        m_IntakeSpell.Note(m_Url, std::string());
    }
    return true;
}

void CProtonConnection::AcceptAll()
{
    Post([this] {
        for (proton::delivery& delivery : m_Unaccepted)
        {
            if (delivery.receiver().connection() == m_Connection)
            {
                delivery.accept();
            }
        }
        m_Unaccepted.clear();
        std::map<std::string, uint32_t> owed;
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            owed.swap(m_CreditOwed);
        }
        for (const auto& credit : owed)
        {
            std::map<std::string, proton::receiver>::iterator link = m_Receivers.find(credit.first);
            if (link != m_Receivers.end() && link->second.active())
            {
                link->second.add_credit(static_cast<int>(credit.second));
            }
        }
    });
}

size_t CProtonConnection::InboxCount() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Inbox.size();
}

size_t CProtonConnection::InboxBytes() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_InboxBytes;
}

uint64_t CProtonConnection::Dropped() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Dropped;
}

void CProtonConnection::Wake()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_bWake = true;
    m_Changed.notify_all();
}

void CProtonConnection::on_connection_open(proton::connection& Connection)
{
    if (IsCurrent(Connection))
    {
        BoundUnacknowledgedTime(Connection);
        SetConnectionQueue(&Connection.work_queue());
        SetState(STATE_OPEN, std::string());
        m_ConnectionSpell.Note(m_Url, std::string());
    }
}

void CProtonConnection::on_connection_close(proton::connection& Connection)
{
    if (IsCurrent(Connection))
    {
        ForgetLinks();
        SetState(STATE_CLOSED, "connection closed");
    }
}

void CProtonConnection::on_connection_error(proton::connection& Connection)
{
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "on_connection_error", "%s: %s", m_Url.c_str(),
               ErrorText(Connection.error()).c_str());
    Lost(Connection, ErrorText(Connection.error()));
}

void CProtonConnection::on_transport_error(proton::transport& Transport)
{
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "on_transport_error", "%s: %s", m_Url.c_str(),
               ErrorText(Transport.error()).c_str());
    Lost(Transport.connection(), ErrorText(Transport.error()));
}

void CProtonConnection::on_transport_close(proton::transport& Transport)
{
    if (IsCurrent(Transport.connection()))
    {
        ForgetLinks();
        SetState(STATE_CLOSED, "transport closed");
    }
}

void CProtonConnection::on_sender_error(proton::sender& Sender)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "on_sender_error", "%s: %s", m_Url.c_str(),
               ErrorText(Sender.error()).c_str());
    for (std::map<std::string, SenderLink_T>::iterator link = m_Senders.begin(); link != m_Senders.end(); ++link)
    {
        if (link->second.Sender == Sender)
        {
            m_Senders.erase(link);
            break;
        }
    }
}

void CProtonConnection::on_receiver_error(proton::receiver& Receiver)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "on_receiver_error", "%s: %s", m_Url.c_str(),
               ErrorText(Receiver.error()).c_str());
    for (std::map<std::string, proton::receiver>::iterator link = m_Receivers.begin(); link != m_Receivers.end();
         ++link)
    {
        if (link->second == Receiver)
        {
            m_Receivers.erase(link);
            break;
        }
    }
}

void CProtonConnection::on_tracker_settle(proton::tracker& Tracker)
{
    for (const auto& link : m_Senders)
    {
        if (link.second.Sender == Tracker.sender())
        {
            Settled(link.first, link.second.Connection);
            m_DeliverySpell.Note(m_Url, std::string());
            break;
        }
    }
}

void CProtonConnection::on_message(proton::delivery& Delivery, proton::message& Message)
{
    Received_T received;
    received.bKnown = false;
    received.Address = Delivery.receiver().name();
    for (const auto& link : m_Receivers)
    {
        if (link.second == Delivery.receiver())
        {
            received.Address = link.first;
            received.bKnown = true;
            break;
        }
    }
    // Its size as it came: what it holds of the inbox's room.
    std::vector<char> encoded;
    try
    {
        Message.encode(encoded);
    }
    catch (const std::exception&)
    {
        encoded.clear();
    }
    const size_t bytes = encoded.size();
    bool room = false;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        room = bytes <= c_MaxInboxBytes && m_InboxBytes <= c_MaxInboxBytes - bytes;
        if (room)
        {
            received.Message = Message;
            m_InboxBytes += bytes;
            m_Inbox.push_back(Waiting_T{std::move(received), bytes, m_Connections});
            m_Changed.notify_all();
        }
        else
        {
            ++m_Dropped;
        }
    }
    if (room)
    {
        m_Unaccepted.push_back(Delivery);
        return;
    }
    // Taken and dropped: the broker does not send it again, and the link
    // has its credit back at once.
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "on_message", "%s: message of %zu bytes on %s dropped: no room",
               m_Url.c_str(), bytes, received.Address.c_str());
    m_IntakeSpell.Note(m_Url, "received messages dropped: those not yet handled hold their bound of bytes");
    Delivery.accept();
    proton::receiver link = Delivery.receiver();
    if (link.active())
    {
        link.add_credit(1);
    }
}

void CProtonConnection::on_error(const proton::error_condition& Error)
{
    // The default handler throws, which would end the container thread.
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "on_error", "%s: %s", m_Url.c_str(), ErrorText(Error).c_str());
}
