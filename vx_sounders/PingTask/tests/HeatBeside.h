#ifndef PING_TASK_HEAT_BESIDE_H
#define PING_TASK_HEAT_BESIDE_H

// The unit's heat as its sensors give it, beside a ping task under test:
// the board's ADC count files (each written whole, as a driver's attribute
// reads) and environment_monitor_task, started, killed (SIGKILL) and
// started again as the unit's supervision does; and one scene of restarts
// while the unit is too hot, whatever became of the heat state file the
// monitor keeps, that every ping task family goes through.

#include "DisplayPeer.h"
#include "FileEvents.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pingtasktest
{

class HeatBeside
{
public:
    // The ADC count files of the sensors the monitor's heat machines read.
    static constexpr const char* AMBIENT = "AMBIENT_TEMP_ADC_FILE";
    static constexpr const char* PA1 = "PA1_TEMP_ADC_FILE";
    static constexpr const char* PA2 = "PA2_TEMP_ADC_FILE";

    HeatBeside(vxtest::TempTree& Tree, vxtest::EnvGuard& Env, const char* MonitorPath)
        : m_Tree(Tree), m_MonitorPath(MonitorPath)
    {
        m_Pipe = m_Tree.Path("envmon.fifo");
        if (::mkfifo(m_Pipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_Pipe);
        }
        Env.Set("IPC_ENVIRONMENT_MONITOR_TASK", m_Pipe);
        m_Tree.MakeDir("heat");
        for (const char* variable : {AMBIENT, PA1, PA2})
        {
            Env.Set(variable, m_Tree.Path(std::string("heat/") + variable));
        }
    }

    ~HeatBeside()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGKILL);
            m_Program->WaitForExit(m_Pid, nullptr);
        }
    }

    void SetCounts(const char* Variable, unsigned Counts)
    {
        m_Tree.ReplaceFile(std::string("heat/") + Variable, std::to_string(Counts) + "\n");
    }

    void StartMonitor()
    {
        // The runs before are kept: a run ends every process this one
        // reaps (the ping task too) when it goes.
        m_Runs.emplace_back(new vxtest::TaskProgram(m_Tree.PidDir()));
        m_Program = m_Runs.back().get();
        m_Program->Launch({m_MonitorPath});
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        m_Pid = m_Program->TaskPid("EnvironmentMonitorTask");
        ASSERT_GT(m_Pid, 0);
    }

    // As a crash or supervision ends it: nothing of its own runs; its PID
    // file goes as the supervisor takes it away.
    void KillMonitor()
    {
        ASSERT_GT(m_Pid, 0);
        ASSERT_EQ(0, ::kill(m_Pid, SIGKILL));
        ASSERT_TRUE(m_Program->WaitForExit(m_Pid, nullptr));
        ::unlink((m_Tree.PidDir() + "/" + std::to_string(m_Pid) + ".txt").c_str());
        m_Pid = -1;
    }

    // As a loaded machine or a stuck flash holds it: its pipe stays open,
    // it tells nothing.
    void HoldMonitor()
    {
        ASSERT_EQ(0, ::kill(m_Pid, SIGSTOP));
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(deadline.Await([this]() { return vxtest::IsStopped(m_Pid); }))
            << "waited for environment_monitor_task to stop (SIGSTOP): " << deadline.Describe();
    }
    void LetMonitorGo() { ASSERT_EQ(0, ::kill(m_Pid, SIGCONT)); }

    // Over the monitor's next Readings readings (each an open of Sensor's
    // count file), whether it told the ping task its state at each (a write
    // into Pipe, which the test holds open, between each two of them), as
    // a task started at any moment must learn it within a reading, not at
    // the monitor's tenth: empty when it did, else what it did not.
    std::string ToldAtEveryReading(const char* Sensor, const std::string& Pipe, int Readings = 2)
    {
        const std::string counts = m_Tree.Path(std::string("heat/") + Sensor);
        vxtest::FileEvents events({counts, Pipe});
        return events.MarkedAtEveryStep(counts, Pipe, Readings);
    }

    bool MonitorSays(const std::string& Text) { return m_Program->ReadOutputUntil(Text); }
    // Text said Times times by the monitor's last run.
    bool MonitorSaysTimes(const std::string& Text, size_t Times)
    {
        vxtest::ProgressDeadline deadline;
        return m_Program->AwaitOutput(
            [&](const std::string& Output) { return vxtest::CountOf(Output, Text) >= Times; }, deadline);
    }

    // What becomes of the heat state file the monitor keeps.
    enum KeptFault_T
    {
        KEPT_REMOVED,
        KEPT_OTHER_BYTES,
        KEPT_UNWRITABLE,  // a directory in its place: no replace takes it
    };
    void SpoilKept(KeptFault_T Fault)
    {
        const std::string path = KeptPath();
        ::unlink(path.c_str());
        if (Fault == KEPT_OTHER_BYTES)
        {
            m_Tree.WriteFile("nonpersisted/HeatState.txt", "\x7f\x01ambient");
        }
        else if (Fault == KEPT_UNWRITABLE)
        {
            // The monitor mends a file it finds gone at its next reading,
            // which may come between the unlink and the mkdir: take the
            // file away again until the directory stands in its place.
            vxtest::ProgressDeadline deadline;
            int error = EEXIST;
            deadline.Await([&]() {
                if (::mkdir(path.c_str(), 0700) == 0)
                {
                    error = 0;
                    return true;
                }
                error = errno;
                if (error != EEXIST)
                {
                    return true;
                }
                ::unlink(path.c_str());
                return false;
            });
            ASSERT_EQ(0, error) << "no directory made in place of " << path << ": " << std::strerror(error);
        }
    }
    // Takes any directory away; once the monitor has written the file
    // again with a state too hot: true.
    bool AwaitKeptHot()
    {
        ::rmdir(KeptPath().c_str());
        vxtest::ProgressDeadline deadline;
        return deadline.Await([this]() {
            struct stat status = {};
            return ::stat(KeptPath().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                   m_Tree.ReadFile("nonpersisted/HeatState.txt").find(" 1\n") != std::string::npos;
        });
    }

    // Once the monitor has written a second's collection that found the
    // sensor above Level (its command to the ping task sent before the
    // write): true.
    bool AwaitRecorded(size_t Offset, int16_t Level)
    {
        vxtest::ProgressDeadline deadline;
        while (!deadline.Passed())
        {
            const std::string record = m_Tree.ReadRecordFile("persisted/system/EnvironmentData.bin");
            if (record.size() >= Offset + 2 && static_cast<int16_t>(vxtest::GetU16(record, Offset)) > Level)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string MonitorOutput() { return m_Program->Output(); }

private:
    std::string KeptPath() const { return m_Tree.NonPersisted() + "/HeatState.txt"; }

    vxtest::TempTree& m_Tree;
    const char* m_MonitorPath;
    std::string m_Pipe;
    std::vector<std::unique_ptr<vxtest::TaskProgram>> m_Runs;
    vxtest::TaskProgram* m_Program = nullptr;  // the last run
    pid_t m_Pid = -1;
};

// What the scene does to the ping task of a family.
struct PingTaskOfScene_T
{
    std::function<pid_t()> m_Start;  // launched and told "EnablePinging"
    std::function<void(pid_t)> m_Kill;  // SIGKILL, reaped, its PID file taken away
    std::function<size_t()> m_Pings;  // every ping the front end was told so far
    std::string m_Pipe;      // its command pipe
    std::string m_RateFile;  // the ping rate file the task rewrites every ten seconds
    std::function<std::string()> m_Output;  // what the task said, for a failure
    // Once every run of the task has said Text Times times in all: true.
    std::function<bool(const std::string& Text, size_t Times)> m_AwaitSaid;
};

// What a ping task says at the first state it is told, when it is too hot;
// and while a monitor runs that has told it nothing for long.
constexpr const char* TOLD_TOO_HOT = "Told by the environment monitor that the unit is too hot";
constexpr const char* NOTHING_TOLD = "The environment monitor runs but told no heat state within";

// A sensor's counts: cool, between the clear and set levels, too hot.
struct HeatCounts_T
{
    const char* m_Sensor;
    unsigned m_Cool;
    unsigned m_Between;
    unsigned m_Hot;
    const char* m_HotText;   // the monitor's event line when it sets
    const char* m_CoolText;  // and when it clears
    size_t m_RecordOffset;   // of its temperature in the EnvironmentData record
    int16_t m_SetAbove;      // the set level (0.01 degC)
};

// The ping task's next ten-second reports: Reports rewrites of its rate
// file (each replaces the file whole), the first after this call, so that
// the window of the last lies wholly after it.
inline bool AwaitReports(const std::string& RateFile, int Reports)
{
    const auto version = [&RateFile]() {
        struct stat status = {};
        if (::stat(RateFile.c_str(), &status) != 0)
        {
            return std::string();
        }
        return std::to_string(status.st_ino) + "@" + std::to_string(status.st_ctim.tv_sec) + "." +
               std::to_string(status.st_ctim.tv_nsec);
    };
    std::string last = version();
    vxtest::ProgressDeadline deadline;
    int seen = 0;
    while (seen < Reports && !deadline.Passed())
    {
        const std::string now = version();
        if (now != last && !now.empty())
        {
            last = now;
            ++seen;
            deadline.Progress("rate file " + now);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen == Reports;
}

// Once the task has read all its pipe holds (the monitor's last command
// among it): true.
inline bool AwaitPipeTaken(const std::string& Pipe)
{
    // A descriptor of our own only looks: FIONREAD counts what the FIFO
    // holds, whoever holds it open.
    const int fd = ::open(Pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    vxtest::ProgressDeadline deadline;
    int held = 1;
    while (!deadline.Passed() && ::ioctl(fd, FIONREAD, &held) == 0 && held > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return held == 0;
}

// Reads away whatever Pipe (a FIFO) holds: messages sent to a task that is
// gone, which the next task on that pipe would otherwise read first.
inline void DropWhatThePipeHolds(const std::string& Pipe)
{
    const int fd = ::open(Pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << Pipe;
    char buffer[4096];
    while (::read(fd, buffer, sizeof(buffer)) > 0)
    {
    }
    ::close(fd);
}

inline bool AwaitPings(const PingTaskOfScene_T& Task, size_t Beyond)
{
    vxtest::ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        if (Task.m_Pings() > Beyond)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The unit pings; its sensor reads too hot, and the monitor tells the ping
// task so at every reading. The ping task killed and started again, each
// time with the heat state file the monitor keeps removed, filled with
// other bytes or made unwritable, or while the monitor is held up, learns
// it from the monitor and pings not once through two of its ten-second
// reports; the unit cooled, with the same monitor, pings again. Too hot
// once more: the monitor killed, the ping task killed and started again
// while no monitor runs, and a monitor started again while the sensor reads
// between its clear and set levels (still too hot by its hysteresis, and
// told at every reading from its first) keep it so. Once the sensor reads
// cool the task pings again.
inline void RestartsWhileTooHot(HeatBeside& Heat, const HeatCounts_T& Counts, const PingTaskOfScene_T& Task)
{
    Heat.SetCounts(Counts.m_Sensor, Counts.m_Cool);
    ASSERT_NO_FATAL_FAILURE(Heat.StartMonitor());
    pid_t task = Task.m_Start();
    ASSERT_GT(task, 0);
    ASSERT_TRUE(AwaitPings(Task, 0)) << "no ping while cool";

    Heat.SetCounts(Counts.m_Sensor, Counts.m_Hot);
    ASSERT_TRUE(Heat.MonitorSays(Counts.m_HotText)) << Heat.MonitorOutput();
    ASSERT_TRUE(Heat.AwaitRecorded(Counts.m_RecordOffset, Counts.m_SetAbove));
    ASSERT_EQ("", Heat.ToldAtEveryReading(Counts.m_Sensor, Task.m_Pipe)) << "while the unit is too hot";
    ASSERT_TRUE(AwaitPipeTaken(Task.m_Pipe));
    size_t told = vxtest::CountOf(Task.m_Output(), TOLD_TOO_HOT);
    size_t beforeRestart = 0;
    for (HeatBeside::KeptFault_T fault :
         {HeatBeside::KEPT_REMOVED, HeatBeside::KEPT_OTHER_BYTES, HeatBeside::KEPT_UNWRITABLE})
    {
        SCOPED_TRACE(fault);
        ASSERT_NO_FATAL_FAILURE(Heat.SpoilKept(fault));
        Task.m_Kill(task);
        if (fault == HeatBeside::KEPT_REMOVED)
        {
            beforeRestart = Task.m_Pings();
        }
        task = Task.m_Start();
        ASSERT_GT(task, 0);
        ASSERT_TRUE(Task.m_AwaitSaid(TOLD_TOO_HOT, ++told)) << Task.m_Output();
    }
    // Started while the monitor is held up and the file gone: no ping on
    // a guess, until the monitor tells. What the monitor told the killed
    // task just before it was held, still in the pipe, goes with that task.
    ASSERT_NO_FATAL_FAILURE(Heat.HoldMonitor());
    ASSERT_NO_FATAL_FAILURE(Heat.SpoilKept(HeatBeside::KEPT_REMOVED));
    Task.m_Kill(task);
    ASSERT_NO_FATAL_FAILURE(DropWhatThePipeHolds(Task.m_Pipe));
    task = Task.m_Start();
    ASSERT_GT(task, 0);
    const bool waited = Task.m_AwaitSaid(NOTHING_TOLD, 1);
    EXPECT_EQ(beforeRestart, Task.m_Pings()) << "pinged on a guess while the monitor was held up";
    ASSERT_TRUE(waited) << Task.m_Output();
    ASSERT_NO_FATAL_FAILURE(Heat.LetMonitorGo());
    ASSERT_TRUE(Task.m_AwaitSaid(TOLD_TOO_HOT, ++told)) << Task.m_Output();
    ASSERT_TRUE(AwaitReports(Task.m_RateFile, 2)) << Task.m_Output();
    EXPECT_EQ(beforeRestart, Task.m_Pings()) << "pinged while too hot after its restart";

    // Cooled, with the monitor that has run all along.
    Heat.SetCounts(Counts.m_Sensor, Counts.m_Cool);
    ASSERT_TRUE(Heat.MonitorSays(Counts.m_CoolText)) << Heat.MonitorOutput();
    ASSERT_TRUE(AwaitPings(Task, beforeRestart)) << "no ping once cool, with the same monitor";

    Heat.SetCounts(Counts.m_Sensor, Counts.m_Hot);
    ASSERT_TRUE(Heat.MonitorSaysTimes(Counts.m_HotText, 2)) << Heat.MonitorOutput();
    ASSERT_TRUE(Heat.AwaitKeptHot());
    ASSERT_NO_FATAL_FAILURE(Heat.KillMonitor());
    Task.m_Kill(task);
    beforeRestart = Task.m_Pings();
    task = Task.m_Start();
    ASSERT_GT(task, 0);
    Heat.SetCounts(Counts.m_Sensor, Counts.m_Between);
    ASSERT_NO_FATAL_FAILURE(Heat.StartMonitor());
    ASSERT_EQ("", Heat.ToldAtEveryReading(Counts.m_Sensor, Task.m_Pipe)) << "by the monitor started again";
    ASSERT_TRUE(AwaitReports(Task.m_RateFile, 2)) << Task.m_Output();
    EXPECT_EQ(beforeRestart, Task.m_Pings()) << "pinged while too hot after the monitor's restart";

    Heat.SetCounts(Counts.m_Sensor, Counts.m_Cool);
    EXPECT_TRUE(Heat.MonitorSays(Counts.m_CoolText)) << Heat.MonitorOutput();
    EXPECT_TRUE(AwaitPings(Task, beforeRestart)) << "no ping once cool";
    Task.m_Kill(task);
}

}

#endif
