// Display datagrams into Ruved4: the acceptance table (what reaches
// eth_rx_task's stand-in, what is left for the bridge to send, what is
// relayed on the fixed port 3004 in a network namespace of the test's own),
// refused short datagrams, and values no byte can hold.

#include "ConvertToRuved4Helper.h"
#include "DatabasePingParametersMessage.h"
#include "OSSLinuxFactory.h"
#include "Vodoz2Messages.h"
#include "Vodoz2TestFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>

using v2test::Bytes_T;
using v2test::GetLE;

namespace
{

// Offset of the payload within a Ruved4 ping-parameter message. Tables that give a payload offset
// have this added on reading, so gain at payload 63 is byte 79 of the datagram.
constexpr size_t PAYLOAD = 16;

// The identifier and offsets are literals rather than the constants of Vodoz2Messages.h, so a
// layout changed there by mistake fails these tests instead of being followed by them. The value
// starts at odd byte 5 and ends a datagram of 9 bytes.
Bytes_T GlobalChange(uint8_t Sub, uint32_t Value)
{
    Bytes_T m;
    v2test::PutLE(m, 0, 0x180000, 4);
    v2test::PutLE(m, 4, Sub, 1);
    v2test::PutLE(m, 5, Value, 4);
    return m;
}

// Unlike in a global change, the value starts at byte 6. Byte 5 belongs to no field, which makes
// the datagram 10 bytes long.
Bytes_T XdcrChange(uint8_t Sub, uint32_t Value)
{
    Bytes_T m;
    v2test::PutLE(m, 0, 0x180001, 4);
    v2test::PutLE(m, 4, Sub, 1);
    v2test::PutLE(m, 6, Value, 4);
    return m;
}

// Byte5 has to be 0 for the message to be acted on. Index counts for sub-command 9 only; rows with
// another sub-command pass 0 there.
Bytes_T PingChange(uint8_t Sub, uint8_t Byte5, uint8_t Index, uint32_t Value)
{
    Bytes_T m;
    v2test::PutLE(m, 0, 0x180002, 4);
    v2test::PutLE(m, 4, Sub, 1);
    v2test::PutLE(m, 5, Byte5, 1);
    v2test::PutLE(m, 6, Index, 1);
    v2test::PutLE(m, 7, Value, 4);
    return m;
}

// The first Size bytes: one byte short of the last field.
Bytes_T Truncated(Bytes_T Message, size_t Size)
{
    // Callers pass 8, 9 and 10 for messages of 9, 10 and 11 bytes, so only the top byte of the
    // value is lost and the sub-command can still be read.
    Message.resize(Size);
    return Message;
}

enum Kind_T { GLOBAL, XDCR, PING };

// Runs one datagram at a time through a helper made afresh for each test. A conversion answers in
// one of two ways that the tests tell apart: it returns 1 and leaves a message in m_Output for the
// bridge to send, or it returns 0, having sent whatever it had to send through m_Forward itself.
class ConvertToRuved4Test : public v2test::Vodoz2Fixture
{
protected:
    void SetUp() override
    {
        v2test::Vodoz2Fixture::SetUp();
        m_Helper.reset(new CConvertToRuved4Helper(&m_Factory));
        m_Forward.reset(m_Factory.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null socket.
        ASSERT_TRUE(m_Forward != nullptr);
    }

    // Runs one datagram; Result is the conversion's, Output what it left.
    int Convert(Kind_T Kind, const Bytes_T& Datagram)
    {
        // A copy, because Datagram is const while the buffer is built on writable bytes. The empty
        // datagram goes in as a null pointer with length 0.
        Bytes_T in = Datagram;
        Buffer_Bytes_T input(in.empty() ? nullptr : in.data(), in.size());
        // The filler is not zero, so a row that expects 0, such as the depth unit in feet, cannot
        // pass merely because the byte was left unwritten.
        m_Output.assign(1500, 0xEE);
        Buffer_Bytes_T output(m_Output.data(), m_Output.size());
        int result = 0;
        switch (Kind)
        {
        case GLOBAL:
            result = m_Helper->ConvertGlobalChange(&input, &output, m_Forward.get(), m_EthRx.Port(), "127.0.0.1");
            break;
        case XDCR:
            result = m_Helper->ConvertXdcrChange(&input, &output, m_Forward.get(), m_EthRx.Port(), "127.0.0.1");
            break;
        case PING:
            result = m_Helper->ConvertPingChange(&input, &output, m_Forward.get(), m_EthRx.Port(), "127.0.0.1");
            break;
        }
        // The converter reports the message length through the size of its output buffer. Cutting
        // m_Output to it lets the tests compare exact lengths.
        m_Output.resize(output.size());
        return result;
    }

    // The helper already exists when this writes the record, so the tests that use it also show
    // that a conversion works from the stored record as it is now, not as it was at construction.
    void SetPingByte(int Index, size_t PayloadOffset, uint8_t Value)
    {
        CDatabasePingParametersMessage record(&m_Factory, Index);
        record.Set(ByteOrder::Field_T<uint8_t>{PAYLOAD + PayloadOffset}, Value);
        ASSERT_EQ(0, record.writeDB());
    }

    // These members belong to the derived class, so they are destroyed before the base part that
    // holds the factory they were made from.
    std::unique_ptr<CConvertToRuved4Helper> m_Helper;
    std::unique_ptr<IOSSNetwork> m_Forward;
    v2test::UdpReceiver m_EthRx;
    Bytes_T m_Output;
};

// Sub-commands that leave a settings message in the output for the bridge.
TEST_F(ConvertToRuved4Test, SettingsEditsLeaveTheChangedMessage)
{
    // Offsets here count from the start of the message, not the payload. Values change scale on
    // the way: rate 7 becomes 70, and 90 / 0.18 gives temperature offset 500. 0xFFF6 is -10 as a
    // signed half, which is -1 ft or -30.48 cm, cut to -30. An unknown depth unit falls back to 0,
    // the code for feet.
    const struct
    {
        const char* m_Name;
        Kind_T m_Kind;
        Bytes_T m_Datagram;
        size_t m_Offset;
        size_t m_Width;
        uint32_t m_Expected;
    } ROWS[] = {
        {"ping rate 0 counts as 1", GLOBAL, GlobalChange(21, 0), 54, 2, 10},
        {"ping rate 7", GLOBAL, GlobalChange(21, 7), 54, 2, 70},
        {"depth unit metres", GLOBAL, GlobalChange(8, 0), 79, 1, 1},
        {"depth unit feet", GLOBAL, GlobalChange(8, 1), 79, 1, 0},
        {"depth unit fathoms", GLOBAL, GlobalChange(8, 2), 79, 1, 2},
        {"depth unit unknown", GLOBAL, GlobalChange(8, 9), 79, 1, 0},
        {"ping enable", GLOBAL, GlobalChange(23, 1), 56, 1, 1},
        {"depth transducer 2", XDCR, XdcrChange(1, 2), 52, 1, 13},
        {"depth transducer unknown", XDCR, XdcrChange(1, 99), 52, 1, 255},
        {"speed transducer 1", XDCR, XdcrChange(16, 1), 53, 1, 253},
        {"dither", XDCR, XdcrChange(4, 2), 57, 1, 2},
        {"depth offset -10 (0.1 ft)", XDCR, XdcrChange(7, 0xFFF6), 60, 4, static_cast<uint32_t>(-30)},
        {"temperature offset 90", XDCR, XdcrChange(8, 90), 64, 2, 500},
        {"speed calibration", XDCR, XdcrChange(9, 105), 58, 2, 105},
    };
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_EQ(1, Convert(row.m_Kind, row.m_Datagram));
        ASSERT_EQ(562u, m_Output.size());
        EXPECT_EQ(0x270106u, GetLE(m_Output, 0, 4));
        EXPECT_EQ(row.m_Expected, GetLE(m_Output, row.m_Offset, row.m_Width));
        // The bridge sends what is left in the output, so a copy already forwarded from here would
        // deliver the same edit twice.
        EXPECT_TRUE(m_EthRx.Drain().empty());
    }
}

TEST_F(ConvertToRuved4Test, CommandsCarryTheirCode)
{
    // The value in the datagram is 0 for both rows; the code at byte 20 follows from the
    // sub-command alone.
    const struct
    {
        uint8_t m_Sub;
        uint32_t m_Code;
    } ROWS[] = {{9, 2}, {24, 1}};
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(static_cast<int>(row.m_Sub));
        ASSERT_EQ(1, Convert(GLOBAL, GlobalChange(row.m_Sub, 0)));
        ASSERT_EQ(24u, m_Output.size());
        EXPECT_EQ(0x27010Cu, GetLE(m_Output, 0, 4));
        EXPECT_EQ(row.m_Code, GetLE(m_Output, 20, 4));
    }
}

