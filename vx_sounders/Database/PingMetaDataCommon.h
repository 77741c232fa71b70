#ifndef PING_META_DATA_COMMON_H
#define PING_META_DATA_COMMON_H

// What the VX100-family and the Lumeko ping metadata share: the fields
// both coefficient blocks hold (each at its own offsets), the dump lines
// of those fields and the dump file's name.

#include "MetaDataBlockFields.h"
#include "TextRecordFile.h"

#include <cinttypes>
#include <cstdio>
#include <string>

// Accessors of the fields both coefficient blocks hold, for a record class
// RECORD whose nested Layout names them and whose block member is m_Coefs
// (a MetaDataBlock::Block_T); the record derives from this template and
// makes it a friend.
template <typename RECORD>
class CPingMetaDataCommonFields
{
public:
    void SetNumberOfSamples(uint32_t Value) { Block().Put(RECORD::Layout::NUMBER_OF_SAMPLES, Value); }
    uint32_t GetNumberOfSamples() const { return Block().Get(RECORD::Layout::NUMBER_OF_SAMPLES); }
    void SetWorkingDepth(int32_t Value) { Block().Put(RECORD::Layout::WORKING_DEPTH, Value); }
    int32_t GetWorkingDepth() const { return Block().Get(RECORD::Layout::WORKING_DEPTH); }
    void SetRequestedDepth(int32_t Value) { Block().Put(RECORD::Layout::REQUESTED_DEPTH, Value); }
    int32_t GetRequestedDepth() const { return Block().Get(RECORD::Layout::REQUESTED_DEPTH); }
    void SetDistancePerSample(double Value) { Block().Put(RECORD::Layout::DISTANCE_PER_SAMPLE, Value); }
    double GetDistancePerSample() const { return Block().Get(RECORD::Layout::DISTANCE_PER_SAMPLE); }
    void SetStartSample(uint32_t Value) { Block().Put(RECORD::Layout::START_SAMPLE, Value); }
    uint32_t GetStartSample() const { return Block().Get(RECORD::Layout::START_SAMPLE); }
    void SetNumberOfSamplesToProcess(uint32_t Value)
    {
        Block().Put(RECORD::Layout::NUMBER_OF_SAMPLES_TO_PROCESS, Value);
    }
    uint32_t GetNumberOfSamplesToProcess() const { return Block().Get(RECORD::Layout::NUMBER_OF_SAMPLES_TO_PROCESS); }
    void SetCurrentGainLevelPercentage(uint8_t Value)
    {
        Block().Put(RECORD::Layout::CURRENT_GAIN_LEVEL_PERCENT, Value);
    }
    uint8_t GetCurrentGainLevelPercent() const { return Block().Get(RECORD::Layout::CURRENT_GAIN_LEVEL_PERCENT); }
    void SetCurrentGainLevel(float Value) { Block().Put(RECORD::Layout::CURRENT_GAIN_LEVEL, Value); }
    void SetCurrentColourGainLevelPercentage(uint8_t Value)
    {
        Block().Put(RECORD::Layout::CURRENT_COLOUR_GAIN_LEVEL_PERCENT, Value);
    }
    uint8_t GetCurrentColourGainLevelPercent() const
    {
        return Block().Get(RECORD::Layout::CURRENT_COLOUR_GAIN_LEVEL_PERCENT);
    }
    void SetCurrentColourGainLevel(float Value) { Block().Put(RECORD::Layout::CURRENT_COLOUR_GAIN_LEVEL, Value); }
    void SetCurrentClutterLevelPercentage(uint8_t Value)
    {
        Block().Put(RECORD::Layout::CURRENT_CLUTTER_LEVEL_PERCENT, Value);
    }
    uint8_t GetCurrentClutterLevelPercent() const { return Block().Get(RECORD::Layout::CURRENT_CLUTTER_LEVEL_PERCENT); }
    void SetCurrentClutterLevel(float Value) { Block().Put(RECORD::Layout::CURRENT_CLUTTER_LEVEL, Value); }
    void SetCurrentBandwidthPercent(uint8_t Value) { Block().Put(RECORD::Layout::CURRENT_BANDWIDTH_PERCENT, Value); }
    uint8_t GetCurrentBandwidthPercent() const { return Block().Get(RECORD::Layout::CURRENT_BANDWIDTH_PERCENT); }
    void SetCurrentBurstLengthValueInSec(float Value)
    {
        Block().Put(RECORD::Layout::CURRENT_BURST_LENGTH_VALUE_IN_SEC, Value);
    }
    float GetCurrentBurstLengthValueInSec() const
    {
        return Block().Get(RECORD::Layout::CURRENT_BURST_LENGTH_VALUE_IN_SEC);
    }
    void SetCalculatedSteppedAnalogueGain(uint8_t Value)
    {
        Block().Put(RECORD::Layout::CALCULATED_STEPPED_ANALOGUE_GAIN, Value);
    }
    uint8_t GetCalculatedSteppedAnalogueGain() const
    {
        return Block().Get(RECORD::Layout::CALCULATED_STEPPED_ANALOGUE_GAIN);
    }
    void SetCalculatedBoostLevel(uint8_t Value) { Block().Put(RECORD::Layout::CALCULATED_BOOST_LEVEL, Value); }
    uint8_t GetCalculatedBoostLevel() const { return Block().Get(RECORD::Layout::CALCULATED_BOOST_LEVEL); }
    void SetCurrentBurstLengthAsPercent(uint8_t Value)
    {
        Block().Put(RECORD::Layout::CURRENT_BURST_LENGTH_AS_PERCENT, Value);
    }
    uint8_t GetCurrentBurstLengthAsPercent() const
    {
        return Block().Get(RECORD::Layout::CURRENT_BURST_LENGTH_AS_PERCENT);
    }
    void SetNumberOfSamplesToDisplay(uint32_t Value)
    {
        Block().Put(RECORD::Layout::NUMBER_OF_SAMPLES_TO_DISPLAY, Value);
    }
    uint32_t GetNumberOfSamplesToDisplay() const { return Block().Get(RECORD::Layout::NUMBER_OF_SAMPLES_TO_DISPLAY); }
    void SetSampleDelay(uint32_t Value) { Block().Put(RECORD::Layout::SAMPLE_DELAY, Value); }
    uint32_t GetSampleDelay() const { return Block().Get(RECORD::Layout::SAMPLE_DELAY); }
    void SetCorrectionFactor(float Value) { Block().Put(RECORD::Layout::CORRECTION_FACTOR, Value); }
    float GetCorrectionFactor() const { return Block().Get(RECORD::Layout::CORRECTION_FACTOR); }
    void SetBurstLengthCorrectionFactor(float Value)
    {
        Block().Put(RECORD::Layout::BURST_LENGTH_CORRECTION_FACTOR, Value);
    }
    float GetBurstLengthCorrectionFactor() const { return Block().Get(RECORD::Layout::BURST_LENGTH_CORRECTION_FACTOR); }
    void SetSteppedGainCorrectionFactor(float Value)
    {
        Block().Put(RECORD::Layout::STEPPED_GAIN_CORRECTION_FACTOR, Value);
    }
    float GetSteppedGainCorrectionFactor() const { return Block().Get(RECORD::Layout::STEPPED_GAIN_CORRECTION_FACTOR); }
    void SetPreviousDepth(int32_t Value) { Block().Put(RECORD::Layout::PREVIOUS_DEPTH, Value); }
    int32_t GetPreviousDepth() const { return Block().Get(RECORD::Layout::PREVIOUS_DEPTH); }

protected:
    CPingMetaDataCommonFields() = default;
    ~CPingMetaDataCommonFields() = default;

private:
    auto& Block() { return static_cast<RECORD*>(this)->m_Coefs; }
    const auto& Block() const { return static_cast<const RECORD*>(this)->m_Coefs; }
};

