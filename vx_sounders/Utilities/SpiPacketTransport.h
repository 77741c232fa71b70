#ifndef SPI_PACKET_TRANSPORT_H
#define SPI_PACKET_TRANSPORT_H

#include "ByteBuffer.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"
#include "PingProcessingTypes.h"
#include "TslPacket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The packet transport of the FPGA SPI driver that the packet links (Tsl
// and Lumeko) share: the open device, packets gathered in a transmit buffer
// and sent in batches, register reads answered after the request, the
// driver requests and the busy flag that keeps a ping task's threads off
// the bus while ping data moves.
//
// Writes are queued and leave at the next flush, in the order they were
// made; a read first sends everything queued before it. Every flush empties
// the buffers whether or not their writes succeeded: a failed batch is
// dropped (and logged), not retried.
//
// Not safe for concurrent use except the busy flag: the ping task keeps its
// configuration writes and its ping data reads apart with it.
class CSpiPacketTransport
{
public:
    static constexpr int REPLY_TIMEOUT_MS = 1000;

    // Opens Device (read and write, close-on-exec) and configures it. Owner
    // is the link class named in log lines ("CFPGAIFTslSpi").
    CSpiPacketTransport(const std::string& Device, IOSSFactory* Factory, const char* Owner);
    ~CSpiPacketTransport();
    CSpiPacketTransport(const CSpiPacketTransport&) = delete;
    CSpiPacketTransport& operator=(const CSpiPacketTransport&) = delete;

    // 0, -105 without a factory, the device file's error code, or the last
    // operation's failure.
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    void SetErrorCode(KoraEventCode_T Code) { m_ErrorCode = Code; }
    const std::string& DevicePath() const { return m_Device; }
    IOSSFactory* Factory() const { return m_Factory; }
    // Log line of the owning link at level 3 ("<Owner>::<Method>"), said
    // once a spell of the method's failures (of the kind Fault names, where
    // one method fails in ways of one code) on this device (EventSpell.h);
    // NoteWorked ends it.
    void LogError(KoraEventCode_T Code, const char* Method, const std::string& Text, const char* Fault = "") const;
    void NoteWorked(const char* Method, const char* Fault = "") const;
    static constexpr const char* SHORT_REPLY = " short";
    static constexpr const char* WRONG_SUM = " sum";
    // The write of a ping data transfer: a spell of its own, which only a
    // whole transfer ends (the register writes between two pings work).
    static constexpr const char* PING_TRANSFER = " ping transfer";
    // A value as the log lines write it: hexadecimal, lower case, without
    // prefix or leading zeros (0x3c as "3c").
    static std::string Hex(unsigned Value);

    // One write of the Size bytes of Data. 0, or the device file's error
    // (EIO when it took only part of them; Data's size then tells how much).
    // Its failures are a spell of the kind Fault names.
    KoraEventCode_T SendData(Buffer_Bytes_T* Data, const char* Fault = "");
    // The reply to a read request: Out's size in data bytes and their sum,
    // within REPLY_TIMEOUT_MS. On 0 Out holds the data; on a silent device,
    // a short reply or a wrong sum -178 and Out is left as it was.
    KoraEventCode_T ReceiveData(Buffer_Bytes_T* Out);

    // Appends one packet to the transmit buffer, closing the buffer first
    // when the payload would take it past the batch limit.
    KoraEventCode_T AddToTransmitBuffer(const uint8_t* Payload, const TslFPGADataHeader_T& Header);
    // Frames Size bytes for Address: one packet, or (payloads of more than
    // 5048 bytes) packets of at most 5049 bytes at addresses advancing with
    // the bytes before them (16-bit). Nothing for an empty payload, which
    // the length field cannot express. Payload may be null for a read.
    KoraEventCode_T CreateCommandPacket(const uint8_t* Payload, size_t Size, TslFPGAAddress_T Address, bool Read,
                                        bool Block);
    void TransferToDataToGoArray();
    // Sends every queued buffer, then the transmit buffer, and empties them
    // all; the bytes of the buffers whose write succeeded. Failed is set
    // when any write failed.
    size_t TransmitDataToFPGA(bool* Failed = nullptr);
    // TransmitDataToFPGA: -109 when nothing was sent or any batch failed.
    KoraEventCode_T UpdateFPGA();
    // Sends everything queued (the request last) and reads the reply into
    // Out when it has a size: -109 when the batch with the request could
    // not be sent (or there was none), else ReceiveData's result.
    KoraEventCode_T ReceiveDataFromFPGA(Buffer_Bytes_T* Out);

