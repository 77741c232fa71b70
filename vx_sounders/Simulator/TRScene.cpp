/*
 * Turns scene settings, which text commands can change, into the sample levels of a ping and
 * frames them as a byte stream with a mean and a maximum after each full block. Depths in
 * centimetres become sample indexes through the metres per sample; noise, ring-down, bottom and
 * layer are then merged by keeping the loudest at each index. Randomness comes only from the seed,
 * the ping number and, for the noise, the channel, so the same settings and arguments give the
 * same samples again.
 */
#include "TRScene.h"

#include "DecimalText.h"
#include "TRPingStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

const uint8_t CTRScene::LINE_MARKERS[6] = {0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF};
const uint8_t CTRScene::STREAM_LEAD[2] = {0x13, 0x11};

namespace
{

const size_t BLOCK_SAMPLES = TRPingStream::BLOCK_SAMPLES;
// Trailer words carry a 12-bit value above 4 bits the link must drop.
const uint16_t TRAILER_LOW_NIBBLE = 0xA;
const long BOTTOM_HALF_WIDTH = CTRScene::ECHO_RISE;
const char REPORT_TEXT[] = "TR front end simulator";

// State must not be zero: shifts and exclusive-ors of zero stay zero, so the callers replace such
// a seed first.
uint32_t NextRandom(uint32_t& State)
{
    // xorshift32: the same sequence on every target.
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
}

uint8_t Louder(uint8_t A, long B)
{
    // Compared and capped as a long before narrowing, so 300 becomes 255 instead of wrapping to
    // 44, and a negative B leaves A standing.
    if (B <= A)
    {
        return A;
    }
    return B > 255 ? 255 : static_cast<uint8_t>(B);
}

// An echo peaking at Centre: rising over BOTTOM_HALF_WIDTH samples, then a
// tail fading over Tail samples (BOTTOM_TAIL: a hard bottom's).
uint8_t EchoAt(long Index, long Centre, long Peak, long Tail = CTRScene::BOTTOM_TAIL)
{
    long distance = Index - Centre;
    if (distance < -BOTTOM_HALF_WIDTH || distance > Tail)
    {
        return 0;
    }
    if (distance <= BOTTOM_HALF_WIDTH)
    {
        // Loses 20 levels per sample on either side of the peak: with Peak 200, three samples away
        // gives 140.
        long level = Peak - 20 * (distance < 0 ? -distance : distance);
        return level > 0 ? static_cast<uint8_t>(level) : 0;
    }
    // Tail is at least distance here, and distance is past the half width, so the division has no
    // zero Tail to meet. With Peak 200 and Tail 100, a distance of 50 gives 100 - 50 = 50.
    long level = Peak / 2 - (Peak / 2) * distance / Tail;
    return level > 0 ? static_cast<uint8_t>(level) : 0;
}

void PutTrailerWord(std::vector<uint8_t>& Stream, uint16_t Value)
{
    // Goes out high byte first: 0x7F0 becomes 7F 0A. A Value above 0xFFF would lose its top bits;
    // the block functions give 255 * 16 = 4080 at the most.
    uint16_t word = static_cast<uint16_t>((Value << 4) | TRAILER_LOW_NIBBLE);
    Stream.push_back(static_cast<uint8_t>(word >> 8));
    Stream.push_back(static_cast<uint8_t>(word));
}

}

