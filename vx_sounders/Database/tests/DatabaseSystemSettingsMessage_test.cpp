// System settings record: fresh bytes per product, the record pattern, the
// range checks with their single ChangeCounter step and log line, the
// default ping rate, the unit name and the rebuild of a lost file.

#include "DatabaseSupportedTransducersMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;
namespace L = SystemSettingsLayout;

using statustest::Decode;

namespace
{

// The path is relative to the fixture's temporary tree. SystemSettingsTraits::FILE holds the same
// text, so the two must change together.
const char* const SYSTEM_SETTINGS_FILE = "persisted/system/SystemSettings.bin";

// Encodes each value as four bytes, lowest first, and fills the table up to Entries with 00 00 00
// 80, which reads back as INT32_MIN and marks an unused entry. 457 is 0x1C9 and becomes C9 01 00
// 00. With 27 values and 40 entries, 13 fillers follow and the result is 160 bytes long.
Bytes_T Words(std::initializer_list<int32_t> Values, size_t Entries)
{
    Bytes_T bytes;
    for (int32_t v : Values)
    {
        // The shift works on the unsigned form, so the split into bytes is well defined for a
        // negative value too.
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
        }
    }
    // When Values already holds Entries or more numbers the loop does not run, and the table comes
    // out longer than Entries * 4 bytes instead of being cut.
    for (size_t i = Values.size(); i < Entries; ++i)
    {
        bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 0x80});
    }
    return bytes;
}

// Pads the name with NUL bytes to the field's 32 bytes. A longer name is cut by the resize and
// would lose its closing NUL, so expected names should have at most 31 characters.
Bytes_T Name32(const std::string& Name)
{
    Bytes_T bytes(Name.begin(), Name.end());
    bytes.resize(32, 0);
    return bytes;
}

// The defaults, written out from the field table: types 1..6 ("small") or the others.
Bytes_T Defaults(uint32_t Serial, bool Small, const std::string& Name = "Unknown", Bytes_T PingRate = {0x2C, 0x01})
{
    // Builds the expected 562 bytes in file order, which fixes the offsets used by the tests
    // below. After 16 header bytes come ChangeCounter at 16, the name at 20, the two transducer
    // selections at 52 and 53, PingRate at 54, SpeedOfSound at 68 (52 3A is 14930), DepthUnits at
    // 79 and three 160-byte range tables from 81. One last byte at 561 completes the size. A piece
    // of another length would shift everything after it.
    return Concat({HeaderBytes(0x00270106, 562, Serial),
                   {0x01, 0x00, 0x00, 0x00},
                   Name32(Name),
                   Small ? Bytes_T{0x00, 0xFE} : Bytes_T{0xFE, 0xFF},
                   PingRate,
                   {0x01},
                   {0x01},
                   {0x64, 0x00},
                   {0x00, 0x00, 0x00, 0x00},
                   {0x00, 0x00},
                   {0x32},
                   {0x32},
                   {0x52, 0x3A},
                   {0x04},
                   Small ? Bytes_T{0x03, 0x00, 0x00, 0x00} : Bytes_T{0xFF, 0xFF, 0xFF, 0xFF},
                   {0x00, 0x00, 0x00, 0x00},
                   {0x01},
                   {0x00},
                   Words({152, 304, 457, 609, 914, 1219, 1524, 1828, 2438, 3048, 4572, 6096, 7620, 9144,
                          12192, 18288, 24384, 30480, 45720, 60960, 76200, 91440, 106680, 121920, 137160, 152400,
                          182880},
                         40),
                   Words({200, 400, 600, 800, 1000, 1500, 2000, 2500, 3000, 4000, 5000, 6000, 8000, 10000, 15000,
                          20000, 30000, 40000, 50000, 60000, 80000, 100000, 120000, 140000, 150000, 170000, 180000,
                          210000, 240000, 270000, 300000},
                         40),
                   Words({182, 365, 548, 731, 1097, 1463, 1828, 2743, 3657, 4572, 5486, 7315, 9144, 10972, 14630,
                          18288, 27432, 36576, 45720, 54864, 73152, 91440, 109728, 128016, 137160, 155448, 182880},
                         40),
                   {0x03}});
}

