// Ruved4 into Vodoz2: the global configuration is sent only once all its
// sources have arrived (the file rewritten on each), its fields as the
// layout gives them, ping data cut into 496-byte pieces, and short or
// oversized inputs refused without a change.

#include "ConvertToVodoz2Helper.h"
#include "DatabaseLocalRangeIndexRecord.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "OSSLinuxFactory.h"
#include "RecordLockWait.h"
#include "Vodoz2TestFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>

using v2test::Bytes_T;
using v2test::GetLE;
using v2test::PutLE;
using v2test::Environment;
using v2test::PingData;
using v2test::PingParameters;
using v2test::PingResults;
using v2test::Ruved4Message;
using v2test::ServiceInfo;
using v2test::Settings;
using v2test::TransducersFitted;

namespace
{

// Despite its extension the file holds the 340 bytes of the binary message, which is why the tests
// can compare it directly with the output.
const char* const CONFIG_FILE = "persisted/ping/Vodoz2GlobalConfig.txt";

// Feeds Ruved4 messages to one helper per test and looks at three places: the returned output, the
// configuration file and the datagrams that reach m_Display. The helper keeps state between calls,
// so the order of calls within a test matters.
class ConvertToVodoz2Test : public v2test::Vodoz2Fixture
{
protected:
    void SetUp() override
    {
        v2test::Vodoz2Fixture::SetUp();
        m_Helper.reset(new CConvertToVodoz2Helper(&m_Factory));
        m_Socket.reset(m_Factory.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK));
        ASSERT_TRUE(m_Socket != nullptr);
    }

    int Service(const Bytes_T& M)
    {
        Bytes_T in = M;
        Buffer_Bytes_T input(in.data(), in.size());
        m_Output.assign(2000, 0);
        Buffer_Bytes_T output(m_Output.data(), m_Output.size());
        const int r = m_Helper->ConvertServiceInfo(&input, &output);
        m_Output.resize(output.size());
        return r;
    }
    // The identifier is passed separately because the helper takes it as its own argument. A
    // result of 1 means that m_Output holds a configuration ready to be sent; 0 means that a
    // source has yet to arrive or the message was refused.
    int Update(const Bytes_T& M)
    {
        Bytes_T in = M;
        Buffer_Bytes_T input(in.data(), in.size());
        m_Output.assign(2000, 0);
        Buffer_Bytes_T output(m_Output.data(), m_Output.size());
        const int r = m_Helper->UpdateGlobalConfig(GetLE(M, 0, 4), &input, &output);
        m_Output.resize(output.size());
        return r;
    }
    void Results(uint32_t Range_cm)
    {
        Bytes_T in = PingResults(Range_cm);
        Buffer_Bytes_T input(in.data(), in.size());
        m_Helper->StorePingResults(&input);
    }
    // The messages go through the same helper in order, since a ping may span several and its
    // unfinished piece is carried over between calls. Draining only at the end returns the pieces
    // of the whole ping, and leaves the receiver empty for the next one.
    std::vector<Bytes_T> Ping(const std::vector<Bytes_T>& Messages)
    {
        for (const Bytes_T& m : Messages)
        {
            Bytes_T in = m;
            Buffer_Bytes_T input(in.data(), in.size());
            m_Helper->ConstructVodoz2PingDataMessage(&input, m_Socket.get(), m_Display.Port(), "127.0.0.1");
        }
        return m_Display.Drain();
    }
    void AllSources()
    {
        // Service information has to come first: before it, configuration updates have no effect.
        // The results of the updates are not looked at because the set is still incomplete; the
        // parameters of ping index 0 are left for the test to send.
        ASSERT_EQ(1, Service(ServiceInfo()));
        Update(Settings());
        Update(TransducersFitted("ABCDEFGHIJKLMNO", 20, 20, 0, 0));
        Update(Environment(2000));
    }

