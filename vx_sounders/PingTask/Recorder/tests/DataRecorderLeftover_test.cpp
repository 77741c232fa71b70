// Recordings left behind by a task that was killed or lost its power while
// it recorded, recordings kept beside the temporary file, and the names
// under which recordings are stored: whatever was written is stored under a
// name no other recording holds, or its loss is reported.

#include "RecorderTestSupport.h"

#include "DatabaseSystemStatusDataMessage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

using namespace rectest;

namespace
{

// The recording a recorder of the unit's product makes of three pings: a
// VX100 unit records its first channel, a Lumeko unit both channels, the
// VX370 family the buffer of one ping configuration index.
enum LeftoverFamily_T
{
    LEFTOVER_VX100,
    LEFTOVER_LUMEKO,
    LEFTOVER_VX370
};

struct LeftoverUnit_T
{
    LeftoverFamily_T m_Family;
    const char* m_Product;
    const char* m_Prefix;
};

const LeftoverUnit_T LEFTOVER_UNITS[] = {
    {LEFTOVER_VX100, "PRODUCT_ID_VX100", "VX100_"},
    {LEFTOVER_LUMEKO, "PRODUCT_ID_LUMEKO4tr", "Lumeko_"},
    {LEFTOVER_VX370, "PRODUCT_ID_VX370", "VX370_"},
};

class LeftoverTest : public RecorderTest
{
protected:
    // Three pings of Unit's product recorded into the temporary file, the
    // recorder then gone as a killed task's is (the file left as it is).
    Bytes_T RecordThreePingsOf(const LeftoverUnit_T& Unit)
    {
        m_Env.SetProduct(Unit.m_Product);
        {
            CDataRecorder recorder(&m_Factory);
            RecordPings(recorder, Unit.m_Family, 3, 0);
        }
        return Recording();
    }

    // Count pings of Family from sample value First on.
    void RecordPings(CDataRecorder& Recorder, LeftoverFamily_T Family, int Count, uint8_t First)
    {
        for (int ping = 0; ping < Count; ++ping)
        {
            const uint8_t seed = static_cast<uint8_t>(First + ping);
            if (Family == LEFTOVER_VX370)
            {
                CDatabaseRxParamCache buffer(&m_Factory, 0, nullptr);
                recfix::FillBuffer(buffer, 2, seed, 40 + ping, seed);
                Recorder.WriteVX370Ping(&buffer, recfix::SystemSettings(), recfix::Heartbeat(),
                                        recfix::MasterBottom(static_cast<uint8_t>(14 + ping)));
            }
            else if (Family == LEFTOVER_LUMEKO)
            {
                ChannelTable<CDatabaseLumekoPingMetaData> channels(&m_Factory);
                recfix::FillChannel(channels.m_First, 0, seed, 30, 1.0f);
                recfix::FillChannel(channels.m_Second, 0, seed, 20, 2.0f);
                RecordLumeko(Recorder, channels, CDataRecorder::CHANNEL_SELECTION_BOTH,
                             static_cast<uint8_t>(14 + ping));
            }
            else
            {
                ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
                recfix::FillChannel(channels.m_First, 0, seed, 50, 1.0f);
                RecordVX100(Recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST,
                            static_cast<uint8_t>(14 + ping));
            }
        }
    }

    // The recordings in the store, by name.
    std::vector<std::string> StoredNames(const std::string& Prefix) const
    {
        std::vector<std::string> names;
        for (const std::string& name : NamesIn(m_Tree.Path("store")))
        {
            if (name.compare(0, Prefix.size(), Prefix) == 0)
            {
                names.push_back(name);
            }
        }
        return names;
    }
};

}

