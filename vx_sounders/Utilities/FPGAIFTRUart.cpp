#include "FPGAIFTRUart.h"

#include "EventCodes.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

const int LOG_ERROR = 3;

// Front-end clock scaling of the chirp words.
const double FREQUENCY_SCALE = 1.051682297;
const double START_WORD_PER_HZ = 0.013107200153172016;
const double RATE_WORD_PER_HZ_AND_CYCLE = 1.6777000427246094;
const double GAIN_STEPS_PER_UNIT = 16.0;
const double COLOUR_GAIN_STEPS_PER_UNIT = 1024.0;
const unsigned int GAIN_WORD_MAX = 4095;
const unsigned int FALLING_CHIRP_BIT = 0x80000000u;
const unsigned int PERIOD_MASK = 0x3FF;
const unsigned int BOOST_ENABLE_BIT = 0x80000000u;

const char* const FN_CONFIGURE = "CFPGAIFTRUart::ConfigureSerialPort";

// Rounded-down conversion that stays defined for every double: NaN and
// negative values give 0, values beyond 32 bits the largest word.
unsigned int ToWord(double Value)
{
    if (!(Value > 0.0))
    {
        return 0;
    }
    if (Value >= 4294967295.0)
    {
        return 0xFFFFFFFFu;
    }
    return static_cast<unsigned int>(Value);
}

// round(Value x Scale) limited to 0..4095 before the conversion.
unsigned int ClampedGainWord(double Value, double Scale)
{
    double word = 0.5 + Value * Scale;
    if (!(word > 0.0))
    {
        return 0;
    }
    if (word > static_cast<double>(GAIN_WORD_MAX))
    {
        return GAIN_WORD_MAX;
    }
    return static_cast<unsigned int>(word);
}

unsigned int ChannelIndex(TRChannel_T Channel)
{
    return Channel == 1 ? 1 : 0;
}

}

void TRFrame::Encode(unsigned short Register, unsigned int Value, uint8_t (&Frame)[SIZE])
{
    Frame[0] = SYNC;
    Frame[1] = static_cast<uint8_t>(Register >> 8);
    Frame[2] = static_cast<uint8_t>(Register);
    Frame[3] = static_cast<uint8_t>(Value >> 24);
    Frame[4] = static_cast<uint8_t>(Value >> 16);
    Frame[5] = static_cast<uint8_t>(Value >> 8);
    Frame[6] = static_cast<uint8_t>(Value);
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < SIZE; ++i)
    {
        sum = static_cast<uint8_t>(sum + Frame[i]);
    }
    Frame[SIZE - 1] = sum;
}

CFPGAIFTRUart::CFPGAIFTRUart(const std::string& Device, IOSSFactory* Factory)
    : m_ErrorCode(SUCCESS), m_File(), m_Factory(Factory), m_Device(Device)
{
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    // No controlling terminal may be taken from the line, and programs the
    // task starts must not inherit it.
    m_File.reset(m_Factory->CreateFile(m_Device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC, 0));
    if (!m_File)
    {
        m_ErrorCode = ENODEV;
        return;
    }
    m_ErrorCode = m_File->GetErrorCode();
    if (m_ErrorCode != SUCCESS)
    {
        return;
    }
    m_ErrorCode = ConfigureSerialPort(m_File->GetFileDescriptor());
    if (m_ErrorCode != SUCCESS)
    {
        m_Factory->SendEvent(LOG_ERROR, m_ErrorCode, "CFPGAIFTRUart::CFPGAIFTRUart",
                             ("Constructor failed to configure UART " + m_Device).c_str());
    }
}

CFPGAIFTRUart::~CFPGAIFTRUart() = default;

KoraEventCode_T CFPGAIFTRUart::Fail(KoraEventCode_T Code)
{
    m_ErrorCode = Code;
    return Code;
}

