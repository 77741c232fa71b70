/*
 * Exchanges register commands and ping data with an FPGA through a SPI device file. Writes collect
 * in m_Transmit, move to m_Queued as batches and leave in the order they were made when a flush or
 * a read comes. A read request goes out after the queued batches, and its reply must pass a length
 * and a checksum test before the caller gets it. Ping data bypasses the batches and is sent
 * between a begin and an end request to the driver. Failures are logged through spells, which
 * later successes end.
 */
#include "SpiPacketTransport.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "FileRefusal.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>

namespace
{


// A ping data transfer as the driver's begin request describes it: packet
// magic, the ping data register, the caller's value, one block of one
// transfer.
const uint32_t PING_TRANSFER_BLOCKS = 1;
const uint32_t PING_TRANSFER_COUNT = 1;

const size_t CORRELATION_ENTRY_BYTES = 4;
// Stands as the major version when the request went out but no good reply came back.
const uint8_t SILENT_VERSION = 0xFF;

}

std::string CSpiPacketTransport::Hex(unsigned Value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", Value);
    return text;
}

// A constructor returns no result, so m_ErrorCode tells the caller whether the factory, the open
// or the configure request failed.
CSpiPacketTransport::CSpiPacketTransport(const std::string& Device, IOSSFactory* Factory, const char* Owner)
    : m_ErrorCode(SUCCESS), m_File(), m_Factory(Factory), m_Device(Device), m_Owner(Owner), m_Busy(false)
{
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    // Only a device, never through a link; programs the task starts must not
    // inherit the FPGA.
    m_File.reset(m_Factory->CreateFile(m_Device.c_str(), O_RDWR | O_CLOEXEC | OSS_DEVICE_ONLY, 0));
    if (!m_File)
    {
        m_ErrorCode = ENODEV;
        return;
    }
    m_ErrorCode = m_File->GetErrorCode();
    if (m_ErrorCode != SUCCESS)
    {
        CRefusalSpell(m_Factory, m_Owner.c_str(), FPGA_DEVICE_WHAT, FileIO::KIND_DEVICE)
            .Note(m_Device.c_str(), m_ErrorCode, ("::" + m_Owner).c_str());
        return;
    }
    // A failed configure request is logged but the file stays open, so later calls still reach the
    // device.
    if (Request(TslPacket::REQUEST_CONFIGURE, nullptr) != SUCCESS)
    {
        LogError(m_ErrorCode, m_Owner.c_str(), "Constructor failed to configure SPI " + m_Device);
    }
}

CSpiPacketTransport::~CSpiPacketTransport() = default;

// Device, method and fault together form the key of a spell. NoteWorked must build the same key,
// or the spell would not end.
void CSpiPacketTransport::LogError(KoraEventCode_T Code, const char* Method, const std::string& Text,
                                   const char* Fault) const
{
    // The link's failures come again at every ping while the front end
    // fails: said once a spell of each method (and fault) on the device.
    NoteFailure(m_Factory, m_Device + " " + Method + Fault, EVENT_LEVEL_ERROR, Code, (m_Owner + "::" + Method).c_str(),
                Text.c_str());
}

void CSpiPacketTransport::NoteWorked(const char* Method, const char* Fault) const
{
    CEventSpell* spell = m_Factory != nullptr ? m_Factory->GetEventSpell() : nullptr;
    // Asking for any failing spell first saves building the key on each good transfer.
    if (spell != nullptr && spell->AnyFailing())
    {
        spell->Succeeded(m_Device + " " + Method + Fault);
    }
}

KoraEventCode_T CSpiPacketTransport::Fail(KoraEventCode_T Code)
{
    m_ErrorCode = Code;
    return Code;
}

