/*
 * Answers opens of chosen paths with simulated devices and leaves other paths to the recording
 * factory. A device is registered by path or by the environment variable that holds its path;
 * DeviceFor finds it at open time, and a SimulatedDeviceFile then carries the caller's operations
 * to the device's handlers. Several file objects may share one device, whose mutex guards its
 * settings and counts but is never held while a handler runs.
 */
#include "SimulatedDeviceFactory.h"

#include "EmulationTolerantSocket.h"
#include "IOSSFile.h"
#include "SpiDeviceModel.h"

#include <cerrno>

namespace vxtest
{

// The file object of one open of a simulated device. Only the operations a
// device node has (ioctl, write, poll, read, descriptor, error code) answer,
// and those only where the device has a handler; the rest fail with ENOTSUP.
class SimulatedDeviceFile : public IOSSFile
{
public:
    SimulatedDeviceFile(const std::shared_ptr<SimulatedDevice>& Device, int Flags) : m_Device(Device)
    {
        {
            // The lock ends with this block because Opened takes the same mutex, which cannot be
            // locked twice by one thread.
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
        // A refused open has descriptor -1 and was not counted by Opened, so it is not counted as
        // a close either.
        if (m_Descriptor != -1)
        {
            m_Device->Closed();
        }
    }

    bool Ioctl(unsigned long Request, int* Argument) override
    {
        // The error code of the refused open is left in place for GetErrorCode.
        if (m_Descriptor == -1)
        {
            return false;
        }
        return Took(m_Device->Ioctl(Request, Argument));
    }
    bool Write(const Buffer_Bytes_T* Buffer) override { return Move(m_Device->Handlers().m_Write, Buffer); }
    bool Read(Buffer_Bytes_T* Buffer) override { return Move(m_Device->Handlers().m_Read, Buffer); }
    int Poll(short Events, int TimeoutMs) override
    {
        SimulatedDevice::PollHandler_T poll = m_Device->Handlers().m_Poll;
        if (m_Descriptor == -1 || !poll)
        {
            // A refused open of a device that can poll answers 0 and keeps its open error; a
            // device without a poll handler answers -1 with ENOTSUP.
            return poll ? 0 : UnsupportedCount();
        }
        const int ready = poll(Events, TimeoutMs);
        return Took(ready) ? ready : -1;
    }
    int GetErrorCode() const override { return m_ErrorCode; }
    int GetFileDescriptor() const override { return m_Descriptor; }

    bool Lseek(int, int) override { return Unsupported(); }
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
    int MultiPoll(PollMembers_T*, int) override { return UnsupportedCount(); }
    bool Fseek(int, int) override { return Unsupported(); }
    long Ftell() override { return -1; }
    // Fsync and Ftruncate answer an errno value, not true or false, so the comma sets the error
    // code first and then yields ENOTSUP.
    int Fsync() override { return Unsupported(), ENOTSUP; }
    int Ftruncate(long) override { return Unsupported(), ENOTSUP; }

private:
    // A write or read through its handler; the buffer's size becomes the count.
    bool Move(const std::function<long(uint8_t*, size_t)>& Handler, const Buffer_Bytes_T* Buffer)
    {
        if (m_Descriptor == -1 || Buffer == nullptr || !Handler)
        {
            // A missing handler sets ENOTSUP, while a refused open or a null buffer fails without
            // changing the error code.
            return Handler ? false : Unsupported();
        }
        const long count = Handler(Buffer->data(), Buffer->size());
        if (Took(count))
        {
            // A handler that answers 10 for a 64-byte buffer leaves its size at 10. An answer of 0
            // is a success too and leaves the size at 0.
            Buffer->size(static_cast<size_t>(count));
            return true;
        }
        return false;
    }
    // A handler's result: true for 0 or more; a failure sets the error code
    // (-1 as EIO, other negative values as the errno they negate).
    bool Took(long Result)
    {
        // A result of -5 gives error code 5 and -1 gives EIO, so a handler cannot report errno 1
        // itself. A success clears the code of an earlier failure.
        m_ErrorCode = Result >= 0 ? 0 : (Result == -1 ? EIO : static_cast<int>(-Result));
        return Result >= 0;
    }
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

// Only ioctl gets a handler; write, read and poll on such a device fail with ENOTSUP.
SimulatedDevice::SimulatedDevice(IoctlHandler_T Handler) : m_Handlers{std::move(Handler), {}, {}, {}} {}

SimulatedDevice::SimulatedDevice(Handlers_T Handlers) : m_Handlers(std::move(Handlers)) {}

// Returns a copy, so a caller runs a handler without the mutex, and a long poll does not hold up
// other users of the device.
SimulatedDevice::Handlers_T SimulatedDevice::Handlers() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Handlers;
}

void SimulatedDevice::SetOpenError(int Errno)
{
    // Read when a file object is made, so a change counts for later opens and not for files
    // already open. SetDescriptor behaves the same.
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
    return m_Requests.Copy();
}

int SimulatedDevice::Ioctl(unsigned long Request, int* Argument)
{
    IoctlHandler_T handler;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Noted before the handler runs, so requests that fail are listed too.
        m_Requests.Add(Request);
        handler = m_Handlers.m_Ioctl;
    }
    // Called with the mutex released, so a handler may itself ask for Requests() or Opens().
    // Without a handler the answer is -1, which the file object reports as EIO.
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

std::shared_ptr<SimulatedDevice> SpiDeviceNode(const std::shared_ptr<CSpiDeviceModel>& Device,
                                               const std::function<void()>& BeforeRequest)
{
    SimulatedDevice::Handlers_T handlers;
    // Each handler holds the model by shared pointer, which keeps it alive as long as the node.
    // BeforeRequest runs ahead of ioctl requests only, not ahead of writes, polls or reads.
    handlers.m_Ioctl = [Device, BeforeRequest](unsigned long Request, int* Argument) {
        if (BeforeRequest)
        {
            BeforeRequest();
        }
        return Device->Ioctl(Request, Argument);
    };
    handlers.m_Write = [Device](uint8_t* Data, size_t Size) { return Device->Write(Data, Size); };
    handlers.m_Poll = [Device](short Events, int TimeoutMs) { return Device->Poll(Events, TimeoutMs); };
    handlers.m_Read = [Device](uint8_t* Data, size_t Size) { return Device->Read(Data, Size); };
    return std::make_shared<SimulatedDevice>(handlers);
}

void SimulatedDeviceFactory::AddDevice(const std::string& Path, const std::shared_ptr<SimulatedDevice>& Device)
{
    std::lock_guard<std::mutex> lock(m_DevicesMutex);
    // A second device at the same path replaces the first for later opens; files already open keep
    // the old one through their own shared pointer.
    m_Devices[Path] = Device;
}

void SimulatedDeviceFactory::AddDeviceAt(const std::string& Variable, const std::shared_ptr<SimulatedDevice>& Device)
{
    std::lock_guard<std::mutex> lock(m_DevicesMutex);
    m_DevicesAt[Variable] = Device;
}

void SimulatedDeviceFactory::UseSpiDevice(unsigned Channel, const std::shared_ptr<CSpiDeviceModel>& Device)
{
    // Any channel other than 0 goes to the second variable, so 1 and 5 mean the same device.
    AddDeviceAt(Channel == 0 ? "FPGA_CHANNEL_0_COMMS" : "FPGA_CHANNEL_1_COMMS", SpiDeviceNode(Device));
}

std::shared_ptr<SimulatedDevice> SimulatedDeviceFactory::DeviceFor(const std::string& Path)
{
    std::lock_guard<std::mutex> lock(m_DevicesMutex);
    // A device registered by its exact path wins over one registered by variable.
    auto found = m_Devices.find(Path);
    if (found != m_Devices.end())
    {
        return found->second;
    }
    for (const auto& entry : m_DevicesAt)
    {
        // Looked up anew at each open, so a test may set or change the variable after registering
        // the device. An unset variable matches no path.
        const char* value = GetEnv(entry.first.c_str());
        if (value != nullptr && Path == value)
        {
            return entry.second;
        }
    }
    return nullptr;
}

IOSSFile* SimulatedDeviceFactory::OpenDevice(const char* Path, int Flags)
{
    // A null path matches no device and goes on to the recording factory. A device set to refuse
    // opens still gives a file object, which carries the error code.
    std::shared_ptr<SimulatedDevice> device = Path != nullptr ? DeviceFor(Path) : nullptr;
    return device ? new SimulatedDeviceFile(device, Flags) : nullptr;
}

IOSSFile* SimulatedDeviceFactory::CreateFile(const char* Path, int Flags, int Mode)
{
    IOSSFile* device = OpenDevice(Path, Flags);
    // A simulated device is answered before the recording factory is asked, so its read pause and
    // writer sync hooks do not apply to it.
    return device != nullptr ? device : RecordingFactory::CreateFile(Path, Flags, Mode);
}

IOSSFile* SimulatedDeviceFactory::CreatePipe(const char* Path, int Flags)
{
    IOSSFile* device = OpenDevice(Path, Flags);
    return device != nullptr ? device : RecordingFactory::CreatePipe(Path, Flags);
}

IOSSNetwork* SimulatedDeviceFactory::CreateSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface)
{
    return new EmulationTolerantSocket(Domain, Type, Protocol, Interface);
}

}
