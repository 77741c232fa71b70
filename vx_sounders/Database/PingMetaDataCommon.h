#ifndef PING_META_DATA_COMMON_H
#define PING_META_DATA_COMMON_H

// What the VX100-family and the Lumeko ping metadata share: the fields
// both coefficient blocks hold (each at its own offsets), the dump lines
// of those fields and the dump file's name.

#include "EventCodes.h"
#include "FpgaTypes.h"
#include "MetaDataBlockFields.h"
#include "PingProcessingTypes.h"
#include "Ruved4PingParameters.h"
#include "TextRecordFile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace PingMetaDataText
{

// The inspection dump of one receive channel (or transducer element):
// NONPERSISTED_DATABASE_ROOT/PingMetaData<index>.txt, written whole and
// never read back.
std::string FileName(unsigned ChannelIndex);

}

// What the VX100-family and the Lumeko ping metadata records share: the
// dump (a CTextDumpRecord), the per-channel state, the coefficient block of BLOCK_SIZE
// bytes with the fields both blocks hold (at the offsets of RECORD's nested
// Layout), the ping parameters and the sample buffers of MAX_SAMPLES. The
// record derives from this template and defines writeDB (the dump text).
template <typename RECORD, uint32_t BLOCK_SIZE, uint32_t MAX_SAMPLE_COUNT>
class CPingMetaDataCommon : public CTextDumpRecord
{
public:
    static constexpr uint32_t COEFFICIENT_BLOCK_SIZE = BLOCK_SIZE;
    static constexpr uint32_t MAX_SAMPLES = MAX_SAMPLE_COUNT;
    static constexpr uint8_t NO_CHANNEL = 255;
    static constexpr int32_t NO_DEPTH = INT32_MIN;  // cm
    static constexpr size_t TEXT_BUFFER_SIZE = 1024;

    void SetActive(bool Value) { m_Active = Value ? 1 : 0; }
    bool GetActive() const { return m_Active != 0; }
    // 0 not read yet, 1 read succeeded, 2 read failed
    void SetRawPingDataState(uint8_t Value) { m_RawPingDataState = Value; }
    uint8_t GetRawPingDataState() const { return m_RawPingDataState; }
    void SetChannel(uint8_t Value) { m_Channel = Value; }
    uint8_t GetChannel() const { return m_Channel; }

    void SetPingStatistics(CDatabaseVX100PingStatistics* Value) { m_PingStatistics = Value; }
    CDatabaseVX100PingStatistics* GetPingStatistics() const { return m_PingStatistics; }
    void SetPingParams(const Ruved4PingParameters_T& Value) { m_PingParams = Value; }
    Ruved4PingParameters_T GetPingParams() const { return m_PingParams; }

    // MAX_SAMPLES samples as the FPGA link unpacked them.
    float* GetRawPingDataPtr() { return m_RawPingData; }
    const float* GetRawPingDataPtr() const { return m_RawPingData; }
    // MAX_SAMPLES display bytes.
    uint8_t* GetProcessedPingDataPtr() { return m_ProcessedPingData; }