namespace PingMetaDataText
{

// Unsigned fields printed with "%d" show as signed numbers (all ones as -1).
int32_t AsSigned(uint32_t Value);

// The inspection dump of one receive channel (or transducer element):
// NONPERSISTED_DATABASE_ROOT/PingMetaData<index>.txt, written whole and
// never read back.
std::string FileName(unsigned ChannelIndex);

// Everything a dump text holds is cut to what a buffer of this size
// (terminator included) takes.
constexpr size_t TEXT_BUFFER_SIZE = 1024;
std::string Cut(const std::string& Text);

// The eight gain lines: gain, colour gain and clutter (percent, then
// level), bandwidth percent, burst length in seconds.
template <typename LAYOUT, typename BLOCK>
std::string GainLines(const BLOCK& Block)
{
    char text[TEXT_BUFFER_SIZE] = {};
    std::snprintf(text, sizeof(text), "%d\n%f\n%d\n%f\n%d\n%f\n%d\n%f\n",
                  static_cast<int>(Block.Get(LAYOUT::CURRENT_GAIN_LEVEL_PERCENT)),
                  static_cast<double>(Block.Get(LAYOUT::CURRENT_GAIN_LEVEL)),
                  static_cast<int>(Block.Get(LAYOUT::CURRENT_COLOUR_GAIN_LEVEL_PERCENT)),
                  static_cast<double>(Block.Get(LAYOUT::CURRENT_COLOUR_GAIN_LEVEL)),
                  static_cast<int>(Block.Get(LAYOUT::CURRENT_CLUTTER_LEVEL_PERCENT)),
                  static_cast<double>(Block.Get(LAYOUT::CURRENT_CLUTTER_LEVEL)),
                  static_cast<int>(Block.Get(LAYOUT::CURRENT_BANDWIDTH_PERCENT)),
                  static_cast<double>(Block.Get(LAYOUT::CURRENT_BURST_LENGTH_VALUE_IN_SEC)));
    return text;
}

// From the boost level to the previous depth.
template <typename LAYOUT, typename BLOCK>
std::string ClosingLines(const BLOCK& Block)
{
    char text[TEXT_BUFFER_SIZE] = {};
    std::snprintf(text, sizeof(text), "%d\n%d\n%" PRIu32 "\n%" PRIu32 "\n%f\n%f\n%f\n%" PRId32 "\n",
                  static_cast<int>(Block.Get(LAYOUT::CALCULATED_BOOST_LEVEL)),
                  static_cast<int>(Block.Get(LAYOUT::CURRENT_BURST_LENGTH_AS_PERCENT)),
                  Block.Get(LAYOUT::NUMBER_OF_SAMPLES_TO_DISPLAY), Block.Get(LAYOUT::SAMPLE_DELAY),
                  static_cast<double>(Block.Get(LAYOUT::CORRECTION_FACTOR)),
                  static_cast<double>(Block.Get(LAYOUT::BURST_LENGTH_CORRECTION_FACTOR)),
                  static_cast<double>(Block.Get(LAYOUT::STEPPED_GAIN_CORRECTION_FACTOR)),
                  Block.Get(LAYOUT::PREVIOUS_DEPTH));
    return text;
}

}

#endif
