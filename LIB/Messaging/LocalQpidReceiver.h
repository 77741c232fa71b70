#ifndef MESSLANE_LOCAL_QPID_RECEIVER_H
#define MESSLANE_LOCAL_QPID_RECEIVER_H

// CLocalQpidReceiver: the process's one receiver on the unit's own broker.
// Components take the shared instance, add their addresses and connect to
// MessageReceived, which is emitted on the receive task.

#include "QPIDMessageReceiver.h"
#include "Singleton.h"

#include <QObject>

#include <string>

class CLocalQpidReceiver : public QObject, public CSingleton<CLocalQpidReceiver>
{
    Q_OBJECT

public:
    ~CLocalQpidReceiver() override;

    void Shutdown();
    void AddAddress(const std::string& Address);

signals:
    void MessageReceived(std::string QueueName, const Messaging::Message& Message);

private:
    friend class CSingleton<CLocalQpidReceiver>;
    CLocalQpidReceiver();

    CQPIDMessageReceiver m_MessageRx;
};

#endif
