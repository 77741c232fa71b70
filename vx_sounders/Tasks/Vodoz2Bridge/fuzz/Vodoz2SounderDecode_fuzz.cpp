// libFuzzer target: sounder messages of any identifier (ping data sequences
// included: the helper keeps its piece state from one input to the next)
// and relay messages into the Ruved4 -> Vodoz2 conversion over a real
// record tree, then through the bridge in each converter mode (unknown,
// Vodoz2, Ruved4, and one the bridge does not know). Pieces are built but
// sent nowhere (no socket).

#include "ConvertToVodoz2Helper.h"
#include "FuzzTree.h"
#include "Ruved4MessageHeader.h"
#include "SPC.h"
#include "Vodoz2Messages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

CConvertToVodoz2Helper* Helper()
{
    static CConvertToVodoz2Helper* helper = new CConvertToVodoz2Helper(&vxfuzz::Factory());
    return helper;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CConvertToVodoz2Helper* helper = Helper();
    std::vector<uint8_t> datagram(Data, Data + Size);
    Buffer_Bytes_T in(datagram.empty() ? nullptr : datagram.data(), datagram.size());
    std::vector<uint8_t> out(Vodoz2::SEND_BUFFER_SIZE);
    Buffer_Bytes_T output(out.data(), out.size());
    uint32_t id = 0;
    ByteOrder::Get(datagram.data(), datagram.size(), Vodoz2::MESSAGE_ID, id);
    switch (id)
    {
    case RUVED4_MSG_ID_SERVICE_INFO:
        helper->ConvertServiceInfo(&in, &output);
        break;
    case RUVED4_MSG_ID_UNIT_INFO:
        helper->ConvertUnitInfo(&in, &output);
        break;
    case Vodoz2::SPC_MSG_ID_GLOBAL_CONFIG_UPDATE:
        helper->ApplyGlobalConfigUpdate(&in, &output);
        break;
    case RUVED4_MSG_ID_PING_DATA:
        helper->ConstructVodoz2PingDataMessage(&in, nullptr, 0, Vodoz2::LOOPBACK_ADDRESS);
        break;
    case RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS:
        helper->StoreSupportedTransducers(&in);
        break;
    case RUVED4_MSG_ID_PING_RESULTS:
        helper->StorePingResults(&in);
        break;
    default:
        helper->UpdateGlobalConfig(id, &in, &output);
        break;
    }
    static CSPC* const bridge = new CSPC(&vxfuzz::Factory());
    for (int mode : {0, 1, 2, 7})
    {
        bridge->ProcessSounderMessage(&in, nullptr, 3201, mode);
    }
    return 0;
}
