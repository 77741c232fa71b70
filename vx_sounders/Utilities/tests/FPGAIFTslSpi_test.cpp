// The Tsl packet SPI link and its packet transport over the simulated Tsl
// FPGA behind its driver's device file: the packets of each register
// operation as the device's log shows them, the batching, the driver
// requests, every fault the device can be switched to, and the busy flag
// between a receive thread and the task thread.

#include "FPGAIFTslSpi.h"

#include "EventCodes.h"
#include "SimulatedDeviceFactory.h"
#include "SpiDeviceLog.h"
#include "TestSupport.h"
#include "TslSpiDevice.h"
#include "XidProtocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const TSL_DEVICE = "/dev/tsl_fpga_spi";
const std::string SEND_FAILED = std::string("failed to send data to SPI ") + TSL_DEVICE;

typedef vxtest::ExpectedPacket_T Packet_T;

// Puts a simulated FPGA behind TSL_DEVICE and reads its log through short helpers. Tests may
// replace m_Fpga, but must then call UseSpiDevice again before building a link, or the link would
// reach the former device while the helpers read the new one.
class TslSpiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.Set("FPGA_CHANNEL_0_COMMS", TSL_DEVICE);
        // Starts from the default clock whatever the environment of the test run holds; tests that
        // need the large FPGA set the variable themselves.
        m_Env.Unset("ZI345_FPGA_SIZE");
        m_Factory.UseSpiDevice(0, m_Fpga);
    }

    // A link whose construction (open and configure) is not in the log.
    std::unique_ptr<CFPGAIFTslSpi> Link(bool Primary = true)
    {
        // The link keeps the address of m_Factory, so it must not outlive the fixture. The
        // clearing after construction lets tests compare whole logs without the configure request.
        std::unique_ptr<CFPGAIFTslSpi> link(new CFPGAIFTslSpi(Primary, TSL_DEVICE, &m_Factory));
        m_Fpga->ClearLog();
        m_Factory.ClearEvents();
        return link;
    }

    // This and the next three helpers look at the device m_Fpga points to at the time of the call,
    // so they stay right after a test has swapped it.
    std::vector<SpiTransaction_T> Of(SpiTransactionKind_T Kind) const { return vxtest::TransactionsOf(*m_Fpga, Kind); }
    std::vector<size_t> WriteSizes() const { return vxtest::WriteSizes(*m_Fpga); }
    std::vector<unsigned long> Requests() const { return vxtest::RequestCodes(*m_Fpga); }
    void ExpectPackets(const std::vector<Packet_T>& Expected) const { vxtest::ExpectPackets(*m_Fpga, Expected); }
    bool Logged(int Code, const std::string& Function, const std::string& Text) const
    {
        // Level 3 is fixed here; a line logged at another level does not count as a match.
        return m_Factory.HasEvent(3, Code, Function, Text);
    }

    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    std::shared_ptr<CTslSpiDevice> m_Fpga = std::make_shared<CTslSpiDevice>(TRSceneSettings_T());
};

// A repeatable pattern that wraps at 256: with seed 7 it runs 7, 20, 33 and so on. As 13 is odd,
// all 256 values come before it repeats, so lost or shifted bytes are noticeable.
std::vector<uint8_t> Bytes(size_t Count, uint8_t Seed)
{
    std::vector<uint8_t> bytes(Count);
    for (size_t i = 0; i < Count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(Seed + i * 13);
    }
    return bytes;
}

std::vector<CorrelationFilterCoefficientSet_T> TslCorrelation(size_t Count)
{
    std::vector<CorrelationFilterCoefficientSet_T> table;
    for (size_t i = 0; i < Count; ++i)
    {
        table.push_back({static_cast<int16_t>(-100 - static_cast<int>(i)), static_cast<int16_t>(0x1234 + i)});
    }
    return table;
}

// One scenario and all it may leave behind: result, batches, packets, driver requests and bytes
// still queued. Batches and packets are separate lists because one batch can carry several packets
// and a long payload is split over several batches.
struct TslExampleRow_T
{
    const char* m_Name;
    bool m_Primary;
    const char* m_FpgaSize;  // ZI345_FPGA_SIZE, null unset
    std::function<KoraEventCode_T(CFPGAIFTslSpi&)> m_Action;
    KoraEventCode_T m_Result;
    std::vector<uint8_t> m_FirstWrite;  // the first batch's bytes; empty: not compared
    std::vector<size_t> m_Writes;       // batch sizes in order
    std::vector<Packet_T> m_Packets;
    std::vector<unsigned long> m_Requests;
    size_t m_StillQueued;               // bytes left in the link afterwards
};

