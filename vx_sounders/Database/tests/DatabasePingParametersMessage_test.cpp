/*
 * Checks the 94-byte ping parameter record kept in one file for each ping index: which defaults a
 * product gets, which stored or received values are repaired, and how file errors are handled.
 * Expected images come from a hand-written byte list or from ImageOf, and are compared with both
 * the file and the image in memory. Construction, readDB and DecodeMessage all end in the same
 * state, a valid image that matches the file, unless an error code says otherwise. A repair raises
 * ChangeCounter by 100 once, so later reads must stay silent. Product, depth limit and transducer
 * flag are set before a record is constructed.
 */
#include "DatabasePingParametersMessage.h"
#include "EventCodes.h"
#include "RecordFixtures.h"
#include "ScriptedFileFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using dbtest::Bytes_T;

namespace
{

// PingParameters0.bin of a VX100 (table 0, ping index 0), written out by hand.
Bytes_T Vx100Index0Defaults(uint32_t Serial)
{
    // The image is a 16-byte header followed by a 78-byte payload, 94 in all. Field names with a
    // number count from the start of the payload, not of the image: Byte37 is image byte 16 + 37 =
    // 53. This list is written without the encoder, so a fault in the encoder cannot hide in the
    // expected bytes.
    Bytes_T image = {
        0x02, 0x01, 0x27, 0x00,  // MessageId 0x00270102
        0x5E, 0x00, 0x00, 0x00,  // MessageLength 94
        0x74, 0x00, 0x00, 0x00,  // Ruved4Version 116
        0x00, 0x00, 0x00, 0x00,  // SerialNumber (below)
        0x00, 0x00, 0x00, 0x00,  // ChangeCounter 0
        0x00,                    // PCI 0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // Name
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x01,  // Byte37
        0x00,  // XdcrE
        0x01,  // ConfigEnabled
        0x00,  // AutoFreq
        0x32,  // ManualFreq 50
        0x00,  // ChannelFilter
        0x01,  // FM
        0x01,  // AutoBandwidth
        0x64,  // ManualBandwidth 100
        0x01,  // AutoRange
        0x00, 0x00, 0x00, 0x00,  // Word47
        0xE8, 0x03, 0x00, 0x00,  // RangeDepth 1000 cm
        0x00,  // Byte55
        0x00,  // Byte56
        0x00,  // Flag57
        0x01,  // AutoBoost
        0x0A,  // ManualBoost 10
        0x01,  // AutoColourGain
        0x50,  // ManualColourGain 80
        0x01,  // AutoGain
        0x28,  // ManualGain 40
        0x00,  // AutoTVG
        0x00,  // ManualTVG
        0x01,  // AutoBurst
        0x01,  // ManualBurst
        0x01,  // AutoInterference
        0x02,  // ManualInterference
        0x32,  // AutoGainAdjust 50
        0x32,  // AutoColourGainAdjust 50
        0x01,  // Byte72
        0x00,  // Byte73
        0x01,  // Byte74
        0x00,  // Byte75
        0x00,  // AutoClutter
        0x00,  // ManualClutter
    };
    // The serial number is the fourth header word, at bytes 12 to 15, lowest byte first.
    image[12] = static_cast<uint8_t>(Serial);
    image[13] = static_cast<uint8_t>(Serial >> 8);
    image[14] = static_cast<uint8_t>(Serial >> 16);
    image[15] = static_cast<uint8_t>(Serial >> 24);
    return image;
}

// One expected event. All four members are compared exactly, so a changed log text or function
// name breaks the tests that list it.
struct Event_T
{
    int m_Level;
    int m_Code;
    std::string m_Function;
    std::string m_Text;
};

class PingParametersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
        m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX100");
        // The flag is static and shared by all records in the process, so a value left by an
        // earlier test would change the validation in this one.
        CDatabasePingParametersMessage::SetLegacyTransducerFitted(false);
    }
    // Runs even when an ASSERT leaves the test body early, so the flag cannot leak into the next
    // test.
    void TearDown() override { CDatabasePingParametersMessage::SetLegacyTransducerFitted(false); }

    static std::string File(unsigned Index) { return "persisted/ping/PingParameters" + std::to_string(Index) + ".bin"; }
    Bytes_T FileBytes(unsigned Index) const { return dbtest::AsBytes(m_Tree.ReadFile(File(Index))); }
    void WriteFileBytes(unsigned Index, const Bytes_T& Bytes) { m_Tree.WriteFile(File(Index), dbtest::AsString(Bytes)); }

    // The image of Parameters as this unit's record file holds it.
    static Bytes_T ImageOf(const Ruved4PingParameters_T& Parameters, uint32_t Serial = dbtest::OWN_SERIAL)
    {
        Bytes_T image(94);
        // Header words in file order: message id, length, version, serial number. Passing another
        // serial number yields the message of a different unit.
        Ruved4MessageHeader_T header = {RUVED4_MSG_ID_PING_PARAMETERS, 94, 116, Serial};
        EncodeRuved4Header(header, image.data(), image.size());
        // The payload starts right behind the 16 header bytes and fills the remaining 78 of the
        // 94.
        EncodePingParameters(Parameters, image.data() + 16, 78);
        return image;
    }
    // Parameters start at byte 16, so Image must hold at least the header. The struct is cleared
    // first, and a failed decode marks the test as failed but still returns a struct.
    static Ruved4PingParameters_T PayloadOf(const Bytes_T& Image)
    {
        Ruved4PingParameters_T p;
        std::memset(&p, 0, sizeof(p));
        EXPECT_TRUE(DecodePingParameters(Image.data() + 16, Image.size() - 16, p));
        return p;
    }

    // Compares number and order as well as content. The count is asserted before the loop so that
    // both vectors can be indexed alike. That ASSERT leaves just this helper, and the calling test
    // goes on. Context names the row in the message.
    void ExpectEvents(const std::vector<Event_T>& Expected, const std::string& Context = "")
    {
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(Expected.size(), events.size()) << Context;
        for (size_t i = 0; i < events.size(); ++i)
        {
            EXPECT_EQ(Expected[i].m_Level, events[i].Level) << Context << " #" << i;
            EXPECT_EQ(Expected[i].m_Code, events[i].Code) << Context << " #" << i;
            EXPECT_EQ(Expected[i].m_Function, events[i].Function) << Context << " #" << i;
            EXPECT_EQ(Expected[i].m_Text, events[i].Text) << Context << " #" << i;
        }
    }

    std::string Path(unsigned Index) const { return m_Tree.Path(File(Index)); }

    // Members are destroyed in reverse order, so the factory and the environment guard go before
    // the tree they were pointed at.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    dbtest::ScriptedFileFactory m_Factory;
};

