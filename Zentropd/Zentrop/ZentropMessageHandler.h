#ifndef ZENTROP_MESSAGE_HANDLER_H
#define ZENTROP_MESSAGE_HANDLER_H

// CZentropMessageHandler: encodes the service discovery messages as maps
// routed by their "name" field and decodes what arrives on the control
// queue into one signal each. A map with a missing or mistyped field is
// dropped, and said once at warning level while such maps keep coming.

#include "DebugFailureSpell.h"
#include "MessagingTypes.h"
#include "ZentropTypes.h"

#include <QObject>

#include <string>

class CQPIDMessageSender;

// Message names carried in the "name" field.
extern const char* const c_NodeDataMessageName;
extern const char* const c_NodeLostMessageName;
extern const char* const c_DataMasterMessageName;
extern const char* const c_SyncRequestMessageName;
extern const char* const c_LocalNodeSystemFunctionMessageName;  // from programs on the unit

class CZentropMessageHandler : public QObject
{
    Q_OBJECT

public:
    explicit CZentropMessageHandler(QObject* parent = nullptr);

    bool SendNodeData(CQPIDMessageSender& Sender, const ZentropTypes::NodeData& Data);
    bool SendNodeLostMessage(CQPIDMessageSender& Sender, const std::string& NodeAddress);
    bool SendDataMasterMessage(CQPIDMessageSender& Sender, ZentropTypes::SystemFunction_t SystemFunction,
                               const std::string& Address);
    bool SendSyncRequest(CQPIDMessageSender& Sender);

    // The maps the Send operations hand to the sender.
    static Messaging::Map EncodeNodeData(const ZentropTypes::NodeData& Data);
    static Messaging::Map EncodeNodeLost(const std::string& NodeAddress);
    static Messaging::Map EncodeDataMaster(ZentropTypes::SystemFunction_t SystemFunction, const std::string& Address);
    static Messaging::Map EncodeSyncRequest();
    static Messaging::Map EncodeLocalNodeSystemFunction(ZentropTypes::SystemFunction_t SystemFunction);
    // False (Data unchanged) when a field is missing, of another type, out
    // of form or too long (ZentropTypes::FormFault); Fault, when given, then
    // names the field or says what was missing.
    static bool DecodeNodeData(const Messaging::Map& Message, ZentropTypes::NodeData& Data,
                               const char** Fault = nullptr);

public slots:
    void OnMessageReceived(std::string QueueName, const Messaging::Message& Message);

signals:
    void NodeDataReceived(ZentropTypes::NodeData Data);
    void NodeLostMessageReceived(ZentropTypes::NodeAddress_t NodeAddress);
    void DataMasterMessageReceived(ZentropTypes::SystemFunction_t SystemFunction, ZentropTypes::NodeAddress_t Address);
    void SyncRequestReceived();
    void LocalNodeSystemFunctionReceived(ZentropTypes::SystemFunction_t SystemFunction);

private:
    void _Drop(const std::string& QueueName, const std::string& Name, const char* Reason);

    CDebugFailureSpell m_DropSpell;
};

#endif