// Each branch writes its setting only after its whole condition has held, so a refused line leaves
// the scene as it was.
bool CTRScene::ApplyCommand(const std::string& Line)
{
    std::istringstream words(Line);
    std::string command, argument, extra;
    words >> command >> argument >> extra;
    int32_t depth = 0;
    int32_t number = 0;
    if (!extra.empty())
    {
        return false;
    }
    if (command == "bottom-level" && DecimalText::ParseInt32(argument.c_str(), number, 1, 255))
    {
        m_Settings.m_BottomLevel = static_cast<uint8_t>(number);
    }
    else if (command == "ring-down" && DecimalText::ParseInt32(argument.c_str(), number, 0, RING_DOWN_MOST_CM))
    {
        m_Settings.m_RingDownCm = static_cast<uint32_t>(number);
    }
    else if (command == "bottom-tail" && DecimalText::ParseInt32(argument.c_str(), number, 0, BOTTOM_TAIL_MOST_CM))
    {
        m_Settings.m_BottomTailCm = static_cast<uint32_t>(number);
    }
    else if (command == "bottom-dip" && DecimalText::ParseInt32(argument.c_str(), number, 0, BOTTOM_DIP_MOST_PINGS) &&
             (number == 0 || static_cast<uint32_t>(number) >= BOTTOM_DIP_FEWEST_PINGS))
    {
        // Either 0, which turns the dips off, or at least BOTTOM_DIP_FEWEST_PINGS; the numbers
        // between are refused.
        m_Settings.m_BottomDipEvery = static_cast<uint32_t>(number);
    }
    else if (command == "bottom-dip-level" && DecimalText::ParseInt32(argument.c_str(), number, 0, 100))
    {
        m_Settings.m_BottomDipPercent = static_cast<uint8_t>(number);
    }
    else if (command == "ring-down-wobble" && DecimalText::ParseInt32(argument.c_str(), number, 0, 100))
    {
        m_Settings.m_RingDownWobblePercent = static_cast<uint8_t>(number);
    }
    else if (command == "depth" && argument == "none")
    {
        SetDepthCm(INT32_MIN);
    }
    else if (command == "depth" && DecimalText::ParseInt32(argument.c_str(), depth, 0, MAX_DEPTH_CM))
    {
        SetDepthCm(depth);
    }
    else if (command == "layer" && argument == "none")
    {
        // Below 1, so DepthIndex gives -1 and Levels draws no layer; a layer of 0 cm has the same
        // effect.
        m_Settings.m_LayerCm = INT32_MIN;
    }
    else if (command == "layer" && DecimalText::ParseInt32(argument.c_str(), depth, 0, MAX_DEPTH_CM))
    {
        m_Settings.m_LayerCm = depth;
    }
    else if (command == "layer-level" && DecimalText::ParseInt32(argument.c_str(), number, 0, LAYER_MOST_PERCENT))
    {
        m_Settings.m_LayerPercent = static_cast<uint8_t>(number);
    }
    else if (command == "second-echo" && (argument == "on" || argument == "off"))
    {
        SetSecondEcho(argument == "on");
    }
    else
    {
        return false;
    }
    return true;
}

long CTRScene::BottomSample(unsigned int Decimation) const
{
    return BottomIndex(MetresAtDecimation(Decimation));
}

long CTRScene::BottomIndex(double MetresPerSample) const
{
    return DepthIndex(m_Settings.m_DepthCm, MetresPerSample);
}

long CTRScene::DepthIndex(int32_t Depth_cm, double MetresPerSample)
{
    // -1 tells the callers there is no echo to draw. The negated comparison also catches a NaN,
    // which a plain <= 0.0 would let through.
    if (Depth_cm < 1 || !(MetresPerSample > 0.0))
    {
        return -1;
    }
    double index = Depth_cm * 0.01 / MetresPerSample;
    // Bounded before the cast, which also leaves room for Levels to double the index for the
    // second echo.
    if (index > 1.0e6)
    {
        return -1;
    }
    // Rounds to the nearest sample: 1000 cm at 0.06 m is 166.67, so index 167.
    return static_cast<long>(index + 0.5);
}

size_t CTRScene::SamplesCovering(uint32_t Range_cm, double MetresPerSample)
{
    if (!(MetresPerSample > 0.0))
    {
        return 1;
    }
    const double covered = std::ceil(Range_cm * 0.01 / MetresPerSample);
    // Rounded up, so 50 cm at 0.03 m takes 17 samples. The limit is tested as a double because
    // casting a value too large for size_t is undefined, and the minimum of 1 keeps later
    // divisions by this length off zero.
    return covered < static_cast<double>(MAX_RING_DOWN_SAMPLES) ? std::max<size_t>(1, static_cast<size_t>(covered))
                                                                 : MAX_RING_DOWN_SAMPLES;
}