// A payload of Size bytes to Address through the transport, as the tables do.
std::function<KoraEventCode_T(CFPGAIFTslSpi&)> Frame(std::vector<size_t> Sizes, TslFPGAAddress_T Address)
{
    // Captures by value, since the returned function runs long after the arguments of this call
    // are gone.
    return [Sizes, Address](CFPGAIFTslSpi& l) {
        for (size_t size : Sizes)
        {
            const std::vector<uint8_t> payload = Bytes(size, 7);
            // Only queues; sizes and splitting are judged from the device's log after UpdateFPGA
            // has sent the rest.
            l.Transport().CreateCommandPacket(payload.data(), payload.size(), Address, false, true);
        }
        return l.UpdateFPGA();
    };
}

TEST_F(TslSpiTest, ExamplesInTheTransactionLog)
{
    // The phase increment is frequency * 2^32 / clock, with 200000 for a centre of 2000 and the
    // large FPGA's clock of 86560000. The ull factors matter, since the product needs far more
    // than 32 bits. Its bytes 5C, 6C, 97, 00 are the values expected in registers 32 to 35.
    const uint32_t word = 200000ull * 4294967296ull / 86560000ull;  // 0x00976C5C
    ASSERT_EQ(0x976C5Cu, word);
    const uint8_t BLOCK = TslPacket::FLAG_BLOCK;
    // A packet is its payload plus 8 bytes, so one register write is 9 bytes. Packets share a
    // batch while they fit: 4956 + 108 = 5064 still does, 4960 + 108 = 5068 does not, nor does
    // 5057 + 9 = 5066. The correlation table is filled up to 4096 entries of 4 bytes, 16384 in
    // all: three payloads of 5049 and one of 1237. The -1 in the actions marks a failed setter and
    // differs from each expected result.
    const std::vector<TslExampleRow_T> rows = {
        {"register 8 := 0x5A", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetBoostLevel(0x5A) == 0 ? l.UpdateFPGA() : -1; }, 0,
         {0x43, 0x53, 0x08, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x5A}, {9}, {{8, 0, 1, {0x5A}}}, {}, 0},
        {"register 1 read", true, nullptr,
         [](CFPGAIFTslSpi& l) { bFpgaStatusByte s = 0x77; return l.GetStatusRegister(&s) == 0 && s == 0 ? 0 : -1; },
         0, {0x43, 0x53, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, {9}, {{1, TslPacket::FLAG_READ, 1, {}}}, {}, 0},
        {"4960 bytes held, 100 more: a new batch", true, nullptr, Frame({4952, 100}, 0x1000), 0, {}, {4960, 108},
         {{0x1000, BLOCK, 4952, {}}, {0x1000, BLOCK, 100, {}}}, {}, 0},
        {"4956 bytes held, 100 more: the same batch, 5064 bytes", true, nullptr, Frame({4948, 100}, 0x1000), 0, {},
         {5064}, {{0x1000, BLOCK, 4948, {}}, {0x1000, BLOCK, 100, {}}}, {}, 0},
        {"5049-byte payload: one 5057-byte packet", true, nullptr, Frame({5049}, 0x1000), 0, {}, {5057},
         {{0x1000, BLOCK, 5049, Bytes(5049, 7)}}, {}, 0},
        {"5050-byte payload: 5049 bytes, then 1 at +5049", true, nullptr, Frame({5050}, 0x1000), 0, {}, {5057, 9},
         {{0x1000, BLOCK, 5049, {}}, {0x1000 + 5049, BLOCK, 1, {Bytes(5050, 7).back()}}}, {}, 0},
        {"10 correlation entries: 4096 sent, register 48 := 7", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetCorrelationFilter(TslCorrelation(10)) == 0 ? l.UpdateFPGA() : -1; }, 0,
         {}, {9, 5057, 5057, 5057, 1245},
         {{48, 0, 1, {7}},
          {0x8000, BLOCK, 5049, {}},
          {0x8000 + 5049, BLOCK, 5049, {}},
          {0x8000 + 10098, BLOCK, 5049, {}},
          {0x8000 + 15147, BLOCK, 1237, std::vector<uint8_t>(1237, 0)}},
         {}, 0},
        {"filter selection 3 -> register 18 := 0", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetFilterSelectionRegister(3) == 0 ? l.UpdateFPGA() : -1; }, 0, {}, {9},
         {{18, 0, 1, {0}}}, {}, 0},
        {"centre 2000 on the large FPGA: phase increment, least significant first", true, "1",
         [](CFPGAIFTslSpi& l) { return l.SetBaseBandFilterCentreFreq(2000) == 0 ? l.UpdateFPGA() : -1; }, 0, {},
         {36}, {{32, 0, 1, {0x5C}}, {33, 0, 1, {0x6C}}, {34, 0, 1, {0x97}}, {35, 0, 1, {0x00}}}, {}, 0},
        {"command 0x02 on a secondary link: queued only", false, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetCommandRegister(0x02); }, 0, {}, {}, {}, {}, 9},
        {"command 0x10 on a secondary link: queued only", false, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetCommandRegister(0x10); }, 0, {}, {}, {}, {}, 9},
        {"command 0x02 on the primary link: queued only", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetCommandRegister(0x02); }, 0, {}, {}, {}, {}, 9},
        {"command 0x10 on the primary link: sent, then the interrupt", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetCommandRegister(0x10); }, 0, {}, {9}, {{0, 0, 1, {0x10}}},
         {TslPacket::REQUEST_WAIT_INTERRUPT}, 0},
        {"command 0x01 on the primary link: sent, no interrupt", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetCommandRegister(0x01); }, 0, {}, {9}, {{0, 0, 1, {0x01}}}, {}, 0},
        {"nothing queued: UpdateFPGA -109", true, nullptr, [](CFPGAIFTslSpi& l) { return l.UpdateFPGA(); }, -109, {},
         {}, {}, {}, 0},
        {"an empty table sends only its length", true, nullptr,
         [](CFPGAIFTslSpi& l) { return l.SetChirpTable({}) == 0 ? l.UpdateFPGA() : -1; }, 0, {}, {18},
         {{512, 0, 1, {0}}, {513, 0, 1, {0}}}, {}, 0},
        {"TVG table of 300 entries: length 300, block packet at 0x3000", true, nullptr,
         [](CFPGAIFTslSpi& l) {
             // 300 entries of 2 bytes are one 600-byte payload. The length goes to two registers,
             // low byte first: 44 + 1 * 256 = 300. In total 9 + 9 + 608 = 626 bytes, sent as one
             // batch.
             return l.SetTVGTable(std::vector<TVGTableEntry_T>(300, {3, 0xFE})) == 0 ? l.UpdateFPGA() : -1;
         },
         0, {}, {626}, {{256, 0, 1, {44}}, {257, 0, 1, {1}}, {0x3000, BLOCK, 600, {}}}, {}, 0},
    };
    for (const TslExampleRow_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // Each row sets or removes the variable before its link is built, so a value from an
        // earlier row cannot change the clock of a later one.
        if (row.m_FpgaSize != nullptr)
        {
            m_Env.Set("ZI345_FPGA_SIZE", row.m_FpgaSize);
        }
        else
        {
            m_Env.Unset("ZI345_FPGA_SIZE");
        }
        std::unique_ptr<CFPGAIFTslSpi> link = Link(row.m_Primary);
        EXPECT_EQ(row.m_Result, row.m_Action(*link));
        EXPECT_EQ(row.m_Writes, WriteSizes());
        // An empty list means that the row does not compare bytes. The write log is checked first
        // because element 0 must exist.
        if (!row.m_FirstWrite.empty())
        {
            ASSERT_FALSE(Of(SPI_WRITE).empty());
            EXPECT_EQ(row.m_FirstWrite, Of(SPI_WRITE)[0].m_Bytes);
        }
        ExpectPackets(row.m_Packets);
        EXPECT_EQ(row.m_Requests, Requests());
        // Tells queued from sent: the rows marked "queued only" expect no write and 9 bytes here,
        // the others 0.
        EXPECT_EQ(row.m_StillQueued, link->Transport().PendingBytes());
        EXPECT_EQ(0u, m_Fpga->RefusedPackets());
        EXPECT_EQ(0u, m_Fpga->RefusedBatches());
        EXPECT_TRUE(m_Factory.Events().empty());
    }
}

