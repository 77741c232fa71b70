// The three test pings of CSonarTestController and the capture file the x70
// ping replays.

#include "SonarTestController.h"

#include "EventCodes.h"
#include "FpgaCaptureFile.h"
#include "RetryIO.h"

#include <QByteArray>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace
{

// The legacy ping: 993 samples of each channel, the boost on at level 181.
const TRFpgaSamples_T LEGACY_SAMPLES = 993;
// Used only by DecimationRate, which divides the depth by it and then spreads the result over the
// LEGACY_SAMPLES samples of one channel, so this constant and the sample count together fix the
// rate programmed for a depth.
const double METRES_PER_DECIMATION_STEP = 0.0003562607;
const uint8_t LEGACY_BOOST_LEVEL = 181;
const TRGain_T LEGACY_GAIN = 0.0;
const TRColourGain_T LEGACY_COLOUR_GAIN = 1.0;
// Stands in for a channel number above 1 in the legacy ping, so that the channel handed to Flush
// and GetPing is not a cut-down copy of the caller's number.
const unsigned char INVALID_CHANNEL = 255;

// The stepped analogue gain of every Lumeko ping.
const unsigned char LUMEKO_STEPPED_GAIN = 50;
// Lumeko ping commands per channel: the channel's bit (2 sonar, 4 Tiderun)
// with bit 0, without which the link sends no command and nothing pings;
// 0 for any other channel.
const uint8_t LUMEKO_PING_SONAR = 2 | FPGA_COMMAND_PING_NOW;
const uint8_t LUMEKO_PING_TIDERUN = 4 | FPGA_COMMAND_PING_NOW;

// x70 set-up: every channel of the packet link takes channel 255.
const unsigned char ALL_CHANNELS = 255;
// Sizes the receive buffer of an x70 ping and the byte count GetPing has to return. The loop in
// ProgramX70 that joins two bytes to one sample relies on the same width, so the two must change
// together.
const uint8_t X70_BYTES_PER_SAMPLE = 2;

// A sample printed in the three-digit block has exactly three characters.
const size_t BLOCK_DIGITS = 3;
// Far outside three digits: what a sample beyond int (or not a number) prints as.
const int OUT_OF_BLOCK = 1000000;

// A receive buffer is zero-filled before the ping; a unit that pinged
// fills it with its echoes and noise, never with zeros alone.
const char* const NOTHING_RECEIVED =
    "ERROR: No samples received: every sample is 0, so nothing pinged or nothing came back.\n";

// Serves both float and 16-bit samples. A count of 0 gives false, so an empty block is treated as
// nothing received. Negative zero equals 0 and does not count as a sample, while a float that is
// not a number differs from 0 and does.
template <typename SAMPLE>
bool AnySampleReceived(const SAMPLE* Samples, size_t Count)
{
    return std::any_of(Samples, Samples + Count, [](SAMPLE Sample) { return Sample != 0; });
}

struct GainWord_T
{
    const char* m_Word;
    unsigned char m_Level;
};

const GainWord_T GAIN_WORDS[] = {{"high", 30}, {"medium", 10}, {"low", 20}};

// One captured channel filter byte: the receive element and band it stands for.
struct ChannelFilter_T
{
    // Held as int because it is compared directly with the captured value, which is an int that
    // can also be FpgaCaptureFile::VALUE_MISSING.
    int m_Byte;
    uint8_t m_Element;
    // From 1 to 3 in the table below. It selects the bit ChannelFilterByte clears, and on the
    // VX570 it is also written to the filter selection register.
    uint8_t m_Band;
    // Only printed in the closing line of an x70 ping; nothing is chosen by it.
    const char* m_BandName;
};

// The rows agree with ChannelFilterByte: 0xDE is 0xFF with bit 0 (element 1) and bit 5 (band 3)
// cleared, and 0xF5 is 0xFF with bit 1 (element 0) and bit 3 (band 1) cleared. A new row has to
// keep that agreement, or the byte programmed will differ from the one captured. The bytes must
// also stay distinct, since the search in ReadX70Capture does not stop at the first match.
const ChannelFilter_T CHANNEL_FILTERS[] = {
    {0xDE, 1, 3, "PingConfigRxBand_HF"},
    {0xEE, 1, 2, "PingConfigRxBand_MF"},
    {0xF5, 0, 1, "PingConfigRxBand_LF"},
    {0xF6, 1, 1, "PingConfigRxBand_LF"},
};

// The filter byte programmed for an element and band: all bits set but the
// element's (bit 0 element 1, bit 1 element 0) and the band's (bit 3 band
// 1, bit 4 band 2, bit 5 band 3).
FpgaChnlFltByte_T ChannelFilterByte(uint8_t Element, uint8_t Band)
{
    uint8_t value = 0xFF;
    // Element 1 clears bit 0 and any other value clears bit 1. The complement is computed in a
    // wider type, so the cast cuts it back to the eight bits that matter: ~0x01u becomes 0xFE.
    value &= static_cast<uint8_t>(~(Element == 1 ? 0x01u : 0x02u));
    switch (Band)
    {
    case 1:
        value &= static_cast<uint8_t>(~0x08u);
        break;
    case 2:
        value &= static_cast<uint8_t>(~0x10u);
        break;
    case 3:
        value &= static_cast<uint8_t>(~0x20u);
        break;
    // A band outside 1 to 3 leaves all band bits set. The rows of CHANNEL_FILTERS do not get here.
    default:
        break;
    }
    return value;
}

// depth / 0.0003562607 / 993 truncated, limited to 32 bits first.
TRDecimationRate_T DecimationRate(unsigned Depth)
{
    // Depth 10 gives 10 / 0.0003562607 = about 28069, and divided by 993 about 28.27, so the rate
    // is 28. Depth 0 gives rate 0. The constant is a double, so no step of the division is done in
    // integers.
    const double rate = Depth / METRES_PER_DECIMATION_STEP / LEGACY_SAMPLES;
    // Converting a double that does not fit the integer type is undefined in C++, so the limit has
    // to be tested before the cast. A very large depth, for example 4294967295, would give a rate
    // of about 12 thousand million and is held at 0xFFFFFFFF.
    return rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<TRDecimationRate_T>(rate);
}

// A sample as the block prints it: truncated towards zero, limited first.
int BlockValue(float Sample)
{
    // The range is tested in the positive and then negated because every comparison with a value
    // that is not a number is false; such a sample therefore lands in the branch too. Testing for
    // "too small or too large" instead would let it through to the cast, which is undefined for
    // it.
    if (!(Sample > -OUT_OF_BLOCK && Sample < OUT_OF_BLOCK))
    {
        return OUT_OF_BLOCK;
    }
    // Truncation makes 12.9 print as 012 and -5.7 as -05. The sign takes one of the three places,
    // so -99 is the lowest value that still fits the block and 999 the highest.
    return static_cast<int>(Sample);
}

// Adds behind whatever Table already holds and does not clear it first, so a caller that wants
// only the new entries must pass an empty vector.
template <class Entry_T>
void Append(std::vector<Entry_T>& Table, const std::vector<Entry_T>& Entries)
{
    Table.insert(Table.end(), Entries.begin(), Entries.end());
}

// Runs Steps in order up to the first that does not return 0; that result,
// or 0.
KoraEventCode_T FirstFailure(const std::vector<std::function<KoraEventCode_T()>>& Steps)
{
    // A step after the failing one is not called at all, so the hardware keeps the settings of the
    // steps before it. An empty list counts as success.
    for (const std::function<KoraEventCode_T()>& step : Steps)
    {
        const KoraEventCode_T result = step();
        if (result != SUCCESS)
        {
            return result;
        }
    }
    return SUCCESS;
}

}