// ---- construction, defaults and encoding ----

TEST_F(PingParametersTest, FreshFileHoldsTheProductDefaultsByteForByte)
{
    CDatabasePingParametersMessage record(&m_Factory, 0);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(Path(0), record.GetDBFilePath());
    EXPECT_EQ(94u, record.MessageSize_Bytes());
    // Checked against the file and then against the image in memory, since construction has to
    // leave both in the same state.
    EXPECT_EQ(Vx100Index0Defaults(dbtest::OWN_SERIAL), FileBytes(0));
    EXPECT_EQ(Vx100Index0Defaults(dbtest::OWN_SERIAL), Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 94));
    EXPECT_TRUE(m_Factory.Events().empty());
}

// While the unit's serial number is unknown, the file of another unit is
// kept untouched and the record works from its defaults, never from a zero
// image (MessageLength 0, every parameter 0).
TEST_F(PingParametersTest, KeptFileOfAnotherUnitLeavesTheRecordOnItsDefaults)
{
    // An override of 0 makes the unit's own serial number unknown. The defaults are therefore
    // expected with serial 0 in their header.
    m_Env.SetSerialNumberOverride("0");
    Bytes_T kept = Vx100Index0Defaults(dbtest::FOREIGN_SERIAL);
    kept[16] = 9;  // ChangeCounter
    WriteFileBytes(0, kept);
    CDatabasePingParametersMessage record(&m_Factory, 0);
    EXPECT_EQ(Vx100Index0Defaults(0), Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 94));
    Bytes_T out(1400, 0xEE);
    Buffer_Bytes_T buffer(out.data(), out.size());
    EXPECT_EQ(0, record.EncodeMessage(&buffer));
    EXPECT_EQ(Vx100Index0Defaults(0), Bytes_T(out.begin(), out.begin() + 94));
    // The write is refused with -140, the code that a locked file also gives. Were it carried out,
    // the other unit's file and its ChangeCounter of 9 would be lost.
    EXPECT_EQ(-140, record.writeDB());
    EXPECT_EQ(kept, FileBytes(0));
}

