// The bottom at every manual range of the range table, with the echo of each
// family's simulated front end behind the family's real link: the VX100 on
// the TR front end on its serial lines, the Lumeko on the Lumeko FPGA and
// the VX370, VX470 and VX570 (its primary task) on the Tsl FPGA, each behind
// its SPI device file. The echo lies where the front end's own reading of
// the register bytes the task wrote puts it, and the spacing and reach by
// which a case is judged are read from the front end, never from the task.
// At each range the bottom lies shallow, in the middle and deep, and at 15
// m; once found it is within two samples and 1 % of its depth at every
// ping, never the transmit pulse, and never dropped. A bottom beyond the
// samples the front end was told to take is never shown. The echo picture a
// display is sent spans the range it is told: a display that spreads the
// samples over that range draws every echo at its depth; a manual range is
// sampled to its table entry whatever the water holds, beside an index on
// the other element that follows the bottom. Each range's shallowest bottom
// (the pulse and near zone) is the measured one of the family's table for
// its pulse: one shallower (a quarter, and on the Tsl families just
// shallower, its echo beginning just before the near zone ends) is shown
// right or not at all. The VX100, the Lumeko and the VX370 walk with the
// shortest pulse and again with the pulse their default ping parameters
// choose at each range (longer at the deep ranges), each against its own
// table. A steady bottom, from the shallowest each range shows to its
// reach, is held at every ping while the search window narrows around it
// and long after, with either pulse, on every family (the VX470 and VX570,
// whose search is the VX370's, by these alone). Where the ping cannot tell
// the bottom from a layer at a half
// or third of its depth as strong as it, or from a ring-down filling most of
// the range, none is shown, and the bottom comes back within a few pings of
// the layer going. The walks run with the scene's short ring-down and again
// with a transducer that rings for metres at a level that wobbles from ping
// to ping. A sample of the ranges (every fifth, and the deep ones about the
// Lumeko's deepest sampling and the VX370's near zone) and chosen steady
// bottoms run by default; VX_TEST_ALL_RANGES=1 runs every range, and every
// range's steady bottoms drawn from VX_STEADY_SEED (default 1).

#include "DatabaseLocalBottomRecord.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DecimalText.h"
#include "FPGAIF.h"
#include "LumekoSpiDevice.h"
#include "LumekoSubType.h"
#include "PingTaskFixture.h"
#include "PingTaskTslSteps.h"
#include "PingTaskLumeko.h"
#include "PingTaskVX100.h"
#include "PingParameterDefaultTable.h"
#include "Ruved4PingParameters.h"
#include "SounderInfo.h"
#include "TRFrontEndSimulator.h"
#include "TRScene.h"
#include "TslSpiDevice.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace bottomranges
{

const uint8_t METRES = 1;
const uint16_t SPEED_OF_SOUND_DM_S = 15000;  // the scenes' 1500 m/s
// Pings each case makes; the bottom must be found within the first
// FoundBy and held at every ping after. The VX370's bottom needs more hits
// (26 at a manual range, 16 on the VX100) and is processed a ping late.
const int PINGS = 18;
const int VX100_FOUND_BY = 10;
const int VX370_FOUND_BY = 14;

// A bottom in plain view (a short ring-down, no layer) is shown at every
// ping once found, whatever the range and the pulse: while the search
// window narrows around it, by a point a ping from the whole ping to a
// tenth of its depth either side, and long after. A steady case is found
// by its FoundBy ping and held for the narrowing and STEADY_HELD_PINGS more.
const int WINDOW_NARROWING_PINGS = 90;
const int STEADY_HELD_PINGS = 40;
int SteadyPings(int FoundBy)
{
    return FoundBy + WINDOW_NARROWING_PINGS + STEADY_HELD_PINGS;
}

// The ranges of the default metres table the test walks: every one with
// VX_TEST_ALL_RANGES=1, else every fifth, the deepest, and 1000 m and
// 1200 m (the VX370's near zone past a shallow bottom; the first row past
// the deepest the Lumeko's one-byte sub-sample rate reaches); and 3048 m,
// the deepest range a display may ask for.
// With the default pulse (longer at the deep ranges) every fifth range,
// which holds 800 m and 3000 m, and 3048 m.
const std::vector<size_t> DEEP_ROWS = {21, 22};
const int32_t DEEPEST_RANGE_CM = 304800;
std::vector<int32_t> RangesToWalk(const std::vector<size_t>& DeepRows = DEEP_ROWS)
{
    const int32_t* table = CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM;
    const size_t count = 31;
    const char* all = std::getenv("VX_TEST_ALL_RANGES");
    const bool every = all != nullptr && std::string(all) == "1";
    std::vector<int32_t> ranges;
    for (size_t i = 0; i < count; ++i)
    {
        bool deep = false;
        for (const size_t row : DeepRows)
        {
            deep = deep || row == i;
        }
        if (every || deep || i % 5 == 0 || i + 1 == count)
        {
            ranges.push_back(table[i]);
        }
    }
    // Past the table: the deepest range a display may ask for.
    ranges.push_back(DEEPEST_RANGE_CM);
    return ranges;
}

// The transducer of a walk: its ring-down (0: the scene's short one) and
// the wobble of its level, and the shallowest bottom the walk sets, cm,
// where that is deeper than the range's own shallowest (the pulse and a
// short ring-down, the table below): under a ring-down of metres no bottom
// can be seen, so the walk's bottoms lie a metre past it.
struct Transducer_T
{
    uint32_t m_RingDownCm;
    uint8_t m_WobblePercent;
    int32_t m_Shallowest_cm;
};
const Transducer_T SHORT_RINGING = {0, 0, 0};
// A low-frequency transducer at high power rings for metres: 3 m, and on
// the VX370 5 m, past its near zone's 3 m beyond the pulse. The VX100's
// and Lumeko's beats to nothing and back every half metre (its dips reach
// the water's floor; the rise after a dip is no echo). The VX370 family's
// search does not answer a bottom whose half lies in the ring-down it sees
// (a bottom there, of which it would be the second echo, rings unseen: no
// ping tells them apart), so its walk's bottoms lie a metre past twice the
// ring-down.
const Transducer_T LONG_RINGING = {300, 100, 400};
const Transducer_T VX370_LONG_RINGING = {500, 40, 1100};

TRSceneSettings_T SceneOf(const Transducer_T& Transducer, int32_t Depth_cm)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = Depth_cm;
    settings.m_RingDownCm = Transducer.m_RingDownCm;
    settings.m_RingDownWobblePercent = Transducer.m_WobblePercent;
    return settings;
}

// The shallowest bottom each range of a family shows with a transducer
// that rings no longer than its pulse, and the shortest pulse (cm;
// NOT_SHOWN where none of the range's bottoms would be), as measured on the
// simulated front ends (VX_MEASURE_SHALLOWEST=1 measures them again and
// prints these rows): the pulse, the ring-down and the search's near zone,
// a few samples at the coarse sampling of the deep ranges, hide what lies
// shallower.
struct RangeShallowest_T
{
    int32_t m_Range_cm;
    int32_t m_Shallowest_cm;
};
const int32_t NOT_SHOWN = INT32_MAX;
typedef std::vector<RangeShallowest_T> ShallowestTable_T;

// A family as the walks see it: the deepest its samples reach whatever the
// range (cm), the shallowest bottom of each range, and whether a walk sets
// a bottom just shallower than that (JUST_SHALLOWER_PERCENT of it), whose
// echo begins just before the search's near zone ends (the Tsl families',
// whose near zone takes an echo only where it can tell the echo's rise).
struct Family_T
{
    int32_t m_Reach_cm;
    ShallowestTable_T m_Shallowest;
    bool m_JustShallower;
};

// The deepest the Lumeko's 1024 samples reach at its sub-sample rate's
// last step (256 sub-samples of 4.54 mm), cm.
const int32_t LUMEKO_REACH_CM = 119068;