KoraEventCode_T CFPGAIFTRUart::SendData(Buffer_Bytes_T* Data)
{
    if (!m_File || Data == nullptr)
    {
        return Fail(m_Factory == nullptr ? NO_FACTORY_PRESENT : EBADF);
    }
    m_ErrorCode = m_File->WriteWhole(Data);
    if (m_ErrorCode != SUCCESS)
    {
        m_Factory->SendEvent(LOG_ERROR, m_ErrorCode, "CFPGAIFTRUart::SendData",
                             ("failed to send data to UART " + m_Device).c_str());
    }
    return m_ErrorCode;
}

KoraEventCode_T CFPGAIFTRUart::SetRegister(unsigned short Register, unsigned int Value)
{
    uint8_t frame[TRFrame::SIZE];
    TRFrame::Encode(Register, Value, frame);
    Buffer_Bytes_T data(frame, sizeof(frame));
    return SendData(&data);
}

KoraEventCode_T CFPGAIFTRUart::Echo(const std::string& Text)
{
    std::vector<uint8_t> bytes(Text.begin(), Text.end());
    bytes.push_back(0);
    Buffer_Bytes_T data(bytes.data(), bytes.size());
    return SendData(&data);
}

KoraEventCode_T CFPGAIFTRUart::Flush()
{
    int descriptor = m_File ? m_File->GetFileDescriptor() : -1;
    if (::tcflush(descriptor, TCIFLUSH) != 0)
    {
        m_ErrorCode = UART_FAILURE;
        if (m_Factory != nullptr)
        {
            m_Factory->SendEvent(LOG_ERROR, UART_FAILURE, "CFPGAIFTRUart::Flush",
                                 ("Flush failed on UART " + m_Device).c_str());
        }
        return m_ErrorCode;
    }
    return Fail(SUCCESS);
}

KoraEventCode_T CFPGAIFTRUart::PingNow()
{
    return SetRegister(TRRegister::COMMAND, TRRegister::COMMAND_PING);
}

KoraEventCode_T CFPGAIFTRUart::SetAnalogueGainLevel(unsigned char Level)
{
    return SetRegister(TRRegister::ANALOGUE_GAIN_LEVEL, Level);
}

KoraEventCode_T CFPGAIFTRUart::SetBoostLevel(unsigned char Level, bool Flag)
{
    return SetRegister(TRRegister::BOOST, Level | (Flag ? BOOST_ENABLE_BIT : 0u));
}

unsigned int CFPGAIFTRUart::GainWord(TRGain_T Gain)
{
    return ClampedGainWord(Gain, GAIN_STEPS_PER_UNIT);
}

unsigned int CFPGAIFTRUart::ColourGainWord(TRColourGain_T ColourGain)
{
    return ClampedGainWord(ColourGain, COLOUR_GAIN_STEPS_PER_UNIT);
}

KoraEventCode_T CFPGAIFTRUart::SetGainAndColourGain(TRChannel_T Channel, TRGain_T Gain, TRColourGain_T ColourGain)
{
    unsigned int channel = ChannelIndex(Channel);
    KoraEventCode_T result = SetRegister(TRRegister::GAIN[channel], GainWord(Gain));
    if (result != SUCCESS)
    {
        return result;
    }
    return SetRegister(TRRegister::COLOUR_GAIN[channel], ColourGainWord(ColourGain));
}

KoraEventCode_T CFPGAIFTRUart::SetSampling(TRChannel_T Channel, TRFpgaSamples_T First, TRFpgaSamples_T Second,
                                           TRDecimationRate_T Decimation)
{
    unsigned int channel = ChannelIndex(Channel);
    KoraEventCode_T result = SetRegister(TRRegister::SAMPLING_WORD_1[channel], (Decimation << 16) + 1u);
    if (result != SUCCESS)
    {
        return result;
    }
    return SetRegister(TRRegister::SAMPLING_WORD_2[channel], (First & 0xFFFFu) | (Second << 16));
}

