#include "DatabasePingResultsMessage.h"
#include "PingNumberCounter.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unistd.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;

namespace
{

Bytes_T DefaultResults(uint32_t Serial)
{
    return Concat({HeaderBytes(0x0027010B, 130, Serial), {42}, Repeat(78, 0), {0, 0, 0, 0}, {3, 3, 3, 3, 3},
                   {0xED, 0x11, 0x00, 0x00, 0xED, 0x11, 0x00, 0x00}, {49, 49}, Repeat(12, 0),
                   {255, 255, 255, 255}});
}

// The ping task's record of channel 3 with the extension "A".
class CPingResultsChannel3A : public CDatabasePingResultsMessage
{
public:
    explicit CPingResultsChannel3A(IOSSFactory* Factory) : CDatabasePingResultsMessage(Factory, 3, "A") {}
};

struct PingResultsTraits
{
    typedef CPingResultsChannel3A Record;
    static constexpr const char* CLASS_NAME = "CDatabasePingResultsMessage";
    static constexpr const char* FILE = "nonpersisted/PingResults3A.bin";
    static constexpr uint32_t SIZE = 130;
    static constexpr bool HAS_DECODE = false;

    static Bytes_T DefaultImage(uint32_t Serial) { return DefaultResults(Serial); }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.Set(CDatabasePingResultsMessage::PING_NUMBER, 7);
        R.Set(CDatabasePingResultsMessage::START_DEPTH, 150);
        R.SetSpare(255);
        return R.writeDB();
    }
};

Ruved4PingParameters_T SampleParameters(uint8_t Channel)
{
    Ruved4PingParameters_T parameters{};
    parameters.ChangeCounter = 0x01020304;
    parameters.PCI = Channel;
    std::memcpy(parameters.Name, "200kHz", 6);
    parameters.XdcrE = 1;
    parameters.RangeDepth = 10000;
    parameters.ManualClutter = 9;
    return parameters;
}

}

INSTANTIATE_TYPED_TEST_SUITE_P(PingResults, RecordPatternTest, ::testing::Types<PingResultsTraits>);

class PingResultsTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(PingResultsTest, FileNamesByChannelAndExtension)
{
    struct Row
    {
        int m_Channel;
        const char* m_Extension;
        const char* m_Name;
    };
    const Row rows[] = {
        {0, "", "PingResults0.bin"}, {3, "A", "PingResults3A.bin"}, {31, "_B", "PingResults31_B.bin"},
        {5, nullptr, "PingResults5.bin"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        CDatabasePingResultsMessage record(&m_Factory, row.m_Channel, row.m_Extension);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ(row.m_Channel, record.GetChannel());
        EXPECT_EQ(m_Tree.NonPersisted() + "/" + row.m_Name, record.GetDBFilePath());
        EXPECT_EQ(DefaultResults(dbtest::OWN_SERIAL), statustest::ReadBytes(m_Tree, std::string("nonpersisted/") + row.m_Name));
    }
}

TEST_F(PingResultsTest, ExtensionThatIsNotAPlainNameIsRefused)
{
    CDatabasePingResultsMessage record(&m_Factory, 1, "/../../etc");
    EXPECT_NE(0, record.GetErrorCode());
    EXPECT_FALSE(m_Tree.Exists("etc.bin"));
}

TEST_F(PingResultsTest, FilledResultsOfAPing)
{
    CDatabasePingResultsMessage record(&m_Factory, 4, "A");
    const Ruved4PingParameters_T parameters = SampleParameters(4);
    record.Set(CDatabasePingResultsMessage::PING_NUMBER, 200);
    record.SetPingParameters(parameters);
    record.Set(CDatabasePingResultsMessage::TRANSDUCER_ELEMENT, 1);
    record.Set(CDatabasePingResultsMessage::START_DEPTH, 150);
    record.Set(CDatabasePingResultsMessage::ELEMENT_TEMPERATURE, -32768);
    record.Set(CDatabasePingResultsMessage::TRANSDUCER_IMPEDANCE, 0x0102);
    record.SetSpare(255);
    record.Set(CDatabasePingResultsMessage::START_FREQUENCY, 1800);
    record.Set(CDatabasePingResultsMessage::END_FREQUENCY, 2200);
    ASSERT_EQ(0, record.writeDB());

    Bytes_T parameterBytes = Concat({{0x04, 0x03, 0x02, 0x01, 4}, {'2', '0', '0', 'k', 'H', 'z'}, Repeat(26, 0),
                                     {0, 1}, Repeat(12, 0), {0x10, 0x27, 0, 0}, Repeat(22, 0), {9}});
    ASSERT_EQ(78u, parameterBytes.size());
    const Bytes_T expected = Concat({HeaderBytes(0x0027010B, 130, dbtest::OWN_SERIAL), {200}, parameterBytes,
                                     {1, 0, 0, 0}, {3, 3, 3, 3, 3}, {150, 0, 0, 0, 0xED, 0x11, 0, 0}, {49, 49},
                                     {0x00, 0x80}, {0, 0}, {0x02, 0x01}, Repeat(6, 255), {0x08, 0x07, 0x98, 0x08}});
    EXPECT_EQ(expected, statustest::ReadBytes(m_Tree, "nonpersisted/PingResults4A.bin"));

    CDatabasePingResultsMessage reader(&m_Factory, 4, "A");
    EXPECT_EQ(parameters, reader.GetPingParameters());
}

TEST_F(PingResultsTest, PingNumberIsSharedByAllChannelsAndWraps)
{
    CPingNumberCounter counter(253);
    CDatabasePingResultsMessage channel0(&m_Factory, 0, "A");
    CDatabasePingResultsMessage channel1(&m_Factory, 1, "A");
    const struct
    {
        CDatabasePingResultsMessage* m_Record;
        uint8_t m_Number;
    } pings[] = {{&channel0, 254}, {&channel1, 255}, {&channel0, 0}, {&channel1, 1}};
    for (const auto& ping : pings)
    {
        ping.m_Record->Set(CDatabasePingResultsMessage::PING_NUMBER, counter.Next());
        EXPECT_EQ(ping.m_Number, ping.m_Record->Get(CDatabasePingResultsMessage::PING_NUMBER));
    }
    EXPECT_EQ(1, counter.Current());
    EXPECT_EQ(1, CPingNumberCounter().Next());
}

TEST_F(PingResultsTest, WhatIsSentIsThisPingEvenWhenTheFileIsHeld)
{
    CDatabasePingResultsMessage record(&m_Factory, 2, "A");
    CPingNumberCounter counter;
    record.Set(CDatabasePingResultsMessage::PING_NUMBER, counter.Next());
    Bytes_T out(1400, 0xEE);
    Buffer_Bytes_T buffer(out.data(), out.size());
    ASSERT_EQ(0, record.WriteAndEncode(&buffer));
    const Bytes_T firstFile = statustest::ReadBytes(m_Tree, "nonpersisted/PingResults2A.bin");
    EXPECT_EQ(firstFile, Bytes_T(out.begin(), out.begin() + 130));

    // Next ping while another process holds the file: the write is dropped,
    // the send carries this ping's number and values.
    record.Set(CDatabasePingResultsMessage::PING_NUMBER, counter.Next());
    record.Set(CDatabasePingResultsMessage::REQUESTED_DEPTH, 2000);
    {
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        out.assign(1400, 0xEE);
        Buffer_Bytes_T held(out.data(), out.size());
        EXPECT_EQ(0, record.WriteAndEncode(&held));
        EXPECT_EQ(130u, held.size());
    }
    EXPECT_EQ(firstFile, statustest::ReadBytes(m_Tree, "nonpersisted/PingResults2A.bin"));
    EXPECT_EQ(Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 130), Bytes_T(out.begin(), out.begin() + 130));
    EXPECT_EQ(2, out[16]);
    EXPECT_EQ(0xD0, out[108]);
    EXPECT_EQ(0x07, out[109]);
    EXPECT_EQ(0xEE, out[130]);

    // Too small a buffer: refused, untouched.
    Bytes_T small(129, 0xEE);
    Buffer_Bytes_T smallBuffer(small.data(), small.size());
    EXPECT_EQ(-113, record.WriteAndEncode(&smallBuffer));
    EXPECT_EQ(Bytes_T(129, 0xEE), small);
}

TEST_F(PingResultsTest, OtherWriteFailuresAreReturnedAndNothingIsSent)
{
    CDatabasePingResultsMessage record(&m_Factory, 2, "A");
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));
    ASSERT_EQ(0, ::rmdir(m_Tree.NonPersisted().c_str()));
    Bytes_T out(1400, 0xEE);
    Buffer_Bytes_T buffer(out.data(), out.size());
    EXPECT_EQ(ENOENT, record.WriteAndEncode(&buffer));
    EXPECT_EQ(Bytes_T(1400, 0xEE), out);
}