const Family_T VX100_FAMILY = {INT32_MAX,
    {
        {200, 70}, {400, 70}, {600, 71}, {800, 71}, {1000, 71}, {1500, 71}, {2000, 75}, {2500, 74}, {3000, 72},
        {4000, 72}, {5000, 74}, {6000, 71}, {8000, 77}, {10000, 76}, {15000, 84}, {20000, 111}, {30000, 106},
        {40000, 101}, {50000, 126}, {60000, 152}, {80000, 202}, {100000, 253}, {120000, 304}, {140000, 354},
        {150000, 379}, {170000, 432}, {180000, 454}, {210000, 533}, {240000, 609}, {270000, 680}, {300000, 756},
        {304800, 768},
    },
    false};
const Family_T LUMEKO_FAMILY = {LUMEKO_REACH_CM,
    {
        {200, 70}, {400, 70}, {600, 71}, {800, 71}, {1000, 71}, {1500, 71}, {2000, 75}, {2500, 74}, {3000, 69},
        {4000, 72}, {5000, 74}, {6000, 74}, {8000, 79}, {10000, 76}, {15000, 83}, {20000, 109}, {30000, 105},
        {40000, 99}, {50000, 123}, {60000, 149}, {80000, 198}, {100000, 247}, {120000, 292}, {140000, 292},
        {150000, 292}, {170000, 292}, {180000, 292}, {210000, 292}, {240000, 292}, {270000, 292}, {300000, 292},
        {304800, 292},
    },
    false};
// The VX370's, which the VX470 (element 0) and the VX570's primary
// (element 1) share: their one search, on the same sampling, shows the
// same shallowest bottoms.
const Family_T VX370_FAMILY = {INT32_MAX,
    {
        {200, 91}, {400, 92}, {600, 92}, {800, 91}, {1000, 91}, {1500, 92}, {2000, 91}, {2500, 92}, {3000, 91},
        {4000, 92}, {5000, 92}, {6000, 91}, {8000, 92}, {10000, 91}, {15000, 92}, {20000, 91}, {30000, 133},
        {40000, 132}, {50000, 132}, {60000, 143}, {80000, 144}, {100000, 170}, {120000, 214}, {140000, 225},
        {150000, 226}, {170000, 252}, {180000, 251}, {210000, 287}, {240000, 323}, {270000, 358}, {300000, 433},
        {304800, 431},
    },
    true};

// The VX370's with the pulse a fresh unit pings at each range (its
// default ping parameters, the burst chosen by the range): the search
// looks no nearer than twice the pulse's length, so a longer pulse at the
// deep ranges hides more than the shortest does. The VX470's and the
// VX570's measure within 3 cm of it; each row holds the deepest of the
// three.
const Family_T VX370_DEFAULT_PULSE_FAMILY = {INT32_MAX,
    {
        {200, 91}, {400, 92}, {600, 92}, {800, 91}, {1000, 91}, {1500, 92}, {2000, 91}, {2500, 92}, {3000, 91},
        {4000, 103}, {5000, 125}, {6000, 142}, {8000, 168}, {10000, 194}, {15000, 290}, {20000, 386}, {30000, 586},
        {40000, 778}, {50000, 971}, {60000, 1162}, {80000, 1542}, {100000, 1936}, {120000, 2325}, {140000, 2705},
        {150000, 2911}, {170000, 3311}, {180000, 3502}, {210000, 4078}, {240000, 4629}, {270000, 5231}, {300000, 5807},
        {304800, 5930},
    },
    true};

// The VX100's and the Lumeko's with the pulse their default ping
// parameters choose at each range: a burst that grows with the range (a
// two-hundredth of the sound's way there and back, to the longest, 1.024
// ms, from the 200 m range), which their search passes over with the
// ring-down after it.
const Family_T VX100_DEFAULT_PULSE_FAMILY = {INT32_MAX,
    {
        {200, 70}, {400, 70}, {600, 71}, {800, 71}, {1000, 73}, {1500, 75}, {2000, 78}, {2500, 78}, {3000, 81},
        {4000, 92}, {5000, 94}, {6000, 95}, {8000, 111}, {10000, 126}, {15000, 145}, {20000, 153}, {30000, 167},
        {40000, 142}, {50000, 178}, {60000, 212}, {80000, 202}, {100000, 253}, {120000, 304}, {140000, 354},
        {150000, 379}, {170000, 432}, {180000, 454}, {210000, 533}, {240000, 609}, {270000, 680}, {300000, 756},
        {304800, 768},
    },
    false};
const Family_T LUMEKO_DEFAULT_PULSE_FAMILY = {LUMEKO_REACH_CM,
    {
        {200, 70}, {400, 70}, {600, 71}, {800, 71}, {1000, 73}, {1500, 76}, {2000, 79}, {2500, 82}, {3000, 82},
        {4000, 89}, {5000, 98}, {6000, 105}, {8000, 111}, {10000, 126}, {15000, 158}, {20000, 147}, {30000, 164},
        {40000, 140}, {50000, 173}, {60000, 208}, {80000, 198}, {100000, 247}, {120000, 292}, {140000, 292},
        {150000, 292}, {170000, 292}, {180000, 292}, {210000, 292}, {240000, 292}, {270000, 292}, {300000, 292},
        {304800, 292},
    },
    false};

std::vector<int32_t> DefaultPulseRangesToWalk()
{
    return RangesToWalk({});
}

// The shallowest bottom Range shows with Transducer: the family's measured
// one, or the transducer's where that is deeper (a ring-down of metres).
int32_t ShallowestOf(const Family_T& Family, int32_t Range_cm, const Transducer_T& Transducer)
{
    for (const RangeShallowest_T& row : Family.m_Shallowest)
    {
        if (row.m_Range_cm == Range_cm)
        {
            return std::max(row.m_Shallowest_cm, Transducer.m_Shallowest_cm);
        }
    }
    return Transducer.m_Shallowest_cm;
}

// The pulse a case pings: the shortest (one frequency, the shortest
// burst), or the one a unit pings at the range with its default ping
// parameters (a display that leaves the pulse at its default: the burst
// chosen by the range, and on the VX370 family a chirp).
enum Pulse_T
{
    SHORTEST_PULSE,
    DEFAULT_PULSE
};

// The ping parameters of ping index Index on Element at the manual range
// Range_cm, pinged or not, as a record image: with the shortest pulse, or
// the unit's default entry Defaults of the index but for the range, the
// element and, with FixedElement, the automatic choice of the element.
vxtest::Datagram_T PingParametersImage(uint8_t Index, bool Enabled, uint8_t Element, int32_t Range_cm, Pulse_T Pulse,
                                       const Ruved4PingParameters_T& Defaults, bool FixedElement)
{
    vxtest::Datagram_T image = vxtest::PingParametersMessage(std::stoul(pingtasktest::UNIT_SERIAL), Index);
    const size_t HEADER = 16;
    Ruved4PingParameters_T parameters = Defaults;
    if (Pulse == SHORTEST_PULSE)
    {
        if (!DecodePingParameters(image.data() + HEADER, RUVED4_PING_PARAMETERS_SIZE, parameters))
        {
            throw std::runtime_error("the display's ping parameters do not decode");
        }
        parameters.AutoFreq = 0;
        parameters.FM = 0;
        parameters.AutoBurst = 0;
        parameters.ManualBurst = 0;
    }
    else if (FixedElement)
    {
        parameters.AutoFreq = 0;
    }
    parameters.PCI = Index;
    parameters.XdcrE = Element;
    parameters.ConfigEnabled = Enabled ? 1 : 0;
    parameters.AutoRange = 0;
    parameters.RangeDepth = Range_cm;
    if (!EncodePingParameters(parameters, image.data() + HEADER, RUVED4_PING_PARAMETERS_SIZE))
    {
        throw std::runtime_error("the ping parameters do not encode");
    }
    return image;
}

// The default entry of ping index Index of the product the environment
// names, as its ping parameter record takes it.
Ruved4PingParameters_T DefaultEntry(IOSSFactory* Factory, uint8_t Index)
{
    const int type = SounderInfo::GetSounderType(Factory);
    const LumekoSubType_T subType = type == PRODUCT_TYPE_LUMEKO ? GetLumekoSubType(Factory) : LUMEKO_SUBTYPE_NONE;
    return PingParameterDefaultTables()[ChoosePingParameterDefaults(type, subType).m_Table].Entries[Index];
}

