// The VX570 ping task objects in the test's process: each element's role,
// names, pipes, extension and tokens; the FPGA set-up through a recording
// facade and through the Tsl link; the secondary's wait for the primary
// and its sensors taken from the primary's cache; the transducer
// temperature hysteresis; the element and token rule of the ping index
// choice; the commands, the local bottom and the ping rate file of each
// element; and a primary and a secondary meeting through their pipes.

#include "PingTaskVX570.h"

#include "DatabaseEnvironmentCache.h"
#include "DatabaseLocalBottomRecord.h"
#include "DatabaseTransducersFittedMessage.h"
#include "PingTaskTslFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace
{

using pingtasktest::PRIMARY_EXTENSION;
using pingtasktest::SECONDARY_EXTENSION;

using vxtest::NUL;
// The closing NUL is part of the text the tests wait for: commands and acknowledgements are
// matched on the pipes with it included.
const std::string ENABLE = "SecondaryPingEnable" + NUL;

class TestableVX570 : public PingTaskVX570
{
public:
    using PingTaskVX570::PingTaskVX570;
    void SetCurrentPingIndex(uint8_t Index) { m_CurrentPingIndex = Index; }
};

// Each test first arranges the environment, the facade's answers or the simulated FPGA, then
// builds the task. The order matters because the constructor itself sets up the FPGA link and
// writes the version file, so what is arranged later misses that step.
class PingTaskVX570Test : public pingtasktest::PingTaskTslFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskTslFixture::SetUp());
        // A skip in the base's SetUp only returns from that function and is no fatal failure, so
        // the macro above lets it through and it has to be asked for here.
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    }

    // The task of Element on a recording facade (Kind 0: the real facade).
    void MakeTask(unsigned char Element, VXSounderType_T Kind = PRODUCT_TYPE_VX570)
    {
        // Elements 0 and 2 both take this branch, and take it before construction, so the
        // constructor already finds the secondary's pipe arrangement.
        if (Element != PingTaskVX570::PRIMARY_ELEMENT)
        {
            OwnPipeIsTheSecondarys();
        }
        // The new task is constructed before reset destroys the old one, so in a loop over
        // elements two tasks exist for a moment on the same factory. A constructor returns no
        // status, hence the error code asked for next.
        m_Task.reset(new TestableVX570(&m_Factory, Element, Seams(Kind)));
        ASSERT_EQ(SUCCESS, m_Task->GetErrorCode());
    }

    // A two-element transducer named "XDCR" "570" as library entry 1, the
    // one a primary without hardware is forced to.
    void LibraryTransducer()
    {
        // Call this before StartUp, where a primary without hardware picks its transducer. The
        // file names below are the prefix set here, the entry number and ".bin".
        m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("library"));
        m_Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
        xdcrtest::BlockBuilder block;
        block.GoodElement(0).GoodElement(1).Power(0, 50).Power(1, 50).Sensors('A', 'B', 0).Name("XDCR", "570");
        xdcrtest::WriteLibraryFile(m_Tree, "TransducerId0.bin", block);
        xdcrtest::WriteLibraryFile(m_Tree, "TransducerId1.bin", block);
    }

    // Being a member of the derived fixture, the task is destroyed before the base's members,
    // among them the factory it was given a pointer to.
    std::unique_ptr<TestableVX570> m_Task;
};

