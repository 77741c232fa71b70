// The VX370 and VX470 ping task object in the test's process: what its
// construction makes of the hardware variable and the product, the FPGA
// set-up through a recording facade and through the real link on the
// simulated Tsl FPGA, the speed and temperature reads, the choice of the
// next ping index under its budgets, the enable-flag masks, the production
// override, the ten-second report on the test's clock, the commands and
// the master bottom record.

#include "PingTaskVX370_470.h"

#include "DatabaseEnvironmentCache.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "PingTaskTslFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace
{

using pingtasktest::PRIMARY_EXTENSION;

using vxtest::NUL;

// Reaches the loop's position for the tests.
class TestableVX370 : public PingTaskVX370_470
{
public:
    using PingTaskVX370_470::PingTaskVX370_470;
    void SetCurrentPingIndex(uint8_t Index) { m_CurrentPingIndex = Index; }
    void SetPingInFlight() { m_FpgaPingInFlight = 1; }
};

class PingTaskVX370Test : public pingtasktest::PingTaskTslFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskTslFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    }

    // A task on a recording facade (Kind 0: the real facade).
    void MakeTask(VXSounderType_T Kind = PRODUCT_TYPE_VX370)
    {
        m_Task.reset(new TestableVX370(&m_Factory, Seams(Kind)));
        ASSERT_EQ(SUCCESS, m_Task->GetErrorCode());
    }

    // The cache file as the environment monitor task reads it.
    FPGASpeedReading_T CachedSpeed()
    {
        vxtest::RecordingFactory factory;
        CDatabaseEnvironmentCache cache(&factory);
        EXPECT_EQ(SUCCESS, cache.readDB());
        FPGASpeedReading_T reading = {0, 0, 0, 0};
        cache.GetSpeedReading(&reading);
        return reading;
    }

    size_t CallCount(const std::string& Call) const
    {
        return static_cast<size_t>(std::count(m_Fpga->Calls().begin(), m_Fpga->Calls().end(), Call));
    }

    std::unique_ptr<TestableVX370> m_Task;
};

TEST_F(PingTaskVX370Test, TheHardwareVariableAndTheProductDecideSetUpAndDestination)
{
    struct Row_T
    {
        const char* m_Model;
        const char* m_Hardware;  // null: unset
        bool m_SetUp;
        bool m_ToBridge;  // 127.0.0.1:3004, else the service information's
    };
    const Row_T rows[] = {
        {"PRODUCT_ID_VX370", nullptr, false, false}, {"PRODUCT_ID_VX370", "0", false, false},
        {"PRODUCT_ID_VX370", "x", false, false},     {"PRODUCT_ID_VX370", "1", true, true},
        {"PRODUCT_ID_VX470", "1", true, false},      {"PRODUCT_ID_VX470", nullptr, false, false},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Model) + " " + (row.m_Hardware != nullptr ? row.m_Hardware : "unset"));
        ASSERT_NO_FATAL_FAILURE(UseProduct(row.m_Model));
        if (row.m_Hardware != nullptr)
        {
            m_Env.Set("HARDWARE_PRESENT", row.m_Hardware);
        }
        else
        {
            m_Env.Unset("HARDWARE_PRESENT");
        }
        m_Fpga = nullptr;
        ASSERT_NO_FATAL_FAILURE(MakeTask());
        EXPECT_EQ(row.m_SetUp, m_Fpga != nullptr);
        EXPECT_EQ(row.m_SetUp, m_Task->HardwarePresent());
        EXPECT_EQ(row.m_SetUp ? 0x73Fu : 0x23u, m_Task->PingNeeds());
        EXPECT_EQ(0x700u | (row.m_SetUp ? 0x800u : 0u), m_Task->GetEnableFlags());
        EXPECT_EQ("127.0.0.1", m_Task->GetDestinationAddress());
        EXPECT_EQ(row.m_ToBridge ? 3004u : m_Display->LocalPort(), m_Task->GetDestinationPort());
        EXPECT_EQ("PingTask", m_Task->GetTaskName());
        EXPECT_EQ("PingTask", m_Factory.GetTaskName());
        EXPECT_STREQ("IPC_PING_TASK", m_Task->GetOwnPipeVariable());
        EXPECT_STREQ(PRIMARY_EXTENSION, m_Task->GetFileExtension());
        if (row.m_SetUp)
        {
            EXPECT_EQ(0, m_FacadeChannel);
        }
    }
    // Every ping index's threshold average starts alike.
    for (unsigned index = 0; index < PingTaskTsl::PING_INDEX_COUNT; ++index)
    {
        EXPECT_EQ(10.0, m_Task->GetThresholdAverage(index).divisor) << index;
        EXPECT_EQ(9.0, m_Task->GetThresholdAverage(index).weight) << index;
        EXPECT_EQ(-1, m_Task->GetPingCount(index)) << index;
    }
    EXPECT_EQ(2, m_Task->GetConverterMode());
}