    std::unique_ptr<CConvertToVodoz2Helper> m_Helper;
    std::unique_ptr<IOSSNetwork> m_Socket;
    v2test::UdpReceiver m_Display;
    Bytes_T m_Output;
};

TEST_F(ConvertToVodoz2Test, ServiceAndUnitInformation)
{
    ASSERT_EQ(1, Service(ServiceInfo()));
    ASSERT_EQ(36u, m_Output.size());
    EXPECT_EQ(12345678u, GetLE(m_Output, 4, 4));
    EXPECT_EQ(24u, GetLE(m_Output, 8, 4));
    EXPECT_EQ(50u, GetLE(m_Output, 14, 2));
    EXPECT_EQ(16u, GetLE(m_Output, 18, 2));
    EXPECT_EQ(0x0A000001u, GetLE(m_Output, 20, 4));
    EXPECT_EQ(0x01020304u, GetLE(m_Output, 28, 4));
    // Byte 35 lies behind the last rewritten field, which ends at byte 31, so it shows that the
    // remaining bytes are passed on.
    EXPECT_EQ(0x35u, m_Output[35]);

    // Only the product word at bytes 4 to 7 is replaced, by 2. The byte after it and the length of
    // 9 must come through as they were.
    Bytes_T unit = {1, 0, 0, 0, 9, 9, 9, 9, 0x77};
    Buffer_Bytes_T input(unit.data(), unit.size());
    Bytes_T out(100, 0);
    Buffer_Bytes_T output(out.data(), out.size());
    ASSERT_EQ(1, m_Helper->ConvertUnitInfo(&input, &output));
    ASSERT_EQ(9u, output.size());
    EXPECT_EQ(2u, GetLE(out, 4, 4));
    EXPECT_EQ(0x77u, out[8]);
}

TEST_F(ConvertToVodoz2Test, ConfigurationWaitsForAllItsSourcesAndIsWrittenOnEach)
{
    const Bytes_T initial = ReadFile(CONFIG_FILE);
    EXPECT_EQ(0, Update(Settings()));  // before service information: nothing at all
    EXPECT_EQ(initial, ReadFile(CONFIG_FILE));

    ASSERT_EQ(1, Service(ServiceInfo()));
    // Ping index 1 is sent before index 0 to show that it does not complete the set: only the
    // parameters of index 0 do that.
    const struct
    {
        const char* m_Name;
        Bytes_T m_Message;
        int m_Ready;
    } STEPS[] = {
        {"settings", Settings(), 0},
        {"transducers", TransducersFitted("ABCDEFGHIJKLMNO", 20, 20, 0, 0), 0},
        {"environment", Environment(2000), 0},
        {"ping index 1", PingParameters(1), 0},
        {"ping index 0", PingParameters(0), 1},
    };
    // Read after the service information, so that the first step is compared with the file as the
    // settings message finds it.
    Bytes_T previous = ReadFile(CONFIG_FILE);
    for (const auto& step : STEPS)
    {
        SCOPED_TRACE(step.m_Name);
        EXPECT_EQ(step.m_Ready, Update(step.m_Message));
        const Bytes_T now = ReadFile(CONFIG_FILE);
        ASSERT_EQ(340u, now.size());
        // The file has to change at every step, also while the result is still 0, so what arrives
        // early is not lost.
        EXPECT_NE(previous, now);
        previous = now;
    }
    ASSERT_EQ(340u, m_Output.size());
    EXPECT_EQ(previous, m_Output);
}

