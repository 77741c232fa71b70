// The TR SPI link over the simulated TR front end on SPI: each request as
// the device's log shows it, the register block against what the UART link
// programs into the simulated front end on pseudo-terminals, the ping data
// stream and its unpacking, the ADC and version replies, the data interrupt,
// and the failures that leave the caller's values as they were.

#include "FPGAIFTRSPI.h"

#include "EventCodes.h"
#include "FPGAIFTRUart.h"
#include "ProgressDeadline.h"
#include "SimulatedDeviceFactory.h"
#include "SpiDeviceLog.h"
#include "TRFrontEndSimulator.h"
#include "TRPingSetUp.h"
#include "TRPingStream.h"
#include "TRSpiDevice.h"
#include "TestSupport.h"
#include "TslPacket.h"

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

// Used for the environment setting, for the link and, through TR_SPI_PATH, in the expected log
// texts, so one change here keeps them in step.
const char* const TR_SPI_DEVICE = "/dev/tr_fpga_spi";
const std::string TR_SPI_PATH = TR_SPI_DEVICE;
std::vector<float> Floats(size_t Count, float Value)
{
    return std::vector<float>(Count, Value);
}

// The view does not own the floats: the vector must outlive it and must not be resized meanwhile.
// Its size is in bytes, so 512 floats give 2048. This link takes sizes in bytes, where the Lumeko
// link takes a sample count.
Buffer_Bytes_T View(std::vector<float>& Values)
{
    return Buffer_Bytes_T(reinterpret_cast<uint8_t*>(Values.data()), Values.size() * sizeof(float));
}

class TRSpiLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.Set("FPGA_CHANNEL_0_COMMS", TR_SPI_DEVICE);
        m_Factory.UseSpiDevice(0, m_FrontEnd);
    }

    std::unique_ptr<CFPGAIFTRSPI> Link()
    {
        // Construction configures the device, so the log and events are cleared afterwards and the
        // tests see just their own traffic.
        std::unique_ptr<CFPGAIFTRSPI> link(new CFPGAIFTRSPI(TR_SPI_DEVICE, &m_Factory));
        m_FrontEnd->ClearLog();
        m_Factory.ClearEvents();
        return link;
    }

    std::vector<SpiTransaction_T> Of(SpiTransactionKind_T Kind) const
    {
        return vxtest::TransactionsOf(*m_FrontEnd, Kind);
    }
    // The bytes of every read, joined.
    size_t BytesRead() const
    {
        size_t bytes = 0;
        for (const SpiTransaction_T& t : Of(SPI_READ))
        {
            // A failed read has a negative result, which would become a huge number as size_t, so
            // it counts as nothing. Adding up lets a stream arrive in several reads.
            bytes += t.m_Result > 0 ? static_cast<size_t>(t.m_Result) : 0;
        }
        return bytes;
    }
    bool Logged(int Code, const std::string& Function, const std::string& Text) const
    {
        return m_Factory.HasEvent(3, Code, Function, Text);
    }

    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    // The factory shares this device. A test that replaces it must register the new one with
    // UseSpiDevice again, or the next link would open the old one.
    std::shared_ptr<CTRSpiDevice> m_FrontEnd = std::make_shared<CTRSpiDevice>(TRSceneSettings_T());
};

