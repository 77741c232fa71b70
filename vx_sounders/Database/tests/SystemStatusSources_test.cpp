/*
 * Checks the status figures one source at a time, then together through CollectSystemStatus.
 * Parsers get literal text, readers get files in a temporary tree, and the storage figure gets
 * replacement statfs functions, so expected values don't depend on the machine except where the
 * real proc files or file system are read. Unusable input has a different marker for each figure:
 * 255 for both version parts, 65535 for memory and processor load, 0 for ping rate and storage.
 * The storage tests share one global statfs result, which has to be filled before the call that
 * uses it.
 */
#include "OSSLinuxFactory.h"
#include "StatusRecordTestHelpers.h"
#include "SystemStatusSources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace
{

// What FixedStatfs hands out. It keeps its content from one test to the next, so each use has to
// set the fields it relies on first.
struct statfs g_FixedStatfs;

int FixedStatfs(const char*, struct statfs* Result)
{
    *Result = g_FixedStatfs;
    return 0;
}

// Fails the way statfs does, with -1 and errno set, and leaves Result unwritten, so a caller must
// not read the structure after it.
int FailingStatfs(const char*, struct statfs*)
{
    errno = EACCES;
    return -1;
}

}

// One bad part spoils the whole version: "300.1" gives 255.255, not 255.1. Blanks may come before
// either number, as in " 4. 2", but not before the dot, as in "3 .07". The minor part is a decimal
// integer, so "3.07" means 7. "255.255" is in range and therefore reads the same as the failure
// value.
TEST(SystemStatusSources, FpgaVersionText)
{
    struct Row
    {
        const char* m_Text;
        uint8_t m_Major;
        uint8_t m_Minor;
    };
    const Row rows[] = {
        {"3.07", 3, 7},     {"3.07\n", 3, 7},   {"12.45", 12, 45},  {"0.00", 0, 0},     {"255.255", 255, 255},
        {" 4. 2", 4, 2},    {"300.1", 255, 255}, {"1.256", 255, 255}, {"-1.05", 255, 255}, {"word", 255, 255},
        {"3", 255, 255},    {"3.", 255, 255},    {"3,07", 255, 255}, {"", 255, 255},     {"3 .07", 255, 255},
        {"99999999999999999999.1", 255, 255},
    };
    for (const Row& row : rows)
    {
        const FpgaVersion_T version = ParseFpgaVersion(row.m_Text);
        EXPECT_EQ(row.m_Major, version.m_Major) << "\"" << row.m_Text << "\"";
        EXPECT_EQ(row.m_Minor, version.m_Minor) << "\"" << row.m_Text << "\"";
    }
}

// Rates above 1000 count as 0 and are not clamped, so 1000 stays 1000 while 1001 gives 0. Text
// after the number is ignored, as "12 pings" shows.
TEST(SystemStatusSources, PingRateText)
{
    struct Row
    {
        const char* m_Text;
        uint16_t m_Rate;
    };
    const Row rows[] = {
        {"45", 45}, {"45\n", 45}, {"0", 0}, {"1000", 1000}, {"1001", 0}, {"1234", 0}, {"-5", 0},
        {"", 0},    {"fast", 0},  {"  12 pings", 12}, {"99999999999999999999", 0},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Rate, ParsePingRate(row.m_Text)) << "\"" << row.m_Text << "\"";
    }
}

