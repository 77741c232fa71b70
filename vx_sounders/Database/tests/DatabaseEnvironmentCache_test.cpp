// The environment cache text record: the fresh file, clamping with its log
// lines, the power class of each product kind, a file corrected on read, a
// busy file, and a second process reading while the first writes.

#include "DatabaseEnvironmentCache.h"
#include "EventCodes.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

const char* const ENVIRONMENT_CACHE_FILE = "nonpersisted/Environment_Cache.txt";
// One value to a line, in this order: sense resistance, power class, speed count, period, pulses
// per nm, speed setting, first and second transducer temperature, water temperature. The speed
// setting starts at 100 and the temperatures at -32768; the rest start at 0.
const char* const FRESH_TEXT = "0.000000\n0\n0\n0\n0\n100\n-32768\n-32768\n-32768\n";

// Gives each test its own file tree with a VX470 as the product. A test that needs another product
// sets it before it constructs the cache.
class EnvironmentCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX470");
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(EnvironmentCacheTest, NewObjectOnAMissingFileWritesTheDefaults)
{
    CDatabaseEnvironmentCache cache(&m_Factory);
    EXPECT_EQ(0, cache.GetErrorCode());
    EXPECT_EQ(FRESH_TEXT, m_Tree.ReadFile(ENVIRONMENT_CACHE_FILE));
    EXPECT_EQ(m_Tree.Path(ENVIRONMENT_CACHE_FILE), cache.GetDBFilePath());
    EXPECT_TRUE(m_Factory.Events().empty());
}

// Writing brings the count into 0 to 65535, the period to at most 5000000 and the speed setting
// into 1 to 500. The pulses per nm go out as given, negative or large. Clamping is not an error:
// writeDB still returns 0 and logs one line.
TEST_F(EnvironmentCacheTest, OutOfRangeSpeedValuesAreClampedOnWrite)
{
    struct Row
    {
        FPGASpeedReading_T m_Given;
        const char* m_Lines3To6;
        bool m_Corrected;
    };
    // Fields are count, period, pulses per nm and speed setting. In the first row -5 becomes 0,
    // 6000000 becomes 5000000, 7 stays and 0 becomes 1. The third row sits on the limits 65535 and
    // 1, which are allowed, so nothing is logged.
    const Row rows[] = {
        {{-5, 6000000, 7, 0}, "0\n5000000\n7\n1\n", true},
        {{70000, 5000000, -9, 501}, "65535\n5000000\n-9\n500\n", true},
        {{65535, 0, 2147483647, 1}, "65535\n0\n2147483647\n1\n", false},
        {{0, 5000001, 0, 500}, "0\n5000000\n0\n500\n", true},
    };
    for (const Row& row : rows)
    {
        m_Factory.ClearEvents();
        // From the second row on, this constructor reads the file the row before left. Those
        // values were clamped when written, so the read adds no event to the one counted below.
        CDatabaseEnvironmentCache cache(&m_Factory);
        cache.SetSpeedReading(&row.m_Given);
        ASSERT_EQ(0, cache.writeDB());
        EXPECT_EQ(std::string("0.000000\n0\n") + row.m_Lines3To6 + "-32768\n-32768\n-32768\n",
                  m_Tree.ReadFile(ENVIRONMENT_CACHE_FILE));
        const auto events = m_Factory.Events();
        ASSERT_EQ(row.m_Corrected ? 1u : 0u, events.size()) << row.m_Lines3To6;
        if (row.m_Corrected)
        {
            EXPECT_EQ(EVENT_LEVEL_INFORMATION, events[0].Level);
            EXPECT_EQ("CDatabaseEnvironmentCache::writeDB()", events[0].Function);
            EXPECT_EQ("Invalid data Values have been corrected", events[0].Text);
        }
    }
}

