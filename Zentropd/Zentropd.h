#ifndef ZENTROPD_ZENTROPD_H
#define ZENTROPD_ZENTROPD_H

// CZentropd: the daemon object. Enters the unit's own node into the node
// table, feeds the table from the control queue on the unit's broker, adds
// the brokers of peers that mDNS finds, and relays every change of the
// table: to the status topic of the own broker, and for the own node to the
// control queues of all peers.
//
// The unit's own announcement is the one its own Avahi daemon publishes,
// whatever its address: it never becomes a remote broker. The daemon
// follows a change of its own address (its node leaves the table at the old
// one and enters at the new), and a peer that moves to another address (the
// same boot of the same unit, by its identity and boot, in node data at
// another address) is followed to its new broker, the connection to its old
// one released unless another unit has taken that address since. A broker
// is dialled on the word of node data only at the address of the node that
// names it.
//
// What the control queue brings is handled on the local receiver's task up
// to the node table; what the table and the handler signal from there is
// handed to the main thread coalesced: at most one event waits for it, and
// it finds each node changed or lost once, however many copies came, the
// nodes that have come over time first. So a flood of messages costs the
// daemon what the bounds hold (the receiver's, the table's), and a unit's
// copy waits behind at most the messages the broker and the receiver hold,
// never behind everything the flood sent. The whole table is emitted again
// at most once each c_EmitAllSpacingMs, however often asked, and never from
// within a slot of its own signal.
//
// What the daemon keeps for peers is bounded, and what gives way is what no
// unit that is there uses: the remote sender's brokers by what each is
// worth (_BrokerWorth: the broker of a node that has come over time, or
// that mDNS shows, is worth most; one nobody shows and no node names,
// least), the lost brokers' URLs by whether the sender still holds them and
// how long ago they were lost, the runs seen by how long ago they were
// seen, those outside the table first. A broker that gave way is dialled
// again at its node's next copy.
//
// A node's loss is told on the own status topic once, and told again until
// the own broker has taken it: the sender never queues, and a node-lost
// message handed over to a connection that then went (a stalled broker's
// idle time-out) would leave the unit's programs showing the node for good.
// A peer's node data needs no such care: its next copy is relayed within a
// tick.

#include "AvahiPoller.h"
#include "DebugFailureSpell.h"
#include "LocalQpidReceiver.h"
#include "QPIDMessageSender.h"
#include "ServiceNodeDataStore.h"
#include "UnitInfo.h"
#include "ZentropMessageHandler.h"
#include "ZentropTypes.h"

#include <QObject>
#include <QTimer>

#include <boost/shared_ptr.hpp>

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

extern const std::string c_ControlAddress;  // the daemon's control queue
extern const std::string c_StatusAddress;   // the status topic for the unit's programs

class CZentropd : public QObject
{
    Q_OBJECT

public:
    explicit CZentropd(QObject* parent = nullptr);
    ~CZentropd() override;

    // The category a unit of this platform publishes.
    static ZentropTypes::NodeCategory_t NodeCategoryForPlatform(int Platform);

private slots:
    void _OnSync();
    void _OnAvahiNodeFound(const std::string& IpAddress, unsigned short PortNumber);
    void _OnOwnAnnouncementFound(const std::string& IpAddress, unsigned short PortNumber);
    void _OnNodeChanged(ZentropTypes::NodeAddress_t NodeAddress);
    void _OnNodeLost(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t NodeCategory,
                     ZentropTypes::BrokerURL_t BrokerURL);
    void _OnLocalNodeSystemFunctionReceived(ZentropTypes::SystemFunction_t SystemFunction);
    void _OnDataMasterChange(ZentropTypes::SystemFunction_t SystemFunction, ZentropTypes::NodeAddress_t Address);
    void _OnTimeout();
    // What the receive task handed over since the last call.
    void _OnIntake();

private:
    friend class CZentropdTestAccess;