    void SetNumberOfSamples(uint32_t Value) { m_Coefs.Put(RECORD::Layout::NUMBER_OF_SAMPLES, Value); }
    uint32_t GetNumberOfSamples() const { return m_Coefs.Get(RECORD::Layout::NUMBER_OF_SAMPLES); }
    void SetWorkingDepth(int32_t Value) { m_Coefs.Put(RECORD::Layout::WORKING_DEPTH, Value); }
    int32_t GetWorkingDepth() const { return m_Coefs.Get(RECORD::Layout::WORKING_DEPTH); }
    void SetRequestedDepth(int32_t Value) { m_Coefs.Put(RECORD::Layout::REQUESTED_DEPTH, Value); }
    int32_t GetRequestedDepth() const { return m_Coefs.Get(RECORD::Layout::REQUESTED_DEPTH); }
    void SetDistancePerSample(double Value) { m_Coefs.Put(RECORD::Layout::DISTANCE_PER_SAMPLE, Value); }
    double GetDistancePerSample() const { return m_Coefs.Get(RECORD::Layout::DISTANCE_PER_SAMPLE); }
    void SetStartSample(uint32_t Value) { m_Coefs.Put(RECORD::Layout::START_SAMPLE, Value); }
    uint32_t GetStartSample() const { return m_Coefs.Get(RECORD::Layout::START_SAMPLE); }
    void SetNumberOfSamplesToProcess(uint32_t Value)
    {
        m_Coefs.Put(RECORD::Layout::NUMBER_OF_SAMPLES_TO_PROCESS, Value);
    }
    uint32_t GetNumberOfSamplesToProcess() const { return m_Coefs.Get(RECORD::Layout::NUMBER_OF_SAMPLES_TO_PROCESS); }
    void SetCurrentGainLevelPercentage(uint8_t Value)
    {
        m_Coefs.Put(RECORD::Layout::CURRENT_GAIN_LEVEL_PERCENT, Value);
    }
    uint8_t GetCurrentGainLevelPercent() const { return m_Coefs.Get(RECORD::Layout::CURRENT_GAIN_LEVEL_PERCENT); }
    void SetCurrentGainLevel(float Value) { m_Coefs.Put(RECORD::Layout::CURRENT_GAIN_LEVEL, Value); }
    void SetCurrentColourGainLevelPercentage(uint8_t Value)
    {
        m_Coefs.Put(RECORD::Layout::CURRENT_COLOUR_GAIN_LEVEL_PERCENT, Value);
    }
    uint8_t GetCurrentColourGainLevelPercent() const
    {
        return m_Coefs.Get(RECORD::Layout::CURRENT_COLOUR_GAIN_LEVEL_PERCENT);
    }
    void SetCurrentColourGainLevel(float Value) { m_Coefs.Put(RECORD::Layout::CURRENT_COLOUR_GAIN_LEVEL, Value); }
    void SetCurrentClutterLevelPercentage(uint8_t Value)
    {
        m_Coefs.Put(RECORD::Layout::CURRENT_CLUTTER_LEVEL_PERCENT, Value);
    }
    uint8_t GetCurrentClutterLevelPercent() const { return m_Coefs.Get(RECORD::Layout::CURRENT_CLUTTER_LEVEL_PERCENT); }
    void SetCurrentClutterLevel(float Value) { m_Coefs.Put(RECORD::Layout::CURRENT_CLUTTER_LEVEL, Value); }
    void SetCurrentBandwidthPercent(uint8_t Value) { m_Coefs.Put(RECORD::Layout::CURRENT_BANDWIDTH_PERCENT, Value); }
    uint8_t GetCurrentBandwidthPercent() const { return m_Coefs.Get(RECORD::Layout::CURRENT_BANDWIDTH_PERCENT); }
    void SetCurrentBurstLengthValueInSec(float Value)
    {
        m_Coefs.Put(RECORD::Layout::CURRENT_BURST_LENGTH_VALUE_IN_SEC, Value);
    }
    float GetCurrentBurstLengthValueInSec() const
    {
        return m_Coefs.Get(RECORD::Layout::CURRENT_BURST_LENGTH_VALUE_IN_SEC);
    }
    void SetCalculatedSteppedAnalogueGain(uint8_t Value)
    {
        m_Coefs.Put(RECORD::Layout::CALCULATED_STEPPED_ANALOGUE_GAIN, Value);
    }
    uint8_t GetCalculatedSteppedAnalogueGain() const
    {
        return m_Coefs.Get(RECORD::Layout::CALCULATED_STEPPED_ANALOGUE_GAIN);
    }
    void SetCalculatedBoostLevel(uint8_t Value) { m_Coefs.Put(RECORD::Layout::CALCULATED_BOOST_LEVEL, Value); }
    uint8_t GetCalculatedBoostLevel() const { return m_Coefs.Get(RECORD::Layout::CALCULATED_BOOST_LEVEL); }
    void SetCurrentBurstLengthAsPercent(uint8_t Value)
    {
        m_Coefs.Put(RECORD::Layout::CURRENT_BURST_LENGTH_AS_PERCENT, Value);
    }
    uint8_t GetCurrentBurstLengthAsPercent() const
    {
        return m_Coefs.Get(RECORD::Layout::CURRENT_BURST_LENGTH_AS_PERCENT);
    }
    void SetNumberOfSamplesToDisplay(uint32_t Value)
    {
        m_Coefs.Put(RECORD::Layout::NUMBER_OF_SAMPLES_TO_DISPLAY, Value);
    }
    uint32_t GetNumberOfSamplesToDisplay() const { return m_Coefs.Get(RECORD::Layout::NUMBER_OF_SAMPLES_TO_DISPLAY); }
    void SetSampleDelay(uint32_t Value) { m_Coefs.Put(RECORD::Layout::SAMPLE_DELAY, Value); }
    uint32_t GetSampleDelay() const { return m_Coefs.Get(RECORD::Layout::SAMPLE_DELAY); }
    void SetCorrectionFactor(float Value) { m_Coefs.Put(RECORD::Layout::CORRECTION_FACTOR, Value); }
    float GetCorrectionFactor() const { return m_Coefs.Get(RECORD::Layout::CORRECTION_FACTOR); }
    void SetBurstLengthCorrectionFactor(float Value)
    {
        m_Coefs.Put(RECORD::Layout::BURST_LENGTH_CORRECTION_FACTOR, Value);
    }
    float GetBurstLengthCorrectionFactor() const { return m_Coefs.Get(RECORD::Layout::BURST_LENGTH_CORRECTION_FACTOR); }
    void SetSteppedGainCorrectionFactor(float Value)
    {
        m_Coefs.Put(RECORD::Layout::STEPPED_GAIN_CORRECTION_FACTOR, Value);
    }
    float GetSteppedGainCorrectionFactor() const { return m_Coefs.Get(RECORD::Layout::STEPPED_GAIN_CORRECTION_FACTOR); }
    void SetPreviousDepth(int32_t Value) { m_Coefs.Put(RECORD::Layout::PREVIOUS_DEPTH, Value); }
    int32_t GetPreviousDepth() const { return m_Coefs.Get(RECORD::Layout::PREVIOUS_DEPTH); }

protected:
    // ClassName begins the log function texts; an unset
    // NONPERSISTED_DATABASE_ROOT is reported at once.
    CPingMetaDataCommon(IOSSFactory* Factory, const char* ClassName, unsigned ChannelIndex)
        : CTextDumpRecord(Factory, ClassName, PingMetaDataText::FileName(ChannelIndex), FAILED_TO_CREATE_FILE_POINTER),
          m_Active(0),
          m_RawPingDataState(0),
          m_Channel(NO_CHANNEL),
          m_Coefs(),
          m_PingParams(),
          m_PingStatistics(nullptr),
          m_RawPingData(),
          m_ProcessedPingData()
    {
        m_ErrorCode = m_File.GetPathError();
        m_File.ReportMissingDirectory();
        std::memset(&m_PingParams, 0, sizeof(m_PingParams));
    }
    ~CPingMetaDataCommon() = default;

    // The record's constructor, once its defaults are set: a missing dump
    // is written (not tried without a usable path, already reported).
    void CreateDumpIfMissing()
    {
        if (m_ErrorCode == 0)
        {
            CreateIfMissing([this]() { return static_cast<RECORD*>(this)->writeDB(); });
        }
    }

    uint8_t m_Active;
    uint8_t m_RawPingDataState;
    uint8_t m_Channel;  // NO_CHANNEL when not serving one this cycle
    MetaDataBlock::Block_T<BLOCK_SIZE> m_Coefs;
    Ruved4PingParameters_T m_PingParams;
    CDatabaseVX100PingStatistics* m_PingStatistics;  // not owned
    float m_RawPingData[MAX_SAMPLE_COUNT];
    uint8_t m_ProcessedPingData[MAX_SAMPLE_COUNT];
};

namespace PingMetaDataText
{

// Unsigned fields printed with "%d" show as signed numbers (all ones as -1).
int32_t AsSigned(uint32_t Value);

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
