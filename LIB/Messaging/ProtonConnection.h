#ifndef MESSLANE_PROTON_CONNECTION_H
#define MESSLANE_PROTON_CONNECTION_H

// CProtonConnection: one AMQP 1.0 connection to one broker, driven by a
// Proton container on a thread of its own. Proton objects are touched only
// on that thread; every public call hands its work over through a work queue.
// A send returns once its message is handed over; the other calls wait
// (bounded) for the answer. The work owns what it uses (this object, which
// outlives its container thread, and copies), so a caller that has stopped
// waiting leaves nothing behind that late work could write into. Work on an
// open connection goes through the connection's own queue, so what it
// produced (a message, an attach, an accept) is written as soon as it has
// run, not at the connection's next event, which may be a heartbeat seconds
// later.
// Proton's own reconnection stays off: it would restore the connection but
// not our links, so the owners reconnect and open their links again on each
// new connection.
// An open that a slow broker has not answered within the caller's wait goes
// on: the next Open waits for that same attempt rather than starting over
// (a broker that takes longer than every wait would otherwise never be
// reached), until it has gone unanswered for the open limit (c_OpenLimitMs
// unless set). An open given up, or closed, before its broker answered is
// not closed the AMQP way: a broker that never answered the open never
// answers its close either, and the socket would be held for good. Its
// transport is dropped at once instead, so a broker that takes connections
// and never answers holds at most one socket of ours however often its open
// starts over.
// What the socket of an open connection has sent and the broker has not
// acknowledged is given up after the idle time-out (TCP_USER_TIMEOUT): a
// connection we have given up on never delivers, after a cut heals, what it
// held when the cut began.
// Failures that repeat (the connection lost or refused, messages lost with
// it) are said once at warning level while they last (CDebugFailureSpell).
// What a connection takes in is bounded: a receiving link is given credit
// only as its messages are taken (Next), so no more than its credit window
// waits here, and the rest waits in the broker's own bounded queue; the
// messages waiting hold at most c_MaxInboxBytes (encoded), and one that
// would pass that is dropped (accepted, so the broker does not send it
// again), counted and said once a spell.

#include <proton/connection.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/work_queue.hpp>

