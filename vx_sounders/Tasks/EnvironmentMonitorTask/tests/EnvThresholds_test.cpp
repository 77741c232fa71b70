// The threshold machines, reading by reading: the events they raise (exact
// texts), the state told to the ping task's pipe (a FIFO held by the test)
// at every reading, the heat state file kept beside it and the brightness
// file.

#include "EnvThresholds.h"
#include "FifoReader.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Step_T
{
    int m_Reading;
    int m_Event;            // 0: none
    std::string m_Command;  // told after the reading; "": none
};

class EnvThresholdsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_PingTask.reset(new vxtest::FifoReader(m_Tree.Path("ping.fifo")));
        m_Env.Set("IPC_PING_TASK", m_PingTask->Path());
        m_Env.Set("SCREEN_BRIGHTNESS_FILE", m_Tree.Path("brightness"));
    }

    // Runs Check on each step's reading, tells the ping task as a reading
    // of a VX370 does, and compares what it raised and told.
    template <typename Check>
    void Walk(const std::vector<Step_T>& Steps, Check Run, bool Ambient, bool Amplifiers)
    {
        for (const Step_T& step : Steps)
        {
            SCOPED_TRACE(step.m_Reading);
            m_Factory.ClearEvents();
            Run(step.m_Reading);
            m_Thresholds.TellPingTask(Ambient, Amplifiers);
            const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
            if (step.m_Event == 0)
            {
                EXPECT_TRUE(events.empty()) << events.front().Code;
            }
            else
            {
                ASSERT_EQ(1u, events.size());
                EXPECT_EQ(step.m_Event, events[0].Code);
                EXPECT_EQ(6, events[0].Level);
            }
            const std::string expected = step.m_Command.empty() ? "" : step.m_Command + std::string(1, '\0');
            EXPECT_EQ(expected, m_PingTask->ReadAvailable());
        }
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<vxtest::FifoReader> m_PingTask;
    CEnvThresholds m_Thresholds{&m_Factory};
};

TEST_F(EnvThresholdsTest, AmbientSetsAboveNinetyAndClearsBelowEighty)
{
    Walk({{9000, 0, "AmbientOK"},
          {9001, -164, "AmbientTooHot"},
          {9500, 0, "AmbientTooHot"},
          {8500, 0, "AmbientTooHot"},
          {8000, 0, "AmbientTooHot"},
          {-32768, 0, "AmbientTooHot"},
          {7999, -165, "AmbientOK"},
          {7000, 0, "AmbientOK"}},
         [this](int r) { m_Thresholds.CheckAmbientTemp(static_cast<int16_t>(r)); }, true, false);
}

TEST_F(EnvThresholdsTest, AmbientEventTextsCarryTheReading)
{
    m_Thresholds.CheckAmbientTemp(9001);
    m_Thresholds.CheckAmbientTemp(-150);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("CEnvMonDataCollector::CheckAmbientTemp", events[0].Function);
    EXPECT_EQ("Ambient Temp Too Hot reading :9001", events[0].Text);
    EXPECT_EQ("Ambient Temp Ok Now reading :-150", events[1].Text);
}

TEST_F(EnvThresholdsTest, PowerAmplifiersShareOneHotState)
{
    // Amplifier 2 hot; amplifier 1 hotter raises nothing while a flag is
    // set; amplifier 2 cooled clears it and the all-clear is told.
    struct
    {
        int m_Reading;
        int m_Amplifier;
        int m_Event;
        const char* m_Command;
    } steps[] = {
        {12000, 2, 0, "PATempOK"},     {12001, 2, -161, "PATempTooHot"}, {13000, 1, 0, "PATempTooHot"},
        {-32768, 2, 0, "PATempTooHot"}, {9000, 2, 0, "PATempTooHot"},   {8999, 2, -163, "PATempOK"},
        {8999, 2, 0, "PATempOK"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.m_Reading);
        m_Factory.ClearEvents();
        m_Thresholds.IsPATempOk(static_cast<int16_t>(step.m_Reading), step.m_Amplifier);
        m_Thresholds.TellPingTask(false, true);
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(step.m_Event == 0 ? 0u : 1u, events.size());
        if (step.m_Event != 0)
        {
            EXPECT_EQ(step.m_Event, events[0].Code);
            EXPECT_EQ("CEnvMonDataCollector::IsPATempOk", events[0].Function);
            EXPECT_EQ(step.m_Event == -161 ? "PA is too Hot" : "PA is cool again", events[0].Text);
        }
        const std::string command = step.m_Command;
        EXPECT_EQ(command.empty() ? "" : command + std::string(1, '\0'), m_PingTask->ReadAvailable());
    }
}

