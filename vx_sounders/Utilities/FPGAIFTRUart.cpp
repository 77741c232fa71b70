/*
 * Drives the TR front end over a serial line by turning pings, gains, sampling and chirp settings
 * into register writes, each sent as one frame with a sync byte and a checksum. Static word
 * builders convert physical values to register words; both the single setters and PingSet use
 * them, so the two ways of configuring produce the same words. The constructor puts the line into
 * raw 8N1 mode at 3 Mbaud before any frame is sent. Transfers and the error code are kept in
 * m_Port, and replies are read from the same line.
 */
#include "FPGAIFTRUart.h"

#include "EventCodes.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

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

// Rounded-down conversion that stays defined for every double: NaN and
// negative values give 0, values beyond 32 bits the largest word.
unsigned int ToWord(double Value)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here. Converting NaN or an out-of-range double to an integer is undefined in C++.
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
    // The 0.5 makes the truncating cast round to nearest. A gain of 2.5 at 16 steps gives 40.5 and
    // so 40, while a gain of 300 gives 4800.5 and is held at 4095.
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

// The result indexes the two-entry register tables, so a channel value other than 1 must map to 0
// and not run past them.
unsigned int ChannelIndex(TRChannel_T Channel)
{
    return Channel == 1 ? 1 : 0;
}

}

// Most significant byte first: register 0x0012 with value 0x0A0B0C0D becomes 00 12 0A 0B 0C 0D.
// Out must have room for six bytes. The SPI link uses the same layout.
void TRRegister::PutRecord(uint8_t* Out, unsigned short Register, unsigned int Value)
{
    Out[0] = static_cast<uint8_t>(Register >> 8);
    Out[1] = static_cast<uint8_t>(Register);
    Out[2] = static_cast<uint8_t>(Value >> 24);
    Out[3] = static_cast<uint8_t>(Value >> 16);
    Out[4] = static_cast<uint8_t>(Value >> 8);
    Out[5] = static_cast<uint8_t>(Value);
}

// Inverse of PutRecord. The value bytes are widened to uint32_t before shifting, because a byte of
// 0x80 or more shifted by 24 as an int would reach the sign bit.
void TRRegister::ReadRecord(const uint8_t* Record, unsigned short* Register, uint32_t* Value)
{
    *Register = static_cast<unsigned short>((Record[0] << 8) | Record[1]);
    *Value = (static_cast<uint32_t>(Record[2]) << 24) | (static_cast<uint32_t>(Record[3]) << 16) |
             (static_cast<uint32_t>(Record[4]) << 8) | Record[5];
}

void TRFrame::Encode(unsigned short Register, unsigned int Value, uint8_t (&Frame)[SIZE])
{
    Frame[0] = SYNC;
    TRRegister::PutRecord(Frame + 1, Register, Value);
    uint8_t sum = 0;
    // The sum covers the sync byte and the record but not its own place, and keeps just the low
    // eight bits: a total of 0x1F4 is stored as 0xF4.
    for (size_t i = 0; i + 1 < SIZE; ++i)
    {
        sum = static_cast<uint8_t>(sum + Frame[i]);
    }
    Frame[SIZE - 1] = sum;
}

CFPGAIFTRUart::CFPGAIFTRUart(const std::string& Device, IOSSFactory* Factory)
    // No controlling terminal may be taken from the line, and programs the
    // task starts must not inherit it. Only a device, reached through its
    // alias where it has one (the simulated front end's published
    // terminals, /dev/serial/by-id).
    : m_Port(Device, Factory, "CFPGAIFTRUart", "UART", O_RDWR | O_NOCTTY | O_CLOEXEC | OSS_LINKED_DEVICE)
{
    if (m_Port.GetErrorCode() != SUCCESS)
    {
        return;
    }
    // Stores the outcome, success included, as the port's error code, which the next line tests.
    // SerialPortFailure has by then logged the failing step; the message below adds that
    // construction failed.
    m_Port.Fail(ConfigureSerialPort(m_Port.File()->GetFileDescriptor()));
    if (m_Port.GetErrorCode() != SUCCESS)
    {
        m_Port.LogError(m_Port.GetErrorCode(), "CFPGAIFTRUart", "Constructor failed to configure UART " +
                                                                    m_Port.DevicePath());
    }
}

