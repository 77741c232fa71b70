#ifndef MESSLANE_QPID_MESSAGE_RECEIVER_H
#define MESSLANE_QPID_MESSAGE_RECEIVER_H

// CQPIDMessageReceiver: receives the addresses given to AddAddress from one
// broker on an OSS task of its own and emits each message as
// MessageReceived. A lost connection is re-opened by the task, about once a
// second while the broker is away (an open a slow broker has not answered
// yet is waited for again, not started over), and every address is
// subscribed again. Messages it cannot read are said once a spell.
// The connection, its links and the address set belong to the task alone;
// AddAddress only hands the address over.

#include "DebugFailureSpell.h"
#include "MessagingTypes.h"
#include "OSSTask.h"

#include <QMetaType>
#include <QObject>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CProtonConnection;

class CQPIDMessageReceiver : public QObject
{
    Q_OBJECT

public:
    // Messages each receiver holds at most, taken or waiting to be: its
    // link gets credit back only as the task takes them.
    static constexpr uint32_t c_Credit = 600;

    explicit CQPIDMessageReceiver(std::string url);
    ~CQPIDMessageReceiver() override;

    // Stops and joins the receive task; later calls do nothing.
    void Shutdown();
    // Subscribes Address (node name and options) now or after the next
    // reconnection; one receiver per address however often it is added.
    void AddAddress(const std::string& Address);

    // What has come from the broker and waits for the receive task, and
    // how many messages were dropped for want of room (CProtonConnection).
    size_t InboxCount() const;
    size_t InboxBytes() const;
    uint64_t Dropped() const;

signals:
    // QueueName: the address exactly as given to AddAddress.
    void MessageReceived(std::string QueueName, const Messaging::Message& Message);

private:
    static void ThreadRun(void* Receiver);
    void _MonitorQueues();
    bool _Receive(std::string& Name, Messaging::Message& Message);
    void _CreateConnection();
    void _TakeNewAddresses();
    void _Subscribe(const std::string& Address);

    std::unique_ptr<CProtonConnection> m_pConnection;
    std::set<std::string> m_Addresses;   // receive task only: subscribed after every reconnection
    TaskNode m_Task;
    std::string m_BrokerURL;
    bool m_bShutdown;

    std::mutex m_NewAddressLock;         // guards m_NewAddresses
    std::vector<std::string> m_NewAddresses;

    CDebugFailureSpell m_RefusedSpell;
};

Q_DECLARE_METATYPE(Messaging::Message)
Q_DECLARE_METATYPE(std::string)

#endif
