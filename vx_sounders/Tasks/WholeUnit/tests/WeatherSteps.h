#ifndef WEATHER_STEPS_H
#define WEATHER_STEPS_H

// The weather's steps, drawn from a seed. Each draw depends only on the
// seed and on what the steps before did (the flash filled, the rate set),
// never on what the unit did, so a seed gives the same steps on every
// machine and every run: a failure's seed and step replay it.
//
// Most steps are drawn one by one. Now and then a storm is drawn instead: a
// few steps in an order that has found faults of the kinds the unit has had
// (their details still drawn):
// - a slow rate held for a few of its pings, then a fast one;
// - a start on a full flash, changes made while the start-up restore waits
//   for room and held past two backup marks, then a cut before room
//   returns, or just after;
// - the ping parameters reset to their defaults on a full flash, a cut, and
//   room back, a change of range made and held past two backup marks.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace weather
{

enum StepKind_T
{
    STEP_SETTINGS,                // one change of the system settings
    STEP_SETTINGS_RUN,            // several, each taken before the next is sent
    STEP_CHANGES_AGAINST_A_LOCK,  // a few, while a reader holds the settings' lock a moment
    STEP_RANGE,                   // the pinged ping parameters' range, manual or automatic
    STEP_COMMAND,                 // a display command
    STEP_KILL,                    // one task killed and started again
    STEP_CUT,                     // the power cut, and the unit started again
    STEP_CUT_IN_WRITE,            // the same, the moment the flash is written
    STEP_FILL,                    // the flash filled
    STEP_FREE,                    // the flash freed
    STEP_CLOCK,                   // the wall clock stepped
    STEP_HOLD,                    // the unit left to run
    STEP_HEAT,                    // the unit too hot a while, then cool
    STEP_SLOW_SYNCS,              // every sync of the flash slow until two backups are made, on a flash with room
    STEP_ZERO_TRIP_KILL,          // the trip zeroed, then the database task killed and started again
    STEP_PIPE_LOCKS               // every task pipe's write lock taken for moments through a supervision check
};

// What a sync of the flash takes during STEP_SLOW_SYNCS (ms): as worn SD
// and eMMC parts take.
const int SLOW_FLASH_SYNC_MS = 300;

// What happens while the unit is too hot.
enum HeatKind_T
{
    HEAT_HELD,             // nothing more
    HEAT_GLITCH,           // the sensor reads near open for a few seconds
    HEAT_KILL_PING_TASK,   // the heat state file removed, the ping task killed and started again
    // Placed apart from the draws (WeatherDraws):
    HEAT_UNWRITABLE_KILL_PING_TASK,  // the file made unwritable, the ping task killed and started again
    HEAT_KILL_LED_TASK               // the LED task killed and started again
};

// Display commands (the Command message's codes).
const uint32_t COMMAND_FACTORY_DEFAULTS = 1;
const uint32_t COMMAND_ZERO_TRIP = 2;
const uint32_t COMMAND_RESTART = 3;
const uint32_t COMMAND_PING_DEFAULTS = 4;
const uint32_t COMMAND_DISCHARGE = 5;
const uint32_t COMMAND_DELETE_RECORDINGS = 6;

// The tasks a kill may hit.
const char* const KILLABLE[] = {"database_task", "led_task",  "environment_monitor_task", "eth_rx_task",
                                "eth_tx_task",   "ping_task", "error_handler_task"};

// The slowest rate the weather sets and what counts as slow (0.1/s).
const uint16_t SLOWEST_RATE = 1;
const uint16_t SLOW_RATE = 10;

struct Step_T
{
    StepKind_T m_Kind = STEP_HOLD;
    // Settings: the ping rate (0.1/s), dither, depth offset (cm), water
    // temperature offset (0.01 degC).
    uint16_t m_Rate = 0;
    uint8_t m_Dither = 0;
    int32_t m_DepthOffset = 0;
    int16_t m_WaterOffset = 0;
    // How many changes (a run).
    unsigned int m_Changes = 1;
    // Range: automatic, or manual to this depth (cm).
    bool m_AutoRange = true;
    int32_t m_Range_cm = 0;
    uint32_t m_Command = 0;
    std::string m_Task;
    // Passes of eth_tx a killed task stays dead.
    unsigned int m_DeadPasses = 0;
    // Wall clock step, seconds.
    int64_t m_ClockStep_s = 0;
    HeatKind_T m_Heat = HEAT_HELD;
    // Range: every configuration's, not only those that ping; one that
    // holds the bottom (automatic, or 20 to 50 m).
    bool m_AllConfigurations = false;
    bool m_HoldsTheBottom = false;
    // A hold until this many backup marks have passed (0: a hold of
    // m_Settle passes of eth_tx).
    unsigned int m_Marks = 0;
    // What the unit is left to run for after the step: pings after a
    // change of the settings or the range, passes of eth_tx otherwise.
    static constexpr unsigned int UNSET = static_cast<unsigned int>(-1);
    unsigned int m_Settle = UNSET;

    std::string Describe() const;
};

// What the steps so far did that the draws lean on.
struct WeatherState_T
{
    bool m_FlashFull = false;
    uint16_t m_Rate = 300;
};

// The state after Step.
inline void Apply(const Step_T& Step, WeatherState_T* State)
{
    switch (Step.m_Kind)
    {
    case STEP_FILL:
        State->m_FlashFull = true;
        break;
    case STEP_FREE:
        State->m_FlashFull = false;
        break;
    case STEP_SETTINGS:
    case STEP_SETTINGS_RUN:
    case STEP_CHANGES_AGAINST_A_LOCK:
        State->m_Rate = Step.m_Rate;
        break;
    default:
        break;
    }
}

// STEP_PIPE_LOCKS: each task pipe's write lock taken by another process of
// the test's for PIPE_LOCK_HOLD_US every PIPE_LOCK_PERIOD_US (as a sender
// that writes again and again holds it a moment at each write, far longer
// than one), through PIPE_LOCK_PASSES passes of eth_tx: the error handler
// asks every task every 10 s, so at least one of its checks comes while
// the locks come and go.
const unsigned int PIPE_LOCK_HOLD_US = 20000;
const unsigned int PIPE_LOCK_PERIOD_US = 100000;
const unsigned int PIPE_LOCK_PASSES = 12;

// Passes of eth_tx after the database task's start in STEP_ZERO_TRIP_KILL:
// its restore done and the monitor's next writes sent.
const unsigned int ZERO_TRIP_SETTLE_PASSES = 4;

// The deepest manual range a display offers (cm).
const int32_t DEEPEST_RANGE_CM = 304800;

// The steps of a run by default. Within them every seed's weather holds
// each kind of step at least once, the deepest range, a kill of the ping
// task, every display command and the heat with a sensor glitch and with a
// kill of the ping task among them: the draws are free until only enough steps are
// left for what is still owed, then the owed kinds come, in an order drawn
// from the seed (a storm that would leave too few steps for them is not
// begun). The steps drawn do not depend on how many a run takes, so that
// a run cut at a failing step replays it. One step more of every seed's
// weather is the slow flash (STEP_SLOW_SYNCS), and one more the trip zeroed
// just before a start of the database task (STEP_ZERO_TRIP_KILL), each at a
// place drawn from the seed apart from the other draws, which they leave as
// they were: the trip's step comes in among the steps drawn before it.
// Two more, each at a place drawn apart too, are the heat with the ping
// task started again while the monitor cannot write the heat state file, and
// with the LED task started again: the steps drawn before them come as they
// would without them. The last, at a place drawn apart from all of those,
// which come as they would without it, holds every task pipe's lock for
// moments through a supervision check (STEP_PIPE_LOCKS).
const unsigned int DRAWN_COVERING_STEPS = 27;
const unsigned int PLACED_COVERING_STEPS = DRAWN_COVERING_STEPS + 2;
const unsigned int HEAT_PLACED_COVERING_STEPS = PLACED_COVERING_STEPS + 2;
const unsigned int COVERING_STEPS = HEAT_PLACED_COVERING_STEPS + 1;

class WeatherDraws
{
public:
    explicit WeatherDraws(unsigned long Seed)
        : m_Random(static_cast<std::mt19937::result_type>(Seed)), m_Left(DRAWN_COVERING_STEPS)
    {
        std::mt19937 apart(static_cast<std::mt19937::result_type>(Seed) ^ SLOW_SYNCS_DRAW);
        m_SlowSyncsAt = std::uniform_int_distribution<unsigned int>(1, DRAWN_COVERING_STEPS + 1)(apart);
        std::mt19937 locksApart(static_cast<std::mt19937::result_type>(Seed) ^ PIPE_LOCKS_DRAW);
        m_PipeLocksAt = std::uniform_int_distribution<unsigned int>(1, COVERING_STEPS)(locksApart);
        std::mt19937 tripApart(static_cast<std::mt19937::result_type>(Seed) ^ ZERO_TRIP_KILL_DRAW);
        m_ZeroTripKillAt = std::uniform_int_distribution<unsigned int>(1, PLACED_COVERING_STEPS)(tripApart);
        std::mt19937 heatApart(static_cast<std::mt19937::result_type>(Seed) ^ HEAT_RESTARTS_DRAW);
        m_UnwritableHeatAt = std::uniform_int_distribution<unsigned int>(1, HEAT_PLACED_COVERING_STEPS)(heatApart);
        m_LedRestartAt = std::uniform_int_distribution<unsigned int>(1, HEAT_PLACED_COVERING_STEPS - 1)(heatApart);
        m_LedRestartAt += m_LedRestartAt >= m_UnwritableHeatAt ? 1 : 0;
        m_Owed = {{STEP_SETTINGS},          {STEP_SETTINGS_RUN},
                  {STEP_CHANGES_AGAINST_A_LOCK}, {STEP_RANGE, OWED_DEEPEST},
                  {STEP_KILL, OWED_PING_TASK},
                  {STEP_KILL, OWED_OTHER_TASK}, {STEP_CUT},
                  {STEP_CUT_IN_WRITE},      {STEP_FILL},
                  {STEP_FREE},              {STEP_CLOCK},
                  {STEP_HOLD}};
        OweCommandsAndHeat();
        if (OwedSteps(WeatherState_T()) > m_Left)
        {
            m_Owed.clear();
        }
    }

    Step_T Next(const WeatherState_T& State)
    {
        if (++m_Stepped == m_PipeLocksAt)
        {
            Step_T locks;
            locks.m_Kind = STEP_PIPE_LOCKS;
            locks.m_Settle = PIPE_LOCK_PASSES;
            return locks;
        }
        ++m_Placed;
        if (m_Placed == m_UnwritableHeatAt || m_Placed == m_LedRestartAt)
        {
            Step_T heat;
            heat.m_Kind = STEP_HEAT;
            heat.m_Heat = m_Placed == m_LedRestartAt ? HEAT_KILL_LED_TASK : HEAT_UNWRITABLE_KILL_PING_TASK;
            heat.m_Settle = 1;
            return heat;
        }
        return Drawn(State);
    }

private:
    // The steps but the heat restarts placed apart, as they were drawn
    // before those came.
    Step_T Drawn(const WeatherState_T& State)
    {
        if (++m_Given == m_ZeroTripKillAt)
        {
            Step_T zero;
            zero.m_Kind = STEP_ZERO_TRIP_KILL;
            zero.m_Task = "database_task";
            zero.m_Settle = ZERO_TRIP_SETTLE_PASSES;
            return zero;
        }
        if (m_Given - (m_Given > m_ZeroTripKillAt ? 1 : 0) == m_SlowSyncsAt)
        {
            Step_T slow;
            slow.m_Kind = STEP_SLOW_SYNCS;
            slow.m_Marks = 2;
            return slow;
        }
        if (m_Storm.empty() && Uniform(0, 99) < STORM_PERCENT)
        {
            DrawStorm();
            if (!m_Owed.empty() && m_Storm.size() + OwedSteps(State) > m_Left)
            {
                m_Storm.clear();
            }
        }
        Step_T step;
        const Owed_T* owed = nullptr;
        if (!m_Storm.empty())
        {
            step = m_Storm.front();
            m_Storm.pop_front();
        }
        else if (!m_Owed.empty() && OwedSteps(State) >= m_Left)
        {
            owed = NextOwed(State);
            step.m_Kind = owed->m_Kind;
            step.m_Command = owed->m_Command;
        }
        else
        {
            step.m_Kind = Kind(State);
        }
        Details(State, &step);
        if (owed != nullptr && owed->m_Detail == OWED_DEEPEST)
        {
            step.m_AutoRange = false;
            step.m_Range_cm = DEEPEST_RANGE_CM;
        }
        if (owed != nullptr && owed->m_Detail == OWED_PING_TASK)
        {
            step.m_Task = "ping_task";
        }
        if (owed != nullptr && owed->m_Detail == OWED_OTHER_TASK && step.m_Task == "ping_task")
        {
            step.m_Task = "eth_rx_task";
        }
        if (owed != nullptr && owed->m_Kind == STEP_HEAT)
        {
            step.m_Heat = owed->m_Heat;
        }
        Paid(step);
        m_Left -= m_Left > 0 ? 1 : 0;
        return step;
    }

    enum OwedDetail_T
    {
        OWED_ANY,
        OWED_DEEPEST,     // a range: manual, the deepest
        OWED_PING_TASK,   // a kill: of the ping task
        OWED_OTHER_TASK   // a kill: of another task
    };
    struct Owed_T
    {
        StepKind_T m_Kind;
        OwedDetail_T m_Detail = OWED_ANY;
        uint32_t m_Command = 0;  // a display command: this one
        HeatKind_T m_Heat = HEAT_HELD;  // the heat: this
    };

    // Every display command, FactoryDefaults among them, and the heat with
    // a glitch of its sensor and with a kill of the ping task.
    void OweCommandsAndHeat()
    {
        for (uint32_t command : {COMMAND_FACTORY_DEFAULTS, COMMAND_ZERO_TRIP, COMMAND_RESTART, COMMAND_PING_DEFAULTS,
                                 COMMAND_DISCHARGE, COMMAND_DELETE_RECORDINGS})
        {
            Owed_T owed = {STEP_COMMAND};
            owed.m_Command = command;
            m_Owed.push_back(owed);
        }
        for (HeatKind_T heat : {HEAT_GLITCH, HEAT_KILL_PING_TASK})
        {
            Owed_T owed = {STEP_HEAT};
            owed.m_Heat = heat;
            m_Owed.push_back(owed);
        }
    }

    bool Owes(StepKind_T Kind) const
    {
        return std::any_of(m_Owed.begin(), m_Owed.end(), [Kind](const Owed_T& O) { return O.m_Kind == Kind; });
    }

    // The steps the owed kinds take from State: a free where the flash has
    // room takes a fill first, FactoryDefaults on a full flash a free.
    size_t OwedSteps(const WeatherState_T& State) const
    {
        const bool fillFirst = Owes(STEP_FREE) && !State.m_FlashFull && !Owes(STEP_FILL);
        const bool freeFirst = OwesFactoryDefaults() && State.m_FlashFull && !Owes(STEP_FREE);
        return m_Owed.size() + (fillFirst || freeFirst ? 1 : 0);
    }

    bool OwesFactoryDefaults() const
    {
        return std::any_of(m_Owed.begin(), m_Owed.end(), [](const Owed_T& O) {
            return O.m_Kind == STEP_COMMAND && O.m_Command == COMMAND_FACTORY_DEFAULTS;
        });
    }

    // An owed kind that can come now, drawn: a fill only where the flash
    // has room, a free only where it is full (a fill, owed or not, first),
    // FactoryDefaults only where it has room (its records are made again:
    // the counts the unit keeps must come back in them).
    const Owed_T* NextOwed(const WeatherState_T& State)
    {
        std::vector<const Owed_T*> now;
        for (const Owed_T& owed : m_Owed)
        {
            const bool factoryDefaults = owed.m_Kind == STEP_COMMAND && owed.m_Command == COMMAND_FACTORY_DEFAULTS;
            if ((owed.m_Kind != STEP_FILL || !State.m_FlashFull) && (owed.m_Kind != STEP_FREE || State.m_FlashFull) &&
                (!factoryDefaults || !State.m_FlashFull))
            {
                now.push_back(&owed);
            }
        }
        if (now.empty())
        {
            // Only a free is owed, and the flash has room; or only
            // FactoryDefaults, and the flash is full.
            static const Owed_T fill = {STEP_FILL};
            static const Owed_T free = {STEP_FREE};
            return State.m_FlashFull ? &free : &fill;
        }
        return now[Uniform(0, static_cast<unsigned int>(now.size() - 1))];
    }

    // Step pays what it owed.
    void Paid(const Step_T& Step)
    {
        for (auto owed = m_Owed.begin(); owed != m_Owed.end(); ++owed)
        {
            if (owed->m_Kind != Step.m_Kind)
            {
                continue;
            }
            const bool deepest = !Step.m_AutoRange && Step.m_Range_cm == DEEPEST_RANGE_CM;
            const bool pingTask = Step.m_Task == "ping_task";
            if ((owed->m_Detail == OWED_DEEPEST && !deepest) || (owed->m_Detail == OWED_PING_TASK && !pingTask) ||
                (owed->m_Detail == OWED_OTHER_TASK && pingTask))
            {
                continue;
            }
            if ((Step.m_Kind == STEP_COMMAND && owed->m_Command != Step.m_Command) ||
                (Step.m_Kind == STEP_HEAT && owed->m_Heat != Step.m_Heat))
            {
                continue;
            }
            m_Owed.erase(owed);
            return;
        }
    }

    static constexpr unsigned int STORM_PERCENT = 30;
    // Unset fields of a storm's steps, drawn when the step comes.
    static constexpr uint16_t ANY_RATE = 0;
    static constexpr uint32_t ANY_COMMAND = 0;
    static constexpr unsigned int ANY = Step_T::UNSET;

    // A storm's steps, their details but those it fixes to come.
    void DrawStorm()
    {
        const auto step = [](StepKind_T Kind, uint16_t Rate = ANY_RATE, unsigned int Settle = ANY,
                             uint32_t Command = ANY_COMMAND) {
            Step_T fixed;
            fixed.m_Kind = Kind;
            fixed.m_Rate = Rate;
            fixed.m_Settle = Settle;
            fixed.m_Command = Command;
            return fixed;
        };
        const auto marks = [&step](unsigned int Marks) {
            Step_T hold = step(STEP_HOLD, ANY_RATE, 0);
            hold.m_Marks = Marks;
            return hold;
        };
        switch (Uniform(0, 2))
        {
        case 0:
            // A range that holds the bottom first; the fast rate's first
            // pings show what it does.
            m_Storm = {step(STEP_RANGE), step(STEP_SETTINGS, SLOWEST_RATE, 4),
                       step(STEP_SETTINGS, Pick<uint16_t>({300, 500, 800}), 1)};
            m_Storm[0].m_HoldsTheBottom = true;
            break;
        case 1:
            m_Storm = {step(STEP_FILL), step(STEP_CUT), step(STEP_SETTINGS, Pick<uint16_t>({100, 300, 800})), marks(2)};
            if (Uniform(0, 1) == 0)
            {
                m_Storm.insert(m_Storm.end(), {step(STEP_CUT), step(STEP_FREE), step(STEP_HOLD, ANY_RATE, 12)});
            }
            else
            {
                m_Storm.insert(m_Storm.end(), {step(STEP_FREE), step(STEP_CUT), step(STEP_HOLD, ANY_RATE, 4)});
            }
            break;
        default:
            // The range of every configuration, some of them made again
            // since the start, changed at once after room returns.
            m_Storm = {step(STEP_FILL),
                       step(STEP_COMMAND, ANY_RATE, ANY, COMMAND_PING_DEFAULTS),
                       step(STEP_HOLD, ANY_RATE, 2),
                       step(STEP_CUT),
                       step(STEP_FREE, ANY_RATE, 0),
                       step(STEP_RANGE),
                       marks(1)};
            m_Storm[5].m_AllConfigurations = true;
            m_Storm[5].m_HoldsTheBottom = true;
            break;
        }
    }

    // The kind of a step drawn alone: a fill where the flash has room, a
    // free where it is full.
    StepKind_T Kind(const WeatherState_T& State)
    {
        struct Weight_T
        {
            StepKind_T m_Kind;
            unsigned int m_Weight;
        };
        const std::vector<Weight_T> weights = {
            {STEP_SETTINGS, 12}, {STEP_SETTINGS_RUN, 4}, {STEP_CHANGES_AGAINST_A_LOCK, 7},
            {STEP_RANGE, 7},     {STEP_COMMAND, 5},      {STEP_KILL, 12},
            {STEP_CUT, 4},       {STEP_CUT_IN_WRITE, 7}, {State.m_FlashFull ? STEP_FREE : STEP_FILL, 5},
            {STEP_CLOCK, 5},     {STEP_HOLD, 4},
        };
        unsigned int total = 0;
        for (const Weight_T& weight : weights)
        {
            total += weight.m_Weight;
        }
        unsigned int draw = Uniform(0, total - 1);
        for (const Weight_T& weight : weights)
        {
            if (draw < weight.m_Weight)
            {
                return weight.m_Kind;
            }
            draw -= weight.m_Weight;
        }
        return STEP_HOLD;
    }

    // The details of Step that are not fixed yet.
    void Details(const WeatherState_T& State, Step_T* Step)
    {
        const unsigned int settle = Step->m_Settle;
        Step->m_Settle = settle != ANY ? settle : Uniform(1, 3);
        switch (Step->m_Kind)
        {
        case STEP_SETTINGS:
        case STEP_SETTINGS_RUN:
        case STEP_CHANGES_AGAINST_A_LOCK:
            DrawSettings(State, Step, settle);
            break;
        case STEP_RANGE:
            DrawRange(Step);
            break;
        case STEP_COMMAND:
            if (Step->m_Command == ANY_COMMAND)
            {
                Step->m_Command = Pick<uint32_t>({COMMAND_ZERO_TRIP, COMMAND_DISCHARGE, COMMAND_DELETE_RECORDINGS,
                                                  COMMAND_PING_DEFAULTS, COMMAND_FACTORY_DEFAULTS, COMMAND_RESTART});
            }
            break;
        case STEP_KILL:
            Step->m_Task = KILLABLE[Uniform(0, sizeof(KILLABLE) / sizeof(KILLABLE[0]) - 1)];
            Step->m_DeadPasses = Uniform(0, 2);
            break;
        case STEP_CLOCK:
            Step->m_ClockStep_s = Pick<int64_t>({3600, -3600, 86400, -86400, 315576000, -315576000, 59, -59});
            break;
        case STEP_HOLD:
            Step->m_Settle = settle != ANY ? settle : Uniform(3, 8);
            break;
        case STEP_HEAT:
            Step->m_Heat = static_cast<HeatKind_T>(Uniform(HEAT_HELD, HEAT_KILL_PING_TASK));
            break;
        default:
            break;
        }
    }

    void DrawSettings(const WeatherState_T& State, Step_T* Step, unsigned int Settle)
    {
        if (Step->m_Rate == ANY_RATE)
        {
            // Both ways across the whole range: from a slow rate mostly
            // fast, and a slow one now and then.
            const bool slow = State.m_Rate <= SLOW_RATE;
            Step->m_Rate = Uniform(0, 1) == 0 ? (slow ? 800 : Pick<uint16_t>({300, 800}))
                                              : Pick<uint16_t>({SLOWEST_RATE, 5, 30, 100, 300, 500, 800});
        }
        Step->m_Dither = static_cast<uint8_t>(Uniform(0, 2));
        Step->m_DepthOffset = static_cast<int32_t>(Uniform(0, 600)) - 300;
        Step->m_WaterOffset = static_cast<int16_t>(static_cast<int>(Uniform(0, 1100)) - 550);
        Step->m_Changes = Step->m_Kind == STEP_SETTINGS_RUN ? Uniform(3, 12) : 1;
        if (Step->m_Kind == STEP_CHANGES_AGAINST_A_LOCK)
        {
            Step->m_Changes = 3;
        }
        // A slow rate is held for a few of its pings: the ping task's pace
        // slows over them.
        Step->m_Settle = Settle != ANY ? Settle : Step->m_Rate <= SLOW_RATE ? Uniform(2, 3) : Uniform(1, 4);
    }

    void DrawRange(Step_T* Step)
    {
        Step->m_AutoRange = Uniform(0, 2) == 0;
        // Mostly ranges that hold the bottom at 15 m; 10 m lies above it (a
        // legitimate "no bottom"); the deep ones, where a sample spans metres
        // and the transmit pulse rings over the first samples, up to 3048 m,
        // the deepest a display offers.
        Step->m_Range_cm =
            Step->m_HoldsTheBottom
                ? Pick<int32_t>({2000, 3000, 5000})
                : Pick<int32_t>({2000, 2000, 3000, 3000, 5000, 8000, 1000, 20000, 60000, 100000, 150000, 200000,
                                 250000, DEEPEST_RANGE_CM});
    }

    unsigned int Uniform(unsigned int Low, unsigned int High)
    {
        return std::uniform_int_distribution<unsigned int>(Low, High)(m_Random);
    }

    template <typename T>
    T Pick(const std::vector<T>& Choices)
    {
        return Choices[Uniform(0, static_cast<unsigned int>(Choices.size() - 1))];
    }

    // The slow flash's place is drawn by a generator of its own, seeded
    // from the seed and this.
    static constexpr std::mt19937::result_type SLOW_SYNCS_DRAW = 0x51C5u;
    // The weather's unit travels no distance: only a run's first zero finds
    // a trip to bring back. This one puts the default seed's early, before
    // its drawn display command zeroes the trip.
    static constexpr std::mt19937::result_type ZERO_TRIP_KILL_DRAW = 0x721Du;
    static constexpr std::mt19937::result_type HEAT_RESTARTS_DRAW = 0x4EA7u;
    static constexpr std::mt19937::result_type PIPE_LOCKS_DRAW = 0x9A7Eu;

    std::mt19937 m_Random;
    unsigned int m_SlowSyncsAt = 0;  // the step (from 1, the trip's step left out) that is the slow flash
    unsigned int m_ZeroTripKillAt = 0;  // the step (from 1) that zeroes the trip before a database start
    unsigned int m_Given = 0;        // steps given so far, the heat restarts placed apart left out
    unsigned int m_Placed = 0;       // steps given so far, the pipe locks' left out
    unsigned int m_Stepped = 0;      // steps given so far
    unsigned int m_PipeLocksAt = 0;  // the step (from 1) of STEP_PIPE_LOCKS
    unsigned int m_UnwritableHeatAt = 0;  // the step (from 1) of the heat with the file unwritable
    unsigned int m_LedRestartAt = 0;      // the step (from 1) of the heat with the LED task restarted
    std::deque<Step_T> m_Storm;
    // Steps still to draw, and the kinds the run still owes.
    size_t m_Left;
    std::vector<Owed_T> m_Owed;
};

inline std::string Step_T::Describe() const
{
    const std::string pings = "; then " + std::to_string(m_Settle) + " ping(s)";
    const std::string passes = "; then " + std::to_string(m_Settle) + " pass(es) of eth_tx";
    switch (m_Kind)
    {
    case STEP_SETTINGS:
    case STEP_SETTINGS_RUN:
    case STEP_CHANGES_AGAINST_A_LOCK:
    {
        const std::string what = m_Kind == STEP_SETTINGS ? "settings: 1 change"
                                 : m_Kind == STEP_SETTINGS_RUN
                                     ? "settings, a run of " + std::to_string(m_Changes) + " changes"
                                     : std::string("settings, 3 changes against a momentary lock");
        return what + ", the last with ping rate " + std::to_string(m_Rate) + " (0.1/s), dither " +
               std::to_string(m_Dither) + ", depth offset " + std::to_string(m_DepthOffset) + " cm" + pings;
    }
    case STEP_RANGE:
        return (m_AutoRange ? std::string("range: automatic")
                            : "range: manual, " + std::to_string(m_Range_cm) + " cm") +
               (m_AllConfigurations ? ", every configuration" : "") + pings;
    case STEP_COMMAND:
        return "display command " + std::to_string(m_Command) + passes;
    case STEP_KILL:
        return "kill " + m_Task + ", dead for " + std::to_string(m_DeadPasses) + " pass(es) of eth_tx, started again" +
               passes;
    case STEP_CUT:
        return "power cut, the unit started again" + passes;
    case STEP_CUT_IN_WRITE:
        return "power cut the moment the flash is written, the unit started again" + passes;
    case STEP_FILL:
        return "flash filled" + passes;
    case STEP_FREE:
        return "flash freed after a backup mark" + passes;
    case STEP_CLOCK:
        return "wall clock stepped by " + std::to_string(m_ClockStep_s) + " s" + passes;
    case STEP_HEAT:
        return std::string("the unit too hot") +
               (m_Heat == HEAT_GLITCH           ? ", its sensor read near open a while"
                : m_Heat == HEAT_KILL_PING_TASK ? ", the heat state file removed and the ping task killed and started again"
                : m_Heat == HEAT_UNWRITABLE_KILL_PING_TASK
                    ? ", the heat state file made unwritable (a directory in its place) and the ping task killed and "
                      "started again"
                : m_Heat == HEAT_KILL_LED_TASK ? ", the LED task killed and started again"
                                               : "") +
               ", then cool" + passes;
    case STEP_SLOW_SYNCS:
        return "every sync of the flash takes " + std::to_string(SLOW_FLASH_SYNC_MS) + " ms until " +
               std::to_string(m_Marks) + " backups are made (a full flash freed meanwhile), then fast again";
    case STEP_ZERO_TRIP_KILL:
        return "display command " + std::to_string(COMMAND_ZERO_TRIP) + " (zero the trip), taken; at once kill " +
               m_Task + ", started again" + passes;
    case STEP_PIPE_LOCKS:
        return "every task pipe's write lock taken by another process for " + std::to_string(PIPE_LOCK_HOLD_US / 1000) +
               " ms every " + std::to_string(PIPE_LOCK_PERIOD_US / 1000) + " ms" + passes;
    case STEP_HOLD:
        return m_Marks > 0 ? "left to run past " + std::to_string(m_Marks) + " backup mark(s)"
                           : "left to run for " + std::to_string(m_Settle) + " pass(es) of eth_tx";
    }
    return "?";
}

}  // namespace weather

#endif