// The scalar values of a capture file, read and checked before anything is
// programmed.
struct CSonarTestController::X70Capture_T
{
    // The scalars start as missing, and ReadX70Capture accepts a capture only when none of them
    // still has this value after reading. A new scalar needs this initial value and a row in the
    // entries table there, or it is neither read nor checked.
    int m_ChannelFilter = FpgaCaptureFile::VALUE_MISSING;
    int m_CentreFrequency = FpgaCaptureFile::VALUE_MISSING;
    int m_Samples = FpgaCaptureFile::VALUE_MISSING;
    int m_SubSampleRate = FpgaCaptureFile::VALUE_MISSING;
    int m_SubSampleThreshold = FpgaCaptureFile::VALUE_MISSING;
    int m_BoostLevel = FpgaCaptureFile::VALUE_MISSING;
    int m_FilterSubSampleDivisor = FpgaCaptureFile::VALUE_MISSING;
    int m_FilterSelection = FpgaCaptureFile::VALUE_MISSING;
    int m_FilterScaling = FpgaCaptureFile::VALUE_MISSING;
    int m_CorrelationDownShift = FpgaCaptureFile::VALUE_MISSING;
    int m_CorrelationScaling = FpgaCaptureFile::VALUE_MISSING;
    // Points into the static CHANNEL_FILTERS table, so it owns nothing and stays valid. ProgramX70
    // follows it without a test and therefore needs a capture for which ReadX70Capture returned
    // true.
    const ChannelFilter_T* m_Filter = nullptr;
    // The three tables are filled by LoadTables; ReadX70Capture sets only the scalars and the
    // filter above.
    std::vector<ChirpTableEntry_T> m_Chirp;
    std::vector<TVGTableEntry_T> m_Tvg;
    std::vector<CorrelationFilterCoefficientSet_T> m_Correlation;
};

// The whole word has to match, in any letter case: "HIGH" gives 30, while "hi", an empty word or
// an unknown one gives 0. There is no error for an unknown word, so the caller cannot tell it from
// a level of 0.
unsigned char CSonarTestController::GetAppropriateAnalogueGainLevel(const QString& Word)
{
    for (const GainWord_T& gain : GAIN_WORDS)
    {
        if (Word.compare(QLatin1String(gain.m_Word), Qt::CaseInsensitive) == 0)
        {
            return gain.m_Level;
        }
    }
    return 0;
}

// Only ever turns Result to failed and leaves it alone on success. That lets the legacy ping pass
// one result through a row of calls, where a later success does not hide an earlier failure.
void CSonarTestController::HandleReturn(int Code, TestResult_T& Result)
{
    if (Code != SUCCESS)
    {
        Result = TEST_RESULT_FAILED;
        PrintVerbatim(QString("Call to Tiderun function from CSonarTestController Failed, return value: %1\n").arg(Code));
    }
}

