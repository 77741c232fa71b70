/*
 * Turns service discovery messages into Qt signals and back. For sending, an Encode function
 * builds a map that carries its message name, and the Send functions hand such a map to the sender
 * and return its result. Received messages enter at OnMessageReceived, which picks a branch by
 * name, checks the fields that branch needs, and then either emits one signal or ends in _Drop.
 * The state kept between messages is m_DropSpell: _Drop notes a reason in it, and an accepted
 * message notes an empty one.
 */
#include "ZentropMessageHandler.h"

#include "ELADebug.h"
#include "MessageHandlerUtils.h"
#include "QPIDMessageSender.h"

#include <algorithm>
#include <list>

using Messaging::Map;
using Messaging::Variant;
using ZentropTypes::NodeData;
using ZentropTypes::SystemFunction_t;

// These texts travel in the messages. The encoders write them and OnMessageReceived compares whole
// strings, so a node using another spelling would have its message dropped as unknown.
const char* const c_NodeDataMessageName = "NodeDataMessage";
const char* const c_NodeLostMessageName = "NodeLostMessage";
const char* const c_DataMasterMessageName = "DataMasterMessage";
const char* const c_SyncRequestMessageName = "SyncRequestMessage";
const char* const c_LocalNodeSystemFunctionMessageName = "LocalNodeSystemFunctionMessage";

namespace
{

const char* const c_AddressField = "address";
const char* const c_CategoryField = "node_category";
const char* const c_SystemFunctionsField = "system_functions";
const char* const c_DataMasterFunctionsField = "data_master_functions";
// Of a message name that is not known, this much is shown.
const size_t c_ShownNameLength = 64;
// Optional: a node that does not stamp its data leaves both out.
const char* const c_StampField = "stamp";
const char* const c_BootIdField = "boot_id";

// The text fields of a node's data, as (map key, member).
struct TextField_T
{
    const char* m_Key;
    // A pointer to member names the field without an instance, so the same table serves the data
    // being encoded and the data being decoded.
    std::string NodeData::*m_pMember;
};
// Both EncodeNodeData and DecodeNodeData walk this table. Each row is required on decoding, so a
// new row makes this node refuse data from peers that do not send that key.
const TextField_T c_TextFields[] = {
    {"ip_address", &NodeData::IpAddress},
    {"broker_url", &NodeData::BrokerURL},
    {"mac_address", &NodeData::MacAddress},
    {"product_id", &NodeData::ProductID},
    {"model_type", &NodeData::ModelType},
    {"software_version", &NodeData::SoftwareVersion},
    {"os_version", &NodeData::OsVersion},
    {"kernel_version", &NodeData::KernelVersion},
    {"serial_number", &NodeData::SerialNumber},
};

// The set yields ascending numbers without repeats: {7, 2} goes out as the list 2, 7. An empty set
// gives an empty list, and its key is still written, because DecodeFunctions fails when the key is
// missing.
Variant::List EncodeFunctions(const std::set<SystemFunction_t>& Functions)
{
    Variant::List list;
    for (SystemFunction_t function : Functions)
    {
        // The width matters: DecodeFunctions takes items of type VAR_UINT32 and refuses the whole
        // list for any other integer type.
        list.push_back(Variant(static_cast<uint32_t>(function)));
    }
    return list;
}

// The bound applies to the list as received, before repeats collapse: 257 copies of one number are
// refused, although the set would hold a single entry.
bool DecodeFunctions(const Map& Message, const char* Key, std::set<SystemFunction_t>& Functions)
{
    std::list<Variant> list;
    if (!MessageHandlerUtils::GetMessageField(Message, Key, list) || list.size() > ZentropTypes::c_MaxFunctions)
    {
        return false;
    }
    std::set<SystemFunction_t> functions;
    for (const Variant& item : list)
    {
        // The type is tested before asUnsigned so that a text or a signed number is refused rather
        // than converted.
        if (item.getType() != Messaging::VAR_UINT32)
        {
            return false;
        }
        functions.insert(static_cast<SystemFunction_t>(item.asUnsigned()));
    }
    // Swapped in once the whole list has been read, so a bad item halfway leaves Functions as it
    // was.
    Functions.swap(functions);
    return true;
}

}

CZentropMessageHandler::CZentropMessageHandler(QObject* parent)
    : QObject(parent), m_DropSpell(__FILE__, __LINE__, "OnMessageReceived", "Reading messages from")
{
    // The signals carry these types, and a queued connection can deliver them only once they are
    // registered.
    ZentropTypes::RegisterMetaTypes();
}

