// The transmit task object run in this test's process on a clock the test
// drives: the cycle's order and destinations, forced sends and the send
// history, a locked record, the bridged model. The task sends to the fixed
// announcement port, so each run is made in a forked child with a network
// namespace of its own (lo with 10.0.0.1/8), where the service information
// points the data group at 127.0.0.1 and sockets on the fixed ports listen.

#include "EthTxSetupHelpers.h"
#include "EventSpell.h"
#include "RecordLockWait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace
{

using namespace ethtxtest;

const char* const NO_NAMESPACE =
    "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): the task sends to fixed ports";

// Each Run forks its own child, so the task object, its clock and its send history start afresh
// every time. The environment and the temporary tree belong to m_Setup in the parent: settings
// made there before Run are inherited by the child, while changes the child makes to its own
// environment end with it. Files in the tree are on disk and are shared by both.
class EthTxTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no scenario starts where its
        // child could not have a namespace. m_Setup is already built by then, as it is a member of
        // the fixture.
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << NO_NAMESPACE;
        }
        if (vxtest::EmulationRefusesMulticastInterface())
        {
            GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
        }
    }

    // Runs Scenario in a child with its own namespace; what it reported,
    // line by line ("label: messages").
    std::vector<std::string> Run(const std::function<void(TaskUnderTest&, Report&)>& Scenario)
    {
        // An EXPECT that fails in the forked child is recorded in the child's memory only. So a
        // scenario writes down what it saw as text, and the parent, whose failures count, compares
        // the lines.
        std::string report;
        const int result = vxtest::RunInNetworkNamespace(
            {"10.0.0.1/8"},
            [&](std::string& Out) -> int {
                // Comes before the task is made, so the data group is already at the loopback
                // address when the task can first look at it or send.
                PointDataGroupAtLoopback(m_Setup);
                TaskUnderTest task;
                // Ready is given the child's report itself, so what it puts there is what the
                // parent prints beside the result of 1. The scenario is not run then.
                if (!task.Ready(Out))
                {
                    return 1;
                }
                Report lines;
                Scenario(task, lines);
                // The report is handed over only once the scenario has returned, so a child that
                // ends half way leaves no partial list that could be mistaken for a result.
                Out = lines.Text();
                return 0;
            },
            &report);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
        // lines are returned even after a failure, and the caller's own comparison then shows what
        // is missing.
        EXPECT_EQ(0, result) << report;
        return vxtest::Lines(report);
    }

    // Declared in the fixture and not in the child, so that a test can take paths from it and
    // change the product before it calls Run.
    EthTxTaskSetup m_Setup;
};

// Three passes at two clock values: the second pass falls into a second already served and must
// send nothing, yet still return 0. The third shows that one step of the clock is enough for a
// whole new cycle.
TEST_F(EthTxTaskTest, CycleSendsEveryMessageInOrderOncePerSecond)
{
    const std::vector<std::string> lines = Run([](TaskUnderTest& Task, Report& Out) {
        SetClock(1000);
        Out.Add("first result", Task.m_Task->TransmitAllRuved4PeriodicMessage());
        // Drain takes the messages out of the port's socket, so each line holds only what came
        // since the drain before it. Without this drain the "same second" line would show the
        // first pass's announcements.
        Out.Add("first 5800", Task.Drain(ANNOUNCEMENTS));
        Out.Add("first 3201", Task.Drain(DATA));
        Out.Add("same second", Task.m_Task->TransmitAllRuved4PeriodicMessage());
        Out.Add("same second 5800", Task.Drain(ANNOUNCEMENTS));
        Out.Add("same second 3201", Task.Drain(DATA));
        SetClock(1001);
        Task.m_Task->TransmitAllRuved4PeriodicMessage();
        Out.Add("next second 3201", Task.Drain(DATA));
    });
    // A label with nothing after it means that no message came. DataCycle stands for 41 messages:
    // the settings, 32 ping-parameter messages, seven status messages and the error status last.
    // On the announcement port the unit information goes before the service information.
    EXPECT_EQ((std::vector<std::string>{
                  "first result: 0",
                  "first 5800: " + Join({Message(ID_UNIT_INFO), Message(ID_SERVICE_INFO)}),
                  "first 3201: " + Join(DataCycle()),
                  "same second: 0",
                  "same second 5800: ",
                  "same second 3201: ",
                  "next second 3201: " + Join(DataCycle()),
              }),
              lines);
}