TEST_F(TslSpiTest, TablesLandInTheFpgaAsEntriesLittleEndian)
{
    std::unique_ptr<CFPGAIFTslSpi> link = Link();
    // Includes a negative first half and a second half above 0x7FFF, so sign handling and byte
    // order both show: -2 must be stored as FE FF.
    const std::vector<ChirpTableEntry_T> chirp = {{0x0123, 0x4567}, {-2, 0xFFFE}};
    ASSERT_EQ(0, link->SetChirpTable(chirp));
    ASSERT_EQ(0, link->SetCorrelationFilter(TslCorrelation(10)));
    ASSERT_EQ(0, link->UpdateFPGA());
    EXPECT_EQ((std::vector<uint8_t>{0x23, 0x01, 0x67, 0x45, 0xFE, 0xFF, 0xFE, 0xFF}),
              m_Fpga->Space(TslRegister::CHIRP_TABLE, 8));
    EXPECT_EQ((std::vector<uint8_t>{2, 0}), m_Fpga->Space(TslRegister::CHIRP_LENGTH, 2));
    const std::vector<uint8_t> correlation = m_Fpga->Space(TslRegister::CORRELATION_TABLE, 16384);
    ASSERT_EQ(16384u, correlation.size());
    // entry 9: I = -109 (0xFF93), Q = 0x123D
    EXPECT_EQ((std::vector<uint8_t>{0x93, 0xFF, 0x3D, 0x12}),
              std::vector<uint8_t>(correlation.begin() + 36, correlation.begin() + 40));
    EXPECT_EQ(std::vector<uint8_t>(16384 - 40, 0), std::vector<uint8_t>(correlation.begin() + 40, correlation.end()));

    // Tables longer than their register window are refused whole.
    m_Fpga->ClearLog();
    // Each table is one entry above a power of two. All three must fail before queuing anything,
    // since a length register sent without its table would leave the FPGA inconsistent.
    EXPECT_EQ(EINVAL, link->SetChirpTable(std::vector<ChirpTableEntry_T>(4097, {1, 1})));
    EXPECT_EQ(EINVAL, link->SetTVGTable(std::vector<TVGTableEntry_T>(1025, {1, 1})));
    EXPECT_EQ(EINVAL, link->SetCorrelationFilter(TslCorrelation(4097)));
    EXPECT_EQ(0u, link->Transport().PendingBytes());
    EXPECT_TRUE(Logged(EINVAL, "CFPGAIFTslSpi::SetChirpTable",
                       std::string("table of 4097 entries refused (at most 4096) for SPI ") + TSL_DEVICE));
}

