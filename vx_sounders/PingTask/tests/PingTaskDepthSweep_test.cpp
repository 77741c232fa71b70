// The depth sweep of every family (VX100 on the TR front end, Lumeko5pro on
// its FPGA, VX370, VX470 and the VX570 primary on the Tsl FPGA): from a
// seed, each run draws a start (automatic range from power-on, through the
// whole start-up search, on a VX370 sometimes a unit whose depth is
// limited so that the search pings at 500 m; or a manual range) and a run
// of scenes on the simulated front end: bottoms from the family's shallowest
// to its deepest, reached by a jump or a slow ramp either way, the second
// echo, a layer at a half or a third of the depth (weaker or stronger than
// the bottom), a ring-down up to the longest the stand-in offers, a weak
// bottom and, on the Tsl families, a soft bottom whose echo fades over 10 to
// 50 m (drawn from a stream of its own, so that a seed's other draws are
// those of a sweep without it). One start of the unit serves the run's
// steps.
//
// Every depth a display is shown is judged against the scene of the pings
// it can have come from, as the stand-in noted each ping's scene and the
// sampling its registers held in its transaction log: within two samples
// and 1 % of that scene's bottom, or none; or of its layer, where the
// ping's samples (the front end notes how far they reach) fell short of
// the bottom and the layer was the only return. A bottom the scene holds
// alone (no layer, no ring-down within 4 m of it nor reaching past its
// half, not weak) within the reach of the range and clear of its near end
// must be shown within SHOW_BOUND_PINGS pings of the scene settling, when
// REACHED_PINGS of them at least reached it; at automatic range, where the
// range pinged when the scene settled cannot hold it, within
// SHOW_BOUND_PINGS pings after the range following's steps out
// (RangeFollowing_T); and where it lies outside the narrowest search
// window around the depth shown last, within that many pings more than the
// window takes to open (WINDOW_OPENING_PINGS). A failure names the family,
// the seed and the step, and how to replay it.
//
// CI runs a seed or two of each family (its m_CiSeeds) for DEFAULT_STEPS steps,
// each run a case of its own. VX_DEPTH_SWEEP_SEEDS=N runs seeds 1..N of
// every family instead, VX_DEPTH_SWEEP_SEED=S seed S alone, and
// VX_DEPTH_SWEEP_STEPS=N that many steps a run (a step's
// draws do not depend on it, so a failure's step replays).

#include "PingTaskProgramFixture.h"
#include "PingTaskTslProgramFixture.h"

#include "DecimalText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using pingtasktest::AUTO_RANGE;
using pingtasktest::Message_T;
using pingtasktest::NO_DEPTH;
using pingtasktest::PING_RESULTS_ID;
using pingtasktest::TslFamily_T;

const int DEFAULT_STEPS = 4;
// Pings a scene is held (a ramp: each of its moves); a bottom that must be
// shown is shown within this many pings of the scene's last change.
const int HOLD_PINGS = 40;
const int SHOW_BOUND_PINGS = 60;
// A bottom must be shown in a watch in which this many pings at least
// reached it (the front end tells how far its samples reach).
const long REACHED_PINGS = SHOW_BOUND_PINGS / 2;
// Moves of a slow ramp, each by at most RAMP_SHARE of the depth.
const int RAMP_MOVES = 6;
const double RAMP_SHARE = 0.02;
// The pings a shown depth can have come from: those the stand-in made last.
// A candidate no echo refreshes is answered until its hits fall from one
// below its cap to the minimum (9 pings at the Tsl families' settings, 13
// at the fixed search's of the VX100 and Lumeko5pro); the task's pipeline
// holds a ping or two more.
const size_t RECENT_PINGS_TSL = 12;
const size_t RECENT_PINGS_FIXED = 16;
// The longest ring-down the stand-in offers, cm.
const int32_t LONGEST_RING_DOWN_CM = static_cast<int32_t>(CTRScene::RING_DOWN_MOST_CM);
// At automatic range a bottom the range pinged cannot hold is reached by
// the range following, which waits before each step out so that a bottom
// lost for a moment (aeration, a school) does not make the range jump: a
// lost-bottom period before one step up, another before a wider step and a
// third before the search, which then holds each search depth a search
// period. Each period is seconds (the unit's monotonic clock) and more than
// a count of pings. No sounder sees that bottom in its pings before it
// steps out, so such a bottom must be shown within SHOW_BOUND_PINGS pings
// after that time. The periods are the VX100 and Lumeko5pro's own (4 s and
// 1 s over four search depths) and the Tsl families' default algorithm
// settings (10 s and 2 s over seven; more than 15 pings each).
struct RangeFollowing_T
{
    int m_LostBottomSeconds;
    int m_SearchSeconds;
    int m_SearchDepths;
    int m_StepPings;

