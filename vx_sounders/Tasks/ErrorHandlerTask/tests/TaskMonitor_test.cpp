// The task monitor over PID files in a temporary PID directory, with FIFOs
// held by readers as the supervised tasks' pipes.

#include "EventCodes.h"
#include "FifoReader.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TaskMonitor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The closing '\0' belongs to the question: appended to a std::string it counts as a character, so
// the comparisons expect 15 bytes from a pipe, 14 of text and the NUL.
const std::string QUESTION = std::string("Are You Alive?") + '\0';

// Fixture for the monitor's tests: the PID files and pipes are put in a temporary tree, and a test
// then builds its own CTaskMonitor on them. No task process runs, so a test plays the tasks
// itself, reading the questions with Received and answering through AckReceived.
class TaskMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    // A PID file as tasks write it; Version empty leaves its line out.
    void WritePidFile(const std::string& File, const std::string& Name, const std::string& Variable, int Pid,
                      const std::string& Version = "13.31")
    {
        // The order of the lines is the format the scan reads by position: name, pipe variable,
        // pid, then version.
        std::string content = Name + "\n" + Variable + "\n" + std::to_string(Pid) + "\n";
        if (!Version.empty())
        {
            content += Version + "\n";
        }
        m_Tree.WriteFile("pid/" + File, content);
    }

    // A supervised task: its PID file and its pipe, a FIFO held by a reader.
    void AddTask(const std::string& Name, int Pid)
    {
        // Variable, FIFO and PID file are all named after Pid, so two tasks of one test need
        // different pids. Pid 11 gives IPC_TEST_11, IPC_TEST_11.fifo and pid/11.txt.
        const std::string variable = "IPC_TEST_" + std::to_string(Pid);
        // reset builds the new reader before it destroys an old one of the same Name. Tests that
        // add the same tasks again for a further row clear m_Pipes first, so no old reader is left
        // on the path.
        m_Pipes[Name].reset(new vxtest::FifoReader(m_Tree.Path(variable + ".fifo")));
        m_Env.Set(variable, m_Pipes[Name]->Path());
        WritePidFile(std::to_string(Pid) + ".txt", Name, variable, Pid);
    }

    // Reading empties the pipe, so a second call returns just what came since the first. A name
    // never given to AddTask throws from at().
    std::string Received(const std::string& Name) { return m_Pipes.at(Name)->ReadAvailable(); }

    // Looks a task up by name because its place in the table need not be the order of the AddTask
    // calls. A missing name fails the test but still returns 0, so the caller runs on with an
    // index that is not the task's.
    unsigned int IndexOf(const CTaskMonitor& Monitor, const std::string& Name)
    {
        for (unsigned int index = 0; index < Monitor.GetCount(); ++index)
        {
            if (Name == Monitor.GetEntry(index).m_TaskName)
            {
                return index;
            }
        }
        ADD_FAILURE() << Name << " not in the table";
        return 0;
    }

    // Members are destroyed in reverse order: the readers go first and the tree last, so the FIFOs
    // are closed while their directory still exists.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
};

// A version other than 13.31 is reported but is no error: the scan still returns 0 and enters the
// task. A version that is missing or malformed is stored as 255.255, both halves together, even
// where one half could be read.
TEST_F(TaskMonitorTest, VersionsAreReportedAndEveryTaskIsSupervised)
{
    struct Row
    {
        const char* m_Version;  // "" leaves the line out
        uint8_t m_Major;
        uint8_t m_Minor;
        const char* m_Verdict;
    };
    // "13.3x" shows that a trailing character spoils the whole version, "256.1" that a half must
    // fit in 8 bits, and "2.05" that a leading zero is dropped, so the report says V2.5.
    const Row rows[] = {
        {"13.31", 13, 31, " ok"},
        {"13.30", 13, 30, " VERSION MISMATCH FOUND!!!!"},
        {"", 255, 255, " VERSION MISMATCH FOUND!!!!"},
        {"13.3x", 255, 255, " VERSION MISMATCH FOUND!!!!"},
        {"13", 255, 255, " VERSION MISMATCH FOUND!!!!"},
        {"256.1", 255, 255, " VERSION MISMATCH FOUND!!!!"},
        {"-1.31", 255, 255, " VERSION MISMATCH FOUND!!!!"},
        {"2.05", 2, 5, " VERSION MISMATCH FOUND!!!!"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Version);
        // The same file is overwritten for each row, so the table holds one entry and the row's
        // version is the one difference.
        WritePidFile("77.txt", "PingTask", "IPC_PING_TASK", 77, row.m_Version);
        m_Factory.ClearEvents();
        CTaskMonitor monitor(&m_Factory);
        ASSERT_EQ(0, monitor.ScanTasks());
        ASSERT_EQ(1u, monitor.GetCount());
        const TaskInfo_T& entry = monitor.GetEntry(0);
        EXPECT_STREQ("PingTask", entry.m_TaskName);
        EXPECT_STREQ("IPC_PING_TASK", entry.m_PipeVariable);
        EXPECT_EQ(77, entry.m_Pid);
        EXPECT_EQ(row.m_Major, entry.m_VersionMajor);
        EXPECT_EQ(row.m_Minor, entry.m_VersionMinor);
        // to_string takes the uint8_t halves as integers and writes digits; streamed as they are,
        // they would come out as characters.
        const std::string expected = "Name: PingTask PID: 77 V" + std::to_string(row.m_Major) + "." +
                                     std::to_string(row.m_Minor) + row.m_Verdict;
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(6, events[0].Level);
        EXPECT_EQ(0, events[0].Code);
        EXPECT_EQ("CTaskMonitor::ExtractTaskInfo", events[0].Function);
        EXPECT_EQ(expected, events[0].Text);
    }
}

