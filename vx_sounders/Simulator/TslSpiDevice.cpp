#include "TslSpiDevice.h"

#include "FPGAIFTslSpi.h"

#include <cerrno>
#include <cstdio>

namespace
{

// A 8-bit scene level as a 16-bit sample: 255 -> 65535.
const uint16_t LEVEL_TO_SAMPLE = 257;

std::string HexBytes(const std::vector<uint8_t>& Bytes)
{
    std::string text;
    char byte[4];
    for (uint8_t b : Bytes)
    {
        std::snprintf(byte, sizeof(byte), " %02X", b);
        text += byte;
    }
    return text;
}

}

std::string TslTransaction_T::Text() const
{
    char number[32];
    switch (m_Kind)
    {
    case TSL_WRITE:
        return m_Result < 0 ? "write failed " + std::to_string(m_Result) + " of " + std::to_string(m_Size)
                            : "write" + HexBytes(m_Bytes);
    case TSL_TRANSFER:
        return "transfer " + std::to_string(m_Result) + " of " + std::to_string(m_Size);
    case TSL_POLL:
        return "poll " + std::to_string(m_Result);
    case TSL_READ:
        return m_Result < 0 ? "read failed " + std::to_string(m_Result) : "read" + HexBytes(m_Bytes);
    case TSL_REQUEST:
        std::snprintf(number, sizeof(number), "%lX", m_Request);
        return std::string("request ") + number + " " + std::to_string(m_Result);
    }
    return std::string();
}

CTslSpiDevice::CTslSpiDevice(const TRSceneSettings_T& Scene)
    : m_Scene(Scene), m_Space(SPACE_BYTES, 0), m_FifoStatus(TslRegister::FIFO_CLEAN)
{
}

void CTslSpiDevice::Record(TslTransactionKind_T Kind, std::vector<uint8_t> Bytes, unsigned long Request, long Result,
                           size_t Size)
{
    m_Log.push_back({Kind, std::move(Bytes), Request, Result, Size});
}

bool CTslSpiDevice::WriteFails()
{
    if (m_Faults.m_WritesBeforeError < 0)
    {
        return false;
    }
    if (m_Faults.m_WritesBeforeError == 0)
    {
        return true;
    }
    --m_Faults.m_WritesBeforeError;
    return false;
}

long CTslSpiDevice::Write(uint8_t* Data, size_t Size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_TransferOpen)
    {
        return Transfer(Data, Size);
    }
    if (WriteFails())
    {
        Record(TSL_WRITE, {}, 0, -EIO, Size);
        return -EIO;
    }
    // The driver takes one batch of at most MAX_BATCH bytes per write.
    if (Size > TslPacket::MAX_BATCH)
    {
        ++m_RefusedBatches;
        Record(TSL_WRITE, {}, 0, -EMSGSIZE, Size);
        return -EMSGSIZE;
    }
    Record(TSL_WRITE, std::vector<uint8_t>(Data, Data + Size), 0, static_cast<long>(Size), Size);
    return TakeBatch(Data, Size);
}

long CTslSpiDevice::TakeBatch(const uint8_t* Data, size_t Size)
{
    size_t at = 0;
    while (at < Size)
    {
        TslFPGADataHeader_T header;
        if (!TslPacket::ReadHeader(Data + at, Size - at, &header) || header.m_Magic != TslPacket::MAGIC)
        {
            ++m_RefusedPackets;
            break;
        }
        const size_t length = static_cast<size_t>(header.m_LengthMinusOne) + 1;
        const size_t packet = TslPacket::HEADER_SIZE + length + TslPacket::SUM_SIZE;
        const uint8_t* payload = Data + at + TslPacket::HEADER_SIZE;
        const bool read = (header.m_Flags & TslPacket::FLAG_READ) != 0;
        if (packet > Size - at || header.m_Address + length > SPACE_BYTES ||
            (!read && TslPacket::Sum(payload, length) != payload[length]))
        {
            ++m_RefusedPackets;
            break;
        }
        TslPacketRecord_T record{header.m_Address, header.m_Flags, length, {}};
        if (read)
        {
            Answer(header);
        }
        else
        {
            record.m_Payload.assign(payload, payload + length);
            for (size_t i = 0; i < length; ++i)
            {
                WriteByte(static_cast<TslFPGAAddress_T>(header.m_Address + i), payload[i]);
            }
        }
        m_Packets.push_back(std::move(record));
        at += packet;
    }
    return static_cast<long>(Size);
}

