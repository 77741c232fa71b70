// The TR UART link against the simulated front end over real pseudo-terminals.

#include "FPGAIFTRUart.h"

#include "EventCodes.h"
#include "ProgressDeadline.h"
#include "RecordingFactory.h"
#include "TRFrontEndSimulator.h"
#include "TRPingSetUp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Copies with memcpy instead of casting the byte pointer, so alignment does not matter. Bytes must
// hold at least Count * 4 bytes because nothing checks it: the 72-byte trailer buffer below is
// read for at most 16 floats, 64 bytes.
std::vector<float> AsFloats(const std::vector<uint8_t>& Bytes, size_t Count)
{
    std::vector<float> values(Count);
    std::memcpy(values.data(), Bytes.data(), Count * sizeof(float));
    return values;
}

// Gives each test a running simulator and a link already open on its slave 0. Slave 1 stays free
// for tests that construct further links, so those do not share a line with m_Link.
class TRUartLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_Simulator.Open(&error)) << error;
        m_Simulator.Start();
        // The constructor opens and configures the device at this path, so the simulator must have
        // been opened first. It reports failure through GetErrorCode, which is why the assertion
        // follows at once.
        m_Link.reset(new CFPGAIFTRUart(m_Simulator.SlavePath(0), &m_Factory));
        ASSERT_EQ(SUCCESS, m_Link->GetErrorCode());
    }

    // Once the simulator has logged Count transactions of Kind (false when
    // the wait for them ended first).
    bool AwaitTransactions(TRTransactionKind_T Kind, size_t Count)
    {
        vxtest::ProgressDeadline deadline;
        // The deadline picks each TimeoutMs and WaitFor has to keep to it; a fixed wait here would
        // take control of the total time away from the deadline.
        return deadline.AwaitWaiting([&](int TimeoutMs) { return m_Simulator.WaitFor(Kind, Count, TimeoutMs); });
    }

    // The frames the simulator took after the first Skip, once there are Count.
    std::vector<TRFrameBytes_T> FramesAfter(size_t Skip, size_t Count)
    {
        // EXPECT rather than ASSERT, because a Google Test ASSERT cannot be used in a function
        // that returns a value. After a failed wait the code below still runs with too few frames.
        EXPECT_TRUE(AwaitTransactions(TR_TRANSACTION_FRAME, Skip + Count));
        std::vector<TRFrameBytes_T> frames = m_Simulator.Frames();
        // Skip is limited to the number of frames present, so a wait that failed yields an empty
        // vector instead of an iterator past the end.
        return std::vector<TRFrameBytes_T>(frames.begin() + static_cast<std::ptrdiff_t>(std::min(Skip, frames.size())),
                                           frames.end());
    }

    // The last reply the simulator logged, once there are Count replies.
    TRTransaction_T Reply(size_t Count)
    {
        EXPECT_TRUE(AwaitTransactions(TR_TRANSACTION_REPLY, Count));
        // Value-initialised, so a log without replies returns an empty transaction that the
        // caller's comparisons can reject.
        TRTransaction_T last{};
        for (const TRTransaction_T& transaction : m_Simulator.Transactions())
        {
            // The log mixes frames and replies in one sequence, so the loop keeps overwriting
            // until the newest reply is left.
            if (transaction.m_Kind == TR_TRANSACTION_REPLY)
            {
                last = transaction;
            }
        }
        return last;
    }

    // Selects by exact function name and keeps the log order, so a test can count one method's
    // lines without those of the methods it calls.
    std::vector<vxtest::RecordedEvent> EventsOf(const std::string& Function) const
    {
        std::vector<vxtest::RecordedEvent> found;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Function == Function)
            {
                found.push_back(event);
            }
        }
        return found;
    }

    CTRFrontEndSimulator m_Simulator{TRSceneSettings_T()};
    vxtest::RecordingFactory m_Factory;
    // Declared last and so destroyed first: the link holds a pointer to m_Factory and an open
    // descriptor on the simulator's line, and both must outlive it.
    std::unique_ptr<CFPGAIFTRUart> m_Link;
};

// One operation with the frames it must produce, in sending order. Operations that fill two
// registers list two frames.
struct FrameCase_T
{
    const char* m_Name;
    std::function<KoraEventCode_T(CFPGAIFTRUart&)> m_Operation;
    std::vector<TRFrameBytes_T> m_Frames;
};