// Pids 100 to 119 make 20 files, which the scan still accepts with 0, while the check already
// refuses a table of 20. With the 21st file the scan reports the error as well, and the count
// stays at 20.
TEST_F(TaskMonitorTest, TwentyPidFilesEndTheFirstCheckAndATwentyFirstTheScan)
{
    for (int pid = 100; pid < 120; ++pid)
    {
        AddTask("Task" + std::to_string(pid), pid);
    }
    CTaskMonitor monitor(&m_Factory);
    EXPECT_EQ(0, monitor.ScanTasks());
    EXPECT_EQ(20u, monitor.GetCount());
    EXPECT_EQ(TOO_MANY_TASKS_TO_MONITOR, monitor.CheckTasks());
    // The limit is an error of the table and not of one task, so no failed task is named.
    EXPECT_EQ(nullptr, monitor.GetFailedTask());
    EXPECT_EQ("", Received("Task100"));  // nobody was asked

    AddTask("Task120", 120);
    EXPECT_EQ(TOO_MANY_TASKS_TO_MONITOR, monitor.ScanTasks());
    EXPECT_EQ(20u, monitor.GetCount());
    EXPECT_EQ(TOO_MANY_TASKS_TO_MONITOR, monitor.CheckTasks());
}

TEST_F(TaskMonitorTest, OnlyRegularFilesOfThePidDirectoryAreRead)
{
    AddTask("Regular", 5);
    // The file inside the subdirectory is a complete PID file, so a scan that went down into it
    // would show a second entry.
    m_Tree.MakeDir("pid/subdir");
    WritePidFile("subdir/6.txt", "InSubdir", "IPC_X", 6);
    m_Tree.WriteFile("elsewhere.txt", "Linked\nIPC_X\n7\n13.31\n");
    // The link leads to a well-formed PID file outside the directory, so it is left out for being
    // a link and not for its content.
    ASSERT_EQ(0, ::symlink(m_Tree.Path("elsewhere.txt").c_str(), m_Tree.Path("pid/7.txt").c_str()));
    // Nobody writes to this FIFO: a scan that opened it for reading in the ordinary blocking way
    // would hang here.
    ASSERT_EQ(0, ::mkfifo(m_Tree.Path("pid/8.txt").c_str(), 0600));

    CTaskMonitor monitor(&m_Factory);
    EXPECT_EQ(0, monitor.ScanTasks());
    ASSERT_EQ(1u, monitor.GetCount());
    EXPECT_STREQ("Regular", monitor.GetEntry(0).m_TaskName);
}

TEST_F(TaskMonitorTest, WithoutAPidDirectoryNothingIsSupervised)
{
    // A valid PID file lies in the usual place, so a count of 0 shows that the monitor did not
    // fall back to that directory.
    AddTask("Regular", 5);
    // PID_LOCATION unset and PID_LOCATION naming a missing directory end alike: the scan returns 0
    // with an empty table, and checking an empty table succeeds.
    for (bool unset : {true, false})
    {
        if (unset)
        {
            m_Env.Unset("PID_LOCATION");
        }
        else
        {
            m_Env.Set("PID_LOCATION", m_Tree.Path("no-such-dir"));
        }
        CTaskMonitor monitor(&m_Factory);
        EXPECT_EQ(0, monitor.ScanTasks());
        EXPECT_EQ(0u, monitor.GetCount());
        EXPECT_EQ(0, monitor.CheckTasks());
    }
}

