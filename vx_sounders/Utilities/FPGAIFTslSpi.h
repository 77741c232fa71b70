#ifndef FPGAIF_TSL_SPI_H
#define FPGAIF_TSL_SPI_H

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

// Register map of the VX370, VX470 and VX570 front end (one byte each
// unless said).
namespace TslRegister
{
constexpr TslFPGAAddress_T COMMAND = 0;               // bit 0 pings; bits 2-6 strobe the Xid bus
constexpr TslFPGAAddress_T STATUS = 1;
constexpr TslFPGAAddress_T VERSION = 2;
constexpr TslFPGAAddress_T ADC_FREQUENCY = 4;
constexpr TslFPGAAddress_T BOOST = 8;
constexpr TslFPGAAddress_T SAMPLES_LOW = 16;          // 16, 17: samples to receive / 16, low byte first
constexpr size_t SAMPLES_BYTES = 2;
constexpr TslFPGAAddress_T CHANNEL_FILTER = 18;       // VX370, VX470: filter byte; VX570: band code
constexpr TslFPGAAddress_T OUTPUT_TO_LOG = 24;
constexpr TslFPGAAddress_T CENTRE_FREQUENCY = 32;     // 32..35, phase increment, least significant first
constexpr size_t CENTRE_FREQUENCY_BYTES = 4;
constexpr TslFPGAAddress_T FILTER_SELECTION = 36;
constexpr TslFPGAAddress_T FILTER_SCALING = 37;
constexpr TslFPGAAddress_T FILTER_SUB_SAMPLE = 38;    // decimation of the baseband filter
constexpr TslFPGAAddress_T CORRELATION_LENGTH = 48;   // table bytes / 2048 - 1
constexpr TslFPGAAddress_T CORRELATION_SCALING = 50;
constexpr TslFPGAAddress_T CORRELATION_DOWN_SHIFT = 51;
constexpr TslFPGAAddress_T SUB_SAMPLE_RATE = 52;      // delivered sample = rate + 1 decimated samples
constexpr TslFPGAAddress_T SUB_SAMPLE_MODE = 53;
constexpr TslFPGAAddress_T SUB_SAMPLE_THRESHOLD = 56; // two bytes, little-endian
constexpr TslFPGAAddress_T SPEED_LOW = 64;            // speed sensor count, bits 0-7
constexpr TslFPGAAddress_T SPEED_HIGH = 65;           // bits 8-15
constexpr TslFPGAAddress_T XID_DATA_IN = 66;
constexpr TslFPGAAddress_T XID_DATA_OUT = 67;
constexpr TslFPGAAddress_T PING_DATA = 80;
constexpr TslFPGAAddress_T FIFO_CONTROL = 81;
constexpr TslFPGAAddress_T FIFO_STATUS = 82;
constexpr TslFPGAAddress_T PSU_SYNC = 96;
constexpr TslFPGAAddress_T TVG_LENGTH = 256;          // 256, 257: entry count, low byte first
constexpr TslFPGAAddress_T CHIRP_LENGTH = 512;        // 512, 513
constexpr TslFPGAAddress_T TVG_TABLE = 0x3000;
constexpr TslFPGAAddress_T CHIRP_TABLE = 0x4000;
constexpr TslFPGAAddress_T CORRELATION_TABLE = 0x8000;

constexpr uint8_t FIFO_CLEAR = 2;   // FIFO control: empty the ping data FIFO
constexpr uint8_t FIFO_CLEAN = 4;   // FIFO status: the collection ended cleanly

constexpr size_t MAX_TVG_ENTRIES = 1024;
constexpr size_t MAX_CHIRP_ENTRIES = 4096;
constexpr size_t CORRELATION_ENTRIES = 4096;  // the table is always sent whole
constexpr size_t TVG_ENTRY_BYTES = 2;
constexpr size_t CHIRP_ENTRY_BYTES = 4;
constexpr size_t CORRELATION_ENTRY_BYTES = 4;
}

// Link to the sonar FPGA of the VX370, VX470 and VX570 over the packets of
// the FPGA SPI driver. Register writes are queued and sent in batches
// (UpdateFPGA, a command that starts a ping or strobes the Xid bus, and the
// writes marked as sent at once); reads send what is queued, then wait for
// the reply. The ping data moves in one bulk transfer per ping.
//
// A read that gets no reply in time, a short one or one with a wrong sum
// returns -178 and leaves the caller's bytes as they were.
class CFPGAIFTslSpi
{
public:
    static constexpr const char* CLASS_NAME = "CFPGAIFTslSpi";
    // The most samples the front end collects for one ping (16 bits each),
    // as the ping task's receive buffers hold them.
    static constexpr uint32_t MAX_SAMPLES_TO_RECEIVE = 198656;

    // Primary: the link waits for the Xid interrupt after a strobe of the
    // Xid bus (the one link of a VX370/VX470, element 1's on a VX570).
    CFPGAIFTslSpi(bool Primary, const std::string& Device, IOSSFactory* Factory);
    virtual ~CFPGAIFTslSpi();
    CFPGAIFTslSpi(const CFPGAIFTslSpi&) = delete;
    CFPGAIFTslSpi& operator=(const CFPGAIFTslSpi&) = delete;

