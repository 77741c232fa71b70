// libFuzzer target: display datagrams into the Vodoz2 -> Ruved4 conversion
// over a real record tree, dispatched by their first word as the bridge
// does; then through the bridge in each display protocol (unknown, Vodoz2,
// Ruved4), which detects and routes it. Nothing is sent (no forward socket).

#include "ConvertToRuved4Helper.h"
#include "FuzzTree.h"
#include "SPC.h"
#include "Vodoz2Messages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

CConvertToRuved4Helper* Helper()
{
    static CConvertToRuved4Helper* helper = new CConvertToRuved4Helper(&vxfuzz::Factory());
    return helper;
}

// Bridges primed into each display protocol; a later Ruved4 presence may
// move the unknown and Vodoz2 ones on, as a real display could.
CSPC* Bridge(uint32_t FirstWord, uint32_t SecondWord)
{
    CSPC* bridge = new CSPC(&vxfuzz::Factory());
    if (FirstWord != 0)
    {
        uint8_t primer[8] = {};
        ByteOrder::PutU32LE(primer, sizeof(primer), 0, FirstWord);
        ByteOrder::PutU32LE(primer, sizeof(primer), 4, SecondWord);
        Buffer_Bytes_T input(primer, sizeof(primer));
        bridge->DetectDisplayProtocol(&input);
    }
    return bridge;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CConvertToRuved4Helper* helper = Helper();
    // An exact-size copy, so any read past the datagram is an overflow.
    std::vector<uint8_t> datagram(Data, Data + Size);
    Buffer_Bytes_T in(datagram.empty() ? nullptr : datagram.data(), datagram.size());
    std::vector<uint8_t> out(Vodoz2::RECEIVE_DATAGRAM_MAX);
    Buffer_Bytes_T output(out.data(), out.size());
    uint32_t id = 0;
    ByteOrder::Get(datagram.data(), datagram.size(), Vodoz2::MESSAGE_ID, id);
    switch (id)
    {
    case 0:
    case 1:
        helper->SendStoredHeartbeat(&output);
        break;
    case Vodoz2::MSG_ID_GLOBAL_CHANGE:
        helper->ConvertGlobalChange(&in, &output, nullptr, 3002, Vodoz2::LOOPBACK_ADDRESS);
        break;
    case Vodoz2::MSG_ID_XDCR_CHANGE:
        helper->ConvertXdcrChange(&in, &output, nullptr, 3002, Vodoz2::LOOPBACK_ADDRESS);
        break;
    default:
        helper->ConvertPingChange(&in, &output, nullptr, 3002, Vodoz2::LOOPBACK_ADDRESS);
        break;
    }
    static CSPC* const bridges[] = {Bridge(0, 0), Bridge(1, 0), Bridge(2, 0)};
    for (CSPC* bridge : bridges)
    {
        bridge->ProcessDisplayMessage(&in, nullptr, 3002);
    }
    return 0;
}
