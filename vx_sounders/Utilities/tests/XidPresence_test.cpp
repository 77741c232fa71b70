// Transducer detection and selection on real record files in a temporary
// tree, with the chips on the simulated bus behind a fake facade, and
// behind the simulated Tsl FPGA through the real facade and link.

#include "XidPresence.h"

#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "FakeXidFpga.h"
#include "SimulatedDeviceFactory.h"
#include "TestSupport.h"
#include "TransducerId.h"
#include "TslSpiDevice.h"
#include "../../Database/tests/TransducerBlockBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace xidtest;
using xdcrtest::BlockBuilder;

namespace
{

// The two special selections next to the library numbers: a record identified from chips reports
// 254 and a cleared one 255.
constexpr uint8_t AUTO = 254;
constexpr uint8_t NONE = 255;
// The list holds 35 before any enumeration; the settings record lets 35
// itself through.
constexpr uint8_t BEYOND_LIST = 35;
// Below the list's limit, but SetUp writes no library file for it, so loading fails on the file
// and not on the number.
constexpr uint8_t NO_FILE = 9;
// An outcome field a step does not touch.
constexpr uint8_t ANY = 0xEE;

// A library transducer of Power watts (element A), sensor letter A on channel 0.
BlockBuilder Transducer(int PowerWatts, uint8_t Tag)
{
    BlockBuilder block;
    // Power is stored in steps of 20 W, so 1000 becomes 50 and 600 becomes 30; a wattage that is
    // not a multiple of 20 would be cut down. The tag in byte 200 makes blocks of equal power
    // differ, which lets a test tell which library file was loaded.
    block.GoodElement(0).Power(0, static_cast<uint8_t>(PowerWatts / 20)).Sensors('A', 0, 0).Byte(200, Tag);
    return block;
}

// What the records say after a step, read back from their files.
struct PresenceOutcome_T
{
    uint8_t m_Selection;      // the identification record's, in memory
    bool m_RecordCleared;     // TransducerId.bin all zero
    uint8_t m_Fitted;         // TransducersFitted flag
    uint8_t m_Status;         // TransducersFitted status
    uint8_t m_UserSelection;  // settings' depth selection in the file
    uint32_t m_StampRaise;    // settings' change stamp minus its value at the start
};

class XidPresenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("library"));
        m_Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
        m_Env.Set("SPEED_TRANSDUCER_ID_FILE_PREFIX", "SpeedTransducerId");
        Library(3, Transducer(1000, 3));
        Library(5, Transducer(1000, 5));
        Library(6, Transducer(600, 6));
        // This file does exist, so a refusal of 35 comes from the limit of the list and not from a
        // missing file.
        Library(BEYOND_LIST, Transducer(1000, BEYOND_LIST));
        xdcrtest::WriteLibraryFile(m_Tree, "TestTransducerId3.bin", Transducer(1000, 3));
        Pauses().clear();
        TransducerId::SetPauseFunction(RecordPause);
        // Comes last because the records are built from the environment and files prepared above.
        MakeRecords();
    }
    void TearDown() override { TransducerId::SetPauseFunction(nullptr); }

    void Library(int Number, const BlockBuilder& Block)
    {
        xdcrtest::WriteLibraryFile(m_Tree, "TransducerId" + std::to_string(Number) + ".bin", Block);
    }
    // Replaces all three records and takes the change stamp found in the stored settings as the
    // new zero point. Table tests call it for each row so that no selection held in memory carries
    // over from the row before.
    void MakeRecords()
    {
        m_Settings.reset(new CDatabaseSystemSettingsMessage(&m_Factory));
        m_Record.reset(new CDatabaseTransducerIdMessage(&m_Factory));
        m_Fitted.reset(new CDatabaseTransducersFittedMessage(&m_Factory));
        m_StartStamp = StoredSettings().Get(SystemSettingsLayout::CHANGE_COUNTER);
    }
    // The user's selection as a display writes it.
    void UserSelects(uint8_t Selection)
    {
        CDatabaseSystemSettingsMessage display(&m_Factory);
        display.Set(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION, Selection);
        ASSERT_EQ(0, display.writeDB());
        ASSERT_EQ(0, m_Settings->readDB());
        m_StartStamp = display.Get(SystemSettingsLayout::CHANGE_COUNTER);
    }
    // Builds a new object so that values come from storage and not from the memory of m_Settings.
    // The reference is valid until the next call, which destroys the object behind it.
    CDatabaseSystemSettingsMessage& StoredSettings()
    {
        m_Reader.reset(new CDatabaseSystemSettingsMessage(&m_Factory));
        return *m_Reader;
    }
    // After this, a record file that exists again must have been written by the step under test.
    // The result of remove is ignored, as a file may be absent already.
    void RemoveRecordFiles()
    {
        std::remove(m_Tree.Path("nonpersisted/TransducerId.bin").c_str());
        std::remove(m_Tree.Path("nonpersisted/TransducersFitted.bin").c_str());
    }
    bool RecordFilesWritten() const
    {
        return m_Tree.Exists("nonpersisted/TransducerId.bin") || m_Tree.Exists("nonpersisted/TransducersFitted.bin");
    }
    std::string RecordFile() const { return m_Tree.ReadFile("nonpersisted/TransducerId.bin"); }

    // The selection is taken from the record in memory, while the rest is read back from storage,
    // so an update made in only one of the two places is noticed.
    PresenceOutcome_T Outcome()
    {
        CDatabaseTransducersFittedMessage fitted(&m_Factory);
        fitted.readDB();
        const std::string record = RecordFile();
        CDatabaseSystemSettingsMessage& settings = StoredSettings();
        return PresenceOutcome_T{m_Record->GetSelection(),
                         record == std::string(234, '\0'),
                         fitted.GetTransducerFitted(),
                         fitted.GetFittedStatus(),
                         settings.Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION),
                         settings.Get(SystemSettingsLayout::CHANGE_COUNTER) - m_StartStamp};
    }

    void ExpectOutcome(const PresenceOutcome_T& Expected)
    {
        const PresenceOutcome_T got = Outcome();
        EXPECT_EQ(Expected.m_Selection, got.m_Selection);
        EXPECT_EQ(Expected.m_RecordCleared, got.m_RecordCleared);
        // One marker in m_Fitted switches off both comparisons, the flag and the status.
        if (Expected.m_Fitted != ANY)
        {
            EXPECT_EQ(Expected.m_Fitted, got.m_Fitted);
            EXPECT_EQ(Expected.m_Status, got.m_Status);
        }
        EXPECT_EQ(Expected.m_UserSelection, got.m_UserSelection);
        EXPECT_EQ(Expected.m_StampRaise, got.m_StampRaise);
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    std::unique_ptr<CDatabaseSystemSettingsMessage> m_Settings;
    std::unique_ptr<CDatabaseTransducerIdMessage> m_Record;
    std::unique_ptr<CDatabaseTransducersFittedMessage> m_Fitted;
    std::unique_ptr<CDatabaseSystemSettingsMessage> m_Reader;
    uint32_t m_StartStamp = 0;
    XidPresence_T m_Presence;
};

