// The test factory's simulated device nodes: what an open and an ioctl
// give, what is logged, and that other paths stay real files.

#include "SimulatedDeviceFactory.h"
#include "TestSupport.h"

#include "IOSSFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>

namespace
{

TEST(SimulatedDeviceFactory, DevicePathsOpenTheSimulatedDevice)
{
    vxtest::TempTree tree;
    vxtest::SimulatedDeviceFactory factory;
    auto device = std::make_shared<vxtest::SimulatedDevice>([](unsigned long Request, int* Argument) {
        if (Request != 0x1234)
        {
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
        EXPECT_EQ(ENOTSUP, file->GetErrorCode());
    }
    EXPECT_EQ(1, device->Opens());
    EXPECT_EQ(1, device->Closes());
    EXPECT_EQ(O_RDWR, device->LastOpenFlags());
    EXPECT_EQ((std::vector<unsigned long>{0x1234, 0x9999}), device->Requests());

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
    EXPECT_EQ(2u, buffer.size());
}

}
