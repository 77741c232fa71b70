// The message handler: what each Send hands to a real sender on the broker
// is covered by the daemon's tests; here the maps themselves, the decoding
// of every message into its signal and the dropping of damaged maps.

#include "MessageHandlerUtils.h"
#include "OSSTestSupport.h"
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

// Built anew at each call with the same values, so a test can damage one copy and compare a
// decoded node with another. It is also a node the decoder takes whole: a case that changes one
// field of it is refused for that field alone.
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
    // The two sets differ, so a decoder that filled one from the other's field would not give the
    // sample back.
    data.SystemFunctions = {1, 7};
    data.DataMasterFunctions = {7};
    // More than 32 bits hold (4294967295 at most), so the stamp needs its 64-bit field. It goes
    // together with BootId: a map with only one of the two is refused.
    data.Stamp = 123456789012ull;
    data.BootId = "0b0c0d0e-boot";
    return data;
}

// Every signal of the handler, recorded as one text line each.
struct SignalLog
{
    // The lambdas keep this log's address and are connected without a context object, so they run
    // directly inside the emit: the lines are there when OnMessageReceived returns. Only the
    // handler's end cuts these connections, so the handler must emit nothing once the log is gone,
    // and the log must not be copied or moved.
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
    // In the order of the signals, one entry each, so the size is also the number of signals
    // emitted.
    std::vector<std::string> m_Lines;
    // The last node received; a default one until then, so check m_Lines before reading it.
    NodeData m_Node;
};

std::string NameOf(const Map& Message)
{
    std::string name;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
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
        // A new handler and log for each case, so that the lines of one message are never counted
        // for the next.
        CZentropMessageHandler handler;
        SignalLog log(handler);
        // The queue name is the same for all five messages: which signal comes out depends on the
        // map alone.
        handler.OnMessageReceived("control", Messaging::Message(c.m_Message));
        // The whole list is compared, so a second signal, or one of another kind beside the right
        // one, fails as a missing one does.
        EXPECT_EQ(std::vector<std::string>{c.m_pSignal}, log.m_Lines);
    }
}

TEST(ZentropMessageHandler, NodeDataSurvivesTheRoundTripFieldByField)
{
    CZentropMessageHandler handler;
    SignalLog log(handler);
    handler.OnMessageReceived("control", Messaging::Message(CZentropMessageHandler::EncodeNodeData(SampleNode())));
    // Fatal, because without a signal m_Node would still be the default node and the comparison
    // below would say nothing about decoding.
    ASSERT_EQ(1u, log.m_Lines.size());
    EXPECT_TRUE(SampleNode() == log.m_Node);
}

// A node that does not stamp its copies (it sends neither field) is read
// as it comes, with no stamp.
TEST(ZentropMessageHandler, NodeDataWithoutAStampIsReadUnstamped)
{
    Map message = CZentropMessageHandler::EncodeNodeData(SampleNode());
    // Both fields go together; taking out only one makes a damaged map, which the next test
    // expects to be dropped.
    message.erase("stamp");
    message.erase("boot_id");
    CZentropMessageHandler handler;
    SignalLog log(handler);
    handler.OnMessageReceived("control", Messaging::Message(message));
    ASSERT_EQ(1u, log.m_Lines.size());
    // Zero is how a decoded node says it has no stamp, which is why a map that sends a stamp of
    // zero outright is refused below.
    EXPECT_EQ(0u, log.m_Node.Stamp);
    EXPECT_EQ("", log.m_Node.BootId);
}

TEST(ZentropMessageHandler, DamagedMapsAreDroppedWithoutSignal)
{
    const Map node = CZentropMessageHandler::EncodeNodeData(SampleNode());
    // The map is taken by value: the change is made to a copy, and the shared node stays whole for
    // the cases after it.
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
    // Types are checked and not converted: the text "1" is no category and the text "5" no stamp.
    // The node cases each change one thing in a map that is otherwise taken.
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
        // The log listens to all five signals, so an empty list means the map came out as no
        // message at all, not merely not as the one it resembles.
        EXPECT_TRUE(log.m_Lines.empty());
    }
}