TEST_F(PingParametersTest, DefaultsOfEveryPingIndexReadBackWithoutRepair)
{
    // These six products select the default tables 0 to 5 in turn, so with 32 indexes each, all
    // 192 entries are written and read back.
    for (const char* product : {"PRODUCT_ID_VX100", "PRODUCT_ID_VX200", "PRODUCT_ID_VX370", "PRODUCT_ID_VX570",
                                "PRODUCT_ID_LUMEKO4tr", "PRODUCT_ID_LUMEKO5pro"})
    {
        m_Env.SetProduct(product);
        for (unsigned index = 0; index < 32; ++index)
        {
            ::unlink(Path(index).c_str());
            CDatabasePingParametersMessage record(&m_Factory, static_cast<int>(index));
            ASSERT_EQ(0, record.GetErrorCode()) << product << " " << index;
            const Ruved4PingParameters_T expected =
                s_PingParameterDefaults[record.GetDefaultTable()].Entries[index];
            EXPECT_EQ(ImageOf(expected), FileBytes(index)) << product << " " << index;
            // A default outside its own valid range would be repaired by this read. That would add
            // an event, which the check after the loops would find.
            EXPECT_EQ(0, record.readDB());
        }
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(PingParametersTest, ProductChoosesTableAndFamily)
{
    struct Row
    {
        const char* m_Variable;
        unsigned m_Table;
        int m_Family;
    };
    // Table and family are chosen separately: table 2 goes with family 7 for VX370 but with family
    // 1 for LUMEKO5m. An unknown product, the row with the empty name, falls back to table 2 and
    // family 7.
    const Row rows[] = {
        {"PRODUCT_ID_Jn78", 0, 5},      {"PRODUCT_ID_Skelda", 0, 5},     {"PRODUCT_ID_Skelda7", 0, 5},
        {"PRODUCT_ID_VX100", 0, 5},     {"PRODUCT_ID_VX200", 1, 6},      {"PRODUCT_ID_VX370", 2, 7},
        {"PRODUCT_ID_VX470", 3, 7},     {"PRODUCT_ID_VX570", 3, 7},      {"PRODUCT_ID_LUMEKO4tr", 4, 1},
        {"PRODUCT_ID_PLOVENtr", 4, 1},  {"PRODUCT_ID_LUMEKO4trs", 5, 1}, {"PRODUCT_ID_LUMEKO4pro", 5, 1},
        {"PRODUCT_ID_LUMEKO5trs", 5, 1}, {"PRODUCT_ID_LUMEKO5pro", 5, 1}, {"PRODUCT_ID_Hx128", 5, 1},
        {"PRODUCT_ID_LUMEKO5m", 2, 1},  {"", 2, 7},
    };
    for (const Row& row : rows)
    {
        if (row.m_Variable[0] == '\0')
        {
            m_Env.SetUnknownProduct();
        }
        else
        {
            m_Env.SetProduct(row.m_Variable);
        }
        CDatabasePingParametersMessage record(&m_Factory, 5);
        EXPECT_EQ(row.m_Table, record.GetDefaultTable()) << row.m_Variable;
        EXPECT_EQ(row.m_Family, static_cast<int>(record.GetFamily())) << row.m_Variable;
    }
}

TEST_F(PingParametersTest, Vx200CreatesIndexZeroWithFixedRange)
{
    m_Env.SetProduct("PRODUCT_ID_VX200");
    CDatabasePingParametersMessage record(&m_Factory, 0);
    // This entry starts with automatic range off and a fixed 12000 cm, unlike index 0 of the VX100
    // with automatic range on and 1000 cm. The values are decoded from the file, not taken from
    // the table.
    const Ruved4PingParameters_T p = PayloadOf(FileBytes(0));
    EXPECT_EQ(1, p.XdcrE);
    EXPECT_EQ(1, p.ConfigEnabled);
    EXPECT_EQ(0, p.AutoRange);
    EXPECT_EQ(12000, p.RangeDepth);
}

TEST_F(PingParametersTest, PingIndexOutsideTheTableIsRefusedAndTouchesNoFile)
{
    // Valid indexes are 0 to 31, so 32 is the first one refused. A negative index must be refused
    // as well, before it is used to pick a table entry.
    for (int index : {32, 255, -1})
    {
        m_Factory.ClearEvents();
        CDatabasePingParametersMessage record(&m_Factory, index);
        EXPECT_EQ(EINVAL, record.GetErrorCode()) << index;
        EXPECT_EQ(EINVAL, record.readDB());
        EXPECT_EQ(EINVAL, record.writeDB());
        EXPECT_EQ(EINVAL, record.CheckForFile());
        Bytes_T out(200);
        Buffer_Bytes_T buffer(out.data(), out.size());
        EXPECT_EQ(EINVAL, record.EncodeMessage(&buffer));
        // The constructor logs the refusal once. The four calls after it return EINVAL without
        // adding an event.
        ASSERT_EQ(1u, m_Factory.Events().size());
        EXPECT_EQ(3, m_Factory.Events()[0].Level);
        EXPECT_EQ("CDatabasePingParametersMessage constructor", m_Factory.Events()[0].Function);
    }
    EXPECT_FALSE(m_Tree.Exists("persisted/ping/PingParameters32.bin"));
    EXPECT_FALSE(m_Tree.Exists("persisted/ping/PingParameters255.bin"));
}

TEST_F(PingParametersTest, EncodeGivesTheFileAndRefusesASmallBuffer)
{
    CDatabasePingParametersMessage record(&m_Factory, 0);
    Bytes_T out(1400, 0xEE);
    Buffer_Bytes_T buffer(out.data(), out.size());
    EXPECT_EQ(0, record.EncodeMessage(&buffer));
    EXPECT_EQ(94u, buffer.size());
    EXPECT_EQ(FileBytes(0), Bytes_T(out.begin(), out.begin() + 94));
    // Byte 94 is the first one behind the message and must keep its filler.
    EXPECT_EQ(0xEE, out[94]);

    Bytes_T small(93, 0xEE);
    Buffer_Bytes_T smallBuffer(small.data(), small.size());
    // One byte short of a message. The size of 5 is a mark: a refused call has to leave both the
    // size and the bytes of the buffer as they were.
    smallBuffer.size(5);
    EXPECT_EQ(-113, record.EncodeMessage(&smallBuffer));
    EXPECT_EQ(5u, smallBuffer.size());
    EXPECT_EQ(Bytes_T(93, 0xEE), small);
}

// ---- maximum range depth ----

TEST_F(PingParametersTest, MaximumRangeDepthFromTheEnvironment)
{
    struct Row
    {
        const char* m_Text;  // null: unset
        int32_t m_Max;
        bool m_Logged;
    };
    // Blanks around the number and a plus sign are accepted, and so is a negative limit. A blank
    // between sign and digits, trailing text, or a value such as 2147483648, one above INT32_MAX,
    // gives the default of 304800 and a log line.
    const Row rows[] = {
        {nullptr, 304800, false}, {"5000", 5000, false},     {"  +7000 ", 7000, false},
        {"-20", -20, false},      {"abc", 304800, true},     {"", 304800, true},
        {" - 5", 304800, true},
        // Out of the 32-bit range or followed by other text: refused alike on every target.
        {"99999999999", 304800, true}, {"2147483648", 304800, true}, {"  +7000cm", 304800, true},
    };
    for (const Row& row : rows)
    {
        // Unset and empty are different cases: an unset variable gives the default silently, while
        // an empty one gives it with a log line.
        if (row.m_Text == nullptr)
        {
            m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
        }
        else
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", row.m_Text);
        }
        m_Factory.ClearEvents();
        CDatabasePingParametersMessage record(&m_Factory, 2);
        const std::string label = row.m_Text != nullptr ? row.m_Text : "(unset)";
        EXPECT_EQ(row.m_Max, record.GetMaxRangeDepth()) << label;
        // Looks for one matching line among all events, because the constructor may log other
        // things too. Only the level 4 line naming the variable counts.
        bool logged = false;
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            logged |= e.Level == 4 && e.Function == "CDatabasePingParametersMessage constructor" &&
                      e.Text.find("MAX_ALLOWED_DEPTH_IN_CM") != std::string::npos;
        }
        EXPECT_EQ(row.m_Logged, logged) << label;
        ::unlink(Path(2).c_str());
    }
}