TEST_F(PingTaskVX370Test, ConstructionStatusIsTheFirstFailure)
{
    struct Row_T
    {
        const char* m_Name;
        std::function<void()> m_Prepare;
        KoraEventCode_T m_Status;
    };
    const Row_T rows[] = {
        {"no pipe", [this] { m_Env.Set("IPC_PING_TASK", m_Tree.Path("none.fifo")); }, ENOENT},
        {"facade cannot open its link", [this] { m_FacadeAnswers.m_ErrorCode = EACCES; }, EACCES},
        {"no extension is no failure here", [this] { m_Env.Unset("PRIMARY_PING_TASK_FILE_EXTENSTION"); }, SUCCESS},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_FacadeAnswers = vxtest::RecordingFacade::PingSide_T();
        m_Env.Set("IPC_PING_TASK", m_OwnPipe);
        m_Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", PRIMARY_EXTENSION);
        m_Fpga = nullptr;
        row.m_Prepare();
        PingTaskVX370_470 task(&m_Factory, Seams(PRODUCT_TYPE_VX370));
        EXPECT_EQ(row.m_Status, task.GetErrorCode());
        if (row.m_Status == EACCES)
        {
            // Nothing is asked of a link that could not be opened.
            ASSERT_NE(nullptr, m_Fpga);
            EXPECT_TRUE(m_Fpga->Calls().empty());
        }
    }
    PingTaskVX370_470 noFactory(nullptr);
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.GetErrorCode());

    // The real facade with no device to open fails the construction too.
    m_Factory.ClearEvents();
    PingTaskVX370_470 unopened(&m_Factory, Seams(PRODUCT_TYPE_UNKNOWN));
    EXPECT_NE(SUCCESS, unopened.GetErrorCode());
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "FPGA_CHANNEL_0_COMMS is not set"));
}

TEST_F(PingTaskVX370Test, SetUpThroughAFacadeWritesTheVersionAndTheFirstRegisters)
{
    m_Tree.WriteFile("nonpersisted/fpga-version.txt", "12.34567");
    m_FacadeAnswers.m_Version = {1, 5};
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // The text from the start, the older tail behind its NUL.
    EXPECT_EQ("1.05" + NUL + "567", NonPersisted("fpga-version.txt"));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask FPGA Version", "V1.5"));
    const std::vector<std::string> expected = {"GetVersion",          "SetSyncRegister(255)", "SetCommandRegister(0)",
                                               "SetOutputDataToLog",  "SetCommandRegister(2)", "SetOutputDataToLog"};
    EXPECT_EQ(expected, m_Fpga->Calls());

    // A version that cannot be read stays 255.255.
    m_FacadeAnswers.m_VersionResult = EIO;
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    EXPECT_EQ("255.255" + NUL, NonPersisted("fpga-version.txt"));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask FPGA Version", "V255.255"));

    // Version 2, 5 as the file's text.
    EXPECT_EQ(SUCCESS, m_Task->WriteVersionFile(m_Tree.Path("v.txt"), 2, 5));
    EXPECT_EQ("2.05" + NUL, m_Tree.ReadFile("v.txt"));
}

