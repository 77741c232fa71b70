#include "BrokerTestSupport.h"
#include "LocalQpidReceiver.h"
#include "QPIDMessageSender.h"
#include "SlowBrokerProxy.h"

#include "ProtonConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

using brokertest::Named;
using brokertest::SlowBrokerTest;
using osstest::LogCapture;
using osstest::WaitUntil;

namespace
{

class ReceiverTest : public ::testing::Test
{
protected:
    osstest::StartedOSS m_OSS;
};

// One receiver per address however often it is added; Shutdown twice.
TEST_F(ReceiverTest, OneReceiverPerAddressAndShutdownTwice)
{
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    brokertest::Listener listener(address);
    brokertest::Collector& collector = listener.Received();
    CQPIDMessageReceiver& receiver = listener.Receiver();
    receiver.AddAddress(address);
    ASSERT_TRUE(brokertest::WaitForReceiver(address));

    CQPIDMessageSender sender(c_DefaultBrokerURL);
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 1));
    const size_t before = collector.Count();
    ASSERT_TRUE(sender.Send(Named("Node", 2)));
    ASSERT_TRUE(collector.WaitFor(before + 1));
    EXPECT_EQ(1u, brokertest::CountLines("creating receiver for:" + brokertest::NodeName(address)));
    receiver.Shutdown();
    receiver.Shutdown();
    const auto received = collector.All();
    ASSERT_EQ(before + 1, received.size());  // the second address added no second receiver
    EXPECT_EQ(address, received[0].first);
    EXPECT_EQ(Named("Node", 2), received.back().second);
}