// ---- validation ----

struct ValidationRow
{
    const char* m_Name;
    const char* m_MaxDepth;  // MAX_ALLOWED_DEPTH_IN_CM, null: unset
    int32_t m_AcceptedFirst;  // RangeDepth of a good file read before the damaged one; 0: none
    // Applied to the defaults of index 3 after ChangeCounter was set to 7. The row's m_Repair is
    // later applied to the damaged copy and names just the fields that must change back.
    std::function<void(Ruved4PingParameters_T&)> m_Damage;
    std::function<void(Ruved4PingParameters_T&)> m_Repair;  // null: stored unchanged
    // True when the index mismatch is logged as well, ahead of the general repair line.
    bool m_PciLine;
};

TEST_F(PingParametersTest, ReadRepairsBadFieldsOnceAndRaisesTheChangeCounterBy100)
{
    // However many fields are bad, ChangeCounter rises once: ManualFreq 101 together with AutoTVG
    // 4 takes it from 7 to 107. A bad RangeDepth returns to the last accepted value, so 99 after
    // 2500 gives 2500, and to 1000 where no other depth was accepted. The valid range is 100 up to
    // and including the maximum. In the wrap row 0xFFFFFFF0 + 100 becomes 84.
    const ValidationRow rows[] = {
        {"PCI 5 in the file of index 3", nullptr, 0, [](Ruved4PingParameters_T& p) { p.PCI = 5; },
         [](Ruved4PingParameters_T& p) { p.PCI = 3; }, true},
        {"ManualFreq 101 and AutoTVG 4 count once", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.ManualFreq = 101; p.AutoTVG = 4; },
         [](Ruved4PingParameters_T& p) { p.ManualFreq = 50; p.AutoTVG = 1; }, false},
        {"bool field holding 2", nullptr, 0, [](Ruved4PingParameters_T& p) { p.AutoGain = 2; p.XdcrE = 2; },
         [](Ruved4PingParameters_T& p) { p.AutoGain = 1; p.XdcrE = 1; }, false},
        {"bool fields 0 and 1 are valid", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.AutoGain = 0; p.Flag57 = 1; p.ConfigEnabled = 1; }, nullptr, false},
        {"0..3 fields holding 4", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.ChannelFilter = 4; p.ManualInterference = 200; },
         [](Ruved4PingParameters_T& p) { p.ChannelFilter = 0; p.ManualInterference = 2; }, false},
        {"percent fields above 100", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.ManualBandwidth = 101; p.ManualBurst = 255; },
         [](Ruved4PingParameters_T& p) { p.ManualBandwidth = 100; p.ManualBurst = 1; }, false},
        {"limits themselves are valid", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.ManualFreq = 100; p.ChannelFilter = 3; p.AutoTVG = 3; p.ManualFreq = 0; },
         nullptr, false},
        {"fields without a range are stored as they are", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.ManualGain = 200; p.ManualTVG = 255; p.AutoClutter = 9; p.Word47 = -5; },
         nullptr, false},
        {"RangeDepth 99 after 2500 was accepted", nullptr, 2500,
         [](Ruved4PingParameters_T& p) { p.RangeDepth = 99; },
         [](Ruved4PingParameters_T& p) { p.RangeDepth = 2500; }, false},
        {"RangeDepth equal to the maximum", nullptr, 0, [](Ruved4PingParameters_T& p) { p.RangeDepth = 304800; },
         nullptr, false},
        {"RangeDepth 100 is the minimum", nullptr, 0, [](Ruved4PingParameters_T& p) { p.RangeDepth = 100; },
         nullptr, false},
        {"RangeDepth one above the default maximum", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.RangeDepth = 304801; },
         [](Ruved4PingParameters_T& p) { p.RangeDepth = 1000; }, false},
        {"RangeDepth above a maximum from the environment", "5000", 3000,
         [](Ruved4PingParameters_T& p) { p.RangeDepth = 5001; },
         [](Ruved4PingParameters_T& p) { p.RangeDepth = 3000; }, false},
        {"ChangeCounter wraps modulo 2^32", nullptr, 0,
         [](Ruved4PingParameters_T& p) { p.ChangeCounter = 0xFFFFFFF0u; p.FM = 7; },
         [](Ruved4PingParameters_T& p) { p.ChangeCounter = 0xFFFFFFF0u + 100u; p.FM = 1; }, false},
    };
    for (const ValidationRow& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // The limit has to be in the environment before the record is made, since the constructor
        // is what reads it. The other branch removes the value of an earlier row.
        if (row.m_MaxDepth != nullptr)
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", row.m_MaxDepth);
        }
        else
        {
            m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
        }
        ::unlink(Path(3).c_str());
        CDatabasePingParametersMessage record(&m_Factory, 3);
        ASSERT_EQ(0, record.GetErrorCode());
        const Ruved4PingParameters_T defaults = s_PingParameterDefaults[0].Entries[3];
        if (row.m_AcceptedFirst != 0)
        {
            Ruved4PingParameters_T good = defaults;
            good.RangeDepth = row.m_AcceptedFirst;
            WriteFileBytes(3, ImageOf(good));
            // This read makes the depth the last accepted one, which a later bad RangeDepth falls
            // back on.
            ASSERT_EQ(0, record.readDB());
        }
        Ruved4PingParameters_T damaged = defaults;
        damaged.ChangeCounter = 7;
        row.m_Damage(damaged);
        WriteFileBytes(3, ImageOf(damaged));
        m_Factory.ClearEvents();

        EXPECT_EQ(0, record.readDB());

        Ruved4PingParameters_T expected = damaged;
        std::vector<Event_T> events;
        if (row.m_Repair)
        {
            row.m_Repair(expected);
            // A repair that sets the counter itself, as in the wrap row, must not get another 100
            // on top.
            if (expected.ChangeCounter == damaged.ChangeCounter)
            {
                expected.ChangeCounter += 100;
            }
            if (row.m_PciLine)
            {
                events.push_back({6, -158, "CDatabasePingParametersMessage::Validate",
                                  "Ping Index mismatch in " + Path(3) + " fixing"});
            }
            events.push_back({6, 0, "CDatabasePingParamatersMessage::readDB()",
                              "Invalid data values being replaced in " + Path(3)});
        }
        ExpectEvents(events);
        // The repair has to reach the file as well as the memory. If it stayed in memory, the next
        // read would find the same bad values and raise the counter again.
        EXPECT_EQ(ImageOf(expected), FileBytes(3));
        EXPECT_EQ(ImageOf(expected), Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 94));

        // Repaired once: the next cycle's read changes nothing.
        m_Factory.ClearEvents();
        EXPECT_EQ(0, record.readDB());
        EXPECT_TRUE(m_Factory.Events().empty());
        EXPECT_EQ(ImageOf(expected), FileBytes(3));
    }
}

