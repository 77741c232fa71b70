#include "FPGAIFLumekoSPI.h"

#include "EventCodes.h"

#include <cerrno>
#include <cstring>

namespace
{

const uint32_t ADC_VALUE_MASK = 0xFFFFFF;

bool StartsPing(bLumekoCommandByte Command)
{
    return (Command & FPGA_COMMAND_PING_NOW) != 0;
}

}

CFPGAIFLumekoSPI::CFPGAIFLumekoSPI(const std::string& Device, IOSSFactory* Factory)
    : m_Transport(Device, Factory, CLASS_NAME)
{
}

CFPGAIFLumekoSPI::~CFPGAIFLumekoSPI() = default;

KoraEventCode_T CFPGAIFLumekoSPI::Refuse(const char* Method, const std::string& What)
{
    m_Transport.SetErrorCode(EINVAL);
    m_Transport.LogError(EINVAL, Method, What + " refused for SPI " + m_Transport.DevicePath());
    return EINVAL;
}

KoraEventCode_T CFPGAIFLumekoSPI::ReadStatus(TslFPGAAddress_T Address, bLumekoStatusByte* Value)
{
    if (Value == nullptr)
    {
        return EINVAL;
    }
    uint8_t byte = 0;
    const KoraEventCode_T result = m_Transport.ReadRegister(Address, &byte);
    if (result == SUCCESS)
    {
        *Value = static_cast<bLumekoStatusByte>(byte);
    }
    return result;
}

KoraEventCode_T CFPGAIFLumekoSPI::PingNow(bLumekoCommandByte Command)
{
    return StartsPing(Command) ? SetCommandRegister(Command) : SUCCESS;
}

KoraEventCode_T CFPGAIFLumekoSPI::SetCommandRegister(bLumekoCommandByte Command)
{
    // No Xid bus behind this command register: no interrupt to wait for.
    const KoraEventCode_T result = m_Transport.WriteRegister(LumekoRegister::COMMAND, Command);
    if (!StartsPing(Command))
    {
        return result;
    }
    const KoraEventCode_T sent = m_Transport.UpdateFPGA();
    return sent != SUCCESS ? sent : result;
}

KoraEventCode_T CFPGAIFLumekoSPI::GetStatusRegister(bLumekoStatusByte* Status)
{
    return ReadStatus(LumekoRegister::STATUS, Status);
}