// A check both asks and judges: it sends the question and marks the entry pending, and the next
// check fails an entry still pending. A missed answer is therefore noticed one check after the
// question.
TEST_F(TaskMonitorTest, AnswersKeepTasksSupervisedAndAMissedOneFailsTheNextCheck)
{
    AddTask("One", 11);
    AddTask("Two", 12);
    CTaskMonitor monitor(&m_Factory);
    ASSERT_EQ(0, monitor.ScanTasks());
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ(0, monitor.CheckTasks());
        EXPECT_EQ(QUESTION, Received("One"));
        EXPECT_EQ(QUESTION, Received("Two"));
        EXPECT_EQ(1, monitor.GetEntry(0).m_AckPending);
        EXPECT_EQ(0, monitor.AckReceived("One"));
        EXPECT_EQ(0, monitor.AckReceived("Two"));
        EXPECT_EQ(0, monitor.GetEntry(0).m_AckPending);
    }
    // The fourth check asks both tasks and only One answers, so Two is still pending when the
    // fifth check comes.
    ASSERT_EQ(0, monitor.CheckTasks());
    Received("One");
    Received("Two");
    EXPECT_EQ(0, monitor.AckReceived("One"));
    EXPECT_EQ(TASK_FAILURE_DETECTED, monitor.CheckTasks());
    const TaskInfo_T* failed = monitor.GetFailedTask();
    ASSERT_NE(nullptr, failed);
    EXPECT_STREQ("Two", failed->m_TaskName);
    EXPECT_EQ(NO_RESPONSE_FROM_TASK, failed->m_CheckResult);
    // The failed index is signed because -1 stands for no failure, hence the cast.
    EXPECT_EQ(static_cast<int>(IndexOf(monitor, "Two")), monitor.GetFailedIndex());
}

// An acknowledgement carries just a name and clears the first entry that matches. The second
// "Same" is accepted with 0 too but lands on entry 0 again, so entry 1 stays pending and fails.
TEST_F(TaskMonitorTest, TwoEntriesOfOneNameFailTheSecondAtTheNextCheck)
{
    AddTask("Same", 21);
    // Added under another name so that m_Pipes keeps a second reader; under "Same" it would
    // replace the first. The PID file is then rewritten, while IPC_TEST_22 still leads to this
    // pipe.
    AddTask("Same2", 22);
    // The second PID file names the same task.
    WritePidFile("22.txt", "Same", "IPC_TEST_22", 22);
    CTaskMonitor monitor(&m_Factory);
    ASSERT_EQ(0, monitor.ScanTasks());
    ASSERT_EQ(2u, monitor.GetCount());
    ASSERT_EQ(0, monitor.CheckTasks());
    EXPECT_EQ(0, monitor.AckReceived("Same"));
    EXPECT_EQ(0, monitor.AckReceived("Same"));
    EXPECT_EQ(TASK_FAILURE_DETECTED, monitor.CheckTasks());
    // Both entries have the same name, so index 1 is expected whichever of the two files was read
    // first.
    EXPECT_EQ(1, monitor.GetFailedIndex());
    EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(1).m_CheckResult);
    EXPECT_EQ(0, monitor.GetEntry(0).m_CheckResult);
}

// The check goes through the table in index order and returns at the first pending entry. Entries
// before it have been asked again by then, and those after it are not asked in this check.
TEST_F(TaskMonitorTest, APendingEntryStopsTheCheckThere)
{
    const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        AddTask(names[i], static_cast<int>(30 + i));
    }
    CTaskMonitor monitor(&m_Factory);
    ASSERT_EQ(0, monitor.ScanTasks());
    ASSERT_EQ(5u, monitor.GetCount());
    ASSERT_EQ(0, monitor.CheckTasks());
    // Names are collected by table index, since the scan's order decides which of the five tasks
    // is entry 2.
    std::vector<std::string> byIndex;
    for (unsigned int index = 0; index < 5; ++index)
    {
        byIndex.push_back(monitor.GetEntry(index).m_TaskName);
        EXPECT_EQ(QUESTION, Received(byIndex.back()));
        // Entry 2 alone leaves its question unanswered. The pipes are emptied in the same pass, so
        // what is read after the second check can come from that check alone.
        if (index != 2)
        {
            EXPECT_EQ(0, monitor.AckReceived(byIndex.back().c_str()));
        }
    }

    EXPECT_EQ(TASK_FAILURE_DETECTED, monitor.CheckTasks());
    EXPECT_EQ(2, monitor.GetFailedIndex());
    EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(2).m_CheckResult);
    const std::vector<std::string> expected = {QUESTION, QUESTION, "", "", ""};
    for (unsigned int index = 0; index < 5; ++index)
    {
        EXPECT_EQ(expected[index], Received(byIndex[index])) << index;
    }
    // Entry 0 was asked anew before the stop and is pending again; entry 3 keeps the cleared state
    // of its last answer.
    EXPECT_EQ(1, monitor.GetEntry(0).m_AckPending);
    EXPECT_EQ(0, monitor.GetEntry(3).m_AckPending);
}

