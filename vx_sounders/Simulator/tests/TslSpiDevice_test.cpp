// The simulated Tsl FPGA on bytes alone: which packets it takes and which
// it refuses, what it answers, the ping transfer and the requests; and the
// control lines of a test's control file, the chip bus's among them.

#include "TslSpiDevice.h"

#include "FPGAIFTslSpi.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Builds packets byte by byte, writes them to a simulated device and checks what it took, refused,
// answered and logged. A packet is a seven-byte header, the payload and a one-byte sum, so n
// payload bytes make n + 8 on the wire. Register writes and read requests share this form, and the
// flags tell them apart. Ping data takes another path: an ioctl begins a transfer, the next write
// has its buffer filled with samples, and a second ioctl ends it.
std::vector<uint8_t> Packet(TslFPGAAddress_T Address, uint8_t Flags, const std::vector<uint8_t>& Payload)
{
    std::vector<uint8_t> bytes;
    // The length field holds the payload size less one, so the payload needs at least one byte: an
    // empty one would wrap to 0xFFFF. In a read request the payload's size is the number of bytes
    // asked for, and its content is filler.
    TslPacket::Append(bytes, {TslPacket::MAGIC, Address, Flags, static_cast<uint16_t>(Payload.size() - 1)},
                      Payload.data());
    return bytes;
}

std::vector<uint8_t> JoinPackets(std::vector<std::vector<uint8_t>> Parts)
{
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& part : Parts)
    {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// Bytes is a copy, so whatever the device writes into the buffer is lost to the caller. The ping
// transfer, which returns its samples that way, calls Device.Write directly.
long WriteAll(CTslSpiDevice& Device, std::vector<uint8_t> Bytes)
{
    return Device.Write(Bytes.data(), Bytes.size());
}

// One batch and what the device should make of it. A refused packet still counts as written, so
// m_Result is then the full byte count; only a batch refused whole returns an error, and it adds
// to m_RefusedBatches and not to m_Refused.
struct BatchCase_T
{
    const char* m_Name;
    std::function<std::vector<uint8_t>()> m_Batch;
    long m_Result;
    size_t m_Taken;            // packets taken
    unsigned long m_Refused;   // packets refused
    unsigned long m_RefusedBatches;
};

TEST(TslSpiDevice, TakesGoodPacketsAndRefusesBrokenOnes)
{
    const std::vector<uint8_t> good = Packet(8, 0, {0x5A});
    // The sizes sit on the limits. A payload of 5056 makes 5064 bytes and is taken, while 5048 + 8
    // + 9 = 5065 is one too many. Two bytes at 0xFFFF would run on to 0x10000, and setting b[5] to
    // 1 claims two payload bytes where the batch holds one.
    const std::vector<BatchCase_T> cases = {
        {"one good packet", [&]() { return good; }, 9, 1, 0, 0},
        {"wrong magic", [&]() { std::vector<uint8_t> b = good; b[0] = 0x44; return b; }, 9, 0, 1, 0},
        {"length beyond the batch", [&]() { std::vector<uint8_t> b = good; b[5] = 1; return b; }, 9, 0, 1, 0},
        {"wrong sum: the rest of the batch is lost with it",
         [&]() {
             std::vector<uint8_t> b = good;
             // The sum of the single payload byte 0x5A is 0x5A, so zero is wrong.
             b.back() = 0;
             return JoinPackets({b, good});
         },
         18, 0, 1, 0},
        {"a header cut short", [&]() { return JoinPackets({good, std::vector<uint8_t>(good.begin(), good.begin() + 5)}); },
         14, 1, 1, 0},
        {"past the end of the space", [&]() { return Packet(0xFFFF, 0, {1, 2}); }, 10, 0, 1, 0},
        {"5064 bytes in one batch", [&]() { return JoinPackets({Packet(0x1000, 2, std::vector<uint8_t>(5056, 1))}); }, 5064,
         1, 0, 0},
        {"5065 bytes: refused whole",
         [&]() { return JoinPackets({Packet(0x1000, 2, std::vector<uint8_t>(5048, 1)), good}); }, -EMSGSIZE, 0, 0, 1},
    };
    for (const BatchCase_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A fresh device for each case, so the counts below start from zero.
        CTslSpiDevice device{TRSceneSettings_T()};
        EXPECT_EQ(c.m_Result, WriteAll(device, c.m_Batch()));
        EXPECT_EQ(c.m_Taken, device.Packets().size());
        EXPECT_EQ(c.m_Refused, device.RefusedPackets());
        EXPECT_EQ(c.m_RefusedBatches, device.RefusedBatches());
    }
}

TEST(TslSpiDevice, AnswersReadsWithDataAndSum)
{
    TRSceneSettings_T scene;
    scene.m_VersionMajor = 9;
    CTslSpiDevice device(scene);
    uint8_t reply[8] = {};
    EXPECT_EQ(0, device.Poll(1, 1000));
    // With nothing queued a read fails at once instead of waiting.
    EXPECT_EQ(-EAGAIN, device.Read(reply, sizeof(reply)));

    device.SetSpeedCount(0xA1B2);
    ASSERT_EQ(9 + 9, WriteAll(device, JoinPackets({Packet(0x200, 0, {0x10}), Packet(0x201, 0, {0xF5})})));
    // Two requests in one batch: both replies, in order.
    ASSERT_EQ(10 + 9, WriteAll(device, JoinPackets({Packet(0x200, 1, {0, 0}), Packet(2, 1, {0})})));
    EXPECT_EQ(1, device.Poll(1, 1000));
    EXPECT_EQ(5, device.Read(reply, sizeof(reply)));
    // Each reply ends with the low byte of the sum of its data: 0x10 + 0xF5 = 0x105 gives 0x05.
    // The second reply is the major version 9 set in the scene, followed by its own sum.
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0xF5, 0x05, 9, 9}), std::vector<uint8_t>(reply, reply + 5));
    ASSERT_EQ(10, WriteAll(device, Packet(TslRegister::SPEED_LOW, 1, {0, 0})));
    // A read of fewer bytes leaves the rest for the next.
    EXPECT_EQ(2, device.Read(reply, 2));
    EXPECT_EQ(1, device.Read(reply + 2, 2));
    // The count comes low byte first, and 0xB2 + 0xA1 = 0x153 leaves 0x53 as the sum.
    EXPECT_EQ((std::vector<uint8_t>{0xB2, 0xA1, 0x53}), std::vector<uint8_t>(reply, reply + 3));

    SpiFaultSettings_T faults;
    faults.m_BadSum = true;
    faults.m_ShortReply = false;
    device.SetFaults(faults);
    ASSERT_EQ(9, WriteAll(device, Packet(0x200, 1, {0})));
    EXPECT_EQ(2, device.Read(reply, sizeof(reply)));
    // The data is intact and only the sum is off by one, 0x11 for 0x10, so a reader notices the
    // fault only by checking the sum.
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x11}), std::vector<uint8_t>(reply, reply + 2));

    const std::vector<SpiTransaction_T> log = device.Transactions();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("poll 0", log[0].Text());
    EXPECT_EQ("read failed -11", log[1].Text());
    EXPECT_EQ("write 43 53 00 02 00 00 00 10 10 43 53 01 02 00 00 00 F5 F5", log[2].Text());
    // Entry 5 because failed calls are logged too: the empty poll, the failed read, two writes and
    // the second poll come before it.
    EXPECT_EQ("read 10 F5 05 09 09", log[5].Text());
}