// Ping-parameter edits go to eth_rx_task for index 0 and then index 1.
TEST_F(ConvertToRuved4Test, PingParameterEditsAreSentForBothIndexes)
{
    // Range row 9 is 100 ft, or 3048 cm, in the stored depth unit. Gains are inverted, 255 - 55 =
    // 200 and 255 - 5 = 250, and the flag turns 9 into 1. The ping rows name index 0, yet both
    // indexes must receive the edit.
    const struct
    {
        const char* m_Name;
        Kind_T m_Kind;
        Bytes_T m_Datagram;
        size_t m_PayloadOffset;
        size_t m_Width;
        uint32_t m_Expected;
    } ROWS[] = {
        {"range row 9 in feet", GLOBAL, GlobalChange(15, 9), 51, 4, 3048},
        {"auto range", GLOBAL, GlobalChange(13, 1), 46, 1, 1},
        {"auto frequency", GLOBAL, GlobalChange(11, 1), 40, 1, 1},
        {"word 47", GLOBAL, GlobalChange(22, 0x01020304), 47, 4, 0x01020304},
        {"byte 68", XDCR, XdcrChange(2, 3), 68, 1, 3},
        {"boost mode", XDCR, XdcrChange(5, 1), 58, 1, 1},
        {"gain 55", PING, PingChange(3, 0, 0, 55), 63, 1, 200},
        {"colour gain 5", PING, PingChange(5, 0, 0, 5), 61, 1, 250},
        {"gain mode", PING, PingChange(1, 0, 0, 1), 62, 1, 1},
        {"flag 76 from 9", PING, PingChange(6, 0, 0, 9), 76, 1, 1},
    };
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(row.m_Name);
        EXPECT_EQ(0, Convert(row.m_Kind, row.m_Datagram));
        const std::vector<Bytes_T> sent = m_EthRx.Drain();
        ASSERT_EQ(2u, sent.size());
        for (size_t i = 0; i < 2; ++i)
        {
            ASSERT_EQ(94u, sent[i].size());
            EXPECT_EQ(0x270102u, GetLE(sent[i], 0, 4));
            // Payload byte 4 carries the ping index, so comparing it with the arrival position
            // also checks that index 0 is sent before index 1.
            EXPECT_EQ(i, GetLE(sent[i], PAYLOAD + 4, 1));
            EXPECT_EQ(row.m_Expected, GetLE(sent[i], PAYLOAD + row.m_PayloadOffset, row.m_Width));
        }
    }
}