// The class depends on product kind, sub-type and resistance. Outside the resistance bands the
// result may be 0, the fallback or the previous class, so the rows use different numbers for them
// (400 and 77) to show which one was taken.
TEST(TransducerSensePowerClass, EveryKindAndBand)
{
    struct Row
    {
        VXSounderType_T m_Kind;
        LumekoSubType_T m_SubType;
        double m_Kilohms;
        uint16_t m_Fallback;
        uint16_t m_Expected;  // previous class is 77
    };
    // For a VX470, 3.0 gives 1000, 1.2 gives 0 although it lies below the band, and 9.0 gives the
    // fallback 400. An Hx at 5.0 returns the previous 77, and an unknown product gives 0 even with
    // a fallback of 400.
    const Row rows[] = {
        {PRODUCT_TYPE_VX470, LUMEKO_SUBTYPE_NONE, 3.0, 0, 1000},
        {PRODUCT_TYPE_VX470, LUMEKO_SUBTYPE_NONE, 1.2, 0, 0},
        {PRODUCT_TYPE_VX470, LUMEKO_SUBTYPE_NONE, 9.0, 400, 400},
        {PRODUCT_TYPE_VX370, LUMEKO_SUBTYPE_NONE, 0.0, 400, 600},
        {PRODUCT_TYPE_VX570, LUMEKO_SUBTYPE_NONE, 1.0, 400, 0},  // bounds are exclusive
        {PRODUCT_TYPE_VX570, LUMEKO_SUBTYPE_NONE, 4.5, 400, 0},
        {PRODUCT_TYPE_VX570, LUMEKO_SUBTYPE_NONE, 10.4, 400, 400},
        {PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_NONE, 4.0, 0, 200},
        {PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_NONE, 6.0, 0, 0},
        {PRODUCT_TYPE_VX200, LUMEKO_SUBTYPE_NONE, 12.4, 0, 200},
        {PRODUCT_TYPE_QUARRO, LUMEKO_SUBTYPE_NONE, 12.499, 0, 0},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx, 5.0, 0, 77},  // kept
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_Hx, 10.0, 0, 200},
        {PRODUCT_TYPE_LUMEKO, LUMEKO_SUBTYPE_4tr, 50.0, 0, 200},
        {PRODUCT_TYPE_SKELDA, LUMEKO_SUBTYPE_NONE, -3.0, 0, 200},
        {PRODUCT_TYPE_SKELDA7, LUMEKO_SUBTYPE_NONE, 0.0, 0, 200},
        {PRODUCT_TYPE_UNKNOWN, LUMEKO_SUBTYPE_NONE, 3.0, 400, 0},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Expected, TransducerSensePowerClass(row.m_Kind, row.m_SubType, row.m_Kilohms, row.m_Fallback, 77))
            << row.m_Kind << " " << row.m_Kilohms;
    }
}

TEST_F(EnvironmentCacheTest, ObjectTakesTheKindFromTheProductAndPublishesTheClass)
{
    struct Row
    {
        const char* m_Model;
        double m_Kilohms;
        unsigned short m_Fallback;
        unsigned short m_Expected;
        const char* m_FirstLines;
    };
    // The order of the rows matters, as they share one file. The Hx98 row expects 200 because the
    // VX100 row before it wrote 200 and the new object read that back; moved behind the second row
    // it would find 400.
    const Row rows[] = {
        {"PRODUCT_ID_VX470", 3.0, 0, 1000, "3.000000\n1000\n"},
        {"PRODUCT_ID_VX470", 9.0, 400, 400, "9.000000\n400\n"},
        {"PRODUCT_ID_VX100", 4.0, 0, 200, "4.000000\n200\n"},
        {"PRODUCT_ID_Hx98", 5.0, 0, 200, "5.000000\n200\n"},  // keeps the class read from the file
    };
    for (const Row& row : rows)
    {
        m_Env.SetProduct(row.m_Model);
        CDatabaseEnvironmentCache cache(&m_Factory);
        cache.SetTransducerSenseResistance(&row.m_Kilohms, row.m_Fallback);
        EXPECT_EQ(row.m_Expected, cache.GetTransducerSensePower()) << row.m_Model;
        ASSERT_EQ(0, cache.writeDB());
        // A find result of 0 means the file starts with these two lines. The speed and temperature
        // lines after them are not looked at here.
        EXPECT_EQ(0u, m_Tree.ReadFile(ENVIRONMENT_CACHE_FILE).find(row.m_FirstLines)) << row.m_Model;

        // A second object has been given no resistance, so the class it reports must have come
        // from the file.
        CDatabaseEnvironmentCache reader(&m_Factory);
        EXPECT_EQ(row.m_Expected, reader.GetTransducerSensePower()) << row.m_Model;
    }
}