long CTRScene::BottomLevelAt(uint32_t PingNumber) const
{
    const long level = m_Settings.m_BottomLevel;
    const uint32_t every = m_Settings.m_BottomDipEvery;
    // Testing every first avoids a modulo by zero. With every at 4, pings 3, 7 and 11 dip; a level
    // of 200 at 50 percent then becomes 100.
    return every > 0 && PingNumber % every == every - 1 ? level * m_Settings.m_BottomDipPercent / 100 : level;
}

long CTRScene::BottomTailSamples(double MetresPerSample) const
{
    // Without a set length the tail is a fixed number of samples, whatever their spacing; a set
    // one is a distance, so its sample count follows the spacing.
    if (m_Settings.m_BottomTailCm == 0)
    {
        return BOTTOM_TAIL;
    }
    return static_cast<long>(SamplesCovering(m_Settings.m_BottomTailCm, MetresPerSample));
}

size_t CTRScene::RingDownSamples(double MetresPerSample) const
{
    if (m_Settings.m_RingDownCm != 0)
    {
        return SamplesCovering(m_Settings.m_RingDownCm, MetresPerSample);
    }
    size_t samples = m_Settings.m_RingDownSamples;
    // A ring-down given in samples would stretch over more metres as the spacing grows, so it is
    // cut at RING_DOWN_LONGEST_M.
    if (MetresPerSample > 0.0 && RING_DOWN_LONGEST_M / MetresPerSample < static_cast<double>(samples))
    {
        samples = static_cast<size_t>(RING_DOWN_LONGEST_M / MetresPerSample);
    }
    // A cut that truncates to zero still leaves one sample, while a setting of zero samples stays
    // zero and gives no ring-down.
    return samples > 0 || m_Settings.m_RingDownSamples == 0 ? samples : 1;
}

CTRScene::RingDown_T CTRScene::RingDownOf(uint32_t PingNumber) const
{
    // The channel is not mixed in, so both channels get the same ring-down level and beat in a
    // given ping.
    uint32_t state = m_Settings.m_Seed ^ (PingNumber * 0x27D4EB2Du) ^ 0x165667B1u;
    if (state == 0)
    {
        state = 0x6D2B79F5u;
    }
    NextRandom(state);
    // At 20 percent the modulus below is 51 + 1 = 52, giving levels from 204 to 255; at 0 it is 1,
    // so the level stays 255 and the beat has no depth. The cap at 100 keeps both level and beat
    // from going negative.
    const uint32_t wobble = std::min<uint32_t>(m_Settings.m_RingDownWobblePercent, 100);
    RingDown_T ring;
    // Up to wobble percent of the full level off, in steps of a level.
    ring.m_Level = 255 - static_cast<long>(NextRandom(state) % (255 * wobble / 100 + 1));
    ring.m_BeatDepth = wobble * 0.01;
    ring.m_BeatPhase = (NextRandom(state) % 360) * (3.14159265358979323846 / 180.0);
    return ring;
}

// Needs Samples above zero and an Index below it, as Levels ensures; past the end the envelope
// would turn negative.
long CTRScene::RingDownAt(const RingDown_T& Ring, long Index, long Samples, double MetresPerSample)
{
    // Held up while the transducer rings, then falling away.
    const double spent = static_cast<double>(Index) / Samples;
    // Halfway along, spent is 0.5 and three quarters of the level remain: 255 gives about 191
    // before the beat.
    const double envelope = Ring.m_Level * (1.0 - spent * spent);
    // The modes of a ringing transducer beat: its level dips and rises
    // again over its length.
    const double beat = 1.0 - Ring.m_BeatDepth * 0.5 *
                                  (1.0 - std::cos(2.0 * 3.14159265358979323846 * Index * MetresPerSample / RING_DOWN_BEAT_M +
                                                  Ring.m_BeatPhase));
    // The beat factor stays between 1 - m_BeatDepth and 1, so it can only lower the envelope.
    return static_cast<long>(envelope * beat);
}

