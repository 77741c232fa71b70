// The Lumeko family's ping task object in the test's process, on a
// recording facade: what each model does when its facade is made, the
// Wi-Fi LED following the display's presence, the sense resistor of the Hx
// displays and its reports, the ping command and the channel reads, the
// frequencies in its results, and the reports of a failing transmission
// and of the loop's end.

#include "PingTaskLumeko.h"

#include "ADCInterface.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "PingTaskFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using pingtasktest::Bytes_T;
using pingtasktest::PING_RESULTS_ID;

// Starts as a LUMEKO5pro, but leaves making the task to each test, because the product and the
// answers in m_FacadeAnswers have to be chosen before the task is constructed.
class PingTaskLumekoTest : public pingtasktest::PingTaskFixture
{
protected:
    void SetUp() override
    {
        // A fatal assertion in the base set-up returns only from that function, so the wrapper is
        // needed to stop this one as well.
        ASSERT_NO_FATAL_FAILURE(PingTaskFixture::SetUp());
        // A skip in the base also returns only from the base. Without this check UseProduct would
        // run with m_Display still null, since the display is the last thing the base makes.
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_LUMEKO5pro"));
    }

    // The facade takes its copy of m_FacadeAnswers while the task is being constructed. Later
    // changes to a running task's answers go through m_Fpga->Pinging() instead.
    void MakeTask()
    {
        m_Task.reset(new PingTaskLumeko(&m_Factory, FacadeOf(PRODUCT_TYPE_LUMEKO)));
        ASSERT_EQ(SUCCESS, m_Task->GetErrorCode());
    }

    // Declared in the derived class, so it is destroyed before the base's m_Factory, whose address
    // the task was given. m_Fpga points into this task and dangles once it is gone.
    std::unique_ptr<PingTaskLumeko> m_Task;
};

TEST_F(PingTaskLumekoTest, EachModelSetsUpItsFacadeItsOwnWay)
{
    struct Row_T
    {
        const char* m_Model;
        LumekoSubType_T m_SubType;
        std::vector<std::string> m_Calls;
        const char* m_Line;  // null: none
    };
    // m_Calls is the complete list of facade calls expected from construction, so an empty list
    // means that the model makes no recorded call at all.
    const Row_T rows[] = {
        {"PRODUCT_ID_PLOVENtr", LUMEKO_SUBTYPE_PLOVENtr, {"SetWifiLEDRegister(1028)"},
         "Ploven Found Turning on Blue LED Flashing"},
        {"PRODUCT_ID_Hx98", LUMEKO_SUBTYPE_Hx, {"GetADCReference"},
         "Hxx8 found so triggering a read of ADC reference Value"},
        {"PRODUCT_ID_LUMEKO5m", LUMEKO_SUBTYPE_NONE, {}, nullptr},
        {"PRODUCT_ID_LUMEKO4tr", LUMEKO_SUBTYPE_4tr, {}, nullptr},
    };
    // Every row's facade would answer 3300, yet only the Hx row may end up with it: the others
    // must report 0 because they never ask.
    m_FacadeAnswers.m_AdcReference = 3300;
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Model);
        // One factory serves all the rows. Without clearing, the network selection line of an
        // earlier row would satisfy the check of a later one.
        m_Factory.ClearEvents();
        m_Env.SetProduct(row.m_Model);
        PingTaskLumeko task(&m_Factory, FacadeOf(PRODUCT_TYPE_LUMEKO));
        ASSERT_EQ(SUCCESS, task.GetErrorCode());
        EXPECT_EQ(row.m_SubType, task.GetLumekoSubType());
        EXPECT_EQ(row.m_Calls, m_Fpga->Calls());
        EXPECT_EQ(row.m_SubType == LUMEKO_SUBTYPE_Hx ? 3300u : 0u, task.GetAdcReference());
        if (row.m_Line != nullptr)
        {
            EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::SetUpFPGAInterface", row.m_Line));
        }
        EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::PingTask", "Running Skelda / Lumeko so auto Network selection"));
    }
}

