#ifndef VX_SIMULATED_DEVICE_FACTORY_H
#define VX_SIMULATED_DEVICE_FACTORY_H

// Device nodes that are not on the build machine (driver character devices
// answering ioctls, writes, polls and reads) handed out by the factory in
// place of real files: code under test opens its device path through the
// factory as on the board and gets a simulated device object; every other
// path is a real file.

#include "RecentRecords.h"
#include "RecordingFactory.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSpiDeviceModel;

namespace vxtest
{

// One simulated device node: what its opens and ioctls answer, and a log of
// what was asked of it.
class SimulatedDevice
{
public:
    // Result of one ioctl: 0 or more succeeds; -1 fails with EIO, any
    // other negative value with that errno negated. May change what
    // Argument points at, as a driver does.
    typedef std::function<int(unsigned long Request, int* Argument)> IoctlHandler_T;
    // A write of Size bytes: the count taken, or -errno. May change the
    // bytes, as a driver that leaves received data in the written buffer.
    typedef std::function<long(uint8_t* Data, size_t Size)> WriteHandler_T;
    // A poll: the count of ready descriptors (0 or 1), or -errno.
    typedef std::function<int(short Events, int TimeoutMs)> PollHandler_T;
    // A read of at most Size bytes: the count, or -errno.
    typedef std::function<long(uint8_t* Data, size_t Size)> ReadHandler_T;

    struct Handlers_T
    {
        IoctlHandler_T m_Ioctl;
        WriteHandler_T m_Write;  // null: writes fail with ENOTSUP, as polls and reads
        PollHandler_T m_Poll;
        ReadHandler_T m_Read;
    };

    explicit SimulatedDevice(IoctlHandler_T Handler);
    explicit SimulatedDevice(Handlers_T Handlers);

    // The errno an open fails with (0: opens succeed).
    void SetOpenError(int Errno);
    // The descriptor an open reports (default 100).
    void SetDescriptor(int Descriptor);

    int Opens() const;
    int Closes() const;
    int LastOpenFlags() const;
    // The newest requests, in order (CRecentRecords::DEFAULT_CAPACITY at
    // the most: a device a ping task asks a few times a ping for days holds
    // a bounded memory).
    std::vector<unsigned long> Requests() const;

private:
    friend class SimulatedDeviceFile;
    int Ioctl(unsigned long Request, int* Argument);
    void Opened(int Flags);
    void Closed();
    Handlers_T Handlers() const;

    mutable std::mutex m_Mutex;
    Handlers_T m_Handlers;
    int m_OpenError = 0;
    int m_Descriptor = 100;
    int m_Opens = 0;
    int m_Closes = 0;
    int m_LastOpenFlags = -1;
    CRecentRecords<unsigned long> m_Requests;
};

// The device node of a simulated front end behind the FPGA SPI driver (the
// Tsl or Lumeko FPGA, the TR front end on SPI). BeforeRequest, when given,
// runs before each driver request reaches the front end.
std::shared_ptr<SimulatedDevice> SpiDeviceNode(const std::shared_ptr<CSpiDeviceModel>& Device,
                                               const std::function<void()>& BeforeRequest = {});

// The recording factory with device paths taken over by simulated devices.
class SimulatedDeviceFactory : public RecordingFactory
{
public:
    // Path now opens Device (shared with the test, which reads its log).
    void AddDevice(const std::string& Path, const std::shared_ptr<SimulatedDevice>& Device);
    // The path that the environment variable Variable names when a file is
    // opened (FPGA_CHANNEL_0_COMMS) opens Device.
    void AddDeviceAt(const std::string& Variable, const std::shared_ptr<SimulatedDevice>& Device);
    // A simulated SPI front end behind FPGA_CHANNEL_0_COMMS (Channel 0) or
    // FPGA_CHANNEL_1_COMMS (any other).
    void UseSpiDevice(unsigned Channel, const std::shared_ptr<CSpiDeviceModel>& Device);
    IOSSFile* CreateFile(const char* Path, int Flags, int Mode) override;
    // The same for a device that code opens as a pipe (the LED's).
    IOSSFile* CreatePipe(const char* Path, int Flags) override;
    // Real sockets, which under user-mode emulation take the multicast
    // interface choice the emulator cannot pass on (EmulationTolerantSocket).
    IOSSNetwork* CreateSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface) override;

private:
    std::shared_ptr<SimulatedDevice> DeviceFor(const std::string& Path);
    // A file object on the simulated device at Path; null when there is none.
    IOSSFile* OpenDevice(const char* Path, int Flags);

    std::mutex m_DevicesMutex;
    std::map<std::string, std::shared_ptr<SimulatedDevice>> m_Devices;
    std::map<std::string, std::shared_ptr<SimulatedDevice>> m_DevicesAt;  // by variable
};

}

#endif