TEST_F(PingTaskVX570Test, EachElementHasItsRole)
{
    struct Row_T
    {
        unsigned char m_Element;
        const char* m_Name;
        const char* m_Pipe;
        const char* m_Extension;
        size_t m_Tokens;
        const char* m_VersionFile;
    };
    // Only element 1 is the primary. Element 2 gets the same name, pipe, extension and version
    // file as element 0, so the role hangs on being 1 and not on being nonzero.
    const Row_T rows[] = {
        {1, "PingTask1", "IPC_PING_TASK", PRIMARY_EXTENSION, 32, "fpga-version-1.txt"},
        {0, "PingTask0", "IPC_SPT_PING_TASK", SECONDARY_EXTENSION, 0, "fpga-version-0.txt"},
        {2, "PingTask0", "IPC_SPT_PING_TASK", SECONDARY_EXTENSION, 0, "fpga-version-0.txt"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.m_Element));
        // Set afresh for each row, since MakeTask rearranges the pipes for the secondary's rows.
        m_Env.Set("IPC_PING_TASK", m_OwnPipe);
        m_Env.Set("IPC_SPT_PING_TASK", m_Peer->Path());
        ASSERT_NO_FATAL_FAILURE(MakeTask(row.m_Element));
        EXPECT_EQ(row.m_Name, m_Task->GetTaskName());
        EXPECT_EQ(row.m_Name, m_Factory.GetTaskName());
        // Both sides are C strings: EXPECT_EQ would compare their addresses, EXPECT_STREQ compares
        // the characters.
        EXPECT_STREQ(row.m_Pipe, m_Task->GetOwnPipeVariable());
        EXPECT_STREQ(row.m_Extension, m_Task->GetFileExtension());
        EXPECT_EQ(row.m_Tokens, m_Task->GetTokenPingIndexes().size());
        EXPECT_EQ(row.m_Element == 1, m_Task->IsPrimaryPingTask());
        EXPECT_EQ(row.m_Element, m_FacadeChannel);
        EXPECT_EQ(m_Display->LocalPort(), m_Task->GetDestinationPort());
        EXPECT_TRUE(m_Tree.Exists(std::string("nonpersisted/") + row.m_VersionFile));
        EXPECT_TRUE(m_Factory.Reported(6, 0, std::string(row.m_Name) + "::SetUpHardwareEnvironment",
                                       "PingTask FPGA Version: V2.7"));
        // Elements 0 and 2 report under the same name with the same text, so without this the
        // report of one row would satisfy the check of the next.
        m_Factory.ClearEvents();
    }
    // An extension the task must have: the files would be the other's.
    for (const char* variable : {"PRIMARY_PING_TASK_FILE_EXTENSTION", "SECONDARY_PING_TASK_FILE_EXTENSTION"})
    {
        SCOPED_TRACE(variable);
        const bool primary = std::string(variable).compare(0, 7, "PRIMARY") == 0;
        m_Env.Unset(variable);
        // Built directly, since MakeTask asserts success and here the constructor has to fail.
        PingTaskVX570 task(&m_Factory, primary ? 1 : 0, Seams(PRODUCT_TYPE_VX570));
        EXPECT_EQ(NO_ROOT_DIR_ENVVAR_PRESENT, task.GetErrorCode());
        EXPECT_TRUE(m_Factory.Reported(3, NO_ROOT_DIR_ENVVAR_PRESENT,
                                       std::string(primary ? "PingTask1" : "PingTask0") + "::Construct",
                                       std::string(variable) + " not set"));
        // Put back so that the next round lacks its own variable alone.
        m_Env.Set(variable, primary ? PRIMARY_EXTENSION : SECONDARY_EXTENSION);
    }
}

TEST_F(PingTaskVX570Test, SetUpThroughAFacadeHasNoCommandRegisterSteps)
{
    // The pair is major and minor. The log prints it plainly as V1.5, while the file pads the
    // minor number to two digits, 1.05.
    m_FacadeAnswers.m_Version = {1, 5};
    ASSERT_NO_FATAL_FAILURE(MakeTask(1));
    EXPECT_EQ("1.05" + NUL, NonPersisted("fpga-version-1.txt"));
    EXPECT_FALSE(m_Tree.Exists("nonpersisted/fpga-version.txt"));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask1::SetUpHardwareEnvironment", "PingTask FPGA Version: V1.5"));
    // The whole list is compared, so an added, missing or reordered call fails the test.
    const std::vector<std::string> expected = {"GetVersion", "SetSyncRegister(255)", "SetOutputDataToLog"};
    EXPECT_EQ(expected, m_Fpga->Calls());
}

