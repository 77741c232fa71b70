// The simulated Lumeko FPGA on bytes alone: its global and ADC registers,
// the channels a ping command fires, the transfers its begin request may
// name, the samples of a channel at its sub-sample rate, and the control
// lines a test's control file gives it.

#include "LumekoSpiDevice.h"

#include "FPGAIFLumekoSPI.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace
{

long Write(CLumekoSpiDevice& Device, TslFPGAAddress_T Address, uint8_t Flags, const std::vector<uint8_t>& Payload)
{
    std::vector<uint8_t> bytes;
    TslPacket::Append(bytes, {TslPacket::MAGIC, Address, Flags, static_cast<uint16_t>(Payload.size() - 1)},
                      Payload.data());
    return Device.Write(bytes.data(), bytes.size());
}

// The data bytes of a read of Size bytes at Address (its sum checked).
std::vector<uint8_t> ReadBack(CLumekoSpiDevice& Device, TslFPGAAddress_T Address, size_t Size)
{
    Write(Device, Address, TslPacket::FLAG_READ, std::vector<uint8_t>(Size, 0));
    std::vector<uint8_t> reply(Size + 1, 0);
    const long count = Device.Read(reply.data(), reply.size());
    EXPECT_EQ(static_cast<long>(Size + 1), count);
    EXPECT_EQ(TslPacket::Sum(reply.data(), Size), reply[Size]);
    reply.pop_back();
    return reply;
}

// A transfer of Size bytes for the ping data register Register.
std::vector<uint8_t> Transfer(CLumekoSpiDevice& Device, uint32_t Register, size_t Size, uint32_t Value = 0)
{
    uint32_t words[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, Register, Value, 1, 1};
    EXPECT_EQ(0, Device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(words)));
    std::vector<uint8_t> data(Size, 0xEE);
    EXPECT_EQ(static_cast<long>(Size), Device.Write(data.data(), data.size()));
    EXPECT_EQ(0, Device.Ioctl(TslPacket::REQUEST_END_TRANSFER, nullptr));
    return data;
}

const uint32_t PING_DATA_0 = 0x4050;
const uint32_t PING_DATA_1 = 0x8050;

TEST(LumekoSpiDevice, AnswersItsRegisters)
{
    TRSceneSettings_T scene;
    scene.m_VersionMajor = 11;
    CLumekoSpiDevice device(scene);
    device.SetAdcValues(0x302010, 0xABCDEF, 0x000102);
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x20, 0x30}), ReadBack(device, 128, 3));
    EXPECT_EQ((std::vector<uint8_t>{0xEF, 0xCD, 0xAB}), ReadBack(device, 132, 3));
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x01, 0x00}), ReadBack(device, 136, 3));
    EXPECT_EQ((std::vector<uint8_t>{CLumekoSpiDevice::STATUS_IDLE, 11}), ReadBack(device, 1, 2));
    // Written registers read back as written.
    ASSERT_EQ(9, Write(device, 0x8012, 0, {0x33}));
    EXPECT_EQ((std::vector<uint8_t>{0x33}), ReadBack(device, 0x8012, 1));
    EXPECT_EQ((std::vector<uint8_t>{CLumekoSpiDevice::FIFO_CLEAN}), ReadBack(device, 0x4052, 1));
}

