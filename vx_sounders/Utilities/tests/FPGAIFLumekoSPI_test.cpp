// The Lumeko packet SPI link over the simulated Lumeko FPGA behind its
// driver's device file: each operation's packets in the device's log, the
// per-channel register blocks and tables, the ping read into floats and
// what it refuses, the ADC values, and every fault of the shared transport
// under the link's own function names.

#include "FPGAIFLumekoSPI.h"

#include "EventCodes.h"
#include "LumekoSpiDevice.h"
#include "SimulatedDeviceFactory.h"
#include "SpiDeviceLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// SetUp puts this string into FPGA_CHANNEL_0_COMMS and Link() passes the same one to the
// constructor. The two must stay equal for the link to reach the simulated device that the factory
// serves.
const char* const DEVICE = "/dev/lumeko_fpga_spi";
// A std::string, so that the expected log texts can be built as "literal" + PATH. Adding DEVICE to
// a literal would add two pointers and not compile.
const std::string PATH = DEVICE;
const uint8_t BLOCK = TslPacket::FLAG_BLOCK;
const uint8_t READ = TslPacket::FLAG_READ;
// No received sample can equal this value: samples are single bytes turned into floats, so they
// lie between 0 and 255.
const float UNTOUCHED = -1.0f;

// Filled as address, flags, length and data. The length stands on its own because some rows give
// it with an empty data list, as for the 5049-byte table packets and the reads.
typedef vxtest::ExpectedPacket_T Packet_T;

// Makes every entry different, so that a lost, repeated or swapped one shows. Entry 0 is I -100
// and Q 0x1234, entry 1 is I -101 and Q 0x1235. Even the 4097 entries of the refused table stay
// inside int16_t.
std::vector<CorrelationFilterCoefficientSet_T> Correlation(size_t Count)
{
    std::vector<CorrelationFilterCoefficientSet_T> table;
    for (size_t i = 0; i < Count; ++i)
    {
        table.push_back({static_cast<int16_t>(-100 - static_cast<int>(i)), static_cast<int16_t>(0x1234 + i)});
    }
    return table;
}

// The table's bytes: I then Q per entry, little-endian, then Zeros zero bytes.
std::vector<uint8_t> CorrelationBytes(size_t Count, size_t Zeros)
{
    std::vector<uint8_t> bytes;
    for (const CorrelationFilterCoefficientSet_T& e : Correlation(Count))
    {
        for (int16_t v : {e.m_I, e.m_Q})
        {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    // These stand for the padding the link is expected to add. For 600 entries sent as 1024, that
    // is 424 entries of 4 bytes, or 1696 zeros.
    bytes.insert(bytes.end(), Zeros, 0);
    return bytes;
}

// The googletest framework builds a new fixture for every test, so the device, the factory and the
// environment setting start fresh. Inside one test the rows of a table share them unless NewFpga()
// is called.
class LumekoSpiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.Set("FPGA_CHANNEL_0_COMMS", DEVICE);
        // The member initialiser of m_Fpga has already run when SetUp starts, so there is a device
        // to register here.
        m_Factory.UseSpiDevice(0, m_Fpga);
    }

    // A link whose construction (open and configure) is not in the log.
    std::unique_ptr<CFPGAIFLumekoSPI> Link()
    {
        // The order matters: the constructor configures the device and so adds to its log.
        // Clearing afterwards lets the tests compare whole logs and event lists with just the
        // operation they ran.
        std::unique_ptr<CFPGAIFLumekoSPI> link(new CFPGAIFLumekoSPI(DEVICE, &m_Factory));
        m_Fpga->ClearLog();
        m_Factory.ClearEvents();
        return link;
    }
    // Call this before Link(), as the tests do. The helpers below look at whatever m_Fpga points
    // to now, so a link opened earlier would be talking to one device while the checks read the
    // log of another.
    void NewFpga(const TRSceneSettings_T& Scene = TRSceneSettings_T())
    {
        m_Fpga = std::make_shared<CLumekoSpiDevice>(Scene);
        m_Factory.UseSpiDevice(0, m_Fpga);
    }

    std::vector<SpiTransaction_T> Of(SpiTransactionKind_T Kind) const { return vxtest::TransactionsOf(*m_Fpga, Kind); }
    std::vector<size_t> WriteSizes() const { return vxtest::WriteSizes(*m_Fpga); }
    std::vector<unsigned long> Requests() const { return vxtest::RequestCodes(*m_Fpga); }
    void ExpectPackets(const std::vector<Packet_T>& Expected) const { vxtest::ExpectPackets(*m_Fpga, Expected); }
    // The first argument, 3, is the event level. It is fixed here, so an event with the right text
    // at another level does not count.
    bool Logged(int Code, const std::string& Function, const std::string& Text) const
    {
        return m_Factory.HasEvent(3, Code, Function, Text);
    }

    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    // Shared with the factory, so a test can set faults and read the log on the very device the
    // link has open.
    std::shared_ptr<CLumekoSpiDevice> m_Fpga = std::make_shared<CLumekoSpiDevice>(TRSceneSettings_T());
};