TEST_F(TslSpiTest, RegisterWritesReachTheirRegisters)
{
    std::unique_ptr<CFPGAIFTslSpi> link = Link();
    const FpgaChnlFltByte_T filter = 0xEA;
    ASSERT_EQ(0, link->SetADCFrequencyRegister(FPGA_ADC_FREQUENCY_CODE_3));
    // The count is stored divided by 16: 0x12340 / 16 = 0x1234, which gives 0x34 in register 16
    // and 0x12 in register 17.
    ASSERT_EQ(0, link->SetNumberOfSamplesToReceive(0x12340));
    ASSERT_EQ(0, link->SetChannelFilterRegister(&filter));
    ASSERT_EQ(0, link->SetBaseBandFilterSelectionReg(5));
    ASSERT_EQ(0, link->SetBaseBandFilterScalingReg(6));
    ASSERT_EQ(0, link->SetBaseBandFilterSubSampleReg(8));
    ASSERT_EQ(0, link->SetCorralationScaling(9));
    ASSERT_EQ(0, link->SetCorralationDownShift(10));
    ASSERT_EQ(0, link->SetSubSampleRate(static_cast<unsigned char>(3)));
    ASSERT_EQ(0, link->SetSubSampleMode(FPGA_SUBSAMPLE_MODE_DEFAULT));
    // Unlike the sample count, this 16-bit value goes out as one packet of two bytes, low byte
    // first.
    ASSERT_EQ(0, link->SetSubSampleThreshold(0xBEEF));
    ASSERT_EQ(0, link->UpdateFPGA());
    ExpectPackets({{4, 0, 1, {3}},
                   {16, 0, 1, {0x34}},
                   {17, 0, 1, {0x12}},
                   {18, 0, 1, {0xEA}},
                   {36, 0, 1, {5}},
                   {37, 0, 1, {6}},
                   {38, 0, 1, {8}},
                   {50, 0, 1, {9}},
                   {51, 0, 1, {10}},
                   {52, 0, 1, {3}},
                   {53, 0, 1, {2}},
                   {56, 0, 2, {0xEF, 0xBE}}});
    // The eleven setters made twelve packets and none of them sent anything by itself; one
    // UpdateFPGA delivers them in a single batch.
    EXPECT_EQ(1u, WriteSizes().size());

    // Sent at once, each with whatever waited.
    m_Fpga->ClearLog();
    // SetBoostLevel only queues, so its 9 bytes leave together with those of SetSyncRegister and
    // make the first write 18. The other two setters find an empty queue and send 9 each.
    ASSERT_EQ(0, link->SetBoostLevel(4));
    ASSERT_EQ(0, link->SetSyncRegister(0x81));
    ASSERT_EQ(0, link->SetTransducerData(0x42));
    ASSERT_EQ(0, link->SetOutputDataToLog());
    EXPECT_EQ((std::vector<size_t>{18, 9, 9}), WriteSizes());
    ExpectPackets({{8, 0, 1, {4}}, {96, 0, 1, {0x81}}, {67, 0, 1, {0x42}}, {24, 0, 1, {1}}});
}