// A bottom a walk sets in a range, whether it must be shown, and the pings
// it is watched for.
struct Walked_T
{
    int32_t m_Depth_cm;
    int32_t m_Asked_cm;  // the depth the range asked samples
    bool m_MustShow;
    int m_Pings = PINGS;
};

// Shallow, middle and deep in a range, and 15 m where the range is deeper,
// cm, none shallower than Shallowest, each to be shown where it lies within
// the family's reach (the deep one at 85 % of what the range's samples
// reach, so that their end never cuts its echo); and one a quarter
// shallower than Shallowest, and with JustShallower one at
// JUST_SHALLOWER_PERCENT of it (its echo begins just before the search's
// near zone ends: the search takes its start for the echo's), which may be
// shown or not but never at another depth.
const int32_t FIXED_SHALLOW_CM = 1500;
const int32_t SHALLOWEST_SET_CM = 50;
const int32_t JUST_SHALLOWER_PERCENT = 95;
std::vector<Walked_T> DepthsIn(int32_t Range_cm, int32_t Shallowest_cm, int32_t Reach_cm, bool JustShallower)
{
    const int32_t asked = std::min(Range_cm, Reach_cm);
    std::vector<Walked_T> walked;
    if (Shallowest_cm == NOT_SHOWN)
    {
        for (const int32_t depth : {Range_cm / 5, Range_cm / 2, FIXED_SHALLOW_CM})
        {
            walked.push_back({depth, asked, false});
        }
        return walked;
    }
    const int32_t shallow = std::max(Range_cm / 5, Shallowest_cm);
    const int32_t middle = std::max(Range_cm / 2, shallow);
    for (const int32_t depth : {shallow, middle, std::max(asked * 85 / 100, middle)})
    {
        walked.push_back({depth, asked, depth < asked});
    }
    if (FIXED_SHALLOW_CM < shallow)
    {
        walked.push_back({FIXED_SHALLOW_CM, asked, FIXED_SHALLOW_CM >= Shallowest_cm});
    }
    const int32_t below = Shallowest_cm * 3 / 4;
    if (below >= SHALLOWEST_SET_CM && below != FIXED_SHALLOW_CM)
    {
        walked.push_back({below, asked, false});
    }
    const int32_t justShallower = Shallowest_cm * JUST_SHALLOWER_PERCENT / 100;
    if (JustShallower && justShallower >= SHALLOWEST_SET_CM && justShallower != FIXED_SHALLOW_CM)
    {
        walked.push_back({justShallower, asked, false});
    }
    return walked;
}

// Reported within two samples and 1 % of the depth.
bool Near(int32_t Reported_cm, int32_t Depth_cm, double Sample_cm)
{
    return Reported_cm != INT32_MIN && std::abs(Reported_cm - Depth_cm) <= 2 * Sample_cm + Depth_cm * 0.01;
}

// The echo picture a display was sent for one ping: the range PingResults
// told it (cm) and the samples of the ping's PingData, which it spreads
// over that range. Not judged where Samples is 0.
struct Picture_T
{
    int32_t m_Told_cm;
    size_t m_Samples;
};
const Picture_T NO_PICTURE = {INT32_MIN, 0};

// What one ping left: the master bottom's state and depth (cm), and, as
// the front end's registers stood, the centimetres a sample spanned and
// the depth its samples reached (cm); and the picture the display got.
struct Ping_T
{
    int m_State;
    int32_t m_Depth_cm;
    double m_Sample_cm;
    double m_Reach_cm;
    Picture_T m_Picture;
};

Ping_T PingOf(const std::string& MasterBottom, double MetresPerSample, double SamplesTaken,
              const Picture_T& Picture = NO_PICTURE)
{
    return Ping_T{MasterBottom[16], vxtest::GetI32(MasterBottom, 17), MetresPerSample * 100.0,
                  MetresPerSample * 100.0 * SamplesTaken, Picture};
}

// Where the picture misdraws: the range told differs by more than one
// sample from the depth its samples span at the front end's spacing (a 1000
// m echo would be drawn elsewhere than at 1000 m). Empty when it agrees.
std::string PictureFault(const Ping_T& Ping)
{
    if (Ping.m_Picture.m_Samples == 0)
    {
        return std::string();
    }
    const double spanned_cm = static_cast<double>(Ping.m_Picture.m_Samples) * Ping.m_Sample_cm;
    if (Ping.m_Picture.m_Told_cm != INT32_MIN && std::abs(Ping.m_Picture.m_Told_cm - spanned_cm) <= Ping.m_Sample_cm)
    {
        return std::string();
    }
    return "the picture's range told " + std::to_string(Ping.m_Picture.m_Told_cm) + " cm, its " +
           std::to_string(Ping.m_Picture.m_Samples) + " samples span " + std::to_string(spanned_cm) + " cm";
}

// What a case expects: the scene's bottom, the depth the range asked
// samples (the range, or the family's reach where that is shallower), and
// whether the bottom must be shown (it lies within that depth, and at or
// below the shallowest the range shows); found by FoundBy pings.
struct Expect_T
{
    int32_t m_Depth_cm;
    int32_t m_Asked_cm;
    bool m_MustShow;
    int m_FoundBy;
    int m_Pings;
};

// Pings a case through Ping (one ping each call) and judges it; the text
// of what went wrong, empty when nothing did. A bottom beyond the front
// end's samples is never to be shown; from FoundBy on the front end
// samples the whole depth the range asked.
std::string JudgeCase(const Expect_T& Expect, const std::function<Ping_T(int)>& Ping)
{
    const int32_t Depth_cm = Expect.m_Depth_cm;
    const int FoundBy = Expect.m_FoundBy;
    std::string pings;
    bool found = false;
    std::string fault;
    for (int ping = 0; ping < Expect.m_Pings; ++ping)
    {
        const Ping_T now = Ping(ping);
        pings += " " + std::to_string(now.m_State == 2 ? now.m_Depth_cm : -1);
        const std::string picture = PictureFault(now);
        if (!picture.empty() && fault.empty())
        {
            fault = picture + " at ping " + std::to_string(ping);
        }
        // The front end must sample the whole depth the range asked: a
        // range it was never programmed for once passed its row on "none".
        if (ping + 1 >= FoundBy && now.m_Reach_cm + now.m_Sample_cm < Expect.m_Asked_cm && fault.empty())
        {
            fault = "the front end samples to " + std::to_string(now.m_Reach_cm) + " cm of the " +
                    std::to_string(Expect.m_Asked_cm) + " cm the range asked at ping " + std::to_string(ping);
        }
        const bool sampled = Depth_cm < now.m_Reach_cm;
        const bool near = now.m_State == 2 && sampled && Near(now.m_Depth_cm, Depth_cm, now.m_Sample_cm);
        if (now.m_State == 2 && !near && fault.empty())
        {
            fault = "a bottom not the scene's at ping " + std::to_string(ping);
        }
        if (found && now.m_State != 2 && fault.empty())
        {
            fault = "dropped at ping " + std::to_string(ping);
        }
        found = found || near;
        if (Expect.m_MustShow && !found && ping + 1 >= FoundBy && fault.empty())
        {
            fault = "not found by ping " + std::to_string(ping);
        }
    }
    return fault.empty() ? std::string() : fault + " (bottoms, cm:" + pings + ")";
}

// A scene in which, for a while or for good, the ping cannot tell the
// bottom from another return: a layer at a half or a third of its depth as
// strong as it or stronger, or a ring-down that fills most of the range;
// or the ranges a display asks in turn, one that cannot hold the bottom
// among them. Its scene lines ("range CM": the range the display asks)
// come before the pings they name; from ClearAt on (-1: never) the other
// return is gone, or the last range holds the bottom.
struct UnclearScene_T
{
    const char* m_Name;
    int32_t m_Range_cm;
    int32_t m_Bottom_cm;
    uint32_t m_RingDown_cm;
    std::map<int, std::vector<std::string>> m_Script;
    int m_ClearAt;
};
// Pings of an unclear scene, and those within which the bottom must be
// found again once the other return has gone.
const int UNCLEAR_PINGS = 50;
const int FOUND_AGAIN_BY = VX100_FOUND_BY + 2;

