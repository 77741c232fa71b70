// The VX100 family's ping task object in the test's process, on a
// recording facade: construction statuses, commands and the enable flags,
// start-up files and the transmit task's message, the records of a pass,
// channel assignment, the ping cycle and what it sends, and the rules of
// the transmission when a send fails.

#include "PingTaskVX100.h"

#include "DatabasePingParametersMessage.h"
#include "PingTaskFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using pingtasktest::Bytes_T;
using pingtasktest::MASTER_BOTTOM_ID;
using pingtasktest::PING_DATA_ID;
using pingtasktest::PING_RESULTS_ID;
using pingtasktest::RECORDING_STATUS_ID;

using vxtest::NUL;

// Tests come in two styles: those that need a steady object call MakeTask and use m_Task, while
// the table tests build a local task per row, so that flags and records start afresh. In both
// cases environment, files and facade answers are laid out before the task that should see them is
// constructed or told to fetch.
class PingTaskVX100Test : public pingtasktest::PingTaskFixture
{
protected:
    // A fatal failure or a skip inside the base SetUp returns only from that function. Hence both
    // the wrapper and the IsSkipped check: without them the product would be chosen on a fixture
    // that was never fully set up.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX100"));
    }

    // The ASSERT returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with a task whose construction failed.
    void MakeTask()
    {
        m_Task.reset(new PingTaskVX100(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100), Clock()));
        ASSERT_EQ(SUCCESS, m_Task->GetErrorCode());
    }

    // The task's clock, which only the test moves.
    MicrosecondClock_T Clock()
    {
        // The lambda captures the fixture and reads m_Now_us at the time of each call, so a test
        // moves the task's time simply by adding to the member.
        return [this]() { return m_Now_us; };
    }

    // The ping-parameter file of Index as a display sends it, with the
    // element and the enable byte given.
    void WritePingParameters(uint8_t Index, uint8_t Element, uint8_t Enabled)
    {
        vxtest::Datagram_T image = vxtest::PingParametersMessage(std::stoul(pingtasktest::UNIT_SERIAL), Index);
        // Both offsets count from behind the 16-byte header: the element is byte 54 of the file,
        // the enable byte is 55. The task sees the change only with its next FetchParameters.
        image[16 + 38] = Element;
        image[16 + 39] = Enabled;
        m_Tree.WriteFile("persisted/ping/PingParameters" + std::to_string(Index) + ".bin",
                         std::string(image.begin(), image.end()));
    }

    // Null until MakeTask or a test's own reset; the table tests leave it empty and use local
    // tasks.
    std::unique_ptr<PingTaskVX100> m_Task;
    // Microseconds, so the clock starts at one second. Tests only add to it.
    int64_t m_Now_us = 1000000;
};

// Each row breaks one thing before the constructor runs and states the error code that must remain
// afterwards. A facade that reports an error is still kept by the task, whereas a pipe failure
// ends construction before there is one. Missing or unusable HARDWARE_PRESENT is no error: the
// task then runs without a facade.
TEST_F(PingTaskVX100Test, ConstructionStatusComesFromTheFirstFailingStep)
{
    struct Row_T
    {
        const char* m_Name;
        // Runs after the defaults are restored and before the task is made, so it is the row's
        // only departure from the good case.
        std::function<void()> m_Prepare;
        KoraEventCode_T m_Status;
        // Whether the task must hold a facade, which is independent of the status: "facade fails"
        // expects both an error and a facade, "hardware 0" expects neither.
        bool m_Facade;
    };
    const Row_T rows[] = {
        {"hardware", [] {}, SUCCESS, true},
        {"no pipe variable", [this] { m_Env.Unset("IPC_PING_TASK"); }, NO_ENVIRONMENT_VARIABLE_FOUND, false},
        {"no FIFO", [this] { m_Env.Set("IPC_PING_TASK", m_Tree.Path("none.fifo")); }, ENOENT, false},
        {"facade fails", [this] { m_FacadeAnswers.m_ErrorCode = UART_FAILURE; }, UART_FAILURE, true},
        {"hardware 0", [this] { m_Env.Set("HARDWARE_PRESENT", "0"); }, SUCCESS, false},
        {"hardware not a number", [this] { m_Env.Set("HARDWARE_PRESENT", "yes"); }, SUCCESS, false},
        {"hardware unset", [this] { m_Env.Unset("HARDWARE_PRESENT"); }, SUCCESS, false},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // Environment, answers and facade pointer go back to the good case first, because the rows
        // change them in place; without this "no pipe variable" would make the rows after it fail
        // as well.
        m_Env.Set("IPC_PING_TASK", m_OwnPipe);
        m_Env.Set("HARDWARE_PRESENT", "1");
        m_FacadeAnswers = vxtest::RecordingFacade::PingSide_T();
        m_Fpga = nullptr;
        row.m_Prepare();
        PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100));
        EXPECT_EQ(row.m_Status, task.GetErrorCode());
        EXPECT_EQ(row.m_Facade, task.Facade() != nullptr);
        // The start value does not depend on the outcome: bits 0x10 and 0x20 are set even where
        // construction failed.
        EXPECT_EQ(0x30u, task.GetEnableFlags());
        if (row.m_Facade && row.m_Status == SUCCESS)
        {
            // Both channel records work on the one facade the task holds, not on facades of their
            // own.
            EXPECT_EQ(task.Facade(), task.MetaData(0)->GetTiderunInterface());
            EXPECT_EQ(task.Facade(), task.MetaData(1)->GetTiderunInterface());
            EXPECT_EQ("127.0.0.1", task.GetDestinationAddress());
            EXPECT_EQ(m_Display->LocalPort(), task.GetDestinationPort());
        }
    }
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::SetUpFPGAInterface", "Creating interface"));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::SetUpFPGAInterface", "Created Interface"));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::SetUpFPGAInterface", "Fetched Error Code"));
    // The tasks so far were all VX100, so the message must not have come yet. The count has to be
    // taken before the Skelda task below is made.
    EXPECT_EQ(0, m_Factory.Count("Running Skelda so auto Network selection"));

    m_Env.SetProduct("PRODUCT_ID_Skelda");
    PingTaskVX100 skelda(&m_Factory, FacadeOf(PRODUCT_TYPE_SKELDA));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::PingTask", "Running Skelda so auto Network selection"));
}