#include "DebugFailureSpell.h"
#include "DeliveryCount.h"

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CProtonConnection : private proton::messaging_handler
{
public:
    enum SendResult_T
    {
        SEND_OK,
        SEND_NO_CAPACITY,   // Capacity deliveries not yet settled by the broker
        SEND_NOT_OPEN,
        SEND_FAILED,
    };

    struct Received_T
    {
        std::string Address;   // as given to Subscribe; the link name when unknown
        bool bKnown;           // the message came on a link Subscribe opened
        proton::message Message;
    };

    // Url: "amqp:tcp:HOST:PORT" or "HOST:PORT"; IsValid is false for others.
    // Deliveries, when given, counts what becomes of the messages Send hands
    // over, together with those of the owner's other connections (one of
    // its own otherwise).
    explicit CProtonConnection(const std::string& Url,
                               const std::shared_ptr<CDeliveryCount>& Deliveries = nullptr);
    ~CProtonConnection() override;

    CProtonConnection(const CProtonConnection&) = delete;
    CProtonConnection& operator=(const CProtonConnection&) = delete;

    // The idle time-out that later opens of any connection offer the broker
    // (c_DefaultIdleTimeoutMs unless set). Shorter ones are refused by
    // brokers that heartbeat no faster than every 2 s (Proton sends at half
    // the time-out).
    static constexpr uint32_t c_DefaultIdleTimeoutMs = 4000;
    // An open in flight for this long without an answer is given up and
    // the next Open starts a new one.
    static constexpr uint32_t c_OpenLimitMs = 120000;
    static void SetIdleTimeoutMs(uint32_t IdleTimeoutMs);
    static uint32_t IdleTimeoutMs();
    // The open limit of later Opens (c_OpenLimitMs unless set).
    static void SetOpenLimitMs(uint32_t OpenLimitMs);
    static uint32_t OpenLimitMs();

    bool IsValid() const { return !m_HostPort.empty(); }
    // Opens a new connection (dropping the links of an old one) and waits up
    // to TimeoutMs for the broker's answer; Error holds the reason of a
    // failure. When an earlier open is still in flight, waits for that one
    // instead; an open not answered in time stays in flight (IsOpening).
    // LimitMs, when longer than TimeoutMs, lets a caller look at an open
    // without waiting for it (TimeoutMs 0): the open stays in flight,
    // unsaid, until it has gone LimitMs without an answer (and without
    // reaching its broker, it is given up then); until then a failure's
    // Error begins with c_StillOpening.
    bool Open(uint32_t TimeoutMs, std::string& Error, uint32_t LimitMs = 0);
    static const char* const c_StillOpening;
    bool IsOpen() const;
    // An open is in flight: the broker has not answered it yet.
    bool IsOpening() const;
    // Ends an Open that is waiting for the broker's answer at once (false):
    // the broker it tries is wanted no more. An Open that starts after it
    // ends at once too, and only that one.
    void Abandon();
    // Closes; when the broker was reached, waits (bounded) until it has
    // answered or the transport is gone. One never reached (its host gone,
    // or cut off) has nothing to answer: the close does not wait for it,
    // nor does it when Wait is false (a connection known to be dead).
    void Close(bool Wait = true);

    // Hands Message over for the link to Address (opened on first use) and
    // returns at once: it never waits for the container thread or the
    // broker. Unsettled counts the messages handed over for Address on this
    // connection that the broker has not settled yet; SEND_NO_CAPACITY when
    // Capacity of them are. A message the container cannot send after all
    // (the connection went meanwhile) is dropped and logged, never sent on a
    // later connection.
    SendResult_T Send(const std::string& Address, const proton::message& Message, uint32_t Capacity,
                      uint32_t& Unsettled, std::string& Error);

    // Opens a receiving link on Address unless one is open already; false
    // when not open. The link holds Credit messages at most, taken by Next
    // or waiting for it: a message taken gives its credit back at the next
    // AcceptAll. Created (when given) tells whether this call opened the
    // link.
    bool Subscribe(const std::string& Address, uint32_t Credit, std::string& Error, bool* Created = nullptr);
    bool IsSubscribed(const std::string& Address);
    // The next received message, waiting up to TimeoutMs.
    bool Next(uint32_t TimeoutMs, Received_T& Received);
    // Accepts every message delivered so far, and gives the links back the
    // credit of the messages Next has taken; does not wait for the broker.
    void AcceptAll();
    // The encoded bytes the received messages not yet taken may hold; a
    // message that would pass them is dropped.
    static constexpr size_t c_MaxInboxBytes = 2 * 1024 * 1024;
    // What waits for Next now, and how many messages were dropped so far
    // for want of room.
    size_t InboxCount() const;
    size_t InboxBytes() const;
    uint64_t Dropped() const;
    // Ends a waiting Next at once (shutdown).
    void Wake();

private:
    enum State_T
    {
        STATE_IDLE,
        STATE_OPENING,
        STATE_OPEN,
        STATE_CLOSED,
    };

    struct Outgoing_T
    {
        std::string Address;
        proton::message Message;
        uint64_t Connection;  // m_Connections when it was handed over
    };
    struct Subscription_T
    {
        bool bSubscribed;
        bool bCreated;
        std::string Error;
    };
    struct SenderLink_T
    {
        proton::sender Sender;
        uint64_t Connection;  // m_Connections when it was opened
    };
    struct Waiting_T
    {
        Received_T Received;
        size_t Bytes;         // encoded
        uint64_t Connection;  // m_Connections when it came
    };

    // Runs Work on the container thread and waits up to TimeoutMs for its
    // result; false when it was not run in time. Work must own what it
    // uses: it may run after the caller has stopped waiting.
    template <typename Result>
    bool Call(const std::function<Result()>& Work, uint32_t TimeoutMs, Result& Answer);
    // Queues Work on the open connection's queue, else on the container's.
    bool Post(const std::function<void()>& Work);
    void SetConnectionQueue(proton::work_queue* Queue);
    void SetState(State_T State, const std::string& Error);
    // Container thread: the connection is lost (Reason) or given up.
    void Lost(const proton::connection& Connection, const std::string& Reason);
    // Container thread: TCP_USER_TIMEOUT on the socket of an open connection.
    void BoundUnacknowledgedTime(const proton::connection& Connection);
    // Container thread: sends what Send handed over.
    void Transmit(const Outgoing_T& Outgoing);
    // One message for Address no longer awaits the broker's settlement: it
    // was settled (or taken back before it went), or it was Lost on the way
    // (never sent). Nothing when its connection has gone: that counted it.
    void Settled(const std::string& Address, uint64_t Connection, bool Lost = false);
    void ForgetLinks();
    // Under m_Lock: what awaited settlement on the connection that went is
    // lost; how many.
    uint64_t LoseUnsettled();
    bool IsCurrent(const proton::connection& Connection) const;
    // Container thread: closes m_Connection (Open tells whether its broker
    // answered the open); one never answered has its transport dropped.
    void CloseConnection(bool Open);

    void on_connection_open(proton::connection& Connection) override;
    void on_connection_close(proton::connection& Connection) override;
    void on_connection_error(proton::connection& Connection) override;
    void on_transport_error(proton::transport& Transport) override;
    void on_transport_close(proton::transport& Transport) override;
    void on_sender_error(proton::sender& Sender) override;
    void on_receiver_error(proton::receiver& Receiver) override;
    void on_tracker_settle(proton::tracker& Tracker) override;
    void on_message(proton::delivery& Delivery, proton::message& Message) override;
    void on_error(const proton::error_condition& Error) override;

    const std::string m_Url;
    const std::string m_HostPort;

    proton::container m_Container;
    std::unique_ptr<proton::work_queue> m_pWorkQueue;
    std::thread m_Thread;

    // The open connection's queue; set and cleared on the container thread.
    // It lives as long as m_Connection holds that connection.
    std::mutex m_QueueLock;
    proton::work_queue* m_pConnectionQueue;

    // Container thread only.
    proton::connection m_Connection;
    std::map<std::string, SenderLink_T> m_Senders;       // by address as given
    std::map<std::string, proton::receiver> m_Receivers; // by address as given
    std::vector<proton::delivery> m_Unaccepted;

    mutable std::mutex m_Lock;              // guards what follows
    std::condition_variable m_Changed;
    State_T m_State;
    std::string m_Error;
    std::deque<Waiting_T> m_Inbox;
    size_t m_InboxBytes;
    uint64_t m_Dropped;
    // Credit owed to each receiving link (by address as given) for the
    // messages of the current connection Next has taken.
    std::map<std::string, uint32_t> m_CreditOwed;
    bool m_bWake;
    bool m_bAbandoned;  // Abandon was called and no Open has ended for it yet
    // Connections opened so far: what was handed over for one is never sent
    // on another.
    uint64_t m_Connections;
    // Messages handed over for each address on the current connection and
    // not yet settled by the broker.
    std::map<std::string, uint32_t> m_Unsettled;
    // The same, and those lost, over the owner's connections.
    const std::shared_ptr<CDeliveryCount> m_pDeliveries;
    // When the open in flight (STATE_OPENING) began.
    std::chrono::steady_clock::time_point m_OpenStarted;

    // Said once per spell: the connection failing, messages lost with it.
    CDebugFailureSpell m_ConnectionSpell;
    CDebugFailureSpell m_DeliverySpell;
    // Said once per spell: received messages dropped for want of room.
    CDebugFailureSpell m_IntakeSpell;
};

#endif