    int Seconds() const { return 3 * m_LostBottomSeconds + m_SearchDepths * m_SearchSeconds; }
    int Pings() const { return (3 + m_SearchDepths) * (m_StepPings + 1); }
};
const RangeFollowing_T FIXED_RANGE_FOLLOWING = {4, 1, 4, 20};
const RangeFollowing_T TSL_RANGE_FOLLOWING = {10, 2, 7, 15};
// Every family searches the pings after a bottom in a window around it,
// which narrows by a point a ping to 10 % of its depth either side and,
// once no bottom is answered, widens by a point a ping until it holds the
// whole ping at 100 %. A bottom that leaves the narrowest window around
// the depth last shown (more than a tenth of it deeper or shallower; one
// at twice that depth or deeper waits for the whole window) is not
// searched for until the last depth's answer has faded (the recent pings,
// RECENT_PINGS_*) and the window has widened to reach it: up to 90 pings
// more. So long it shows none, never a wrong
// depth; such a bottom must be shown within that many pings more than
// SHOW_BOUND_PINGS. (VX100 seed 31, step 1: at a manual 300 m range a
// bottom shown at 2.11 m, the window at its narrowest 1.90 to 2.32 m,
// jumps to 233.12 m and is shown 87 pings later, never within 60: the
// search alone, asked once a ping, 12 pings as the old answer fades, 90 as
// the window opens, 7 to confirm the new echo.)
const int WINDOW_NARROWEST_PERCENT = 10;
const int WINDOW_OPENING_PINGS = 100 - WINDOW_NARROWEST_PERCENT;
// How far past twice the ring-down a bottom must lie for its half to be
// seen clear of it (the ring-down's tail and the samples' tolerance), cm.
const int32_t HALF_CLEAR_CM = 100;
const int WEAK_LEVEL = 90;
const int FULL_LEVEL = 230;
// A second or third echo is weaker than the return it repeats (the sound
// spread over twice or three times the path, and lost at the surface): a
// layer at a half or a third of the depth this many times as strong as the
// bottom at least is, to any ping, a bottom whose multiple the scene's
// bottom is. Its depth is no wrong depth: no sounder could tell.
const double SOURCE_LEAST_RATIO = 1.6;

// The simulated front end a family pings.
enum SweepFrontEnd_T
{
    SWEEP_TSL,     // the Tsl FPGA (ping_task_spi_sim)
    SWEEP_TR,      // the TR front end (tr_frontend_sim, ping_task)
    SWEEP_LUMEKO   // the Lumeko FPGA (ping_task_spi_sim)
};

// A family as the sweep drives it: its depths, cm.
struct SweepFamily_T
{
    const char* m_Name;
    SweepFrontEnd_T m_FrontEnd;
    size_t m_Family;       // in TSL_FAMILIES (the Tsl families)
    int32_t m_Shallowest;  // the shallowest bottom drawn
    int32_t m_Deepest;     // the deepest (the VX570 primary's test unit is limited to 100 m)
    const char* m_MaxDepth;  // MAX_ALLOWED_DEPTH_IN_CM of the unit, null: its default
    uint32_t m_CiSeeds[2];   // the seeds CI runs (0: none)
    size_t m_RecentPings;    // RECENT_PINGS_*
};
// CI runs seeds whose runs pass, each meeting a scene that once went wrong:
// - VX370 6: a 15 m bottom ramped to a soft one with its second echo, on a
//   unit limited to 500 m. The first 20 m ping once showed the rows of the
//   start-up search's 500 m pings (7.5 m answered), and a candidate's hits
//   were once lent to an echo that did not start where they were earned.
// - VX370 4: a layer at a third of a 245 m bottom, weaker than it, on a
//   unit limited to 500 m.
// - VX470 9: the second echo of a bottom inside a long ring-down.
// - VX470 2, VX570 2 (and 5): the second echo of a shallow bottom (3.4 to
//   4.3 m on the VX570) at the start.
// - VX100 13: a weak bottom that jumps from 13.1 to 6.5 m, shallower than
//   the search window's start, at a 200 m range; VX100 2 and Lumeko5pro 3.
// Seeds 1 to 20 of every family pass alone; VX370 18 has failed once with
// five other runs beside it (a layer at 61.5 m shown over a weak 145.4 m
// bottom).
const SweepFamily_T SWEEP_FAMILIES[] = {
    {"VX370", SWEEP_TSL, 0, 150, 30000, nullptr, {6, 4}, RECENT_PINGS_TSL},
    {"VX470", SWEEP_TSL, 1, 150, 30000, nullptr, {9, 2}, RECENT_PINGS_TSL},
    {"VX570", SWEEP_TSL, 2, 150, 9000, "10000", {5, 2}, RECENT_PINGS_TSL},
    {"VX100", SWEEP_TR, 0, 150, 30000, nullptr, {2, 13}, RECENT_PINGS_FIXED},
    {"Lumeko5pro", SWEEP_LUMEKO, 0, 150, 30000, nullptr, {3, 0}, RECENT_PINGS_FIXED},
};

// One run: a family and a seed.
struct SweepCase_T
{
    size_t m_Family;  // in SWEEP_FAMILIES
    uint32_t m_Seed;
};

void PrintTo(const SweepCase_T& Case, std::ostream* Out)
{
    *Out << SWEEP_FAMILIES[Case.m_Family].m_Name << " seed " << Case.m_Seed;
}