// The expected flags follow from single bits on top of the initial 0x30. "EnablePinging" adds
// 0x08, giving 0x38, and "DisablePinging" takes it away again. Either "AmbientTooHot" or
// "BatteryBad" removes 0x10, giving 0x20, and only the matching OK word brings it back. The last
// row holds words that are accepted without touching the flags.
TEST_F(PingTaskVX100Test, CommandsSetTheirEnableBitsAndTheRestAreRefused)
{
    struct Row_T
    {
        std::vector<std::string> m_Commands;
        uint32_t m_Flags;
    };
    const Row_T rows[] = {
        {{}, 0x30},
        {{"EnablePinging"}, 0x38},
        {{"EnablePinging", "EnablePinging"}, 0x38},
        {{"EnablePinging", "DisablePinging"}, 0x30},
        {{"AmbientTooHot"}, 0x20},
        {{"BatteryBad"}, 0x20},
        // The heat and the battery each hold the bit: a word of one never
        // clears a stop of the other.
        {{"AmbientTooHot", "BatteryOK"}, 0x20},
        {{"BatteryBad", "AmbientOK"}, 0x20},
        {{"AmbientTooHot", "AmbientOK"}, 0x30},
        {{"BatteryBad", "BatteryOK"}, 0x30},
        {{"Discharge", "DeleteAllRecordings", "Are You Alive?"}, 0x30},
    };
    for (const Row_T& row : rows)
    {
        // back() on an empty vector is undefined, so the row without commands needs a name of its
        // own.
        SCOPED_TRACE(row.m_Commands.empty() ? "none" : row.m_Commands.back());
        PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100));
        ASSERT_EQ(SUCCESS, task.GetErrorCode());
        for (const std::string& command : row.m_Commands)
        {
            // The commands queue in the pipe first; the single WaitForCommands(0) afterwards has
            // to work through the whole queue in order, as the rows with several words show.
            Send(command);
        }
        EXPECT_EQ(SUCCESS, task.WaitForCommands(0));
        EXPECT_EQ(row.m_Flags, task.GetEnableFlags());
    }
    EXPECT_TRUE(m_Factory.Events().empty() || m_Factory.Count("Command decode Unknown") == 0);
    // Only the last row asks "Are You Alive?", so exactly one acknowledgement may have gathered
    // over all rows. It is sent with its terminating NUL.
    EXPECT_EQ(std::string("PingTask:ACK_PingTask") + NUL, m_ErrorHandler->ReadAvailable());

    // Words of the table these tasks do not act on are refused and reported.
    PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100));
    // A refused word is no failure of the wait: WaitForCommands still returns SUCCESS, and the
    // refusal shows only as an event, one for each of the two words.
    Send("UpdatePingParameters 3");
    Send("StartPeriodicMessages");
    EXPECT_EQ(SUCCESS, task.WaitForCommands(0));
    EXPECT_EQ(2, m_Factory.Count("Command decode Unknown"));
    EXPECT_TRUE(m_Factory.Reported(3, PIPE_COMMAND_UNKNOWN, "PingTask::PollOnCommandPipe", "Command decode Unknown"));
}

// The pass works through the pipe in order up to "Shutdown" and leaves what follows alone, yet
// still publishes the rate file and the recording status before it returns.
TEST_F(PingTaskVX100Test, AShutdownEndsThePassAndTheFirstPassPublishesRateAndRecordingStatus)
{
    // An older, longer file keeps its tail behind the new text's NUL.
    m_Tree.WriteFile("nonpersisted/PingRate.txt", "12345\n");
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // The order matters: the question ahead of "Shutdown" must be answered, while the
    // "EnablePinging" behind it must have no effect. Had it been carried out, the flags would read
    // 0x38 instead of 0x30.
    Send("Are You Alive?");
    Send("Shutdown");
    Send("EnablePinging");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, m_Task->RunPass());
    EXPECT_EQ(0x30u, m_Task->GetEnableFlags());
    EXPECT_EQ(std::string("PingTask:ACK_PingTask") + NUL, m_ErrorHandler->ReadAvailable());
    // The file is overwritten in place and not truncated. The new text is three bytes, '0',
    // newline and NUL, and covers "123" of the old "12345" and its newline; "45" and the newline
    // remain. A reader must therefore stop at the NUL.
    EXPECT_EQ("0\n" + NUL + "45\n", m_Tree.ReadFile("nonpersisted/PingRate.txt"));

    const std::vector<Bytes_T> sent = Received();
    ASSERT_EQ(1u, sent.size());
    const Bytes_T& status = sent[0];
    // The 16-byte header is followed by one byte at 16, a 32-bit figure at 17 to 20 and the text
    // from 21 on, which leaves 64 bytes for it.
    ASSERT_EQ(85u, status.size());
    EXPECT_EQ(RECORDING_STATUS_ID, vxtest::GetU32(status, 0));
    // No store: no figures.
    EXPECT_EQ(0, status[16]);
    EXPECT_EQ(0u, vxtest::GetU32(status, 17));
    // The recorder has said nothing yet.
    EXPECT_EQ("", std::string(status.c_str() + 21));
}

