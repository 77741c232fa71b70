/*
 * Simulates the registers and sample transfers of a two-channel sounder on top of the packet
 * device. A ping command written to the command register marks channels as waiting; OpenTransfer
 * checks a begin request and remembers its channel, TransferBytes then uses up that channel's mark
 * and produces scene levels, and TransferDone records the outcome in the FIFO status that ReadByte
 * reports. The public query methods take m_Mutex themselves.
 */
#include "LumekoSpiDevice.h"

#include "FPGAIFLumekoSPI.h"

namespace
{

// The order is that of m_Adc: the register at index i reads m_Adc[i]. The assertion in ReadByte
// checks the count, not the order.
const TslFPGAAddress_T ADC_REGISTERS[] = {LumekoRegister::ADC_REFERENCE, LumekoRegister::WATER_TEMPERATURE,
                                           LumekoRegister::SENSE_RESISTOR};

const uint32_t TRANSFER_BLOCKS = 1;
const uint32_t TRANSFER_COUNT = 1;

// Index of the begin request's words.
const size_t WORD_MAGIC = 0;
const size_t WORD_REGISTER = 1;
const size_t WORD_VALUE = 2;
const size_t WORD_BLOCKS = 3;
const size_t WORD_COUNT = 4;

}

CLumekoSpiDevice::CLumekoSpiDevice(const TRSceneSettings_T& Scene) : CSpiPacketDevice(Scene) {}

unsigned int CLumekoSpiDevice::ChannelOf(uint32_t Register)
{
    // Only the bit of channel 1's base is tested, so any address without it counts as channel 0.
    return (Register & LumekoRegister::CHANNEL_1_BASE) != 0 ? 1 : 0;
}

void CLumekoSpiDevice::WriteByte(TslFPGAAddress_T Address, uint8_t Value)
{
    CSpiPacketDevice::WriteByte(Address, Value);
    if (Address != LumekoRegister::COMMAND || (Value & FPGA_COMMAND_PING_NOW) == 0)
    {
        return;
    }
    PingFired(false);
    // A ping naming no channel fires both.
    const bool named = (Value & (COMMAND_CHANNEL_0 | COMMAND_CHANNEL_1)) != 0;
    // Both marks are replaced, not added to: 0x01 or 0x07 marks both channels, while 0x03 marks
    // channel 0 and clears a mark still left on channel 1.
    m_PingWaiting[0] = !named || (Value & COMMAND_CHANNEL_0) != 0;
    m_PingWaiting[1] = !named || (Value & COMMAND_CHANNEL_1) != 0;
}

uint8_t CLumekoSpiDevice::ReadByte(TslFPGAAddress_T Address) const
{
    static_assert(sizeof(ADC_REGISTERS) / sizeof(ADC_REGISTERS[0]) == ADC_VALUES, "one register per ADC value");
    for (size_t i = 0; i < ADC_VALUES; ++i)
    {
        if (Address >= ADC_REGISTERS[i] && Address < ADC_REGISTERS[i] + LumekoRegister::ADC_BYTES)
        {
            // Low byte first: the byte at offset 1 of a register is the value shifted right by 8.
            return static_cast<uint8_t>(m_Adc[i] >> (8 * (Address - ADC_REGISTERS[i])));
        }
    }
    switch (Address)
    {
    case LumekoRegister::STATUS:
        return STATUS_IDLE;
    case LumekoRegister::VERSION:
        return m_Scene.Settings().m_VersionMajor;
    case LumekoRegister::CHANNEL_0_BASE + LumekoRegister::FIFO_STATUS:
        return m_FifoStatus[0];
    case LumekoRegister::CHANNEL_1_BASE + LumekoRegister::FIFO_STATUS:
        return m_FifoStatus[1];
    default:
        return CSpiPacketDevice::ReadByte(Address);
    }
}

bool CLumekoSpiDevice::OpenTransfer(const uint32_t* Words)
{
    const uint32_t reg = Words[WORD_REGISTER];
    const bool known = reg == LumekoRegister::CHANNEL_0_BASE + LumekoRegister::PING_DATA ||
                       reg == LumekoRegister::CHANNEL_1_BASE + LumekoRegister::PING_DATA;
    if (Words[WORD_MAGIC] != TslPacket::MAGIC || !known || Words[WORD_BLOCKS] != TRANSFER_BLOCKS ||
        Words[WORD_COUNT] != TRANSFER_COUNT)
    {
        return false;
    }
    // Reached only by an accepted request; a refused one leaves the channel and value of the one
    // before.
    m_TransferChannel = ChannelOf(reg);
    m_TransferValue = Words[WORD_VALUE];
    return true;
}

std::vector<uint8_t> CLumekoSpiDevice::TransferBytes(size_t Size, bool& Collected)
{
    // Without a ping of this channel since its last transfer the FIFO holds nothing.
    Collected = m_PingWaiting[m_TransferChannel];
    // One ping pays for one transfer per channel; a second transfer without a new ping gets zeros
    // and reports nothing collected.
    m_PingWaiting[m_TransferChannel] = false;
    if (!Collected)
    {
        return std::vector<uint8_t>(Size, 0);
    }
    // One sample a byte: the transfer's samples are the ping's, and how far
    // they reach is noted with the scene.
    NotePing(m_TransferChannel, MetresPerSampleLocked(m_TransferChannel), Size);
    return m_Scene.Levels(m_TransferChannel, Size, MetresPerSampleLocked(m_TransferChannel), m_Pings);
}

void CLumekoSpiDevice::TransferDone(bool Clean)
{
    m_FifoStatus[m_TransferChannel] = Clean ? FIFO_CLEAN : FIFO_UNCLEAN;
}

double CLumekoSpiDevice::MetresPerSample(unsigned int Channel) const
{
    // The mutex is not recursive, so code that already holds it must call MetresPerSampleLocked
    // instead.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return MetresPerSampleLocked(Channel);
}

double CLumekoSpiDevice::MetresPerSampleLocked(unsigned int Channel) const
{
    const TslFPGAAddress_T base = LumekoRegister::Base(static_cast<unsigned char>(Channel));
    // The register holds the rate less one, so 0 gives one step (about 0.0045 m) and 255 gives 256
    // steps (about 1.163 m); the spacing is never zero.
    return (SpaceByte(base + LumekoRegister::SUB_SAMPLE_RATE) + 1u) * METRES_PER_SUB_SAMPLE_STEP;
}

std::vector<uint8_t> CLumekoSpiDevice::PingSamples(unsigned int Channel, size_t Count, uint32_t PingNumber) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scene.Levels(Channel, Count, MetresPerSampleLocked(Channel), PingNumber);
}

size_t CLumekoSpiDevice::SampleCount(unsigned int Channel) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const TslFPGAAddress_T base = LumekoRegister::Base(static_cast<unsigned char>(Channel));
    // Two registers, low byte first, count in units of 16 samples: 0x20 then 0x01 is 0x0120 = 288,
    // so 4608 samples.
    const size_t sixteens = SpaceByte(base + LumekoRegister::SAMPLES) |
                            (static_cast<size_t>(SpaceByte(base + LumekoRegister::SAMPLES + 1)) << 8);
    return sixteens * 16;
}

uint32_t CLumekoSpiDevice::LastTransferValue() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TransferValue;
}