TEST_F(ConvertToRuved4Test, GainIsNotSentForAnIndexThatHoldsItAlready)
{
    // 200 is what gain 55 converts to (255 - 55), so index 1 is already up to date and only index
    // 0 is left to send.
    SetPingByte(1, 63, 200);
    EXPECT_EQ(0, Convert(PING, PingChange(3, 0, 0, 55)));
    const std::vector<Bytes_T> sent = m_EthRx.Drain();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, GetLE(sent[0], PAYLOAD + 4, 1));
    EXPECT_EQ(200u, GetLE(sent[0], PAYLOAD + 63, 1));
}

TEST_F(ConvertToRuved4Test, FrequencyModeSetsElementEnableAndAutoFrequency)
{
    // Mode 0 enables ping index 0 alone, 1 enables index 1 alone, 2 enables both, and the unknown
    // mode 7 enables neither. Two messages are sent in each case, because a disabled index has to
    // be told so as well.
    const struct
    {
        uint32_t m_Mode;
        uint8_t m_Enabled0;
        uint8_t m_Enabled1;
    } ROWS[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}, {7, 0, 0}};
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(row.m_Mode);
        Convert(GLOBAL, GlobalChange(12, row.m_Mode));
        const std::vector<Bytes_T> sent = m_EthRx.Drain();
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(1u, GetLE(sent[0], PAYLOAD + 38, 1));
        EXPECT_EQ(0u, GetLE(sent[1], PAYLOAD + 38, 1));
        EXPECT_EQ(row.m_Enabled0, GetLE(sent[0], PAYLOAD + 39, 1));
        EXPECT_EQ(row.m_Enabled1, GetLE(sent[1], PAYLOAD + 39, 1));
    }
}