// A frame is 0xF5, the register number in two bytes, the value in four, both high byte first, and
// the low byte of the sum of those seven. For register 66 := 0x12 that is 0xF5 + 0x42 + 0x12 =
// 0x149, so the last byte is 0x49.
TEST_F(TRUartLinkTest, EachOperationSendsItsExactFrames)
{
    // Channel 1 uses the channel 0 register plus 8, such as 0x2A for 0x22. Gain is scaled by 16
    // and colour gain by 1024, so 300.0 would be 4800 and stops at 0x0FFF, while 2.5 gives 0x0A00.
    // Sampling fields keep 16 bits: 0x10200 samples are sent as 0x0200. The pulse period keeps 10
    // bits: 1034 - 1024 = 10, sent as 0x000A. The top bit of the second pulse word is set when the
    // second frequency is below the first.
    const std::vector<FrameCase_T> cases = {
        {"ping", [](CFPGAIFTRUart& l) { return l.PingNow(); }, {{0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xF7}}},
        {"register 66", [](CFPGAIFTRUart& l) { return l.SetRegister(66, 0x12); },
         {{0xF5, 0x00, 0x42, 0x00, 0x00, 0x00, 0x12, 0x49}}},
        {"analogue gain", [](CFPGAIFTRUart& l) { return l.SetAnalogueGainLevel(7); },
         {{0xF5, 0x00, 0x42, 0x00, 0x00, 0x00, 0x07, 0x3E}}},
        {"boost on", [](CFPGAIFTRUart& l) { return l.SetBoostLevel(3, true); },
         {{0xF5, 0x00, 0x41, 0x80, 0x00, 0x00, 0x03, 0xB9}}},
        {"boost off", [](CFPGAIFTRUart& l) { return l.SetBoostLevel(0x20, false); },
         {{0xF5, 0x00, 0x41, 0x00, 0x00, 0x00, 0x20, 0x56}}},
        {"gains, limited", [](CFPGAIFTRUart& l) { return l.SetGainAndColourGain(0, 300.0, 1.0); },
         {{0xF5, 0x00, 0x22, 0x00, 0x00, 0x0F, 0xFF, 0x25}, {0xF5, 0x00, 0x23, 0x00, 0x00, 0x04, 0x00, 0x1C}}},
        {"gains channel 1, negative", [](CFPGAIFTRUart& l) { return l.SetGainAndColourGain(1, -3.0, 2.5); },
         {{0xF5, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x1F}, {0xF5, 0x00, 0x2B, 0x00, 0x00, 0x0A, 0x00, 0x2A}}},
        {"sampling", [](CFPGAIFTRUart& l) { return l.SetSampling(0, 993, 12, 17); },
         {{0xF5, 0x00, 0x21, 0x00, 0x11, 0x00, 0x01, 0x28}, {0xF5, 0x00, 0x25, 0x00, 0x0C, 0x03, 0xE1, 0x0A}}},
        {"sampling channel 1, wide values", [](CFPGAIFTRUart& l) { return l.SetSampling(1, 0x10200, 0xFFFF, 3); },
         {{0xF5, 0x00, 0x29, 0x00, 0x03, 0x00, 0x01, 0x22}, {0xF5, 0x00, 0x2D, 0xFF, 0xFF, 0x02, 0x00, 0x22}}},
        {"falling chirp", [](CFPGAIFTRUart& l) { return l.SetPulse(0, 10, 200000.0, 160000.0); },
         {{0xF5, 0x00, 0x11, 0x1B, 0x92, 0x0A, 0xC5, 0x82}, {0xF5, 0x00, 0x12, 0x80, 0x0A, 0x00, 0x00, 0x91}}},
        {"rising chirp channel 1, period beyond 10 bits",
         [](CFPGAIFTRUart& l) { return l.SetPulse(1, 1034, 83000.0, 90000.0); },
         {{0xF5, 0x00, 0x19, 0x00, 0x0C, 0x04, 0x78, 0x96}, {0xF5, 0x00, 0x1A, 0x00, 0x0A, 0x00, 0x00, 0x19}}},
        {"inactive channel: no cycles, no chirp rate", [](CFPGAIFTRUart& l) { return l.SetPulse(0, 0, 50000.0, 50000.0); },
         {{0xF5, 0x00, 0x11, 0x00, 0x00, 0x02, 0xB1, 0xB9}, {0xF5, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x07}}},
        {"version request", [](CFPGAIFTRUart& l) { SWVersion_T v{0xFF, 0xFF}; return l.GetVersion(&v); },
         {{0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0xF9}}},
    };
    for (const FrameCase_T& row : cases)
    {
        // The simulator's frame log grows over all rows, so the count before the operation marks
        // where this row's frames begin.
        size_t before = m_Simulator.Frames().size();
        ASSERT_EQ(SUCCESS, row.m_Operation(*m_Link)) << row.m_Name;
        // This also waits until the row's frames have arrived. Otherwise a late one would be
        // counted after the next row's mark and fail that row instead.
        EXPECT_EQ(row.m_Frames, FramesAfter(before, row.m_Frames.size())) << row.m_Name;
    }
    EXPECT_EQ(0u, m_Simulator.BadFrames());
}