TEST_F(PingTaskVX370Test, SetUpThroughTheTslLinkSendsTheRegistersInTheirBatches)
{
    const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(0, 1);
    ASSERT_NO_FATAL_FAILURE(MakeTask(PRODUCT_TYPE_UNKNOWN));
    // The link reads the major version only.
    EXPECT_EQ("1.00" + NUL, NonPersisted("fpga-version.txt"));
    EXPECT_TRUE(m_Factory.Reported(6, 0, "PingTask FPGA Version", "V1.0"));
    const std::vector<std::string> batches = Batches(*fpga);
    const auto version = std::find(batches.begin(), batches.end(), "read 2");
    ASSERT_NE(batches.end(), version);
    const std::vector<std::string> after(version + 1, batches.end());
    EXPECT_EQ((std::vector<std::string>{"96=255", "0=0 24=1", "0=2 24=1"}), after);
    EXPECT_EQ(0u, fpga->RefusedPackets());
}

TEST_F(PingTaskVX370Test, SpeedIsReadOnceASecondAndAFailedReadIsTriedAgain)
{
    ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
        settings.Set(SystemSettingsLayout::SPEED_TRANSDUCER_SELECTION, 253);
        settings.Set(SystemSettingsLayout::SPEED_CALIBRATION, 120);
    });
    m_FacadeAnswers.m_SpeedCount = 1234;
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    // The set-up's reading came before the first second was over.
    EXPECT_EQ(0u, CallCount("GetSpeedReading"));

    Advance(1);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    EXPECT_EQ(1u, CallCount("GetSpeedReading"));
    const FPGASpeedReading_T reading = CachedSpeed();
    EXPECT_EQ(1234, reading.m_Count);
    EXPECT_EQ(1000000u, reading.m_Period);
    EXPECT_EQ(20000, reading.m_PulsesPerNM);
    EXPECT_EQ(120, reading.m_SpeedSetting);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    EXPECT_EQ(1u, CallCount("GetSpeedReading"));

    m_Fpga->Pinging().m_SpeedResult = EIO;
    m_Fpga->Pinging().m_SpeedCount = 99;
    Advance(1);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    EXPECT_TRUE(m_Factory.Reported(4, EIO, "PingTask::ReadSpeedValues", "Failed to read data, ignoring error"));
    // Meanwhile no reading: the last second's pulses, kept, were counted
    // again as distance every second.
    EXPECT_EQ(0, CachedSpeed().m_Count);
    EXPECT_EQ(0, CachedSpeed().m_PulsesPerNM);
    // No new second has begun, yet the failed read is made again.
    m_Fpga->Pinging().m_SpeedResult = SUCCESS;
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    EXPECT_EQ(3u, CallCount("GetSpeedReading"));
    EXPECT_EQ(99, CachedSpeed().m_Count);

    // The transducer's own sensor, identified or not.
    ASSERT_NO_FATAL_FAILURE(WriteTransducerRecordWithTicks(45));
    ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
        settings.Set(SystemSettingsLayout::SPEED_TRANSDUCER_SELECTION, 254);
    });
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    ASSERT_FALSE(m_Task->IsTransducerIdentified());
    Advance(1);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    EXPECT_EQ(4500, CachedSpeed().m_PulsesPerNM);
}