TEST_F(TslSpiTest, ReadsAnswerFromTheFpga)
{
    std::unique_ptr<CFPGAIFTslSpi> link = Link();
    m_Fpga->SetSpeedCount(0x0312);
    // The fields start with different values, so one that the read should leave alone but
    // overwrites is noticed.
    FPGASpeedReading_T speed{-1, 7, 8, 9};
    ASSERT_EQ(0, link->GetSpeedReading(&speed));
    // The count is the 16-bit value of the two registers; the rest untouched.
    EXPECT_EQ(0x0312, speed.m_Count);
    EXPECT_EQ(7u, speed.m_Period);
    EXPECT_EQ(8, speed.m_PulsesPerNM);
    EXPECT_EQ(9u, speed.m_SpeedSetting);

    SWVersion_T version{0, 9};
    // Only the major number comes from the FPGA. The minor one starts as 9 and must be set to 0.
    ASSERT_EQ(0, link->GetVersion(&version));
    EXPECT_EQ(TRSceneSettings_T().m_VersionMajor, version.m_Major);
    EXPECT_EQ(0, version.m_Minor);

    // Any register, through the production test's raw access.
    uint8_t raw[3] = {0xAA, 0xBB, 0xCC};
    Buffer_Bytes_T data(raw, sizeof(raw));
    // Writes three bytes and reads them back at the same address, so a transfer longer than one
    // register is tested both ways.
    ASSERT_EQ(0, link->TestFPGAAccess(&data, 0x200, false, true));
    uint8_t back[3] = {0, 0, 0};
    Buffer_Bytes_T reply(back, sizeof(back));
    ASSERT_EQ(0, link->TestFPGAAccess(&reply, 0x200, true, true));
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB, 0xCC}), std::vector<uint8_t>(back, back + 3));
    Buffer_Bytes_T empty(back, 0);
    // An empty buffer is refused with -109 for reading and writing alike; the packet counter below
    // confirms that the device was not sent a malformed packet.
    EXPECT_EQ(-109, link->TestFPGAAccess(&empty, 0x200, true, false));
    EXPECT_EQ(-109, link->TestFPGAAccess(&empty, 0x200, false, false));
    EXPECT_EQ(0u, m_Fpga->RefusedPackets());
}

// A read cannot overtake queued writes: the request is appended to the queue and the whole queue
// goes out before the answer is awaited. Otherwise a register could be read before the values
// meant to affect it had arrived.
TEST_F(TslSpiTest, AReadSendsEverythingQueuedBeforeIt)
{
    std::unique_ptr<CFPGAIFTslSpi> link = Link();
    ASSERT_EQ(0, link->SetCorrelationFilter(TslCorrelation(3)));
    bFpgaStatusByte status = 0x55;
    ASSERT_EQ(0, link->GetStatusRegister(&status));
    EXPECT_EQ(0, status);
    // The table's full buffers first, the request last in the batch it ended up in.
    EXPECT_EQ((std::vector<size_t>{9, 5057, 5057, 5057, 1254}), WriteSizes());
    const std::vector<SpiTransaction_T> log = m_Fpga->Transactions();
    // Five writes, one poll and one read are needed before the fixed positions below may be used.
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(SPI_WRITE, log[4].m_Kind);
    EXPECT_EQ(SPI_POLL, log[5].m_Kind);
    EXPECT_EQ(SPI_READ, log[6].m_Kind);
    // The answer to a one-byte read is two bytes, the value and its checksum.
    EXPECT_EQ(2u, log[6].m_Size);
    EXPECT_EQ(0u, link->Transport().PendingBytes());
}

TEST_F(TslSpiTest, PingDataFollowsTheProgrammedSampling)
{
    TRSceneSettings_T scene;
    scene.m_DepthCm = 500;
    // The scene is fixed when the device is created, so a bottom at 500 cm needs a new device,
    // registered again before the link opens it.
    m_Fpga = std::make_shared<CTslSpiDevice>(scene);
    m_Factory.UseSpiDevice(0, m_Fpga);
    std::unique_ptr<CFPGAIFTslSpi> link = Link();
    for (unsigned rate : {0u, 1u})
    {
        SCOPED_TRACE(rate);
        ASSERT_EQ(0, link->SetBaseBandFilterSubSampleReg(8));
        ASSERT_EQ(0, link->SetSubSampleRate(static_cast<unsigned char>(rate)));
        ASSERT_EQ(0, link->UpdateFPGA());
        // Comes after the sampling registers have been sent, so that the log holds only what the
        // ping does.
        m_Fpga->ClearLog();
        ASSERT_EQ(0, link->PingNow(0x03));
        std::vector<uint8_t> bytes(2 * 2048, 0xEE);
        Buffer_Bytes_T data(bytes.data(), bytes.size());
        // GetPing returns a byte count and not a status: 2048 samples of 16 bits are 4096. The two
        // driver requests must enclose the transfer in this order.
        ASSERT_EQ(4096, link->GetPing(&data));
        EXPECT_EQ((std::vector<unsigned long>{TslPacket::REQUEST_BEGIN_TRANSFER, TslPacket::REQUEST_END_TRANSFER}),
                  Requests());

        const std::vector<uint16_t> expected = m_Fpga->PingSamples(2048, m_Fpga->PingCount());
        ASSERT_EQ(2048u, expected.size());
        // The loudest sample past the ring-down is the bottom's.
        size_t loudest = 100;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(expected[i], bytes[2 * i] | (bytes[2 * i + 1] << 8)) << "sample " << i;
            loudest = i > 100 && expected[i] > expected[loudest] ? i : loudest;
        }
        // 1500 m/s x 0.5 x 8 x (rate + 1) / 1082000 Hz per sample, behind
        // the baseband filter's delay: 251 / 16 input samples over the rate.
        const double metres = 1500.0 * 0.5 * 8 * (rate + 1) / 1082000.0;
        EXPECT_EQ(15 / (rate + 1), m_Fpga->FilterDelaySamples());
        EXPECT_NEAR(5.0 / metres + 15 / (rate + 1), static_cast<double>(loudest), 4.0);
        EXPECT_TRUE(m_Factory.Events().empty());
        EXPECT_EQ(0u, m_Fpga->FifoClears());
    }
}