// The pattern cases run on a VX570 with no name and no ping-rate limit.
class VX570Environment : public ::testing::Environment
{
public:
    // The guard is created here rather than in the constructor, because the environment object
    // itself is built during static initialisation, before the tests start. googletest then runs
    // this once ahead of the tests in the program. The model variables are set first, since
    // SetProduct is given the name of one of them.
    void SetUp() override
    {
        m_Env.reset(new vxtest::EnvGuard);
        m_Env->SetAllModelVariables();
        m_Env->SetProduct("PRODUCT_ID_VX570");
        m_Env->Unset("PRODUCT_ID_NAME");
        m_Env->Unset("MAX_PING_RATE_ALLOWED");
    }
    void TearDown() override { m_Env.reset(); }

private:
    // Held by pointer so that the guard's life runs exactly from SetUp to TearDown. googletest
    // owns and deletes the environment object itself after registration.
    std::unique_ptr<vxtest::EnvGuard> m_Env;
};
::testing::Environment* const g_Product = ::testing::AddGlobalTestEnvironment(new VX570Environment);

// Supplies what the shared RecordPatternTest cases need to know about this record: its class,
// file, size, default bytes and a recognisable changed state. The two hooks at the end adapt the
// generic cases to the range checks and to the extra log line of this record.
struct SystemSettingsTraits
{
    typedef CDatabaseSystemSettingsMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseSystemSettingsMessage";
    static constexpr const char* FILE = "persisted/system/SystemSettings.bin";
    static constexpr uint32_t SIZE = 562;

    // Small is false because VX570Environment selects a VX570, which belongs to the products with
    // the larger defaults. Choosing another product there may require changing this argument.
    static Bytes_T DefaultImage(uint32_t Serial) { return Defaults(Serial, false); }
    // The marker values lie inside their checked ranges, for example 15000 between 14000 and 15500
    // and -120 between -300 and 300. writeDB therefore stores them as given, without a
    // ChangeCounter step or a log line that the pattern cases would not expect.
    static KoraEventCode_T WriteMarker(Record& R)
    {
        R.Set(L::PING_RATE, 150);
        R.Set(L::SPEED_OF_SOUND, 15000);
        R.Set(L::DEPTH_OFFSET, -120);
        R.Set(L::DEPTH_UNITS, 0);
        return R.writeDB();
    }
    // Every checked field moved to another valid value; the rest inverted.
    static Bytes_T Alternate(const Bytes_T& Marker)
    {
        // Plain inversion would push checked fields out of range: SpeedOfSound 15000 inverted is
        // 50535, which the record would replace by 15500 while raising the counter. The bytes
        // would then no longer match what was sent, so those fields get valid values below.
        Bytes_T bytes = dbtest::AlternatePayload(Marker);
        // Overwrites bytes in place without a bounds check, so the offset and length have to lie
        // inside the 562 bytes. Multi-byte values are given lowest byte first.
        auto put = [&bytes](size_t Offset, std::initializer_list<uint8_t> Values) {
            std::copy(Values.begin(), Values.end(), bytes.begin() + Offset);
        };
        // 30 passes the selection check, which accepts numbers up to the 35 supported transducers
        // as well as 254 and 255.
        put(52, {30});          // DepthTransducerSelection
        put(54, {0x20, 0x03});  // PingRate 800
        put(56, {0});           // PingEnable
        put(57, {2});           // PingIntervalDither
        put(58, {0xF4, 0x01});  // SpeedCalibration 500
        put(60, {0x2C, 0x01, 0x00, 0x00});  // DepthOffset 300
        // The field is signed: 0xFDDA is 64986, which is -550 in 16 bits and the lowest value the
        // check accepts.
        put(64, {0xDA, 0xFD});  // WaterTemperatureOffset -550
        put(68, {0xB0, 0x36});  // SpeedOfSound 14000
        return bytes;
    }
    static bool AdjustCase(dbtest::PatternCase& Case)
    {
        if (Case.m_Operation == dbtest::OP_CONSTRUCT_AFRESH)
        {
            // Building the record with no file logs the unit name once, so that case has to expect
            // one event of level 3 and code 0. The text starting with a space is the tail of the
            // function name, which is logged as the class name followed by " SetDefaultValues".
            Case.m_Events = {{3, 0, " SetDefaultValues", "Unit Name in System Settings is Unknown"}};
        }
        return true;
    }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(SystemSettings, RecordPatternTest, ::testing::Types<SystemSettingsTraits>);

namespace
{

class SystemSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { dbtest::UseRecordEnvironment(m_Env, m_Tree, false); }