TEST_F(PingTaskVX370Test, WithoutHardwareTheSensorsAreSimulated)
{
    m_Env.Unset("HARDWARE_PRESENT");
    struct Row_T
    {
        const char* m_Model;
        uint16_t m_PowerClass;  // environment data bytes 52-53
    };
    const Row_T rows[] = {{"PRODUCT_ID_VX370", 600}, {"PRODUCT_ID_VX470", 2000}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Model);
        ASSERT_NO_FATAL_FAILURE(UseProduct(row.m_Model));
        ASSERT_NO_FATAL_FAILURE(MakeTask());
        EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
        EXPECT_EQ(row.m_PowerClass, vxtest::GetU16(m_Tree.ReadFile("persisted/system/EnvironmentData.bin"), 52));
        // The sense value reaches the pass through the cache in memory.
        AllowPinging();
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        EXPECT_EQ(SUCCESS, m_Task->RunPass());
        EXPECT_EQ(0x004u, m_Task->GetEnableFlags() & 0x004u);
    }
}

TEST_F(PingTaskVX370Test, TheTransducerIsIdentifiedThroughTheLinkAndAHotOneStopsPinging)
{
    m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("library"));
    m_Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
    const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(0, 2);
    xdcrtest::BlockBuilder a;
    a.GoodElement(0).Power(0, 30).Sensors('A', 0, 0).Name("XDCR", "TWOCHIP").Byte(0, 233);
    xdcrtest::BlockBuilder b;
    b.GoodElement(1).Sensors(0, 'B', 0).Byte(0, 233);
    fpga->WithChipBus([&](CXidChipBus& bus) {
        bus.Insert(1, xidtest::ChipWithBlock(xidtest::PayloadOf(a.Bytes())));
        bus.Insert(4, xidtest::ChipWithBlock(xidtest::PayloadOf(b.Bytes())));
        bus.Chip(1)->m_Sensors[0] = 30;
        bus.Chip(4)->m_Sensors[1] = 31;
    });
    ASSERT_NO_FATAL_FAILURE(MakeTask(PRODUCT_TYPE_UNKNOWN));
    ASSERT_EQ(SUCCESS, m_Task->StartUp());
    EXPECT_TRUE(m_Task->IsTransducerIdentified());
    EXPECT_EQ(600, m_Task->GetElementAPower());
    {
        vxtest::RecordingFactory factory;
        CDatabaseTransducersFittedMessage fitted(&factory);
        ASSERT_EQ(SUCCESS, fitted.readDB());
        EXPECT_EQ(CDatabaseTransducersFittedMessage::FITTED_STATUS_IDENTIFIED, fitted.GetFittedStatus());
        EXPECT_EQ(1, fitted.GetTransducerFitted());
    }
    EXPECT_EQ(1, m_Task->IsTransducerTempOk());

    // The chips' sensors (whole degrees) a second later.
    fpga->WithChipBus([](CXidChipBus& bus) { bus.Chip(1)->m_Sensors[0] = 61; });
    Advance(1);
    EXPECT_EQ(SUCCESS, m_Task->ReadADCValues());
    {
        vxtest::RecordingFactory factory;
        CDatabaseEnvironmentCache cache(&factory);
        ASSERT_EQ(SUCCESS, cache.readDB());
        EXPECT_EQ(6100, cache.GetFirstTransducerTemperature());
        EXPECT_EQ(3100, cache.GetSecondTransducerTemperature());
    }
    m_Factory.ClearEvents();
    EXPECT_EQ(0, m_Task->IsTransducerTempOk());
    EXPECT_TRUE(m_Factory.Reported(6, TRANSDUCER_TOO_HOT, "PingTask::IsTransducerTempOk", "Transducer1 is too Hot"));
    EXPECT_EQ(1, m_Factory.Count("Transducer1 is too Hot"));
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    m_Task->RunPass();
    EXPECT_EQ(0u, m_Task->GetEnableFlags() & PingTaskTsl::ENABLE_TRANSDUCER_TEMPERATURE);
    EXPECT_EQ(1, m_Factory.Count("Transducer1 is too Hot"));
    EXPECT_EQ(0u, fpga->RefusedPackets());
}

