#ifndef TR_SCENE_H
#define TR_SCENE_H

// What the simulated TR front end "hears": a seeded, repeatable scene of
// transmit ring-down, noise, a bottom echo and an optional second echo.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Peak level of a full echo of the bottom's shape.
const uint8_t FULL_ECHO_PEAK = 230;

struct TRSceneSettings_T
{
    uint32_t m_Seed = 1;
    int32_t m_DepthCm = 1000;     // INT_MIN or below 1: no bottom
    uint8_t m_NoiseLevel = 24;    // noise samples are 0..level
    uint32_t m_RingDownSamples = 24;
    // A transducer's own ring-down instead, cm of range (0: the sample
    // count above): it rings for a time, so the same range at every
    // sampling, as long as a transducer can ring (RING_DOWN_MOST_CM).
    uint32_t m_RingDownCm = 0;
    // How far the ring-down's level falls below full from ping to ping,
    // percent (0: full at every ping).
    uint8_t m_RingDownWobblePercent = 0;
    bool m_SecondEcho = false;    // a weaker echo at twice the depth
    // Peak level of the bottom's echo (a weak bottom: lower than the full 230).
    uint8_t m_BottomLevel = FULL_ECHO_PEAK;
    // A layer in the water (a thermocline, a school of fish) above the
    // bottom: an echo of the bottom's shape at this depth, cm (INT_MIN or
    // below 1: none), at this percent of a full bottom echo's peak.
    int32_t m_LayerCm = INT_MIN;
    uint8_t m_LayerPercent = 100;
    // A soft bottom (mud, silt over rock): its echo, and its second echo,
    // fade over this range behind their peak, cm, the same at every
    // sampling (0: a hard bottom's, BOTTOM_TAIL samples).
    uint32_t m_BottomTailCm = 0;
    // A bottom whose echo dips (as echoes do from ping to ping, aeration, a
    // roll): every this many pings (0: never) its echo and second echo
    // peak at this percent of their level.
    uint32_t m_BottomDipEvery = 0;
    uint8_t m_BottomDipPercent = 60;
    uint8_t m_VersionMajor = 2;
    uint8_t m_VersionMinor = 7;
};

class CTRScene
{
public:
    // Metres per sample per unit of the front end's decimation.
    static constexpr double METRES_PER_DECIMATION_STEP = 0.0003746618;
    // Metres between samples at a decimation (0 samples as 1 does).
    static double MetresAtDecimation(unsigned int Decimation)
    {
        return (Decimation == 0 ? 1 : Decimation) * METRES_PER_DECIMATION_STEP;
    }
    // The bytes a serial line in the wrong mode would change or swallow
    // (CR, LF, XON, XOFF, NUL, 0xFF). A ping's samples are what the scene
    // gives, nothing else: its stream's framing carries XOFF, XON and CR
    // (STREAM_LEAD, STREAM_TAIL), and a scene loud enough gives these
    // values as samples too, which a test of a line's binary cleanness asks
    // for.
    static const uint8_t LINE_MARKERS[6];
    static constexpr size_t MAX_SAMPLES = 1024;
    static constexpr size_t VERSION_REPORT_BYTES = 1024;
    // Lead and tail bytes of a ping stream: flow-control and CR bytes too.
    static const uint8_t STREAM_LEAD[2];
    static constexpr uint8_t STREAM_TAIL = 0x0D;

    explicit CTRScene(const TRSceneSettings_T& Settings) : m_Settings(Settings) {}

    // Deepest bottom a control line may set (1000 km).
    static constexpr int32_t MAX_DEPTH_CM = 100000000;

    const TRSceneSettings_T& Settings() const { return m_Settings; }
    void SetDepthCm(int32_t DepthCm) { m_Settings.m_DepthCm = DepthCm; }
    void SetSecondEcho(bool On) { m_Settings.m_SecondEcho = On; }
    // Loudest layer a scene line may set, percent of the bottom's echo (the
    // level a sample can hold above the bottom's).
    static constexpr uint8_t LAYER_MOST_PERCENT = 110;
    // Longest ring-down a scene line may set, cm.
    static constexpr uint32_t RING_DOWN_MOST_CM = 2000;
    // Longest tail of a soft bottom's echo a scene line may set, cm.
    static constexpr uint32_t BOTTOM_TAIL_MOST_CM = 5000;
    // Fewest pings between the dips of a bottom's echo a scene line may set
    // (every ping is no dip), and the most.
    static constexpr uint32_t BOTTOM_DIP_FEWEST_PINGS = 2;
    static constexpr uint32_t BOTTOM_DIP_MOST_PINGS = 1000;
    // The bottom's peak level in Ping (its dips taken).
    long BottomLevelAt(uint32_t PingNumber) const;
    // Samples an echo rises over to its peak, and a hard bottom's (or a
    // layer's) fades over behind it, at any sampling.
    static constexpr long ECHO_RISE = 3;
    static constexpr long BOTTOM_TAIL = 40;
    // A scene line of a control file or command stream: "depth <cm>|none"
    // (none: no bottom), "second-echo on|off", "ring-down <cm>" (0: the
    // scene's sample count), "ring-down-wobble <percent>", "bottom-level
    // <1..255>" (the bottom echo's peak), "bottom-tail <cm>" (a soft
    // bottom's echo fades over that range; 0: a hard one's), "bottom-dip
    // <pings>" (the bottom's echo dips every that many pings, 0: never) and
    // "bottom-dip-level <percent>" (of its level in those pings), "layer
    // <cm>|none" or "layer-level <percent>" (of a full bottom echo's peak).
    // False, with nothing changed, for any other line.
    bool ApplyCommand(const std::string& Line);

