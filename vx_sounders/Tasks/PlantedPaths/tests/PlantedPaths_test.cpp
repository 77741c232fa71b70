// Task programs run with a symbolic link to a file outside the unit's tree,
// a FIFO and a directory planted, in turn, at each path they take from their
// environment. A task never blocks (it keeps answering its pipe), never
// writes through the link (the target keeps its content), and says so where
// it refuses a path it uses.

#include "ADCInterface.h"
#include "DisplayPeer.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "PingTaskFixture.h"
#include "PlantedPathProof.h"
#include "SimulatorProcess.h"
#include "TaskProgram.h"
#include "DatabaseSetup.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

const char* const TARGET_TEXT = "outside the unit's tree\n";
const std::string PIPE_REFUSED = "Pipe is a link or not a FIFO, refused ";

enum Kind_T
{
    KIND_LINK,
    KIND_FIFO,
    KIND_DIRECTORY
};

const char* KindName(Kind_T Kind)
{
    return Kind == KIND_LINK ? "link" : Kind == KIND_FIFO ? "FIFO" : "directory";
}

// What a row's provocation works with: the task program, its own pipe and,
// for a task in a network namespace, a display there (made on first use).
struct RunContext_T
{
    vxtest::TaskProgram* m_Program;
    std::string m_OwnPipe;
    vxtest::NetworkNamespacePair* m_Net;
    std::unique_ptr<vxtest::DisplayPeer> m_Display;
};

// What makes a task use one of its paths now.
typedef std::function<void(RunContext_T&)> Provoke_T;

// Command to the task's own pipe.
Provoke_T Command(const char* Text)
{
    return [Text](RunContext_T& Run) { Run.m_Program->SendCommand(Run.m_OwnPipe, Text); };
}

// A datagram from a display on the sounder's network to Port.
Provoke_T FromDisplay(const std::function<vxtest::Datagram_T()>& Message, unsigned int Port)
{
    return [Message, Port](RunContext_T& Run) {
        if (!Run.m_Display)
        {
            Run.m_Display.reset(new vxtest::DisplayPeer(*Run.m_Net, vxtest::NetworkNamespacePair::DISPLAY_ADDRESS));
        }
        Run.m_Display->Send(Message(), vxtest::NetworkNamespacePair::SOUNDER_ADDRESS, Port);
    };
}

// The receive task's ports and the serial numbers of the unit and of a display.
const unsigned int CONTROL_PORT = 3200;
const unsigned int ANNOUNCEMENT_PORT = 5800;
const uint32_t PLANTED_UNIT_SERIAL = 1000;
const uint32_t PLANTED_DISPLAY_SERIAL = 4242;

// A display's command Code (the receive task passes it to the task it is for).
Provoke_T DisplayCommand(uint32_t Code)
{
    return FromDisplay([Code] { return vxtest::CommandMessage(PLANTED_DISPLAY_SERIAL, Code); }, CONTROL_PORT);
}

struct Path_T;

// A path a task takes from its environment.
struct Path_T
{
    const char* m_Variable;
    bool m_Pipe;            // a task's pipe: a FIFO there is what belongs there
    const char* m_Refusal;  // what the task says when it refuses a link or directory (followed by the path
                            // when it ends in a blank); null: it uses the path now and then, or reads it and
                            // takes "no file" (not said)
    // The task sends to this pipe when it shuts down: its refusal is said then.
    bool m_SentOnShutdown = false;
    // The task's start-up needs what it sends there: it refuses the path and
    // ends, as it does when nothing is at the path.
    bool m_EndsTask = false;
    // What makes the task use the path now, tried once a second while the
    // test waits for it to reach the path (null: it uses it at start or on
    // its own timer).
    Provoke_T m_Provoke = nullptr;
    // A file it reads as an attribute file, reached through links as sysfs
    // attributes are: it follows a link there by design (reading the
    // target shows it reached it).
    bool m_Attribute = false;
    // What the row needs beside the task's own setting up, so that the task
    // has a reason to use the path (a reading over a threshold, a product
    // that uses it).
    std::function<void(vxtest::TempTree&, vxtest::EnvGuard&)> m_Arrange = nullptr;
};