    void _CreateAvahiServiceFile();
    void _SetLocalNode();
    // The own node's data as the unit is now, at m_LocalIpAddress.
    ZentropTypes::NodeData _LocalNodeData() const;
    // Hands a copy of the own node's data, stamped now, to the node table.
    void _EnterOwnNode(ZentropTypes::NodeData Data);
    // The own interface has another address: the own node moves to it.
    void _FollowOwnAddress();
    // Another node's data at NodeAddress: when its run (that boot of its
    // unit) was known at another address, it has moved.
    void _FollowMovedNode(const std::string& NodeAddress, const ZentropTypes::NodeData& Data);
    // The node lost at NodeAddress was a boot of a unit that is in the
    // table elsewhere with another boot: its broker is released.
    void _ReleaseFormerBoot(const std::string& NodeAddress, const std::string& BrokerURL);
    // The sessions of peers lost long ago are closed and removed.
    void _ForgetLostBrokers();
    // Tells the own status topic that the node at NodeAddress is lost, and
    // keeps it in m_UntakenLosses until the own broker has taken it.
    void _TellLoss(const std::string& NodeAddress, bool Established);
    // Hands the node-lost message of NodeAddress to the own broker's
    // sender, noting in Loss what it needs to learn its fate.
    struct UntakenLoss_T;
    bool _SendLoss(const std::string& NodeAddress, UntakenLoss_T& Loss);
    // Each tick: the losses told that the own broker has taken, or whose
    // node is back, are done with; those lost on the way, or not handed
    // over, are told again.
    void _RetellLosses();
    // Whether the broker Data names may be dialled: it is at NodeAddress.
    // One that is not is said once a spell.
    bool _Dialable(const std::string& NodeAddress, const ZentropTypes::NodeData& Data);
    // Adds Url to the remote sender (true when it entered now); the broker
    // that gave way for it is dialled again at its node's next copy.
    bool _Dial(const std::string& Url);
    // What the broker at Url is worth to the daemon (see above).
    unsigned _BrokerWorth(const std::string& Url) const;
    // Url is lost (or gave way): kept so that its node's next copy dials
    // it; Forgotten when the sender holds it no more; CameOverTime when its
    // node had (see m_LostBrokerURLs).
    void _NoteLost(const std::string& Url, bool Forgotten, bool CameOverTime);
    // The run was last seen at Address, as Data says (m_SeenRuns, bounded).
    void _NoteSeen(const std::string& Run, const std::string& Address, const ZentropTypes::NodeData& Data);
    // The whole table is emitted again soon (see above).
    void _RequestEmitAll();
    // Adds system functions to the own node, as many as a node may name.
    void _AddOwnSystemFunctions(const std::set<ZentropTypes::SystemFunction_t>& Functions);

    // The table's and the handler's signals, on whatever thread emits
    // them: on the main thread each is handled at once, on another it is
    // handed over (m_IntakeLock) for _OnIntake.
    bool _OnMainThread() const;
    void _IntakeNodeChanged(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t NodeCategory);
    void _IntakeNodeLost(ZentropTypes::NodeAddress_t NodeAddress, ZentropTypes::NodeCategory_t NodeCategory,
                         ZentropTypes::BrokerURL_t BrokerURL);
    void _IntakeDataMaster(ZentropTypes::SystemFunction_t SystemFunction, ZentropTypes::NodeAddress_t Address);
    void _IntakeSync();
    void _IntakeSystemFunction(ZentropTypes::SystemFunction_t SystemFunction);
    // Under m_IntakeLock: _OnIntake is posted unless it is already.
    void _PostIntake();

