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

#include <map>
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
    // Whether the broker Data names may be dialled: it is at NodeAddress.
    // One that is not is said once a spell.
    bool _Dialable(const std::string& NodeAddress, const ZentropTypes::NodeData& Data);

    boost::shared_ptr<CLocalQpidReceiver> m_pLocalReceiver;
    CQPIDMessageSender m_LocalSender;
    CQPIDMessageSender m_RemoteSender;
    CZentropMessageHandler m_MessageHandler;
    CServiceNodeDataStore m_NodeDataStore;
    CAvahiPoller m_AvahiPoller;
    QTimer m_Timer;
    // Broker URLs of peers the node table reported lost and that have not
    // come back, with the tick they were lost at (at most c_MaxLostBrokers,
    // the longest lost giving way); a peer's session goes at its loss when
    // its broker never answered, else once it has been lost for
    // c_AnsweredKeepTicks, and its URL stays so that its node data dials it
    // again.
    struct Lost_T
    {
        int64_t m_Tick;
        bool m_bForgotten;  // its session is gone
    };
    std::map<std::string, Lost_T> m_LostBrokerURLs;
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
    };
    std::map<std::string, Seen_T> m_SeenRuns;
    CDebugFailureSpell m_BrokerElsewhereSpell;
    int64_t m_Ticks;       // of the timer so far
};

#endif