// StartUp writes the version files first and speaks to the transmit task last, which is why the
// row without that pipe returns an error but still has both files. A failed version read is not
// fatal, but it leaves out the software version file too, although a task without hardware does
// write that one.
TEST_F(PingTaskVX100Test, StartUpWritesTheVersionFilesAndAsksForThePeriodicMessages)
{
    struct Row_T
    {
        const char* m_Name;
        std::function<void()> m_Prepare;
        KoraEventCode_T m_Result;
        const char* m_FpgaVersion;      // null: no file
        const char* m_SoftwareVersion;  // null: no file
    };
    // The minor number is padded to two digits, so {1, 5} becomes "1.05"; "1.5" would be read as a
    // later version than "1.31".
    const Row_T rows[] = {
        {"with hardware", [] {}, SUCCESS, "2.07", "13.31"},
        {"version 1.5", [this] { m_FacadeAnswers.m_Version = {1, 5}; }, SUCCESS, "1.05", "13.31"},
        {"version read fails", [this] { m_FacadeAnswers.m_VersionResult = UART_POLL_TIMED_OUT; }, SUCCESS, nullptr,
         nullptr},
        {"without hardware", [this] { m_Env.Unset("HARDWARE_PRESENT"); }, SUCCESS, nullptr, "13.31"},
        {"no transmit task pipe", [this] { m_Env.Unset("IPC_ETH_TX_TASK"); }, NO_ENVIRONMENT_VARIABLE_FOUND, "2.07",
         "13.31"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // The previous row's settings and files must go first. A version file left over from an
        // earlier row would make a row that expects none fail, and could hide that a row failed to
        // write its own.
        m_Env.Set("HARDWARE_PRESENT", "1");
        m_Env.Set("IPC_ETH_TX_TASK", m_EthTx->Path());
        m_FacadeAnswers = vxtest::RecordingFacade::PingSide_T();
        ::unlink(m_Tree.Path("nonpersisted/fpga-version.txt").c_str());
        ::unlink(m_Tree.Path("nonpersisted/VodedarUva-version.txt").c_str());
        row.m_Prepare();
        PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100));
        ASSERT_EQ(SUCCESS, task.GetErrorCode());
        EXPECT_EQ(row.m_Result, task.StartUp());
        // StartUp adds bit 0x04 to the initial 0x30, also in the row where it returns an error.
        EXPECT_EQ(0x34u, task.GetEnableFlags());
        EXPECT_EQ(row.m_FpgaVersion != nullptr, m_Tree.Exists("nonpersisted/fpga-version.txt"));
        if (row.m_FpgaVersion != nullptr)
        {
            EXPECT_EQ(row.m_FpgaVersion + NUL, m_Tree.ReadFile("nonpersisted/fpga-version.txt"));
        }
        EXPECT_EQ(row.m_SoftwareVersion != nullptr, m_Tree.Exists("nonpersisted/VodedarUva-version.txt"));
        if (row.m_SoftwareVersion != nullptr)
        {
            EXPECT_EQ(row.m_SoftwareVersion + NUL, m_Tree.ReadFile("nonpersisted/VodedarUva-version.txt"));
        }
        // Where the start-up fails for want of the pipe variable, the transmit task's pipe must
        // stay empty.
        const std::string expected = row.m_Result == SUCCESS ? std::string("StartPeriodicMessages") + NUL : "";
        EXPECT_EQ(expected, m_EthTx->ReadAvailable());
    }
    // The read failure appears only here, as an event at level 6 carrying the facade's code, since
    // StartUp itself returned SUCCESS.
    EXPECT_TRUE(m_Factory.Reported(6, UART_POLL_TIMED_OUT, "PingTask::RunTask()", " Failed to get FPGA Version "));
    // No sense file: 0 kOhm, stored in the environment cache.
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask::RunTask", "Sense Resistor value detected 0 kOhms"));

    // No transducer selected: TransducersFitted says none (byte 16 0, status
    // byte 56 1).
    const std::string fitted = m_Tree.ReadFile("nonpersisted/TransducersFitted.bin");
    ASSERT_EQ(57u, fitted.size());
    EXPECT_EQ(0, fitted[16]);
    EXPECT_EQ(1, fitted[56]);
}

// The constructor leaves 8.4 to 12.499 in place, and only StartUp puts in this product's narrower
// 3.7 to 5.749. Both pairs are therefore checked on the same task, before and after the call.
TEST_F(PingTaskVX100Test, TheVX200SensesWithItsOwnLimits)
{
    m_Env.SetProduct("PRODUCT_ID_VX200");
    PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX200));
    ASSERT_EQ(SUCCESS, task.GetErrorCode());
    EXPECT_DOUBLE_EQ(12.499, task.GetSenseUpperLimit());
    EXPECT_DOUBLE_EQ(8.4, task.GetSenseLowerLimit());
    ASSERT_EQ(SUCCESS, task.StartUp());
    EXPECT_DOUBLE_EQ(5.749, task.GetSenseUpperLimit());
    EXPECT_DOUBLE_EQ(3.7, task.GetSenseLowerLimit());
}