// Samples that do not come out as three characters are reported and left out of the block, so what
// is printed can still be cut into groups of three. The samples 7, 1200 and 45 print as 007045 and
// the return is false. The digits are collected first, so the messages appear before the block and
// not inside it.
bool CSonarTestController::PrintThreeDigitBlock(const float* Samples, int Count, bool LegacyMessage)
{
    std::string digits;
    bool fitted = true;
    for (int i = 0; i < Count; ++i)
    {
        // Large enough for any value BlockValue returns: the longest, 1000000 or -999999, takes
        // seven characters and the closing NUL.
        char text[16];
        std::snprintf(text, sizeof(text), "%03d", BlockValue(Samples[i]));
        const size_t length = std::strlen(text);
        if (length == BLOCK_DIGITS)
        {
            digits += text;
            continue;
        }
        fitted = false;
        // The legacy ping asks for the short message, OutputAsString for the one with the length.
        if (LegacyMessage)
        {
            PrintVerbatim("Wrong size.\n");
        }
        else
        {
            PrintVerbatim(QString::asprintf("ERROR: Sample value expected to be three digits. Actual size: %d.\n",
                                    static_cast<int>(length)));
        }
    }
    PrintVerbatim("\n<SonarFPGAData>" + digits + "<EndSonarFPGAData>\n");
    return fitted;
}

int CSonarTestController::OutputAsString(const float* Samples, int Count)
{
    return PrintThreeDigitBlock(Samples, Count, false) ? TEST_RESULT_PASSED : TEST_RESULT_FAILED;
}

int CSonarTestController::OutputAsStringShort(const unsigned short* Samples, int Count, int Step)
{
    PrintVerbatim("\n<SonarFPGAData>");
    // The largest step not above the one asked for that divides the count.
    long long step = 1;
    // Counts down from Step to the nearest divisor of Count. With 100 samples and a Step of 30 it
    // stops at 25 and samples 0, 25, 50 and 75 are printed; with a Step of 250 it stops at 100 and
    // only the first is. A Step of 0 or less leaves the step at 1, which prints every sample and
    // also keeps the remainder from dividing by zero.
    if (Step > 0)
    {
        step = Step;
        while (step > 1 && Count % step != 0)
        {
            --step;
        }
    }
    // The index is a long long like the step, so adding a large step near the end of the range
    // cannot overflow an int.
    for (long long i = 0; i < Count; i += step)
    {
        std::printf(i == 0 ? "%u" : ",%u", static_cast<unsigned>(Samples[i]));
    }
    PrintVerbatim("<EndSonarFPGAData>\n");
    return TEST_RESULT_PASSED;
}

TestResult_T CSonarTestController::Ping(std::string* Text, double StartFrequency, double EndFrequency, unsigned Depth,
                                        unsigned Period, unsigned Channel, const QString& GainWord)
{
    // A platform without a row in the sonar table is not refused here; only a known platform whose
    // row forbids the legacy ping is.
    if (m_SonarPlatform != nullptr && !m_SonarPlatform->m_LegacyPing)
    {
        Message("ERROR: Do not use ping for Lumeko or New VX derivitives. Use lumekoping instead.\n", Text, false,
                true);
        return TEST_RESULT_FAILED;
    }
    TestResult_T result = TEST_RESULT_PASSED;
    PrintVerbatim(m_FpgaSetUpHint);
    // The facade is given a bare pointer to the factory, so the factory is declared first: locals
    // are destroyed in reverse order and the facade goes before the factory it was made with. The
    // other pings keep the same order.
    std::unique_ptr<IOSSFactory> factory = CreateFactory();
    std::unique_ptr<CFPGAIF> fpga = CreateFpga(factory.get(), 0);
    // Nothing is programmed until a plausible version has been read through this same facade. Text
    // is dereferenced here, so it must not be null.
    if (ReadSonarVersionEnsureValid(*Text, fpga.get(), 0) != 0)
    {
        return TEST_RESULT_FAILED;
    }

    // Only the chosen channel gets a period; the other is configured with 0. Channel 1 with a
    // period of 40 gives {0, 40}.
    TRPeriod_T periods[2] = {Channel == 0 ? Period : 0, Channel == 1 ? Period : 0};
    unsigned char channel = static_cast<unsigned char>(Channel);
    // Tested on the full unsigned value and not on the narrowed copy: 256 would become 0 in an
    // unsigned char and pass as a valid channel. The sequence below still runs with the period on
    // both channels, but the result is already failed and stays so.
    if (Channel > 1)
    {
        PrintVerbatim(QString::asprintf("Invalid channel Specified: %d\n", static_cast<int>(Channel)));
        PrintVerbatim("Channel must be 1 or 0.\n");
        result = TEST_RESULT_FAILED;
        periods[0] = Period;
        periods[1] = Period;
        channel = INVALID_CHANNEL;
    }

    const uint8_t level = GetAppropriateAnalogueGainLevel(GainWord);
    const TRDecimationRate_T decimation = DecimationRate(Depth);
    TRFpgaCompleteConfigure_T configuration;
    // Both channels are always configured, alike except for their index and period, so the facade
    // receives a complete configuration whichever channel pings.
    for (uint8_t c = 0; c < 2; ++c)
    {
        configuration.m_Channels[c] = {c,           periods[c],  StartFrequency,     EndFrequency, LEGACY_SAMPLES, 0,
                                       decimation, LEGACY_GAIN, LEGACY_COLOUR_GAIN, level};
    }
    configuration.m_AnalogueGainLevel = level;
    configuration.m_BoostLevel = LEGACY_BOOST_LEVEL;
    configuration.m_BoostFlag = 1;

    // Zero-filled so that AnySampleReceived can tell afterwards whether the ping delivered
    // anything. The two buffers below are built on the storage of these vectors, which must
    // therefore not be resized while the buffers are in use.
    std::vector<float> samples(LEGACY_SAMPLES, 0.0f);
    std::vector<float> trailers(LEGACY_SAMPLES, 0.0f);
    Buffer_Bytes_T sampleBuffer(reinterpret_cast<uint8_t*>(samples.data()), samples.size() * sizeof(float));
    Buffer_Bytes_T trailerBuffer(reinterpret_cast<uint8_t*>(trailers.data()), trailers.size() * sizeof(float));
    // Unlike the Lumeko and x70 pings, this sequence does not stop at a failing call: HandleReturn
    // notes the failure and the next step still runs, so the parameters and the sample block are
    // printed in any case.
    HandleReturn(fpga->Flush(channel), result);
    HandleReturn(fpga->setUpForPing(configuration), result);
    HandleReturn(fpga->PingNow(), result);
    fpga->WaitForData();
    HandleReturn(fpga->GetPing(channel, &sampleBuffer, &trailerBuffer), result);

    PrintVerbatim("\nParameters:\n");
    PrintVerbatim(QString::asprintf(
        "Ch0Period = %d; Ch1Period = %d ; Start freq = %f; End freq = %f; Decimation rate = %d ; Samples = %d\n",
        static_cast<int>(periods[0]), static_cast<int>(periods[1]), StartFrequency, EndFrequency,
        static_cast<int>(decimation), static_cast<int>(LEGACY_SAMPLES)));
    if (!PrintThreeDigitBlock(samples.data(), static_cast<int>(samples.size()), true))
    {
        result = TEST_RESULT_FAILED;
    }
    if (!AnySampleReceived(samples.data(), samples.size()))
    {
        Message(NOTHING_RECEIVED, Text, false, true);
        result = TEST_RESULT_FAILED;
    }
    return result;
}