TEST_F(ConvertToVodoz2Test, ConfigurationFieldsFromEachSource)
{
    AllSources();
    ASSERT_EQ(1, Update(PingParameters(0)));
    const Bytes_T& c = m_Output;
    // Some worked values: 20.00 C is 68.0 F, stored as 680; 100 cm of depth offset is 32.8 tenths
    // of a foot, rounded to 33; 0xFFEE is -18 as a signed half. A beam figure of 1143 is 100 /
    // tan(5 degrees), while an angle sum of 0 has tangent 0 and gets the largest 16-bit value.
    // Enable flags (1,0) turn back into frequency mode 0.
    const struct
    {
        const char* m_Name;
        size_t m_Offset;
        size_t m_Width;
        uint32_t m_Expected;
    } ROWS[] = {
        {"identifier", 0, 4, 0x180100},
        {"water temperature 20.00 C", 20, 2, 680},
        {"speed", 22, 2, 194},
        {"distance 26", 26, 4, 100},
        {"distance 30", 30, 4, 1000},
        {"distance 34", 34, 4, 1000},
        {"depth unit metres", 19, 1, 0},
        {"ping rate", 56, 1, 30},
        {"settings byte 56", 63, 1, 1},
        {"depth transducer", 66, 1, 16},
        {"speed transducer", 67, 1, 1},
        {"settings byte 57", 70, 1, 2},
        {"depth offset", 94, 2, 33},
        {"temperature offset", 96, 2, 0xFFEE},
        {"speed calibration", 98, 2, 105},
        {"serial number", 106, 4, 12345678},
        {"text end", 92, 1, 'O'},
        {"text terminator", 93, 1, 0},
        {"range row for 3048 cm in metres", 43, 2, 9},
        {"block 0 frequency (element 1)", 110, 2, 50},
        {"block 0 beam figure, angle sum 0", 112, 2, 65535},
        {"block 1 beam figure", 225 + 2, 2, 1143},
        {"block 0 word 7", 117, 4, 0x1234},
        {"block 1 word 11", 225 + 11, 4, 0x1234},
        {"block 0 gain", 131, 1, 200},
        {"block 0 upper limit", 209, 4, 52500},
        {"block 0 lower limit", 213, 4, 47500},
        {"block 0 frequency mode (1,0)", 135, 1, 0},
    };
    for (const auto& row : ROWS)
    {
        EXPECT_EQ(row.m_Expected, GetLE(c, row.m_Offset, row.m_Width)) << row.m_Name;
    }
}

TEST_F(ConvertToVodoz2Test, RelayedSettingIsStoredAndSent)
{
    Bytes_T relay;
    PutLE(relay, 0, 0x88888888, 4);
    PutLE(relay, 4, 3, 4);
    // Setting 3 is two bytes wide, so only the low half of 0x10007 is stored, which is 7. No other
    // source has arrived in this test, yet the relayed setting is answered with a message at once.
    PutLE(relay, 8, 0x10007, 4);
    Buffer_Bytes_T input(relay.data(), relay.size());
    Bytes_T out(2000, 0);
    Buffer_Bytes_T output(out.data(), out.size());
    ASSERT_EQ(1, m_Helper->ApplyGlobalConfigUpdate(&input, &output));
    ASSERT_EQ(340u, output.size());
    EXPECT_EQ(7u, GetLE(out, 8, 2));
    EXPECT_EQ(7u, GetLE(ReadFile(CONFIG_FILE), 8, 2));
    // Sub-command 7 is not among the relayed settings. Overwriting it in place keeps the vector's
    // storage, so the input buffer still points at valid bytes.
    PutLE(relay, 4, 7, 4);
    EXPECT_EQ(0, m_Helper->ApplyGlobalConfigUpdate(&input, &output));
}