    // Sample index of the bottom at this decimation; -1 when there is none.
    long BottomSample(unsigned int Decimation) const;
    // Sample index of the bottom with samples MetresPerSample apart; -1
    // when there is none (or it lies beyond a million samples).
    long BottomIndex(double MetresPerSample) const;
    // The same of any depth, cm.
    static long DepthIndex(int32_t Depth_cm, double MetresPerSample);
    // Samples behind its peak the bottom's echo fades over, samples
    // MetresPerSample apart: those its tail covers on a soft bottom, one at
    // least; else BOTTOM_TAIL.
    long BottomTailSamples(double MetresPerSample) const;
    // Samples the transmit's ring-down lasts with samples MetresPerSample
    // apart: those that its range in cm covers when the scene sets one;
    // else the scene's count, but no longer than RING_DOWN_LONGEST_M of
    // range (the transducer rings for a time, which a coarse sample holds
    // whole); one at least unless the scene has none.
    static constexpr double RING_DOWN_LONGEST_M = 0.5;
    static constexpr size_t MAX_RING_DOWN_SAMPLES = 1000000;
    size_t RingDownSamples(double MetresPerSample) const;
    // A transducer's ring-down (a scene that sets its range) in one ping,
    // the same on every channel: its level at the start (full, less up to
    // the scene's wobble), held up while it rings and falling away to its
    // end, and the beat of its modes, which dips the level
    // by up to the wobble over every RING_DOWN_BEAT_M of range, at a phase
    // of its own each ping.
    static constexpr double RING_DOWN_BEAT_M = 0.5;
    struct RingDown_T
    {
        long m_Level;
        double m_BeatDepth;  // 0..1
        double m_BeatPhase;  // radians
    };
    RingDown_T RingDownOf(uint32_t PingNumber) const;
    // Its level at sample Index of the Samples it lasts.
    static long RingDownAt(const RingDown_T& Ring, long Index, long Samples, double MetresPerSample);

    // The echo samples of one channel for one ping (Count at most
    // MAX_SAMPLES): the levels of the TR front end's sampling, nothing else.
    std::vector<uint8_t> Samples(unsigned int Channel, size_t Count, unsigned int Decimation,
                                 uint32_t PingNumber) const;
    // The echo level (0..255) of Count samples MetresPerSample apart, for
    // any front end: ring-down, noise and echoes.
    std::vector<uint8_t> Levels(unsigned int Channel, size_t Count, double MetresPerSample,
                                uint32_t PingNumber) const;

    // The bytes the front end sends for these samples: lead bytes, blocks of
    // 128 samples with their mean and maximum words, the rest, the tail.
    static std::vector<uint8_t> PingStream(const std::vector<uint8_t>& Samples);

    // 12-bit mean and maximum of one block as the trailer words carry them.
    static uint16_t BlockMean(const uint8_t* Block);
    static uint16_t BlockMaximum(const uint8_t* Block);

    // The line a front end's log notes for each ping of a channel, for a
    // test to judge what the task made of its samples: "ping <n> channel <c>
    // depth <cm> sample-nm <nanometres a sample spans> ring-down <cm>"
    // (depth -1: no bottom); with the count of Samples made (a front end
    // that knows it), " layer <cm> reach-cm <cm the samples span>
    // bottom-level <peak> layer-level <percent>" follows (layer -1: none;
    // the bottom's level as the scene sets it, a dip not taken).
    std::string PingLine(uint32_t PingNumber, unsigned int Channel, double MetresPerSample, size_t Samples = 0) const;

    // The 1024-byte version report; bytes 2 and 3 hold major and minor.
    std::vector<uint8_t> VersionReport() const;

private:
    // The samples, MetresPerSample apart, that a range of Range_cm (above
    // 0) covers: one at least, MAX_RING_DOWN_SAMPLES at most.
    static size_t SamplesCovering(uint32_t Range_cm, double MetresPerSample);
    TRSceneSettings_T m_Settings;
};

#endif