TEST(LumekoSpiDevice, APingFiresTheChannelsItsCommandNames)
{
    TRSceneSettings_T scene;
    scene.m_DepthCm = 400;
    CLumekoSpiDevice device(scene);
    ASSERT_EQ(9, Write(device, 0x4042, 0, {3}));
    ASSERT_EQ(9, Write(device, 0x8042, 0, {1}));
    EXPECT_DOUBLE_EQ(4 * CLumekoSpiDevice::METRES_PER_SUB_SAMPLE_STEP, device.MetresPerSample(0));
    EXPECT_DOUBLE_EQ(2 * CLumekoSpiDevice::METRES_PER_SUB_SAMPLE_STEP, device.MetresPerSample(1));

    // Channel 0 only: channel 1's FIFO holds nothing.
    ASSERT_EQ(9, Write(device, 0, 0, {0x03}));
    EXPECT_EQ(1u, device.PingCount());
    const std::vector<uint8_t> samples0 = Transfer(device, PING_DATA_0, 1024, 2);
    EXPECT_EQ(device.PingSamples(0, 1024, 1), samples0);
    EXPECT_EQ(2u, device.LastTransferValue());
    EXPECT_EQ(std::vector<uint8_t>(600, 0), Transfer(device, PING_DATA_1, 600));
    EXPECT_EQ((std::vector<uint8_t>{CLumekoSpiDevice::FIFO_CLEAN}), ReadBack(device, 0x4052, 1));
    EXPECT_EQ((std::vector<uint8_t>{CLumekoSpiDevice::FIFO_UNCLEAN}), ReadBack(device, 0x8052, 1));
    // The bottom at 4 m, 4 steps of the spacing per sample.
    EXPECT_EQ(device.Scene().BottomIndex(device.MetresPerSample(0)),
              static_cast<long>(4.0 / (4 * CLumekoSpiDevice::METRES_PER_SUB_SAMPLE_STEP) + 0.5));

    // No channel named: both fire; each transfer takes its channel's ping once.
    ASSERT_EQ(9, Write(device, 0, 0, {0x01}));
    EXPECT_EQ(device.PingSamples(1, 700, 2), Transfer(device, PING_DATA_1, 700));
    EXPECT_EQ(device.PingSamples(0, 700, 2), Transfer(device, PING_DATA_0, 700));
    EXPECT_EQ(std::vector<uint8_t>(700, 0), Transfer(device, PING_DATA_0, 700));
    EXPECT_NE(device.PingSamples(0, 700, 2), device.PingSamples(1, 700, 2));

    // A short transfer delivers half and leaves the FIFO unclean.
    SpiFaultSettings_T faults;
    faults.m_ShortTransfer = true;
    device.SetFaults(faults);
    ASSERT_EQ(9, Write(device, 0, 0, {0x05}));
    uint32_t words[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, PING_DATA_1, 0, 1, 1};
    ASSERT_EQ(0, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(words)));
    std::vector<uint8_t> data(100, 0);
    EXPECT_EQ(50, device.Write(data.data(), data.size()));
    ASSERT_EQ(0, device.Ioctl(TslPacket::REQUEST_END_TRANSFER, nullptr));
    EXPECT_EQ((std::vector<uint8_t>{CLumekoSpiDevice::FIFO_UNCLEAN}), ReadBack(device, 0x8052, 1));
}

// The log notes each ping's scene with the layer and how far the samples
// the channel's transfer took reach, so that a test judging the task's
// depths knows a ping whose samples fell short of the bottom.
TEST(LumekoSpiDevice, APingsLineNotesTheLayerAndTheReachOfItsSamples)
{
    TRSceneSettings_T scene;
    scene.m_DepthCm = 1117;
    scene.m_LayerCm = 373;
    CLumekoSpiDevice device(scene);
    vxtest::TempTree tree;
    std::string error;
    ASSERT_TRUE(device.SetLogFile(tree.Path("transactions.log"), &error, 1 << 20)) << error;
    ASSERT_EQ(9, Write(device, 0x4042, 0, {9}));
    ASSERT_EQ(9, Write(device, 0, 0, {0x03}));
    Transfer(device, PING_DATA_0, 1024);
    std::ifstream log(tree.Path("transactions.log"));
    std::string line;
    std::vector<std::string> pings;
    while (std::getline(log, line))
    {
        if (line.compare(0, 5, "ping ") == 0)
        {
            pings.push_back(line);
        }
    }
    const double metres = device.MetresPerSample(0);
    const std::vector<std::string> expected = {
        "ping 1 channel 0 depth 1117 sample-nm " + std::to_string(static_cast<long long>(metres * 1.0e9 + 0.5)) +
        " ring-down 0 layer 373 reach-cm " + std::to_string(static_cast<long long>(1024 * metres * 100.0)) +
        " bottom-level 230 layer-level 100"};
    EXPECT_EQ(expected, pings);
}

