#ifndef MESSLANE_MESSAGE_HANDLER_UTILS_H
#define MESSLANE_MESSAGE_HANDLER_UTILS_H

// What the messaging library and its users share: broker address option
// texts, the unit's own broker, the routed field names, typed readers of one
// field of a received map and the rendering of values as log text.

#include "MessagingTypes.h"

#include <list>
#include <string>

// A node name followed directly by one of these options is a broker
// address; the library maps it to the broker's queue or topic node.
const std::string c_RingQueueArguments = ", arguments: {'qpid.policy_type': ring, 'qpid.max_count': 600 }";
const std::string c_QueueAddressOptions = "; { create: always, assert: never, node : {type: queue"
                                          ", x-declare: { auto-delete: True, exclusive: False" +
                                          c_RingQueueArguments + " }" + " } }";
const std::string c_TopicAddressOptions = "; { create: always, assert: never, node : {type: topic}, link:{ "
                                          "x-declare: { auto-delete: True, exclusive: False" +
                                          c_RingQueueArguments + " }" + " } }";
const std::string c_DefaultBrokerURL = "amqp:tcp:127.0.0.1:5672";  // the broker on the unit itself
const std::string c_NameField = "name";
const std::string c_SystemFunctionField = "system_function";

class MessageHandlerUtils
{
public:
    // False when Key is missing or holds another type; Value is then unchanged.
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, std::string& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, unsigned char& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, unsigned short& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, bool& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, float& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, double& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, unsigned int& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, int& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key, unsigned long long& Value);
    static bool GetMessageField(const Messaging::Map& Message, const std::string& Key,
                                std::list<Messaging::Variant>& Value);

    // The system function into SystemFunction, then the name into Name.
    static bool GetMessageDetails(const Messaging::Map& Message, std::string& SystemFunction, std::string& Name);
};

class QPIDUtils
{
public:
    static std::string _DecodeVariant(const Messaging::Variant& Value);
    static std::string DecodeMessage(const Messaging::Message& Message);
};

#endif