const std::vector<UnclearScene_T>& UnclearScenes()
{
    static const std::vector<UnclearScene_T> scenes = {
        {"a layer at half the depth as strong as the bottom, then gone", 3000, 2000, 0,
         {{0, {"layer 1000", "layer-level 100"}}, {25, {"layer none"}}}, 25},
        {"a stronger layer at half the depth, then gone", 3000, 2000, 0,
         {{0, {"layer 1000", "layer-level 110"}}, {25, {"layer none"}}}, 25},
        {"a layer at a third of the depth, then gone", 3000, 2000, 0,
         {{0, {"layer 667", "layer-level 100"}}, {25, {"layer none"}}}, 25},
        {"a layer at half the depth coming over a bottom found, then gone", 3000, 2000, 0,
         {{15, {"layer 1000", "layer-level 100"}}, {30, {"layer none"}}}, 30},
        {"a ring-down of 6 m, the bottom at 8.5 m", 1000, 850, 600, {}, -1},
        {"a ring-down of 8 m, the bottom at 9.5 m", 1000, 950, 800, {}, -1},
        {"a ring-down of 12 m, the bottom at 17 m", 2000, 1700, 1200, {}, -1},
        {"a ring-down of 20 m filling the 10 m range, the bottom beyond it", 1000, 1100, 2000, {}, -1},
        {"a ring-down of 5 m, the bottom at 25 m, ranges 3000, 10, 50 and 1200 m", 300000, 2500, 500,
         {{12, {"range 1000"}}, {24, {"range 5000"}}, {36, {"range 120000"}}}, 36},
    };
    return scenes;
}

// Never a depth but the scene's bottom; from FOUND_AGAIN_BY pings after the
// other return went, the bottom at every ping.
std::string JudgeUnclear(const UnclearScene_T& Scene, const std::function<Ping_T(int)>& Ping)
{
    std::string pings;
    std::string fault;
    for (int ping = 0; ping < UNCLEAR_PINGS; ++ping)
    {
        const Ping_T now = Ping(ping);
        pings += " " + std::to_string(now.m_State == 2 ? now.m_Depth_cm : -1);
        const bool near = now.m_State == 2 && Near(now.m_Depth_cm, Scene.m_Bottom_cm, now.m_Sample_cm);
        if (now.m_State == 2 && !near && fault.empty())
        {
            fault = "a depth not the scene's bottom at ping " + std::to_string(ping);
        }
        if (Scene.m_ClearAt >= 0 && ping >= Scene.m_ClearAt + FOUND_AGAIN_BY && !near && fault.empty())
        {
            fault = "the bottom not shown at ping " + std::to_string(ping);
        }
    }
    return fault.empty() ? std::string() : fault + " (bottoms, cm:" + pings + ")";
}

// Every unclear scene run through Run (scene, range, script, judge), each
// in a child of its own; the scenes that went wrong.
std::string RunUnclearScenes(
    const std::function<std::string(const TRSceneSettings_T&, int32_t, const std::map<int, std::vector<std::string>>&,
                                    const std::function<std::string(const std::function<Ping_T(int)>&)>&)>& Run)
{
    std::string faults;
    for (const UnclearScene_T& scene : UnclearScenes())
    {
        const int status = vxtest::RunInChild([&]() {
            TRSceneSettings_T settings;
            settings.m_DepthCm = scene.m_Bottom_cm;
            settings.m_RingDownCm = scene.m_RingDown_cm;
            settings.m_RingDownWobblePercent = scene.m_RingDown_cm != 0 ? 40 : 0;
            const std::string fault = Run(settings, scene.m_Range_cm, scene.m_Script,
                                          [&](const std::function<Ping_T(int)>& Ping) {
                                              return JudgeUnclear(scene, Ping);
                                          });
            if (!fault.empty())
            {
                std::fprintf(stderr, "%s: %s\n", scene.m_Name, fault.c_str());
            }
            return fault.empty() ? 0 : 1;
        });
        if (status != 0)
        {
            faults += std::string(" [") + scene.m_Name + "]";
        }
    }
    return faults;
}

// One case: what went wrong in it, empty when nothing did.
typedef std::function<std::string(int32_t Range_cm, const Walked_T& Bottom)> Case_T;

// Runs Case in a child of its own, as a task made anew (the candidate
// averages are the process's); what went wrong is said on standard error.
// False when something did.
bool CaseHolds(const Case_T& Case, int32_t Range_cm, const Walked_T& Bottom, const Transducer_T& Transducer)
{
    const int status = vxtest::RunInChild([&]() {
        const std::string fault = Case(Range_cm, Bottom);
        if (!fault.empty())
        {
            std::fprintf(stderr, "range %d cm, bottom %d cm, ring-down %u cm: %s\n", static_cast<int>(Range_cm),
                         static_cast<int>(Bottom.m_Depth_cm), static_cast<unsigned>(Transducer.m_RingDownCm),
                         fault.c_str());
        }
        return fault.empty() ? 0 : 1;
    });
    return status == 0;
}

// Every case of the ranges walked with Transducer on Family. The cases that
// went wrong.
std::string WalkRanges(const Family_T& Family, const Transducer_T& Transducer, const Case_T& Case,
                       const std::vector<int32_t>& Ranges = RangesToWalk())
{
    std::string faults;
    for (const int32_t range : Ranges)
    {
        // Just shallower than the family's measured shallowest, not a
        // ringing transducer's.
        const bool justShallower = Family.m_JustShallower && Transducer.m_Shallowest_cm == 0;
        for (const Walked_T& bottom :
             DepthsIn(range, ShallowestOf(Family, range, Transducer), Family.m_Reach_cm, justShallower))
        {
            if (!CaseHolds(Case, range, bottom, Transducer))
            {
                faults += " range " + std::to_string(range) + "/bottom " + std::to_string(bottom.m_Depth_cm);
            }
        }
    }
    return faults;
}

// Every range of the default metres table, and the deepest a display may ask.
std::vector<int32_t> EveryRange()
{
    std::vector<int32_t> ranges(CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM,
                                CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM + 31);
    ranges.push_back(DEEPEST_RANGE_CM);
    return ranges;
}

// With VX_MEASURE_SHALLOWEST=1, measures the shallowest bottom each range
// of the table (and the deepest range) shows on Family, found and held as
// a steady bottom is, to a centimetre in a hundred, and prints the table
// rows; false without the variable.
bool MeasureShallowest(const Family_T& Family, const Transducer_T& Transducer, const Case_T& Case)
{
    const char* measure = std::getenv("VX_MEASURE_SHALLOWEST");
    if (measure == nullptr || std::string(measure) != "1")
    {
        return false;
    }
    for (const int32_t range : EveryRange())
    {
        const int32_t asked = std::min(range, Family.m_Reach_cm);
        // Found and held steadily, as a steady case is.
        const auto shows = [&](int32_t Depth_cm) {
            Walked_T bottom = {Depth_cm, asked, true};
            bottom.m_Pings = SteadyPings(VX370_FOUND_BY);
            return CaseHolds(Case, range, bottom, Transducer);
        };
        int32_t low = SHALLOWEST_SET_CM;
        int32_t high = asked * 85 / 100;
        if (!shows(high))
        {
            std::printf("    {%d, NOT_SHOWN},\n", static_cast<int>(range));
            continue;
        }
        if (!shows(low))
        {
            while (high - low > std::max(2, high / 100))
            {
                const int32_t middle = low + (high - low) / 2;
                (shows(middle) ? high : low) = middle;
            }
        }
        else
        {
            high = low;
        }
        std::printf("    {%d, %d},\n", static_cast<int>(range), static_cast<int>(high));
    }
    return true;
}

// A range and the steady bottom a case sets in it, cm.
struct SteadyCase_T
{
    int32_t m_Range_cm;
    int32_t m_Depth_cm;
};