TEST_F(ConvertToVodoz2Test, PingDataPieces)
{
    // A sample takes one byte. Piece 0 loses 92 of its 480 data bytes to the ping header and holds
    // 388 samples; later pieces hold 480. For 2000 samples that is 388 + 3 x 480 = 1828, with 172
    // left over. The first message ends 84 samples into the fourth piece, which the second message
    // must fill up. With 10 samples carried the length is 92 + 10 = 102.
    const struct
    {
        const char* m_Name;
        uint32_t m_Samples;
        std::vector<size_t> m_Carried;            // samples in each Ruved4 message
        std::vector<uint16_t> m_Lengths;          // data length of each piece
        std::vector<uint32_t> m_SamplesBefore;
    } ROWS[] = {
        {"388 samples", 388, {388}, {480}, {0}},
        {"389 samples", 389, {389}, {480, 1}, {0, 388}},
        {"2000 samples in two messages", 2000, {1432, 568}, {480, 480, 480, 480, 172}, {0, 388, 868, 1348, 1828}},
        {"datagram holds fewer samples than the ping", 1000, {10}, {102}, {0}},
    };
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(row.m_Name);
        std::vector<Bytes_T> messages;
        for (size_t i = 0; i < row.m_Carried.size(); ++i)
        {
            messages.push_back(PingData(row.m_Samples, static_cast<uint8_t>(i),
                                        static_cast<uint8_t>(row.m_Carried.size()), row.m_Carried[i]));
        }
        const std::vector<Bytes_T> pieces = Ping(messages);
        ASSERT_EQ(row.m_Lengths.size(), pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p)
        {
            // The datagram keeps its full size even when a single data byte is valid; the receiver
            // has to go by the data length.
            ASSERT_EQ(496u, pieces[p].size());
            EXPECT_EQ(0x180101u, GetLE(pieces[p], 0, 4));
            EXPECT_EQ(0x33u, pieces[p][5]);
            EXPECT_EQ(p, pieces[p][6]);
            EXPECT_EQ(row.m_Lengths[p], GetLE(pieces[p], 8, 2));
            EXPECT_EQ(p + 1 == pieces.size() ? 1u : 0u, pieces[p][11]);
            EXPECT_EQ(row.m_SamplesBefore[p], GetLE(pieces[p], 12, 4));
        }
        // The header states the sample count of the whole ping, so it stays 1000 even where only
        // 10 samples were carried.
        EXPECT_EQ(row.m_Samples, GetLE(pieces[0], 16 + 16, 4));
        EXPECT_EQ(1u, pieces[0][16 + 92]);  // first sample of the first message
    }
}

TEST_F(ConvertToVodoz2Test, PingHeaderWithoutBottom)
{
    AllSources();
    Results(3048);  // 100 ft of range
    const std::vector<Bytes_T> pieces = Ping({PingData(300, 0, 1, 300)});
    ASSERT_EQ(1u, pieces.size());
    const Bytes_T& p = pieces[0];
    EXPECT_EQ(100u, GetLE(p, 16 + 8, 2));
    EXPECT_EQ(3000u, GetLE(p, 16 + 12, 4));   // 300 samples per 100 ft
    EXPECT_EQ(0u, GetLE(p, 16 + 4, 4));
    // Without a bottom the depth is 0 and the bottom sample is the last one of the ping, 300 - 1.
    EXPECT_EQ(299u, GetLE(p, 16 + 48, 4));
    EXPECT_EQ(680u, GetLE(p, 16 + 10, 2));
    EXPECT_EQ(12345678u, GetLE(p, 16 + 32, 4));
    EXPECT_EQ(9u, GetLE(p, 16 + 40, 4));
    EXPECT_EQ(1u, GetLE(p, 16 + 20, 4));
    // The counter goes up by one with each ping. Using at() makes an empty result throw instead of
    // reading past the end of the vector.
    EXPECT_EQ(2u, GetLE(Ping({PingData(300, 0, 1, 300)}).at(0), 16 + 20, 4));
}