// The order is six registers for channel 0, the same six plus 8 for channel 1, then 66 and 65,
// which makes 2 * 6 + 2 = 14 frames.
TEST_F(TRUartLinkTest, SetUpForPingWritesBothChannelsThenTheCommonRegisters)
{
    TRFpgaCompleteConfigure_T config = TRPingSetUp(993, 512);
    // Makes the two channels differ, so that writing channel 0's gain twice would be noticed.
    config.m_Channels[1].m_Gain = 2.0;
    ASSERT_EQ(SUCCESS, m_Link->setUpForPing(config));
    std::vector<TRFrameBytes_T> frames = FramesAfter(0, 14);
    ASSERT_EQ(14u, frames.size());
    const unsigned short order[14] = {17, 18, 33, 37, 34, 35, 25, 26, 41, 45, 42, 43, 66, 65};
    for (size_t i = 0; i < 14; ++i)
    {
        // Bytes 1 and 2 of a frame are the register number, high byte first.
        EXPECT_EQ(order[i], (frames[i][1] << 8) | frames[i][2]) << "frame " << i;
    }
    EXPECT_EQ((TR_TEST_DECIMATION << 16) + 1, m_Simulator.Register(33));
    // The sample count sits in the low 16 bits and the 12 in the high 16. The two channels have
    // different counts, 993 and 512, so a swap would show.
    EXPECT_EQ(993u | (12u << 16), m_Simulator.Register(37));
    EXPECT_EQ(512u | (12u << 16), m_Simulator.Register(45));
    // Gains are in sixteenths: 160 stands for 10.0 on channel 0, and 32 is the 2.0 set above for
    // channel 1.
    EXPECT_EQ(160u, m_Simulator.Register(34));
    EXPECT_EQ(32u, m_Simulator.Register(42));
    // The top bit is the boost switch and the low bits hold the level, here on with level 7.
    EXPECT_EQ(0x80000007u, m_Simulator.Register(65));
    EXPECT_EQ(3u, m_Simulator.Register(66));
}

// One sample count and the sizes that follow from it. m_SampleBytes is 4 bytes for each sample,
// since the link hands samples out as floats although they travel as single bytes.
struct UartStreamCase_T
{
    size_t m_SampleBytes;
    size_t m_Samples;
    // In these rows the length is the samples, 4 bytes for each full block of 128, and 3 more. For
    // 993 samples there are 7 full blocks: 993 + 28 + 3 = 1024.
    size_t m_StreamBytes;
    // Blocks of 128 rounded up, so a partly filled last block still has a pair: 516 samples give 5
    // pairs and 993 give 8.
    size_t m_TrailerPairs;
};