// Bottoms a steady walk draws in each range between its shallowest and its
// deepest, evenly in the logarithm of the depth: the shallow ones, whose
// tenth is a sample or two at the deep ranges, as often as the deep.
const int STEADY_DRAWN_DEPTHS = 3;
const int32_t STEADY_DEEPEST_PERCENT = 85;

// The seed of the steady walks' draws: VX_STEADY_SEED, else (or where it
// is not a number) 1.
unsigned SteadySeed()
{
    const char* text = std::getenv("VX_STEADY_SEED");
    int32_t seed = 1;
    return text != nullptr && DecimalText::ParseInt32(text, seed, 0, INT32_MAX) ? static_cast<unsigned>(seed) : 1u;
}

// The steady bottoms of Range_cm on Family: its shallowest, the drawn ones
// (from Seed and the range, so that a range replays alone) and its deepest
// (within the depth it asks), each to be found by FoundBy and held. None
// where the range shows no bottom.
std::vector<Walked_T> SteadyDepths(const Family_T& Family, int32_t Range_cm, unsigned Seed, int FoundBy)
{
    const int32_t shallowest = ShallowestOf(Family, Range_cm, SHORT_RINGING);
    const int32_t asked = std::min(Range_cm, Family.m_Reach_cm);
    const int32_t deepest = static_cast<int32_t>(static_cast<int64_t>(asked) * STEADY_DEEPEST_PERCENT / 100);
    std::vector<Walked_T> walked;
    if (shallowest == NOT_SHOWN || deepest < shallowest)
    {
        return walked;
    }
    std::seed_seq seed{Seed, static_cast<unsigned>(Range_cm)};
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> exponent(std::log(static_cast<double>(shallowest)),
                                                    std::log(static_cast<double>(deepest)));
    std::vector<int32_t> depths = {shallowest};
    for (int i = 0; i < STEADY_DRAWN_DEPTHS; ++i)
    {
        depths.push_back(static_cast<int32_t>(std::exp(exponent(draw))));
    }
    depths.push_back(deepest);
    for (const int32_t depth : depths)
    {
        Walked_T bottom = {depth, asked, true};
        bottom.m_Pings = SteadyPings(FoundBy);
        walked.push_back(bottom);
    }
    return walked;
}

// Steady bottoms through Case on Family: with VX_TEST_ALL_RANGES=1 every
// range's (SteadyDepths), else the chosen cases CiCases. The cases that went
// wrong, with the seed that draws them again.
std::string WalkSteady(const Family_T& Family, const std::vector<SteadyCase_T>& CiCases, const Case_T& Case,
                       int FoundBy)
{
    const char* all = std::getenv("VX_TEST_ALL_RANGES");
    const bool every = all != nullptr && std::string(all) == "1";
    const unsigned seed = SteadySeed();
    std::vector<std::pair<int32_t, Walked_T>> cases;
    if (every)
    {
        for (const int32_t range : EveryRange())
        {
            for (const Walked_T& bottom : SteadyDepths(Family, range, seed, FoundBy))
            {
                cases.emplace_back(range, bottom);
            }
        }
    }
    for (const SteadyCase_T& chosen : every ? std::vector<SteadyCase_T>() : CiCases)
    {
        Walked_T bottom = {chosen.m_Depth_cm, std::min(chosen.m_Range_cm, Family.m_Reach_cm), true};
        bottom.m_Pings = SteadyPings(FoundBy);
        cases.emplace_back(chosen.m_Range_cm, bottom);
    }
    std::string faults;
    for (const std::pair<int32_t, Walked_T>& one : cases)
    {
        if (!CaseHolds(Case, one.first, one.second, SHORT_RINGING))
        {
            faults += " range " + std::to_string(one.first) + "/bottom " + std::to_string(one.second.m_Depth_cm);
        }
    }
    if (!faults.empty() && every)
    {
        faults += " (drawn with VX_STEADY_SEED=" + std::to_string(seed) + ")";
    }
    return faults;
}

// ---- VX100 ----