// A variable's decimal value, Default when it is not set or not a number.
int EnvNumber(const char* Name, int Default)
{
    const char* text = std::getenv(Name);
    int32_t value = 0;
    return text != nullptr && DecimalText::ParseInt32(text, value, 0, 1000000) ? value : Default;
}

// The draws of one seed: the same on every machine (the generator's raw
// output, never a library distribution).
class Draws
{
public:
    explicit Draws(uint32_t Seed) : m_Generator(Seed) {}
    uint32_t Below(uint32_t N) { return N == 0 ? 0 : static_cast<uint32_t>(m_Generator() % N); }
    bool Chance(uint32_t Percent) { return Below(100) < Percent; }
    int32_t Between(int32_t Low, int32_t High) { return Low + static_cast<int32_t>(Below(static_cast<uint32_t>(High - Low + 1))); }
    // Spread over the decades between Low and High.
    int32_t Depth(int32_t Low, int32_t High)
    {
        const double span = std::log(static_cast<double>(High) / Low);
        return static_cast<int32_t>(Low * std::exp(span * Below(10001) / 10000.0));
    }

private:
    std::mt19937 m_Generator;
};

// The world of a step. A layer lies at a share of the bottom under it,
// whatever the bottom moves to: a return from the water is never deeper
// than the bottom of the ping that hears it. (A layer once kept at the
// share of the depth drawn before a ramp lay at 15.29 m under a bottom
// ramping from 2.22 to 2.29 m at a 90 m range, VX570 seed 24, and the unit
// showed that return, the only one past its near zone.)
struct Scene_T
{
    int32_t m_Depth;        // cm
    bool m_SecondEcho;
    int32_t m_RingDown;     // cm, 0: the stand-in's short one
    int m_BottomLevel;
    int32_t m_LayerShare;   // the layer lies at 1/m_LayerShare of the depth (2 or 3), 0: none
    int m_LayerLevel;       // percent of a full bottom echo's peak
    int32_t m_BottomTail = 0;  // cm a soft bottom's echo fades over, 0: a hard bottom

    // The layer's depth, cm, 0: none.
    int32_t Layer() const { return m_LayerShare > 0 ? m_Depth / m_LayerShare : 0; }

    std::string Lines() const
    {
        std::ostringstream lines;
        lines << "depth " << m_Depth << "\nsecond-echo " << (m_SecondEcho ? "on" : "off") << "\nring-down "
              << m_RingDown << "\nbottom-level " << m_BottomLevel << "\nbottom-tail " << m_BottomTail << "\n";
        if (Layer() > 0)
        {
            lines << "layer " << Layer() << "\nlayer-level " << m_LayerLevel << "\n";
        }
        else
        {
            lines << "layer none\n";
        }
        return lines.str();
    }
    // The depth of a layer that a ping cannot tell from the bottom whose
    // second or third echo the scene's bottom is (0: none).
    int32_t Source() const
    {
        return Layer() > 0 && m_LayerLevel * FULL_LEVEL / 100.0 >= SOURCE_LEAST_RATIO * m_BottomLevel ? Layer() : 0;
    }
    std::string Describe() const
    {
        std::ostringstream text;
        text << "bottom " << m_Depth << " cm" << (m_SecondEcho ? ", second echo" : "") << ", ring-down " << m_RingDown
             << " cm" << (m_BottomLevel != FULL_LEVEL ? ", weak bottom" : "");
        if (m_BottomTail > 0)
        {
            text << ", soft bottom (tail " << m_BottomTail << " cm)";
        }
        if (Layer() > 0)
        {
            text << ", layer " << Layer() << " cm at " << m_LayerLevel << " %";
        }
        return text.str();
    }
};

// One ping as the stand-in noted it: its number, the scene's bottom (-1:
// none), the centimetres a sample spanned, and where the front end tells
// them the scene's layer (-1: none) and the depth its samples reached (-1:
// not told).
struct PingScene_T
{
    long m_Ping;
    int32_t m_Depth;
    double m_SampleCm;
    int32_t m_Layer;
    long m_Reach;
};

// The pings the stand-in noted in its transaction log, followed from where
// the last look stopped.
class ScenesOfPings
{
public:
    ScenesOfPings(const std::string& Path, size_t RecentPings) : m_Tail(Path), m_RecentPings(RecentPings) {}