TEST(LumekoSpiDevice, TheBeginRequestMustNameAChannelsPingData)
{
    CLumekoSpiDevice device{TRSceneSettings_T()};
    const std::vector<std::vector<uint32_t>> refused = {
        {TslPacket::MAGIC, 80, 0, 1, 1},          // the Tsl FPGA's ping data register
        {TslPacket::MAGIC, 0x4051, 0, 1, 1},
        {0x4353, PING_DATA_0, 0, 1, 1},
        {TslPacket::MAGIC, PING_DATA_1, 0, 2, 1},
        {TslPacket::MAGIC, PING_DATA_1, 0, 1, 0},
    };
    for (std::vector<uint32_t> words : refused)
    {
        EXPECT_EQ(-EINVAL, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(words.data())))
            << words[1];
    }
    EXPECT_EQ(-EINVAL, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, nullptr));
    // Without an open transfer a write is a packet batch (this one is refused).
    std::vector<uint8_t> data(16, 0xEE);
    EXPECT_EQ(16, device.Write(data.data(), data.size()));
    EXPECT_EQ(1u, device.RefusedPackets());
    std::vector<uint32_t> accepted = {TslPacket::MAGIC, PING_DATA_1, 0xFFFFFFFF, 1, 1};
    EXPECT_EQ(0, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(accepted.data())));
    EXPECT_EQ(0xFFFFFFFFu, device.LastTransferValue());
}

struct CommandRow_T
{
    const char* m_Line;
    bool m_Taken;
};

TEST(LumekoSpiDevice, ControlLinesSetTheSceneAndTheFaults)
{
    CLumekoSpiDevice device{TRSceneSettings_T()};
    const CommandRow_T rows[] = {
        {"depth 1234", true},         {"depth none", true},        {"second-echo on", true},
        {"fault no-reply", true},     {"fault bad-sum", true},     {"fault short-reply", true},
        {"fault short-transfer", true}, {"fault no-interrupt", true}, {"fault write-error", true},
        {"fault none", true},         {"depth -5", false},         {"depth 12x", false},
        {"depth 100000001", false},   {"depth 5 6", false},        {"fault", false},
        {"fault sometimes", false},   {"volume 11", false},        {"", false},
        {"adc 4096 4506 4260", true}, {"adc 1 2", false},          {"adc 1 2 16777216", false},
        {"adc 1 2 3 4", false},
    };
    for (const CommandRow_T& row : rows)
    {
        std::string error;
        EXPECT_EQ(row.m_Taken, device.ApplyCommand(row.m_Line, &error)) << row.m_Line;
        EXPECT_EQ(row.m_Taken, error.empty()) << row.m_Line;
    }
    std::string error;
    ASSERT_TRUE(device.ApplyCommand("depth 777", &error));
    EXPECT_EQ(777, device.Scene().Settings().m_DepthCm);
    ASSERT_TRUE(device.ApplyCommand("second-echo off", &error));
    EXPECT_FALSE(device.Scene().Settings().m_SecondEcho);
    ASSERT_TRUE(device.ApplyCommand("fault no-reply", &error));
    EXPECT_TRUE(device.Faults().m_NoReply);
    Write(device, 2, TslPacket::FLAG_READ, {0});
    EXPECT_EQ(0, device.Poll(1, 0));
    ASSERT_TRUE(device.ApplyCommand("fault write-error", &error));
    EXPECT_FALSE(device.Faults().m_NoReply);
    EXPECT_EQ(-EIO, Write(device, 8, 0, {1}));
    ASSERT_TRUE(device.ApplyCommand("fault none", &error));
    EXPECT_EQ(9, Write(device, 8, 0, {1}));
    ASSERT_TRUE(device.ApplyCommand("adc 4096 4506 16777215", &error));
    // Registers 128, 132 and 136, three bytes each, little-endian.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x10, 0x00, 0, 0x9A, 0x11, 0x00, 0, 0xFF, 0xFF, 0xFF}),
              ReadBack(device, 128, 11));
}

}