// One device fault, the operation that meets it, and what must come of it: result, log line and
// number of FIFO clears.
struct TslFaultRow_T
{
    const char* m_Name;
    std::function<void(SpiFaultSettings_T&)> m_Fault;
    // The operation's result, or the byte count of GetPing.
    std::function<KoraEventCode_T(CFPGAIFTslSpi&)> m_Operation;
    KoraEventCode_T m_Result;
    int m_LogCode;              // 0 and no function: nothing logged at level 3
    const char* m_LogFunction;
    std::string m_LogText;
    unsigned long m_FifoClears;
};

// A read whose bytes must stay as they were when it fails.
std::function<KoraEventCode_T(CFPGAIFTslSpi&)> StatusRead(bool Kept)
{
    // Kept says whether the preset 0x5A must survive. If the byte did not behave as stated, -1000
    // is returned, which no row expects, so the table's result check also covers the caller's
    // data.
    return [Kept](CFPGAIFTslSpi& l) {
        bFpgaStatusByte status = 0x5A;
        const KoraEventCode_T result = l.GetStatusRegister(&status);
        return (status == 0x5A) == Kept ? result : -1000;
    };
}

KoraEventCode_T PingOf(CFPGAIFTslSpi& Link, size_t Bytes)
{
    // The result of PingNow is dropped on purpose of the table: with writes failing it cannot
    // succeed either, and the rows judge GetPing alone, which returns 0 for a failed transfer and
    // the byte count otherwise.
    Link.PingNow(0x01);
    std::vector<uint8_t> data(Bytes, 0);
    Buffer_Bytes_T view(data.data(), data.size());
    return Link.GetPing(&view);
}