    void Follow()
    {
        for (const std::string& line : m_Tail.NewLines())
        {
            std::istringstream words(line);
            std::string ping, channel, depth, sample, ringDown, layer, reach;
            long number = 0, channelNumber = 0, nanometres = 0, ringDownCm = 0, reachCm = -1;
            int32_t depthCm = 0, layerCm = -1;
            if (words >> ping >> number >> channel >> channelNumber >> depth >> depthCm >> sample >> nanometres &&
                ping == "ping" && depth == "depth" && sample == "sample-nm")
            {
                if (!(words >> ringDown >> ringDownCm >> layer >> layerCm >> reach >> reachCm) || layer != "layer" ||
                    reach != "reach-cm")
                {
                    layerCm = -1;
                    reachCm = -1;
                }
                // The channels of one ping: judged at the coarser sampling.
                if (!m_Pings.empty() && m_Pings.back().m_Ping == number)
                {
                    m_Pings.back().m_SampleCm = std::max(m_Pings.back().m_SampleCm, nanometres * 1.0e-7);
                    m_Pings.back().m_Reach = std::max(m_Pings.back().m_Reach, reachCm);
                }
                else
                {
                    m_Pings.push_back({number, depthCm, nanometres * 1.0e-7, layerCm, reachCm});
                }
            }
        }
    }
    long Count() const { return static_cast<long>(m_Pings.size()); }
    // Whether Depth is the bottom of one of the pings it can have come
    // from, within two of its samples and 1 %: the last m_RecentPings before
    // the newest the display can have heard of, which is the newest noted
    // or, when the test reads behind the task, the Heard-th (the ping
    // results heard so far, one a ping) and a few more.
    // A ping whose samples fell short of the bottom and held a layer had
    // that layer as its only return: no ping can tell it from a bottom, so
    // its depth is one the ping measured too.
    bool Measured(int32_t Depth, long Heard) const
    {
        for (size_t i = First(Heard); i < m_Pings.size(); ++i)
        {
            const PingScene_T& scene = m_Pings[i];
            const bool alone = scene.m_Layer > 0 && scene.m_Reach >= 0 && scene.m_Reach < scene.m_Depth;
            if (Near(Depth, scene.m_Depth, scene) || (alone && Near(Depth, scene.m_Layer, scene)))
            {
                return true;
            }
        }
        return false;
    }
    // The coarsest sampling of those pings, cm.
    double CoarsestSample(long Heard) const
    {
        double coarsest = 0.0;
        for (size_t i = First(Heard); i < m_Pings.size(); ++i)
        {
            coarsest = std::max(coarsest, m_Pings[i].m_SampleCm);
        }
        return coarsest;
    }
    // Pings from the From-th on whose samples reached their bottom (or did
    // not say how far they reached).
    long Reaching(long From) const
    {
        long reaching = 0;
        for (size_t i = From > 0 ? static_cast<size_t>(From) : 0; i < m_Pings.size(); ++i)
        {
            reaching += m_Pings[i].m_Reach < 0 || m_Pings[i].m_Reach >= m_Pings[i].m_Depth ? 1 : 0;
        }
        return reaching;
    }
    std::string Describe(long Heard) const
    {
        std::string text;
        const size_t first = std::max(First(Heard), m_Pings.size() > 2 * m_RecentPings ? m_Pings.size() - 2 * m_RecentPings : 0);
        for (size_t i = first; i < m_Pings.size(); ++i)
        {
            const PingScene_T& scene = m_Pings[i];
            text += " #" + std::to_string(scene.m_Ping) + ":" + std::to_string(scene.m_Depth) + "cm/" +
                    std::to_string(scene.m_SampleCm).substr(0, 6) + "cm";
        }
        return text;
    }

private:
    // Pings the task's results may run behind or ahead of the stand-in's
    // notes (the ping in flight, the first pings of a start).
    static constexpr long SLACK_PINGS = 3;

    // Depth is At as Scene sampled it: within two samples and 1 %.
    static bool Near(int32_t Depth, int32_t At, const PingScene_T& Scene)
    {
        return At > 0 && std::fabs(static_cast<double>(Depth) - At) <= 2.0 * Scene.m_SampleCm + 0.01 * At;
    }

    size_t First(long Heard) const
    {
        const long newest = std::min(Count(), Heard + SLACK_PINGS);
        const long first = newest - static_cast<long>(m_RecentPings) - SLACK_PINGS;
        return first > 0 ? static_cast<size_t>(first) : 0;
    }

    vxtest::LogTail m_Tail;
    size_t m_RecentPings;
    std::vector<PingScene_T> m_Pings;
};

// The runs of the families on the front ends Tsl or not: each family's CI
// seeds; VX_DEPTH_SWEEP_SEEDS=N: seeds 1..N of each instead;
// VX_DEPTH_SWEEP_SEED=S: seed S of each.
std::vector<SweepCase_T> Cases(bool Tsl)
{
    const int only = EnvNumber("VX_DEPTH_SWEEP_SEED", 0);
    const int seeds = EnvNumber("VX_DEPTH_SWEEP_SEEDS", 0);
    std::vector<SweepCase_T> cases;
    for (size_t family = 0; family < sizeof(SWEEP_FAMILIES) / sizeof(SWEEP_FAMILIES[0]); ++family)
    {
        if ((SWEEP_FAMILIES[family].m_FrontEnd == SWEEP_TSL) != Tsl)
        {
            continue;
        }
        if (only != 0)
        {
            cases.push_back({family, static_cast<uint32_t>(only)});
        }
        for (const uint32_t seed : SWEEP_FAMILIES[family].m_CiSeeds)
        {
            if (only == 0 && seeds == 0 && seed != 0)
            {
                cases.push_back({family, seed});
            }
        }
        for (int seed = 1; only == 0 && seed <= seeds; ++seed)
        {
            cases.push_back({family, static_cast<uint32_t>(seed)});
        }
    }
    return cases;
}

