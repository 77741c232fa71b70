// The test factory's simulated device nodes: what an open, an ioctl, a
// write, a poll and a read give, what is logged, devices found by the
// variable that names their path, and that other paths stay real files.

#include "SimulatedDeviceFactory.h"
#include "TestSupport.h"
#include "TslSpiDevice.h"

#include "IOSSFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace
{

// The device outlives the files opened on it. Each file is destroyed at the end of its block, and
// only then is the number of closes compared.
TEST(SimulatedDeviceFactory, DevicePathsOpenTheSimulatedDevice)
{
    vxtest::TempTree tree;
    vxtest::SimulatedDeviceFactory factory;
    auto device = std::make_shared<vxtest::SimulatedDevice>([](unsigned long Request, int* Argument) {
        if (Request != 0x1234)
        {
            // A negative result makes Ioctl fail; this plain -1 is expected as EIO at the 0x9999
            // request below.
            return -1;
        }
        *Argument += 1;
        return 0;
    });
    factory.AddDevice("/dev/sim0", device);

    {
        std::unique_ptr<IOSSFile> file(factory.CreateFile("/dev/sim0", O_RDWR, 0));
        ASSERT_EQ(0, file->GetErrorCode());
        EXPECT_EQ(100, file->GetFileDescriptor());
        int value = 41;
        EXPECT_TRUE(file->Ioctl(0x1234, &value));
        EXPECT_EQ(42, value);
        EXPECT_FALSE(file->Ioctl(0x9999, &value));
        EXPECT_EQ(EIO, file->GetErrorCode());
        uint8_t byte = 0;
        Buffer_Bytes_T buffer(&byte, 1);
        EXPECT_FALSE(file->Read(&buffer));
        // The device was built from an ioctl function alone, so a read has no handler to go to.
        EXPECT_EQ(ENOTSUP, file->GetErrorCode());
    }
    EXPECT_EQ(1, device->Opens());
    EXPECT_EQ(1, device->Closes());
    EXPECT_EQ(O_RDWR, device->LastOpenFlags());
    // The refused request is logged too, in the order of the calls.
    EXPECT_EQ((std::vector<unsigned long>{0x1234, 0x9999}), device->Requests());

    // From here an open fails with this error. It counts neither as an open nor, when its file is
    // destroyed, as a close, so both counts stay at 1.
    device->SetOpenError(EACCES);
    {
        std::unique_ptr<IOSSFile> file(factory.CreateFile("/dev/sim0", O_RDWR, 0));
        EXPECT_EQ(EACCES, file->GetErrorCode());
        EXPECT_EQ(-1, file->GetFileDescriptor());
        int value = 0;
        EXPECT_FALSE(file->Ioctl(0x1234, &value));
    }
    EXPECT_EQ(1, device->Opens());
    EXPECT_EQ(1, device->Closes());

    // any other path is a real file
    const std::string path = tree.WriteFile("plain", "12");
    std::unique_ptr<IOSSFile> file(factory.CreateFile(path.c_str(), O_RDONLY, 0));
    ASSERT_EQ(0, file->GetErrorCode());
    uint8_t text[4] = {};
    Buffer_Bytes_T buffer(text, sizeof(text));
    ASSERT_TRUE(file->Read(&buffer));
    // The file holds two bytes and the buffer has room for four: the read cuts the buffer's size
    // to what it got.
    EXPECT_EQ(2u, buffer.size());
}

TEST(SimulatedDeviceFactory, WritesPollsAndReadsReachTheirHandlers)
{
    vxtest::SimulatedDeviceFactory factory;
    std::vector<uint8_t> written;
    vxtest::SimulatedDevice::Handlers_T handlers;
    handlers.m_Write = [&written](uint8_t* Data, size_t Size) -> long {
        // An empty write is refused with a negative errno, which the file turns into false and the
        // positive error code.
        if (Size == 0)
        {
            return -EMSGSIZE;
        }
        // Copied before the first byte is overwritten, so the record keeps 1, 2, 3 while the
        // caller's buffer starts with 0x99.
        written.assign(Data, Data + Size);
        Data[0] = 0x99;  // a driver may leave received data in the buffer
        // One less than asked, so that the size seen by the caller must come from this result: 3
        // bytes written leave a buffer size of 2.
        return static_cast<long>(Size) - 1;
    };
    // Both arguments must arrive unchanged to give 1. Poll(4, 1000) gets -EINVAL here, which the
    // caller sees as -1 with the error code EINVAL.
    handlers.m_Poll = [](short Events, int TimeoutMs) { return Events == 1 && TimeoutMs == 1000 ? 1 : -EINVAL; };
    handlers.m_Read = [](uint8_t* Data, size_t) -> long {
        Data[0] = 7;
        return 1;
    };
    factory.AddDevice("/dev/sim1", std::make_shared<vxtest::SimulatedDevice>(handlers));
    std::unique_ptr<IOSSFile> file(factory.CreateFile("/dev/sim1", O_RDWR, 0));

    uint8_t bytes[3] = {1, 2, 3};
    Buffer_Bytes_T data(bytes, sizeof(bytes));
    ASSERT_TRUE(file->Write(&data));
    EXPECT_EQ(2u, data.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), written);
    EXPECT_EQ(0x99, bytes[0]);
    Buffer_Bytes_T none(bytes, 0);
    EXPECT_FALSE(file->Write(&none));
    EXPECT_EQ(EMSGSIZE, file->GetErrorCode());

    EXPECT_EQ(1, file->Poll(1, 1000));
    EXPECT_EQ(-1, file->Poll(4, 1000));
    EXPECT_EQ(EINVAL, file->GetErrorCode());
    // Room for three bytes, but the handler gives one, so the size drops to 1 and the 0x99 left by
    // the write becomes 7.
    Buffer_Bytes_T reply(bytes, sizeof(bytes));
    ASSERT_TRUE(file->Read(&reply));
    EXPECT_EQ(1u, reply.size());
    EXPECT_EQ(7, bytes[0]);
    // no ioctl handler
    EXPECT_FALSE(file->Ioctl(1, nullptr));
    // A missing ioctl handler gives EIO, unlike a missing read handler, which gives ENOTSUP in the
    // test above.
    EXPECT_EQ(EIO, file->GetErrorCode());
}