    Bytes_T File() const { return dbtest::ReadBytes(m_Tree, SYSTEM_SETTINGS_FILE); }

    // Returns the recorded events whose function name differs from the given one, in their order.
    // It lets a test count unusual lines without the unit name line that comes with setting the
    // defaults.
    std::vector<vxtest::RecordedEvent> EventsExcept(const std::string& Function) const
    {
        std::vector<vxtest::RecordedEvent> found;
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            if (e.Function != Function)
            {
                found.push_back(e);
            }
        }
        return found;
    }

    // Members are destroyed in reverse order, so the tree goes last, after the factory and the
    // environment guard. Records are locals of the test bodies and are gone before m_Factory, to
    // which they were given a pointer.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// Writes the low Width bytes of Value, lowest first, over existing bytes. Put(sent, 54, 801, 2)
// stores 21 03. A negative number cast to uint32_t keeps its two's complement form when cut, so
// -551 in two bytes becomes D9 FD. The vector is not extended: Offset + Width must lie within it.
void Put(Bytes_T& Bytes, size_t Offset, uint32_t Value, size_t Width)
{
    for (size_t i = 0; i < Width; ++i)
    {
        Bytes[Offset + i] = static_cast<uint8_t>(Value >> (8 * i));
    }
}

// One value sent in one field and the value expected in the file afterwards. Equal numbers mean
// the value is accepted, and different numbers mean the test also expects the counter step and the
// log line.
struct BoundaryRow
{
    const char* m_Field;
    size_t m_Offset;
    size_t m_Width;
    int32_t m_Sent;
    int32_t m_Stored;
};

TEST_F(SystemSettingsTest, RangeChecksReplaceValuesWithOneCounterStepAndOneLine)
{
    // The rows stand on both sides of the limits. Values outside a numeric range go to the nearest
    // limit, as 801 goes to 800 and -551 to -550, while an unknown transducer selection goes to
    // 255. SpeedOfSound is read as unsigned, so 0xFFFF goes to the upper limit, and
    // WaterTemperatureOffset is signed, so -32768 goes to the lower one.
    const BoundaryRow rows[] = {
        {"PingRate", 54, 2, 800, 800},
        {"PingRate", 54, 2, 801, 800},
        {"PingRate", 54, 2, 900, 800},
        {"PingRate", 54, 2, 0, 0},
        {"PingEnable", 56, 1, 1, 1},
        {"PingEnable", 56, 1, 7, 1},
        {"PingIntervalDither", 57, 1, 2, 2},
        {"PingIntervalDither", 57, 1, 3, 2},
        {"SpeedCalibration", 58, 2, 0, 1},
        {"SpeedCalibration", 58, 2, 1, 1},
        {"SpeedCalibration", 58, 2, 500, 500},
        {"SpeedCalibration", 58, 2, 501, 500},
        {"DepthOffset", 60, 4, -301, -300},
        {"DepthOffset", 60, 4, -300, -300},
        {"DepthOffset", 60, 4, 300, 300},
        {"DepthOffset", 60, 4, 301, 300},
        {"DepthOffset", 60, 4, INT32_MIN, -300},
        {"WaterTemperatureOffset", 64, 2, -551, -550},
        {"WaterTemperatureOffset", 64, 2, 550, 550},
        {"WaterTemperatureOffset", 64, 2, 551, 550},
        {"WaterTemperatureOffset", 64, 2, -32768, -550},
        {"SpeedOfSound", 68, 2, 13999, 14000},
        {"SpeedOfSound", 68, 2, 14000, 14000},
        {"SpeedOfSound", 68, 2, 15500, 15500},
        {"SpeedOfSound", 68, 2, 15501, 15500},
        {"SpeedOfSound", 68, 2, 0xFFFF, 15500},
        {"DepthTransducerSelection", 52, 1, 35, 35},
        {"DepthTransducerSelection", 52, 1, 36, 255},
        {"DepthTransducerSelection", 52, 1, 253, 255},
        {"DepthTransducerSelection", 52, 1, 254, 254},
        {"DepthTransducerSelection", 52, 1, 255, 255},
        {"SpeedTransducerSelection (not checked)", 53, 1, 200, 200},
        {"DepthUnits (not checked)", 79, 1, 9, 9},
    };
    // The selection rows for 35 and 36 rest on this count. If the table of supported transducers
    // grows, the test stops here and those two rows need new numbers.
    ASSERT_EQ(35, CDatabaseSupportedTransducersMessage::GetNumberOfTransducers());
    CDatabaseSystemSettingsMessage record(&m_Factory);
    // Construction has just created the file, so these are the fresh default bytes. Every row
    // starts from this copy, which keeps a replacement made in one row out of the next.
    const Bytes_T defaults = File();
    for (const BoundaryRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Field) + " " + std::to_string(row.m_Sent));
        Bytes_T sent = defaults;
        Put(sent, 16, 500, 4);  // ChangeCounter as the display sends it
        Put(sent, row.m_Offset, static_cast<uint32_t>(row.m_Sent), row.m_Width);
        m_Factory.ClearEvents();
        ASSERT_EQ(0, Decode(record, sent));

