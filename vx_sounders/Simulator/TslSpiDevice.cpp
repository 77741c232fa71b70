/*
 * Simulates a sounder front end driven through byte registers and a packet transfer of ping
 * samples. Register writes may fire a ping or strobe the chip bus; a fired ping sets a flag that
 * the next TransferBytes turns into samples and clears. The samples are scene levels, spaced and
 * delayed as the filter and decimation registers stand at that moment, so the registers must be
 * set before the transfer. Methods ending in Locked, and the overrides for bytes and transfers,
 * take no lock; the public getters lock m_Mutex and then use the Locked forms.
 */
#include "TslSpiDevice.h"

#include "FPGAIFTslSpi.h"

#include <algorithm>

namespace
{

// A 8-bit scene level as a 16-bit sample: 255 -> 65535.
const uint16_t LEVEL_TO_SAMPLE = 257;

// Taps of the FPGA's three baseband filters, by the filter selection.
const unsigned BASEBAND_FILTER_TAPS[] = {252, 126, 66};
const size_t BASEBAND_FILTERS = sizeof(BASEBAND_FILTER_TAPS) / sizeof(BASEBAND_FILTER_TAPS[0]);
// Each correlation entry: the sine part (16-bit little-endian), then the
// cosine part.
const size_t CORRELATION_SINE_BYTES = 2;
// Decimated samples by which the receive path delays the echo of a pulse
// of one frequency, whatever its correlation table.
const unsigned ONE_FREQUENCY_DELAY = 8;

}

CTslSpiDevice::CTslSpiDevice(const TRSceneSettings_T& Scene)
    : CSpiPacketDevice(Scene), m_FifoStatus(TslRegister::FIFO_CLEAN)
{
}

void CTslSpiDevice::WriteByte(TslFPGAAddress_T Address, uint8_t Value)
{
    // The base class gets the byte first, whatever the address; the switch then adds the effects
    // of the few registers that act on a write.
    CSpiPacketDevice::WriteByte(Address, Value);
    switch (Address)
    {
    case TslRegister::COMMAND:
        if ((Value & FPGA_COMMAND_PING_NOW) != 0)
        {
            PingFired(false);
            m_PingCollected = true;
        }
        // Tested apart from the ping bit, so one command byte can both fire a ping and strobe the
        // bus. The interrupt follows only an access that the bus reports as done.
        if ((Value & FPGA_COMMAND_XID_MASK) != 0 &&
            m_ChipBus.Strobe(static_cast<uint8_t>(Value & FPGA_COMMAND_XID_MASK)) == CXidChipBus::ACCESS_DONE)
        {
            RaiseInterrupt();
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
    // These registers answer from the device's own state, not with what was last written to their
    // address; other addresses fall through to the base class.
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
        return CSpiPacketDevice::ReadByte(Address);
    }
}

bool CTslSpiDevice::OpenTransfer(const uint32_t* Words)
{
    const uint32_t expected[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, TslRegister::PING_DATA, 0, 1, 1};
    for (size_t i = 0; i < TslPacket::TRANSFER_WORDS; ++i)
    {
        if (Words[i] != expected[i])
        {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> CTslSpiDevice::TransferBytes(size_t Size, bool& Collected)
{
    // Without a ping fired since the last transfer the FIFO holds nothing.
    const size_t count = Size / 2;
    const std::vector<uint16_t> samples =
        m_PingCollected ? PingSamplesLocked(count, m_Pings) : std::vector<uint16_t>(count, 0);
    if (m_PingCollected)
    {
        // The noted count leaves out the leading delay samples, which carry no echo. The min keeps
        // the unsigned subtraction from wrapping when the delay exceeds the transfer.
        NotePing(0, MetresPerSampleLocked(), count - std::min<size_t>(FilterDelaySamplesLocked(), count));
    }
    std::vector<uint8_t> bytes(Size, 0);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Low byte first: sample 0x8182 becomes 82 81. With an odd Size the last byte stays zero.
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
    Collected = m_PingCollected;
    // One ping serves one transfer; another transfer before the next ping gets zeros and Collected
    // false.
    m_PingCollected = false;
    return bytes;
}

void CTslSpiDevice::TransferDone(bool Clean)
{
    m_FifoStatus = Clean ? TslRegister::FIFO_CLEAN : FIFO_UNCLEAN;
}

bool CTslSpiDevice::ApplyCommand(const std::string& Line, std::string* Error)
{
    if (!CXidChipBus::IsCommand(Line))
    {
        return CSpiPacketDevice::ApplyCommand(Line, Error);
    }
    // Locked only on this branch; the base class call above is made without the mutex held.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ChipBus.ApplyCommand(Line, Error);
}

void CTslSpiDevice::SetSpeedCount(uint16_t Count)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SpeedCount = Count;
}

void CTslSpiDevice::WithChipBus(const std::function<void(CXidChipBus&)>& Change)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Change runs with the mutex held, so it must not call this device's locking methods, or it
    // would deadlock.
    Change(m_ChipBus);
}

unsigned long CTslSpiDevice::FifoClears() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FifoClears;
}

double CTslSpiDevice::MetresPerSample() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return MetresPerSampleLocked();
}

