/*
 * Checks the transducer id record, a 234-byte block kept in a file, and what is derived from it:
 * selection, getters, impedance, summary, validity and the merging of two chips. Most tests build
 * a block with BlockBuilder, load it through SetTransducerIdData or from a library file, and then
 * read results back. Loading also builds the impedance graphs, which are static members of the
 * class, so they reflect the latest load by whichever record object made it. The product decides
 * multipliers and caps and has to be set in the environment before the record is constructed.
 */
#include "DatabaseTransducerIdMessage.h"
#include "RecordFixtures.h"
#include "RecordingFactory.h"
#include "TestSupport.h"
#include "TransducerBlockBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using xdcrtest::Block_T;
using xdcrtest::BlockBuilder;

namespace
{

const char* const TRANSDUCER_ID_FILE = "nonpersisted/TransducerId.bin";

class TransducerIdTest : public ::testing::Test
{
protected:
    // PRODUCT_ID is removed after the model variables are set, so a test starts with an unknown
    // product, for which frequencies are multiplied by 10. The library directory and the two file
    // name prefixes must exist before a selection looks for a file.
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
        m_Env.SetAllModelVariables();
        m_Env.Unset("PRODUCT_ID");
        m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("library"));
        m_Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
        m_Env.Set("SPEED_TRANSDUCER_ID_FILE_PREFIX", "SpeedTransducerId");
    }

    // The product the next record object sees (empty: none).
    void UseProduct(const std::string& ModelVariable)
    {
        if (ModelVariable.empty())
        {
            m_Env.Unset("PRODUCT_ID");
            return;
        }
        m_Env.SetProduct(ModelVariable);
    }

    Block_T RecordFile() const { return dbtest::AsBytes(m_Tree.ReadFile(TRANSDUCER_ID_FILE)); }

    std::vector<std::string> EventTexts() const
    {
        std::vector<std::string> texts;
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            texts.push_back(e.Text);
        }
        return texts;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// Gives a block that can be told apart by its name and has data for element A, so that its graph
// is not empty.
BlockBuilder Named(const std::string& Name)
{
    BlockBuilder b;
    b.Name(Name, "").GoodElement(0);
    return b;
}

// ---- record file ----

TEST_F(TransducerIdTest, ConstructionWithoutFileWritesZeroBlockAndSelectsNothing)
{
    // A first start stores 234 zero bytes and logs nothing. A nominal frequency of zero is
    // reported as 65535, the mark for no frequency.
    CDatabaseTransducerIdMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(m_Tree.Path(TRANSDUCER_ID_FILE), record.GetDBFilePath());
    EXPECT_EQ(234u, record.MessageSize_Bytes());
    EXPECT_EQ(Block_T(234, 0), RecordFile());
    EXPECT_EQ(TRANSDUCER_SELECTION_NONE, record.GetSelection());
    EXPECT_EQ(65535, record.GetFrequency(0));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TransducerIdTest, ConstructionReadsExistingFileButSelectionStaysNone)
{
    const BlockBuilder fitted = Named("FITTED");
    m_Tree.WriteFile(TRANSDUCER_ID_FILE, fitted.AsString());
    CDatabaseTransducerIdMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    // The block comes back from the file, but the selection is not part of it and starts at none
    // until a Select call or new data sets it.
    EXPECT_EQ(fitted.Bytes(), record.GetTransducerIdData());
    EXPECT_EQ(TRANSDUCER_SELECTION_NONE, record.GetSelection());
    // Graphs are built from the block read at construction.
    EXPECT_EQ(400, CDatabaseTransducerIdMessage::s_ImpedanceGraphA.At(0, 1).m_Frequency);
}

// One content found in the record file and the outcome of readDB. A result of 0 also means the
// test expects the new block, and any other result the block held before.
struct RecordFileCase
{
    const char* m_Name;
    std::string m_FileContent;
    KoraEventCode_T m_Result;
    bool m_FileKept;
    std::vector<std::string> m_Events;
};

// A short file is removed and the block in memory stays, whereas extra bytes at the end are
// ignored. This is more lenient than for library files, where a file one byte too long is refused.
TEST_F(TransducerIdTest, ReadOfDamagedOrLongFiles)
{
    const BlockBuilder fitted = Named("FITTED");
    const BlockBuilder other = Named("OTHER");
    const std::vector<RecordFileCase> cases = {
        {"100-byte file refused and removed, record kept", std::string(100, 'x'), -141, false,
         {"Failed to read contents", "Removing File Possible Old Version Of Zuzad 4 "}},
        {"empty file refused and removed", std::string(), -141, false,
         {"Failed to read contents", "Removing File Possible Old Version Of Zuzad 4 "}},
        {"longer file: first 234 bytes used", other.AsString() + "tail", 0, true, {}},
    };
    for (const RecordFileCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Written again for each case, since the refused files of earlier cases have been removed.
        // The damaged content follows only after construction, so it is readDB that meets it.
        m_Tree.WriteFile(TRANSDUCER_ID_FILE, fitted.AsString());
        CDatabaseTransducerIdMessage record(&m_Factory);
        m_Tree.WriteFile(TRANSDUCER_ID_FILE, c.m_FileContent);
        m_Factory.ClearEvents();
        EXPECT_EQ(c.m_Result, record.readDB());
        EXPECT_EQ(c.m_FileKept, m_Tree.Exists(TRANSDUCER_ID_FILE));
        EXPECT_EQ(c.m_Result == 0 ? other.Bytes() : fitted.Bytes(), record.GetTransducerIdData());
        EXPECT_EQ(c.m_Events, EventTexts());
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            EXPECT_EQ(3, e.Level);
            EXPECT_EQ("CDatabaseTransducerIdMessage::readDB", e.Function);
        }
    }
}