// A sweep's run on a unit of the fixture Fixture: the front end's hooks
// are the test's own.
template <class Fixture>
class DepthSweep : public Fixture, public ::testing::WithParamInterface<SweepCase_T>
{
protected:
    const SweepFamily_T& Sweep() const { return SWEEP_FAMILIES[this->GetParam().m_Family]; }

    // The unit of the run, started on Scene: automatic range (ManualRange
    // 0) or the manual range asked; MaxDepth: MAX_ALLOWED_DEPTH_IN_CM, null
    // for the family's own. It sets m_Scenes to follow its front end's log.
    virtual void StartUnit(const Scene_T& Scene, int32_t ManualRange, const char* MaxDepth) = 0;
    virtual void StopUnit() = 0;
    virtual void SetScene(const Scene_T& Scene) = 0;
    // The depth Message shows a display, when it shows one.
    virtual bool ShownDepth(const Message_T& Message, int32_t* Depth) = 0;
    // Message is the ping results of the ping index swept.
    virtual bool IsPingResult(const Message_T& Message) const = 0;
    virtual pingtasktest::MessageReader& Reader() = 0;
    // A start may limit the unit's depth to 500 m.
    virtual bool CanLimitDepth() const { return false; }

    // Watches Pings more pings: every depth shown is judged (a wrong one:
    // *Wrong says it, and the watch ends). *Shown: whether a right depth
    // came at or after ping MustFrom of them. False when the wait gave up.
    bool Watch(int Pings, int MustFrom, std::string* Wrong, bool* Shown, std::string* Seen, long* Reaching = nullptr)
    {
        m_Scenes->Follow();
        const long from = m_Scenes->Count();
        *Shown = false;
        const bool watched = Reader().ReceiveUntil(
            [&](const Message_T& m) {
                m_Scenes->Follow();
                const long pings = m_Scenes->Count() - from;
                m_Heard += IsPingResult(m) ? 1 : 0;
                m_Range = IsPingResult(m) ? pingtasktest::ResultsRequestedDepth(m) : m_Range;
                int32_t depth = NO_DEPTH;
                if (ShownDepth(m, &depth) && depth != NO_DEPTH)
                {
                    if (!m_Scenes->Measured(depth, m_Heard) && !IsSource(depth))
                    {
                        *Wrong = std::to_string(depth) + " cm shown at ping " + std::to_string(pings) +
                                 " of the step (" + std::to_string(m_Heard) + " ping results heard, " +
                                 std::to_string(m_Scenes->Count()) +
                                 " pings made); the scenes of the pings it can have come from (bottom/sample):" +
                                 m_Scenes->Describe(m_Heard);
                        return true;
                    }
                    *Shown = *Shown || pings >= MustFrom;
                    m_LastShown = depth;
                }
                return pings >= Pings;
            },
            Seen);
        if (Reaching != nullptr)
        {
            *Reaching = m_Scenes->Reaching(from);
        }
        return watched;
    }

    // Depth is a layer's of the scene or the scene before that no ping can
    // tell from the bottom (Scene_T::Source), within two samples and 1 %.
    bool IsSource(int32_t Depth) const
    {
        const double sample_cm = m_Scenes->CoarsestSample(m_Heard);
        for (const int32_t source : m_Sources)
        {
            if (source > 0 && std::fabs(static_cast<double>(Depth) - source) <= 2.0 * sample_cm + 0.01 * source)
            {
                return true;
            }
        }
        return false;
    }
    void NoteScene(const Scene_T& Scene)
    {
        m_Sources[0] = m_Sources[1];
        m_Sources[1] = Scene.Source();
    }

    Scene_T DrawScene(Draws& Draw, int32_t Depth) const
    {
        Scene_T scene;
        scene.m_Depth = Depth;
        scene.m_SecondEcho = Draw.Chance(30);
        scene.m_RingDown = Draw.Chance(25) ? Draw.Between(100, LONGEST_RING_DOWN_CM) : 0;
        scene.m_BottomLevel = Draw.Chance(15) ? WEAK_LEVEL : FULL_LEVEL;
        scene.m_LayerShare = 0;
        scene.m_LayerLevel = 100;
        if (Draw.Chance(20))
        {
            scene.m_LayerShare = Draw.Chance(50) ? 2 : 3;
            scene.m_LayerLevel = Draw.Chance(50) ? 110 : 52;
        }
        // A soft bottom, on the Tsl families, drawn apart so that the
        // other draws of a seed stay as they were.
        if (m_SoftDraws != nullptr && m_SoftDraws->Chance(SOFT_PERCENT))
        {
            scene.m_BottomTail = m_SoftDraws->Between(SOFT_SHORTEST_TAIL_CM, CTRScene::BOTTOM_TAIL_MOST_CM);
        }
        return scene;
    }