TEST(TslSpiDevice, PingTransferAndRequests)
{
    TRSceneSettings_T scene;
    scene.m_DepthCm = 300;
    CTslSpiDevice device(scene);
    uint32_t words[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, TslRegister::PING_DATA, 0, 1, 1};
    // Differs from the good words in the address alone, so the refusal can only be due to that.
    uint32_t wrong[TslPacket::TRANSFER_WORDS] = {TslPacket::MAGIC, 0x50 + 0x4000, 0, 1, 1};
    EXPECT_EQ(-EINVAL, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(wrong)));
    EXPECT_EQ(-EINVAL, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, nullptr));
    EXPECT_EQ(-ENOTTY, device.Ioctl(0x6000, nullptr));
    EXPECT_EQ(0, device.Ioctl(TslPacket::REQUEST_CONFIGURE, nullptr));

    // A transfer without a ping fired: nothing collected, an unclean FIFO.
    std::vector<uint8_t> data(400, 0xEE);
    ASSERT_EQ(0, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(words)));
    // The transfer overwrites this buffer in place. The 0xEE fill shows it: had the device left
    // the buffer alone, the comparison with zeros would fail.
    EXPECT_EQ(400, device.Write(data.data(), data.size()));
    ASSERT_EQ(0, device.Ioctl(TslPacket::REQUEST_END_TRANSFER, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(400, 0), data);
    ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::FIFO_STATUS, 1, {0})));
    uint8_t status[2] = {};
    ASSERT_EQ(2, device.Read(status, 2));
    EXPECT_EQ(CTslSpiDevice::FIFO_UNCLEAN, status[0]);

    // A ping: the samples of the scene for the registers, and a clean FIFO.
    ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::FILTER_SUB_SAMPLE, 0, {4})));
    // This command fires the ping. The sub-sample factor is written before it, as the scene is
    // sampled by the registers.
    ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::COMMAND, 0, {0x01})));
    EXPECT_EQ(1u, device.PingCount());
    ASSERT_EQ(0, device.Ioctl(TslPacket::REQUEST_BEGIN_TRANSFER, reinterpret_cast<int*>(words)));
    EXPECT_EQ(400, device.Write(data.data(), data.size()));
    ASSERT_EQ(0, device.Ioctl(TslPacket::REQUEST_END_TRANSFER, nullptr));
    // 200 samples of two bytes fill the 400-byte transfer, and the 1 asks for the first ping.
    const std::vector<uint16_t> samples = device.PingSamples(200, 1);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Samples arrive low byte first.
        ASSERT_EQ(samples[i], data[2 * i] | (data[2 * i + 1] << 8)) << i;
    }
    // 3 m at 1500 x 0.5 x 4 / 1082000 m per sample: sample 1082.
    EXPECT_NEAR(1500.0 * 0.5 * 4 / 1082000.0, device.MetresPerSample(), 1e-12);
    EXPECT_EQ(1082, device.Scene().BottomIndex(device.MetresPerSample()));
    ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::FIFO_STATUS, 1, {0})));
    ASSERT_EQ(2, device.Read(status, 2));
    EXPECT_EQ(TslRegister::FIFO_CLEAN, status[0]);

    // The interrupt comes once per strobe of the chip bus.
    EXPECT_EQ(-ETIMEDOUT, device.Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr));
    ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::COMMAND, 0, {0x10})));
    EXPECT_EQ(0, device.Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr));
    EXPECT_EQ(-ETIMEDOUT, device.Ioctl(TslPacket::REQUEST_WAIT_INTERRUPT, nullptr));
    int resets = 0;
    device.WithChipBus([&resets](CXidChipBus& bus) { resets = bus.Resets(); });
    // The single strobe above reached the chip bus as one reset.
    EXPECT_EQ(1, resets);
}