    boost::shared_ptr<CLocalQpidReceiver> m_pLocalReceiver;
    // The receive task's one way into the daemon. Each message is handled
    // whole under m_Lock, and none once m_bClosed: the destructor closes
    // the gate, then takes the lock, so it waits for the message in hand
    // (a disconnect does not wait for a call under way on another thread)
    // and none comes after. Shared with the connection, which a call
    // already on its way in may hold past the daemon.
    struct ReceiveGate_T
    {
        std::mutex m_Lock;
        std::atomic<bool> m_bClosed{false};
    };
    std::shared_ptr<ReceiveGate_T> m_pReceiveGate;
    QMetaObject::Connection m_Received;
    CQPIDMessageSender m_LocalSender;
    CQPIDMessageSender m_RemoteSender;
    CZentropMessageHandler m_MessageHandler;
    CServiceNodeDataStore m_NodeDataStore;
    CAvahiPoller m_AvahiPoller;
    QTimer m_Timer;
    // Broker URLs of peers the node table reported lost and that have not
    // come back (and of brokers that gave way for another), with the tick
    // they were lost at (at most c_MaxLostBrokers: past them the URL the
    // sender holds no more that was lost longest ago gives way, never a
    // broker in use). A peer's session goes at its loss by silence when its
    // broker never answered or its node never came over time; one lost on
    // another's word (or for room in the table) once it has been lost for
    // the node keep time, when its broker never answered or its node never
    // came over time, else for c_AnsweredKeepTicks; its URL stays so that
    // its node data dials it again.
    struct Lost_T
    {
        int64_t m_Tick;
        bool m_bForgotten;    // its session is gone
        bool m_bCameOverTime; // its node had, when it was lost
    };
    std::map<std::string, Lost_T> m_LostBrokerURLs;
    // Losses told on the own status topic that the own broker has not been
    // seen to take, by the lost node's address (at most c_MaxUntakenLosses:
    // past them the loss of a node that never came over time gives way,
    // then the one told longest ago; giving way tells nothing). A loss whose
    // node is back leaves: its node data has gone out after it.
    struct UntakenLoss_T
    {
        bool m_bHanded = false;                     // the sender took it; else told again at the next tick
        CDeliveryCount::State_T m_Before = {0, 0};  // of the own broker, read before it was handed over
        bool m_bEstablished = false;                // its node had come over time
        uint64_t m_Told = 0;                        // m_LossesTold when it was last told by _TellLoss
    };
    std::map<std::string, UntakenLoss_T> m_UntakenLosses;
    uint64_t m_LossesTold;
    CDebugFailureSpell m_UntakenSpell;
    std::string m_LocalIpAddress;  // "INVALID" until the constructor sets it
    boost::shared_ptr<CUnitInfo> m_pUnitInfo;
    // The start-up sync request (and with it the start-up node data) found
    // the own broker not connected yet; both go out on the first timer tick
    // that finds it connected.
    bool m_bStartSyncPending;
    // The service file is written; until it is, each tick tries again.
    bool m_bServiceFileWritten;
    CDebugFailureSpell m_ServiceFileSpell;
    // The address the own Avahi daemon last announced the unit at.
    std::string m_OwnAnnouncement;
    // Where each run of another unit (by its identity and boot) was last
    // seen: its node's address and broker.
    struct Seen_T
    {
        std::string m_Address;
        std::string m_BrokerURL;
        std::string m_Identity;  // of its unit
        uint64_t m_Seen;         // m_SeenCount when it was seen last
    };
    std::map<std::string, Seen_T> m_SeenRuns;
    std::map<uint64_t, std::string> m_SeenOrder;  // the runs of m_SeenRuns by m_Seen
    uint64_t m_SeenCount;
    CDebugFailureSpell m_BrokerElsewhereSpell;
    int64_t m_Ticks;       // of the timer so far
    // The addresses mDNS has reported peers at, by the number of the report
    // (at most c_MaxShown, the one reported longest ago giving way).
    std::map<std::string, uint64_t> m_Shown;
    uint64_t m_Reports;
    // The next emission of the whole table, and when the last one was
    // (monotonic ms).
    QTimer m_EmitAllTimer;
    int64_t m_LastEmitAllMs;

    // Handed over by the receive task to the main thread: the nodes changed
    // and lost (by address; a loss only of a node relayed), data master
    // changes (by function), system functions of the own node, a sync
    // request; whether _OnIntake is posted. Each is bounded: the nodes by
    // the table, the functions by what a node may name.
    struct LostNode_T
    {
        ZentropTypes::NodeCategory_t m_Category;
        std::string m_BrokerURL;
    };
    std::mutex m_IntakeLock;
    std::set<std::string> m_ChangedNodes;
    std::map<std::string, LostNode_T> m_LostNodes;
    std::map<ZentropTypes::SystemFunction_t, std::string> m_MasterChanges;
    std::set<ZentropTypes::SystemFunction_t> m_SystemFunctions;
    bool m_bSyncRequested;
    bool m_bIntakePosted;
    // Under m_IntakeLock: the nodes relayed on the status topic and not
    // lost since: whether each had come over time when it was, and the
    // number of the table's copy then.
    struct Relayed_T
    {
        bool m_bEstablished;
        uint64_t m_Copy;
    };
    std::map<std::string, Relayed_T> m_Relayed;
    CDebugFailureSpell m_IntakeSpell;
};

#endif