size_t CTslSpiDevice::SampleCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The two registers form a 16-bit count of 16-sample groups, low byte first: bytes 40 and 01
    // hex give 320 groups, 5120 samples.
    const size_t sixteens = SpaceByte(TslRegister::SAMPLES_LOW) |
                            (static_cast<size_t>(SpaceByte(TslRegister::SAMPLES_LOW + 1)) << 8);
    return sixteens * 16;
}

double CTslSpiDevice::MetresPerSampleLocked() const
{
    const unsigned subSample = SpaceByte(TslRegister::FILTER_SUB_SAMPLE);
    const unsigned decimation = subSample == 0 ? 1 : subSample;
    const unsigned factor = SpaceByte(TslRegister::SUB_SAMPLE_RATE) + 1u;
    // The half accounts for sound travelling out and back. Decimation and factor multiply:
    // sub-sample 4 with rate register 1 spans 4 * 2 = 8 input samples. A sub-sample of 0 counts as
    // 1, so the spacing never becomes zero.
    return SPEED_OF_SOUND_M_S * 0.5 * decimation * factor / INPUT_SAMPLE_RATE_HZ;
}

unsigned CTslSpiDevice::FilterDelaySamples() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FilterDelaySamplesLocked();
}

unsigned CTslSpiDevice::FilterDelaySamplesLocked() const
{
    const unsigned subSample = SpaceByte(TslRegister::FILTER_SUB_SAMPLE);
    const unsigned decimation = subSample == 0 ? 1 : subSample;
    const unsigned selection = SpaceByte(TslRegister::FILTER_SELECTION);
    // A selection beyond the table falls back to the first filter, 252 taps.
    const unsigned taps = BASEBAND_FILTER_TAPS[selection < BASEBAND_FILTERS ? selection : 0];
    // The matched filter: the table's entries up to the last non-zero one,
    // and whether any holds a sine part (a sweep's replica does; that of a
    // pulse of one frequency has none).
    unsigned matched = 0;
    bool sweep = false;
    for (unsigned i = 0; i < TslRegister::CORRELATION_ENTRIES; ++i)
    {
        const size_t entry = TslRegister::CORRELATION_TABLE + i * TslRegister::CORRELATION_ENTRY_BYTES;
        bool zero = true;
        for (size_t b = 0; b < TslRegister::CORRELATION_ENTRY_BYTES; ++b)
        {
            const uint8_t byte = SpaceByte(static_cast<TslFPGAAddress_T>(entry + b));
            zero = zero && byte == 0;
            sweep = sweep || (b < CORRELATION_SINE_BYTES && byte != 0);
        }
        // Keeps the position of the last non-zero entry, so zero entries inside the replica still
        // count towards its length.
        matched = zero ? matched : i + 1;
    }
    // Only a sweep is compressed over the table's length; a pulse of one
    // frequency passes the filter's short detector.
    if (matched > 0 && !sweep)
    {
        matched = ONE_FREQUENCY_DELAY;
    }
    const unsigned factor = SpaceByte(TslRegister::SUB_SAMPLE_RATE) + 1u;
    // Half the filter's length is its delay in input samples; dividing by the decimation puts it
    // in the same unit as matched, and factor then reduces the sum to output samples. With 252
    // taps, decimation 4 and factor 2, a 100-entry sweep gives (251 / 8 + 100) / 2 = (31 + 100) /
    // 2 = 65, and a pulse of one frequency (31 + 8) / 2 = 19. Each division rounds down.
    return ((taps - 1) / (2 * decimation) + matched) / factor;
}

std::vector<uint16_t> CTslSpiDevice::PingSamples(size_t Count, uint32_t PingNumber) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return PingSamplesLocked(Count, PingNumber);
}

std::vector<uint16_t> CTslSpiDevice::PingSamplesLocked(size_t Count, uint32_t PingNumber) const
{
    // Capped at Count, so a request shorter than the delay yields only zeros. Otherwise the scene
    // starts after the delay: Count 10 and delay 4 put six levels at indexes 4 to 9.
    const size_t delay = std::min<size_t>(FilterDelaySamplesLocked(), Count);
    const std::vector<uint8_t> levels = m_Scene.Levels(0, Count - delay, MetresPerSampleLocked(), PingNumber);
    std::vector<uint16_t> samples(Count, 0);
    for (size_t i = 0; i < levels.size(); ++i)
    {
        samples[delay + i] = static_cast<uint16_t>(levels[i] * LEVEL_TO_SAMPLE);
    }
    return samples;
}