// An unset pipe variable or a missing FIFO fails the task at the first check, with no second
// chance as for a full pipe. The check returns TASK_FAILURE_DETECTED in both cases, and the cause
// is kept in the entry's m_CheckResult.
TEST_F(TaskMonitorTest, APipeThatCannotBeWrittenFailsTheCheckWithItsError)
{
    struct Row
    {
        bool m_SetVariable;
        const char* m_Path;  // relative to the tree
        KoraEventCode_T m_Code;
        const char* m_ConsoleLine;
    };
    const Row rows[] = {
        {false, "", NO_ENVIRONMENT_VARIABLE_FOUND,
         "PipeSender::Send() PipePath is 'IPC_GONE'; Not the name of a valid Environment Variable or it is not set\n"},
        {true, "missing.fifo", ENOENT, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Code);
        WritePidFile("40.txt", "Gone", "IPC_GONE", 40);
        // The variable is set or unset in each row, so no row depends on what the one before it
        // left in the environment.
        if (row.m_SetVariable)
        {
            m_Env.Set("IPC_GONE", m_Tree.Path(row.m_Path));
        }
        else
        {
            m_Env.Unset("IPC_GONE");
        }
        CTaskMonitor monitor(&m_Factory);
        ASSERT_EQ(0, monitor.ScanTasks());
        // The sender's line goes to stdout, so the capture starts before the check. It is stopped
        // before the result is compared, so that a failure message of the test is not swallowed.
        vxtest::StdoutCapture capture;
        const KoraEventCode_T result = monitor.CheckTasks();
        EXPECT_EQ(row.m_ConsoleLine, capture.Stop());
        EXPECT_EQ(TASK_FAILURE_DETECTED, result);
        EXPECT_EQ(0, monitor.GetFailedIndex());
        EXPECT_EQ(row.m_Code, monitor.GetEntry(0).m_CheckResult);
    }
}