// Empty texts are written too, since the decoder needs their keys to be present. The form is not
// checked here; FormFault runs on the decoding side.
Map CZentropMessageHandler::EncodeNodeData(const NodeData& Data)
{
    Map message;
    message[c_NameField] = c_NodeDataMessageName;
    for (const TextField_T& field : c_TextFields)
    {
        message[field.m_Key] = Data.*field.m_pMember;
    }
    message[c_CategoryField] = static_cast<uint32_t>(Data.NodeCategory);
    message[c_SystemFunctionsField] = EncodeFunctions(Data.SystemFunctions);
    message[c_DataMasterFunctionsField] = EncodeFunctions(Data.DataMasterFunctions);
    // Stamp 0 means the data is unstamped, so both keys are left out together. Writing one of
    // them, or a stamp of 0, would make DecodeNodeData refuse the map. A BootId held next to Stamp
    // 0 is therefore not sent.
    if (Data.Stamp != 0)
    {
        message[c_StampField] = static_cast<uint64_t>(Data.Stamp);
        message[c_BootIdField] = Data.BootId;
    }
    return message;
}

Map CZentropMessageHandler::EncodeNodeLost(const std::string& NodeAddress)
{
    Map message;
    message[c_NameField] = c_NodeLostMessageName;
    message[c_AddressField] = NodeAddress;
    return message;
}

Map CZentropMessageHandler::EncodeDataMaster(SystemFunction_t SystemFunction, const std::string& Address)
{
    Map message;
    message[c_NameField] = c_DataMasterMessageName;
    message[c_SystemFunctionField] = static_cast<uint32_t>(SystemFunction);
    message[c_AddressField] = Address;
    return message;
}

Map CZentropMessageHandler::EncodeSyncRequest()
{
    Map message;
    message[c_NameField] = c_SyncRequestMessageName;
    return message;
}

Map CZentropMessageHandler::EncodeLocalNodeSystemFunction(SystemFunction_t SystemFunction)
{
    Map message;
    message[c_NameField] = c_LocalNodeSystemFunctionMessageName;
    message[c_SystemFunctionField] = static_cast<uint32_t>(SystemFunction);
    return message;
}

// Works on a local copy in three steps: the required fields, the optional stamp pair, then
// FormFault over the result. Data is assigned after the last check, which is what keeps it
// unchanged on failure.
bool CZentropMessageHandler::DecodeNodeData(const Map& Message, NodeData& Data, const char** Fault)
{
    const char* unused = nullptr;
    // Bound to the caller's pointer or to a local one, so the code below can set the fault without
    // testing for null each time.
    const char*& fault = Fault != nullptr ? *Fault : unused;
    // Set in advance for the early returns below; a fault found by FormFault replaces it with the
    // field's name.
    fault = "missing or invalid node data field";
    NodeData data;
    for (const TextField_T& field : c_TextFields)
    {
        if (!MessageHandlerUtils::GetMessageField(Message, field.m_Key, data.*field.m_pMember))
        {
            return false;
        }
    }
    unsigned int category = 0;
    // The range is checked while the value is still a plain number: 3 is accepted, 4 is refused
    // before it can become a NodeCategory_t.
    if (!MessageHandlerUtils::GetMessageField(Message, c_CategoryField, category) ||
        category >= ZentropTypes::c_NodeCategoryCount)
    {
        return false;
    }
    data.NodeCategory = static_cast<ZentropTypes::NodeCategory_t>(category);
    if (!DecodeFunctions(Message, c_SystemFunctionsField, data.SystemFunctions) ||
        !DecodeFunctions(Message, c_DataMasterFunctionsField, data.DataMasterFunctions))
    {
        return false;
    }
    // A stamp, when there is one, is whole: a number and its boot.
    if (Message.count(c_StampField) != 0 || Message.count(c_BootIdField) != 0)
    {
        unsigned long long stamp = 0;
        // Either key alone brings us here and makes both required. A stamp of 0 is refused because
        // NodeData uses 0 for no stamp.
        if (!MessageHandlerUtils::GetMessageField(Message, c_StampField, stamp) || stamp == 0 ||
            !MessageHandlerUtils::GetMessageField(Message, c_BootIdField, data.BootId))
        {
            return false;
        }
        data.Stamp = stamp;
    }
    // The node table is keyed by address: a node without one cannot enter
    // it. Nothing out of form or too long is kept, relayed or printed.
    const char* field = ZentropTypes::FormFault(data);
    if (field != nullptr)
    {
        // FormFault returns string literals, so the caller may keep this pointer after the local
        // data is gone.
        fault = field;
        return false;
    }
    fault = nullptr;
    Data = data;
    return true;
}