TEST_F(ConvertToVodoz2Test, MasterBottomStateAndDepth)
{
    AllSources();
    Results(3048);
    const struct
    {
        uint8_t m_State;
        uint8_t m_Code;
    } ROWS[] = {{0, 4}, {1, 3}, {2, 0}, {3, 2}, {7, 3}};
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(static_cast<int>(row.m_State));
        {
            CDatabaseMasterBottomRecordMessage bottom(&m_Factory);
            bottom.Set(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE, row.m_State);
            // The stored depth includes the offset, so 1100 - 100 = 1000 cm, or 32.8 ft, is sent
            // as 328. The same depth is expected for every state in the table, including 0.
            bottom.Set(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH, 1100);  // 100 cm depth offset included
            ASSERT_EQ(0, bottom.writeDB());
        }
        const std::vector<Bytes_T> pieces = Ping({PingData(300, 0, 1, 300)});
        ASSERT_EQ(1u, pieces.size());
        EXPECT_EQ(row.m_Code, pieces[0][16 + 2]);
        EXPECT_EQ(328u, GetLE(pieces[0], 16 + 4, 4));   // 1000 cm in 0.1 ft
        EXPECT_EQ(328u, GetLE(pieces[0], 16 + 36, 4));
        // Depth in tenths of a foot times samples per 1000 ft is divided by 10000, the tenths in
        // 1000 ft: 98.4, cut to 98.
        EXPECT_EQ(98u, GetLE(pieces[0], 16 + 48, 4));   // 328 x 3000 / 10000
    }
}

// The ping task rewrites the master bottom once a ping, and the bridge reads
// it once a ping: a write lock met for a moment is waited out, and the ping
// carries the bottom just written, not the one before it.
TEST_F(ConvertToVodoz2Test, AMasterBottomHeldForAMomentIsWaitedFor)
{
    AllSources();
    Results(3048);
    const auto writeBottom = [this](uint8_t State) {
        CDatabaseMasterBottomRecordMessage bottom(&m_Factory);
        bottom.Set(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE, State);
        bottom.Set(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH, 1100);
        ASSERT_EQ(0, bottom.writeDB());
    };
    // An ASSERT inside the lambda only leaves the lambda; this wrapper is what stops the test when
    // the write fails.
    ASSERT_NO_FATAL_FAILURE(writeBottom(0));
    // Sets the code that a stale read would give. State 0 is sent as 4 and state 2 as 0, so the
    // two cannot be confused below.
    ASSERT_EQ(4, Ping({PingData(300, 0, 1, 300)}).at(0)[16 + 2]) << "no bottom";
    ASSERT_NO_FATAL_FAILURE(writeBottom(2));
    const std::string path = CDatabaseMasterBottomRecordMessage(&m_Factory).GetDBFilePath();
    vxtest::LockHolder writer(path, vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(writer.Held());
    unsigned int pauses = 0;
    // The pause hook lets go of the lock the first time the reader waits, so the lock is met
    // exactly once and the test does not depend on timing.
    CRecordLockWait::SetPauseForTests([&writer, &pauses](unsigned int) {
        if (++pauses == 1)
        {
            writer.Release();
        }
    });
    vxtest::StdoutCapture quiet;  // the "locked by" line
    const std::vector<Bytes_T> pieces = Ping({PingData(300, 0, 1, 300)});
    quiet.Stop();
    // The hook refers to local variables and would outlast them, so it is removed before an
    // assertion can end the test early.
    CRecordLockWait::SetPauseForTests(nullptr);
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ(0, pieces[0][16 + 2]) << "the bottom found";
    EXPECT_EQ(1u, pauses);
}

TEST_F(ConvertToVodoz2Test, PingOddities)
{
    // Under a foot of range: no density, no division by zero.
    Results(10);
    std::vector<Bytes_T> pieces = Ping({PingData(50, 0, 1, 50)});
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ(0u, GetLE(pieces[0], 16 + 12, 4));

    // More than 255 pieces: refused with a warning, nothing sent, and the
    // rest of that ping is dropped too.
    m_Factory.ClearEvents();
    // 255 x 480 samples would fill 255 pieces exactly, but the 92-byte ping header comes on top,
    // so a 256th would be needed and the one-byte piece count cannot express it.
    pieces = Ping({PingData(255 * 480, 0, 2, 1432), PingData(255 * 480, 1, 2, 1432)});
    EXPECT_TRUE(pieces.empty());
    EXPECT_TRUE(HasWarning());
    // A continuation without its start is dropped.
    EXPECT_TRUE(Ping({PingData(3000, 1, 2, 100)}).empty());
}

TEST_F(ConvertToVodoz2Test, ShortMessagesAreRefusedAndChangeNothing)
{
    ASSERT_EQ(1, Service(ServiceInfo()));
    const Bytes_T before = ReadFile(CONFIG_FILE);
    // Each message ends before the last field that its conversion uses. They are all sent after
    // the service information, so a refusal comes from the length and not from the missing start.
    const struct
    {
        const char* m_Name;
        Bytes_T m_Message;
    } ROWS[] = {
        {"settings of 79 bytes", Ruved4Message(0x270106, 79)},
        {"environment of 53 bytes", Ruved4Message(0x270104, 53)},
        {"transducers of 52 bytes", Ruved4Message(0x27010A, 52)},
        {"ping parameters of 93 bytes", Ruved4Message(0x270102, 93)},
        {"identifier only", Bytes_T{0x06, 0x01, 0x27, 0x00}},
    };
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(row.m_Name);
        m_Factory.ClearEvents();
        EXPECT_EQ(0, Update(row.m_Message));
        EXPECT_TRUE(HasWarning());
        EXPECT_EQ(before, ReadFile(CONFIG_FILE));
    }
    m_Factory.ClearEvents();
    EXPECT_EQ(0, Service(ServiceInfo(35)));
    EXPECT_TRUE(HasWarning());
    m_Factory.ClearEvents();
    EXPECT_TRUE(Ping({Ruved4Message(0x270101, 36)}).empty());
    EXPECT_TRUE(HasWarning());
    // One byte short of the 12 needed. The zeros read as sub-command 0, which is a valid relayed
    // setting, so the sub-command gives no reason to refuse it.
    Bytes_T relay(11, 0);
    Buffer_Bytes_T input(relay.data(), relay.size());
    Bytes_T out(2000, 0);
    Buffer_Bytes_T output(out.data(), out.size());
    EXPECT_EQ(0, m_Helper->ApplyGlobalConfigUpdate(&input, &output));
    EXPECT_EQ(before, ReadFile(CONFIG_FILE));
}