// A task whose pipe is full is busy, not dead: the question waits for the
// next check. A pipe that takes nothing at two checks in a row (nobody
// reads it) fails the task as a silent one, a reader that drains it in
// between keeps the task supervised, and an answer in between counts.
TEST_F(TaskMonitorTest, AFullPipeDelaysTheQuestionAndFailsOnlyWhenStillFullAtTheNextCheck)
{
    enum Between_T
    {
        NOTHING,        // nobody reads the pipe
        DRAINED,        // the task reads what waited, the question comes next
        ANSWER_ARRIVES  // the task answers an earlier question, the pipe stays full
    };
    const struct
    {
        const char* m_Name;
        Between_T m_Between;
        KoraEventCode_T m_SecondCheck;
    } rows[] = {
        {"nobody reads", NOTHING, TASK_FAILURE_DETECTED},
        {"the reader drains it", DRAINED, SUCCESS},
        {"an answer between", ANSWER_ARRIVES, SUCCESS},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Pipes.clear();
        m_Factory.ClearEvents();
        AddTask("Busy", 50);
        AddTask("Idle", 51);
        CTaskMonitor monitor(&m_Factory);
        ASSERT_EQ(0, monitor.ScanTasks());
        const unsigned int busy = IndexOf(monitor, "Busy");
        // The pipe must really have taken filler: with room left, the first check would deliver
        // the question and the row would test nothing.
        ASSERT_GT(m_Pipes.at("Busy")->Fill(), 0u);

        // First check: the full pipe is no failure, and the tasks after it
        // are asked.
        ASSERT_EQ(0, monitor.CheckTasks());
        // A question that was not delivered leaves the entry unpending. The monitor remembers the
        // full pipe apart from m_AckPending, or the second check could not tell it from a first
        // one.
        EXPECT_EQ(0, monitor.GetEntry(busy).m_AckPending);
        EXPECT_EQ(QUESTION, Received("Idle"));
        EXPECT_TRUE(m_Factory.HasEvent(4, EAGAIN, "CTaskMonitor::CheckTasks",
                                       "Busy pipe full, Are You Alive? asked again at the next check"));
        EXPECT_EQ(0, monitor.AckReceived("Idle"));

        if (row.m_Between == DRAINED)
        {
            // Empties the pipe of its filler and shows that the first check left no question among
            // it.
            EXPECT_EQ(std::string::npos, Received("Busy").find(QUESTION));
        }
        else if (row.m_Between == ANSWER_ARRIVES)
        {
            // An answer is accepted although no question is pending, and it also clears the memory
            // of the full pipe. The second check then counts as a first one and succeeds.
            EXPECT_EQ(0, monitor.AckReceived("Busy"));
        }
        // The same full pipe is logged at level 4 with EAGAIN the first time and at level 3 the
        // second time, when it fails the task.
        EXPECT_EQ(row.m_SecondCheck, monitor.CheckTasks());
        if (row.m_SecondCheck != SUCCESS)
        {
            EXPECT_EQ(static_cast<int>(busy), monitor.GetFailedIndex());
            EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(busy).m_CheckResult);
            EXPECT_TRUE(m_Factory.HasEvent(3, EAGAIN, "CTaskMonitor::CheckTasks",
                                           "Busy pipe still full, Are You Alive? not delivered"));
            continue;
        }
        EXPECT_EQ(-1, monitor.GetFailedIndex());
        if (row.m_Between == DRAINED)
        {
            // Delivered now: the usual answer-by-the-next-check holds.
            EXPECT_EQ(QUESTION, Received("Busy"));
            EXPECT_EQ(1, monitor.GetEntry(busy).m_AckPending);
            EXPECT_EQ(0, monitor.AckReceived("Busy"));
            EXPECT_EQ(0, monitor.AckReceived("Idle"));
            Received("Idle");
            // This third check finds both tasks answered and asks again. Busy then reads its
            // question but stays silent, so the fourth check fails it for the missing answer and
            // no longer for its pipe.
            EXPECT_EQ(0, monitor.CheckTasks());
            Received("Busy");
            EXPECT_EQ(0, monitor.AckReceived("Idle"));
            EXPECT_EQ(TASK_FAILURE_DETECTED, monitor.CheckTasks());
            EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(busy).m_CheckResult);
        }
        else
        {
            // Still full, but the answer started its period afresh.
            EXPECT_EQ(0, monitor.GetEntry(busy).m_AckPending);
            // Idle answers, so that Busy is the one task that can fail. Busy's pipe was full at
            // the second check and no answer has come since, so the third check fails it.
            EXPECT_EQ(0, monitor.AckReceived("Idle"));
            EXPECT_EQ(TASK_FAILURE_DETECTED, monitor.CheckTasks());
            EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(busy).m_CheckResult);
        }
    }
}

