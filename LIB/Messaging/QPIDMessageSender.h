#ifndef MESSLANE_QPID_MESSAGE_SENDER_H
#define MESSLANE_QPID_MESSAGE_SENDER_H

// CQPIDMessageSender: sends message maps to every broker in its list, routed
// by the map's "name" field. Brokers that are not connected go on a closed
// list that the reconnect thread (this object's CThread) works through until
// it is empty. Messages are never queued: a send to a broker that is not
// connected fails at once. Sends that keep failing for a broker are said
// once at warning level while they last, with their count.

#include "DebugFailureSpell.h"
#include "DeliveryCount.h"
#include "MessagingTypes.h"
#include "OSSMutex.h"
#include "Thread.h"

#include <proton/message.hpp>

#include <stdint.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

class CProtonConnection;

class CQPIDMessageSender : public CThread
{
public:
    CQPIDMessageSender();
    // Enters a broker for Url; never waits for the connection: the
    // reconnect thread connects it.
    explicit CQPIDMessageSender(const std::string& url);
    ~CQPIDMessageSender() override;

    bool AddBroker(const std::string& url);
    // The same; GaveWay names the broker that gave its place to it (empty
    // when none did).
    bool AddBroker(const std::string& url, std::string& GaveWay);
    bool RemoveBroker(const std::string& url);
    // The broker at url is announced no more (its unit has moved to another
    // address): it stays in the list, but its connection is closed and
    // released and it is not retried, nor sent to, until AddBroker names it
    // again. False when url is not an active broker.
    bool ReleaseBroker(const std::string& url);
    // The unit's own address has changed: the connections made from the
    // one it left are dead, though nothing says so until their idle
    // time-out. Each broker not released is connected anew at once, its old
    // connection dropped without waiting for an answer and no back-off.
    void RenewConnections();
    void ClearBrokers();
    // The broker at url is wanted no more (its unit has gone): its session
    // is closed and removed, with its connection's thread and descriptors,
    // whether active or parked. False when the sender holds none for url.
    bool ForgetBroker(const std::string& url);
    // The active broker at url has answered an open at least once.
    bool HasBrokerAnswered(const std::string& url) const;
    // The most sessions the sender holds, active, parked and waiting to be
    // closed together: AddBroker of a new URL past it takes the place of
    // the broker held that is worth least to the owner (Ranking), when that
    // one is worth less than the new one, or as much and has never
    // answered; a parked or released broker is worth least of all. Among
    // those worth as much, one that has never answered goes first, then the
    // one added longest ago. When none may give way the new URL is refused
    // (said once a spell). Each session holds at most one connection: one
    // thread and a handful of descriptors.
    static constexpr unsigned c_DefaultMaxBrokers = 32;
    void SetMaxBrokers(unsigned Max);
    // What a broker's URL is worth to the owner, asked on the owner's
    // thread (in AddBroker) with the sender's lock held: it must not call
    // the sender. Without one every broker is worth 1.
    typedef std::function<unsigned(const std::string& url)> Ranking_T;
    void SetRanking(const Ranking_T& Ranking);
    void AddAddressMapping(std::string name, std::string address);
    bool Send(const Messaging::Map& message);
    bool IsBrokerInList(const std::string& url) const;
    unsigned GetNumberOfBrokersInList() const;
    // What became of the messages handed over to the active broker at url,
    // over all the connections of its session (CDeliveryCount): an owner
    // that must know whether one was taken reads it before the Send and
    // again later. False (and State zero) when url is not active.
    bool GetDeliveryState(const std::string& url, CDeliveryCount::State_T& State) const;

    // Tests: the session of an active URL is on the closed list.
    bool IsBrokerClosed(const std::string& url) const;
    // How many sessions the sender holds now (within the bound).
    unsigned GetNumberOfSessionsHeld() const;
    // Tests: how many sessions were ever created.
    unsigned GetNumberOfSessionsCreated() const;
    // Tests: the session of an active URL holds a connection object.
    bool HasConnection(const std::string& url) const;

protected:
    void ThreadEntry(void* Argument) override;

private:
    class BrokerSession
    {
    public:
        explicit BrokerSession(const std::string& url);
        ~BrokerSession();

