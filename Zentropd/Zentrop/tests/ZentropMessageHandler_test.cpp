// The message handler: what each Send hands to a real sender on the broker
// is covered by the daemon's tests; here the maps themselves, the decoding
// of every message into its signal and the dropping of damaged maps.

#include "MessageHandlerUtils.h"
#include "ZentropMessageHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Messaging::Map;
using Messaging::Variant;
using ZentropTypes::NodeData;

namespace
{

NodeData SampleNode()
{
    NodeData data;
    data.IpAddress = "10.1.2.3";
    data.BrokerURL = "10.1.2.3:5672";
    data.MacAddress = "00:11:22:33:44:55";
    data.ProductID = "6502";
    data.ModelType = "VX370";
    data.NodeCategory = ZentropTypes::NODE_CATEGORY_BLACK_BOX;
    data.SoftwareVersion = "v13.31";
    data.OsVersion = "os 4";
    data.KernelVersion = "3.4.0";
    data.SerialNumber = "1234-5678";
    data.SystemFunctions = {1, 7};
    data.DataMasterFunctions = {7};
    data.Stamp = 123456789012ull;
    data.BootId = "0b0c0d0e-boot";
    return data;
}

// Every signal of the handler, recorded as one text line each.
struct SignalLog
{
    explicit SignalLog(CZentropMessageHandler& Handler)
    {
        QObject::connect(&Handler, &CZentropMessageHandler::NodeDataReceived,
                         [this](NodeData Data) { m_Lines.push_back("node " + Data.IpAddress); m_Node = Data; });
        QObject::connect(&Handler, &CZentropMessageHandler::NodeLostMessageReceived,
                         [this](std::string Address) { m_Lines.push_back("lost " + Address); });
        QObject::connect(&Handler, &CZentropMessageHandler::DataMasterMessageReceived,
                         [this](unsigned Function, std::string Address) {
                             m_Lines.push_back("master " + std::to_string(Function) + " " + Address);
                         });
        QObject::connect(&Handler, &CZentropMessageHandler::SyncRequestReceived,
                         [this]() { m_Lines.push_back("sync"); });
        QObject::connect(&Handler, &CZentropMessageHandler::LocalNodeSystemFunctionReceived,
                         [this](unsigned Function) { m_Lines.push_back("function " + std::to_string(Function)); });
    }
    std::vector<std::string> m_Lines;
    NodeData m_Node;
};

std::string NameOf(const Map& Message)
{
    std::string name;
    EXPECT_TRUE(MessageHandlerUtils::GetMessageField(Message, c_NameField, name));
    return name;
}

}

TEST(ZentropMessageHandler, EachMessageCarriesItsNameAndDecodesToItsSignal)
{
    struct Case_T
    {
        Map m_Message;
        const char* m_pName;
        const char* m_pSignal;
    };
    const Case_T cases[] = {
        {CZentropMessageHandler::EncodeNodeData(SampleNode()), "NodeDataMessage", "node 10.1.2.3"},
        {CZentropMessageHandler::EncodeNodeLost("10.9.9.9"), "NodeLostMessage", "lost 10.9.9.9"},
        {CZentropMessageHandler::EncodeDataMaster(42, "10.1.1.1"), "DataMasterMessage", "master 42 10.1.1.1"},
        {CZentropMessageHandler::EncodeSyncRequest(), "SyncRequestMessage", "sync"},
        {CZentropMessageHandler::EncodeLocalNodeSystemFunction(5), "LocalNodeSystemFunctionMessage", "function 5"},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_pName);
        EXPECT_EQ(c.m_pName, NameOf(c.m_Message));
        CZentropMessageHandler handler;
        SignalLog log(handler);
        handler.OnMessageReceived("control", Messaging::Message(c.m_Message));
        EXPECT_EQ(std::vector<std::string>{c.m_pSignal}, log.m_Lines);
    }
}