TEST_F(PingTaskVX370Test, TheNextPingIndexFollowsTheEnabledRecordsAndTheirBudgets)
{
    m_Env.Unset("HARDWARE_PRESENT");
    AllowPinging();
    struct Row_T
    {
        const char* m_Name;
        std::vector<uint8_t> m_Enabled;
        uint8_t m_From;
        // One step each: the result and the ping index after it.
        std::vector<std::pair<bool, uint8_t>> m_Steps;
    };
    const Row_T rows[] = {
        {"only 5, from 5: 5 is the 32nd candidate", {5}, 5, {{true, 5}, {true, 5}}},
        {"none: one past the start", {}, 5, {{false, 6}, {false, 7}}},
        {"in turn", {3, 9}, 3, {{true, 9}, {true, 3}, {true, 9}}},
        {"wrapping", {0, 31}, 30, {{true, 31}, {true, 0}, {true, 31}}},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        EnableOnly(row.m_Enabled);
        ASSERT_NO_FATAL_FAILURE(MakeTask());
        ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
        m_Task->SetCurrentPingIndex(row.m_From);
        for (const auto& step : row.m_Steps)
        {
            EXPECT_EQ(step.first, m_Task->SelectNextPingIndex());
            EXPECT_EQ(step.second, m_Task->GetCurrentPingIndex());
        }
    }

    // A disabled record's budget loads into its own index's slot, afresh on
    // every fetch (another disabled index's budget never reaches the
    // current one); once the index is enabled its pings spend it: 3
    // pings, then it is still taken in its turn but not pinged, and no
    // fetch refills it while it stays enabled.
    EnableOnly({});
    WritePingParameters(5, 0, 0, 0, 3);
    WritePingParameters(31, 0, 0, 0, 7);
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    m_Task->SetCurrentPingIndex(9);
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    EXPECT_EQ(3, m_Task->GetPingCount(5));
    EXPECT_EQ(7, m_Task->GetPingCount(31));
    EXPECT_EQ(-1, m_Task->GetPingCount(9));
    WritePingParameters(5, 1, 0, 0, 3);
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    for (int ping = 0; ping < 3; ++ping)
    {
        EXPECT_TRUE(m_Task->SelectNextPingIndex()) << ping;
        EXPECT_EQ(5, m_Task->GetCurrentPingIndex());
    }
    EXPECT_EQ(0, m_Task->GetPingCount(5));
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    EXPECT_FALSE(m_Task->SelectNextPingIndex());
    EXPECT_EQ(5, m_Task->GetCurrentPingIndex());
    EXPECT_EQ(0, m_Task->GetPingCount(5));

    // Disabled again with budget 0: no limit (-1), which never runs out
    // once the index is enabled.
    WritePingParameters(5, 0, 0, 0, 0);
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    EXPECT_EQ(-1, m_Task->GetPingCount(5));
    WritePingParameters(5, 1);
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    for (int ping = 0; ping < 100; ++ping)
    {
        ASSERT_TRUE(m_Task->SelectNextPingIndex()) << ping;
    }
    EXPECT_EQ(-1, m_Task->GetPingCount(5));
}

TEST_F(PingTaskVX370Test, WithoutHardwareTheDisplayTheSettingsAndAnEnabledIndexSuffice)
{
    m_Env.Unset("HARDWARE_PRESENT");
    EnableOnly({3, 7});
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    ASSERT_EQ(SUCCESS, m_Task->StartUp());
    // The temperatures, the transducer and the sense power are not asked.
    Send("AmbientTooHot");
    Send("PATempTooHot");
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(0u, m_Task->GetCurrentPingIndex());
    EXPECT_EQ(PingTaskTsl::BASE_POLL_MS, m_Task->GetPollTimeoutMs());
    EXPECT_EQ(0x03u, m_Task->GetEnableFlags() & 0x23u);

    Send("EnablePinging");
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(0x23u, m_Task->GetEnableFlags() & 0x23u);
    EXPECT_EQ(0u, m_Task->GetEnableFlags() & 0x600u);
    EXPECT_EQ(3u, m_Task->GetCurrentPingIndex());
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(7u, m_Task->GetCurrentPingIndex());

    // Without the display no ping; the master bottom holds none.
    Send("DisablePinging");
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(7u, m_Task->GetCurrentPingIndex());
    EXPECT_EQ(PingTaskTsl::BASE_POLL_MS, m_Task->GetPollTimeoutMs());
    const std::string bottom = NonPersisted("MasterBottomRecord.bin");
    ASSERT_EQ(22u, bottom.size());
    EXPECT_EQ(0, bottom[16]);
    EXPECT_EQ(INT_MIN, vxtest::GetI32(bottom, 17));
    EXPECT_EQ(INT_MIN, m_Task->GetBottomHint());
}

