// environment_monitor_task run as a real program in a temporary tree: the
// test writes the sensor files, the environment cache and the ping rate
// files (in place of the ping task, rewriting them while it waits, as a
// live ping task does) and the status files, holds the other tasks' pipes,
// and reads the EnvironmentData and SystemStatusData records the task
// writes every second. Waits are for a record to show a value, never for a
// time.

#include "DatabaseEnvironmentCache.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "EnvironmentMonitorTask.h"
#include "FifoReader.h"
#include "FileEvents.h"
#include "FileTreeOperations.h"
#include "ProgressDeadline.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "SteppedWallClock.h"
#include "TaskPidFile.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "UnitPrograms.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

// How often the test's stand-in ping task rewrites its files.
const std::chrono::milliseconds REWRITE_PERIOD(100);

typedef CDatabaseEnvironmentDataMessage Env;
typedef CDatabaseSystemStatusDataMessage Status;

class EnvironmentMonitorTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.SetSerialNumberOverride("1000");
        m_OwnPipe = m_Tree.Path("envmon.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_ENVIRONMENT_MONITOR_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Led.reset(new vxtest::FifoReader(m_Tree.Path("led.fifo")));
        m_Env.Set("IPC_LED_TASK", m_Led->Path());
        m_Env.Set("IPC_PING_TASK", m_Tree.Path("ping.fifo"));
        m_Env.Set("PING_RATE_FILE", m_Tree.Path("pingrate"));
        m_Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "_1");
        m_Env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", "_0");
        m_Env.Set("PRODUCTION_TEST_RECORD", m_Tree.Path("config.txt"));
        m_Env.Set("WATER_SPEED_SENSE_FILE", m_Tree.Path("speed-sense"));
        m_Tree.WriteFile("speed-sense", "0\n");
        // 1000 pulses a second at 18520 a nautical mile: 100 m a second.
        m_Tree.WriteFile("nonpersisted/Environment_Cache.txt", "10\n600\n1000\n1000000\n18520\n100\n2100\n2200\n-32768\n");
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void TearDown() override { m_Program.reset(); }

    void Launch()
    {
        m_Program->Launch({ENVIRONMENT_MONITOR_TASK_PATH});
        m_Task = m_Program->TaskPid();
        ASSERT_GT(m_Task, 0) << m_Program->ReadOutputToEnd();
        ASSERT_EQ(0, m_Program->LauncherExitCode());
    }

    void Shutdown()
    {
        m_Program->SendCommand(m_OwnPipe, "Shutdown");
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
        EXPECT_TRUE(m_Program->ReadOutputUntil("because EnvironmentMonitor Task ending"));
    }

    // The ping task's files that exist, each written again whole, once
    // every REWRITE_PERIOD.
    void KeepPingTaskWriting()
    {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now - m_LastRewrite < REWRITE_PERIOD)
        {
            return;
        }
        m_LastRewrite = now;
        for (const char* file : {"nonpersisted/Environment_Cache.txt", "pingrate", "pingrate_1", "pingrate_0"})
        {
            if (!m_Tree.Exists(file))
            {
                continue;
            }
            m_Tree.ReplaceFile(file, m_Tree.ReadFile(file));
        }
    }

    // Reads the record until Done holds (true) or the task is plainly broken.
    template <typename Record>
    bool AwaitRecord(const std::function<bool(const Record&)>& Done)
    {
        const vxtest::ProgressDeadline giveUp;
        while (!giveUp.Passed())
        {
            KeepPingTaskWriting();
            Record record(&m_Factory);
            if (record.readDB() == 0 && Done(record))
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool AwaitStatus(const std::function<bool(const Status&)>& Done) { return AwaitRecord<Status>(Done); }
    bool AwaitEnvironment(const std::function<bool(const Env&)>& Done) { return AwaitRecord<Env>(Done); }

    // The total distance once a record shows one: the cache's speed log
    // adds 100 m a second, the tests' measure of the task's seconds.
    uint32_t AwaitLog()
    {
        uint32_t log = 0;
        EXPECT_TRUE(AwaitEnvironment([&log](const Env& e) {
            log = e.Get(Env::TOTAL_DISTANCE);
            return log > 0;
        }));
        return log;
    }

    // The unit's counts stored in its environment data record.
    void StoreCounts(uint32_t Hours, uint32_t Total_m, uint32_t Trip_m)
    {
        Env stored(&m_Factory);
        stored.Set(Env::OPERATING_HOURS, Hours);
        stored.Set(Env::TOTAL_DISTANCE, Total_m);
        stored.Set(Env::TRIP_DISTANCE, Trip_m);
        ASSERT_EQ(0, stored.writeDB());
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::FifoReader> m_Led;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    pid_t m_Task = -1;
    std::chrono::steady_clock::time_point m_LastRewrite;
};

TEST_F(EnvironmentMonitorTaskProgramTest, SystemStatusFromTheFilesOfTheTree)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_TRUE(AwaitStatus([](const Status& s) {
        return s.Get(Status::SOFTWARE_VERSION_MAJOR) == 13 && s.Get(Status::SOFTWARE_VERSION_MINOR) == 31;
    }));
    {
        Status status(&m_Factory);
        ASSERT_EQ(0, vxtest::RetryWhileLocked([&status] { return status.readDB(); }));
        // No production test record: 1024 zeros.
        const uint8_t* text = status.GetMessageImage() + Status::PRODUCTION_TEST_TEXT_OFFSET;
        EXPECT_EQ(std::string(Status::PRODUCTION_TEST_TEXT_SIZE, '\0'),
                  std::string(reinterpret_cast<const char*>(text), Status::PRODUCTION_TEST_TEXT_SIZE));
        EXPECT_EQ(255, status.Get(Status::RESERVED_1A));
        EXPECT_EQ(1, status.Get(Status::RESERVED_3A));
    }

    // FPGA version texts; each row follows one that gives other bytes.
    const struct
    {
        const char* m_Text;  // null: no file
        uint8_t m_Major;
        uint8_t m_Minor;
    } versions[] = {{"1.05", 1, 5}, {"300.1", 255, 255}, {"1.05", 1, 5}, {"", 255, 255}, {"1.05", 1, 5}, {nullptr, 255, 255}};
    for (const auto& row : versions)
    {
        SCOPED_TRACE(row.m_Text != nullptr ? row.m_Text : "(no file)");
        if (row.m_Text != nullptr)
        {
            m_Tree.WriteFile("nonpersisted/fpga-version.txt", row.m_Text);
        }
        else
        {
            ASSERT_EQ(0, ::unlink(m_Tree.Path("nonpersisted/fpga-version.txt").c_str()));
        }
        EXPECT_TRUE(AwaitStatus([&row](const Status& s) {
            return s.Get(Status::FPGA_VERSION_MAJOR) == row.m_Major && s.Get(Status::FPGA_VERSION_MINOR) == row.m_Minor;
        }));
    }

    // Ping rates: the one file, else the sum of both ping tasks' files.
    const struct
    {
        const char* m_Main;  // null: no file
        const char* m_Primary;
        const char* m_Secondary;
        uint16_t m_Rate;
    } rates[] = {{"7", nullptr, nullptr, 7},   {nullptr, "10", "15", 25}, {"7", nullptr, nullptr, 7},
                 {nullptr, "10", nullptr, 0}, {nullptr, "10", "15", 25}, {"1001", nullptr, nullptr, 0}};
    for (const auto& row : rates)
    {
        SCOPED_TRACE(row.m_Rate);
        const std::pair<const char*, const char*> files[] = {
            {"pingrate", row.m_Main}, {"pingrate_1", row.m_Primary}, {"pingrate_0", row.m_Secondary}};
        for (const auto& file : files)
        {
            if (file.second != nullptr)
            {
                m_Tree.WriteFile(file.first, file.second);
            }
            else
            {
                ::unlink(m_Tree.Path(file.first).c_str());
            }
        }
        EXPECT_TRUE(AwaitStatus([&row](const Status& s) { return s.Get(Status::PING_RATE) == row.m_Rate; }));
    }
    Shutdown();
}

TEST_F(EnvironmentMonitorTaskProgramTest, CountersContinueAndTheTripIsZeroedOnCommand)
{
    ASSERT_NO_FATAL_FAILURE(StoreCounts(7, 100000, 5000));
    ASSERT_NO_FATAL_FAILURE(Launch());
    uint32_t log = 0;
    ASSERT_TRUE(AwaitEnvironment([&log](const Env& e) {
        log = e.Get(Env::TOTAL_DISTANCE);
        return log >= 100200 && e.Get(Env::WATER_SPEED) == 1000;
    }));
    {
        Env now(&m_Factory);
        ASSERT_EQ(0, vxtest::RetryWhileLocked([&now] { return now.readDB(); }));
        EXPECT_EQ(7u, now.Get(Env::OPERATING_HOURS));
        EXPECT_EQ(now.Get(Env::TOTAL_DISTANCE) - 100000, now.Get(Env::TRIP_DISTANCE) - 5000);
        EXPECT_EQ(1, now.Get(Env::SPEED_SENSOR_FITTED));
        EXPECT_EQ(600, now.Get(Env::TRANSDUCER_POWER_CLASS));
        EXPECT_EQ(2100, now.Get(Env::ELEMENT_A_TEMPERATURE));
        EXPECT_EQ(0xFFFF, now.Get(Env::SPARE_3));
    }

    // Zeroed, the trip counts only what was travelled since the command:
    // at most what the total grew by since the log was read before it (the
    // trip that was not zeroed stays 95000 m short of the total). The one
    // record written with the trip at 0 may be one that the task could not
    // write while this test held its read lock, so the test does not wait
    // for that write.
    m_Program->SendCommand(m_OwnPipe, "ZeroTripCounter");
    ASSERT_TRUE(AwaitEnvironment([log](const Env& e) {
        return e.Get(Env::TOTAL_DISTANCE) >= log && e.Get(Env::TRIP_DISTANCE) <= e.Get(Env::TOTAL_DISTANCE) - log;
    }));
    ASSERT_TRUE(AwaitEnvironment([log](const Env& e) {
        return e.Get(Env::TRIP_DISTANCE) > 0 && e.Get(Env::TOTAL_DISTANCE) > log;
    }));
    Shutdown();

    // A new run counts on from what the last one stored.
    Env last(&m_Factory);
    ASSERT_EQ(0, last.readDB());
    const uint32_t lastLog = last.Get(Env::TOTAL_DISTANCE);
    const uint32_t lastTrip = last.Get(Env::TRIP_DISTANCE);
    ASSERT_LT(lastTrip, 5000u);
    m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_TRUE(AwaitEnvironment([lastLog](const Env& e) { return e.Get(Env::TOTAL_DISTANCE) > lastLog; }));
    Env again(&m_Factory);
    ASSERT_EQ(0, vxtest::RetryWhileLocked([&again] { return again.readDB(); }));
    EXPECT_EQ(again.Get(Env::TOTAL_DISTANCE) - lastLog, again.Get(Env::TRIP_DISTANCE) - lastTrip);
    Shutdown();
}

// The database task restores a backup late, over the record the running
// task made when it found none (as its retried restore does: in place,
// under the record's lock): the task counts on from the restored counters,
// never writing its own over them.
TEST_F(EnvironmentMonitorTaskProgramTest, ARecordRestoredUnderTheTaskKeepsItsCounters)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_GT(AwaitLog(), 0u);

    const uint32_t RESTORED_HOURS = 1234;
    const uint32_t RESTORED_LOG = 5000000;
    const uint32_t RESTORED_TRIP = 70000;
    const std::string backup = m_Tree.MakeDir("backup");
    m_Env.Set("DATABASE_DIR_SYSTEM_DATA", m_Tree.MakeDir("backup/system"));
    {
        Env backedUp(&m_Factory);
        backedUp.Set(Env::OPERATING_HOURS, RESTORED_HOURS);
        backedUp.Set(Env::TOTAL_DISTANCE, RESTORED_LOG);
        backedUp.Set(Env::TRIP_DISTANCE, RESTORED_TRIP);
        ASSERT_EQ(0, backedUp.writeDB());
    }
    m_Env.Set("DATABASE_DIR_SYSTEM_DATA", m_Tree.SystemData());
    FileTreeOperations::RecordCopy_T copy;
    ASSERT_EQ(0, FileTreeOperations::CopyRecordTree(backup.c_str(), m_Tree.Persisted().c_str(),
                                                    FileTreeOperations::SHARED_DESTINATION, &copy));
    ASSERT_EQ(1u, copy.m_Written);

    // Three seconds counted on from the restored record (100 m a second).
    ASSERT_TRUE(AwaitEnvironment([&](const Env& e) { return e.Get(Env::TOTAL_DISTANCE) >= RESTORED_LOG + 300; }));
    Env now(&m_Factory);
    ASSERT_EQ(0, vxtest::RetryWhileLocked([&now] { return now.readDB(); }));
    EXPECT_EQ(RESTORED_HOURS, now.Get(Env::OPERATING_HOURS));
    EXPECT_EQ(now.Get(Env::TOTAL_DISTANCE) - RESTORED_LOG, now.Get(Env::TRIP_DISTANCE) - RESTORED_TRIP);
    Shutdown();
    EXPECT_NE(std::string::npos, m_Program->Output().find("Environment data replaced under the task: counting on from "
                                                          "its 1234 operating hours, 5000000 m total and 70000 m "
                                                          "trip distance"))
        << m_Program->Output();
}