KoraEventCode_T CSpiPacketTransport::SendData(Buffer_Bytes_T* Data, const char* Fault)
{
    if (!m_File || Data == nullptr)
    {
        return Fail(m_Factory == nullptr ? NO_FACTORY_PRESENT : ENODEV);
    }
    // Kept because WriteWhole can change the size of Data to what was written; a changed size is
    // logged as a short write, an unchanged one as a plain failure.
    const size_t wanted = Data->size();
    m_ErrorCode = m_File->WriteWhole(Data);
    if (m_ErrorCode != SUCCESS && Data->size() != wanted)
    {
        // Part of a ping transfer: samples missing.
        LogError(m_ErrorCode, "SendData",
                 "short write to SPI " + m_Device + ": " + std::to_string(Data->size()) + " of " +
                     std::to_string(wanted) + " bytes",
                 Fault);
    }
    else if (m_ErrorCode != SUCCESS)
    {
        LogError(m_ErrorCode, "SendData", "failed to send data to SPI " + m_Device, Fault);
    }
    else
    {
        NoteWorked("SendData", Fault);
    }
    return m_ErrorCode;
}

KoraEventCode_T CSpiPacketTransport::ReceiveData(Buffer_Bytes_T* Out)
{
    if (!m_File || Out == nullptr)
    {
        return Fail(m_Factory == nullptr ? NO_FACTORY_PRESENT : ENODEV);
    }
    const size_t wanted = Out->size();
    m_ErrorCode = SUCCESS;
    // A silent FPGA is not logged here: the callers retry or report it.
    if (m_File->Poll(POLLIN, REPLY_TIMEOUT_MS) <= 0)
    {
        return Fail(NO_FPGA_DATA_OVER_SPI);
    }
    // The sum follows the data in the reply. For a read of 4 bytes, the sum over reply[0] to
    // reply[3] must equal reply[4].
    std::vector<uint8_t> reply(wanted + TslPacket::SUM_SIZE);
    Buffer_Bytes_T received(reply.data(), reply.size());
    if (!m_File->Read(&received))
    {
        // EIO stands in when the file names no error, so a failed read cannot return SUCCESS.
        Fail(m_File->GetErrorCode() != SUCCESS ? m_File->GetErrorCode() : EIO);
        LogError(m_ErrorCode, "ReceiveData", "failed to read data from SPI " + m_Device);
        return m_ErrorCode;
    }
    // A short reply and a wrong sum are faults of their own, each with its
    // spell (the same code stands for both).
    if (received.size() != reply.size())
    {
        Fail(NO_FPGA_DATA_OVER_SPI);
        LogError(m_ErrorCode, "ReceiveData",
                 "short reply from SPI " + m_Device + ": " + std::to_string(received.size()) + " of " +
                     std::to_string(reply.size()) + " bytes",
                 SHORT_REPLY);
        return m_ErrorCode;
    }
    const uint8_t sum = TslPacket::Sum(reply.data(), wanted);
    if (sum != reply[wanted])
    {
        Fail(NO_FPGA_DATA_OVER_SPI);
        LogError(m_ErrorCode, "ReceiveData", "chksum ERROR : calculated " + Hex(sum) + " received " + Hex(reply[wanted]),
                 WRONG_SUM);
        return m_ErrorCode;
    }
    // Out is filled only after the checks have passed, so a failed read leaves the caller's bytes
    // as they were. ReadVersion depends on this.
    for (size_t i = 0; i < wanted; ++i)
    {
        Out->data()[i] = reply[i];
    }
    // One good reply ends all three kinds of receive spell: the plain read failure, the short
    // reply and the wrong sum.
    for (const char* fault : {"", SHORT_REPLY, WRONG_SUM})
    {
        NoteWorked("ReceiveData", fault);
    }
    return SUCCESS;
}

KoraEventCode_T CSpiPacketTransport::AddToTransmitBuffer(const uint8_t* Payload, const TslFPGADataHeader_T& Header)
{
    // The header stores the length minus one, so a field of 0 means one byte.
    const size_t size = static_cast<size_t>(Header.m_LengthMinusOne) + 1;
    // A command is not split between batches: when it would pass the limit, the waiting bytes
    // become a batch of their own first.
    if (m_Transmit.size() + size > TslPacket::BUFFER_LIMIT)
    {
        TransferToDataToGoArray();
    }
    TslPacket::Append(m_Transmit, Header, Payload);
    return SUCCESS;
}