TEST_F(PingTaskVX570Test, EachElementSetsUpItsOwnLinkThroughTheSimulatedFpga)
{
    struct Row_T
    {
        unsigned char m_Element;
        // The devices are crossed against the elements: element 1 talks to device 0 and element 0
        // to device 1.
        unsigned m_Device;  // FPGA_CHANNEL_<n>_COMMS
        const char* m_VersionFile;
    };
    const Row_T rows[] = {{1, 0, "fpga-version-1.txt"}, {0, 1, "fpga-version-0.txt"}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.m_Element));
        // The simulated device has to be there before the task is made, as the constructor already
        // talks to it.
        const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(row.m_Device, 3);
        ASSERT_NO_FATAL_FAILURE(MakeTask(row.m_Element, PRODUCT_TYPE_UNKNOWN));
        EXPECT_EQ("3.00" + NUL, NonPersisted(row.m_VersionFile));
        const std::vector<std::string> batches = Batches(*fpga);
        // What comes before the version read is left open. After it exactly two writes may follow,
        // in this order.
        const auto version = std::find(batches.begin(), batches.end(), "read 2");
        // Fatal on purpose: with nothing found, version + 1 below would step past the end.
        ASSERT_NE(batches.end(), version);
        EXPECT_EQ((std::vector<std::string>{"96=255", "24=1"}), std::vector<std::string>(version + 1, batches.end()));
    }
}

TEST_F(PingTaskVX570Test, TheSecondaryTakesSpeedAndTemperaturesFromThePrimarysCache)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(0));
    ASSERT_NO_FATAL_FAILURE(WriteCacheTemperatures(2100, 2200));
    const std::string written = NonPersisted("Environment_Cache.txt");
    // Drops the calls made by the constructor, so an empty list afterwards means that
    // ReadADCValues itself did not touch the FPGA.
    m_Fpga->Clear();
    Advance(5);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    EXPECT_TRUE(m_Fpga->Calls().empty());
    // The secondary only reads the cache; the file must stay as the primary's side left it, byte
    // for byte.
    EXPECT_EQ(written, NonPersisted("Environment_Cache.txt"));
    EXPECT_EQ(1, m_Task->IsTransducerTempOk());
}

TEST_F(PingTaskVX570Test, ATransducerTooHotStopsPingingUntilItHasCooled)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(0));
    const int16_t NONE = CDatabaseEnvironmentCache::TEMPERATURE_NONE;
    struct Row_T
    {
        int16_t m_First;
        int16_t m_Second;
        int m_Ok;
        std::vector<std::pair<int, std::string>> m_Events;  // code and text, in order
    };
    // The rows run on one task and build on each other, so their order counts. Both limits are
    // exclusive: 6000 still pings and 6001 stops; 5000 keeps the stop and 4999 lifts it. An event
    // comes only when a flag changes, which is why the 5000 row expects none.
    const Row_T rows[] = {
        {6000, 2000, 1, {}},
        {6001, 2000, 0, {{-160, "Transducer1 is too Hot"}}},
        {5000, 2000, 0, {}},
        {4999, 2000, 1, {{-162, "Transducer1 is cool again"}}},
        {6100, 6100, 0, {{-160, "Transducer1 is too Hot"}, {-160, "Transducer2 is too Hot"}}},
        // No reading: the flags left as they are, and with them the stop
        // (a no reading once let a hot transducer ping).
        {NONE, 6100, 0, {}},
        {2000, NONE, 0, {}},
        {4000, 4000, 1, {{-162, "Transducer1 is cool again"}, {-162, "Transducer2 is cool again"}}},
        {6100, 2000, 0, {{-160, "Transducer1 is too Hot"}}},
        // While the first is hot the second is not looked at.
        {6100, 6100, 0, {}},
        {2000, 2000, 1, {{-162, "Transducer1 is cool again"}}},
        // Without a hot transducer a no reading stops nothing.
        {NONE, NONE, 1, {}},
        {NONE, 6100, 1, {}},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.m_First) + ", " + std::to_string(row.m_Second));
        ASSERT_NO_FATAL_FAILURE(WriteCacheTemperatures(row.m_First, row.m_Second));
        ASSERT_EQ(SUCCESS, m_Task->ReadADCValues());
        // Leaves only the events of the temperature check itself for the comparison below.
        m_Factory.ClearEvents();
        EXPECT_EQ(row.m_Ok, m_Task->IsTransducerTempOk());
        std::vector<std::pair<int, std::string>> events;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            EXPECT_EQ(6, event.Level);
            EXPECT_EQ("PingTask0::IsTransducerTempOk", event.Function);
            events.emplace_back(event.Code, event.Text);
        }
        // Comparing the full list also proves silence: a row with no events fails on any report.
        EXPECT_EQ(row.m_Events, events);
    }
}

