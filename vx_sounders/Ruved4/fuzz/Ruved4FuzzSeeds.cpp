// Writes the seed corpus of the Ruved4 decode fuzz target: one valid
// datagram of every identifier, as this sounder encodes it in the fuzz
// target's tree (so it carries the serial number the target accepts), plus
// a few that reach further branches.
//   ruved4_fuzz_seeds OUTPUT_DIR

#include "ByteOrder.h"
#include "FuzzSeedFile.h"
#include "FuzzTree.h"
#include "OSSLinuxFactory.h"
#include "Ruved4.h"
#include "Ruved4MessageHeader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes_T;

Bytes_T Encoded(CRuved4& Codec, uint32_t Id, int Channel)
{
    Bytes_T bytes(1500);
    Buffer_Bytes_T out(bytes.data(), bytes.size());
    if (Codec.Encode(Id, &out, Channel) != 0 || out.size() == bytes.size())
    {
        return Bytes_T();
    }
    bytes.resize(out.size());
    return bytes;
}

Bytes_T Word(uint32_t Value)
{
    Bytes_T bytes(4);
    ByteOrder::Put(bytes.data(), bytes.size(), ByteOrder::Field_T<uint32_t>{0}, Value);
    return bytes;
}

}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (!vxfuzz::PrepareEnvironment())
    {
        return 1;
    }
    COSSLinuxFactory factory;
    CRuved4 codec(&factory);
    bool ok = true;

    for (size_t i = 0; i < RUVED4_MESSAGE_TABLE_SIZE; ++i)
    {
        const Ruved4MessageInfo_T& info = RUVED4_MESSAGE_TABLE[i];
        Bytes_T bytes;
        if (info.m_MessageId == RUVED4_MSG_ID_PING_DATA)
        {
            // One piece of a 40-byte ping.
            Bytes_T ping(40, 0x5A);
            Buffer_Bytes_T pingBuffer(ping.data(), ping.size());
            bytes.resize(1470);
            Buffer_Bytes_T out(bytes.data(), bytes.size());
            if (codec.EncodePingData(&out, &pingBuffer, 1, 4, 0) == 0)
            {
                bytes.resize(out.size());
            }
        }
        else if (info.m_MessageId == RUVED4_MSG_ID_PING_RESULTS)
        {
            // Nothing encodes ping results here: a header and a zero payload.
            bytes.assign(info.m_MessageSize, 0);
            const Ruved4MessageHeader_T header = {info.m_MessageId, info.m_MessageSize, RUVED4_VERSION,
                                                  static_cast<uint32_t>(vxfuzz::SERIAL_NUMBER)};
            EncodeRuved4Header(header, bytes.data(), bytes.size());
        }
        else
        {
            bytes = Encoded(codec, info.m_MessageId, 0);
        }
        if (bytes.empty())
        {
            std::fprintf(stderr, "no image for %s\n", info.m_Name);
            ok = false;
            continue;
        }
        ok = vxfuzz::SaveSeed(dir, std::string(info.m_Name) + ".bin", bytes) && ok;
    }

    Bytes_T serviceInfo = Encoded(codec, RUVED4_MSG_ID_SERVICE_INFO, 0);
    Bytes_T unitInfo = Encoded(codec, RUVED4_MSG_ID_UNIT_INFO, 0);
    if (serviceInfo.size() < 36 || unitInfo.empty())
    {
        std::fprintf(stderr, "no service or unit information\n");
        return 1;
    }
    ok = vxfuzz::SaveSeed(dir, "ServiceInfo.bin", serviceInfo) && ok;
    ok = vxfuzz::SaveSeed(dir, "UnitInfo.bin", unitInfo) && ok;
    ok = vxfuzz::SaveSeed(dir, "DisplayPresence.bin", Word(RUVED4_MSG_ID_DISPLAY_PRESENCE)) && ok;

    // Another sounder with a larger serial number on our ports: we move.
    ByteOrder::Put(serviceInfo.data(), serviceInfo.size(), ByteOrder::Field_T<uint32_t>{4},
                   static_cast<uint32_t>(vxfuzz::SERIAL_NUMBER + 1));
    ok = vxfuzz::SaveSeed(dir, "ServiceInfoPortClash.bin", serviceInfo) && ok;

    // Ping parameters of configuration 7.
    Bytes_T parameters = Encoded(codec, RUVED4_MSG_ID_PING_PARAMETERS, 7);
    ok = !parameters.empty() && vxfuzz::SaveSeed(dir, "PingParameters7.bin", parameters) && ok;
    return ok ? 0 : 1;
}