// Programs a sample count, pings and unpacks the answer for each row, then compares it with what
// the scene computes for the same ping number. The counts cover full blocks only (512, 1024) and a
// partial last block (516, 993).
TEST_F(TRUartLinkTest, PingStreamLengthsAndUnpacking)
{
    const std::vector<UartStreamCase_T> cases = {
        {2048, 512, 531, 4}, {2064, 516, 535, 5}, {3972, 993, 1024, 8}, {4096, 1024, 1059, 8}};
    size_t replies = 0;
    for (const UartStreamCase_T& row : cases)
    {
        EXPECT_EQ(row.m_StreamBytes, TRPingStream::StreamLength(row.m_Samples));
        ASSERT_EQ(SUCCESS, m_Link->setUpForPing(TRPingSetUp(static_cast<unsigned int>(row.m_Samples), 0)));
        ASSERT_EQ(SUCCESS, m_Link->PingNow());

        std::vector<uint8_t> sampleBytes(row.m_SampleBytes, 0xEE);
        // Room for 9 pairs where the largest row fills 8, so at least one pair of 0xEE bytes
        // remains behind the data to show an overrun.
        std::vector<uint8_t> trailerBytes(9 * 2 * sizeof(float), 0xEE);
        Buffer_Bytes_T samples(sampleBytes.data(), sampleBytes.size());
        Buffer_Bytes_T trailers(trailerBytes.data(), trailerBytes.size());
        ASSERT_EQ(SUCCESS, m_Link->GetPing(0, &samples, &trailers)) << row.m_SampleBytes;

        // Each row causes one reply, so the running count makes this wait for the reply of this
        // row and not accept an earlier one.
        TRTransaction_T reply = Reply(++replies);
        EXPECT_EQ("ping", reply.m_Reply);
        EXPECT_EQ(row.m_StreamBytes, reply.m_FullBytes);
        EXPECT_EQ(row.m_StreamBytes, reply.m_SentBytes);

        // The scene's samples depend on the ping number, so the expected data must be computed
        // with the simulator's current PingCount.
        std::vector<uint8_t> expected =
            m_Simulator.Scene().Samples(0, row.m_Samples, TR_TEST_DECIMATION, m_Simulator.PingCount());
        std::vector<float> got = AsFloats(sampleBytes, row.m_Samples);
        for (size_t i = 0; i < row.m_Samples; ++i)
        {
            ASSERT_EQ(static_cast<float>(expected[i]), got[i]) << row.m_SampleBytes << " sample " << i;
        }
        // Among them CR, LF, XON, XOFF, NUL and 0xFF (the ring-down's first
        // and the noise's), which came through as they were sent.
        for (uint8_t line : CTRScene::LINE_MARKERS)
        {
            EXPECT_NE(expected.end(), std::find(expected.begin(), expected.end(), line)) << int(line);
        }

        // GetPing shrinks the trailer view to the bytes it filled. It was 72 bytes on entry and is
        // 32 after 512 samples.
        ASSERT_EQ(row.m_TrailerPairs * 2 * sizeof(float), trailers.size());
        std::vector<float> pairs = AsFloats(trailerBytes, row.m_TrailerPairs * 2);
        for (size_t k = 0; k < row.m_TrailerPairs; ++k)
        {
            // A pair holds mean and maximum only if its block is complete, otherwise two zeros.
            // With 516 samples, pair 4 would need 640, so it must read 0 and 0.
            bool full = (k + 1) * 128 <= row.m_Samples;
            EXPECT_EQ(full ? CTRScene::BlockMean(&expected[k * 128]) : 0, pairs[2 * k]) << "pair " << k;
            EXPECT_EQ(full ? CTRScene::BlockMaximum(&expected[k * 128]) : 0, pairs[2 * k + 1]) << "pair " << k;
        }
        EXPECT_EQ(0xEE, trailerBytes[row.m_TrailerPairs * 2 * sizeof(float)]);
    }
}

TEST_F(TRUartLinkTest, VersionReportArrivesByteForByte)
{
    SWVersion_T version{0xFF, 0xFF};
    ASSERT_EQ(SUCCESS, m_Link->GetVersion(&version));
    EXPECT_EQ(TRSceneSettings_T().m_VersionMajor, version.m_Major);
    EXPECT_EQ(TRSceneSettings_T().m_VersionMinor, version.m_Minor);

    // The whole report holds every byte value.
    ASSERT_EQ(SUCCESS, m_Link->SetRegister(TRRegister::COMMAND, TRRegister::COMMAND_VERSION_REPORT));
    // Here the report is requested and read in two separate steps, because GetVersion hands out
    // only the two version numbers.
    std::vector<uint8_t> report(CFPGAIFTRUart::VERSION_REPORT_BYTES, 0);
    Buffer_Bytes_T received(report.data(), report.size());
    ASSERT_EQ(SUCCESS, m_Link->ReceiveData(&received));
    EXPECT_EQ(m_Simulator.Scene().VersionReport(), report);
}

