// What a display receives of the records whose writers keep measuring:
// the real record files written by the test as their writers would, sent
// through the filter pass by pass on a clock the test drives. While the
// writer rewrites its file the image goes out as encoded; once it stops
// for longer than the bound (at the settings' ping rate for the bottom),
// the measurements go out as no value, each field as the layout gives it,
// every other byte as it was, and the time it went stale is reported once.

#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "LiveRecordFilter.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Image_T;

const char* const FILTER_FUNCTION = "Sender::Send";

void PutLe(Image_T& Image, size_t Offset, size_t Width, uint32_t Value)
{
    for (size_t i = 0; i < Width; ++i)
    {
        Image.at(Offset + i) = static_cast<uint8_t>(Value >> (8 * i));
    }
}

// One field of a layout and the bytes of its "no value".
struct NoValue_T
{
    size_t m_Offset;
    size_t m_Width;
    uint32_t m_Value;
};

class LiveRecordFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX100");
        m_Env.SetSerialNumberOverride("1000");
    }

    void SetPingRate(uint16_t Rate)
    {
        CDatabaseSystemSettingsMessage settings(&m_Factory);
        settings.Set(SystemSettingsLayout::PING_RATE, Rate);
        ASSERT_EQ(0, settings.writeDB());
    }

    // The record's file with measurements in it, as its writer leaves it;
    // each call a new version (the file's date moves on by a second).
    struct Record_T
    {
        const char* m_Name;
        uint32_t m_Id;
        std::function<std::string(IOSSFactory*)> m_Write;  // the path written
        std::vector<NoValue_T> m_NoValues;
        const char* m_Report;
    };

    std::string Write(const Record_T& Record)
    {
        const std::string path = Record.m_Write(&m_Factory);
        const struct timespec times[2] = {{m_Date, 0}, {m_Date, 0}};
        ++m_Date;
        EXPECT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
        return path;
    }

    static Image_T FileImage(const std::string& Path)
    {
        std::ifstream file(Path, std::ios::binary);
        return Image_T(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The filter's view of one pass at Now_ms: what it sends of the file.
    Image_T Pass(CLiveRecordFilter& Filter, const Record_T& Record, const std::string& Path, int64_t Now_ms)
    {
        m_Now_ms = Now_ms;
        Image_T image = FileImage(Path);
        Filter.Filter(Record.m_Id, Path.c_str(), image.data(), image.size());
        return image;
    }

    static Image_T WithNoValues(Image_T Image, const Record_T& Record)
    {
        for (const NoValue_T& field : Record.m_NoValues)
        {
            PutLe(Image, field.m_Offset, field.m_Width, field.m_Value);
        }
        return Image;
    }

    size_t Reports(const std::string& Text) const
    {
        size_t count = 0;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            count += event.Level == 4 && event.Code == 0 && event.Function == FILTER_FUNCTION && event.Text == Text;
        }
        return count;
    }

    // The writer rewrites the file while the sender sends it, then stops:
    // the sends show its values until Bound_ms after its last write, then
    // no value, reported once.
    void ExpectFollowsItsWriter(const Record_T& Record, int64_t Bound_ms)
    {
        SCOPED_TRACE(Record.m_Name);
        m_Factory.ClearEvents();
        CLiveRecordFilter filter(&m_Factory, FILTER_FUNCTION, [this]() { return m_Now_ms; });
        const std::string path = Write(Record);
        const Image_T written = FileImage(path);
        ASSERT_GT(written.size(), 16u);
        const Image_T none = WithNoValues(written, Record);
        ASSERT_NE(written, none) << "the record under test holds no measurement";

        EXPECT_EQ(none, Pass(filter, Record, path, 1000)) << "a file of unknown age";
        Write(Record);
        EXPECT_EQ(written, Pass(filter, Record, path, 2000)) << "rewritten";
        Write(Record);
        EXPECT_EQ(written, Pass(filter, Record, path, 3000)) << "rewritten again";
        EXPECT_EQ(written, Pass(filter, Record, path, 3000 + Bound_ms)) << "at the bound";
        EXPECT_EQ(0u, Reports(Record.m_Report));
        EXPECT_EQ(none, Pass(filter, Record, path, 3001 + Bound_ms)) << "past the bound";
        EXPECT_EQ(none, Pass(filter, Record, path, 60000 + Bound_ms)) << "long after";
        EXPECT_EQ(1u, Reports(Record.m_Report)) << Record.m_Report;
        Write(Record);
        EXPECT_EQ(written, Pass(filter, Record, path, 61000 + Bound_ms)) << "its writer back";
    }

    // As above, on a clock that moves on a millisecond at every reading,
    // passes a millisecond apart around the bound: the first pass that
    // sends no value is the one that reports it, whatever reading of the
    // clock the bound passes between.
    void ExpectReportedWithTheFirstNoValue(const Record_T& Record, int64_t Bound_ms)
    {
        SCOPED_TRACE(Record.m_Name);
        m_Factory.ClearEvents();
        m_Tick_ms = 1;
        CLiveRecordFilter filter(&m_Factory, FILTER_FUNCTION, [this]() {
            const int64_t now = m_Now_ms;
            m_Now_ms += m_Tick_ms;
            return now;
        });
        const std::string path = Write(Record);
        Pass(filter, Record, path, 1000);
        Write(Record);
        Pass(filter, Record, path, 2000);
        Write(Record);
        const Image_T written = FileImage(path);
        const Image_T none = WithNoValues(written, Record);
        EXPECT_EQ(written, Pass(filter, Record, path, 3000));
        bool sentNone = false;
        for (int64_t at_ms = 2996 + Bound_ms; at_ms < 3006 + Bound_ms && !sentNone; ++at_ms)
        {
            sentNone = Pass(filter, Record, path, at_ms) == none;
            EXPECT_EQ(sentNone ? 1u : 0u, Reports(Record.m_Report)) << "the pass at " << at_ms << " ms";
        }
        EXPECT_TRUE(sentNone);
        m_Tick_ms = 0;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    int64_t m_Now_ms = 0;
    int64_t m_Tick_ms = 0;
    time_t m_Date = 1700000000;
};

// The master bottom record of a VX100 whose ping task found the bottom at
// 16.21 m, offset -30 cm.
std::string WriteBottom(IOSSFactory* Factory)
{
    CDatabaseMasterBottomRecordMessage record(Factory);
    record.SetPingBottom(true, 1651, -30);
    EXPECT_EQ(0, record.writeDB());
    return record.GetDBFilePath();
}

std::string WriteEnvironment(IOSSFactory* Factory)
{
    typedef CDatabaseEnvironmentDataMessage E;
    E record(Factory);
    record.Set(E::SPEED_SENSOR_FITTED, 1);
    record.Set(E::WATER_SPEED, 52);
    record.Set(E::TOTAL_DISTANCE, 123456);
    record.Set(E::TRIP_DISTANCE, 789);
    record.Set(E::WATER_TEMPERATURE, 1450);
    record.Set(E::AMBIENT_TEMPERATURE, 2510);
    record.Set(E::PA1_TEMPERATURE, 3120);
    record.Set(E::PA2_TEMPERATURE, 3340);
    record.Set(E::MAXIMUM_TEMPERATURE, 3340);
    record.Set(E::MINIMUM_TEMPERATURE, 1450);
    record.Set(E::SUPPLY_VOLTAGE, 12400);
    record.Set(E::MINIMUM_SUPPLY_VOLTAGE, 11900);
    record.Set(E::INPUT_CURRENT, 850);
    record.Set(E::TRANSDUCER_POWER_CLASS, 600);
    record.Set(E::ELEMENT_A_TEMPERATURE, 1520);
    record.Set(E::ELEMENT_B_TEMPERATURE, 1530);
    record.Set(E::OPERATING_HOURS, 4321);
    EXPECT_EQ(0, record.writeDB());
    return record.GetDBFilePath();
}

std::string WriteSystemStatus(IOSSFactory* Factory)
{
    typedef CDatabaseSystemStatusDataMessage S;
    S record(Factory);
    record.Set(S::FPGA_VERSION_MAJOR, 2);
    record.Set(S::FPGA_VERSION_MINOR, 7);
    record.Set(S::PROCESSOR_LOAD_PERCENT, 37);
    record.Set(S::MEMORY_USED_PERCENT, 44);
    record.Set(S::STORAGE_USED_PERCENT, 12);
    record.Set(S::CAPABILITY_FLAGS, 7);
    record.Set(S::PING_RATE, 298);
    record.Set(S::RECORDING_SAVE_RESULT, 1);
    EXPECT_EQ(0, record.writeDB());
    return record.GetDBFilePath();
}

// The no-value bytes as the layouts give them: no bottom (state 0, depth
// 0x80000000); temperatures 0x8000, speed, voltage and current 0xFFFF;
// load figures 0xFFFF and no ping counted.
const std::vector<NoValue_T> NO_BOTTOM = {{16, 1, 0}, {17, 4, 0x80000000u}};
const std::vector<NoValue_T> NO_ENVIRONMENT_READINGS = {
    {18, 2, 0xFFFF}, {28, 2, 0x8000}, {30, 2, 0x8000}, {32, 2, 0x8000}, {34, 2, 0x8000},
    {40, 2, 0xFFFF}, {46, 2, 0xFFFF}, {54, 2, 0x8000}, {56, 2, 0x8000},
};
const std::vector<NoValue_T> NO_SYSTEM_READINGS = {{24, 2, 0xFFFF}, {26, 2, 0xFFFF}, {28, 2, 0xFFFF}, {36, 2, 0}};

TEST_F(LiveRecordFilterTest, MeasurementsGoOutAsNoValueOnceTheirWriterStopsForLongerThanTheBound)
{
    const struct
    {
        uint16_t m_PingRate;  // 0.1 pings per second
        Record_T m_Record;
        int64_t m_Bound_ms;
    } rows[] = {
        {300,
         {"bottom at 30 pings a second", 0x270108, WriteBottom, NO_BOTTOM,
          "MasterBottomRecord not rewritten for more than 5000 ms, sent as no bottom"},
         5000},
        {2,
         {"bottom at a ping every 5 s", 0x270108, WriteBottom, NO_BOTTOM,
          "MasterBottomRecord not rewritten for more than 15000 ms, sent as no bottom"},
         15000},
        {2,
         {"environment readings, once a second whatever the ping rate", 0x270104, WriteEnvironment,
          NO_ENVIRONMENT_READINGS, "EnvironmentData not rewritten for more than 5000 ms, its readings sent as none"},
         5000},
        {300,
         {"system load and ping rate", 0x270103, WriteSystemStatus, NO_SYSTEM_READINGS,
          "SystemStatusData not rewritten for more than 5000 ms, its load and ping rate sent as none"},
         5000},
    };
    for (const auto& row : rows)
    {
        ASSERT_NO_FATAL_FAILURE(SetPingRate(row.m_PingRate));
        ExpectFollowsItsWriter(row.m_Record, row.m_Bound_ms);
        ExpectReportedWithTheFirstNoValue(row.m_Record, row.m_Bound_ms);
    }
}

// Settings, limits and the rest: what the file holds, however old.
TEST_F(LiveRecordFilterTest, OtherRecordsGoOutAsTheyStand)
{
    ASSERT_NO_FATAL_FAILURE(SetPingRate(300));
    m_Factory.ClearEvents();
    CLiveRecordFilter filter(&m_Factory, FILTER_FUNCTION, [this]() { return m_Now_ms; });
    const std::string path = m_Tree.Path("persisted/system/SystemSettings.bin");
    for (const uint32_t id : {0x270106u, 0x270105u, 0x270107u, 0x27010Au, 0x27010Du})
    {
        for (const int64_t now : {0, 600000})
        {
            const Image_T file = FileImage(path);
            Image_T image = file;
            m_Now_ms = now;
            EXPECT_FALSE(filter.Filter(id, path.c_str(), image.data(), image.size())) << id;
            EXPECT_EQ(file, image) << id;
        }
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

}