// The Jn displays sense their transducer through the front end's ADC
// readings. Before the first of them, and for one without a reference
// (0 / 0), the sense value is not a number: no transducer, where it once
// passed the limits as a connected one.
TEST_F(PingTaskVX100Test, AJnSenseValueThatIsNoNumberIsNoTransducer)
{
    m_Env.SetProduct("PRODUCT_ID_Jn68");
    // sense / reference x 10 = 10 kOhm, within 8.4 to 12.499
    m_FacadeAnswers.m_AdcReadings = {1000, 500, 1000};
    PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_QUARRO), Clock());
    ASSERT_EQ(SUCCESS, task.GetErrorCode());
    // A NaN compares false with either limit, so a check that merely looks for values outside the
    // range would accept it. The task has to treat it as unplugged explicitly.
    EXPECT_TRUE(std::isnan(task.GetFpgaAdcSense()));
    EXPECT_FALSE(task.GetTransducerConnected());
    EXPECT_TRUE(m_Factory.Reported(6, DEPTH_TRANSDUCER_UNPLUGGED, "PingTask::GetTransducerConnected",
                                   "No Sense Resistor value detected nan kOhms"));
    // The start-up puts the last read two seconds back: the next update reads.
    ASSERT_EQ(SUCCESS, task.StartUp());
    // The test's clock has not moved since construction, so this read is due only because StartUp
    // shifted the time of the last one.
    ASSERT_EQ(SUCCESS, task.UpdateFpgaAdcReadings());
    EXPECT_DOUBLE_EQ(10.0, task.GetFpgaAdcSense());
    EXPECT_TRUE(task.GetTransducerConnected());
}

// Of the 32 configuration slots a fetch fills only 0 and 1, and the others stay null. Code that
// walks the slots must therefore check the pointer.
TEST_F(PingTaskVX100Test, APassReadsOnlyTheFirstTwoPingConfigurations)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    EXPECT_EQ(SUCCESS, m_Task->FetchParameters());
    EXPECT_NE(nullptr, m_Task->PingParameters(0));
    EXPECT_NE(nullptr, m_Task->PingParameters(1));
    for (unsigned index = 2; index < 32; ++index)
    {
        EXPECT_EQ(nullptr, m_Task->PingParameters(index)) << index;
    }

    // A record another process holds costs the pass nothing; a damaged one
    // ends it with its error.
    {
        // The inner scope matters: the lock is released at its closing brace, before the same file
        // is replaced by a damaged one. Otherwise the two cases would mix.
        vxtest::LockHolder holder(m_Tree.Path("nonpersisted/Heartbeat.bin"), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(SUCCESS, m_Task->FetchParameters());
    }
    m_Tree.WriteFile("nonpersisted/Heartbeat.bin", "short");
    // Five bytes are less than a header, so the record cannot be read. The result must differ both
    // from SUCCESS, which a held lock gives, and from FILE_ACCESS_DENIED, and the same code must
    // appear in the event.
    const KoraEventCode_T damaged = m_Task->FetchParameters();
    EXPECT_NE(SUCCESS, damaged);
    EXPECT_NE(FILE_ACCESS_DENIED, damaged);
    EXPECT_TRUE(m_Factory.Reported(3, damaged, "PingTask::FetchParameters", "Failed to read Heartbeat Database"));
}

// Channel 0 serves element 0 and channel 1 serves element 1; each takes the lowest-numbered
// enabled configuration that names its element. In "swapped" configuration 0 names element 1, so
// channel 0 pings configuration 1. In "both element A" configuration 1 is passed over, since 0
// already serves that element, and channel 1 stays inactive.
TEST_F(PingTaskVX100Test, EachElementPingsTheFirstEnabledConfigurationOfIt)
{
    struct Row_T
    {
        const char* m_Name;
        // Indexed by ping configuration, as is m_Enabled, whereas m_Index below is indexed by
        // channel.
        uint8_t m_Element[2];
        uint8_t m_Enabled[2];
        bool m_Assigned;
        int m_Index[2];  // ping configuration of channel 0 and 1; -1 inactive
    };
    const Row_T rows[] = {
        {"one per element", {0, 1}, {1, 1}, true, {0, 1}},
        {"swapped", {1, 0}, {1, 1}, true, {1, 0}},
        {"both element A", {0, 0}, {1, 1}, true, {0, -1}},
        {"first disabled", {0, 0}, {0, 1}, true, {1, -1}},
        {"none enabled", {0, 1}, {0, 0}, false, {-1, -1}},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        for (uint8_t index = 0; index < 2; ++index)
        {
            // Written before the task exists, so that its first FetchParameters already finds this
            // row's files.
            WritePingParameters(index, row.m_Element[index], row.m_Enabled[index]);
        }
        PingTaskVX100 task(&m_Factory, FacadeOf(PRODUCT_TYPE_VX100));
        ASSERT_EQ(SUCCESS, task.FetchParameters());
        // True as soon as one channel has a configuration; only the row with nothing enabled gives
        // false.
        EXPECT_EQ(row.m_Assigned, task.AssignActiveChannels());
        for (int channel = 0; channel < 2; ++channel)
        {
            CDatabasePingMetaData* record = task.MetaData(channel);
            EXPECT_EQ(row.m_Index[channel] >= 0, record->GetActive()) << channel;
            if (row.m_Index[channel] >= 0)
            {
                EXPECT_EQ(channel, record->GetChannel());
                EXPECT_EQ(row.m_Index[channel], record->GetPingParams().PCI);
                EXPECT_NE(nullptr, record->GetPingStatistics());
            }
            else
            {
                // An inactive record carries 255, which is no valid channel number, so an old
                // assignment cannot be mistaken for a current one.
                EXPECT_EQ(255, record->GetChannel());
            }
        }
    }
}

