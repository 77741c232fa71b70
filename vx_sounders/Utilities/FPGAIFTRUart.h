#ifndef FPGAIF_TR_UART_H
#define FPGAIF_TR_UART_H

#include "ByteBuffer.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"
#include "TRLinkPort.h"
#include "TRPingStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

// A register and its value as both TR links put them on the line: the
// register 16-bit big-endian, then the value 32-bit big-endian.
constexpr size_t RECORD_BYTES = 6;
void PutRecord(uint8_t* Out, unsigned short Register, unsigned int Value);
void ReadRecord(const uint8_t* Record, unsigned short* Register, uint32_t* Value);

// One register and its value.
struct Write_T
{
    unsigned short m_Register;
    unsigned int m_Value;
};

// The register writes that set up one ping, in the order the front end
// takes them: per channel record (the first, then the second) pulse words
// 1 and 2, sampling words 1 and 2, gain and colour gain; then the analogue
// gain level and the boost word. Both TR links send this set.
constexpr size_t PING_SET_WRITES = 14;
typedef std::array<Write_T, PING_SET_WRITES> PingSet_T;
PingSet_T PingSet(const TRFpgaCompleteConfigure_T& Configuration);
}

// One register write on the TR UART: sync byte, register (big-endian),
// value (big-endian), 8-bit sum of the seven bytes before it.
namespace TRFrame
{
constexpr size_t SIZE = 8;
constexpr uint8_t SYNC = 0xF5;

void Encode(unsigned short Register, unsigned int Value, uint8_t (&Frame)[SIZE]);
}

// Serial link to one receive channel of the two-channel TR front end.
class CFPGAIFTRUart
{
public:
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
    KoraEventCode_T GetErrorCode() const { return m_Port.GetErrorCode(); }

    // Register values as the front end takes them.
    static unsigned int PulseWord1(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End);
    static unsigned int PulseWord2(TRPeriod_T Period, TRFrequency_Hz_T Start, TRFrequency_Hz_T End);
    static unsigned int GainWord(TRGain_T Gain);
    static unsigned int ColourGainWord(TRColourGain_T ColourGain);
    static unsigned int SamplingWord1(TRDecimationRate_T Decimation);
    static unsigned int SamplingWord2(TRFpgaSamples_T First, TRFpgaSamples_T Second);
    static unsigned int BoostWord(unsigned char Level, bool Flag);

private:
    KoraEventCode_T SerialPortFailure(const std::string& Text);
    // The two registers of a pair, the second only when the first was sent.
    KoraEventCode_T SetRegisterPair(const TRRegister::Write_T& First, const TRRegister::Write_T& Second);

    CTRLinkPort m_Port;
};

#endif