TEST_F(PingTaskVX370Test, WithHardwareEveryConditionIsNeeded)
{
    EnableOnly({2});
    AllowPinging(XidPresence_T::TRANSDUCER_SELECTION_AUTO);
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // No chips: the transducer is not identified and the selection is not
    // confirmed, so the word never completes.
    ASSERT_EQ(SUCCESS, m_Task->StartUp());
    Send("EnablePinging");
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_NE(0x73Fu, m_Task->GetEnableFlags() & 0x73Fu);
    EXPECT_EQ(0u, m_Task->GetCurrentPingIndex());
    EXPECT_EQ(0x723u, m_Task->GetEnableFlags() & 0x723u);
}

TEST_F(PingTaskVX370Test, TheProductionOverrideStaysOnceTheHeartbeatAskedForIt)
{
    // A sense resistor in no band: nothing connected.
    WriteSenseCounts(pingtasktest::SENSE_FILE, 6.0);
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    ASSERT_EQ(SUCCESS, m_Task->StartUp());
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(0u, m_Task->GetEnableFlags() & 0x08Cu);
    EXPECT_EQ(PingTaskTsl::BASE_POLL_MS, m_Task->GetPollTimeoutMs());

    WriteHeartbeat(2);
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(0x08Cu, m_Task->GetEnableFlags() & 0x08Cu);
    EXPECT_EQ(PingTaskTsl::OVERRIDE_POLL_MS, m_Task->GetPollTimeoutMs());
    EXPECT_TRUE(m_Factory.Reported(4, 0, "PingTask::RunTask",
                                   "WARNING: PRODUCTION TEST OVERRIDE FORCED BY DISPLAY! you MUST ensure you have a "
                                   "Transducer or Dummy-Load connected!"));

    WriteHeartbeat(0);
    for (int pass = 0; pass < 3; ++pass)
    {
        ASSERT_EQ(SUCCESS, m_Task->RunPass());
        EXPECT_EQ(0x08Cu, m_Task->GetEnableFlags() & 0x08Cu);
        EXPECT_EQ(PingTaskTsl::OVERRIDE_POLL_MS, m_Task->GetPollTimeoutMs());
    }
    EXPECT_EQ(1, m_Factory.Count("WARNING: PRODUCTION TEST OVERRIDE FORCED BY DISPLAY! you MUST ensure you have a "
                                 "Transducer or Dummy-Load connected!"));
}