TEST_F(PingParametersTest, BadRangeDepthBeforeAnyAcceptedValueTakesTheDefaultOnce)
{
    // The file exists before the first object reads it: nothing accepted yet.
    Ruved4PingParameters_T damaged = s_PingParameterDefaults[0].Entries[4];
    damaged.RangeDepth = 50;
    WriteFileBytes(4, ImageOf(damaged));

    // Construction already reads the existing file, repairs it and writes it back, and still
    // reports 0.
    CDatabasePingParametersMessage record(&m_Factory, 4);
    EXPECT_EQ(0, record.GetErrorCode());
    Ruved4PingParameters_T expected = damaged;
    expected.RangeDepth = 1000;
    // The table entry starts with counter 0, so one repair gives 100. Three more reads below leave
    // it there, where a repair on each read would have reached 400.
    expected.ChangeCounter = 100;
    EXPECT_EQ(ImageOf(expected), FileBytes(4));
    ExpectEvents({{6, 0, "CDatabasePingParamatersMessage::readDB()", "Invalid data values being replaced in " + Path(4)}});

    m_Factory.ClearEvents();
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        EXPECT_EQ(0, record.readDB());
    }
    EXPECT_TRUE(m_Factory.Events().empty());
    EXPECT_EQ(ImageOf(expected), FileBytes(4));
}

TEST_F(PingParametersTest, DefaultRangeAboveASmallMaximumIsBroughtIntoRangeOnce)
{
    m_Env.SetProduct("PRODUCT_ID_VX200");  // index 0 defaults to 12000 cm
    // The product default of 12000 is now itself out of range. Putting it back would make each
    // read repair it again, so the stored depth becomes the maximum of 10000 and the counter stops
    // at 100.
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
    CDatabasePingParametersMessage record(&m_Factory, 0);
    EXPECT_EQ(0, record.GetErrorCode());
    const Ruved4PingParameters_T stored = PayloadOf(FileBytes(0));
    EXPECT_EQ(10000, stored.RangeDepth);
    EXPECT_EQ(100u, stored.ChangeCounter);
    m_Factory.ClearEvents();
    EXPECT_EQ(0, record.readDB());
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(PingParametersTest, LegacyTransducerRuleAppliesToFamilySevenOnly)
{
    struct Row
    {
        const char* m_Product;
        bool m_Legacy;
        bool m_Cleared;
    };
    // The rule needs both the flag and family 7, which VX370 and VX570 belong to. The last row
    // shows that family 7 without the flag keeps its values.
    const Row rows[] = {
        {"PRODUCT_ID_VX570", true, true},
        {"PRODUCT_ID_VX370", true, true},
        {"PRODUCT_ID_VX100", true, false},
        {"PRODUCT_ID_LUMEKO4tr", true, false},
        {"PRODUCT_ID_VX570", false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Product) + (row.m_Legacy ? " legacy" : " broadband"));
        m_Env.SetProduct(row.m_Product);
        CDatabasePingParametersMessage::SetLegacyTransducerFitted(row.m_Legacy);
        ::unlink(Path(6).c_str());
        CDatabasePingParametersMessage record(&m_Factory, 6);
        ASSERT_EQ(0, record.GetErrorCode());

        Ruved4PingParameters_T sent = s_PingParameterDefaults[record.GetDefaultTable()].Entries[6];
        // FM and a bandwidth above zero are the two values the rule forbids, so this message
        // breaks it twice.
        sent.FM = 1;
        sent.ManualBandwidth = 30;
        sent.ChangeCounter = 40;
        Bytes_T message = ImageOf(sent);
        Buffer_Bytes_T buffer(message.data(), message.size());
        m_Factory.ClearEvents();
        EXPECT_EQ(0, record.DecodeMessage(&buffer));

        Ruved4PingParameters_T expected = sent;
        if (row.m_Cleared)
        {
            expected.FM = 0;
            expected.ManualBandwidth = 0;
            // Both values are cleared in one pass, so the counter goes from 40 to 140 and not to
            // 240. Each value has its own log line, and the write adds one for the whole repair.
            expected.ChangeCounter = 140;
            ExpectEvents({{6, 0, "CDatabasePingParametersMessage::Validate", "FM not allowed for Legacy Transducers"},
                          {6, 0, "CDatabasePingParametersMessage::Validate",
                           "non-zero Bandwidth not allowed for Legacy Transducers"},
                          {6, 0, "CDatabasePingParametersMessage::writeDB", "Invalid Data values being replaced"}});
        }
        else
        {
            ExpectEvents({});
        }
        EXPECT_EQ(ImageOf(expected), FileBytes(6));
    }
}

