// Two units, each in network, mount, UTS and PID namespaces of its own (the
// network namespaces joined by a veth pair), each with its own bus, Avahi
// daemon, broker and the real Zentropd on its real paths. The display unit
// drives the run: it watches its own status topic and the sounder's (over
// the link), reads its daemon's log, and has the sounder unit start, stop
// and restart its daemon and announce its broker a second time.
//
// Each unit is the first process of its PID namespace and dies with the
// test process, so every daemon it started ends with it however the run
// ends; every wait is bounded in time (scaled by vxtest::TimeScale; a step
// of the run waits on progress), and the test process kills both units when
// the whole run overruns.

#include "AvahiTestSupport.h"
#include "NetworkNamespacePair.h"
#include "OSSTestSupport.h"
#include "ProgressDeadline.h"
#include "RelayTestSupport.h"
#include "Zentropd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{

using zentropdtest::ControlQueue;
using zentropdtest::StatusTopic;

const std::string c_Sounder = vxtest::NetworkNamespacePair::SOUNDER_ADDRESS;
const std::string c_Display = vxtest::NetworkNamespacePair::DISPLAY_ADDRESS;

// Emulated models and the category each one's unit publishes.
struct Model_T
{
    const char* m_Name;
    uint32_t m_Category;
};
const Model_T c_Platform8 = {"Jn77", 1};
const Model_T c_Platform10 = {"VX570", 3};
const Model_T c_Platform12 = {"Tz95", 0};

// Bounds on an idle machine, times vxtest::TimeScale(), reached only when
// something is broken. A peer is lost after about 10 s of silence; a broker
// may take a minute to start on a loaded machine. A step of the run ends
// when nothing has moved on the status topics or in the daemon's log for
// its idle time (the daemons tick every 2 s), or at its cap. The whole run
// stays below the test's ctest time-out (900 s, scaled the same way).
const int64_t c_SetUpLimitMs = 240000;
const int c_StepIdleSeconds = 60;
const int c_StepCapSeconds = 180;
const int64_t c_AnswerLimitMs = 30000;
const int64_t c_RunLimitMs = 840000;

