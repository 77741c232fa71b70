// The weather's judge of refusals for a record's lock (LockWatch.h) on
// orders of the unit's lines written out, without a unit: a refusal is
// excused only by a hold of its own record past a moment that a task said,
// whose spell lasted when the refusal was said, and only once the unit has
// moved on past it.

#include "LockWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Named apart: the folder's tests are compiled as one.
namespace lock_watch_cases
{

// Both paths hold a dot in a directory name as well, and RecordOfPath reduces them to
// "SystemSettings" and "PingParameters1", the names the orders below refuse or hold.
const char* const SETTINGS_PATH = "/tmp/vxtest.A/unit/flash/persisted/SystemData/SystemSettings.bin";
const char* const PING1_PATH = "/tmp/vxtest.A/unit/flash/persisted/PingParameters/PingParameters1.bin";

// A hold's first line, as CLockHoldReport words it.
std::string Held(const char* Task, const std::string& Path)
{
    // LockWatch cuts the path out between "Held the write lock of " and the last " for " ahead of
    // " ms, longer than", so those phrases must stay as they are. The milliseconds are not read:
    // the wording alone makes it a long hold.
    return std::string("4::") + Task + ":SUCCESS (0) @ Thu Dec 17 23:11:00 2026 in CLockHoldReport::HoldEnded " +
           "because Held the write lock of " + Path + " for 612 ms, longer than the 250 ms the other tasks wait " +
           "for it (Release Build)";
}

// The end of its spell.
std::string HeldEnded(const char* Task, const std::string& Path)
{
    // The wording up to the path matches Held's, so the line finds the spell already open for that
    // life and record; ", then went well" is what closes it.
    return std::string("4::") + Task + ":SUCCESS (0) @ Thu Dec 17 23:11:30 2026 in CLockHoldReport::HoldEnded " +
           "because Held the write lock of " + Path + " for 612 ms, longer than the 250 ms the other tasks wait " +
           "for it: failed 3 times between tries that went well, then went well (Release Build)";
}

// These strings are built at start-up in the order they are defined, so they must stay above
// CASES, which copies them.
const std::string DATABASE_HELD_SETTINGS = Held("DatabaseTask", SETTINGS_PATH);
const std::string DATABASE_HELD_SETTINGS_ENDED = HeldEnded("DatabaseTask", SETTINGS_PATH);
const std::string PING_HELD_PING1 = Held("PingTask", PING1_PATH);

// The file layer's lines of a lock met, each naming the record.
const std::string CHECKED_SETTINGS = std::string("3338 COSSLinuxFile::CheckForLock() ") + SETTINGS_PATH +
                                     " locked by 3330 for 1";
// Without the CheckForLock() wording, the path is taken from after the first space that follows
// the holder's number: "-1" is stepped over and the record is PingParameters1.
const std::string APPLIED_PING1 = std::string("3338: COSSLinuxFile::ApplyLock(133120) locked by -1 ") + PING1_PATH;

// Two things make this a skip: the "TransmitAllRuved4PeriodicMessage failed" text and the -140
// read from the brackets just before " @ ". It names no record, so the "locked by" lines ahead of
// it must supply them.
const std::string PERIODIC_SKIPPED =
    "4::EthTxTask:File Access Denied (-140) @ Thu Dec 17 23:11:01 2026 in EthTxTask::Start because "
    "TransmitAllRuved4PeriodicMessage failed, ignoring error (Release Build)";
// Neither a lock met nor a skip: taking it in clears the records this life had met locked.
const std::string ETH_TX_OTHER_LINE =
    "6::EthTxTask:SUCCESS (0) @ Thu Dec 17 23:11:01 2026 in EthTxTask::Start because EthTx Task Starting (Release "
    "Build)";
// The text names no record either, so the record is handed to ChangeRefused separately.
const std::string CHANGE_REFUSED =
    "3::EthRxTask:File Access Denied (-140) @ Thu Dec 17 23:11:01 2026 in EthRxTask::ProcessReceivedBuffer because "
    "problem with rx msg: 2556166 (Release Build)";

enum Event_T
{
    LINE,         // m_Life (of m_Program) prints m_Text
    REFUSED,      // eth_rx refuses a change of m_Text's records for a lock
    PASS,         // eth_tx makes a pass
    ENDS,         // m_Life ends
    JUDGE,        // the step ends: the refusals the unit moved past are judged
    UNIT_ENDED    // the unit ends: every refusal is judged
};

// One step of a case. Fields an event has no use for are left as empty strings.
struct Order_T
{
    Event_T m_Event;
    const char* m_Life;
    const char* m_Program;
    std::string m_Text;
};

const Order_T PASS_ = {PASS, "", "", ""};
const Order_T JUDGE_ = {JUDGE, "", "", ""};

// The life is the same at each call, so a hold, its end and an ENDS order for "database_task#1"
// all meet in one spell.
Order_T DatabaseSays(const std::string& Text)
{
    return Order_T{LINE, "database_task#1", "database_task", Text};
}

// The program name must be exactly "eth_tx_task": lock lines and skips of other programs are
// passed over.
Order_T EthTxSays(const std::string& Text)
{
    return Order_T{LINE, "eth_tx_task#1", "eth_tx_task", Text};
}

// Record is matched as the beginning of a name, so "PingParameters" covers a hold of
// PingParameters1.
Order_T Refused(const char* Record)
{
    return Order_T{REFUSED, "", "", Record};
}

// The orders run from first to last, and the counts are what must stand after the last of them.
struct Case_T
{
    const char* m_Name;
    std::vector<Order_T> m_Orders;
    size_t m_Faults;
    size_t m_Pending;
    const char* m_Invariant;
};

const Case_T CASES[] = {
    {"a change refused while its record was held past a moment, said after the refusal, is excused",
     {Refused("SystemSettings"), DatabaseSays(DATABASE_HELD_SETTINGS), PASS_, PASS_, JUDGE_},
     0, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a change refused with no record held past a moment is a fault",
     {Refused("SystemSettings"), PASS_, PASS_, JUDGE_},
     1, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a hold of another record excuses no refusal",
     {Refused("SystemSettings"), Order_T{LINE, "ping_task#1", "ping_task", PING_HELD_PING1}, PASS_, PASS_, JUDGE_},
     1, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a change of the ping parameters is excused by a hold of one of their records",
     {Refused("PingParameters"), Order_T{LINE, "ping_task#1", "ping_task", PING_HELD_PING1}, PASS_, PASS_, JUDGE_},
     0, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a spell of long holds that ended before the refusal excuses nothing",
     {DatabaseSays(DATABASE_HELD_SETTINGS), DatabaseSays(DATABASE_HELD_SETTINGS_ENDED), Refused("SystemSettings"),
      PASS_, PASS_, JUDGE_},
     1, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a spell of long holds that lasts when the refusal is said excuses it",
     {DatabaseSays(DATABASE_HELD_SETTINGS), PASS_, PASS_, Refused("SystemSettings"), PASS_, PASS_, JUDGE_,
      DatabaseSays(DATABASE_HELD_SETTINGS_ENDED)},
     0, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"the spell of a task that ended before the refusal excuses nothing",
     {DatabaseSays(DATABASE_HELD_SETTINGS), Order_T{ENDS, "database_task#1", "", ""}, Refused("SystemSettings"),
      PASS_, PASS_, JUDGE_},
     1, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a hold said by a task whose end was seen first was held before that end",
     {Refused("SystemSettings"), Order_T{ENDS, "database_task#1", "", ""}, DatabaseSays(DATABASE_HELD_SETTINGS),
      PASS_, PASS_, JUDGE_},
     0, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a refusal is not judged before the unit has moved on past it",
     {Refused("SystemSettings"), PASS_, JUDGE_},
     0, 1, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"a hold said once the unit moved on a pass still excuses the refusal",
     {Refused("SystemSettings"), PASS_, JUDGE_, DatabaseSays(DATABASE_HELD_SETTINGS), PASS_, JUDGE_},
     0, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"every refusal is judged once the unit has ended",
     {Refused("SystemSettings"), Order_T{UNIT_ENDED, "", "", ""}},
     1, 0, weather::CHANGE_REFUSED_FOR_A_LOCK},
    {"eth_tx's record skipped after it met a record held past a moment is excused",
     {EthTxSays(CHECKED_SETTINGS), EthTxSays(PERIODIC_SKIPPED), DatabaseSays(DATABASE_HELD_SETTINGS), PASS_, PASS_,
      JUDGE_},
     0, 0, weather::PERIODIC_RECORD_SKIPPED},
    {"eth_tx's record skipped with no record held past a moment is a fault",
     {EthTxSays(CHECKED_SETTINGS), EthTxSays(PERIODIC_SKIPPED), PASS_, PASS_, JUDGE_},
     1, 0, weather::PERIODIC_RECORD_SKIPPED},
    {"eth_tx's skip is judged by the records it met locked since its line before",
     {EthTxSays(APPLIED_PING1), EthTxSays(ETH_TX_OTHER_LINE), EthTxSays(CHECKED_SETTINGS), EthTxSays(PERIODIC_SKIPPED),
      Order_T{LINE, "ping_task#1", "ping_task", PING_HELD_PING1}, PASS_, PASS_, JUDGE_},
     1, 0, weather::PERIODIC_RECORD_SKIPPED},
    {"eth_tx's skip is excused by a hold of a record its lock refusal named",
     {EthTxSays(APPLIED_PING1), EthTxSays(PERIODIC_SKIPPED), Order_T{LINE, "ping_task#1", "ping_task", PING_HELD_PING1},
      PASS_, PASS_, JUDGE_},
     0, 0, weather::PERIODIC_RECORD_SKIPPED},
};

TEST(LockWatchTest, ARefusalForALockIsExcusedOnlyByAHoldOfItsRecordPastAMoment)
{
    for (const Case_T& test : CASES)
    {
        SCOPED_TRACE(test.m_Name);
        // A new sink and watch for each case keep spells, ended lives and sequence numbers from
        // carrying over. The watch holds a reference to the sink, so the sink is declared first
        // and outlives it.
        weather::Faults faults(0);
        weather::LockWatch watch(faults);
        // Stands in for eth_tx's progress. A pass raises this count but prints no line, so it
        // leaves the sequence numbers alone.
        unsigned long passes = 0;
        for (const Order_T& order : test.m_Orders)
        {
            switch (order.m_Event)
            {
            case LINE:
                watch.Line(order.m_Life, order.m_Program, order.m_Text, passes);
                break;
            case REFUSED:
                // The line is taken in first so that Mark() gives the refusal's own number; holds
                // said later get higher ones.
                watch.Line("eth_rx_task#1", "eth_rx_task", CHANGE_REFUSED, passes);
                watch.ChangeRefused(order.m_Text, CHANGE_REFUSED, watch.Mark(), passes);
                break;
            case PASS:
                ++passes;
                break;
            case ENDS:
                watch.Ended(order.m_Life);
                break;
            case JUDGE:
            case UNIT_ENDED:
                // JUDGE leaves a refusal pending until two passes have followed it: refused at 0
                // and judged at 1, it stays, and at 2 it is decided. UNIT_ENDED decides it
                // whatever the count.
                watch.Judge(passes, order.m_Event == UNIT_ENDED);
                break;
            }
        }
        EXPECT_EQ(test.m_Faults, faults.All().size());
        EXPECT_EQ(test.m_Pending, watch.Pending());
        // Checks the kind of each fault, so a skipped periodic record cannot pass for a refused
        // change.
        for (const weather::Faults::Fault_T& fault : faults.All())
        {
            EXPECT_EQ(test.m_Invariant, fault.m_Invariant) << fault.m_What;
        }
    }
}

TEST(LockWatchTest, RecordOfAPathIsItsFileNameWithoutExtension)
{
    // The directory is cut off before the extension is looked for, so the dot in "vxtest.A" does
    // not shorten IPC_PING_TASK, which has no extension and stays whole. A bare file name works
    // without a slash.
    const struct
    {
        const char* m_Path;
        const char* m_Record;
    } cases[] = {
        {SETTINGS_PATH, "SystemSettings"},
        {PING1_PATH, "PingParameters1"},
        {"Heartbeat.bin", "Heartbeat"},
        {"/tmp/vxtest.A/unit/pipes/IPC_PING_TASK", "IPC_PING_TASK"},
    };
    for (const auto& each : cases)
    {
        EXPECT_EQ(each.m_Record, weather::LockWatch::RecordOfPath(each.m_Path));
    }
}

}  // namespace lock_watch_cases