TEST_F(PingTaskVX370Test, TheReportComesAtOnceAndThenEveryTenSeconds)
{
    m_Env.Unset("HARDWARE_PRESENT");
    EnableOnly({1});
    AllowPinging();
    ChangeSettings([](CDatabaseSystemSettingsMessage& settings) { settings.Set(SystemSettingsLayout::PING_RATE, 800); });
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    ASSERT_EQ(SUCCESS, m_Task->StartUp());
    const std::string periodic = std::string("StartPeriodicMessages") + NUL;
    EXPECT_EQ(periodic, m_EthTx->ReadAvailable());
    Send("EnablePinging");

    // The first pass pings and reports: rate 0, the periodic messages
    // asked for again, the recording status sent.
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ("0\n" + NUL, NonPersisted("PingRate.txt"));
    EXPECT_EQ(periodic, m_EthTx->ReadAvailable());
    bool statusSent = false;
    for (const pingtasktest::Bytes_T& datagram : Received(300))
    {
        statusSent = statusSent || Id(datagram) == pingtasktest::RECORDING_STATUS_ID;
    }
    EXPECT_TRUE(statusSent);

    // 25 pings over 10.2 seconds: 10 x 25 / 10.2 + 0.5 = 25.0.
    m_Now_us = 1000000;
    for (int pass = 0; pass < 24; ++pass)
    {
        ASSERT_EQ(SUCCESS, m_Task->RunPass());
    }
    EXPECT_EQ("0\n" + NUL, NonPersisted("PingRate.txt"));
    EXPECT_EQ("", m_EthTx->ReadAvailable());
    m_Now_us = 10200000;
    ASSERT_EQ(SUCCESS, m_Task->RunPass());
    EXPECT_EQ(25, m_Task->GetPingRate());
    EXPECT_EQ("25\n" + NUL, NonPersisted("PingRate.txt"));
    EXPECT_EQ(periodic, m_EthTx->ReadAvailable());

    // The pass fails when the transmit task's pipe cannot be written.
    m_Env.Set("IPC_ETH_TX_TASK", m_Tree.Path("gone.fifo"));
    m_Now_us = 20500000;
    EXPECT_EQ(ENOENT, m_Task->RunPass());

    m_Env.Unset("PING_RATE_FILE");
    EXPECT_EQ(NO_ROOT_DIR_ENVVAR_PRESENT, m_Task->WritePingRateFile());
}

TEST_F(PingTaskVX370Test, CommandsChangeTheirFlagsAndValues)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    struct Row_T
    {
        const char* m_Command;
        uint32_t m_Flags;  // bits 5, 9 and 10 after it
        int32_t m_ConverterMode;
    };
    const Row_T rows[] = {
        {"EnablePinging", 0x620, 2},
        {"AmbientTooHot", 0x220, 2},
        {"PATempTooHot", 0x020, 2},
        {"DisablePinging", 0x000, 2},
        {"EnablePingingAndMore", 0x020, 2},
        {"AmbientOK", 0x420, 2},
        {"PATempOK", 0x620, 2},
        {"StartConverterMessages", 0x620, 2},
        {"StartConverterMessages_3", 0x620, 3},
        {"StartConverterMessages_", 0x620, 3},
        {"StartConverterMessages_-1", 0x620, 3},
        {"StartConverterMessages_4x", 0x620, 3},
        {"StartConverterMessages_ 4", 0x620, 3},
        {"StartConverterMessages_2147483648", 0x620, 3},
        {"StartConverterMessages_2147483647", 0x620, 2147483647},
        {"StartConverterMessages_0", 0x620, 0},
        {"Discharge", 0x620, 0},
        {"DeleteAllRecordings", 0x620, 0},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Command);
        Send(row.m_Command);
        EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
        EXPECT_EQ(row.m_Flags, m_Task->GetEnableFlags() & 0x620u);
        EXPECT_EQ(row.m_ConverterMode, m_Task->GetConverterMode());
    }
    EXPECT_EQ(5, CountStartingWith("Converter mode is not a number from 0 to 2147483647: "));
    EXPECT_EQ(0, m_Factory.Count("Command decode Unknown"));

    // This task has no other task to wait for.
    Send("SecondaryPingEnable");
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
    EXPECT_TRUE(m_Factory.Reported(3, PIPE_COMMAND_UNKNOWN, "PingTask::PollOnCommandPipe", "Command decode Unknown"));
    EXPECT_FALSE(m_Task->IsSecondaryPingEnabled());

    Send("Are You Alive?");
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(0));
    const std::string ack = "PingTask:ACK_PingTask" + NUL;
    EXPECT_EQ(ack, m_ErrorHandler->ReadUntil(ack));
}

