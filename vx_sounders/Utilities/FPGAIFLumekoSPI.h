#ifndef FPGAIF_LUMEKO_SPI_H
#define FPGAIF_LUMEKO_SPI_H

#include "ByteBuffer.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "PingProcessingTypes.h"
#include "SpiPacketTransport.h"
#include "TslPacket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Register map of the Lumeko-family front end: global registers, and one
// register block per receive channel at the channel's base (one byte each
// unless said).
namespace LumekoRegister
{
constexpr TslFPGAAddress_T COMMAND = 0;          // bit 0 pings
constexpr TslFPGAAddress_T STATUS = 1;
constexpr TslFPGAAddress_T VERSION = 2;
constexpr TslFPGAAddress_T BOOST = 8;            // both channels
constexpr TslFPGAAddress_T PSU_SYNC = 96;
constexpr TslFPGAAddress_T WIFI_LED = 113;       // two bytes, little-endian, block
constexpr TslFPGAAddress_T ADC_REFERENCE = 128;  // 24-bit ADC values, 3 bytes little-endian, block
constexpr TslFPGAAddress_T WATER_TEMPERATURE = 132;
constexpr TslFPGAAddress_T SENSE_RESISTOR = 136;
constexpr size_t ADC_BYTES = 3;
constexpr size_t WIFI_LED_BYTES = 2;

// Channel 1's block; any other channel value addresses channel 0's.
constexpr TslFPGAAddress_T CHANNEL_1_BASE = 0x8000;
constexpr TslFPGAAddress_T CHANNEL_0_BASE = 0x4000;
// Offsets in a channel's block.
constexpr TslFPGAAddress_T SAMPLES = 0x10;           // 0x10, 0x11: samples to receive / 16, low byte first
constexpr size_t SAMPLES_BYTES = 2;
constexpr TslFPGAAddress_T STEPPED_GAIN = 0x12;      // analogue gain step
constexpr TslFPGAAddress_T CENTRE_FREQUENCY = 0x20;  // 0x20..0x23, the word as given, least significant first
constexpr size_t WORD_BYTES = 4;
constexpr TslFPGAAddress_T CORRELATION_SCALING = 0x40;
constexpr TslFPGAAddress_T CORRELATION_DOWN_SHIFT = 0x41;
constexpr TslFPGAAddress_T SUB_SAMPLE_RATE = 0x42;   // one byte: 0..255, a sample of rate + 1 sub-samples
constexpr TslFPGAAddress_T PING_DATA = 0x50;         // read by the bulk transfer
constexpr TslFPGAAddress_T FIFO_CONTROL = 0x51;
constexpr TslFPGAAddress_T FIFO_STATUS = 0x52;
constexpr TslFPGAAddress_T START_FREQUENCY = 0x200;  // 0x200..0x203, synthesiser word, least significant first
constexpr TslFPGAAddress_T CHIRP_INCREMENT = 0x204;  // 0x204..0x207
constexpr TslFPGAAddress_T BURST_LENGTH = 0x208;     // 0x208, 0x209: full cycles, low byte first
constexpr size_t BURST_LENGTH_BYTES = 2;

constexpr TslFPGAAddress_T CORRELATION_TABLE_0 = 0x6000;
constexpr TslFPGAAddress_T CORRELATION_TABLE_1 = 0xA000;
// Tables go out in whole steps of this many entries, padded with zeros.
constexpr size_t CORRELATION_STEP_ENTRIES = 512;
// Longer tables would run past the 16-bit address space (channel 1's from
// 0xA000) into the global registers.
constexpr size_t MAX_CORRELATION_ENTRIES = 4096;

// Samples of one channel's ping, one byte each on the bus.
constexpr size_t MAX_PING_SAMPLES = 2048;

// The base of Channel's register block.
constexpr TslFPGAAddress_T Base(unsigned char Channel)
{
    return Channel == 1 ? CHANNEL_1_BASE : CHANNEL_0_BASE;
}
}

// Link to the sounder FPGA of the Lumeko family, the Ploven model and the
// Hx displays over the packets of the FPGA SPI driver: the transport of the
// Tsl link, two receive channels with a register block each, a correlation
// table per channel, the ADC values of the Hx models, and a ping read per
// channel delivered as floats.
//
// As on the Tsl link, writes are queued until UpdateFPGA, a command that
// starts a ping or a write marked as sent at once; a read that gets no
// reply in time, a short one or one with a wrong sum returns -178 and
// leaves the caller's value as it was.
class CFPGAIFLumekoSPI
{
public:
    static constexpr const char* CLASS_NAME = "CFPGAIFLumekoSPI";

