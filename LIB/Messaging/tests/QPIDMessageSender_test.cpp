#include "BrokerTestSupport.h"
#include "QPIDMessageSender.h"

#include <gtest/gtest.h>

#include <memory>

using brokertest::CountLines;
using brokertest::Named;
using osstest::LogCapture;
using osstest::WaitUntil;

namespace
{

// Refuses at once: nothing listens on port 1 of the loopback address.
const std::string c_DownBroker = "amqp:tcp:127.0.0.1:1";

class SenderTest : public ::testing::Test
{
protected:
    osstest::StartedOSS m_OSS;
};

// Sends until the session has connected (the reconnect thread connects it).
bool SendWhenConnected(CQPIDMessageSender& Sender, const Messaging::Map& Message)
{
    return WaitUntil([&] { return Sender.Send(Message); });
}

TEST_F(SenderTest, UnroutableMessagesTouchNoBroker)
{
    CQPIDMessageSender sender;
    EXPECT_FALSE(sender.Send(Messaging::Map{{"count", Messaging::Variant(int32_t(1))}}));
    EXPECT_TRUE(LogCapture::Contains("no c_NameField in message to send?"));
    EXPECT_FALSE(sender.Send(Named("Unmapped", 1)));
    EXPECT_TRUE(LogCapture::Contains("Message Unmapped Not Sent (did you add it to the mapping?)"));
    sender.AddAddressMapping("Mapped", brokertest::UniqueName("q") + c_QueueAddressOptions);
    EXPECT_FALSE(sender.Send(Named("Mapped", 1)));  // no broker at all
    sender.AddAddressMapping("Mapped", "elsewhere");
    EXPECT_TRUE(LogCapture::Contains("Message Mapped already in map"));
}

TEST_F(SenderTest, DeliversToReceiverAndSecondBrokerDownFails)
{
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    CQPIDMessageReceiver receiver(c_DefaultBrokerURL);
    brokertest::Collector collector;
    collector.Listen(&receiver);
    receiver.AddAddress(address);
    ASSERT_TRUE(brokertest::WaitForReceiver(address));

    CQPIDMessageSender sender("127.0.0.1:5672");  // "HOST:PORT" form
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(brokertest::SendUntilReceived(sender, collector, "Node", 1));
    EXPECT_EQ(address, collector.All()[0].first);
    EXPECT_EQ(Named("Node", 1), collector.All()[0].second);
    const size_t before = collector.Count();

    // The down broker sorts after the live one: the result is its failure,
    // though the live broker got every message; it is listed closed once.
    ASSERT_TRUE(sender.AddBroker(c_DownBroker));
    for (int32_t i = 2; i <= 5; ++i)
    {
        EXPECT_FALSE(sender.Send(Named("Node", i)));
    }
    EXPECT_TRUE(sender.IsBrokerClosed(c_DownBroker));
    EXPECT_EQ(1u, CountLines("(_AddClosedBroker): BrokerURL " + c_DownBroker));
    ASSERT_TRUE(collector.WaitFor(before + 4));
    EXPECT_EQ(Named("Node", 5), collector.All().back().second);
}

TEST_F(SenderTest, BrokerListKeepsOneSessionPerUrl)
{
    CQPIDMessageSender sender;
    EXPECT_FALSE(sender.AddBroker(""));
    EXPECT_TRUE(sender.AddBroker(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.AddBroker(c_DefaultBrokerURL));
    EXPECT_EQ(1u, sender.GetNumberOfBrokersInList());
    sender.AddAddressMapping("Node", brokertest::UniqueName("q") + c_QueueAddressOptions);
    ASSERT_TRUE(SendWhenConnected(sender, Named("Node", 1)));

    EXPECT_TRUE(sender.RemoveBroker(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.RemoveBroker(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.IsBrokerInList(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.Send(Named("Node", 2)));
    EXPECT_TRUE(sender.AddBroker(c_DefaultBrokerURL));
    EXPECT_TRUE(LogCapture::Contains("Resurrect from m_ClearedBrokerSessions"));
    EXPECT_EQ(1u, sender.GetNumberOfSessionsCreated());
    EXPECT_TRUE(sender.Send(Named("Node", 3)));  // the parked connection stayed open

    EXPECT_TRUE(sender.AddBroker(c_DownBroker));
    EXPECT_EQ(2u, sender.GetNumberOfBrokersInList());
    sender.ClearBrokers();
    EXPECT_EQ(0u, sender.GetNumberOfBrokersInList());
    EXPECT_FALSE(sender.IsBrokerInList(c_DefaultBrokerURL));
    EXPECT_FALSE(sender.Send(Named("Node", 4)));
}

// AddBroker returns at once; the reconnect thread retries a refusing broker
// (about every 200 ms) and the sender can be destroyed meanwhile.
TEST_F(SenderTest, RefusingBrokerIsRetriedAndDestroyStopsTheThread)
{
    std::unique_ptr<CQPIDMessageSender> sender(new CQPIDMessageSender(c_DownBroker));
    EXPECT_TRUE(sender->IsBrokerClosed(c_DownBroker));
    EXPECT_TRUE(WaitUntil([] { return CountLines("Failed to open connection to " + c_DownBroker) >= 3; }));
    EXPECT_FALSE(sender->AddBroker(c_DownBroker));
    sender.reset();
    EXPECT_TRUE(LogCapture::Contains("~BrokerSession"));
}

// A message nobody takes leaves the broker after its 5-s time-to-live.
TEST_F(SenderTest, BrokerDropsMessageAfterItsTtl)
{
    const std::string address = brokertest::UniqueName("q") + c_QueueAddressOptions;
    {
        // Makes the queue, then leaves it without a consumer.
        CQPIDMessageReceiver receiver(c_DefaultBrokerURL);
        receiver.AddAddress(address);
        ASSERT_TRUE(brokertest::WaitForReceiver(address));
    }
    CQPIDMessageSender sender(c_DefaultBrokerURL);
    sender.AddAddressMapping("Node", address);
    ASSERT_TRUE(SendWhenConnected(sender, Named("Node", 1)));
    const int64_t sent = osstest::RawMonotonicMs();
    WaitUntil([sent] { return osstest::RawMonotonicMs() - sent > 6500; });
    ASSERT_TRUE(sender.Send(Named("Node", 2)));

    CQPIDMessageReceiver receiver(c_DefaultBrokerURL);
    brokertest::Collector collector;
    collector.Listen(&receiver);
    receiver.AddAddress(address);
    ASSERT_TRUE(collector.WaitFor(1));
    EXPECT_EQ(Named("Node", 2), collector.All()[0].second);
}

}
