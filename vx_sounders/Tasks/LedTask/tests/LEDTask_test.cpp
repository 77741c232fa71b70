// The LED task in process on an injected clock: each second's step is read
// from the LED device, simulated by the test's factory, as "g", "a", "r",
// "o" or "" for a silent second.

#include "LEDTask.h"
#include "LedController.h"
#include "LedPattern.h"
#include "PipeCommands.h"
#include "RecordingFactory.h"
#include "SimulatedDeviceFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

time_t g_Now = 1000;

time_t TestClock()
{
    return g_Now;
}

class LEDTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        const std::string pipe = m_Tree.Path("led.fifo");
        if (::mkfifo(pipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + pipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_LED_TASK", pipe);
        vxtest::SimulatedDevice::Handlers_T device;
        device.m_Write = [this](uint8_t* Data, size_t Size) {
            m_Written.append(reinterpret_cast<const char*>(Data), Size);
            return static_cast<long>(Size);
        };
        m_Factory.AddDevice(m_Tree.Path("led-device"), std::make_shared<vxtest::SimulatedDevice>(device));
        m_Env.Set("LED_DEVICE_PATH", m_Tree.Path("led-device"));
        m_Task.reset(new LEDTask(&m_Factory, TestClock));
        ASSERT_EQ(0, m_Task->GetErrorCode());
    }

    // The writes of Seconds steps, one entry a second.
    std::vector<std::string> Steps(int Seconds)
    {
        std::vector<std::string> steps;
        for (int i = 0; i < Seconds; ++i)
        {
            ++g_Now;
            EXPECT_EQ(0, m_Task->DoPeriodicWork());
            const std::string written = ReadWritten();
            if (written.empty())
            {
                steps.push_back("");
                continue;
            }
            // One write a step: a letter and its NUL.
            EXPECT_EQ(2u, written.size());
            EXPECT_EQ('\0', written.back());
            steps.push_back(written.substr(0, 1));
        }
        return steps;
    }

    void Command(int Id, const std::string& Text) { EXPECT_EQ(0, m_Task->HandleCommand(Id, Text.c_str())); }

    // What was written to the device since the last look.
    std::string ReadWritten()
    {
        std::string written;
        written.swap(m_Written);
        return written;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
    std::string m_Written;
    std::unique_ptr<LEDTask> m_Task;
};

typedef std::vector<std::string> Seq;

TEST_F(LEDTaskTest, NoStepBeforeASecondHasPassed)
{
    EXPECT_EQ(0, m_Task->DoPeriodicWork());
    EXPECT_EQ("", ReadWritten());
}

TEST_F(LEDTaskTest, DefaultAloneRepeatsGreenOffOffSilent)
{
    // The start step shows green at once, then the default plays.
    EXPECT_EQ((Seq{"g", "g", "o", "o", "", "g", "o", "o", "", "g", "o", "o", ""}), Steps(13));
}

TEST_F(LEDTaskTest, NewPatternWaitsForTheDefaultToFinishThenPlaysAlone)
{
    EXPECT_EQ((Seq{"g", "g"}), Steps(2));
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:7");
    EXPECT_EQ((Seq{"o", "o", "", "r", "o", "r", "o", "r", "o", "o", "", "r", "o"}), Steps(13));
    EXPECT_EQ(0, LedPatternTable()[LED_PATTERN_DEFAULT].m_Active);
}

TEST_F(LEDTaskTest, TwoPatternsAlternate)
{
    // The start step raises the default; both are set while it plays.
    EXPECT_EQ((Seq{"g", "g"}), Steps(2));
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:2");
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:8");
    const Seq two = {"a", "o", "o", ""};
    const Seq eight = {"a", "o", "a", "o", "a", "o", "a", "o", "a", "o", "a", "o", "o", ""};
    Seq expected = {"o", "o", ""};
    for (int i = 0; i < 2; ++i)
    {
        expected.insert(expected.end(), two.begin(), two.end());
        expected.insert(expected.end(), eight.begin(), eight.end());
    }
    EXPECT_EQ(expected, Steps(static_cast<int>(expected.size())));
}

TEST_F(LEDTaskTest, ClearingTheLastPatternBringsTheDefaultBack)
{
    EXPECT_EQ((Seq{"g", "g"}), Steps(2));
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:7");
    EXPECT_EQ((Seq{"o", "o", "", "r", "o"}), Steps(5));
    Command(PIPE_COMMAND_LED_CLR_PATTERN, "LedClrPattern:7");
    // The play being shown finishes; the pause finds nothing; the start
    // step shows green and the default plays again.
    EXPECT_EQ((Seq{"r", "o", "r", "o", "o", "", "g", "g", "o", "o", ""}), Steps(11));
    EXPECT_EQ(1, LedPatternTable()[LED_PATTERN_DEFAULT].m_Active);
}

TEST_F(LEDTaskTest, NumbersOutOfRangeChangeNothing)
{
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:10");
    Command(PIPE_COMMAND_LED_CLR_PATTERN, "LedClrPattern:12");
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:-3");
    for (unsigned int n = 0; n < LED_PATTERN_COUNT; ++n)
    {
        EXPECT_EQ(0, LedPatternTable()[n].m_Active) << n;
    }
    EXPECT_EQ((Seq{"g", "g", "o", "o", ""}), Steps(5));
}

TEST_F(LEDTaskTest, SetWithoutNumberOrZeroKeepsTheDefaultAndOthers)
{
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:9");
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:");
    EXPECT_EQ(1, LedPatternTable()[LED_PATTERN_DEFAULT].m_Active);
    EXPECT_EQ(1, LedPatternTable()[LED_PATTERN_BATTERY_LOW].m_Active);
    Command(PIPE_COMMAND_LED_SET_PATTERN, "LedSetPattern:0");
    EXPECT_EQ(1, LedPatternTable()[LED_PATTERN_BATTERY_LOW].m_Active);
}

TEST_F(LEDTaskTest, OtherCommandsAreUnknown)
{
    EXPECT_EQ(-127, m_Task->HandleCommand(PIPE_COMMAND_ZERO_TRIP_COUNTER, "ZeroTripCounter"));
}

TEST(LedControllerTest, UnsetDeviceOnlySkipsTheWrites)
{
    vxtest::EnvGuard env;
    env.Unset("LED_DEVICE_PATH");
    vxtest::RecordingFactory factory;
    CLedController controller(&factory);
    controller.Update();
    EXPECT_EQ(CLedController::STATE_FLASHING, controller.GetState());
    EXPECT_EQ(0, controller.GetErrorCode());
}

// A link (even to a device), a FIFO, a directory, a file or a second name
// of one at the device's path is refused with one line while it stays (not
// one a step), nothing written into it and nothing waited for; a device put
// back takes the letters again.
TEST(LedControllerTest, AnythingButADeviceAtItsPathIsRefusedOnceWhileItStays)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::RecordingFactory factory;
    const std::string path = tree.Path("led");
    env.Set("LED_DEVICE_PATH", path);
    const std::string target = tree.WriteFile("outside.txt", "kept");
    const struct
    {
        const char* m_Kind;
        int m_Code;
        const char* m_Target;
    } rows[] = {
        {"link", ELOOP, "/dev/null"},   {"fifo", EINVAL, nullptr}, {"directory", EISDIR, nullptr},
        {"hard link", EINVAL, nullptr}, {"file", EINVAL, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Kind);
        if (std::string(row.m_Kind) == "file")
        {
            tree.WriteFile("led", "kept");
        }
        else
        {
            ASSERT_EQ(0, vxtest::PlantEntry(row.m_Kind, row.m_Target != nullptr ? row.m_Target : target, path));
        }
        factory.ClearEvents();
        CLedController controller(&factory);
        for (int step = 0; step < 3; ++step)
        {
            controller.Update();
        }
        const std::vector<vxtest::RecordedEvent> events = factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(row.m_Code, events[0].Code);
        EXPECT_EQ("LED device is a link or not a device, refused " + path, events[0].Text);
        EXPECT_EQ("kept", tree.ReadFile("outside.txt"));
        if (std::string(row.m_Kind) == "file")
        {
            EXPECT_EQ("kept", tree.ReadFile("led"));
        }
        ASSERT_EQ(0, ::remove(path.c_str()));
    }
}

TEST(LedControllerTest, RepeatCountDropsThePatternAfterItsPlays)
{
    vxtest::EnvGuard env;
    env.Unset("LED_DEVICE_PATH");
    vxtest::RecordingFactory factory;
    CLedController controller(&factory);
    LedPattern_T& pattern = LedPatternTable()[LED_PATTERN_PA_HOT];
    pattern.m_RepeatCount = 1;
    controller.Update();  // start step: the default
    ASSERT_EQ(0, controller.SetPattern(LED_PATTERN_PA_HOT));
    for (int i = 0; i < 4; ++i)  // the default's play and pause select it
    {
        controller.Update();
    }
    ASSERT_EQ(static_cast<uint32_t>(LED_PATTERN_PA_HOT), controller.GetCurrentPattern());
    for (int i = 0; i < 7; ++i)
    {
        controller.Update();
    }
    EXPECT_EQ(CLedController::STATE_PAUSE, controller.GetState());
    EXPECT_EQ(0, pattern.m_Active);
    controller.Update();
    EXPECT_EQ(CLedController::STATE_START, controller.GetState());
}

}