// The file is changed to another block before the lock is taken, so a read that got through would
// show OTHER in memory. Both directions give -140 and the block stays as it was.
TEST_F(TransducerIdTest, LockedRecordFileChangesNothing)
{
    const BlockBuilder fitted = Named("FITTED");
    m_Tree.WriteFile(TRANSDUCER_ID_FILE, fitted.AsString());
    CDatabaseTransducerIdMessage record(&m_Factory);
    m_Tree.WriteFile(TRANSDUCER_ID_FILE, Named("OTHER").AsString());
    vxtest::LockHolder holder(m_Tree.Path(TRANSDUCER_ID_FILE), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(-140, record.readDB());
    EXPECT_EQ(-140, record.writeDB());
    EXPECT_EQ(fitted.Bytes(), record.GetTransducerIdData());
}

TEST_F(TransducerIdTest, MissingFileIsRecreatedFromTheBlockAsItStands)
{
    CDatabaseTransducerIdMessage record(&m_Factory);
    const BlockBuilder fitted = Named("FITTED");
    ASSERT_EQ(0, record.SetTransducerIdData(fitted.Bytes()));
    // Makes sure a file exists, so the unlink below succeeds whether or not setting the data wrote
    // one.
    m_Tree.WriteFile(TRANSDUCER_ID_FILE, "");
    ASSERT_EQ(0, ::unlink(m_Tree.Path(TRANSDUCER_ID_FILE).c_str()));
    EXPECT_EQ(0, record.CheckForFile());
    EXPECT_EQ(fitted.Bytes(), RecordFile());
}

// ---- selections ----

enum Call_T
{
    // The values choose which Select function the loop below calls: numbered depth files, test
    // files or speed files.
    LEGACY,
    TEST,
    SPEED
};

// The values are indexes into the blocks vector of the test, so their order must match the order
// of that list.
enum Holds_T
{
    HOLDS_FITTED,
    HOLDS_ZERO,
    HOLDS_DEPTH_1,
    HOLDS_TEST_1,
    HOLDS_SPEED_0
};

// The block in memory and the block in the file are expected separately, because selecting none
// clears the first and leaves the second alone.
struct SelectionCase
{
    const char* m_Name;
    Call_T m_Call;
    int m_Argument;
    KoraEventCode_T m_Result;
    uint8_t m_Selection;
    Holds_T m_Record;
    Holds_T m_File;
    std::vector<std::string> m_Events;
};

TEST_F(TransducerIdTest, SelectionsByNumberAutoAndNone)
{
    const BlockBuilder fitted = Named("FITTED");
    const BlockBuilder depth1 = Named("DEPTH1");
    const BlockBuilder test1 = Named("TEST1");
    BlockBuilder speed0;
    // A speed transducer block needs no depth element, so it gets a name and a tick count only.
    speed0.Name("SPEED0", "").TicksHundreds(150);
    xdcrtest::WriteLibraryFile(m_Tree, "TransducerId0.bin", Named("DEPTH0"));
    xdcrtest::WriteLibraryFile(m_Tree, "TransducerId1.bin", depth1);
    m_Tree.WriteFile("library/TransducerId2.bin", std::string(100, 'x'));
    // 235 bytes, one more than a block, to reach the refusal of files that are too long.
    m_Tree.WriteFile("library/TransducerId3.bin", depth1.AsString() + "x");
    xdcrtest::WriteLibraryFile(m_Tree, "TestTransducerId1.bin", test1);
    xdcrtest::WriteLibraryFile(m_Tree, "SpeedTransducerId0.bin", speed0);
    m_Tree.MakeDir("library/TransducerId4.bin");  // not a regular file

    const Block_T zero(234, 0);
    // The pointers refer to the blocks declared above, which must stay alive and in place until
    // the loop has finished.
    const std::vector<const Block_T*> blocks = {&fitted.Bytes(), &zero, &depth1.Bytes(), &test1.Bytes(),
                                                &speed0.Bytes()};
    // A low number names a library file, 254 means the fitted transducer and 255 none. When a
    // depth or test file cannot be loaded the selection falls back to 255, but the fitted block
    // stays in memory and in the file. A speed selection of 253 returns 0 without looking for a
    // file, while the missing number 9 gives -101.
    const std::vector<SelectionCase> cases = {
        {"depth file 1", LEGACY, 1, 0, 1, HOLDS_DEPTH_1, HOLDS_DEPTH_1, {}},
        {"missing depth file 7", LEGACY, 7, -101, 255, HOLDS_FITTED, HOLDS_FITTED, {}},
        {"a directory is not a library file", LEGACY, 4, -101, 255, HOLDS_FITTED, HOLDS_FITTED, {}},
        {"short library file", LEGACY, 2, -141, 255, HOLDS_FITTED, HOLDS_FITTED,
         {"Reading Legacy TransducerID (Users selection"}},
        {"library file longer than a block", LEGACY, 3, -141, 255, HOLDS_FITTED, HOLDS_FITTED,
         {"Reading Legacy TransducerID (Users selection"}},
        {"auto keeps record and file", LEGACY, 254, 0, 254, HOLDS_FITTED, HOLDS_FITTED, {}},
        {"none clears the record, not the file", LEGACY, 255, 0, 255, HOLDS_ZERO, HOLDS_FITTED, {}},
        {"test file 1, no depth transducers enumerated", TEST, 1, 0, 1, HOLDS_TEST_1, HOLDS_TEST_1, {}},
        {"missing test file", TEST, 5, -101, 255, HOLDS_FITTED, HOLDS_FITTED, {}},
        {"test auto", TEST, 254, 0, 254, HOLDS_FITTED, HOLDS_FITTED, {}},
        {"test none", TEST, 255, 0, 255, HOLDS_ZERO, HOLDS_FITTED, {}},
        // Starting selection is 254 (below): speed selections never change it.
        {"speed file 0", SPEED, 0, 0, 254, HOLDS_SPEED_0, HOLDS_SPEED_0, {}},
        {"speed 253 does nothing", SPEED, 253, 0, 254, HOLDS_FITTED, HOLDS_FITTED, {}},
        {"missing speed file", SPEED, 9, -101, 254, HOLDS_FITTED, HOLDS_FITTED, {}},
    };
    for (const SelectionCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        m_Tree.WriteFile(TRANSDUCER_ID_FILE, fitted.AsString());
        CDatabaseTransducerIdMessage record(&m_Factory);
        // Starts from the automatic selection and not from none, the state after construction.
        // Otherwise a failure that sets 255 could not be told from a call that left the selection
        // alone.
        record.UseFittedTransducer();
        ASSERT_EQ(TRANSDUCER_SELECTION_AUTO, record.GetSelection());
        m_Factory.ClearEvents();
        KoraEventCode_T result = 0;
        switch (c.m_Call)
        {
        case LEGACY:
            result = record.SelectLegacyTransducer(c.m_Argument);
            break;
        case TEST:
            result = record.SelectTestTransducer(c.m_Argument);
            break;
        case SPEED:
            result = record.SelectSpeedTransducer(static_cast<unsigned>(c.m_Argument));
            break;
        }
        EXPECT_EQ(c.m_Result, result);
        EXPECT_EQ(c.m_Selection, record.GetSelection());
        EXPECT_EQ(*blocks[c.m_Record], record.GetTransducerIdData());
        EXPECT_EQ(*blocks[c.m_File], RecordFile());
        EXPECT_EQ(c.m_Events, EventTexts());
    }
}

TEST_F(TransducerIdTest, LibraryLoadKeepsRecordFileAndRefusesUnsafeNames)
{
    const BlockBuilder fitted = Named("FITTED");
    const BlockBuilder depth0 = Named("DEPTH0");
    xdcrtest::WriteLibraryFile(m_Tree, "TransducerId0.bin", depth0);
    m_Tree.WriteFile(TRANSDUCER_ID_FILE, fitted.AsString());
    {
        CDatabaseTransducerIdMessage record(&m_Factory);
        // Loading changes the block in memory only, while the Select calls also write the record
        // file. The file therefore still holds the fitted block.
        EXPECT_EQ(0, record.LoadTransducerFile("TransducerId", 0));
        EXPECT_EQ(depth0.Bytes(), record.GetTransducerIdData());
        EXPECT_EQ(fitted.Bytes(), RecordFile());

        m_Factory.ClearEvents();
        // Seen from the library directory this path leads to the depth file written above, so -101
        // comes from the check of the name and not from a missing file. The log line confirms it.
        EXPECT_EQ(-101, record.LoadTransducerFile("../library/TransducerId", 0));
        EXPECT_EQ(-101, record.SelectTransducerFile("sub/TransducerId", 0));
        EXPECT_EQ((std::vector<std::string>{"refusing library file name ../library/TransducerId0.bin",
                                            "refusing library file name sub/TransducerId0.bin"}),
                  EventTexts());
        EXPECT_EQ(depth0.Bytes(), record.GetTransducerIdData());
    }
    // Without a library directory the lookup fails as it does for a missing file. The new record
    // reads the fitted block from the file, which the load in the scope above had left alone.
    m_Env.Unset("SUPPORTED_TRANSDUCER_DIR");
    CDatabaseTransducerIdMessage record(&m_Factory);
    EXPECT_EQ(-101, record.SelectLegacyTransducer(0));
    EXPECT_EQ(TRANSDUCER_SELECTION_NONE, record.GetSelection());
    EXPECT_EQ(fitted.Bytes(), RecordFile());
}

TEST_F(TransducerIdTest, SelectionThatCannotWriteTheRecordFileChangesNothing)
{
    const BlockBuilder fitted = Named("FITTED");
    xdcrtest::WriteLibraryFile(m_Tree, "TransducerId0.bin", Named("DEPTH0"));
    m_Tree.WriteFile(TRANSDUCER_ID_FILE, fitted.AsString());
    CDatabaseTransducerIdMessage record(&m_Factory);
    // Taken after construction, so that the record has already read its block. The library file is
    // not locked and can be read; it is the write of the record file that fails.
    vxtest::LockHolder holder(m_Tree.Path(TRANSDUCER_ID_FILE), vxtest::LockHolder::READ_LOCK);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(-140, record.SelectLegacyTransducer(0));
    EXPECT_EQ(TRANSDUCER_SELECTION_NONE, record.GetSelection());
    // The block from the library must not remain in memory when the file could not be written.
    // Otherwise the record would report DEPTH0 while the file still says FITTED.
    EXPECT_EQ(fitted.Bytes(), record.GetTransducerIdData());
    EXPECT_EQ(fitted.Bytes(), RecordFile());
}

// ---- getters ----

struct GetterCase
{
    const char* m_Name;
    std::string m_Model;  // model variable matching PRODUCT_ID; empty: unknown product
    BlockBuilder m_Block;
    // Returning long lets getters of different widths and signs share one table, including the -1
    // of TemperatureChannel.
    std::function<long(const CDatabaseTransducerIdMessage&)> m_Get;
    long m_Expected;
};

TEST_F(TransducerIdTest, GettersByProductAndBlock)
{
    typedef const CDatabaseTransducerIdMessage& R;
    BlockBuilder power60;
    // The power byte counts in steps of 20 W, so 60 gives 1200. The VX370 cuts that to 1000 and
    // the VX470 does not.
    power60.Power(0, 60).Power(1, 60);
    BlockBuilder beams;
    // The angle is doubled and kept to 8 bits: 200 * 2 is 400, and 400 - 256 leaves 144. The value
    // 30 doubles to 60 without loss.
    beams.Beams(0, 200, 7).Beams(1, 9, 30);
    BlockBuilder ticks;
    // Byte 43 is the high half and byte 44 the low half. 0x00C8 is 200, counted in hundreds, which
    // gives 20000 ticks.
    ticks.Byte(43, 0x00).Byte(44, 0xC8);
    BlockBuilder freq;
    freq.Nominal(0, 50).Nominal(1, 200);
    BlockBuilder type2;
    // Type 2 makes a transducer single-channel, and GetElementChannel then answers 1 if element A
    // has a nominal frequency and 0 if not. Otherwise the answer is the element's own number, or
    // 255 for an element that does not exist.
    type2.TransducerType(2).RecordVariant(32).Nominal(0, 50);
    BlockBuilder type2NoA;
    type2NoA.TransducerType(2).RecordVariant(32).Nominal(1, 50);
    BlockBuilder type7;
    type7.TransducerType(7).RecordVariant(32).Nominal(0, 50);
    BlockBuilder variant6;
    // Variant 6 also means a single channel, even with type 7. Element 9 gives 1 here and not 255,
    // so the single-channel rule is applied before the element number is checked.
    variant6.TransducerType(7).RecordVariant(6).Nominal(0, 50);
    BlockBuilder sensorsAAW;
    // The letters say which element each of the three sensors belongs to. The last match wins, so
    // A in A,A,W is channel 1 and A in A,B,A is channel 2. A letter that does not occur gives -1.
    sensorsAAW.Sensors('A', 'A', 'W');
    BlockBuilder sensorsWBW;
    sensorsWBW.Sensors('W', 'B', 'W');
    BlockBuilder sensorsABA;
    sensorsABA.Sensors('A', 'B', 'A');

    const std::vector<GetterCase> cases = {
        {"power 60 x 20", "", power60, [](R r) { return static_cast<long>(r.GetPower(0)); }, 1200},
        {"power capped on VX370", "PRODUCT_ID_VX370", power60, [](R r) { return static_cast<long>(r.GetPower(1)); },
         1000},
        {"power not capped on VX470", "PRODUCT_ID_VX470", power60,
         [](R r) { return static_cast<long>(r.GetPower(0)); }, 1200},
        {"power of element 2", "", power60, [](R r) { return static_cast<long>(r.GetPower(2)); }, 0},
        {"beam 200 x 2 kept to 8 bits", "", beams, [](R r) { return static_cast<long>(r.GetBeamAngle1(0)); }, 144},
        {"beam 2 of A", "", beams, [](R r) { return static_cast<long>(r.GetBeamAngle2(0)); }, 14},
        {"beam 1 of B", "", beams, [](R r) { return static_cast<long>(r.GetBeamAngle1(1)); }, 18},
        {"beam 2 of B", "", beams, [](R r) { return static_cast<long>(r.GetBeamAngle2(1)); }, 60},
        {"beam of element -1", "", beams, [](R r) { return static_cast<long>(r.GetBeamAngle1(-1)); }, 0},
        {"ticks 0x00C8 hundreds", "", ticks, [](R r) { return static_cast<long>(r.GetTicksPerNM()); }, 20000},
        {"frequency x 10 unknown product", "", freq, [](R r) { return static_cast<long>(r.GetFrequency(0)); }, 500},
        {"frequency x 20 on VX100", "PRODUCT_ID_VX100", freq,
         [](R r) { return static_cast<long>(r.GetFrequency(0)); }, 1000},
        {"frequency x 20 on VX200", "PRODUCT_ID_VX200", freq,
         [](R r) { return static_cast<long>(r.GetFrequency(1)); }, 4000},
        {"frequency x 20 on Lumeko", "PRODUCT_ID_LUMEKO4tr", freq,
         [](R r) { return static_cast<long>(r.GetFrequency(0)); }, 1000},
        {"frequency x 20 on Skelda7", "PRODUCT_ID_Skelda7", freq,
         [](R r) { return static_cast<long>(r.GetFrequency(0)); }, 1000},
        {"frequency x 10 on VX570", "PRODUCT_ID_VX570", freq,
         [](R r) { return static_cast<long>(r.GetFrequency(1)); }, 2000},
        {"frequency x 10 on VX370", "PRODUCT_ID_VX370", freq,
         [](R r) { return static_cast<long>(r.GetFrequency(0)); }, 500},
        {"no nominal frequency", "", power60, [](R r) { return static_cast<long>(r.GetFrequency(0)); }, 65535},
        {"frequency of element 2", "", freq, [](R r) { return static_cast<long>(r.GetFrequency(2)); }, 65535},
        {"multiplier on VX100", "PRODUCT_ID_VX100", freq,
         [](R r) { return static_cast<long>(r.GetFrequencyMultiplier()); }, 20},
        {"channel: type 2 single channel", "", type2,
         [](R r) { return static_cast<long>(r.GetElementChannel(0)); }, 1},
        {"channel: type 2 without element A", "", type2NoA,
         [](R r) { return static_cast<long>(r.GetElementChannel(0)); }, 0},
        {"channel: type 7 variant 32, A", "", type7, [](R r) { return static_cast<long>(r.GetElementChannel(0)); },
         0},
        {"channel: type 7 variant 32, B", "", type7, [](R r) { return static_cast<long>(r.GetElementChannel(1)); },
         1},
        {"channel: element 9", "", type7, [](R r) { return static_cast<long>(r.GetElementChannel(9)); }, 255},
        {"channel: element 9 single channel by variant 6", "", variant6,
         [](R r) { return static_cast<long>(r.GetElementChannel(9)); }, 1},
        {"temperature channel A in A,A,W", "", sensorsAAW, [](R r) { return static_cast<long>(r.TemperatureChannel(0)); },
         1},
        {"temperature channel A in W,B,W", "", sensorsWBW, [](R r) { return static_cast<long>(r.TemperatureChannel(0)); },
         -1},
        {"temperature channel B in W,B,W", "", sensorsWBW, [](R r) { return static_cast<long>(r.TemperatureChannel(1)); },
         1},
        {"temperature channel A in A,B,A", "", sensorsABA, [](R r) { return static_cast<long>(r.TemperatureChannel(0)); },
         2},
    };
    for (const GetterCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Comes before the record is built, because the record takes its product from the
        // environment at construction.
        UseProduct(c.m_Model);
        CDatabaseTransducerIdMessage record(&m_Factory);
        ASSERT_EQ(0, record.SetTransducerIdData(c.m_Block.Bytes()));
        EXPECT_EQ(c.m_Expected, c.m_Get(record));
    }
}

// Temperatures are hundredths of a degree and start at 2000, that is 20 C. -32768 means no reading
// and keeps the earlier value of that element, while other negative numbers such as -500 are real
// temperatures.
TEST_F(TransducerIdTest, SetTemperaturesSkipsNoReading)
{
    CDatabaseTransducerIdMessage record(&m_Factory);
    EXPECT_EQ(2000, record.GetTemperature(0));
    EXPECT_EQ(2000, record.GetTemperature(1));
    record.SetTemperatures(-32768, 2500);
    EXPECT_EQ(2000, record.GetTemperature(0));
    EXPECT_EQ(2500, record.GetTemperature(1));
    record.SetTemperatures(-500, -32768);
    EXPECT_EQ(-500, record.GetTemperature(0));
    EXPECT_EQ(2500, record.GetTemperature(1));
}

// ---- impedance ----

// Element A at frequencies 400..600 (bytes 40..60, multiplier 10); the
// impedance rises by 100 ohms per 20 degrees: 100..200 ohms at 0 degrees,
// 200..300 at 20, 300..400 at 40, 400..500 at 60.
BlockBuilder GraphBlock()
{
    BlockBuilder b;
    // Element B stays empty, which the impedance tests use to see a result of 0 for a missing
    // graph.
    b.Nominal(0, 50).Power(0, 50).Beams(0, 10, 10);
    for (int c = 0; c < 4; ++c)
    {
        // Impedance bytes count in steps of 10 ohms. Column 2 starts at byte 30, which is 300 ohms
        // at frequency 400, and ends at byte 40, which is 400 ohms at 600.
        const uint8_t base = static_cast<uint8_t>(10 + 10 * c);
        b.Graph(0, c,
                {{40, base},
                 {44, static_cast<uint8_t>(base + 2)},
                 {48, static_cast<uint8_t>(base + 4)},
                 {52, static_cast<uint8_t>(base + 6)},
                 {56, static_cast<uint8_t>(base + 8)},
                 {60, static_cast<uint8_t>(base + 10)}});
    }
    return b;
}

// One query to InterpolateImpedance. Temperature is in hundredths of a degree, frequency in the
// units of the graph and the result in ohms.
struct InterpolationCase
{
    const char* m_Name;
    int m_Block;  // 0: GraphBlock, 1: equal frequencies, 2: steep extrapolation
    unsigned m_Frequency;
    int m_Temperature;
    uint16_t m_Expected;
};

TEST_F(TransducerIdTest, ImpedanceInterpolatesAcrossFrequencyAndTemperature)
{
    BlockBuilder equal;
    // Points 0 and 1 both lie at frequency 400, so a slope between them would divide by zero. The
    // lower point is used instead, which gives 100 ohms and not 500.
    equal.Graph(0, 0, {{40, 10}, {40, 50}, {48, 14}, {52, 16}, {56, 18}, {60, 20}})
        .Graph(0, 1, {{40, 10}, {40, 50}, {48, 14}, {52, 16}, {56, 18}, {60, 20}});
    BlockBuilder steep;
    // The impedance falls from 2550 ohms at 400 to 0 at 410, or 255 per unit. Continued down to
    // frequency 0 that is 2550 + 400 * 255 = 104550, too large for the 16-bit result.
    steep.Graph(0, 0, {{40, 255}, {41, 0}, {48, 14}, {52, 16}, {56, 18}, {60, 20}})
        .Graph(0, 1, {{40, 255}, {41, 0}, {48, 14}, {52, 16}, {56, 18}, {60, 20}});
    const std::vector<BlockBuilder> blocks = {GraphBlock(), equal, steep};
    // Frequency is interpolated inside the two neighbouring temperature columns, and the results
    // then between the columns. At 401 the value 100.5 rounds up to 101. Below point 0 the first
    // slope continues, so 300 gives 100 - 50 = 50, and at 0 the result of -100 becomes 0. Above
    // point 5 the last value is held, and temperatures are limited to 0 to 60 C.
    const std::vector<InterpolationCase> cases = {
        {"point 0 at 0 C", 0, 400, 0, 100},
        {"between points 0 and 1", 0, 420, 0, 110},
        {"rounded half up", 0, 401, 0, 101},
        {"below 0 C as 0 C", 0, 400, -500, 100},
        {"between 0 and 20 C", 0, 400, 1000, 150},
        {"20 C exactly uses columns 1 and 2", 0, 400, 2000, 200},
        {"between 20 and 40 C", 0, 500, 3000, 300},
        {"60 C", 0, 400, 6000, 400},
        {"above 60 C as 60 C", 0, 400, 7000, 400},
        {"above point 5 holds point 5", 0, 700, 0, 200},
        {"above point 5 between temperatures", 0, 700, 1000, 250},
        {"below point 0 extrapolates", 0, 300, 0, 50},
        {"negative extrapolation gives 0", 0, 0, 0, 0},
        {"equal bracket frequencies: lower point", 1, 400, 0, 100},
        {"equal bracket frequencies below point 0", 1, 300, 1000, 100},
        {"extrapolation above 65535 saturates", 2, 0, 0, 65535},
    };
    for (const InterpolationCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        CDatabaseTransducerIdMessage record(&m_Factory);
        ASSERT_EQ(0, record.SetTransducerIdData(blocks[c.m_Block].Bytes()));
        EXPECT_EQ(c.m_Expected,
                  record.InterpolateImpedance(CDatabaseTransducerIdMessage::s_ImpedanceGraphA, c.m_Frequency,
                                              c.m_Temperature));
    }
}

TEST_F(TransducerIdTest, ImpedanceAtElementTemperatureAndAverages)
{
    CDatabaseTransducerIdMessage record(&m_Factory);
    ASSERT_EQ(0, record.SetTransducerIdData(GraphBlock().Bytes()));
    // 20 C by default: 200 + (f - 400) / 2 ohms.
    EXPECT_EQ(250, record.GetImpedance(0, 500));
    EXPECT_EQ(0, record.GetImpedance(1, 500));  // element B has no graph
    EXPECT_EQ(0, record.GetImpedance(2, 500));

    // A band of frequencies and its expected mean impedance for one element.
    struct AverageCase
    {
        unsigned m_Element;
        uint16_t m_Start;
        uint16_t m_End;
        uint16_t m_Expected;
    };
    // A band is sampled at up to 11 points. Samples are rounded but the mean is cut: for 400 to
    // 405 they add up to 1209, and 1209 / 6 = 201.5 gives 201. Over the widest band one sample is
    // 0 and ten are 300, and 3000 / 11 gives 272. The row ending at 65535 would loop on if the
    // frequency were counted in 16 bits.
    const std::vector<AverageCase> cases = {
        {0, 500, 600, 275},      // 11 samples 250, 255, ..., 300
        {0, 500, 500, 250},      // one sample
        {0, 600, 500, 275},      // reversed band: the same band
        {0, 400, 405, 201},      // 6 samples 200..202.5 rounded: 200,201,201,202,202,203
        {0, 65530, 65535, 300},  // ends at 65535 without wrapping: point 5 held
        {0, 0, 65535, 272},      // wide band: 11 samples, 0 at 0 and 300 above the graph
        {3, 500, 600, 0},
    };
    for (const AverageCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Start) + ".." + std::to_string(c.m_End));
        EXPECT_EQ(c.m_Expected, record.GetAverageImpedance(c.m_Element, c.m_Start, c.m_End));
    }
    // Moves element A to 0 C and leaves B as it is. At 500 the graph then gives 100 + 100 / 2 =
    // 150 ohms, so GetImpedance uses the temperature set last.
    record.SetTemperatures(0, -32768);
    EXPECT_EQ(150, record.GetImpedance(0, 500));
}