// A task that has read its records, with both default configurations
// active, enabled by a display and ready to ping.
class PingTaskVX100CycleTest : public PingTaskVX100Test
{
protected:
    // Leaves the task right after FetchParameters and AssignActiveChannels, so a test can call
    // PingState or TransmitDataAndResults at once. Files and facade answers are prepared before
    // MakeTask; once the facade exists, tests change its answers through m_Fpga->Pinging().
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskVX100Test::SetUp());
        if (IsSkipped())
        {
            return;
        }
        // A results file with bytes 116 and 117 set, which the task never writes.
        std::string results(130, '\0');
        const uint32_t header[4] = {PING_RESULTS_ID, 130, 116, static_cast<uint32_t>(std::stoul(pingtasktest::UNIT_SERIAL))};
        for (size_t field = 0; field < 4; ++field)
        {
            for (size_t i = 0; i < 4; ++i)
            {
                // The four header words are stored low byte first: 130 becomes 0x82 followed by
                // three zero bytes.
                results[4 * field + i] = static_cast<char>(header[field] >> (8 * i));
            }
        }
        // Two marker values that the ping test looks for again, to show that the task updates the
        // existing record and does not build a new one from zeros.
        results[116] = static_cast<char>(0xAB);
        results[117] = static_cast<char>(0xCD);
        m_Tree.WriteFile("nonpersisted/PingResults0.bin", results);
        m_FacadeAnswers.m_Samples = std::vector<float>(1024, 3.0f);
        ASSERT_NO_FATAL_FAILURE(MakeTask());
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        ASSERT_TRUE(m_Task->AssignActiveChannels());
    }
};

TEST_F(PingTaskVX100CycleTest, APingFiresReadsBothChannelsAndSendsResultsDataAndTheBottom)
{
    // Drops the calls made during construction and fetching, so that the list starts with the
    // programming for this ping.
    m_Fpga->Clear();
    ASSERT_EQ(SUCCESS, m_Task->PingState());

    const std::vector<std::string>& calls = m_Fpga->Calls();
    const CDatabasePingMetaData* channel0 = m_Task->MetaData(0);
    const CDatabasePingMetaData* channel1 = m_Task->MetaData(1);
    // Both channels are flushed before the shot, so that no old samples are read as its echo, and
    // read only after the wait. The sizes are in bytes, four for each float sample.
    const std::vector<std::string> pingCalls = {
        "Flush(0)",
        "Flush(1)",
        "PingNow",
        "WaitForData",
        "GetPing(0," + std::to_string(4 * channel0->GetNumberOfSamples()) + ")",
        "GetPing(1," + std::to_string(4 * channel1->GetNumberOfSamples()) + ")",
    };
    // Guards the iterator arithmetic below, which would step before begin() on a shorter list, and
    // demands at least one programming call ahead of the ping. Only the tail is compared, so the
    // number of programming calls remains free.
    ASSERT_GE(calls.size(), pingCalls.size() + 1);
    EXPECT_EQ("setUpForPing", calls[0]);
    EXPECT_EQ(pingCalls, std::vector<std::string>(calls.end() - pingCalls.size(), calls.end()));
    // 1 marks samples that were read. The failure test below shows the other values: 0 when the
    // shot itself failed and 2 when reading the samples did.
    EXPECT_EQ(1, channel0->GetRawPingDataState());
    EXPECT_EQ(1, channel1->GetRawPingDataState());
    EXPECT_GT(channel0->GetNumberOfSamples(), 0u);

    // Channel 0's results and data, channel 1's, then the master bottom.
    const std::vector<Bytes_T> sent = Received();
    std::vector<uint32_t> ids;
    std::vector<uint8_t> sequences;
    for (const Bytes_T& datagram : sent)
    {
        ids.push_back(Id(datagram));
        if (Id(datagram) == PING_RESULTS_ID)
        {
            sequences.push_back(static_cast<uint8_t>(datagram[16]));
            EXPECT_EQ(130u, datagram.size());
        }
        if (Id(datagram) == PING_DATA_ID)
        {
            // Data follows its own channel's results, so the last sequence number collected is the
            // one these datagrams must repeat in byte 33. That is how a receiver pairs the two.
            EXPECT_EQ(static_cast<uint8_t>(sequences.back()), static_cast<uint8_t>(datagram[33]));
            EXPECT_EQ(4, datagram[32]);
        }
    }
    ASSERT_EQ(2u, sequences.size());
    // The number is one byte and wraps: after 255 comes 0, hence the cast around the sum.
    EXPECT_EQ(static_cast<uint8_t>(sequences[0] + 1), sequences[1]);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(PING_RESULTS_ID, ids.front());
    EXPECT_EQ(MASTER_BOTTOM_ID, ids.back());

    // The results of configuration 0 as the file and the datagram hold them.
    const Bytes_T& results = sent[0];
    EXPECT_EQ(0, results[21]);                 // PCI
    EXPECT_EQ(0, results[95]);                 // element
    EXPECT_EQ(0, results[96]);
    EXPECT_EQ(0, results[97]);
    EXPECT_EQ(100, static_cast<uint8_t>(results[99]));
    // The range told is the depth the ping's samples span where that is
    // short of the range asked (the first ping's sampling is for the
    // record's 1024 samples, of which 993 are sent).
    size_t samplesSent = 0;
    // Starts behind the results in sent[0] and stops at the first datagram that is not data, which
    // is channel 1's results, so only channel 0's samples are counted. One payload byte is one
    // sample here.
    for (size_t i = 1; i < sent.size() && Id(sent[i]) == PING_DATA_ID; ++i)
    {
        samplesSent += sent[i].size() - pingtasktest::PING_DATA_HEADER;
    }
    const double spanned_cm = samplesSent * channel0->GetDistancePerSample() * 100.0;
    // Makes sure this ping really is the short case; if the samples covered the requested range,
    // the next check would compare against the wrong figure.
    ASSERT_LT(spanned_cm, channel0->GetRequestedDepth());
    EXPECT_NEAR(spanned_cm, vxtest::GetI32(results, 108), 1.0);
    // Frequencies travel as hundredths in 16 bits with the fraction dropped: 200000 would not fit,
    // but goes out as 2000.
    EXPECT_EQ(static_cast<uint16_t>(channel0->GetStartFreq() * 0.01), vxtest::GetU16(results, 126));
    EXPECT_EQ(static_cast<uint16_t>(channel0->GetEndFreq() * 0.01), vxtest::GetU16(results, 128));
    EXPECT_EQ(std::string(6, '\0'), results.substr(120, 6));
    // The markers from SetUp come through both in the datagram and, by the comparison below, in
    // the file. That comparison begins behind the 16 header bytes.
    EXPECT_EQ("\xAB\xCD", results.substr(116, 2));
    const std::string file = m_Tree.ReadFile("nonpersisted/PingResults0.bin");
    EXPECT_EQ(file.substr(16), results.substr(16));

    // The front end's ADC readings follow a ping once their period has
    // passed since the last (here: since the task was made), and not again
    // within the next period.
    const int64_t PERIOD_US = static_cast<int64_t>(PingTaskVX100::FPGA_ADC_PERIOD_S * 1e6);
    // The reading is due only when strictly more than a period has passed. The first step, period
    // + 1, triggers it and restarts the count; the second, exactly one period later, must not.
    for (const int64_t step_us : {PERIOD_US + 1, PERIOD_US})
    {
        SCOPED_TRACE(step_us);
        m_Now_us += step_us;
        m_Fpga->Clear();
        ASSERT_EQ(SUCCESS, m_Task->PingState());
        ASSERT_FALSE(m_Fpga->Calls().empty());
        EXPECT_EQ(step_us > PERIOD_US, m_Fpga->Calls().back() == "GetADCReadings") << m_Fpga->Calls().back();
        // Empties the display's socket, so that the datagrams of these pings do not pile up in it.
        Received();
    }
}