struct Task_T
{
    const char* m_Name;
    const char* m_Program;
    const char* m_OwnPipe;
    std::function<void(vxtest::TempTree&, vxtest::EnvGuard&)> m_Setup;
    std::vector<Path_T> m_Paths;
    // false: after "Shutdown" the task makes its last backup and asks the
    // error handler, again and again, to end the unit (it is then killed).
    bool m_EndsOnShutdown = true;
    // Pipes of the tasks it sends to, each held by a reader (the error
    // handler's and the LED task's always are, unless they are its own).
    std::vector<const char*> m_Peers = {};
    // It binds fixed ports: it runs in a sounder network namespace of the
    // test's own.
    bool m_Network = false;
    // It writes no PID file: its task is the one process left of the run.
    bool m_NoPidFile = false;
    // What shows it still serves its pipe, where the acknowledgement to
    // the error handler cannot (the error handler itself): a command and
    // the line it prints.
    const char* m_AliveCommand = "Are You Alive?";
    const char* m_AliveLine = nullptr;
    // What the run needs beside the task (a simulated front end, a display),
    // made after m_Setup and kept until the task has gone.
    std::function<std::shared_ptr<void>(vxtest::TempTree&, vxtest::EnvGuard&)> m_Hold = nullptr;
};

// Path with what makes the task use it now.
Path_T Provoked(Path_T Path, Provoke_T Provoke)
{
    Path.m_Provoke = std::move(Provoke);
    return Path;
}

// Path with what the row needs beside the task's setting up.
Path_T Arranged(Path_T Path, std::function<void(vxtest::TempTree&, vxtest::EnvGuard&)> Arrange)
{
    Path.m_Arrange = std::move(Arrange);
    return Path;
}

// An attribute file, reached through links by design.
Path_T AttributeFile(const char* Variable)
{
    Path_T path = {Variable, false, nullptr};
    path.m_Attribute = true;
    return path;
}

// Every task answers this on its pipe, to the error handler's.
const Provoke_T ASKED_IF_ALIVE = Command("Are You Alive?");

// The error handler's pipe, which a task answers on when asked if alive.
Path_T ErrorHandlerPipe()
{
    return Provoked({"IPC_ERROR_HANDLER_TASK", true, nullptr}, ASKED_IF_ALIVE);
}

// An ambient temperature over the VX group's limit (1400 counts on its
// linear sensor, 96.26 degC): the monitor stops the ping task and sets the
// LED pattern of the heat.
void HotAmbient(vxtest::TempTree& Tree, vxtest::EnvGuard& Env)
{
    Tree.WriteFile("ambient-adc", "1400\n");
    Env.Set("AMBIENT_TEMP_ADC_FILE", Tree.Path("ambient-adc"));
}

// A Skelda7 display whose ambient temperature is over the backlight's
// limit: the monitor limits the backlight.
void HotDisplay(vxtest::TempTree& Tree, vxtest::EnvGuard& Env)
{
    const int16_t BACKLIGHT_LIMITED_ABOVE = 7300;  // hundredths of a degC
    // The coolest reading above the limit: from the thermistor's cold end
    // (high counts) up.
    unsigned counts = 4094;
    while (counts > 0 && CADCInterface::CountsToAmbientThermistorTemp(counts) <= BACKLIGHT_LIMITED_ABOVE)
    {
        --counts;
    }
    Env.SetProduct("PRODUCT_ID_Skelda7");
    Tree.WriteFile("ambient-adc", std::to_string(counts) + "\n");
    Env.Set("AMBIENT_TEMP_ADC_FILE", Tree.Path("ambient-adc"));
}

// The transducer's sense resistor out of range (a few ohms): once pinging
// is enabled the ping task reports it unplugged, with its LED pattern.
void TransducerUnplugged(vxtest::TempTree& Tree, vxtest::EnvGuard&)
{
    pingtasktest::WriteSenseCounts(Tree, "adc/xdcr_sense", 0.01);
}

// A display asks for recording (recorder mode 1) and pinging is enabled:
// the ping task records into its temporary file.
void AskForRecording(RunContext_T& Run)
{
    pingtasktest::RequestRecorderMode(1);
    Run.m_Program->SendCommand(Run.m_OwnPipe, "EnablePinging");
}

// A VX100 with hardware on the simulated TR front end, as the ping task's
// program tests start it: its data group at a display on 127.0.0.1, a
// transducer sense of 10.4 kilohms and the recorder's directories. No
// transducer is chosen and pinging is never enabled: the paths below are
// all taken at start-up.
struct PingTaskRun_T
{
    std::unique_ptr<vxtest::DisplayPeer> m_Display;
    std::unique_ptr<vxtest::SimulatorProcess> m_Simulator;
};