// Turns the frequency word into a full set of ping settings and leaves the programming to the
// other Ping overload. Image load, word and channel are dealt with in that order, so an unknown
// word is reported only after the image has been loaded.
TestResult_T CSonarTestController::LumekoPing(std::string* Text, const QString& FrequencyWord)
{
    if (m_SonarPlatform == nullptr || m_SonarPlatform->m_LumekoReload)
    {
        // Only the printed lines of the load are shown.
        std::string dropped;
        // The return value is not used here; whether the ping goes ahead is decided by the version
        // read at the start of Ping.
        LoadFPGABinary(dropped, false);
    }
    CPingMetaData settings;
    if (!CPingMetaData::ForFrequencyWord(FrequencyWord, settings))
    {
        Message("ERROR: Unknown frequency request.\n", Text, false, true);
        return TEST_RESULT_FAILED;
    }
    // Can only be tested once the word has been resolved, because the channel comes from the
    // settings. An unknown platform is not held back by this test.
    if (m_SonarPlatform != nullptr && !m_SonarPlatform->m_SonarChannel &&
        settings.m_Channel == CPingMetaData::SONAR_CHANNEL)
    {
        Message("ERROR: Channel 0 (Sonar) does not exist. Will not ping.\n", Text, false, true);
        return TEST_RESULT_FAILED;
    }
    return Ping(Text, settings);
}