CFPGAIFTRUart::~CFPGAIFTRUart() = default;

KoraEventCode_T CFPGAIFTRUart::SendData(Buffer_Bytes_T* Data)
{
    return m_Port.SendData(Data);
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
    return m_Port.Echo(Text);
}

KoraEventCode_T CFPGAIFTRUart::Flush()
{
    // Without an open file the descriptor is -1, which tcflush rejects, so a closed port takes the
    // same failure path. TCIFLUSH drops input that has arrived but was not read, and leaves output
    // alone.
    int descriptor = m_Port.File() != nullptr ? m_Port.File()->GetFileDescriptor() : -1;
    if (::tcflush(descriptor, TCIFLUSH) != 0)
    {
        m_Port.Fail(UART_FAILURE);
        m_Port.LogError(UART_FAILURE, "Flush", "Flush failed on UART " + m_Port.DevicePath());
        return UART_FAILURE;
    }
    m_Port.NoteWorked("Flush");
    return m_Port.Fail(SUCCESS);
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
    return SetRegister(TRRegister::BOOST, BoostWord(Level, Flag));
}

unsigned int CFPGAIFTRUart::BoostWord(unsigned char Level, bool Flag)
{
    // The level sits in the low byte and the flag in bit 31: level 5 with the flag set gives
    // 0x80000005.
    return Level | (Flag ? BOOST_ENABLE_BIT : 0u);
}

unsigned int CFPGAIFTRUart::SamplingWord1(TRDecimationRate_T Decimation)
{
    // Decimation goes in the upper half and the lower half is 1, so a rate of 8 gives 0x00080001.
    return (Decimation << 16) + 1u;
}

unsigned int CFPGAIFTRUart::SamplingWord2(TRFpgaSamples_T First, TRFpgaSamples_T Second)
{
    // First is masked so that it cannot spill into Second's half: 1000 and 2000 give 0x07D003E8.
    return (First & 0xFFFFu) | (Second << 16);
}

KoraEventCode_T CFPGAIFTRUart::SetRegisterPair(const TRRegister::Write_T& First, const TRRegister::Write_T& Second)
{
    // The second register is written only after the first write succeeded. If the second fails,
    // the first keeps its new value, so the pair can be left half updated.
    KoraEventCode_T result = SetRegister(First.m_Register, First.m_Value);
    if (result != SUCCESS)
    {
        return result;
    }
    return SetRegister(Second.m_Register, Second.m_Value);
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
    return SetRegisterPair({TRRegister::GAIN[channel], GainWord(Gain)},
                           {TRRegister::COLOUR_GAIN[channel], ColourGainWord(ColourGain)});
}

KoraEventCode_T CFPGAIFTRUart::SetSampling(TRChannel_T Channel, TRFpgaSamples_T First, TRFpgaSamples_T Second,
                                           TRDecimationRate_T Decimation)
{
    unsigned int channel = ChannelIndex(Channel);
    return SetRegisterPair({TRRegister::SAMPLING_WORD_1[channel], SamplingWord1(Decimation)},
                           {TRRegister::SAMPLING_WORD_2[channel], SamplingWord2(First, Second)});
}

unsigned int CFPGAIFTRUart::PulseWord1(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End)
{
    double f1 = Start * FREQUENCY_SCALE;
    double d = End * FREQUENCY_SCALE - f1;
    // Start 100000 Hz scales to about 105168.2 and gives start word 1378 (0x562). With end 110000
    // Hz and period 100, the sweep is about 10516.8 and the rate word 176 (0xB0), so the result is
    // 0x00B00562.
    unsigned int startWord = ToWord(0.5 + f1 * START_WORD_PER_HZ);
    // An inactive channel (no cycles) sweeps at no rate.
    unsigned int rateWord = Period == 0 ? 0 : ToWord(std::fabs(d) * RATE_WORD_PER_HZ_AND_CYCLE / Period + 0.5);
    return (rateWord << 16) | (startWord & 0xFFFFu);
}

