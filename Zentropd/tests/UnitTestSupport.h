#ifndef ZENTROPD_UNIT_TEST_SUPPORT_H
#define ZENTROPD_UNIT_TEST_SUPPORT_H

// Units of a display network for the Zentropd tests: each a process whose
// child is the first of a PID namespace of its own, in a network namespace
// the test made, with its own host name, bus, Avahi daemon, broker and the
// real Zentropd on its real paths (mount namespace); it does what the
// driving side asks, one command a line through a pipe, and reports its
// steps and failures through another. Every wait is bounded (scaled by
// vxtest::TimeScale), and every unit dies with the test process.

#include "AvahiTestSupport.h"
#include "OSSTestSupport.h"
#include "ProgressDeadline.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zentropdtest
{

// Bounds on an idle machine, times vxtest::TimeScale(), reached only when
// something is broken: a broker may take a minute to start on a loaded
// machine; a unit answers a command within seconds; the whole run stays
// below its test's ctest time-out (900 s, scaled the same way).
const int64_t c_SetUpLimitMs = 240000;
const int64_t c_AnswerLimitMs = 30000;
const int64_t c_RunLimitMs = 840000;

inline int64_t Scaled(int64_t LimitMs)
{
    return LimitMs * vxtest::TimeScale();
}

// Unscaled seconds of a step's wait (WaitFor): the step ends when what it
// waits for has not moved toward it for the first, or at the second. A
// peer is lost after about 20 s of silence.
const int c_StepIdleSeconds = 60;
const int c_StepCapSeconds = 180;

// Waits for Condition, for IdleSeconds without progress or CapSeconds at
// most (unscaled); the reason of a failure, or empty. Condition says in
// Standing how far what it waits for has come, and only a standing other
// than the last is progress: the node data every unit sends every 2 s and
// the lines the daemons log at each tick move the topics and logs all
// along, and would keep a wait that never gets there going until its cap.
// A condition that is one event, with no step toward it the test can see,
// leaves Standing empty: the wait ends once it has not come for the idle
// time.
inline std::string WaitFor(const std::string& What, const std::function<bool(std::string& Standing)>& Condition,
                           int IdleSeconds = c_StepIdleSeconds, int CapSeconds = c_StepCapSeconds)
{
    vxtest::ProgressDeadline deadline(IdleSeconds, CapSeconds);
    const bool met = deadline.Await(
        [&] {
            std::string standing;
            const bool reached = Condition(standing);
            if (!standing.empty())
            {
                deadline.ProgressIfNew(standing);
            }
            return reached;
        },
        100);
    return met ? std::string() : What + " (" + deadline.Describe() + ")";
}

// Count, capped at Least, as a standing: "2 of 3". A count that goes on past
// its bound while the rest of a condition does not come moves it no more.
inline std::string OfAtLeast(size_t Count, size_t Least)
{
    return std::to_string(std::min(Count, Least)) + " of " + std::to_string(Least);
}

// Waits until Measure reaches Least; each new highest is progress.
inline std::string WaitForAtLeast(const std::string& What, const std::function<size_t()>& Measure, size_t Least,
                                  int IdleSeconds = c_StepIdleSeconds, int CapSeconds = c_StepCapSeconds)
{
    size_t highest = 0;
    return WaitFor(
        What,
        [&](std::string& Standing) {
            highest = std::max(highest, Measure());
            Standing = OfAtLeast(highest, Least);
            return highest >= Least;
        },
        IdleSeconds, CapSeconds);
}

// A unit's exit status when its namespaces could not be made.
const int c_UnitNotMade = 120;

// The daemon's standard output and error, over all its starts, in the
// unit's private /tmp.
const char* const c_DaemonLog = "/tmp/zentropd.log";

// The daemon's log to standard error up to level 7, with the connection
// lines of its senders (level 9), and nothing to the host's system log.
const char* const c_DebugLevels = "Global: 9\n"
                                  "*.*.* 7 stderr\n"
                                  "*.QPIDMessageSender._CreateConnection 9 stderr\n"
                                  "*.*.* 0 syslog\n";

inline bool WriteLine(int Fd, const std::string& Line)
{
    return dprintf(Fd, "%s\n", Line.c_str()) == static_cast<int>(Line.size() + 1);
}

// The lines coming through one pipe.
class LineReader
{
public:
    explicit LineReader(int Fd) : m_Fd(Fd) {}

    // False at the end of the pipe or when no whole line came within LimitMs
    // (c_NoLimit: none).
    static const int64_t c_NoLimit = -1;
    bool Next(std::string& Line, int64_t LimitMs)
    {
        const int64_t deadline = osstest::RawMonotonicMs() + LimitMs;
        for (;;)
        {
            const size_t end = m_Pending.find('\n');
            if (end != std::string::npos)
            {
                Line = m_Pending.substr(0, end);
                m_Pending.erase(0, end + 1);
                return true;
            }
            const int64_t left = LimitMs == c_NoLimit ? -1 : deadline - osstest::RawMonotonicMs();
            struct pollfd ready = {m_Fd, POLLIN, 0};
            const int polled = left > 0 || LimitMs == c_NoLimit ? poll(&ready, 1, static_cast<int>(left)) : 0;
            if (polled < 0 && errno == EINTR)
            {
                continue;
            }
            if (polled <= 0)
            {
                return false;
            }
            char chunk[256];
            const ssize_t n = read(m_Fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                return false;
            }
            m_Pending.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int m_Fd;
    std::string m_Pending;
};

// What a unit tells the test process: the step it is at, and why it failed.
class UnitReport
{
public:
    explicit UnitReport(int Fd) : m_Fd(Fd) {}
    void Step(const std::string& Text) { WriteLine(m_Fd, "step: " + Text); }
    int Fail(int Code, const std::string& Text)
    {
        WriteLine(m_Fd, "FAILED: " + Text);
        return Code;
    }

private:
    int m_Fd;
};

// The text of a file from byte From on.
inline std::string ReadText(const std::string& Path, std::streamoff From = 0)
{
    std::ifstream file(Path);
    file.seekg(From);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::streamoff LogSize()
{
    std::ifstream file(c_DaemonLog, std::ios::ate);
    return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

// Lines of the daemon log that contain Text, from byte From on.
inline size_t LogCount(const std::string& Text, std::streamoff From = 0)
{
    size_t count = 0;
    for (const std::string& line : vxtest::Lines(ReadText(c_DaemonLog, From)))
    {
        count += line.find(Text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The last Count lines of the daemon log, without the lines of the node
// changes that every 2-s tick brings.
inline std::string LogTail(size_t Count)
{
    std::vector<std::string> lines;
    for (const std::string& line : vxtest::Lines(ReadText(c_DaemonLog)))
    {
        if (line.find("(_OnNodeChanged)") == std::string::npos)
        {
            lines.push_back(line);
        }
    }
    std::string tail;
    for (size_t i = lines.size() > Count ? lines.size() - Count : 0; i < lines.size(); ++i)
    {
        tail += lines[i] + "\n";
    }
    return tail;
}

// Runs a control script; empty on success, else what it said.
inline std::string RunScript(const std::vector<std::string>& Argv)
{
    const vxtest::ProgramResult result = vxtest::RunProgramCaptured(Argv);
    if (result.Started && result.ExitStatus == 0)
    {
        return std::string();
    }
    return Argv[0] + " " + Argv[1] + " failed (status " + std::to_string(result.ExitStatus) + "): " + result.Err;
}

// The unit's own host name (so the units' Avahi daemons announce no names
// in conflict), private runtime directories, /proc of its PID namespace, a
// boot of its own as a unit of its own has (its own boot id, and when
// BootClockHours is not 0 a boot clock that many hours ahead of the host's,
// for every program started from now on), the daemon's debug levels, the bus
// and the Avahi daemon on the unit's link Interface only (so the own
// announcement is seen at the unit's 10.x address), and the broker open to
// the peers. Empty on success, else the step that failed.
inline std::string SetUpUnit(const std::string& Name, const std::string& Interface, int BootClockHours = 0)
{
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(Name.c_str(), Name.size()) != 0)
    {
        return "own host name: " + std::string(std::strerror(errno));
    }
    const std::string mounts =
        PrivateMounts({"/run/dbus", "/run/avahi-daemon", "/tessaline", "/tmp"}, "/tmp/services");
    if (!mounts.empty())
    {
        return "mount namespace: " + mounts;
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    {
        return "/proc of the PID namespace: " + std::string(std::strerror(errno));
    }
    std::ofstream("/tmp/boot_id") << Name << "-" << getpid() << "-" << osstest::RawMonotonicMs() << "\n";
    if (mount("/tmp/boot_id", "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0)
    {
        return "own boot id: " + std::string(std::strerror(errno));
    }
    // A kernel without time namespaces (EINVAL) leaves the units the host's
    // boot clock; their boot ids still tell their boots apart.
    if (BootClockHours != 0)
    {
        if (unshare(CLONE_NEWTIME) == 0)
        {
            std::ofstream offsets("/proc/self/timens_offsets");
            offsets << "boottime " << BootClockHours * 3600LL << " 0\n";
            offsets.flush();
            if (!offsets)
            {
                return "own boot clock (offset): " + std::string(std::strerror(errno));
            }
        }
        else if (errno != EINVAL)
        {
            return "own boot clock (time namespace): " + std::string(std::strerror(errno));
        }
    }
    // The host name resolves without a name server (the AMQP client looks
    // it up, and no name server is reachable from the namespace).
    std::ofstream("/tmp/hosts") << ReadText("/etc/hosts") << "127.0.0.1 " << Name << "\n";
    if (mount("/tmp/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    {
        return "/etc/hosts with the own host name: " + std::string(std::strerror(errno));
    }
    mkdir("/tessaline/Data", 0755);
    mkdir("/tessaline/Data/Log", 0755);
    std::ofstream("/tessaline/Data/DebugLevel.conf") << c_DebugLevels;
    std::string failed = RunScript({ZENTROPD_AVAHI_CONTROL, "start", "/tmp/avahi", Interface});
    if (!failed.empty())
    {
        return failed;
    }
    setenv("VX_BROKER_ADDRESS", "0.0.0.0", 1);
    return RunScript({MESSLANE_BROKER_CONTROL, "start", "/tmp/broker"});
}

// Starts the real Zentropd emulating Model, its output appended to the
// daemon log; -1 when it could not be started.
inline pid_t StartDaemon(const std::string& Model)
{
    std::vector<std::string> environment = {"MFD_MODEL_TYPE=" + Model};
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        if (std::strncmp(*variable, "MFD_MODEL_TYPE=", 15) != 0)
        {
            environment.push_back(*variable);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment)
    {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    char program[] = ZENTROPD_PROGRAM;
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c_DaemonLog, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline void StopDaemon(pid_t Pid)
{
    if (Pid > 0)
    {
        kill(Pid, SIGKILL);
        while (waitpid(Pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
}

// The handlers of a unit's commands by their first word; each gets the rest
// of the line and answers "ok" when all went well, else what went wrong.
typedef std::map<std::string, std::function<std::string(const std::string& Argument)>> Commands_T;

// Answers what comes through the Commands pipe, one command a line, each
// answer one line on Answers ('\n' sent as '|'), until the pipe ends.
inline void ServeCommands(int Commands, int Answers, UnitReport& Report, const Commands_T& Handlers,
                          const std::vector<std::string>& Quiet = {})
{
    LineReader commands(Commands);
    std::string command;
    while (commands.Next(command, Scaled(c_RunLimitMs)))
    {
        const size_t blank = command.find(' ');
        const std::string word = command.substr(0, blank);
        const std::string argument = blank == std::string::npos ? std::string() : command.substr(blank + 1);
        bool quiet = false;
        for (const std::string& asked : Quiet)
        {
            quiet = quiet || asked == word;
        }
        if (!quiet)
        {
            Report.Step(command);
        }
        const Commands_T::const_iterator handler = Handlers.find(word);
        std::string answer = handler != Handlers.end() ? handler->second(argument) : "unknown command";
        for (char& c : answer)
        {
            c = c == '\n' ? '|' : c;
        }
        WriteLine(Answers, answer);
    }
}

// The driving side's end of a unit's command pipes.
class UnitChannel
{
public:
    UnitChannel(int Commands, int Answers) : m_Commands(Commands), m_Answers(Answers) {}

    // Empty when the unit did what Command asks, else what it answered.
    std::string Ask(const std::string& Command)
    {
        const std::string said = Answer(Command);
        return said == "ok" ? std::string() : said;
    }
    // The unit's answer, whatever it is.
    std::string Answer(const std::string& Command)
    {
        std::string said;
        if (!WriteLine(m_Commands, Command) || !m_Answers.Next(said, Scaled(c_AnswerLimitMs)))
        {
            return "the unit did not answer \"" + Command + "\"";
        }
        for (char& c : said)
        {
            c = c == '|' ? '\n' : c;
        }
        return said;
    }
    // The unit's answer as a number; -1 when it gave none.
    long Number(const std::string& Command)
    {
        const std::string said = Answer(Command);
        char* end = nullptr;
        const long value = std::strtol(said.c_str(), &end, 10);
        return end != said.c_str() && *end == '\0' ? value : -1;
    }
    // The first line it sends once it is set up. The wait has no limit of
    // its own: each step of the set-up ends of itself (a script gives up
    // when what it starts exits, or after its own number of looks), and the
    // unit then says "ready" or "set-up failed", or ends, closing the pipe.
    // So a set-up that is slow on a loaded machine but goes on is waited
    // for, however long it takes.
    bool Ready()
    {
        std::string said;
        return m_Answers.Next(said, LineReader::c_NoLimit) && said == "ready";
    }

private:
    int m_Commands;
    LineReader m_Answers;
};

// The real Zentropd of a unit and the commands every unit answers about it:
// "start MODEL", "stop", "tail" (the end of its log), "count TEXT" (its log
// lines holding TEXT since it started) and "relayed ADDRESS" (it has
// relayed that node's data since it started).
class UnitDaemon
{
public:
    UnitDaemon() = default;
    ~UnitDaemon() { StopDaemon(m_Pid); }
    UnitDaemon(const UnitDaemon&) = delete;
    UnitDaemon& operator=(const UnitDaemon&) = delete;

    pid_t Pid() const { return m_Pid; }
    // Where the log of the running daemon begins.
    std::streamoff Started() const { return m_Started; }

    Commands_T Commands()
    {
        return Commands_T{
            {"start",
             [this](const std::string& Model) {
                 m_Started = LogSize();
                 m_Pid = StartDaemon(Model);
                 return m_Pid > 0 ? std::string("ok") : std::string("Zentropd could not be started");
             }},
            {"stop",
             [this](const std::string&) {
                 StopDaemon(m_Pid);
                 m_Pid = -1;
                 return std::string("ok");
             }},
            {"tail", [](const std::string&) { return "--- end of the unit's daemon log ---\n" + LogTail(40); }},
            {"count", [this](const std::string& Text) { return std::to_string(LogCount(Text, m_Started)); }},
            {"relayed",
             [this](const std::string& Address) {
                 return LogCount("(_OnNodeChanged): " + Address, m_Started) != 0 ? std::string("ok")
                                                                                 : std::string("not yet");
             }},
        };
    }

private:
    pid_t m_Pid = -1;
    std::streamoff m_Started = 0;
};

inline int ExitCode(int Status)
{
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Starts Body as a unit: a process in the calling thread's network
// namespace whose child is the first process (init) of a new PID namespace
// and reaps whatever is orphaned in it; Body runs in init's child. The unit
// dies with the test process, and with init every process in the namespace
// (bus, Avahi daemon, broker, Zentropd). Close: descriptors of the test
// that the unit must not hold. The unit's exit status is Body's result,
// 128 + a signal, or c_UnitNotMade.
inline pid_t StartUnit(const std::function<int()>& Body, const std::vector<int>& Close)
{
    const pid_t test = getpid();
    const pid_t unit = fork();
    if (unit != 0)
    {
        return unit;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test)
    {
        _exit(c_UnitNotMade);
    }
    for (int fd : Close)
    {
        close(fd);
    }
    if (unshare(CLONE_NEWPID) != 0)
    {
        _exit(c_UnitNotMade);
    }
    const pid_t init = fork();
    if (init == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const pid_t body = fork();
        if (body == 0)
        {
            _exit(Body());
        }
        for (;;)
        {
            int status = 0;
            const pid_t ended = waitpid(-1, &status, 0);
            if (ended == body)
            {
                _exit(ExitCode(status));
            }
            if (ended < 0 && errno != EINTR)
            {
                _exit(c_UnitNotMade);
            }
        }
    }
    int status = 0;
    pid_t ended = -1;
    while (init > 0 && (ended = waitpid(init, &status, 0)) < 0 && errno == EINTR)
    {
    }
    _exit(ended == init ? ExitCode(status) : c_UnitNotMade);
}

// A unit as the test process sees it.
struct Unit_T
{
    const char* m_Name;
    pid_t m_Pid;
    int m_ReportFd;
    std::string m_Report;
    int m_Status;
    bool m_bEnded;
};

// Collects the units' reports until both have ended; kills them when they
// overrun LimitMs. False when they had to be killed.
inline bool Supervise(std::vector<Unit_T*> Units, int64_t LimitMs)
{
    const int64_t deadline = osstest::RawMonotonicMs() + LimitMs;
    const auto readReports = [&](int TimeoutMs) {
        std::vector<struct pollfd> ready;
        for (Unit_T* unit : Units)
        {
            ready.push_back({unit->m_ReportFd, POLLIN, 0});
        }
        if (poll(ready.data(), ready.size(), TimeoutMs) <= 0)
        {
            return;
        }
        for (size_t i = 0; i < Units.size(); ++i)
        {
            if (Units[i]->m_ReportFd >= 0 && (ready[i].revents & (POLLIN | POLLHUP)) != 0)
            {
                char chunk[4096];
                const ssize_t n = read(Units[i]->m_ReportFd, chunk, sizeof(chunk));
                if (n > 0)
                {
                    Units[i]->m_Report.append(chunk, static_cast<size_t>(n));
                }
                else if (n == 0 || errno != EINTR)
                {
                    close(Units[i]->m_ReportFd);
                    Units[i]->m_ReportFd = -1;
                }
            }
        }
    };
    const auto allEnded = [&] {
        bool all = true;
        for (Unit_T* unit : Units)
        {
            int status = 0;
            if (!unit->m_bEnded && waitpid(unit->m_Pid, &status, WNOHANG) == unit->m_Pid)
            {
                unit->m_bEnded = true;
                unit->m_Status = ExitCode(status);
            }
            all = all && unit->m_bEnded;
        }
        return all;
    };
    bool inTime = true;
    while (!allEnded())
    {
        if (osstest::RawMonotonicMs() >= deadline)
        {
            inTime = false;
            for (Unit_T* unit : Units)
            {
                if (!unit->m_bEnded)
                {
                    kill(unit->m_Pid, SIGKILL);
                }
            }
            osstest::WaitUntil(allEnded, 30000, 10);
            break;
        }
        readReports(100);
    }
    // What they wrote last; every writer is gone, so each pipe ends.
    osstest::WaitUntil(
        [&] {
            readReports(100);
            bool open = false;
            for (Unit_T* unit : Units)
            {
                open = open || unit->m_ReportFd >= 0;
            }
            return !open;
        },
        10000, 0);
    return inTime;
}

}

#endif