    // Queues a write of Size bytes.
    KoraEventCode_T WriteRegister(TslFPGAAddress_T Address, const uint8_t* Data, size_t Size, bool Block = false);
    KoraEventCode_T WriteRegister(TslFPGAAddress_T Address, uint8_t Value);
    // Queues a write and sends everything: -109 as UpdateFPGA.
    KoraEventCode_T WriteRegisterNow(TslFPGAAddress_T Address, uint8_t Value);
    // Reads Size bytes: 0, -109 or ReceiveData's failure; Out is written
    // only on success.
    KoraEventCode_T ReadRegister(TslFPGAAddress_T Address, uint8_t* Out, size_t Size = 1, bool Block = false);
    // Queues the Bytes low bytes of Value, least significant first, as
    // one-byte writes to Address, Address + 1, ...; stops at the first
    // write that fails.
    KoraEventCode_T WriteLittleEndian(TslFPGAAddress_T Address, uint32_t Value, size_t Bytes);
    // The image version from one register: major := the byte read, minor
    // := 0. -109 leaves Version as it was; a read that got no good reply
    // gives major 255 with its failure (the FPGA answered nothing usable).
    KoraEventCode_T ReadVersion(TslFPGAAddress_T Address, SWVersion_T* Version);
    // One raw packet of Data's bytes to Address, sent at once; a read puts
    // the reply in Data. -109 when nothing was sent.
    KoraEventCode_T TestAccess(Buffer_Bytes_T* Data, TslFPGAAddress_T Address, bool Read, bool Block);

    // A ping data transfer: the driver's begin request naming Register and
    // Value, one write of Data's size (the driver leaves the ping data in
    // it), the end request. 0, or the first failure (logged under
    // "<Owner>::GetPing"); when the begin request fails (Begun false)
    // nothing is written, since the buffer would reach the FPGA as packets.
    KoraEventCode_T TransferPingData(TslFPGAAddress_T Register, uint32_t Value, Buffer_Bytes_T* Data,
                                     bool* Begun = nullptr);

    // A correlation table as the FPGAs take it: per entry I then Q, each
    // 16-bit little-endian; zero entries after the table up to Entries.
    static std::vector<uint8_t> CorrelationBytes(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                                 size_t Entries);

    // A driver request; 0 or the device file's error code (the transport's
    // error code is set to it).
    KoraEventCode_T Request(unsigned long Code, int* Argument);
    // Waits for the FPGA interrupt.
    KoraEventCode_T WaitOnInterrupt();

    // The busy flag, shared between a ping task's threads: set and cleared
    // with release order, read with acquire order, so the ping data a
    // worker wrote before clearing it is seen by the thread that reads it
    // clear.
    KoraEventCode_T IsSpiBusy() const { return m_Busy.load(std::memory_order_acquire) ? 1 : 0; }
    KoraEventCode_T SetBusy();
    KoraEventCode_T SetFree();

    // Bytes waiting: the transmit buffer, and the buffers queued before it.
    size_t PendingBytes() const;

private:
    KoraEventCode_T Fail(KoraEventCode_T Code);

    KoraEventCode_T m_ErrorCode;
    std::unique_ptr<IOSSFile> m_File;
    IOSSFactory* m_Factory;  // not owned
    std::string m_Device;
    std::string m_Owner;
    std::vector<uint8_t> m_Transmit;
    std::vector<std::vector<uint8_t>> m_Queued;  // full transmit buffers, oldest first
    std::atomic<bool> m_Busy;
};

#endif