class PingTaskBottomRangesVX100Test : public pingtasktest::PingTaskFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct(Product()));
        m_Env.Set("XDCR_SENSE_ADC_FILE", m_Tree.Path("adc/xdcr_sense"));
        m_Tree.MakeDir("adc");
        WriteSenseCounts("adc/xdcr_sense", 10.4);
        pingtasktest::FitTransducer(m_Tree, m_Env);
        ASSERT_EQ(SUCCESS, pingtasktest::ChangeSystemSettings([](CDatabaseSystemSettingsMessage& Settings) {
            Settings.Set(SystemSettingsLayout::SPEED_OF_SOUND, SPEED_OF_SOUND_DM_S);
            Settings.Set(SystemSettingsLayout::DEPTH_UNITS, METRES);
            Settings.Set(SystemSettingsLayout::DEPTH_OFFSET, 0);
        }));
    }

    // Ping index 0 on element A at the manual range Range_cm, of the
    // fixture's pulse; index 1 off, or with m_OtherIndexAtItsDefaults as
    // the unit's defaults have it (element B, automatic range).
    void WriteRange(int32_t Range_cm)
    {
        for (uint8_t index = 0; index < 2; ++index)
        {
            const Ruved4PingParameters_T defaults = DefaultEntry(&m_Factory, index);
            vxtest::Datagram_T image =
                PingParametersImage(index, index == 0, 0, Range_cm, m_Pulse, defaults, false);
            if (index > 0 && m_OtherIndexAtItsDefaults && !EncodePingParameters(defaults, image.data() + 16,
                                                                                 RUVED4_PING_PARAMETERS_SIZE))
            {
                throw std::runtime_error("the default ping parameters do not encode");
            }
            m_Tree.WriteFile("persisted/ping/PingParameters" + std::to_string(index) + ".bin",
                             std::string(image.begin(), image.end()));
        }
    }

    // The pictures of the ping just made by ping index: each channel's
    // PingResults and the PingData after them, read up to the master bottom
    // record that follows them all.
    std::map<uint8_t, Picture_T> PicturesSent()
    {
        const size_t RESULTS_INDEX = 16 + 5;
        const size_t RESULTS_RANGE = 16 + 92;
        std::map<uint8_t, Picture_T> pictures;
        Picture_T* picture = nullptr;
        vxtest::Datagram_T datagram;
        const int BOUND_MS = 10000;
        while (m_Display->Receive(&datagram, BOUND_MS))
        {
            const pingtasktest::Bytes_T bytes(datagram.begin(), datagram.end());
            const uint32_t id = Id(bytes);
            if (id == pingtasktest::MASTER_BOTTOM_ID)
            {
                return pictures;
            }
            if (id == pingtasktest::PING_RESULTS_ID && bytes.size() >= RESULTS_RANGE + 4)
            {
                picture = &pictures[static_cast<uint8_t>(bytes[RESULTS_INDEX])];
                *picture = Picture_T{vxtest::GetI32(bytes, RESULTS_RANGE), 0};
            }
            if (id == pingtasktest::PING_DATA_ID && bytes.size() > pingtasktest::PING_DATA_HEADER && picture != nullptr)
            {
                picture->m_Samples += bytes.size() - pingtasktest::PING_DATA_HEADER;
            }
        }
        ADD_FAILURE() << "no master bottom record within " << BOUND_MS << " ms of the ping's last datagram";
        return pictures;
    }

    // The picture of ping index 0.
    Picture_T PictureSent()
    {
        m_Pictures = PicturesSent();
        const auto found = m_Pictures.find(0);
        return found != m_Pictures.end() ? found->second : NO_PICTURE;
    }

    // The facade the task makes of the product: the real link.
    static CFPGAIF* RealFacade(IOSSFactory* Factory) { return new CFPGAIF(Factory, 0); }

    // Scene lines a case gives its front end before a ping, by ping.
    typedef std::map<int, std::vector<std::string>> Script_T;
    // Judges the pings a case makes through its one-ping function.
    typedef std::function<std::string(const std::function<Ping_T(int)>&)> Judge_T;

    // One case on the TR front end on its serial lines.
    std::string Vx100Case(const Transducer_T& Transducer, int32_t Range_cm, const Walked_T& Bottom)
    {
        const Expect_T expect = {Bottom.m_Depth_cm, Bottom.m_Asked_cm, Bottom.m_MustShow, VX100_FOUND_BY,
                                 Bottom.m_Pings};
        return Vx100Run(SceneOf(Transducer, Bottom.m_Depth_cm), Range_cm, Script_T(),
                        [&expect](const std::function<Ping_T(int)>& Ping) { return JudgeCase(expect, Ping); });
    }

    std::string Vx100Run(const TRSceneSettings_T& Scene, int32_t Range_cm, const Script_T& Script,
                         const Judge_T& Judge)
    {
        WriteRange(Range_cm);
        CTRFrontEndSimulator frontEnd(Scene);
        std::string error;
        if (!frontEnd.Open(&error) || !frontEnd.PublishLinks(m_Tree.Root(), &error))
        {
            return error;
        }
        frontEnd.Start();
        m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(0)));
        m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Tree.Path(CTRFrontEndSimulator::LinkName(1)));
        PingTaskVX100 task(&m_Factory, &RealFacade, [this]() { return m_Now_us; });
        if (task.GetErrorCode() != SUCCESS || task.StartUp() != SUCCESS)
        {
            return std::string("no task");
        }
        m_FrontEnd = &frontEnd;
        return Judge([&](int ping) {
            ApplyScript(Script, ping, [&](const std::string& Line) { return frontEnd.ApplyCommand(Line, &error); });
            task.FetchParameters();
            task.AssignActiveChannels();
            task.PingState();
            m_Now_us += 100000;
            const Picture_T picture = PictureSent();
            return PingOf(m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin"), frontEnd.MetresPerSample(0),
                          static_cast<double>(frontEnd.SampleCount(0)), picture);
        });
    }

    // One case on the Lumeko FPGA behind its SPI device file.
    std::string LumekoCase(const Transducer_T& Transducer, int32_t Range_cm, const Walked_T& Bottom)
    {
        const Expect_T expect = {Bottom.m_Depth_cm, Bottom.m_Asked_cm, Bottom.m_MustShow, VX100_FOUND_BY,
                                 Bottom.m_Pings};
        return LumekoRun(SceneOf(Transducer, Bottom.m_Depth_cm), Range_cm, Script_T(),
                         [&expect](const std::function<Ping_T(int)>& Ping) { return JudgeCase(expect, Ping); });
    }

    std::string LumekoRun(const TRSceneSettings_T& Scene, int32_t Range_cm, const Script_T& Script,
                          const Judge_T& Judge)
    {
        WriteRange(Range_cm);
        const std::shared_ptr<CLumekoSpiDevice> fpga = std::make_shared<CLumekoSpiDevice>(Scene);
        m_Env.Set("FPGA_CHANNEL_0_COMMS", "/dev/fpga_spi_0");
        m_Factory.UseSpiDevice(0, fpga);
        PingTaskLumeko task(&m_Factory, &RealFacade);
        if (task.GetErrorCode() != SUCCESS || task.StartUp() != SUCCESS)
        {
            return std::string("no task");
        }
        std::string error;
        return Judge([&](int ping) {
            ApplyScript(Script, ping, [&](const std::string& Line) { return fpga->ApplyCommand(Line, &error); });
            task.FetchParameters();
            task.AssignActiveChannels();
            task.PingState();
            const Picture_T picture = PictureSent();
            return PingOf(m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin"), fpga->MetresPerSample(0),
                          static_cast<double>(fpga->SampleCount(0)), picture);
        });
    }

    // The lines of Script for Ping: "range CM" asks that range as a
    // display does, every other line is taken by the front end (a line it
    // refuses fails the test).
    void ApplyScript(const Script_T& Script, int Ping, const std::function<bool(const std::string&)>& Apply)
    {
        const Script_T::const_iterator lines = Script.find(Ping);
        if (lines == Script.end())
        {
            return;
        }
        static const std::string RANGE = "range ";
        for (const std::string& line : lines->second)
        {
            if (line.compare(0, RANGE.size(), RANGE) == 0)
            {
                WriteRange(std::stoi(line.substr(RANGE.size())));
                continue;
            }
            EXPECT_TRUE(Apply(line)) << line;
        }
    }

    // Steady bottoms through Case, as WalkSteady walks them: with the
    // shortest pulse on Shortest's table (its chosen cases ShortestCases),
    // then with the default pulse on Default's.
    void WalkSteadilyWithEitherPulse(const Family_T& Shortest, const std::vector<SteadyCase_T>& ShortestCases,
                                     const Family_T& Default, const std::vector<SteadyCase_T>& DefaultCases,
                                     const Case_T& Case)
    {
        m_Pulse = SHORTEST_PULSE;
        EXPECT_EQ("", WalkSteady(Shortest, ShortestCases, Case, VX100_FOUND_BY))
            << "shortest pulse (each case's bottoms are on standard error)";
        m_Pulse = DEFAULT_PULSE;
        EXPECT_EQ("", WalkSteady(Default, DefaultCases, Case, VX100_FOUND_BY))
            << "default pulse (each case's bottoms are on standard error)";
    }

    virtual const char* Product() const { return "PRODUCT_ID_VX100"; }

    int64_t m_Now_us = 1000000;
    Pulse_T m_Pulse = SHORTEST_PULSE;
    bool m_OtherIndexAtItsDefaults = false;
    // Of the ping just made, on the TR front end (while a run lasts).
    std::map<uint8_t, Picture_T> m_Pictures;
    const CTRFrontEndSimulator* m_FrontEnd = nullptr;
};

TEST_F(PingTaskBottomRangesVX100Test, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    const Case_T walk = [this](int32_t Range_cm, const Walked_T& Bottom) {
        return Vx100Case(SHORT_RINGING, Range_cm, Bottom);
    };
    if (MeasureShallowest(VX100_FAMILY, SHORT_RINGING, walk))
    {
        return;
    }
    EXPECT_EQ("", WalkRanges(VX100_FAMILY, SHORT_RINGING, walk)) << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesVX100Test, TheBottomIsFoundWithTheDefaultPulseFromTheShallowestItShows)
{
    m_Pulse = DEFAULT_PULSE;
    const Case_T walk = [this](int32_t Range_cm, const Walked_T& Bottom) {
        return Vx100Case(SHORT_RINGING, Range_cm, Bottom);
    };
    if (MeasureShallowest(VX100_DEFAULT_PULSE_FAMILY, SHORT_RINGING, walk))
    {
        return;
    }
    EXPECT_EQ("", WalkRanges(VX100_DEFAULT_PULSE_FAMILY, SHORT_RINGING, walk, DefaultPulseRangesToWalk()))
        << "(each case's bottoms are on standard error)";
}

// At the deep ranges a tenth of a shallow bottom's depth is a sample or two.
// At 60 m the half of a 0.9 m bottom lies just past the ring-down, where
// the water's noise now and then reaches twice its floor in one sample.
TEST_F(PingTaskBottomRangesVX100Test, ASteadyBottomIsShownAtEveryPingWithEitherPulse)
{
    WalkSteadilyWithEitherPulse(VX100_FAMILY, {{6000, 90}, {30000, 200}, {100000, 1200}}, VX100_DEFAULT_PULSE_FAMILY,
                                {{300000, 5000}, {100000, 2000}},
                                [this](int32_t Range_cm, const Walked_T& Bottom) {
                                    return Vx100Case(SHORT_RINGING, Range_cm, Bottom);
                                });
}