// Works in strict stages: version, kind of link, settings, UpdateFPGA, ping command, read-out.
// Each stage returns on failure, so no ping is fired with settings that were only partly accepted.
TestResult_T CSonarTestController::Ping(std::string* Text, CPingMetaData& Settings)
{
    PrintVerbatim(m_FpgaSetUpHint);
    std::unique_ptr<IOSSFactory> factory = CreateFactory();
    std::unique_ptr<CFPGAIF> fpga = CreateFpga(factory.get(), 0);
    if (ReadSonarVersionEnsureValid(*Text, fpga.get(), 0) != 0)
    {
        return TEST_RESULT_FAILED;
    }
    // Another family's facade takes every Lumeko call and does nothing.
    if (fpga->GetInterfaceKind() != PRODUCT_TYPE_LUMEKO)
    {
        Message("ERROR: This unit has no Lumeko FPGA link: nothing would be programmed or pinged. Will not ping.\n",
                Text, false, true);
        return TEST_RESULT_FAILED;
    }
    CFPGAIF& f = *fpga;
    const CPingMetaData& s = Settings;
    const unsigned char ch = s.m_Channel;
    // The steps refer to the locals by reference, which is sound because FirstFailure runs them
    // before this statement ends. They must not be kept for later. SetBoostLevel is the one
    // setting here that takes no channel.
    const KoraEventCode_T populated = FirstFailure({
        [&] { return f.SetNumberOfSamplesToReceive(s.m_Samples, ch); },
        [&] { return f.SetSteppedAnalogueGain(LUMEKO_STEPPED_GAIN, ch); },
        [&] { return f.SetBaseBandFilterCentreFreq(s.m_CentreFrequency, ch); },
        [&] { return f.SetCorrelationFilter(s.m_CorrelationTable, ch); },
        [&] { return f.SetCorralationDownShift(s.m_CorrelationDownShift, ch); },
        [&] { return f.SetSubSampleRate(static_cast<unsigned int>(s.m_SubSampleRate), ch); },
        [&] { return f.SetStartFreq(s.m_StartFrequency, ch); },
        [&] { return f.SetChirpIncrement(s.m_ChirpIncrement, ch); },
        [&] { return f.SetBurstLength(s.m_BurstLength, ch); },
        [&] { return f.SetCorralationScaling(s.m_CorrelationScaling, ch); },
        [&] { return f.SetBoostLevel(s.m_BoostLevel); },
    });
    if (populated != SUCCESS)
    {
        PrintVerbatim("ERROR: Failed to populate FPGA data.\n");
        return TEST_RESULT_FAILED;
    }
    // Comes after all the setters and before the ping, and a failure here ends the call without a
    // ping.
    if (f.UpdateFPGA() != SUCCESS)
    {
        Message("ERROR: UpdateFPGA failed.\n", Text, false, true);
        return TEST_RESULT_FAILED;
    }
    PrintVerbatim(QString("Attempting ping on channel %1 (%2) at start frequency of: %3\n")
              .arg(ch)
              .arg(ch == CPingMetaData::SONAR_CHANNEL ? "Sonar" : "Tiderun")
              .arg(s.m_StartFrequency));
    const uint8_t command = ch == CPingMetaData::SONAR_CHANNEL    ? LUMEKO_PING_SONAR
                            : ch == CPingMetaData::TIDERUN_CHANNEL ? LUMEKO_PING_TIDERUN
                                                                   : 0;
    if (f.PingNow(static_cast<bLumekoCommandByte>(command)) != SUCCESS)
    {
        Message("ERROR: Ping failed.\n", Text, false, true);
        return TEST_RESULT_FAILED;
    }
    // The buffer's size counts samples, one float each; its capacity is
    // the bytes it really holds.
    std::vector<float> samples(std::max(s.m_SampleBufferLength, s.m_Samples), 0.0f);
    Buffer_Bytes_T buffer(reinterpret_cast<uint8_t*>(samples.data()), samples.size() * sizeof(float));
    buffer.size(s.m_Samples);
    if (f.GetPing(ch, &buffer, 0) != SUCCESS)
    {
        Message("ERROR: Get ping failed.\n", Text, false, true);
        return TEST_RESULT_FAILED;
    }
    // Prints only the samples asked for, although the vector may be longer when
    // m_SampleBufferLength exceeds m_Samples.
    const int printed = OutputAsString(samples.data(), static_cast<int>(s.m_Samples));
    // Does not return yet, so that a block that is both badly formed and silent gets both
    // messages; the failure is carried in printed to the last line.
    if (printed == TEST_RESULT_FAILED)
    {
        Message("ERROR: OutputAsString failed.\n", Text, false, true);
    }
    if (!AnySampleReceived(samples.data(), s.m_Samples))
    {
        Message(NOTHING_RECEIVED, Text, false, true);
        return TEST_RESULT_FAILED;
    }
    return printed;
}

// Reads the scalars of the capture and returns true only when the filter byte is known, no scalar
// is missing and the sample count is in range. It touches no hardware, so x70Ping can give up on a
// bad capture before a facade exists.
bool CSonarTestController::ReadX70Capture(std::string* Text, const QString& CaptureFile, X70Capture_T& Capture)
{
    // Pairing each key with a pointer to its member lets one table drive both the reading and the
    // check for missing values, so the two cannot drift apart.
    typedef int X70Capture_T::*Value_T;
    struct Entry_T
    {
        const FpgaCaptureFile::ScalarKey_T& m_Key;
        Value_T m_Value;
    };
    const Entry_T entries[] = {
        {FpgaCaptureFile::CHANNEL_FILTER, &X70Capture_T::m_ChannelFilter},
        {FpgaCaptureFile::CENTRE_FREQUENCY, &X70Capture_T::m_CentreFrequency},
        {FpgaCaptureFile::SAMPLES_TO_RECEIVE, &X70Capture_T::m_Samples},
        {FpgaCaptureFile::SUB_SAMPLE_RATE, &X70Capture_T::m_SubSampleRate},
        {FpgaCaptureFile::SUB_SAMPLE_THRESHOLD, &X70Capture_T::m_SubSampleThreshold},
        {FpgaCaptureFile::BOOST_LEVEL, &X70Capture_T::m_BoostLevel},
        {FpgaCaptureFile::FILTER_SUB_SAMPLE_DIVISOR, &X70Capture_T::m_FilterSubSampleDivisor},
        {FpgaCaptureFile::FILTER_SELECTION, &X70Capture_T::m_FilterSelection},
        {FpgaCaptureFile::FILTER_SCALING, &X70Capture_T::m_FilterScaling},
        {FpgaCaptureFile::CORRELATION_DOWN_SHIFT, &X70Capture_T::m_CorrelationDownShift},
        {FpgaCaptureFile::CORRELATION_SCALING, &X70Capture_T::m_CorrelationScaling},
    };
    for (const Entry_T& entry : entries)
    {
        // Every GetValue call opens and reads the file anew, eleven times in this loop, and drops
        // the reason for a refusal. LoadTables has read the same file before and reported any
        // refusal then.
        Capture.*entry.m_Value = GetValue(CaptureFile, entry.m_Key.m_Start, entry.m_Key.m_End);
    }
    for (const ChannelFilter_T& filter : CHANNEL_FILTERS)
    {
        if (filter.m_Byte == Capture.m_ChannelFilter)
        {
            Capture.m_Filter = &filter;
        }
    }
    // Judged before the other values and returns at once, so with an unusable filter byte the
    // remaining checks print nothing.
    if (Capture.m_Filter == nullptr)
    {
        Message(QString("ERROR: No valid channel filter byte: %1.\n").arg(Capture.m_ChannelFilter), Text, false, true);
        return false;
    }
    // Nothing is allocated or programmed from a capture that lacks a value
    // or asks for more samples than one ping brings.
    bool complete = true;
    // Goes through all entries instead of stopping at the first gap, so one run names every
    // missing value.
    for (const Entry_T& entry : entries)
    {
        if (Capture.*entry.m_Value == FpgaCaptureFile::VALUE_MISSING)
        {
            Message(QString("ERROR: No value in capture file for: %1\n").arg(entry.m_Key.m_Start), Text, false, true);
            complete = false;
        }
    }
    // Skipped when a value is missing, since the sample count itself may be the missing one and
    // has then been reported already. The upper limit bounds the receive buffer allocated in
    // ProgramX70, and also keeps the later conversions of the count between int and unsigned
    // exact.
    if (complete && (Capture.m_Samples < 1 || Capture.m_Samples > X70_MAX_SAMPLES))
    {
        Message(QString("ERROR: Number of samples out of range (1 to %1): %2.\n")
                    .arg(X70_MAX_SAMPLES)
                    .arg(Capture.m_Samples),
                Text, false, true);
        complete = false;
    }
    return complete;
}