TEST_F(XidPresenceTest, PowerFitTable)
{
    struct Case_T
    {
        int m_Power;  // watts of element A
        int m_Sensed;
        bool m_Fits;
    };
    // A stronger transducer fits at 1000, as 1500 and 2000 W show, but not at 600, where 1000 W is
    // refused. The rule is therefore not a plain greater-or-equal. With 0 sensed nothing fits, not
    // even 0 W.
    const Case_T cases[] = {
        {600, 600, true},  {600, 1000, false}, {1500, 1000, true}, {2000, 1000, true}, {1000, 0, false},
        {0, 0, false},     {200, 200, true},   {1000, 600, false}, {0, 600, false},
    };
    for (const Case_T& c : cases)
    {
        BlockBuilder block;
        block.GoodElement(0).Power(0, static_cast<uint8_t>(c.m_Power / 20));
        ASSERT_EQ(0, m_Record->SetTransducerIdData(block.Bytes()));
        EXPECT_EQ(c.m_Fits, XidPresence_T::PowerFits(m_Record.get(), c.m_Sensed)) << c.m_Power << " " << c.m_Sensed;
        EXPECT_EQ(c.m_Fits, m_Presence.DoesSensePowerMatch(false, c.m_Sensed, m_Record.get()));
        // With true as the first argument the power no longer matters, even when 0 is sensed.
        EXPECT_TRUE(m_Presence.DoesSensePowerMatch(true, c.m_Sensed, m_Record.get()));
        EXPECT_EQ(c.m_Sensed != 0, m_Presence.IsTransducerConnected(c.m_Sensed));
    }
    // the larger element counts
    BlockBuilder dual;
    // In steps of 20 W the elements have 200 and 600 W, so the match with 600 comes from the
    // second element.
    dual.GoodElement(0).GoodElement(1).Power(0, 10).Power(1, 30);
    ASSERT_EQ(0, m_Record->SetTransducerIdData(dual.Bytes()));
    EXPECT_TRUE(XidPresence_T::PowerFits(m_Record.get(), 600));
}