// Another sender holds a task's pipe a moment (its write-only open holds
// the write lock while its command goes in): the question waits it out.
// A lock that outlasts the wait (its holder put aside) is no failed task
// either: the question is asked again at the next check, and only a pipe
// locked at two checks in a row, which took nothing over a whole period,
// fails the task as a silent one.
TEST_F(TaskMonitorTest, APipeLockedByAnotherSenderDelaysTheQuestionAndFailsOnlyWhenStillLockedAtTheNextCheck)
{
    enum Hold_T
    {
        A_MOMENT,       // let go within the question's wait
        ONE_CHECK,      // held through the first check's wait, gone by the next
        TWO_CHECKS      // held through both
    };
    const struct
    {
        const char* m_Name;
        Hold_T m_Hold;
        KoraEventCode_T m_SecondCheck;
    } rows[] = {
        {"a moment", A_MOMENT, SUCCESS},
        {"through one check", ONE_CHECK, SUCCESS},
        {"through two checks", TWO_CHECKS, TASK_FAILURE_DETECTED},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Pipes.clear();
        m_Factory.ClearEvents();
        AddTask("Shared", 70);
        AddTask("Idle", 71);
        CTaskMonitor monitor(&m_Factory);
        ASSERT_EQ(0, monitor.ScanTasks());
        const unsigned int shared = IndexOf(monitor, "Shared");
        // The lock is taken after the scan and before the first check, so it is the question that
        // meets it.
        std::unique_ptr<vxtest::LockHolder> holder(
            new vxtest::LockHolder(m_Pipes.at("Shared")->Path(), vxtest::LockHolder::WRITE_LOCK));
        ASSERT_TRUE(holder->Held());
        // The hook is called while the monitor waits for the lock. For A_MOMENT the first call
        // releases the lock and the wait can succeed; for the other rows it does nothing and the
        // wait runs out.
        CRecordLockWait::SetPauseForTests([&](unsigned int) {
            if (row.m_Hold == A_MOMENT && holder && holder->Held())
            {
                holder->Release();
            }
        });
        // The "locked by" lines of the locks met are not the test's.
        const auto check = [&monitor]() {
            vxtest::StdoutCapture capture;
            return monitor.CheckTasks();
        };
        ASSERT_EQ(0, check());
        EXPECT_EQ(QUESTION, Received("Idle"));
        EXPECT_EQ(0, monitor.AckReceived("Idle"));
        const bool waitedOut = row.m_Hold == A_MOMENT;
        EXPECT_EQ(waitedOut ? QUESTION : std::string(), Received("Shared"));
        EXPECT_EQ(waitedOut ? 1 : 0, monitor.GetEntry(shared).m_AckPending);
        // The postponement is logged exactly when the wait ran out. A lock waited out leaves no
        // such event, and its question counts as asked, with m_AckPending at 1.
        EXPECT_EQ(!waitedOut, m_Factory.HasEvent(4, FILE_ACCESS_DENIED, "CTaskMonitor::CheckTasks",
                                                 "Shared pipe locked, Are You Alive? asked again at the next check"));
        if (waitedOut)
        {
            // Where the question was delivered it has to be answered, or the second check would
            // fail the task for its silence and not for a lock.
            EXPECT_EQ(0, monitor.AckReceived("Shared"));
        }
        if (row.m_Hold == ONE_CHECK)
        {
            holder->Release();
        }
        EXPECT_EQ(row.m_SecondCheck, check());
        // The hook refers to row and holder, which end with this pass of the loop, so it is taken
        // out before holder is reset.
        CRecordLockWait::SetPauseForTests(nullptr);
        holder.reset();
        if (row.m_SecondCheck != SUCCESS)
        {
            EXPECT_EQ(static_cast<int>(shared), monitor.GetFailedIndex());
            EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(shared).m_CheckResult);
            EXPECT_TRUE(m_Factory.HasEvent(3, FILE_ACCESS_DENIED, "CTaskMonitor::CheckTasks",
                                           "Shared pipe still locked, Are You Alive? not delivered"));
            continue;
        }
        EXPECT_EQ(-1, monitor.GetFailedIndex());
        // After a moment's lock this is the second question, the first having been read and
        // answered. After a lock through one check it is the first to arrive.
        EXPECT_EQ(QUESTION, Received("Shared"));
        EXPECT_EQ(1, monitor.GetEntry(shared).m_AckPending);
    }
}

