// TransducersFitted record: fresh bytes, the record pattern, a missing file
// recreated from the image in memory, and the description's byte positions.

#include "DatabaseTransducersFittedMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;

namespace
{

const char* const TRANSDUCERS_FITTED_FILE = "nonpersisted/TransducersFitted.bin";

// Sample with distinct values in neighbouring fields, so two swapped fields or reversed bytes
// change the encoded result.
TransducerDescription_T SampleTransducer()
{
    TransducerDescription_T d;
    // Clearing comes first because strcpy writes only six bytes, and the encoding test expects
    // zeros through the rest of the 25-byte name.
    ClearTransducerDescription(d);
    std::strcpy(d.m_Name, "B175M");
    d.m_SpeedSensor = 1;
    d.m_FrequencyA = 0x0352;  // 85.0 kHz in 100 Hz units
    // In the same 100 Hz units this is 2000, or 200.0 kHz.
    d.m_FrequencyB = 0x07D0;
    d.m_BeamAngle2A = 19;
    d.m_BeamAngle1A = 20;
    d.m_BeamAngle2B = 6;
    d.m_BeamAngle1B = 7;
    d.m_PowerA = 1000;
    d.m_PowerB = 0x0102;
    d.m_Broadband = 1;
    return d;
}

struct TransducersFittedTraits
{
    typedef CDatabaseTransducersFittedMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseTransducersFittedMessage";
    static constexpr const char* FILE = "nonpersisted/TransducersFitted.bin";
    static constexpr uint32_t SIZE = 57;

    // The sizes add up to 57: a 16-byte header, one fitted byte, 39 description bytes and one
    // status byte. By default the fitted byte is 1 and the status 0.
    static Bytes_T DefaultImage(uint32_t Serial)
    {
        return Concat({HeaderBytes(0x0027010A, 57, Serial), {0x01}, Repeat(39, 0x00), {0x00}});
    }
    // Each value set here differs from the default image except the fitted flag, which is 1 in
    // both.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.SetTransducerFitted(1);
        R.SetTransducer(SampleTransducer());
        R.SetFittedStatus(2);
        return R.writeDB();
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(TransducersFitted, RecordPatternTest, ::testing::Types<TransducersFittedTraits>);

namespace
{

class TransducersFittedTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    // Members are destroyed in reverse order, so the environment guard goes before the tree
    // declared ahead of it.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(TransducersFittedTest, MissingFileIsRecreatedFromTheImageNotTheDefaults)
{
    CDatabaseTransducersFittedMessage record(&m_Factory);
    // Fitted 0 and status 1 are both the opposite of the defaults (1 and 0), so a file rebuilt
    // from defaults would fail the comparison below.
    record.SetTransducerFitted(0);
    record.ClearTransducer();
    record.SetFittedStatus(CDatabaseTransducersFittedMessage::FITTED_STATUS_NONE_SELECTED);
    ASSERT_EQ(0, record.writeDB());
    ASSERT_TRUE(m_Tree.Exists(TRANSDUCERS_FITTED_FILE));
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));

    // With the file gone, the read must still return 0 and write the record's current values back
    // to disk.
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(Concat({HeaderBytes(0x0027010A, 57, dbtest::OWN_SERIAL), {0x00}, Repeat(39, 0x00), {0x01}}),
              dbtest::ReadBytes(m_Tree, TRANSDUCERS_FITTED_FILE));
}

TEST_F(TransducersFittedTest, DescriptionKeepsItsUnalignedPositionsWhenEncoded)
{
    CDatabaseTransducersFittedMessage record(&m_Factory);
    ASSERT_EQ(0, TransducersFittedTraits::WriteMarker(record));
    uint8_t out[57];
    Buffer_Bytes_T buffer(out, sizeof(out));
    // Start from zero length so that the 57 checked below comes from the encoding alone.
    buffer.size(0);
    ASSERT_EQ(0, record.EncodeMessage(&buffer));
    ASSERT_EQ(57u, buffer.size());

    const Bytes_T name = {'B', '1', '7', '5', 'M'};
    // Multi-byte fields are low byte first: 1000 is 0x03E8, stored as E8 03. The description
    // starts at offset 17 and its name takes 25 bytes, so the first frequency falls at odd offset
    // 43 with no padding.
    const Bytes_T expected = Concat({HeaderBytes(0x0027010A, 57, dbtest::OWN_SERIAL), {0x01}, name, Repeat(20, 0),
                                     {0x01, 0x52, 0x03, 0xD0, 0x07, 19, 20, 6, 7, 0xE8, 0x03, 0x02, 0x01, 0x01},
                                     {0x02}});
    EXPECT_EQ(expected, Bytes_T(out, out + sizeof(out)));

    TransducerDescription_T back;
    ASSERT_TRUE(record.GetTransducer(back));
    EXPECT_STREQ("B175M", back.m_Name);
    EXPECT_EQ(0x0352, back.m_FrequencyA);
    EXPECT_EQ(0x0102, back.m_PowerB);
}

}