// One operation on a new link and the traffic it must cause. Write sizes and packets are checked
// apart because one write can carry several packets. A packet takes 8 bytes besides its data, so
// two one-byte packets in one write make 2 * (8 + 1) = 18.
struct ExampleRow_T
{
    const char* m_Name;
    std::function<KoraEventCode_T(CFPGAIFLumekoSPI&)> m_Action;
    KoraEventCode_T m_Result;
    std::vector<size_t> m_Writes;  // batch sizes in order
    std::vector<Packet_T> m_Packets;
    size_t m_StillQueued;          // bytes left in the link afterwards
};

// Action, then UpdateFPGA when the action succeeded.
std::function<KoraEventCode_T(CFPGAIFLumekoSPI&)> Sent(std::function<KoraEventCode_T(CFPGAIFLumekoSPI&)> Action)
{
    // Action is captured by copy because the returned function outlives the parameter. When the
    // action fails its own code is passed on and UpdateFPGA is not called, since its -109 for an
    // empty queue would hide the first error.
    return [Action](CFPGAIFLumekoSPI& l) {
        const KoraEventCode_T result = Action(l);
        return result == SUCCESS ? l.UpdateFPGA() : result;
    };
}

TEST_F(LumekoSpiTest, ExamplesInTheTransactionLog)
{
    // The sample count 2048 is expected as the bytes 0x80 and 0x00, not as 2048 itself, which
    // would be 0x00 and 0x08. The full table of 4096 entries is 16384 bytes: three packets of 5049
    // and one of 1237, each in its own write. Among the commands, 0x03 and 0x07 have bit 0 set and
    // go out at once. For 0x06 PingNow sends and queues nothing, while SetCommandRegister leaves
    // its 8 + 1 = 9 bytes waiting.
    const std::vector<ExampleRow_T> rows = {
        {"2048 samples on channel 1", Sent([](CFPGAIFLumekoSPI& l) { return l.SetNumberOfSamplesToReceive(2048, 1); }),
         0, {18}, {{0x8010, 0, 1, {0x80}}, {0x8011, 0, 1, {0x00}}}, 0},
        {"2048 samples on channel 0", Sent([](CFPGAIFLumekoSPI& l) { return l.SetNumberOfSamplesToReceive(2048, 0); }),
         0, {18}, {{0x4010, 0, 1, {0x80}}, {0x4011, 0, 1, {0x00}}}, 0},
        {"2048 samples on channel 2: channel 0's block",
         Sent([](CFPGAIFLumekoSPI& l) { return l.SetNumberOfSamplesToReceive(2048, 2); }), 0, {18},
         {{0x4010, 0, 1, {0x80}}, {0x4011, 0, 1, {0x00}}}, 0},
        {"600 correlation entries on channel 1: 1024 sent in one packet",
         Sent([](CFPGAIFLumekoSPI& l) { return l.SetCorrelationFilter(Correlation(600), 1); }), 0, {4104},
         {{0xA000, BLOCK, 4096, CorrelationBytes(600, 424 * 4)}}, 0},
        {"512 correlation entries on channel 0: sent unpadded",
         Sent([](CFPGAIFLumekoSPI& l) { return l.SetCorrelationFilter(Correlation(512), 0); }), 0, {2056},
         {{0x6000, BLOCK, 2048, CorrelationBytes(512, 0)}}, 0},
        {"an empty correlation table sends nothing",
         [](CFPGAIFLumekoSPI& l) { return l.SetCorrelationFilter({}, 1); }, 0, {}, {}, 0},
        {"4097 correlation entries: refused whole",
         [](CFPGAIFLumekoSPI& l) { return l.SetCorrelationFilter(Correlation(4097), 1); }, EINVAL, {}, {}, 0},
        {"4096 correlation entries on channel 1: up to the top of the space",
         Sent([](CFPGAIFLumekoSPI& l) { return l.SetCorrelationFilter(Correlation(4096), 1); }), 0,
         {5057, 5057, 5057, 1245},
         {{0xA000, BLOCK, 5049, {}},
          {0xA000 + 5049, BLOCK, 5049, {}},
          {0xA000 + 10098, BLOCK, 5049, {}},
          {0xA000 + 15147, BLOCK, 1237, {}}},
         0},
        {"PingNow(0x06) sends nothing", [](CFPGAIFLumekoSPI& l) { return l.PingNow(bLumekoCommandByte(0x06)); }, 0, {},
         {}, 0},
        {"PingNow(0x07) is sent at once", [](CFPGAIFLumekoSPI& l) { return l.PingNow(bLumekoCommandByte(0x07)); }, 0,
         {9}, {{0, 0, 1, {0x07}}}, 0},
        {"command 0x06 is only queued",
         [](CFPGAIFLumekoSPI& l) { return l.SetCommandRegister(bLumekoCommandByte(0x06)); }, 0, {}, {}, 9},
        {"command 0x03 goes out with what waited",
         [](CFPGAIFLumekoSPI& l) {
             // The boost level is only queued. The command that follows flushes the queue, so both
             // packets leave in one write of 18 bytes with the boost level first, and it is in
             // place before the command acts.
             l.SetBoostLevel(9);
             return l.SetCommandRegister(bLumekoCommandByte(0x03));
         },
         0, {18}, {{8, 0, 1, {9}}, {0, 0, 1, {0x03}}}, 0},
        {"Wi-Fi LEDs: two bytes, block, sent at once",
         [](CFPGAIFLumekoSPI& l) { return l.SetWifiLEDRegister(0x0201); }, 0, {10}, {{113, BLOCK, 2, {0x01, 0x02}}},
         0},
        {"sync register: sent at once", [](CFPGAIFLumekoSPI& l) { return l.SetSyncRegister(0x81); }, 0, {9},
         {{96, 0, 1, {0x81}}}, 0},
        {"nothing queued: UpdateFPGA -109", [](CFPGAIFLumekoSPI& l) { return l.UpdateFPGA(); }, -109, {}, {}, 0},
    };
    // A new link per row is needed because the queue belongs to the link: the row that leaves 9
    // bytes waiting would otherwise add them to the next row's first write.
    for (const ExampleRow_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
        EXPECT_EQ(row.m_Result, row.m_Action(*link));
        EXPECT_EQ(row.m_Writes, WriteSizes());
        ExpectPackets(row.m_Packets);
        // None of the rows may issue a device request. The constructor's configure request is no
        // longer in the log, as Link() has cleared it.
        EXPECT_TRUE(Requests().empty());
        EXPECT_EQ(row.m_StillQueued, link->Transport().PendingBytes());
        EXPECT_EQ(0u, m_Fpga->RefusedPackets());
        EXPECT_EQ(0u, m_Fpga->RefusedBatches());
        // Works in both directions: a refused table must leave an event, and the other rows must
        // leave none. That includes UpdateFPGA on an empty queue, which answers -109 without
        // logging.
        EXPECT_EQ(row.m_Result == EINVAL, !m_Factory.Events().empty());
    }
    // The loop checked only that a refusal leaves some event. Here its function name and text are
    // checked too, this time on channel 0.
    std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
    link->SetCorrelationFilter(Correlation(4097), 0);
    EXPECT_TRUE(Logged(EINVAL, "CFPGAIFLumekoSPI::SetCorrelationFilter",
                       "table of 4097 entries (at most 4096) refused for SPI " + PATH));
}