// What has come from the broker and waits for the receive task is bounded
// whatever the broker holds: while the task is held (a slow handler), its
// link takes no more than its credit, and what waits holds no more than its
// bytes; a message past them is dropped, counted, and said once however
// many are. Once the task goes on it takes what waits, and the broker's own
// queue (a ring of 600) holds the rest. Each bound is awaited, never timed.
// The drops are said once a spell, and a spell ends when the task has taken
// all that waits: what was still on its way when the task went on may fill
// the bytes again if the task is held a moment (a loaded machine), which is
// a second spell. So every spell begun must end, and the failures the ends
// count must add up to the drops, however many spells there were.
// Every message lives 5 s in the broker: on a slow broker, what waits there
// behind a consumer it has not yet caught up with expires. So the sending
// goes on, past the flood a message each 10 ms, until the bound is met, and
// once the flood is sent only what comes in counts as progress.
TEST_F(ReceiverTest, WhatWaitsForTheTaskIsBoundedInCountAndBytes)
{
    const struct
    {
        const char* m_What;
        size_t m_Padding;  // bytes of each message beyond its name and count
        bool m_bBytesBind;
        int32_t m_Flood;   // beyond what the bound lets in, and for the count beyond the broker's ring too
    } cases[] = {
        {"small messages: the credit binds", 0, false, 2000},
        {"large messages: the bytes bind", 16 * 1024, true, 400},
    };
    for (const auto& c : cases)
    {
        const int32_t FLOOD = c.m_Flood;
        SCOPED_TRACE(c.m_What);
        LogCapture log;
        // The log holds what earlier cases of this process said: the spells
        // of this case are in the lines that follow.
        const std::string began = "Messages from broker " + c_DefaultBrokerURL + " failed: received messages dropped";
        const std::string ended = "Messages from broker " + c_DefaultBrokerURL + " works again after ";
        const size_t linesBefore = LogCapture::Lines().size();
        struct Spells_T
        {
            size_t m_Began;
            size_t m_Ended;
            uint64_t m_Failures;  // what the ends count
        };
        const auto spells = [&] {
            Spells_T now = {0, 0, 0};
            const std::vector<std::string> lines = LogCapture::Lines();
            for (size_t i = linesBefore; i < lines.size(); ++i)
            {
                const size_t end = lines[i].find(ended);
                now.m_Began += lines[i].find(began) != std::string::npos ? 1 : 0;
                if (end != std::string::npos)
                {
                    ++now.m_Ended;
                    now.m_Failures += std::stoull(lines[i].substr(end + ended.size()));
                }
            }
            return now;
        };
        const std::string address = brokertest::UniqueName(c.m_bBytesBind ? "large" : "small") + c_QueueAddressOptions;
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<size_t> handled(0);
        CQPIDMessageReceiver receiver(c_DefaultBrokerURL);
        QObject::connect(&receiver, &CQPIDMessageReceiver::MessageReceived,
                         [&handled, released](std::string, const Messaging::Message&) {
                             ++handled;
                             released.wait();
                         });
        receiver.AddAddress(address);
        ASSERT_TRUE(brokertest::WaitForReceiver(address));
        CQPIDMessageSender sender(c_DefaultBrokerURL);
        sender.AddAddressMapping("Node", address);
        const auto message = [&c](int32_t Count) {
            Messaging::Map map = Named("Node", Count);
            map["padding"] = std::string(c.m_Padding, 'p');
            return map;
        };
        // The first message holds the task in its handler.
        ASSERT_TRUE(WaitUntil([&] { return sender.Send(message(0)) && WaitUntil([&] { return handled == 1; }, 200); }));

        size_t mostCount = 0;
        size_t mostBytes = 0;
        const auto look = [&] {
            mostCount = std::max(mostCount, receiver.InboxCount());
            mostBytes = std::max(mostBytes, receiver.InboxBytes());
            return std::to_string(receiver.InboxCount()) + " waiting, " + std::to_string(receiver.Dropped()) +
                   " dropped";
        };
        int32_t sent = 0;
        std::string why;
        // Progress toward the bound: the flood sent, then the most that ever
        // waited (in bytes, and the first drop); not the drops, which the
        // sends past the flood move whether the bound is ever met or not.
        const bool bound = brokertest::AwaitProgress(
            [&] {
                if (sent >= FLOOD)
                {
                    usleep(10000);
                }
                sent += sender.Send(message(sent + 1)) ? 1 : 0;
                return sent >= FLOOD && (c.m_bBytesBind ? receiver.Dropped() > 0
                                                        : receiver.InboxCount() + 1 >= CQPIDMessageReceiver::c_Credit);
            },
            [&] {
                look();
                return (c.m_bBytesBind ? "at most " + std::to_string(mostBytes) + " bytes waiting, " +
                                             (receiver.Dropped() > 0 ? "some" : "none") + " dropped"
                                       : "at most " + std::to_string(mostCount) + " waiting") +
                       (sent < FLOOD ? ", " + std::to_string(sent) + " sent" : std::string());
            },
            &why, 0);
        EXPECT_TRUE(bound) << why << ", " << sent << " sent";
        EXPECT_GE(CQPIDMessageReceiver::c_Credit, mostCount);
        EXPECT_GE(CProtonConnection::c_MaxInboxBytes, mostBytes);

        release.set_value();
        // The task says a spell is over once it has taken the last that
        // waits, a moment after the inbox reads empty. Await the drops and
        // the spells agreeing (a drop is counted before its spell is said),
        // and check what was seen then: more may still be on their way.
        Spells_T seen = {0, 0, 0};
        uint64_t dropped = 0;
        EXPECT_TRUE(brokertest::AwaitProgress(
            [&] {
                dropped = receiver.Dropped();
                seen = spells();
                return receiver.InboxCount() == 0 && seen.m_Began == seen.m_Ended && seen.m_Failures == dropped;
            },
            [&] { return look() + ", " + std::to_string(spells().m_Began) + " spells"; }, &why))
            << why;
        EXPECT_EQ(c.m_bBytesBind, dropped > 0);
        if (!c.m_bBytesBind)
        {
            // What was left waits in the broker, whose ring drops the oldest.
            EXPECT_GT(static_cast<size_t>(sent) + 1, handled) << "the broker's ring was never applied";
        }
        EXPECT_EQ(c.m_bBytesBind, seen.m_Began > 0);
        EXPECT_EQ(seen.m_Began, seen.m_Ended) << "a spell of drops was never said to end";
        EXPECT_EQ(dropped, seen.m_Failures) << "the spells' ends count other than the drops";
        receiver.Shutdown();
    }
}

// One singleton; every connected slot gets a message once; the last release
// joins the receive task.
TEST_F(ReceiverTest, LocalReceiverSingleton)
{
    const std::string address = brokertest::UniqueName("t") + c_TopicAddressOptions;
    brokertest::Collector first;
    brokertest::Collector second;
    {
        boost::shared_ptr<CLocalQpidReceiver> one = CLocalQpidReceiver::instance();
        boost::shared_ptr<CLocalQpidReceiver> two = CLocalQpidReceiver::instance();
        ASSERT_EQ(one.get(), two.get());
        first.Listen(one.get());
        second.Listen(two.get());
        two->AddAddress(address);
        ASSERT_TRUE(brokertest::WaitForReceiver(address));

        CQPIDMessageSender sender(c_DefaultBrokerURL);
        sender.AddAddressMapping("Node", address);
        ASSERT_TRUE(brokertest::SendUntilReceived(sender, first, "Node", 1));
        ASSERT_TRUE(second.WaitFor(first.Count()));
        two.reset();
        EXPECT_FALSE(LogCapture::Contains("CLocalQpidReceiver::~CLocalQpidReceiver entry"));
    }
    EXPECT_TRUE(LogCapture::Contains("CLocalQpidReceiver::~CLocalQpidReceiver entry"));
    // Each slot saw each message once: the same messages, none twice.
    EXPECT_EQ(first.All(), second.All());
    EXPECT_EQ(1u, first.Count());
    EXPECT_EQ(address, first.All()[0].first);
}