// The task remembers that pinging has failed and reports only the change of state: one event on
// the first failure and one on the first good ping after it. The cycle itself returns SUCCESS
// throughout, so one bad shot does not end the pass.
TEST_F(PingTaskVX100CycleTest, ABoostFailureIsReportedOnceUntilAPingWorksAgain)
{
    m_Fpga->Pinging().m_PingResult = FPGA_BOOST_TIMEOUT;
    for (int ping = 0; ping < 2; ++ping)
    {
        m_Fpga->Clear();
        EXPECT_EQ(SUCCESS, m_Task->PingState());
        for (const std::string& call : m_Fpga->Calls())
        {
            // find() returns 0 only for a call that begins with "GetPing"; no samples may be
            // fetched after a failed shot.
            EXPECT_NE(0u, call.find("GetPing")) << call;
        }
    }
    EXPECT_EQ(1, m_Factory.Count("Boosting Failure"));
    EXPECT_TRUE(m_Factory.Reported(6, FPGA_BOOST_TIMEOUT, "PingTask::RecieveData", "Boosting Failure"));
    EXPECT_EQ(0, m_Task->MetaData(0)->GetRawPingDataState());

    // A channel whose samples fail counts as a failed ping too.
    m_Fpga->Pinging().m_PingResult = SUCCESS;
    m_Fpga->Pinging().m_GetPingResult = UART_POLL_TIMED_OUT;
    EXPECT_EQ(SUCCESS, m_Task->PingState());
    EXPECT_EQ(2, m_Task->MetaData(0)->GetRawPingDataState());
    // The count stays at one because the task is still in the failed state; a new cause does not
    // produce a new report.
    EXPECT_EQ(1, m_Factory.Count("Boosting Failure"));

    m_Fpga->Pinging().m_GetPingResult = SUCCESS;
    // Two good pings, so that a message repeated on the second would show in the count.
    for (int ping = 0; ping < 2; ++ping)
    {
        EXPECT_EQ(SUCCESS, m_Task->PingState());
    }
    EXPECT_EQ(1, m_Factory.Count("Boosting ok again"));
    EXPECT_TRUE(m_Factory.Reported(6, FPGA_PINGING_AGAIN, "PingTask::RecieveData", "Boosting ok again"));
}

// Unlike a failed shot, a programming error is passed up by PingState at once, and nothing is sent
// to the display, not even the master bottom.
TEST_F(PingTaskVX100CycleTest, AFailedProgrammingEndsTheCycle)
{
    m_Fpga->SetFinalResult(UART_FAILURE);
    EXPECT_EQ(UART_FAILURE, m_Task->PingState());
    EXPECT_TRUE(
        m_Factory.Reported(3, UART_FAILURE, "PingTask::ProgramFPGA", "Failed to Program FPGA For Ping Settings"));
    EXPECT_TRUE(Received().empty());
}

