#ifndef VX_SIMULATED_DEVICE_FACTORY_H
#define VX_SIMULATED_DEVICE_FACTORY_H

// Device nodes that are not on the build machine (driver character devices
// answering ioctls) handed out by the factory in place of real files: code
// under test opens its device path through the factory as on the board and
// gets a simulated device object; every other path is a real file.

#include "RecordingFactory.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest
{

// One simulated device node: what its opens and ioctls answer, and a log of
// what was asked of it.
class SimulatedDevice
{
public:
    // Result of one ioctl as the system call gives it (-1 fails); may
    // change what Argument points at, as a driver does.
    typedef std::function<int(unsigned long Request, int* Argument)> IoctlHandler_T;

    explicit SimulatedDevice(IoctlHandler_T Handler);

    // The errno an open fails with (0: opens succeed).
    void SetOpenError(int Errno);
    // The descriptor an open reports (default 100).
    void SetDescriptor(int Descriptor);

    int Opens() const;
    int Closes() const;
    int LastOpenFlags() const;
    std::vector<unsigned long> Requests() const;

private:
    friend class SimulatedDeviceFile;
    int Ioctl(unsigned long Request, int* Argument);
    void Opened(int Flags);
    void Closed();

    mutable std::mutex m_Mutex;
    IoctlHandler_T m_Handler;
    int m_OpenError = 0;
    int m_Descriptor = 100;
    int m_Opens = 0;
    int m_Closes = 0;
    int m_LastOpenFlags = -1;
    std::vector<unsigned long> m_Requests;
};

// The recording factory with device paths taken over by simulated devices.
class SimulatedDeviceFactory : public RecordingFactory
{
public:
    // Path now opens Device (shared with the test, which reads its log).
    void AddDevice(const std::string& Path, const std::shared_ptr<SimulatedDevice>& Device);
    IOSSFile* CreateFile(const char* Path, int Flags, int Mode) override;

private:
    std::map<std::string, std::shared_ptr<SimulatedDevice>> m_Devices;
};

}

#endif