// ---- received messages ----

TEST_F(PingParametersTest, DecodeOfAnotherIndexIsAnnouncedAndStoredWithTheOwnIndex)
{
    CDatabasePingParametersMessage record(&m_Factory, 3);
    Ruved4PingParameters_T sent = s_PingParameterDefaults[0].Entries[3];
    // The sender's index is wrong but the rest is good: the gain of 77 is kept, while the index is
    // replaced by the record's own.
    sent.PCI = 4;
    sent.ManualGain = 77;
    Bytes_T message = ImageOf(sent);
    message[4] = 0;  // MessageLength as the sender put it
    Buffer_Bytes_T buffer(message.data(), message.size());
    m_Factory.ClearEvents();

    vxtest::StdoutCapture capture;
    const KoraEventCode_T result = record.DecodeMessage(&buffer);
    const std::string printed = capture.Stop();

    EXPECT_EQ(0, result);
    // The notice must be the first thing printed. Comparing the position with 0 allows further
    // output behind it.
    EXPECT_EQ(0u, printed.find("PingIndex is 4 should be 3\n")) << printed;
    Ruved4PingParameters_T expected = sent;
    expected.PCI = 3;
    expected.ChangeCounter = 100;
    // The length of 0 that was received does not reach the file: ImageOf writes 94 there.
    EXPECT_EQ(ImageOf(expected), FileBytes(3));
    ExpectEvents({{6, -158, "CDatabasePingParametersMessage::Validate", "Ping Index mismatch in " + Path(3) + " fixing"},
                  {6, 0, "CDatabasePingParametersMessage::writeDB", "Invalid Data values being replaced"}});
}

TEST_F(PingParametersTest, DecodeRefusesShortAndForeignMessages)
{
    CDatabasePingParametersMessage record(&m_Factory, 1);
    const Bytes_T before = FileBytes(1);
    Ruved4PingParameters_T sent = s_PingParameterDefaults[0].Entries[1];
    sent.ManualGain = 12;

    Bytes_T message = ImageOf(sent);
    // 93 bytes, one short of a full message. Both refusals in this test return 7, but the short
    // one logs nothing while the foreign one leaves an event.
    Buffer_Bytes_T shortBuffer(message.data(), 93);
    m_Factory.ClearEvents();
    EXPECT_EQ(7, record.DecodeMessage(&shortBuffer));
    ExpectEvents({});

    Bytes_T foreign = ImageOf(sent, dbtest::FOREIGN_SERIAL);
    Buffer_Bytes_T foreignBuffer(foreign.data(), foreign.size());
    EXPECT_EQ(7, record.DecodeMessage(&foreignBuffer));
    // The text is matched character for character, with its double space and the missing space
    // before the second part.
    ExpectEvents({{3, 0, "CDatabasePingParametersMessage::DecodeMessage",
                   std::string("Error in incoming message exp SN ") + dbtest::OWN_SERIAL_TEXT + " got  " +
                       dbtest::FOREIGN_SERIAL_TEXT + "exp S4V 116 got  116"}});
    EXPECT_EQ(before, FileBytes(1));

    Ruved4MessageHeader_T header = {RUVED4_MSG_ID_PING_PARAMETERS, 94, 116, dbtest::OWN_SERIAL};
    // The check looks at more than the serial number: the same header with version 115 instead of
    // 116 is refused as well.
    EXPECT_TRUE(record.IsHeaderValid(header));
    header.Ruved4Version = 115;
    EXPECT_FALSE(record.IsHeaderValid(header));
    header = {RUVED4_MSG_ID_PING_PARAMETERS, 94, 116, dbtest::FOREIGN_SERIAL};
    EXPECT_FALSE(record.IsHeaderValid(header));
}

TEST_F(PingParametersTest, DecodeRetriesALockedFileUpToTenTimes)
{
    struct Row
    {
        unsigned m_Failures;
        KoraEventCode_T m_Result;
        unsigned m_Writes;
        unsigned m_RetryLines;
    };
    // One first attempt and up to ten retries make 11 opens. Ten failures still succeed on the
    // 11th open, while eleven or more give up with the code of the lock.
    const Row rows[] = {
        {0, 0, 1, 0}, {1, 0, 2, 1}, {2, 0, 3, 2}, {10, 0, 11, 10}, {11, -140, 11, 10}, {20, -140, 11, 10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("failures " + std::to_string(row.m_Failures));
        ::unlink(Path(2).c_str());
        CDatabasePingParametersMessage record(&m_Factory, 2);
        const Bytes_T before = FileBytes(2);
        Ruved4PingParameters_T sent = s_PingParameterDefaults[0].Entries[2];
        sent.ManualGain = 99;
        Bytes_T message = ImageOf(sent);
        Buffer_Bytes_T buffer(message.data(), message.size());

        m_Factory.ClearEvents();
        // Creating the file in the constructor opened it for writing too, so only the difference
        // counts the attempts of DecodeMessage.
        const unsigned opensBefore = m_Factory.WriteOpens();
        m_Factory.FailWriteOpens(row.m_Failures, -140);
        EXPECT_EQ(row.m_Result, record.DecodeMessage(&buffer));
        // Takes back failures that were not used: with 20 scripted, 9 are left after 11 opens and
        // would hit the next row's constructor.
        m_Factory.FailWriteOpens(0);
        EXPECT_EQ(row.m_Writes, m_Factory.WriteOpens() - opensBefore);

        std::vector<Event_T> events;
        // The first failure adds one line of its own, followed by one line for each retry. A
        // single failure therefore gives two events.
        if (row.m_Failures > 0)
        {
            events.push_back({3, -140, "CDatabasePingParametersMessage::DecodeMessage",
                              "failed to write contents will try again"});
        }
        for (unsigned i = 0; i < row.m_RetryLines; ++i)
        {
            events.push_back({3, -140, "CDatabasePingParametersMessage::DecodeMessage", "trying again in 5ms"});
        }
        ExpectEvents(events);
        // The image holds the received message whatever the outcome.
        EXPECT_EQ(message, Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 94));
        // After giving up, memory and file differ: the image has the new message while the file
        // keeps its old content.
        EXPECT_EQ(row.m_Result == 0 ? message : before, FileBytes(2));
    }
}