TEST(SimulatedDeviceFactory, ATslFpgaFollowsItsChannelVariable)
{
    vxtest::EnvGuard env;
    vxtest::SimulatedDeviceFactory factory;
    auto fpga = std::make_shared<CTslSpiDevice>(TRSceneSettings_T());
    // Tied to the channel's number and not to a path, so it can be done before the variable is
    // set.
    factory.UseSpiDevice(1, fpga);
    env.Set("FPGA_CHANNEL_1_COMMS", "/dev/first");
    env.Set("FPGA_CHANNEL_0_COMMS", "/dev/other");
    {
        std::unique_ptr<IOSSFile> file(factory.CreateFile("/dev/first", O_RDWR, 0));
        EXPECT_EQ(0, file->GetErrorCode());
        EXPECT_TRUE(file->Ioctl(TslPacket::REQUEST_CONFIGURE, nullptr));
    }
    // The path the variable names when the file is opened counts.
    env.Set("FPGA_CHANNEL_1_COMMS", "/dev/second");
    std::unique_ptr<IOSSFile> moved(factory.CreateFile("/dev/second", O_RDWR, 0));
    EXPECT_TRUE(moved->Ioctl(TslPacket::REQUEST_CONFIGURE, nullptr));
    // One transaction from each configure request: both paths led to the same device object.
    EXPECT_EQ(2u, fpga->Transactions().size());
    std::unique_ptr<IOSSFile> old(factory.CreateFile("/dev/first", O_RDWR, 0));
    // The variable no longer names this path, so it is opened as a real file, and that fails.
    EXPECT_NE(0, old->GetErrorCode());
    std::unique_ptr<IOSSFile> other(factory.CreateFile("/dev/other", O_RDWR, 0));
    // Channel 0's variable names this path, but no device was given for channel 0.
    EXPECT_NE(0, other->GetErrorCode());
}

}