TEST(SystemStatusSources, PingRateFiles)
{
    struct Row
    {
        const char* m_Name;
        const char* m_Main;       // null: no such file
        const char* m_Primary;    // content of RateFile + "P"; null: no file
        const char* m_Secondary;  // content of RateFile + "S"; null: no file
        bool m_ExtensionsSet;
        uint16_t m_Rate;
    };
    // Without the main file the rate is the sum of the two task files, 20 + 25 = 45, and both must
    // exist. An out-of-range file is different from a missing one: 2000 adds 0 and the other
    // file's 25 still counts.
    const Row rows[] = {
        {"the task's own file", "45\n", "20", "25", true, 45},
        {"out of range", "1234", nullptr, nullptr, true, 0},
        {"missing: the two ping tasks' files", nullptr, "20\n", "25\n", true, 45},
        {"missing and one task's file missing", nullptr, "20", nullptr, true, 0},
        {"missing and one out of range", nullptr, "2000", "25", true, 25},
        {"missing and extension variables unset", nullptr, "20", "25", false, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        vxtest::TempTree tree;
        const std::string rateFile = tree.Path("pingrate");
        if (row.m_Main != nullptr)
        {
            tree.WriteFile("pingrate", row.m_Main);
        }
        if (row.m_Primary != nullptr)
        {
            tree.WriteFile("pingrateP", row.m_Primary);
        }
        if (row.m_Secondary != nullptr)
        {
            tree.WriteFile("pingrateS", row.m_Secondary);
        }
        EXPECT_EQ(row.m_Rate, ReadPingRate(rateFile.c_str(), row.m_ExtensionsSet ? "P" : nullptr,
                                           row.m_ExtensionsSet ? "S" : nullptr));
    }
    // With no rate file name there is nothing to append the extensions to, so the result is 0.
    EXPECT_EQ(0, ReadPingRate(nullptr, "P", "S"));

    // A rate "file" that cannot be opened for another reason than absence.
    vxtest::TempTree tree;
    // These two files would add up to 45 if the fallback were taken. The expected 0 shows that
    // only an absent main file leads to them, not one that fails on reading.
    tree.WriteFile("dirP", "20");
    tree.WriteFile("dirS", "25");
    // A directory opens but cannot be read.
    EXPECT_EQ(0, ReadPingRate(tree.MakeDir("dir").c_str(), "P", "S"));
}

// A file whose ping task no longer rewrites it counts no pings; the other
// task's still count.
TEST(SystemStatusSources, AFileNoLongerRewrittenCountsNoPings)
{
    vxtest::TempTree tree;
    const std::string rateFile = tree.Path("pingrate");
    tree.WriteFile("pingrateP", "20\n");
    tree.WriteFile("pingrateS", "25\n");
    const struct
    {
        const char* m_Stale;  // the path Current rejects
        uint16_t m_Rate;
    } rows[] = {{"", 45}, {"pingrateP", 25}, {"pingrateS", 20}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Stale);
        std::vector<std::string> asked;
        const std::string stale = tree.Path(row.m_Stale);
        // The callback records every path it is asked about. Both task files must be asked for,
        // primary first, even when the primary is rejected. Rejecting the 20 leaves 25, and
        // rejecting the 25 leaves 20.
        EXPECT_EQ(row.m_Rate, ReadPingRate(rateFile.c_str(), "P", "S", [&](const std::string& Path) {
                      asked.push_back(Path);
                      return Path != stale;
                  }));
        EXPECT_EQ((std::vector<std::string>{tree.Path("pingrateP"), tree.Path("pingrateS")}), asked);
    }
    // The main file now exists, and its 45 must not count either when the callback rejects every
    // path.
    tree.WriteFile("pingrate", "45\n");
    EXPECT_EQ(0, ReadPingRate(rateFile.c_str(), "P", "S", [](const std::string&) { return false; }));
}