TEST_F(TransducerIdTest, MissingInnerPointTakesUpperPointWithLogLine)
{
    BlockBuilder block = GraphBlock();
    // The missing point has frequency 0 but an impedance byte of 99. A result of 300 and not 990
    // shows that both values are taken over from point 5.
    block.Graph(0, 1, {{40, 20}, {44, 22}, {0, 99}, {52, 26}, {56, 28}, {60, 30}});
    // The upper point is 61 here, so that the expected 610 and 310 cannot be confused with element
    // A's 600 and 300.
    block.GoodElement(1).Graph(1, 3, {{40, 20}, {0, 22}, {48, 24}, {52, 26}, {56, 28}, {61, 31}});
    CDatabaseTransducerIdMessage record(&m_Factory);
    m_Factory.ClearEvents();
    ASSERT_EQ(0, record.SetTransducerIdData(block.Bytes()));
    // At takes the point first and the temperature column second, as the log text does with
    // freq[2] temp[1].
    const ImpedancePoint_T a = CDatabaseTransducerIdMessage::s_ImpedanceGraphA.At(2, 1);
    EXPECT_EQ(600, a.m_Frequency);
    EXPECT_EQ(300, a.m_Impedance);
    const ImpedancePoint_T b = CDatabaseTransducerIdMessage::s_ImpedanceGraphB.At(1, 3);
    EXPECT_EQ(610, b.m_Frequency);
    EXPECT_EQ(310, b.m_Impedance);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("s_ImpedanceGraphA frequency of 0 found at freq[2] temp[1]setting to upper 3db point", events[0].Text);
    EXPECT_EQ("s_ImpedanceGraphB frequency of 0 found at freq[1] temp[3]setting to upper 3db point", events[1].Text);
    for (const vxtest::RecordedEvent& e : events)
    {
        EXPECT_EQ(6, e.Level);
        EXPECT_EQ(0, e.Code);
        EXPECT_EQ("CDatabaseTransducerIdMessage::BuildGraphs()", e.Function);
    }

    // Without a lower -3 dB byte at 20 C nothing is replaced or logged.
    BlockBuilder noLower;
    // Only the 0 C column is filled. The lower byte of the 20 C column is still 0, which makes the
    // element count as having no graph data to repair, so the gap at point 1 stays at 0.
    noLower.Graph(0, 0, {{40, 20}, {0, 22}, {48, 24}, {52, 26}, {56, 28}, {60, 30}});
    m_Factory.ClearEvents();
    ASSERT_EQ(0, record.SetTransducerIdData(noLower.Bytes()));
    EXPECT_EQ(0, CDatabaseTransducerIdMessage::s_ImpedanceGraphA.At(1, 0).m_Frequency);
    EXPECT_TRUE(m_Factory.Events().empty());
}