TEST_F(LumekoSpiTest, GetPingMovesOneBytePerSampleIntoFloats)
{
    TRSceneSettings_T scene;
    // The depth puts the bottom echo at about sample 771, well inside the 1000 samples read below.
    scene.m_DepthCm = 700;
    NewFpga(scene);
    std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
    for (unsigned char channel : {1, 0})
    {
        SCOPED_TRACE(int(channel));
        ASSERT_EQ(0, link->SetSubSampleRate(1, channel));
        // The rate has to reach the device before the ping command, because the position of the
        // echo checked below depends on it.
        ASSERT_EQ(0, link->UpdateFPGA());
        // Channel 1 is pinged with 0x05 and channel 0 with 0x03. Both have bit 0 set, so PingNow
        // sends them. The log is cleared afterwards to leave just the traffic of GetPing.
        ASSERT_EQ(0, link->PingNow(bLumekoCommandByte(channel == 1 ? 0x05 : 0x03)));
        m_Fpga->ClearLog();

        std::vector<float> samples(1024, UNTOUCHED);
        Buffer_Bytes_T view(reinterpret_cast<uint8_t*>(samples.data()), samples.size() * sizeof(float));
        // The view is made with its capacity in bytes, 1024 * 4 = 4096, and its size is then set
        // to the number of samples wanted. GetPing takes size() as a sample count, not as bytes.
        view.size(1000);
        ASSERT_EQ(SUCCESS, link->GetPing(channel, &view, 2));

        // The begin and end requests must enclose the transfer in this order, once each.
        EXPECT_EQ((std::vector<unsigned long>{TslPacket::REQUEST_BEGIN_TRANSFER, TslPacket::REQUEST_END_TRANSFER}),
                  Requests());
        ASSERT_EQ(1u, Of(SPI_TRANSFER).size());
        // One byte per sample crosses the link: 1000 bytes for 1000 samples, though they fill 4000
        // bytes of floats at the caller.
        EXPECT_EQ("transfer 1000 of 1000", Of(SPI_TRANSFER)[0].Text());
        // This is the third argument of GetPing, which has to arrive at the device with the
        // transfer.
        EXPECT_EQ(2u, m_Fpga->LastTransferValue());
        // Then the status and the channel's FIFO status, read and dropped.
        const TslFPGAAddress_T base = channel == 1 ? 0x8000 : 0x4000;
        // The cast is required: base + 0x52 is an int, and narrowing it inside braces does not
        // compile. The addresses are 0x8052 for channel 1 and 0x4052 for channel 0.
        ExpectPackets({{1, READ, 1, {}}, {static_cast<TslFPGAAddress_T>(base + 0x52), READ, 1, {}}});

        // PingCount() names the ping just sent, so the samples are compared with that ping and not
        // with the one of the previous pass.
        const std::vector<uint8_t> expected = m_Fpga->PingSamples(channel, 1000, m_Fpga->PingCount());
        float loudest = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < 1000; ++i)
        {
            ASSERT_EQ(static_cast<float>(expected[i]), samples[i]) << "sample " << i;
            ASSERT_TRUE(samples[i] >= 0.0f && samples[i] <= 255.0f) << "sample " << i;
            // Samples 0 to 100 are left out of the search, so a strong start of the record cannot
            // be taken for the echo. With equal peaks the first one is kept.
            if (i > 100 && samples[i] > loudest)
            {
                loudest = samples[i];
                at = i;
            }
        }
        // 7 m at 2 x 0.004542 m per sample.
        EXPECT_NEAR(7.0 / (2 * CLumekoSpiDevice::METRES_PER_SUB_SAMPLE_STEP), static_cast<double>(at), 4.0);
        // Beyond the count the caller's floats are not touched.
        for (size_t i = 1000; i < samples.size(); ++i)
        {
            ASSERT_EQ(UNTOUCHED, samples[i]) << "sample " << i;
        }
        // The size is still the sample count after the call. It has not been turned into a byte
        // count.
        EXPECT_EQ(1000u, view.size());
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

// A ping is accepted when the count is at most 2048 and the capacity holds count * 4 bytes. The
// transfer flag is kept apart from the result because a ping can fail after its data has moved, as
// when the end request fails.
struct PingFaultRow_T
{
    const char* m_Name;
    size_t m_Count;       // the view's size
    size_t m_Capacity;    // the view's capacity in bytes
    std::function<void(SpiFaultSettings_T&)> m_Fault;
    KoraEventCode_T m_Result;
    const char* m_LogFunction;  // null: nothing at level 3
    std::string m_LogText;
    bool m_Transferred;   // a transfer write reached the FPGA
};

TEST_F(LumekoSpiTest, GetPingRefusesWhatItCannotHoldAndKeepsTheSamplesOnFailure)
{
    const auto none = [](SpiFaultSettings_T&) {};
    // In the first row 16384 bytes would easily hold 2049 floats (8196 bytes), so it is the count
    // limit that refuses it. In the next two the count is fine, but 1000 floats need 4000 bytes.
    // The last row meets both limits exactly, with 2048 samples in 8192 bytes.
    const std::vector<PingFaultRow_T> rows = {
        {"2049 samples", 2049, 4 * 4096, none, EINVAL, "CFPGAIFLumekoSPI::GetPing",
         "ping of 2049 samples into 16384 bytes (at most 2048 samples) refused for SPI " + PATH, false},
        {"a capacity short of the floats (the count in bytes)", 1000, 1000, none, EINVAL, "CFPGAIFLumekoSPI::GetPing",
         "ping of 1000 samples into 1000 bytes (at most 2048 samples) refused for SPI " + PATH, false},
        {"a capacity one byte short", 1000, 3999, none, EINVAL, "CFPGAIFLumekoSPI::GetPing",
         "ping of 1000 samples into 3999 bytes (at most 2048 samples) refused for SPI " + PATH, false},
        {"write error", 1000, 4000, [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; }, EIO,
         "CFPGAIFLumekoSPI::SendData", "failed to send data to SPI " + PATH, false},
        {"short transfer", 1000, 4000, [](SpiFaultSettings_T& f) { f.m_ShortTransfer = true; }, EIO,
         "CFPGAIFLumekoSPI::SendData", "short write to SPI " + PATH + ": 500 of 1000 bytes", true},
        {"failed begin request", 1000, 4000,
         [](SpiFaultSettings_T& f) { f.m_FailingRequest = TslPacket::REQUEST_BEGIN_TRANSFER; }, EIO,
         "CFPGAIFLumekoSPI::GetPing", "failed to begin the ping data transfer on SPI " + PATH, false},
        {"failed end request", 1000, 4000,
         [](SpiFaultSettings_T& f) { f.m_FailingRequest = TslPacket::REQUEST_END_TRANSFER; }, EIO,
         "CFPGAIFLumekoSPI::GetPing", "failed to end the ping data transfer on SPI " + PATH, true},
        {"2048 samples in exactly their floats", 2048, 4 * 2048, none, SUCCESS, nullptr, "", true},
    };
    for (const PingFaultRow_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // Faults stay set on a device, so each row gets a new one. The link is then built and the
        // ping sent before the fault is switched on, because both must succeed for GetPing to be
        // what fails.
        NewFpga();
        std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
        ASSERT_EQ(0, link->PingNow(bLumekoCommandByte(0x01)));
        SpiFaultSettings_T faults;
        row.m_Fault(faults);
        m_Fpga->SetFaults(faults);
        m_Fpga->ClearLog();
        std::vector<uint8_t> bytes(row.m_Capacity);
        const float untouched = UNTOUCHED;
        // Copied in as bytes because the capacity need not be a multiple of 4. With 3999 bytes the
        // last float starts at 3992 and the final 3 bytes keep their zeros.
        for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float))
        {
            std::memcpy(bytes.data() + i, &untouched, sizeof(float));
        }
        // A copy of the whole buffer, so that a change anywhere in it is noticed, also past the
        // requested count.
        const std::vector<uint8_t> before = bytes;
        Buffer_Bytes_T view(bytes.data(), bytes.size());
        view.size(row.m_Count);
        EXPECT_EQ(row.m_Result, link->GetPing(1, &view, 0));
        EXPECT_EQ(row.m_Result, link->GetErrorCode());
        // Checks both ways: success must change the buffer and failure must not. This holds even
        // when the transfer worked and the end request then failed, so samples may reach the
        // caller only after the end request has succeeded.
        EXPECT_EQ(row.m_Result != SUCCESS, before == bytes);
        // An entry in the log is not enough, since a result of zero or less means that nothing was
        // moved.
        EXPECT_EQ(row.m_Transferred, !Of(SPI_TRANSFER).empty() && Of(SPI_TRANSFER)[0].m_Result > 0);
        if (row.m_LogFunction != nullptr)
        {
            EXPECT_TRUE(Logged(row.m_Result, row.m_LogFunction, row.m_LogText));
        }
        else
        {
            EXPECT_TRUE(m_Factory.Events().empty());
        }
        // The limits are checked before the device is used, so not even the begin request may
        // appear in the log.
        if (row.m_Result == EINVAL)
        {
            EXPECT_TRUE(m_Fpga->Transactions().empty());
        }
    }
}