// The total is the sum of the first eight counters, and busy is that total less the fourth and
// fifth. For the modern line this is 1010 and 1010 - 800 - 50 = 160; the trailing 7 and 0 are left
// out. Four counters are the least accepted, giving 100 and 100 - 80 = 20.
TEST(SystemStatusSources, ProcStatSamples)
{
    struct Row
    {
        const char* m_Name;
        const char* m_Text;
        bool m_Ok;
        uint64_t m_Busy;
        uint64_t m_Total;
    };
    const Row rows[] = {
        {"modern kernel", "cpu  100 20 30 800 50 5 5 0 7 0\ncpu0 1 2 3 4\n", true, 160, 1010},
        {"old kernel, four counters", "cpu 10 0 10 80\n", true, 20, 100},
        {"three counters", "cpu 10 0 10\n", false, 0, 0},
        {"per-cpu line only", "cpu0 1 2 3 4\n", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"garbage", "intr 12345\n", false, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // Starts from values that no row expects, so a parser that reports success without filling
        // the structure is noticed.
        CpuTimes_T times = {7, 7};
        EXPECT_EQ(row.m_Ok, ParseProcStatCpu(row.m_Text, times));
        if (row.m_Ok)
        {
            EXPECT_EQ(row.m_Busy, times.m_Busy);
            EXPECT_EQ(row.m_Total, times.m_Total);
        }
    }
}

// Used memory is MemTotal less MemFree, whatever MemAvailable says: (1000 - 250) / 1000 is 75
// percent. 2 of 3 kB gives 67, so the figure isn't truncated. The lines may come in either order,
// but the names must match from the line start.
TEST(SystemStatusSources, MemInfoSamples)
{
    struct Row
    {
        const char* m_Text;
        uint16_t m_Percent;
    };
    const Row rows[] = {
        {"MemTotal:     1000 kB\nMemFree:   250 kB\nMemAvailable: 600 kB\n", 75},
        {"MemTotal: 3 kB\nMemFree: 1 kB\n", 67},
        {"MemTotal: 1000 kB\nMemFree: 1000 kB\n", 0},
        {"MemFree: 250 kB\nMemTotal: 1000 kB\n", 75},
        {"MemTotal: 0 kB\nMemFree: 0 kB\n", 65535},
        {"MemTotal: 100 kB\nMemFree: 200 kB\n", 65535},
        {"MemTotal: 1000 kB\n", 65535},
        {"", 65535},
        {"XMemTotal: 1000 kB\nMemFree: 1 kB\n", 65535},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Percent, ParseMemInfoUsedPercent(row.m_Text)) << row.m_Text;
    }
}

TEST(SystemStatusSources, ProcessorLoadAveragesTheLastFiveCollections)
{
    CProcessorLoad load;
    // Before the first sample there is no share to average, so the load is unknown.
    EXPECT_EQ(65535, load.Percent());
    // Busy/total running sums; the shares are 10, 20, 30, 40, 50, 60 percent.
    EXPECT_EQ(10, load.AddSample({10, 100}));
    // The share comes from the differences to the previous sample: (30 - 10) / (200 - 100) is 20
    // percent, and the mean of 10 and 20 is 15. Until five shares exist, the mean is over those
    // present.
    EXPECT_EQ(15, load.AddSample({30, 200}));
    EXPECT_EQ(20, load.AddSample({60, 300}));
    EXPECT_EQ(25, load.AddSample({100, 400}));
    EXPECT_EQ(30, load.AddSample({150, 500}));
    EXPECT_EQ(40, load.AddSample({210, 600}));  // 20..60
    // No time passed: the last share again.
    EXPECT_EQ(48, load.AddSample({210, 600}));  // 30,40,50,60,60
    // Counters went back: a new baseline, the last share again.
    EXPECT_EQ(54, load.AddSample({5, 10}));     // 40,50,60,60,60
}

TEST(SystemStatusSources, RealProcFilesGiveFiguresFrom0To100)
{
    CpuTimes_T first = {0, 0};
    ASSERT_TRUE(ReadProcStatCpu(first));
    EXPECT_GT(first.m_Total, 0u);
    EXPECT_LE(first.m_Busy, first.m_Total);
    CProcessorLoad load;
    EXPECT_LE(load.AddSample(first), 100);
    CpuTimes_T second = {0, 0};
    ASSERT_TRUE(ReadProcStatCpu(second));
    // The two reads may fall so close together that the counters haven't moved. The load must
    // still be a valid percentage then.
    EXPECT_LE(load.AddSample(second), 100);

    const uint16_t memory = ReadMemoryUsedPercent();
    EXPECT_LE(memory, 100);
    EXPECT_EQ(65535, ReadMemoryUsedPercent("/nonexistent/meminfo"));
}

TEST(SystemStatusSources, StorageOfTheSounderRoot)
{
    vxtest::TempTree tree;
    EXPECT_LE(StorageUsedPercent(tree.Root().c_str()), 100);
    // A path that can't be examined gives 0 here, unlike memory, which reports 65535.
    EXPECT_EQ(0, StorageUsedPercent(tree.Path("missing").c_str()));
    EXPECT_EQ(0, StorageUsedPercent(nullptr));
    EXPECT_EQ(0, StorageUsedPercent(tree.Root().c_str(), FailingStatfs));

    std::memset(&g_FixedStatfs, 0, sizeof(g_FixedStatfs));
    EXPECT_EQ(0, StorageUsedPercent(tree.Root().c_str(), FixedStatfs));  // no blocks at all
    // Only f_bavail is varied while f_bfree stays 0, so the figures below hold only if the
    // available blocks are used. One used block in 1000 shows as 1, not 0, whereas 575 in 1000, or
    // 57.5 percent, shows as 57.
    g_FixedStatfs.f_blocks = 1000;
    g_FixedStatfs.f_bavail = 999;
    EXPECT_EQ(1, StorageUsedPercent(tree.Root().c_str(), FixedStatfs));
    g_FixedStatfs.f_bavail = 425;
    EXPECT_EQ(57, StorageUsedPercent(tree.Root().c_str(), FixedStatfs));
}