TEST_F(TRUartLinkTest, LineControlBytesInFramesReachTheFrontEndUnchanged)
{
    // The register number is CR and LF, and the value holds XON, XOFF, NUL and 0xFF. A terminal
    // layer that translated or swallowed one of them would change the frame or its sum, 0x22F,
    // sent as 0x2F.
    ASSERT_EQ(SUCCESS, m_Link->SetRegister(0x0D0A, 0x111300FFu));
    TRFrameBytes_T expected = {0xF5, 0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF, 0x2F};
    EXPECT_EQ(std::vector<TRFrameBytes_T>{expected}, FramesAfter(0, 1));
    EXPECT_EQ(0u, m_Simulator.BadFrames());
}

TEST_F(TRUartLinkTest, ShortReplyTimesOutWithTheLogLineAndLeavesBuffersAlone)
{
    TRFaultSettings_T fault;
    fault.m_Fault = TR_FAULT_SHORT_REPLY;
    // Well below the 531 bytes that a ping of 512 samples needs, so the link is left waiting for
    // the rest.
    fault.m_ShortReplyBytes = 100;
    m_Simulator.SetFault(fault);
    ASSERT_EQ(SUCCESS, m_Link->setUpForPing(TRPingSetUp(512, 0)));
    ASSERT_EQ(SUCCESS, m_Link->PingNow());

    std::vector<uint8_t> sampleBytes(2048, 0xEE);
    std::vector<uint8_t> trailerBytes(64, 0xEE);
    Buffer_Bytes_T samples(sampleBytes.data(), sampleBytes.size());
    Buffer_Bytes_T trailers(trailerBytes.data(), trailerBytes.size());
    m_Factory.ClearEvents();
    EXPECT_EQ(UART_POLL_TIMED_OUT, m_Link->GetPing(0, &samples, &trailers));
    EXPECT_EQ(UART_POLL_TIMED_OUT, m_Link->GetErrorCode());
    EXPECT_EQ(std::vector<uint8_t>(2048, 0xEE), sampleBytes);
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), trailerBytes);
    // The sizes matter as well as the bytes: on failure the trailer view keeps its 64 and is not
    // cut down as after a good ping.
    EXPECT_EQ(2048u, samples.size());
    EXPECT_EQ(64u, trailers.size());

    std::vector<vxtest::RecordedEvent> events = EventsOf("CFPGAIFTRUart::ReceiveData");
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(0, events[0].Code);
    // The 100 bytes come in one write; how many reads take them is the kernel's affair.
    const std::string prefix = "Error on UART " + m_Simulator.SlavePath(0) + "Only Got 100 out of 531 after ";
    EXPECT_EQ(prefix, events[0].Text.substr(0, prefix.size())) << events[0].Text;
    // Only the start and the end of the text are compared, which leaves the number of reads in
    // between open.
    EXPECT_EQ(" reads", events[0].Text.substr(events[0].Text.size() - 6));
}

struct SilentCase_T
{
    const char* m_Name;
    TRFault_T m_Fault;
};

// For the link the three faults look the same: no byte arrives within its timeout. Each must end
// in the same error and log line, with the caller's version left at 0xFF.
TEST_F(TRUartLinkTest, NoLateOrLostReplyTimesOut)
{
    const std::vector<SilentCase_T> cases = {
        {"no reply", TR_FAULT_NO_REPLY}, {"late reply", TR_FAULT_LATE_REPLY}, {"bad sum", TR_FAULT_BAD_SUM}};
    for (const SilentCase_T& row : cases)
    {
        TRFaultSettings_T fault;
        fault.m_Fault = row.m_Fault;
        // Must be longer than the link's own timeout, or the late reply would arrive in time and
        // the row would succeed.
        fault.m_LateReplyMs = 3000;
        m_Simulator.SetFault(fault);
        SWVersion_T version{0xFF, 0xFF};
        m_Factory.ClearEvents();
        EXPECT_EQ(UART_POLL_TIMED_OUT, m_Link->GetVersion(&version)) << row.m_Name;
        EXPECT_EQ(0xFF, version.m_Major) << row.m_Name;
        EXPECT_TRUE(m_Factory.HasEvent(0, "Error on UART " + m_Simulator.SlavePath(0) +
                                              "Only Got 0 out of 1024 after 0 reads"))
            << row.m_Name;
        if (row.m_Fault == TR_FAULT_LATE_REPLY)
        {
            // The late report does come, and Flush throws it away.
            size_t replies = 0;
            // Counts the replies already logged, so that the wait below is for one more, the
            // delayed one.
            for (const TRTransaction_T& transaction : m_Simulator.Transactions())
            {
                replies += transaction.m_Kind == TR_TRANSACTION_REPLY ? 1 : 0;
            }
            EXPECT_TRUE(AwaitTransactions(TR_TRANSACTION_REPLY, replies + 1));
            // Descriptors open on the same terminal share one input queue, so polling this one
            // shows what the link would read.
            struct pollfd member = {vxtest::DescriptorsOn(m_Simulator.SlavePath(0)).back(), POLLIN, 0};
            vxtest::ProgressDeadline arrived;
            ASSERT_TRUE(arrived.AwaitWaiting([&](int TimeoutMs) { return ::poll(&member, 1, TimeoutMs) == 1; }));
            EXPECT_EQ(SUCCESS, m_Link->Flush());
            // A zero timeout only asks for the present state. Had the stale report stayed in the
            // queue, the next row's GetVersion would have read it instead of getting 0 bytes.
            EXPECT_EQ(0, ::poll(&member, 1, 0));
        }
    }
    // Three requests were sent and one was counted as bad, so the other two arrived intact
    // although neither was answered in time.
    EXPECT_EQ(1u, m_Simulator.BadFrames());
}