TEST_F(TRSpiLinkTest, RequestsAsTheDeviceTakesThem)
{
    std::unique_ptr<CFPGAIFTRSPI> link = Link();
    ASSERT_EQ(SUCCESS, link->PingNow());
    ASSERT_EQ(SUCCESS, link->Echo("hi"));
    SWVersion_T version{0, 0};
    ASSERT_EQ(SUCCESS, link->GetVersion(&version));
    TRADCReadings_T readings{};
    ASSERT_EQ(SUCCESS, link->GetADCReadings(&readings));
    const std::vector<SpiTransaction_T> writes = Of(SPI_WRITE);
    ASSERT_EQ(4u, writes.size());
    // A request that expects a reply is longer than its command by the length of that reply: 4
    // bytes for the version and 9 for the ADC readings. The ping has no reply here and is a single
    // byte. Echo sends the text with its terminating zero.
    EXPECT_EQ("write 01", writes[0].Text());
    EXPECT_EQ("write 68 69 00", writes[1].Text());
    EXPECT_EQ("write 03 00 00 FF FF", writes[2].Text());
    EXPECT_EQ("write 05 00 00 00 00 00 00 00 00 00", writes[3].Text());
    // "hi" is no request of the front end's.
    EXPECT_EQ(1u, m_FrontEnd->RefusedRequests());
    EXPECT_EQ(TRSceneSettings_T().m_VersionMajor, version.m_Major);
    EXPECT_EQ(TRSceneSettings_T().m_VersionMinor, version.m_Minor);
}

TEST_F(TRSpiLinkTest, SetUpForPingSendsTheUartLinksRegisterSetInOneBlock)
{
    // The same configuration goes through both links, so any difference in the registers comes
    // from a link and not from the settings.
    TRFpgaCompleteConfigure_T config = TRPingSetUp(993, 512);
    std::unique_ptr<CFPGAIFTRSPI> link = Link();
    ASSERT_EQ(SUCCESS, link->setUpForPing(config));
    const std::vector<SpiTransaction_T> writes = Of(SPI_WRITE);
    ASSERT_EQ(1u, writes.size());
    const std::vector<uint8_t>& block = writes[0].m_Bytes;
    // One command byte and fourteen records of 6 bytes: 1 + 14 * 6 = 85. A record is a two-byte
    // register number and a four-byte value, both high byte first.
    ASSERT_EQ(85u, block.size());
    EXPECT_EQ(0x04, block[0]);
    // The boost record last: register 65, the boost word with bit 31.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x41, 0x80, 0x00, 0x00, 0x07}),
              std::vector<uint8_t>(block.end() - 6, block.end()));
    EXPECT_EQ(1u, m_FrontEnd->RegisterBlocks());

    // The UART link writes the same registers with the same values, in the
    // same order, into the simulated front end on pseudo-terminals.
    CTRFrontEndSimulator uartFrontEnd{TRSceneSettings_T()};
    std::string error;
    // The simulator has to be open before its path can be handed to the UART link.
    ASSERT_TRUE(uartFrontEnd.Open(&error)) << error;
    uartFrontEnd.Start();
    CFPGAIFTRUart uart(uartFrontEnd.SlavePath(0), &m_Factory);
    ASSERT_EQ(SUCCESS, uart.setUpForPing(config));
    vxtest::ProgressDeadline written;
    // The frames cross a pseudo-terminal and may still be on their way when setUpForPing returns.
    // Reading the frames without waiting could find too few.
    ASSERT_TRUE(written.AwaitWaiting([&](int TimeoutMs) {
        return uartFrontEnd.WaitFor(TR_TRANSACTION_FRAME, TRRegister::PING_SET_WRITES, TimeoutMs);
    }));
    const std::vector<TRFrameBytes_T> frames = uartFrontEnd.Frames();
    // An assertion, not an expectation, because the loop below uses this count to index both the
    // frames and the block.
    ASSERT_EQ(TRRegister::PING_SET_WRITES, frames.size());
    // Byte 0 of a frame is not part of the record and is skipped. Record i starts at 1 + 6 * i in
    // the block, so the last of the fourteen covers bytes 79 to 84, the end of the 85.
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // A frame's register and value are the record's six bytes.
        EXPECT_EQ(std::vector<uint8_t>(frames[i].begin() + 1, frames[i].begin() + 7),
                  std::vector<uint8_t>(block.begin() + 1 + 6 * i, block.begin() + 7 + 6 * i))
            << "record " << i;
        // The register number comes high byte first: 00 41 is register 65. Both simulators are
        // then asked for what they stored, which checks their decoding as well as the bytes sent.
        const unsigned short reg = static_cast<unsigned short>((frames[i][1] << 8) | frames[i][2]);
        EXPECT_EQ(uartFrontEnd.Register(reg), m_FrontEnd->Register(reg)) << "register " << reg;
    }
}

