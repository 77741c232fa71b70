#include "SounderRun.h"

#include "ChildProcess.h"
#include "DecimalText.h"
#include "DirectoryEntries.h"
#include "FileTreeOperations.h"
#include "LineReader.h"
#include "LogLimit.h"
#include "NetworkNamespace.h"
#include "OutputQueue.h"
#include "RetryIO.h"
#include "SounderUnit.h"
#include "TransactionLogFile.h"
#include "TypedLine.h"
#include "UpgradeNews.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>

namespace
{

const char* const SAID = "run.sh: ";
const char* const SOUNDER_ADDRESS = "10.0.0.1";
const char* const DISPLAY_ADDRESS = "10.0.0.2";
const int TICK_MS = 200;
const int LOOK_MS = 50;
const size_t SHOWN_LOG_LINES = 20;
const int ROOT_ATTEMPTS = 8;
// A generous bound on the simulator's start: it publishes its links at once
// but on a loaded machine under the sanitizers may take seconds.
const std::chrono::seconds SIMULATOR_START(60);
const int EXIT_FAILED = 1;
const int EXIT_TERMINATED = 143;
const int EXIT_HUNG_UP = 129;
const char* const SIMULATOR = "tr_frontend_sim";
const char* const VIEW = "sounder_view";
const char* const PING_TASK = "ping_task";
const char* const UPGRADE_TASK = "dezez_task";
const char* const LEFT = ", left by a run that ended without removing it";
// The simulated front end's transaction log is moved aside at this size
// (to "transactions.log.1", in place of the one before): at most 8 MiB of
// the run's root, however long it runs.
const char* const TRANSACTION_LOG_LIMIT = "4194304";
// Each program's log is moved aside at this size (CProgramLog): a task
// that says a thing every few seconds (a record another task holds locked)
// says it for days in at most 2 MiB.
const off_t PROGRAM_LOG_LIMIT = off_t(1) << 20;

std::string Joined(const std::vector<std::string>& Words, const char* Between = " ")
{
    std::string text;
    for (const std::string& word : Words)
    {
        text += (text.empty() ? "" : Between) + word;
    }
    return text;
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& Words)
{
    if (Words.size() < 2)
    {
        return Joined(Words);
    }
    const std::vector<std::string> first(Words.begin(), Words.end() - 1);
    return Joined(first, ", ") + " and " + Words.back();
}

// How a child that ended did, from its wait status.
std::string HowItEnded(int Status)
{
    if (WIFEXITED(Status))
    {
        return "exit status " + std::to_string(WEXITSTATUS(Status));
    }
    return WIFSIGNALED(Status) ? "killed by signal " + std::to_string(WTERMSIG(Status)) : "stopped";
}

std::string BaseName(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool IsDigits(const std::string& Text, size_t From, size_t To)
{
    if (From >= To)
    {
        return false;
    }
    for (size_t i = From; i < To; ++i)
    {
        if (!DecimalText::IsDigit(Text[i]))
        {
            return false;
        }
    }
    return true;
}

// ---- names of runs --------------------------------------------------------

const char* const RUN_PREFIX = "vxrun-";
const size_t RUN_PREFIX_LENGTH = 6;
const char* const LOCK_SUFFIX = ".lock";
const size_t LOCK_SUFFIX_LENGTH = 5;
const char* const NAMESPACE_ROLES[] = {"-sounder", "-display"};

// "vxrun-<pid>" of a name that begins with it, its digits ending at RestAt;
// empty for any other name.
std::string RunOf(const std::string& Name, size_t RestAt)
{
    return Name.compare(0, RUN_PREFIX_LENGTH, RUN_PREFIX) == 0 && IsDigits(Name, RUN_PREFIX_LENGTH, RestAt)
               ? Name.substr(0, RestAt)
               : std::string();
}

// The run whose lock file is named Name ("vxrun-<pid>.lock").
std::string RunOfLockFile(const std::string& Name)
{
    if (Name.size() <= LOCK_SUFFIX_LENGTH ||
        Name.compare(Name.size() - LOCK_SUFFIX_LENGTH, LOCK_SUFFIX_LENGTH, LOCK_SUFFIX) != 0)
    {
        return std::string();
    }
    return RunOf(Name, Name.size() - LOCK_SUFFIX_LENGTH);
}

// The run whose namespace is named Name ("vxrun-<pid>-sounder" or "-display").
std::string RunOfNamespace(const std::string& Name)
{
    for (const char* role : NAMESPACE_ROLES)
    {
        const size_t length = std::strlen(role);
        if (Name.size() > length && Name.compare(Name.size() - length, length, role) == 0)
        {
            return RunOf(Name, Name.size() - length);
        }
    }
    return std::string();
}

// True when Root is what the run Run made as its temporary root
// ("<absolute dir>/<Run>.<number>", a directory of this user, not a link):
// a recorded root that is anything else is never removed.
bool IsRootOf(const std::string& Root, const std::string& Run)
{
    const std::string base = BaseName(Root);
    struct stat status;
    return !Root.empty() && Root[0] == '/' && Root.find("/../") == std::string::npos &&
           base.compare(0, Run.size() + 1, Run + ".") == 0 && IsDigits(base, Run.size() + 1, base.size()) &&
           ::lstat(Root.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

bool Exists(const std::string& Path)
{
    struct stat status;
    return ::lstat(Path.c_str(), &status) == 0;
}

// ---- signals ----------------------------------------------------------------

// The first of SIGINT, SIGTERM and SIGHUP that came (0: none); each signal,
// SIGCHLD too, writes a byte into the wake pipe, so the run's waits end at
// once.
volatile sig_atomic_t g_Caught = 0;
int g_Wake[2] = {-1, -1};

extern "C" void OnSignal(int Signal)
{
    const int saved = errno;
    if (Signal != SIGCHLD && g_Caught == 0)
    {
        g_Caught = Signal;
    }
    const char wake = 'w';
    ssize_t ignored = ::write(g_Wake[1], &wake, 1);
    static_cast<void>(ignored);
    errno = saved;
}

bool CatchSignals()
{
    if (g_Wake[0] < 0 && ::pipe2(g_Wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // A reader of the run's output that went away ends the view (which
    // writes there too), and with it the run, which then cleans up.
    // A terminal that closes (SIGHUP) stops the run as SIGTERM does.
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGHUP, &action, nullptr) == 0 && ::sigaction(SIGCHLD, &action, nullptr) == 0 &&
           ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void DrainWake()
{
    char drain[64];
    while (::read(g_Wake[0], drain, sizeof(drain)) > 0)
    {
    }
}

}

// ---- options ------------------------------------------------------------------

std::string CheckRunOptions(const RunOptions_T& Options)
{
    const size_t MAX_SECONDS_DIGITS = 6;
    int32_t centimetres = 0;
    if (Options.m_Seconds.size() > MAX_SECONDS_DIGITS || !IsDigits(Options.m_Seconds, 0, Options.m_Seconds.size()))
    {
        return "--seconds takes a whole number of seconds, not \"" + Options.m_Seconds + "\"";
    }
    if (!MetresToCentimetres(Options.m_Depth, &centimetres))
    {
        return "--depth takes metres (up to two decimals, at most 99999.99), not \"" + Options.m_Depth + "\"";
    }
    if (FindProduct(Options.m_Product) == nullptr)
    {
        return "the product \"" + Options.m_Product + "\" does not run here yet; products that run: " +
               Joined(ProductNames());
    }
    return std::string();
}

std::vector<std::string> RunProgramNames(const std::string& Product)
{
    const Product_T* product = FindProduct(Product);
    if (product == nullptr)
    {
        return std::vector<std::string>();
    }
    std::vector<std::string> names = TasksOf(*product);
    names.push_back(SIMULATOR);
    names.push_back(VIEW);
    return names;
}

// ---- the run --------------------------------------------------------------------

CSounderRun::CSounderRun(const RunOptions_T& Options)
    : m_Options(Options), m_Product(FindProduct(Options.m_Product)), m_Run(RUN_PREFIX + std::to_string(::getpid())),
      m_Output(new COutputQueue(1, SAID))
{
    m_Lumeko = m_Product != nullptr && m_Product->m_FrontEnd == LUMEKO_FPGA;
    if (m_Product != nullptr)
    {
        m_Tasks = TasksOf(*m_Product);
    }
    MetresToCentimetres(Options.m_Depth, &m_DepthCm);
    DecimalText::ParseUInt32(Options.m_Seconds.c_str(), m_Seconds);
    for (const std::string& path : Options.m_Programs)
    {
        m_Paths[BaseName(path)] = path;
    }
}

CSounderRun::~CSounderRun() = default;

void CSounderRun::Say(const std::string& Line)
{
    m_Output->Put(SAID + Line + "\n");
}

int CSounderRun::Fail(const std::string& Line)
{
    m_Output->Put(SAID + Line + "\n", 2);
    return EXIT_FAILED;
}

void CSounderRun::ShowLog(const std::string& Program)
{
    FollowLogs();
    if (m_Options.m_Verbose)
    {
        return;
    }
    // The lines copied aside at the log's limit come before its own.
    const std::string path = LogOf(Program);
    std::deque<std::string> last;
    for (const std::string& file : {CTransactionLogFile::MovedName(path), path})
    {
        std::ifstream log(file);
        std::string line;
        while (std::getline(log, line))
        {
            last.push_back(line);
            if (last.size() > SHOWN_LOG_LINES)
            {
                last.pop_front();
            }
        }
    }
    std::string text = "--- " + Program + ":\n";
    for (const std::string& shown : last)
    {
        text += shown + "\n";
    }
    m_Output->Put(text, 2);
}

int CSounderRun::Run()
{
    for (const std::string& program : RunProgramNames(m_Options.m_Product))
    {
        if (m_Paths.count(program) == 0)
        {
            return Fail("no path given for " + program);
        }
    }
    m_IpPath = FindProgram("ip");
    if (m_IpPath.empty())
    {
        return Fail("the ip tool (iproute2) is not installed");
    }
    if (!CatchSignals())
    {
        return Fail(std::string("cannot catch signals: ") + std::strerror(errno));
    }
    // The tasks' processes, which their first ones leave, stay the run's
    // children; where they cannot, their PID files name them.
    ReapOrphans();
    RunRecord_T left;
    if (!TakeLock(&left))
    {
        return EXIT_FAILED;
    }
    RemoveLeftovers(left);
    int status = Start();
    if (status == GOING_ON)
    {
        status = Serve();
    }
    return CleanUp(status);
}

bool CSounderRun::TakeLock(RunRecord_T* Left)
{
    FileTreeOperations::MakePath(m_Options.m_LockDir.c_str(), 0755);
    const std::string path = m_Options.m_LockDir + "/" + m_Run + LOCK_SUFFIX;
    std::string error;
    switch (m_Lock.Take(path, Left, &error))
    {
    case CRunLock::TAKEN:
        return true;
    case CRunLock::HELD:
        Fail(path + " is held: a run of the same process id in another PID namespace uses the name " + m_Run +
             "; start again");
        return false;
    case CRunLock::FAILED:
        break;
    }
    Fail(error);
    return false;
}

void CSounderRun::RemoveLeftovers(const RunRecord_T& OwnLeft)
{
    // This run holds its name's lock: whatever carries the name was left by
    // an earlier run of the same process id.
    RemoveLeftBy(m_Run, OwnLeft);
    for (const std::string& name : DirectoryEntries(m_Options.m_LockDir))
    {
        const std::string run = RunOfLockFile(name);
        CRunLock abandoned;
        RunRecord_T left;
        // A lock file that no run holds: its run ended without removing it.
        // Where not all of it went, the file stays for the next run.
        if (!run.empty() && run != m_Run && abandoned.TakeAbandoned(m_Options.m_LockDir + "/" + name, &left) &&
            RemoveLeftBy(run, left))
        {
            abandoned.Remove();
        }
    }
    for (const std::string& name : NetworkNamespace::Names())
    {
        const std::string run = RunOfNamespace(name);
        const std::string lockFile = m_Options.m_LockDir + "/" + run + LOCK_SUFFIX;
        if (!run.empty() && run != m_Run && !Exists(lockFile))
        {
            Say("leaving " + name + ": no run is known to have left it (without " + lockFile +
                "); if none uses it: ip netns delete " + name);
        }
    }
}

bool CSounderRun::RemoveLeftBy(const std::string& Run, const RunRecord_T& Left)
{
    std::vector<std::string> namespaces;
    const std::vector<std::string> names = NetworkNamespace::Names();
    for (const char* role : NAMESPACE_ROLES)
    {
        const std::string name = Run + role;
        if (std::find(names.begin(), names.end(), name) != names.end())
        {
            namespaces.push_back(name);
        }
    }
    const std::string root = IsRootOf(Left.m_Root, Run) ? Left.m_Root : std::string();
    std::vector<std::string> all = namespaces;
    if (!root.empty())
    {
        all.push_back(root);
    }
    if (all.empty())
    {
        return true;
    }
    // Its task programs may still run there: what cannot be stopped is not
    // removed, not even the names of their namespaces.
    if (!NetworkNamespace::CanStopProcessesOf(Left.m_PidNamespace))
    {
        Say("leaving " + Listed(all) + LEFT + ": it ran in a PID namespace (" +
            (Left.m_PidNamespace.empty() ? std::string("not recorded") : Left.m_PidNamespace) +
            ") whose processes this run cannot see or stop; a run there, or one in this machine's own PID "
            "namespace, removes them");
        return false;
    }
    bool stopped = true;
    for (const std::string& name : namespaces)
    {
        if (!NetworkNamespace::StopProcesses(name))
        {
            Fail("could not stop the processes in " + name + LEFT);
            stopped = false;
        }
    }
    if (!stopped)
    {
        Fail("leaving " + Listed(all) + " for a run that can stop them");
        return false;
    }
    bool removed = true;
    for (const std::string& name : namespaces)
    {
        if (Ip({"netns", "delete", name}))
        {
            Say("removed " + name + LEFT);
        }
        else
        {
            Fail("could not remove " + name + LEFT + ": ip netns delete " + name + " failed");
            removed = false;
        }
    }
    if (!root.empty())
    {
        if (FileTreeOperations::RemoveTree(root.c_str()) == 0)
        {
            Say("removed " + root + LEFT);
        }
        else
        {
            Fail("could not remove " + root + LEFT + ": " + std::strerror(errno));
            removed = false;
        }
    }
    return removed;
}

int CSounderRun::Start()
{
    int status = 0;
    if (Stopping(&status))
    {
        return status;
    }
    std::string parent;
    if (!MakeRoot(&parent))
    {
        return Fail("cannot make a directory in " + parent);
    }
    if (!MakeNamespaces())
    {
        return EXIT_FAILED;
    }
    m_Control = m_Root + "/fpga/control";
    m_UnitEnvironment = UnitEnvironment(m_Root, *m_Product, m_Control);
    if (!MakeUnitFiles(m_Root, *m_Product))
    {
        return Fail("cannot make the unit's files in " + m_Root);
    }
    if (Stopping(&status))
    {
        return status;
    }
    Say(m_Options.m_Product + " (PRODUCT_ID " + ProductIdOf(*m_Product) + ", serial number " + UNIT_SERIAL_NUMBER +
        ") in namespace " + m_Namespaces[0] + " at " + SOUNDER_ADDRESS + ", the display in " +
        m_Namespaces[1] + " at " + DISPLAY_ADDRESS + "; root " + m_Root);
    for (int (CSounderRun::*step)() : {&CSounderRun::StartFrontEnd, &CSounderRun::StartTasks, &CSounderRun::StartView})
    {
        status = (this->*step)();
        if (status != GOING_ON)
        {
            return status;
        }
    }
    const std::string end = m_Seconds > 0 ? " (or the end of " + m_Options.m_Seconds + " s)" : "";
    Say("type a depth in metres and Enter to move the bottom (or \"depth none\", or a simulator command); "
        "\"quit\" or Ctrl-C stops" +
        end);
    return GOING_ON;
}

bool CSounderRun::MakeRoot(std::string* Parent)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    *Parent = parent;
    std::random_device random;
    for (int attempt = 0; attempt < ROOT_ATTEMPTS; ++attempt)
    {
        const std::string candidate = parent + "/" + m_Run + "." + std::to_string(random() % 1000000000u);
        // Recorded first: a run killed right after the directory was made
        // has its root removed by the next run all the same, one that can
        // see its processes.
        if (!m_Lock.Record({candidate, NetworkNamespace::OwnPidNamespace()}))
        {
            break;
        }
        if (::mkdir(candidate.c_str(), 0700) == 0)
        {
            m_Root = candidate;
            return true;
        }
        if (errno != EEXIST)
        {
            break;
        }
    }
    return false;
}

bool CSounderRun::MakeNamespaces()
{
    for (const char* role : NAMESPACE_ROLES)
    {
        const std::string name = m_Run + role;
        if (!Ip({"netns", "add", name}))
        {
            Fail("cannot make the network namespace " + name);
            return false;
        }
        m_Namespaces.push_back(name);
        if (!Ip({"-n", name, "link", "set", "lo", "up"}))
        {
            Fail("cannot bring up lo in " + name);
            return false;
        }
    }
    const std::string& sounder = m_Namespaces[0];
    const std::string& display = m_Namespaces[1];
    // The pair is made inside the sounder's namespace with its display end
    // in the display's, so no interface ever appears in this machine's own.
    // The sounder sends to the group 224.0.0.1 over the pair.
    const std::vector<std::vector<std::string>> commands = {
        {"-n", sounder, "link", "add", "vxsounder", "type", "veth", "peer", "name", "vxdisplay", "netns", display},
        {"-n", sounder, "addr", "add", "10.0.0.1/8", "brd", "+", "dev", "vxsounder"},
        {"-n", display, "addr", "add", "10.0.0.2/8", "brd", "+", "dev", "vxdisplay"},
        {"-n", sounder, "link", "set", "vxsounder", "up"},
        {"-n", sounder, "route", "add", "224.0.0.0/4", "dev", "vxsounder"},
        {"-n", display, "link", "set", "vxdisplay", "up"},
        {"-n", display, "route", "add", "224.0.0.0/4", "dev", "vxdisplay"},
    };
    for (const std::vector<std::string>& command : commands)
    {
        if (!Ip(command))
        {
            Fail("cannot join the namespaces: ip " + Joined(command) + " failed");
            return false;
        }
    }
    return true;
}

int CSounderRun::StartFrontEnd()
{
    return m_Lumeko ? StartLumekoFpga() : StartTrFrontEnd();
}

int CSounderRun::StartLumekoFpga()
{
    // The transducer of the simulated scene, library entry 0, which the
    // system settings choose by default.
    int status = 0;
    m_SimulatorLog = LogOf("ping_task_spi_sim");
    if (!RunsToSuccess(SIMULATOR, "", {m_Paths[SIMULATOR], "--library-entry", LibraryEntry()}))
    {
        if (Stopping(&status))
        {
            return status;
        }
        ShowLog(SIMULATOR);
        return Fail("the transducer's library entry could not be written");
    }
    if (!WriteTextFile(m_Control, std::string("model FPGA_CHANNEL_0_COMMS lumeko\nlog-limit ") + TRANSACTION_LOG_LIMIT +
                                      "\ndepth " + std::to_string(m_DepthCm) + "\n"))
    {
        return Fail("cannot write " + m_Control);
    }
    Say("simulated Lumeko FPGA in ping_task_spi_sim: bottom at " + m_Options.m_Depth + " m");
    return GOING_ON;
}

int CSounderRun::StartTrFrontEnd()
{
    const std::string bottom = std::to_string(m_DepthCm);
    m_SimulatorLog = LogOf(SIMULATOR);
    if (!WriteTextFile(m_Control, "depth " + bottom + "\n"))
    {
        return Fail("cannot write " + m_Control);
    }
    // The simulator also gives the transducer library its transducer, entry
    // 0, which the system settings of these products choose by default. It
    // ends with the run however the run ends.
    if (StartProgram(SIMULATOR, m_Namespaces[0],
                     {m_Paths[SIMULATOR], "--links", m_Root + "/fpga", "--depth-cm", bottom, "--control", m_Control,
                      "--log", m_Root + "/log/transactions.log", "--log-limit", TRANSACTION_LOG_LIMIT,
                      "--library-entry", LibraryEntry()},
                     false, SIGTERM, &m_Simulator) != 0)
    {
        ShowLog(SIMULATOR);
        return Fail("the simulated front end did not start");
    }
    const Clock_T::time_point end = Clock_T::now() + SIMULATOR_START;
    const std::string lastLink = m_Root + "/fpga/fpga_channel_1";
    for (;;)
    {
        FollowLogs();
        if (Exists(lastLink))
        {
            break;
        }
        int status = 0;
        if (Stopping(&status))
        {
            return status;
        }
        if (ChildEnded(m_Simulator, &status) || Clock_T::now() >= end)
        {
            ShowLog(SIMULATOR);
            return Fail("the simulated front end did not start");
        }
        Pause(LOOK_MS);
    }
    m_Watched.push_back(Watched_T{SIMULATOR, m_Simulator, true, false, false});
    Say("simulated TR front end: bottom at " + m_Options.m_Depth + " m");
    return GOING_ON;
}

std::string CSounderRun::LibraryEntry() const
{
    return m_Root + "/transducers/TransducerId0.bin";
}

int CSounderRun::StartTasks()
{
    for (const std::string& task : m_Tasks)
    {
        int status = 0;
        if (Stopping(&status))
        {
            return status;
        }
        // A task forks itself into the background and its first process
        // ends: its status says whether the task started. The process it
        // left is this one's child, which the run then watches (a program
        // that does not run on the product leaves none); where no process
        // is left to the run, the PID file the task wrote meanwhile names
        // it.
        const std::vector<pid_t> before = PidFiles();
        const std::vector<pid_t> childrenBefore = OwnChildren();
        if (!RunsToSuccess(task, m_Namespaces[0], {m_Paths[task]}))
        {
            if (Stopping(&status))
            {
                return status;
            }
            ShowLog(task);
            return Fail(task + " did not start");
        }
        bool left = false;
        for (pid_t pid : OwnChildren())
        {
            if (std::find(childrenBefore.begin(), childrenBefore.end(), pid) == childrenBefore.end())
            {
                m_Watched.push_back(Watched_T{task, pid, true, false, false});
                left = true;
            }
        }
        for (pid_t pid : PidFiles())
        {
            if (!left && std::find(before.begin(), before.end(), pid) == before.end())
            {
                m_Watched.push_back(Watched_T{task, pid, false, false, false});
            }
        }
    }
    Say("started: " + Joined(m_Tasks));
    return GOING_ON;
}

int CSounderRun::StartView()
{
    // It ends with the run however the run ends. Its lines come to the run
    // through its log's pipe and wait in the run's one queue with the
    // run's own: after a spell of output nobody read they come out in the
    // order they happened.
    if (StartProgram(VIEW, m_Namespaces[1], {m_Paths[VIEW], "--sounder", SOUNDER_ADDRESS}, false, SIGTERM, &m_View) !=
        0)
    {
        return Fail("sounder_view did not start");
    }
    return GOING_ON;
}

int CSounderRun::Serve()
{
    const Clock_T::time_point started = Clock_T::now();
    const Clock_T::time_point end = started + std::chrono::seconds(m_Seconds);
    CLineReader input(0, LONGEST_TYPED_LINE);
    for (;;)
    {
        const Clock_T::time_point now = Clock_T::now();
        if (m_Seconds > 0 && now >= end)
        {
            Say(m_Options.m_Seconds + " s: stopping");
            return 0;
        }
        int status = 0;
        if (Stopping(&status))
        {
            return status;
        }
        if (ChildEnded(m_View, &status))
        {
            m_View = -1;
            return Fail("sounder_view ended");
        }
        FollowLogs();
        WatchPrograms();
        int timeout = TICK_MS;
        if (m_Seconds > 0)
        {
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            timeout = left < timeout ? static_cast<int>(left) : timeout;
        }
        std::vector<std::string> lines;
        if (AwaitInput(input, g_Wake[0], timeout, &lines) == AWAIT_WOKEN)
        {
            DrainWake();
        }
        for (const std::string& line : lines)
        {
            // What the view printed before the line came goes out before
            // its answer.
            FollowLogs();
            if (!TakeLine(line))
            {
                FollowLogs();
                Say("quit: stopping");
                return 0;
            }
        }
    }
}

bool CSounderRun::TakeLine(const std::string& Line)
{
    const TypedLine_T typed = ReadTypedLine(Line);
    switch (typed.m_Kind)
    {
    case TypedLine_T::NOTHING:
        return true;
    case TypedLine_T::QUIT:
        return false;
    case TypedLine_T::NOT_DONE:
        Say(typed.m_Answer);
        return true;
    case TypedLine_T::CONTROL:
        break;
    }
    WatchPrograms();
    if (Ended(FrontEndProgram()))
    {
        Say("not done: " + FrontEndProgram() + " has ended, so no simulated front end takes the line");
        return true;
    }
    if (!AppendControl(typed.m_Control))
    {
        Say("not done: the simulator's control file " + m_Control + " cannot be written: " + std::strerror(errno));
        return true;
    }
    if (typed.m_Passed)
    {
        m_Refusals.Passed(typed.m_Control);
    }
    Say(Done(typed));
    return true;
}

std::string CSounderRun::Done(const TypedLine_T& Typed) const
{
    const std::string pinging = m_Lumeko ? FrontEndProgram() : PING_TASK;
    if (Ended(pinging))
    {
        return Typed.m_Answer + ", but " + pinging + " has ended: nothing pings, so the view shows none of it";
    }
    std::vector<std::string> ended;
    for (const Watched_T& watched : m_Watched)
    {
        if (watched.m_Ended && !watched.m_ByDesign)
        {
            ended.push_back(watched.m_Program);
        }
    }
    if (!ended.empty())
    {
        return Typed.m_Answer + ", but " + Listed(ended) + (ended.size() == 1 ? " has" : " have") +
               " ended: the view may not show it";
    }
    return Typed.m_Answer + Typed.m_Shown;
}

std::vector<pid_t> CSounderRun::PidFiles() const
{
    std::vector<pid_t> pids;
    // "<pid>.txt"
    for (const std::string& name : DirectoryEntries(m_Root + "/pid"))
    {
        const size_t dot = name.find('.');
        int64_t pid = 0;
        if (dot != std::string::npos && name.compare(dot, std::string::npos, ".txt") == 0 && IsDigits(name, 0, dot) &&
            DecimalText::ParseWhole(name.data(), dot, 1, DecimalText::INT32_HIGH, pid))
        {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    return pids;
}

void CSounderRun::WatchPrograms()
{
    for (Watched_T& watched : m_Watched)
    {
        int status = 0;
        if (watched.m_Ended || !(watched.m_Child ? ChildEnded(watched.m_Pid, &status) : ProcessEnded(watched.m_Pid)))
        {
            continue;
        }
        watched.m_Ended = true;
        if (watched.m_Child && watched.m_Pid == m_Simulator)
        {
            m_Simulator = -1;
        }
        const std::string how =
            "pid " + std::to_string(watched.m_Pid) + (watched.m_Child ? ", " + HowItEnded(status) : std::string());
        const char* design = EndByDesign(watched.m_Program);
        watched.m_ByDesign = design != nullptr && watched.m_Child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (watched.m_ByDesign)
        {
            Say(watched.m_Program + " ended (" + how + "): " + design + "; the run goes on");
            continue;
        }
        Say(watched.m_Program + " ended (" + how + "); the run goes on without it (\"quit\" or Ctrl-C stops it)");
        ShowLog(watched.m_Program);
    }
    // What a task's processes left to the run when they ended.
    for (pid_t ended = EndedChild(); ended > 0 && ended != m_View && !Watches(ended); ended = EndedChild())
    {
        int status = 0;
        ChildEnded(ended, &status);
    }
}

bool CSounderRun::Watches(pid_t Pid) const
{
    for (const Watched_T& watched : m_Watched)
    {
        if (watched.m_Child && watched.m_Pid == Pid)
        {
            return true;
        }
    }
    return false;
}

bool CSounderRun::Ended(const std::string& Program) const
{
    for (const Watched_T& watched : m_Watched)
    {
        if (watched.m_Program == Program && watched.m_Ended)
        {
            return true;
        }
    }
    return false;
}

std::string CSounderRun::FrontEndProgram() const
{
    return m_Lumeko ? "ping_task_spi_sim" : SIMULATOR;
}

bool CSounderRun::AppendControl(const std::string& Line)
{
    // One write at the end: the simulator reads each line once, whole.
    const int fd = ::open(m_Control.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        return false;
    }
    const std::string text = Line + "\n";
    int error = 0;
    RetryIO::Write(fd, text.data(), text.size(), RetryIO::AT_POSITION, error);
    return ::close(fd) == 0 && error == 0;
}

std::string CSounderRun::LogOf(const std::string& Program)
{
    const std::string path = m_Root + "/log/" + Program + ".log";
    bool known = false;
    for (const Log_T& log : m_Logs)
    {
        known = known || log.m_Program == Program;
    }
    if (!known)
    {
        m_Logs.push_back(Log_T{Program, path, nullptr});
    }
    return path;
}

CProgramLog* CSounderRun::OpenLog(const std::string& Program)
{
    LogOf(Program);
    for (Log_T& log : m_Logs)
    {
        if (log.m_Program != Program)
        {
            continue;
        }
        if (!log.m_Log)
        {
            std::unique_ptr<CProgramLog> opened(new CProgramLog());
            std::string error;
            if (!opened->Open(log.m_Path, PROGRAM_LOG_LIMIT, &error))
            {
                Fail(error);
                return nullptr;
            }
            opened->SetReport([this](const std::string& Line) { Say(Line); });
            log.m_Log = std::move(opened);
        }
        return log.m_Log.get();
    }
    return nullptr;
}

int CSounderRun::StartProgram(const std::string& Program, const std::string& Namespace,
                              const std::vector<std::string>& Argv, bool OwnOutput, int ParentDeathSignal,
                              pid_t* Child)
{
    ChildOptions_T options;
    if (Namespace.empty())
    {
        options.m_Argv = Argv;
    }
    else
    {
        options.m_Argv = {m_IpPath, "netns", "exec", Namespace};
        options.m_Argv.insert(options.m_Argv.end(), Argv.begin(), Argv.end());
        options.m_Environment = &m_UnitEnvironment;
    }
    options.m_ParentDeathSignal = ParentDeathSignal;
    if (!OwnOutput)
    {
        // Into the pipe the run writes the log from: every process writing
        // there keeps its lines.
        const CProgramLog* log = OpenLog(Program);
        if (log == nullptr)
        {
            return errno != 0 ? errno : EIO;
        }
        options.m_Output = log->Input();
        options.m_Error = log->Input();
    }
    return StartChild(options, Child);
}

bool CSounderRun::RunsToSuccess(const std::string& Program, const std::string& Namespace,
                                const std::vector<std::string>& Argv)
{
    pid_t child = -1;
    int status = 0;
    if (StartProgram(Program, Namespace, Argv, false, 0, &child) != 0)
    {
        return false;
    }
    if (AwaitChild(child, &status))
    {
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // A stop came while it started. It ends here, before the namespace's
    // processes are looked for: still on its way into the namespace, it
    // would be missed by that look and start the task after it.
    ::kill(child, SIGKILL);
    WaitForChild(child, &status);
    return false;
}

bool CSounderRun::AwaitChild(pid_t Child, int* Status)
{
    for (;;)
    {
        if (ChildEnded(Child, Status))
        {
            return true;
        }
        int stop = 0;
        if (Stopping(&stop))
        {
            return false;
        }
        FollowLogs();
        Pause(LOOK_MS);
    }
}

bool CSounderRun::Ip(const std::vector<std::string>& Arguments)
{
    ChildOptions_T options;
    options.m_Argv = {m_IpPath};
    options.m_Argv.insert(options.m_Argv.end(), Arguments.begin(), Arguments.end());
    pid_t child = -1;
    if (StartChild(options, &child) != 0)
    {
        return false;
    }
    int status = 0;
    return WaitForChild(child, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CSounderRun::FollowLogs(bool Drain)
{
    for (Log_T& log : m_Logs)
    {
        if (!log.m_Log)
        {
            continue;
        }
        const bool simulator = log.m_Path == m_SimulatorLog;
        const bool upgrade = log.m_Program == UPGRADE_TASK;
        const bool view = log.m_Program == VIEW;
        std::vector<std::string> lines;
        std::vector<std::string>* wanted = simulator || upgrade || view || m_Options.m_Verbose ? &lines : nullptr;
        if (Drain)
        {
            log.m_Log->TakeAll(wanted);
        }
        else
        {
            log.m_Log->Take(wanted);
        }
        for (const std::string& line : lines)
        {
            if (m_Options.m_Verbose || view)
            {
                m_Output->Put(line + "\n");
            }
            const std::string answer = simulator ? m_Refusals.Answer(line)
                                       : upgrade ? UpgradeNews::Answer(line)
                                                 : std::string();
            if (!answer.empty())
            {
                Say(answer);
            }
        }
    }
}

bool CSounderRun::Stopping(int* Status)
{
    if (m_StopStatus == GOING_ON)
    {
        if (g_Caught == SIGINT)
        {
            m_Output->Put("\n");
            Say("Ctrl-C: stopping");
            m_StopStatus = 0;
        }
        else if (g_Caught == SIGTERM)
        {
            Say("terminated: stopping");
            m_StopStatus = EXIT_TERMINATED;
        }
        else if (g_Caught == SIGHUP)
        {
            Say("hung up: stopping");
            m_StopStatus = EXIT_HUNG_UP;
        }
    }
    *Status = m_StopStatus;
    return m_StopStatus != GOING_ON;
}

void CSounderRun::Pause(int Ms)
{
    struct pollfd wake = {g_Wake[0], POLLIN, 0};
    if (::poll(&wake, 1, Ms) > 0)
    {
        DrainWake();
    }
}

int CSounderRun::CleanUp(int Status)
{
    bool left = false;
    bool running = false;
    for (const std::string& name : m_Namespaces)
    {
        // A namespace whose processes could not be stopped keeps its name,
        // by which the next run finds them.
        if (!NetworkNamespace::StopProcesses(name))
        {
            size_t unreachable = 0;
            std::string pids;
            for (pid_t pid : NetworkNamespace::Processes(name, &unreachable))
            {
                pids += " " + std::to_string(pid);
            }
            Fail("processes left in " + name + ":" + pids +
                 (unreachable > 0 ? " and " + std::to_string(unreachable) + " that this run cannot reach" : ""));
            running = true;
        }
        else if (!Ip({"netns", "delete", name}))
        {
            Fail("could not remove " + name + ": ip netns delete " + name + " failed");
            left = true;
        }
    }
    // Their last lines, with --verbose, before the root and their logs go.
    FollowLogs(!running);
    for (pid_t* child : {&m_Simulator, &m_View})
    {
        int status = 0;
        if (*child > 0 && ChildEnded(*child, &status))
        {
            *child = -1;
        }
    }
    if (!running && !m_Root.empty() && Exists(m_Root) && FileTreeOperations::RemoveTree(m_Root.c_str()) != 0)
    {
        Fail("could not remove " + m_Root + ": " + std::strerror(errno));
        left = true;
    }
    left = left || running;
    if (left)
    {
        // The lock file stays, free once this run has ended: the next run
        // removes what is left.
        Fail("could not remove everything the run made");
        m_Lock.Release();
        return Status == 0 ? EXIT_FAILED : Status;
    }
    m_Lock.Remove();
    if (!m_Namespaces.empty())
    {
        Say("stopped; removed " + Joined(m_Namespaces) + " and " + m_Root);
    }
    return Status;
}