TEST_F(PingParametersTest, DecodeUnderARealWriteLockGivesUpWithTheLockCode)
{
    CDatabasePingParametersMessage record(&m_Factory, 2);
    const Bytes_T before = FileBytes(2);
    Bytes_T message = ImageOf(s_PingParameterDefaults[0].Entries[2]);
    message[16] = 9;  // ChangeCounter
    Buffer_Bytes_T buffer(message.data(), message.size());
    vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    m_Factory.ClearEvents();
    EXPECT_EQ(-140, record.DecodeMessage(&buffer));
    // The lock is held during the whole call, so each attempt fails: one line for the first
    // failure and ten for the retries.
    EXPECT_EQ(11u, m_Factory.Events().size());
    holder.Release();
    EXPECT_EQ(before, FileBytes(2));
}

// ---- missing files ----

TEST_F(PingParametersTest, MissingFileIsRebuiltFromDefaultsKeepingWhatTheFamilyKeeps)
{
    struct Row
    {
        const char* m_Product;
        bool m_Vodoz2Bridged;
        bool m_KeepsElementAndFrequency;
    };
    // ConfigEnabled survives the loss of the file in each row but VX370 without the bridge, which
    // goes back to full defaults. XdcrE and AutoFreq survive only in the bridged family 7 rows.
    // For the other products the bridge makes no difference.
    const Row rows[] = {
        {"PRODUCT_ID_VX100", false, false},
        {"PRODUCT_ID_VX100", true, false},
        {"PRODUCT_ID_VX200", true, false},
        {"PRODUCT_ID_LUMEKO4trs", true, false},
        {"PRODUCT_ID_VX370", true, true},
        {"PRODUCT_ID_VX370", false, false},
        {"PRODUCT_ID_VX570", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Product) + (row.m_Vodoz2Bridged ? " with Vodoz2" : ""));
        m_Env.SetProduct(row.m_Product);
        ::unlink(m_Tree.Path("nonpersisted/Vodoz2InterfaceActive.bin").c_str());
        // The file is the signal by being there: it is created empty, and removing it first clears
        // the state of the row before.
        if (row.m_Vodoz2Bridged)
        {
            m_Tree.WriteFile("nonpersisted/Vodoz2InterfaceActive.bin", "");
        }
        ::unlink(Path(1).c_str());
        CDatabasePingParametersMessage record(&m_Factory, 1);
        const Ruved4PingParameters_T defaults = s_PingParameterDefaults[record.GetDefaultTable()].Entries[1];

        // The display changed the configuration, then the file went missing.
        Ruved4PingParameters_T changed = defaults;
        // Flipping the lowest bit gives a value that differs from the default whichever one the
        // table holds, so kept and rebuilt fields can be told apart.
        changed.ConfigEnabled = defaults.ConfigEnabled ^ 1;
        changed.XdcrE = defaults.XdcrE ^ 1;
        changed.AutoFreq = defaults.AutoFreq ^ 1;
        // Gain and ChangeCounter are changed as well, to show that they do return to their
        // defaults.
        changed.ManualGain = 3;
        changed.ChangeCounter = 500;
        Bytes_T message = ImageOf(changed);
        Buffer_Bytes_T buffer(message.data(), message.size());
        // Puts the changed values into the image in memory. Once the file is removed below, that
        // image is the only place they can be kept from.
        ASSERT_EQ(0, record.DecodeMessage(&buffer));
        ASSERT_EQ(0, ::unlink(Path(1).c_str()));
        m_Factory.ClearEvents();

        EXPECT_EQ(0, record.readDB());

        Ruved4PingParameters_T expected = defaults;
        expected.ConfigEnabled = changed.ConfigEnabled;
        if (row.m_KeepsElementAndFrequency)
        {
            expected.XdcrE = changed.XdcrE;
            expected.AutoFreq = changed.AutoFreq;
        }
        else if (std::string(row.m_Product) == "PRODUCT_ID_VX370")
        {
            expected.ConfigEnabled = defaults.ConfigEnabled;
        }
        EXPECT_EQ(ImageOf(expected), FileBytes(1));
        ExpectEvents({});
    }
}