// Holds the bytes of the first and last point for each of the four temperature columns, and the
// range and broadband flag expected from them.
struct RangeCase
{
    const char* m_Name;
    std::vector<std::pair<uint8_t, uint8_t>> m_LowHighBytes;  // per column, element A
    uint16_t m_Low;
    uint16_t m_High;
    int m_Broadband;
};

TEST_F(TransducerIdTest, FrequencyRangeOverTemperaturesAndBroadband)
{
    // The range is the part common to all columns: the highest lower point, 43, and the lowest
    // upper point, 57, give 430 to 570. The broadband flag compares the centre with the width. 350
    // to 450 has centre 400 and width 100, a ratio of 4, and counts as broadband, while 450 to 550
    // has a ratio of 5 and does not.
    const std::vector<RangeCase> cases = {
        {"highest lower point, lowest upper point", {{40, 60}, {42, 58}, {41, 59}, {43, 57}}, 430, 570, 1},
        {"wide band", {{40, 60}, {40, 60}, {40, 60}, {40, 60}}, 400, 600, 1},
        {"centre four times the width", {{35, 45}, {35, 45}, {35, 45}, {35, 45}}, 350, 450, 1},
        {"centre five times the width", {{45, 55}, {45, 55}, {45, 55}, {45, 55}}, 450, 550, 0},
        {"narrow band", {{48, 52}, {48, 52}, {48, 52}, {48, 52}}, 480, 520, 0},
        {"all zero", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 0, 1},
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        BlockBuilder block;
        for (int col = 0; col < 4; ++col)
        {
            // A point takes two bytes with the frequency first, so point 5 lies 10 bytes after
            // point 0.
            block.Byte(BlockBuilder::GraphOffset(0, col), c.m_LowHighBytes[col].first)
                .Byte(BlockBuilder::GraphOffset(0, col) + 10, c.m_LowHighBytes[col].second);
        }
        CDatabaseTransducerIdMessage record(&m_Factory);
        ASSERT_EQ(0, record.SetTransducerIdData(block.Bytes()));
        // Starting from 1 makes the all-zero case meaningful, since the zeros must really be
        // written by the call.
        uint16_t low = 1;
        uint16_t high = 1;
        record.GetFrequencyRange(0, low, high);
        EXPECT_EQ(c.m_Low, low);
        EXPECT_EQ(c.m_High, high);
        EXPECT_EQ(c.m_Broadband, CDatabaseTransducerIdMessage::IsBroadband());
        // Element 2 does not exist, and the answer is 65535 for both limits, not the values left
        // over from the call before.
        record.GetFrequencyRange(2, low, high);
        EXPECT_EQ(65535, low);
        EXPECT_EQ(65535, high);
    }
}

