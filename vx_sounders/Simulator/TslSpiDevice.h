#ifndef TSL_SPI_DEVICE_H
#define TSL_SPI_DEVICE_H

// The sonar FPGA of the VX370, VX470 and VX570 as its SPI driver's device
// file shows it: whole packet batches written, replies read after poll, and
// the four driver requests. Packets are checked (magic, length, sum) and
// land in a 64 KiB register and table space; read requests are answered
// with the data and its sum. A ping command and the bulk transfer that
// follows the begin request fill the written buffer with 16-bit samples of
// a seeded scene, the bottom where the programmed sampling registers put
// it. The transducer identification chips sit on their bus behind the
// command register and registers 66/67. Every call is kept in a log; fault
// switches break writes, replies, transfers, requests and the interrupt.
// Nothing sleeps: a missing reply is a poll that finds nothing.

#include "TRScene.h"
#include "TslPacket.h"
#include "XidChipBus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct TslFaultSettings_T
{
    int m_WritesBeforeError = -1;   // writes that still succeed before every write fails (EIO); -1 never
    bool m_NoReply = false;         // read requests are taken, never answered
    bool m_BadSum = false;          // replies carry a sum one too high
    bool m_ShortReply = false;      // replies lack their sum byte
    bool m_ShortTransfer = false;   // ping transfers deliver half the bytes
    unsigned long m_FailingRequest = 0;  // this driver request fails (EIO); 0 none
    bool m_NoInterrupt = false;     // interrupt waits time out
    bool m_FifoNotClean = false;    // the FIFO status reads FIFO_UNCLEAN after every transfer
};

enum TslTransactionKind_T
{
    TSL_WRITE,     // a packet batch written
    TSL_TRANSFER,  // the write of a ping data transfer
    TSL_POLL,
    TSL_READ,
    TSL_REQUEST
};

struct TslTransaction_T
{
    TslTransactionKind_T m_Kind;
    std::vector<uint8_t> m_Bytes;  // writes: the batch; reads: the bytes returned
    unsigned long m_Request;       // requests: the code
    long m_Result;                 // the call's result: a count, 0, or -errno
    size_t m_Size;                 // writes, transfers and reads: the bytes asked for

    // One line: "write 43 53 08 00 00 00 00 5A 5A", "read 02 02",
    // "request 80047205 -5", "transfer 4096 of 4096", "poll 1".
    std::string Text() const;
};

// A packet taken from a batch.
struct TslPacketRecord_T
{
    TslFPGAAddress_T m_Address;
    uint8_t m_Flags;
    size_t m_Length;                 // payload bytes
    std::vector<uint8_t> m_Payload;  // writes only
};

class CTslSpiDevice
{
public:
    static constexpr size_t SPACE_BYTES = 0x10000;
    // What the scene's distances assume: the speed of sound and the
    // baseband filter's input rate (the ADC clock after its fixed 16:1).
    static constexpr double SPEED_OF_SOUND_M_S = 1500.0;
    static constexpr double INPUT_SAMPLE_RATE_HZ = 1082000.0;
    static constexpr uint8_t FIFO_UNCLEAN = 0x0C;
    static constexpr uint8_t STATUS_IDLE = 0;

    explicit CTslSpiDevice(const TRSceneSettings_T& Scene);

    // The device file as the driver answers it: counts, or -errno.
    long Write(uint8_t* Data, size_t Size);
    int Poll(short Events, int TimeoutMs);
    long Read(uint8_t* Data, size_t Size);
    int Ioctl(unsigned long Request, int* Argument);

    void SetDepthCm(int32_t DepthCm);
    void SetFaults(const TslFaultSettings_T& Faults);
    TslFaultSettings_T Faults() const;
    // Speed sensor count in registers 64 (low) and 65 (high).
    void SetSpeedCount(uint16_t Count);
    // Runs Change on the chip bus under the device's lock (insert chips,
    // switch the bus's own faults, read its log).
    void WithChipBus(const std::function<void(CXidChipBus&)>& Change);

    std::vector<TslTransaction_T> Transactions() const;
    std::vector<TslPacketRecord_T> Packets() const;
    // Batches refused whole for their size, and packets refused for their
    // magic, length or sum (the rest of their batch is lost with them).
    unsigned long RefusedBatches() const;
    unsigned long RefusedPackets() const;
    unsigned long FifoClears() const;
    void ClearLog();

    // Bytes of the register and table space as last written.
    std::vector<uint8_t> Space(TslFPGAAddress_T Address, size_t Size) const;
    uint32_t PingCount() const;
    CTRScene Scene() const;
    // Metres between delivered samples for the sampling registers as they
    // stand: the speed of sound x 0.5 x decimation (register 38, 0 as 1) x
    // (sub-sample rate, register 52, + 1) / the input rate.
    double MetresPerSample() const;
    // The 16-bit samples (level x 257, little-endian in the transfer) of
    // ping PingNumber for the registers as they stand.
    std::vector<uint16_t> PingSamples(size_t Count, uint32_t PingNumber) const;

private:
    // Counts a write down towards the write error; true when it fails.
    bool WriteFails();
    long TakeBatch(const uint8_t* Data, size_t Size);
    long Transfer(uint8_t* Data, size_t Size);
    void WriteByte(TslFPGAAddress_T Address, uint8_t Value);
    uint8_t ReadByte(TslFPGAAddress_T Address) const;
    void Answer(const TslFPGADataHeader_T& Header);
    double MetresPerSampleLocked() const;
    std::vector<uint16_t> PingSamplesLocked(size_t Count, uint32_t PingNumber) const;
    void Record(TslTransactionKind_T Kind, std::vector<uint8_t> Bytes, unsigned long Request, long Result,
                size_t Size);

    mutable std::mutex m_Mutex;
    CTRScene m_Scene;
    TslFaultSettings_T m_Faults;
    CXidChipBus m_ChipBus;
    std::vector<uint8_t> m_Space;
    std::vector<uint8_t> m_Reply;
    std::vector<TslTransaction_T> m_Log;
    std::vector<TslPacketRecord_T> m_Packets;
    unsigned long m_RefusedBatches = 0;
    unsigned long m_RefusedPackets = 0;
    unsigned long m_FifoClears = 0;
    uint16_t m_SpeedCount = 0;
    uint32_t m_Pings = 0;
    bool m_PingCollected = false;   // a ping fired and not yet transferred
    bool m_TransferOpen = false;    // between the begin and end requests
    bool m_InterruptPending = false;
    uint8_t m_FifoStatus;
};

#endif