    CFPGAIFLumekoSPI(const std::string& Device, IOSSFactory* Factory);
    virtual ~CFPGAIFLumekoSPI();
    CFPGAIFLumekoSPI(const CFPGAIFLumekoSPI&) = delete;
    CFPGAIFLumekoSPI& operator=(const CFPGAIFLumekoSPI&) = delete;

    KoraEventCode_T GetErrorCode() const { return m_Transport.GetErrorCode(); }
    CSpiPacketTransport& Transport() { return m_Transport; }

    // Bit 0 clear: nothing is sent. Bit 0 set: the command is sent at once
    // with everything queued; -109 when that failed.
    KoraEventCode_T PingNow(bLumekoCommandByte Command);
    // Queued; sent at once when bit 0 is set, as PingNow.
    KoraEventCode_T SetCommandRegister(bLumekoCommandByte Command);
    KoraEventCode_T GetStatusRegister(bLumekoStatusByte* Status);
    // Major from register 2, minor 0; a silent FPGA gives major 255.
    KoraEventCode_T GetVersion(SWVersion_T* Version);
    KoraEventCode_T SetBoostLevel(unsigned char Level);
    // Sent at once.
    KoraEventCode_T SetSyncRegister(bFpgaPSUSyncRegister Sync);
    KoraEventCode_T SetWifiLEDRegister(FpgaWifiLEDRegister_T Leds);

    // The Hx models' 24-bit ADC values.
    KoraEventCode_T GetADCValue(unsigned short Address, unsigned int* Value);
    KoraEventCode_T GetADCReference(unsigned int* Value);
    KoraEventCode_T GetWaterTemp(unsigned int* Value);
    KoraEventCode_T GetSenseResistor(unsigned int* Value);

    // Channel registers: channel 1's block for Channel 1, channel 0's for
    // any other value.
    KoraEventCode_T SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel);
    KoraEventCode_T SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel);
    KoraEventCode_T SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel);
    KoraEventCode_T SetCorralationScaling(unsigned char Scaling, unsigned char Channel);
    KoraEventCode_T SetCorralationDownShift(unsigned char Shift, unsigned char Channel);
    KoraEventCode_T SetSubSampleRate(unsigned int Rate, unsigned char Channel);
    KoraEventCode_T SetFifoCntrlRegister(bTslFifoCntrlByte Control, unsigned char Channel);
    KoraEventCode_T GetFifoStatusRegister(bTslFifoStatusByte* Status, unsigned char Channel);
    KoraEventCode_T SetStartFreq(unsigned int Frequency, unsigned char Channel);
    KoraEventCode_T SetChirpIncrement(unsigned int Increment, unsigned char Channel);
    KoraEventCode_T SetBurstLength(unsigned int Length, unsigned char Channel);
    // The channel's table (0x6000 for channel 0, 0xA000 for channel 1),
    // padded with zero entries to a whole step of 512; an empty table sends
    // nothing.
    KoraEventCode_T SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                         unsigned char Channel);

    // One channel's ping: Samples' size is the sample count (at most 2048),
    // its data an array of that many floats (the capacity in bytes must
    // hold them); Value is passed to the driver's transfer. Each byte the
    // FPGA delivers becomes one float 0.0..255.0. On failure the samples
    // are left as they were.
    KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value);
    // Reads the status and the channel's FIFO status; acts on neither.
    KoraEventCode_T ValidateDataCollection(unsigned char Channel);

    // Raw register access for the production test program.
    KoraEventCode_T TestFPGAAccess(Buffer_Bytes_T* Data, unsigned short Address, bool Read, bool Block);
    KoraEventCode_T GetDebugRegister(bLumekoStatusByte* Value, unsigned short Address);
    // A write sent at once, followed by a wait for one reply byte, which
    // is dropped.
    KoraEventCode_T SetDebugRegister(bLumekoStatusByte Value, unsigned short Address);

    KoraEventCode_T UpdateFPGA() { return m_Transport.UpdateFPGA(); }
    KoraEventCode_T WaitOnInterrupt() { return m_Transport.WaitOnInterrupt(); }
    KoraEventCode_T HasPingDataTransferCompleted() { return 0; }
    KoraEventCode_T IsSpiBusy() const { return m_Transport.IsSpiBusy(); }
    KoraEventCode_T SetBusy() { return m_Transport.SetBusy(); }
    KoraEventCode_T SetFree() { return m_Transport.SetFree(); }

private:
    KoraEventCode_T Refuse(const char* Method, const std::string& What);
    // One byte into a register value of its own type; written only on success.
    KoraEventCode_T ReadStatus(TslFPGAAddress_T Address, bLumekoStatusByte* Value);

    CSpiPacketTransport m_Transport;
};

#endif