TEST(ZentropMessageHandler, NodeDataSurvivesTheRoundTripFieldByField)
{
    CZentropMessageHandler handler;
    SignalLog log(handler);
    handler.OnMessageReceived("control", Messaging::Message(CZentropMessageHandler::EncodeNodeData(SampleNode())));
    ASSERT_EQ(1u, log.m_Lines.size());
    EXPECT_TRUE(SampleNode() == log.m_Node);
}

// A node that does not stamp its copies (it sends neither field) is read
// as it comes, with no stamp.
TEST(ZentropMessageHandler, NodeDataWithoutAStampIsReadUnstamped)
{
    Map message = CZentropMessageHandler::EncodeNodeData(SampleNode());
    message.erase("stamp");
    message.erase("boot_id");
    CZentropMessageHandler handler;
    SignalLog log(handler);
    handler.OnMessageReceived("control", Messaging::Message(message));
    ASSERT_EQ(1u, log.m_Lines.size());
    EXPECT_EQ(0u, log.m_Node.Stamp);
    EXPECT_EQ("", log.m_Node.BootId);
}

TEST(ZentropMessageHandler, DamagedMapsAreDroppedWithoutSignal)
{
    const Map node = CZentropMessageHandler::EncodeNodeData(SampleNode());
    auto with = [](Map Message, const std::string& Key, const Variant& Value) {
        Message[Key] = Value;
        return Message;
    };
    auto without = [](Map Message, const std::string& Key) {
        Message.erase(Key);
        return Message;
    };
    struct Case_T
    {
        const char* m_pWhat;
        Map m_Message;
    };
    const Case_T cases[] = {
        {"empty map", Map()},
        {"name of another type", with(Map(), "name", Variant(uint32_t(1)))},
        {"unknown name", with(Map(), "name", Variant("HelloMessage"))},
        {"node without address", with(node, "ip_address", Variant(""))},
        {"node address of another type", with(node, "ip_address", Variant(uint32_t(7)))},
        {"node without serial number", without(node, "serial_number")},
        {"node category out of range", with(node, "node_category", Variant(uint32_t(4)))},
        {"node category as text", with(node, "node_category", Variant("1"))},
        {"system functions not a list", with(node, "system_functions", Variant(uint32_t(1)))},
        {"system function of another type", with(node, "system_functions", Variant(Messaging::List{Variant("x")}))},
        {"stamp without its boot", without(node, "boot_id")},
        {"boot without its stamp", without(node, "stamp")},
        {"stamp as text", with(node, "stamp", Variant("5"))},
        {"stamp of zero", with(node, "stamp", Variant(uint64_t(0)))},
        {"node lost without address", without(CZentropMessageHandler::EncodeNodeLost("a"), "address")},
        {"data master without function", without(CZentropMessageHandler::EncodeDataMaster(1, "a"), "system_function")},
        {"data master function as text",
         with(CZentropMessageHandler::EncodeDataMaster(1, "a"), "system_function", Variant("1"))},
        {"system function missing", without(CZentropMessageHandler::EncodeLocalNodeSystemFunction(3), "system_function")},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_pWhat);
        CZentropMessageHandler handler;
        SignalLog log(handler);
        handler.OnMessageReceived("control", Messaging::Message(c.m_Message));
        EXPECT_TRUE(log.m_Lines.empty());
    }
}

TEST(ZentropMessageHandler, CategoryTextsAndInvalidCategory)
{
    EXPECT_STREQ("OTHER", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_OTHER));
    EXPECT_STREQ("DISPLAY", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_DISPLAY));
    EXPECT_STREQ("KEYBOARD", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_KEYBOARD));
    EXPECT_STREQ("BLACK_BOX", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_BLACK_BOX));
    EXPECT_STREQ("INVALID", ZentropTypes::GetNodeCategoryString(static_cast<ZentropTypes::NodeCategory_t>(9)));
}