TEST_F(TransducerIdTest, FrequencyRangeSkips65535Entries)
{
    // The graph is filled by hand because byte tables multiplied by 10 cannot produce 65535.
    // Columns 0 and 2 are marked unused, and if they took part 65535 would win as the highest
    // lower point. From the other two columns, 400 is the higher lower point and 600 the lower
    // upper point.
    ImpedanceGraph_T graph = {};
    graph.At(0, 0).m_Frequency = 65535;
    graph.At(5, 0).m_Frequency = 65535;
    graph.At(0, 1).m_Frequency = 400;
    graph.At(5, 1).m_Frequency = 600;
    graph.At(0, 2).m_Frequency = 65535;
    graph.At(5, 2).m_Frequency = 65535;
    graph.At(0, 3).m_Frequency = 380;
    graph.At(5, 3).m_Frequency = 620;
    uint16_t low = 0;
    uint16_t high = 0;
    ImpedanceGraph::FrequencyRange(graph, low, high);
    EXPECT_EQ(400, low);
    EXPECT_EQ(600, high);
}

struct NameCase
{
    std::string m_Main;    // 10 bytes, rest NUL
    std::string m_Suffix;  // 12 bytes, rest NUL
    std::string m_Expected;
};

TEST_F(TransducerIdTest, SummaryNames)
{
    // Either part ends at its first space or NUL, and the dash appears only if something is left
    // of the suffix. " 12" starts with a space and so counts as empty. The string with an embedded
    // NUL is built with an explicit length, since a plain literal would already end after AB.
    const std::vector<NameCase> cases = {
        {"ABC       ", "12", "ABC-12"},
        {"ABC", " 12", "ABC"},
        {"ABCDEFGHIJ", "123456789012", "ABCDEFGHIJ-123456789012"},
        {std::string("AB\0CD", 5), "X Y", "AB-X"},
        {"", "", ""},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.m_Expected);
        BlockBuilder block;
        block.Name(c.m_Main, c.m_Suffix);
        block.Byte(24, 'Z');  // the byte after NameMain is not part of the name
        CDatabaseTransducerIdMessage record(&m_Factory);
        ASSERT_EQ(0, record.SetTransducerIdData(block.Bytes()));
        TransducerDescription_T d;
        record.GetTransducerInfo(d);
        EXPECT_EQ(c.m_Expected, std::string(d.m_Name));
    }
}