TEST_F(EnvironmentCacheTest, AFileOutOfRangeIsCorrectedAndRewrittenOnRead)
{
    m_Tree.WriteFile(ENVIRONMENT_CACHE_FILE, "2.500000\n1000\n12\n6000000\n-4\n100\n2150\n-32768\n1875\n");
    CDatabaseEnvironmentCache cache(&m_Factory);
    EXPECT_EQ(0, cache.GetErrorCode());
    FPGASpeedReading_T reading{};
    cache.GetSpeedReading(&reading);
    EXPECT_EQ(12, reading.m_Count);
    EXPECT_EQ(5000000u, reading.m_Period);
    EXPECT_EQ(-4, reading.m_PulsesPerNM);
    EXPECT_EQ(100, reading.m_SpeedSetting);
    EXPECT_EQ(1000, cache.GetTransducerSensePower());
    EXPECT_DOUBLE_EQ(2.5, cache.GetTransducerSenseResistance());
    EXPECT_EQ(2150, cache.GetFirstTransducerTemperature());
    EXPECT_EQ(-32768, cache.GetSecondTransducerTemperature());
    EXPECT_EQ(1875, cache.GetWaterTemperature());
    EXPECT_EQ("2.500000\n1000\n12\n5000000\n-4\n100\n2150\n-32768\n1875\n", m_Tree.ReadFile(ENVIRONMENT_CACHE_FILE));
    // Correcting and rewriting in one read leaves a single line, and it names readDB(). The
    // rewrite adds no line of its own, because the values are in range by then.
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseEnvironmentCache::readDB()", m_Factory.Events()[0].Function);
    EXPECT_EQ("Invalid data Values being replaced", m_Factory.Events()[0].Text);
}

TEST_F(EnvironmentCacheTest, ABusyFileGivesMinus140AndKeepsTheValues)
{
    CDatabaseEnvironmentCache cache(&m_Factory);
    const short temps[2] = {1200, 1300};
    cache.SetTransducerTemperatures(temps);
    ASSERT_EQ(0, cache.writeDB());
    // These values stay in memory only. That tells the two copies apart: 1 means the object's own
    // value, 1200 means the one in the file.
    const short others[2] = {1, 2};
    cache.SetTransducerTemperatures(others);
    vxtest::LockHolder holder(m_Tree.Path(ENVIRONMENT_CACHE_FILE), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    // A refused read must not touch the object, so the first temperature is still 1 afterwards.
    // The refused write in turn leaves 1200 in the file.
    EXPECT_EQ(FILE_ACCESS_DENIED, cache.readDB());
    EXPECT_EQ(1, cache.GetFirstTransducerTemperature());
    EXPECT_EQ(FILE_ACCESS_DENIED, cache.writeDB());
    holder.Release();
    // Once the lock is gone, a successful read replaces the values that were never written: 1 and
    // 2 give way to 1200 and 1300.
    EXPECT_EQ(0, cache.readDB());
    EXPECT_EQ(1200, cache.GetFirstTransducerTemperature());
    EXPECT_EQ(1300, cache.GetSecondTransducerTemperature());
}

TEST_F(EnvironmentCacheTest, AShortOrDamagedFileIsRefusedAndTheLinesReadKeepTheirValues)
{
    // Cut short after line 3, or text where line 4 should be.
    for (const char* text : {"4.000000\n200\n33\n", "4.000000\n200\n33\nfast\n0\n100\n0\n0\n0\n"})
    {
        m_Tree.WriteFile(ENVIRONMENT_CACHE_FILE, text);
        m_Factory.ClearEvents();
        CDatabaseEnvironmentCache cache(&m_Factory);
        EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, cache.GetErrorCode());
        EXPECT_TRUE(m_Factory.HasEvent(FAILED_TO_READ_FILE_CONTENTS, "failed to read DB"));
        EXPECT_EQ(200, cache.GetTransducerSensePower());
        FPGASpeedReading_T reading{};
        cache.GetSpeedReading(&reading);
        EXPECT_EQ(33, reading.m_Count);
        EXPECT_EQ(100, reading.m_SpeedSetting);
        EXPECT_EQ(text, m_Tree.ReadFile(ENVIRONMENT_CACHE_FILE));  // not rewritten
    }
}