KoraEventCode_T CFPGAIFLumekoSPI::GetVersion(SWVersion_T* Version)
{
    return m_Transport.ReadVersion(LumekoRegister::VERSION, Version);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetBoostLevel(unsigned char Level)
{
    return m_Transport.WriteRegister(LumekoRegister::BOOST, Level);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetSyncRegister(bFpgaPSUSyncRegister Sync)
{
    return m_Transport.WriteRegisterNow(LumekoRegister::PSU_SYNC, Sync);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetWifiLEDRegister(FpgaWifiLEDRegister_T Leds)
{
    const uint8_t bytes[LumekoRegister::WIFI_LED_BYTES] = {static_cast<uint8_t>(Leds & 0xFF),
                                                           static_cast<uint8_t>(Leds >> 8)};
    const KoraEventCode_T result = m_Transport.WriteRegister(LumekoRegister::WIFI_LED, bytes, sizeof(bytes), true);
    const KoraEventCode_T sent = m_Transport.UpdateFPGA();
    return sent != SUCCESS ? sent : result;
}

KoraEventCode_T CFPGAIFLumekoSPI::GetADCValue(unsigned short Address, unsigned int* Value)
{
    if (Value == nullptr)
    {
        return EINVAL;
    }
    uint8_t bytes[LumekoRegister::ADC_BYTES] = {0, 0, 0};
    const KoraEventCode_T result = m_Transport.ReadRegister(Address, bytes, sizeof(bytes), true);
    if (result == SUCCESS)
    {
        *Value = (bytes[0] | (bytes[1] << 8) | (static_cast<uint32_t>(bytes[2]) << 16)) & ADC_VALUE_MASK;
    }
    return result;
}

KoraEventCode_T CFPGAIFLumekoSPI::GetADCReference(unsigned int* Value)
{
    return GetADCValue(LumekoRegister::ADC_REFERENCE, Value);
}

KoraEventCode_T CFPGAIFLumekoSPI::GetWaterTemp(unsigned int* Value)
{
    return GetADCValue(LumekoRegister::WATER_TEMPERATURE, Value);
}

KoraEventCode_T CFPGAIFLumekoSPI::GetSenseResistor(unsigned int* Value)
{
    return GetADCValue(LumekoRegister::SENSE_RESISTOR, Value);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel)
{
    return m_Transport.WriteLittleEndian(LumekoRegister::Base(Channel) + LumekoRegister::SAMPLES, Count >> 4,
                                         LumekoRegister::SAMPLES_BYTES);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel)
{
    return m_Transport.WriteRegister(LumekoRegister::Base(Channel) + LumekoRegister::STEPPED_GAIN, Level);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel)
{
    return m_Transport.WriteLittleEndian(LumekoRegister::Base(Channel) + LumekoRegister::CENTRE_FREQUENCY, Frequency,
                                         LumekoRegister::WORD_BYTES);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetCorralationScaling(unsigned char Scaling, unsigned char Channel)
{
    return m_Transport.WriteRegister(LumekoRegister::Base(Channel) + LumekoRegister::CORRELATION_SCALING, Scaling);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetCorralationDownShift(unsigned char Shift, unsigned char Channel)
{
    return m_Transport.WriteRegister(LumekoRegister::Base(Channel) + LumekoRegister::CORRELATION_DOWN_SHIFT, Shift);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetSubSampleRate(unsigned int Rate, unsigned char Channel)
{
    // A rate the one-byte register cannot hold would be sampled as its low
    // byte says, not as the caller measures.
    if (Rate > UINT8_MAX)
    {
        return Refuse("SetSubSampleRate", "sub-sample rate " + std::to_string(Rate));
    }
    return m_Transport.WriteRegister(LumekoRegister::Base(Channel) + LumekoRegister::SUB_SAMPLE_RATE,
                                     static_cast<uint8_t>(Rate));
}

KoraEventCode_T CFPGAIFLumekoSPI::SetFifoCntrlRegister(bTslFifoCntrlByte Control, unsigned char Channel)
{
    return m_Transport.WriteRegister(LumekoRegister::Base(Channel) + LumekoRegister::FIFO_CONTROL, Control);
}

KoraEventCode_T CFPGAIFLumekoSPI::GetFifoStatusRegister(bTslFifoStatusByte* Status, unsigned char Channel)
{
    return m_Transport.ReadRegister(LumekoRegister::Base(Channel) + LumekoRegister::FIFO_STATUS, Status);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetStartFreq(unsigned int Frequency, unsigned char Channel)
{
    return m_Transport.WriteLittleEndian(LumekoRegister::Base(Channel) + LumekoRegister::START_FREQUENCY, Frequency,
                                         LumekoRegister::WORD_BYTES);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetChirpIncrement(unsigned int Increment, unsigned char Channel)
{
    return m_Transport.WriteLittleEndian(LumekoRegister::Base(Channel) + LumekoRegister::CHIRP_INCREMENT, Increment,
                                         LumekoRegister::WORD_BYTES);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetBurstLength(unsigned int Length, unsigned char Channel)
{
    return m_Transport.WriteLittleEndian(LumekoRegister::Base(Channel) + LumekoRegister::BURST_LENGTH, Length,
                                         LumekoRegister::BURST_LENGTH_BYTES);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                                       unsigned char Channel)
{
    if (Table.empty())
    {
        // The length field cannot say "no bytes".
        return SUCCESS;
    }
    if (Table.size() > LumekoRegister::MAX_CORRELATION_ENTRIES)
    {
        return Refuse("SetCorrelationFilter", "table of " + std::to_string(Table.size()) + " entries (at most " +
                                                  std::to_string(LumekoRegister::MAX_CORRELATION_ENTRIES) + ")");
    }
    const size_t step = LumekoRegister::CORRELATION_STEP_ENTRIES;
    const size_t entries = (Table.size() + step - 1) / step * step;
    const std::vector<uint8_t> bytes = CSpiPacketTransport::CorrelationBytes(Table, entries);
    const TslFPGAAddress_T table =
        Channel == 1 ? LumekoRegister::CORRELATION_TABLE_1 : LumekoRegister::CORRELATION_TABLE_0;
    return m_Transport.CreateCommandPacket(bytes.data(), bytes.size(), table, false, true);
}

KoraEventCode_T CFPGAIFLumekoSPI::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value)
{
    m_Transport.SetErrorCode(SUCCESS);
    if (Samples == nullptr)
    {
        return Refuse("GetPing", "no sample buffer");
    }
    const size_t count = Samples->size();
    // The caller's data area must hold the floats, not only the count.
    if (count > LumekoRegister::MAX_PING_SAMPLES || count > Samples->capacity() / sizeof(float))
    {
        return Refuse("GetPing", "ping of " + std::to_string(count) + " samples into " +
                                     std::to_string(Samples->capacity()) + " bytes (at most " +
                                     std::to_string(LumekoRegister::MAX_PING_SAMPLES) + " samples)");
    }
    uint8_t received[LumekoRegister::MAX_PING_SAMPLES];
    std::memset(received, 0, sizeof(received));
    Buffer_Bytes_T data(received, count);
    const TslFPGAAddress_T base = LumekoRegister::Base(Channel);
    bool begun = false;
    const KoraEventCode_T failure =
        m_Transport.TransferPingData(base + LumekoRegister::PING_DATA, static_cast<uint32_t>(Value), &data, &begun);
    if (begun)
    {
        ValidateDataCollection(Channel);
    }
    if (failure != SUCCESS)
    {
        m_Transport.SetErrorCode(failure);
        return failure;
    }
    for (size_t i = 0; i < count; ++i)
    {
        const float sample = static_cast<float>(received[i]);
        std::memcpy(Samples->data() + i * sizeof(float), &sample, sizeof(float));
    }
    return SUCCESS;
}

KoraEventCode_T CFPGAIFLumekoSPI::ValidateDataCollection(unsigned char Channel)
{
    bLumekoStatusByte status = bLumekoStatusByte(0);
    bTslFifoStatusByte fifo = 0;
    GetStatusRegister(&status);
    GetFifoStatusRegister(&fifo, Channel);
    return SUCCESS;
}

KoraEventCode_T CFPGAIFLumekoSPI::TestFPGAAccess(Buffer_Bytes_T* Data, unsigned short Address, bool Read, bool Block)
{
    return m_Transport.TestAccess(Data, Address, Read, Block);
}

KoraEventCode_T CFPGAIFLumekoSPI::GetDebugRegister(bLumekoStatusByte* Value, unsigned short Address)
{
    return ReadStatus(Address, Value);
}

KoraEventCode_T CFPGAIFLumekoSPI::SetDebugRegister(bLumekoStatusByte Value, unsigned short Address)
{
    m_Transport.WriteRegister(Address, Value);
    // The FPGA answers no write: the wait ends at the reply time-out, and
    // what it might bring is not kept.
    uint8_t reply = Value;
    Buffer_Bytes_T data(&reply, sizeof(reply));
    const KoraEventCode_T result = m_Transport.ReceiveDataFromFPGA(&data);
    return result == FAILED_TO_SEND_ALL_DATA ? result : SUCCESS;
}
