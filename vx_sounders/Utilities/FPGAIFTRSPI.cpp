/*
 * Drives the TR front end over the FPGA SPI driver by writing a request that starts with a command
 * byte, then reading a reply where one is due. SendRequest builds the requests that hold nothing
 * but filler after the command, while setUpForPing and GetVersion lay out their own bytes. Writes
 * and reads pass through m_Port, which also keeps the error code the methods share. The
 * constructor opens and configures the device, so its error code should be checked before the
 * first request.
 */
#include "FPGAIFTRSPI.h"

#include "EventCodes.h"
#include "FPGAIFTRUart.h"
#include "TslPacket.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace
{

const uint8_t VERSION_REQUEST[TRSpiRequest::VERSION_REQUEST_BYTES] = {TRSpiRequest::VERSION, 0x00, 0x00, 0xFF, 0xFF};
// Version bytes the receive did not overwrite would read as 255 and 255 instead of leftover stack
// contents.
const uint8_t VERSION_REPLY_PRESET[TRSpiRequest::VERSION_REPLY_BYTES] = {0x00, 0x00, 0xFF, 0xFF};
const size_t VERSION_MAJOR_BYTE = 2;
const size_t VERSION_MINOR_BYTE = 3;

// 14 writes of 6 bytes and the command give 1 + 14 * 6 = 85. setUpForPing fills its array without
// a bounds check and relies on this.
static_assert(TRSpiRequest::REGISTER_BLOCK_BYTES == 1 + TRRegister::PING_SET_WRITES * TRSpiRequest::RECORD_BYTES,
              "the register block holds the command byte and one record per write of the ping set");
static_assert(TRSpiRequest::RECORD_BYTES == TRRegister::RECORD_BYTES, "the records of the register set");
static_assert(TRSpiRequest::ADC_REPLY_BYTES == 3 * TRSpiRequest::ADC_VALUE_BYTES, "three ADC values");

// Bytes 01 02 03 give 0x010203, or 66051. There is no sign extension, so results lie in
// 0..16777215.
uint32_t BigEndian24(const uint8_t* Bytes)
{
    return (static_cast<uint32_t>(Bytes[0]) << 16) | (static_cast<uint32_t>(Bytes[1]) << 8) | Bytes[2];
}

}

CFPGAIFTRSPI::CFPGAIFTRSPI(const std::string& Device, IOSSFactory* Factory)
    : m_Port(Device, Factory, "CFPGAIFTRSPI", "SPI", O_RDWR | O_CLOEXEC | OSS_DEVICE_ONLY)
{
    // The port already holds the open error, and File() must not be used for the ioctl below.
    if (m_Port.GetErrorCode() != SUCCESS)
    {
        return;
    }
    IOSSFile* file = m_Port.File();
    if (!file->Ioctl(TslPacket::REQUEST_CONFIGURE, nullptr))
    {
        // EIO steps in when the ioctl failed but the file recorded no code; otherwise the failure
        // would be stored as success.
        m_Port.Fail(file->GetErrorCode() != SUCCESS ? file->GetErrorCode() : EIO);
        m_Port.LogError(m_Port.GetErrorCode(), "CFPGAIFTRSPI",
                        "Constructor failed to configure SPI " + m_Port.DevicePath());
    }
}

CFPGAIFTRSPI::~CFPGAIFTRSPI() = default;

KoraEventCode_T CFPGAIFTRSPI::SendData(Buffer_Bytes_T* Data)
{
    return m_Port.SendData(Data);
}

KoraEventCode_T CFPGAIFTRSPI::Echo(const std::string& Text)
{
    return m_Port.Echo(Text);
}

KoraEventCode_T CFPGAIFTRSPI::ReceiveData(Buffer_Bytes_T* Data)
{
    return m_Port.ReceiveData(Data);
}

KoraEventCode_T CFPGAIFTRSPI::SetRegister(unsigned char* Out, unsigned short Register, unsigned int Value)
{
    TRRegister::PutRecord(Out, Register, Value);
    return SUCCESS;
}

