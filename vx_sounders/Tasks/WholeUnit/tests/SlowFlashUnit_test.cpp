// A whole VX100 unit, its error handler supervising every task, on a flash
// whose every sync takes long (worn SD and eMMC parts take 300 ms to a
// second): the database task's backups, each a copy of every persisted
// record, go on, each tagged, and no task's answer to the error handler's
// "Are You Alive?" waits for the flash, so the unit is never taken down by
// its own supervision (the error handler ends the unit at the first
// question not answered by its next check, and says which task failed).
// The unit is the weather's (WeatherUnit.h); the flash says how long it
// kept the database task over the backups. Nothing here is timed: the test
// waits for tagged backups, and the error handler's checks judge the rest.

#include "WholeUnitTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

// The sync costs tried, one after the other on one unit (ms), and the
// backups tagged at each (one every 10 s).
struct Cost_T
{
    int m_SyncMs;
    uint32_t m_Backups;
};
const Cost_T COSTS[] = {{300, 2}, {1000, 3}};
const long long BACKUP_INTERVAL_MS = 10000;

class SlowFlashUnitTest : public weather::WholeUnitTest
{
protected:
    // Waits until Count more backups are tagged than Since, the lives that
    // end meanwhile noted in m_Ended. True once they are.
    bool AwaitBackups(weather::WeatherUnit& Unit, uint32_t Since, uint32_t Count, vxtest::ProgressDeadline& Deadline)
    {
        return Deadline.Await(
            [&]() {
                NoteEnded(Unit);
                const uint32_t newest = vxtest::NewestBackupTag(Unit.Flash());
                Deadline.ProgressIfNew("backup " + std::to_string(newest) + " tagged");
                return !m_Ended.empty() || newest >= Since + Count;
            },
            100);
    }

};

TEST_F(SlowFlashUnitTest, ItsBackupsAreTaggedAndItsTasksAnswerTheErrorHandlerWhileEverySyncTakesUpToASecond)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::NetworkNamespacePair net;
    vxtest::PreloadSlowSyncShim(env);
    weather::WeatherUnit unit(tree, env, net);
    unit.Start([](weather::TaskLife_T&) {});
    ASSERT_NE(nullptr, unit.Running("error_handler_task"));
    {
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(AwaitBackups(unit, 0, 1, deadline)) << "no first backup: " << deadline.Describe();
        ASSERT_EQ("", m_Ended);
    }
    for (const Cost_T& cost : COSTS)
    {
        const int syncMs = cost.m_SyncMs;
        SCOPED_TRACE(std::to_string(syncMs) + " ms a sync");
        weather::TaskLife_T* database = unit.Running("database_task");
        ASSERT_NE(nullptr, database);
        ASSERT_EQ("", unit.FlashFs().SetCosts(0, syncMs));
        const uint32_t before = vxtest::NewestBackupTag(unit.Flash());
        const long long chargedBefore = unit.FlashFs().ChargedMs(database->m_Pid);
        const weather::Clock_T::time_point began = weather::Clock_T::now();
        vxtest::ProgressDeadline deadline;
        const bool backedUp = AwaitBackups(unit, before, cost.m_Backups, deadline);
        ASSERT_EQ("", m_Ended) << "the unit was taken down";
        ASSERT_TRUE(backedUp) << "backups stopped being tagged: " << deadline.Describe();
        const long long charged = unit.FlashFs().ChargedMs(database->m_Pid) - chargedBefore;
        const double seconds = std::chrono::duration<double>(weather::Clock_T::now() - began).count();
        const uint32_t made = vxtest::NewestBackupTag(unit.Flash()) - before;
        std::printf("%d ms a sync: %u backups tagged in %.1f s (the error handler's checks come every 10 s), the "
                    "flash kept the database task %lld ms over them\n",
                    syncMs, made, seconds, charged);
        // Its syncs counted: a backup takes the flash well within the
        // interval between backups, however many records it copies.
        EXPECT_LT(charged / made, BACKUP_INTERVAL_MS) << "the flash kept the database task " << charged << " ms over "
                                                      << made << " backups";
    }
    ASSERT_EQ("", unit.FlashFs().SetCosts(0, 0));
    // The error handler still runs and named no task failed.
    const weather::TaskLife_T* supervisor = unit.Running("error_handler_task");
    ASSERT_NE(nullptr, supervisor);
    EXPECT_EQ(std::string::npos, supervisor->m_Launch->Output().find("LogFailedTask"))
        << supervisor->m_Launch->Output();
}

}  // namespace