TEST(SystemStatusSources, ProductionTestText)
{
    struct Row
    {
        size_t m_Length;
        bool m_Terminated;
    };
    // Content of 1024 bytes or more fills the field completely and leaves no terminating zero, so
    // 1023 is the longest text that is still terminated. An empty file is still a success.
    const Row rows[] = {{0, true}, {10, true}, {1023, true}, {1024, false}, {2000, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Length);
        std::string content;
        for (size_t i = 0; i < row.m_Length; ++i)
        {
            content.push_back(static_cast<char>('A' + i % 26));
        }
        // The 0xEE filling proves that the zeros after the text are written by the function and
        // weren't there before.
        std::vector<uint8_t> field(1024, 0xEE);
        vxtest::TempTree tree;
        ASSERT_TRUE(ReadProductionTestText(tree.WriteFile("config.txt", content).c_str(), field.data(), 1024));
        const size_t kept = row.m_Length < 1024 ? row.m_Length : 1024;
        EXPECT_EQ(content.substr(0, kept), std::string(field.begin(), field.begin() + kept));
        EXPECT_EQ(std::vector<uint8_t>(1024 - kept, 0), std::vector<uint8_t>(field.begin() + kept, field.end()));
        EXPECT_EQ(row.m_Terminated, std::find(field.begin(), field.end(), 0) != field.end());
    }
    // On failure the field is still cleared, so no earlier content survives a missing file or a
    // null name.
    std::vector<uint8_t> field(1024, 0xEE);
    EXPECT_FALSE(ReadProductionTestText("/nonexistent/config.txt", field.data(), 1024));
    EXPECT_EQ(std::vector<uint8_t>(1024, 0), field);
    field.assign(1024, 0xEE);
    EXPECT_FALSE(ReadProductionTestText(nullptr, field.data(), 1024));
    EXPECT_EQ(std::vector<uint8_t>(1024, 0), field);
}

TEST(SystemStatusSources, FpgaVersionFileAndCollection)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    // CollectSystemStatus is given no paths, so the places to read from have to be in the
    // environment before it is called. The file "pingrate" itself is not created, which makes the
    // rate the sum of the two extension files, 45.
    env.Set("SOUNDER_ROOT_DIR", tree.Root());
    env.Set("PING_RATE_FILE", tree.Path("pingrate"));
    env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "_1");
    env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", "_2");
    tree.WriteFile("pingrate_1", "20\n");
    tree.WriteFile("pingrate_2", "25\n");
    tree.WriteFile("nonpersisted/fpga-version.txt", "3.07\n");

    COSSLinuxFactory factory;
    CProcessorLoad load;
    g_FixedStatfs = {};
    // 150 of 200 blocks are in use, hence the 75 percent expected below.
    g_FixedStatfs.f_blocks = 200;
    g_FixedStatfs.f_bavail = 50;
    const SystemStatusSample_T sample = CollectSystemStatus(&factory, load, FixedStatfs);
    EXPECT_EQ(3, sample.m_FpgaVersion.m_Major);
    EXPECT_EQ(7, sample.m_FpgaVersion.m_Minor);
    EXPECT_LE(sample.m_ProcessorLoadPercent, 100);
    EXPECT_LE(sample.m_MemoryUsedPercent, 100);
    EXPECT_EQ(75, sample.m_StorageUsedPercent);
    EXPECT_EQ(45, sample.m_PingRate);

    EXPECT_EQ(255, ReadFpgaVersion(tree.Path("missing").c_str()).m_Major);
    EXPECT_EQ(255, ReadFpgaVersion(nullptr).m_Minor);
}