TEST_F(TransducerIdTest, SummaryEncodesToTheWireBytes)
{
    BlockBuilder block = GraphBlock();  // broadband 400..600
    block.Name("MAKERX", "K60")
        .TicksHundreds(200)
        .Nominal(0, 50)
        .Nominal(1, 200)
        .Beams(0, 10, 12)
        .Beams(1, 3, 4)
        .Power(0, 255)
        .Power(1, 1);
    CDatabaseTransducerIdMessage record(&m_Factory);
    ASSERT_EQ(0, record.SetTransducerIdData(block.Bytes()));
    TransducerDescription_T d;
    record.GetTransducerInfo(d);
    uint8_t out[40];
    // The extra byte behind the 39 encoded ones keeps 0xEE if the encoder stays within its size.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_TRUE(EncodeTransducerDescription(d, out, sizeof(out)));
    // Numbers go out lowest byte first, so 500 is F4 01. For each element the second beam angle
    // comes before the first: the bytes 10 and 12 leave as 24 and 20. The power byte 255 becomes
    // 5100, or 0x13EC, which shows that the field holds more than 8 bits.
    const Block_T expected = {
        'M', 'A', 'K', 'E', 'R', 'X', '-', 'K', '6', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // name
        1,                                                                                            // speed sensor
        0xF4, 0x01,                                                                                   // 500
        0xD0, 0x07,                                                                                   // 2000
        24, 20, 8, 6,                                                                                 // beams
        0xEC, 0x13,                                                                                   // 5100 W
        20, 0,                                                                                        // 20 W
        1,                                                                                            // broadband
    };
    EXPECT_EQ(expected, Block_T(out, out + 39));
    EXPECT_EQ(0xEE, out[39]);

    TransducerDescription_T back;
    ASSERT_TRUE(DecodeTransducerDescription(out, 39, back));
    EXPECT_EQ(std::string("MAKERX-K60"), back.m_Name);
    EXPECT_EQ(5100, back.m_PowerA);
    EXPECT_EQ(2000, back.m_FrequencyB);
    // One byte too few is refused in both directions, rather than cutting off the broadband flag
    // at the end.
    EXPECT_FALSE(EncodeTransducerDescription(d, out, 38));
    EXPECT_FALSE(DecodeTransducerDescription(out, 38, back));
}