TestResult_T CSonarTestController::x70Ping(std::string* Text, const QString& CaptureFile, unsigned char Channel,
                                           int Step)
{
    // The image is loaded before the platform and the capture file are looked at, so an unreadable
    // capture is reported only after the load.
    if (LoadFPGABinary(*Text, false) == TEST_RESULT_FAILED)
    {
        return TEST_RESULT_FAILED;
    }
    if (m_SonarPlatform == nullptr || m_SonarPlatform->m_X70AdcCode == 0)
    {
        Message("ERROR: Use only for x70 derivitives.\n", Text, false, true);
        return TEST_RESULT_FAILED;
    }
    X70Capture_T capture;
    // LoadTables signals success with TEST_RESULT_PERFORMED, not with TEST_RESULT_PASSED. The
    // scalars are read only when the tables were, because the second operand is not evaluated
    // otherwise.
    if (LoadTables(capture.m_Chirp, capture.m_Tvg, capture.m_Correlation, Text, CaptureFile) !=
            TEST_RESULT_PERFORMED ||
        !ReadX70Capture(Text, CaptureFile, capture))
    {
        return TEST_RESULT_FAILED;
    }
    std::unique_ptr<IOSSFactory> factory = CreateFactory();
    PrintVerbatim(m_FpgaSetUpHint);
    // Only on the VX570 does the caller's channel select the facade; on other platforms it is
    // ignored and channel 0 is used.
    std::unique_ptr<CFPGAIF> fpga = CreateFpga(factory.get(), m_Platform == PLATFORM_VX570 ? Channel : 0);
    return ProgramX70(Text, *fpga, capture, Channel, Step);
}