TEST_F(XidPresenceTest, SelectionConfirmed)
{
    ASSERT_EQ(0, m_Record->SetTransducerIdData(Transducer(1000, 1).Bytes()));
    // For a selection of 254 the first argument decides, as the next line shows by changing
    // nothing else.
    EXPECT_TRUE(m_Presence.IsUserTransducerSelectionConfirmed(true, 10, m_Record.get(), AUTO));
    EXPECT_FALSE(m_Presence.IsUserTransducerSelectionConfirmed(false, 10, m_Record.get(), AUTO));
    ASSERT_EQ(0, m_Record->SelectLegacyTransducer(3));
    EXPECT_TRUE(m_Presence.IsUserTransducerSelectionConfirmed(false, 10, m_Record.get(), 3));
    // The second argument is an upper limit that is itself excluded: selection 3 passes with 10
    // and fails with 3. The last check fails because the user's 5 differs from the loaded 3.
    EXPECT_FALSE(m_Presence.IsUserTransducerSelectionConfirmed(false, 3, m_Record.get(), 3));
    EXPECT_FALSE(m_Presence.IsUserTransducerSelectionConfirmed(false, 10, m_Record.get(), 5));
}

// The record's state before a step.
enum Start_T
{
    START_NONE,    // 255, cleared
    START_LEGACY3, // library transducer 3 loaded
    START_CHIPS    // 254, identified from chips
};

// Rows for the form that takes the user's number directly. When m_Writes is false only the
// selection in m_After is compared, so the zeros in its other fields have no meaning there.
struct FittedCase_T
{
    const char* m_Name;
    Start_T m_Start;
    uint8_t m_User;
    int m_Sensed;
    bool m_IncludeTest;
    bool m_Writes;     // any record file written
    PresenceOutcome_T m_After; // stamp raise and user selection: the settings as the display left them
    const char* m_Log; // level-3 line, or null
};

// START_NONE needs no step, because a record just made by MakeRecords already stands at 255.
// START_CHIPS hands the block straight to the record, which gives selection 254 without a bus. An
// ASSERT here leaves only this helper, not the calling test.
void PrepareStart(CDatabaseTransducerIdMessage& Record, Start_T Start)
{
    if (Start == START_LEGACY3)
    {
        ASSERT_EQ(0, Record.SelectLegacyTransducer(3));
    }
    if (Start == START_CHIPS)
    {
        ASSERT_EQ(0, Record.SetTransducerIdData(Transducer(1000, 77).Bytes()));
    }
}