std::shared_ptr<void> StartPingTaskRun(vxtest::TempTree& Tree, vxtest::EnvGuard& Env)
{
    std::shared_ptr<PingTaskRun_T> run(new PingTaskRun_T);
    Env.SetAllModelVariables();
    Env.SetSerialNumberOverride(pingtasktest::UNIT_SERIAL);
    Env.Unset("PRIMARY_PING_TASK_FILE_EXTENSTION");
    Env.Unset("VX_TEST_SPI_CONTROL");
    Env.Set("PING_RATE_FILE", Tree.Path("nonpersisted/PingRate.txt"));
    Env.Set("RECORDED_DATA_STORE", Tree.MakeDir("store"));
    Env.Set("RECORDED_DATA_TEMP_FILE", Tree.Path("recording.tmp"));
    Env.Set("RECORDED_DATA_PLAYBACK_START_STOP_FILE_LOCATION", Tree.MakeDir("trigger"));
    Tree.MakeDir("adc");
    Env.Set("XDCR_SENSE_ADC_FILE", Tree.Path("adc/xdcr_sense"));
    pingtasktest::WriteSenseCounts(Tree, "adc/xdcr_sense", 10.4);
    Env.SetProduct("PRODUCT_ID_VX100");
    run->m_Display.reset(new vxtest::DisplayPeer("127.0.0.1"));
    pingtasktest::PointDataGroupAt(Tree, run->m_Display->LocalPort());
    Tree.MakeDir("fpga");
    run->m_Simulator.reset(new vxtest::SimulatorProcess(
        TR_FRONTEND_SIM_PATH, {"--links", Tree.Path("fpga"), "--depth-cm", "1500", "--control", Tree.Path("fpga/control"),
                               "--log", Tree.Path("fpga/transactions.log")}));
    if (run->m_Simulator->Pid() <= 0 || run->m_Simulator->WaitForReady().empty())
    {
        throw std::runtime_error("the simulated TR front end did not start");
    }
    Env.Set("FPGA_CHANNEL_0_COMMS", Tree.Path("fpga/fpga_channel_0"));
    Env.Set("FPGA_CHANNEL_1_COMMS", Tree.Path("fpga/fpga_channel_1"));
    Env.Set("HARDWARE_PRESENT", "1");
    return run;
}

// The Vodoz2 bridge's two tasks run on a VX370 with its hardware.
void SetVodoz2BridgeEnvironment(vxtest::TempTree&, vxtest::EnvGuard& Env)
{
    Env.SetAllModelVariables();
    Env.SetProduct("PRODUCT_ID_VX370");
    Env.SetSerialNumberOverride("1000");
    Env.Set("HARDWARE_PRESENT", "1");
    Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "");
}

