#include "SimulatedDeviceFactory.h"

#include "IOSSFile.h"

#include <cerrno>

namespace vxtest
{

// The file object of one open of a simulated device. Only the operations a
// device node has (ioctl, descriptor, error code) answer; the rest fail
// with ENOTSUP.
class SimulatedDeviceFile : public IOSSFile
{
public:
    SimulatedDeviceFile(const std::shared_ptr<SimulatedDevice>& Device, int Flags) : m_Device(Device)
    {
        {
            std::lock_guard<std::mutex> lock(m_Device->m_Mutex);
            m_ErrorCode = m_Device->m_OpenError;
            m_Descriptor = m_ErrorCode == 0 ? m_Device->m_Descriptor : -1;
        }
        if (m_ErrorCode == 0)
        {
            m_Device->Opened(Flags);
        }
    }
    ~SimulatedDeviceFile() override
    {
        if (m_Descriptor != -1)
        {
            m_Device->Closed();
        }
    }

    bool Ioctl(unsigned long Request, int* Argument) override
    {
        if (m_Descriptor == -1)
        {
            return false;
        }
        const int result = m_Device->Ioctl(Request, Argument);
        m_ErrorCode = result == -1 ? EIO : 0;
        return result != -1;
    }
    int GetErrorCode() const override { return m_ErrorCode; }
    int GetFileDescriptor() const override { return m_Descriptor; }

    bool Lseek(int, int) override { return Unsupported(); }
    bool Read(Buffer_Bytes_T*) override { return Unsupported(); }
    bool Write(const Buffer_Bytes_T*) override { return Unsupported(); }
    bool ReadStream(unsigned char*) override { return Unsupported(); }
    bool ReadStream(unsigned short*) override { return Unsupported(); }
    bool ReadStream(unsigned int*) override { return Unsupported(); }
    bool ReadStream(int*) override { return Unsupported(); }
    bool ReadStream(unsigned long*) override { return Unsupported(); }
    bool ReadStream(int*, unsigned int) override { return Unsupported(); }
    bool ReadStream(double*) override { return Unsupported(); }
    bool ReadStream(float*) override { return Unsupported(); }
    bool ReadStream(float*, unsigned int) override { return Unsupported(); }
    bool ReadStream(char*) override { return Unsupported(); }
    bool ReadStream(char*, const char*) override { return Unsupported(); }
    bool ReadStream(short*) override { return Unsupported(); }
    bool ReadStream(short*, unsigned int) override { return Unsupported(); }
    bool ReadStream(bool*) override { return Unsupported(); }
    bool WriteStream(const char*) override { return Unsupported(); }
    int Poll(short, int) override { return UnsupportedCount(); }
    int MultiPoll(PollMembers_T*, int) override { return UnsupportedCount(); }
    bool Fseek(int, int) override { return Unsupported(); }
    long Ftell() override { return -1; }
    int Fsync() override { return Unsupported(), ENOTSUP; }
    int Ftruncate(long) override { return Unsupported(), ENOTSUP; }

private:
    bool Unsupported()
    {
        m_ErrorCode = ENOTSUP;
        return false;
    }
    int UnsupportedCount()
    {
        Unsupported();
        return -1;
    }

    std::shared_ptr<SimulatedDevice> m_Device;
    int m_ErrorCode = 0;
    int m_Descriptor = -1;
};

SimulatedDevice::SimulatedDevice(IoctlHandler_T Handler) : m_Handler(std::move(Handler)) {}

void SimulatedDevice::SetOpenError(int Errno)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OpenError = Errno;
}

void SimulatedDevice::SetDescriptor(int Descriptor)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Descriptor = Descriptor;
}

int SimulatedDevice::Opens() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Opens;
}

int SimulatedDevice::Closes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Closes;
}

int SimulatedDevice::LastOpenFlags() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastOpenFlags;
}

std::vector<unsigned long> SimulatedDevice::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

int SimulatedDevice::Ioctl(unsigned long Request, int* Argument)
{
    IoctlHandler_T handler;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(Request);
        handler = m_Handler;
    }
    return handler ? handler(Request, Argument) : -1;
}

void SimulatedDevice::Opened(int Flags)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Opens;
    m_LastOpenFlags = Flags;
}

void SimulatedDevice::Closed()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Closes;
}

void SimulatedDeviceFactory::AddDevice(const std::string& Path, const std::shared_ptr<SimulatedDevice>& Device)
{
    m_Devices[Path] = Device;
}

IOSSFile* SimulatedDeviceFactory::CreateFile(const char* Path, int Flags, int Mode)
{
    if (Path != nullptr)
    {
        auto found = m_Devices.find(Path);
        if (found != m_Devices.end())
        {
            return new SimulatedDeviceFile(found->second, Flags);
        }
    }
    return RecordingFactory::CreateFile(Path, Flags, Mode);
}

}