// A manual range is sampled to the table's entry at or above it, whatever
// the water holds, beside a ping index that follows the bottom on the
// other element: the unit's defaults ping index 1 on element B with
// automatic range, which with a layer at 9 m (110 % of the bottom's echo,
// the bottom answered) over a bottom at 15 m steps to the 15 m range
// (samples of 1.536 cm; 2.023 cm at 20 m, once a bottom past 12 m is
// answered) while index 0 stays at its 10 m (1.012 cm). Each index's
// PingResults tells the depth its own channel's samples reach, within a
// sample, and its picture spans it.
TEST_F(PingTaskBottomRangesVX100Test, AManualRangeIsSampledAsToldBesideAnIndexThatFollowsTheBottom)
{
    const int32_t RANGE_CM = 1000;
    const int PINGS_WATCHED = 60;
    m_Pulse = DEFAULT_PULSE;
    m_OtherIndexAtItsDefaults = true;
    TRSceneSettings_T scene;
    scene.m_DepthCm = 1500;
    scene.m_LayerCm = 900;
    scene.m_LayerPercent = 110;
    std::string faults;
    std::set<int32_t> otherTold;
    const std::string run = Vx100Run(scene, RANGE_CM, Script_T(), [&](const std::function<Ping_T(int)>& Ping) {
        for (int ping = 0; ping < PINGS_WATCHED; ++ping)
        {
            Ping(ping);
            for (unsigned channel = 0; channel < 2; ++channel)
            {
                // Index 0 pings element A (channel 0), index 1 element B.
                const auto picture = m_Pictures.find(static_cast<uint8_t>(channel));
                const double sample_cm = m_FrontEnd->MetresPerSample(channel) * 100.0;
                const double reach_cm = sample_cm * static_cast<double>(m_FrontEnd->SampleCount(channel));
                std::string fault;
                if (picture == m_Pictures.end())
                {
                    fault = "no PingResults";
                }
                else if (picture->second.m_Told_cm > reach_cm + sample_cm)
                {
                    fault = "told " + std::to_string(picture->second.m_Told_cm) + " cm, sampled to " +
                            std::to_string(reach_cm) + " cm";
                }
                else if (channel == 0 && (picture->second.m_Told_cm != RANGE_CM || reach_cm > RANGE_CM * 1.05))
                {
                    fault = "the manual range told " + std::to_string(picture->second.m_Told_cm) + " cm, sampled to " +
                            std::to_string(reach_cm) + " cm";
                }
                else
                {
                    fault = PictureFault(Ping_T{2, 0, sample_cm, reach_cm, picture->second});
                }
                if (channel == 1 && picture != m_Pictures.end())
                {
                    otherTold.insert(picture->second.m_Told_cm);
                }
                if (!fault.empty())
                {
                    faults += " [ping " + std::to_string(ping) + ", index " + std::to_string(channel) + ": " + fault +
                              "]";
                }
            }
        }
        return std::string();
    });
    EXPECT_EQ("", run);
    EXPECT_EQ("", faults);
    // The other index followed the water to the 15 m range.
    std::string told;
    for (const int32_t range : otherTold)
    {
        told += " " + std::to_string(range);
    }
    EXPECT_EQ(1u, otherTold.count(1500)) << "index 1 told (cm):" << told;
}

TEST_F(PingTaskBottomRangesVX100Test, ALongWobblingRingDownIsNeverTheBottom)
{
    const std::string faults = WalkRanges(VX100_FAMILY, LONG_RINGING, [this](int32_t Range_cm, const Walked_T& Bottom) {
        return Vx100Case(LONG_RINGING, Range_cm, Bottom);
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesVX100Test, WhereThePingCannotTellTheBottomNoneIsShownAndTheBottomComesBackAtOnce)
{
    const std::string faults = RunUnclearScenes(
        [this](const TRSceneSettings_T& Scene, int32_t Range_cm, const Script_T& Script, const Judge_T& Judge) {
            return Vx100Run(Scene, Range_cm, Script, Judge);
        });
    EXPECT_EQ("", faults) << "(each scene's bottoms are on standard error)";
}

// ---- Lumeko ----

class PingTaskBottomRangesLumekoTest : public PingTaskBottomRangesVX100Test
{
protected:
    const char* Product() const override { return "PRODUCT_ID_LUMEKO5pro"; }
};

TEST_F(PingTaskBottomRangesLumekoTest, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    const Case_T walk = [this](int32_t Range_cm, const Walked_T& Bottom) {
        return LumekoCase(SHORT_RINGING, Range_cm, Bottom);
    };
    if (MeasureShallowest(LUMEKO_FAMILY, SHORT_RINGING, walk))
    {
        return;
    }
    EXPECT_EQ("", WalkRanges(LUMEKO_FAMILY, SHORT_RINGING, walk)) << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesLumekoTest, TheBottomIsFoundWithTheDefaultPulseFromTheShallowestItShows)
{
    m_Pulse = DEFAULT_PULSE;
    const Case_T walk = [this](int32_t Range_cm, const Walked_T& Bottom) {
        return LumekoCase(SHORT_RINGING, Range_cm, Bottom);
    };
    if (MeasureShallowest(LUMEKO_DEFAULT_PULSE_FAMILY, SHORT_RINGING, walk))
    {
        return;
    }
    EXPECT_EQ("", WalkRanges(LUMEKO_DEFAULT_PULSE_FAMILY, SHORT_RINGING, walk, DefaultPulseRangesToWalk()))
        << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesLumekoTest, ASteadyBottomIsShownAtEveryPingWithEitherPulse)
{
    WalkSteadilyWithEitherPulse(LUMEKO_FAMILY, {{30000, 200}, {100000, 1200}}, LUMEKO_DEFAULT_PULSE_FAMILY,
                                {{300000, 2000}, {20000, 300}},
                                [this](int32_t Range_cm, const Walked_T& Bottom) {
                                    return LumekoCase(SHORT_RINGING, Range_cm, Bottom);
                                });
}

TEST_F(PingTaskBottomRangesLumekoTest, ALongWobblingRingDownIsNeverTheBottom)
{
    const std::string faults = WalkRanges(LUMEKO_FAMILY, LONG_RINGING, [this](int32_t Range_cm, const Walked_T& Bottom) {
        return LumekoCase(LONG_RINGING, Range_cm, Bottom);
    });
    EXPECT_EQ("", faults) << "(each case's bottoms are on standard error)";
}

TEST_F(PingTaskBottomRangesLumekoTest, WhereThePingCannotTellTheBottomNoneIsShownAndTheBottomComesBackAtOnce)
{
    const std::string faults = RunUnclearScenes(
        [this](const TRSceneSettings_T& Scene, int32_t Range_cm, const Script_T& Script, const Judge_T& Judge) {
            return LumekoRun(Scene, Range_cm, Script, Judge);
        });
    EXPECT_EQ("", faults) << "(each scene's bottoms are on standard error)";
}

// ---- VX370, VX470 and VX570 ----

// A unit of the Tsl front end as a case pings it: its product, the element
// of ping index 0 and the FPGA image's major version; the VX570 by its
// primary task, which publishes its bottom in its local bottom record.
struct TslUnit_T
{
    const char* m_Product;
    uint8_t m_Element;
    uint8_t m_FpgaMajor;
    bool m_LocalBottom;
};
const TslUnit_T VX370_UNIT = {"PRODUCT_ID_VX370", 0, 2, false};
const TslUnit_T VX470_UNIT = {"PRODUCT_ID_VX470", 0, 2, false};
const TslUnit_T VX570_UNIT = {"PRODUCT_ID_VX570", PingTaskVX570::PRIMARY_ELEMENT, 3, true};

class PingTaskBottomRangesVX370Test : public pingtasktest::PingTaskTslStepsFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskTslStepsFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(WriteTransducer(xdcrtest::BlockBuilder().GoodElement(0).GoodElement(1)));
        EnableOnly({0});
        AllowPinging();
        ChangeSettings([](CDatabaseSystemSettingsMessage& Settings) {
            Settings.Set(SystemSettingsLayout::SPEED_OF_SOUND, SPEED_OF_SOUND_DM_S);
            Settings.Set(SystemSettingsLayout::DEPTH_UNITS, METRES);
            Settings.Set(SystemSettingsLayout::DEPTH_OFFSET, 0);
        });
    }

    // The unit the cases ping (the product the environment names with it).
    void UseUnit(const TslUnit_T& Unit)
    {
        ASSERT_NO_FATAL_FAILURE(UseProduct(Unit.m_Product));
        m_Unit = Unit;
    }

    // The steady bottoms of the unit with Pulse (Family's shallowest),
    // CiCases unless every range is asked; or, with VX_MEASURE_SHALLOWEST=1,
    // Family's shallowest measured again.
    void WalkSteadily(const Family_T& Family, Pulse_T Pulse, const std::vector<SteadyCase_T>& CiCases)
    {
        const Case_T walk = [&](int32_t Range_cm, const Walked_T& Bottom) {
            return Case(SHORT_RINGING, Range_cm, Bottom, Pulse);
        };
        if (MeasureShallowest(Family, SHORT_RINGING, walk))
        {
            return;
        }
        EXPECT_EQ("", WalkSteady(Family, CiCases, walk, VX370_FOUND_BY))
            << (Pulse == SHORTEST_PULSE ? "shortest" : "default")
            << " pulse (each case's bottoms are on standard error)";
    }

    void Walk(const Transducer_T& Transducer, Pulse_T Pulse = SHORTEST_PULSE)
    {
        const Case_T walk = [&](int32_t Range_cm, const Walked_T& Bottom) {
            return Case(Transducer, Range_cm, Bottom, Pulse);
        };
        const Family_T& family = Pulse == SHORTEST_PULSE ? VX370_FAMILY : VX370_DEFAULT_PULSE_FAMILY;
        if (Transducer.m_RingDownCm == 0 && MeasureShallowest(family, Transducer, walk))
        {
            return;
        }
        const std::vector<int32_t> ranges = Pulse == SHORTEST_PULSE ? RangesToWalk() : DefaultPulseRangesToWalk();
        EXPECT_EQ("", WalkRanges(family, Transducer, walk, ranges)) << "(each case's bottoms are on standard error)";
    }

    // Ping index 0 on the unit's element at the manual range Range_cm, of
    // Pulse. The VX570's element is kept (its automatic choice hands the
    // index to the other element's task).
    void WriteRange(int32_t Range_cm, Pulse_T Pulse)
    {
        const vxtest::Datagram_T image = PingParametersImage(0, true, m_Unit.m_Element, Range_cm, Pulse,
                                                             DefaultEntry(&m_Factory, 0), m_Unit.m_LocalBottom);
        m_Tree.WriteFile("persisted/ping/PingParameters0.bin", std::string(image.begin(), image.end()));
    }

    std::string Case(const Transducer_T& Transducer, int32_t Range_cm, const Walked_T& Bottom, Pulse_T Pulse)
    {
        const int32_t Depth_cm = Bottom.m_Depth_cm;
        const std::shared_ptr<CTslSpiDevice> fpga = UseSimulatedFpga(0, m_Unit.m_FpgaMajor);
        std::string error;
        const std::vector<std::string> lines = {
            "depth " + std::to_string(Depth_cm), "ring-down " + std::to_string(Transducer.m_RingDownCm),
            "ring-down-wobble " + std::to_string(Transducer.m_WobblePercent)};
        for (const std::string& line : lines)
        {
            if (!fpga->ApplyCommand(line, &error))
            {
                return error;
            }
        }
        WriteRange(Range_cm, Pulse);
        PingTaskTsl* task = nullptr;
        if (m_Unit.m_LocalBottom)
        {
            m_VX570.reset(new pingtasktest::SteppedVX570(&m_Factory, m_Unit.m_Element, Seams(PRODUCT_TYPE_UNKNOWN)));
            task = m_VX570.get();
        }
        else
        {
            m_VX370.reset(new pingtasktest::SteppedVX370(&m_Factory, Seams(PRODUCT_TYPE_UNKNOWN)));
            task = m_VX370.get();
        }
        if (task->GetErrorCode() != SUCCESS || task->FetchParameters() != SUCCESS)
        {
            return std::string("no task");
        }
        const std::function<void()> ping = [this]() {
            if (m_VX570)
            {
                m_VX570->SetCurrentPingIndex(0);
                m_VX570->PingState();
                m_VX570->WriteBottomOfPass();
                return;
            }
            m_VX370->SetCurrentPingIndex(0);
            m_VX370->PingState();
            m_VX370->WriteBottomOfPass();
        };
        const Expect_T expect = {Depth_cm, Bottom.m_Asked_cm, Bottom.m_MustShow, VX370_FOUND_BY, Bottom.m_Pings};
        return JudgeCase(expect, [&](int) {
            ping();
            // The samples after the receive filters' delay hold the scene.
            const double taken = static_cast<double>(fpga->SampleCount()) - fpga->FilterDelaySamples();
            return PingOf(BottomRecord(), fpga->MetresPerSample(), taken);
        });
    }

    // The bottom the unit's task published, as the master bottom record's
    // image holds it (state byte at 16, depth at 17).
    std::string BottomRecord()
    {
        if (!m_Unit.m_LocalBottom)
        {
            return m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
        }
        CDatabaseLocalBottomRecord local(&m_Factory, pingtasktest::PRIMARY_EXTENSION,
                                         CDatabaseLocalBottomRecord::ACCESS_READER);
        std::string image(21, '\0');
        if (local.readDB() == SUCCESS && local.GetBottomState() == CDatabaseLocalBottomRecord::STATE_BOTTOM_PRESENT)
        {
            image[16] = 2;
            for (size_t i = 0; i < 4; ++i)
            {
                image[17 + i] = static_cast<char>((static_cast<uint32_t>(local.GetBottomDepth()) >> (8 * i)) & 0xFF);
            }
        }
        return image;
    }

    TslUnit_T m_Unit = VX370_UNIT;
};

