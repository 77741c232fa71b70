#ifndef ZENTROPD_RELAY_TEST_SUPPORT_H
#define ZENTROPD_RELAY_TEST_SUPPORT_H

// Helpers of the Zentropd relay tests: the status topic of a unit's broker
// as the unit's programs see it, and a program writing to a daemon's control
// queue. Both take the broker's URL: the unit's own broker by default, or a
// peer's ("10.0.0.1:5672").

#include "BrokerTestSupport.h"
#include "MessageHandlerUtils.h"
#include "Zentropd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentropdtest
{

inline std::string Field(const Messaging::Map& Message, const std::string& Key)
{
    std::string value;
    MessageHandlerUtils::GetMessageField(Message, Key, value);
    return value;
}

class StatusTopic
{
public:
    explicit StatusTopic(const std::string& BrokerUrl = c_DefaultBrokerURL)
        : m_BrokerUrl(BrokerUrl), m_Listener(c_StatusAddress, BrokerUrl)
    {
    }
    // The receiver has asked for its link (the first receiver of the process
    // to do so).
    bool Attached() { return brokertest::WaitForReceiver(c_StatusAddress); }
    // The subscription is in place: a probe published on the topic has come
    // back (a topic keeps nothing for subscribers still to come).
    bool Subscribed()
    {
        CQPIDMessageSender probe(m_BrokerUrl);
        probe.AddAddressMapping(c_ProbeName, c_StatusAddress);
        return brokertest::SendUntilReceived(probe, m_Listener.Received(), c_ProbeName, 0);
    }
    // The messages of Name (and, when given, about Address: the node of node
    // data, the address field of the others) seen so far, in order.
    std::vector<Messaging::Map> All(const std::string& Name, const std::string& Address = std::string())
    {
        std::vector<Messaging::Map> found;
        for (const auto& message : m_Listener.Received().All())
        {
            const Messaging::Map& content = message.second;
            const std::string about =
                Name == "NodeDataMessage" ? Field(content, "ip_address") : Field(content, "address");
            if (Field(content, c_NameField) == Name && (Address.empty() || about == Address))
            {
                found.push_back(content);
            }
        }
        return found;
    }
    size_t Count(const std::string& Name, const std::string& Address = std::string())
    {
        return All(Name, Address).size();
    }
    // Every message seen so far, whatever its name.
    size_t Total() { return m_Listener.Received().Count(); }
    // A node data or node-lost message, and when it came
    // (osstest::RawMonotonicMs).
    struct Heard_T
    {
        int64_t m_AtMs;
        Messaging::Map m_Content;
    };
    // The node data and node-lost messages about the node at Address, in
    // order.
    std::vector<Heard_T> About(const std::string& Address)
    {
        const std::vector<std::pair<std::string, Messaging::Map>> all = m_Listener.Received().All();
        const std::vector<int64_t> at = m_Listener.Received().ReceivedAt();
        std::vector<Heard_T> about;
        for (size_t i = 0; i < all.size(); ++i)
        {
            const Messaging::Map& content = all[i].second;
            const std::string name = Field(content, c_NameField);
            if ((name == "NodeDataMessage" && Field(content, "ip_address") == Address) ||
                (name == "NodeLostMessage" && Field(content, "address") == Address))
            {
                about.push_back(Heard_T{at.at(i), content});
            }
        }
        return about;
    }
    // The last node data or node-lost message about the node at Address;
    // empty when none came.
    Messaging::Map LastAbout(const std::string& Address)
    {
        const std::vector<Heard_T> about = About(Address);
        return about.empty() ? Messaging::Map() : about.back().m_Content;
    }
    // The last message of Name (about Address); empty when none came.
    Messaging::Map Last(const std::string& Name, const std::string& Address = std::string())
    {
        const std::vector<Messaging::Map> found = All(Name, Address);
        return found.empty() ? Messaging::Map() : found.back();
    }

private:
    static constexpr const char* c_ProbeName = "StatusTopicProbe";

    std::string m_BrokerUrl;
    brokertest::Listener m_Listener;
};

class ControlQueue
{
public:
    explicit ControlQueue(const std::string& BrokerUrl = c_DefaultBrokerURL) : m_Sender(BrokerUrl)
    {
        for (const char* name : {"NodeDataMessage", "NodeLostMessage", "DataMasterMessage", "SyncRequestMessage",
                                 "LocalNodeSystemFunctionMessage"})
        {
            m_Sender.AddAddressMapping(name, c_ControlAddress);
        }
    }
    bool Send(const Messaging::Map& Message)
    {
        return osstest::WaitUntil([&] { return m_Sender.Send(Message); });
    }

private:
    CQPIDMessageSender m_Sender;
};

}

#endif
