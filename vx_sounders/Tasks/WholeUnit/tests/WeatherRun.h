#ifndef WEATHER_RUN_H
#define WEATHER_RUN_H

// One seed's run of the weather on a whole unit: the steps drawn from the
// seed, each carried out on the unit and followed by the checks of a quiet
// moment. The test plays the display, the unit's start-up scripts (a task
// that dies is started again; a unit whose error handler gave up, or that
// a display asked to restart, is started again whole) and its power.

#include "WeatherObserver.h"
#include "WeatherSteps.h"

#include "FileEvents.h"
#include "LockFlicker.h"
#include "RecordLockWait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace weather
{

class WeatherRun
{
public:
    WeatherRun(unsigned long Seed, unsigned int Steps, bool Verbose)
        : m_Steps(Steps), m_Draws(Seed), m_Observer(Seed, Verbose)
    {
    }

    const Faults& Run()
    {
        Say("the unit starts");
        // The counts the unit starts from, on its flash for good.
        const std::string counts = m_Observer.Tree().WriteFile("unit/flash/persisted/SystemData/EnvironmentData.bin",
                                                               EnvironmentWatch::StartingImage());
        for (const std::string& durable : {counts, m_Observer.Tree().Path("unit/flash/persisted/SystemData")})
        {
            const int fd = ::open(durable.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
            {
                ::fsync(fd);
                ::close(fd);
            }
        }
        StartUnit();
        // The weather comes on a unit that has made its first backup.
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("the first backup", [&]() {
            return m_Observer.Ledger().Marks() > 0 || m_Observer.EthTxPasses() >= passes + 15 || Ended();
        });
        for (size_t number = 1; number <= m_Steps; ++number)
        {
            const Step_T step = m_Draws.Next(m_State);
            Apply(step, &m_State);
            m_Observer.TheFaults().AtStep(number, step.Describe());
            Say("step " + std::to_string(number) + ": " + step.Describe());
            Carry(step);
            Recover();
            JudgeLockRefusals(false);
            QuietChecks();
        }
        m_Observer.Footprint().JudgeAll();
        JudgeAnEchoWithoutPasses();
        EndTheUnit();
        JudgeLockRefusals(true);
        Say("done");
        return m_Observer.TheFaults();
    }

private:
    void Say(const std::string& Line)
    {
        std::printf("weather: seed %lu: %.3f s: %s\n", m_Observer.TheFaults().Seed(), m_Observer.Seconds(),
                    Line.c_str());
        std::fflush(stdout);
    }

    // ---- steps ---------------------------------------------------------------

    void Carry(const Step_T& Step)
    {
        switch (Step.m_Kind)
        {
        case STEP_SETTINGS:
        case STEP_SETTINGS_RUN:
        case STEP_CHANGES_AGAINST_A_LOCK:
            ChangeSettings(Step);
            Settle(Step.m_Settle);
            break;
        case STEP_RANGE:
            ChangeRange(Step);
            Settle(Step.m_Settle);
            break;
        case STEP_COMMAND:
            m_Observer.Log().NewStretch();
            Command(Step.m_Command);
            Hold(Step.m_Settle);
            break;
        case STEP_KILL:
            m_Observer.Log().NewStretch();
            KillAndStart(Step);
            Hold(Step.m_Settle);
            break;
        case STEP_CUT:
        case STEP_CUT_IN_WRITE:
            m_Observer.Log().NewStretch();
            CutAndStart(Step.m_Kind == STEP_CUT_IN_WRITE);
            Hold(Step.m_Settle);
            break;
        case STEP_FILL:
        case STEP_FREE:
            m_Observer.Log().NewStretch();
            FillOrFree(Step.m_Kind == STEP_FILL);
            Hold(Step.m_Settle);
            break;
        case STEP_CLOCK:
            m_Observer.Log().NewStretch();
            m_Observer.WallClock().Step(Step.m_ClockStep_s);
            Hold(Step.m_Settle);
            break;
        case STEP_HEAT:
            m_Observer.Log().NewStretch();
            HeatAndCool(Step);
            Hold(Step.m_Settle);
            break;
        case STEP_SLOW_SYNCS:
            // Nothing may take the unit down meanwhile: its error handler
            // ending is judged as every task's end (Recover).
            m_Observer.Log().NewStretch();
            SlowSyncs(Step.m_Marks);
            break;
        case STEP_ZERO_TRIP_KILL:
            m_Observer.Log().NewStretch();
            ZeroTripAndKill(Step);
            Hold(Step.m_Settle);
            break;
        case STEP_PIPE_LOCKS:
            // The unit runs on: its error handler ending is judged as every
            // task's end (Recover), a task's too.
            m_Observer.Log().NewStretch();
            LockPipesForMoments(Step.m_Settle);
            break;
        case STEP_HOLD:
            if (Step.m_Marks > 0)
            {
                HoldForMarks(Step.m_Marks);
            }
            else
            {
                Hold(Step.m_Settle);
            }
            break;
        }
    }

    // The unit's start, as the scripts make it after a power cut: the
    // database task's start is looked at before the others start (its
    // restore done, nothing else writing yet).
    void StartUnit()
    {
        m_Observer.DatabaseStarts();
        m_Observer.Unit().Start([this](TaskLife_T& Life) { Started(Life); });
        m_PeriodicSince = true;
        AwaitBottom();
    }

    // Until the ping task has found the bottom, for at most a few hundred
    // pings or a few passes of eth_tx (it may not, at the range set, or
    // without its ping parameters on a full flash): a slow rate is set on a
    // bottom being measured.
    void AwaitBottom()
    {
        if (!Runs("ping_task"))
        {
            return;
        }
        const unsigned long pings = m_Observer.PingCopies();
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("the ping task finds the bottom", [&]() {
            return m_Observer.BottomFound() || m_Observer.PingCopies() >= pings + 300 ||
                   m_Observer.EthTxPasses() >= passes + 15 || Ended();
        });
    }

    // A life has begun.
    void Started(TaskLife_T& Life)
    {
        if (!Life.m_Running)
        {
            return;
        }
        if (Life.m_Program == "database_task")
        {
            m_Observer.Flash().DatabaseStarted();
            // Its restore was done before its PID file was written: a copy
            // of eth_tx that arrived before now may show a record as it stood
            // before the restore, one that arrives later cannot.
            const Clock_T::time_point look = Clock_T::now();
            for (const std::string& record : Records())
            {
                m_Observer.Ledger().StartSeen(record, m_Observer.PersistedRecord(record), look);
            }
        }
        if (Life.m_Program == "ping_task")
        {
            m_Observer.Bottom().Restarted();
        }
        if (Life.m_Program == "eth_rx_task")
        {
            m_Observer.EthRxStarts();
        }
        if (Life.m_Program == "environment_monitor_task")
        {
            m_Observer.Environment().MonitorStarted(std::chrono::steady_clock::now());
        }
    }

    // Every record the display writes.
    static std::vector<std::string> Records()
    {
        std::vector<std::string> records = {"SystemSettings"};
        for (unsigned int index = 0; index < PING_INDEX_COUNT; ++index)
        {
            records.push_back("PingParameters" + std::to_string(index));
        }
        return records;
    }

    // ---- settling and checking ------------------------------------------

    bool Runs(const std::string& Program) { return m_Observer.Unit().Running(Program) != nullptr; }

    // The unit left to run for Count of its pings (passes of eth_tx where
    // the ping task does not run, or while it does not ping: at most the
    // passes that many pings take at the slowest rate).
    void Settle(unsigned int Count)
    {
        const unsigned long pings = m_Observer.PingCopies();
        const unsigned long passes = m_Observer.EthTxPasses();
        if (Runs("ping_task"))
        {
            const unsigned long PASSES_A_SLOWEST_PING = 12;
            m_Observer.Await("the ping task pings", [&]() {
                return m_Observer.PingCopies() >= pings + Count ||
                       m_Observer.EthTxPasses() >= passes + PASSES_A_SLOWEST_PING * Count + 3 || Ended();
            });
        }
        else if (Runs("eth_tx_task") && m_PeriodicSince)
        {
            m_Observer.Await("eth_tx sends", [&]() { return m_Observer.EthTxPasses() >= passes + Count || Ended(); });
        }
        else
        {
            m_Observer.Pump(500);
        }
    }

    // The unit left to run for Count passes of eth_tx (its pings where eth_tx
    // does not send).
    void Hold(unsigned int Count)
    {
        if (Runs("eth_tx_task") && m_PeriodicSince)
        {
            const unsigned long passes = m_Observer.EthTxPasses();
            m_Observer.Await("eth_tx sends", [&]() { return m_Observer.EthTxPasses() >= passes + Count || Ended(); });
            return;
        }
        Settle(Count);
    }

    // The unit left to run past Count backup marks of its database task
    // (each within 12 passes of eth_tx).
    void HoldForMarks(unsigned int Count)
    {
        const unsigned int marks = m_Observer.Ledger().Marks();
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("backup marks", [&]() {
            return m_Observer.Ledger().Marks() >= marks + Count || m_Observer.EthTxPasses() >= passes + 12 * Count ||
                   Ended();
        });
    }

    // Every sync of the flash slow until Marks backups are made, each slow
    // from its first step to its tag (within 24 passes of eth_tx each,
    // should backups not be made at all). On a full flash a backup fails
    // at once and costs no sync: room is made first, and the flash filled
    // again after, as the draws left it.
    void SlowSyncs(unsigned int Marks)
    {
        if (m_State.m_FlashFull)
        {
            FillOrFree(false);
        }
        SlowedSyncs(Marks);
        if (m_State.m_FlashFull)
        {
            FillOrFree(true);
        }
    }

    void SlowedSyncs(unsigned int Marks)
    {
        const std::string slowed = m_Observer.Unit().FlashFs().SetCosts(0, SLOW_FLASH_SYNC_MS);
        if (!slowed.empty())
        {
            Say("the flash cannot be slowed: " + slowed);
            return;
        }
        const unsigned int made = m_Observer.Ledger().Made();
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("backups made on the slow flash", [&]() {
            return m_Observer.Ledger().Made() >= made + Marks || m_Observer.EthTxPasses() >= passes + 24 * Marks ||
                   Ended();
        });
        const std::string back = m_Observer.Unit().FlashFs().SetCosts(0, 0);
        if (!back.empty())
        {
            Say("the flash cannot be made fast again: " + back);
        }
    }

    // The refusals for a lock that the unit has moved past (every one, at
    // its end: All), each a fault unless a task held its record past a
    // moment.
    void JudgeLockRefusals(bool All)
    {
        m_Observer.Locks().Judge(m_Observer.EthTxPasses(), All);
        for (const std::string& excused : m_Observer.Locks().TakeExcused())
        {
            Say("refused for a lock held past a moment: " + excused);
        }
    }

    // A task ended by itself meanwhile: the wait is over.
    bool Ended() { return !m_Observer.PeekEnded().empty(); }

    // At a quiet moment: the persisted records hold the last change stored,
    // and every task's footprint is sampled.
    void QuietChecks()
    {
        for (const std::string& record : Records())
        {
            const Image_T image = m_Observer.PersistedRecord(record);
            if (!image.empty())
            {
                m_Observer.Ledger().Seen(record, ChangeLedger::FILE_CHANNEL, image, STORED_CHANGE_REPLACED);
            }
        }
        m_Observer.SampleFootprints();
    }

    // ---- the display's changes -------------------------------------------

    // The image a change of Record starts from: what the unit holds.
    Image_T BaseOf(const std::string& Record)
    {
        const Image_T latest = m_Observer.Ledger().Latest(Record);
        return latest.empty() ? m_Observer.PersistedRecord(Record) : latest;
    }

    Image_T SettingsChange(const Image_T& Base, const Step_T& Step, unsigned int Nth)
    {
        Image_T image = Base;
        PutLittleEndian(&image, CHANGE_COUNTER, ++m_Counter, 4);
        PutLittleEndian(&image, SETTINGS_PING_RATE, Step.m_Rate, 2);
        image[SETTINGS_PING_ENABLE] = 1;
        image[SETTINGS_DITHER] = static_cast<char>(Step.m_Dither);
        PutLittleEndian(&image, SETTINGS_DEPTH_OFFSET, static_cast<uint32_t>(Step.m_DepthOffset), 4);
        // The changes of a run differ in the water temperature's offset.
        const int water = std::max(-550, std::min(550, Step.m_WaterOffset + static_cast<int>(Nth) * 7));
        PutLittleEndian(&image, SETTINGS_WATER_TEMP_OFFSET, static_cast<uint16_t>(static_cast<int16_t>(water)), 2);
        return image;
    }

    void ChangeSettings(const Step_T& Step)
    {
        const size_t echoes = m_Observer.EchoMark();
        const Image_T base = BaseOf("SystemSettings");
        if (!Runs("eth_rx_task") || base.size() != SETTINGS_SIZE)
        {
            Say("no change sent: eth_rx does not run, or the settings were never seen");
            return;
        }
        if (Step.m_Rate <= SLOW_RATE)
        {
            AwaitBottom();
        }
        if (Step.m_Kind == STEP_CHANGES_AGAINST_A_LOCK)
        {
            ChangesAgainstALock(Step, base);
            AwaitEcho("SystemSettings", echoes);
            return;
        }
        std::vector<Image_T> changes;
        Image_T previous = base;
        for (unsigned int nth = 0; nth < Step.m_Changes; ++nth)
        {
            changes.push_back(previous = SettingsChange(previous, Step, nth));
        }
        if (Step.m_Kind == STEP_SETTINGS_RUN)
        {
            for (const Image_T& change : changes)
            {
                SendAndResolve({{"SystemSettings", change}});
            }
        }
        else
        {
            Changes_T all;
            for (const Image_T& change : changes)
            {
                all.push_back({"SystemSettings", change});
            }
            SendAndResolve(all);
        }
        AwaitEcho("SystemSettings", echoes);
    }

    // The ping parameters that ping (their configuration enabled), or all
    // of them: each gets the step's range.
    void ChangeRange(const Step_T& Step)
    {
        if (!Runs("eth_rx_task"))
        {
            Say("no change sent: eth_rx does not run");
            return;
        }
        Changes_T changes;
        for (unsigned int index = 0; index < PING_INDEX_COUNT; ++index)
        {
            const std::string record = "PingParameters" + std::to_string(index);
            Image_T image = BaseOf(record);
            if (image.size() != PING_PARAMETERS_SIZE || (image[PING_CONFIG_ENABLED] != 1 && !Step.m_AllConfigurations))
            {
                continue;
            }
            PutLittleEndian(&image, CHANGE_COUNTER, ++m_Counter, 4);
            image[PING_AUTO_RANGE] = Step.m_AutoRange ? 1 : 0;
            if (!Step.m_AutoRange)
            {
                PutLittleEndian(&image, PING_RANGE_DEPTH, static_cast<uint32_t>(Step.m_Range_cm), 4);
            }
            changes.push_back({record, image});
        }
        SendAndResolve(changes);
        for (const auto& change : changes)
        {
            AwaitEcho(change.first);
        }
    }

    // Changes to records, in the order they are sent: the record and the
    // image.
    typedef std::vector<std::pair<std::string, Image_T>> Changes_T;

    // Sends Changes back to back, then a heartbeat; once eth_rx has stored
    // that heartbeat, it has taken every change: the last of each record is
    // stored (the persisted file holds it), or eth_rx said it refused one.
    // A refusal for a momentary lock, a refusal while the flash has room,
    // and a change neither stored nor refused are faults. Send false:
    // Changes went out already, without a pump meanwhile (no line of
    // eth_rx about them taken in yet).
    void SendAndResolve(const Changes_T& Changes, bool Send = true)
    {
        const size_t refusals = m_Observer.Refusals().size();
        std::map<std::string, std::pair<size_t, Image_T>> last;
        const std::string label = "the change at step " + std::to_string(m_Observer.TheFaults().Step());
        for (const auto& change : Changes)
        {
            last[change.first] = {m_Observer.Ledger().Sent(change.first, change.second, label), change.second};
            if (Send)
            {
                m_Observer.Send(change.second);
            }
        }
        // The fastest the unit may ping meanwhile: as it does, or as a
        // change sends it.
        uint16_t rate = m_Observer.PingRate();
        for (const auto& change : Changes)
        {
            if (change.first == "SystemSettings" && change.second.size() >= SETTINGS_PING_RATE + 2)
            {
                rate = std::max(rate, static_cast<uint16_t>(U32At(change.second, SETTINGS_PING_RATE) & 0xFFFF));
            }
        }
        const unsigned long passes = m_Observer.EthTxPasses();
        const unsigned long pings = m_Observer.PingCopies();
        const uint32_t marker = m_Observer.Beat();
        const auto taken = [&]() { return m_Observer.HeartbeatTaken() >= marker; };
        if (!m_Observer.Await("eth_rx takes the display's changes",
                              [&]() {
                                  return !Runs("eth_rx_task") || taken() ||
                                         m_Observer.EthTxPasses() >= passes + HEARTBEAT_TAKEN_PASSES ||
                                         m_Observer.PingCopies() >= pings + PingsOfPasses(HEARTBEAT_TAKEN_PASSES, rate);
                              }) ||
            !Runs("eth_rx_task"))
        {
            return;
        }
        if (!taken())
        {
            m_Observer.TheFaults().Add(
                UNIT_STUCK, "eth_rx did not take the display's changes and the heartbeat " + std::to_string(marker) +
                                " after them within " + std::to_string(HEARTBEAT_TAKEN_PASSES) +
                                " passes of eth_tx (or the ping task's copies in as long): the last it took was " +
                                std::to_string(m_Observer.HeartbeatTaken()) + ", after " +
                                std::to_string(m_Observer.EthTxPasses() - passes) + " passes and " +
                                std::to_string(m_Observer.PingCopies() - pings) + " copies");
            return;
        }
        // Its lines about the changes were printed before it took the
        // heartbeat.
        m_Observer.Pump(1);
        const bool refused = JudgeRefusals(refusals);
        for (const auto& record : last)
        {
            Resolve(record.first, record.second.first, record.second.second, refused);
        }
    }

    // The refusals eth_rx said from the First on: faults where the flash
    // has room, and where a lock was met that no task held past a moment
    // (judged once the unit has moved on, LockWatch.h). Whether there were
    // any.
    bool JudgeRefusals(size_t First)
    {
        // Each with the mark it is judged as of: its line's, or now for a
        // spell that lasts.
        std::vector<std::pair<const Refusal_T*, unsigned long long>> refusals;
        for (size_t i = First; i < m_Observer.Refusals().size(); ++i)
        {
            refusals.emplace_back(&m_Observer.Refusals()[i], m_Observer.Refusals()[i].m_Mark);
        }
        // A spell of refusals that lasts refuses the changes unsaid.
        for (const uint32_t id : {ID_SYSTEM_SETTINGS, ID_PING_PARAMETERS})
        {
            const Refusal_T* spell = m_Observer.RefusalSpell(id);
            if (spell != nullptr && std::none_of(refusals.begin(), refusals.end(), [spell](const auto& R) {
                    return R.first == spell;
                }))
            {
                refusals.emplace_back(spell, m_Observer.Locks().Mark());
            }
        }
        bool any = false;
        for (const auto& each : refusals)
        {
            const Refusal_T& refusal = *each.first;
            if (refusal.m_Id != ID_SYSTEM_SETTINGS && refusal.m_Id != ID_PING_PARAMETERS)
            {
                continue;
            }
            any = true;
            if (refusal.m_Code == LockWatch::FILE_LOCKED && m_LockHeldPastAMoment)
            {
                Say("a change refused for a lock held past a moment: " + refusal.m_Line);
            }
            else if (refusal.m_Code == LockWatch::FILE_LOCKED)
            {
                m_Observer.Locks().ChangeRefused(refusal.m_Id == ID_SYSTEM_SETTINGS ? "SystemSettings" : "PingParameters",
                                                 refusal.m_Line, each.second, m_Observer.EthTxPasses());
            }
            else if (!m_State.m_FlashFull && !refusal.m_FlashFull)
            {
                // A spell that opened on a full flash may last past its
                // room's return, till the next change of its kind.
                m_Observer.TheFaults().Add(CHANGE_LOST, "refused with room on the flash: " + refusal.m_Line);
            }
        }
        return any;
    }

    // Record's last change (Entry, Image) once eth_rx took it: stored, or
    // refused (Refused: eth_rx said it refused a change).
    void Resolve(const std::string& Record, size_t Entry, const Image_T& Image, bool Refused)
    {
        const Image_T file = m_Observer.PersistedRecord(Record);
        const size_t seen =
            file.empty() ? ChangeLedger::NONE
                         : m_Observer.Ledger().Seen(Record, ChangeLedger::FILE_CHANNEL, file, STORED_CHANGE_REPLACED);
        if (seen == Entry)
        {
            return;
        }
        // Not in the file: stored and put back since (eth_tx sent it), which
        // the file, looked at again, shows; or never stored.
        if (EthTxShows(Record, Entry))
        {
            const Image_T again = m_Observer.PersistedRecord(Record);
            if (!again.empty())
            {
                m_Observer.Ledger().Seen(Record, ChangeLedger::FILE_CHANNEL, again, STORED_CHANGE_REPLACED);
            }
            return;
        }
        m_Observer.Ledger().Refused(Record, Entry);
        if (!Refused)
        {
            m_Observer.TheFaults().Add(
                CHANGE_LOST,
                "eth_rx took the display's " + Record + " change (counter " +
                    std::to_string(U32At(Image, CHANGE_COUNTER)) + ") and the heartbeat after it, said nothing, and " +
                    (file.empty() ? std::string("the record is missing")
                                  : "the record holds counter " + std::to_string(U32At(file, CHANGE_COUNTER))) +
                    ", nor did eth_tx send it" + m_Observer.Ledger().SentWhile(Record, Entry));
        }
    }

    // Whether eth_tx sends Record as Entry (or a later change) within a few
    // of its passes.
    bool EthTxShows(const std::string& Record, size_t Entry)
    {
        const auto shown = [&]() {
            const size_t floor =
                m_Observer.Ledger().Floor(Record, WeatherObserver::EthTxChannel(m_Observer.EthTxPort()));
            return floor != ChangeLedger::NONE && floor >= Entry;
        };
        if (!Runs("eth_tx_task") || !m_PeriodicSince)
        {
            return shown();
        }
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("eth_tx sends the change",
                         [&]() { return shown() || m_Observer.EthTxPasses() >= passes + PASSES_TO_SHOW || Ended(); });
        return shown();
    }

    // The passes within which eth_rx takes the display's changes and the
    // heartbeat sent after them (a few syncs of the flash each), however
    // the records' locks are met.
    static constexpr unsigned long HEARTBEAT_TAKEN_PASSES = 20;

    // The ping task's copies in as long as Passes passes of eth_tx at Rate
    // (0.1 pings a second: the fastest it may ping at meanwhile), at least
    // three: the bound of a wait where eth_tx sends no passes (it waits for
    // the ping task's start). A ping task that pings slower than Rate
    // reaches it later, never sooner.
    static unsigned long PingsOfPasses(unsigned long Passes, uint16_t Rate)
    {
        return std::max<unsigned long>(3, Passes * Rate / 10);
    }

    // The passes within which eth_tx sends a stored change: its next pass
    // does, unless the record is held past its wait at each (a loaded
    // machine holding a writer between its lock and its unlock).
    static constexpr unsigned long PASSES_TO_SHOW = 8;

    // eth_tx sends Record's last change, once stored, within a few of its
    // passes (its passes send every record); the settings it also sends back
    // at once, as an echo of their own beside its passes (Echoes: its echoes
    // before the change; NO_ECHO for a record that has none).
    static constexpr size_t NO_ECHO = static_cast<size_t>(-1);
    void AwaitEcho(const std::string& Record, size_t Echoes = NO_ECHO)
    {
        if (!Runs("eth_tx_task") || !m_PeriodicSince || !m_Observer.Ledger().LastSentStored(Record))
        {
            return;
        }
        const size_t stored = m_Observer.Ledger().Stored(Record);
        if (!EthTxShows(Record, stored) && !Ended() && Runs("eth_tx_task"))
        {
            m_Observer.TheFaults().Add(CHANGE_LOST,
                                       "the " + Record + " change stored was not sent by eth_tx in " +
                                           std::to_string(PASSES_TO_SHOW) + " passes");
            return;
        }
        if (Echoes == NO_ECHO)
        {
            return;
        }
        // Beside the passes, an echo and a pass's copy send the same bytes,
        // and an echo just before a pass stands in for its copy: which one
        // came is judged where no pass runs (JudgeAnEchoWithoutPasses).
    }

    // A display's change of the settings is sent back by eth_tx at once, not
    // only in its periodic passes. Told by what only an echo can do: an
    // eth_tx started again sends no periodic record until the ping task's
    // start tells it to (the scripts start the ping task after it), so a
    // change stored while it waits comes back from it as an echo or not at
    // all. The ping task is started again after, and the passes resume.
    void JudgeAnEchoWithoutPasses()
    {
        if (!Runs("eth_rx_task") || !Runs("ping_task") || Ended() || !Kill("eth_tx_task"))
        {
            Say("no echo judged: eth_rx, the ping task or eth_tx does not run");
            return;
        }
        StartAgain("eth_tx_task");
        const TaskLife_T* life = m_Observer.Unit().Running("eth_tx_task");
        const char* const WAITING = "Waiting to TransmitAllRuved4PeriodicMessage";
        const auto waits = [&]() {
            return life != nullptr && life->m_Running && life->m_Launch->Output().find(WAITING) != std::string::npos;
        };
        // Its first pass says so; it sends none, the ping task pings on.
        const unsigned long pings = m_Observer.PingCopies();
        const unsigned long most = PingsOfPasses(WAITING_SAID_PASSES, m_Observer.PingRate());
        m_Observer.Await("eth_tx started again waits for the ping task's start", [&]() {
            return waits() || life == nullptr || !life->m_Running || Ended() ||
                   m_Observer.PingCopies() >= pings + most;
        });
        if (!waits() && life != nullptr && life->m_Running && !Ended())
        {
            m_Observer.TheFaults().Add(UNIT_STUCK, "eth_tx started again did not say \"" + std::string(WAITING) +
                                                       "\" within " + std::to_string(m_Observer.PingCopies() - pings) +
                                                       " of the ping task's copies (as long as " +
                                                       std::to_string(WAITING_SAID_PASSES) + " passes)");
        }
        if (waits())
        {
            Step_T change;
            change.m_Kind = STEP_SETTINGS;
            change.m_Rate = 300;
            change.m_Dither = 2;
            change.m_DepthOffset = 43;
            Say("a change of the settings while eth_tx's passes wait: only its echo can send it");
            ChangeSettings(change);
            JudgeEcho(life);
        }
        if (Kill("ping_task"))
        {
            m_Observer.Bottom().Restarted();
            StartAgain("ping_task");
        }
    }

    // The passes' time within which eth_tx started again says it waits for
    // the ping task's start (at its first pass).
    static constexpr unsigned long WAITING_SAID_PASSES = 15;

    // The settings change stored last, sent by eth_tx's Life (waiting for
    // its passes) before a sign of life of the unit's is long overdue.
    void JudgeEcho(const TaskLife_T* Life)
    {
        if (!m_Observer.Ledger().LastSentStored("SystemSettings"))
        {
            Say("the change was not stored: no echo owed");
            return;
        }
        const size_t stored = m_Observer.Ledger().Stored("SystemSettings");
        const auto sent = [&]() {
            const size_t floor =
                m_Observer.Ledger().Floor("SystemSettings", WeatherObserver::EthTxChannel(m_Observer.EthTxPort()));
            return floor != ChangeLedger::NONE && floor >= stored;
        };
        vxtest::ProgressDeadline deadline = vxtest::ProgressDeadline::Fixed(
            std::chrono::milliseconds(vxtest::ProgressDeadline::IdleMs()));
        while (!sent() && !deadline.Passed() && Life->m_Running && !Ended())
        {
            m_Observer.Pump(20);
        }
        if (!sent() && Life->m_Running && !Ended())
        {
            m_Observer.TheFaults().Add(CHANGE_NOT_ECHOED,
                                       "eth_tx, started again and waiting for the ping task's start to send its "
                                       "periodic records, did not send back the display's settings change stored "
                                       "meanwhile");
        }
    }

    // Changes that meet a momentary read lock on the persisted settings, as
    // a reader's or a backup's look at the file holds one (a flash's sync
    // within it was seen to take 4 to 14 ms): the lock is held by another
    // process of the test's from before the changes are sent until a few
    // milliseconds after.
    void ChangesAgainstALock(const Step_T& Step, const Image_T& Base)
    {
        const std::unique_ptr<vxtest::LockHolder> reader = vxtest::HoldOnceFree(
            m_Observer.Tree().Path("unit/flash/persisted/SystemData/SystemSettings.bin"), vxtest::LockHolder::READ_LOCK);
        Changes_T changes;
        Image_T previous = Base;
        for (unsigned int nth = 0; nth < Step.m_Changes; ++nth)
        {
            previous = SettingsChange(previous, Step, nth);
            changes.push_back({"SystemSettings", previous});
            m_Observer.Send(previous);
        }
        ::usleep(MOMENTARY_LOCK_US);
        const bool held = reader->Held();
        reader->Release();
        // A holder put aside by a loaded machine may hold the lock far past
        // a moment, by its own clock: a refusal then is the unit's due.
        const int64_t heldUs = reader->HeldUs();
        m_LockHeldPastAMoment = heldUs > static_cast<int64_t>(CRecordLockWait::MOMENT_MS) * 1000;
        Say(held ? "changes sent while a reader held the settings' lock for " + std::to_string(heldUs / 1000) + " ms"
                 : "the settings' lock could not be held; changes sent all the same");
        SendAndResolve(changes, false);
        m_LockHeldPastAMoment = false;
    }

    // A momentary lock: a look at a record on a slow flash.
    static constexpr useconds_t MOMENTARY_LOCK_US = 5000;

    // Waits for a write on the flash that Match takes, returning the moment
    // it is made (the unit pumped between looks, the flash watched in
    // between); false when none came within 25 passes of eth_tx (or of the
    // ping task's copies where eth_tx does not send).
    bool StrikeAtWrite(const std::function<bool(const FlashWrites::Event_T&)>& Match)
    {
        m_Observer.Writes().Drain();
        const unsigned long passes = m_Observer.EthTxPasses();
        const unsigned long pings = m_Observer.PingCopies();
        bool struck = false;
        m_Observer.Await(
            "a write on the flash",
            [&]() {
                struck = m_Observer.Writes().Await(Match, 50);
                return struck || m_Observer.EthTxPasses() >= passes + 25 || m_Observer.PingCopies() >= pings + 2500 ||
                       !Runs("database_task");
            },
            0);
        return struck;
    }

    // ---- commands, kills, cuts, the flash -------------------------------

    void Command(uint32_t Code)
    {
        if (!Runs("eth_rx_task"))
        {
            Say("no command sent: eth_rx does not run");
            return;
        }
        const unsigned long said = m_Observer.LinesOf("database_task");
        vxtest::MessageImage command(24);
        command.Header(0x0027010C, UNIT_SERIAL);
        command.U32(20, Code);
        const Image_T bytes(command.Bytes().begin(), command.Bytes().end());
        if (Code == COMMAND_PING_DEFAULTS || Code == COMMAND_FACTORY_DEFAULTS)
        {
            for (const std::string& record : Records())
            {
                if (Code == COMMAND_FACTORY_DEFAULTS || record != "SystemSettings")
                {
                    m_Observer.Ledger().Reset(record);
                }
            }
        }
        m_RestartAsked = m_RestartAsked || Code == COMMAND_RESTART;
        if (Code == COMMAND_ZERO_TRIP)
        {
            m_Observer.Environment().TripZeroed();
        }
        m_Observer.Send(bytes);
        const char* done = Code == COMMAND_PING_DEFAULTS      ? "removed all vx_sounder persisted Ping Parameters"
                           : Code == COMMAND_FACTORY_DEFAULTS ? "removed all vx_sounder persisted files"
                                                              : nullptr;
        const unsigned long passes = m_Observer.EthTxPasses();
        if (done != nullptr && Runs("database_task"))
        {
            m_Observer.Await("the database task carries out the command", [&]() {
                return m_Observer.Said("database_task", done, said) ||
                       m_Observer.Said("database_task", "Command decode Unknown", said) ||
                       m_Observer.EthTxPasses() >= passes + 10 || Ended();
            });
        }
        if (Code == COMMAND_RESTART && Runs("error_handler_task"))
        {
            m_Observer.Await("the error handler ends",
                             [&]() { return Ended() || m_Observer.EthTxPasses() >= passes + 10; });
        }
    }

    // The trip zeroed, and once eth_tx sends it started again the database
    // task killed and started at once, before its next backup: its restore
    // finds the trip of before the zero in every copy.
    void ZeroTripAndKill(const Step_T& Step)
    {
        if (!Runs("environment_monitor_task") || !Runs("eth_tx_task") || !Runs("eth_rx_task"))
        {
            Say("zero trip: the monitor, eth_rx or eth_tx does not run; nothing zeroed");
            return;
        }
        Command(COMMAND_ZERO_TRIP);
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("eth_tx sends the trip started again", [&]() {
            return !m_Observer.Environment().TripZeroAwaited() || m_Observer.EthTxPasses() >= passes + ZERO_TAKEN_PASSES ||
                   Ended();
        });
        KillAndStart(Step);
    }

    void KillAndStart(const Step_T& Step)
    {
        if (!Kill(Step.m_Task))
        {
            Say(Step.m_Task + " does not run");
            return;
        }
        if (Step.m_Task == "database_task")
        {
            m_Observer.Flash().DatabaseDied();
            m_Observer.Ledger().RestoreWaiting(false);
        }
        if (Step.m_Task == "ping_task")
        {
            AwaitDeadWriterGone();
        }
        const unsigned long passes = m_Observer.EthTxPasses();
        if (Runs("eth_tx_task") && m_PeriodicSince)
        {
            m_Observer.Await("the task stays dead",
                             [&]() { return m_Observer.EthTxPasses() >= passes + Step.m_DeadPasses || Ended(); });
        }
        StartAgain(Step.m_Task);
        if (Step.m_Task == "eth_tx_task" && Kill("ping_task"))
        {
            // The ping task tells eth_tx to send its periodic records only at
            // its own start: the scripts start it again after eth_tx.
            m_Observer.Bottom().Restarted();
            StartAgain("ping_task");
        }
    }

    // Kills the running life of Program; false when none runs.
    bool Kill(const std::string& Program)
    {
        TaskLife_T* life = m_Observer.Unit().Running(Program);
        if (life == nullptr)
        {
            return false;
        }
        if (const TaskLife_T* supervisor = m_Observer.Unit().Running("error_handler_task"))
        {
            m_KilledUnderSupervision[supervisor][life->m_Name] = m_Observer.EthTxPasses();
        }
        m_Observer.Footprint().Ended(m_Observer.LabelOf(life));
        if (Program == "environment_monitor_task")
        {
            m_Observer.Environment().MonitorEnded();
        }
        return m_Observer.Unit().Kill(Program);
    }

    void StartAgain(const std::string& Program)
    {
        if (Program == "database_task")
        {
            m_Observer.DatabaseStarts();
        }
        TaskLife_T& life = m_Observer.Unit().StartTask(Program);
        Started(life);
        // The error handler that saw it killed may miss its answer until
        // the new life has had a question: from its start.
        if (const TaskLife_T* supervisor = m_Observer.Unit().Running("error_handler_task"))
        {
            const auto killed = m_KilledUnderSupervision.find(supervisor);
            if (killed != m_KilledUnderSupervision.end() && killed->second.count(life.m_Name) != 0)
            {
                killed->second[life.m_Name] = m_Observer.EthTxPasses();
            }
        }
        if (Program == "eth_tx_task")
        {
            m_PeriodicSince = false;
        }
        if (Program == "ping_task")
        {
            m_PeriodicSince = true;
        }
    }

    // The killed ping task's bottom goes from what eth_tx sends: the wait
    // ends once eth_tx sent it as none, or kept sending it past its bound.
    void AwaitDeadWriterGone()
    {
        m_Observer.Bottom().PingTaskKilled();
        if (!Runs("eth_tx_task") || !m_PeriodicSince)
        {
            return;
        }
        const unsigned long passes = m_Observer.EthTxPasses();
        // The longest bound (3 intervals of 10 s) and the copies past it.
        const unsigned long MOST_PASSES = 60;
        m_Observer.Await("eth_tx sends the dead ping task's bottom as none", [&]() {
            return m_Observer.Bottom().DeadWriterSettled() || m_Observer.EthTxPasses() >= passes + MOST_PASSES ||
                   Ended();
        });
        if (!m_Observer.Bottom().DeadWriterSettled() && Runs("eth_tx_task") && !Ended())
        {
            m_Observer.TheFaults().Add(DEAD_BOTTOM_STILL_SENT, "eth_tx sent the killed ping task's bottom for " +
                                                                   std::to_string(MOST_PASSES) + " passes");
        }
    }

    void CutAndStart(bool InWrite)
    {
        if (InWrite)
        {
            Say(StopInAReplacement() ? "cut while the database task replaced a file on the flash"
                                     : "no replacement came; cut all the same");
            Kill("database_task");
        }
        const bool stored = !InWrite && StoreInPlaceOnTheFullFlash();
        CutPower();
        const std::string cut = m_Observer.Unit().CutFlash(m_Observer.TheFaults().Seed(), stored);
        if (!cut.empty())
        {
            throw std::runtime_error("the flash's cut: " + cut);
        }
        StartUnit();
    }

    // A change the unit stores while its backups fail is kept from the
    // moment it is stored. On the full flash, a change of a record that
    // stands whole at its name is written over it in place and synced (the
    // flash has room for that write and not for a copy); the power goes the
    // moment after, losing whatever was not synced. The record is first
    // made whole by a change stored with room (a record made from defaults
    // takes a change only through a copy), then the flash is filled again
    // and a backup fails on it. True when the change was sent: the cut must
    // keep it, and a refusal of it is a fault.
    bool StoreInPlaceOnTheFullFlash()
    {
        if (!m_Observer.Unit().KeptFull() || !Runs("eth_rx_task") || !Runs("database_task"))
        {
            return false;
        }
        Step_T change;
        change.m_Kind = STEP_SETTINGS;
        change.m_Rate = 400;
        change.m_Dither = 0;
        change.m_DepthOffset = 41;
        FillOrFree(false);
        ChangeSettings(change);
        FillOrFree(true);
        const unsigned int marks = m_Observer.Ledger().Marks();
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("a backup that failed on the full flash", [&]() {
            return (m_Observer.Ledger().Marks() > marks && m_Observer.Ledger().BackupsFail()) ||
                   m_Observer.EthTxPasses() >= passes + 24 || Ended();
        });
        if (!m_Observer.Ledger().BackupsFail() || !Runs("eth_rx_task") || !Runs("database_task"))
        {
            Say("no backup failed on the full flash: no change stored in place before the cut");
            return false;
        }
        change.m_Rate = 500;
        change.m_Dither = 1;
        change.m_DepthOffset = 42;
        Say("a change stored in place on the full flash just before the cut");
        ChangeSettings(change);
        if (!m_Observer.Ledger().LastSentStored("SystemSettings"))
        {
            m_Observer.TheFaults().Add(CHANGE_REFUSED_IN_PLACE,
                                       "the settings change sent while backups failed on the full flash, its record "
                                       "whole at its name, was not stored");
        }
        return true;
    }

    // Holds the database task (SIGSTOP) the moment it has made one of the
    // file layer's temporaries on the flash and not yet put it in place:
    // the moment a cut leaves one. The temporary is looked for once the task
    // is held; where it went already, the task goes on to the next. True
    // when it was held so.
    bool StopInAReplacement()
    {
        const TaskLife_T* database = m_Observer.Unit().Running("database_task");
        const unsigned int MOST_TRIES = 40;
        for (unsigned int attempt = 0; database != nullptr && attempt < MOST_TRIES; ++attempt)
        {
            std::string made;
            if (!StrikeAtWrite([&made](const FlashWrites::Event_T& Event) {
                    made = Event.m_Path;
                    return (Event.m_Mask & IN_CREATE) != 0 && FlashWatch::IsTemporary(Event.m_Path);
                }))
            {
                return false;
            }
            ::kill(database->m_Pid, SIGSTOP);
            if (m_Observer.Tree().Exists("unit/flash/" + made))
            {
                return true;
            }
            ::kill(database->m_Pid, SIGCONT);
        }
        return false;
    }

    // The power goes: every task killed at once, the memory's files gone.
    void CutPower()
    {
        for (const auto& life : m_Observer.Unit().Lives())
        {
            if (life->m_Running)
            {
                m_Observer.Footprint().Ended(m_Observer.LabelOf(life.get()));
            }
        }
        m_Observer.Unit().CutPower();
        m_Observer.Environment().MonitorEnded();
        m_Observer.Flash().DatabaseDied();
        m_Observer.Bottom().Restarted();
        m_Observer.Ledger().RestoreWaiting(false);
        m_RestartAsked = false;
        m_PeriodicSince = false;
    }

    // Fills the flash, or frees it just after the database task's next
    // backup mark (a backup made, or one that failed; within 12 passes of
    // eth_tx), so that what comes next comes well before the mark after.
    void FillOrFree(bool Fill)
    {
        if (!Fill)
        {
            const unsigned int marks = m_Observer.Ledger().Marks();
            const unsigned long passes = m_Observer.EthTxPasses();
            if (Runs("database_task"))
            {
                m_Observer.Await("a backup mark", [&]() {
                    return m_Observer.Ledger().Marks() > marks || m_Observer.EthTxPasses() >= passes + 12 || Ended();
                });
            }
            m_Observer.Unit().FreeFlash();
        }
        else if (!m_Observer.Unit().FillFlash())
        {
            Say("the flash could not be filled to its last block");
        }
        m_Observer.Environment().Flash(Fill, std::chrono::steady_clock::now());
    }

    // The unit shut down: each task but the database task (which its
    // scripts stop last, with a kill) asked to end, so that each exits as a
    // program does, and the sanitizer's leak check at its exit says what it
    // lost over its life (a task killed leaves none); its report is a fault
    // like any other line the task prints. A task still running after a
    // while is left to the kill that ends the test, and said.
    void EndTheUnit()
    {
        Recover();
        std::vector<TaskLife_T*> asked;
        for (const auto& life : m_Observer.Unit().Lives())
        {
            if (life->m_Program != "database_task" && m_Observer.Unit().AskToEnd(life.get()))
            {
                asked.push_back(life.get());
            }
        }
        const auto allEnded = [&asked]() {
            return std::none_of(asked.begin(), asked.end(), [](const TaskLife_T* Life) { return Life->m_Running; });
        };
        const std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + ENDING_WAIT;
        while (!allEnded() && std::chrono::steady_clock::now() < giveUp)
        {
            m_Observer.Pump(100);
        }
        m_Observer.Pump(1);
        for (TaskLife_T* life : asked)
        {
            const std::string label = m_Observer.LabelOf(life);
            const int status = life->m_Status;
            if (life->m_Running)
            {
                Say(label + " still ran when the test ended: its leaks are not looked at");
            }
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            {
                m_Observer.TheFaults().Add(TASK_ENDED_BY_ITSELF,
                                           label + " asked to end " +
                                               (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                                                  : "died of signal " +
                                                                        std::to_string(WTERMSIG(status))));
            }
        }
        m_Observer.TakeEnded();
    }

    // How long the tasks asked to end are given before the test's kill; no
    // verdict rests on it.
    static constexpr std::chrono::seconds ENDING_WAIT{30};
    // Passes of eth_tx the monitor takes to zero the trip and have it
    // sent, with room to spare.
    static constexpr unsigned long ZERO_TAKEN_PASSES = 10;

    // ---- heat -------------------------------------------------------------------

    // The VX100's ambient thermistor (0.01 degC by its curve): as the unit
    // starts (2280 counts, 25.00), too hot (246, 119.89) and open (4094).
    static constexpr const char* AMBIENT_FILE = "unit/adc/ambient-temp";
    static constexpr unsigned int AMBIENT_COOL_COUNTS = 2280;
    static constexpr unsigned int AMBIENT_HOT_COUNTS = 246;
    // Near open: the thermistor's curve makes -53.86 degC of it, a reading
    // that would clear the stop.
    static constexpr unsigned int AMBIENT_OPEN_COUNTS = 4000;
    static constexpr int16_t AMBIENT_COOL = 2500;
    static constexpr int16_t AMBIENT_HOT = 11988;
    // The monitor's levels: too hot above, cool again below.
    static constexpr int16_t TOO_HOT_ABOVE = 9000;
    static constexpr int16_t COOL_BELOW = 8000;
    // Passes of eth_tx the monitor's smoothed reading takes to cross a
    // level, with room to spare; those the ping task takes to ping again.
    static constexpr unsigned long CROSSING_PASSES = 40;
    static constexpr unsigned long RESUMING_PASSES = 30;
    static constexpr const char* HEAT_STATE_FILE = "unit/nonpersisted/HeatState.txt";
    // The ambient heat's LED pattern: three red flashes.
    static constexpr char AMBIENT_HOT_COLOUR = 'r';
    static constexpr unsigned int AMBIENT_HOT_FLASHES = 3;
    // Passes of eth_tx (one a second) within which the LED's rotation of
    // every pattern (a write a second) is over, with room to spare.
    static constexpr unsigned long LED_SHOWN_PASSES = 2 * LedWatch::ROTATION_WRITES;

    void SetAmbientCounts(unsigned int Counts)
    {
        m_Observer.Tree().ReplaceFile(AMBIENT_FILE, std::to_string(Counts) + "\n");
    }

    // The ambient sensor reads too hot until eth_tx sends the monitor's
    // reading above its level (the monitor told the ping task before it
    // wrote it), and two passes more for the ping in flight; from then on,
    // through the step's glitch or kill and three passes more, the unit
    // pings not once. Then the sensor reads as the unit started, and once
    // eth_tx sends the reading below the clear level the unit pings again.
    void HeatAndCool(const Step_T& Step)
    {
        if (!Runs("environment_monitor_task") || !Runs("eth_tx_task") || !Runs("ping_task") || !m_PeriodicSince)
        {
            Say("heat: the monitor, eth_tx or the ping task does not run; the sensor stays as it is");
            return;
        }
        // Whether the unit pings before: only then must it ping again.
        const unsigned long before = m_Observer.PingCopies();
        unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("the unit pings before the heat", [&]() {
            return m_Observer.PingCopies() > before || m_Observer.EthTxPasses() >= passes + 3 || Ended();
        });
        const bool pinging = m_Observer.PingCopies() > before;
        m_Observer.Environment().AmbientMoves(AMBIENT_COOL, AMBIENT_HOT);
        m_Observer.Bottom().UnitTooHot(true, BottomWatch::Clock_T::now());
        SetAmbientCounts(AMBIENT_HOT_COUNTS);
        passes = m_Observer.EthTxPasses();
        const bool hot = m_Observer.Await("the monitor finds the unit too hot", [&]() {
            return m_Observer.Environment().LastAmbient() > TOO_HOT_ABOVE ||
                   m_Observer.EthTxPasses() >= passes + CROSSING_PASSES || Ended();
        });
        if (hot && m_Observer.Environment().LastAmbient() > TOO_HOT_ABOVE)
        {
            ExpectToldAtEveryReading();
            Hold(2);
            const unsigned long pings = m_Observer.PingCopies();
            if (Step.m_Heat == HEAT_GLITCH)
            {
                SetAmbientCounts(AMBIENT_OPEN_COUNTS);
                Hold(3);
                SetAmbientCounts(AMBIENT_HOT_COUNTS);
            }
            else if (Step.m_Heat == HEAT_KILL_PING_TASK || Step.m_Heat == HEAT_UNWRITABLE_KILL_PING_TASK)
            {
                // The heat state file the monitor keeps gone too, or a
                // directory in its place that no replace takes until the
                // unit has cooled: the task started again learns the heat
                // from the monitor.
                const std::string kept = m_Observer.Tree().Path(HEAT_STATE_FILE);
                ::unlink(kept.c_str());
                if (Step.m_Heat == HEAT_UNWRITABLE_KILL_PING_TASK && ::mkdir(kept.c_str(), 0700) != 0)
                {
                    Say("heat: no directory could be put in the heat state file's place: " +
                        std::string(std::strerror(errno)));
                }
                Step_T kill;
                kill.m_Kind = STEP_KILL;
                kill.m_Task = "ping_task";
                KillAndStart(kill);
            }
            else if (Step.m_Heat == HEAT_KILL_LED_TASK)
            {
                RestartLedWhileTooHot();
            }
            Hold(3);
            if (m_Observer.PingCopies() > pings)
            {
                m_Observer.TheFaults().Add(PINGED_WHILE_TOO_HOT,
                                           std::to_string(m_Observer.PingCopies() - pings) +
                                               " ping(s) while the sensor read too hot");
            }
        }
        m_Observer.Led().Unwatch(!Ended());
        SetAmbientCounts(AMBIENT_COOL_COUNTS);
        passes = m_Observer.EthTxPasses();
        m_Observer.Await("the monitor finds the unit cool", [&]() {
            const int16_t ambient = m_Observer.Environment().LastAmbient();
            return (ambient != -32768 && ambient < COOL_BELOW) ||
                   m_Observer.EthTxPasses() >= passes + CROSSING_PASSES || Ended();
        });
        const unsigned long pings = m_Observer.PingCopies();
        passes = m_Observer.EthTxPasses();
        m_Observer.Await("the ping task pings again", [&]() {
            return m_Observer.PingCopies() > pings || m_Observer.EthTxPasses() >= passes + RESUMING_PASSES ||
                   Ended();
        });
        if (pinging && m_Observer.PingCopies() == pings && !Ended())
        {
            m_Observer.TheFaults().Add(NO_PING_ONCE_COOL, "no ping within " + std::to_string(RESUMING_PASSES) +
                                                              " passes of eth_tx after the sensor read cool");
        }
        m_Observer.Bottom().UnitTooHot(false, BottomWatch::Clock_T::now());
        // The file is the monitor's to write again.
        ::rmdir(m_Observer.Tree().Path(HEAT_STATE_FILE).c_str());
    }

    // The monitor tells the ping task the heat at each of its readings (a
    // write into the ping task's pipe between each two reads of the
    // sensor), not now and then: a ping task started at any moment learns
    // it within a reading. (The error handler's polls write into the pipe
    // too, once in ten seconds; a monitor that told only now and then would
    // leave one of the readings untold all the same.)
    void ExpectToldAtEveryReading()
    {
        const std::string sensor = m_Observer.Tree().Path(AMBIENT_FILE);
        const char* pipe = std::getenv("IPC_PING_TASK");
        if (pipe == nullptr)
        {
            return;
        }
        vxtest::FileEvents events({sensor, pipe});
        const std::string untold = events.MarkedAtEveryStep(sensor, pipe, 3);
        // A monitor or ping task that ended meanwhile is the other checks'.
        if (!untold.empty() && Runs("environment_monitor_task") && Runs("ping_task") && !Ended())
        {
            m_Observer.TheFaults().Add(HEAT_NOT_TOLD, untold);
        }
    }

    // The LED task killed and started again while the unit is too hot: it
    // shows the ambient heat's play within one rotation of the patterns,
    // green not once after its start's first write (LedWatch).
    void RestartLedWhileTooHot()
    {
        if (!Kill("led_task"))
        {
            Say("led_task does not run");
            return;
        }
        m_Observer.Led().Restarted(AMBIENT_HOT_COLOUR, AMBIENT_HOT_FLASHES);
        StartAgain("led_task");
        const unsigned long passes = m_Observer.EthTxPasses();
        m_Observer.Await("the LED task started again shows the heat", [&]() {
            return m_Observer.Led().Settled() || m_Observer.EthTxPasses() >= passes + LED_SHOWN_PASSES || Ended();
        });
        Say("the LED task started again: " + std::to_string(m_Observer.Led().Writes()) + " write(s) of its LED");
    }

    // ---- the task pipes' locks ---------------------------------------------

    // Every task pipe of the unit (PIPE_USERS names them) locked for
    // moments by processes of the test's, each its own pipe, all at once,
    // while the unit runs for Passes passes of eth_tx.
    void LockPipesForMoments(unsigned int Passes)
    {
        vxtest::TaskPipeLockFlickers flickers(PIPE_LOCK_HOLD_US, PIPE_LOCK_PERIOD_US - PIPE_LOCK_HOLD_US);
        Hold(Passes);
        flickers.Stop();
        Say(std::to_string(flickers.Pipes()) + " task pipes locked " + std::to_string(flickers.Holds()) +
            " times in all, the longest for " + std::to_string(flickers.LongestHoldUs() / 1000) + " ms");
    }

    // ---- tasks that ended --------------------------------------------------

    // Judges every life that ended by itself; where the unit is down (its
    // error handler gave up, or a display asked for a restart), or a task
    // ended that should not have, starts it again whole, as its scripts do.
    void Recover()
    {
        bool restart = false;
        for (TaskLife_T* life : m_Observer.TakeEnded())
        {
            const std::string label = m_Observer.LabelOf(life);
            m_Observer.Footprint().Ended(label);
            if (life->m_Program == "environment_monitor_task")
            {
                m_Observer.Environment().MonitorEnded();
            }
            const std::string why = WhyEnded(life);
            if (why.empty())
            {
                continue;
            }
            if (why != "-")
            {
                m_Observer.TheFaults().Add(TASK_ENDED_BY_ITSELF, label + " " + why);
            }
            restart = true;
        }
        if (restart)
        {
            Say("the unit is started again whole, as its scripts do");
            m_Observer.Log().NewStretch();
            CutPower();
            StartUnit();
            Settle(2);
        }
    }

    // Why Life's end is a fault ("" when it is the unit's own way: the
    // upgrade task's finite time; "-" when it is, but the unit is down and
    // must be started again).
    std::string WhyEnded(const TaskLife_T* Life)
    {
        const int status = Life->m_Status;
        const std::string how = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                                  : "died of signal " + std::to_string(WTERMSIG(status));
        if (Life->m_Program == "dezez_task" && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            m_Observer.Said("dezez_task", "for a finite time"))
        {
            return std::string();
        }
        if (Life->m_Program == "error_handler_task")
        {
            if (m_RestartAsked)
            {
                return "-";
            }
            const std::string failed = FailedTask(Life);
            const auto killed = m_KilledUnderSupervision.find(Life);
            const auto task = killed != m_KilledUnderSupervision.end() ? killed->second.find(failed)
                                                                        : std::map<std::string, unsigned long>::iterator();
            if (killed != m_KilledUnderSupervision.end() && task != killed->second.end())
            {
                if (m_Observer.EthTxPasses() <= task->second + KILL_EXCUSES_PASSES)
                {
                    return "-";
                }
                return how + ", having found " + failed + " failed " +
                       std::to_string(m_Observer.EthTxPasses() - task->second) +
                       " passes of eth_tx after the weather killed or started it again";
            }
            return how + ", having found " + (failed.empty() ? std::string("no task") : failed) +
                   " failed, which the weather had not killed";
        }
        return how;
    }

    // The task the error handler's life named as failed ("" when none).
    std::string FailedTask(const TaskLife_T* Life)
    {
        const std::string MARK = "ErrorHandlerTask::LogFailedTask because ";
        for (const std::string& line : vxtest::Lines(Life->m_Launch->Output()))
        {
            const size_t at = line.find(MARK);
            if (at != std::string::npos)
            {
                const std::string rest = line.substr(at + MARK.size());
                return rest.substr(0, rest.find(' '));
            }
        }
        return std::string();
    }

    unsigned int m_Steps;
    WeatherDraws m_Draws;
    WeatherState_T m_State;
    WeatherObserver m_Observer;
    // Whether eth_tx sends its periodic records (the ping task started
    // after its current life did).
    bool m_PeriodicSince = false;
    // The tasks killed while each life of the error handler supervised,
    // kept by that life: one that gave up just before a cut is judged
    // after it by what it supervised.
    // By name, with eth_tx's passes at its kill or at its new life's start,
    // whichever came last.
    std::map<const TaskLife_T*, std::map<std::string, unsigned long>> m_KilledUnderSupervision;
    // Passes of eth_tx (one a second) within which the error handler that
    // saw a task killed may still find it failed: a question pending at the
    // kill is missed at the next check, one the dead task never read at
    // the one after; the new life answers every question it reads.
    static constexpr unsigned long KILL_EXCUSES_PASSES = 30;
    bool m_RestartAsked = false;
    uint32_t m_Counter = 100000;
    // The test's own lock holder held the lock longer than a momentary
    // lock lasts.
    bool m_LockHeldPastAMoment = false;
};

}  // namespace weather

#endif
