/*
 * Picks the transactions of one kind out of a front end's log, in log order, and takes single
 * fields from them: WriteSizes and RequestCodes both build on TransactionsOf. ExpectPackets
 * compares recorded packets with expected ones through gtest, so differences show up as test
 * failures and not as a return value.
 */
#include "SpiDeviceLog.h"

#include <gtest/gtest.h>

namespace vxtest
{

std::vector<SpiTransaction_T> TransactionsOf(const CSpiDeviceModel& Device, SpiTransactionKind_T Kind)
{
    std::vector<SpiTransaction_T> found;
    for (const SpiTransaction_T& t : Device.Transactions())
    {
        if (t.m_Kind == Kind)
        {
            found.push_back(t);
        }
    }
    return found;
}

std::vector<size_t> WriteSizes(const CSpiDeviceModel& Device)
{
    std::vector<size_t> sizes;
    for (const SpiTransaction_T& t : TransactionsOf(Device, SPI_WRITE))
    {
        sizes.push_back(t.m_Size);
    }
    return sizes;
}

std::vector<unsigned long> RequestCodes(const CSpiDeviceModel& Device)
{
    std::vector<unsigned long> codes;
    for (const SpiTransaction_T& t : TransactionsOf(Device, SPI_REQUEST))
    {
        codes.push_back(t.m_Request);
    }
    return codes;
}

void ExpectPackets(const CSpiPacketDevice& Device, const std::vector<ExpectedPacket_T>& Expected)
{
    const std::vector<SpiPacketRecord_T> got = Device.Packets();
    // ASSERT leaves this function when the counts differ, so the loop can index both lists with i.
    // The EXPECTs below carry on, so one run shows each differing field.
    ASSERT_EQ(Expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ(Expected[i].m_Address, got[i].m_Address) << "packet " << i;
        EXPECT_EQ(Expected[i].m_Flags, got[i].m_Flags) << "packet " << i;
        EXPECT_EQ(Expected[i].m_Length, got[i].m_Length) << "packet " << i;
        if (!Expected[i].m_Payload.empty())
        {
            EXPECT_EQ(Expected[i].m_Payload, got[i].m_Payload) << "packet " << i;
        }
    }
}

}