TEST_F(TslSpiTest, EveryFaultGivesItsResult)
{
    const std::string path = TSL_DEVICE;
    // A failed or short data transfer gives 0 bytes, but a bad or unanswered FIFO status still
    // returns all 512, because the samples had already arrived; it only logs and clears the FIFO
    // once. An unanswered read gives -178 without a log line, while a wrong checksum or a short
    // reply gives the same code with one. GetVersion is the exception to leaving data alone: its
    // major number becomes 255.
    const std::vector<TslFaultRow_T> rows = {
        {"none: a status read", [](SpiFaultSettings_T&) {}, StatusRead(false), 0, 0, nullptr, "", 0},
        {"write error: UpdateFPGA",
         [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; },
         [](CFPGAIFTslSpi& l) { l.SetBoostLevel(1); return l.UpdateFPGA(); }, -109, EIO,
         "CFPGAIFTslSpi::SendData", SEND_FAILED, 0},
        {"write error in the second of two batches: UpdateFPGA fails",
         [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 1; },
         [](CFPGAIFTslSpi& l) { l.SetCorrelationFilter(TslCorrelation(1)); return l.UpdateFPGA(); }, -109, EIO,
         "CFPGAIFTslSpi::SendData", SEND_FAILED, 0},
        {"write error: a read", [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; }, StatusRead(true), -109, EIO,
         "CFPGAIFTslSpi::SendData", SEND_FAILED, 0},
        {"write error: a ping transfer", [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; },
         [](CFPGAIFTslSpi& l) { return PingOf(l, 512); }, 0, EIO, "CFPGAIFTslSpi::SendData", SEND_FAILED, 0},
        {"no reply: a read keeps the caller's byte", [](SpiFaultSettings_T& f) { f.m_NoReply = true; },
         StatusRead(true), -178, 0, nullptr, "", 0},
        {"no reply: the version reads 255",
         [](SpiFaultSettings_T& f) { f.m_NoReply = true; },
         [](CFPGAIFTslSpi& l) {
             SWVersion_T v{1, 2};
             const KoraEventCode_T r = l.GetVersion(&v);
             return v.m_Major == 255 && v.m_Minor == 0 ? r : -1000;
         },
         -178, 0, nullptr, "", 0},
        {"no reply: the speed is kept",
         [](SpiFaultSettings_T& f) { f.m_NoReply = true; },
         [](CFPGAIFTslSpi& l) {
             FPGASpeedReading_T s{77, 0, 0, 0};
             const KoraEventCode_T r = l.GetSpeedReading(&s);
             return s.m_Count == 77 ? r : -1000;
         },
         -178, 0, nullptr, "", 0},
        {"bad sum", [](SpiFaultSettings_T& f) { f.m_BadSum = true; }, StatusRead(true), -178, -178,
         "CFPGAIFTslSpi::ReceiveData", "chksum ERROR : calculated 0 received 1", 0},
        {"short reply", [](SpiFaultSettings_T& f) { f.m_ShortReply = true; }, StatusRead(true), -178, -178,
         "CFPGAIFTslSpi::ReceiveData", "short reply from SPI " + path + ": 1 of 2 bytes", 0},
        {"short transfer", [](SpiFaultSettings_T& f) { f.m_ShortTransfer = true; },
         [](CFPGAIFTslSpi& l) { return PingOf(l, 512); }, 0, EIO, "CFPGAIFTslSpi::SendData",
         "short write to SPI " + path + ": 256 of 512 bytes", 1},
        {"failed begin request", [](SpiFaultSettings_T& f) { f.m_FailingRequest = TslPacket::REQUEST_BEGIN_TRANSFER; },
         [](CFPGAIFTslSpi& l) { return PingOf(l, 512); }, 0, EIO, "CFPGAIFTslSpi::GetPing",
         "failed to begin the ping data transfer on SPI " + path, 0},
        {"failed end request", [](SpiFaultSettings_T& f) { f.m_FailingRequest = TslPacket::REQUEST_END_TRANSFER; },
         [](CFPGAIFTslSpi& l) { return PingOf(l, 512); }, 0, EIO, "CFPGAIFTslSpi::GetPing",
         "failed to end the ping data transfer on SPI " + path, 0},
        {"missing interrupt", [](SpiFaultSettings_T& f) { f.m_NoInterrupt = true; },
         [](CFPGAIFTslSpi& l) { return l.SetCommandRegister(XidProtocol::XID_COMMAND_RESET); }, -144, -144,
         "CFPGAIFTslSpi::SetCommandRegister", "FPGA Transducer ID Interrupt never occurred", 0},
        {"FIFO status not 4: logged and cleared, the data kept", [](SpiFaultSettings_T& f) { f.m_FifoNotClean = true; },
         [](CFPGAIFTslSpi& l) { return PingOf(l, 512); }, 512, 0, "CFPGAIFTslSpi::ValidateDataCollection",
         "FIFO ERROR:: clearing fifo because fifoStatus 0xc", 1},
        {"FIFO status unanswered: an unclean FIFO", [](SpiFaultSettings_T& f) { f.m_NoReply = true; },
         [](CFPGAIFTslSpi& l) { return PingOf(l, 512); }, 512, 0, "CFPGAIFTslSpi::ValidateDataCollection",
         "FIFO ERROR:: clearing fifo because fifoStatus could not be read", 1},
    };
    for (const TslFaultRow_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // A new device for each row, so faults, log and the FIFO clear count do not carry over
        // from the row before.
        m_Fpga = std::make_shared<CTslSpiDevice>(TRSceneSettings_T());
        m_Factory.UseSpiDevice(0, m_Fpga);
        std::unique_ptr<CFPGAIFTslSpi> link = Link();
        SpiFaultSettings_T faults;
        row.m_Fault(faults);
        // Set after the link was built, so that opening and configuring succeed and the fault
        // first meets the operation under test.
        m_Fpga->SetFaults(faults);
        EXPECT_EQ(row.m_Result, row.m_Operation(*link));
        // The null check is needed before Logged, since making a std::string from a null pointer
        // is undefined. A null function demands an event log that is completely empty.
        if (row.m_LogFunction != nullptr)
        {
            EXPECT_TRUE(Logged(row.m_LogCode, row.m_LogFunction, row.m_LogText));
        }
        else
        {
            EXPECT_TRUE(m_Factory.Events().empty());
        }
        EXPECT_EQ(row.m_FifoClears, m_Fpga->FifoClears());
        // Also holds after failed writes: a batch that could not be sent is dropped and not kept
        // for a second attempt with the next update.
        EXPECT_EQ(0u, link->Transport().PendingBytes());
    }
}