// The returned and the logged code are separate fields because they differ: a failed write is
// logged as EIO while the call returns -109. A silent device gives -178 and no event at level 3.
struct FaultRow_T
{
    const char* m_Name;
    std::function<void(SpiFaultSettings_T&)> m_Fault;
    std::function<KoraEventCode_T(CFPGAIFLumekoSPI&)> m_Operation;  // -1000: a value was not as expected
    KoraEventCode_T m_Result;
    int m_LogCode;
    const char* m_LogFunction;  // null: nothing logged at level 3
    std::string m_LogText;
};

KoraEventCode_T VersionRead(CFPGAIFLumekoSPI& Link, uint8_t Major, uint8_t Minor)
{
    // Starting from 1.2 shows who set the values: the 255.0 expected from a silent device can only
    // have been written by GetVersion. A wrong version replaces the result with -1000, so a single
    // comparison covers both.
    SWVersion_T version{1, 2};
    const KoraEventCode_T result = Link.GetVersion(&version);
    return version.m_Major == Major && version.m_Minor == Minor ? result : -1000;
}

// An ADC read whose value must be Expected afterwards.
std::function<KoraEventCode_T(CFPGAIFLumekoSPI&)> AdcRead(unsigned int Expected)
{
    return [Expected](CFPGAIFLumekoSPI& l) {
        // The rows ask for 77 again, so a failed read that stored anything else, even zero, turns
        // into -1000.
        unsigned int value = 77;
        const KoraEventCode_T result = l.GetWaterTemp(&value);
        return value == Expected ? result : -1000;
    };
}

