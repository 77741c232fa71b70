/*
 * Opens one device file through the factory and moves whole messages over it, turning a ping's
 * byte stream into float samples and trailers. ReceivePing ties the parts together:
 * CheckSampleBuffer bounds the size, ReceiveData collects the exact stream length, and
 * TRPingStream::Unpack fills the caller's buffers. m_ErrorCode holds the outcome of the open until
 * later operations overwrite it. Failures are logged by spells keyed by device and method, which a
 * success of that method ends.
 */
#include "TRLinkPort.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "FileRefusal.h"
#include "TRPingStream.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <vector>

CTRLinkPort::CTRLinkPort(const std::string& Device, IOSSFactory* Factory, const char* Owner, const char* Line,
                         int OpenFlags)
    : m_ErrorCode(SUCCESS), m_File(), m_Factory(Factory), m_Device(Device), m_Owner(Owner), m_Line(Line)
{
    // Without a factory m_File stays null; SendData and ReceiveData test for that, so the object
    // can still be called.
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    m_File.reset(m_Factory->CreateFile(m_Device.c_str(), OpenFlags, 0));
    // A null file has no error code of its own to ask for, so ENODEV is used.
    m_ErrorCode = m_File ? m_File->GetErrorCode() : ENODEV;
    // What the file layer refused at the path is said here; other failures
    // by the owner's first use of the link.
    const FileIO::Kind_T kind =
        (OpenFlags & OSS_KIND_MASK) == OSS_LINKED_DEVICE ? FileIO::KIND_LINKED_DEVICE : FileIO::KIND_DEVICE;
    CRefusalSpell(m_Factory, m_Owner.c_str(), FPGA_DEVICE_WHAT, kind).Note(m_Device.c_str(), m_ErrorCode,
                                                                        ("::" + m_Owner).c_str());
}

CTRLinkPort::~CTRLinkPort() = default;

void CTRLinkPort::LogError(KoraEventCode_T Code, const char* Method, const std::string& Text) const
{
    // The link's failures come again at every ping while the front end
    // fails: said once a spell of each method on the device.
    NoteFailure(m_Factory, m_Device + " " + Method, EVENT_LEVEL_ERROR, Code, (m_Owner + "::" + Method).c_str(),
                Text.c_str());
}

void CTRLinkPort::NoteWorked(const char* Method) const
{
    NoteSuccess(m_Factory, m_Device, Method);
}

KoraEventCode_T CTRLinkPort::SendData(Buffer_Bytes_T* Data)
{
    if (!m_File || Data == nullptr)
    {
        return Fail(m_Factory == nullptr ? NO_FACTORY_PRESENT : EBADF);
    }
    m_ErrorCode = m_File->WriteWhole(Data);
    if (m_ErrorCode != SUCCESS)
    {
        LogError(m_ErrorCode, "SendData", "failed to send data to UART " + m_Device);
    }
    else
    {
        NoteWorked("SendData");
    }
    return m_ErrorCode;
}

KoraEventCode_T CTRLinkPort::Echo(const std::string& Text)
{
    std::vector<uint8_t> bytes(Text.begin(), Text.end());
    bytes.push_back(0);
    // The buffer is a view of bytes, which must outlive the send; "AB" leaves as three bytes, 0x41
    // 0x42 0x00.
    Buffer_Bytes_T data(bytes.data(), bytes.size());
    return SendData(&data);
}

KoraEventCode_T CTRLinkPort::ReceiveData(Buffer_Bytes_T* Data)
{
    if (Data == nullptr)
    {
        return Fail(EINVAL);
    }
    // Kept apart because Data's size is rewritten at the end. A wanted count of 0 succeeds without
    // touching the device.
    const size_t wanted = Data->size();
    m_ErrorCode = SUCCESS;
    size_t received = 0;
    unsigned int reads = 0;
    while (m_File && received < wanted)
    {
        // The timeout starts anew for each read, so a slow but steady line may take far longer
        // than POLL_TIMEOUT_MS in total.
        if (m_File->Poll(POLLIN, POLL_TIMEOUT_MS) <= 0)
        {
            break;
        }
        // A window on the part still to fill: with 1059 wanted and 1000 received it starts at byte
        // 1000 and takes at most 59.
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
        NoteWorked("ReceiveData");
        return SUCCESS;
    }
    if (m_Factory != nullptr)
    {
        std::string text = "Error on UART " + m_Device + "Only Got " + std::to_string(received) + " out of " +
                           std::to_string(wanted) + " after " + std::to_string(reads) + " reads";
        // Logged with SUCCESS as its code, while the caller gets UART_POLL_TIMED_OUT; the byte
        // counts are in the text.
        NoteFailure(m_Factory, m_Device + " ReceiveData", EVENT_LEVEL_ERROR, SUCCESS,
                    (m_Owner + "::ReceiveData").c_str(), text.c_str());
    }
    Data->size(received);
    return Fail(UART_POLL_TIMED_OUT);
}

KoraEventCode_T CTRLinkPort::CheckSampleBuffer(const Buffer_Bytes_T* Samples)
{
    if (Samples != nullptr && Samples->size() <= TRPingStream::MAX_SAMPLE_BUFFER_BYTES)
    {
        NoteWorked("GetPing");
        return SUCCESS;
    }
    LogError(EINVAL, "GetPing",
             "sample buffer of " + std::to_string(Samples != nullptr ? Samples->size() : 0) +
                 " bytes refused (at most " + std::to_string(TRPingStream::MAX_SAMPLE_BUFFER_BYTES) + ") on " +
                 m_Line + " " + m_Device);
    return Fail(EINVAL);
}

size_t CTRLinkPort::StreamBytes(const Buffer_Bytes_T& Samples)
{
    return TRPingStream::StreamLength(Samples.size() / sizeof(float));
}

KoraEventCode_T CTRLinkPort::ReceivePing(Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    KoraEventCode_T result = CheckSampleBuffer(Samples);
    if (result != SUCCESS)
    {
        return result;
    }
    const size_t samples = Samples->size() / sizeof(float);
    // The size check above caps samples at 1024, which keeps the stream within MAX_STREAM_BYTES.
    // Receiving here first leaves the caller's buffers alone on a failed read.
    uint8_t stream[TRPingStream::MAX_STREAM_BYTES];
    Buffer_Bytes_T received(stream, TRPingStream::StreamLength(samples));
    result = ReceiveData(&received);
    if (result != SUCCESS)
    {
        return result;
    }
    uint8_t* trailers = Trailers != nullptr ? Trailers->data() : nullptr;
    // Counted in pairs of two floats: a capacity of 20 bytes holds 2 pairs, and the odd 4 bytes
    // stay unused.
    size_t capacity = Trailers != nullptr ? Trailers->capacity() / (2 * sizeof(float)) : 0;
    size_t pairs = TRPingStream::Unpack(stream, samples, Samples->data(), trailers, capacity);
    if (Trailers != nullptr)
    {
        Trailers->size(pairs * 2 * sizeof(float));
    }
    return SUCCESS;
}
