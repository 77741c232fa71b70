// libFuzzer target: arbitrary datagrams into CRuved4::Decode over a real
// record tree, then an Encode of the same identifier, which re-reads (and
// range-checks) whatever the decode stored.

#include "FuzzTree.h"
#include "Ruved4.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

// Built once and kept for the whole run (reachable, so no leak report):
// the records and their files carry state from one input to the next.
CRuved4* Codec()
{
    static CRuved4* codec = new CRuved4(&vxfuzz::Factory());
    return codec;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CRuved4* codec = Codec();

    // An exact-size copy, so any read past the datagram is an overflow.
    std::vector<uint8_t> datagram(Data, Data + Size);
    Buffer_Bytes_T in(datagram.empty() ? nullptr : datagram.data(), datagram.size());
    uint32_t id = 0;
    codec->Decode(&in, &id);

    std::vector<uint8_t> out(1500);
    Buffer_Bytes_T outBuffer(out.data(), out.size());
    const uint8_t channel = Size > 20 ? Data[20] : 0;
    codec->Encode(id, &outBuffer, channel);
    return 0;
}