TEST_F(LumekoSpiTest, SilentShortOrBadRepliesKeepTheCallersValuesAndFailedBatchesAreReported)
{
    const std::vector<FaultRow_T> rows = {
        {"none: the version", [](SpiFaultSettings_T&) {},
         [](CFPGAIFLumekoSPI& l) { return VersionRead(l, TRSceneSettings_T().m_VersionMajor, 0); }, 0, 0, nullptr,
         ""},
        {"a silent FPGA: version 255.0 and an error", [](SpiFaultSettings_T& f) { f.m_NoReply = true; },
         [](CFPGAIFLumekoSPI& l) { return VersionRead(l, 255, 0); }, -178, 0, nullptr, ""},
        {"a silent FPGA: the ADC value is kept", [](SpiFaultSettings_T& f) { f.m_NoReply = true; }, AdcRead(77), -178,
         0, nullptr, ""},
        {"bad sum: the ADC value is kept", [](SpiFaultSettings_T& f) { f.m_BadSum = true; }, AdcRead(77), -178, -178,
         "CFPGAIFLumekoSPI::ReceiveData", "chksum ERROR : calculated 10 received 11"},
        {"short reply: the ADC value is kept", [](SpiFaultSettings_T& f) { f.m_ShortReply = true; }, AdcRead(77),
         -178, -178, "CFPGAIFLumekoSPI::ReceiveData", "short reply from SPI " + PATH + ": 3 of 4 bytes"},
        {"write error: the status read", [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; },
         [](CFPGAIFLumekoSPI& l) {
             // A start value that must survive, as the request never gets out and there is no
             // status to store.
             bLumekoStatusByte s = bLumekoStatusByte(0x5A);
             const KoraEventCode_T r = l.GetStatusRegister(&s);
             return s == 0x5A ? r : -1000;
         },
         -109, EIO, "CFPGAIFLumekoSPI::SendData", "failed to send data to SPI " + PATH},
        {"write error in the second of two batches: UpdateFPGA fails",
         [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 1; },
         [](CFPGAIFLumekoSPI& l) {
             // The table is 2048 * 4 = 8192 bytes, too many for one packet, so it goes as 5049 and
             // 3143 bytes in two writes. With one write allowed the first passes and the second
             // fails, and UpdateFPGA has to report it.
             l.SetCorrelationFilter(Correlation(2048), 0);
             return l.UpdateFPGA();
         },
         -109, EIO, "CFPGAIFLumekoSPI::SendData", "failed to send data to SPI " + PATH},
        {"write error: a ping command", [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; },
         [](CFPGAIFLumekoSPI& l) { return l.PingNow(bLumekoCommandByte(1)); }, -109, EIO,
         "CFPGAIFLumekoSPI::SendData", "failed to send data to SPI " + PATH},
        {"write error: the Wi-Fi LEDs", [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; },
         [](CFPGAIFLumekoSPI& l) { return l.SetWifiLEDRegister(3); }, -109, EIO, "CFPGAIFLumekoSPI::SendData",
         "failed to send data to SPI " + PATH},
    };
    for (const FaultRow_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        NewFpga();
        // The water temperature is sent as 00 01 0F, whose sum is 0x10. This is the "calculated
        // 10" in the bad sum row. The sum makes the reply 4 bytes long, hence "3 of 4" in the
        // short one.
        m_Fpga->SetAdcValues(0, 0x0F0100, 0);
        std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
        SpiFaultSettings_T faults;
        row.m_Fault(faults);
        // Set after Link(), so that opening and configuring are not counted against
        // m_WritesBeforeError.
        m_Fpga->SetFaults(faults);
        EXPECT_EQ(row.m_Result, row.m_Operation(*link));
        if (row.m_LogFunction != nullptr)
        {
            EXPECT_TRUE(Logged(row.m_LogCode, row.m_LogFunction, row.m_LogText));
        }
        else
        {
            EXPECT_TRUE(m_Factory.Events().empty());
        }
        // Holds after failed writes too: a batch that could not be sent is dropped, not kept for
        // the next call.
        EXPECT_EQ(0u, link->Transport().PendingBytes());
    }
}