TEST_F(PingTaskLumekoTest, TheWifiLedFollowsTheDisplaysPresence)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // Drops whatever the construction recorded, so the comparison below sees only calls caused by
    // the commands.
    m_Fpga->Clear();
    // All five commands are queued in the pipe before the task reads any. The repeats are there to
    // show that only a change of presence touches the LED: five commands, three register writes.
    for (const char* command : {"EnablePinging", "EnablePinging", "DisablePinging", "DisablePinging", "EnablePinging"})
    {
        Send(command);
    }
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
    const std::vector<std::string> expected = {"SetWifiLEDRegister(1144)", "SetWifiLEDRegister(2562)",
                                               "SetWifiLEDRegister(1144)"};
    EXPECT_EQ(expected, m_Fpga->Calls());
    EXPECT_EQ(0x38u, m_Task->GetEnableFlags());
}

// Unplugged at every pass: said once, while each pass still sets the LED
// pattern of the condition, as each line of it did; said once when back.
TEST_F(PingTaskLumekoTest, TheHxSenseResistorIsReportedOnceWhileUnpluggedAndOnceWhenBack)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_Hx78"));
    m_FacadeAnswers.m_AdcReference = 1000;
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // Value = reading x 10 / reference - 1 (kOhm).
    struct Row_T
    {
        unsigned int m_Reading;
        bool m_Connected;
    };
    // With a reference of 1000 the readings give 12.49, 12.5, 8.41, 8.39 and 10 kOhm, so the rows
    // sit closely on both sides of the upper and the lower limit. Connected and unconnected rows
    // alternate, so an answer kept from the previous row would fail.
    const Row_T rows[] = {{1349, true}, {1350, false}, {941, true}, {939, false}, {1100, true}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Reading);
        m_Fpga->Pinging().m_SenseResistor = row.m_Reading;
        EXPECT_EQ(row.m_Connected, m_Task->GetTransducerConnected());
    }

    // The rows above already went through 1350 and 1100 and left events and LED commands behind.
    // Both are emptied so that the counts below start from zero, with the task in the connected
    // state of the last row.
    m_Factory.ClearEvents();
    m_Led->ReadAvailable();
    m_Fpga->Pinging().m_SenseResistor = 1350;
    for (int pass = 0; pass < 3; ++pass)
    {
        EXPECT_FALSE(m_Task->GetTransducerConnected());
    }
    EXPECT_EQ(1, m_Factory.Count("No Sense Resistor value detected 12.5 kOhms"));
    // The NUL is appended separately because a string built from a literal stops at the first NUL,
    // and each command in the pipe carries its terminator.
    const std::string set = std::string("LedSetPattern:2") + '\0';
    EXPECT_EQ(set + set + set, m_Led->ReadAvailable());
    EXPECT_TRUE(m_Factory.Reported(6, DEPTH_TRANSDUCER_UNPLUGGED, "PingTask::GetTransducerConnected",
                                   "No Sense Resistor value detected 12.5 kOhms"));
    m_Fpga->Pinging().m_SenseResistor = 1100;
    EXPECT_TRUE(m_Task->GetTransducerConnected());
    EXPECT_TRUE(m_Task->GetTransducerConnected());
    EXPECT_EQ(1, m_Factory.Count("Sense Resistor detected 10 kOhms restarting Pinging"));
    EXPECT_TRUE(m_Factory.Reported(6, TRANSDUCER_RECONNECTED, "PingTask::GetTransducerConnected",
                                   "Sense Resistor detected 10 kOhms restarting Pinging"));

    // A failed read with no reference gives not-a-number: no transducer
    // (it once passed as a connected one).
    m_FacadeAnswers.m_ReadingResult = UART_FAILURE;
    // 0 x 10 / 0 is not a number, and every ordered comparison with it is false, so a check that
    // only looks for values outside the limits would let it through. A second task is needed
    // because the reference is read during construction.
    PingTaskLumeko unreferenced(&m_Factory, FacadeOf(PRODUCT_TYPE_LUMEKO));
    EXPECT_FALSE(unreferenced.GetTransducerConnected());
}