TEST_F(TRUartLinkTest, SimulatorSkipsABadSumFrameAndTakesTheNext)
{
    // Two frames in one write. The first is a ping whose sum should be 0xF7 but is 0x00; the
    // second is a valid version request. The simulator has to find the start of the second after
    // dropping the first.
    uint8_t bytes[16] = {0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0xF9};
    Buffer_Bytes_T data(bytes, sizeof(bytes));
    ASSERT_EQ(SUCCESS, m_Link->SendData(&data));
    TRFrameBytes_T version = {0xF5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0xF9};
    EXPECT_EQ(std::vector<TRFrameBytes_T>{version}, FramesAfter(0, 1));
    EXPECT_EQ(1u, m_Simulator.BadFrames());
    EXPECT_EQ(0u, m_Simulator.PingCount());
    EXPECT_EQ("version", Reply(1).m_Reply);
}

TEST_F(TRUartLinkTest, OversizedSampleBufferIsRefusedBeforeAnythingIsRead)
{
    ASSERT_EQ(SUCCESS, m_Link->setUpForPing(TRPingSetUp(512, 0)));
    ASSERT_EQ(SUCCESS, m_Link->PingNow());
    // Waits until the ping has been sent, so there is data that a wrongly started read could
    // consume.
    Reply(1);

    // One float more than the 1024 samples, 4096 bytes, that GetPing accepts.
    std::vector<uint8_t> tooLarge(4100, 0xEE);
    Buffer_Bytes_T samples(tooLarge.data(), tooLarge.size());
    EXPECT_EQ(EINVAL, m_Link->GetPing(0, &samples, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(4100, 0xEE), tooLarge);
    EXPECT_TRUE(m_Factory.HasEvent(EINVAL, "sample buffer of 4100 bytes refused (at most 4096) on UART " +
                                               m_Simulator.SlavePath(0)));

    // The ping is still there, whole.
    std::vector<uint8_t> sampleBytes(2048, 0);
    Buffer_Bytes_T rightSize(sampleBytes.data(), sampleBytes.size());
    EXPECT_EQ(SUCCESS, m_Link->GetPing(0, &rightSize, nullptr));
}

TEST_F(TRUartLinkTest, TrailerPairsStayWithinTheTrailerBuffer)
{
    ASSERT_EQ(SUCCESS, m_Link->setUpForPing(TRPingSetUp(512, 0)));
    ASSERT_EQ(SUCCESS, m_Link->PingNow());
    std::vector<uint8_t> sampleBytes(2048, 0);
    // Two pairs of two floats make 16 bytes, and 8 guard bytes follow. The view below covers only
    // the first 16.
    std::vector<uint8_t> trailerBytes(2 * 2 * sizeof(float) + 8, 0xEE);
    Buffer_Bytes_T samples(sampleBytes.data(), sampleBytes.size());
    // Room for two of the four pairs; the guard bytes behind it stay.
    Buffer_Bytes_T trailers(trailerBytes.data(), 2 * 2 * sizeof(float));
    ASSERT_EQ(SUCCESS, m_Link->GetPing(0, &samples, &trailers));
    EXPECT_EQ(16u, trailers.size());
    EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), std::vector<uint8_t>(trailerBytes.begin() + 16, trailerBytes.end()));
}