TEST_F(PingTaskBottomRangesVX370Test, TheBottomIsFoundAtEveryManualRangeShallowInTheMiddleAndDeep)
{
    Walk(SHORT_RINGING);
}

TEST_F(PingTaskBottomRangesVX370Test, ALongWobblingRingDownIsNeverTheBottom)
{
    Walk(VX370_LONG_RINGING);
}

TEST_F(PingTaskBottomRangesVX370Test, TheBottomIsFoundWithTheDefaultPulseFromTheShallowestItShows)
{
    Walk(SHORT_RINGING, DEFAULT_PULSE);
}

TEST_F(PingTaskBottomRangesVX370Test, ASteadyBottomIsShownAtEveryPingWithTheShortestPulse)
{
    WalkSteadily(VX370_FAMILY, SHORTEST_PULSE, {{300000, 433}, {30000, 133}});
}

TEST_F(PingTaskBottomRangesVX370Test, ASteadyBottomIsShownAtEveryPingWithTheDefaultPulse)
{
    WalkSteadily(VX370_DEFAULT_PULSE_FAMILY, DEFAULT_PULSE, {{300000, 5807}});
}

class PingTaskBottomRangesVX470Test : public PingTaskBottomRangesVX370Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskBottomRangesVX370Test::SetUp());
        if (!IsSkipped())
        {
            ASSERT_NO_FATAL_FAILURE(UseUnit(VX470_UNIT));
        }
    }
};

TEST_F(PingTaskBottomRangesVX470Test, ASteadyBottomIsShownAtEveryPingWithTheShortestPulse)
{
    WalkSteadily(VX370_FAMILY, SHORTEST_PULSE, {{304800, 431}});
}

TEST_F(PingTaskBottomRangesVX470Test, ASteadyBottomIsShownAtEveryPingWithTheDefaultPulse)
{
    WalkSteadily(VX370_DEFAULT_PULSE_FAMILY, DEFAULT_PULSE, {{100000, 1936}});
}

class PingTaskBottomRangesVX570Test : public PingTaskBottomRangesVX370Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskBottomRangesVX370Test::SetUp());
        if (!IsSkipped())
        {
            ASSERT_NO_FATAL_FAILURE(UseUnit(VX570_UNIT));
        }
    }
};

TEST_F(PingTaskBottomRangesVX570Test, ASteadyBottomIsShownAtEveryPingWithTheShortestPulse)
{
    WalkSteadily(VX370_FAMILY, SHORTEST_PULSE, {{150000, 226}});
}

TEST_F(PingTaskBottomRangesVX570Test, ASteadyBottomIsShownAtEveryPingWithTheDefaultPulse)
{
    WalkSteadily(VX370_DEFAULT_PULSE_FAMILY, DEFAULT_PULSE, {{304800, 5930}});
}

}

