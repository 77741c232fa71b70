// Fuzz target: arbitrary bytes turned into a message map (keys and values
// of every variant type, nested lists) handed to the message handler, whose
// signals feed a node table as in the daemon.

#include "ServiceNodeDataStore.h"
#include "ZentropMessageHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// Deals out the input from front to back. Past the end Byte gives 0 instead of failing, so a value
// cut short is still completed. The bytes are borrowed and must outlive the reader.
class ByteReader
{
public:
    ByteReader(const uint8_t* Data, size_t Size) : m_pData(Data), m_Size(Size), m_Pos(0) {}
    bool Empty() const { return m_Pos >= m_Size; }
    uint8_t Byte() { return Empty() ? 0 : m_pData[m_Pos++]; }
    // The first byte is the highest. If the input ends after 01 02, the result is 0x01020000.
    uint32_t Word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            value = (value << 8) | Byte();
        }
        return value;
    }
    std::string Text()
    {
        // From 0 to 23 characters: room for an IPv4 address or a 17-character MAC address.
        const size_t length = Byte() % 24;
        std::string text;
        for (size_t i = 0; i < length && !Empty(); ++i)
        {
            text.push_back(static_cast<char>(Byte()));
        }
        return text;
    }

private:
    const uint8_t* m_pData;
    size_t m_Size;
    size_t m_Pos;
};

// Keys the handler looks for, so the fuzzer reaches the decoders quickly.
const char* const c_Keys[] = {"name", "ip_address", "broker_url", "mac_address", "product_id", "model_type",
                              "node_category", "software_version", "os_version", "kernel_version",
                              "serial_number", "system_functions", "data_master_functions", "address",
                              "system_function", "stamp", "boot_id"};
// Must match the handler's message names; a name that differs would only exercise the branch for
// unknown names.
const char* const c_Names[] = {"NodeDataMessage", "NodeLostMessage", "DataMasterMessage", "SyncRequestMessage",
                               "LocalNodeSystemFunctionMessage"};

// Depth bounds the recursion. A list at depth 3 still consumes its count byte but stays empty, so
// lists nest at most four deep.
Messaging::Variant MakeValue(ByteReader& Reader, int Depth)
{
    switch (Reader.Byte() % 8)
    {
    case 0: return Messaging::Variant(Reader.Word());
    case 1: return Messaging::Variant(static_cast<int32_t>(Reader.Word()));
    case 2: return Messaging::Variant(Reader.Text());
    case 3: return Messaging::Variant(c_Names[Reader.Byte() % (sizeof(c_Names) / sizeof(c_Names[0]))]);
    case 4: return Messaging::Variant(Reader.Byte() % 2 == 0);
    case 5: return Messaging::Variant(static_cast<uint64_t>(Reader.Word()) << 32 | Reader.Word());
    case 6:
    {
        Messaging::List list;
        const unsigned count = Reader.Byte() % 5;
        for (unsigned i = 0; i < count && Depth < 3; ++i)
        {
            list.push_back(MakeValue(Reader, Depth + 1));
        }
        return Messaging::Variant(list);
    }
    default: return Messaging::Variant();
    }
}

}

// Builds one map from the input, passes it through the handler into a store, then checks the
// decoder against the encoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    ByteReader reader(Data, Size);
    Messaging::Map content;
    while (!reader.Empty())
    {
        const uint8_t pick = reader.Byte();
        // Picks below 200 choose one of the 17 known keys by remainder, so 0 and 17 both give
        // "name". The rest read a free key from the input.
        const std::string key = pick < 200 ? c_Keys[pick % (sizeof(c_Keys) / sizeof(c_Keys[0]))] : reader.Text();
        // A repeated key replaces the earlier value. Each pass consumes at least the pick byte, so
        // the loop ends.
        content[key] = MakeValue(reader, 0);
    }

    CZentropMessageHandler handler;
    CServiceNodeDataStore store;
    ZentropTypes::NodeData own;
    own.IpAddress = "10.0.0.1";
    own.MacAddress = "02:00:00:00:00:01";
    ZentropTypes::StampNow(own);
    // Entered before the message arrives, so the input can name the local node's own address or
    // MAC address.
    store.EnterLocalNode(own);
    // Direct connections run the store's slots inside OnMessageReceived. No event loop runs here
    // to deliver queued calls.
    QObject::connect(&handler, &CZentropMessageHandler::NodeDataReceived, &store,
                     &CServiceNodeDataStore::OnNodeDataReceived, Qt::DirectConnection);
    QObject::connect(&handler, &CZentropMessageHandler::NodeLostMessageReceived, &store,
                     &CServiceNodeDataStore::OnNodeLost, Qt::DirectConnection);
    QObject::connect(&handler, &CZentropMessageHandler::DataMasterMessageReceived, &store,
                     &CServiceNodeDataStore::OnDataMasterMessageReceived, Qt::DirectConnection);
    handler.OnMessageReceived("fuzz", Messaging::Message(content));

    // A decoded node must survive a round trip through the encoder.
    ZentropTypes::NodeData decoded;
    if (CZentropMessageHandler::DecodeNodeData(content, decoded))
    {
        ZentropTypes::NodeData again;
        // Holds because the decoder never yields a boot without a stamp, the one combination the
        // encoder would lose. The comparison covers the stamp and boot too, and abort makes the
        // fuzzer report a mismatch.
        if (!CZentropMessageHandler::DecodeNodeData(CZentropMessageHandler::EncodeNodeData(decoded), again) ||
            again != decoded)
        {
            std::abort();
        }
    }
    store.CheckForTimeouts(1);
    return 0;
}