TEST_F(PingParametersTest, MissingFileThatCannotBeWrittenIsReportedAndKept)
{
    CDatabasePingParametersMessage record(&m_Factory, 0);
    ASSERT_EQ(0, ::unlink(Path(0).c_str()));
    m_Factory.ClearEvents();
    // One failed open is enough, because this read does not retry as DecodeMessage does. The next
    // read finds the file still missing and creates it.
    m_Factory.FailWriteOpens(1, -140);
    EXPECT_EQ(-140, record.readDB());
    ExpectEvents({{6, 0, "CDatabasePingParametersMessage::CheckForFile()", "Failed to create Missing File " + Path(0)}});
    EXPECT_EQ(-140, record.GetErrorCode());
    EXPECT_FALSE(m_Tree.Exists(File(0)));

    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(Vx100Index0Defaults(dbtest::OWN_SERIAL), FileBytes(0));
    // A later success does not clear the stored error, so the return value of the latest call, not
    // GetErrorCode, tells whether that call worked.
    EXPECT_EQ(-140, record.GetErrorCode());
}

// ---- the record pattern, with this record's texts ----

TEST_F(PingParametersTest, DamagedFilesAndLocksAsThePatternSays)
{
    // The two class names are spelled differently, and both spellings are compared exactly as the
    // record logs them.
    const std::string readFn = "CDatabasePingParamatersMessage::readDB";
    const std::string confirmFn = "CDatabasePingParametersMessage::ConfirmRuved4Version";
    struct Row
    {
        const char* m_Name;
        std::function<Bytes_T(const Bytes_T&)> m_Fixture;
        KoraEventCode_T m_Result;
        bool m_Removed;
        bool m_TakesAlternate;
        std::vector<Event_T> m_Events;
    };
    // A file that is too short returns -141, but a wrong version or serial number returns 0
    // although the file is removed, so a result of 0 does not mean the file was taken. A long file
    // is accepted: its leading 94 bytes are used and no event is logged.
    const std::vector<Row> rows = {
        {"short file", dbtest::ShortFile, -141, true, false,
         {{3, 0, readFn, "Failed to read contents"}, {3, 0, readFn, "Removing File Possible Old Version Of Zuzad 4 "}}},
        {"empty file", dbtest::EmptyFile, -141, true, false,
         {{3, 0, readFn, "Failed to read contents"}, {3, 0, readFn, "Removing File Possible Old Version Of Zuzad 4 "}}},
        {"long file", dbtest::LongFile, 0, false, true, {}},
        {"wrong version", dbtest::WrongVersionFile, 0, true, false,
         {{3, 0, confirmFn, "Old Zuzad 4 found V115 expected V116"}}},
        {"foreign serial", dbtest::ForeignSerialFile, 0, true, false,
         {{3, 0, confirmFn, std::string("Serial Number Mismatch found") + dbtest::FOREIGN_SERIAL_TEXT + " expected " +
                                dbtest::OWN_SERIAL_TEXT}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ::unlink(Path(7).c_str());
        CDatabasePingParametersMessage record(&m_Factory, 7);
        const Bytes_T before(record.GetMessageImage(), record.GetMessageImage() + 94);
        Ruved4PingParameters_T alternateParameters = s_PingParameterDefaults[0].Entries[7];
        // These values differ from the defaults but lie within their ranges, so a file that is
        // taken can be recognised without a repair changing it.
        alternateParameters.ManualGain = 66;
        alternateParameters.RangeDepth = 4321;
        const Bytes_T alternate = ImageOf(alternateParameters);
        WriteFileBytes(7, row.m_Fixture(alternate));
        m_Factory.ClearEvents();

        EXPECT_EQ(row.m_Result, record.readDB());
        ExpectEvents(row.m_Events);
        EXPECT_EQ(row.m_Removed, !m_Tree.Exists(File(7)));
        // A rejected file must not disturb the image in memory, which keeps what it held before
        // the read.
        EXPECT_EQ(row.m_TakesAlternate ? alternate : before,
                  Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 94));
        if (row.m_TakesAlternate)
        {
            // Writing brings the long file back to exactly 94 bytes, dropping the extra ones at
            // its end.
            EXPECT_EQ(0, record.writeDB());
            EXPECT_EQ(alternate, FileBytes(7));
        }
        if (row.m_Removed)
        {
            // The next read rebuilds the file from the defaults.
            EXPECT_EQ(0, record.readDB());
            EXPECT_EQ(ImageOf(s_PingParameterDefaults[0].Entries[7]), FileBytes(7));
        }
    }
}

TEST_F(PingParametersTest, LockedFileIsNeitherReadNorWritten)
{
    CDatabasePingParametersMessage record(&m_Factory, 0);
    const Bytes_T before = FileBytes(0);
    {
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        // Cleared once the lock is held, so the check below covers the read and the write alone.
        // Both give up at once with -140 and leave logging to the caller, as DecodeMessage does
        // for its retries.
        m_Factory.ClearEvents();
        EXPECT_EQ(-140, record.readDB());
        EXPECT_EQ(-140, record.writeDB());
        EXPECT_TRUE(m_Factory.Events().empty());
    }
    EXPECT_EQ(before, FileBytes(0));
}

TEST_F(PingParametersTest, FailedWriteIsReportedAndLeavesNoImageThatPasses)
{
    CDatabasePingParametersMessage record(&m_Factory, 0);
    m_Factory.ClearEvents();
    m_Factory.FailStreamWritesFrom(1);
    EXPECT_EQ(-142, record.writeDB());
    ExpectEvents({{3, EIO, "CDatabasePingParametersMessage::writeDB", "Failed to write contents"}});
    // The old content is gone when the write fails, and an empty file is too short to be taken for
    // a record.
    EXPECT_TRUE(FileBytes(0).empty());

    m_Factory.ClearEvents();
    // Recovery takes two reads: the first rejects the empty file and removes it, the second finds
    // none and writes the image anew.
    EXPECT_EQ(-141, record.readDB());
    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ(Vx100Index0Defaults(dbtest::OWN_SERIAL), FileBytes(0));
}

}
