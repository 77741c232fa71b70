// Start-up, the millisecond clock, sleeps and slow motion, names and the
// version, and OSS_Print.

#include "OSSCore.h"
#include "OSSTestSupport.h"
#include "PlatformPaths.h"
#include "TestSupport.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using osstest::RawMonotonicMs;

// Each test gets its own started layer. The raw reading is taken while the fixture is constructed
// and StartCode runs only later, in SetUp, so the reading is a lower bound for the moment the OSS
// clock began.
class OSSCoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Oss.StartCode()); }
    // The slow-motion ratio is global, so it is reset here, where gtest still comes after a failed
    // ASSERT; otherwise later tests would run with stretched sleeps.
    void TearDown() override { OSS_DisableSlowMotion(); }

    // Read before the layer starts (and its clock with it).
    const int64_t m_RawBeforeStart = RawMonotonicMs();
    osstest::StartedOSS m_Oss;
};

TEST_F(OSSCoreTest, NameAndVersion)
{
    char name[6];
    std::memset(name, 'z', sizeof(name));
    EXPECT_EQ(0u, OSS_GetName(name));
    // Six bytes are compared, so the terminating zero after "Linux" must be written as well; the
    // 'z' fill would expose its absence.
    EXPECT_EQ(0, std::memcmp("Linux", name, 6));

    struct utsname names;
    ASSERT_EQ(0, uname(&names));
    char version[sizeof(names.release) + 8];
    std::memset(version, 'z', sizeof(version));
    EXPECT_EQ(0u, OSS_GetVersion(version));
    EXPECT_STREQ(names.release, version);
    EXPECT_EQ('z', version[sizeof(names.release)]) << "nothing written past the 65-byte release field";
}

TEST_F(OSSCoreTest, PrintLine)
{
    vxtest::StdoutCapture capture;
    OSS_Print("x", 7, "y");
    EXPECT_EQ(std::to_string(static_cast<long>(pthread_self())) + " x - 7 : y\n", capture.Stop());
}

TEST(OSSInternalTest, CreateName)
{
    struct Row
    {
        const char* Name;
        const char* Stored;
    };
    const std::vector<Row> rows = {
        {"/home/build/LIB/Messaging/QPIDMessageReceiver.cpp:88", "QPIDMessageReceiver.cpp:88"},
        {"CThread", "CThread"},
        {"a/b", "b"},
        {"trailing/", ""},
        {"", ""},
    };
    for (const Row& row : rows)
    {
        const char* stored = OSSInternal_CreateName(row.Name);
        EXPECT_STREQ(row.Stored, stored) << row.Name;
        // The result must point into the argument: for "a/b" it is the name plus 3 - 1 = 2. The
        // caller's string therefore has to outlive every use of the result.
        EXPECT_EQ(row.Name + std::strlen(row.Name) - std::strlen(row.Stored), stored) << "a pointer into the name";
    }
}

TEST(OSSInternalTest, TimesAreFormedIn64Bits)
{
    // 30 days of uptime overflow a signed 32-bit millisecond product.
    const struct timespec thirtyDays = {30 * 24 * 3600, 999999999};
    // 2,592,000 s make 2,592,000,000 ms, above the signed 32-bit limit of 2,147,483,647. The
    // 999,999,999 ns are cut down to 999 ms, not rounded up.
    EXPECT_EQ(INT64_C(2592000999), OSSInternal_TimespecToMs(thirtyDays));

    const struct timespec before = OSSInternal_GetTimeoutAbs(0, CLOCK_MONOTONIC);
    // The time-out is 80,000,000,000 ms, too large for 32 bits, and must move the deadline by
    // 80,000,000 s. The nanoseconds must stay below one second, or timed pthread waits would
    // reject the deadline.
    const struct timespec later = OSSInternal_GetTimeoutAbs(UINT64_C(20) * 4000000000u, CLOCK_MONOTONIC);
    EXPECT_GE(later.tv_sec - before.tv_sec, 80000000);
    EXPECT_LT(later.tv_nsec, 1000000000L);
    EXPECT_GE(later.tv_nsec, 0L);
}

TEST_F(OSSCoreTest, ReadingsStartNearZeroAndNeverDecrease)
{
    const uint32_t first = OSS_GetMillisecs();
    // No more than has passed since the start, however long that took.
    EXPECT_LE(static_cast<int64_t>(first), RawMonotonicMs() - m_RawBeforeStart);
    uint32_t previous = first;
    for (int i = 0; i < 20000; ++i)
    {
        const uint32_t now = OSS_GetMillisecs();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST_F(OSSCoreTest, SlowMotionStretchesSleepsTwentyTimes)
{
    EXPECT_EQ(1u, OSS_EnableSlowMotion());
    EXPECT_EQ(OSS_SLOW_MOTION_ON, OSSInternal_SlowMotionRatio);
    const uint32_t before = OSS_GetMillisecs();
    const int64_t rawBefore = RawMonotonicMs();
    EXPECT_EQ(0, OSS_SleepMillisecs(10));
    const int64_t raw = RawMonotonicMs() - rawBefore;
    const uint32_t advanced = OSS_GetMillisecs() - before;
    EXPECT_GE(raw, 200);
    // The OSS clock runs twenty times slower: it saw about 10 ms.
    EXPECT_GE(advanced, 10u);
    // Integer division drops up to a millisecond, hence the + 1: a raw sleep of 205 ms allows an
    // advance of 205 / 20 + 1 = 11.
    EXPECT_LE(static_cast<int64_t>(advanced), raw / 20 + 1);
}

TEST_F(OSSCoreTest, SwitchingSlowMotionNeverTurnsTheClockBack)
{
    // The clock needs some distance from zero first. If enabling slow motion simply divided the
    // whole reading by twenty, 60 would drop to 3 and the loop would catch it.
    OSS_SleepMillisecs(60);
    uint32_t previous = OSS_GetMillisecs();
    ASSERT_GE(previous, 60u);
    for (int round = 0; round < 6; ++round)
    {
        if (round % 2 == 0)
        {
            OSS_EnableSlowMotion();
        }
        else
        {
            OSS_DisableSlowMotion();
        }
        const uint32_t now = OSS_GetMillisecs();
        EXPECT_GE(now, previous) << "round " << round;
        OSS_SleepMillisecs(2);
        previous = OSS_GetMillisecs();
        EXPECT_GE(previous, now);
    }
}

TEST_F(OSSCoreTest, SwitchesAndMainRun)
{
    OSSEnv_SetDebug(1);
    EXPECT_EQ(1, OSSEnv_GetDebug());
    OSS_SetCrashLogMode(true);
    EXPECT_TRUE(OSSInternal_CrashLogMode);
    OSS_SetCrashLogMode(false);
    EXPECT_FALSE(OSSInternal_CrashLogMode);

    // The main task is listed in the task-information file: kept in the test's tree.
    int ran = 0;
    // The counter is read right after the call with no synchronisation, so the main function must
    // have finished by the time OSS_Init returns.
    EXPECT_EQ(0u, OSS_Init([](void* Argument) { ++*static_cast<int*>(Argument); }, &ran));
    EXPECT_EQ(1, ran);
    EXPECT_TRUE(m_Oss.Tree().Exists("tmp/osstaskinfo"));
}

}
