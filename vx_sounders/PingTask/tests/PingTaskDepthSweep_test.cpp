// The depth sweep of every family (VX100 on the TR front end, Lumeko5pro on
// its FPGA, VX370, VX470 and the VX570 primary on the Tsl FPGA): from a
// seed, each run draws a start (automatic range from power-on, through the
// whole start-up search, on a VX370 sometimes a unit whose depth is
// limited so that the search pings at 500 m; or a manual range, any of the
// range table to 3048 m) with its ping parameters (the tests' own on the
// Tsl families, the display's defaults, or the shortest pulse) and a run
// of scenes on the simulated front end: bottoms from the family's shallowest
// to its deepest (at a deep manual range, to what the range holds),
// reached by a jump or a slow ramp either way, the second echo, a layer at
// a half or a third of the depth (weaker, as strong or stronger than the
// bottom; now and then shown alone first, the bottom appearing beneath
// it, or passing over the bottom and going), a ring-down up to the
// longest the stand-in offers (now and then
// over a shallow bottom, longer than its depth), a weak bottom, an echo
// dipping one ping in a few, the bottom taken away (more often at a deep
// range) and, on the Tsl families, a soft bottom whose echo fades over 10
// to 50 m. The soft bottoms and what the sweep drew after its first
// version (the whole range table, the pulses, the dips, the appearing and
// the taken away bottoms, the passing layers, the shallow bottoms under a
// ring-down) come from
// streams of the seed's own, so that a seed's first draws are those of a
// sweep without them. One start of the unit serves the run's steps.
//
// Every depth a display is shown is judged against the scene of the pings
// it can have come from, as the stand-in noted each ping's scene and the
// sampling its registers held in its transaction log: within two samples
// and 1 % of that scene's bottom, or none; or of its layer, where no ping
// could tell the layer from a bottom (PingScene_T::LayerTaken: the scene
// has no bottom, or the samples the bottom is searched in did not hold its
// echo whole, so the layer was the only whole return; or, at the ping's
// sampling, the bottom's echo begins in the layer's, one return; or the
// layer is 1.6 times as strong as the bottom, of which the bottom is a
// multiple) - each by the scene of its own ping, so a layer is taken for
// the pings a bottom of its scene would be and no more. The samples the
// bottom is searched in are those of the lowest channel the front end
// noted for the ping (the VX100 and the Lumeko search channel 0 when it is
// on; the other channel, a ping index of its own, may sample deeper), and
// they hold the bottom's echo whole where they reach past it by as far as
// the echo spans before its tail has fallen to half (PingScene_T::
// HoldsBottom); an echo their end cuts is measured weaker than it is, or
// not at all. A bottom the scene holds alone (no layer, no ring-down
// within 4 m of it nor reaching past its half, not weak unless the run
// showed it before a layer passed over it) within the reach of the range
// and clear of its near end must be shown within SHOW_BOUND_PINGS pings of
// the scene settling, when REACHED_PINGS of them at least held it whole; at
// automatic range, where the range pinged when the scene settled cannot
// hold it, within SHOW_BOUND_PINGS pings after the range following's steps
// out (RangeFollowing_T); and where it lies outside the narrowest search
// window around the depth shown last, within that many pings more than the
// window takes to open (WINDOW_OPENING_PINGS), but for a bottom that
// stayed where it was while a layer passed over it. A failure names the
// family, the seed and the step, and how to replay it.
//
// CI runs a few seeds of each family (its m_CiSeeds) for DEFAULT_STEPS
// steps, each run a case of its own. VX_DEPTH_SWEEP_SEEDS=N runs seeds
// 1..N of every family instead, VX_DEPTH_SWEEP_SEED=S seed S alone, and
// VX_DEPTH_SWEEP_STEPS=N that many steps a run (a step's draws do not
// depend on it, so a failure's step replays). scripts/depth-sweep-campaign.sh
// runs many seeds of every family side by side and sums up which failed.

#include "PingTaskProgramFixture.h"
#include "PingTaskTslProgramFixture.h"

#include "DatabaseSystemSettingsMessage.h"
#include "DecimalText.h"
#include "PingParameterDefaultTable.h"
#include "Ruved4PingParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <functional>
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
// held its echo whole (the front end tells how far its samples reach).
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
// bottom is. Its depth is no wrong depth: no sounder could tell. The
// bottom's level is the scene's, a dip not taken: a bottom that is the
// stronger return in most pings is no multiple of the layer in the pings
// its echo dips.
const double SOURCE_LEAST_RATIO = 1.6;
// A dipping echo's level in the pings it dips, percent.
const int DIP_PERCENT = 60;
// A layer passing over the bottom: percent of a full bottom echo's peak,
// 1.6 times a weak bottom's at least, which it is then shown in the place of.
const int PASSING_LEVEL = 110;

// The simulated front end a family pings.
enum SweepFrontEnd_T
{
    SWEEP_TSL,     // the Tsl FPGA (ping_task_spi_sim)
    SWEEP_TR,      // the TR front end (tr_frontend_sim, ping_task)
    SWEEP_LUMEKO   // the Lumeko FPGA (ping_task_spi_sim)
};