unsigned int CFPGAIFTRUart::PulseWord1(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End)
{
    double f1 = Start * FREQUENCY_SCALE;
    double d = End * FREQUENCY_SCALE - f1;
    unsigned int startWord = ToWord(0.5 + f1 * START_WORD_PER_HZ);
    // An inactive channel (no cycles) sweeps at no rate.
    unsigned int rateWord = Period == 0 ? 0 : ToWord(std::fabs(d) * RATE_WORD_PER_HZ_AND_CYCLE / Period + 0.5);
    return (rateWord << 16) | (startWord & 0xFFFFu);
}

unsigned int CFPGAIFTRUart::PulseWord2(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End)
{
    double d = End * FREQUENCY_SCALE - Start * FREQUENCY_SCALE;
    return (d < 0.0 ? FALLING_CHIRP_BIT : 0u) | ((Period & PERIOD_MASK) << 16);
}

KoraEventCode_T CFPGAIFTRUart::SetPulse(TRChannel_T Channel, TRPeriod_T Period, TRFrequency_Hz_T Start,
                                        TRFrequency_Hz_T End)
{
    unsigned int channel = ChannelIndex(Channel);
    KoraEventCode_T result = SetRegister(TRRegister::PULSE_WORD_1[channel], PulseWord1(Period, Start, End));
    if (result != SUCCESS)
    {
        return result;
    }
    return SetRegister(TRRegister::PULSE_WORD_2[channel], PulseWord2(Period, Start, End));
}

KoraEventCode_T CFPGAIFTRUart::setUpForPing(TRFpgaCompleteConfigure_T Configuration)
{
    for (const TRChannelConfigure_T& channel : Configuration.m_Channels)
    {
        KoraEventCode_T result =
            SetPulse(channel.m_Channel, channel.m_Period, channel.m_StartFrequency, channel.m_EndFrequency);
        if (result == SUCCESS)
        {
            result = SetSampling(channel.m_Channel, channel.m_FirstSampleValue, channel.m_SecondSampleValue,
                                 channel.m_DecimationRate);
        }
        if (result == SUCCESS)
        {
            result = SetGainAndColourGain(channel.m_Channel, channel.m_Gain, channel.m_ColourGain);
        }
        if (result != SUCCESS)
        {
            return result;
        }
    }
    KoraEventCode_T result = SetAnalogueGainLevel(Configuration.m_AnalogueGainLevel);
    if (result != SUCCESS)
    {
        return result;
    }
    return SetBoostLevel(Configuration.m_BoostLevel, Configuration.m_BoostFlag != 0);
}

KoraEventCode_T CFPGAIFTRUart::ReceiveData(Buffer_Bytes_T* Data)
{
    if (Data == nullptr)
    {
        return Fail(EINVAL);
    }
    const size_t wanted = Data->size();
    m_ErrorCode = SUCCESS;
    size_t received = 0;
    unsigned int reads = 0;
    while (m_File && received < wanted)
    {
        if (m_File->Poll(POLLIN, POLL_TIMEOUT_MS) <= 0)
        {
            break;
        }
        Buffer_Bytes_T rest(Data->data() + received, wanted - received);
        bool ok = m_File->Read(&rest);
        ++reads;
        // A read of nothing after poll reported input: the line hung up.
        if (!ok || rest.size() == 0)
        {
            break;
        }
        received += rest.size();
    }
    if (received == wanted)
    {
        Data->size(wanted);
        return SUCCESS;
    }
    if (m_Factory != nullptr)
    {
        std::string text = "Error on UART " + m_Device + "Only Got " + std::to_string(received) + " out of " +
                           std::to_string(wanted) + " after " + std::to_string(reads) + " reads";
        m_Factory->SendEvent(LOG_ERROR, SUCCESS, "CFPGAIFTRUart::ReceiveData", text.c_str());
    }
    Data->size(received);
    return Fail(UART_POLL_TIMED_OUT);
}