TEST_F(TRUartLinkTest, SerialLineIsRawAfterConstruction)
{
    // Terminal settings belong to the device and not to a descriptor, so a second open sees what
    // the link configured. O_NOCTTY keeps the line from becoming the test's controlling terminal.
    int fd = ::open(m_Simulator.SlavePath(0).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct termios settings;
    ASSERT_EQ(0, ::tcgetattr(fd, &settings));
    ::close(fd);
    // With one of these input flags set the driver would alter binary data: ICRNL turns CR into
    // LF, ISTRIP clears the top bit, and IXON takes XON and XOFF out of the stream.
    EXPECT_EQ(0u, settings.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT));
    EXPECT_NE(0u, settings.c_iflag & IXOFF);
    EXPECT_EQ(0u, settings.c_lflag & (ISIG | ICANON | ECHO | ECHOE | IEXTEN));
    EXPECT_EQ(0u, settings.c_oflag & OPOST);
    EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
    EXPECT_EQ(0u, settings.c_cflag & (CSTOPB | PARENB));
    EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), settings.c_cflag & (CLOCAL | CREAD));
    if (vxtest::RunningUnderEmulation())
    {
        // User-mode emulation reports no speed for B3000000.
        return;
    }
    EXPECT_EQ(static_cast<speed_t>(B3000000), ::cfgetispeed(&settings));
    EXPECT_EQ(static_cast<speed_t>(B3000000), ::cfgetospeed(&settings));
}

TEST_F(TRUartLinkTest, DeviceIsOpenedCloseOnExecAndClosedWithTheLink)
{
    // The simulator keeps one descriptor of its own on the slave.
    std::vector<int> before = vxtest::DescriptorsOn(m_Simulator.SlavePath(1));
    {
        CFPGAIFTRUart link(m_Simulator.SlavePath(1), &m_Factory);
        ASSERT_EQ(SUCCESS, link.GetErrorCode());
        std::vector<int> during = vxtest::DescriptorsOn(m_Simulator.SlavePath(1));
        // Counting against the earlier list allows for descriptors that were there before. The
        // link must add exactly one, taken here as the last in the list.
        ASSERT_EQ(before.size() + 1, during.size());
        int fd = during.back();
        EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_EQ(before, vxtest::DescriptorsOn(m_Simulator.SlavePath(1)));
}

TEST_F(TRUartLinkTest, FailedOpenOrConfigurationIsReported)
{
    vxtest::TempTree tree;
    const std::string missing = tree.Path("no-such-uart");

    CFPGAIFTRUart missingLink(missing, &m_Factory);
    EXPECT_EQ(ENOENT, missingLink.GetErrorCode());

    // A device, but no serial port.
    const std::string plain = "/dev/null";
    m_Factory.ClearEvents();
    // /dev/null opens as a character device, so the failure comes from the terminal configuration:
    // ENOTTY and two log lines, the cause first and the constructor's after it.
    CFPGAIFTRUart plainLink(plain, &m_Factory);
    EXPECT_EQ(ENOTTY, plainLink.GetErrorCode());
    std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("CFPGAIFTRUart::ConfigureSerialPort", events[0].Function);
    EXPECT_EQ(plain + " is not a serial port", events[0].Text);
    EXPECT_EQ(ENOTTY, events[0].Code);
    EXPECT_EQ("CFPGAIFTRUart::CFPGAIFTRUart", events[1].Function);
    EXPECT_EQ("Constructor failed to configure UART " + plain, events[1].Text);
    EXPECT_EQ(3, events[1].Level);

    m_Factory.ClearEvents();
    // A link that failed to open remains usable as an object: its operations return errors and log
    // the path, with the ENOENT from the open.
    EXPECT_NE(SUCCESS, missingLink.PingNow());
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "failed to send data to UART " + missing));
    EXPECT_EQ(UART_FAILURE, missingLink.Flush());
    EXPECT_TRUE(m_Factory.HasEvent(UART_FAILURE, "Flush failed on UART " + missing));

    // Without a factory there is nowhere to log, so the return codes alone carry the error.
    CFPGAIFTRUart noFactory(m_Simulator.SlavePath(1), nullptr);
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.GetErrorCode());
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.PingNow());
}