TEST_F(PingTaskVX100CycleTest, AChannelZeroSendFailureDoesNotStopChannelOne)
{
    // One piece of data per channel: sends 0 and 1 are channel 0's results
    // and data, 2 and 3 channel 1's, 4 the master bottom.
    for (int channel = 0; channel < 2; ++channel)
    {
        // 100 samples fit into one datagram, which keeps the numbering of the sends fixed. With
        // more pieces the indices in the table would point at other datagrams.
        m_Task->MetaData(channel)->SetNumberOfSamplesToDisplay(100);
    }
    struct Row_T
    {
        // Positions of the sends to fail, counted from 0 in each row and by attempts actually
        // made, so a skipped datagram shifts the numbers of those after it.
        std::set<int> m_Failing;
        KoraEventCode_T m_Result;
        std::vector<uint32_t> m_Sent;
    };
    // In row {0} channel 0's results fail and its data is not tried, so the datagrams that arrive
    // are channel 1's pair and the bottom. In {2} and {3} the failure is channel 1's: the error is
    // returned and the master bottom is left out. A failure of the bottom itself, row {4}, still
    // counts as success.
    const Row_T rows[] = {
        {{}, SUCCESS, {PING_RESULTS_ID, PING_DATA_ID, PING_RESULTS_ID, PING_DATA_ID, MASTER_BOTTOM_ID}},
        {{0}, SUCCESS, {PING_RESULTS_ID, PING_DATA_ID, MASTER_BOTTOM_ID}},
        {{1}, SUCCESS, {PING_RESULTS_ID, PING_RESULTS_ID, PING_DATA_ID, MASTER_BOTTOM_ID}},
        {{2}, ENETUNREACH, {PING_RESULTS_ID, PING_DATA_ID}},
        {{3}, ENETUNREACH, {PING_RESULTS_ID, PING_DATA_ID, PING_RESULTS_ID}},
        {{4}, SUCCESS, {PING_RESULTS_ID, PING_DATA_ID, PING_RESULTS_ID, PING_DATA_ID}},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Failing.empty() ? -1 : *row.m_Failing.begin());
        // Reported looks through the events kept so far, so an earlier row's failure would
        // otherwise count for this one.
        m_Factory.ClearEvents();
        m_Factory.FailSends(row.m_Failing);
        EXPECT_EQ(row.m_Result, m_Task->TransmitDataAndResults());
        std::vector<uint32_t> ids;
        for (const Bytes_T& datagram : Received())
        {
            ids.push_back(Id(datagram));
        }
        EXPECT_EQ(row.m_Sent, ids);
        // Every failed send of results or data is reported, also where the
        // cycle goes on.
        const bool results = row.m_Failing.count(0) != 0 || row.m_Failing.count(2) != 0;
        const bool data = row.m_Failing.count(1) != 0 || row.m_Failing.count(3) != 0;
        // Compares both ways: the event must be there when such a send failed and must be absent
        // when none did.
        EXPECT_EQ(results,
                  m_Factory.Reported(3, ENETUNREACH, "PingTask::TransmitPingResults", "Failed to send Ping Results"));
        EXPECT_EQ(data, m_Factory.Reported(3, ENETUNREACH, "PingTask::TransmitPingData", "Failed to send Ping Data"));
    }
}

// Recording follows the settings in two steps: FetchParameters brings in the mode, and the next
// PingState acts on it. While the mode is on, good pings are appended to the temporary file; the
// first ping after it is switched off moves the recording into the store and removes that file.
TEST_F(PingTaskVX100CycleTest, PingsAreRecordedWhileTheDisplayAsksAndTheRecordingIsSavedAfter)
{
    m_Tree.MakeDir("store");
    // The task was already made by SetUp, so these variables have to be looked up when recording
    // and not at construction.
    m_Env.Set("RECORDED_DATA_STORE", m_Tree.Path("store"));
    m_Env.Set("RECORDED_DATA_TEMP_FILE", m_Tree.Path("recording.tmp"));
    // The recorder mode the display asks for is system settings byte 80.
    vxtest::Datagram_T settings = vxtest::SystemSettingsMessage(std::stoul(pingtasktest::UNIT_SERIAL));
    settings[80] = 1;
    m_Tree.WriteFile("persisted/system/SystemSettings.bin", std::string(settings.begin(), settings.end()));
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    size_t size = 0;
    for (int ping = 0; ping < 3; ++ping)
    {
        ASSERT_EQ(SUCCESS, m_Task->PingState());
        const size_t grown = m_Tree.ReadFile("recording.tmp").size();
        // The size must grow with each of the three pings, so a recorder that wrote only at the
        // start would be noticed.
        EXPECT_GT(grown, size) << ping;
        size = grown;
    }
    EXPECT_EQ(RECORDER_MODE_RECORDING, m_Task->Recorder()->GetMode());
    EXPECT_EQ(0u, m_Task->Recorder()->GetStatusText().find("Recording "));

    // A failed ping is not recorded.
    m_Fpga->Pinging().m_PingResult = FPGA_BOOST_TIMEOUT;
    ASSERT_EQ(SUCCESS, m_Task->PingState());
    // The file must keep its exact size: a failed shot appends nothing, yet the recording stays
    // open for later pings.
    EXPECT_EQ(size, m_Tree.ReadFile("recording.tmp").size());
    m_Fpga->Pinging().m_PingResult = SUCCESS;

    settings[80] = 0;
    m_Tree.WriteFile("persisted/system/SystemSettings.bin", std::string(settings.begin(), settings.end()));
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    // The fetch alone is not enough; it takes this ping for the recorder to notice the new mode
    // and save.
    ASSERT_EQ(SUCCESS, m_Task->PingState());
    EXPECT_FALSE(m_Tree.Exists("recording.tmp"));
    const std::vector<std::string> index = vxtest::Lines(m_Tree.ReadFile("store/index.txt"));
    ASSERT_EQ(1u, index.size());
    EXPECT_NE(std::string::npos, index[0].find("VX100_FifoData_"));

    // "DeleteAllRecordings" clears the store of this product's recordings.
    m_Tree.WriteFile("store/VX200_FifoData_1_0.rec", "another product's");
    Send("DeleteAllRecordings");
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
    EXPECT_EQ("", m_Tree.ReadFile("store/index.txt"));
    EXPECT_TRUE(m_Tree.Exists("store/VX200_FifoData_1_0.rec"));
    EXPECT_EQ(0, m_Factory.Count("Command decode Unknown"));
}