    // The bottom must be shown: the scene holds it alone, within the reach
    // of the range and clear of its near end. Its half lies past the
    // ring-down too: a bottom at its half, of which it would be the second
    // echo, would ring unseen, and no ping can tell the two apart.
    static bool MustShow(const Scene_T& Scene, int32_t ManualRange)
    {
        const bool alone = Scene.Layer() == 0 && Scene.m_BottomLevel == FULL_LEVEL &&
                           Scene.m_Depth >= Scene.m_RingDown + 400 && Scene.m_Depth >= 2 * Scene.m_RingDown + HALF_CLEAR_CM &&
                           Scene.m_Depth >= 600;
        return alone && (ManualRange == 0 || Holds(ManualRange, Scene.m_Depth));
    }
    // A range holds a bottom from a quarter to nine tenths of it.
    static bool Holds(int32_t Range, int32_t Depth) { return Depth >= Range / 4 && Depth <= Range * 9 / 10; }
    // Depth lies outside the narrowest search window around Shown, the
    // depth shown last (NO_DEPTH: none yet, no window).
    static bool BeyondWindow(int32_t Shown, int32_t Depth)
    {
        return Shown != NO_DEPTH && std::abs(static_cast<int64_t>(Depth) - Shown) * 100 >
                                        static_cast<int64_t>(Shown) * WINDOW_NARROWEST_PERCENT;
    }

    const RangeFollowing_T& Following() const
    {
        return Sweep().m_FrontEnd == SWEEP_TSL ? TSL_RANGE_FOLLOWING : FIXED_RANGE_FOLLOWING;
    }

    // One run of Steps steps from Seed; a failure names both.
    void Run(uint32_t Seed, int Steps)
    {
        const SweepFamily_T& sweep = Sweep();
        Draws draw(Seed);
        m_SoftDraws.reset(sweep.m_FrontEnd == SWEEP_TSL ? new Draws(Seed ^ SOFT_STREAM) : nullptr);
        const bool limited = CanLimitDepth() && draw.Chance(40);
        const int32_t MANUAL_RANGES[] = {1000, 2000, 5000, 10000, 20000, 50000};
        int32_t manual = 0;
        if (draw.Chance(30))
        {
            manual = MANUAL_RANGES[draw.Below(sizeof(MANUAL_RANGES) / sizeof(MANUAL_RANGES[0]))];
            manual = std::min(manual, sweep.m_Deepest);
        }
        Scene_T scene = DrawScene(draw, draw.Depth(sweep.m_Shallowest, sweep.m_Deepest));
        const std::string replay = std::string(sweep.m_Name) + " seed " + std::to_string(Seed) +
                                   " (replay: VX_DEPTH_SWEEP_SEED=" + std::to_string(Seed) +
                                   " --gtest_filter='*DepthSweep*" + sweep.m_Name + "_*')";
        const std::string start = manual == 0 ? std::string("automatic range") + (limited ? ", unit limited to 500 m" : "")
                                              : "manual range " + std::to_string(manual) + " cm";
        NoteScene(scene);
        ASSERT_NO_FATAL_FAILURE(StartUnit(scene, manual, limited ? "50000" : sweep.m_MaxDepth)) << replay;
        for (int step = 0; step <= Steps; ++step)
        {
            const std::string where = replay + ", step " + std::to_string(step) + " (" + start + "; " +
                                      scene.Describe() + ")";
            if (step > 0)
            {
                // The next scene, by a jump or a slow ramp to its bottom.
                Scene_T next = DrawScene(draw, draw.Depth(sweep.m_Shallowest, sweep.m_Deepest));
                const bool ramp = draw.Chance(40);
                if (ramp)
                {
                    const int32_t limit = static_cast<int32_t>(scene.m_Depth * RAMP_SHARE * RAMP_MOVES);
                    next.m_Depth = scene.m_Depth + draw.Between(-limit, limit);
                    Scene_T moving = next;
                    for (int move = 1; move < RAMP_MOVES; ++move)
                    {
                        moving.m_Depth = scene.m_Depth + (next.m_Depth - scene.m_Depth) * move / RAMP_MOVES;
                        NoteScene(moving);
                        SetScene(moving);
                        std::string wrong, seen;
                        bool shown = false;
                        const bool watched = Watch(HOLD_PINGS / 4, HOLD_PINGS, &wrong, &shown, &seen);
                        ASSERT_TRUE(wrong.empty())
                            << where << " ramping to " << moving.Describe() << ": " << wrong;
                        ASSERT_TRUE(watched) << where << ": pings stopped: " << seen;
                    }
                }
                scene = next;
                NoteScene(scene);
                SetScene(scene);
            }
            const std::string now = replay + ", step " + std::to_string(step) + " (" + start + "; " +
                                    scene.Describe() + ")";
            const bool must = MustShow(scene, manual);
            const bool beyondWindow = BeyondWindow(m_LastShown, scene.m_Depth);
            const int32_t lastShown = m_LastShown;
            // The range the scene settled on, and when.
            const int32_t settledRange = m_Range;
            const std::chrono::steady_clock::time_point settled = std::chrono::steady_clock::now();
            // A start first goes through its search: the bound counts from
            // the first ping at the settled range, taken as HOLD_PINGS on.
            const int pings = step == 0 ? HOLD_PINGS + SHOW_BOUND_PINGS : SHOW_BOUND_PINGS;
            std::string wrong, seen;
            bool shown = false;
            long reaching = 0;
            const bool watched = Watch(pings, 0, &wrong, &shown, &seen, &reaching);
            ASSERT_TRUE(wrong.empty()) << now << ": " << wrong;
            ASSERT_TRUE(watched) << now << ": pings stopped: " << seen;
            int watchedPings = pings;
            // Watches Count pings more, none of them wrong.
            const auto watchMore = [&](int Count, bool* Shown, long* More) {
                if (!Watch(Count, 0, &wrong, Shown, &seen, More))
                {
                    ADD_FAILURE() << now << ": pings stopped: " << seen;
                    return false;
                }
                if (!wrong.empty())
                {
                    ADD_FAILURE() << now << ": " << wrong;
                    return false;
                }
                watchedPings += Count;
                return true;
            };
            if (must && !shown && manual == 0 && !Holds(settledRange, scene.m_Depth))
            {
                // Beyond the range pinged: the range following steps out
                // first (RangeFollowing_T), then the bound holds.
                const RangeFollowing_T& following = Following();
                long more = 0;
                bool shownNow = false;
                while (!shown && (std::chrono::steady_clock::now() - settled < std::chrono::seconds(following.Seconds()) ||
                                  watchedPings < following.Pings()))
                {
                    if (!watchMore(STEP_OUT_WATCH_PINGS, &shownNow, &more))
                    {
                        return;
                    }
                    shown = shownNow;
                }
                if (!shown)
                {
                    if (!watchMore(SHOW_BOUND_PINGS, &shown, &more))
                    {
                        return;
                    }
                    // Judged by the pings of this last watch.
                    reaching = more;
                }
            }
            if (must && !shown && beyondWindow)
            {
                // Beyond the search window around the depth last shown: the
                // window opens first (WINDOW_OPENING_PINGS), then the bound
                // holds.
                long more = 0;
                if (!watchMore(static_cast<int>(Sweep().m_RecentPings) + WINDOW_OPENING_PINGS, &shown, &more))
                {
                    return;
                }
                // Judged by the pings of this last watch, as above.
                reaching = more;
            }
            // The unit may ping short of a bottom that went deeper until its
            // lost-bottom steps (seconds, not pings) take it deeper: no ping
            // short of it can show it.
            if (must && reaching >= REACHED_PINGS)
            {
                EXPECT_TRUE(shown) << now << ": the bottom was not shown within " << watchedPings << " pings ("
                                   << reaching << " of them reached it; range " << settledRange
                                   << " cm when the scene settled; "
                                   << (lastShown == NO_DEPTH ? std::string("no depth shown before")
                                                             : std::to_string(lastShown) + " cm shown last before") << ")";
            }
        }
        StopUnit();
    }