// A leftover is stored up to the end of its last whole ping, whatever its
// family; one without a whole ping is no recording: it is reported and
// removed, and neither stored nor listed.
TEST_F(LeftoverTest, ALeftoverIsStoredUpToItsLastWholePing)
{
    enum Cut_T
    {
        THREE_BYTES_SHORT,      // a task killed in its last chunk
        AT_THE_SECOND_PING,     // killed between two pings
        INTO_THE_THIRD_HEADER,  // killed in the header of the third ping's first chunk
        ONE_BYTE_SHORT_OF_THE_FIRST,
        FIVE_BYTES,             // not even the first chunk's header whole
        NOTHING                 // the recording made, nothing written yet
    };
    const struct
    {
        Cut_T m_Cut;
        int m_WholePings;  // stored; 0: none, reported
    } rows[] = {
        {THREE_BYTES_SHORT, 2}, {AT_THE_SECOND_PING, 2}, {INTO_THE_THIRD_HEADER, 2},
        {ONE_BYTE_SHORT_OF_THE_FIRST, 0}, {FIVE_BYTES, 0}, {NOTHING, 0},
    };
    for (const LeftoverUnit_T& unit : LEFTOVER_UNITS)
    {
        const Bytes_T whole = RecordThreePingsOf(unit);
        const std::vector<size_t> ends = WholePingEnds(whole);
        ASSERT_EQ(3u, ends.size()) << unit.m_Product;
        ASSERT_EQ(whole.size(), ends[2]) << unit.m_Product;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(unit.m_Product) + " cut " + std::to_string(row.m_Cut));
            const size_t cuts[] = {whole.size() - 3, ends[1], ends[1] + 4, ends[0] - 1, 5, 0};
            const Bytes_T leftover(whole.begin(), whole.begin() + cuts[row.m_Cut]);
            WriteBytes("tmp/recording.tmp", leftover);
            for (const std::string& name : StoredNames(unit.m_Prefix))
            {
                ASSERT_EQ(0, ::unlink(m_Tree.Path("store/" + name).c_str()));
            }
            m_Factory.ClearEvents();

            CDataRecorder recorder(&m_Factory);
            EXPECT_EQ(0, recorder.Save());
            EXPECT_FALSE(m_Tree.Exists("tmp/recording.tmp"));
            const std::vector<std::string> stored = StoredNames(unit.m_Prefix);
            if (row.m_WholePings == 0)
            {
                EXPECT_TRUE(stored.empty());
                EXPECT_TRUE(IndexNames().empty());
                const std::vector<vxtest::RecordedEvent> reported = EventsMentioning("holds no whole ping");
                ASSERT_EQ(1u, reported.size());
                EXPECT_EQ(EVENT_LEVEL_WARNING, reported[0].Level);
                EXPECT_EQ("The recording left in " + TempPath() + " holds no whole ping (" +
                              std::to_string(leftover.size()) + " bytes), removed",
                          reported[0].Text);
                continue;
            }
            const size_t kept = ends[row.m_WholePings - 1];
            ASSERT_EQ(std::vector<std::string>{std::string(unit.m_Prefix) + "FifoData_0_0.rec"}, stored);
            EXPECT_EQ(Bytes_T(whole.begin(), whole.begin() + kept), ReadBytes(m_Tree.Path("store/" + stored[0])));
            EXPECT_EQ(stored, IndexNames());
            EXPECT_EQ(stored[0] + " " + std::to_string(kept / 1024) + "kB \nNormal", recorder.GetStatusText());
            const std::vector<vxtest::RecordedEvent> cut = EventsMentioning("was cut back");
            if (leftover.size() == kept)
            {
                EXPECT_TRUE(cut.empty());
                continue;
            }
            ASSERT_EQ(1u, cut.size());
            EXPECT_EQ(EVENT_LEVEL_WARNING, cut[0].Level);
            EXPECT_EQ("The recording left in " + TempPath() + " was cut back from " +
                          std::to_string(leftover.size()) + " to " + std::to_string(kept) +
                          " bytes, the end of its last whole ping",
                      cut[0].Text);
        }
    }
}

// Each start finds the leftover of the run before it under run identifier
// 0: the second is stored beside the first under the next number, not lost
// to a name the first already holds.
TEST_F(LeftoverTest, LeftoversOfSuccessiveRunsAreStoredUnderNamesOfTheirOwn)
{
    const LeftoverUnit_T& unit = LEFTOVER_UNITS[LEFTOVER_VX370];
    std::vector<Bytes_T> leftovers;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE(run);
        m_Env.SetProduct(unit.m_Product);
        {
            CDataRecorder recorder(&m_Factory);
            // The start of this run stores the previous run's leftover.
            m_Factory.ClearEvents();
            recorder.Save();
            EXPECT_TRUE(EventsMentioning("Recording Failed").empty());
            if (run > 0)
            {
                EXPECT_EQ(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_MOVED, SaveResultByte());
            }
            RecordPings(recorder, unit.m_Family, 2 + run, static_cast<uint8_t>(10 * run));
        }
        leftovers.push_back(Recording());
    }
    const std::vector<std::string> expected = {"VX370_FifoData_0_0.rec", "VX370_FifoData_0_1.rec"};
    EXPECT_EQ(expected, StoredNames(unit.m_Prefix));
    EXPECT_EQ(expected, IndexNames());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(leftovers[i], ReadBytes(m_Tree.Path("store/" + expected[i]))) << expected[i];
    }
}