TEST_F(XidPresenceTest, FirstFormWithoutChips)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    // A changed selection takes two calls in this form: going from 3 to 5 first clears the record
    // with status 4, and a later call starting from 255 loads 5. A loaded transducer sets the
    // fitted flag to 1 and status to 0. With 254 or 255 as the user's choice the rows expect no
    // file to be written.
    const FittedCase_T cases[] = {
        {"same legacy selection", START_LEGACY3, 3, 1000, false, false, {3, false, 0, 0, 0, 0}, nullptr},
        {"new selection clears first", START_LEGACY3, 5, 1000, false, true, {NONE, true, 0, 4, 0, 0}, nullptr},
        {"then loads a fitting one", START_NONE, 5, 1000, false, true, {5, false, 1, 0, 0, 0}, nullptr},
        {"a 1000 W transducer on class 600", START_NONE, 5, 600, false, true, {NONE, true, 0, 4, 0, 0}, nullptr},
        {"a 600 W transducer on class 600", START_NONE, 6, 600, false, true, {6, false, 1, 0, 0, 0}, nullptr},
        {"nothing connected", START_NONE, 5, 0, false, true, {NONE, true, 0, 4, 0, 0}, nullptr},
        {"no such file", START_NONE, NO_FILE, 1000, false, true, {NONE, true, 0, 4, 0, 0},
         "Users Selection of depth transducer (9) does not exist"},
        {"beyond the list", START_NONE, BEYOND_LIST, 1000, false, true, {NONE, true, 0, 4, 0, 0},
         "Users Selection of depth transducer (35) does not exist"},
        {"none selected", START_NONE, NONE, 1000, false, false, {NONE, false, 0, 0, 0, 0}, nullptr},
        {"auto selected", START_NONE, AUTO, 1000, false, false, {NONE, false, 0, 0, 0, 0}, nullptr},
        {"chips and auto", START_CHIPS, AUTO, 0, false, false, {AUTO, false, 0, 0, 0, 0}, nullptr},
    };
    for (const FittedCase_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MakeRecords();
        PrepareStart(*m_Record, c.m_Start);
        const std::string before = m_Tree.Exists("nonpersisted/TransducerId.bin") ? RecordFile() : std::string();
        // Done after the start state is set up, so that files left by loading it are not taken for
        // writes of the call under test.
        RemoveRecordFiles();
        m_Factory.ClearEvents();
        EXPECT_EQ(0, m_Presence.SetTransducerFitted(&m_Factory, c.m_User, c.m_Sensed, m_Record.get(), m_Fitted.get(),
                                                    c.m_IncludeTest));
        EXPECT_EQ(c.m_Writes, RecordFilesWritten());
        // The files were just removed, so there is nothing to read back and only the selection in
        // memory can be compared.
        if (!c.m_Writes)
        {
            EXPECT_EQ(c.m_After.m_Selection, m_Record->GetSelection());
            continue;
        }
        PresenceOutcome_T expected = c.m_After;
        // This form is not handed the settings, so the table leaves the user selection at 0 and
        // the stored value is filled in here. The expected stamp raise of 0 shows that the
        // settings were not rewritten.
        expected.m_UserSelection = StoredSettings().Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION);
        ExpectOutcome(expected);
        if (c.m_Log != nullptr)
        {
            EXPECT_TRUE(m_Factory.HasEvent(-101, c.m_Log));
        }
        if (c.m_After.m_Fitted == 1)
        {
            // the record file holds the loaded library transducer
            EXPECT_EQ(Transducer(c.m_User == 6 ? 600 : 1000, c.m_User).AsString(), RecordFile());
        }
    }
}

// The same record goes through the whole change: 255 to 3 in one call, 3 to 255 in the second, and
// 255 to 5 in the third. A caller must therefore repeat the call before the new transducer is in
// place.
TEST_F(XidPresenceTest, FirstFormStepsThroughAUserChange)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    MakeRecords();
    ASSERT_EQ(0, m_Presence.SetTransducerFitted(&m_Factory, 3, 1000, m_Record.get(), m_Fitted.get(), false));
    EXPECT_EQ(3, m_Record->GetSelection());
    ASSERT_EQ(0, m_Presence.SetTransducerFitted(&m_Factory, 5, 1000, m_Record.get(), m_Fitted.get(), false));
    EXPECT_EQ(NONE, m_Record->GetSelection());
    ASSERT_EQ(0, m_Presence.SetTransducerFitted(&m_Factory, 5, 1000, m_Record.get(), m_Fitted.get(), false));
    EXPECT_EQ(5, m_Record->GetSelection());
    EXPECT_EQ(Transducer(1000, 5).AsString(), RecordFile());
}

struct SecondFormCase_T
{
    const char* m_Name;
    Start_T m_Start;
    uint8_t m_User;
    int m_Sensed;
    bool m_IncludeTest;
    bool m_Writes;
    PresenceOutcome_T m_After;
    const char* m_Log;
};