const std::vector<Task_T>& Tasks()
{
    static const std::vector<Task_T> tasks = {
        {"LEDTask", LED_TASK_PATH, "IPC_LED_TASK",
         [](vxtest::TempTree& Tree, vxtest::EnvGuard& Env) { Env.Set("LED_DEVICE_PATH", Tree.Path("led-device")); },
         {
             {"IPC_LED_TASK", true, nullptr},
             ErrorHandlerPipe(),
             // Opened as a pipe (the unit's device takes its writes as one):
             // a FIFO there is what belongs there.
             {"LED_DEVICE_PATH", true, "LED device is a link or not a device, refused "},
         }},
        {"EnvironmentMonitorTask", ENVIRONMENT_MONITOR_TASK_PATH, "IPC_ENVIRONMENT_MONITOR_TASK",
         [](vxtest::TempTree& Tree, vxtest::EnvGuard& Env) {
             Env.SetAllModelVariables();
             Env.SetProduct("PRODUCT_ID_VX370");
             Env.SetSerialNumberOverride("1000");
             Env.Set("IPC_PING_TASK", Tree.Path("ping.fifo"));
             Env.Set("PING_RATE_FILE", Tree.Path("pingrate"));
             Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "_1");
             Env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", "_0");
             Env.Set("PRODUCTION_TEST_RECORD", Tree.Path("config.txt"));
             Env.Set("WATER_SPEED_SENSE_FILE", Tree.Path("speed-sense"));
             Env.Set("SCREEN_BRIGHTNESS_FILE", Tree.Path("brightness"));
             Env.Set("AMBIENT_TEMP_CAL_FIGURE_FILE", Tree.Path("AmbientTempCal.txt"));
             Tree.WriteFile("speed-sense", "0\n");
             Tree.WriteFile("nonpersisted/Environment_Cache.txt",
                            "10\n600\n1000\n1000000\n18520\n100\n2100\n2200\n-32768\n");
         },
         {
             {"IPC_ENVIRONMENT_MONITOR_TASK", true, nullptr},
             ErrorHandlerPipe(),
             // Told of the heat.
             Arranged({"IPC_LED_TASK", true, nullptr}, HotAmbient),
             Arranged({"IPC_PING_TASK", true, nullptr}, HotAmbient),
             // Read once a second.
             {"PING_RATE_FILE", false, nullptr},
             {"PRODUCTION_TEST_RECORD", false, nullptr},
             {"WATER_SPEED_SENSE_FILE", false, nullptr},
             // Written when a display's heat limits its backlight.
             Arranged({"SCREEN_BRIGHTNESS_FILE", false, "Backlight file is a link or not a regular file, refused "},
                      HotDisplay),
             {"AMBIENT_TEMP_CAL_FIGURE_FILE", false, nullptr},
             AttributeFile("AMBIENT_TEMP_ADC_FILE"),
             AttributeFile("WATER_TEMP_ADC_FILE"),
             AttributeFile("BATTERY_VOLTS_ADC_FILE"),
             AttributeFile("INPUT_CURRENT_ADC_FILE"),
         }},
        {"DatabaseTask", DATABASE_TASK_PATH, "IPC_DATABASE_TASK",
         [](vxtest::TempTree& Tree, vxtest::EnvGuard& Env) {
             databasetest::LayOutDatabaseTrees(Tree, Env);
         },
         {
             {"IPC_DATABASE_TASK", true, nullptr},
             ErrorHandlerPipe(),
             // Used by the backup made every ten seconds.
             {"BACKUP_DATABASE_1_TAG_FILE", false, "Record file is a link or not a regular file, refused"},
             {"BACKUP_DATABASE_2_TAG_FILE", false, "Record file is a link or not a regular file, refused"},
         },
         false},
        {"ErrorHandlerTask", ERROR_HANDLER_TASK_PATH, "IPC_ERROR_HANDLER_TASK",
         [](vxtest::TempTree&, vxtest::EnvGuard&) {},
         {
             {"IPC_ERROR_HANDLER_TASK", true, nullptr},
             // Its "Shutdown" goes to the database task as it ends.
             {"IPC_DATABASE_TASK", true, nullptr, true},
         },
         true, {"IPC_DATABASE_TASK"}, false, false, "ExtendWatchdogTimeout", "Extending the WATCHDOG period"},
        // A PID file of a supervised task names the variable of its pipe:
        // the question to it is refused and the supervision fails as it
        // does for a missing pipe (the unit is ended).
        {"ErrorHandlerTask", ERROR_HANDLER_TASK_PATH, "IPC_ERROR_HANDLER_TASK",
         [](vxtest::TempTree& Tree, vxtest::EnvGuard&) {
             Tree.WriteFile("pid/4194301.txt", "Supervised\nIPC_SUPERVISED_TASK\n4194301\n13.31\n");
         },
         {
             {"IPC_SUPERVISED_TASK", true, nullptr, false, true},
         },
         true, {"IPC_DATABASE_TASK"}, false, false, "ExtendWatchdogTimeout", "Extending the WATCHDOG period"},
        {"EthTxTask", ETH_TX_TASK_PATH, "IPC_ETH_TX_TASK",
         [](vxtest::TempTree&, vxtest::EnvGuard& Env) {
             Env.SetAllModelVariables();
             Env.SetProduct("PRODUCT_ID_VX100");
             Env.SetSerialNumberOverride("1000");
             Env.Unset("HARDWARE_PRESENT");
             Env.Unset("INTERNAL_MFD_SOUNDER");
         },
         {
             {"IPC_ETH_TX_TASK", true, nullptr},
             ErrorHandlerPipe(),
         },
         true, {}, true},
        {"EthRxTask", ETH_RX_TASK_PATH, "IPC_ETH_RX_TASK",
         [](vxtest::TempTree&, vxtest::EnvGuard& Env) {
             Env.SetAllModelVariables();
             Env.SetProduct("PRODUCT_ID_VX100");
             Env.SetSerialNumberOverride("1000");
             Env.Unset("HARDWARE_PRESENT");
         },
         {
             {"IPC_ETH_RX_TASK", true, nullptr},
             ErrorHandlerPipe(),
             // Sent to only when a display asks for it: started and answering
             // with any of them planted, and refusing it when asked.
             Provoked({"IPC_ETH_TX_TASK", true, nullptr}, FromDisplay([] {
                          return vxtest::PingParametersMessage(PLANTED_UNIT_SERIAL, 6);
                      }, CONTROL_PORT)),
             Provoked({"IPC_DATABASE_TASK", true, nullptr}, DisplayCommand(1)),      // factory defaults
             Provoked({"IPC_ENVIRONMENT_MONITOR_TASK", true, nullptr}, DisplayCommand(2)),  // zero trip counter
             Provoked({"IPC_PING_TASK", true, nullptr}, DisplayCommand(5)),          // discharge
             // A display's heartbeat enables pinging, on a VX570 also on its
             // second ping task.
             Arranged(Provoked({"IPC_SPT_PING_TASK", true, nullptr},
                               FromDisplay([] { return vxtest::HeartbeatMessage(PLANTED_DISPLAY_SERIAL); },
                                           ANNOUNCEMENT_PORT)),
                      [](vxtest::TempTree&, vxtest::EnvGuard& Env) { Env.SetProduct("PRODUCT_ID_VX570"); }),
         },
         true,
         {"IPC_ETH_TX_TASK", "IPC_DATABASE_TASK", "IPC_ENVIRONMENT_MONITOR_TASK", "IPC_PING_TASK",
          "IPC_SPT_PING_TASK"},
         true},
        {"MasterBottomTask", MASTER_BOTTOM_TASK_PATH, "IPC_MASTER_BOTTOM_TASK",
         [](vxtest::TempTree&, vxtest::EnvGuard& Env) {
             Env.SetAllModelVariables();
             Env.SetProduct("PRODUCT_ID_VX570");
             Env.SetSerialNumberOverride("1000");
             Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "_1");
             Env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", "_0");
         },
         {
             {"IPC_MASTER_BOTTOM_TASK", true, nullptr},
             ErrorHandlerPipe(),
         },
         true, {}, true},
        // The DOB files it is named (DOB_*_LOCATION, VX_SOUNDER_UPGRADE_INFO)
        // are opened only during a transfer from the upgrade tool, through
        // DobFiles::Open (the DOBII tests plant a link at the dump file).
        {"DEZEZTask", DEZEZ_TASK_PATH, "IPC_DEZEZ_TASK",
         [](vxtest::TempTree& Tree, vxtest::EnvGuard& Env) {
             Env.SetSerialNumberOverride("424242");
             Tree.MakeDir("dob");
             Env.Set("DOB_DUMP_LOCATION", Tree.Path("dob/dump.dob"));
             Env.Set("DOB_EXE_LOCATION", Tree.Path("dob/app.exe"));
             Env.Set("DOB_PAYLOAD_LOCATION", Tree.Path("dob/payload.bin"));
             Env.Set("VX_SOUNDER_UPGRADE_INFO", Tree.Path("dob/result.txt"));
         },
         {
             {"IPC_DEZEZ_TASK", true, nullptr},
             ErrorHandlerPipe(),
         },
         true, {}, true, true},
        {"SpcRxTask", SPC_RX_TASK_PATH, "IPC_SPC_RX_TASK",
         SetVodoz2BridgeEnvironment,
         {
             {"IPC_SPC_RX_TASK", true, nullptr},
             ErrorHandlerPipe(),
             // Told the display's protocol once one is found.
             {"IPC_SPC_TX_TASK", true, nullptr},
             {"IPC_PING_TASK", true, nullptr},
         },
         true, {"IPC_SPC_TX_TASK", "IPC_PING_TASK"}, true},
        {"SpcTxTask", SPC_TX_TASK_PATH, "IPC_SPC_TX_TASK",
         SetVodoz2BridgeEnvironment,
         {
             {"IPC_SPC_TX_TASK", true, nullptr},
             ErrorHandlerPipe(),
         },
         true, {}, true},
        // FPGA_CHANNEL_0_COMMS and FPGA_CHANNEL_1_COMMS name the front end's
        // device nodes, which are links on a unit (the simulator's are) and
        // are opened read-write as devices: not planted.
        {"PingTask", PING_TASK_PATH, "IPC_PING_TASK",
         [](vxtest::TempTree&, vxtest::EnvGuard&) {},
         {
             {"IPC_PING_TASK", true, nullptr},
             ErrorHandlerPipe(),
             // Told that the transducer is unplugged once pinging is enabled.
             Arranged(Provoked({"IPC_LED_TASK", true, nullptr}, Command("EnablePinging")), TransducerUnplugged),
             // Told to start its periodic messages once the ping task is
             // set up, and needed for that.
             {"IPC_ETH_TX_TASK", true, nullptr, false, true},
             // Written at the first pass and every ten seconds after.
             {"PING_RATE_FILE", false, "Text file is a link or not a regular file, refused "},
             AttributeFile("XDCR_SENSE_ADC_FILE"),
             // Opened only while a recording is made: the task starts and
             // serves its pipe with anything there, and refuses it once a
             // display asks for a recording.
             Arranged(Provoked({"RECORDED_DATA_TEMP_FILE", false, nullptr}, AskForRecording),
                      pingtasktest::FitTransducer),
         },
         true, {"IPC_ETH_TX_TASK"}, false, false, "Are You Alive?", nullptr, StartPingTaskRun},
    };
    return tasks;
}