// A display's "FactoryDefaults" while the counts run: the database task
// removes the system data, the environment record with it, and the
// backups. The task writes back the hours and distances it counted and
// counts on from them: no record read from the file shows a count lower
// than one before it. Then another task's read finds the record missing
// and makes it from the defaults (as the transmit task's may): the task
// counts on from its own counts, not from those.
TEST_F(EnvironmentMonitorTaskProgramTest, FactoryDefaultsNeverTakesTheCountsBack)
{
    const uint32_t HOURS = 4321;
    const uint32_t TOTAL_M = 100000;
    const uint32_t TRIP_M = 5000;
    ASSERT_NO_FATAL_FAILURE(StoreCounts(HOURS, TOTAL_M, TRIP_M));
    vxtest::UseDatabaseBackups(m_Tree, m_Env);
    const std::string databasePipe = m_Tree.Path("database.fifo");
    ASSERT_EQ(0, ::mkfifo(databasePipe.c_str(), 0600));
    m_Env.Set("IPC_DATABASE_TASK", databasePipe);
    vxtest::TaskProgram database(m_Tree.PidDir());
    database.Launch({DATABASE_TASK_PATH});
    ASSERT_EQ(0, database.LauncherExitCode()) << database.ReadOutputToEnd();
    ASSERT_GT(database.TaskPid("DatabaseTask"), 0);
    ASSERT_TRUE(database.ReadOutputUntil("Database Task starting")) << database.Output();
    ASSERT_NO_FATAL_FAILURE(Launch());
    const uint32_t before = AwaitLog();
    ASSERT_GE(before, TOTAL_M);

    // Each image of the record as the file holds it (none while it is
    // gone), but for one this test made itself; never made by these reads.
    const Env::Counts_T NONE = {0, 0, 0};
    bool planted = false;
    Env::Counts_T last = {HOURS, before, 0};
    std::string seen;
    const auto look = [&]() {
        KeepPingTaskWriting();
        const std::string image = m_Tree.ReadRecordFile("persisted/system/EnvironmentData.bin");
        if (image.size() != Env::MESSAGE_SIZE)
        {
            return;
        }
        const Env::Counts_T now = {vxtest::GetU32(image, 64), vxtest::GetU32(image, 20), vxtest::GetU32(image, 24)};
        if (planted && now == NONE)
        {
            return;
        }
        if (now.m_Hours < last.m_Hours || now.m_Total_m < last.m_Total_m || now.m_Trip_m < last.m_Trip_m)
        {
            seen += " " + std::to_string(now.m_Hours) + "h/" + std::to_string(now.m_Total_m) + "m/" +
                    std::to_string(now.m_Trip_m) + "m";
        }
        last = now;
    };
    // Five seconds counted on from last (100 m a second).
    const auto countOn = [&]() {
        const uint32_t from = last.m_Total_m;
        const vxtest::ProgressDeadline counting;
        while (!counting.Passed() && last.m_Total_m < from + 500)
        {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(last.m_Total_m, from + 500);
        EXPECT_EQ(HOURS, last.m_Hours);
        EXPECT_EQ(last.m_Total_m - TOTAL_M, last.m_Trip_m - TRIP_M);
    };

    database.SendCommand(databasePipe, "FactoryDefaults");
    const vxtest::ProgressDeadline giveUp;
    while (!giveUp.Passed() && database.Output().find("removed all vx_sounder persisted files") == std::string::npos)
    {
        look();
        database.ReadAvailableOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(std::string::npos, database.Output().find("removed all vx_sounder persisted files")) << database.Output();
    countOn();

    ASSERT_EQ(0, ::unlink(m_Tree.Path("persisted/system/EnvironmentData.bin").c_str()));
    planted = true;
    {
        Env reader(&m_Factory);
        ASSERT_EQ(0, reader.readDB());
        ASSERT_TRUE(reader.GetCounts() == NONE);
    }
    countOn();
    EXPECT_EQ("", seen) << "counts lower than before";

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    EXPECT_TRUE(m_Program->ReadOutputUntil("because EnvironmentMonitor Task ending")) << m_Program->Output();
    EXPECT_NE(std::string::npos, m_Program->Output().find("Environment data replaced under the task with lower counts (0 "
                                                          "operating hours, 0 m total and 0 m trip distance): counting "
                                                          "on from 4321 operating hours"))
        << m_Program->Output();
}

// A display's "ZeroTripCounter", then the database task started (and
// later killed and started again) before any backup holds the zero: its
// start restores the backup, made when the trip stood at 9000 m, whose
// hours and distance the running counts have passed. The zero stands: no
// record shows a trip longer than what was travelled since the zero, and
// the trip counts on from it, the hours and total as before.
TEST_F(EnvironmentMonitorTaskProgramTest, ATripZeroedBeforeTheNextBackupStaysZeroedThroughDatabaseStarts)
{
    const uint32_t HOURS = 4321;
    const uint32_t TOTAL_M = 200000;
    const uint32_t TRIP_M = 9000;
    // The record where the unit keeps it, beside the other system data.
    const std::string systemData = m_Tree.MakeDir("persisted/SystemData");
    m_Env.Set("DATABASE_DIR_SYSTEM_DATA", systemData);
    ASSERT_NO_FATAL_FAILURE(StoreCounts(HOURS, TOTAL_M, TRIP_M));
    // The newest backup holds the record as it stood before the zero.
    vxtest::UseDatabaseBackups(m_Tree, m_Env);
    m_Tree.MakeDir("backup1/SystemData");
    m_Tree.WriteFile("backup1/SystemData/" + std::string(Env::FILE_NAME),
                     m_Tree.ReadRecordFile("persisted/SystemData/" + std::string(Env::FILE_NAME)));
    m_Tree.WriteFile("backup1/TagFile.txt", "106");
    const std::string databasePipe = m_Tree.Path("database.fifo");
    ASSERT_EQ(0, ::mkfifo(databasePipe.c_str(), 0600));
    m_Env.Set("IPC_DATABASE_TASK", databasePipe);

    ASSERT_NO_FATAL_FAILURE(Launch());
    const uint32_t log = AwaitLog();
    ASSERT_GE(log, TOTAL_M);
    m_Program->SendCommand(m_OwnPipe, "ZeroTripCounter");
    // What the records show from the zero on: a trip no longer than the
    // total travelled since the log was read before the command.
    uint32_t total = 0;
    std::string longer;
    const auto look = [&](const Env& e) {
        total = e.Get(Env::TOTAL_DISTANCE);
        const uint32_t trip = e.Get(Env::TRIP_DISTANCE);
        // The first few said.
        if ((total < log || trip > total - log || e.Get(Env::OPERATING_HOURS) != HOURS) && longer.size() < 200)
        {
            longer += " " + std::to_string(e.Get(Env::OPERATING_HOURS)) + "h/" + std::to_string(total) + "m/" +
                      std::to_string(trip) + "m";
        }
    };
    ASSERT_TRUE(AwaitEnvironment([&](const Env& e) {
        return e.Get(Env::TOTAL_DISTANCE) >= log && e.Get(Env::TRIP_DISTANCE) <= e.Get(Env::TOTAL_DISTANCE) - log;
    }));
    // Three seconds counted on (100 m a second), every record looked at.
    const auto countOn = [&]() {
        longer.clear();
        uint32_t from = 0;
        ASSERT_TRUE(AwaitEnvironment([&](const Env& e) {
            look(e);
            from = from == 0 ? total : from;
            return total >= from + 300;
        }));
        EXPECT_EQ("", longer) << "records with the trip not zeroed";
    };

    // Each program ends with the test (the end of one would end them all).
    vxtest::TaskProgram database(m_Tree.PidDir());
    vxtest::TaskProgram again(m_Tree.PidDir());
    database.Launch({DATABASE_TASK_PATH});
    ASSERT_EQ(0, database.LauncherExitCode()) << database.ReadOutputToEnd();
    ASSERT_TRUE(database.ReadOutputUntil("Database Task starting")) << database.Output();
    ASSERT_NE(std::string::npos, database.Output().find("Using Persisted1 With Tag Of 106")) << database.Output();
    ASSERT_NO_FATAL_FAILURE(countOn());

    // Killed, and started again.
    const pid_t killed = database.TaskPid("DatabaseTask");
    ASSERT_GT(killed, 0);
    ASSERT_EQ(0, ::kill(killed, SIGKILL));
    ASSERT_TRUE(database.WaitForExit(killed, nullptr));
    ::unlink((m_Tree.PidDir() + "/" + CTaskPidFile::PidFileName(killed)).c_str());
    again.Launch({DATABASE_TASK_PATH});
    ASSERT_EQ(0, again.LauncherExitCode()) << again.ReadOutputToEnd();
    ASSERT_TRUE(again.ReadOutputUntil("Database Task starting")) << again.Output();
    ASSERT_NO_FATAL_FAILURE(countOn());
    Shutdown();
}

// A unit that starts with its clock at 1970 and has it set to today, then
// forward an hour, back an hour and forward ten years: the operating hours
// it counts and stores take none of it.
TEST_F(EnvironmentMonitorTaskProgramTest, OperatingHoursTakeNoStepOfTheWallClock)
{
    {
        Env stored(&m_Factory);
        stored.Set(Env::OPERATING_HOURS, 7);
        ASSERT_EQ(0, stored.writeDB());
    }
    vxtest::SteppedWallClock clock(m_Tree, m_Env);
    const int64_t sinceNineteenSeventy = static_cast<int64_t>(::time(nullptr)) - 1000;
    clock.SetOffset(-sinceNineteenSeventy);
    ASSERT_NO_FATAL_FAILURE(Launch());
    const int64_t steps[] = {sinceNineteenSeventy, vxtest::SteppedWallClock::HOUR_S, -vxtest::SteppedWallClock::HOUR_S,
                             vxtest::SteppedWallClock::TEN_YEARS_S};
    for (int64_t step : steps)
    {
        SCOPED_TRACE(step);
        const uint32_t log = AwaitLog();
        ASSERT_GT(log, 0u);
        clock.Step(step);
        // Three more seconds of records (100 m a second) since the step.
        ASSERT_TRUE(AwaitEnvironment([log](const Env& e) { return e.Get(Env::TOTAL_DISTANCE) >= log + 300; }));
        Env now(&m_Factory);
        ASSERT_EQ(0, vxtest::RetryWhileLocked([&now] { return now.readDB(); }));
        EXPECT_EQ(7u, now.Get(Env::OPERATING_HOURS));
    }
    Shutdown();
    Env last(&m_Factory);
    ASSERT_EQ(0, last.readDB());
    EXPECT_EQ(7u, last.Get(Env::OPERATING_HOURS));
}

// The state is told at every reading, not once nor now and then: a ping
// task whose pipe comes late learns it at the next reading, and so at each
// one after (a write into the pipe between each two reads of the sensor).
TEST_F(EnvironmentMonitorTaskProgramTest, APingTaskPipeMadeLateLearnsItIsTooHotAtEveryReading)
{
    // 1400 counts on the VX group's linear sensor: 96.26 degC.
    m_Tree.WriteFile("ambient-adc", "1400\n");
    m_Env.Set("AMBIENT_TEMP_ADC_FILE", m_Tree.Path("ambient-adc"));
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_TRUE(m_Program->ReadOutputUntil("because Ambient Temp Too Hot reading :"));
    const std::string setPattern = std::string("LedSetPattern:7\0", 16);
    EXPECT_NE(std::string::npos, m_Led->ReadUntil(setPattern).find(setPattern));

    vxtest::FifoReader pingTask(m_Tree.Path("ping.fifo"));
    const std::string tooHot = std::string("AmbientTooHot\0", 14);
    const std::string toldOnce = pingTask.ReadUntil(tooHot);
    EXPECT_NE(std::string::npos, toldOnce.find(tooHot));
    vxtest::FileEvents readings({m_Tree.Path("ambient-adc"), pingTask.Path()});
    EXPECT_EQ("", readings.MarkedAtEveryStep(m_Tree.Path("ambient-adc"), pingTask.Path(), 3));
    const std::string toldAgain = pingTask.ReadAvailable();
    EXPECT_LE(3u, vxtest::CountOf(toldAgain, tooHot)) << toldAgain;
    EXPECT_EQ(std::string::npos, (toldOnce + toldAgain).find("AmbientOK"));
    Shutdown();
    // The event was raised once.
    const std::string output = m_Program->ReadOutputToEnd();
    const size_t first = output.find("Ambient Temp Too Hot");
    EXPECT_EQ(std::string::npos, output.find("Ambient Temp Too Hot", first + 1)) << output;
}

// A sensor file that goes while the unit is hot is no reading: the stop
// stays (no "AmbientOK", no cleared LED pattern, no cooled-down event)
// however many readings pass without it, and a real cool reading still
// ends it.
TEST_F(EnvironmentMonitorTaskProgramTest, AnAmbientFileGoneWhileHotKeepsTheOverTemperatureStop)
{
    // 1400 counts on the VX group's linear sensor: 96.26 degC.
    m_Tree.WriteFile("ambient-adc", "1400\n");
    m_Env.Set("AMBIENT_TEMP_ADC_FILE", m_Tree.Path("ambient-adc"));
    vxtest::FifoReader pingTask(m_Tree.Path("ping.fifo"));
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_TRUE(m_Program->ReadOutputUntil("because Ambient Temp Too Hot reading :"));
    const std::string tooHot = std::string("AmbientTooHot\0", 14);
    EXPECT_NE(std::string::npos, pingTask.ReadUntil(tooHot).find(tooHot));
    const std::string setPattern = std::string("LedSetPattern:7\0", 16);
    EXPECT_NE(std::string::npos, m_Led->ReadUntil(setPattern).find(setPattern));

    ASSERT_EQ(0, ::unlink(m_Tree.Path("ambient-adc").c_str()));
    const uint32_t log = AwaitLog();
    ASSERT_GT(log, 0u);
    // Six more seconds of records (100 m a second) with the file gone: a
    // missing file read as 0 counts (-67.84 degC) cleared the stop at its
    // third reading.
    ASSERT_TRUE(AwaitEnvironment([log](const Env& e) { return e.Get(Env::TOTAL_DISTANCE) >= log + 600; }));
    {
        Env now(&m_Factory);
        ASSERT_EQ(0, vxtest::RetryWhileLocked([&now] { return now.readDB(); }));
        EXPECT_EQ(-32768, static_cast<int16_t>(now.Get(Env::AMBIENT_TEMPERATURE)));
    }
    m_Program->ReadAvailableOutput();
    const std::string gone = m_Program->Output();
    EXPECT_EQ(std::string::npos, gone.find("Ambient Temp Ok Now")) << gone;
    EXPECT_NE(std::string::npos, gone.find(m_Tree.Path("ambient-adc") + " cannot be read")) << gone;
    EXPECT_EQ(std::string::npos, pingTask.ReadAvailable().find("AmbientOK"));
    EXPECT_EQ(std::string::npos, m_Led->ReadAvailable().find("LedClrPattern:7"));

    // Back and cool (700 counts: 14.21 degC): the stop ends on real readings.
    m_Tree.WriteFile("ambient-adc", "700\n");
    ASSERT_TRUE(m_Program->ReadOutputUntil("because Ambient Temp Ok Now reading :"));
    const std::string ok = std::string("AmbientOK\0", 10);
    EXPECT_NE(std::string::npos, pingTask.ReadUntil(ok).find(ok));
    Shutdown();
}

TEST_F(EnvironmentMonitorTaskProgramTest, UnknownCommandIsReportedAndLivenessAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_Program->SendCommand(m_OwnPipe, "LedSetPattern:3");
    EXPECT_TRUE(m_Program->ReadOutputUntil("in EnvironmentMonitorTask::Start because Command decode Unknown"));
    m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
    const std::string ack = std::string("EnvironmentMonitorTask:ACK_EnvironmentMonitorTask") + std::string(1, '\0');
    EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack));
    Shutdown();
}