// This form takes the settings record instead of a number, and can write to it. A choice that
// cannot be used is replaced by 255 in the settings, so the user's selection does not keep naming
// a transducer that is not loaded.
TEST_F(XidPresenceTest, SecondFormWithChips)
{
    // Transducer 3 has 1000 W, so on class 600 the record is cleared, the status becomes 4, the
    // settings go from 3 to 255 and the stamp rises by 100. Unlike the first form, a change from 3
    // to 5 loads the new transducer within one call. With the test flag set, the same misfit on
    // class 600 stays loaded and the settings are left alone.
    const SecondFormCase_T cases[] = {
        {"chips and auto, nothing sensed", START_CHIPS, AUTO, 0, false, false, {AUTO, false, 0, 0, AUTO, 0}, nullptr},
        {"chips and auto, class 600", START_CHIPS, AUTO, 600, false, false, {AUTO, false, 0, 0, AUTO, 0}, nullptr},
        {"legacy that fits", START_NONE, 3, 1000, false, true, {3, false, 1, 0, 3, 0}, nullptr},
        {"legacy that does not fit", START_NONE, 3, 600, false, true, {NONE, true, 0, 4, NONE, 100}, nullptr},
        {"fitting legacy kept", START_LEGACY3, 3, 1000, false, false, {3, false, 0, 0, 3, 0}, nullptr},
        {"user changes legacy", START_LEGACY3, 5, 1000, false, true, {5, false, 1, 0, 5, 0},
         "Users Selection of depth transducer (5) being assigned"},
        {"beyond the list", START_NONE, BEYOND_LIST, 1000, false, true, {NONE, true, 0, 4, NONE, 100},
         "Users Selection of depth transducer (35) does not exist"},
        {"no such file", START_NONE, NO_FILE, 1000, false, true, {NONE, true, 0, 4, NONE, 100},
         "Users Selection of depth transducer (9) does not exist"},
        // no transducer and none selected: the settings stay as they are
        {"none", START_NONE, NONE, 0, false, true, {NONE, true, 0, 4, NONE, 0}, nullptr},
        {"test override keeps a misfit", START_NONE, 3, 600, true, true, {3, false, 1, 0, 3, 0}, nullptr},
    };
    for (const SecondFormCase_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MakeRecords();
        // Must follow MakeRecords, since it writes the row's choice through the new m_Settings and
        // moves the zero point of the stamp.
        UserSelects(c.m_User);
        PrepareStart(*m_Record, c.m_Start);
        RemoveRecordFiles();
        m_Factory.ClearEvents();
        EXPECT_EQ(0, m_Presence.SetTransducerFitted(&m_Factory, m_Settings.get(), c.m_Sensed, m_Record.get(),
                                                    m_Fitted.get(), c.m_IncludeTest));
        EXPECT_EQ(c.m_Writes, RecordFilesWritten());
        if (c.m_Writes)
        {
            ExpectOutcome(c.m_After);
        }
        else
        {
            EXPECT_EQ(c.m_After.m_Selection, m_Record->GetSelection());
            // Even without a record file written, the settings could have been touched; an
            // unchanged stamp rules that out.
            EXPECT_EQ(0u, StoredSettings().Get(SystemSettingsLayout::CHANGE_COUNTER) - m_StartStamp);
        }
        if (c.m_Log != nullptr)
        {
            bool found = false;
            for (const vxtest::RecordedEvent& e : m_Factory.Events())
            {
                found = found || (e.Level == 3 && e.Function == "SetTransducerFitted()" && e.Text == c.m_Log);
            }
            EXPECT_TRUE(found) << c.m_Log;
        }
    }
}

TEST_F(XidPresenceTest, NoTransducerDoesNotRewriteTheSettingsOnEveryPass)
{
    UserSelects(3);
    // The first pass turns 3 into 255 and the other three find nothing left to change. A write on
    // each pass would raise the stamp by 400 instead of 100.
    for (int pass = 0; pass < 4; ++pass)
    {
        EXPECT_EQ(0, m_Presence.SetTransducerFitted(&m_Factory, m_Settings.get(), 600, m_Record.get(), m_Fitted.get(),
                                                    false));
    }
    // one change (3 -> 255) raised the stamp once
    ExpectOutcome({NONE, true, 0, 4, NONE, 100});
}