// Expects a capture that ReadX70Capture has accepted and a platform with an ADC code, since it
// uses m_Filter and m_SonarPlatform without testing them. The facade still belongs to x70Ping.
TestResult_T CSonarTestController::ProgramX70(std::string* Text, CFPGAIF& Fpga, const X70Capture_T& Capture,
                                              unsigned char Channel, int Step)
{
    CFPGAIF& f = Fpga;
    const X70Capture_T& c = Capture;
    const bool vx570 = m_Platform == PLATFORM_VX570;
    const uint8_t element = c.m_Filter->m_Element;
    // Unchecked, as the sounder clears the command register and the log
    // output before it configures.
    f.SetCommandRegister(bFpgaCommandByte(0));
    f.SetOutputDataToLog();
    f.SetCommandRegister(bFpgaCommandByte(2));
    f.SetOutputDataToLog();
    if (vx570)
    {
        f.SetFilterSelectionRegister(c.m_Filter->m_Band);
    }
    // Kept in a named local because the setter takes its address; it has to live until
    // FirstFailure has run the steps.
    const FpgaChnlFltByte_T filterByte = ChannelFilterByte(element, c.m_Filter->m_Band);
    const unsigned int centreFrequency = static_cast<unsigned int>(c.m_CentreFrequency);
    const eFpgaAdcFrequency_T adcCode = static_cast<eFpgaAdcFrequency_T>(m_SonarPlatform->m_X70AdcCode);
    const unsigned int samples = static_cast<unsigned int>(c.m_Samples);
    // The element sets the command: element 0 is configured with 0 and element 1 with 2. The ping
    // further down sends the same value plus 1, so 1 or 3, and the two expressions have to stay in
    // step.
    const KoraEventCode_T populated = FirstFailure({
        [&] { return f.SetCommandRegister(bFpgaCommandByte(element * 2)); },
        [&] { return f.SetChannelFilterRegister(&filterByte); },
        [&] { return f.SetADCFrequencyRegister(adcCode); },
        [&] { return f.SetNumberOfSamplesToReceive(samples, ALL_CHANNELS); },
        [&] { return f.SetSubSampleRate(static_cast<unsigned char>(c.m_SubSampleRate)); },
        [&] { return f.SetSubSampleMode(FPGA_SUBSAMPLE_MODE_DEFAULT); },
        [&] { return f.SetSubSampleThreshold(static_cast<unsigned short>(c.m_SubSampleThreshold)); },
        [&] { return f.SetBoostLevel(static_cast<unsigned char>(c.m_BoostLevel)); },
        [&] { return f.SetChirpTable(c.m_Chirp); },
        [&] { return f.SetTVGTable(c.m_Tvg); },
        [&] { return f.SetBasebandFilterSubSample(static_cast<unsigned char>(c.m_FilterSubSampleDivisor)); },
        [&] { return f.SetBaseBandFilterSelection(static_cast<unsigned char>(c.m_FilterSelection)); },
        [&] { return f.SetBaseBandFilterScalingReg(static_cast<unsigned char>(c.m_FilterScaling)); },
        [&] { return f.SetBaseBandFilterCentreFreq(centreFrequency, ALL_CHANNELS); },
        [&] { return f.SetCorrelationFilter(c.m_Correlation, 0); },
        [&] { return f.SetCorralationDownShift(static_cast<unsigned char>(c.m_CorrelationDownShift), ALL_CHANNELS); },
        [&] { return f.SetCorralationScaling(static_cast<unsigned char>(c.m_CorrelationScaling), ALL_CHANNELS); },
    });
    if (populated != SUCCESS)
    {
        Message(QString("ERROR: Failed to populate FPGA data with error code: %1.\n").arg(f.GetErrorCode()), Text,
                false, true);
        return TEST_RESULT_FAILED;
    }
    if (f.UpdateFPGA() != SUCCESS)
    {
        Message(QString("ERROR: UpdateFPGA failed with error code: %1. (Is the Sounder app running?)\n")
                    .arg(f.GetErrorCode()),
                Text, false, true);
        return TEST_RESULT_FAILED;
    }
    if (f.PingNow(bFpgaCommandByte(element * 2 + 1)) != SUCCESS)
    {
        Message(QString("ERROR: Ping failed with error code: %1.\n").arg(f.GetErrorCode()), Text, false, true);
        return TEST_RESULT_FAILED;
    }
    // With 1000 samples, 2000 bytes are allocated and 2000 must come back.
    const size_t bytes = static_cast<size_t>(samples) * X70_BYTES_PER_SAMPLE;
    std::vector<uint8_t> data(bytes, 0);
    Buffer_Bytes_T buffer(data.data(), bytes);
    // This form of GetPing returns the number of bytes and not an event code, so SUCCESS is no use
    // here. A short read is a failure, as the missing samples would otherwise print as zeros.
    if (static_cast<size_t>(f.GetPing(&buffer)) != bytes)
    {
        Message(QString("ERROR: Get ping failed with error code: %1.\n").arg(f.GetErrorCode()), Text, false, true);
        return TEST_RESULT_FAILED;
    }
    // 16-bit samples, least significant byte first.
    std::vector<unsigned short> values(samples, 0);
    for (size_t i = 0; i < values.size(); ++i)
    {
        // The bytes 0x34 and 0x12 give 0x1234, which is 4660. Joining them by hand keeps the
        // result independent of the byte order of the machine.
        values[i] = static_cast<unsigned short>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    const int printed = OutputAsStringShort(values.data(), static_cast<int>(samples), Step);
    if (vx570)
    {
        PrintVerbatim(QString("Channel: %1 ").arg(Channel));
    }
    PrintVerbatim(QString("Element: %1 Centre Freq: %2 & RxBand: %3\n")
              .arg(element)
              .arg(centreFrequency)
              .arg(c.m_Filter->m_BandName));
    PrintVerbatim(QString("\nSamples: %1 Buffer Bytes: %2\n").arg(samples).arg(bytes));
    if (printed == TEST_RESULT_FAILED)
    {
        Message("ERROR: OutputAsStringShort failed.\n", Text, false, true);
    }
    // Comes after the printing, so the block and the settings are there to look at even when the
    // ping is judged silent.
    if (!AnySampleReceived(values.data(), values.size()))
    {
        Message(NOTHING_RECEIVED, Text, false, true);
        return TEST_RESULT_FAILED;
    }
    return printed;
}

// On return exactly one of the text and the refusal is not empty, which is why callers can test
// the text alone. Each failure on the way fills the refusal, and a filled refusal clears the text.
QString CSonarTestController::ReadCaptureFile(const QString& Path, QString* Refusal)
{
    const FileIO::Opened_T opened = OpenUnitFile("Capture file", Path, O_RDONLY, 0, FileIO::KIND_REGULAR);
    QString refusal;
    QString content;
    if (!opened.Opened())
    {
        refusal = opened.m_Error == ENOENT ? "ERROR: Ensure file exists: " + Path + " \n"
                                           : "ERROR: Capture file cannot be read: " + Path + ": " +
                                                 QString::fromLocal8Bit(std::strerror(opened.m_Error)) + "\n";
    }
    else if (opened.m_Info.st_size > X70_MAX_CAPTURE_BYTES)
    {
        // Refused before a byte is read: no capture is this large.
        refusal = QString("ERROR: Capture file too large: %1 holds %2 bytes; a capture holds at most %3.\n")
                      .arg(Path)
                      .arg(static_cast<qint64>(opened.m_Info.st_size))
                      .arg(X70_MAX_CAPTURE_BYTES);
    }
    else
    {
        // Judged by what it gives, not by its size: a file of the kernel's
        // (/proc) tells a size of 0 and gives its text all the same.
        int error = 0;
        // Asks for one byte more than the limit, 1048577 in all: a file of exactly 1 MiB is
        // accepted, and getting the extra byte proves there is more. This also catches a file that
        // grew after it was opened.
        const std::string read =
            RetryIO::ReadUpTo(opened.m_Fd.Get(), static_cast<size_t>(X70_MAX_CAPTURE_BYTES) + 1, error);
        const QByteArray bytes(read.data(), static_cast<int>(read.size()));
        content = FpgaCaptureFile::Text(UpToNul(bytes));
        // Serves only the wording of the last refusal, which says whether the text ended at a NUL
        // byte or at the end of the file.
        const bool nul = bytes.indexOf('\0') >= 0;
        if (error != 0)
        {
            refusal = "ERROR: Capture file cannot be read: " + Path + ": " +
                      QString::fromLocal8Bit(std::strerror(error)) + "\n";
        }
        else if (read.size() > static_cast<size_t>(X70_MAX_CAPTURE_BYTES))
        {
            refusal = QString("ERROR: Capture file too large: %1 holds more than %2 bytes; a capture holds at most "
                              "%2.\n")
                          .arg(Path)
                          .arg(X70_MAX_CAPTURE_BYTES);
        }
        else if (read.empty())
        {
            refusal = "ERROR: Capture file is empty: " + Path + " \n";
        }
        else if (content.isEmpty())
        {
            refusal = QString("ERROR: Capture file holds no text: %1 gave %2 bytes, none but CR before %3.\n")
                          .arg(Path)
                          .arg(static_cast<qint64>(read.size()))
                          .arg(nul ? "its first NUL byte" : "its end");
        }
        // After a read error or an oversized file some text may already be in content; it is
        // dropped so that no caller works with part of a capture.
        if (!refusal.isEmpty())
        {
            content.clear();
        }
    }
    if (Refusal != nullptr)
    {
        *Refusal = refusal;
    }
    return content;
}

// Passes no place for a refusal, so an unreadable file is searched as empty text and no reason is
// printed here.
int CSonarTestController::GetValue(const QString& Path, const QString& StartKey, const QString& EndKey)
{
    return FpgaCaptureFile::Value(ReadCaptureFile(Path, nullptr), StartKey, EndKey);
}

int CSonarTestController::GetSize(const QString& Content, const QString& StartKey)
{
    return FpgaCaptureFile::Size(Content, StartKey);
}

QStringList CSonarTestController::GetPairs(const QString& Content, const QString& StartKey, const QString& EndKey)
{
    return FpgaCaptureFile::Pairs(Content, StartKey, EndKey);
}

int CSonarTestController::LoadTables(std::vector<ChirpTableEntry_T>& Chirp, std::vector<TVGTableEntry_T>& Tvg,
                                     std::vector<CorrelationFilterCoefficientSet_T>& Correlation, std::string* Text,
                                     const QString& Path)
{
    QString refusal;
    const QString content = ReadCaptureFile(Path, &refusal);
    // Empty text means a refusal was set, so there is always a reason to print.
    if (content.isEmpty())
    {
        Message(refusal, Text, false, true);
        return TEST_RESULT_FAILED;
    }
    // Each table in turn; the first that cannot be read is named.
    const auto load = [this, &content, Text](const FpgaCaptureFile::TableKey_T& Key, const char* Failure,
                                             const std::function<void(const QStringList&)>& Take) {
        // An empty list stands for a table that could not be read, so a capture with an empty
        // table is refused as well.
        const QStringList values = GetPairs(content, Key.m_Start, Key.m_End);
        if (values.isEmpty())
        {
            Message(Failure, Text, false, true);
            return false;
        }
        Take(values);
        return true;
    };
    // The operands run from left to right and stop at the first failure, so at most one table is
    // named. Tables read before it stay appended to the caller's vectors, which must therefore not
    // be used unless the return is TEST_RESULT_PERFORMED.
    const bool loaded =
        load(FpgaCaptureFile::CHIRP_TABLE, "ERROR: Failed to read Chirp Table .\n",
             [&Chirp](const QStringList& Values) { Append(Chirp, FpgaCaptureFile::ChirpEntries(Values)); }) &&
        load(FpgaCaptureFile::TVG_TABLE, "ERROR: Failed to read TVG Table .\n",
             [&Tvg](const QStringList& Values) { Append(Tvg, FpgaCaptureFile::TVGEntries(Values)); }) &&
        load(FpgaCaptureFile::CORRELATION_TABLE, "ERROR: Failed to read Correlation Filter.\n",
             [&Correlation](const QStringList& Values) {
                 Append(Correlation, FpgaCaptureFile::CorrelationEntries(Values));
             });
    return loaded ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
}