TEST_F(EnvironmentMonitorTaskProgramTest, WithoutItsPipeMainReturnsMinusOne)
{
    m_Env.Set("IPC_ENVIRONMENT_MONITOR_TASK", m_Tree.Path("missing.fifo"));
    m_Program->Launch({ENVIRONMENT_MONITOR_TASK_PATH});
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(255, m_Program->LauncherExitCode()) << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create Environment Task")) << output;
}

// The clock of a task object in this test's process: it stands, and the
// next look at it first runs what the test set.
std::function<void()> g_AtTheNextClockLook;

time_t ClockThatRunsAHook()
{
    if (g_AtTheNextClockLook)
    {
        const std::function<void()> hook = std::move(g_AtTheNextClockLook);
        g_AtTheNextClockLook = nullptr;
        hook();
    }
    return 1000;
}

// The task object in this test's process, beside no program: between its
// read of a second's environment data and its write (at its first look at
// the clock, which the readings take), the database task adds a backup's
// counts to the record made afresh, in place under the record's lock. The
// write keeps them, and the task counts on from there.
TEST_F(EnvironmentMonitorTaskProgramTest, CountsAddedBetweenTheTasksReadAndItsWriteStay)
{
    const char* const environmentData = "persisted/system/EnvironmentData.bin";
    EnvironmentMonitorTask task(&m_Factory, ClockThatRunsAHook);
    ASSERT_EQ(0, task.GetErrorCode());
    task.CollectStaticEnvironmentData();
    const Env::Counts_T backup = {5000, 1234000, 5600};
    g_AtTheNextClockLook = [&]() {
        const int added = FileTreeOperations::UpdateRecordUnderLock(
            m_Tree.Path(environmentData), [&](int Fd, const struct stat&, bool& Changed) {
                Env record(&m_Factory);
                EXPECT_EQ(0, record.readDB());
                const Env::Counts_T now = record.GetCounts();
                record.Set(Env::OPERATING_HOURS, now.m_Hours + backup.m_Hours);
                record.Set(Env::TOTAL_DISTANCE, now.m_Total_m + backup.m_Total_m);
                record.Set(Env::TRIP_DISTANCE, now.m_Trip_m + backup.m_Trip_m);
                Changed = ::pwrite(Fd, record.GetMessageImage(), Env::MESSAGE_SIZE, 0) == Env::MESSAGE_SIZE;
                return Changed ? 0 : EIO;
            });
        EXPECT_EQ(0, added);
    };
    for (int second = 0; second < 2; ++second)
    {
        SCOPED_TRACE(second);
        task.CollectDynamicEnvironmentData();
        EXPECT_FALSE(g_AtTheNextClockLook) << "the clock was not looked at between the read and the write";
        Env stored(&m_Factory);
        ASSERT_EQ(0, stored.readDB());
        const Env::Counts_T counts = stored.GetCounts();
        EXPECT_EQ(backup.m_Hours, counts.m_Hours);
        EXPECT_LE(backup.m_Total_m, counts.m_Total_m);
        EXPECT_LE(backup.m_Trip_m, counts.m_Trip_m);
    }
    bool said = false;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        said = said || event.Text.find("Environment data counts raised under the task's write: counting on from its "
                                       "5000 operating hours") == 0;
    }
    EXPECT_TRUE(said);
}