TEST_F(PingTaskVX570Test, APrimaryReadsSpeedWithoutAPeriodAndOnlyItsIdentifiedTransducersPulses)
{
    ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
        settings.Set(SystemSettingsLayout::SPEED_TRANSDUCER_SELECTION, 254);
    });
    m_FacadeAnswers.m_SpeedCount = 77;
    ASSERT_NO_FATAL_FAILURE(WriteTransducerRecordWithTicks(45));
    ASSERT_NO_FATAL_FAILURE(MakeTask(1));
    // Brings in the speed selection changed above before the sensors are read.
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    Advance(1);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    // A second cache object reads the stored record back, so the test sees what was written and
    // not what the task holds in memory.
    vxtest::RecordingFactory factory;
    CDatabaseEnvironmentCache cache(&factory);
    ASSERT_EQ(SUCCESS, cache.readDB());
    FPGASpeedReading_T reading = {0, 0, 0, 0};
    cache.GetSpeedReading(&reading);
    EXPECT_EQ(77, reading.m_Count);
    EXPECT_EQ(0u, reading.m_Period);
    // The record's 45 ticks are not used: StartUp is not called here, so no transducer has been
    // identified.
    EXPECT_EQ(0, reading.m_PulsesPerNM);
}

TEST_F(PingTaskVX570Test, EachTaskPingsItsElementAndTheAutomaticIndexesWhoseTokenItHolds)
{
    m_Env.Unset("HARDWARE_PRESENT");
    AllowPinging();
    // Starts with no index enabled, so that 2, 4 and 6 are the only candidates.
    ASSERT_NO_FATAL_FAILURE(EnableOnly({}));
    WritePingParameters(2, 1, 0);     // element 0, fixed frequency
    WritePingParameters(4, 1, 1);     // element 1, fixed frequency
    WritePingParameters(6, 1, 0, 1);  // automatic frequency
    struct Row_T
    {
        unsigned char m_Element;
        std::vector<uint8_t> m_Pinged;  // in turn from index 0
    };
    // Index 6 names element 0, yet element 1 pings it: for an automatic index the token decides,
    // and the secondary holds none. The primary therefore alternates between 4 and 6, while the
    // secondary comes back to 2 each time.
    const Row_T rows[] = {{1, {4, 6, 4, 6}}, {0, {2, 2, 2}}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.m_Element));
        ASSERT_NO_FATAL_FAILURE(MakeTask(row.m_Element));
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        for (uint8_t expected : row.m_Pinged)
        {
            EXPECT_TRUE(m_Task->SelectNextPingIndex());
            EXPECT_EQ(expected, m_Task->GetCurrentPingIndex());
        }
    }
}

TEST_F(PingTaskVX570Test, CommandsAreServedBeforeTheRecordsAndUnknownOnesAreNamed)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask(1));
    Send("UpdatePingParameters");
    Send("StartConverterMessages_3");
    Send("SecondaryPingEnable");
    // One call serves all three waiting commands. The unknown one is reported but neither fails
    // the call nor keeps the later two from taking effect.
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
    EXPECT_TRUE(m_Factory.Reported(3, PIPE_COMMAND_UNKNOWN, "PingTask1::PollOnCommandPipe",
                                   "Command decode Unknown UpdatePingParameters"));
    // The mode is the number after the underscore in the command.
    EXPECT_EQ(3, m_Task->GetConverterMode());
    EXPECT_TRUE(m_Task->IsSecondaryPingEnabled());

    Send("Are You Alive?");
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
    const std::string ack = "PingTask1:ACK_PingTask1" + NUL;
    EXPECT_EQ(ack, m_ErrorHandler->ReadUntil(ack));

    // "Shutdown" ends the pass before the records are read.
    m_Factory.ClearEvents();
    Send("Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, m_Task->RunPass());
}