    // Pings watched at a time while the range following steps out.
    static constexpr int STEP_OUT_WATCH_PINGS = 10;

    // Soft bottoms: their share of the scenes, percent, the shortest tail
    // drawn (cm), and the stream of their draws (null: none drawn).
    static constexpr uint32_t SOFT_PERCENT = 20;
    static constexpr int32_t SOFT_SHORTEST_TAIL_CM = 1000;
    static constexpr uint32_t SOFT_STREAM = 0x50F7B077u;
    std::unique_ptr<Draws> m_SoftDraws;

    std::unique_ptr<ScenesOfPings> m_Scenes;
    long m_Heard = 0;  // ping results of the ping index swept heard
    int32_t m_Range = 0;  // cm, the range of the last of them
    int32_t m_LastShown = NO_DEPTH;  // cm, the last depth a display was shown
    int32_t m_Sources[2] = {0, 0};  // Scene_T::Source of the scene before and the scene
};

// The Tsl families on the simulated Tsl FPGA.
class PingTaskDepthSweepTest : public DepthSweep<pingtasktest::PingTaskTslProgramTest>
{
protected:
    const TslFamily_T& Family() const { return pingtasktest::TSL_FAMILIES[Sweep().m_Family]; }
    bool ToBridge() const { return Sweep().m_Family == 0; }
    bool CanLimitDepth() const override { return ToBridge(); }
    bool IsPingResult(const Message_T& Message) const override { return IsResultsOfIndex0(Message); }
    pingtasktest::MessageReader& Reader() override { return *m_Reader; }