        const bool replaced = row.m_Sent != row.m_Stored;
        Bytes_T expected = sent;
        Put(expected, row.m_Offset, static_cast<uint32_t>(row.m_Stored), row.m_Width);
        // A replacement adds 100 to the counter that came with the message, not to the one held
        // before, so 500 becomes 600. Without a replacement the sent counter is stored unchanged.
        Put(expected, 16, replaced ? 600 : 500, 4);
        EXPECT_EQ(expected, File());
        const auto events = m_Factory.Events();
        // This has to be an ASSERT, because events[0] is read below and would be out of bounds on
        // an empty list.
        ASSERT_EQ(replaced ? 1u : 0u, events.size());
        if (replaced)
        {
            EXPECT_EQ(6, events[0].Level);
            EXPECT_EQ(0, events[0].Code);
            EXPECT_EQ("CDatabaseSystemSettingsMessage::writeDB()", events[0].Function);
            EXPECT_EQ("Invalid Data Values being replaced", events[0].Text);
        }
    }
}

TEST_F(SystemSettingsTest, SeveralBadValuesRaiseTheCounterByExactly100)
{
    CDatabaseSystemSettingsMessage record(&m_Factory);
    Bytes_T sent = File();
    // Adding 100 to 0xFFFFFFC0 gives 0x100000024, of which 32 bits keep 0x24. Three fields are out
    // of range here, yet the result shows a single step and the event list a single line.
    Put(sent, 16, 0xFFFFFFC0u, 4);  // wraps modulo 2^32
    Put(sent, 54, 900, 2);
    Put(sent, 68, 13000, 2);
    Put(sent, 56, 9, 1);
    m_Factory.ClearEvents();
    ASSERT_EQ(0, Decode(record, sent));
    EXPECT_EQ(800, record.Get(L::PING_RATE));
    EXPECT_EQ(14000, record.Get(L::SPEED_OF_SOUND));
    EXPECT_EQ(1, record.Get(L::PING_ENABLE));
    EXPECT_EQ(0x24u, record.Get(L::CHANGE_COUNTER));
    EXPECT_EQ(1u, m_Factory.Events().size());
    EXPECT_TRUE(record.IsValid());
}

// A display's message whose values were replaced is said at the write that
// replaced them, each one, however many came before it.
TEST_F(SystemSettingsTest, EachMessageWithValuesReplacedIsSaidAtItsWrite)
{
    CDatabaseSystemSettingsMessage record(&m_Factory);
    Bytes_T sent = File();
    Put(sent, 68, 16000, 2);  // SpeedOfSound past its range
    m_Factory.ClearEvents();
    // The events are deliberately not cleared inside the loop, so their number must equal the
    // number of messages decoded. Every pass sends the same out-of-range 16000 again, and a record
    // that logged only the first replacement would fail at message 2.
    for (size_t message = 1; message <= 3; ++message)
    {
        SCOPED_TRACE(message);
        ASSERT_EQ(0, Decode(record, sent));
        const auto events = m_Factory.Events();
        ASSERT_EQ(message, events.size());
        EXPECT_EQ(6, events.back().Level);
        EXPECT_EQ("CDatabaseSystemSettingsMessage::writeDB()", events.back().Function);
        EXPECT_EQ("Invalid Data Values being replaced", events.back().Text);
    }
}