// A task that has ended leaves a FIFO nobody holds: the question is taken
// and lost with the pipe, and the missing answer fails the next check.
TEST_F(TaskMonitorTest, AFifoNobodyHoldsFailsTheNextCheck)
{
    const std::string fifo = m_Tree.Path("ended.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    m_Env.Set("IPC_ENDED", fifo);
    WritePidFile("60.txt", "Ended", "IPC_ENDED", 60);
    CTaskMonitor monitor(&m_Factory);
    ASSERT_EQ(0, monitor.ScanTasks());
    // Runs until a check names a failed task, at most three times. The first check may take the
    // question, and the missing answer then shows at the second.
    for (int check = 0; check < 3 && monitor.GetFailedIndex() < 0; ++check)
    {
        monitor.CheckTasks();
    }
    EXPECT_EQ(0, monitor.GetFailedIndex());
    // The task must fail for its silence: an error of the pipe itself in m_CheckResult would not
    // pass here.
    EXPECT_EQ(NO_RESPONSE_FROM_TASK, monitor.GetEntry(0).m_CheckResult);
}

TEST_F(TaskMonitorTest, AnAcknowledgementFromAStrangerOnlyPrintsALine)
{
    AddTask("One", 11);
    CTaskMonitor monitor(&m_Factory);
    ASSERT_EQ(0, monitor.ScanTasks());
    ASSERT_EQ(0, monitor.CheckTasks());
    vxtest::StdoutCapture capture;
    const KoraEventCode_T result = monitor.AckReceived("Stranger");
    EXPECT_EQ("CTaskMonitor::AckReceived(Stranger) not in my list!\n", capture.Stop());
    EXPECT_EQ(NO_TASK_MATCHES_ACK, result);
    // The stranger's answer clears nothing, so One still owes its own.
    EXPECT_EQ(1, monitor.GetEntry(0).m_AckPending);
}

// Names and pipe variables are at most 255 characters: a longer word is a
// failed read that never runs past its field, and the words after it are
// still read whole.
TEST_F(TaskMonitorTest, WordsLongerThanTheirFieldsAreFailedReads)
{
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    const std::string farTooLong(1000, 'v');
    struct Row
    {
        std::string m_Name;
        std::string m_Variable;
        KoraEventCode_T m_Result;
        const char* m_Report;  // null: none
        const char* m_StoredName;
        const char* m_StoredVariable;
    };
    const Row rows[] = {
        {longest, "IPC_X", 0, nullptr, longest.c_str(), "IPC_X"},
        {tooLong, "IPC_X", ENAMETOOLONG, "Failed to read TaskName", "", "IPC_X"},
        {"Task", farTooLong, ENAMETOOLONG, "Failed to read TaskPipe", "Task", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name.size());
        WritePidFile("50.txt", row.m_Name, row.m_Variable, 50);
        m_Factory.ClearEvents();
        CTaskMonitor monitor(&m_Factory);
        // The scan returns the error of the word that failed, yet the entry is counted and keeps
        // the pid and version read after it.
        EXPECT_EQ(row.m_Result, monitor.ScanTasks());
        ASSERT_EQ(1u, monitor.GetCount());
        const TaskInfo_T& entry = monitor.GetEntry(0);
        EXPECT_EQ('\0', entry.m_TaskName[TaskInfo_T::TEXT_SIZE - 1]);
        EXPECT_STREQ(row.m_StoredName, entry.m_TaskName);
        EXPECT_STREQ(row.m_StoredVariable, entry.m_PipeVariable);
        EXPECT_EQ(50, entry.m_Pid);
        EXPECT_EQ(13, entry.m_VersionMajor);
        EXPECT_EQ(31, entry.m_VersionMinor);
        if (row.m_Report != nullptr)
        {
            EXPECT_TRUE(m_Factory.HasEvent(ENAMETOOLONG, row.m_Report));
        }
    }
}

// The file ends after the name, so each later word is a failed read of its own. The exact code is
// left open, but the events must carry the same one the scan returns.
TEST_F(TaskMonitorTest, AnIncompletePidFileIsEnteredAsFarAsReadAndEndsTheScan)
{
    m_Tree.WriteFile("pid/60.txt", "HalfWritten\n");
    CTaskMonitor monitor(&m_Factory);
    const KoraEventCode_T result = monitor.ScanTasks();
    EXPECT_NE(0, result);
    ASSERT_EQ(1u, monitor.GetCount());
    EXPECT_STREQ("HalfWritten", monitor.GetEntry(0).m_TaskName);
    EXPECT_TRUE(m_Factory.HasEvent(result, "Failed to read TaskPipe"));
    EXPECT_TRUE(m_Factory.HasEvent(result, "Failed to read TaskPid"));
    EXPECT_EQ(255, monitor.GetEntry(0).m_VersionMajor);
}

// The command gets the failed task's name as one argument, never through a
// shell: a name full of shell syntax names one file and runs nothing.
TEST_F(TaskMonitorTest, TheFailedTasksCommandRunsWithItsNameAsOneArgument)
{
    // The name has no blanks, since PID files are read word by word; a shell would turn ${IFS}
    // into one and run touch as a second command. As a path inside the tree, it lets touch create
    // a file that can be looked for.
    const std::string name = m_Tree.Path("made;touch${IFS}injected&&echo>x");
    // With the pipe variable unset the very first check fails the task, so no round of question
    // and missed answer is needed.
    WritePidFile("70.txt", name, "IPC_UNSET_70", 70);
    m_Env.Unset("IPC_UNSET_70");
    CTaskMonitor monitor(&m_Factory);
    EXPECT_EQ(EINVAL, monitor.RunCommandWithFailedTask("/usr/bin/touch"));  // nothing failed yet
    ASSERT_EQ(0, monitor.ScanTasks());
    vxtest::StdoutCapture capture;
    const KoraEventCode_T checked = monitor.CheckTasks();
    capture.Stop();
    ASSERT_EQ(TASK_FAILURE_DETECTED, checked);

    EXPECT_EQ(0, monitor.RunCommandWithFailedTask("/usr/bin/touch"));
    EXPECT_TRUE(m_Tree.Exists("made;touch${IFS}injected&&echo>x"));
    EXPECT_FALSE(m_Tree.Exists("injected"));
    // The program's exit status is handed back as the result: 1 from false, and 127 where the
    // program cannot be run.
    EXPECT_EQ(1, monitor.RunCommandWithFailedTask("/usr/bin/false"));
    EXPECT_EQ(127, monitor.RunCommandWithFailedTask(m_Tree.Path("no-such-program").c_str()));
    // The command is 1 + (300 - name.size()) characters long, so command and name together come to
    // 301 however long the tree's path is. The expected 7 differs from the 127 of a missing
    // program.
    EXPECT_EQ(7, monitor.RunCommandWithFailedTask(("/" + std::string(300 - name.size(), 'p')).c_str()));

    // Its PID file can be removed by its pid.
    EXPECT_EQ(0, monitor.RemoveFailedTaskPidFile());
    EXPECT_FALSE(m_Tree.Exists("pid/70.txt"));
    monitor.ClearFailedTask();
    EXPECT_EQ(nullptr, monitor.GetFailedTask());
}

TEST_F(TaskMonitorTest, ARescanRequestRereadsTheDirectoryBeforeTheCheck)
{
    AddTask("One", 11);
    CTaskMonitor monitor(&m_Factory);
    ASSERT_EQ(0, monitor.ScanTasks());
    AddTask("Late", 12);
    // A check works on the table of the last scan: Late has its PID file by now but is not asked
    // until a rescan is requested.
    ASSERT_EQ(0, monitor.CheckTasks());
    EXPECT_EQ("", Received("Late"));
    // One's question is read but never answered. The check after the rescan request still
    // succeeds, because rereading the directory builds the entries anew and the pending mark is
    // gone.
    Received("One");

    monitor.SetRescanRequest(true);
    EXPECT_TRUE(monitor.GetRescanRequest());
    ASSERT_EQ(0, monitor.CheckTasks());
    // The request is used up by the check that carries it out, so later checks do not reread the
    // directory.
    EXPECT_FALSE(monitor.GetRescanRequest());
    EXPECT_EQ(2u, monitor.GetCount());
    EXPECT_EQ(QUESTION, Received("Late"));
    EXPECT_EQ(QUESTION, Received("One"));

    // The directory can also be walked by name.
    std::vector<std::string> names;
    for (const char* entry = monitor.FirstEntry(); entry != nullptr; entry = monitor.NextEntry())
    {
        names.push_back(entry);
    }
    EXPECT_EQ(2u, names.size());
    std::unique_ptr<IOSSFile> file(monitor.OpenPidFile("11.txt", 0));
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, file->GetErrorCode());
    // A name that leads out of the directory yields no object at all, unlike an entry that cannot
    // be opened, which yields an object holding the error.
    EXPECT_EQ(nullptr, monitor.OpenPidFile("../elsewhere", 0));

    monitor.ClearTable();
    EXPECT_EQ(0u, monitor.GetCount());
    EXPECT_EQ(0, monitor.CheckTasks());
}