void CTslSpiDevice::WriteByte(TslFPGAAddress_T Address, uint8_t Value)
{
    m_Space[Address] = Value;
    switch (Address)
    {
    case TslRegister::COMMAND:
        if ((Value & FPGA_COMMAND_PING_NOW) != 0)
        {
            ++m_Pings;
            m_PingCollected = true;
        }
        if ((Value & FPGA_COMMAND_XID_MASK) != 0)
        {
            m_InterruptPending = m_ChipBus.Strobe(static_cast<uint8_t>(Value & FPGA_COMMAND_XID_MASK)) ==
                                 CXidChipBus::ACCESS_DONE;
        }
        break;
    case TslRegister::XID_DATA_OUT:
        m_ChipBus.WriteData(Value);
        break;
    case TslRegister::FIFO_CONTROL:
        if (Value == TslRegister::FIFO_CLEAR)
        {
            ++m_FifoClears;
        }
        break;
    default:
        break;
    }
}

uint8_t CTslSpiDevice::ReadByte(TslFPGAAddress_T Address) const
{
    switch (Address)
    {
    case TslRegister::STATUS:
        return STATUS_IDLE;
    case TslRegister::VERSION:
        return m_Scene.Settings().m_VersionMajor;
    case TslRegister::SPEED_LOW:
        return static_cast<uint8_t>(m_SpeedCount & 0xFF);
    case TslRegister::SPEED_HIGH:
        return static_cast<uint8_t>(m_SpeedCount >> 8);
    case TslRegister::XID_DATA_IN:
        return m_ChipBus.ReadData();
    case TslRegister::FIFO_STATUS:
        return m_FifoStatus;
    default:
        return m_Space[Address];
    }
}

void CTslSpiDevice::Answer(const TslFPGADataHeader_T& Header)
{
    if (m_Faults.m_NoReply)
    {
        return;
    }
    const size_t length = static_cast<size_t>(Header.m_LengthMinusOne) + 1;
    std::vector<uint8_t> reply;
    for (size_t i = 0; i < length; ++i)
    {
        reply.push_back(ReadByte(static_cast<TslFPGAAddress_T>(Header.m_Address + i)));
    }
    uint8_t sum = TslPacket::Sum(reply.data(), reply.size());
    if (m_Faults.m_BadSum)
    {
        ++sum;
    }
    if (!m_Faults.m_ShortReply)
    {
        reply.push_back(sum);
    }
    m_Reply.insert(m_Reply.end(), reply.begin(), reply.end());
}

long CTslSpiDevice::Transfer(uint8_t* Data, size_t Size)
{
    if (WriteFails())
    {
        Record(TSL_TRANSFER, {}, 0, -EIO, Size);
        return -EIO;
    }
    const size_t count = Size / 2;
    // Without a ping fired since the last transfer the FIFO holds nothing.
    const std::vector<uint16_t> samples =
        m_PingCollected ? PingSamplesLocked(count, m_Pings) : std::vector<uint16_t>(count, 0);
    const size_t delivered = m_Faults.m_ShortTransfer ? Size / 2 : Size;
    for (size_t i = 0; i < delivered; ++i)
    {
        const uint16_t sample = samples.size() > i / 2 ? samples[i / 2] : 0;
        Data[i] = static_cast<uint8_t>(i % 2 == 0 ? sample & 0xFF : sample >> 8);
    }
    const bool clean = m_PingCollected && delivered == Size && !m_Faults.m_FifoNotClean;
    m_FifoStatus = clean ? TslRegister::FIFO_CLEAN : FIFO_UNCLEAN;
    m_PingCollected = false;
    Record(TSL_TRANSFER, {}, 0, static_cast<long>(delivered), Size);
    return static_cast<long>(delivered);
}

int CTslSpiDevice::Poll(short, int)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int ready = m_Reply.empty() ? 0 : 1;
    Record(TSL_POLL, {}, 0, ready, 0);
    return ready;
}

long CTslSpiDevice::Read(uint8_t* Data, size_t Size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Reply.empty())
    {
        Record(TSL_READ, {}, 0, -EAGAIN, Size);
        return -EAGAIN;
    }
    const size_t count = Size < m_Reply.size() ? Size : m_Reply.size();
    std::vector<uint8_t> bytes(m_Reply.begin(), m_Reply.begin() + static_cast<std::ptrdiff_t>(count));
    m_Reply.erase(m_Reply.begin(), m_Reply.begin() + static_cast<std::ptrdiff_t>(count));
    for (size_t i = 0; i < count; ++i)
    {
        Data[i] = bytes[i];
    }
    Record(TSL_READ, std::move(bytes), 0, static_cast<long>(count), Size);
    return static_cast<long>(count);
}