// The ping parameters a run's unit pings with.
enum SweepPulse_T
{
    PULSE_OWN,       // the tests' own (Tsl families); the task's own defaults (VX100, Lumeko5pro)
    PULSE_DEFAULT,   // the display's default ping parameters (the VX100's and Lumeko's own)
    PULSE_SHORTEST   // the shortest pulse: the manual burst at 0, no chirp
};
const char* const PULSE_NAMES[] = {"the tests' own ping parameters", "the display's default ping parameters",
                                   "the shortest pulse"};

// A family as the sweep drives it: its depths, cm.
struct SweepFamily_T
{
    const char* m_Name;
    SweepFrontEnd_T m_FrontEnd;
    size_t m_Family;       // in TSL_FAMILIES (the Tsl families)
    int32_t m_Shallowest;  // the shallowest bottom drawn
    int32_t m_Deepest;     // the deepest (the VX570 primary's test unit is limited to 100 m)
    const char* m_MaxDepth;  // MAX_ALLOWED_DEPTH_IN_CM of the unit, null: its default
    uint32_t m_CiSeeds[3];   // the seeds CI runs (0: none)
    size_t m_RecentPings;    // RECENT_PINGS_*
    int32_t m_DeepestRange;  // the deepest manual range a display asks of the unit
    int32_t m_Reach;         // the deepest bottom its sampling holds
    int m_ProductType;       // of the display's default ping parameters (Tsl families)
};
// CI runs seeds whose runs pass, each meeting a scene that once went wrong:
// - VX370 6: a 15 m bottom ramped to a soft one with its second echo, on a
//   unit limited to 500 m. The first 20 m ping once showed the rows of the
//   start-up search's 500 m pings (7.5 m answered), and a candidate's hits
//   were once lent to an echo that did not start where they were earned.
// - VX370 4: a layer at a third of a 245 m bottom, weaker than it, on a
//   unit limited to 500 m.
// - VX470 9: the second echo of a bottom inside a long ring-down.
// - VX470 23: a soft 87.57 m bottom (its echo dipping) that jumps to a soft
//   46.88 m one with its second echo (step 2): a ping that held the second
//   echo, within the old bottom's tail, but not yet the first, once moved
//   the old candidate onto it with its hits, and 93.80 m was shown. It
//   fails so in about half its runs with that put back.
// - VX470 2, VX570 2 (and 5): the second echo of a shallow bottom (3.4 to
//   4.3 m on the VX570) at the start.
// - VX100 13: a weak bottom that jumps from 13.1 to 6.5 m, shallower than
//   the search window's start, at a 200 m range; Lumeko5pro 3.
// - VX100 1 and Lumeko5pro 1: a 4.97 m bottom with its second echo under
//   an 8.40 m ring-down (step 1); its second echo, past the ring-down, was
//   shown (9.88 m, 10.01 m) while the fixed search was not told where the
//   ring-down ends.
// - VX100 148: at a manual 40 m range with the display's defaults, a bottom
//   at 20.74 m (never found: the window held the 10.72 m shown before)
//   rises to 10.41 m with its second echo (step 4), which lies where the
//   bottom was and takes its level at once, while the bottom's own echo
//   builds up: three such pings once made the bottom a layer over a
//   stronger return, never shown (Lumeko5pro 148 meets the same scene).
// - VX370 50: a layer at 4 m 1.3 times as strong as a weak 8 m bottom
//   whose echo dips every third ping, both found at once at a manual 20 m
//   range; the layer was shown in a ping the bottom's echo dipped in.
// - Lumeko5pro 50: a layer at 1.68 m over a 3.37 m bottom whose echo dips
//   every third ping (manual 10 m range); the bottom stage's means held
//   the echo weaker for the dip and the ping after, and the layer was
//   shown in that ping.
// VX370 111 meets a soft bottom's tail broken into pieces in a ramp (its
// echo dipping) at step 7, past CI's steps: a piece once took the
// candidate's hits, and was shown 0.2 to 1.9 m deeper than the bottom.
// Seeds met outside CI's steps, each now passing (eight steps), with the
// fault it met, which a unit case of the search now holds:
// - Lumeko5pro 174, step 3: a 14.39 m bottom just past a 14.26 m ring-down
//   that sounded on through its echo at a manual 300 m range (29.5 cm
//   samples), the shortest pulse: its second echo (28.93 m) was shown.
// - Lumeko5pro 180, step 6: a weak 6.65 m bottom dipping every third ping
//   at a manual 1800 m range (116 cm samples): its echo was measured from
//   a sample partway up its rise, 9.06 m.
// - VX470 181, step 6: a soft 4.70 m bottom (tail 31 m) more than a tenth
//   shallower than the 5.89 m one before, the shortest pulse, automatic
//   range: 5.30 m was shown, where the tail rose back over the threshold
//   within the window's start.
// - VX370 84 and VX470 84, step 8: at automatic range, a soft 6.67 m bottom
//   (tail 31.5 m) after a layer at 11.35 m over a 34.06 m bottom: never
//   shown, as it took the layer's candidate and its mark of a return over
//   a stronger one, which its echo, in every ping, never cleared.
// VX100 134 failed once (step 7: a 9.04 m bottom after 53.01 m at
// automatic range, not shown within 416 pings) in a campaign at load 60 on
// eight cores, and passed its three replays.
// VX370 18 has failed once with five other runs beside it (a layer at
// 61.5 m shown over a weak 145.4 m bottom).
// The deepest range of the table a display offers (10000 ft), and the
// Lumeko's sampling's reach (its sub-sample rate register is one byte).
const int32_t DEEPEST_RANGE_CM = 304800;
const int32_t LUMEKO_REACH_CM = 119060;
const SweepFamily_T SWEEP_FAMILIES[] = {
    {"VX370", SWEEP_TSL, 0, 150, 30000, nullptr, {6, 4, 50}, RECENT_PINGS_TSL, DEEPEST_RANGE_CM, DEEPEST_RANGE_CM,
     PRODUCT_TYPE_VX370},
    {"VX470", SWEEP_TSL, 1, 150, 30000, nullptr, {9, 2, 23}, RECENT_PINGS_TSL, DEEPEST_RANGE_CM, DEEPEST_RANGE_CM,
     PRODUCT_TYPE_VX470},
    {"VX570", SWEEP_TSL, 2, 150, 9000, "10000", {5, 2, 0}, RECENT_PINGS_TSL, 10000, 10000, PRODUCT_TYPE_VX570},
    {"VX100", SWEEP_TR, 0, 150, 30000, nullptr, {1, 13, 148}, RECENT_PINGS_FIXED, DEEPEST_RANGE_CM, DEEPEST_RANGE_CM,
     PRODUCT_TYPE_VX100},
    {"Lumeko5pro", SWEEP_LUMEKO, 0, 150, 30000, nullptr, {3, 1, 50}, RECENT_PINGS_FIXED, DEEPEST_RANGE_CM,
     LUMEKO_REACH_CM, PRODUCT_TYPE_UNKNOWN},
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
    int32_t Depth(int32_t Low, int32_t High) { return DepthAt(Low, High, Below(10001)); }
    // The depth Tenths / 10000 of the way from Low to High over their decades.
    static int32_t DepthAt(int32_t Low, int32_t High, uint32_t Tenths)
    {
        const double span = std::log(static_cast<double>(High) / Low);
        return static_cast<int32_t>(Low * std::exp(span * Tenths / 10000.0));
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
    // The bottom is taken away (the water deeper than any range, a bottom
    // too soft to answer): no echo of it; a layer, if any, stays where it
    // lay over it.
    bool m_BottomAway = false;
    // Its echo dips to DIP_PERCENT of its level every this many pings, 0: never.
    uint32_t m_DipEvery = 0;
    // The step begins with the layer alone (the bottom away), shown as the
    // only return, and the bottom appears beneath it.
    bool m_Appears = false;
    // The step begins with the bottom alone, then a layer at 1/m_PassingShare
    // of its depth (2 or 3), PASSING_LEVEL strong, passes over it and goes;
    // 0: none.
    int32_t m_PassingShare = 0;

    // The layer's depth, cm, 0: none.
    int32_t Layer() const { return m_LayerShare > 0 ? m_Depth / m_LayerShare : 0; }

    std::string Lines() const
    {
        std::ostringstream lines;
        lines << "depth " << (m_BottomAway ? std::string("none") : std::to_string(m_Depth)) << "\nsecond-echo "
              << (m_SecondEcho ? "on" : "off") << "\nring-down " << m_RingDown << "\nbottom-level " << m_BottomLevel
              << "\nbottom-tail " << m_BottomTail << "\nbottom-dip " << m_DipEvery << "\nbottom-dip-level "
              << DIP_PERCENT << "\n";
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
    std::string Describe() const
    {
        std::ostringstream text;
        text << (m_BottomAway ? "bottom taken away (from " : "bottom ") << m_Depth << " cm" << (m_BottomAway ? ")" : "")
             << (m_SecondEcho ? ", second echo" : "") << ", ring-down " << m_RingDown << " cm"
             << (m_BottomLevel != FULL_LEVEL ? ", weak bottom" : "");
        if (m_BottomTail > 0)
        {
            text << ", soft bottom (tail " << m_BottomTail << " cm)";
        }
        if (m_DipEvery > 0)
        {
            text << ", its echo dipping to " << DIP_PERCENT << " % every " << m_DipEvery << " pings";
        }
        if (Layer() > 0)
        {
            text << ", layer " << Layer() << " cm at " << m_LayerLevel << " %";
        }
        if (m_Appears)
        {
            text << ", the bottom appearing beneath the layer shown alone";
        }
        if (m_PassingShare > 0)
        {
            text << ", a layer at " << m_Depth / m_PassingShare << " cm at " << PASSING_LEVEL
                 << " % passing over it first";
        }
        return text.str();
    }
};

// One ping as the stand-in noted it: its number, the scene's bottom (-1:
// none), the centimetres a sample spanned (of its two channels the
// coarser), and where the front end tells them the scene's layer (-1:
// none), how far the samples the bottom is searched in reached (-1: not
// told) and the scene's levels (bottom peak, layer percent; -1: not
// told). The VX100 and the Lumeko search channel 0 when it is on, else
// channel 1: the reach is that of the lowest channel noted, whose
// sampling m_ReachSampleCm is.
struct PingScene_T
{
    long m_Ping;
    int32_t m_Depth;
    double m_SampleCm;
    int32_t m_Layer;
    long m_Reach;
    int m_BottomLevel;
    int m_LayerLevel;
    long m_ReachChannel;
    double m_ReachSampleCm;

    // The centimetres an echo of the stand-in spans at SampleCm before its
    // tail has fallen to half (an echo lasts as many samples at any
    // sampling).
    static double EchoSpan(double SampleCm) { return (CTRScene::ECHO_RISE + CTRScene::BOTTOM_TAIL / 2) * SampleCm; }

    // Whether the samples the bottom is searched in held its echo whole
    // (or did not say how far they reached): an echo their end cuts is
    // measured weaker than it is, or not at all.
    bool HoldsBottom() const
    {
        return m_Reach < 0 || m_Depth < 0 || m_Reach >= m_Depth + EchoSpan(m_ReachSampleCm);
    }

    // Why the ping's layer is a return it measured as truly as a bottom
    // (null: it is not): no bottom in the scene, or none whole in the
    // samples it is searched in (they fell short of it, or their end cut
    // its echo), so the layer was the only whole return; the bottom's echo
    // begins within the layer's, as the stand-in makes them at the ping's
    // sampling (at a coarse one the layer's runs on over metres), before
    // its tail has fallen to half, so the ping holds one return and it
    // starts at the layer; or the layer SOURCE_LEAST_RATIO times as strong
    // as the bottom at least, of which the bottom is a multiple to any
    // ping.
    const char* LayerTaken() const
    {
        if (m_Layer <= 0)
        {
            return nullptr;
        }
        if (m_Depth < 0)
        {
            return "alone";
        }
        if (!HoldsBottom())
        {
            return "short";
        }
        if (m_Depth - m_Layer <= EchoSpan(m_SampleCm))
        {
            return "one return";
        }
        if (m_BottomLevel > 0 && m_LayerLevel >= 0 &&
            m_LayerLevel * FULL_LEVEL / 100.0 >= SOURCE_LEAST_RATIO * m_BottomLevel)
        {
            return "source";
        }
        return nullptr;
    }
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
            std::string ping, channel, depth, sample, ringDown, layer, reach, bottomLevel, layerLevel;
            long number = 0, channelNumber = 0, nanometres = 0, ringDownCm = 0, reachCm = -1;
            int32_t depthCm = 0, layerCm = -1;
            int bottomPeak = -1, layerPercent = -1;
            if (words >> ping >> number >> channel >> channelNumber >> depth >> depthCm >> sample >> nanometres &&
                ping == "ping" && depth == "depth" && sample == "sample-nm")
            {
                if (!(words >> ringDown >> ringDownCm >> layer >> layerCm >> reach >> reachCm) || layer != "layer" ||
                    reach != "reach-cm")
                {
                    layerCm = -1;
                    reachCm = -1;
                }
                else if (!(words >> bottomLevel >> bottomPeak >> layerLevel >> layerPercent) ||
                         bottomLevel != "bottom-level" || layerLevel != "layer-level")
                {
                    bottomPeak = -1;
                    layerPercent = -1;
                }
                // The channels of one ping: judged at the coarser sampling,
                // and by the reach of the channel the bottom is searched in.
                const double sampleCm = nanometres * 1.0e-7;
                if (!m_Pings.empty() && m_Pings.back().m_Ping == number)
                {
                    PingScene_T& scene = m_Pings.back();
                    scene.m_SampleCm = std::max(scene.m_SampleCm, sampleCm);
                    if (channelNumber < scene.m_ReachChannel)
                    {
                        scene.m_Reach = reachCm;
                        scene.m_ReachChannel = channelNumber;
                        scene.m_ReachSampleCm = sampleCm;
                    }
                }
                else
                {
                    m_Pings.push_back({number, depthCm, sampleCm, layerCm, reachCm, bottomPeak, layerPercent,
                                       channelNumber, sampleCm});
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
    // Or their layer, where no ping can tell the layer from a bottom
    // (PingScene_T::LayerTaken): the same pings, each by its own scene, so
    // a layer of a scene before is taken only for as many pings after it
    // went as a bottom of that scene would be.
    bool Measured(int32_t Depth, long Heard) const
    {
        for (size_t i = First(Heard); i < m_Pings.size(); ++i)
        {
            const PingScene_T& scene = m_Pings[i];
            if (Near(Depth, scene.m_Depth, scene) || (scene.LayerTaken() != nullptr && Near(Depth, scene.m_Layer, scene)))
            {
                return true;
            }
        }
        return false;
    }
    // Pings from the From-th on whose samples held their bottom's echo
    // whole (or did not say how far they reached).
    long Reaching(long From) const
    {
        long reaching = 0;
        for (size_t i = From > 0 ? static_cast<size_t>(From) : 0; i < m_Pings.size(); ++i)
        {
            reaching += m_Pings[i].HoldsBottom() ? 1 : 0;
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
                    std::to_string(scene.m_SampleCm).substr(0, 6) + "cm" +
                    (scene.m_Reach >= 0 ? "(reach" + std::to_string(scene.m_Reach) + "cm)" : std::string());
            if (scene.m_Layer > 0)
            {
                const char* taken = scene.LayerTaken();
                text += "+layer" + std::to_string(scene.m_Layer) + "cm" + (taken != nullptr ? std::string("(") + taken + ")" : "");
            }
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
    // 0) or the manual range asked, with Pulse; MaxDepth:
    // MAX_ALLOWED_DEPTH_IN_CM, null for the family's own. It sets m_Scenes
    // to follow its front end's log.
    virtual void StartUnit(const Scene_T& Scene, int32_t ManualRange, SweepPulse_T Pulse, const char* MaxDepth) = 0;
    virtual void StopUnit() = 0;
    virtual void SetScene(const Scene_T& Scene) = 0;
    // The depth Message shows a display, when it shows one.
    virtual bool ShownDepth(const Message_T& Message, int32_t* Depth) = 0;
    // Message is the ping results of the ping index swept.
    virtual bool IsPingResult(const Message_T& Message) const = 0;
    virtual pingtasktest::MessageReader& Reader() = 0;
    // A start may limit the unit's depth to 500 m.
    virtual bool CanLimitDepth() const { return false; }

    // The ping parameters of index 0 as a display changes them: Change
    // made to the record the task or the test wrote.
    void ChangePingParameters(const std::function<void(Ruved4PingParameters_T&)>& Change)
    {
        const std::string path = "persisted/ping/PingParameters0.bin";
        std::string image = this->m_Tree.ReadFile(path);
        ASSERT_GE(image.size(), PAYLOAD + RUVED4_PING_PARAMETERS_SIZE);
        uint8_t* payload = reinterpret_cast<uint8_t*>(&image[PAYLOAD]);
        Ruved4PingParameters_T parameters;
        ASSERT_TRUE(DecodePingParameters(payload, RUVED4_PING_PARAMETERS_SIZE, parameters));
        Change(parameters);
        ASSERT_TRUE(EncodePingParameters(parameters, payload, RUVED4_PING_PARAMETERS_SIZE));
        this->m_Tree.ReplaceFile(path, image);
    }
    // The shortest pulse: four cycles (the manual burst at 0), no chirp.
    static void ShortestPulse(Ruved4PingParameters_T& Parameters)
    {
        Parameters.FM = 0;
        Parameters.AutoBurst = 0;
        Parameters.ManualBurst = 0;
    }
    static constexpr size_t PAYLOAD = 16;  // the Ruved4 header before it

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
                    if (!m_Scenes->Measured(depth, m_Heard))
                    {
                        *Wrong = std::to_string(depth) + " cm shown at ping " + std::to_string(pings) +
                                 " of the step (" + std::to_string(m_Heard) + " ping results heard, " +
                                 std::to_string(m_Scenes->Count()) +
                                 " pings made); the scenes of the pings it can have come from (bottom/sample(reach of the samples "
                                 "searched), +layer and why it is taken):" +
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
    // echo, would ring unseen, and no ping can tell the two apart. A weak
    // bottom only where WeakShown: the unit showed it where it lies.
    static bool MustShow(const Scene_T& Scene, int32_t ManualRange, bool WeakShown = false)
    {
        const bool alone = !Scene.m_BottomAway && Scene.Layer() == 0 &&
                           (Scene.m_BottomLevel == FULL_LEVEL || WeakShown) &&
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

    // The start of a run from the stream of its wider draws: a run at
    // automatic range may become one at a manual range anywhere in the
    // range table to the deepest a display may ask (half of them 200 m or
    // deeper), a manual start of the first draws keeping its range; the
    // pulse.
    void WidenStart(Draws& Wide, bool Limited, int32_t* Manual, SweepPulse_T* Pulse) const
    {
        const SweepFamily_T& sweep = Sweep();
        const size_t TABLE = sizeof(CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM) /
                             sizeof(CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM[0]);
        // The table's ranges and the deepest a display may ask, the deep
        // ones from DEEP_TABLE_FROM on.
        const bool manual = Wide.Chance(TABLE_RANGE_PERCENT);
        const bool deep = Wide.Chance(50);
        const uint32_t drawn = deep ? DEEP_TABLE_FROM + Wide.Below(TABLE - DEEP_TABLE_FROM + 1) : Wide.Below(DEEP_TABLE_FROM);
        const int32_t range = drawn < TABLE ? CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM[drawn] : DEEPEST_RANGE_CM;
        if (*Manual == 0 && !Limited && manual)
        {
            *Manual = std::min(range, sweep.m_DeepestRange);
        }
        const uint32_t pulse = Wide.Below(10);
        if (sweep.m_FrontEnd == SWEEP_TSL)
        {
            *Pulse = pulse < 4 ? PULSE_OWN : (pulse < 7 ? PULSE_DEFAULT : PULSE_SHORTEST);
        }
        else
        {
            // The task's own ping parameters are the display's defaults.
            *Pulse = pulse < 6 ? PULSE_DEFAULT : PULSE_SHORTEST;
        }
    }

    // A scene from the stream of the wider draws: at a deep manual range a
    // bottom that range holds; an echo dipping one ping in a few; a layer
    // where the scene has none; the bottom appearing beneath a layer shown
    // alone (at a jump); the bottom taken away (more often at a deep
    // range); a shallow bottom under a ring-down longer than itself (at a
    // jump or the start). Each scene takes as many of its draws, whatever
    // it becomes.
    void WidenScene(Draws& Wide, Scene_T& Scene, int32_t Manual, bool Jump) const
    {
        const SweepFamily_T& sweep = Sweep();
        const bool deepBottom = Wide.Chance(DEEP_BOTTOM_PERCENT);
        const int32_t reach = std::min(Manual * 9 / 10, sweep.m_Reach);
        const uint32_t deepWay = Wide.Below(10001);
        const bool dips = Wide.Chance(DIPPING_PERCENT);
        const uint32_t DIP_PINGS[] = {3, 5, 10};
        const uint32_t dipEvery = DIP_PINGS[Wide.Below(3)];
        const bool addLayer = Wide.Chance(ADDED_LAYER_PERCENT);
        const int32_t share = Wide.Chance(50) ? 2 : 3;
        const int layerLevel = Wide.Chance(50) ? 100 : 75;
        const bool appears = Wide.Chance(APPEARING_PERCENT);
        const bool away = Wide.Chance(Manual >= DEEP_RANGE_CM ? AWAY_DEEP_PERCENT : AWAY_PERCENT);
        const bool underRingDown = Wide.Chance(UNDER_RING_DOWN_PERCENT);
        const int32_t shallow = Wide.Between(sweep.m_Shallowest, UNDER_RING_DOWN_DEEPEST_CM);
        const int32_t ringDown = Wide.Between(shallow + 50, LONGEST_RING_DOWN_CM);
        const bool secondEcho = Wide.Chance(60);
        const bool passes = Wide.Chance(LAYER_PASSING_PERCENT);
        const int32_t passingShare = Wide.Chance(50) ? 2 : 3;
        const bool passingWeak = Wide.Chance(50);

        if (deepBottom && Manual > 0 && reach > sweep.m_Deepest && reach > Manual / 4)
        {
            Scene.m_Depth = Draws::DepthAt(Manual / 4, reach, deepWay);
        }
        if (dips)
        {
            Scene.m_DipEvery = dipEvery;
        }
        if (addLayer && Scene.Layer() == 0)
        {
            Scene.m_LayerShare = share;
            Scene.m_LayerLevel = layerLevel;
        }
        Scene.m_Appears = Jump && appears && Scene.Layer() > 0;
        if (away)
        {
            Scene.m_BottomAway = true;
            Scene.m_LayerShare = 0;
            Scene.m_Appears = false;
        }
        else if (Jump && underRingDown)
        {
            Scene.m_Depth = shallow;
            Scene.m_RingDown = ringDown;
            Scene.m_SecondEcho = secondEcho;
            Scene.m_LayerShare = 0;
            Scene.m_BottomLevel = FULL_LEVEL;
            Scene.m_BottomTail = 0;
            Scene.m_Appears = false;
        }
        else if (Jump && passes && Scene.Layer() == 0)
        {
            Scene.m_PassingShare = passingShare;
            Scene.m_BottomLevel = passingWeak ? WEAK_LEVEL : Scene.m_BottomLevel;
        }
    }

    // One run of Steps steps from Seed; a failure names both.
    void Run(uint32_t Seed, int Steps)
    {
        const SweepFamily_T& sweep = Sweep();
        Draws draw(Seed);
        m_SoftDraws.reset(sweep.m_FrontEnd == SWEEP_TSL ? new Draws(Seed ^ SOFT_STREAM) : nullptr);
        Draws wide(Seed ^ WIDE_STREAM);
        const bool limited = CanLimitDepth() && draw.Chance(40);
        const int32_t MANUAL_RANGES[] = {1000, 2000, 5000, 10000, 20000, 50000};
        int32_t manual = 0;
        if (draw.Chance(30))
        {
            manual = MANUAL_RANGES[draw.Below(sizeof(MANUAL_RANGES) / sizeof(MANUAL_RANGES[0]))];
            manual = std::min(manual, sweep.m_Deepest);
        }
        SweepPulse_T pulse = PULSE_OWN;
        WidenStart(wide, limited, &manual, &pulse);
        Scene_T scene = DrawScene(draw, draw.Depth(sweep.m_Shallowest, sweep.m_Deepest));
        WidenScene(wide, scene, manual, true);
        scene.m_Appears = false;  // the start has no layer shown before
        const std::string replay = std::string(sweep.m_Name) + " seed " + std::to_string(Seed) +
                                   " (replay: VX_DEPTH_SWEEP_SEED=" + std::to_string(Seed) +
                                   " --gtest_filter='*DepthSweep*" + sweep.m_Name + "_*')";
        const std::string start =
            (manual == 0 ? std::string("automatic range") + (limited ? ", unit limited to 500 m" : "")
                         : "manual range " + std::to_string(manual) + " cm") +
            ", " + PULSE_NAMES[pulse];
        ASSERT_NO_FATAL_FAILURE(StartUnit(scene, manual, pulse, limited ? "50000" : sweep.m_MaxDepth)) << replay;
        for (int step = 0; step <= Steps; ++step)
        {
            const std::string where = replay + ", step " + std::to_string(step) + " (" + start + "; " +
                                      scene.Describe() + ")";
            if (step > 0)
            {
                // The next scene, by a jump or a slow ramp to its bottom.
                Scene_T next = DrawScene(draw, draw.Depth(sweep.m_Shallowest, sweep.m_Deepest));
                const bool ramp = draw.Chance(40);
                const int32_t limit = static_cast<int32_t>(scene.m_Depth * RAMP_SHARE * RAMP_MOVES);
                if (ramp)
                {
                    next.m_Depth = scene.m_Depth + draw.Between(-limit, limit);
                }
                WidenScene(wide, next, manual, !ramp);
                if (ramp)
                {
                    Scene_T moving = next;
                    for (int move = 1; move < RAMP_MOVES; ++move)
                    {
                        moving.m_Depth = scene.m_Depth + (next.m_Depth - scene.m_Depth) * move / RAMP_MOVES;
                        SetScene(moving);
                        std::string wrong, seen;
                        bool shown = false;
                        const bool watched = Watch(HOLD_PINGS / 4, HOLD_PINGS, &wrong, &shown, &seen);
                        ASSERT_TRUE(wrong.empty())
                            << where << " ramping to " << moving.Describe() << ": " << wrong;
                        ASSERT_TRUE(watched) << where << ": pings stopped: " << seen;
                    }
                }
                if (next.m_Appears)
                {
                    // The layer alone first, shown as the only return.
                    Scene_T alone = next;
                    alone.m_BottomAway = true;
                    SetScene(alone);
                    std::string wrong, seen;
                    bool shown = false;
                    const bool watched = Watch(HOLD_PINGS, HOLD_PINGS, &wrong, &shown, &seen);
                    ASSERT_TRUE(wrong.empty()) << where << " before the bottom appears (" << alone.Describe()
                                               << "): " << wrong;
                    ASSERT_TRUE(watched) << where << ": pings stopped: " << seen;
                }
                scene = next;
                SetScene(scene);
            }
            const std::string now = replay + ", step " + std::to_string(step) + " (" + start + "; " +
                                    scene.Describe() + ")";
            // What the run drew, to find a seed that meets a scene by.
            std::printf("[ sweep    ] %s seed %u step %d: %s; %s\n", sweep.m_Name, Seed, step, start.c_str(),
                        scene.Describe().c_str());
            bool shownBeforeThePassing = false;
            if (scene.m_PassingShare > 0)
            {
                // The bottom alone, then the layer passing over it (shown in
                // its place where it is a return whose multiple the bottom
                // would be), then the bottom alone again below.
                std::string wrong, seen;
                bool shown = false;
                bool watched = Watch(HOLD_PINGS, 0, &wrong, &shown, &seen);
                ASSERT_TRUE(wrong.empty()) << now << ", before the layer passes: " << wrong;
                ASSERT_TRUE(watched) << now << ": pings stopped: " << seen;
                shownBeforeThePassing = m_LastShown != NO_DEPTH && !BeyondWindow(scene.m_Depth, m_LastShown);
                Scene_T passing = scene;
                passing.m_LayerShare = scene.m_PassingShare;
                passing.m_LayerLevel = PASSING_LEVEL;
                SetScene(passing);
                watched = Watch(2 * HOLD_PINGS, 2 * HOLD_PINGS, &wrong, &shown, &seen);
                ASSERT_TRUE(wrong.empty()) << now << ", the layer passing: " << wrong;
                ASSERT_TRUE(watched) << now << ": pings stopped: " << seen;
                SetScene(scene);
            }
            // A bottom shown before a layer passed over it is shown again
            // once it has gone, weak or not, and searched for at once: it
            // stayed where it was.
            const bool must = MustShow(scene, manual, shownBeforeThePassing);
            const bool beyondWindow = scene.m_PassingShare == 0 && BeyondWindow(m_LastShown, scene.m_Depth);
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

    // The wider draws (WidenStart, WidenScene), from a stream of their
    // own: percent of the runs or scenes each takes.
    static constexpr uint32_t WIDE_STREAM = 0x3D1E5A77u;
    static constexpr uint32_t TABLE_RANGE_PERCENT = 30;  // of the automatic starts
    static constexpr int32_t DEEP_RANGE_CM = 20000;
    static constexpr size_t DEEP_TABLE_FROM = 15;  // 200 m in the table
    static constexpr uint32_t DEEP_BOTTOM_PERCENT = 50;
    static constexpr uint32_t DIPPING_PERCENT = 15;
    static constexpr uint32_t ADDED_LAYER_PERCENT = 10;
    static constexpr uint32_t APPEARING_PERCENT = 40;  // of the scenes with a layer
    static constexpr uint32_t AWAY_PERCENT = 6;
    static constexpr uint32_t AWAY_DEEP_PERCENT = 25;
    static constexpr uint32_t UNDER_RING_DOWN_PERCENT = 8;
    static constexpr uint32_t LAYER_PASSING_PERCENT = 12;
    static constexpr int32_t UNDER_RING_DOWN_DEEPEST_CM = 600;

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
    // 0) or the manual range asked, with Pulse.
    void StartUnit(const Scene_T& Scene, int32_t ManualRange, SweepPulse_T Pulse, const char* MaxDepth) override
    {
        const TslFamily_T& family = Family();
        ASSERT_NO_FATAL_FAILURE(UseProduct(family.m_Product));
        ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, Scene.m_Depth, Scene.Lines()));
        WritePingParameters(0, 1, family.m_Element, 0, 0, ManualRange, ManualRange == 0 ? AUTO_RANGE : 0);
        if (Pulse == PULSE_DEFAULT)
        {
            // The display's own for ping index 0 of the product, on the
            // family's element, at the range asked.
            ASSERT_NO_FATAL_FAILURE(ChangePingParameters([&](Ruved4PingParameters_T& Parameters) {
                const PingParameterDefaultChoice_T choice =
                    ChoosePingParameterDefaults(Sweep().m_ProductType, LUMEKO_SUBTYPE_NONE);
                const int32_t range = Parameters.RangeDepth;
                Parameters = PingParameterDefaultTables()[choice.m_Table].Entries[0];
                Parameters.XdcrE = family.m_Element;
                Parameters.ConfigEnabled = 1;
                Parameters.AutoRange = ManualRange == 0 ? AUTO_RANGE : 0;
                Parameters.RangeDepth = ManualRange == 0 ? Parameters.RangeDepth : range;
            }));
        }
        else if (Pulse == PULSE_SHORTEST)
        {
            ASSERT_NO_FATAL_FAILURE(ChangePingParameters(ShortestPulse));
        }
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

    void StartUnit(const Scene_T& Scene, int32_t ManualRange, SweepPulse_T Pulse, const char*) override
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
        if (ManualRange != 0 || Pulse == PULSE_SHORTEST)
        {
            std::string seen;
            ASSERT_TRUE(m_Reader->ReceiveUntil([this](const Message_T& m) { return IsPingResult(m); }, &seen))
                << "no ping results before the ping parameters are changed: " << seen;
            ASSERT_NO_FATAL_FAILURE(ChangePingParameters([&](Ruved4PingParameters_T& Parameters) {
                if (ManualRange != 0)
                {
                    Parameters.AutoRange = 0;
                    Parameters.RangeDepth = ManualRange;
                }
                if (Pulse == PULSE_SHORTEST)
                {
                    ShortestPulse(Parameters);
                }
            }));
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

// The judge's reach: a ping's layer is taken as its only whole return
// where the samples the bottom is searched in (channel 0's, when on) fell
// short of the bottom or cut its echo, and refused where they held the
// echo whole, whatever the other channel held. (At a manual 10 m range a
// Lumeko's index 0 sampled 1.36 cm to 13.95 m while index 1, following the
// bottom at automatic range, sampled 1.82 cm to 18.60 m: a 18.36 m bottom
// lay past the searched samples, and the layer at its third, shown as the
// only return, was judged wrong by the other channel's reach.)
TEST(PingTaskDepthSweepJudgeTest, ALayerIsTakenOnlyWhereTheSearchedSamplesDidNotHoldTheBottomWhole)
{
    struct Channel_T
    {
        long m_Nanometres;
        long m_ReachCm;
    };
    struct Row_T
    {
        const char* m_Name;
        std::vector<Channel_T> m_Channels;  // channel 0, then channel 1
        bool m_LayerTaken;
    };
    const int32_t BOTTOM_CM = 1836;
    const int32_t LAYER_CM = 612;
    const Row_T ROWS[] = {
        {"channel 0 short of the bottom, channel 1 past it", {{13626254, 1395}, {18168339, 1860}}, true},
        {"channel 1 short of the bottom, channel 0 past it", {{22710423, 2325}, {13626254, 1395}}, false},
        {"the samples' end cuts the bottom's echo", {{18168339, 1860}}, true},
        {"the bottom's echo whole in both channels", {{22710423, 2325}, {22710423, 2325}}, false},
        {"the bottom's echo whole, one channel", {{18168339, 1900}}, false},
    };
    for (const Row_T& row : ROWS)
    {
        vxtest::TempTree tree;
        std::string log;
        for (long ping = 1; ping <= 3; ++ping)
        {
            for (size_t channel = 0; channel < row.m_Channels.size(); ++channel)
            {
                log += "ping " + std::to_string(ping) + " channel " + std::to_string(channel) + " depth " +
                       std::to_string(BOTTOM_CM) + " sample-nm " + std::to_string(row.m_Channels[channel].m_Nanometres) +
                       " ring-down 0 layer " + std::to_string(LAYER_CM) + " reach-cm " +
                       std::to_string(row.m_Channels[channel].m_ReachCm) + " bottom-level 230 layer-level 100\n";
            }
        }
        tree.WriteFile("transactions.log", log);
        ScenesOfPings scenes(tree.Path("transactions.log"), RECENT_PINGS_FIXED);
        scenes.Follow();
        ASSERT_EQ(3, scenes.Count()) << row.m_Name;
        EXPECT_TRUE(scenes.Measured(BOTTOM_CM, scenes.Count())) << row.m_Name;
        EXPECT_EQ(row.m_LayerTaken, scenes.Measured(LAYER_CM - 1, scenes.Count()))
            << row.m_Name << ":" << scenes.Describe(scenes.Count());
        // A bottom the searched samples did not hold whole need not be shown.
        EXPECT_EQ(row.m_LayerTaken ? 0 : 3, scenes.Reaching(0)) << row.m_Name;
    }
}