// A name in the PID directory that is no regular file (put there since the
// listing looked) opens nothing: a link is not followed, a FIFO not read.
TEST_F(TaskMonitorTest, APidFileNameThatIsNoRegularFileOpensNothing)
{
    // The link's target is a real PID file, so the error for the link comes from refusing to
    // follow it and not from a missing target.
    WritePidFile("outside.txt", "Outside", "IPC_OUTSIDE", 99);
    const std::string target = m_Tree.Path("pid/outside.txt");
    CTaskMonitor monitor(&m_Factory);
    const struct
    {
        const char* m_Kind;
        int m_Code;
    } rows[] = {{"link", ELOOP}, {"fifo", EINVAL}, {"directory", EINVAL}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Kind);
        ASSERT_EQ(0, vxtest::PlantEntry(row.m_Kind, target, m_Tree.Path("pid/12.txt")));
        std::unique_ptr<IOSSFile> file(monitor.OpenPidFile("12.txt", 0));
        // A refused entry still yields an object, owned by the caller: its error code tells the
        // reason, ELOOP for a link and EINVAL for a FIFO or a directory, and its descriptor is -1.
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(row.m_Code, file->GetErrorCode());
        EXPECT_EQ(-1, file->GetFileDescriptor());
        // remove() takes away a directory as well as a file, and of a link just the link itself,
        // so 12.txt is free for the next kind and the target stays.
        ASSERT_EQ(0, ::remove(m_Tree.Path("pid/12.txt").c_str()));
    }
}

}