TEST_F(LumekoSpiTest, AdcValuesAreThreeBytesLittleEndian)
{
    // The three values differ in every byte, so a wrong byte order or a mixed-up register cannot
    // give the right number by chance.
    m_Fpga->SetAdcValues(0x302010, 0xABCDEF, 0x000102);
    std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
    unsigned int value = 0;
    ASSERT_EQ(0, link->GetADCValue(LumekoRegister::ADC_REFERENCE, &value));
    EXPECT_EQ(0x302010u, value);
    // The reply as the FPGA sent it: 10 20 30 and their sum.
    ASSERT_FALSE(Of(SPI_READ).empty());
    // The fourth byte is the sum of the data: 0x10 + 0x20 + 0x30 = 0x60.
    EXPECT_EQ("read 10 20 30 60", Of(SPI_READ)[0].Text());
    // A three-byte read carries the block flag, while one-byte reads such as the status have READ
    // alone. This is checked before the later reads add their packets to the log.
    ExpectPackets({{128, READ | BLOCK, 3, {}}});
    ASSERT_EQ(0, link->GetADCReference(&value));
    EXPECT_EQ(0x302010u, value);
    ASSERT_EQ(0, link->GetWaterTemp(&value));
    EXPECT_EQ(0xABCDEFu, value);
    ASSERT_EQ(0, link->GetSenseResistor(&value));
    EXPECT_EQ(0x000102u, value);
}