TEST_F(ConvertToVodoz2Test, AutomaticRangeTakesTheWorkingDepthIndex)
{
    AllSources();
    Bytes_T params = PingParameters(0);
    // Payload byte 46 switches automatic range on. With it off, the range of 3048 cm gives row 9,
    // as the field test above shows.
    params[16 + 46] = 1;
    Update(params);
    Bytes_T results = PingResults(3048);
    results[17 + 46] = 1;
    Buffer_Bytes_T input(results.data(), results.size());
    m_Helper->StorePingResults(&input);
    {
        CDatabaseMasterBottomRecordMessage bottom(&m_Factory);
        bottom.Set(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH, 500);
        ASSERT_EQ(0, bottom.writeDB());
        CDatabaseLocalRangeIndexRecord index(&m_Factory, 0);
        // 12 differs from the row that the range itself would give, so finding it in the message
        // proves that the stored index was used.
        index.SetRangeIndex(12);
        ASSERT_EQ(0, index.writeDB());
    }
    ASSERT_EQ(1u, Ping({PingData(300, 0, 1, 300)}).size());
    Bytes_T out(2000, 0);
    Buffer_Bytes_T output(out.data(), out.size());
    // The same environment as before brings no new value; it is sent to have the configuration
    // built again once the ping has been handled with the new records in place.
    Bytes_T env = Environment(2000);
    Buffer_Bytes_T envInput(env.data(), env.size());
    ASSERT_EQ(1, m_Helper->UpdateGlobalConfig(0x270104, &envInput, &output));
    EXPECT_EQ(12u, GetLE(out, 43, 2));
}

}