// ---- validity ----

struct ValidityCase
{
    const char* m_Name;
    BlockBuilder m_Block;
    int m_CheckChannels;
    int m_Expected;
    std::vector<std::string> m_Messages;
};

TEST_F(TransducerIdTest, IsValidChecksAndExactMessages)
{
    BlockBuilder goodA;
    // The sound blocks are copied and damaged in one place below, which ties each message to its
    // cause.
    goodA.GoodElement(0).Sensors('A', 'W', 'W');
    BlockBuilder goodAB;
    goodAB.GoodElement(0).GoodElement(1).Sensors('A', 'B', 'W');

    BlockBuilder freqA = goodA;
    // The points rise from 40 to 45, so the order check finds nothing. The nominal byte of 50 lies
    // above the last point, and that is what the frequency message reports.
    freqA.Graph(0, 1, {{40, 10}, {41, 12}, {42, 14}, {43, 16}, {44, 18}, {45, 20}});
    freqA.Nominal(0, 50);
    BlockBuilder freqB = goodAB;
    // Byte 69 is element B's lower frequency at 20 C. Left at 40 while the nominal byte is 0, it
    // is reported as bad frequency data and not taken for an absent element.
    freqB.Nominal(1, 0).Byte(68 + 1, 40);
    BlockBuilder powerBeamA = goodA;
    // Two faults in one block show that the checks go on after the first one.
    powerBeamA.Power(0, 0).Beams(0, 0, 0);
    BlockBuilder powerB = goodAB;
    powerB.Power(1, 0);
    BlockBuilder beamB = goodAB;
    beamB.Beams(1, 9, 0);
    BlockBuilder noSensors = goodAB;
    noSensors.Sensors('W', 'W', 'W');
    BlockBuilder zero40A = goodA;
    // Byte 135 starts the 40 C table of element A. Tables of 12 bytes for 0, 40 and 60 C begin at
    // 123, 135 and 147, whereas the 20 C values lie with the element's own data.
    zero40A.Byte(135, 0);
    BlockBuilder zeroUpper0A = goodA;
    // Clears the frequency of point 5. That gives two messages, one for the zero itself and one
    // because point 4 now lies above point 5.
    zeroUpper0A.Byte(123 + 10, 0);
    BlockBuilder orderA = goodA;
    orderA.Byte(147 + 4, 53);  // column 3 point 2 above point 3 (52)
    BlockBuilder orderBAbsent = goodA;
    // The order check covers element B even when it is absent, while its zero frequencies are not
    // reported. That is why this block logs one line.
    orderBAbsent.Byte(159 + 8, 50).Byte(159 + 10, 40);  // element B not present, its 0 C table out of order
    BlockBuilder frequencyOnlyA;
    frequencyOnlyA.Nominal(0, 50);

    // 4294967295 in the messages is the channel number -1 written as an unsigned 32-bit value. A
    // block of zeros is invalid too, but without any line. The last row shows the order of the
    // checks: frequency, power, beams, sensors and then the graph column by column.
    const std::vector<ValidityCase> cases = {
        {"element A only, sound", goodA, 1, 1, {}},
        {"both elements, sound", goodAB, 1, 1, {}},
        {"all zero: invalid, silent", BlockBuilder(), 1, 0, {}},
        {"A frequency bytes out of order", freqA, 0, 0, {"Frequency A data invalid in TransducerId data"}},
        {"B lower byte without nominal", freqB, 0, 0, {"Frequency B data invalid in TransducerId data"}},
        {"A power and beams zero",
         powerBeamA,
         0,
         0,
         {"Power A invalid in TransducerId data", "Beam angle A data invalid in TransducerId data"}},
        {"B power zero", powerB, 0, 0, {"Power B data invalid in TransducerId data"}},
        {"B one beam zero", beamB, 0, 0, {"Beam angle B data invalid in TransducerId data"}},
        {"no sensor letters, asked",
         noSensors,
         1,
         0,
         {"TemperatureChannel(0) = 4294967295", "TemperatureChannel(1) = 4294967295"}},
        {"no sensor letters, not asked", noSensors, 0, 1, {}},
        {"A zero lower -3 dB at 40 C",
         zero40A,
         0,
         0,
         {"Element A Impedance Graph zero -3dB frequency at freq[0] temp[2]"}},
        {"A zero upper -3 dB at 0 C",
         zeroUpper0A,
         0,
         0,
         {"Element A Impedance Graph zero -3dB frequency at freq[5] temp[0]",
          "Element A Impedance Graph invalid frequency at freq[4] temp[0]"}},
        {"A column 3 out of order", orderA, 0, 0, {"Element A Impedance Graph invalid frequency at freq[2] temp[3]"}},
        {"absent B table out of order",
         orderBAbsent,
         0,
         0,
         {"Element B Impedance Graph invalid frequency at freq[4] temp[0]"}},
        {"A with a nominal frequency only",
         frequencyOnlyA,
         1,
         0,
         {"Frequency A data invalid in TransducerId data", "Power A invalid in TransducerId data",
          "Beam angle A data invalid in TransducerId data", "TemperatureChannel(0) = 4294967295",
          "Element A Impedance Graph zero -3dB frequency at freq[0] temp[0]",
          "Element A Impedance Graph zero -3dB frequency at freq[5] temp[0]",
          "Element A Impedance Graph zero -3dB frequency at freq[0] temp[1]",
          "Element A Impedance Graph zero -3dB frequency at freq[5] temp[1]",
          "Element A Impedance Graph zero -3dB frequency at freq[0] temp[2]",
          "Element A Impedance Graph zero -3dB frequency at freq[5] temp[2]",
          "Element A Impedance Graph zero -3dB frequency at freq[0] temp[3]",
          "Element A Impedance Graph zero -3dB frequency at freq[5] temp[3]"}},
    };
    for (const ValidityCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        CDatabaseTransducerIdMessage record(&m_Factory);
        ASSERT_EQ(0, record.SetTransducerIdData(c.m_Block.Bytes()));
        // Loading a block may log lines of its own, so the list is emptied to leave only those
        // from IsValid.
        m_Factory.ClearEvents();
        EXPECT_EQ(c.m_Expected, record.IsValid(c.m_CheckChannels));
        EXPECT_EQ(c.m_Messages, EventTexts());
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            EXPECT_EQ(3, e.Level);
            EXPECT_EQ(-144, e.Code);
            EXPECT_EQ("CDatabaseTransducerIdMessage::IsValid()", e.Function);
        }
    }
}