// m_Bus prepares the chips and faults of a row before the read. m_Result and m_After are
// independent, as an error code can go together with a loaded legacy transducer.
struct ChipCase_T
{
    const char* m_Name;
    std::function<void(CXidChipBus&, FakeXidFpga&)> m_Bus;
    uint8_t m_User;  // settings before
    KoraEventCode_T m_Result;
    int32_t m_Count;
    PresenceOutcome_T m_After;  // fitted flag and status: untouched (0, 0)
    const char* m_Log;
};

TEST_F(XidPresenceTest, ReadTransducerIdFromChipsOrTheUsersSelection)
{
    const std::vector<uint8_t> chipA = Transducer(1000, 11).Byte(0, 233).Bytes();
    BlockBuilder bBlock;
    // The second chip describes only element B, with its sensor on channel 1. Together with chip A
    // it forms one two-element transducer.
    bBlock.GoodElement(1).Sensors(0, 'B', 0).Byte(0, 233);
    const std::vector<uint8_t> chipB = bBlock.Bytes();
    // This block arrives intact but names no sensor channel, so it is the record that refuses it,
    // after the reading has succeeded.
    BlockBuilder noSensor;
    noSensor.GoodElement(0).Byte(0, 233);
    auto one = [chipA](CXidChipBus& b, FakeXidFpga&) { b.Insert(2, ChipWithBlock(PayloadOf(chipA))); };

    // With one or two usable chips the settings go from 3 to 254 in one change. With no chips,
    // three chips, a lasting CRC error or a busy reply, the result is -144 but the user's legacy
    // transducer is loaded and the settings stay. A block the record refuses clears the selection
    // instead. The sensorless chip raises the stamp by 200, so the settings were changed twice on
    // the way to 255.
    const ChipCase_T cases[] = {
        {"one chip", one, 3, 0, 1, {AUTO, false, ANY, ANY, AUTO, 100}, "Number Of Xids attached is 1"},
        {"two chips",
         [&](CXidChipBus& b, FakeXidFpga&) {
             b.Insert(1, ChipWithBlock(PayloadOf(chipA)));
             b.Insert(4, ChipWithBlock(PayloadOf(chipB)));
         },
         3, 0, 2, {AUTO, false, ANY, ANY, AUTO, 100}, "Number Of Xids attached is 2"},
        {"block of the wrong size",
         [](CXidChipBus& b, FakeXidFpga&) { b.Insert(0, ChipWithBlock(std::vector<uint8_t>(98, 1))); }, 3, -144, 1,
         {NONE, true, ANY, ANY, NONE, 100}, "TransducerId is the wrong size"},
        {"chip without sensor letters",
         [&](CXidChipBus& b, FakeXidFpga&) { b.Insert(0, ChipWithBlock(PayloadOf(noSensor.Bytes()))); }, 3, -144, 1,
         {NONE, true, ANY, ANY, NONE, 200}, "TransducerId is invalid"},
        {"no chips: the user's legacy transducer", [](CXidChipBus&, FakeXidFpga&) {}, 3, -144, 0,
         {3, false, ANY, ANY, 3, 0}, "Warning Too Many Xids attached total is 0 so setting to Legacy only"},
        {"three chips",
         [&](CXidChipBus& b, FakeXidFpga&) {
             for (unsigned p : {0u, 1u, 2u})
             {
                 b.Insert(p, ChipWithBlock(PayloadOf(chipA)));
             }
         },
         5, -144, 3, {5, false, ANY, ANY, 5, 0}, "Warning Too Many Xids attached total is 3 so setting to Legacy only"},
        {"bad CRC every time", [&](CXidChipBus& b, FakeXidFpga& f) { one(b, f); b.CorruptNextBlockReads(10); }, 3,
         -144, 1, {3, false, ANY, ANY, 3, 0}, nullptr},
        {"set-block busy", [&](CXidChipBus& b, FakeXidFpga& f) { one(b, f); b.SetBlockReply(255); }, 3, -144, 1,
         {3, false, ANY, ANY, 3, 0}, "call to SetBlock() returned 0xFF, caller can try again later"},
        // 254 -> 255 is the one change: clearing again later writes nothing more
        {"auto without chips", [](CXidChipBus&, FakeXidFpga&) {}, AUTO, -144, 0, {NONE, true, ANY, ANY, NONE, 100},
         "TransducerId is invalid"},
        {"legacy file missing", [](CXidChipBus&, FakeXidFpga&) {}, NO_FILE, -101, 0, {NONE, true, ANY, ANY, NONE, 100},
         nullptr},
        {"legacy beyond the list", [](CXidChipBus&, FakeXidFpga&) {}, BEYOND_LIST, -101, 0,
         {NONE, true, ANY, ANY, NONE, 100}, nullptr},
        {"link fails inside the block",
         [&](CXidChipBus& b, FakeXidFpga& f) {
             one(b, f);
             // The first 30 reads succeed, which is enough for the presence scan to find the chip,
             // so the count is 1 and the failure falls inside the block. This error clears the
             // record and does not fall back to transducer 3.
             f.m_ReadFailure = -109;
             f.m_ReadsBeforeFailure = 30;
         },
         3, -109, 1, {NONE, true, ANY, ANY, NONE, 100}, nullptr},
    };
    for (const ChipCase_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MakeRecords();
        UserSelects(c.m_User);
        CXidChipBus bus;
        FakeXidFpga fpga(bus);
        c.m_Bus(bus, fpga);
        m_Factory.ClearEvents();
        // A new object for each row, so the expected count cannot be left over from the scan
        // before.
        XidPresence_T presence;
        EXPECT_EQ(c.m_Result, presence.ReadTransducerId(&m_Factory, m_Settings.get(), m_Record.get(), &fpga));
        EXPECT_EQ(c.m_Count, presence.m_Count);
        ExpectOutcome(c.m_After);
        if (c.m_Log != nullptr)
        {
            bool found = false;
            for (const vxtest::RecordedEvent& e : m_Factory.Events())
            {
                found = found || e.Text == c.m_Log;
            }
            EXPECT_TRUE(found) << c.m_Log;
        }
        // Success moves the speed selection to 254 as well as the depth selection. m_Presence did
        // no scan in this test, so its confirmation rests on the arguments alone.
        if (c.m_Result == 0)
        {
            EXPECT_EQ(AUTO, StoredSettings().Get(SystemSettingsLayout::SPEED_TRANSDUCER_SELECTION));
            EXPECT_TRUE(m_Presence.IsUserTransducerSelectionConfirmed(true, 35, m_Record.get(), AUTO));
        }
    }
}