// The Hx displays read the water through the front end, over the ADC
// reference read at start. Without a reference (a failed read leaves 0)
// a reading is no water temperature; it read as 0.00 degrees.
TEST_F(PingTaskLumekoTest, AnHxWaterReadingWithoutAReferenceIsNoTemperature)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_Hx78"));
    m_FacadeAnswers.m_WaterTemp = 500;
    const struct
    {
        unsigned int m_Reference;
        short m_Temperature;
    } rows[] = {{1000, CADCInterface::ConvertThermistorRatioToTemp(500 * 10.0 / 1000 - 1.0)},
                {0, CDatabaseEnvironmentCache::TEMPERATURE_NONE}};
    // Row one is a ratio of 500 x 10 / 1000 - 1 = 4. Row two has the same reading but no reference
    // to divide by.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Reference);
        m_FacadeAnswers.m_AdcReference = row.m_Reference;
        PingTaskLumeko task(&m_Factory, FacadeOf(PRODUCT_TYPE_LUMEKO));
        ASSERT_EQ(SUCCESS, task.GetErrorCode());
        ASSERT_EQ(row.m_Reference, task.GetAdcReference());
        // The set-up put the last sensor read far enough back: this one reads.
        ASSERT_EQ(1, task.UpdateWaterTemperature());
        // The temperature is read back from the database through a separate factory, so the check
        // covers what the task stored and not just what it holds.
        vxtest::RecordingFactory factory;
        CDatabaseEnvironmentCache cache(&factory);
        ASSERT_EQ(SUCCESS, cache.readDB());
        EXPECT_EQ(row.m_Temperature, cache.GetWaterTemperature());
    }
    // Guards the table itself: if the conversion gave the "none" value for row one, both rows
    // would expect the same and prove nothing.
    EXPECT_NE(CDatabaseEnvironmentCache::TEMPERATURE_NONE, rows[0].m_Temperature);
}

// Both default configurations assigned.
class PingTaskLumekoCycleTest : public PingTaskLumekoTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskLumekoTest::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(MakeTask());
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        ASSERT_TRUE(m_Task->AssignActiveChannels());
        // Forgets the calls made while the task was set up, so each test sees only those of its
        // own pings.
        m_Fpga->Clear();
    }

    // Keeps the ping commands and channel reads in the order they were made. Both prefixes are
    // exactly seven characters long, and other facade calls are left out so that they cannot
    // disturb the comparison.
    std::vector<std::string> PingCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : m_Fpga->Calls())
        {
            if (call.compare(0, 7, "PingNow") == 0 || call.compare(0, 7, "GetPing") == 0)
            {
                calls.push_back(call);
            }
        }
        return calls;
    }
};

TEST_F(PingTaskLumekoCycleTest, OnePingCommandFiresTheActiveChannels)
{
    ASSERT_EQ(SUCCESS, m_Task->PingState());
    // The sample counts are taken from the task's own channel data, so the expectation does not
    // depend on the default configuration's numbers.
    const std::string n0 = std::to_string(m_Task->MetaData(0)->GetNumberOfSamples());
    const std::string n1 = std::to_string(m_Task->MetaData(1)->GetNumberOfSamples());
    EXPECT_EQ((std::vector<std::string>{"PingNow(7)", "GetPing(0," + n0 + ",0)", "GetPing(1," + n1 + ",2)"}),
              PingCalls());

    // Algorithm settings lines 15 and 16 add bits 3 and 4; channel 1 alone
    // is read as the first.
    {
        vxtest::RecordingFactory factory;
        CDatabaseAlgorithmSettings settings(&factory, nullptr);
        settings.Settings().m_SpareValue1 = 1;
        settings.Settings().m_SpareValue2 = 7;
        ASSERT_EQ(SUCCESS, settings.writeDB());
    }
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    m_Task->MetaData(0)->SetActive(false);
    m_Fpga->Clear();
    ASSERT_EQ(SUCCESS, m_Task->PingState());
    // 7 plus bits 3 and 4 (8 + 16) would be 31; with channel 0 off, bit 1 is clear as well,
    // leaving 29. The last argument of channel 1's read drops from 2 to 0 because no channel is
    // read before it.
    EXPECT_EQ((std::vector<std::string>{"PingNow(29)", "GetPing(1," + n1 + ",0)"}), PingCalls());
}

TEST_F(PingTaskLumekoCycleTest, OnlyThePingCommandCountsAsABoostFailure)
{
    // The ping command succeeds and only the reads time out: both channels are marked 2, the cycle
    // still returns SUCCESS and no boost failure is reported.
    m_Fpga->Pinging().m_GetPingResult = UART_POLL_TIMED_OUT;
    EXPECT_EQ(SUCCESS, m_Task->PingState());
    EXPECT_EQ(2, m_Task->MetaData(0)->GetRawPingDataState());
    EXPECT_EQ(2, m_Task->MetaData(1)->GetRawPingDataState());
    EXPECT_EQ(0, m_Factory.Count("Boosting Failure"));

    // The read is made to succeed again so that the ping command is the only failure left. The
    // channel state is then 1, not 2, and one report covers both active channels.
    m_Fpga->Pinging().m_GetPingResult = SUCCESS;
    m_Fpga->Pinging().m_PingResult = UART_FAILURE;
    EXPECT_EQ(SUCCESS, m_Task->PingState());
    EXPECT_EQ(1, m_Task->MetaData(0)->GetRawPingDataState());
    EXPECT_EQ(1, m_Factory.Count("Boosting Failure"));
}