// The receive filters delay every echo: the baseband filter by half its
// taps over its decimation, the matched filter of a sweep by the
// correlation table's entries up to the last non-zero one, that of a pulse
// of one frequency (no sine parts) by 8, both over the sub-sample factor
// (as the ping task's filter delay counts them); the
// samples before the delay are silent and the scene follows.
TEST(TslSpiDevice, TheReceiveFiltersDelayTheScene)
{
    // One set of filter registers and the delay it should cause, counted in delivered samples.
    struct Row_T
    {
        const char* m_Name;
        uint8_t m_Selection;
        uint8_t m_Decimation;
        uint8_t m_SubSampleRate;
        std::vector<uint8_t> m_Table;  // bytes from the table's start
        unsigned m_Delay;
    };
    const std::vector<uint8_t> forty(40 * TslRegister::CORRELATION_ENTRY_BYTES, 0x11);
    // Eight zero entries after the forty, which must not lengthen the delay: it counts up to the
    // last non-zero entry.
    std::vector<uint8_t> trailingZeros(forty);
    trailingZeros.insert(trailingZeros.end(), 8 * TslRegister::CORRELATION_ENTRY_BYTES, 0);
    // 173 entries of a cosine part only, as the replica of a pulse of one
    // frequency holds.
    std::vector<uint8_t> cosines;
    for (int i = 0; i < 173; ++i)
    {
        // The first two bytes of an entry are its sine part and the last two its cosine part, so
        // these entries have no sine at all.
        cosines.insert(cosines.end(), {0, 0, 0x34, 0x12});
    }
    // Divisions drop the fraction. The baseband filter's 125 samples at decimation 1 become 5 at
    // decimation 24, and a sub-sample rate of 1 halves the total: (5 + 40) / 2 = 22. An empty
    // table adds nothing, which leaves the first and last rows with the baseband delay alone.
    const Row_T rows[] = {
        {"nothing programmed: 252 taps, decimation 0 as 1", 0, 0, 0, {}, 125},
        {"band 0, 40 entries", 0, 24, 0, forty, 5 + 40},
        {"band 1, every second sample delivered", 1, 12, 1, forty, (5 + 40) / 2},
        {"band 2, zero entries after the last", 2, 6, 0, trailingZeros, 5 + 40},
        {"a sine part alone counts", 2, 6, 0, {0, 1, 0, 0}, 5 + 1},
        {"without sine parts a pulse of one frequency: 8", 2, 6, 0, cosines, 5 + 8},
        {"an unknown selection is the first filter", 7, 24, 0, {}, 5},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        TRSceneSettings_T scene;
        scene.m_DepthCm = 300;
        CTslSpiDevice device(scene);
        ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::FILTER_SELECTION, 0, {row.m_Selection})));
        ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::FILTER_SUB_SAMPLE, 0, {row.m_Decimation})));
        ASSERT_EQ(9, WriteAll(device, Packet(TslRegister::SUB_SAMPLE_RATE, 0, {row.m_SubSampleRate})));
        // An empty table is not sent, since a packet cannot carry an empty payload; the device
        // then keeps its unprogrammed table.
        if (!row.m_Table.empty())
        {
            ASSERT_EQ(static_cast<long>(row.m_Table.size() + 8),
                      WriteAll(device, Packet(TslRegister::CORRELATION_TABLE, 0, row.m_Table)));
        }
        EXPECT_EQ(row.m_Delay, device.FilterDelaySamples());

        const size_t count = 2000;
        const std::vector<uint16_t> samples = device.PingSamples(count, 3);
        // Asks for the same ping, number 3, as the samples above, and for fewer levels by the
        // delay, so that index i - m_Delay stays within them.
        const std::vector<uint8_t> levels = device.Scene().Levels(0, count - row.m_Delay, device.MetresPerSample(), 3);
        ASSERT_EQ(count, samples.size());
        for (size_t i = 0; i < count; ++i)
        {
            // Multiplying by 257 spreads an 8-bit level over 16 bits: 0 stays 0 and 255 becomes
            // 65535.
            ASSERT_EQ(i < row.m_Delay ? 0 : levels[i - row.m_Delay] * 257, samples[i]) << i;
        }
    }
}