// Forced sends are entered in the same history that the cycle looks at, but do not ask it
// themselves. Hence the cycle leaves out what was forced in its second, while a forced send after
// the cycle still goes.
TEST_F(EthTxTaskTest, ForcedSendsGoAtOnceAndKeepTheirKeyOutOfThatSecondsCycle)
{
    const std::vector<std::string> lines = Run([](TaskUnderTest& Task, Report& Out) {
        SetClock(2000);
        // Not started: forced sends go all the same.
        for (const char* command : {"UpdatePingParameters31", "UpdatePingParameters32", "UpdatePingParameters256",
                                    "UpdateSystemSettings", "UpdatePingParameters3"})
        {
            // The decoder is called directly, without the pipe. Each command gives two lines under
            // one label, first the result and then the messages, so a command that is accepted but
            // sends nothing can be told from one that sends.
            Out.Add(command, Task.m_Task->CommandDecoder(command));
            Out.Add(command, Task.Drain(DATA));
        }
        // The result for index 32 is 0 as for a good index and no message goes out, so this event
        // is the only sign that the index was refused.
        Out.Add("out of scope reported",
                Task.m_Factory.HasEvent(0, "UpdatePingParameters32") ? 1 : 0);
        // The clock still stands at 2000, the second of the forced sends. At a later second the
        // cycle would be whole and would say nothing about the history.
        Out.Add("cycle", Task.m_Task->TransmitAllRuved4PeriodicMessage());
        Out.Add("cycle", Task.Drain(DATA));
        // A forced send in a second already served goes all the same.
        Out.Add("again", Task.m_Task->CommandDecoder("UpdatePingParameters3"));
        Out.Add("again", Task.Drain(DATA));
        // Neither of the last two commands gives 0: a command the decoder does not know gives
        // -127, and Shutdown gives a code of its own, -135.
        Out.Add("unknown", Task.m_Task->CommandDecoder("DisablePinging"));
        Out.Add("shutdown", Task.m_Task->CommandDecoder("Shutdown"));
    });
    // Four messages went out by force, so 37 of the 41 are left. Index 0 is among the four because
    // "UpdatePingParameters256" came out as index 0, as 256 modulo 256 does, while 32 is unchanged
    // by that and lies outside 0 to 31. Index 32 sent nothing, so nothing is taken out for it.
    std::vector<std::string> cycle = DataCycle();
    for (const std::string& forced : {PingParameters(31), PingParameters(0), PingParameters(3),
                                      Message(ID_SYSTEM_SETTINGS)})
    {
        cycle = Without(cycle, forced);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "UpdatePingParameters31: 0",
                  "UpdatePingParameters31: " + PingParameters(31),
                  "UpdatePingParameters32: 0",
                  "UpdatePingParameters32: ",
                  "UpdatePingParameters256: 0",
                  "UpdatePingParameters256: " + PingParameters(0),
                  "UpdateSystemSettings: 0",
                  "UpdateSystemSettings: " + Message(ID_SYSTEM_SETTINGS),
                  "UpdatePingParameters3: 0",
                  "UpdatePingParameters3: " + PingParameters(3),
                  "out of scope reported: 1",
                  "cycle: 0",
                  "cycle: " + Join(cycle),
                  "again: 0",
                  "again: " + PingParameters(3),
                  "unknown: -127",
                  "shutdown: -135",
              }),
              lines);
}