// A file, a FIFO or a directory at the line's path, or at the end of the
// alias that names it, is refused with the refusal line, never written
// into or waited on; the line reached through its alias works.
TEST_F(TRUartLinkTest, OnlyADeviceTakesTheFramesReachedThroughItsAliasOrNot)
{
    vxtest::TempTree tree;
    const std::string outside = tree.WriteFile("outside", "kept");
    for (const std::string kind : {"file", "fifo", "directory", "link"})
    {
        SCOPED_TRACE(kind);
        const std::string path = tree.Path("uart");
        if (kind == "file")
        {
            // A hard link to the outside file, so the path is a regular file and anything written
            // through it would show in the "kept" check below.
            ASSERT_EQ(0, vxtest::PlantEntry("hard link", outside, path));
        }
        else if (kind == "link")
        {
            ASSERT_EQ(0, vxtest::PlantEntry("link", outside, path));
        }
        else
        {
            ASSERT_EQ(0, vxtest::PlantEntry(kind, outside, path));
        }
        m_Factory.ClearEvents();
        CFPGAIFTRUart link(path, &m_Factory);
        // EISDIR is what open gives for a directory asked for writing; the other three kinds are
        // refused with EINVAL.
        EXPECT_EQ(kind == "directory" ? EISDIR : EINVAL, link.GetErrorCode());
        EXPECT_TRUE(m_Factory.HasEvent(3, link.GetErrorCode(), "CFPGAIFTRUart::CFPGAIFTRUart",
                                       "FPGA device is a link or not a device, refused " + path));
        EXPECT_NE(SUCCESS, link.PingNow());
        EXPECT_EQ("kept", tree.ReadFile("outside"));
        // The C function remove also deletes an empty directory, so one call frees the path for
        // the next kind.
        ASSERT_EQ(0, ::remove(path.c_str()));
    }

    const std::string alias = tree.Path("alias");
    ASSERT_EQ(0, ::symlink(m_Simulator.SlavePath(1).c_str(), alias.c_str()));
    CFPGAIFTRUart aliased(alias, &m_Factory);
    EXPECT_EQ(SUCCESS, aliased.GetErrorCode());
}

struct WordCase_T
{
    double m_Value;
    unsigned int m_Gain;
    unsigned int m_Colour;
};

TEST(TRUartWords, GainsAreLimitedToTwelveBitsBeforeConversion)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values are rounded to nearest: 0.03 * 1024 = 30.72 gives 31, and 0.03 * 16 = 0.48 gives 0.
    // 255.96875 * 16 = 4095.5 would round to 4096, one more than 12 bits hold, so it ends at 4095.
    // NaN and negative values give 0. Limiting has to come before the conversion, because
    // converting an out-of-range double such as 1.0e300 to an integer is undefined.
    const std::vector<WordCase_T> cases = {
        {0.0, 0, 0},          {1.0, 16, 1024},      {300.0, 4095, 4095}, {255.96875, 4095, 4095},
        {0.03, 0, 31},        {-0.01, 0, 0},        {-1.0e12, 0, 0},     {1.0e300, 4095, 4095},
        {nan, 0, 0},          {3.9990234375, 64, 4095},
    };
    for (const WordCase_T& row : cases)
    {
        EXPECT_EQ(row.m_Gain, CFPGAIFTRUart::GainWord(row.m_Value)) << row.m_Value;
        EXPECT_EQ(row.m_Colour, CFPGAIFTRUart::ColourGainWord(row.m_Value)) << row.m_Value;
    }
}

TEST(TRUartWords, ChirpRateOfAnInactiveChannelIsZero)
{
    // With no cycles the upper half, the chirp rate, is 0 while the start frequency stays in the
    // lower half. The second word still has its top bit set, since 40000 is below 50000.
    EXPECT_EQ(0x000002B1u, CFPGAIFTRUart::PulseWord1(0, 50000.0, 40000.0));
    EXPECT_EQ(0x80000000u, CFPGAIFTRUart::PulseWord2(0, 50000.0, 40000.0));
    // Out-of-range frequencies convert without leaving 32 bits.
    EXPECT_EQ(0u, CFPGAIFTRUart::PulseWord1(10, -1.0e9, -1.0e9));
    // Both 16-bit halves stop at 0xFFFF, so an excessive rate cannot spill over and an excessive
    // frequency cannot carry into the rate.
    EXPECT_EQ(0xFFFFFFFFu, CFPGAIFTRUart::PulseWord1(1, 1.0e300, -1.0e300));
}

}
