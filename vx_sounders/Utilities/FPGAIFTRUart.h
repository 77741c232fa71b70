#ifndef FPGAIF_TR_UART_H
#define FPGAIF_TR_UART_H

#include "ByteBuffer.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Register numbers of the TR front end (channel 0 / channel 1).
namespace TRRegister
{
constexpr unsigned short COMMAND = 1;
constexpr unsigned short PULSE_WORD_1[2] = {17, 25};
constexpr unsigned short PULSE_WORD_2[2] = {18, 26};
constexpr unsigned short SAMPLING_WORD_1[2] = {33, 41};
constexpr unsigned short GAIN[2] = {34, 42};
constexpr unsigned short COLOUR_GAIN[2] = {35, 43};
constexpr unsigned short SAMPLING_WORD_2[2] = {37, 45};
constexpr unsigned short BOOST = 65;
constexpr unsigned short ANALOGUE_GAIN_LEVEL = 66;

// Values of the command register.
constexpr unsigned int COMMAND_PING = 1;
constexpr unsigned int COMMAND_VERSION_REPORT = 3;
}

// One register write on the TR UART: sync byte, register (big-endian),
// value (big-endian), 8-bit sum of the seven bytes before it.
namespace TRFrame
{
constexpr size_t SIZE = 8;
constexpr uint8_t SYNC = 0xF5;

void Encode(unsigned short Register, unsigned int Value, uint8_t (&Frame)[SIZE]);
}

// Layout of one channel's ping data on the TR UART: two lead bytes, then per
// block of 128 samples the samples followed by its mean and maximum words
// (12-bit values in the high bits of a big-endian 16-bit word), then the
// samples of a final partial block and one tail byte.
namespace TRPingStream
{
constexpr size_t BLOCK_SAMPLES = 128;
constexpr size_t BLOCK_BYTES = BLOCK_SAMPLES + 4;
constexpr size_t LEAD_BYTES = 2;
constexpr size_t TAIL_BYTES = 1;
constexpr size_t MAX_SAMPLE_BUFFER_BYTES = 4096;  // 1024 float samples
constexpr size_t MAX_STREAM_BYTES = 1059;          // the stream of 1024 samples

// Bytes on the line for a ping of SampleCount samples.
size_t StreamLength(size_t SampleCount);

// Mean and maximum pairs the unpacking fills: one per full block and one
// for a final partial block.
size_t TrailerPairs(size_t SampleCount);

// Unpacks a received stream of StreamLength(SampleCount) bytes into
// SampleCount float samples and as many trailer pairs as TrailerCapacity
// allows (of TrailerPairs(SampleCount)); returns the pairs written. The
// pair of a final partial block is not on the line and is given as 0, 0.
// Floats are stored in host order at any alignment; TrailerCapacity counts pairs.
size_t Unpack(const uint8_t* Stream, size_t SampleCount, uint8_t* Samples, uint8_t* Trailers,
              size_t TrailerCapacity);
}

// Serial link to one receive channel of the two-channel TR front end.
class CFPGAIFTRUart
{
public:
    static constexpr int POLL_TIMEOUT_MS = 1000;
    static constexpr size_t VERSION_REPORT_BYTES = 1024;

    CFPGAIFTRUart(const std::string& Device, IOSSFactory* Factory);
    virtual ~CFPGAIFTRUart();
    CFPGAIFTRUart(const CFPGAIFTRUart&) = delete;
    CFPGAIFTRUart& operator=(const CFPGAIFTRUart&) = delete;

    KoraEventCode_T SendData(Buffer_Bytes_T* Data);
    KoraEventCode_T SetRegister(unsigned short Register, unsigned int Value);
    KoraEventCode_T Echo(const std::string& Text);
    KoraEventCode_T Flush();
    KoraEventCode_T PingNow();
    KoraEventCode_T SetAnalogueGainLevel(unsigned char Level);
    KoraEventCode_T SetBoostLevel(unsigned char Level, bool Flag);
    KoraEventCode_T SetGainAndColourGain(TRChannel_T Channel, TRGain_T Gain, TRColourGain_T ColourGain);
    KoraEventCode_T SetSampling(TRChannel_T Channel, TRFpgaSamples_T First, TRFpgaSamples_T Second,
                                TRDecimationRate_T Decimation);
    KoraEventCode_T SetPulse(TRChannel_T Channel, TRPeriod_T Period, TRFrequency_Hz_T Start,
                             TRFrequency_Hz_T End);
    KoraEventCode_T setUpForPing(TRFpgaCompleteConfigure_T Configuration);
    KoraEventCode_T ReceiveData(Buffer_Bytes_T* Data);
    KoraEventCode_T GetPing(TRChannel_T Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers);
    KoraEventCode_T GetVersion(SWVersion_T* Version);
    KoraEventCode_T ConfigureSerialPort(int FileDescriptor);
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }

    // Register values as the front end takes them.
    static unsigned int PulseWord1(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End);
    static unsigned int PulseWord2(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End);
    static unsigned int GainWord(TRGain_T Gain);
    static unsigned int ColourGainWord(TRColourGain_T ColourGain);

private:
    KoraEventCode_T SerialPortFailure(const std::string& Text);
    KoraEventCode_T Fail(KoraEventCode_T Code);

    KoraEventCode_T m_ErrorCode;
    std::unique_ptr<IOSSFile> m_File;
    IOSSFactory* m_Factory;  // not owned
    std::string m_Device;
};

#endif