TEST_F(PingTaskVX570Test, AnIdlePassClearsTheLocalBottomAndTheRateFileHasTheExtension)
{
    m_Env.Unset("HARDWARE_PRESENT");
    ASSERT_NO_FATAL_FAILURE(LibraryTransducer());
    ASSERT_NO_FATAL_FAILURE(MakeTask(1));
    ASSERT_EQ(SUCCESS, m_Task->StartUp());
    // Takes the enable sent by StartUp off the pipe, so that the one awaited after the pass is a
    // new one.
    EXPECT_EQ(ENABLE, m_Peer->ReadUntil(ENABLE));
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    {
        vxtest::RecordingFactory factory;
        CDatabaseLocalBottomRecord bottom(&factory, PRIMARY_EXTENSION);
        ASSERT_EQ(SUCCESS, bottom.readDB());
        // INT_MIN with state 0 is how the record says that there is no bottom.
        EXPECT_EQ(INT_MIN, bottom.GetBottomDepth());
        EXPECT_EQ(0, bottom.GetBottomState());
    }
    EXPECT_EQ("0\n" + NUL, m_Tree.ReadFile(std::string("nonpersisted/PingRate.txt") + PRIMARY_EXTENSION));
    EXPECT_FALSE(m_Tree.Exists("nonpersisted/PingRate.txt"));
    // The report enables the secondary again.
    EXPECT_EQ(ENABLE, m_Peer->ReadUntil(ENABLE));
    // Without hardware the version is written as 255.255, whatever the facade would answer.
    EXPECT_EQ("255.255" + NUL, NonPersisted("fpga-version-1.txt"));
}

TEST_F(PingTaskVX570Test, TheSecondaryWaitsForThePrimaryAndTakesOverItsTransducer)
{
    m_Env.Unset("HARDWARE_PRESENT");
    ASSERT_NO_FATAL_FAILURE(LibraryTransducer());
    // The primary on its own pipe and factory, the secondary on the test's.
    const std::string primaryPipe = m_Tree.Path("primary.fifo");
    ASSERT_EQ(0, ::mkfifo(primaryPipe.c_str(), 0600));
    const std::string secondaryPipe = m_OwnPipe;
    m_Env.Set("IPC_PING_TASK", primaryPipe);
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);
    // With a factory of its own the primary's events stay out of m_Factory, which is searched
    // below for the secondary's.
    pingtasktest::ScriptedFactory primaryFactory;
    PingTaskVX570 primary(&primaryFactory, 1, Seams(PRODUCT_TYPE_VX570));
    ASSERT_EQ(SUCCESS, primary.GetErrorCode());
    PingTaskVX570 secondary(&m_Factory, 0, Seams(PRODUCT_TYPE_VX570));
    ASSERT_EQ(SUCCESS, secondary.GetErrorCode());

    // "Shutdown" while waiting ends the secondary at once.
    Send("Shutdown");
    // The primary has not started yet, so only the command can end this wait. The same object is
    // started again further down.
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, secondary.StartUp());
    EXPECT_FALSE(secondary.IsTransducerIdentified());

    vxtest::StdoutCapture capture;
    // The primary must go first: both run in this one thread, and a waiting secondary would leave
    // nobody to send the transducer information.
    ASSERT_EQ(SUCCESS, primary.StartUp());
    const std::string printed = capture.Stop();
    EXPECT_NE(std::string::npos, printed.find("Forcing Selection of Transducer to XDCR")) << printed;
    EXPECT_TRUE(primary.IsTransducerIdentified());
    ASSERT_EQ(SUCCESS, secondary.StartUp());
    EXPECT_TRUE(secondary.IsTransducerIdentified());
    bool received = false;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        // 37 is the length of the prefix with its closing space; a shorter text simply compares
        // unequal.
        received = received || (event.Function == "PingTask0::RunTask" &&
                                 event.Text.compare(0, 37, "CHANNEL 1: Received transducer info: ") == 0 &&
                                 event.Text.find("XDCR") != std::string::npos);
    }
    EXPECT_TRUE(received);
    vxtest::RecordingFactory factory;
    CDatabaseTransducersFittedMessage fitted(&factory);
    ASSERT_EQ(SUCCESS, fitted.readDB());
    EXPECT_EQ(CDatabaseTransducersFittedMessage::FITTED_STATUS_IDENTIFIED, fitted.GetFittedStatus());
}

}