TEST_F(PingTaskVX370Test, CommandsSentBackToBackAreAllServedWithinTheWait)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    Send("EnablePinging");
    Send("AmbientTooHot");
    Send("PATempTooHot");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SUCCESS, m_Task->WaitForCommands(200));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(199));
    EXPECT_EQ(0x020u, m_Task->GetEnableFlags() & 0x620u);

    // "Shutdown" ends the wait and, with it, the loop after the pass.
    Send("Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, m_Task->WaitForCommands(60000));
    Send("Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, m_Task->RunPass());
}

// A bottom found is rewritten after every ping, unchanged too, so that its
// readers can tell a live writer; no bottom is written only when it changes.
TEST_F(PingTaskVX370Test, TheMasterBottomIsWrittenWhenItChangesOrHoldsABottom)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    struct Row_T
    {
        uint8_t m_State;
        int32_t m_Depth;
        int32_t m_Offset;
        int32_t m_Stored;
        uint8_t m_Sign;
        bool m_Written;
    };
    const Row_T rows[] = {
        {2, 250, -30, 220, 1, true},     {2, 250, -30, 220, 1, true},    {2, 250, 30, 280, 2, true},
        {0, INT_MIN, 30, INT_MIN, 2, true}, {0, INT_MIN, 0, INT_MIN, 0, true}, {0, INT_MIN, 0, INT_MIN, 0, false},
        // A sum past the 32-bit range stops at its end, and never becomes
        // the no-depth value.
        {2, INT_MAX - 10, 100, INT_MAX, 2, true}, {2, INT_MIN + 5, -100, INT_MIN + 1, 1, true},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.m_Depth) + " " + std::to_string(row.m_Offset));
        std::remove(m_Tree.Path("nonpersisted/MasterBottomRecord.bin").c_str());
        EXPECT_EQ(SUCCESS, m_Task->SetMasterBottomRecord(row.m_State, row.m_Depth, row.m_Offset));
        ASSERT_EQ(row.m_Written, m_Tree.Exists("nonpersisted/MasterBottomRecord.bin"));
        if (row.m_Written)
        {
            const std::string bottom = NonPersisted("MasterBottomRecord.bin");
            EXPECT_EQ(row.m_State, static_cast<uint8_t>(bottom[16]));
            EXPECT_EQ(row.m_Stored, vxtest::GetI32(bottom, 17));
            EXPECT_EQ(row.m_Sign, static_cast<uint8_t>(bottom[21]));
        }
    }
}

TEST_F(PingTaskVX370Test, TheFpgaWaitReportsALongWaitOnceAndEndsWhenTheLinkIsFree)
{
    const int32_t RANGE_CM = 100;
    EnableOnly({});
    WritePingParameters(0, 1, 0, 0, 0, RANGE_CM);
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    ASSERT_EQ(SUCCESS, m_Task->FetchParameters());
    // Nothing in flight: the link is not asked.
    EXPECT_EQ(SUCCESS, m_Task->IsFpgaInterfaceAvailable());
    EXPECT_EQ(0, m_Fpga->BusyPolls());

    // Range depth of index 0 in cm, 15 us each: the report comes after
    // that many 10 us steps.
    ASSERT_EQ(RANGE_CM, m_Task->PingParameters(0)->GetPingParameters().RangeDepth);
    const int steps = RANGE_CM * 15 / 10 + 5;
    m_Fpga->AnswerBusy(steps);
    m_Task->SetPingInFlight();
    EXPECT_EQ(SUCCESS, m_Task->IsFpgaInterfaceAvailable());
    EXPECT_EQ(steps + 1, m_Fpga->BusyPolls());
    EXPECT_EQ(1, m_Factory.Count("Waiting too long for FPGA"));
    EXPECT_TRUE(m_Factory.Reported(4, 0, "PingTaskVX370_470::IsFpgaInterfaceAvailable", "Waiting too long for FPGA"));
    // Cleared: the next wait asks nothing.
    EXPECT_EQ(SUCCESS, m_Task->IsFpgaInterfaceAvailable());
    EXPECT_EQ(steps + 1, m_Fpga->BusyPolls());
}

}