bool CZentropMessageHandler::SendNodeData(CQPIDMessageSender& Sender, const NodeData& Data)
{
    return Sender.Send(EncodeNodeData(Data));
}

bool CZentropMessageHandler::SendNodeLostMessage(CQPIDMessageSender& Sender, const std::string& NodeAddress)
{
    return Sender.Send(EncodeNodeLost(NodeAddress));
}

bool CZentropMessageHandler::SendDataMasterMessage(CQPIDMessageSender& Sender, SystemFunction_t SystemFunction,
                                                   const std::string& Address)
{
    return Sender.Send(EncodeDataMaster(SystemFunction, Address));
}

bool CZentropMessageHandler::SendSyncRequest(CQPIDMessageSender& Sender)
{
    return Sender.Send(EncodeSyncRequest());
}

// Writes a debug line for each dropped message, then notes the reason for the warning. The length
// is cut before the cast to int: a name of 200 bytes is printed with precision 64, and an
// oversized length cannot become a negative precision, which printf would treat as none.
void CZentropMessageHandler::_Drop(const std::string& QueueName, const std::string& Name, const char* Reason)
{
    // The name is the sender's text: only its start is shown.
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnMessageReceived", "Dropped message '%.*s' from %s: %s",
               static_cast<int>(std::min<size_t>(Name.size(), c_ShownNameLength)), Name.c_str(), QueueName.c_str(),
               Reason);
    // A sender that keeps sending what cannot be read is said once a spell.
    m_DropSpell.Note(QueueName, Reason);
}

void CZentropMessageHandler::OnMessageReceived(std::string QueueName, const Messaging::Message& Message)
{
    const Map& content = Message.getContent();
    std::string name;
    if (!MessageHandlerUtils::GetMessageField(content, c_NameField, name))
    {
        _Drop(QueueName, name, "no name field");
        return;
    }
    if (name == c_NodeDataMessageName)
    {
        NodeData data;
        const char* fault = nullptr;
        if (!DecodeNodeData(content, data, &fault))
        {
            // Said once a spell whatever the field: a sender that varies
            // its faults makes no more lines than one that repeats one.
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OnMessageReceived", "Node data field refused: %s", fault);
            _Drop(QueueName, name, "missing or invalid node data field");
            return;
        }
        // Noted before the emit, because directly connected slots run inside it and may take their
        // time or send messages of their own.
        m_DropSpell.Note(QueueName, std::string());
        emit NodeDataReceived(data);
    }
    else if (name == c_NodeLostMessageName)
    {
        std::string address;
        // This address does not pass through FormFault as node data does, so its form is checked
        // here before a slot can see it.
        if (!MessageHandlerUtils::GetMessageField(content, c_AddressField, address) ||
            !ZentropTypes::IsNodeAddress(address))
        {
            _Drop(QueueName, name, "no address field, or not an address");
            return;
        }
        m_DropSpell.Note(QueueName, std::string());
        emit NodeLostMessageReceived(address);
    }
    else if (name == c_DataMasterMessageName)
    {
        unsigned int function = 0;
        std::string address;
        // The function number has no range to check: SystemFunction_t is a plain 32-bit number,
        // and its value is passed on as received.
        if (!MessageHandlerUtils::GetMessageField(content, c_SystemFunctionField, function) ||
            !MessageHandlerUtils::GetMessageField(content, c_AddressField, address) ||
            !ZentropTypes::IsNodeAddress(address))
        {
            _Drop(QueueName, name, "no system function, or no address field or not an address");
            return;
        }
        m_DropSpell.Note(QueueName, std::string());
        emit DataMasterMessageReceived(function, address);
    }
    else if (name == c_SyncRequestMessageName)
    {
        m_DropSpell.Note(QueueName, std::string());
        // The name is the whole message. Other fields in the map are ignored.
        emit SyncRequestReceived();
    }
    else if (name == c_LocalNodeSystemFunctionMessageName)
    {
        unsigned int function = 0;
        if (!MessageHandlerUtils::GetMessageField(content, c_SystemFunctionField, function))
        {
            _Drop(QueueName, name, "no system function field");
            return;
        }
        m_DropSpell.Note(QueueName, std::string());
        emit LocalNodeSystemFunctionReceived(function);
    }
    else
    {
        // Names are compared exactly, so one that differs in case, or is empty, ends here as well.
        _Drop(QueueName, name, "unknown message name");
    }
}