TEST_F(LumekoSpiTest, AReadSendsEverythingQueuedBeforeItInProgramOrder)
{
    std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
    ASSERT_EQ(0, link->SetSteppedAnalogueGain(4, 1));
    // 3000 entries are padded with 72 to 3072, which makes 12288 bytes, split into 5049, 5049 and
    // 2190. The 9 bytes of the gain do not fit beside a full packet of 5057, so they go out first
    // on their own.
    ASSERT_EQ(0, link->SetCorrelationFilter(Correlation(3000), 1));
    ASSERT_EQ(0, link->SetBurstLength(0x0102, 1));
    bLumekoStatusByte status = bLumekoStatusByte(0x55);
    ASSERT_EQ(0, link->GetStatusRegister(&status));
    EXPECT_EQ(CLumekoSpiDevice::STATUS_IDLE, status);
    // 12288 bytes of table: the gain and the table's first packet, the
    // second, then the third with the burst length and the read.
    EXPECT_EQ((std::vector<size_t>{9, 5057, 5057, 2190 + 8 + 18 + 9}), WriteSizes());
    // The burst length 0x0102 is two one-byte packets, low byte first: 0x02 at 0x8208 and 0x01 at
    // 0x8209. The order across the four writes is the order of the calls, so the status is read
    // after every setting has been sent.
    ExpectPackets({{0x8012, 0, 1, {4}},
                   {0xA000, BLOCK, 5049, {}},
                   {0xA000 + 5049, BLOCK, 5049, {}},
                   {0xA000 + 10098, BLOCK, 2190, {}},
                   {0x8208, 0, 1, {0x02}},
                   {0x8209, 0, 1, {0x01}},
                   {1, READ, 1, {}}});
    const std::vector<SpiTransaction_T> log = m_Fpga->Transactions();
    // Four writes, then one poll and one read: the link waits for the reply only once the whole
    // queue is out.
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ(SPI_POLL, log[4].m_Kind);
    EXPECT_EQ(SPI_READ, log[5].m_Kind);
    EXPECT_EQ(0u, link->Transport().PendingBytes());
    // The table landed whole.
    const std::vector<uint8_t> table = m_Fpga->Space(0xA000, 12288);
    // Joining the packets in the device's memory shows that their addresses follow on without gap
    // or overlap. The last 72 * 4 = 288 bytes are the padding.
    EXPECT_EQ(CorrelationBytes(3000, 72 * 4), table);
}