namespace
{

// A unit whose clock starts at the same time at every boot gives its ping
// task the same process id and second, so every boot draws this identifier.
uint32_t SameRunIdentifierEveryBoot()
{
    return 1804289383u;
}

}

// Two boots that draw the same run identifier: the second boot's recordings
// take the next numbers that no entry of the store holds, and the first
// boot's recordings stay as they were.
TEST_F(LeftoverTest, ARunIdentifierDrawnAgainTakesTheNextFreeNames)
{
    const LeftoverUnit_T& unit = LEFTOVER_UNITS[LEFTOVER_VX100];
    m_Env.SetProduct(unit.m_Product);
    const std::string first = "VX100_FifoData_1804289383_0.rec";
    Bytes_T firstBoot;
    {
        CDataRecorder recorder(&m_Factory, SameRunIdentifierEveryBoot);
        RecordPings(recorder, unit.m_Family, 3, 0);
        firstBoot = Recording();
        recorder.Save();
        ASSERT_EQ(std::vector<std::string>{first}, StoredNames(unit.m_Prefix));
    }
    // Something else at a name of the run: a directory is no place for a
    // recording.
    m_Tree.MakeDir("store/VX100_FifoData_1804289383_1.rec");

    m_Factory.ClearEvents();
    CDataRecorder recorder(&m_Factory, SameRunIdentifierEveryBoot);
    const std::string expected[] = {"VX100_FifoData_1804289383_2.rec", "VX100_FifoData_1804289383_3.rec"};
    for (const std::string& name : expected)
    {
        SCOPED_TRACE(name);
        RecordPings(recorder, unit.m_Family, 2, 40);
        const Bytes_T recorded = Recording();
        EXPECT_EQ(0, recorder.Save());
        EXPECT_TRUE(std::regex_match(recorder.GetStatusText(),
                                     std::regex(name + " [0-9]+kB [0-9]+s\nNormal")))
            << recorder.GetStatusText();
        EXPECT_EQ(recorded, ReadBytes(m_Tree.Path("store/" + name)));
    }
    EXPECT_TRUE(EventsMentioning("Recording Failed").empty());
    EXPECT_EQ(firstBoot, ReadBytes(m_Tree.Path("store/" + first)));
    EXPECT_TRUE(NamesIn(m_Tree.Path("store/VX100_FifoData_1804289383_1.rec")).empty());
    EXPECT_EQ((std::vector<std::string>{first, expected[0], expected[1]}), IndexNames());
}

// A recording kept beside the temporary file, by this run or an earlier
// one, whose store could not take it: it is stored when the store can, and
// no later recording takes its name meanwhile.
TEST_F(LeftoverTest, ARecordingKeptBesideTheTemporaryFileIsStoredAtStart)
{
    const LeftoverUnit_T& unit = LEFTOVER_UNITS[LEFTOVER_VX100];
    const Bytes_T kept = RecordThreePingsOf(unit);
    const std::string name = "VX100_FifoData_1804289383_0.rec";
    ASSERT_EQ(0, ::rename(TempPath().c_str(), m_Tree.Path("tmp/" + name).c_str()));

    m_Factory.ClearEvents();
    CDataRecorder recorder(&m_Factory, SameRunIdentifierEveryBoot);
    EXPECT_EQ(0, recorder.Save());
    EXPECT_EQ(kept, ReadBytes(m_Tree.Path("store/" + name)));
    EXPECT_FALSE(m_Tree.Exists("tmp/" + name));
    EXPECT_EQ(std::vector<std::string>{name}, IndexNames());
    EXPECT_EQ(name + " " + std::to_string(kept.size() / 1024) + "kB \nNormal", recorder.GetStatusText());
    const std::vector<vxtest::RecordedEvent> stored = EventsMentioning("is stored as");
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ("The recording kept as " + m_Tree.Path("tmp/" + name) + " is stored as " + name, stored[0].Text);

    // The run's own recording comes after it.
    RecordPings(recorder, unit.m_Family, 2, 40);
    recorder.Save();
    EXPECT_EQ((std::vector<std::string>{name, "VX100_FifoData_1804289383_1.rec"}), IndexNames());
}
