#ifndef ZENTROPD_AVAHI_POLLER_H
#define ZENTROPD_AVAHI_POLLER_H

// CAvahiPoller: browses for "_amqp._tcp" services through the Avahi daemon,
// resolves each one and emits NodeFound for every IPv4 service marked
// "tessaline=true". A service the unit's own Avahi daemon publishes (the
// unit's own announcement, at whatever address) is reported by OwnNodeFound
// first. All Avahi calls run on the poll task once it is started; browsing
// that keeps failing (no Avahi daemon) is said once a spell at warning level.

#include "DebugFailureSpell.h"
#include "OSSTask.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

#include <QObject>

#include <atomic>
#include <mutex>
#include <string>

class CAvahiPoller : public QObject
{
    Q_OBJECT

public:
    explicit CAvahiPoller(QObject* parent = nullptr);
    ~CAvahiPoller() override;

    void Start();

    // The callbacks the Avahi client calls, with the poller as user data;
    // public so that tests can drive a resolution the test daemon cannot
    // give (an IPv6 address).
    static void ClientCallback(AvahiClient* Client, AvahiClientState State, void* UserData);
    static void BrowseCallback(AvahiServiceBrowser* Browser, AvahiIfIndex Interface, AvahiProtocol Protocol,
                               AvahiBrowserEvent Event, const char* Name, const char* Type, const char* Domain,
                               AvahiLookupResultFlags Flags, void* UserData);
    static void ResolveCallback(AvahiServiceResolver* Resolver, AvahiIfIndex Interface, AvahiProtocol Protocol,
                                AvahiResolverEvent Event, const char* Name, const char* Type, const char* Domain,
                                const char* HostName, const AvahiAddress* Address, uint16_t Port,
                                AvahiStringList* Txt, AvahiLookupResultFlags Flags, void* UserData);

signals:
    // Emitted just before NodeFound for the same service when the unit's
    // own Avahi daemon publishes it.
    void OwnNodeFound(const std::string& IpAddress, unsigned short PortNumber);
    void NodeFound(const std::string& IpAddress, unsigned short PortNumber);

private:
    void _CreatePoller();
    void _DestroyPoller();
    void _OnFailure();
    void _OnClientEvent(AvahiClient* Client, AvahiClientState State);
    void _OnBrowseEvent(AvahiServiceBrowser* Browser, AvahiIfIndex Interface, AvahiProtocol Protocol,
                        AvahiBrowserEvent Event, const std::string& Name, const std::string& Type,
                        const std::string& Domain, AvahiLookupResultFlags Flags);
    void _OnResolveEvent(AvahiServiceResolver* Resolver, AvahiIfIndex Interface, AvahiProtocol Protocol,
                         AvahiResolverEvent Event, const std::string& Name, const std::string& Type,
                         const std::string& Domain, const std::string& HostName, const AvahiAddress* Address,
                         uint16_t Port, AvahiStringList* Txt, AvahiLookupResultFlags Flags);
    void _DoPoll();
    static void _PollTaskEntry(void* Argument);

    AvahiSimplePoll* m_pSimplePoll;          // null when none
    AvahiClient* m_pClient;                  // null when none
    AvahiServiceBrowser* m_pServiceBrowser;  // null when none
    TaskNode m_Task;
    // Guards the three pointers between the poll task, which replaces them,
    // and the destructor, which ends the loop of the current poll object.
    std::mutex m_PollLock;
    // Set by a failing callback inside the loop; the poll task recreates the
    // Avahi objects once the loop has returned.
    std::atomic<bool> m_bFailed;
    bool m_bStarted;
    CDebugFailureSpell m_BrowseSpell;
};

#endif