int CTslSpiDevice::Ioctl(unsigned long Request, int* Argument)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int result = 0;
    if (m_Faults.m_FailingRequest != 0 && Request == m_Faults.m_FailingRequest)
    {
        result = -EIO;
    }
    else if (Request == TslPacket::REQUEST_CONFIGURE)
    {
        result = 0;
    }
    else if (Request == TslPacket::REQUEST_WAIT_INTERRUPT)
    {
        result = m_InterruptPending && !m_Faults.m_NoInterrupt ? 0 : -ETIMEDOUT;
        m_InterruptPending = false;
    }
    else if (Request == TslPacket::REQUEST_BEGIN_TRANSFER)
    {
        const uint32_t expected[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, TslRegister::PING_DATA, 0, 1, 1};
        const uint32_t* words = reinterpret_cast<const uint32_t*>(Argument);
        result = 0;
        for (size_t i = 0; i < TslPacket::TRANSFER_WORDS && result == 0; ++i)
        {
            result = words != nullptr && words[i] == expected[i] ? 0 : -EINVAL;
        }
        m_TransferOpen = result == 0;
    }
    else if (Request == TslPacket::REQUEST_END_TRANSFER)
    {
        m_TransferOpen = false;
    }
    else
    {
        result = -ENOTTY;
    }
    Record(TSL_REQUEST, {}, Request, result, 0);
    return result;
}

void CTslSpiDevice::SetDepthCm(int32_t DepthCm)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scene.SetDepthCm(DepthCm);
}

void CTslSpiDevice::SetFaults(const TslFaultSettings_T& Faults)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Faults = Faults;
}

TslFaultSettings_T CTslSpiDevice::Faults() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Faults;
}

void CTslSpiDevice::SetSpeedCount(uint16_t Count)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SpeedCount = Count;
}

void CTslSpiDevice::WithChipBus(const std::function<void(CXidChipBus&)>& Change)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Change(m_ChipBus);
}

std::vector<TslTransaction_T> CTslSpiDevice::Transactions() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Log;
}

std::vector<TslPacketRecord_T> CTslSpiDevice::Packets() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Packets;
}

unsigned long CTslSpiDevice::RefusedBatches() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RefusedBatches;
}

unsigned long CTslSpiDevice::RefusedPackets() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RefusedPackets;
}

unsigned long CTslSpiDevice::FifoClears() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FifoClears;
}

void CTslSpiDevice::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Log.clear();
    m_Packets.clear();
}

std::vector<uint8_t> CTslSpiDevice::Space(TslFPGAAddress_T Address, size_t Size) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const size_t end = Address + Size < SPACE_BYTES ? Address + Size : SPACE_BYTES;
    return std::vector<uint8_t>(m_Space.begin() + Address, m_Space.begin() + static_cast<std::ptrdiff_t>(end));
}

uint32_t CTslSpiDevice::PingCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pings;
}

CTRScene CTslSpiDevice::Scene() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scene;
}

double CTslSpiDevice::MetresPerSample() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return MetresPerSampleLocked();
}

double CTslSpiDevice::MetresPerSampleLocked() const
{
    const unsigned subSample = m_Space[TslRegister::FILTER_SUB_SAMPLE];
    const unsigned decimation = subSample == 0 ? 1 : subSample;
    const unsigned factor = m_Space[TslRegister::SUB_SAMPLE_RATE] + 1u;
    return SPEED_OF_SOUND_M_S * 0.5 * decimation * factor / INPUT_SAMPLE_RATE_HZ;
}

std::vector<uint16_t> CTslSpiDevice::PingSamples(size_t Count, uint32_t PingNumber) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return PingSamplesLocked(Count, PingNumber);
}

std::vector<uint16_t> CTslSpiDevice::PingSamplesLocked(size_t Count, uint32_t PingNumber) const
{
    const std::vector<uint8_t> levels = m_Scene.Levels(0, Count, MetresPerSampleLocked(), PingNumber);
    std::vector<uint16_t> samples(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
    {
        samples[i] = static_cast<uint16_t>(levels[i] * LEVEL_TO_SAMPLE);
    }
    return samples;
}