// One run of a task with one planted path.
class PlantedRun
{
public:
    PlantedRun(const Task_T& Task, const Path_T& Path, Kind_T Kind) : m_Task(Task), m_Path(Path), m_Kind(Kind)
    {
        m_Env.UseTree(m_Tree);
        m_OwnPipe = m_Tree.Path("own.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        if (std::string(Task.m_OwnPipe) != "IPC_ERROR_HANDLER_TASK")
        {
            m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
            m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        }
        if (std::string(Task.m_OwnPipe) != "IPC_LED_TASK")
        {
            m_Led.reset(new vxtest::FifoReader(m_Tree.Path("led.fifo")));
            m_Env.Set("IPC_LED_TASK", m_Led->Path());
        }
        for (const char* peer : Task.m_Peers)
        {
            m_Peers[peer].reset(new vxtest::FifoReader(m_Tree.Path(std::string(peer) + ".fifo")));
            m_Env.Set(peer, m_Peers[peer]->Path());
        }
        m_Env.Set(Task.m_OwnPipe, m_OwnPipe);
        Task.m_Setup(m_Tree, m_Env);
        if (Task.m_Hold)
        {
            m_Held = Task.m_Hold(m_Tree, m_Env);
        }
        if (Path.m_Arrange)
        {
            Path.m_Arrange(m_Tree, m_Env);
        }

        m_Tree.MakeDir("outside");
        m_Target = m_Tree.WriteFile("outside/target.txt", TARGET_TEXT);
        m_Tree.MakeDir("planted");
        m_Planted = m_Tree.Path("planted/" + std::string(Path.m_Variable));
        const int planted = Kind == KIND_LINK   ? ::symlink(m_Target.c_str(), m_Planted.c_str())
                            : Kind == KIND_FIFO ? ::mkfifo(m_Planted.c_str(), 0600)
                                                : ::mkdir(m_Planted.c_str(), 0700);
        if (planted != 0)
        {
            throw std::runtime_error("cannot plant " + m_Planted + ": " + std::strerror(errno));
        }
        m_Env.Set(Path.m_Variable, m_Planted);
        m_Proof.reset(new plantedtest::PlantedPathProof(m_Planted, Kind == KIND_LINK ? m_Target : std::string(),
                                                        Kind == KIND_FIFO && !Path.m_Pipe));
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        if (Task.m_Network)
        {
            m_Net.reset(new vxtest::NetworkNamespacePair());
        }
    }

    ~PlantedRun()
    {
        m_Program.reset();
        m_Net.reset();
        m_Held.reset();
    }

    void Launch()
    {
        if (m_Net)
        {
            m_Net->InSounder([this]() { m_Program->Launch({m_Task.m_Program}); });
        }
        else
        {
            m_Program->Launch({m_Task.m_Program});
        }
    }

    // Waits until the task shows it reached the planted entry: its refusal
    // line, or a use of the entry (or of a link's target) that the watch
    // saw; what showed it, or empty when Deadline passed first. The task is
    // given its reason to use the path (m_Provoke) once a second meanwhile.
    std::string AwaitReached(vxtest::ProgressDeadline& Deadline)
    {
        RunContext_T run{m_Program.get(), m_OwnPipe, m_Net.get(), nullptr};
        auto provoked = std::chrono::steady_clock::time_point();
        while (!Deadline.Passed())
        {
            if (m_Path.m_Provoke && std::chrono::steady_clock::now() - provoked > std::chrono::seconds(1))
            {
                m_Path.m_Provoke(run);
                provoked = std::chrono::steady_clock::now();
            }
            if (m_Proof->Seen(Deadline.RemainingMs(100)))
            {
                return m_Proof->What();
            }
            m_Program->ReadAvailableOutput();
            if (RefusalSaid())
            {
                return "the refusal line";
            }
        }
        return std::string();
    }

    void Check()
    {
        const bool ownPipe = std::string(m_Path.m_Variable) == m_Task.m_OwnPipe;
        const std::vector<std::string> pidFilesBefore = m_Program->PidFiles();
        Launch();
        if (ownPipe)
        {
            // The task cannot take commands from it: it does not start.
            EXPECT_TRUE(m_Program->ReadOutputUntil(PIPE_REFUSED + m_Planted)) << m_Program->Output();
            EXPECT_NE(0, m_Program->LauncherExitCode());
            EXPECT_TRUE(m_Program->PidFiles().empty());
        }
        else if (m_Path.m_EndsTask)
        {
            EXPECT_TRUE(m_Program->ReadOutputUntil(PIPE_REFUSED + m_Planted)) << m_Program->Output();
            // Its output ends: the program and its task have ended, without
            // a PID file of theirs left behind.
            m_Program->ReadOutputToEnd();
            EXPECT_NE(-1, m_Program->LauncherExitCode()) << m_Program->Output();
            EXPECT_EQ(pidFilesBefore, m_Program->PidFiles()) << m_Program->Output();
        }
        else
        {
            const pid_t task = m_Task.m_NoPidFile ? m_Program->ForkedTask() : m_Program->TaskPid(m_Task.m_Name);
            ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
            // Where the task uses the path only as it shuts down, its
            // refusal then is the proof (below).
            if (!m_Path.m_SentOnShutdown)
            {
                vxtest::ProgressDeadline deadline;
                EXPECT_NE("", AwaitReached(deadline)) << NotExercised();
            }
            if (m_Kind == KIND_LINK && !m_Path.m_Attribute)
            {
                EXPECT_FALSE(m_Proof->TargetUsed()) << m_Task.m_Name << " followed the link at " << m_Path.m_Variable;
            }
            // Still serving its pipe.
            m_Program->SendCommand(m_OwnPipe, m_Task.m_AliveCommand);
            if (m_Task.m_AliveLine != nullptr)
            {
                EXPECT_TRUE(m_Program->ReadOutputUntil(m_Task.m_AliveLine)) << m_Program->Output();
            }
            else if (std::string(m_Path.m_Variable) == "IPC_ERROR_HANDLER_TASK")
            {
                // The answer itself goes to the planted path.
                EXPECT_TRUE(m_Program->ReadOutputUntil(PIPE_REFUSED + m_Planted)) << m_Program->Output();
            }
            else
            {
                const std::string ack = std::string(m_Task.m_Name) + ":ACK_" + m_Task.m_Name + std::string(1, '\0');
                EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack)) << OutputSoFar();
            }
            m_Program->SendCommand(m_OwnPipe, "Shutdown");
            if (m_Task.m_EndsOnShutdown)
            {
                int status = 0;
                EXPECT_TRUE(m_Program->WaitForExit(task, &status));
                if (m_Path.m_SentOnShutdown)
                {
                    m_Program->ReadOutputToEnd();
                    EXPECT_TRUE(RefusalSaid()) << NotExercised();
                }
            }
            else if (std::string(m_Path.m_Variable) != "IPC_ERROR_HANDLER_TASK")
            {
                const std::string shutdown = std::string("Shutdown") + std::string(1, '\0');
                EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(shutdown).find(shutdown)) << m_Program->Output();
            }
        }
        m_Proof->Seen(0);
        EXPECT_EQ("", m_Proof->WrittenIntoFifo()) << m_Task.m_Name << " wrote into the FIFO at " << m_Path.m_Variable;
        EXPECT_EQ(TARGET_TEXT, m_Tree.ReadFile("outside/target.txt"));
        struct stat info;
        ASSERT_EQ(0, ::lstat(m_Planted.c_str(), &info));
        EXPECT_EQ(m_Kind == KIND_LINK, S_ISLNK(info.st_mode));
        EXPECT_EQ(m_Kind == KIND_FIFO, S_ISFIFO(info.st_mode));
        EXPECT_EQ(m_Kind == KIND_DIRECTORY, S_ISDIR(info.st_mode));
    }