// A record that cannot be read must cost the cycle one message and no more: the pass goes on to
// the other 40, sends both announcements and returns the failure at its end.
TEST_F(EthTxTaskTest, LockedRecordSilencesOnlyItsOwnMessage)
{
    const std::string settings = m_Setup.SystemSettingsPath();
    const std::vector<std::string> lines = Run([&settings](TaskUnderTest& Task, Report& Out) {
        SetClock(3000);
        {
            // The inner block sets how long the lock lasts: the writer goes out of scope before
            // the clock moves on, and the free cycle then finds the record readable.
            vxtest::LockHolder writer(settings, vxtest::LockHolder::WRITE_LOCK);
            // Reported so that a lock that could not be taken shows up as such, and not only as a
            // cycle with one message too many.
            Out.Add("held", writer.Held() ? 1 : 0);
            Out.Add("locked cycle", Task.m_Task->TransmitAllRuved4PeriodicMessage());
            Out.Add("locked cycle", Task.Drain(DATA));
            Out.Add("locked 5800", Task.Drain(ANNOUNCEMENTS));
        }
        // Second 3000 is served although one of its messages failed, so a new second is needed to
        // see a whole cycle again.
        SetClock(3001);
        Out.Add("free cycle", Task.m_Task->TransmitAllRuved4PeriodicMessage());
        Out.Add("free cycle", Task.Drain(DATA));
    });
    EXPECT_EQ((std::vector<std::string>{
                  "held: 1",
                  "locked cycle: -140",
                  "locked cycle: " + Join(Without(DataCycle(), Message(ID_SYSTEM_SETTINGS))),
                  "locked 5800: " + Join({Message(ID_UNIT_INFO), Message(ID_SERVICE_INFO)}),
                  "free cycle: 0",
                  "free cycle: " + Join(DataCycle()),
              }),
              lines);
}

// A record that another task holds for one read or write is looked at
// again at once, in a pass and in a forced send alike: the environment
// data that its monitor is writing goes out in that second's pass, the
// settings that the receive task is writing go out as the echo.
TEST_F(EthTxTaskTest, ARecordHeldForAMomentIsLookedAtAgainNotSkipped)
{
    const std::string environment = m_Setup.m_Tree.Path("persisted/system/EnvironmentData.bin");
    const std::string settings = m_Setup.SystemSettingsPath();
    const std::vector<std::string> lines = Run([&](TaskUnderTest& Task, Report& Out) {
        SetClock(3500);
        // Runs one send against a locked record and gives three lines under one label: the send's
        // result, whether the task had to pause for the lock, and the messages that went out.
        const auto held = [&Task, &Out](const std::string& Path, const char* Label,
                                        const std::function<KoraEventCode_T()>& Send) {
            vxtest::LockHolder writer(Path, vxtest::LockHolder::WRITE_LOCK);
            unsigned int pauses = 0;
            // The hook stands in for the pause between two looks at a locked record. It frees the
            // lock at the first pause, so the next look succeeds without any real waiting or a
            // second thread; the count keeps the release to that one time.
            CRecordLockWait::SetPauseForTests([&writer, &pauses](unsigned int) {
                if (++pauses == 1)
                {
                    writer.Release();
                }
            });
            // Without the lock the send is not made at all, and the 1 reported in its place cannot
            // match the expected 0.
            Out.Add(Label, writer.Held() ? Send() : 1);
            // The hook refers to writer and pauses, which end with this call, so it must be taken
            // out before they go.
            CRecordLockWait::SetPauseForTests(nullptr);
            // Shows that the task really met the lock. A send that got through without pausing
            // would give the same result and messages but prove nothing about looking again.
            Out.Add(Label, pauses > 0 ? 1 : 0);
            Out.Add(Label, Task.Drain(DATA));
        };
        held(environment, "pass", [&Task] { return Task.m_Task->TransmitAllRuved4PeriodicMessage(); });
        // The clock is still at 3500 and the pass has just sent the settings, so this message can
        // come only from a forced send, which goes whatever the history says.
        held(settings, "echo", [&Task] { return Task.m_Task->CommandDecoder("UpdateSystemSettings"); });
    });
    EXPECT_EQ((std::vector<std::string>{
                  "pass: 0",
                  "pass: 1",
                  "pass: " + Join(DataCycle()),
                  "echo: 0",
                  "echo: 1",
                  "echo: " + Message(ID_SYSTEM_SETTINGS),
              }),
              lines);
}

