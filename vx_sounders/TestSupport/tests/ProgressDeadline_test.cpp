#include "ProgressDeadline.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{

using vxtest::ProgressDeadline;

// The scale the tree was configured with (VX_BUILD_TIME_SCALE), at least 3
// under ThreadSanitizer or user-mode emulation.
int ExpectedDefaultScale()
{
    bool slow = vxtest::RunningUnderEmulation();
#if defined(__SANITIZE_THREAD__)
    slow = true;
#endif
    return slow && VX_BUILD_TIME_SCALE < 3 ? 3 : VX_BUILD_TIME_SCALE;
}

// The scale is read once per process, so each value is read by a child of
// its own (this process never reads it).
TEST(TimeScale, ComesFromTheEnvironmentOrTheBuild)
{
    const int fallback = ExpectedDefaultScale();
    const struct
    {
        const char* m_Value;  // null: unset
        int m_Scale;
    } rows[] = {
        {nullptr, fallback}, {"", fallback},     {"1", 1},          {"4", 4},          {"100", 100}, {" 7\n", 7},
        {"0", fallback},     {"101", fallback}, {"-2", fallback}, {"2.5", fallback}, {"4x", fallback}, {"x", fallback},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Value == nullptr ? "unset" : "\"" + std::string(row.m_Value) + "\"");
        vxtest::EnvGuard env;
        if (row.m_Value == nullptr)
        {
            env.Unset("VX_TEST_TIME_SCALE");
        }
        else
        {
            env.Set("VX_TEST_TIME_SCALE", row.m_Value);
        }
        EXPECT_EQ(row.m_Scale, vxtest::RunInChild([]() { return vxtest::TimeScale(); }));
    }
}

// A wait ends once nothing has moved for its idle time, and at its cap
// however much moves; the end of a wait still takes one last look, and says
// why it ended and what moved last.
TEST(ProgressDeadline, EndsWithoutProgressOrAtItsCapAndSaysWhy)
{
    ProgressDeadline idle(0, ProgressDeadline::CAP_SECONDS);
    EXPECT_TRUE(idle.Passed());
    int looks = 0;
    EXPECT_FALSE(idle.Await([&looks]() { return ++looks > 100; }));
    EXPECT_EQ(1, looks);
    EXPECT_NE(std::string::npos, idle.Describe().find("nothing moved for the last 0.0 s")) << idle.Describe();
    EXPECT_NE(std::string::npos, idle.Describe().find("last progress: nothing")) << idle.Describe();
    EXPECT_TRUE(idle.Await([]() { return true; }));

    // Progress never moves a deadline past its cap.
    ProgressDeadline capped(ProgressDeadline::IDLE_SECONDS, 0);
    capped.Progress("ping results of index 0");
    EXPECT_TRUE(capped.Passed());
    EXPECT_EQ(0, capped.RemainingMs(200));
    EXPECT_NE(std::string::npos, capped.Describe().find("the most a wait may take")) << capped.Describe();
    EXPECT_NE(std::string::npos, capped.Describe().find("last progress: ping results of index 0 at "))
        << capped.Describe();

    // A fixed wait is neither scaled nor extended by progress.
    ProgressDeadline fixed = ProgressDeadline::Fixed(std::chrono::milliseconds(50));
    fixed.Progress("a line");
    EXPECT_LE(fixed.RemainingMs(1000), 50);
    EXPECT_TRUE(ProgressDeadline::Fixed(std::chrono::milliseconds(0)).Passed());

    ProgressDeadline open;
    EXPECT_FALSE(open.Passed());
    EXPECT_EQ(200, open.RemainingMs(200));
    EXPECT_TRUE(open.Await([]() { return true; }));
}

// The same status over and over is no progress; a new one is.
TEST(ProgressDeadline, OnlyANewStatusIsProgress)
{
    ProgressDeadline deadline;
    EXPECT_TRUE(deadline.ProgressIfNew("master bottom 1192 state 2"));
    EXPECT_FALSE(deadline.ProgressIfNew("master bottom 1192 state 2"));
    EXPECT_TRUE(deadline.ProgressIfNew("master bottom 1200 state 2"));
    EXPECT_EQ("master bottom 1200 state 2", deadline.LastProgress());
    deadline.Progress("master bottom 1200 state 2");
    EXPECT_EQ("master bottom 1200 state 2", deadline.LastProgress());
}

}