KoraEventCode_T CFPGAIFTRSPI::SendRequest(uint8_t Command, size_t Size)
{
    // Size includes the command byte and must be at least 1. An ADC request of 10 becomes 05 and
    // nine zeros.
    std::vector<uint8_t> request(Size, TRSpiRequest::FILLER);
    request[0] = Command;
    Buffer_Bytes_T data(request.data(), request.size());
    return SendData(&data);
}

KoraEventCode_T CFPGAIFTRSPI::PingNow()
{
    return SendRequest(TRSpiRequest::PING, 1);
}

KoraEventCode_T CFPGAIFTRSPI::setUpForPing(TRFpgaCompleteConfigure_T Configuration)
{
    uint8_t block[TRSpiRequest::REGISTER_BLOCK_BYTES];
    block[0] = TRSpiRequest::REGISTERS;
    unsigned char* record = block + 1;
    for (const TRRegister::Write_T& write : TRRegister::PingSet(Configuration))
    {
        // Records start at offsets 1, 7, 13 and so on to 79, so the last one ends exactly at byte
        // 85.
        SetRegister(record, write.m_Register, write.m_Value);
        record += TRSpiRequest::RECORD_BYTES;
    }
    Buffer_Bytes_T data(block, sizeof(block));
    return SendData(&data);
}

KoraEventCode_T CFPGAIFTRSPI::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    // Checked before anything is sent, so a refused buffer puts no request on the bus and
    // StreamBytes works on an accepted one.
    KoraEventCode_T result = m_Port.CheckSampleBuffer(Samples);
    if (result != SUCCESS)
    {
        return result;
    }
    // The stream is read whatever became of the request: a failed write is
    // logged, and the read then finds nothing.
    SendRequest(Channel == 1 ? TRSpiRequest::PING_DATA_1 : TRSpiRequest::PING_DATA_0,
                1 + CTRLinkPort::StreamBytes(*Samples));
    return m_Port.ReceivePing(Samples, Trailers);
}

KoraEventCode_T CFPGAIFTRSPI::GetADCReadings(TRADCReadings_T* Readings)
{
    if (Readings == nullptr)
    {
        return m_Port.Fail(EINVAL);
    }
    // The result of the write is not tested here; the receive below decides whether the call
    // succeeds.
    SendRequest(TRSpiRequest::ADC, TRSpiRequest::ADC_REQUEST_BYTES);
    uint8_t reply[TRSpiRequest::ADC_REPLY_BYTES] = {};
    Buffer_Bytes_T data(reply, sizeof(reply));
    const KoraEventCode_T result = ReceiveData(&data);
    if (result != SUCCESS)
    {
        return result;
    }
    Readings->m_Reference = BigEndian24(reply);
    Readings->m_WaterTemperature = BigEndian24(reply + TRSpiRequest::ADC_VALUE_BYTES);
    Readings->m_SenseResistor = BigEndian24(reply + 2 * TRSpiRequest::ADC_VALUE_BYTES);
    return SUCCESS;
}

KoraEventCode_T CFPGAIFTRSPI::GetVersion(SWVersion_T* Version)
{
    if (Version == nullptr)
    {
        return m_Port.Fail(EINVAL);
    }
    uint8_t request[TRSpiRequest::VERSION_REQUEST_BYTES];
    std::copy(VERSION_REQUEST, VERSION_REQUEST + sizeof(request), request);
    Buffer_Bytes_T sent(request, sizeof(request));
    SendData(&sent);
    uint8_t reply[TRSpiRequest::VERSION_REPLY_BYTES];
    std::copy(VERSION_REPLY_PRESET, VERSION_REPLY_PRESET + sizeof(reply), reply);
    Buffer_Bytes_T data(reply, sizeof(reply));
    const KoraEventCode_T result = ReceiveData(&data);
    if (result != SUCCESS)
    {
        return result;
    }
    Version->m_Major = reply[VERSION_MAJOR_BYTE];
    Version->m_Minor = reply[VERSION_MINOR_BYTE];
    return SUCCESS;
}

KoraEventCode_T CFPGAIFTRSPI::WaitForData()
{
    IOSSFile* file = m_Port.File();
    // Here 1 means success, unlike the other methods, where 0 does. A missing file and a failed
    // ioctl both give 0.
    return file != nullptr && file->Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr) ? 1 : 0;
}