TEST_F(EthTxTaskTest, DestinationsFollowTheProduct)
{
    // A nullptr means that the variable is to be unset, which is a different case from "0". The
    // expected lines stand in the order in which the scenario drains its four ports.
    const struct
    {
        const char* m_Name;
        const char* m_Product;
        const char* m_Hardware;
        const char* m_InternalMfd;
        // In the bridged row the error status alone stays on 3201, and the other 40 messages of
        // the cycle move to 3004. Inside a display the unit information is left out and the
        // service information still goes.
        std::vector<std::string> m_Expected;
    } rows[] = {
        {"sonar module", "PRODUCT_ID_VX100", nullptr, nullptr,
         {"5800: " + Join({Message(ID_UNIT_INFO), Message(ID_SERVICE_INFO)}), "3201: " + Join(DataCycle()),
          "3003: ", "3004: "}},
        {"inside a display", "PRODUCT_ID_VX100", nullptr, "1",
         {"5800: " + Message(ID_SERVICE_INFO), "3201: " + Join(DataCycle()), "3003: ", "3004: "}},
        {"VX370 without hardware", "PRODUCT_ID_VX370", "0", nullptr,
         {"5800: " + Join({Message(ID_UNIT_INFO), Message(ID_SERVICE_INFO)}), "3201: " + Join(DataCycle()),
          "3003: ", "3004: "}},
        {"bridged VX370", "PRODUCT_ID_VX370", "1", nullptr,
         {"5800: ", "3201: " + Message(ID_ERROR_STATUS),
          "3003: " + Join({Message(ID_UNIT_INFO), Message(ID_SERVICE_INFO)}),
          "3004: " + Join(Without(DataCycle(), Message(ID_ERROR_STATUS)))}},
    };
    for (const auto& row : rows)
    {
        // All rows fail at the same EXPECT, so the trace is what tells which product was wrong.
        SCOPED_TRACE(row.m_Name);
        m_Setup.m_Env.SetProduct(row.m_Product);
        // Both variables are set or unset for every row, since the environment outlives a row: the
        // "1" of the display row would otherwise still hold for the VX370 rows. This happens in
        // the parent before Run forks, so the child starts with it.
        row.m_Hardware != nullptr ? m_Setup.m_Env.Set("HARDWARE_PRESENT", row.m_Hardware)
                                  : m_Setup.m_Env.Unset("HARDWARE_PRESENT");
        row.m_InternalMfd != nullptr ? m_Setup.m_Env.Set("INTERNAL_MFD_SOUNDER", row.m_InternalMfd)
                                     : m_Setup.m_Env.Unset("INTERNAL_MFD_SOUNDER");
        const std::vector<std::string> lines = Run([](TaskUnderTest& Task, Report& Out) {
            // The same second serves for all rows, because each runs a new task in a new child
            // with no history of 4000.
            SetClock(4000);
            Task.m_Task->TransmitAllRuved4PeriodicMessage();
            for (Port_T port : {ANNOUNCEMENTS, DATA, BRIDGED_ANNOUNCEMENTS, BRIDGED_DATA})
            {
                Out.Add(std::to_string(PORTS[port]), Task.Drain(port));
            }
        });
        EXPECT_EQ(row.m_Expected, lines);
    }
}

// DoPeriodicWork is the task's whole pass, pipe and cycle, where the other tests call the cycle
// itself. Until it is started it returns 0 and sends no data.
TEST_F(EthTxTaskTest, WaitsForStartPeriodicMessagesThenSendsOnceASecond)
{
    const std::vector<std::string> lines = Run([](TaskUnderTest& Task, Report& Out) {
        SetClock(5000);
        // Events from before the first pass are dropped, so the waiting line looked for below must
        // come from this scenario's own passes.
        Task.m_Factory.ClearEvents();
        Out.Add("first pass, not started", Task.m_Task->DoPeriodicWork());
        Out.Add("first pass, not started", Task.Drain(DATA));
        SetClock(5001);
        Task.m_Task->DoPeriodicWork();
        Out.Add("waiting", Task.Drain(DATA));
        Out.Add("waiting line", Task.m_Factory.HasEvent(0, "Waiting to TransmitAllRuved4PeriodicMessage") ? 1 : 0);
        Out.Add("start", Task.m_Task->CommandDecoder("StartPeriodicMessages"));
        // The clock has not moved since the waiting pass at 5001. That pass used up its second
        // although it sent nothing, so the first cycle comes at 5002 and not at once on the start
        // command.
        Task.m_Task->DoPeriodicWork();
        Out.Add("same second", Task.Drain(DATA));
        SetClock(5002);
        Task.m_Task->DoPeriodicWork();
        Out.Add("started", Task.Drain(DATA));
    });
    EXPECT_EQ((std::vector<std::string>{
                  "first pass, not started: 0",
                  "first pass, not started: ",
                  "waiting: ",
                  "waiting line: 1",
                  "start: 0",
                  "same second: ",
                  "started: " + Join(DataCycle()),
              }),
              lines);
}