int64_t Scaled(int64_t LimitMs)
{
    return LimitMs * vxtest::TimeScale();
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

bool WriteLine(int Fd, const std::string& Line)
{
    return dprintf(Fd, "%s\n", Line.c_str()) == static_cast<int>(Line.size() + 1);
}

// The lines coming through one pipe.
class LineReader
{
public:
    explicit LineReader(int Fd) : m_Fd(Fd) {}

    // False at the end of the pipe or when no whole line came within LimitMs.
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
            const int64_t left = deadline - osstest::RawMonotonicMs();
            struct pollfd ready = {m_Fd, POLLIN, 0};
            const int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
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
std::string ReadText(const std::string& Path, std::streamoff From = 0)
{
    std::ifstream file(Path);
    file.seekg(From);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::streamoff LogSize()
{
    std::ifstream file(c_DaemonLog, std::ios::ate);
    return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

// Lines of the daemon log that contain Text, from byte From on.
size_t LogCount(const std::string& Text, std::streamoff From = 0)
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
std::string LogTail(size_t Count)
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
std::string RunScript(const std::vector<std::string>& Argv)
{
    const vxtest::ProgramResult result = vxtest::RunProgramCaptured(Argv);
    if (result.Started && result.ExitStatus == 0)
    {
        return std::string();
    }
    return Argv[0] + " " + Argv[1] + " failed (status " + std::to_string(result.ExitStatus) + "): " + result.Err;
}

// The unit's own host name (so the two Avahi daemons announce no names in
// conflict), private runtime directories, /proc of its PID namespace, the
// daemon's debug levels, the bus and the Avahi daemon on the veth link only
// (so the own announcement is seen at the unit's 10.x address), and the
// broker open to the peer. Empty on success, else the step that failed.
std::string SetUpUnit(const std::string& Name)
{
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(Name.c_str(), Name.size()) != 0)
    {
        return "own host name: " + std::string(std::strerror(errno));
    }
    const std::string mounts =
        zentropdtest::PrivateMounts({"/run/dbus", "/run/avahi-daemon", "/tessaline", "/tmp"}, "/tmp/services");
    if (!mounts.empty())
    {
        return "mount namespace: " + mounts;
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    {
        return "/proc of the PID namespace: " + std::string(std::strerror(errno));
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
    std::string failed = RunScript({ZENTROPD_AVAHI_CONTROL, "start", "/tmp/avahi", Name});
    if (!failed.empty())
    {
        return failed;
    }
    setenv("VX_BROKER_ADDRESS", "0.0.0.0", 1);
    return RunScript({MESSLANE_BROKER_CONTROL, "start", "/tmp/broker"});
}

// Starts the real Zentropd emulating Model, its output appended to the
// daemon log; -1 when it could not be started.
pid_t StartDaemon(const std::string& Model)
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

void StopDaemon(pid_t Pid)
{
    if (Pid > 0)
    {
        kill(Pid, SIGKILL);
        while (waitpid(Pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
}

// Empty when the daemon of this unit saw its own announcement (the poller
// reports every marked service, its own too), never made it a remote
// broker, and added the peer's broker.
std::string CheckOwnAnnouncement(const std::string& Own, const std::string& Peer)
{
    if (LogCount("(_OnAvahiNodeFound): " + Own + ":5672") == 0)
    {
        return "the own announcement " + Own + ":5672 was never reported";
    }
    if (LogCount("Adding remote node sender:" + Own + ":5672") != 0)
    {
        return "the own announcement became a remote broker";
    }
    if (LogCount("Adding remote node sender:" + Peer + ":5672") == 0)
    {
        return "the peer's broker " + Peer + ":5672 was never added";
    }
    return std::string();
}

// The sounder unit: sets itself up, then does what the display unit asks,
// one command a line, each answered "ok" or with what went wrong; ends
// when the display unit closes the command pipe.
int SounderUnit(int Commands, int Answers, int ReportFd)
{
    UnitReport report(ReportFd);
    const std::string setUp = SetUpUnit("vxsounder");
    if (!setUp.empty())
    {
        WriteLine(Answers, "set-up failed");
        return report.Fail(1, "sounder set-up: " + setUp);
    }
    WriteLine(Answers, "ready");
    LineReader commands(Commands);
    pid_t daemon = -1;
    std::streamoff started = 0;  // where the log of the running daemon begins
    std::string command;
    while (commands.Next(command, Scaled(c_RunLimitMs)))
    {
        std::string answer = "ok";
        if (command != "tail" && command.compare(0, 8, "relayed ") != 0)
        {
            report.Step("sounder: " + command);
        }
        if (command.compare(0, 6, "start ") == 0)
        {
            started = LogSize();
            daemon = StartDaemon(command.substr(6));
            answer = daemon > 0 ? "ok" : "Zentropd could not be started";
        }
        else if (command == "stop")
        {
            StopDaemon(daemon);
            daemon = -1;
        }
        else if (command == "announce")
        {
            // The daemon's own service file under another service name.
            std::string service = ReadText("/tmp/services/TslQpidNode.service");
            const size_t name = service.find(">%h<");
            if (name == std::string::npos)
            {
                answer = "the daemon's service file names no \"%h\"";
            }
            else
            {
                std::ofstream("/tmp/services/Second.service")
                    << service.replace(name, 4, ">Second announcement<");
            }
        }
        else if (command.compare(0, 8, "relayed ") == 0)
        {
            // The running daemon knows that node: it has relayed its data.
            answer = LogCount("(_OnNodeChanged): " + command.substr(8), started) != 0 ? "ok" : "not yet";
        }
        else if (command == "tail")
        {
            answer = "--- end of the sounder daemon's log ---\n" + LogTail(40);
        }
        else if (command == "check")
        {
            const std::string failed = CheckOwnAnnouncement(c_Sounder, c_Display);
            answer = failed.empty() ? "ok" : "sounder daemon: " + failed + "\n" + LogTail(40);
        }
        else
        {
            answer = "unknown command";
        }
        // One line per answer; the display unit turns '|' back.
        for (char& c : answer)
        {
            c = c == '\n' ? '|' : c;
        }
        WriteLine(Answers, answer);
    }
    StopDaemon(daemon);
    return 0;
}

uint32_t Category(const Messaging::Map& NodeDataMessage)
{
    ZentropTypes::NodeData data;
    return CZentropMessageHandler::DecodeNodeData(NodeDataMessage, data) ? data.NodeCategory : 255;
}

bool IsDataMaster(const Messaging::Map& NodeDataMessage, ZentropTypes::SystemFunction_t Function)
{
    ZentropTypes::NodeData data;
    return CZentropMessageHandler::DecodeNodeData(NodeDataMessage, data) && data.DataMasterFunctions.count(Function) != 0;
}

// The display unit, which drives the run; its result is the test's verdict
// on both units.
int DisplayUnit(int Commands, int Answers, int ReportFd)
{
    UnitReport report(ReportFd);
    // A unit has one address on its link: with a second one the Avahi
    // daemon resolves the unit's own announcement to that address, which the
    // daemon does not know for its own.
    if (vxtest::RunIpCommand({"addr", "del", std::string(vxtest::NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS) + "/24",
                              "dev", "vxdisplay"}) != 0)
    {
        return report.Fail(1, "the display's second address could not be removed");
    }
    const std::string setUp = SetUpUnit("vxdisplay");
    if (!setUp.empty())
    {
        return report.Fail(1, "display set-up: " + setUp);
    }
    LineReader answers(Answers);
    std::string answer;
    if (!answers.Next(answer, Scaled(c_SetUpLimitMs)) || answer != "ready")
    {
        return report.Fail(2, "the sounder unit was not set up (its report says why)");
    }
    // Empty when the sounder unit did what Command asks.
    const auto sounder = [&](const std::string& Command) -> std::string {
        std::string said;
        if (!WriteLine(Commands, Command) || !answers.Next(said, Scaled(c_AnswerLimitMs)))
        {
            return "the sounder unit did not answer \"" + Command + "\"";
        }
        for (char& c : said)
        {
            c = c == '|' ? '\n' : c;
        }
        return said == "ok" ? std::string() : said;
    };

    osstest::StartedOSS oss;
    StatusTopic own;
    StatusTopic peer(c_Sounder + ":5672");
    if (!own.Subscribed())
    {
        return report.Fail(3, "the display's status topic was not subscribed");
    }
    if (!peer.Subscribed())
    {
        return report.Fail(3, "the sounder's status topic was not subscribed over the link");
    }
    // How the last step's wait ended when it failed.
    std::string waited;
    const auto wait = [&](const std::function<bool()>& Condition) {
        vxtest::ProgressDeadline deadline(c_StepIdleSeconds, c_StepCapSeconds);
        const bool met = deadline.Await(
            [&] {
                deadline.ProgressIfNew("messages on the display's status topic " + std::to_string(own.Total()) +
                                       ", on the sounder's " + std::to_string(peer.Total()) +
                                       ", display daemon's log " + std::to_string(LogSize()) + " bytes");
                return Condition();
            },
            50);
        waited = met ? std::string() : "\n(" + deadline.Describe() + ")";
        return met;
    };
    const auto fail = [&](int Code, const std::string& Text) {
        return report.Fail(Code, Text + waited + "\n--- end of the display daemon's log ---\n" + LogTail(40) +
                                     sounder("tail"));
    };
    const std::string nodeData = "NodeDataMessage";
    const std::string peerUrl = c_Sounder + ":5672";

    struct DaemonStopper
    {
        pid_t m_Pid;
        ~DaemonStopper() { StopDaemon(m_Pid); }
    } daemon{StartDaemon(c_Platform10.m_Name)};
    if (daemon.m_Pid <= 0)
    {
        return report.Fail(4, "Zentropd could not be started");
    }
    std::string failed = sounder(std::string("start ") + c_Platform8.m_Name);
    if (!failed.empty())
    {
        return fail(5, failed);
    }

    report.Step("each unit's node data reaches the other at start and every 2 s");
    if (!wait([&] { return own.Count(nodeData, c_Sounder) >= 3 && peer.Count(nodeData, c_Display) >= 3; }))
    {
        return fail(10, "node data of the sounder on the display's status topic: " +
                            std::to_string(own.Count(nodeData, c_Sounder)) +
                            ", of the display on the sounder's: " + std::to_string(peer.Count(nodeData, c_Display)) +
                            " (3 each expected)");
    }
    if (Category(own.Last(nodeData, c_Sounder)) != c_Platform8.m_Category ||
        Category(peer.Last(nodeData, c_Display)) != c_Platform10.m_Category)
    {
        return fail(11, "categories: sounder (Jn77, platform 8) " +
                            std::to_string(Category(own.Last(nodeData, c_Sounder))) + ", display (VX570, platform 10) " +
                            std::to_string(Category(peer.Last(nodeData, c_Display))));
    }

    report.Step("a second announcement of the sounder's broker only reconnects");
    const std::string adding = "Adding remote node sender:" + peerUrl;
    const std::string creating = "Creating connection:" + peerUrl;
    const size_t added = LogCount(adding);
    failed = sounder("announce");
    if (!failed.empty())
    {
        return fail(20, failed);
    }
    if (!wait([&] { return LogCount(adding) > added; }))
    {
        return fail(21, "the second announcement was not reported");
    }
    if (LogCount(creating) != 1)
    {
        return fail(22, std::to_string(LogCount(creating)) + " connections made to the sounder's broker, not one");
    }
    const size_t before = own.Count(nodeData, c_Sounder);
    if (!wait([&] { return own.Count(nodeData, c_Sounder) > before; }))
    {
        return fail(23, "no sounder node data after the second announcement");
    }

    report.Step("the stopped sounder daemon is lost on the display's status topic");
    failed = sounder("stop");
    if (!failed.empty())
    {
        return fail(30, failed);
    }
    if (!wait([&] { return own.Count("NodeLostMessage", c_Sounder) >= 1; }))
    {
        return fail(31, "no node-lost message for the stopped sounder daemon");
    }

    report.Step("the restarted sounder daemon (Tz95, platform 12) comes back");
    const size_t syncs = peer.Count("SyncRequestMessage");
    failed = sounder(std::string("start ") + c_Platform12.m_Name);
    if (!failed.empty())
    {
        return fail(40, failed);
    }
    if (!wait([&] { return Category(own.Last(nodeData, c_Sounder)) == c_Platform12.m_Category; }))
    {
        return fail(41, "the restarted sounder's data (category " + std::to_string(c_Platform12.m_Category) +
                            ") did not come back; last category " +
                            std::to_string(Category(own.Last(nodeData, c_Sounder))));
    }
    // Node data about the display on the sounder's status topic may still
    // come from the stopped daemon: the restarted one says in its log.
    if (!wait([&] { return sounder("relayed " + c_Display).empty(); }))
    {
        return fail(42, "the restarted sounder daemon does not relay the display's data");
    }
    // Its start-up sync request reaches its status topic once its sender is
    // connected: what it publishes from then on is not lost.
    if (!wait([&] { return peer.Count("SyncRequestMessage") > syncs; }))
    {
        return fail(43, "no sync request of the restarted sounder daemon on its status topic");
    }
    if (LogCount(creating) != 1)
    {
        return fail(44, std::to_string(LogCount(creating)) +
                            " connections made to the sounder's broker, not one: the session was not reused");
    }

    report.Step("a data-master change of another node stays on the status topic");
    // The display then becomes master of function 5, which its node data
    // carries to the sounder on the same link after anything it relayed of
    // the other change; the sounder's daemon publishes what it received in
    // that order. (Its data-master message for function 5 itself may be
    // swallowed there: when the node data overtakes it, the change it brings
    // is no change any more.)
    const ZentropTypes::SystemFunction_t otherFunction = 4;
    const ZentropTypes::SystemFunction_t ownFunction = 5;
    ControlQueue control;
    if (!control.Send(CZentropMessageHandler::EncodeDataMaster(otherFunction, c_Sounder)) ||
        !control.Send(CZentropMessageHandler::EncodeDataMaster(ownFunction, c_Display)))
    {
        return fail(50, "the display's control queue took no data-master message");
    }
    if (!wait([&] { return own.Count("DataMasterMessage", c_Sounder) >= 1; }))
    {
        return fail(51, "the data-master change of the sounder is not on the display's status topic");
    }
    if (!wait([&] { return IsDataMaster(peer.Last(nodeData, c_Display), ownFunction); }))
    {
        return fail(52, "the display's node data on the sounder's status topic never made it master of function " +
                            std::to_string(ownFunction));
    }
    if (peer.Count("DataMasterMessage", c_Sounder) != 0)
    {
        return fail(53, "the data-master change of another node was sent to the peer");
    }

    report.Step("no daemon made its own announcement a remote broker");
    failed = CheckOwnAnnouncement(c_Display, c_Sounder);
    if (!failed.empty())
    {
        return fail(60, "display daemon: " + failed);
    }
    failed = sounder("check");
    if (!failed.empty())
    {
        return report.Fail(61, failed);
    }
    return 0;
}

int ExitCode(int Status)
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
pid_t StartUnit(const std::function<int()>& Body, const std::vector<int>& Close)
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
bool Supervise(std::vector<Unit_T*> Units, int64_t LimitMs)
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

// Between two units: each daemon adds the other's broker and never its own
// announcement; the own node data reaches the peer at start and every 2 s;
// categories follow the emulated platforms; a second announcement makes no
// second connection; a stopped daemon is lost and its restart brings its
// data back over the same session; a data-master change of another node
// stays on the own status topic.
TEST(TwoUnits, FindEachOtherRelayLoseAndRecover)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    std::unique_ptr<vxtest::NetworkNamespacePair> pair;
    try
    {
        pair.reset(new vxtest::NetworkNamespacePair());
    }
    catch (const std::exception& Error)
    {
        GTEST_SKIP() << "network namespaces could not be made: " << Error.what();
    }
    // Display to sounder, sounder to display, and each unit's report.
    int commands[2];
    int answers[2];
    int sounderReport[2];
    int displayReport[2];
    for (int* channel : {commands, answers, sounderReport, displayReport})
    {
        ASSERT_EQ(0, pipe2(channel, O_CLOEXEC));
    }
    Unit_T sounder = {"sounder unit", -1, sounderReport[0], "", -1, false};
    Unit_T display = {"display unit", -1, displayReport[0], "", -1, false};
    pair->InSounder([&] {
        sounder.m_Pid = StartUnit([&] { return SounderUnit(commands[0], answers[1], sounderReport[1]); },
                                  {commands[1], answers[0], sounderReport[0], displayReport[0], displayReport[1]});
    });
    pair->InDisplay([&] {
        display.m_Pid = StartUnit([&] { return DisplayUnit(commands[1], answers[0], displayReport[1]); },
                                  {commands[0], answers[1], sounderReport[0], sounderReport[1], displayReport[0]});
    });
    for (int fd : {commands[0], commands[1], answers[0], answers[1], sounderReport[1], displayReport[1]})
    {
        close(fd);
    }
    ASSERT_GT(sounder.m_Pid, 0);
    ASSERT_GT(display.m_Pid, 0);

    EXPECT_TRUE(Supervise({&sounder, &display}, Scaled(c_RunLimitMs)))
        << "the units did not finish within " << Scaled(c_RunLimitMs) / 1000 << " s and were killed";
    for (const Unit_T* unit : {&display, &sounder})
    {
        EXPECT_EQ(0, unit->m_Status) << unit->m_Name << " ended with " << unit->m_Status
                                     << (unit->m_Status == c_UnitNotMade ? " (its namespaces could not be made)" : "")
                                     << "; it reported:\n"
                                     << unit->m_Report;
    }
}