TEST_F(XidPresenceTest, OneChipRecordIsTheBlockAsRead)
{
    const std::vector<uint8_t> payload = PayloadOf(Transducer(1000, 11).Bytes());
    CXidChipBus bus;
    bus.Insert(5, ChipWithBlock(payload));
    FakeXidFpga fpga(bus);
    ASSERT_EQ(0, m_Presence.ReadTransducerId(&m_Factory, m_Settings.get(), m_Record.get(), &fpga));
    const std::vector<uint8_t> frame = CXidChipBus::FrameBlock(payload);
    // With a single chip the record file equals the frame byte for byte, including the CRC at its
    // end.
    EXPECT_EQ(std::string(frame.begin(), frame.end()), RecordFile());
    EXPECT_EQ(5, m_Presence.m_First);

    // temperatures of the identified chip, element A on channel 0
    bus.Chip(5)->m_Sensors[0] = 31;
    short out[2] = {0, 0};
    EXPECT_EQ(0, m_Presence.ReadTransducerTemperatures(&m_Factory, m_Record.get(), &fpga, out));
    EXPECT_EQ(3100, out[0]);
    // The block names no channel for element B, so its entry gets the marker for no temperature.
    EXPECT_EQ(-32768, out[1]);
}

TEST_F(XidPresenceTest, ApplyUserTransducerSelection)
{
    struct Case_T
    {
        uint8_t m_User;
        KoraEventCode_T m_Result;
        PresenceOutcome_T m_After;
    };
    // No facade is passed, so chips cannot be consulted and 254 has nothing to stand on: it
    // becomes 255, which counts as success with one settings change. 255 is already the final
    // state and raises no stamp. An unusable number ends in the same cleared state but returns
    // -101.
    const Case_T cases[] = {
        {3, 0, {3, false, ANY, ANY, 3, 0}},
        {NONE, 0, {NONE, true, ANY, ANY, NONE, 0}},
        {AUTO, 0, {NONE, true, ANY, ANY, NONE, 100}},
        {NO_FILE, -101, {NONE, true, ANY, ANY, NONE, 100}},
        {BEYOND_LIST, -101, {NONE, true, ANY, ANY, NONE, 100}},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.m_User));
        MakeRecords();
        UserSelects(c.m_User);
        EXPECT_EQ(c.m_Result, m_Presence.ApplyUserTransducerSelection(m_Settings.get(), m_Record.get()));
        ExpectOutcome(c.m_After);
    }
}