TEST_F(ConvertToRuved4Test, ManualFrequencySetsThePositionOfTheElementInUse)
{
    // Payload 40 is the automatic frequency switch, cleared here for manual tuning. Payload 38 is
    // set to the ping index itself, so that index 0 ends up in settings byte 66 and index 1 in
    // byte 67.
    SetPingByte(0, 38, 0);
    SetPingByte(0, 40, 0);
    SetPingByte(1, 38, 1);
    SetPingByte(1, 40, 0);
    ASSERT_EQ(1, Convert(PING, PingChange(9, 0, 0, 50000)));
    ASSERT_EQ(562u, m_Output.size());
    // 50000 and 200000 both come out as 50, so the stored position is relative to the band of the
    // element and not an absolute frequency.
    EXPECT_EQ(50u, GetLE(m_Output, 66, 1));
    ASSERT_EQ(1, Convert(PING, PingChange(9, 0, 1, 200000)));
    EXPECT_EQ(50u, GetLE(m_Output, 67, 1));
    EXPECT_TRUE(m_EthRx.Drain().empty());
}

// Nothing sent and nothing left to send; the record files stay as they are.
TEST_F(ConvertToRuved4Test, IgnoredAndRefusedDatagramsChangeNothing)
{
    // The limits are tried just past their ends: colour gain 256 would give 255 - 256 = -1, which
    // no byte can hold, and range rows stop at 30. Ignored values stay silent; only a datagram
    // that is too short raises a warning.
    const struct
    {
        const char* m_Name;
        Kind_T m_Kind;
        Bytes_T m_Datagram;
        bool m_Warns;
    } ROWS[] = {
        {"ping change with byte 5 set", PING, PingChange(3, 1, 0, 55), false},
        {"global 7", GLOBAL, GlobalChange(7, 1), false},
        {"global 25", GLOBAL, GlobalChange(25, 1), false},
        {"xdcr 10", XDCR, XdcrChange(10, 1), false},
        {"ping 2", PING, PingChange(2, 0, 0, 1), false},
        {"gain above 255", PING, PingChange(3, 0, 0, 300), false},
        {"colour gain above 255", PING, PingChange(5, 0, 0, 256), false},
        {"frequency below the band", PING, PingChange(9, 0, 0, 10), false},
        {"frequency above the band", PING, PingChange(9, 0, 0, 400000), false},
        {"manual frequency of ping index 2", PING, PingChange(9, 0, 2, 50000), false},
        {"range row 31", GLOBAL, GlobalChange(15, 31), false},
        {"global 8 bytes", GLOBAL, Truncated(GlobalChange(21, 1), 8), true},
        {"xdcr 9 bytes", XDCR, Truncated(XdcrChange(4, 1), 9), true},
        {"ping 10 bytes", PING, Truncated(PingChange(3, 0, 0, 5), 10), true},
        {"empty", PING, Bytes_T(), true},
    };
    const Bytes_T ping0 = ReadFile("persisted/ping/PingParameters0.bin");
    const Bytes_T settings = ReadFile("persisted/system/SystemSettings.bin");
    for (const auto& row : ROWS)
    {
        SCOPED_TRACE(row.m_Name);
        // Events pile up in the factory, so without this a warning from one short datagram would
        // be counted for the rows after it.
        m_Factory.ClearEvents();
        EXPECT_EQ(0, Convert(row.m_Kind, row.m_Datagram));
        EXPECT_TRUE(m_EthRx.Drain().empty());
        EXPECT_EQ(row.m_Warns, HasWarning());
        EXPECT_EQ(ping0, ReadFile("persisted/ping/PingParameters0.bin"));
    }
    EXPECT_EQ(settings, ReadFile("persisted/system/SystemSettings.bin"));
}