    // The unit of the run, started on Scene: automatic range (ManualRange
    // 0) or the manual range asked.
    void StartUnit(const Scene_T& Scene, int32_t ManualRange, const char* MaxDepth) override
    {
        const TslFamily_T& family = Family();
        ASSERT_NO_FATAL_FAILURE(UseProduct(family.m_Product));
        ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, Scene.m_Depth, Scene.Lines()));
        WritePingParameters(0, 1, family.m_Element, 0, 0, ManualRange, ManualRange == 0 ? AUTO_RANGE : 0);
        if (MaxDepth != nullptr)
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", MaxDepth);
        }
        m_Log = LogFpgaTo("sweep.log");
        m_Scenes.reset(new ScenesOfPings(m_Tree.Path(m_Log), Sweep().m_RecentPings));
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        m_Reader = StartFamily(family, ToBridge(), *m_Program, m_Task);
        ASSERT_GT(m_Task, 0);
    }

    void StopUnit() override
    {
        if (m_Program != nullptr && m_Task > 0)
        {
            ShutDown(*m_Program, m_OwnPipe, m_Task, std::string(Family().m_Task) + "::Start");
        }
        m_Program.reset();
        m_Task = -1;
    }

    void SetScene(const Scene_T& Scene) override { m_Tree.WriteFile("fpga/control", Scene.Lines()); }

    bool ShownDepth(const Message_T& Message, int32_t* Depth) override
    {
        if (Family().m_LocalBottom)
        {
            return LocalBottomOfResults(Message, Depth);
        }
        *Depth = Message.m_Id == pingtasktest::MASTER_BOTTOM_ID ? pingtasktest::MasterBottomDepth(Message) : NO_DEPTH;
        return Message.m_Id == pingtasktest::MASTER_BOTTOM_ID;
    }

    std::string m_Log;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    std::unique_ptr<pingtasktest::MessageReader> m_Reader;
    pid_t m_Task = -1;
};

// A case's name: its family and seed, as a replay's filter names it.
std::string CaseName(const ::testing::TestParamInfo<SweepCase_T>& Info)
{
    return std::string(SWEEP_FAMILIES[Info.param.m_Family].m_Name) + "_seed" + std::to_string(Info.param.m_Seed);
}

INSTANTIATE_TEST_SUITE_P(Families, PingTaskDepthSweepTest, ::testing::ValuesIn(Cases(true)),
                         CaseName);

TEST_P(PingTaskDepthSweepTest, EveryDepthShownIsTheBottomOfThePingThatMeasuredIt)
{
    if (ToBridge() && !vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): a VX370 "
                        "with hardware sends to the bridge's fixed port on the unit's loopback";
    }
    Run(GetParam().m_Seed, EnvNumber("VX_DEPTH_SWEEP_STEPS", DEFAULT_STEPS));
}

// The VX100 on the TR front end (ping_task beside tr_frontend_sim) and the
// Lumeko5pro on its FPGA (ping_task_spi_sim): a manual range is asked as a
// display does, once the task has written its ping parameters.
class PingTaskTrLumekoDepthSweepTest : public DepthSweep<pingtasktest::PingTaskProgramTest>
{
protected:
    bool IsLumeko() const { return Sweep().m_FrontEnd == SWEEP_LUMEKO; }
    bool IsPingResult(const Message_T& Message) const override
    {
        return Message.m_Id == PING_RESULTS_ID && pingtasktest::ResultsIndex(Message) == 0;
    }
    pingtasktest::MessageReader& Reader() override { return *m_Reader; }

    void StartUnit(const Scene_T& Scene, int32_t ManualRange, const char*) override
    {
        if (IsLumeko())
        {
            ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_LUMEKO5pro"));
            ASSERT_NO_FATAL_FAILURE(UseSpiFrontEnd("lumeko", Scene.m_Depth, Scene.Lines()));
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE(StartSimulator(Scene.m_Depth));
            SetScene(Scene);
        }
        m_Scenes.reset(new ScenesOfPings(m_Tree.Path("fpga/transactions.log"), Sweep().m_RecentPings));
        m_Task = LaunchTask(IsLumeko() ? PING_TASK_SPI_SIM_PATH : PING_TASK_PATH);
        ASSERT_GT(m_Task, 0);
        Send("EnablePinging");
        if (ManualRange != 0)
        {
            std::string seen;
            ASSERT_TRUE(m_Reader->ReceiveUntil([this](const Message_T& m) { return IsPingResult(m); }, &seen))
                << "no ping results before the manual range: " << seen;
            ASSERT_NO_FATAL_FAILURE(SetManualRange(ManualRange));
        }
    }

    void StopUnit() override
    {
        if (m_Task > 0)
        {
            ShutDown(m_Task);
        }
        m_Task = -1;
    }

    void SetScene(const Scene_T& Scene) override { m_Tree.WriteFile("fpga/control", Scene.Lines()); }

    bool ShownDepth(const Message_T& Message, int32_t* Depth) override
    {
        *Depth = Message.m_Id == pingtasktest::MASTER_BOTTOM_ID ? pingtasktest::MasterBottomDepth(Message) : NO_DEPTH;
        return Message.m_Id == pingtasktest::MASTER_BOTTOM_ID;
    }

    pid_t m_Task = -1;
};

INSTANTIATE_TEST_SUITE_P(Families, PingTaskTrLumekoDepthSweepTest, ::testing::ValuesIn(Cases(false)),
                         CaseName);

TEST_P(PingTaskTrLumekoDepthSweepTest, EveryDepthShownIsTheBottomOfThePingThatMeasuredIt)
{
    Run(GetParam().m_Seed, EnvNumber("VX_DEPTH_SWEEP_STEPS", DEFAULT_STEPS));
}

}