private:
    // Whether the output holds the task's refusal of the planted entry: the
    // row's own text (followed by the path when it ends in a blank), or any
    // line that says "refused" and names the planted path.
    bool RefusalSaid() const
    {
        const std::string& output = m_Program->Output();
        if (m_Path.m_Refusal != nullptr)
        {
            const std::string refusal = m_Path.m_Refusal;
            return output.find(refusal.back() == ' ' ? refusal + m_Planted : refusal) != std::string::npos;
        }
        for (const std::string& line : vxtest::Lines(output))
        {
            if (line.find("refused") != std::string::npos && line.find(m_Planted) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    std::string NotExercised()
    {
        return "not exercised: " + std::string(m_Task.m_Name) + " never reached the " + KindName(m_Kind) +
               " planted at " + m_Path.m_Variable + " (no refusal line, no use of it seen):\n" + OutputSoFar();
    }

    const std::string& OutputSoFar()
    {
        m_Program->ReadAvailableOutput();
        return m_Program->Output();
    }

    const Task_T& m_Task;
    const Path_T& m_Path;
    const Kind_T m_Kind;
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::string m_Target;
    std::string m_Planted;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::FifoReader> m_Led;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Peers;
    std::unique_ptr<vxtest::NetworkNamespacePair> m_Net;
    std::unique_ptr<plantedtest::PlantedPathProof> m_Proof;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    std::shared_ptr<void> m_Held;
};

struct Case_T
{
    size_t m_Task;
    size_t m_Path;
    Kind_T m_Kind;
};

std::vector<Case_T> Cases()
{
    std::vector<Case_T> cases;
    for (size_t task = 0; task < Tasks().size(); ++task)
    {
        for (size_t path = 0; path < Tasks()[task].m_Paths.size(); ++path)
        {
            for (const Kind_T kind : {KIND_LINK, KIND_FIFO, KIND_DIRECTORY})
            {
                // A FIFO is what belongs at a pipe's path.
                if (!(kind == KIND_FIFO && Tasks()[task].m_Paths[path].m_Pipe))
                {
                    cases.push_back({task, path, kind});
                }
            }
        }
    }
    return cases;
}

class PlantedPathsTest : public ::testing::TestWithParam<Case_T>
{
};

TEST_P(PlantedPathsTest, TheTaskNeitherBlocksNorWritesThroughIt)
{
    const Task_T& task = Tasks()[GetParam().m_Task];
    const Path_T& path = task.m_Paths[GetParam().m_Path];
    if (task.m_Network)
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                            "the task binds fixed ports";
        }
        if (vxtest::EmulationRefusesMulticastInterface())
        {
            GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
        }
    }
    PlantedRun run(task, path, GetParam().m_Kind);
    run.Check();
}