        BrokerSession(const BrokerSession&) = delete;
        BrokerSession& operator=(const BrokerSession&) = delete;

        const std::string& URL() const { return m_BrokerURL; }
        bool IsConnected() const;
        void _SetBackoffTime();
        void CheckConnectionAndBackoff();
        bool Reconnect();
        bool _CreateConnection();
        // Reason: why it failed, in words that stay the same from send to send.
        bool Send(const std::string& address, const proton::message& message, std::string& Reason);
        // Closes and drops the connection; the next attempt makes a new one.
        // Wait: whether the close waits for the broker's answer.
        void Release(bool Wait = true);
        // An open of the connection waiting for its broker ends at once.
        void Abandon();
        bool HasConnection() const;
        // It has been connected at least once: a send that fails before
        // that has nothing to fail against but the connection's own
        // attempt, which says its failures itself.
        bool WasEverConnected() const;
        CDeliveryCount::State_T Deliveries() const { return m_pDeliveries->State(); }

        // Guarded by the sender's mutex: ReleaseBroker took the session out
        // of service; when it was entered (or taken back) among the active,
        // by the sender's count.
        bool m_bReleased;
        uint64_t m_Entered;

    private:
        std::shared_ptr<CProtonConnection> _Connection() const;

        std::string m_BrokerURL;
        // Created by the first attempt, released by Release; a send holds
        // its own reference while it uses it.
        std::shared_ptr<CProtonConnection> m_pConnection;
        // Kept by the session: each connection it makes counts into it.
        const std::shared_ptr<CDeliveryCount> m_pDeliveries;
        mutable MutexNode m_Mutex;
        mutable bool m_bConnected;
        bool m_bEverConnected;
        uint64_t m_BackoffTime;            // monotonic ms; 0: none, else no open before it
    };

    void _AddBrokerSession(const std::string& url);
    // Under m_Mutex: sessions held, and room for one more (Forget).
    unsigned _SessionsHeld() const;
    // Under m_Mutex: room for one more session worth Rank, made by closing
    // what gives way to it (named in GaveWay); false when nothing may.
    bool _MakeRoom(unsigned Rank, std::string& GaveWay);
    // Under m_Mutex: the session that gives way to one worth Rank; null
    // when none may.
    BrokerSession* _GivesWay(unsigned Rank) const;
    unsigned _Rank(const std::string& url) const;
    void _Enter(const std::string& url, BrokerSession* session);
    void _Forget(BrokerSession* session);
    // Under m_Mutex: the session leaves every map and list.
    void _Detach(BrokerSession* session);
    bool _HasWork() const;
    bool _HasUrgentWork() const;
    void _AddClosedBroker(BrokerSession* session);
    void _RemoveClosedBroker(BrokerSession* session);
    void _CheckThread();

    std::map<std::string, BrokerSession*> m_BrokerSessions;
    std::map<std::string, BrokerSession*> m_ClearedBrokerSessions;
    std::list<BrokerSession*> m_ClosedBrokers;
    // Released sessions whose connection the reconnect thread is to close.
    std::list<BrokerSession*> m_ReleasedBrokers;
    // Sessions whose connection the reconnect thread is to renew.
    std::list<BrokerSession*> m_RenewedBrokers;
    // Sessions taken out of every list, that the reconnect thread closes
    // and deletes.
    std::list<BrokerSession*> m_ForgottenBrokers;
    BrokerSession* m_pCurrentBroker;
    std::map<std::string, std::string> m_AddressMap;
    mutable MutexNode m_Mutex;
    bool m_bThreadFinished;
    bool m_bThreadStarted;      // Start called and not yet joined by Stop
    unsigned m_SessionsCreated;
    unsigned m_MaxBrokers;
    uint64_t m_Entries;         // sessions entered among the active so far
    Ranking_T m_Ranking;
    CDebugFailureSpell m_SendSpell;
    CDebugFailureSpell m_BoundSpell;
};

#endif