TEST_F(EnvThresholdsTest, SupplyVoltageTooHigh)
{
    Walk({{32000, 0, ""}, {32001, -167, ""}, {33000, 0, ""}, {31500, 0, ""}, {31000, 0, ""}, {30999, -169, ""}},
         [this](int v) { m_Thresholds.CheckBatteryVolts(static_cast<uint16_t>(v)); }, false, false);
    EXPECT_FALSE(m_Thresholds.IsBatteryHigh());
}

TEST_F(EnvThresholdsTest, SupplyVoltageTooLow)
{
    Walk({{10000, 0, ""}, {9999, -168, ""}, {11000, 0, ""}, {65535, 0, ""}, {11001, -170, ""}, {0, -168, ""}},
         [this](int v) { m_Thresholds.CheckBatteryVolts(static_cast<uint16_t>(v)); }, false, false);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("CEnvMonDataCollector::CheckBatteryVolts", events[0].Function);
    EXPECT_EQ("Battery Volts Too Low reading :0", events[0].Text);
}

TEST_F(EnvThresholdsTest, BacklightIsLimitedOnceAndFreedInProcess)
{
    Walk({{7300, 0, ""}, {7350, -164, ""}}, [this](int r) {
        m_Thresholds.CheckAmbientTempForBackLightControl(static_cast<int16_t>(r));
    }, false, false);
    EXPECT_EQ("1000000\n", m_Tree.ReadFile("brightness"));
    m_Tree.WriteFile("brightness", "untouched");
    Walk({{8000, 0, ""}, {7000, 0, ""}}, [this](int r) {
        m_Thresholds.CheckAmbientTempForBackLightControl(static_cast<int16_t>(r));
    }, false, false);
    EXPECT_EQ("untouched", m_Tree.ReadFile("brightness"));
    Walk({{6999, -165, ""}}, [this](int r) { m_Thresholds.CheckAmbientTempForBackLightControl(static_cast<int16_t>(r)); },
         false, false);
    EXPECT_EQ("0\n", m_Tree.ReadFile("brightness"));
    EXPECT_EQ("EnvironmentMonitorTask::CheckAmbientTempForBackLightControl", m_Factory.Events()[0].Function);
}

TEST_F(EnvThresholdsTest, BrightnessPathIsAPathNotAShellCommand)
{
    const std::string odd = m_Tree.Path("bright; touch pwned");
    m_Env.Set("SCREEN_BRIGHTNESS_FILE", odd);
    EXPECT_EQ(0, m_Thresholds.SetBacklight(5));
    EXPECT_EQ("5\n", m_Tree.ReadFile("bright; touch pwned"));
    EXPECT_FALSE(m_Tree.Exists("pwned"));
}

// A link, a FIFO (no reader: an open for writing would wait for one), a
// directory or a second name of a file elsewhere at the brightness path is
// refused with a level-3 line and left as it is; the other file keeps its
// content.
TEST_F(EnvThresholdsTest, ABrightnessPathThatIsNotARegularFileIsRefused)
{
    const std::string target = m_Tree.WriteFile("outside.txt", "kept");
    const std::string path = m_Tree.Path("planted");
    m_Env.Set("SCREEN_BRIGHTNESS_FILE", path);
    const struct
    {
        const char* m_Kind;
        int m_Code;
        const char* m_Refusal;
    } rows[] = {
        {"link", ELOOP, "is a link or not a regular file"},
        {"fifo", ENXIO, "is a link or not a regular file"},
        {"directory", EISDIR, "is a link or not a regular file"},
        {"hard link", EMLINK, "has other hard links"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Kind);
        ASSERT_EQ(0, vxtest::PlantEntry(row.m_Kind, target, path));
        m_Factory.ClearEvents();
        EXPECT_EQ(row.m_Code, m_Thresholds.SetBacklight(5));
        EXPECT_TRUE(m_Factory.HasEvent(3, row.m_Code, "CEnvThresholds::SetBacklight",
                                       std::string("Backlight file ") + row.m_Refusal + ", refused " + path));
        ASSERT_EQ(0, ::remove(path.c_str()));
        EXPECT_EQ("kept", m_Tree.ReadFile("outside.txt"));
    }
}

