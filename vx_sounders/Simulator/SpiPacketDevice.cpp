/*
 * Takes packet batches apart and keeps their bytes in m_Space, which read requests are answered
 * from. A write goes to TakeBatch, or to Transfer while a begin request has a transfer open.
 * Derived classes see each byte through WriteByte and ReadByte, and supply the transfer's content.
 * All of this runs under the base class's lock, which its Write and Ioctl take before calling in
 * here.
 */
#include "SpiPacketDevice.h"

#include <cerrno>
#include <cstdio>
#include <string>

CSpiPacketDevice::CSpiPacketDevice(const TRSceneSettings_T& Scene) : CSpiDeviceModel(Scene), m_Space(SPACE_BYTES, 0) {}

long CSpiPacketDevice::TakeWrite(uint8_t* Data, size_t Size)
{
    // Between the begin and end requests a write is a data transfer: its buffer is filled for the
    // caller, not parsed as packets.
    if (m_TransferOpen)
    {
        return Transfer(Data, Size);
    }
    if (WriteFails())
    {
        Record(SPI_WRITE, {}, 0, -EIO, Size);
        return -EIO;
    }
    // The driver takes one batch of at most MAX_BATCH bytes per write.
    if (Size > TslPacket::MAX_BATCH)
    {
        ++m_RefusedBatches;
        Record(SPI_WRITE, {}, 0, -EMSGSIZE, Size);
        return -EMSGSIZE;
    }
    // Recorded before the batch is parsed, so the log shows the write ahead of the notes on its
    // packets.
    Record(SPI_WRITE, std::vector<uint8_t>(Data, Data + Size), 0, static_cast<long>(Size), Size);
    return TakeBatch(Data, Size);
}

long CSpiPacketDevice::TakeBatch(const uint8_t* Data, size_t Size)
{
    size_t at = 0;
    while (at < Size)
    {
        TslFPGADataHeader_T header;
        // Without a good header the start of the next packet is unknown, so the rest of the batch
        // is given up.
        if (!TslPacket::ReadHeader(Data + at, Size - at, &header) || header.m_Magic != TslPacket::MAGIC)
        {
            ++m_RefusedPackets;
            break;
        }
        // The header stores the length less one, so 0 means one byte and an empty payload cannot
        // occur.
        const size_t length = static_cast<size_t>(header.m_LengthMinusOne) + 1;
        const size_t packet = TslPacket::HEADER_SIZE + length + TslPacket::SUM_SIZE;
        const uint8_t* payload = Data + at + TslPacket::HEADER_SIZE;
        const bool read = (header.m_Flags & TslPacket::FLAG_READ) != 0;
        // The size test comes first because Sum and payload[length] read up to the packet's end.
        // At address 0xFFFE two bytes still fit the space and three are refused. A read request
        // takes the same room in the batch as a write of its length, but its sum is not checked.
        if (packet > Size - at || header.m_Address + length > SPACE_BYTES ||
            (!read && TslPacket::Sum(payload, length) != payload[length]))
        {
            ++m_RefusedPackets;
            break;
        }
        SpiPacketRecord_T record{header.m_Address, header.m_Flags, length, {}};
        if (read)
        {
            Answer(header);
        }
        else
        {
            record.m_Payload.assign(payload, payload + length);
            if (Logging())
            {
                char address[8];
                std::snprintf(address, sizeof(address), "%04X", header.m_Address);
                Note(std::string("packet ") + address + HexBytes(payload, length));
            }
            // Bytes go in one at a time by rising address, so an override of WriteByte that acts
            // on a register's last byte finds the earlier ones stored.
            for (size_t i = 0; i < length; ++i)
            {
                WriteByte(static_cast<TslFPGAAddress_T>(header.m_Address + i), payload[i]);
            }
        }
        m_Packets.Add(std::move(record));
        at += packet;
    }
    // The whole size is reported even when packets were refused; only m_RefusedPackets tells.
    return static_cast<long>(Size);
}

void CSpiPacketDevice::WriteByte(TslFPGAAddress_T Address, uint8_t Value)
{
    m_Space[Address] = Value;
}

uint8_t CSpiPacketDevice::ReadByte(TslFPGAAddress_T Address) const
{
    return m_Space[Address];
}

void CSpiPacketDevice::Answer(const TslFPGADataHeader_T& Header)
{
    const size_t length = static_cast<size_t>(Header.m_LengthMinusOne) + 1;
    std::vector<uint8_t> reply;
    // TakeBatch has already checked that the range ends inside the space.
    for (size_t i = 0; i < length; ++i)
    {
        reply.push_back(ReadByte(static_cast<TslFPGAAddress_T>(Header.m_Address + i)));
    }
    uint8_t sum = TslPacket::Sum(reply.data(), reply.size());
    if (m_Faults.m_BadSum)
    {
        // Wraps within a byte, 0xFF becoming 0, so the sum is wrong in either case.
        ++sum;
    }
    reply.push_back(sum);
    QueueReply(std::move(reply));
}

long CSpiPacketDevice::Transfer(uint8_t* Data, size_t Size)
{
    if (WriteFails())
    {
        Record(SPI_TRANSFER, {}, 0, -EIO, Size);
        return -EIO;
    }
    bool collected = false;
    // Asked for the full size even when the transfer will be cut short, so a waiting ping is used
    // up all the same.
    const std::vector<uint8_t> bytes = TransferBytes(Size, collected);
    const size_t delivered = m_Faults.m_ShortTransfer ? Size / 2 : Size;
    for (size_t i = 0; i < delivered; ++i)
    {
        // Where the front end supplied fewer bytes than are delivered, the rest reads as zero.
        Data[i] = i < bytes.size() ? bytes[i] : 0;
    }
    // Clean needs all three: a ping that was waiting, every byte delivered, and no FIFO fault.
    // Half of 4096 bytes therefore reads unclean.
    TransferDone(collected && delivered == Size && !m_Faults.m_FifoNotClean);
    Record(SPI_TRANSFER, {}, 0, static_cast<long>(delivered), Size);
    return static_cast<long>(delivered);
}

int CSpiPacketDevice::TakeRequest(unsigned long Request, int* Argument)
{
    if (Request == TslPacket::REQUEST_BEGIN_TRANSFER)
    {
        // A begin request that is refused also closes a transfer left open before it, so the next
        // write is parsed as packets.
        m_TransferOpen = Argument != nullptr && OpenTransfer(reinterpret_cast<const uint32_t*>(Argument));
        return m_TransferOpen ? 0 : -EINVAL;
    }
    if (Request == TslPacket::REQUEST_END_TRANSFER)
    {
        m_TransferOpen = false;
        return 0;
    }
    return CSpiDeviceModel::TakeRequest(Request, Argument);
}

void CSpiPacketDevice::ClearOwnLog()
{
    m_Packets.Clear();
}

std::vector<SpiPacketRecord_T> CSpiPacketDevice::Packets() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Packets.Copy();
}

unsigned long CSpiPacketDevice::RefusedBatches() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RefusedBatches;
}

unsigned long CSpiPacketDevice::RefusedPackets() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RefusedPackets;
}

std::vector<uint8_t> CSpiPacketDevice::Space(TslFPGAAddress_T Address, size_t Size) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Cut at the end of the space: 0x20 bytes from 0xFFF0 give 16.
    const size_t end = Address + Size < SPACE_BYTES ? Address + Size : SPACE_BYTES;
    return std::vector<uint8_t>(m_Space.begin() + Address, m_Space.begin() + static_cast<std::ptrdiff_t>(end));
}