// The task object in this test's process, beside no program: another task
// reading the environment data (the transmit task's send) holds the record
// for a moment, and the second's readings and counts are written once it
// is done, not lost for the second.
TEST_F(EnvironmentMonitorTaskProgramTest, AReaderHoldingTheRecordForAMomentCostsNoSecond)
{
    const char* const environmentData = "persisted/system/EnvironmentData.bin";
    {
        // The record as the task finds it: the defaults.
        Env record(&m_Factory);
        ASSERT_EQ(0, record.GetErrorCode());
    }
    const std::string before = m_Tree.ReadFile(environmentData);
    EnvironmentMonitorTask task(&m_Factory);
    ASSERT_EQ(0, task.GetErrorCode());

    vxtest::LockHolder reader(m_Tree.Path(environmentData), vxtest::LockHolder::READ_LOCK);
    ASSERT_TRUE(reader.Held());
    unsigned int pauses = 0;
    CRecordLockWait::SetPauseForTests([&reader, &pauses](unsigned int) {
        if (++pauses == 1)
        {
            reader.Release();
        }
    });
    vxtest::StdoutCapture quiet;  // the "locked by" line
    const KoraEventCode_T result = task.CollectDynamicEnvironmentData();
    quiet.Stop();
    CRecordLockWait::SetPauseForTests(nullptr);
    EXPECT_EQ(0, result);
    EXPECT_EQ(1u, pauses);
    EXPECT_NE(before, m_Tree.ReadFile(environmentData)) << "the second's readings were not written";
}