TEST_F(PingTaskLumekoCycleTest, NoActiveChannelFiresNothing)
{
    m_Task->MetaData(0)->SetActive(false);
    m_Task->MetaData(1)->SetActive(false);
    EXPECT_EQ(SUCCESS, m_Task->PingState());
    EXPECT_TRUE(PingCalls().empty());
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::RecieveData", "No Active Channels Is This right?"));
}

TEST_F(PingTaskLumekoCycleTest, ResultsCarryTheRecordsHundredHertzCountsAndAFailedSendIsReported)
{
    ASSERT_EQ(SUCCESS, m_Task->PingState());
    const uint16_t start = m_Task->MetaData(0)->GetStartFreq();
    const uint16_t end = m_Task->MetaData(0)->GetEndFreq();
    // Also empties the display's socket. The results are expected ahead of any ping data, and
    // their last four bytes hold the two frequencies as 16-bit values.
    const std::vector<Bytes_T> sent = Received();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(PING_RESULTS_ID, Id(sent[0]));
    EXPECT_EQ(start, vxtest::GetU16(sent[0], 126));
    EXPECT_EQ(end, vxtest::GetU16(sent[0], 128));

    // Channel 1 alone, its results' send failing: the cycle ends with the
    // socket's error and the transmission's report.
    m_Task->MetaData(0)->SetActive(false);
    // FailSends restarts the count, so number 0 is the next send after this line, whatever was
    // sent in the first cycle.
    m_Factory.FailSends({0});
    EXPECT_EQ(ENETUNREACH, m_Task->PingState());
    bool reported = false;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        // Only the 28 characters before the measured time are compared, because the rest varies
        // from run to run. Reported() needs the whole text and cannot be used here.
        reported = reported || (event.Level == 3 && event.Code == ENETUNREACH && event.Function == "PingTask::PingState" &&
                                event.Text.compare(0, 28, "TransmitDataAndResults took ") == 0);
    }
    EXPECT_TRUE(reported);
}

TEST_F(PingTaskLumekoCycleTest, ALongPingGoesOutInPiecesBackToBack)
{
    m_Task->MetaData(1)->SetActive(false);
    // More than the record holds: its 2048 bytes are sent.
    m_Task->MetaData(0)->SetNumberOfSamplesToDisplay(5000);
    uint8_t* processed = m_Task->MetaData(0)->GetProcessedPingDataPtr();
    for (size_t i = 0; i < 2048; ++i)
    {
        // The pattern repeats every 256 bytes, and the second piece starts at 1432, which is not a
        // multiple of 256. A piece copied from the wrong place, such as the start again, therefore
        // shows up in the final comparison.
        processed[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(SUCCESS, m_Task->TransmitDataAndResults());
    std::string data;
    std::vector<uint32_t> offsets;
    for (const Bytes_T& datagram : Received())
    {
        if (Id(datagram) != pingtasktest::PING_DATA_ID)
        {
            continue;
        }
        offsets.push_back(vxtest::GetU32(datagram, 20));
        EXPECT_EQ(2048u, vxtest::GetU32(datagram, 24));
        EXPECT_EQ(2, datagram[35]);
        // The offset was pushed just above, so size - 1 is this piece's index, counted from 0.
        // This also requires the pieces to arrive in order.
        EXPECT_EQ(static_cast<char>(offsets.size() - 1), datagram[34]);
        data += datagram.substr(37);
    }
    // A datagram holds at most 1469 bytes, 37 of them header, which leaves 1432 for data. The 2048
    // bytes therefore go out as 1432 and 616.
    EXPECT_EQ((std::vector<uint32_t>{0, 1432}), offsets);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(processed), 2048), data);
}

TEST_F(PingTaskLumekoTest, TheLoopsEndIsReported)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // Queued before the loop starts, since RunTask runs in the test's own thread and nothing could
    // send the command once it is running.
    Send("Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, m_Task->RunTask());
    EXPECT_TRUE(m_Factory.Reported(3, SHUTDOWN_TASK_REQUEST, "PingTaskLumeko::RunTask", "Exiting....."));
}

}