KoraEventCode_T CSpiPacketTransport::CreateCommandPacket(const uint8_t* Payload, size_t Size, TslFPGAAddress_T Address,
                                                         bool Read, bool Block)
{
    const uint8_t flags =
        static_cast<uint8_t>((Block ? TslPacket::FLAG_BLOCK : 0) | (Read ? TslPacket::FLAG_READ : 0));
    if (Size == 0)
    {
        return SUCCESS;
    }
    KoraEventCode_T result = SUCCESS;
    size_t offset = 0;
    while (offset < Size)
    {
        // A payload longer than MAX_PAYLOAD becomes several commands, each addressed past the
        // bytes before it. With MAX_PAYLOAD + 1 bytes, the second command carries one byte, has
        // length field 0 and goes to Address + MAX_PAYLOAD.
        const size_t chunk = Size - offset < TslPacket::MAX_PAYLOAD ? Size - offset : TslPacket::MAX_PAYLOAD;
        TslFPGADataHeader_T header{TslPacket::MAGIC, Address, flags, static_cast<uint16_t>(chunk - 1)};
        result = AddToTransmitBuffer(Payload != nullptr ? Payload + offset : nullptr, header);
        Address = static_cast<TslFPGAAddress_T>(Address + chunk);
        offset += chunk;
    }
    return result;
}

void CSpiPacketTransport::TransferToDataToGoArray()
{
    // An empty buffer is not queued, which keeps zero-length writes off the device.
    if (!m_Transmit.empty())
    {
        m_Queued.push_back(std::move(m_Transmit));
        // A moved-from vector has no guaranteed content, so it is emptied before the next command
        // is added.
        m_Transmit.clear();
    }
}

size_t CSpiPacketTransport::TransmitDataToFPGA(bool* Failed)
{
    TransferToDataToGoArray();
    size_t sent = 0;
    bool failed = false;
    // A failed batch does not stop the ones after it. Only batches sent whole count: with 100 and
    // 50 bytes and the second failing, the result is 100 and Failed is true.
    for (std::vector<uint8_t>& batch : m_Queued)
    {
        Buffer_Bytes_T data(batch.data(), batch.size());
        if (SendData(&data) == SUCCESS)
        {
            sent += batch.size();
        }
        else
        {
            failed = true;
        }
    }
    // Failed batches are dropped too, so a caller that needs them sent must build the commands
    // again.
    m_Queued.clear();
    if (Failed != nullptr)
    {
        *Failed = failed;
    }
    return sent;
}

KoraEventCode_T CSpiPacketTransport::UpdateFPGA()
{
    bool failed = false;
    const size_t sent = TransmitDataToFPGA(&failed);
    // Having nothing to send also counts as a failure, so an update without any command waiting
    // does not return SUCCESS.
    return sent == 0 || failed ? FAILED_TO_SEND_ALL_DATA : SUCCESS;
}

KoraEventCode_T CSpiPacketTransport::ReceiveDataFromFPGA(Buffer_Bytes_T* Out)
{
    if (m_Transmit.empty())
    {
        // The request never reached the buffer: send what waits all the same.
        TransmitDataToFPGA();
        return FAILED_TO_SEND_ALL_DATA;
    }
    // The batch with the request is taken out before the flush, which would otherwise send it
    // among the others and hide whether the request itself got through. Writes made just before
    // the read may share this batch and go out with it.
    std::vector<uint8_t> request = std::move(m_Transmit);
    m_Transmit.clear();
    // What was queued before the request goes first (failures are logged
    // and dropped as in every flush).
    TransmitDataToFPGA();
    Buffer_Bytes_T data(request.data(), request.size());
    if (SendData(&data) != SUCCESS)
    {
        return FAILED_TO_SEND_ALL_DATA;
    }
    // Without room for a reply there is nothing to wait for, and the sent request is the whole
    // result.
    if (Out == nullptr || Out->size() == 0)
    {
        return SUCCESS;
    }
    return ReceiveData(Out);
}