TEST_F(LumekoSpiTest, RawRegisterAccessOfTheProductionTest)
{
    std::unique_ptr<CFPGAIFLumekoSPI> link = Link();
    uint8_t raw[3] = {0xAA, 0xBB, 0xCC};
    Buffer_Bytes_T data(raw, sizeof(raw));
    // The third argument chooses the direction: false writes the view's bytes to the address, true
    // reads them back into it.
    ASSERT_EQ(0, link->TestFPGAAccess(&data, 0x300, false, true));
    uint8_t back[3] = {0, 0, 0};
    Buffer_Bytes_T reply(back, sizeof(back));
    ASSERT_EQ(0, link->TestFPGAAccess(&reply, 0x300, true, true));
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB, 0xCC}), std::vector<uint8_t>(back, back + 3));
    bLumekoStatusByte value = bLumekoStatusByte(0);
    // Address 0x301 holds the second of the three bytes just written, so 0xBB shows that a block
    // fills consecutive addresses.
    ASSERT_EQ(0, link->GetDebugRegister(&value, 0x301));
    EXPECT_EQ(0xBB, value);

    // A debug write goes out at once and waits for the reply the FPGA
    // never gives a write.
    m_Fpga->ClearLog();
    EXPECT_EQ(0, link->SetDebugRegister(bLumekoStatusByte(0x42), 0x302));
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB, 0x42}), m_Fpga->Space(0x300, 3));
    ASSERT_EQ(2u, m_Fpga->Transactions().size());
    // The poll after the write finds nothing, yet the call above returned 0: a missing reply is no
    // error for a debug write.
    EXPECT_EQ("poll 0", m_Fpga->Transactions()[1].Text());

    SpiFaultSettings_T faults;
    faults.m_WritesBeforeError = 0;
    m_Fpga->SetFaults(faults);
    EXPECT_EQ(-109, link->SetDebugRegister(bLumekoStatusByte(1), 0x302));
    EXPECT_EQ(-109, link->TestFPGAAccess(&data, 0x300, false, true));
}

TEST_F(LumekoSpiTest, ConstructionOpensCloseOnExecAndConfiguresTheDevice)
{
    // A node of its own under another path records open flags, requests and closes, which the link
    // itself does not show.
    auto node = vxtest::SpiDeviceNode(m_Fpga);
    m_Factory.AddDevice("/dev/watched", node);
    {
        CFPGAIFLumekoSPI link("/dev/watched", &m_Factory);
        EXPECT_EQ(0, link.GetErrorCode());
        // O_CLOEXEC keeps the descriptor from being inherited by a program the process starts with
        // exec.
        EXPECT_EQ(O_RDWR | O_CLOEXEC | OSS_DEVICE_ONLY, node->LastOpenFlags());
        EXPECT_EQ(std::vector<unsigned long>{TslPacket::REQUEST_CONFIGURE}, node->Requests());
        EXPECT_EQ(0, link.IsSpiBusy());
    }
    // The inner scope has ended and destroyed the link, so its destructor must have closed the
    // device, and exactly once.
    EXPECT_EQ(1, node->Closes());

    SpiFaultSettings_T faults;
    faults.m_FailingRequest = TslPacket::REQUEST_CONFIGURE;
    m_Fpga->SetFaults(faults);
    // A constructor that fails does not throw. The object exists and carries the failure in
    // GetErrorCode(), so callers have to ask for it.
    CFPGAIFLumekoSPI unconfigured(DEVICE, &m_Factory);
    EXPECT_EQ(EIO, unconfigured.GetErrorCode());
    EXPECT_TRUE(Logged(EIO, "CFPGAIFLumekoSPI::CFPGAIFLumekoSPI", "Constructor failed to configure SPI " + PATH));

    CFPGAIFLumekoSPI missing("/nonexistent/lumeko_spi", &m_Factory);
    EXPECT_EQ(ENOENT, missing.GetErrorCode());
    // Setting the level succeeds without a device because it only queues. The failure shows when
    // UpdateFPGA tries to send.
    EXPECT_EQ(0, missing.SetBoostLevel(1));
    EXPECT_EQ(-109, missing.UpdateFPGA());

    CFPGAIFLumekoSPI noFactory(DEVICE, nullptr);
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.GetErrorCode());
}

}
