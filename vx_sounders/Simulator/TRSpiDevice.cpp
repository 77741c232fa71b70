/*
 * Takes the requests written to a simulated two-channel front end and prepares their replies. Each
 * write enters at TakeWrite, which records it and passes it to TakeRequest; the command byte there
 * selects the length check and the action: load registers, fire a ping or queue a reply. A ping
 * marks the channels that have data, and a ping data request uses that mark up. The request path
 * takes no lock itself, while the public getters lock m_Mutex, which is not recursive, so code
 * already holding it must not call them.
 */
#include "TRSpiDevice.h"

#include "FPGAIFTRSPI.h"
#include "FPGAIFTRUart.h"

#include <cerrno>
#include <cstdio>

CTRSpiDevice::CTRSpiDevice(const TRSceneSettings_T& Scene) : CSpiDeviceModel(Scene) {}

long CTRSpiDevice::TakeWrite(uint8_t* Data, size_t Size)
{
    if (WriteFails())
    {
        Record(SPI_WRITE, {}, 0, -EIO, Size);
        return -EIO;
    }
    Record(SPI_WRITE, std::vector<uint8_t>(Data, Data + Size), 0, static_cast<long>(Size), Size);
    // A refused request still returns its full size to the writer, as a completed write would; the
    // refusal shows in the counter instead.
    if (!TakeRequest(Data, Size))
    {
        ++m_RefusedRequests;
    }
    return static_cast<long>(Size);
}

bool CTRSpiDevice::TakeRequest(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
    {
        return false;
    }
    switch (Data[0])
    {
    case TRSpiRequest::PING:
        if (Size != 1)
        {
            return false;
        }
        for (unsigned int i = 0; i < CTRRegisterModel::CHANNELS; ++i)
        {
            // Assigned for both outcomes, so a channel inactive at this ping also loses the mark
            // of an earlier ping that was never read.
            m_PingWaiting[i] = m_Registers.Active(i);
        }
        PingFired(true);
        return true;
    case TRSpiRequest::VERSION:
        if (Size != TRSpiRequest::VERSION_REQUEST_BYTES)
        {
            return false;
        }
        QueueReply({0x00, 0x00, m_Scene.Settings().m_VersionMajor, m_Scene.Settings().m_VersionMinor});
        return true;
    case TRSpiRequest::REGISTERS:
        if (Size != TRSpiRequest::REGISTER_BLOCK_BYTES)
        {
            return false;
        }
        TakeRegisterBlock(Data + 1);
        return true;
    case TRSpiRequest::ADC:
    {
        if (Size != TRSpiRequest::ADC_REQUEST_BYTES)
        {
            return false;
        }
        std::vector<uint8_t> reply;
        for (size_t i = 0; i < ADC_VALUES; ++i)
        {
            // Three bytes a value, highest first: 0x012345 goes out as 01 23 45, and bits above
            // the 24th are dropped.
            reply.push_back(static_cast<uint8_t>(m_Adc[i] >> 16));
            reply.push_back(static_cast<uint8_t>(m_Adc[i] >> 8));
            reply.push_back(static_cast<uint8_t>(m_Adc[i]));
        }
        QueueReply(reply);
        return true;
    }
    case TRSpiRequest::PING_DATA_0:
    case TRSpiRequest::PING_DATA_1:
        // The bytes after the command byte set the reply's length, so a 9-byte request gets 8
        // bytes. The check for an empty request above keeps this subtraction from wrapping.
        AnswerPingData(Data[0] == TRSpiRequest::PING_DATA_1 ? 1 : 0, Size - 1);
        return true;
    default:
        return false;
    }
}

void CTRSpiDevice::TakeRegisterBlock(const uint8_t* Records)
{
    for (size_t i = 0; i < TRRegister::PING_SET_WRITES; ++i)
    {
        unsigned short reg = 0;
        uint32_t value = 0;
        TRRegister::ReadRecord(Records + i * TRSpiRequest::RECORD_BYTES, &reg, &value);
        m_Registers.Write(reg, value);
        if (Logging())
        {
            char line[40];
            std::snprintf(line, sizeof(line), "register %u %08X", static_cast<unsigned>(reg),
                          static_cast<unsigned>(value));
            Note(line);
        }
    }
    ++m_RegisterBlocks;
}

void CTRSpiDevice::AnswerPingData(unsigned int Channel, size_t Length)
{
    // Without a ping of this channel since its last read the FPGA sends
    // nothing but the clock's zeros.
    std::vector<uint8_t> stream;
    if (m_PingWaiting[Channel])
    {
        stream = m_Registers.PingStream(m_Scene, Channel, m_Pings);
        // Cleared whatever Length was: a short request uses up the whole ping, and its remainder
        // cannot be fetched by a second one.
        m_PingWaiting[Channel] = false;
    }
    stream.resize(Length, 0);
    QueueReply(std::move(stream));
}

uint32_t CTRSpiDevice::Register(unsigned short Number) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Registers.Register(Number);
}

unsigned long CTRSpiDevice::RegisterBlocks() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RegisterBlocks;
}

unsigned long CTRSpiDevice::RefusedRequests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RefusedRequests;
}

std::vector<uint8_t> CTRSpiDevice::PingStream(unsigned int Channel, uint32_t PingNumber) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Registers.PingStream(m_Scene, Channel, PingNumber);
}