TEST_F(TslSpiTest, ConstructionOpensAndConfiguresTheDevice)
{
    // Registers the device under a second path through a node the test keeps, which records open
    // flags, driver requests and closes.
    auto node = vxtest::SpiDeviceNode(m_Fpga);
    m_Factory.AddDevice("/dev/watched", node);
    {
        CFPGAIFTslSpi link(true, "/dev/watched", &m_Factory);
        EXPECT_EQ(0, link.GetErrorCode());
        EXPECT_EQ(O_RDWR | O_CLOEXEC | OSS_DEVICE_ONLY, node->LastOpenFlags());
        EXPECT_EQ(std::vector<unsigned long>{TslPacket::REQUEST_CONFIGURE}, node->Requests());
        EXPECT_EQ(69248000u, link.GetFpgaClock());
        EXPECT_EQ(0, link.IsSpiBusy());
    }
    // Checked after the inner scope has ended, because the link closes its device in its
    // destructor.
    EXPECT_EQ(1, node->Closes());

    SpiFaultSettings_T faults;
    faults.m_FailingRequest = TslPacket::REQUEST_CONFIGURE;
    m_Fpga->SetFaults(faults);
    CFPGAIFTslSpi unconfigured(true, TSL_DEVICE, &m_Factory);
    EXPECT_EQ(EIO, unconfigured.GetErrorCode());
    EXPECT_TRUE(
        Logged(EIO, "CFPGAIFTslSpi::CFPGAIFTslSpi", std::string("Constructor failed to configure SPI ") + TSL_DEVICE));

    // A device that is not there: the open's error, and writes fail.
    CFPGAIFTslSpi missing(true, "/nonexistent/tsl_spi", &m_Factory);
    EXPECT_EQ(ENOENT, missing.GetErrorCode());
    // -109 here is the answer to an empty queue as much as to a missing device. SetBoostLevel then
    // succeeds because it only queues, and the second update fails with something to send.
    EXPECT_EQ(-109, missing.UpdateFPGA());
    EXPECT_EQ(0, missing.SetBoostLevel(1));
    EXPECT_EQ(-109, missing.UpdateFPGA());

    CFPGAIFTslSpi noFactory(true, TSL_DEVICE, nullptr);
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.GetErrorCode());

    for (const char* size : {"1", " 1 ", "2", "1x", "", "01"})
    {
        m_Env.Set("ZI345_FPGA_SIZE", size);
        CFPGAIFTslSpi link(true, TSL_DEVICE, &m_Factory);
        // The value is read as a number: surrounding blanks and a leading zero are accepted, but
        // "1x", an empty value and 2 select the smaller clock. The configure fault set above is
        // not taken back, so the clock is checked regardless of that error.
        const bool large = std::string(size) == "1" || std::string(size) == " 1 " || std::string(size) == "01";
        EXPECT_EQ(large ? 86560000u : 69248000u, link.GetFpgaClock()) << "'" << size << "'";
    }
}

// The receive thread of a VX370 ping task: it fires the ping, moves the
// data and frees the link while the task thread waits on the busy flag,
// then reads the samples. Run under ThreadSanitizer in the tsan suite.
TEST_F(TslSpiTest, BusyFlagHandsThePingDataToTheWaitingThread)
{
    std::unique_ptr<CFPGAIFTslSpi> link = Link();
    const size_t samples = 4096;
    std::vector<uint8_t> bytes(2 * samples, 0);
    for (int ping = 1; ping <= 3; ++ping)
    {
        SCOPED_TRACE(ping);
        // Must be set before the thread starts. If the worker set it, the loop below could find
        // the link still free and read the buffer before the ping had run.
        ASSERT_EQ(0, link->SetBusy());
        KoraEventCode_T received = -1;
        // The worker writes the buffer and the result by reference and calls SetFree last. Any
        // write after SetFree would race with the main thread, which starts reading as soon as the
        // flag drops.
        std::thread worker([&link, &bytes, &received]() {
            Buffer_Bytes_T data(bytes.data(), bytes.size());
            link->PingNow(0x01);
            received = link->GetPing(&data);
            link->SetFree();
        });
        while (link->IsSpiBusy() != 0)
        {
            std::this_thread::yield();
        }
        // Read before the join: the flag alone must order the worker's writes.
        EXPECT_EQ(static_cast<KoraEventCode_T>(bytes.size()), received);
        // The device numbers its pings from 1, as the loop does, so each round is compared with
        // its own samples and data left in the shared buffer from the round before would not
        // match.
        const std::vector<uint16_t> expected = m_Fpga->PingSamples(samples, static_cast<uint32_t>(ping));
        size_t mismatches = 0;
        for (size_t i = 0; i < samples; ++i)
        {
            mismatches += expected[i] != (bytes[2 * i] | (bytes[2 * i + 1] << 8)) ? 1 : 0;
        }
        EXPECT_EQ(0u, mismatches);
        worker.join();
    }
}

}
