#ifndef WEATHER_OBSERVER_H
#define WEATHER_OBSERVER_H

// The unit as the test sees it, with the watches of the invariants fed as
// it goes: the display's heartbeat kept up (its display time counts the
// heartbeats, so the heartbeat record the unit stores shows how far eth_rx
// has read), every datagram that reaches the display sorted by the program
// that sent it, every line of every task's output, every task that ends,
// the backup marks and what the LED shows. Waits end on the unit's progress: a datagram from
// the unit or a line from one of its programs.

#include "BackupMarks.h"
#include "BottomWatch.h"
#include "ChangeLedger.h"
#include "EnvironmentWatch.h"
#include "FlashWatch.h"
#include "FlashWrites.h"
#include "FootprintWatch.h"
#include "LedWatch.h"
#include "LockWatch.h"
#include "LogWatch.h"
#include "ProgramPreload.h"
#include "PtyDevice.h"
#include "SteppedWallClock.h"
#include "UnitPrograms.h"
#include "WeatherUnit.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace weather
{

// The unit stopped making progress in a wait: no datagram, no line.
const char* const UNIT_STUCK = "the unit made no progress in a wait";

// A refusal eth_rx said of a display's message.
struct Refusal_T
{
    uint32_t m_Id;
    long m_Code;
    std::string m_Line;
    bool m_FlashFull;  // as the weather had left the flash when it was said
    unsigned long long m_Mark;  // LockWatch's mark of its line
};

class WeatherObserver
{
public:
    // The display's time in its first heartbeat; each heartbeat a second on.
    static constexpr int32_t DISPLAY_TIME = 1767225600;
    static constexpr int HEARTBEAT_MS = 500;

    // Verbose: every line of the unit's programs on standard output too,
    // after the name of its life.
    WeatherObserver(unsigned long Seed, bool Verbose)
        : m_Verbose(Verbose),
          m_Faults(Seed),
          m_Displayed(m_Tree.Path("unit/pid"), DATA_PORT),
          m_Control(m_Displayed.m_Display),
          m_Data(m_Displayed.m_Data),
          m_Unit(m_Tree, m_Env, m_Displayed.m_Net),
          m_Clock(m_Tree, m_Env),
          m_Bottom(m_Faults),
          m_Environment(m_Faults),
          m_Ledger(m_Faults),
          m_Log(m_Faults),
          m_Locks(m_Faults),
          m_Flash(m_Faults, m_Tree, "unit/flash"),
          m_Footprint(m_Faults, Verbose),
          m_Writes(m_Unit.Flash()),
          m_Marks(m_Unit.Flash()),
          m_Led(m_Faults)
    {
        vxtest::PreloadSlowSyncShim(m_Env);
        // The LED shows on a device of the test's, read as the unit goes.
        m_Env.Set("LED_DEVICE_PATH", m_LedDevice.Path());
    }

    Faults& TheFaults() { return m_Faults; }
    // Seconds since the run began, for the lines.
    double Seconds() const { return std::chrono::duration<double>(Clock_T::now() - m_Began).count(); }
    WeatherUnit& Unit() { return m_Unit; }
    BottomWatch& Bottom() { return m_Bottom; }
    EnvironmentWatch& Environment() { return m_Environment; }
    ChangeLedger& Ledger() { return m_Ledger; }
    LogWatch& Log() { return m_Log; }
    LockWatch& Locks() { return m_Locks; }
    FlashWatch& Flash() { return m_Flash; }
    FootprintWatch& Footprint() { return m_Footprint; }
    // The LED's writes up to now taken in first.
    LedWatch& Led()
    {
        m_Led.Took(m_LedDevice.ReadAvailable());
        return m_Led;
    }
    FlashWrites& Writes() { return m_Writes; }
    vxtest::SteppedWallClock& WallClock() { return m_Clock; }
    const vxtest::TempTree& Tree() const { return m_Tree; }

    // ---- the display's side -------------------------------------------

    // Sends Message to the unit's control port.
    void Send(const Image_T& Message)
    {
        m_Control.Send(vxtest::Datagram_T(Message.begin(), Message.end()),
                       vxtest::NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    }

    // A heartbeat now; its number.
    uint32_t Beat()
    {
        vxtest::MessageImage heartbeat(37);
        heartbeat.Header(ID_HEARTBEAT, DISPLAY_SERIAL);
        heartbeat.I32(17, DISPLAY_TIME + static_cast<int32_t>(++m_Heartbeats));
        heartbeat.I32(21, -1);
        heartbeat.I32(33, NO_DEPTH);
        m_Control.Send(heartbeat.Bytes(), vxtest::NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
        m_LastBeat = Clock_T::now();
        return m_Heartbeats;
    }

    // The number of the last heartbeat eth_rx stored (0: none yet).
    uint32_t HeartbeatTaken() const
    {
        const std::string record = m_Tree.ReadRecordFile("unit/nonpersisted/Heartbeat.bin");
        const int32_t time = record.size() >= 21 ? vxtest::GetI32(record, 17) : 0;
        return time > DISPLAY_TIME ? static_cast<uint32_t>(time - DISPLAY_TIME) : 0;
    }

    // The database task is about to start again, the one before it dead:
    // what it did is taken in first.
    void DatabaseStarts()
    {
        TakeLines();
        m_Marks.DatabaseStarts();
        MarksPassed();
        m_Ledger.DatabaseStarts();
    }

    // The persisted file of Record ("" when it cannot be read).
    Image_T PersistedRecord(const std::string& Record) const
    {
        const std::string relative = "unit/flash/persisted/" + RecordFile(Record);
        return m_Tree.Exists(relative) ? m_Tree.ReadRecordFile(relative) : Image_T();
    }

    // ---- what the unit does ----------------------------------------------

    // Takes in what the unit did for about Ms.
    void Pump(int Ms)
    {
        const Clock_T::time_point end = Clock_T::now() + std::chrono::milliseconds(Ms);
        do
        {
            if (Clock_T::now() - m_LastBeat >= std::chrono::milliseconds(HEARTBEAT_MS))
            {
                Beat();
            }
            vxtest::Datagram_T datagram;
            vxtest::DisplayPeer::Arrival_T arrival;
            const int wait = static_cast<int>(std::max<long long>(
                0, std::min<long long>(
                       20, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock_T::now()).count())));
            if (m_Data.Receive(&datagram, wait, &arrival))
            {
                Datagram(Image_T(datagram.begin(), datagram.end()), arrival);
                while (m_Data.Receive(&datagram, 0, &arrival))
                {
                    Datagram(Image_T(datagram.begin(), datagram.end()), arrival);
                }
            }
            TakeLines();
            LookAtMarks();
            m_Led.Took(m_LedDevice.ReadAvailable());
            m_Unit.TopUp();
        } while (Clock_T::now() < end);
    }

    // Pumps until Done holds (true); false, with the fault said, when the
    // unit stopped making progress first. Every datagram and line is
    // progress: a wait whose goal may never come bounds itself in Done by
    // what the unit did meanwhile.
    bool Await(const std::string& What, const std::function<bool()>& Done, int PumpMs = 20)
    {
        vxtest::ProgressDeadline deadline;
        unsigned long long seen = m_Progress;
        while (!Done())
        {
            if (deadline.Passed())
            {
                m_Faults.Add(UNIT_STUCK, What + ": " + deadline.Describe());
                return false;
            }
            Pump(PumpMs);
            if (m_Progress != seen)
            {
                seen = m_Progress;
                deadline.Progress(m_LastProgress);
            }
        }
        return true;
    }

    // Counts of what the unit did, for the bounds of the waits: passes of
    // eth_tx (each burst of its datagrams), the ping task's copies of the
    // bottom (one a ping).
    unsigned long EthTxPasses() const { return m_EthTxPasses; }
    unsigned long PingCopies() const { return m_PingCopies; }
    // The ping rate the unit's settings hold, as eth_tx sent them last (0.1
    // pings a second; 0 before it sent any).
    uint16_t PingRate() const { return m_PingRate; }
    unsigned long LinesOf(const std::string& Program) const
    {
        const auto found = m_LinesOf.find(Program);
        return found == m_LinesOf.end() ? 0 : found->second;
    }
    const std::vector<Refusal_T>& Refusals() const { return m_Refusals; }
    // The refusal that opened a spell of eth_rx's refusals of message Id
    // still lasting (null where none lasts): a change refused within it is
    // only counted.
    const Refusal_T* RefusalSpell(uint32_t Id) const
    {
        const auto spell = m_RxSpells.find(Id);
        return spell == m_RxSpells.end() ? nullptr : &m_Refusals[spell->second];
    }
    // eth_rx starts a new life: no spell of the last one lasts.
    void EthRxStarts() { m_RxSpells.clear(); }
    // The echoes of the settings eth_tx has sent so far, as a mark; and
    // whether it sent Image as an echo since Mark (its bursts judged once
    // they are over).
    size_t EchoMark() const { return m_Echoes.size(); }
    bool Echoed(const Image_T& Image, size_t Mark)
    {
        if (Clock_T::now() - m_LastEthTxAt > BURST_GAP)
        {
            CloseBurst();
        }
        return std::find(m_Echoes.begin() + static_cast<std::ptrdiff_t>(std::min(Mark, m_Echoes.size())),
                         m_Echoes.end(), Image) != m_Echoes.end();
    }
    // Whether the ping task's last copy of the bottom held one.
    bool BottomFound() const { return m_BottomFound; }
    // The port of eth_tx's current life (0 before it sent anything).
    unsigned int EthTxPort() const { return m_EthTxPort; }
    static std::string EthTxChannel(unsigned int Port) { return "eth_tx (port " + std::to_string(Port) + ")"; }
    // Whether Text was said by Program since Mark (a count of its lines).
    bool Said(const std::string& Program, const std::string& Text, unsigned long Mark = 0) const
    {
        const auto lines = m_Said.find(Program);
        if (lines == m_Said.end())
        {
            return false;
        }
        for (size_t i = Mark; i < lines->second.size(); ++i)
        {
            if (lines->second[i].find(Text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    // Lives that ended by themselves and were not taken yet.
    const std::vector<TaskLife_T*>& PeekEnded() const { return m_Ended; }
    // Lives that ended by themselves since the last call, each once.
    std::vector<TaskLife_T*> TakeEnded()
    {
        std::vector<TaskLife_T*> ended;
        ended.swap(m_Ended);
        return ended;
    }

    // The label of a life in the lines ("eth_tx_task#2").
    std::string LabelOf(const TaskLife_T* Life)
    {
        auto found = m_Labels.find(Life);
        if (found == m_Labels.end())
        {
            found = m_Labels.emplace(Life, Life->m_Program + "#" + std::to_string(++m_LivesOf[Life->m_Program])).first;
        }
        return found->second;
    }

    // Samples the footprint of every running task.
    void SampleFootprints()
    {
        for (const auto& life : m_Unit.Lives())
        {
            if (life->m_Running)
            {
                m_Footprint.Sample(LabelOf(life.get()), life->m_Pid, m_EthTxPasses);
            }
        }
    }

private:
    // ---- datagrams ---------------------------------------------------------

    enum Sender_T
    {
        SENDER_UNKNOWN,
        SENDER_PING_TASK,
        SENDER_ETH_TX
    };

    Sender_T SenderOf(unsigned int Port, uint32_t Id)
    {
        Sender_T& sender = m_Senders[Port];
        if (sender == SENDER_UNKNOWN)
        {
            if (Id == ID_PING_DATA || Id == ID_PING_RESULTS || Id == ID_RECORDING_STATUS)
            {
                sender = SENDER_PING_TASK;
                m_BottomFound = false;
            }
            else if (Id != ID_MASTER_BOTTOM)
            {
                sender = SENDER_ETH_TX;
            }
        }
        return sender;
    }

    void Datagram(const Image_T& Bytes, const vxtest::DisplayPeer::Arrival_T& Arrival)
    {
        ++m_Progress;
        if (!Fits(Bytes))
        {
            m_LastProgress = "a datagram that does not fit its layout";
            return;
        }
        const uint32_t id = IdOf(Bytes);
        const Sender_T sender = SenderOf(Arrival.m_Port, id);
        m_LastProgress = "message " + std::to_string(id) + " from port " + std::to_string(Arrival.m_Port);
        if (id == ID_MASTER_BOTTOM)
        {
            ShowBottom(sender == SENDER_PING_TASK ? "ping_task" : "eth_tx", Arrival, BottomOf(Bytes));
        }
        if (sender == SENDER_PING_TASK && id == ID_MASTER_BOTTOM)
        {
            ++m_PingCopies;
            m_BottomFound = BottomOf(Bytes).m_Found;
            m_Bottom.FromPingTask(Arrival.m_Port, Arrival.m_At, BottomOf(Bytes));
        }
        if (sender != SENDER_ETH_TX)
        {
            return;
        }
        // A pass sends the master bottom once, which nothing else of eth_tx
        // sends: a pass is counted at it, not at a gap in its burst, which a
        // loaded machine can make within a pass (a wait counted in passes
        // would end early). Where eth_tx sends no bottom, each burst counts
        // (a pass cut short by a record that cannot be read counts too).
        if (Arrival.m_At - m_LastEthTxAt > BURST_GAP || Arrival.m_Port != m_EthTxPort)
        {
            CloseBurst();
            m_BurstsWithoutBottom = Arrival.m_Port != m_EthTxPort ? 0 : m_BurstsWithoutBottom + 1;
            if (m_BurstsWithoutBottom > BURSTS_WITHOUT_BOTTOM)
            {
                ++m_EthTxPasses;
                SampleFootprints();
            }
        }
        if (id == ID_MASTER_BOTTOM)
        {
            ++m_EthTxPasses;
            m_BurstsWithoutBottom = 0;
            SampleFootprints();
        }
        m_EthTxPort = Arrival.m_Port;
        m_LastEthTxAt = Arrival.m_At;
        m_Burst.m_Periodic = m_Burst.m_Periodic || id != ID_SYSTEM_SETTINGS;
        m_Burst.m_Ids += " " + std::to_string(id & 0xFF);
        if (id == ID_SYSTEM_SETTINGS)
        {
            m_Burst.m_Settings.push_back(Bytes);
        }
        if (id == ID_MASTER_BOTTOM)
        {
            m_Bottom.FromEthTx(Arrival.m_Port, Arrival.m_At, BottomOf(Bytes));
        }
        if (id == ID_ENVIRONMENT_DATA)
        {
            m_Environment.FromEthTx(Bytes, Arrival.m_At);
        }
        if (id == ID_SYSTEM_SETTINGS && Bytes.size() >= SETTINGS_PING_RATE + 2)
        {
            m_PingRate = static_cast<uint16_t>(U32At(Bytes, SETTINGS_PING_RATE) & 0xFFFF);
            m_Bottom.SettingsSeen(m_PingRate);
        }
        if (id == ID_SYSTEM_SETTINGS || id == ID_PING_PARAMETERS)
        {
            m_Ledger.Seen(RecordOf(Bytes), EthTxChannel(Arrival.m_Port), Bytes, STORED_CHANGE_REPLACED, Arrival.m_At);
        }
    }

    // The settings eth_tx's burst held: a periodic pass sends them once
    // among its other records, so a further copy beside them, or a burst
    // of the settings alone, is an echo of a display's change.
    void CloseBurst()
    {
        const size_t periodic = m_Burst.m_Periodic ? 1 : 0;
        if (m_Verbose && !m_Burst.m_Settings.empty())
        {
            std::printf("[burst] %.3f s: %s burst with %zu copies of the settings:%s\n", Seconds(),
                        m_Burst.m_Periodic ? "a periodic" : "an echo's", m_Burst.m_Settings.size(),
                        m_Burst.m_Ids.c_str());
        }
        for (size_t i = periodic; i < m_Burst.m_Settings.size(); ++i)
        {
            m_Echoes.push_back(m_Burst.m_Settings[i]);
        }
        m_Burst = Burst_T();
    }

    // Verbose: the bottom as eth_tx sends it, and as the ping task does
    // where it changes or comes after a pause.
    void ShowBottom(const char* Sender, const vxtest::DisplayPeer::Arrival_T& Arrival, const Bottom_T& Bottom)
    {
        if (!m_Verbose)
        {
            return;
        }
        Shown_T& shown = m_ShownBottom[Arrival.m_Port];
        const bool eth = std::string(Sender) == "eth_tx";
        if (eth || shown.m_Found != Bottom.m_Found || Arrival.m_At - shown.m_At > std::chrono::seconds(2))
        {
            std::printf("[bottom] %.3f s %s (port %u): %s %d cm\n",
                        std::chrono::duration<double>(Arrival.m_At - m_Began).count(), Sender, Arrival.m_Port,
                        Bottom.m_Found ? "found" : "none", Bottom.m_Depth_cm);
        }
        shown.m_Found = Bottom.m_Found;
        shown.m_At = Arrival.m_At;
    }

    // ---- lines -------------------------------------------------------------

    void TakeLines()
    {
        for (TaskLife_T* ended : m_Unit.Look())
        {
            m_Ended.push_back(ended);
        }
        for (const auto& life : m_Unit.Lives())
        {
            for (const std::string& line : m_Unit.NewLines(life.get()))
            {
                Line(life.get(), line);
            }
            if (!life->m_Running)
            {
                m_Locks.Ended(LabelOf(life.get()));
            }
        }
    }

    void Line(TaskLife_T* Life, const std::string& Text)
    {
        ++m_Progress;
        const std::string label = LabelOf(Life);
        m_LastProgress = label + ": " + Text;
        ++m_LinesOf[Life->m_Program];
        m_Said[Life->m_Program].push_back(Text);
        m_Log.Line(label, Text);
        m_Locks.Line(label, Life->m_Program, Text, m_EthTxPasses);
        if (m_Verbose)
        {
            std::printf("[%s] %s\n", label.c_str(), Text.c_str());
        }
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        {
            if (Text.find(report) != std::string::npos)
            {
                m_Faults.Add(TASK_ENDED_BY_ITSELF, label + " reported: " + Text);
            }
        }
        if (Life->m_Program == "eth_rx_task")
        {
            EthRxLine(Text);
        }
        else if (Life->m_Program == "database_task")
        {
            DatabaseLine(Text);
        }
    }

    void EthRxLine(const std::string& Text)
    {
        const std::string PROBLEM = "problem with rx msg: ";
        const size_t problem = Text.find(PROBLEM);
        if (problem != std::string::npos)
        {
            const uint32_t id =
                static_cast<uint32_t>(std::strtoul(Text.c_str() + problem + PROBLEM.size(), nullptr, 10));
            // A refusal that comes again is said once a spell: its first line
            // opens the spell, its count lines end it or tell it lasts.
            if (Text.find(", then went well") != std::string::npos)
            {
                m_RxSpells.erase(id);
            }
            else if (Text.find(": failed ") == std::string::npos)
            {
                m_RxSpells[id] = m_Refusals.size();
                m_Refusals.push_back(
                    Refusal_T{id, LockWatch::CodeOf(Text), Text, m_Environment.FlashFull(), m_Locks.Mark()});
            }
        }
        if (Text.find("Ruved4 Heartbeat lost") != std::string::npos)
        {
            m_Bottom.HeartbeatTrouble(true, Clock_T::now());
        }
        if (Text.find("Ruved4 Heartbeat received") != std::string::npos)
        {
            m_Bottom.HeartbeatTrouble(false, Clock_T::now());
        }
    }

    void DatabaseLine(const std::string& Text)
    {
        // Which copy each start restored, and what it kept: said as the
        // weather's own lines, so that a record a start took back is told
        // by the copy it came from.
        for (const char* start : {"CDatabase::ChooseDatabase", "CDatabase::CDataBase"})
        {
            if (Text.find(start) != std::string::npos)
            {
                std::printf("weather: seed %lu: %.3f s: the database task's start: %s\n", m_Faults.Seed(), Seconds(),
                            Text.c_str());
                std::fflush(stdout);
            }
        }
        m_Marks.DatabaseLine(Text);
        MarksPassed();
        if (Text.find("No backup is made until") != std::string::npos)
        {
            m_Ledger.RestoreWaiting(true);
        }
        if (Text.find("backups resume") != std::string::npos)
        {
            m_Ledger.RestoreWaiting(false);
        }
    }

    // The backup marks: a backup made, or one that failed.
    void LookAtMarks()
    {
        m_Marks.Look();
        MarksPassed();
    }

    void MarksPassed()
    {
        if (m_Verbose && m_Marks.Count() != m_Ledger.Marks())
        {
            std::printf("[marks] %.3f s: backup marks %u, %u of them backups made\n", Seconds(), m_Marks.Count(),
                        m_Marks.Made());
        }
        m_Ledger.MarksPassed(m_Marks.Count(), m_Marks.Made());
    }

    // eth_tx's records of one pass go out back to back, passes a second
    // apart.
    static constexpr std::chrono::milliseconds BURST_GAP{400};
    // Bursts without the master bottom after which each burst counts as a
    // pass (an eth_tx that sends no bottom).
    static constexpr unsigned int BURSTS_WITHOUT_BOTTOM = 2;

    struct Burst_T
    {
        bool m_Periodic = false;
        std::vector<Image_T> m_Settings;
        std::string m_Ids;
    };

    struct Shown_T
    {
        bool m_Found = false;
        Clock_T::time_point m_At;
    };

    bool m_Verbose;
    Clock_T::time_point m_Began = Clock_T::now();
    std::map<unsigned int, Shown_T> m_ShownBottom;
    Faults m_Faults;
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    // The namespaces and the display's sockets (its programs are the unit's
    // own here).
    vxtest::DisplayedUnit m_Displayed;
    const vxtest::DisplayPeer& m_Control;
    const vxtest::DisplayPeer& m_Data;
    WeatherUnit m_Unit;
    vxtest::SteppedWallClock m_Clock;
    BottomWatch m_Bottom;
    EnvironmentWatch m_Environment;
    ChangeLedger m_Ledger;
    LogWatch m_Log;
    LockWatch m_Locks;
    FlashWatch m_Flash;
    FootprintWatch m_Footprint;
    FlashWrites m_Writes;
    BackupMarks m_Marks;
    vxtest::PtyDevice m_LedDevice;
    LedWatch m_Led;

    uint32_t m_Heartbeats = 0;
    Clock_T::time_point m_LastBeat;
    unsigned long long m_Progress = 0;
    std::string m_LastProgress;
    std::map<unsigned int, Sender_T> m_Senders;
    unsigned int m_EthTxPort = 0;
    Clock_T::time_point m_LastEthTxAt;
    unsigned long m_EthTxPasses = 0;
    unsigned int m_BurstsWithoutBottom = 0;
    Burst_T m_Burst;
    std::vector<Image_T> m_Echoes;
    unsigned long m_PingCopies = 0;
    uint16_t m_PingRate = 0;
    bool m_BottomFound = false;
    std::map<std::string, unsigned long> m_LinesOf;
    std::map<std::string, std::vector<std::string>> m_Said;
    std::vector<Refusal_T> m_Refusals;
    std::map<uint32_t, size_t> m_RxSpells;  // message id: the refusal that opened its spell
    std::vector<TaskLife_T*> m_Ended;
    std::map<const TaskLife_T*, std::string> m_Labels;
    std::map<std::string, unsigned int> m_LivesOf;
};

}  // namespace weather

#endif
