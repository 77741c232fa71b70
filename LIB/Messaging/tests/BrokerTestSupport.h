#ifndef MESSLANE_BROKER_TEST_SUPPORT_H
#define MESSLANE_BROKER_TEST_SUPPORT_H

// Helpers of the messaging tests: messages collected from a receiver's
// signal, unique node names per test, and a broker of the test's own (for
// tests that stop and start it, in a network namespace).

#include "MessageHandlerUtils.h"
#include "OSSTestSupport.h"
#include "ProgressDeadline.h"
#include "QPIDMessageReceiver.h"
#include "QPIDMessageSender.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace brokertest
{

// A node name no other test uses.
inline std::string UniqueName(const std::string& Suffix)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name() + "." + Suffix + "." +
           std::to_string(getpid());
}

// The node name of an address (the text before its options).
inline std::string NodeName(const std::string& Address)
{
    return Address.substr(0, Address.find(';'));
}

// True once the receive task has asked the broker for Address's receiver.
inline bool WaitForReceiver(const std::string& Address)
{
    return osstest::LogCapture::WaitForLine("creating receiver for:" + NodeName(Address));
}

inline Messaging::Map Named(const std::string& Name, int32_t Count)
{
    return Messaging::Map{{c_NameField, Messaging::Variant(Name)}, {"count", Messaging::Variant(Count)}};
}

// Every (queue name, content) a signal delivered, in order.
class Collector
{
public:
    template <typename Source>
    void Listen(Source* From)
    {
        QObject::connect(From, &Source::MessageReceived,
                         [this](std::string Name, const Messaging::Message& Message) {
                             std::lock_guard<std::mutex> hold(m_Lock);
                             m_Received.emplace_back(Name, Message.getContent());
                         });
    }
    std::vector<std::pair<std::string, Messaging::Map>> All()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Received;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Received.size();
    }
    bool WaitFor(size_t Count)
    {
        return osstest::WaitUntil([this, Count] { return this->Count() >= Count; });
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<std::string, Messaging::Map>> m_Received;
};

// Sends Named(Name, Count) until Into has received something more: a
// receiver's link may not be attached yet when the first message goes (a
// topic keeps nothing for subscribers still to come).
inline bool SendUntilReceived(CQPIDMessageSender& Sender, Collector& Into, const std::string& Name, int32_t Count)
{
    const size_t before = Into.Count();
    for (int attempt = 0; attempt < 30; ++attempt)
    {
        if (!osstest::WaitUntil([&] { return Sender.Send(Named(Name, Count)); }))
        {
            return false;
        }
        for (int i = 0; i < 2000 && Into.Count() == before; ++i)
        {
            usleep(1000);
        }
        if (Into.Count() > before)
        {
            return true;
        }
    }
    return false;
}

// Waits for Condition where a broker of the test's own stops, starts or is
// reconnected to: a minute on an idle machine, scaled by vxtest::TimeScale()
// (a broker may take that long to start on a loaded one).
inline bool WaitAroundBroker(const std::function<bool()>& Condition)
{
    const int BROKER_WAIT_MS = 60000;
    return osstest::WaitUntil(Condition, vxtest::ScaledMs(BROKER_WAIT_MS), 1);
}

// Runs BrokerControl.sh Action on Dir; true on success.
inline bool BrokerControl(const std::string& Action, const std::string& Dir)
{
    return vxtest::RunProgram({MESSLANE_BROKER_CONTROL, Action, Dir}) == 0;
}

inline size_t CountLines(const std::string& Text)
{
    size_t count = 0;
    for (const std::string& line : osstest::LogCapture::Lines())
    {
        count += line.find(Text) != std::string::npos ? 1 : 0;
    }
    return count;
}

}

#endif