// A broker of the test's own, in a network namespace (its port is the
// unit's own): subscribed while it is down, delivered once it is up;
// delivery resumes after a restart without a call from the owner; a failed
// send holds back the next open for 5 s.
// A broker that answers an open later than the open time-out: the receive
// task waits for its open in flight rather than abandoning it and starting
// over at each time-out (which never reaches a broker this slow). Counted by
// the connections the slow broker takes, never by time.
TEST_F(SlowBrokerTest, TheReceiverWaitsForItsOpenRatherThanStartingOver)
{
    std::string report;
    const int result = brokertest::RunWithSlowBroker(
        [](brokertest::SlowBrokerProxy& Proxy, std::string& Report) {
            const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
            brokertest::Listener listener(address, Proxy.Url());
            brokertest::Collector& collector = listener.Received();
            CQPIDMessageSender sender(c_DefaultBrokerURL);
            sender.AddAddressMapping("Node", address);
            return brokertest::AwaitOneSlowOpen(Proxy, sender, collector, Report);
        },
        report);
    EXPECT_EQ(0, result) << report;
}

TEST(ReceiverRestartTest, SurvivesBrokerRestart)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    vxtest::TempTree tree;
    const std::string brokerDir = tree.MakeDir("broker");
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    std::string report;
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Report) {
            osstest::StartedOSS oss;
            brokertest::Listener listener(address);
            brokertest::Collector& collector = listener.Received();
            CQPIDMessageSender sender(c_DefaultBrokerURL);
            sender.AddAddressMapping("Node", address);
            if (sender.Send(Named("Node", 0)))
            {
                Report = "send succeeded with no broker";
                return 1;
            }
            if (!brokertest::BrokerControl("start", brokerDir))
            {
                Report = "broker did not start";
                return 2;
            }
            if (!brokertest::SendUntilReceived(sender, collector, "Node", 1))
            {
                Report = "no delivery after the broker came up";
                return 3;
            }
            // The broker stops: the receiver notices, a send fails and
            // stamps the back-off, so the sender opens no connection for
            // 5000 ms after that failure however soon the broker is back.
            const std::string closed = "CQPIDMessageReceiver::_Receive Connection closed";
            const size_t closedBefore = brokertest::CountLines(closed);
            brokertest::BrokerControl("stop", brokerDir);
            if (!brokertest::WaitAroundBroker([&] { return brokertest::CountLines(closed) > closedBefore; }))
            {
                Report = "receiver did not notice the stop";
                return 4;
            }
            // Taken before the failing send: its stamp is no earlier.
            const int64_t failed = osstest::RawMonotonicMs();
            if (!brokertest::WaitAroundBroker([&] { return !sender.Send(Named("Node", 2)); }))
            {
                Report = "sends kept succeeding after the stop";
                return 5;
            }
            if (!brokertest::BrokerControl("start", brokerDir))
            {
                Report = "broker did not restart";
                return 6;
            }
            if (!brokertest::WaitAroundBroker([&] { return sender.Send(Named("Node", 3)); }))
            {
                Report = "no reconnection after the back-off";
                return 7;
            }
            const int64_t reconnected = osstest::RawMonotonicMs() - failed;
            if (reconnected < 5000)
            {
                Report = "reconnected " + std::to_string(reconnected) + " ms after a failed send";
                return 8;
            }
            // Message 3, sent while waiting for the reconnection, may arrive
            // after this send starts: wait for message 4 itself, wherever it
            // stands among the deliveries.
            const auto arrived = [&] {
                for (const std::pair<std::string, Messaging::Map>& entry : collector.All())
                {
                    if (entry.first == address && entry.second == Named("Node", 4))
                    {
                        return true;
                    }
                }
                return false;
            };
            const bool resumed = brokertest::SendUntilReceived(sender, collector, "Node", 4) &&
                                 brokertest::WaitAroundBroker(arrived);
            brokertest::BrokerControl("stop", brokerDir);
            if (!resumed)
            {
                Report = "no delivery after the restart";
                return 9;
            }
            return 0;
        },
        &report);
    brokertest::BrokerControl("stop", brokerDir);
    EXPECT_EQ(0, result) << report;
}

}