TEST_F(SystemSettingsTest, OutOfRangeFileIsRewrittenByTheNextRead)
{
    CDatabaseSystemSettingsMessage record(&m_Factory);
    Bytes_T stored = File();
    Put(stored, 68, 16000, 2);
    // The bytes go to the file behind the record's back, so the range check is reached through
    // readDB and not through a decoded message.
    m_Tree.WriteFile(SYSTEM_SETTINGS_FILE, dbtest::AsString(stored));
    m_Factory.ClearEvents();
    EXPECT_EQ(0, record.readDB());
    Put(stored, 68, 15500, 2);
    // The fresh file has counter 1, and the replacement adds 100. The corrected value and counter
    // are compared with the file itself, which shows that the read also wrote them back.
    Put(stored, 16, 101, 4);
    EXPECT_EQ(stored, File());
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseSystemSettingsMessage::readDB()", m_Factory.Events()[0].Function);
    EXPECT_EQ("Invalid Data Values being replaced", m_Factory.Events()[0].Text);
}

TEST_F(SystemSettingsTest, DecodeMeetingALockLeavesOnlyCheckedValuesInTheImage)
{
    CDatabaseSystemSettingsMessage record(&m_Factory);
    const Bytes_T before = File();
    Bytes_T sent = before;
    Put(sent, 54, 5000, 2);
    // The lock is taken after construction, because construction has to create the file first.
    // With the lock held the write inside Decode fails with -140.
    vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(-140, Decode(record, sent));
    // The value 5000 was already brought down to 800 although the write failed, so the checks run
    // on the image before the file is touched. Image and file differ from here until a write
    // succeeds.
    EXPECT_EQ(800, record.Get(L::PING_RATE));
    EXPECT_EQ(before, File());
}

// Removes the file for each product and lets the constructor write a new one. The two groups
// differ in the transducer selections (0 and 254 against 254 and 255) and in the display protocol
// (3 against -1). An unknown product gets the same defaults as the VX570.
TEST_F(SystemSettingsTest, FreshFileDefaultsFollowTheProductType)
{
    const struct
    {
        const char* m_Model;
        bool m_Small;
    } rows[] = {
        {"PRODUCT_ID_VX570", false}, {"PRODUCT_ID_VX370", false}, {"PRODUCT_ID_VX470", false},
        {"PRODUCT_ID_VX100", true},  {"PRODUCT_ID_VX200", true},  {"PRODUCT_ID_Skelda", true},
        {"PRODUCT_ID_LUMEKO4tr", true}, {nullptr, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Model != nullptr ? row.m_Model : "unknown product");
        m_Env.SetProductOrUnknown(row.m_Model);
        ::unlink(m_Tree.Path(SYSTEM_SETTINGS_FILE).c_str());
        m_Factory.ClearEvents();
        CDatabaseSystemSettingsMessage record(&m_Factory);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ(Defaults(dbtest::OWN_SERIAL, row.m_Small), File());
        const auto events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ("CDatabaseSystemSettingsMessage SetDefaultValues", events[0].Function);
        EXPECT_EQ("Unit Name in System Settings is Unknown", events[0].Text);
    }
}