// ---- chip blocks ----

TEST_F(TransducerIdTest, TwoChipsCombineIntoTheDualElementLayout)
{
    Block_T first(234);
    Block_T second(234);
    for (size_t i = 0; i < 234; ++i)
    {
        first[i] = static_cast<uint8_t>(i);
        // The bytes carry their own position, and the low half of the second chip has the top bit
        // set. A copy from the wrong chip or offset therefore shows: byte 68 must be second[45],
        // which is 0xAD, where the first chip has 68.
        second[i] = static_cast<uint8_t>(0x80 | (i & 0x7F));
    }
    first[41] = 7;  // not a single-channel type
    Block_T expected = first;
    // The second chip stores its only element as element A, in bytes 45 to 67. In the combined
    // block those 23 bytes become element B, 23 positions further on.
    for (size_t i = 68; i <= 90; ++i)
    {
        expected[i] = second[i - 23];
    }
    // Moves the second chip's temperature tables for 0, 40 and 60 C from element A's place at 123
    // to element B's at 159, 36 bytes in all.
    for (size_t i = 159; i <= 194; ++i)
    {
        expected[i] = second[i - 36];
    }
    // Three sensor entries of three bytes, starting with the letter of the element. The order A,
    // B, W gives temperature channel 0 to element A and channel 1 to B.
    const uint8_t sensors[9] = {'A', 1, 0, 'B', 1, 0, 'W', 1, 0};
    for (size_t i = 0; i < 9; ++i)
    {
        expected[114 + i] = sensors[i];
    }
    // The variant is stored high byte first, so 0 and 32 read as variant 32.
    expected[38] = 0;
    expected[39] = 32;

    CDatabaseTransducerIdMessage record(&m_Factory);
    ASSERT_EQ(0, record.SetTransducerIdData(first, second));
    const Block_T combined = record.GetTransducerIdData();
    // Compared byte by byte, so that a failure names the offset instead of printing two whole
    // blocks.
    for (size_t i = 0; i < 234; ++i)
    {
        EXPECT_EQ(expected[i], combined[i]) << "byte " << i;
    }
    EXPECT_EQ(TRANSDUCER_SELECTION_AUTO, record.GetSelection());
    EXPECT_EQ(0, record.TemperatureChannel(0));
    EXPECT_EQ(1, record.TemperatureChannel(1));
    // Variant 32 no longer selects the single channel; element A has a frequency.
    EXPECT_EQ(0, record.GetElementChannel(0));
    // Element B's graphs now come from the second chip's element A.
    EXPECT_EQ(second[46] * 10, CDatabaseTransducerIdMessage::s_ImpedanceGraphB.At(0, 1).m_Frequency);

    // CombineTransducerIds alone neither rebuilds graphs nor changes the selection.
    ASSERT_EQ(0, record.SelectLegacyTransducer(255));
    ASSERT_EQ(0, record.CombineTransducerIds(first, second));
    EXPECT_EQ(expected, record.GetTransducerIdData());
    EXPECT_EQ(TRANSDUCER_SELECTION_NONE, record.GetSelection());
    EXPECT_EQ(0, CDatabaseTransducerIdMessage::s_ImpedanceGraphB.At(0, 1).m_Frequency);
}

// Lengths of the two chip vectors and whether the first chip is then taken. If not, the block held
// before must remain.
struct ChipCase
{
    const char* m_Name;
    size_t m_FirstSize;
    size_t m_SecondSize;
    KoraEventCode_T m_Result;
    bool m_TakesFirst;  // else unchanged
};

TEST_F(TransducerIdTest, ChipVectorsOfOtherLengths)
{
    const BlockBuilder fitted = Named("FITTED");
    const BlockBuilder chip = Named("CHIP");
    // A second chip of the wrong length is ignored and the first used alone. The first chip has no
    // such substitute, so one byte too few refuses the call and logs a line.
    const std::vector<ChipCase> cases = {
        {"one chip, empty second", 234, 0, 0, true},
        {"second of 233 bytes: one chip", 234, 233, 0, true},
        {"first of 233 bytes refused", 233, 234, -144, false},
        {"empty first refused", 0, 0, -144, false},
    };
    for (const ChipCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        CDatabaseTransducerIdMessage record(&m_Factory);
        ASSERT_EQ(0, record.SetTransducerIdData(fitted.Bytes()));
        ASSERT_EQ(0, record.SelectLegacyTransducer(254));
        // Takes a prefix of the chip, so m_FirstSize must not exceed the 234 bytes of a block.
        Block_T first(chip.Bytes().begin(), chip.Bytes().begin() + static_cast<long>(c.m_FirstSize));
        Block_T second(c.m_SecondSize, 0x55);
        m_Factory.ClearEvents();
        EXPECT_EQ(c.m_Result, record.SetTransducerIdData(first, second));
        EXPECT_EQ(c.m_TakesFirst ? chip.Bytes() : fitted.Bytes(), record.GetTransducerIdData());
        EXPECT_EQ(TRANSDUCER_SELECTION_AUTO, record.GetSelection());
        if (c.m_Result != 0)
        {
            EXPECT_EQ(std::vector<std::string>{"TransducerId data too short"}, EventTexts());
            EXPECT_EQ(-144, record.SetTransducerIdData(first));
            // CombineTransducerIds is stricter than the call with two vectors: a short second
            // block is refused with -144 and does not lead to a single-chip result.
            EXPECT_EQ(-144, record.CombineTransducerIds(chip.Bytes(), first));
            EXPECT_EQ(fitted.Bytes(), record.GetTransducerIdData());
        }
    }
}

}