// Every ping hears an echo at one sample, on a fixed range, with a depth
// offset of 120 cm in the settings.
class PingTaskVX100BottomTest : public PingTaskVX100Test
{
protected:
    static constexpr size_t ECHO_SAMPLE = 300;
    static constexpr int32_t DEPTH_OFFSET_CM = 120;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskVX100Test::SetUp());
        if (IsSkipped())
        {
            return;
        }
        // Manual range: the echo stays at one depth whatever the pings find.
        WritePingParameters(0, 0, 1);
        WritePingParameters(1, 1, 1);
        vxtest::Datagram_T settings = vxtest::SystemSettingsMessage(std::stoul(pingtasktest::UNIT_SERIAL));
        m_Tree.WriteFile("persisted/system/SystemSettings.bin", std::string(settings.begin(), settings.end()));
        std::vector<float> samples(1024, 10.0f);
        // Samples 300 to 319 stand at 230 over a floor of 10; the depth expected is that of the
        // first of them.
        for (size_t i = ECHO_SAMPLE; i < ECHO_SAMPLE + 20; ++i)
        {
            samples[i] = 230.0f;
        }
        m_FacadeAnswers.m_Samples = samples;
    }

    // Pings until the master bottom record reports a bottom (true) or
    // Pings have been made.
    bool PingUntilBottom(int Pings)
    {
        for (int ping = 0; ping < Pings; ++ping)
        {
            EXPECT_EQ(SUCCESS, m_Task->FetchParameters());
            m_Task->AssignActiveChannels();
            EXPECT_EQ(SUCCESS, m_Task->PingState());
            // Byte 16 of the record is its state: 2 with a bottom, 0 without one.
            if (m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin")[16] == 2)
            {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PingTaskVX100BottomTest, TheShallowBottomWithTheOffsetIsReportedAndTheSelectedOneTracked)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    ASSERT_TRUE(PingUntilBottom(40));
    const double sample_cm = m_Task->MetaData(0)->GetDistancePerSample() * 100.0;
    const double echo_cm = ECHO_SAMPLE * sample_cm;
    // Two samples plus one percent of the depth. With samples of 1 cm the echo lies at 300 cm, the
    // tolerance is 2 + 3 = 5 cm, and the record must say 420 cm, give or take 5.
    const double tolerance_cm = 2 * sample_cm + echo_cm * 0.01;
    const std::string record = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
    EXPECT_NEAR(echo_cm + DEPTH_OFFSET_CM, vxtest::GetI32(record, 17), tolerance_cm);
    // The sign byte for a positive offset; the last test in this file shows all three values.
    EXPECT_EQ(2, record[21]);
    // The task follows the bottom without the offset.
    EXPECT_NEAR(echo_cm, m_Task->GetTrackedDepth(), tolerance_cm);

    // Without a display the bottom is cleared again.
    ASSERT_EQ(SUCCESS, m_Task->ClearMasterBottomRecord());
    // INT32_MIN stands for "no depth", since 0 could be taken for a real one.
    EXPECT_EQ(INT32_MIN, m_Task->GetTrackedDepth());
}

// The same echo that gives the VX100 a bottom must leave this product's record and tracked depth
// at INT32_MIN.
TEST_F(PingTaskVX100BottomTest, TheVX200NeverReportsABottom)
{
    // Replaces the product that SetUp chose, and has to come before the task is made.
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX200"));
    m_Task.reset(new PingTaskVX100(&m_Factory, FacadeOf(PRODUCT_TYPE_VX200), Clock()));
    ASSERT_EQ(SUCCESS, m_Task->GetErrorCode());
    EXPECT_FALSE(PingUntilBottom(20));
    const std::string record = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
    EXPECT_EQ(INT32_MIN, vxtest::GetI32(record, 17));
    EXPECT_EQ(INT32_MIN, m_Task->GetTrackedDepth());
}

// The cleared record still tells the display how the offset is to be understood: 2 for a positive
// one, 1 for a negative one and 0 for none, even though there is no depth to go with it.
TEST_F(PingTaskVX100CycleTest, WithoutAPingTheMasterBottomHoldsNoBottomAndTheOffsetSign)
{
    vxtest::Datagram_T settings = vxtest::SystemSettingsMessage(std::stoul(pingtasktest::UNIT_SERIAL));
    struct Row_T
    {
        int32_t m_Offset_cm;
        uint8_t m_Sign;
    };
    for (const Row_T& row : {Row_T{120, 2}, Row_T{-30, 1}, Row_T{0, 0}})
    {
        SCOPED_TRACE(row.m_Offset_cm);
        for (size_t i = 0; i < 4; ++i)
        {
            // Stored low byte first. The cast to unsigned makes the shift well defined for
            // negative offsets: -30 is 0xFFFFFFE2 and is written as E2 FF FF FF, while 120 is
            // written as 78 00 00 00.
            settings[60 + i] = static_cast<uint8_t>(static_cast<uint32_t>(row.m_Offset_cm) >> (8 * i));
        }
        m_Tree.WriteFile("persisted/system/SystemSettings.bin", std::string(settings.begin(), settings.end()));
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        EXPECT_EQ(SUCCESS, m_Task->ClearMasterBottomRecord());
        const std::string record = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
        // The 16-byte header, the state at 16, the depth at 17 to 20 and the sign at 21 add up to
        // 22.
        ASSERT_EQ(22u, record.size());
        EXPECT_EQ(0, record[16]);
        EXPECT_EQ(INT32_MIN, vxtest::GetI32(record, 17));
        EXPECT_EQ(row.m_Sign, static_cast<uint8_t>(record[21]));
        EXPECT_EQ(INT32_MIN, m_Task->GetTrackedDepth());
    }
    // A reader holding the record costs this write only.
    vxtest::LockHolder reader(m_Tree.Path("nonpersisted/MasterBottomRecord.bin"), vxtest::LockHolder::READ_LOCK);
    // The lock must really be held, or the write would simply succeed and the check would show
    // nothing. With it held, the missed write is neither returned as an error nor reported.
    ASSERT_TRUE(reader.Held());
    EXPECT_EQ(SUCCESS, m_Task->ClearMasterBottomRecord());
    EXPECT_EQ(0, m_Factory.Count("Failed to write MasterBottomRecord"));
}

}