TEST_F(XidPresenceTest, TwoChipTransducerThroughTheTslLink)
{
    const std::vector<uint8_t> chipA = Transducer(1000, 11).Byte(0, 233).Bytes();
    BlockBuilder bBlock;
    bBlock.GoodElement(1).Sensors(0, 'B', 0).Byte(0, 233);
    const std::vector<uint8_t> chipB = bBlock.Bytes();
    auto fpga = std::make_shared<CTslSpiDevice>(TRSceneSettings_T());
    // The bus belongs to the simulated device, so the chips are put on it through this callback
    // and not through a FakeXidFpga. The facade further down reaches them by SPI packets.
    fpga->WithChipBus([&](CXidChipBus& bus) {
        bus.Insert(1, ChipWithBlock(PayloadOf(chipA)));
        bus.Insert(4, ChipWithBlock(PayloadOf(chipB)));
        bus.Chip(1)->m_Sensors[0] = 31;  // element A's sensor, channel 0 of the first chip
        bus.Chip(4)->m_Sensors[1] = 42;  // element B's, channel 1 of the second
    });
    // The channel's path and the device behind it are both set before the facade is built, because
    // its interface kind and error code are checked straight after construction.
    m_Env.Set("FPGA_CHANNEL_0_COMMS", "/dev/tsl_fpga_spi");
    m_Factory.UseSpiDevice(0, fpga);
    CFPGAIF facade(&m_Factory, 0);
    ASSERT_EQ(PRODUCT_TYPE_VX370, facade.GetInterfaceKind());
    ASSERT_EQ(0, facade.GetErrorCode());

    ASSERT_EQ(0, m_Presence.ReadTransducerId(&m_Factory, m_Settings.get(), m_Record.get(), &facade));
    EXPECT_EQ(2, m_Presence.m_Count);
    EXPECT_EQ(1, m_Presence.m_First);
    EXPECT_EQ(4, m_Presence.m_Second);
    ExpectOutcome({AUTO, false, ANY, ANY, AUTO, 100});

    // The merged record sends each element to its own chip: A to channel 0 at position 1, where 31
    // gives 3100, and B to channel 1 at position 4, where 42 gives 4200.
    short out[2] = {0, 0};
    EXPECT_EQ(0, m_Presence.ReadTransducerTemperatures(&m_Factory, m_Record.get(), &facade, out));
    EXPECT_EQ(3100, out[0]);
    EXPECT_EQ(4200, out[1]);

    // Every strobe reached the bus as a command packet and was answered by
    // its interrupt; nothing the device refused.
    size_t strobes = 0;
    for (const SpiPacketRecord_T& packet : fpga->Packets())
    {
        // Counts packets to address 0 whose first payload entry has a chip bus bit set. The
        // address is tested first, so the payload of other packets is not looked at.
        strobes += packet.m_Address == 0 && (packet.m_Payload.at(0) & FPGA_COMMAND_XID_MASK) != 0 ? 1 : 0;
    }
    size_t interrupts = 0;
    for (const SpiTransaction_T& t : fpga->Transactions())
    {
        // Only waits that ended with result 0 count, so a wait that failed would leave this total
        // behind the strobes.
        interrupts += t.m_Kind == SPI_REQUEST && t.m_Request == TslPacket::REQUEST_WAIT_INTERRUPT && t.m_Result == 0;
    }
    // Two blocks of 234 bytes take 468 strobes at one for each byte, and the presence scan, block
    // selection and temperatures add more. The bound shows that both blocks really crossed the
    // link.
    EXPECT_GT(strobes, 470u);
    EXPECT_EQ(strobes, interrupts);
    EXPECT_EQ(0u, fpga->RefusedPackets());
}

}