TEST_F(ConvertToRuved4Test, StoredHeartbeatIsTheRecordsMessage)
{
    Bytes_T out(100, 0);
    Buffer_Bytes_T output(out.data(), out.size());
    ASSERT_EQ(1, m_Helper->SendStoredHeartbeat(&output));
    ASSERT_EQ(37u, output.size());
    EXPECT_EQ(0x270100u, GetLE(out, 0, 4));
}

TEST(RangeInCm, EachUnitAndRow)
{
    // Depths are truncated, not rounded: 5 ft is 152.4 cm and gives 152, and 1 fathom is 182.88 cm
    // and gives 182. Unit 3 and row 31 lie just past the table and give the no-depth value.
    const struct
    {
        uint8_t m_Unit;
        uint32_t m_Row;
        int32_t m_Cm;
    } ROWS[] = {
        {0, 0, 200}, {0, 30, 199700}, {1, 9, 3048}, {1, 0, 152}, {2, 0, 182}, {2, 27, 199704},
        {3, 0, INT32_MIN}, {1, 31, INT32_MIN},
    };
    for (const auto& row : ROWS)
    {
        // The unit is a uint8_t, which a stream would print as a character; the cast shows it as a
        // number.
        EXPECT_EQ(row.m_Cm, Vodoz2::RangeScale::RowInCm(row.m_Row, row.m_Unit)) << int(row.m_Unit) << " " << row.m_Row;
    }
}

// The relay goes to the fixed port 3004, so the whole case runs in a
// network namespace of its own.
TEST_F(ConvertToRuved4Test, RelayedSettingGoesOnlyToPort3004)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
    }
    std::string report;
    const int status = vxtest::RunInNetworkNamespace(
        {},
        [this](std::string& Report) {
            // Both receivers are bound before the conversion runs, since a UDP datagram sent to a
            // port nobody has bound is lost.
            v2test::UdpReceiver relay(3004);
            v2test::UdpReceiver ethRx;
            if (!relay.Bound())
            {
                Report = "cannot bind 3004";
                return 1;
            }
            // A socket stays in the network namespace it was created in, so the fixture's sockets
            // are of no use here and the factory, helper and forward socket are made anew inside.
            COSSLinuxFactory factory;
            CConvertToRuved4Helper helper(&factory);
            std::unique_ptr<IOSSNetwork> forward(
                factory.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK));
            Bytes_T in = GlobalChange(3, 7);
            Buffer_Bytes_T input(in.data(), in.size());
            Bytes_T out(1500, 0);
            Buffer_Bytes_T output(out.data(), out.size());
            const int result = helper.ConvertGlobalChange(&input, &output, forward.get(), ethRx.Port(), "127.0.0.1");
            const std::vector<Bytes_T> relayed = relay.Drain();
            const std::vector<Bytes_T> toEthRx = ethRx.Drain();
            for (const Bytes_T& d : relayed)
            {
                // The range constructor keeps zero bytes, so the binary datagram survives the trip
                // through a string to the comparison below.
                Report += std::string(d.begin(), d.end());
            }
            // The conditional operator binds last, so 0 needs all three conditions. Status 1 means
            // the port could not be bound, 2 that the result or the datagrams were wrong.
            return result == 0 && relayed.size() == 1 && toEthRx.empty() ? 0 : 2;
        },
        &report);
    ASSERT_EQ(0, status) << report;
    // The relay message is 12 bytes: the sub-command, one byte in the display datagram, is widened
    // to 32 bits here.
    Bytes_T expected;
    v2test::PutLE(expected, 0, 0x88888888, 4);
    v2test::PutLE(expected, 4, 3, 4);
    v2test::PutLE(expected, 8, 7, 4);
    EXPECT_EQ(expected, Bytes_T(report.begin(), report.end()));
}

}