// The stream is longer than the samples. The cases match 3 bytes plus 4 for each full 128 samples:
// 512 samples give 512 + 16 + 3 = 531, and 100 give 103. The trailer pairs count a started block
// too, so 516 samples have 5 pairs but still 19 extra bytes, 535 in all.
struct SpiStreamCase_T
{
    unsigned char m_Channel;
    size_t m_SampleBytes;
    uint8_t m_Command;
    size_t m_StreamBytes;
    size_t m_TrailerPairs;
};

TEST_F(TRSpiLinkTest, GetPingWritesTheRequestAndReadsTheStream)
{
    const std::vector<SpiStreamCase_T> cases = {
        {1, 2048, 0x11, 531, 4}, {0, 2064, 0x10, 535, 5}, {2, 4096, 0x10, 1059, 8}, {1, 400, 0x11, 103, 1}};
    // One link serves every case, so each case also shows that nothing of the previous, perhaps
    // longer, ping is left over.
    std::unique_ptr<CFPGAIFTRSPI> link = Link();
    for (const SpiStreamCase_T& row : cases)
    {
        SCOPED_TRACE(std::to_string(row.m_Channel) + " " + std::to_string(row.m_SampleBytes));
        const unsigned int samples = static_cast<unsigned int>(row.m_SampleBytes / sizeof(float));
        // The sample count must be programmed before the ping, because the front end builds its
        // stream from it.
        ASSERT_EQ(SUCCESS, link->setUpForPing(TRPingSetUp(samples, samples)));
        ASSERT_EQ(SUCCESS, link->PingNow());
        m_FrontEnd->ClearLog();

        std::vector<float> values = Floats(samples, -1.0f);
        // Room for 8 pairs of floats, as many as the longest case needs. Shorter cases must leave
        // the rest at -1.
        std::vector<float> trailers = Floats(2 * 8, -1.0f);
        Buffer_Bytes_T sampleView = View(values);
        Buffer_Bytes_T trailerView = View(trailers);
        ASSERT_EQ(SUCCESS, link->GetPing(row.m_Channel, &sampleView, &trailerView));

        const std::vector<SpiTransaction_T> writes = Of(SPI_WRITE);
        ASSERT_EQ(1u, writes.size());
        // The request is the command followed by one zero for each byte of the stream to come.
        ASSERT_EQ(row.m_StreamBytes + 1, writes[0].m_Bytes.size());
        EXPECT_EQ(row.m_Command, writes[0].m_Bytes[0]);
        EXPECT_EQ(std::vector<uint8_t>(row.m_StreamBytes, 0),
                  std::vector<uint8_t>(writes[0].m_Bytes.begin() + 1, writes[0].m_Bytes.end()));
        // Exactly the stream is read: a byte less would lose data, and a byte more would wait for
        // something that does not come.
        EXPECT_EQ(row.m_StreamBytes, BytesRead());

        // The samples and block trailers the front end sent, unpacked.
        const unsigned int channel = row.m_Channel == 1 ? 1 : 0;
        const std::vector<uint8_t> stream = m_FrontEnd->PingStream(channel, m_FrontEnd->PingCount());
        ASSERT_EQ(row.m_StreamBytes, stream.size());
        // Filled with 0 where the caller's floats began at -1, so the two can be equal only if
        // every sample was written on both sides. The expected trailers start at -1 like the
        // caller's, to show that unused pairs stay as they were.
        std::vector<float> expected = Floats(samples, 0.0f);
        std::vector<float> expectedTrailers = Floats(2 * 8, -1.0f);
        TRPingStream::Unpack(stream.data(), samples, reinterpret_cast<uint8_t*>(expected.data()),
                             reinterpret_cast<uint8_t*>(expectedTrailers.data()), 8);
        EXPECT_EQ(expected, values);
        EXPECT_EQ(expectedTrailers, trailers);
        // The call sets the trailer view's size to the bytes it filled: 5 pairs are 5 * 2 * 4 =
        // 40.
        EXPECT_EQ(row.m_TrailerPairs * 2 * sizeof(float), trailerView.size());
        // The samples are the scene's at the channel's decimation.
        const std::vector<uint8_t> scene =
            m_FrontEnd->Scene().Samples(channel, samples, TR_TEST_DECIMATION, m_FrontEnd->PingCount());
        // A second check that does not depend on TRPingStream::Unpack, which produced the expected
        // values above.
        ASSERT_EQ(samples, scene.size());
        for (size_t i = 0; i < samples; ++i)
        {
            ASSERT_EQ(static_cast<float>(scene[i]), values[i]) << "sample " << i;
        }
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TRSpiLinkTest, AdcReadingsAreThreeBigEndianValues)
{
    m_FrontEnd->SetAdcValues(0x001000, 0x000800, 0x000400);
    std::unique_ptr<CFPGAIFTRSPI> link = Link();
    TRADCReadings_T readings{};
    ASSERT_EQ(SUCCESS, link->GetADCReadings(&readings));
    ASSERT_EQ(1u, Of(SPI_READ).size());
    // Nine bytes, three for each value with the high byte first and no sum at the end: 00 10 00 is
    // 0x001000, or 4096.
    EXPECT_EQ("read 00 10 00 00 08 00 00 04 00", Of(SPI_READ)[0].Text());
    EXPECT_EQ(4096u, readings.m_Reference);
    EXPECT_EQ(2048u, readings.m_WaterTemperature);
    EXPECT_EQ(1024u, readings.m_SenseResistor);
    // Values with different bytes reveal a wrong order, and 0xFFFFFF shows that the top bit is not
    // taken for a sign.
    m_FrontEnd->SetAdcValues(0xABCDEF, 0x010203, 0xFFFFFF);
    ASSERT_EQ(SUCCESS, link->GetADCReadings(&readings));
    EXPECT_EQ(0xABCDEFu, readings.m_Reference);
    EXPECT_EQ(0x010203u, readings.m_WaterTemperature);
    EXPECT_EQ(0xFFFFFFu, readings.m_SenseResistor);
}

// The returned and the logged code can differ: a failed read returns -171 but is logged with code
// 0, and a ping whose request cannot be written returns -171 while EIO is logged.
struct FailureRow_T
{
    const char* m_Name;
    std::function<void(SpiFaultSettings_T&)> m_Fault;
    std::function<KoraEventCode_T(CFPGAIFTRSPI&)> m_Operation;  // -1000: a value changed that must not
    KoraEventCode_T m_Result;
    int m_LogCode;
    const char* m_LogFunction;
    std::string m_LogText;
};

KoraEventCode_T KeptVersion(CFPGAIFTRSPI& Link)
{
    // 9.8 must survive the failed read. If it does not, -1000 takes the place of the result and
    // the row fails.
    SWVersion_T version{9, 8};
    const KoraEventCode_T result = Link.GetVersion(&version);
    return version.m_Major == 9 && version.m_Minor == 8 ? result : -1000;
}

KoraEventCode_T KeptReadings(CFPGAIFTRSPI& Link)
{
    TRADCReadings_T readings{1, 2, 3};
    const KoraEventCode_T result = Link.GetADCReadings(&readings);
    return readings.m_Reference == 1 && readings.m_WaterTemperature == 2 && readings.m_SenseResistor == 3 ? result
                                                                                                          : -1000;
}

KoraEventCode_T KeptPing(CFPGAIFTRSPI& Link)
{
    // The result is ignored on purpose: in the write error row this command fails too, and GetPing
    // is what is being tested.
    Link.PingNow();
    std::vector<float> values = Floats(512, -1.0f);
    std::vector<float> trailers = Floats(8, -1.0f);
    Buffer_Bytes_T sampleView = View(values);
    Buffer_Bytes_T trailerView = View(trailers);
    const KoraEventCode_T result = Link.GetPing(1, &sampleView, &trailerView);
    // The view's size must stay at its 8 * 4 = 32 bytes along with the floats it covers.
    return values == Floats(512, -1.0f) && trailers == Floats(8, -1.0f) && trailerView.size() == 32 ? result : -1000;
}

TEST_F(TRSpiLinkTest, FailedReadsLeaveTheCallersValuesAndAreLogged)
{
    const std::string readLine = "Error on UART " + TR_SPI_PATH;
    // A short reply lacks one byte: 3 of 4 for the version and 530 of 531 for a ping of 512
    // samples. A failed write of the register block is returned as EIO directly, because no read
    // follows it.
    const std::vector<FailureRow_T> rows = {
        {"silent: the version", [](SpiFaultSettings_T& f) { f.m_NoReply = true; }, KeptVersion, -171, 0,
         "CFPGAIFTRSPI::ReceiveData", readLine + "Only Got 0 out of 4 after 0 reads"},
        {"short: the version", [](SpiFaultSettings_T& f) { f.m_ShortReply = true; }, KeptVersion, -171, 0,
         "CFPGAIFTRSPI::ReceiveData", readLine + "Only Got 3 out of 4 after 1 reads"},
        {"silent: the ADC readings", [](SpiFaultSettings_T& f) { f.m_NoReply = true; }, KeptReadings, -171, 0,
         "CFPGAIFTRSPI::ReceiveData", readLine + "Only Got 0 out of 9 after 0 reads"},
        {"short: the ping", [](SpiFaultSettings_T& f) { f.m_ShortReply = true; }, KeptPing, -171, 0,
         "CFPGAIFTRSPI::ReceiveData", readLine + "Only Got 530 out of 531 after 1 reads"},
        {"write error: the ping request, then nothing to read",
         [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; }, KeptPing, -171, EIO, "CFPGAIFTRSPI::SendData",
         "failed to send data to UART " + TR_SPI_PATH},
        {"write error: the register block", [](SpiFaultSettings_T& f) { f.m_WritesBeforeError = 0; },
         [](CFPGAIFTRSPI& l) { return l.setUpForPing(TRPingSetUp(100, 100)); }, EIO, EIO, "CFPGAIFTRSPI::SendData",
         "failed to send data to UART " + TR_SPI_PATH},
    };
    for (const FailureRow_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // A new device per row removes the previous row's fault.
        m_FrontEnd = std::make_shared<CTRSpiDevice>(TRSceneSettings_T());
        m_Factory.UseSpiDevice(0, m_FrontEnd);
        std::unique_ptr<CFPGAIFTRSPI> link = Link();
        // Sent before the fault is set, so it succeeds in every row and fixes the ping at 512
        // samples, the 531 bytes named in the log text.
        ASSERT_EQ(SUCCESS, link->setUpForPing(TRPingSetUp(512, 512)));
        SpiFaultSettings_T faults;
        row.m_Fault(faults);
        m_FrontEnd->SetFaults(faults);
        EXPECT_EQ(row.m_Result, row.m_Operation(*link));
        EXPECT_EQ(row.m_Result, link->GetErrorCode());
        EXPECT_TRUE(Logged(row.m_LogCode, row.m_LogFunction, row.m_LogText));
    }
}

TEST_F(TRSpiLinkTest, OversizedSampleBufferIsRefusedBeforeAnythingIsWritten)
{
    std::unique_ptr<CFPGAIFTRSPI> link = Link();
    // One float too many: 1025 * 4 = 4100 bytes, where 1024 floats make the permitted 4096.
    std::vector<float> values = Floats(1025, -1.0f);
    Buffer_Bytes_T view = View(values);
    EXPECT_EQ(EINVAL, link->GetPing(0, &view, nullptr));
    EXPECT_TRUE(m_FrontEnd->Transactions().empty());
    EXPECT_TRUE(
        Logged(EINVAL, "CFPGAIFTRSPI::GetPing", "sample buffer of 4100 bytes refused (at most 4096) on SPI " + TR_SPI_PATH));
    EXPECT_EQ(Floats(1025, -1.0f), values);
}

TEST_F(TRSpiLinkTest, WaitForDataAnswersWhetherThePingsInterruptCame)
{
    std::unique_ptr<CFPGAIFTRSPI> link = Link();
    // The answer is 0 without a ping and 1 once after a ping. The next call gives 0 again, because
    // the first one has used up the interrupt.
    EXPECT_EQ(0, link->WaitForData());
    ASSERT_EQ(SUCCESS, link->PingNow());
    EXPECT_EQ(1, link->WaitForData());
    EXPECT_EQ(0, link->WaitForData());
    // Its answer is a result, not an error of the link.
    EXPECT_EQ(SUCCESS, link->GetErrorCode());

    SpiFaultSettings_T faults;
    // The ping itself still succeeds with this fault. Only its interrupt is missing, and that
    // again is the answer 0 and not an error.
    faults.m_NoInterrupt = true;
    m_FrontEnd->SetFaults(faults);
    ASSERT_EQ(SUCCESS, link->PingNow());
    EXPECT_EQ(0, link->WaitForData());
    EXPECT_EQ(SUCCESS, link->GetErrorCode());
    const std::vector<SpiTransaction_T> requests = Of(SPI_REQUEST);
    // One request for each of the four WaitForData calls, including those that answered 0. The
    // pings are writes and do not count here.
    ASSERT_EQ(4u, requests.size());
    for (const SpiTransaction_T& request : requests)
    {
        EXPECT_EQ(TslPacket::REQUEST_WAIT_INTERRUPT, request.m_Request);
    }
}

TEST_F(TRSpiLinkTest, ConstructionOpensCloseOnExecAndConfiguresTheDevice)
{
    auto node = vxtest::SpiDeviceNode(m_FrontEnd);
    m_Factory.AddDevice("/dev/watched", node);
    {
        CFPGAIFTRSPI link("/dev/watched", &m_Factory);
        EXPECT_EQ(0, link.GetErrorCode());
        EXPECT_EQ(O_RDWR | O_CLOEXEC | OSS_DEVICE_ONLY, node->LastOpenFlags());
        EXPECT_EQ(std::vector<unsigned long>{TslPacket::REQUEST_CONFIGURE}, node->Requests());
    }
    // The link has left its scope, so the close comes from its destructor and must have happened
    // once.
    EXPECT_EQ(1, node->Closes());

    SpiFaultSettings_T faults;
    faults.m_FailingRequest = TslPacket::REQUEST_CONFIGURE;
    // Set after the first link is done, since that one had to be configured without a fault.
    m_FrontEnd->SetFaults(faults);
    CFPGAIFTRSPI unconfigured(TR_SPI_DEVICE, &m_Factory);
    EXPECT_EQ(EIO, unconfigured.GetErrorCode());
    EXPECT_TRUE(Logged(EIO, "CFPGAIFTRSPI::CFPGAIFTRSPI", "Constructor failed to configure SPI " + TR_SPI_PATH));

    CFPGAIFTRSPI missing("/nonexistent/tr_spi", &m_Factory);
    EXPECT_EQ(ENOENT, missing.GetErrorCode());
    // PingNow writes straight away, so with no open device the failure shows in its own result.
    EXPECT_NE(SUCCESS, missing.PingNow());

    CFPGAIFTRSPI noFactory(TR_SPI_DEVICE, nullptr);
    // The constructor accepts a null factory and reports it through the error code, so the object
    // can still be asked.
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.GetErrorCode());
}

}