std::vector<uint8_t> CTRScene::Samples(unsigned int Channel, size_t Count, unsigned int Decimation,
                                       uint32_t PingNumber) const
{
    // Levels allocates Count bytes with no limit of its own, so the cut has to come first.
    if (Count > MAX_SAMPLES)
    {
        Count = MAX_SAMPLES;
    }
    return Levels(Channel, Count, MetresAtDecimation(Decimation), PingNumber);
}

std::vector<uint8_t> CTRScene::Levels(unsigned int Channel, size_t Count, double MetresPerSample,
                                      uint32_t PingNumber) const
{
    std::vector<uint8_t> samples(Count, 0);
    uint32_t state = m_Settings.m_Seed ^ (PingNumber * 0x9E3779B9u) ^ (Channel * 0x85EBCA6Bu);
    // A zero state would make every draw zero and silence the noise.
    if (state == 0)
    {
        state = 0x6D2B79F5u;
    }
    const long bottom = BottomIndex(MetresPerSample);
    const long layer = DepthIndex(m_Settings.m_LayerCm, MetresPerSample);
    const long layerPeak = static_cast<long>(FULL_ECHO_PEAK) * m_Settings.m_LayerPercent / 100;
    const long ringDown = static_cast<long>(RingDownSamples(MetresPerSample));
    const long bottomTail = BottomTailSamples(MetresPerSample);
    const RingDown_T ring = RingDownOf(PingNumber);
    const long bottomLevel = BottomLevelAt(PingNumber);
    for (size_t i = 0; i < Count; ++i)
    {
        long index = static_cast<long>(i);
        // Drawn once per sample whatever echoes follow, so moving the bottom leaves a ping's noise
        // unchanged. The + 1 lets the noise reach m_NoiseLevel itself and keeps the modulus off
        // zero.
        uint8_t value = static_cast<uint8_t>(NextRandom(state) % (static_cast<uint32_t>(m_Settings.m_NoiseLevel) + 1));
        if (index < ringDown)
        {
            if (m_Settings.m_RingDownCm != 0)
            {
                // A transducer's own ring-down is a signal of its own:
                // the noise rides on it.
                value = Louder(value, RingDownAt(ring, index, ringDown, MetresPerSample) + value);
            }
            else
            {
                // Falls in a straight line: with ringDown 10, index 0 gives 255 and index 9 gives
                // 255 - 229 = 26.
                value = Louder(value, 255 - 255 * index / ringDown);
            }
        }
        // Index 0 is a valid bottom; only -1 means none, and that rules out the second echo too.
        if (bottom >= 0)
        {
            // An echo begins where its bottom is and peaks after.
            value = Louder(value, EchoAt(index, bottom + BOTTOM_HALF_WIDTH, bottomLevel, bottomTail));
            if (m_Settings.m_SecondEcho)
            {
                // The second echo lies at twice the depth with half the level: a bottom at index
                // 300 puts it at 600. Beyond Count it is simply not drawn.
                value = Louder(value, EchoAt(index, 2 * bottom + BOTTOM_HALF_WIDTH, bottomLevel / 2, bottomTail));
            }
        }
        if (layer >= 0)
        {
            // Uses the default tail, so the bottom-tail setting does not stretch the layer's echo.
            value = Louder(value, EchoAt(index, layer + BOTTOM_HALF_WIDTH, layerPeak));
        }
        samples[i] = value;
    }
    return samples;
}

