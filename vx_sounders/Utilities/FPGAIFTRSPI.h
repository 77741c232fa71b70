#ifndef FPGAIF_TR_SPI_H
#define FPGAIF_TR_SPI_H

#include "ByteBuffer.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "TRLinkPort.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Requests of the TR front end on SPI: a command byte, then what the
// request carries; each is one write, its reply (if any) read afterwards.
namespace TRSpiRequest
{
constexpr uint8_t PING = 0x01;         // 1 byte; no reply
constexpr uint8_t VERSION = 0x03;      // 03 00 00 FF FF; 4-byte reply, bytes 2 and 3 major and minor
constexpr uint8_t REGISTERS = 0x04;    // the ping's register set as records; no reply
constexpr uint8_t ADC = 0x05;          // 05 and 9 filler bytes; 9-byte reply
constexpr uint8_t PING_DATA_0 = 0x10;  // command byte and L filler bytes; the L-byte ping data stream
constexpr uint8_t PING_DATA_1 = 0x11;  // the same for channel 1
constexpr uint8_t FILLER = 0x00;

constexpr size_t VERSION_REQUEST_BYTES = 5;
constexpr size_t VERSION_REPLY_BYTES = 4;
constexpr size_t ADC_REQUEST_BYTES = 10;
constexpr size_t ADC_REPLY_BYTES = 9;    // three 24-bit big-endian values
constexpr size_t ADC_VALUE_BYTES = 3;
// Register record (TRRegister::PutRecord): no sync byte, no sum.
constexpr size_t RECORD_BYTES = 6;
// The command byte and the 14 records of the ping's register set.
constexpr size_t REGISTER_BLOCK_BYTES = 85;
}

// Link to the two-channel TR front end of the Jn displays over the FPGA SPI
// driver: the registers, values and ping data stream of the TR UART link,
// sent as command-byte requests; one link serves both channels.
class CFPGAIFTRSPI
{
public:
    CFPGAIFTRSPI(const std::string& Device, IOSSFactory* Factory);
    virtual ~CFPGAIFTRSPI();
    CFPGAIFTRSPI(const CFPGAIFTRSPI&) = delete;
    CFPGAIFTRSPI& operator=(const CFPGAIFTRSPI&) = delete;

    KoraEventCode_T SendData(Buffer_Bytes_T* Data);
    KoraEventCode_T Echo(const std::string& Text);
    KoraEventCode_T PingNow();
    // The whole register set of both channels in one request.
    KoraEventCode_T setUpForPing(TRFpgaCompleteConfigure_T Configuration);
    // Channel 1 for Channel 1, channel 0 for any other value. Samples and
    // trailers as on the TR UART link; on failure both are left as they were.
    KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers);
    // On failure Readings is left as it was.
    KoraEventCode_T GetADCReadings(TRADCReadings_T* Readings);
    // On failure Version is left as it was.
    KoraEventCode_T GetVersion(SWVersion_T* Version);
    // Waits for the FPGA's data interrupt: 1 when it came, 0 otherwise (a
    // result, not an error: the error code is not changed).
    KoraEventCode_T WaitForData();
    KoraEventCode_T ReceiveData(Buffer_Bytes_T* Data);
    KoraEventCode_T GetErrorCode() const { return m_Port.GetErrorCode(); }

    // One register record at Out (RECORD_BYTES bytes); returns 0.
    static KoraEventCode_T SetRegister(unsigned char* Out, unsigned short Register, unsigned int Value);

private:
    // A request of Size bytes: Command, then filler.
    KoraEventCode_T SendRequest(uint8_t Command, size_t Size);

    CTRLinkPort m_Port;
};

#endif