// A pipe with no reader yet (none made, or made but not opened: a text
// written into it would be lost at our close) loses nothing: the state is
// told again at every reading, so the reader that comes learns it at its
// first.
TEST_F(EnvThresholdsTest, TheStateIsToldAgainAtEveryReadingToTheReaderThatComes)
{
    m_Env.Set("IPC_PING_TASK", m_Tree.Path("late.fifo"));
    m_Thresholds.CheckAmbientTemp(9500);
    m_Thresholds.IsPATempOk(12500, 1);
    m_Thresholds.TellPingTask(true, true);
    ASSERT_EQ(0, ::mkfifo(m_Tree.Path("late.fifo").c_str(), 0600));
    m_Thresholds.TellPingTask(true, true);
    ASSERT_EQ(0, ::unlink(m_Tree.Path("late.fifo").c_str()));
    vxtest::FifoReader late(m_Tree.Path("late.fifo"));
    for (int reading = 0; reading < 2; ++reading)
    {
        m_Thresholds.CheckAmbientTemp(8500);
        m_Thresholds.IsPATempOk(8000, 1);
        m_Thresholds.TellPingTask(true, true);
        EXPECT_EQ(std::string("AmbientTooHot\0PATempOK\0", 23), late.ReadAvailable()) << reading;
    }
}

// The heat state file is mended at the next reading whatever became of it;
// one that cannot be written is said once a spell, and the state is told
// all the same.
TEST_F(EnvThresholdsTest, TheKeptHeatStateIsMendedAtTheNextReading)
{
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("np"));
    m_Tree.MakeDir("np");
    const std::string hot = "ambient 1\npa1 0\npa2 0\n";
    m_Thresholds.CheckAmbientTemp(9500);
    m_Thresholds.TellPingTask(true, false);
    ASSERT_EQ(hot, m_Tree.ReadFile("np/HeatState.txt"));
    ASSERT_EQ(std::string("AmbientTooHot\0", 14), m_PingTask->ReadAvailable());
    const struct
    {
        const char* m_Fault;
        std::function<void()> m_Do;
    } faults[] = {
        {"removed", [this]() { ASSERT_EQ(0, ::unlink(m_Tree.Path("np/HeatState.txt").c_str())); }},
        {"emptied", [this]() { m_Tree.WriteFile("np/HeatState.txt", ""); }},
        {"other bytes", [this]() { m_Tree.WriteFile("np/HeatState.txt", "\x01\x02garbage"); }},
        {"cut short", [this]() { m_Tree.WriteFile("np/HeatState.txt", "ambient 1\npa"); }},
        {"another state", [this]() { m_Tree.WriteFile("np/HeatState.txt", "ambient 0\npa1 0\npa2 0\n"); }},
    };
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.m_Fault);
        fault.m_Do();
        m_Thresholds.CheckAmbientTemp(8500);
        m_Thresholds.TellPingTask(true, false);
        EXPECT_EQ(hot, m_Tree.ReadFile("np/HeatState.txt"));
        EXPECT_EQ(std::string("AmbientTooHot\0", 14), m_PingTask->ReadAvailable());
    }
    // A directory in its place: no replace can take it.
    ASSERT_EQ(0, ::unlink(m_Tree.Path("np/HeatState.txt").c_str()));
    m_Tree.MakeDir("np/HeatState.txt");
    m_Factory.ClearEvents();
    for (int reading = 0; reading < 3; ++reading)
    {
        m_Thresholds.TellPingTask(true, false);
        EXPECT_EQ(std::string("AmbientTooHot\0", 14), m_PingTask->ReadAvailable());
    }
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ("CEnvThresholds::KeepState", events[0].Function);
    EXPECT_EQ(m_Tree.Path("np/HeatState.txt") + " cannot be written; a monitor started now may not know the heat state",
              events[0].Text);
}

}