// The command is only buffered here; it reaches the device with the next UpdateFPGA or read.
KoraEventCode_T CSpiPacketTransport::WriteRegister(TslFPGAAddress_T Address, const uint8_t* Data, size_t Size,
                                                   bool Block)
{
    return CreateCommandPacket(Data, Size, Address, false, Block);
}

KoraEventCode_T CSpiPacketTransport::WriteRegister(TslFPGAAddress_T Address, uint8_t Value)
{
    return WriteRegister(Address, &Value, 1);
}

KoraEventCode_T CSpiPacketTransport::WriteRegisterNow(TslFPGAAddress_T Address, uint8_t Value)
{
    const KoraEventCode_T result = WriteRegister(Address, Value);
    const KoraEventCode_T sent = UpdateFPGA();
    // A failed send outranks the result of building the command. The flush also sends whatever was
    // waiting before this write.
    return sent != SUCCESS ? sent : result;
}

KoraEventCode_T CSpiPacketTransport::ReadRegister(TslFPGAAddress_T Address, uint8_t* Out, size_t Size, bool Block)
{
    if (Out == nullptr || Size == 0)
    {
        return Fail(EINVAL);
    }
    // The caller's bytes travel as the payload of the read command, so Out must be initialised
    // before the call.
    std::vector<uint8_t> reply(Out, Out + Size);
    Buffer_Bytes_T data(reply.data(), reply.size());
    CreateCommandPacket(reply.data(), Size, Address, true, Block);
    const KoraEventCode_T result = ReceiveDataFromFPGA(&data);
    if (result != SUCCESS)
    {
        return result;
    }
    for (size_t i = 0; i < Size; ++i)
    {
        Out[i] = reply[i];
    }
    return SUCCESS;
}

KoraEventCode_T CSpiPacketTransport::WriteLittleEndian(TslFPGAAddress_T Address, uint32_t Value, size_t Bytes)
{
    KoraEventCode_T result = SUCCESS;
    for (size_t i = 0; i < Bytes && result == SUCCESS; ++i)
    {
        // The lowest byte goes to the lowest address: 0x1234 in two bytes writes 0x34 to Address
        // and 0x12 to Address + 1. Bytes must not exceed 4, since a shift by 32 or more is
        // undefined for a 32-bit value.
        result = WriteRegister(static_cast<TslFPGAAddress_T>(Address + i), static_cast<uint8_t>(Value >> (8 * i)));
    }
    return result;
}

KoraEventCode_T CSpiPacketTransport::ReadVersion(TslFPGAAddress_T Address, SWVersion_T* Version)
{
    if (Version == nullptr)
    {
        return Fail(EINVAL);
    }
    uint8_t major = SILENT_VERSION;
    const KoraEventCode_T result = ReadRegister(Address, &major);
    // When the request could not be sent, Version keeps its old content. After other failures it
    // is still written, with the major version left at SILENT_VERSION.
    if (result == FAILED_TO_SEND_ALL_DATA)
    {
        return result;
    }
    Version->m_Major = major;
    Version->m_Minor = 0;
    return result;
}

KoraEventCode_T CSpiPacketTransport::TestAccess(Buffer_Bytes_T* Data, TslFPGAAddress_T Address, bool Read, bool Block)
{
    if (Data == nullptr)
    {
        return Fail(EINVAL);
    }
    const KoraEventCode_T result = CreateCommandPacket(Data->data(), Data->size(), Address, Read, Block);
    // A read replaces the bytes in Data with the reply; a write leaves them as they are.
    const KoraEventCode_T sent = Read ? ReceiveDataFromFPGA(Data) : UpdateFPGA();
    return sent != SUCCESS ? sent : result;
}