KoraEventCode_T CFPGAIFTRUart::GetPing(TRChannel_T, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    if (Samples == nullptr || Samples->size() > TRPingStream::MAX_SAMPLE_BUFFER_BYTES)
    {
        if (m_Factory != nullptr)
        {
            std::string text = "sample buffer of " + std::to_string(Samples != nullptr ? Samples->size() : 0) +
                               " bytes refused (at most " + std::to_string(TRPingStream::MAX_SAMPLE_BUFFER_BYTES) +
                               ") on UART " + m_Device;
            m_Factory->SendEvent(LOG_ERROR, EINVAL, "CFPGAIFTRUart::GetPing", text.c_str());
        }
        return Fail(EINVAL);
    }
    const size_t samples = Samples->size() / sizeof(float);
    uint8_t stream[TRPingStream::MAX_STREAM_BYTES];
    Buffer_Bytes_T received(stream, TRPingStream::StreamLength(samples));
    KoraEventCode_T result = ReceiveData(&received);
    if (result != SUCCESS)
    {
        return result;
    }
    uint8_t* trailers = Trailers != nullptr ? Trailers->data() : nullptr;
    size_t capacity = Trailers != nullptr ? Trailers->capacity() / (2 * sizeof(float)) : 0;
    size_t pairs = TRPingStream::Unpack(stream, samples, Samples->data(), trailers, capacity);
    if (Trailers != nullptr)
    {
        Trailers->size(pairs * 2 * sizeof(float));
    }
    return SUCCESS;
}

KoraEventCode_T CFPGAIFTRUart::GetVersion(SWVersion_T* Version)
{
    if (Version == nullptr)
    {
        return Fail(EINVAL);
    }
    KoraEventCode_T result = SetRegister(TRRegister::COMMAND, TRRegister::COMMAND_VERSION_REPORT);
    if (result != SUCCESS)
    {
        return result;
    }
    uint8_t report[VERSION_REPORT_BYTES];
    Buffer_Bytes_T received(report, sizeof(report));
    result = ReceiveData(&received);
    if (result != SUCCESS)
    {
        return result;
    }
    Version->m_Major = report[2];
    Version->m_Minor = report[3];
    return SUCCESS;
}

KoraEventCode_T CFPGAIFTRUart::SerialPortFailure(const std::string& Text)
{
    int error = errno != 0 ? errno : EIO;
    m_ErrorCode = error;
    if (m_Factory != nullptr)
    {
        m_Factory->SendEvent(LOG_ERROR, m_ErrorCode, FN_CONFIGURE, Text.c_str());
    }
    return error;
}

KoraEventCode_T CFPGAIFTRUart::ConfigureSerialPort(int FileDescriptor)
{
    errno = 0;
    if (::isatty(FileDescriptor) == 0)
    {
        return SerialPortFailure(m_Device + " is not a serial port");
    }
    struct termios settings;
    std::memset(&settings, 0, sizeof(settings));
    if (::tcgetattr(FileDescriptor, &settings) != 0 || ::cfsetispeed(&settings, B3000000) != 0)
    {
        return SerialPortFailure("Set ip speed failed on UART " + m_Device);
    }
    if (::cfsetospeed(&settings, B3000000) != 0)
    {
        return SerialPortFailure("Set op speed failed on UART " + m_Device);
    }
    if (::tcsetattr(FileDescriptor, TCSANOW, &settings) != 0)
    {
        return SerialPortFailure("Set Attributes failed on UART " + m_Device);
    }
    if (::tcflush(FileDescriptor, TCOFLUSH) != 0 || ::tcgetattr(FileDescriptor, &settings) != 0)
    {
        return SerialPortFailure("Get Attributes failed on UART " + m_Device);
    }
    // 8N1, receiver on, modem lines ignored.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // Binary-clean input: the ping data holds every byte value, CR, LF,
    // XON and XOFF included. IXOFF stays: the front end honours flow control.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT | IGNBRK |
                                                INPCK);
    settings.c_iflag |= IXOFF;
    settings.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // A read returns what has arrived, at least one byte.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcflush(FileDescriptor, TCOFLUSH) != 0 || ::tcsetattr(FileDescriptor, TCSANOW, &settings) != 0)
    {
        return SerialPortFailure("Final Set Attributes failed on UART " + m_Device);
    }
    return SUCCESS;
}