// A Quarro name gets its first letter in lower case and an 8 at the end, so Quarro becomes
// quarro8. Other types keep the name as it is, and a missing name gives Unknown unchanged for
// both. Names stop at 31 characters to leave room for the NUL in the 32-byte field, which is why
// the long Quarro name shows no 8.
TEST_F(SystemSettingsTest, UnitNameComesFromTheProductName)
{
    const struct
    {
        VXSounderType_T m_Type;
        const char* m_ProductName;
        std::string m_Name;
    } rows[] = {
        {PRODUCT_TYPE_QUARRO, "Quarro", "quarro8"},
        {PRODUCT_TYPE_QUARRO, nullptr, "Unknown"},
        {PRODUCT_TYPE_VX570, "VX570 Sonar", "VX570 Sonar"},
        {PRODUCT_TYPE_VX100, nullptr, "Unknown"},
        {PRODUCT_TYPE_VX570, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {PRODUCT_TYPE_QUARRO, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "aBCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
    };
    CDatabaseSystemSettingsMessage record(&m_Factory);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        if (row.m_ProductName != nullptr)
        {
            m_Env.Set("PRODUCT_ID_NAME", row.m_ProductName);
        }
        else
        {
            m_Env.Unset("PRODUCT_ID_NAME");
        }
        m_Factory.ClearEvents();
        // The product type is passed directly, so the rows need no change of PRODUCT_ID and one
        // record can serve them all.
        record.SetDefaultValues(row.m_Type);
        EXPECT_EQ(row.m_Name, record.GetUnitName());
        EXPECT_EQ(Name32(row.m_Name), Bytes_T(record.GetMessageImage() + 20, record.GetMessageImage() + 52));
        ASSERT_EQ(1u, m_Factory.Events().size());
        EXPECT_EQ("Unit Name in System Settings is " + row.m_Name, m_Factory.Events()[0].Text);
    }
}

// The variable is multiplied by ten to give the default rate, so 25 gives 250. The product is cut
// to 16 bits before the range check: 6554 gives 65540, which becomes 4, a valid rate that causes
// no replacement. 100 gives 1000, which is replaced by 800 and takes the counter from 1 to 101.
TEST_F(SystemSettingsTest, MaxPingRateAllowedSetsTheDefaultPingRate)
{
    const struct
    {
        const char* m_Value;
        Bytes_T m_PingRate;   // in the fresh file
        uint32_t m_Counter;
        // The number of events other than the unit name line. A refused text counts here as well,
        // although its counter stays at 1 because no stored value was replaced.
        size_t m_Replacements;
    } rows[] = {
        {nullptr, {0x2C, 0x01}, 1, 0},  // 300
        {"25", {0xFA, 0x00}, 1, 0},     // 250
        {"80", {0x20, 0x03}, 1, 0},     // 800
        {"100", {0x20, 0x03}, 101, 1},  // 1000 replaced by 800
        {"6554", {0x04, 0x00}, 1, 0},   // 65540 cut to 16 bits
        // Beyond 32 bits or followed by other text: refused with a line, 300
        // on every target (not 0 on one and 800 on another).
        {"4294967296", {0x2C, 0x01}, 1, 1},
        {"99999999999", {0x2C, 0x01}, 1, 1},
        {"25pps", {0x2C, 0x01}, 1, 1},
    };
    m_Env.SetProduct("PRODUCT_ID_VX570");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Value != nullptr ? row.m_Value : "unset");
        if (row.m_Value != nullptr)
        {
            m_Env.Set("MAX_PING_RATE_ALLOWED", row.m_Value);
        }
        else
        {
            m_Env.Unset("MAX_PING_RATE_ALLOWED");
        }
        ::unlink(m_Tree.Path(SYSTEM_SETTINGS_FILE).c_str());
        m_Factory.ClearEvents();
        CDatabaseSystemSettingsMessage record(&m_Factory);
        Bytes_T expected = Defaults(dbtest::OWN_SERIAL, false, "Unknown", row.m_PingRate);
        Put(expected, 16, row.m_Counter, 4);
        EXPECT_EQ(expected, File());
        EXPECT_EQ(row.m_Replacements, EventsExcept("CDatabaseSystemSettingsMessage SetDefaultValues").size());
    }
}