std::string CaseName(const ::testing::TestParamInfo<Case_T>& Info)
{
    const Task_T& task = Tasks()[Info.param.m_Task];
    return std::string(task.m_Name) + "_" + task.m_Paths[Info.param.m_Path].m_Variable + "_" + KindName(Info.param.m_Kind);
}

INSTANTIATE_TEST_SUITE_P(EveryTaskPath, PlantedPathsTest, ::testing::ValuesIn(Cases()), CaseName);


// The check of the check: the LED task with an entry planted where it looks
// (its device path, written at every step of its pattern) is seen to reach
// it, and with the same entry planted under a variable it never reads is
// not (a row then fails as not exercised). An entry never used stays
// unused however long the wait: a short one shows it.
TEST(PlantedPathProofTest, AnEntryTheTaskNeverUsesIsNeverTakenForReached)
{
    const Task_T& led = Tasks()[0];
    ASSERT_STREQ("LEDTask", led.m_Name);
    const Path_T device = {"LED_DEVICE_PATH", true, "LED device is a link or not a device, refused "};
    const Path_T unused = {"NOT_AN_LED_TASK_VARIABLE", false, nullptr};
    for (const Kind_T kind : {KIND_LINK, KIND_FIFO, KIND_DIRECTORY})
    {
        SCOPED_TRACE(KindName(kind));
        if (kind != KIND_FIFO)
        {
            PlantedRun run(led, device, kind);
            run.Launch();
            vxtest::ProgressDeadline generous;
            EXPECT_NE("", run.AwaitReached(generous));
        }
        PlantedRun run(led, unused, kind);
        run.Launch();
        vxtest::ProgressDeadline shortWait = vxtest::ProgressDeadline::Fixed(std::chrono::seconds(3));
        EXPECT_EQ("", run.AwaitReached(shortWait));
    }
}
}