// A display that floods the unit with settings makes the receive task name
// the same records again and again: one pass takes in the whole pipe, filled
// to the last byte, answers the question among them and sends each named
// record once, so the pipe never stays full for its other senders.
TEST_F(EthTxTaskTest, OnePassTakesInAFullPipeAndSendsEachNamedRecordOnce)
{
    const std::vector<std::string> lines = Run([this](TaskUnderTest& Task, Report& Out) {
        SetClock(7000);
        // Opening a FIFO for writing with O_NONBLOCK fails unless someone has it open for reading,
        // so this relies on the task holding its end. The flag also makes a write to a full pipe
        // fail at once, which is how the loop below ends, where a blocking write would hang the
        // test.
        const int pipe = ::open(std::getenv("IPC_ETH_TX_TASK"), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The closing zero byte is part of each message and parts it from the next, as commands
        // follow one another in the pipe without any other mark.
        const std::string commands[] = {std::string("UpdatePingParameters7") + '\0',
                                        std::string("UpdateSystemSettings") + '\0',
                                        std::string("UpdatePingParameters5") + '\0'};
        const std::string question = std::string("Are You Alive?") + '\0';
        // The question goes in first, ahead of the flood. If even this write fails the loop is
        // skipped, written stays 0 and the first expected line shows it.
        bool full = ::write(pipe, question.data(), question.size()) != static_cast<ssize_t>(question.size());
        size_t written = 0;
        while (!full)
        {
            const std::string& command = commands[written % 3];
            // Writes this short are atomic on a pipe: a command goes in whole or not at all, so
            // the flood cannot end in half a command. Three commands take 65 bytes, so a pipe of
            // 64 KiB, usual on Linux, holds about 3000 of them, well above the thousand asked for.
            full = ::write(pipe, command.data(), command.size()) != static_cast<ssize_t>(command.size());
            written += full ? 0 : 1;
        }
        Out.Add("filled with more than a thousand", written > 1000 ? 1 : 0);
        // The periodic messages were not started here, so whatever reaches the data port comes
        // from the commands in the pipe.
        Out.Add("pass", Task.m_Task->DoPeriodicWork());
        Out.Add("pass", Task.Drain(DATA));
        // Starts at -1 so that a failed ioctl cannot pass for an empty pipe.
        int left = -1;
        ::ioctl(pipe, FIONREAD, &left);
        Out.Add("left in the pipe", left);
        // Compared as a whole and not searched for, so a second answer to the one question would
        // fail as well.
        Out.Add("answered", m_Setup.m_ErrorHandler->ReadAvailable() == "EthTxTask:ACK_EthTxTask" + std::string(1, '\0')
                                ? 1
                                : 0);
        Task.m_Task->DoPeriodicWork();
        Out.Add("next pass", Task.Drain(DATA));
        // Too long for the pipe buffer: refused as the pipe reader refuses
        // it, never taken for the command it starts with.
        const std::string tooLong = "UpdateSystemSettings" + std::string(600, 'x') + '\0';
        // 621 bytes with the closing zero: it fits into the emptied pipe in one write, so the
        // refusal that follows is the reader's and not the pipe's.
        Out.Add("too long written", ::write(pipe, tooLong.data(), tooLong.size()) ==
                                            static_cast<ssize_t>(tooLong.size()) ? 1 : 0);
        Task.m_Task->DoPeriodicWork();
        Out.Add("too long", Task.Drain(DATA));
        Out.Add("too long reported", Task.m_Factory.HasEvent(3, -108, "EthTxTask::Start", "") ? 1 : 0);
        ::close(pipe);
    });
    // The records were named in the order 7, settings, 5 but go out as settings, 5, 7, the order
    // of the cycle and not that of arrival. However often each was named, it appears once.
    EXPECT_EQ((std::vector<std::string>{
                  "filled with more than a thousand: 1",
                  "pass: 0",
                  "pass: " + Join({Message(ID_SYSTEM_SETTINGS), PingParameters(5), PingParameters(7)}),
                  "left in the pipe: 0",
                  "answered: 1",
                  "next pass: ",
                  "too long written: 1",
                  "too long: ",
                  "too long reported: 1",
              }),
              lines);
}

// Under a flood the receive task's writes hold the records that a display
// changed, and the echo of the change fails to encode: it stays noted and
// goes out at the first pass that can read it, once, with one line for its
// failure and one with their count for its late send (never "Command
// decode Unknown").
TEST_F(EthTxTaskTest, AChangedRecordThatCannotBeSentGoesAtTheNextPassThatCan)
{
    const std::string settings = m_Setup.SystemSettingsPath();
    const std::string pingParameters = m_Setup.m_Tree.Path("persisted/ping/PingParameters5.bin");
    const std::vector<std::string> lines = Run([&](TaskUnderTest& Task, Report& Out) {
        const int pipe = ::open(std::getenv("IPC_ETH_TX_TASK"), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // True only if the whole command, closing zero included, went into the pipe.
        const auto name = [pipe](const std::string& Command) {
            const std::string text = Command + '\0';
            return ::write(pipe, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        // Looks through all events so far and does not count them: a line written at the first
        // held pass is still found at the second. That there is only one for each record is shown
        // by the count at the end.
        const auto reported = [&Task](int Level, int Code, const std::string& Text) {
            return Task.m_Factory.HasEvent(Level, Code, "EthTxTask::Start", Text) ? 1 : 0;
        };
        {
            vxtest::LockHolder settingsWriter(settings, vxtest::LockHolder::WRITE_LOCK);
            vxtest::LockHolder parametersWriter(pingParameters, vxtest::LockHolder::WRITE_LOCK);
            Out.Add("held", settingsWriter.Held() && parametersWriter.Held() ? 1 : 0);
            // Each record is named once, before the first pass. The later passes find no new
            // command, so the send that succeeds in the end can come only from what the task has
            // noted.
            Out.Add("named", name("UpdateSystemSettings") && name("UpdatePingParameters5") ? 1 : 0);
            for (const char* pass : {"held pass", "held again"})
            {
                Task.m_Task->DoPeriodicWork();
                Out.Add(pass, Task.Drain(DATA));
                Out.Add(pass, reported(4, -140, "Changed SystemSettings not sent, sending it again at the next pass"));
                // The two failures carry different codes, -140 for the settings and -109 for the
                // ping parameters, so each needs its own check.
                Out.Add(pass, reported(4, -109,
                                       "Changed PingParameters of ping index 5 not sent, sending it again at the next pass"));
            }
        }
        // The failures' count lines come once the sends have gone well: not
        // at the first pass that sends them, but when the spells are said
        // out (the task's end).
        Task.m_Task->DoPeriodicWork();
        Out.Add("free pass", Task.Drain(DATA));
        // Must come before the two checks below, as it writes out the count lines they look for.
        // The 2 in them stands for the two held passes.
        FlushFailures(&Task.m_Factory);
        Out.Add("free pass", reported(4, 0,
                                      "Changed SystemSettings not sent, sending it again at the next pass: failed 2 "
                                      "times (File Access Denied (-140)), then went well"));
        Out.Add("free pass", reported(4, 0,
                                      "Changed PingParameters of ping index 5 not sent, sending it again at the next "
                                      "pass: failed 2 times (FAILED_TO_SEND_ALL_DATA (-109)), then went well"));
        Task.m_Task->DoPeriodicWork();
        Out.Add("next pass", Task.Drain(DATA));
        size_t unknown = 0;
        size_t failures = 0;
        for (const vxtest::RecordedEvent& event : Task.m_Factory.Events())
        {
            unknown += event.Text == "Command decode Unknown" ? 1 : 0;
            // The count lines repeat the words " not sent, " but carry code 0, so the test on the
            // code keeps them out. Four sends failed, two for each record, and the expected total
            // is 2, one line for each record.
            failures += event.Code != 0 && event.Text.find(" not sent, ") != std::string::npos ? 1 : 0;
        }
        Out.Add("not sent lines", static_cast<long long>(failures));
        Out.Add("unknown lines", static_cast<long long>(unknown));
        ::close(pipe);
    });
    EXPECT_EQ((std::vector<std::string>{
                  "held: 1",
                  "named: 1",
                  "held pass: ",
                  "held pass: 1",
                  "held pass: 1",
                  "held again: ",
                  "held again: 1",
                  "held again: 1",
                  "free pass: " + Join({Message(ID_SYSTEM_SETTINGS), PingParameters(5)}),
                  "free pass: 1",
                  "free pass: 1",
                  "next pass: ",
                  "not sent lines: 2",
                  "unknown lines: 0",
              }),
              lines);
}

}