TEST(TslSpiDevice, ControlLinesReachTheSceneTheFaultsAndTheChipBus)
{
    vxtest::TempTree tree;
    // 234 bytes is the size the device demands of an identification record, as the error for the
    // missing file says.
    const std::string record = tree.WriteFile("xid.bin", std::string(234, '\x11'));
    CTslSpiDevice device{TRSceneSettings_T()};
    struct Row_T
    {
        std::string m_Line;
        std::string m_Error;  // empty: taken
    };
    // The rows run in order on one device. A sensor line needs a chip already placed at its
    // position, so each accepted one follows its xid line, and position 2, never filled, is
    // refused.
    const Row_T rows[] = {
        {"xid 1 " + record, ""},
        {"xid-sensor 1 0 61", ""},
        {"xid 4 " + record, ""},
        {"xid-sensor 4 1 31", ""},
        {"depth 777", ""},
        {"fault no-interrupt", ""},
        {"xid-sensor 2 0 61", "no chip at that position: \"xid-sensor 2 0 61\""},
        {"xid 9 " + record, "chip line not understood: \"xid 9 " + record + "\""},
        {"xid 3 " + tree.Path("missing.bin"),
         "no identification record of 234 bytes: \"xid 3 " + tree.Path("missing.bin") + "\""},
        {"volume 11", "command not understood: \"volume 11\""},
    };
    for (const Row_T& row : rows)
    {
        // A new string for each row, so an accepted line cannot inherit an earlier error text.
        std::string error;
        EXPECT_EQ(row.m_Error.empty(), device.ApplyCommand(row.m_Line, &error)) << row.m_Line;
        EXPECT_EQ(row.m_Error, error) << row.m_Line;
    }
    EXPECT_EQ(777, device.Scene().Settings().m_DepthCm);
    EXPECT_TRUE(device.Faults().m_NoInterrupt);
    std::vector<unsigned> positions;
    uint8_t sensors[2] = {};
    // The bus is reached only inside the callback, so what the checks need is copied out to
    // locals.
    device.WithChipBus([&](CXidChipBus& bus) {
        for (unsigned position = 0; position < XidProtocol::POSITIONS; ++position)
        {
            if (bus.Chip(position) != nullptr)
            {
                positions.push_back(position);
            }
        }
        // The checks on positions come after the callback and would not stop a null chip from
        // being read here, hence the test first.
        if (bus.Chip(1) != nullptr && bus.Chip(4) != nullptr)
        {
            sensors[0] = bus.Chip(1)->m_Sensors[0];
            sensors[1] = bus.Chip(4)->m_Sensors[1];
        }
    });
    // Only the two accepted xid lines left a chip; the refused ones for 3 and 9 placed none.
    EXPECT_EQ((std::vector<unsigned>{1, 4}), positions);
    EXPECT_EQ(61, sensors[0]);
    EXPECT_EQ(31, sensors[1]);

    std::string error;
    ASSERT_TRUE(device.ApplyCommand("xid-remove 4", &error)) << error;
    bool removed = false;
    // Removing one chip must leave the other in its place.
    device.WithChipBus([&removed](CXidChipBus& bus) { removed = bus.Chip(4) == nullptr && bus.Chip(1) != nullptr; });
    EXPECT_TRUE(removed);
}

}