uint16_t CTRScene::BlockMean(const uint8_t* Block)
{
    unsigned int sum = 0;
    for (size_t i = 0; i < BLOCK_SAMPLES; ++i)
    {
        sum += Block[i];
    }
    // Divides before scaling, so the fraction is lost: a mean of 10.9 gives 160, not 174.
    return static_cast<uint16_t>((sum / BLOCK_SAMPLES) * 16);
}

uint16_t CTRScene::BlockMaximum(const uint8_t* Block)
{
    uint8_t maximum = 0;
    for (size_t i = 0; i < BLOCK_SAMPLES; ++i)
    {
        maximum = Block[i] > maximum ? Block[i] : maximum;
    }
    return static_cast<uint16_t>(maximum * 16);
}

// The stream is Samples.size() + 4 * blocks + 3 bytes long; without samples only the lead and the
// tail remain.
std::vector<uint8_t> CTRScene::PingStream(const std::vector<uint8_t>& Samples)
{
    std::vector<uint8_t> stream(STREAM_LEAD, STREAM_LEAD + sizeof(STREAM_LEAD));
    const size_t blocks = Samples.size() / BLOCK_SAMPLES;
    for (size_t k = 0; k < blocks; ++k)
    {
        const uint8_t* block = Samples.data() + k * BLOCK_SAMPLES;
        stream.insert(stream.end(), block, block + BLOCK_SAMPLES);
        PutTrailerWord(stream, BlockMean(block));
        PutTrailerWord(stream, BlockMaximum(block));
    }
    // Samples after the last full block follow without trailer words.
    stream.insert(stream.end(), Samples.begin() + static_cast<std::ptrdiff_t>(blocks * BLOCK_SAMPLES), Samples.end());
    stream.push_back(STREAM_TAIL);
    return stream;
}

std::string CTRScene::PingLine(uint32_t PingNumber, unsigned int Channel, double MetresPerSample, size_t Samples) const
{
    // The upper bound keeps the product below 1e15, well within a long long; a spacing that is
    // zero, negative, NaN or too large is written as 0.
    const long long nanometres = MetresPerSample > 0.0 && MetresPerSample < 1.0e6
                                     ? static_cast<long long>(MetresPerSample * 1.0e9 + 0.5)
                                     : 0;
    // Depths below 1 are written as -1, so 0 cm and none read alike. With Samples at 0 the line
    // ends after the ring-down.
    return "ping " + std::to_string(PingNumber) + " channel " + std::to_string(Channel) + " depth " +
           std::to_string(m_Settings.m_DepthCm < 1 ? -1 : m_Settings.m_DepthCm) + " sample-nm " +
           std::to_string(nanometres) + " ring-down " + std::to_string(m_Settings.m_RingDownCm) +
           (Samples == 0 ? std::string()
                         : " layer " + std::to_string(m_Settings.m_LayerCm < 1 ? -1 : m_Settings.m_LayerCm) + " reach-cm " +
                               std::to_string(static_cast<long long>(Samples * MetresPerSample * 100.0)) +
                               " bottom-level " + std::to_string(m_Settings.m_BottomLevel) + " layer-level " +
                               std::to_string(m_Settings.m_LayerPercent));
}

std::vector<uint8_t> CTRScene::VersionReport() const
{
    std::vector<uint8_t> report(VERSION_REPORT_BYTES, 0);
    // Every byte value appears in the report, so a line that is not
    // binary-clean shows in it.
    for (size_t i = 0; i < report.size(); ++i)
    {
        report[i] = static_cast<uint8_t>(i);
    }
    // The header and text replace the first counting bytes, so they must be written after the
    // fill.
    report[0] = 0x0A;
    report[1] = 0x0D;
    report[2] = m_Settings.m_VersionMajor;
    report[3] = m_Settings.m_VersionMinor;
    // sizeof counts the closing zero, so 23 bytes go to indexes 4 to 26 and the text is
    // terminated; the report must hold at least 27 bytes.
    std::memcpy(report.data() + 4, REPORT_TEXT, sizeof(REPORT_TEXT));
    return report;
}