TEST_F(EnvironmentCacheTest, ASecondProcessReadsWholeFilesWhileTheFirstWrites)
{
    CDatabaseEnvironmentCache writer(&m_Factory);
    // Without this write the reader could start on the fresh file, where the count is 0 but the
    // temperatures are -32768, and would report it as mixed.
    const short zero[2] = {0, 0};
    writer.SetTransducerTemperatures(zero);  // the file before the first round: n = 0
    ASSERT_EQ(0, writer.writeDB());
    // Must stay within the range of short, because n is also written as a temperature and compared
    // with the count.
    const int rounds = 300;
    // Every file the writer leaves has count = n, pulses = -n and both
    // temperatures n: a reader that sees a mix of two files finds them
    // unequal. The reader goes on until it has read the writer's last file.
    vxtest::SteppedChild reader([](vxtest::SteppedChild::Steps& Steps) {
        vxtest::RecordingFactory factory;
        CDatabaseEnvironmentCache cache(&factory);
        // The reader's cache is constructed before it signals ready, so its first read meets the n
        // = 0 file and not a write in progress.
        Steps.Ready();
        Steps.AwaitGo();
        // The limit on attempts ends the child if the last file never shows up. Exit codes: 0 for
        // success, 2 for a read error other than a busy file, 3 for a mixed file, 4 for no last
        // file seen.
        for (int attempt = 0; attempt < 1000000; ++attempt)
        {
            const KoraEventCode_T result = cache.readDB();
            if (result == FILE_ACCESS_DENIED)
            {
                continue;
            }
            if (result != 0)
            {
                return 2;
            }
            FPGASpeedReading_T reading{};
            cache.GetSpeedReading(&reading);
            if (reading.m_PulsesPerNM != -reading.m_Count || cache.GetFirstTransducerTemperature() != reading.m_Count ||
                cache.GetSecondTransducerTemperature() != reading.m_Count)
            {
                std::fprintf(stderr, "mixed file: count %d pulses %d temperatures %d %d\n", reading.m_Count,
                             reading.m_PulsesPerNM, cache.GetFirstTransducerTemperature(),
                             cache.GetSecondTransducerTemperature());
                return 3;
            }
            if (reading.m_Count == rounds)
            {
                return 0;
            }
        }
        return 4;
    });
    ASSERT_TRUE(reader.AwaitReady());
    reader.Go();
    for (int n = 1; n <= rounds; ++n)
    {
        // Each value is within its limits, so no write corrects anything and the three linked
        // values reach the file as given.
        FPGASpeedReading_T reading{n, 1000, -n, 100};
        writer.SetSpeedReading(&reading);
        const short temps[2] = {static_cast<short>(n), static_cast<short>(n)};
        writer.SetTransducerTemperatures(temps);
        KoraEventCode_T result = writer.writeDB();
        // The reader's lock refuses a write now and then; the last one must land.
        for (int retry = 0; n == rounds && result == FILE_ACCESS_DENIED && retry < 100000; ++retry)
        {
            result = writer.writeDB();
        }
        ASSERT_TRUE(result == 0 || (result == FILE_ACCESS_DENIED && n < rounds)) << result;
    }
    EXPECT_EQ(0, reader.Wait());
}

TEST_F(EnvironmentCacheTest, UnsetDirectoryIsReportedAndKept)
{
    m_Env.Unset("NONPERSISTED_DATABASE_ROOT");
    CDatabaseEnvironmentCache cache(&m_Factory);
    EXPECT_NE(0, cache.GetErrorCode());
    // The error from construction is kept, and both later calls return that same code.
    EXPECT_EQ(cache.GetErrorCode(), cache.writeDB());
    EXPECT_EQ(cache.GetErrorCode(), cache.readDB());
    EXPECT_TRUE(m_Factory.HasEvent(cache.GetErrorCode()));
}

}