unsigned int CFPGAIFTRUart::PulseWord2(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End)
{
    double d = End * FREQUENCY_SCALE - Start * FREQUENCY_SCALE;
    // PulseWord1 uses the size of the sweep alone, so its direction is carried here. Falling from
    // 110000 to 100000 Hz with period 100 gives 0x80640000; equal frequencies leave bit 31 clear.
    // The period field holds the low ten bits.
    return (d < 0.0 ? FALLING_CHIRP_BIT : 0u) | ((Period & PERIOD_MASK) << 16);
}

KoraEventCode_T CFPGAIFTRUart::SetPulse(TRChannel_T Channel, TRPeriod_T Period, TRFrequency_Hz_T Start,
                                        TRFrequency_Hz_T End)
{
    unsigned int channel = ChannelIndex(Channel);
    return SetRegisterPair({TRRegister::PULSE_WORD_1[channel], PulseWord1(Period, Start, End)},
                           {TRRegister::PULSE_WORD_2[channel], PulseWord2(Period, Start, End)});
}

TRRegister::PingSet_T TRRegister::PingSet(const TRFpgaCompleteConfigure_T& Configuration)
{
    PingSet_T set;
    size_t at = 0;
    for (const TRChannelConfigure_T& c : Configuration.m_Channels)
    {
        // The registers follow the entry's own m_Channel, not its position in the array, so the
        // two entries may come in either order but must name different channels to configure both.
        const unsigned int channel = ChannelIndex(c.m_Channel);
        const TRFrequency_Hz_T start = c.m_StartFrequency;
        const TRFrequency_Hz_T end = c.m_EndFrequency;
        set[at++] = {PULSE_WORD_1[channel], CFPGAIFTRUart::PulseWord1(c.m_Period, start, end)};
        set[at++] = {PULSE_WORD_2[channel], CFPGAIFTRUart::PulseWord2(c.m_Period, start, end)};
        set[at++] = {SAMPLING_WORD_1[channel], CFPGAIFTRUart::SamplingWord1(c.m_DecimationRate)};
        set[at++] = {SAMPLING_WORD_2[channel],
                     CFPGAIFTRUart::SamplingWord2(c.m_FirstSampleValue, c.m_SecondSampleValue)};
        set[at++] = {GAIN[channel], CFPGAIFTRUart::GainWord(c.m_Gain)};
        set[at++] = {COLOUR_GAIN[channel], CFPGAIFTRUart::ColourGainWord(c.m_ColourGain)};
    }
    // Gain level and boost are shared by both channels and come once, after the six writes per
    // channel: 2 * 6 + 2 = 14 entries. A write added here needs PING_SET_WRITES and the SPI block
    // size to grow with it.
    set[at++] = {ANALOGUE_GAIN_LEVEL, Configuration.m_AnalogueGainLevel};
    set[at++] = {BOOST, CFPGAIFTRUart::BoostWord(Configuration.m_BoostLevel, Configuration.m_BoostFlag != 0)};
    return set;
}

KoraEventCode_T CFPGAIFTRUart::setUpForPing(TRFpgaCompleteConfigure_T Configuration)
{
    // Stops at the first frame that fails; those before it stay in effect.
    for (const TRRegister::Write_T& write : TRRegister::PingSet(Configuration))
    {
        // Each write goes out as its own frame, whereas the SPI link packs the same set into one
        // request.
        KoraEventCode_T result = SetRegister(write.m_Register, write.m_Value);
        if (result != SUCCESS)
        {
            return result;
        }
    }
    return SUCCESS;
}