// Each field of a node's data is checked for its form and length: a copy
// that fails is refused, and said once a spell whatever the field (the
// reason is the same), never printed whole.
TEST(ZentropMessageHandler, NodeDataFieldsOutOfFormOrTooLongAreRefused)
{
    // The length is given because a plain literal would end at the NUL. These are 17 bytes, as
    // many as a well-formed MAC address has, with the NUL in place of the last digit: a check of
    // the length alone would take it.
    const std::string nul("00:11:22:33:44:5\0", 17);
    struct Case_T
    {
        const char* m_pField;
        std::string m_Value;
        // Whether the value is taken: then each copy sent gives a signal and no warning, else no
        // copy does and one warning covers them all.
        bool m_bTaken;
    };
    // Bounds are tried on both sides: 63 and 64 bytes for broker_url, 64 and 65 for boot_id, 255
    // and 256 for serial_number. A broker_url of 63 digits is taken, so its address and port are
    // not checked here; the daemon compares it with the node's address before dialling. The
    // literals "12\x01" "34" and "65\0" "02" are split because the escape would otherwise swallow
    // the digits after it.
    const Case_T cases[] = {
        {"ip_address", "10.1.2.3", true},
        {"ip_address", "fe80::1", true},
        {"ip_address", "2001:db8::42", true},
        {"ip_address", "", false},
        {"ip_address", "10.1.2", false},
        {"ip_address", "10.1.2.256", false},
        {"ip_address", "unit-a", false},
        {"ip_address", std::string("10.1.2.3\0", 9), false},
        {"ip_address", "10.1.2.3 ", false},
        {"ip_address", std::string(65536, '1'), false},
        {"mac_address", "00:11:22:33:44:55", true},
        {"mac_address", "00-11-22-33-44-AA", true},
        {"mac_address", "", true},  // a unit that names none
        {"mac_address", nul, false},
        {"mac_address", "00:11:22:33:44", false},
        {"mac_address", "00:11:22:33:44:55:66", false},
        {"mac_address", "00:11:22:33:44:5g", false},
        {"mac_address", "0011:22:33:44:55:", false},
        {"mac_address", std::string(65536, 'a'), false},
        {"broker_url", "10.1.2.3:5672", true},
        {"broker_url", std::string(63, '1'), true},
        {"broker_url", std::string(64, '1'), false},
        {"broker_url", "10.1.2.3:5672\n", false},
        {"boot_id", "3f2c1a9e-0000-4000-8000-000000000001", true},
        {"boot_id", std::string(64, 'b'), true},
        {"boot_id", std::string(65, 'b'), false},
        {"boot_id", std::string(1 << 20, 'b'), false},
        {"serial_number", std::string(255, 's'), true},
        {"serial_number", std::string(256, 's'), false},
        {"serial_number", std::string("12\x01" "34"), false},
        {"model_type", std::string(4096, 'm'), false},
        {"product_id", std::string("65\0" "02", 5), false},
        {"software_version", std::string(256, 'v'), false},
        {"os_version", "Tessaline OS 4.2 (build 17)", true},
        {"kernel_version", std::string(1000, 'k'), false},
    };
    osstest::LogCapture capture;
    for (const Case_T& c : cases)
    {
        // Values run up to 1048576 bytes, so a failure shows the size and only the first 40 bytes.
        SCOPED_TRACE(std::string(c.m_pField) + " of " + std::to_string(c.m_Value.size()) + " bytes: " +
                     c.m_Value.substr(0, 40));
        // The captured lines pile up over all cases; only those from this index on belong to this
        // one.
        const size_t before = osstest::LogCapture::Lines().size();
        Map message = CZentropMessageHandler::EncodeNodeData(SampleNode());
        message[c.m_pField] = Variant(c.m_Value);
        // A new handler has no spell of refusals running. With one handler for all cases, a
        // refusal following another would belong to the same spell and give no warning to count.
        CZentropMessageHandler handler;
        SignalLog log(handler);
        // Three copies tell once a spell from once a message: a refused value must give one
        // warning, not three, and a taken one three signals.
        for (int copy = 0; copy < 3; ++copy)
        {
            handler.OnMessageReceived("control", Messaging::Message(message));
        }
        EXPECT_EQ(c.m_bTaken ? 3u : 0u, log.m_Lines.size());
        size_t warnings = 0;
        const std::vector<std::string> lines = osstest::LogCapture::Lines();
        for (size_t i = before; i < lines.size(); ++i)
        {
            const std::string& line = lines[i];
            warnings += line.find("failed: missing or invalid node data field") != std::string::npos ? 1 : 0;
            if (c.m_Value.size() > 255)
            {
                // Looks for the first 256 bytes of the value, so a line may quote a shorter
                // beginning but not that much. Values of 255 bytes or fewer are not held to this.
                EXPECT_EQ(std::string::npos, line.find(c.m_Value.substr(0, 256)));
            }
        }
        EXPECT_EQ(c.m_bTaken ? 0u : 1u, warnings);
        ZentropTypes::NodeData decoded;
        const char* fault = nullptr;
        EXPECT_EQ(c.m_bTaken, CZentropMessageHandler::DecodeNodeData(message, decoded, &fault));
        // EXPECT_STREQ takes null pointers, and null equals only null: a map that is taken must
        // leave no fault, and a refused one must name the very field that was changed.
        EXPECT_STREQ(c.m_bTaken ? nullptr : c.m_pField, fault);
    }

    // Sets of functions are bounded too, and the addresses of the other
    // messages must be addresses.
    Map many = CZentropMessageHandler::EncodeNodeData(SampleNode());
    Messaging::List functions;
    // Runs up to and including the bound, which makes one function more than allowed. The numbers
    // all differ, so gathering them in a set does not bring the count back under it.
    for (uint32_t function = 0; function <= ZentropTypes::c_MaxFunctions; ++function)
    {
        functions.push_back(Variant(function));
    }
    many["system_functions"] = Variant(functions);
    ZentropTypes::NodeData decoded;
    EXPECT_FALSE(CZentropMessageHandler::DecodeNodeData(many, decoded));
    // One address is far too long, the other well formed but for a control character at its end;
    // both must be refused on receipt, as a node's own address would be.
    for (const Map& message : {CZentropMessageHandler::EncodeNodeLost(std::string(65536, '1')),
                               CZentropMessageHandler::EncodeDataMaster(1, "10.0.0.1\x7f")})
    {
        CZentropMessageHandler handler;
        SignalLog log(handler);
        handler.OnMessageReceived("control", Messaging::Message(message));
        EXPECT_TRUE(log.m_Lines.empty());
    }
}

TEST(ZentropMessageHandler, CategoryTextsAndInvalidCategory)
{
    EXPECT_STREQ("OTHER", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_OTHER));
    EXPECT_STREQ("DISPLAY", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_DISPLAY));
    EXPECT_STREQ("KEYBOARD", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_KEYBOARD));
    EXPECT_STREQ("BLACK_BOX", ZentropTypes::GetNodeCategoryString(ZentropTypes::NODE_CATEGORY_BLACK_BOX));
    // A value outside the named categories still gives a text and no null pointer, so a caller can
    // print the result with %s, as the daemon does when it lists its local node.
    EXPECT_STREQ("INVALID", ZentropTypes::GetNodeCategoryString(static_cast<ZentropTypes::NodeCategory_t>(9)));
}
