#ifndef SPI_PACKET_DEVICE_H
#define SPI_PACKET_DEVICE_H

// A packet front end behind the FPGA SPI driver (the Tsl and Lumeko FPGAs):
// whole packet batches written, each packet checked (magic, length, sum)
// into a 64 KiB register and table space, read requests answered with the
// data and its sum, and the ping data transfer that the begin and end
// requests put around one write. What registers mean, which transfers the
// begin request may name and what a transfer delivers is each FPGA's own.

#include "RecentRecords.h"
#include "SpiDeviceModel.h"
#include "TslPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A packet taken from a batch.
struct SpiPacketRecord_T
{
    TslFPGAAddress_T m_Address;
    uint8_t m_Flags;
    size_t m_Length;                 // payload bytes
    std::vector<uint8_t> m_Payload;  // writes only
};

class CSpiPacketDevice : public CSpiDeviceModel
{
public:
    static constexpr size_t SPACE_BYTES = 0x10000;

    explicit CSpiPacketDevice(const TRSceneSettings_T& Scene);

    // The newest packets taken (CRecentRecords::DEFAULT_CAPACITY at the most).
    std::vector<SpiPacketRecord_T> Packets() const;
    // Batches refused whole for their size, and packets refused for their
    // magic, length or sum (the rest of their batch is lost with them).
    unsigned long RefusedBatches() const;
    unsigned long RefusedPackets() const;
    // Bytes of the register and table space as last written.
    std::vector<uint8_t> Space(TslFPGAAddress_T Address, size_t Size) const;

protected:
    long TakeWrite(uint8_t* Data, size_t Size) override;
    int TakeRequest(unsigned long Request, int* Argument) override;
    void ClearOwnLog() override;

    // A byte written by a packet; the space keeps it, the FPGA may act on it.
    virtual void WriteByte(TslFPGAAddress_T Address, uint8_t Value);
    // A byte a read request returns.
    virtual uint8_t ReadByte(TslFPGAAddress_T Address) const;
    // Whether the begin request's words (TRANSFER_WORDS of them) name a
    // transfer of this FPGA; it then becomes the open transfer.
    virtual bool OpenTransfer(const uint32_t* Words) = 0;
    // The Size bytes of the open transfer; Collected tells whether a ping
    // was waiting for it (taken now).
    virtual std::vector<uint8_t> TransferBytes(size_t Size, bool& Collected) = 0;
    // The transfer ended: the FIFO reads clean or not.
    virtual void TransferDone(bool Clean) = 0;

    uint8_t SpaceByte(TslFPGAAddress_T Address) const { return m_Space[Address]; }

private:
    long TakeBatch(const uint8_t* Data, size_t Size);
    long Transfer(uint8_t* Data, size_t Size);
    void Answer(const TslFPGADataHeader_T& Header);

    std::vector<uint8_t> m_Space;
    CRecentRecords<SpiPacketRecord_T> m_Packets;
    unsigned long m_RefusedBatches = 0;
    unsigned long m_RefusedPackets = 0;
    bool m_TransferOpen = false;  // between the begin and end requests
};

#endif
