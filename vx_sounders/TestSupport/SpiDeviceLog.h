#ifndef VX_SPI_DEVICE_LOG_H
#define VX_SPI_DEVICE_LOG_H

// Reading a simulated SPI front end's transaction log in tests: the
// transactions of one kind, the sizes of the writes, the driver requests,
// and the packets a packet front end took compared with those expected.

#include "SpiPacketDevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest
{

std::vector<SpiTransaction_T> TransactionsOf(const CSpiDeviceModel& Device, SpiTransactionKind_T Kind);
std::vector<size_t> WriteSizes(const CSpiDeviceModel& Device);
std::vector<unsigned long> RequestCodes(const CSpiDeviceModel& Device);

// A packet as a packet front end should have taken it.
struct ExpectedPacket_T
{
    TslFPGAAddress_T m_Address;
    uint8_t m_Flags;
    size_t m_Length;
    std::vector<uint8_t> m_Payload;  // empty: not compared
};

// Every packet taken since the log was cleared, in order, against Expected
// (a failure of the calling test for each difference).
void ExpectPackets(const CSpiPacketDevice& Device, const std::vector<ExpectedPacket_T>& Expected);

}

#endif