KoraEventCode_T CFPGAIFTRUart::ReceiveData(Buffer_Bytes_T* Data)
{
    return m_Port.ReceiveData(Data);
}

KoraEventCode_T CFPGAIFTRUart::GetPing(TRChannel_T, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    // The channel argument is ignored and no request is sent; this reads the stream that arrives
    // on the line.
    return m_Port.ReceivePing(Samples, Trailers);
}

KoraEventCode_T CFPGAIFTRUart::GetVersion(SWVersion_T* Version)
{
    if (Version == nullptr)
    {
        return m_Port.Fail(EINVAL);
    }
    // The report is requested by a register write. If that fails the method returns at once,
    // without waiting for a reply that was never asked for.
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
    // errno is copied first because the calls below may change it. EIO replaces 0 so that a
    // failure cannot be returned as success.
    int error = errno != 0 ? errno : EIO;
    m_Port.Fail(error);
    m_Port.LogError(error, "ConfigureSerialPort", Text);
    return error;
}

KoraEventCode_T CFPGAIFTRUart::ConfigureSerialPort(int FileDescriptor)
{
    // Cleared so that SerialPortFailure cannot report a stale error from an earlier call.
    errno = 0;
    if (::isatty(FileDescriptor) == 0)
    {
        return SerialPortFailure(m_Port.DevicePath() + " is not a serial port");
    }
    struct termios settings;
    std::memset(&settings, 0, sizeof(settings));
    // cfsetispeed and cfsetospeed change only the structure; the line keeps its old speed until
    // tcsetattr.
    if (::tcgetattr(FileDescriptor, &settings) != 0 || ::cfsetispeed(&settings, B3000000) != 0)
    {
        return SerialPortFailure("Set ip speed failed on UART " + m_Port.DevicePath());
    }
    if (::cfsetospeed(&settings, B3000000) != 0)
    {
        return SerialPortFailure("Set op speed failed on UART " + m_Port.DevicePath());
    }
    if (::tcsetattr(FileDescriptor, TCSANOW, &settings) != 0)
    {
        return SerialPortFailure("Set Attributes failed on UART " + m_Port.DevicePath());
    }
    // The settings are read back after the speed change, so the mode bits below are edited on top
    // of what the driver now holds.
    if (::tcflush(FileDescriptor, TCOFLUSH) != 0 || ::tcgetattr(FileDescriptor, &settings) != 0)
    {
        return SerialPortFailure("Get Attributes failed on UART " + m_Port.DevicePath());
    }
    // 8N1, receiver on, modem lines ignored.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
    // CS8 is set after CSIZE was cleared, since the character size is a field of several bits.
    // CLOCAL ignores carrier detect, and CREAD enables reception.
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // Binary-clean input: the ping data holds every byte value, CR, LF,
    // XON and XOFF included. IXOFF stays: the front end honours flow control.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT | IGNBRK |
                                                INPCK);
    settings.c_iflag |= IXOFF;
    // Without ICANON, reads do not wait for a line end. With ISIG off, a data byte of 0x03 raises
    // no interrupt signal, and with echo off, received data is not sent back to the front end.
    settings.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN);
    // Output processing could expand a 0x0A inside a frame to 0D 0A, which would shift the bytes
    // after it and spoil the frame.
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // A read returns what has arrived, at least one byte.
    settings.c_cc[VMIN] = 1;
    // No timer: with VMIN at 1, a blocking read waits as long as it takes for the first byte.
    settings.c_cc[VTIME] = 0;
    // TCOFLUSH discards unsent output only. Input already received stays queued until it is read
    // or Flush drops it.
    if (::tcflush(FileDescriptor, TCOFLUSH) != 0 || ::tcsetattr(FileDescriptor, TCSANOW, &settings) != 0)
    {
        return SerialPortFailure("Final Set Attributes failed on UART " + m_Port.DevicePath());
    }
    return SUCCESS;
}