    KoraEventCode_T GetErrorCode() const { return m_Transport.GetErrorCode(); }
    uint32_t GetFpgaClock() const { return m_ClockHz; }
    bool IsPrimary() const { return m_Primary; }
    CSpiPacketTransport& Transport() { return m_Transport; }

    KoraEventCode_T SetCommandRegister(bFpgaCommandByte Command);
    KoraEventCode_T GetStatusRegister(bFpgaStatusByte* Status);
    // Major from register 2, minor 0; a silent FPGA gives major 255.
    KoraEventCode_T GetVersion(SWVersion_T* Version);
    KoraEventCode_T SetADCFrequencyRegister(eFpgaAdcFrequency_T Frequency);
    KoraEventCode_T SetBoostLevel(unsigned char Level);
    KoraEventCode_T SetNumberOfSamplesToReceive(unsigned int Count);
    KoraEventCode_T SetChannelFilterRegister(const FpgaChnlFltByte_T* Filter);
    // Receive band 1 -> 2, 2 -> 1, any other -> 0.
    KoraEventCode_T SetFilterSelectionRegister(unsigned char Band);
    KoraEventCode_T SetOutputDataToLog();
    // Centre frequency in 100 Hz (16 bits) as the phase increment of the
    // FPGA clock.
    KoraEventCode_T SetBaseBandFilterCentreFreq(const unsigned short& Frequency);
    KoraEventCode_T SetBaseBandFilterSelectionReg(unsigned char Selection);
    KoraEventCode_T SetBaseBandFilterScalingReg(unsigned char Scaling);
    KoraEventCode_T SetBaseBandFilterSubSampleReg(unsigned char SubSample);
    KoraEventCode_T SetCorrelationFilterLength(unsigned char Length);
    KoraEventCode_T SetCorralationScaling(unsigned char Scaling);
    KoraEventCode_T SetCorralationDownShift(unsigned char Shift);
    KoraEventCode_T SetSubSampleRate(unsigned char Rate);
    KoraEventCode_T SetSubSampleMode(FpgaSubSampleMode_T Mode);
    KoraEventCode_T SetSubSampleThreshold(unsigned short Threshold);
    // Count from registers 64 (low byte) and 65 (high byte) into the first
    // field; the others are not touched.
    KoraEventCode_T GetSpeedReading(FPGASpeedReading_T* Reading);
    KoraEventCode_T GetTransducerData(unsigned char* Data);
    KoraEventCode_T SetTransducerData(unsigned char Data);
    KoraEventCode_T SetDebugRegister(unsigned char Value, TslFPGAAddress_T Address);
    KoraEventCode_T GetDebugRegister(unsigned char* Value, TslFPGAAddress_T Address);
    KoraEventCode_T SetSyncRegister(bFpgaPSUSyncRegister Sync);
    // Low byte, then (when that was queued) the high byte.
    KoraEventCode_T SetTVGLength(unsigned short Length);
    KoraEventCode_T SetChirpLength(unsigned short Length);
    // The length registers, then the table as block packets; an empty
    // table sends only its length.
    KoraEventCode_T SetTVGTable(const std::vector<TVGTableEntry_T>& Table);
    KoraEventCode_T SetChirpTable(const std::vector<ChirpTableEntry_T>& Table);
    // Register 48 := 7, then the table padded with zero entries to 4096.
    KoraEventCode_T SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table);

    KoraEventCode_T PingNow(bFpgaCommandByte Command);
    // The ping data of one ping into Data (its size in bytes, 2 per
    // sample): the byte count, or 0 when the transfer failed or came short.
    KoraEventCode_T GetPing(Buffer_Bytes_T* Data);
    KoraEventCode_T ValidateDataCollection();
    KoraEventCode_T TestFPGAAccess(Buffer_Bytes_T* Data, TslFPGAAddress_T Address, bool Read, bool Block);
    KoraEventCode_T UpdateFPGA() { return m_Transport.UpdateFPGA(); }
    KoraEventCode_T HasPingDataTransferCompleted() { return 0; }

    KoraEventCode_T IsSpiBusy() const { return m_Transport.IsSpiBusy(); }
    KoraEventCode_T SetBusy() { return m_Transport.SetBusy(); }
    KoraEventCode_T SetFree() { return m_Transport.SetFree(); }

    // The phase increment word of a centre frequency (100 Hz units) at
    // the given FPGA clock.
    static uint32_t PhaseIncrement(unsigned short Frequency, uint32_t ClockHz);

private:
    // A table too long for its register window is refused (EINVAL, logged).
    KoraEventCode_T RefuseTable(const char* Method, size_t Entries, size_t Limit);

    CSpiPacketTransport m_Transport;
    uint32_t m_ClockHz;
    bool m_Primary;
};

#endif
