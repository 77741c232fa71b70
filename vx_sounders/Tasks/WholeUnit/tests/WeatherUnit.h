#ifndef WEATHER_UNIT_H
#define WEATHER_UNIT_H

// The unit under the weather: a VX100 as the run command makes it (its
// files and environment from SounderUnit, its programs in the order the
// unit starts them) in the sounder's namespace of a pair, on the simulated
// TR front end, with its persisted database and both backups on its flash:
// the tests' flash (Flash.h) over a small tmpfs of their own, which the
// weather fills and frees. The test plays the unit's start-up scripts and
// its power: it starts the programs, kills one and starts it again, cuts
// the power (every process killed at once, the memory's files gone, the
// flash left as a cut can leave it: what was not synced may be lost) and
// starts the unit again.

#include "Flash.h"
#include "FullDisk.h"
#include "NetworkNamespacePair.h"
#include "ProgramPreload.h"
#include "ProgressDeadline.h"
#include "SimulatorProcess.h"
#include "SounderUnit.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace weather
{

typedef std::chrono::steady_clock Clock_T;

// The flash: large enough for the database, both backups and their
// temporaries, small enough to fill in a moment.
const char* const FLASH_OPTIONS = "size=1m,mode=0755";
// The simulated bottom, in range of every range the weather sets but the
// shallowest.
const int BOTTOM_CM = 1500;
// How long the flash takes over a sync of the environment data.
const int SLOW_SYNC_MS = 1200;

// The path of each program the unit runs.
inline std::string ProgramPath(const std::string& Program)
{
    static const std::map<std::string, std::string> PATHS = {
        {"database_task", DATABASE_TASK_PATH},
        {"led_task", LED_TASK_PATH},
        {"environment_monitor_task", ENVIRONMENT_MONITOR_TASK_PATH},
        {"eth_rx_task", ETH_RX_TASK_PATH},
        {"eth_tx_task", ETH_TX_TASK_PATH},
        {"spc_rx_task", SPC_RX_TASK_PATH},
        {"spc_tx_task", SPC_TX_TASK_PATH},
        {"master_bottom_task", MASTER_BOTTOM_TASK_PATH},
        {"dezez_task", DEZEZ_TASK_PATH},
        {"ping_task", PING_TASK_PATH},
        {"error_handler_task", ERROR_HANDLER_TASK_PATH},
    };
    const auto found = PATHS.find(Program);
    if (found == PATHS.end())
    {
        throw std::runtime_error("no path for the program " + Program);
    }
    return found->second;
}

// One life of a task program: from its start to its end.
struct TaskLife_T
{
    std::string m_Program;  // "eth_tx_task"
    std::string m_Name;     // the first line of its PID file, "EthTxTask"
    std::string m_Pipe;     // the second: the variable naming its command pipe
    pid_t m_Pid = -1;
    vxtest::TaskProgram* m_Launch = nullptr;  // its output; owned by the unit
    size_t m_Read = 0;                        // output taken in as lines so far
    bool m_Running = false;
    bool m_Killed = false;  // by the weather
    int m_Status = 0;       // wait status once ended
    Clock_T::time_point m_StartedAt;
};

class WeatherUnit
{
public:
    WeatherUnit(const vxtest::TempTree& Tree, vxtest::EnvGuard& Env, const vxtest::NetworkNamespacePair& Net)
        : m_Tree(Tree), m_Env(Env), m_Net(Net), m_Product(FindProduct("VX100"))
    {
        m_Root = m_Tree.MakeDir("unit");
        if (m_Product == nullptr || !MakeUnitFiles(m_Root, *m_Product))
        {
            throw std::runtime_error("cannot make the unit's files in " + m_Root);
        }
        m_Control = m_Root + "/fpga/control";
        for (const std::string& entry : UnitEnvironment(m_Root, *m_Product, m_Control))
        {
            const size_t equals = entry.find('=');
            Env.Set(entry.substr(0, equals), entry.substr(equals + 1));
        }
        // Where the programs are built with AddressSanitizer, its quarantine
        // of freed memory is kept small, so that a task's resident memory
        // levels off at once and only what it keeps grows it (programs built
        // without the sanitizer read nothing of this).
        const char* asan = std::getenv("ASAN_OPTIONS");
        Env.Set("ASAN_OPTIONS",
                std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "quarantine_size_mb=1");
        // The persisted database and the backups on the flash.
        m_Flash = m_Root + "/flash";
        m_FlashBacking = m_Tree.MakeDir("unit/flash-backing");
        const std::string mounted = vxtest::MountTmpfs(m_FlashBacking, FLASH_OPTIONS);
        if (!mounted.empty())
        {
            throw std::runtime_error(mounted);
        }
        m_Mounted = true;
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            for (const char* directory : {"SystemData", "PingParameters"})
            {
                m_Tree.MakeDir(std::string("unit/flash-backing/") + root + "/" + directory);
            }
        }
        const std::string served = m_FlashFs.Mount(m_FlashBacking, m_Tree.MakeDir("unit/flash"));
        if (!served.empty())
        {
            throw std::runtime_error(served);
        }
        m_FlashFs.SyncsReachFlash(Env);
        m_FlashFs.HoldsTheDatabase(Env);
    }

    ~WeatherUnit()
    {
        KillEverything();
        m_FlashFs.Unmount();
        if (m_Mounted)
        {
            ::umount2(m_FlashBacking.c_str(), MNT_DETACH);
        }
    }

    WeatherUnit(const WeatherUnit&) = delete;
    WeatherUnit& operator=(const WeatherUnit&) = delete;

    const std::string& Root() const { return m_Root; }
    const std::string& Flash() const { return m_Flash; }
    // The tests' flash the database lives on (its costs, what it charged).
    vxtest::Flash& FlashFs() { return m_FlashFs; }
    std::string PidDir() const { return m_Root + "/pid"; }

    // ---- the unit's start ----------------------------------------------

    // The simulated front end (the FPGA is powered with the unit) and every
    // program in the order the unit starts them, each once the one before
    // has written its PID file (its start-up work done) or ended; Started
    // is called with each life begun. Throws when one cannot be started at
    // all; a program that decides not to run on this product ends at once
    // and its life is not running.
    void Start(const std::function<void(TaskLife_T&)>& Started)
    {
        StartSimulator();
        for (const std::string& program : TasksOf(*m_Product))
        {
            Started(StartTask(program));
        }
    }

    // Starts Program; the life it began.
    TaskLife_T& StartTask(const std::string& Program)
    {
        const std::vector<std::string> before = PidFileNames();
        m_Launches.emplace_back(new vxtest::TaskProgram(PidDir()));
        vxtest::TaskProgram& launch = *m_Launches.back();
        {
            // The unit's flash is slow to sync the environment data its
            // monitor writes every second (a unit's flash was seen to take 4 to
            // 14 ms; a busy one takes longer), longer than a pass of eth_tx: a
            // lock held across the sync is met by every pass. The monitor's
            // syncs alone are slowed: the unit's starts, which restore the
            // file, take no longer.
            std::unique_ptr<vxtest::SlowSyncsWhile> slow(
                Program == "environment_monitor_task"
                    ? new vxtest::SlowSyncsWhile(m_Env, "EnvironmentData.bin", SLOW_SYNC_MS)
                    : nullptr);
            m_Net.InSounder([&]() { launch.Launch({ProgramPath(Program)}); });
        }
        m_Lives.emplace_back(new TaskLife_T());
        TaskLife_T& life = *m_Lives.back();
        life.m_Program = Program;
        life.m_Launch = &launch;
        life.m_StartedAt = Clock_T::now();
        int launched = 0;
        bool ended = false;
        vxtest::ProgressDeadline deadline;
        // The first process waits a second for the PID file before it ends:
        // the file is the sign of the start.
        while (life.m_Pid <= 0 && !(ended = launch.LauncherEnded(&launched)) && !deadline.Passed())
        {
            FindPidFile(before, &life);
            launch.ReadAvailableOutput();
            ::usleep(2000);
        }
        FindPidFile(before, &life);
        if (life.m_Pid <= 0 && (!ended || launched != 0))
        {
            launch.ReadAvailableOutput();
            throw std::runtime_error(Program + " did not start (exit " + std::to_string(launched) + "):\n" +
                                     launch.Output());
        }
        life.m_Running = life.m_Pid > 0;
        return life;
    }

    // ---- the weather's blows ---------------------------------------------

    // SIGKILL to the running life of Program; its PID file goes, as the
    // start-up scripts remove a dead task's before they start it again.
    // False when it was not running.
    bool Kill(const std::string& Program)
    {
        TaskLife_T* life = Running(Program);
        if (life == nullptr)
        {
            return false;
        }
        life->m_Killed = true;
        ::kill(life->m_Pid, SIGKILL);
        Reap(life, true);
        ::unlink((PidDir() + "/" + std::to_string(life->m_Pid) + ".txt").c_str());
        return true;
    }

    // The power goes: every process of the unit and the front end killed at
    // once, and what lived in memory (the non-persisted database, the PID
    // files, whatever the FIFOs held) gone. The flash keeps what it holds.
    void CutPower()
    {
        for (const auto& life : m_Lives)
        {
            if (life->m_Running)
            {
                life->m_Killed = true;
                ::kill(life->m_Pid, SIGKILL);
            }
        }
        if (m_Simulator)
        {
            ::kill(m_Simulator->Pid(), SIGKILL);
        }
        for (const auto& life : m_Lives)
        {
            if (life->m_Running)
            {
                Reap(life.get(), true);
            }
        }
        KillEverything();
        for (const char* memory : {"nonpersisted", "pid"})
        {
            const std::string directory = m_Root + "/" + memory;
            for (const auto& entry : vxtest::EntryKinds(directory))
            {
                if (entry.second != 'd')
                {
                    ::unlink((directory + "/" + entry.first).c_str());
                }
            }
        }
    }

    // The flash after the power went (CutPower): one of the states a cut
    // can leave, drawn from Seed and the cuts before; every second cut, and
    // every Harshest one, leaves nothing past the journal's last commit, the
    // harshest of them. "" or what went wrong.
    std::string CutFlash(unsigned long Seed, bool Harshest = false)
    {
        ++m_Cuts;
        return m_FlashFs.Cut(Harshest || m_Cuts % 2 == 0 ? vxtest::Flash::CUT_LOSE_ALL : vxtest::Flash::CUT_SEEDED,
                             static_cast<unsigned>(Seed * 1000 + m_Cuts));
    }

    // Fills the flash to its last block (true) and keeps it full (TopUp
    // takes back what the unit frees), or frees it again.
    bool FillFlash()
    {
        m_KeepFull = true;
        return TopUp();
    }
    void FreeFlash()
    {
        m_KeepFull = false;
        ::unlink((m_Flash + "/filler").c_str());
    }
    // The filler is fsynced: a cut leaves the flash as full as the
    // weather made it.
    bool KeptFull() const { return m_KeepFull; }
    bool TopUp()
    {
        if (!m_KeepFull)
        {
            return true;
        }
        const std::string filler = m_Flash + "/filler";
        const bool full = vxtest::FillToTheLastBlock(filler);
        const int fd = ::open(filler.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::fsync(fd);
            ::close(fd);
        }
        return full;
    }

    // Moves the simulated bottom (cm).
    bool MoveBottom(int DepthCm) { return m_Simulator && m_Simulator->Command("depth " + std::to_string(DepthCm)); }

    // ---- what the unit does ------------------------------------------------

    // Every life of the unit since the test began, oldest first.
    const std::vector<std::unique_ptr<TaskLife_T>>& Lives() const { return m_Lives; }

    // The running life of Program; null when none runs.
    TaskLife_T* Running(const std::string& Program) const
    {
        for (auto life = m_Lives.rbegin(); life != m_Lives.rend(); ++life)
        {
            if ((*life)->m_Program == Program && (*life)->m_Running)
            {
                return life->get();
            }
        }
        return nullptr;
    }

    // Asks the running Life to end, as the unit's scripts do at a shut
    // down ("Shutdown" on its command pipe, which the variable its PID file
    // names gives); false where it has none.
    bool AskToEnd(TaskLife_T* Life)
    {
        const char* fifo = Life->m_Pipe.empty() ? nullptr : std::getenv(Life->m_Pipe.c_str());
        if (fifo == nullptr || *fifo == '\0' || !Life->m_Running)
        {
            return false;
        }
        try
        {
            Life->m_Launch->SendCommandWithoutHolding(fifo, "Shutdown");
        }
        catch (const std::exception&)
        {
            return false;  // its pipe is gone with it
        }
        return true;
    }

    // Takes in what every running life has printed and notes the lives
    // that ended by themselves since the last look; those are returned.
    std::vector<TaskLife_T*> Look()
    {
        std::vector<TaskLife_T*> ended;
        for (const auto& launch : m_Launches)
        {
            launch->ReadAvailableOutput();
        }
        for (const auto& life : m_Lives)
        {
            if (life->m_Running && Reap(life.get(), false))
            {
                ended.push_back(life.get());
            }
        }
        return ended;
    }

    // The lines Life printed since the last call for it.
    std::vector<std::string> NewLines(TaskLife_T* Life)
    {
        const std::string& output = Life->m_Launch->Output();
        const size_t end = output.rfind('\n');
        if (end == std::string::npos || end + 1 <= Life->m_Read)
        {
            return std::vector<std::string>();
        }
        std::vector<std::string> lines = vxtest::Lines(output.substr(Life->m_Read, end + 1 - Life->m_Read));
        Life->m_Read = end + 1;
        return lines;
    }

private:
    std::vector<std::string> PidFileNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : vxtest::EntryKinds(PidDir()))
        {
            names.push_back(entry.first);
        }
        return names;
    }

    // The task name and pid of a PID file not among Before, once whole
    // (its four lines are written at once).
    void FindPidFile(const std::vector<std::string>& Before, TaskLife_T* Life) const
    {
        for (const std::string& name : PidFileNames())
        {
            if (std::find(Before.begin(), Before.end(), name) != Before.end())
            {
                continue;
            }
            std::ifstream file(PidDir() + "/" + name);
            std::string task;
            std::string pipe;
            long pid = -1;
            std::string version;
            if (std::getline(file, task) && std::getline(file, pipe) && (file >> pid) && pid > 0 && (file >> version))
            {
                Life->m_Name = task;
                Life->m_Pipe = pipe;
                Life->m_Pid = static_cast<pid_t>(pid);
            }
        }
    }

    // Whether Life has ended (waiting for it when Wait), its status noted.
    // The task is this process's child only once its first process, which
    // waits for its PID file, has ended: until then it is looked at in /proc.
    bool Reap(TaskLife_T* Life, bool Wait)
    {
        for (;;)
        {
            int status = 0;
            const pid_t done = ::waitpid(Life->m_Pid, &status, WNOHANG);
            if (done == Life->m_Pid || (done < 0 && errno == ECHILD && !vxtest::TaskProgram::IsRunning(Life->m_Pid)))
            {
                Life->m_Running = false;
                Life->m_Status = status;
                return true;
            }
            if (!Wait)
            {
                return false;
            }
            ::usleep(1000);
        }
    }

    void StartSimulator()
    {
        if (!WriteTextFile(m_Control, "depth " + std::to_string(BOTTOM_CM) + "\n"))
        {
            throw std::runtime_error("cannot write " + m_Control);
        }
        m_Net.InSounder([this]() {
            m_Simulator.reset(new vxtest::SimulatorProcess(
                TR_FRONTEND_SIM_PATH,
                {"--links", m_Root + "/fpga", "--depth-cm", std::to_string(BOTTOM_CM), "--control", m_Control,
                 "--library-entry", m_Root + "/transducers/TransducerId0.bin"}));
        });
        if (m_Simulator->Pid() <= 0 || m_Simulator->WaitForReady().empty())
        {
            throw std::runtime_error("the simulated TR front end did not start");
        }
    }

    // Every process the unit's launches and the simulator left, killed and
    // reaped (this process is their reaper: every child of the test is the
    // unit's); what they printed stays.
    void KillEverything()
    {
        m_Simulator.reset();
        if (!m_Launches.empty())
        {
            for (int round = 0; round < 3; ++round)
            {
                for (pid_t pid : m_Launches.front()->Processes())
                {
                    ::kill(pid, SIGKILL);
                    int status = 0;
                    ::waitpid(pid, &status, 0);
                }
            }
        }
        for (const auto& launch : m_Launches)
        {
            launch->ReadAvailableOutput();
        }
        for (const auto& life : m_Lives)
        {
            life->m_Running = false;
        }
    }

    const vxtest::TempTree& m_Tree;
    vxtest::EnvGuard& m_Env;
    const vxtest::NetworkNamespacePair& m_Net;
    const Product_T* m_Product;
    std::string m_Root;
    std::string m_Flash;
    std::string m_FlashBacking;  // the tmpfs under the flash
    vxtest::Flash m_FlashFs;
    unsigned long m_Cuts = 0;
    std::string m_Control;
    bool m_Mounted = false;
    bool m_KeepFull = false;
    std::unique_ptr<vxtest::SimulatorProcess> m_Simulator;
    std::vector<std::unique_ptr<vxtest::TaskProgram>> m_Launches;
    std::vector<std::unique_ptr<TaskLife_T>> m_Lives;
};

}  // namespace weather

#endif
