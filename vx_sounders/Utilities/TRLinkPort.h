#ifndef TR_LINK_PORT_H
#define TR_LINK_PORT_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <memory>
#include <string>

// The device file of a link to the two-channel TR front end, and what both
// TR links (the UART pair and the SPI link) do with it the same way: whole
// writes, reads of an exact byte count with a poll of POLL_TIMEOUT_MS
// before each read, and one channel's ping data stream read and unpacked
// into float samples and block trailer pairs.
class CTRLinkPort
{
public:
    static constexpr int POLL_TIMEOUT_MS = 1000;

    // Opens Device with OpenFlags (close-on-exec among them). Owner is the
    // link class named in log lines ("CFPGAIFTRUart"); Line the kind of
    // line in texts of our own ("UART", "SPI").
    CTRLinkPort(const std::string& Device, IOSSFactory* Factory, const char* Owner, const char* Line, int OpenFlags);
    ~CTRLinkPort();
    CTRLinkPort(const CTRLinkPort&) = delete;
    CTRLinkPort& operator=(const CTRLinkPort&) = delete;

    // 0, -105 without a factory, the open's error, or the last operation's.
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    KoraEventCode_T Fail(KoraEventCode_T Code)
    {
        m_ErrorCode = Code;
        return Code;
    }
    IOSSFile* File() const { return m_File.get(); }
    IOSSFactory* Factory() const { return m_Factory; }
    const std::string& DevicePath() const { return m_Device; }
    // Log line of the owning link at level 3 ("<Owner>::<Method>"), said
    // once a spell of the method's failures on this device (EventSpell.h);
    // NoteWorked ends it.
    void LogError(KoraEventCode_T Code, const char* Method, const std::string& Text) const;
    void NoteWorked(const char* Method) const;

    // One write of Data's size; a failure is logged ("failed to send data
    // to UART " + path, on both lines).
    KoraEventCode_T SendData(Buffer_Bytes_T* Data);
    // The text and its terminating NUL.
    KoraEventCode_T Echo(const std::string& Text);
    // Exactly Data's size in bytes: 0, or -171 with the line "Error on
    // UART <path>Only Got <n> out of <N> after <reads> reads" and Data's
    // size set to the bytes that came.
    KoraEventCode_T ReceiveData(Buffer_Bytes_T* Data);

    // A sample buffer of a ping: at most 4096 bytes (1024 float samples);
    // else EINVAL, logged under "<Owner>::GetPing".
    KoraEventCode_T CheckSampleBuffer(const Buffer_Bytes_T* Samples);
    // The stream's byte count for a sample buffer of that size.
    static size_t StreamBytes(const Buffer_Bytes_T& Samples);
    // Reads the stream for Samples (checked) and unpacks it into the float
    // samples and as many trailer pairs as Trailers' capacity holds (its
    // size becomes the bytes of the pairs written). On failure both
    // buffers are left as they were.
    KoraEventCode_T ReceivePing(Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers);

private:
    KoraEventCode_T m_ErrorCode;
    std::unique_ptr<IOSSFile> m_File;
    IOSSFactory* m_Factory;  // not owned
    std::string m_Device;
    std::string m_Owner;
    std::string m_Line;
};

#endif