// The records the task reads each second while other tasks write them: the
// environment data (the ping task stores its power class there) and the
// environment cache (the ping task rewrites it at every pass). A writer
// that holds one for a moment is waited out and the second is not lost;
// one that holds it on costs the second, said once however long it lasts.
TEST_F(EnvironmentMonitorTaskProgramTest, AWriterHoldingARecordTheTaskReadsIsWaitedOutForAMomentAndSaidOnceWhenLonger)
{
    const char* const environmentData = "persisted/system/EnvironmentData.bin";
    {
        Env record(&m_Factory);
        ASSERT_EQ(0, record.GetErrorCode());
        CDatabaseEnvironmentCache cache(&m_Factory);
        ASSERT_EQ(0, cache.writeDB());
    }
    const std::string cachePath = CDatabaseEnvironmentCache(&m_Factory).GetDBFilePath();
    const struct
    {
        const char* m_Name;
        std::string m_Path;
        const char* m_Failure;  // said once while the lock is held on
    } rows[] = {
        {"environment data", m_Tree.Path(environmentData), "Failed to read Environment Data from Database"},
        {"environment cache", cachePath, "Failed to read Environment Cache from Database"},
    };
    EnvironmentMonitorTask task(&m_Factory);
    ASSERT_EQ(0, task.GetErrorCode());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // For a moment: released at the first pause.
        {
            vxtest::LockHolder writer(row.m_Path, vxtest::LockHolder::WRITE_LOCK);
            ASSERT_TRUE(writer.Held());
            unsigned int pauses = 0;
            CRecordLockWait::SetPauseForTests([&writer, &pauses](unsigned int) {
                if (++pauses == 1)
                {
                    writer.Release();
                }
            });
            vxtest::StdoutCapture quiet;  // the "locked by" lines
            const KoraEventCode_T environment = task.CollectDynamicEnvironmentData();
            const KoraEventCode_T system = task.CollectDynamicSystemData();
            quiet.Stop();
            CRecordLockWait::SetPauseForTests(nullptr);
            // The environment's result is the cache's read.
            EXPECT_EQ(0, environment);
            EXPECT_EQ(0, system);
            EXPECT_EQ(1u, pauses);
        }
        // Held on for three seconds' passes.
        m_Factory.ClearEvents();
        {
            vxtest::LockHolder writer(row.m_Path, vxtest::LockHolder::WRITE_LOCK);
            ASSERT_TRUE(writer.Held());
            vxtest::StdoutCapture quiet;
            for (int second = 0; second < 3; ++second)
            {
                task.CollectDynamicEnvironmentData();
                task.CollectDynamicSystemData();
            }
            quiet.Stop();
        }
        size_t said = 0;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            said += event.Text.find(row.m_Failure) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, said);
        // The spell ends with the next pass that reads.
        EXPECT_EQ(0, task.CollectDynamicEnvironmentData());
        EXPECT_EQ(0, task.CollectDynamicSystemData());
        m_Factory.ClearEvents();
    }
}

}