KoraEventCode_T CSpiPacketTransport::TransferPingData(TslFPGAAddress_T Register, uint32_t Value, Buffer_Bytes_T* Data,
                                                      bool* Begun)
{
    uint32_t words[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, Register, Value, PING_TRANSFER_BLOCKS,
                                                 PING_TRANSFER_COUNT};
    KoraEventCode_T failure = Request(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(words));
    // Begun lets the caller tell a transfer that the driver refused from one that started and then
    // failed.
    if (Begun != nullptr)
    {
        *Begun = failure == SUCCESS;
    }
    if (failure != SUCCESS)
    {
        LogError(failure, "GetPing", "failed to begin the ping data transfer on SPI " + m_Device);
        return failure;
    }
    failure = SendData(Data, PING_TRANSFER);
    // The end request follows even a failed send, so that a transfer once begun does not stay open
    // in the driver.
    const KoraEventCode_T ended = Request(TslPacket::REQUEST_END_TRANSFER, nullptr);
    if (ended != SUCCESS)
    {
        LogError(ended, "GetPing", "failed to end the ping data transfer on SPI " + m_Device);
        // The first failure is the one returned; an error at the end request counts only after a
        // good send.
        failure = failure != SUCCESS ? failure : ended;
    }
    if (failure == SUCCESS)
    {
        NoteWorked("GetPing");
    }
    // Set again because a failed end request has already overwritten the code of an earlier failed
    // send.
    m_ErrorCode = failure;
    return failure;
}

std::vector<uint8_t> CSpiPacketTransport::CorrelationBytes(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                                           size_t Entries)
{
    // A short table is padded with zero entries and a long one is not cut: 2 entries with Entries
    // 3 give 12 bytes, the last four zero.
    std::vector<uint8_t> bytes((Table.size() > Entries ? Table.size() : Entries) * CORRELATION_ENTRY_BYTES, 0);
    size_t at = 0;
    for (const CorrelationFilterCoefficientSet_T& entry : Table)
    {
        // The unsigned form keeps the bit pattern of negative values for the byte split: -2
        // becomes 0xFFFE and is stored as FE, FF.
        const uint16_t i = static_cast<uint16_t>(entry.m_I);
        const uint16_t q = static_cast<uint16_t>(entry.m_Q);
        bytes[at++] = static_cast<uint8_t>(i & 0xFF);
        bytes[at++] = static_cast<uint8_t>(i >> 8);
        bytes[at++] = static_cast<uint8_t>(q & 0xFF);
        bytes[at++] = static_cast<uint8_t>(q >> 8);
    }
    return bytes;
}

// Success leaves m_ErrorCode alone, so an earlier failure remains readable there after a good
// request.
KoraEventCode_T CSpiPacketTransport::Request(unsigned long Code, int* Argument)
{
    if (!m_File)
    {
        return Fail(m_Factory == nullptr ? NO_FACTORY_PRESENT : ENODEV);
    }
    if (!m_File->Ioctl(Code, Argument))
    {
        return Fail(m_File->GetErrorCode() != SUCCESS ? m_File->GetErrorCode() : EIO);
    }
    return SUCCESS;
}

KoraEventCode_T CSpiPacketTransport::WaitOnInterrupt()
{
    return Request(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr);
}

KoraEventCode_T CSpiPacketTransport::SetBusy()
{
    // Release order lets a thread that reads the flag with acquire order also see what was written
    // before it was set.
    m_Busy.store(true, std::memory_order_release);
    return SUCCESS;
}

KoraEventCode_T CSpiPacketTransport::SetFree()
{
    m_Busy.store(false, std::memory_order_release);
    return SUCCESS;
}

// Counts the bytes not yet flushed, both in the open buffer and in the queued batches.
size_t CSpiPacketTransport::PendingBytes() const
{
    size_t bytes = m_Transmit.size();
    for (const std::vector<uint8_t>& batch : m_Queued)
    {
        bytes += batch.size();
    }
    return bytes;
}