// On this product a lost file brings back the defaults, apart from the depth transducer selection
// and the counter, which goes on from the value held. The ping rate of 120 is thus back at 300.
// With the bridge's marker file present, the depth units are kept too and the display protocol
// becomes 3.
TEST_F(SystemSettingsTest, LostFileOfAVX370IsRebuiltFromTheDefaultsKeepingTheSelection)
{
    for (bool vodoz2Running : {false, true})
    {
        SCOPED_TRACE(vodoz2Running ? "Vodoz2 bridge running" : "no Vodoz2 bridge");
        m_Env.SetProduct("PRODUCT_ID_VX370");
        ::unlink(m_Tree.Path(SYSTEM_SETTINGS_FILE).c_str());
        ::unlink(m_Tree.Path("nonpersisted/Vodoz2InterfaceActive.bin").c_str());
        CDatabaseSystemSettingsMessage record(&m_Factory);
        record.Set(L::DEPTH_TRANSDUCER_SELECTION, 5);
        record.Set(L::CHANGE_COUNTER, 7u);
        record.Set(L::DEPTH_UNITS, 0);
        record.Set(L::PING_RATE, 120);
        ASSERT_EQ(0, record.writeDB());
        if (vodoz2Running)
        {
            // An empty file is enough to change the outcome. It is written after writeDB and
            // before readDB, so the difference in the result comes from the rebuild.
            m_Tree.WriteFile("nonpersisted/Vodoz2InterfaceActive.bin", "");
        }
        ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));

        EXPECT_EQ(0, record.readDB());
        Bytes_T expected = Defaults(dbtest::OWN_SERIAL, false);
        expected[52] = 5;
        // The counter held in memory was 7, and the rebuild adds 100, so displays see a change
        // instead of a restart at 1.
        Put(expected, 16, 107, 4);
        if (vodoz2Running)
        {
            expected[79] = 0;
            Put(expected, 71, 3, 4);
        }
        EXPECT_EQ(expected, File());
    }
}

TEST_F(SystemSettingsTest, LostFileOfAVX100KeepsMostSettings)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    // Set before the record is built. It gives the rebuilt file a ping rate of 20 * 10 = 200
    // instead of the 55 held in memory.
    m_Env.Set("MAX_PING_RATE_ALLOWED", "20");
    CDatabaseSystemSettingsMessage record(&m_Factory);
    record.Set(L::CHANGE_COUNTER, 40u);
    record.Set(L::PING_RATE, 55);
    record.Set(L::PING_ENABLE, 0);
    record.Set(L::SPEED_CALIBRATION, 120);
    record.Set(L::DEPTH_OFFSET, -50);
    record.Set(L::WATER_TEMPERATURE_OFFSET, 25);
    record.Set(L::SPEED_OF_SOUND, 15000);
    record.Set(L::DEPTH_UNITS, 2);
    record.Set(L::DISPLAY_PROTOCOL, -1);
    record.Set(L::DISPLAY_PROTOCOL_OPTION, 9);
    record.Set(L::RangeEntry(L::RANGE_TABLE_METRES, 0), 123);
    ASSERT_EQ(0, record.writeDB());
    // The expectation starts from the bytes just written, so whatever is not overwritten below
    // must survive the rebuild: SpeedOfSound 15000, DepthUnits 2 and the changed first metre range
    // of 123. The lines below list the fields that return to defaults and the counter step from 40
    // to 140.
    Bytes_T expected = File();
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));

    EXPECT_EQ(0, record.CheckForFile());
    Put(expected, 16, 140, 4);
    Put(expected, 54, 200, 2);
    expected[56] = 1;
    Put(expected, 58, 100, 2);
    Put(expected, 60, 0, 4);
    Put(expected, 64, 0, 2);
    Put(expected, 71, 3, 4);
    Put(expected, 75, 0, 4);
    EXPECT_EQ(expected, File());
}

TEST_F(SystemSettingsTest, RangeTablesHoldTheIntegerCentimetres)
{
    CDatabaseSystemSettingsMessage record(&m_Factory);
    const struct
    {
        size_t m_Table;
        size_t m_Entry;
        int32_t m_Value;
    } rows[] = {
        {L::RANGE_TABLE_FEET, 0, 152},         {L::RANGE_TABLE_FEET, 2, 457},
        {L::RANGE_TABLE_FEET, 26, 182880},     {L::RANGE_TABLE_FEET, 27, INT32_MIN},
        {L::RANGE_TABLE_METRES, 30, 300000},   {L::RANGE_TABLE_METRES, 31, INT32_MIN},
        {L::RANGE_TABLE_FATHOMS, 4, 1097},     {L::RANGE_TABLE_FATHOMS, 13, 10972},
        {L::RANGE_TABLE_FATHOMS, 39, INT32_MIN},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.m_Table) + "/" + std::to_string(row.m_Entry));
        EXPECT_EQ(row.m_Value, record.Get(L::RangeEntry(row.m_Table, row.m_Entry)));
    }
}

}
