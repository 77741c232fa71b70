// The simulated TR front end on SPI on bytes alone: which requests it takes
// and which it refuses, the register block in the TR register model, the
// ping data stream at the programmed sampling, the data interrupt and the
// replies.

#include "TRSpiDevice.h"

#include "FPGAIFTRSPI.h"
#include "FPGAIFTRUart.h"
#include "TslPacket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

// Sends requests to a simulated device as raw bytes and compares its replies, registers and
// counters with values worked out in the tests. A request goes in as one write, and the reply is
// then drained until nothing is ready, so a comparison also catches surplus bytes. For ping data
// the order matters: the register block sets the sampling, the ping makes the stream, and a data
// request fetches it.
long Write(CTRSpiDevice& Device, std::vector<uint8_t> Bytes)
{
    return Device.Write(Bytes.data(), Bytes.size());
}

std::vector<uint8_t> ReadAll(CTRSpiDevice& Device)
{
    std::vector<uint8_t> bytes;
    uint8_t chunk[256];
    while (Device.Poll(1, 0) > 0)
    {
        const long count = Device.Read(chunk, sizeof(chunk));
        // A failed or empty read ends the loop even if the poll still reports data, so a test
        // cannot spin here.
        if (count <= 0)
        {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

// A register block of Writes (register, value) records.
std::vector<uint8_t> Block(const TRRegister::PingSet_T& Writes)
{
    // One request byte, then six bytes per record: the 14 records of a ping set make 1 + 6 x 14 =
    // 85 bytes, the length the tests expect Write to return.
    std::vector<uint8_t> block(1 + 6 * Writes.size(), 0);
    block[0] = TRSpiRequest::REGISTERS;
    for (size_t i = 0; i < Writes.size(); ++i)
    {
        CFPGAIFTRSPI::SetRegister(block.data() + 1 + 6 * i, Writes[i].m_Register, Writes[i].m_Value);
    }
    return block;
}

// Channel 0 active with Samples samples at decimation 5; channel 1 without
// transmit cycles.
TRRegister::PingSet_T OneChannel(unsigned int Samples)
{
    TRFpgaCompleteConfigure_T config{};
    config.m_Channels[0].m_Channel = 0;
    config.m_Channels[0].m_Period = 10;
    config.m_Channels[0].m_FirstSampleValue = Samples;
    config.m_Channels[0].m_DecimationRate = 5;
    config.m_Channels[1].m_Channel = 1;
    // A sample count is set although the channel has no cycles, so its silence in the ping test
    // cannot come from a length of zero.
    config.m_Channels[1].m_FirstSampleValue = 300;
    config.m_BoostLevel = 9;
    return TRRegister::PingSet(config);
}

TEST(TRSpiDevice, RefusesUnknownRequestsAndWrongLengths)
{
    CTRSpiDevice device{TRSceneSettings_T()};
    // Most entries miss a valid length by one: the version request has four bytes instead of five,
    // the 0x05 request nine instead of ten, and the blocks lie either side of 85. The last is a
    // ping frame of the serial link, which means nothing on SPI.
    const std::vector<std::vector<uint8_t>> refused = {
        {}, {0x02}, {0x01, 0x00}, {0x03, 0, 0, 0xFF}, {0x05, 0, 0, 0, 0, 0, 0, 0, 0},
        std::vector<uint8_t>(84, 0x04), std::vector<uint8_t>(86, 0x04), {0xF5, 0, 1, 0, 0, 0, 1, 0xF7},
    };
    for (const std::vector<uint8_t>& request : refused)
    {
        Write(device, request);
    }
    EXPECT_EQ(refused.size(), device.RefusedRequests());
    EXPECT_EQ(0u, device.PingCount());
    EXPECT_EQ(0u, device.RegisterBlocks());
    EXPECT_TRUE(ReadAll(device).empty());
}

TEST(TRSpiDevice, TheRegisterBlockLandsInTheRegisterModel)
{
    CTRSpiDevice device{TRSceneSettings_T()};
    const TRRegister::PingSet_T writes = OneChannel(256);
    ASSERT_EQ(85, Write(device, Block(writes)));
    EXPECT_EQ(1u, device.RegisterBlocks());
    for (const TRRegister::Write_T& write : writes)
    {
        // Compared after the whole block has been applied, so this relies on the set not giving
        // one register two different values.
        EXPECT_EQ(write.m_Value, device.Register(write.m_Register)) << write.m_Register;
    }
    EXPECT_EQ(9u, device.Register(TRRegister::BOOST));
}

TEST(TRSpiDevice, PingDataIsTheChannelsStreamAtTheRequestedLength)
{
    TRSceneSettings_T scene;
    scene.m_DepthCm = 300;
    CTRSpiDevice device(scene);
    ASSERT_EQ(85, Write(device, Block(OneChannel(256))));
    // Before a ping the FPGA has nothing: zeros of the length asked for.
    Write(device, std::vector<uint8_t>(1 + 333, 0x10));
    EXPECT_EQ(std::vector<uint8_t>(333, 0), ReadAll(device));
    EXPECT_EQ(-ETIMEDOUT, device.Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr));

    ASSERT_EQ(1, Write(device, {TRSpiRequest::PING}));
    EXPECT_EQ(0, device.Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr));
    // One ping raises one interrupt, and the first wait uses it up.
    EXPECT_EQ(-ETIMEDOUT, device.Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr));
    // Built from the scene with the values OneChannel programmed, 256 samples at decimation 5, for
    // ping 1. Equality therefore shows that the registers reached the sampling.
    const std::vector<uint8_t> stream = CTRScene::PingStream(device.Scene().Samples(0, 256, 5, 1));
    ASSERT_EQ(TRPingStream::StreamLength(256), stream.size());
    EXPECT_EQ(stream, device.PingStream(0, 1));
    // Asked for fewer bytes: cut; the ping is then taken.
    Write(device, std::vector<uint8_t>(1 + 100, 0x10));
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 100), ReadAll(device));
    Write(device, std::vector<uint8_t>(1 + 100, 0x10));
    EXPECT_EQ(std::vector<uint8_t>(100, 0), ReadAll(device));
    // Asked for more: padded with zeros. Channel 1 has no cycles: nothing.
    ASSERT_EQ(1, Write(device, {TRSpiRequest::PING}));
    Write(device, std::vector<uint8_t>(1 + stream.size() + 4, 0x10));
    std::vector<uint8_t> padded = device.PingStream(0, 2);
    // Successive pings differ, so the comparison below cannot pass on data left from ping 1.
    EXPECT_NE(stream, padded);
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(padded, ReadAll(device));
    Write(device, std::vector<uint8_t>(1 + 50, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(50, 0), ReadAll(device));
    EXPECT_EQ(2u, device.PingCount());
    EXPECT_EQ(0u, device.RefusedRequests());
}

TEST(TRSpiDevice, VersionAndAdcReplies)
{
    TRSceneSettings_T scene;
    scene.m_VersionMajor = 4;
    scene.m_VersionMinor = 9;
    CTRSpiDevice device(scene);
    Write(device, {0x03, 0x00, 0x00, 0xFF, 0xFF});
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 4, 9}), ReadAll(device));
    device.SetAdcValues(0x010203, 0x040506, 0x0708090A);
    Write(device, {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Each value gives three bytes, high byte first. The third is wider than that and loses its
    // top byte: 0x0708090A is sent as 8, 9, 10.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 8, 9, 10}), ReadAll(device));

    SpiFaultSettings_T faults;
    faults.m_ShortReply = true;
    device.SetFaults(faults);
    Write(device, {0x03, 0x00, 0x00, 0xFF, 0xFF});
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 4}), ReadAll(device));
    // Cleared so that the empty reply below comes from m_NoReply alone.
    faults.m_ShortReply = false;
    faults.m_NoReply = true;
    device.SetFaults(faults);
    Write(device, {0x03, 0x00, 0x00, 0xFF, 0xFF});
    EXPECT_TRUE(ReadAll(device).empty());
}

}
