#ifndef DATABASE_LUMEKO_PING_META_DATA_H
#define DATABASE_LUMEKO_PING_META_DATA_H

#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "MetaDataBlockFields.h"
#include "PingProcessingTypes.h"
#include "Ruved4PingParameters.h"

#include <cstdint>
#include <string>

// Working memory of one receive channel of the Lumeko ping task: its ping
// parameters, the settings calculated for the Lumeko FPGA (chirp
// synthesiser words, baseband centre frequency, correlation filter) in a
// fixed 135-byte block that recordings copy byte for byte, and the raw and
// processed samples. Not persisted: writeDB leaves a text dump in
// NONPERSISTED_DATABASE_ROOT/PingMetaData<channel index>.txt.
class CDatabaseLumekoPingMetaData
{
public:
    static const uint32_t MESSAGE_SIZE = 10468;
    static const uint32_t COEFFICIENT_BLOCK_SIZE = 135;
    static const uint32_t MAX_SAMPLES = 2048;
    static const uint8_t NO_CHANNEL = 255;
    static const int32_t NO_DEPTH = INT32_MIN;
    static const uint16_t NO_FREQUENCY = 65535;
    static const size_t TEXT_BUFFER_SIZE = 1024;

    // Coefficient block layout (little-endian, packed).
    struct Layout
    {
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES{0};
        static constexpr ByteOrder::Field_T<uint8_t> CALCULATED_STEPPED_ANALOGUE_GAIN{4};
        static constexpr ByteOrder::Field_T<uint32_t> BASEBAND_CENTRE_FREQ{5};  // FPGA oscillator word
        // 32 bytes where the correlation settings sit; kept zero, as
        // process addresses mean nothing in a recording.
        static constexpr size_t CORRELATION_TABLE_OFFSET = 9;
        static constexpr size_t CORRELATION_TABLE_SIZE = 32;
        static constexpr ByteOrder::Field_T<uint32_t> SUB_SAMPLE_RATE{41};
        static constexpr ByteOrder::Field_T<uint16_t> START_FREQ{45};  // 100 Hz units, 65535 = none
        static constexpr ByteOrder::Field_T<uint16_t> END_FREQ{47};    // 100 Hz units, 65535 = none
        static constexpr ByteOrder::Field_T<uint32_t> CHIRP_START_FREQ{49};  // synthesiser words
        static constexpr ByteOrder::Field_T<uint32_t> CHIRP_END_FREQ{53};
        static constexpr ByteOrder::Field_T<uint32_t> CHIRP_INCREMENT{57};
        static constexpr ByteOrder::Field_T<uint32_t> BURST_LENGTH_IN_FULL_CYCLES{61};
        static constexpr ByteOrder::Field_T<int32_t> WORKING_DEPTH{65};    // cm, NO_DEPTH = none yet
        static constexpr ByteOrder::Field_T<int32_t> REQUESTED_DEPTH{69};  // cm, NO_DEPTH = none
        static constexpr MetaDataBlock::F64Field_T DISTANCE_PER_SAMPLE{73};  // m
        static constexpr ByteOrder::Field_T<uint32_t> START_SAMPLE{81};
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES_TO_PROCESS{85};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_GAIN_LEVEL_PERCENT{89};
        static constexpr MetaDataBlock::F32Field_T CURRENT_GAIN_LEVEL{90};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_COLOUR_GAIN_LEVEL_PERCENT{94};
        static constexpr MetaDataBlock::F32Field_T CURRENT_COLOUR_GAIN_LEVEL{95};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_CLUTTER_LEVEL_PERCENT{99};
        static constexpr MetaDataBlock::F32Field_T CURRENT_CLUTTER_LEVEL{100};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_BANDWIDTH_PERCENT{104};
        static constexpr MetaDataBlock::F32Field_T CURRENT_BURST_LENGTH_VALUE_IN_SEC{105};  // s
        static constexpr ByteOrder::Field_T<uint8_t> CALCULATED_BOOST_LEVEL{109};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_BURST_LENGTH_AS_PERCENT{110};
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES_TO_DISPLAY{111};
        static constexpr ByteOrder::Field_T<uint32_t> SAMPLE_DELAY{115};  // samples
        static constexpr MetaDataBlock::F32Field_T CORRECTION_FACTOR{119};
        static constexpr MetaDataBlock::F32Field_T BURST_LENGTH_CORRECTION_FACTOR{123};
        static constexpr MetaDataBlock::F32Field_T STEPPED_GAIN_CORRECTION_FACTOR{127};
        static constexpr ByteOrder::Field_T<int32_t> PREVIOUS_DEPTH{131};  // cm, NO_DEPTH = none
    };
    static_assert(Layout::CORRELATION_TABLE_OFFSET + Layout::CORRELATION_TABLE_SIZE == Layout::SUB_SAMPLE_RATE.m_Offset,
                  "correlation area");
    static_assert(Layout::PREVIOUS_DEPTH.End() == COEFFICIENT_BLOCK_SIZE, "layout fills the block");

    CDatabaseLumekoPingMetaData(IOSSFactory* Factory, unsigned ChannelIndex);
    ~CDatabaseLumekoPingMetaData();
    CDatabaseLumekoPingMetaData(const CDatabaseLumekoPingMetaData&) = delete;
    CDatabaseLumekoPingMetaData& operator=(const CDatabaseLumekoPingMetaData&) = delete;

    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    KoraEventCode_T GetErrorCode() const { return m_Status; }
    // The dump is never read back.
    KoraEventCode_T readDB() { return 1; }
    KoraEventCode_T writeDB();
    const char* GetDBFilePath() const { return m_Path.c_str(); }

    void SetActive(bool Value) { m_Active = Value ? 1 : 0; }
    bool GetActive() const { return m_Active != 0; }
    // 0 not read yet, 1 read succeeded, 2 read failed
    void SetRawPingDataState(uint8_t Value) { m_RawPingDataState = Value; }
    uint8_t GetRawPingDataState() const { return m_RawPingDataState; }
    void SetChannel(uint8_t Value) { m_Channel = Value; }
    uint8_t GetChannel() const { return m_Channel; }

    void SetNumberOfSamples(uint32_t Value) { Put(Layout::NUMBER_OF_SAMPLES, Value); }
    uint32_t GetNumberOfSamples() const { return Get(Layout::NUMBER_OF_SAMPLES); }
    void SetCalculatedSteppedAnalogueGain(uint8_t Value) { Put(Layout::CALCULATED_STEPPED_ANALOGUE_GAIN, Value); }
    uint8_t GetCalculatedSteppedAnalogueGain() const { return Get(Layout::CALCULATED_STEPPED_ANALOGUE_GAIN); }
    void SetBasebandCentreFreq(uint32_t Value) { Put(Layout::BASEBAND_CENTRE_FREQ, Value); }
    uint32_t GetBasebandCentreFreq() const { return Get(Layout::BASEBAND_CENTRE_FREQ); }
    // Copies the coefficients, then the down-shift, scale factor and scaling.
    void SetCorrelationTable(const CorrelationFilterSettings_T& Value);
    const CorrelationFilterSettings_T& GetCorrelationTable() const { return m_CorrelationTable; }
    void SetSubSampleRate(uint32_t Value) { Put(Layout::SUB_SAMPLE_RATE, Value); }
    uint32_t GetSubSampleRate() const { return Get(Layout::SUB_SAMPLE_RATE); }
    void SetStartFreq(uint16_t Value) { Put(Layout::START_FREQ, Value); }
    uint16_t GetStartFreq() const { return Get(Layout::START_FREQ); }
    void SetEndFreq(uint16_t Value) { Put(Layout::END_FREQ, Value); }
    uint16_t GetEndFreq() const { return Get(Layout::END_FREQ); }
    void SetChirpStartFreq(uint32_t Value) { Put(Layout::CHIRP_START_FREQ, Value); }
    uint32_t GetChirpStartFreq() const { return Get(Layout::CHIRP_START_FREQ); }
    void SetChirpEndFreq(uint32_t Value) { Put(Layout::CHIRP_END_FREQ, Value); }
    uint32_t GetChirpEndFreq() const { return Get(Layout::CHIRP_END_FREQ); }
    void SetChirpIncrement(uint32_t Value) { Put(Layout::CHIRP_INCREMENT, Value); }
    uint32_t GetChirpIncrement() const { return Get(Layout::CHIRP_INCREMENT); }
    void SetBurstLengthInFullCycles(uint32_t Value) { Put(Layout::BURST_LENGTH_IN_FULL_CYCLES, Value); }
    uint32_t GetBurstLengthInFullCycles() const { return Get(Layout::BURST_LENGTH_IN_FULL_CYCLES); }
    void SetWorkingDepth(int32_t Value) { Put(Layout::WORKING_DEPTH, Value); }
    int32_t GetWorkingDepth() const { return Get(Layout::WORKING_DEPTH); }
    void SetRequestedDepth(int32_t Value) { Put(Layout::REQUESTED_DEPTH, Value); }
    int32_t GetRequestedDepth() const { return Get(Layout::REQUESTED_DEPTH); }
    void SetDistancePerSample(double Value) { Put(Layout::DISTANCE_PER_SAMPLE, Value); }
    double GetDistancePerSample() const { return Get(Layout::DISTANCE_PER_SAMPLE); }
    void SetStartSample(uint32_t Value) { Put(Layout::START_SAMPLE, Value); }
    uint32_t GetStartSample() const { return Get(Layout::START_SAMPLE); }
    void SetNumberOfSamplesToProcess(uint32_t Value) { Put(Layout::NUMBER_OF_SAMPLES_TO_PROCESS, Value); }
    uint32_t GetNumberOfSamplesToProcess() const { return Get(Layout::NUMBER_OF_SAMPLES_TO_PROCESS); }

    void SetCurrentGainLevelPercentage(uint8_t Value) { Put(Layout::CURRENT_GAIN_LEVEL_PERCENT, Value); }
    uint8_t GetCurrentGainLevelPercent() const { return Get(Layout::CURRENT_GAIN_LEVEL_PERCENT); }
    void SetCurrentGainLevel(float Value) { Put(Layout::CURRENT_GAIN_LEVEL, Value); }
    void SetCurrentColourGainLevelPercentage(uint8_t Value) { Put(Layout::CURRENT_COLOUR_GAIN_LEVEL_PERCENT, Value); }
    uint8_t GetCurrentColourGainLevelPercent() const { return Get(Layout::CURRENT_COLOUR_GAIN_LEVEL_PERCENT); }
    void SetCurrentColourGainLevel(float Value) { Put(Layout::CURRENT_COLOUR_GAIN_LEVEL, Value); }
    void SetCurrentClutterLevelPercentage(uint8_t Value) { Put(Layout::CURRENT_CLUTTER_LEVEL_PERCENT, Value); }
    uint8_t GetCurrentClutterLevelPercent() const { return Get(Layout::CURRENT_CLUTTER_LEVEL_PERCENT); }
    void SetCurrentClutterLevel(float Value) { Put(Layout::CURRENT_CLUTTER_LEVEL, Value); }
    void SetCurrentBandwidthPercent(uint8_t Value) { Put(Layout::CURRENT_BANDWIDTH_PERCENT, Value); }
    uint8_t GetCurrentBandwidthPercent() const { return Get(Layout::CURRENT_BANDWIDTH_PERCENT); }
    void SetCurrentBurstLengthValueInSec(float Value) { Put(Layout::CURRENT_BURST_LENGTH_VALUE_IN_SEC, Value); }
    float GetCurrentBurstLengthValueInSec() const { return Get(Layout::CURRENT_BURST_LENGTH_VALUE_IN_SEC); }
    void SetCalculatedBoostLevel(uint8_t Value) { Put(Layout::CALCULATED_BOOST_LEVEL, Value); }
    uint8_t GetCalculatedBoostLevel() const { return Get(Layout::CALCULATED_BOOST_LEVEL); }
    void SetCurrentBurstLengthAsPercent(uint8_t Value) { Put(Layout::CURRENT_BURST_LENGTH_AS_PERCENT, Value); }
    uint8_t GetCurrentBurstLengthAsPercent() const { return Get(Layout::CURRENT_BURST_LENGTH_AS_PERCENT); }
    void SetNumberOfSamplesToDisplay(uint32_t Value) { Put(Layout::NUMBER_OF_SAMPLES_TO_DISPLAY, Value); }
    uint32_t GetNumberOfSamplesToDisplay() const { return Get(Layout::NUMBER_OF_SAMPLES_TO_DISPLAY); }
    void SetSampleDelay(uint32_t Value) { Put(Layout::SAMPLE_DELAY, Value); }
    uint32_t GetSampleDelay() const { return Get(Layout::SAMPLE_DELAY); }
    void SetCorrectionFactor(float Value) { Put(Layout::CORRECTION_FACTOR, Value); }
    float GetCorrectionFactor() const { return Get(Layout::CORRECTION_FACTOR); }
    void SetBurstLengthCorrectionFactor(float Value) { Put(Layout::BURST_LENGTH_CORRECTION_FACTOR, Value); }
    float GetBurstLengthCorrectionFactor() const { return Get(Layout::BURST_LENGTH_CORRECTION_FACTOR); }
    void SetSteppedGainCorrectionFactor(float Value) { Put(Layout::STEPPED_GAIN_CORRECTION_FACTOR, Value); }
    float GetSteppedGainCorrectionFactor() const { return Get(Layout::STEPPED_GAIN_CORRECTION_FACTOR); }
    void SetPreviousDepth(int32_t Value) { Put(Layout::PREVIOUS_DEPTH, Value); }
    int32_t GetPreviousDepth() const { return Get(Layout::PREVIOUS_DEPTH); }

    void SetFPGAInterface(CFPGAIF* Value) { m_FPGAInterface = Value; }
    CFPGAIF* GetFPGAInterface() const { return m_FPGAInterface; }
    void SetPingStatistics(DatabaseVX100PingStatistics* Value) { m_PingStatistics = Value; }
    DatabaseVX100PingStatistics* GetPingStatistics() const { return m_PingStatistics; }
    void SetPingParams(const Ruved4PingParameters_T& Value) { m_PingParams = Value; }
    Ruved4PingParameters_T GetPingParams() const { return m_PingParams; }

    // MAX_SAMPLES words as read from the FPGA.
    uint32_t* GetRawPingDataPtr() { return m_RawPingData; }
    // MAX_SAMPLES display bytes.
    uint8_t* GetProcessedPingDataPtr() { return m_ProcessedPingData; }
    // COEFFICIENT_BLOCK_SIZE bytes, layout above.
    uint8_t* GetLumekoCoefs() { return m_Coefs; }

    // The 35 value lines of the dump (without the correlation table).
    std::string FormatValues() const;

private:
    template <typename F, typename V>
    void Put(F Field, V Value)
    {
        MetaDataBlock::Put(m_Coefs, COEFFICIENT_BLOCK_SIZE, Field, Value);
    }
    template <typename T, ByteOrder::FieldOrder_T ORDER>
    T Get(ByteOrder::Field_T<T, ORDER> Field) const
    {
        return MetaDataBlock::Get(m_Coefs, COEFFICIENT_BLOCK_SIZE, Field);
    }
    float Get(MetaDataBlock::F32Field_T Field) const { return MetaDataBlock::Get(m_Coefs, COEFFICIENT_BLOCK_SIZE, Field); }
    double Get(MetaDataBlock::F64Field_T Field) const { return MetaDataBlock::Get(m_Coefs, COEFFICIENT_BLOCK_SIZE, Field); }

    KoraEventCode_T WriteFailed(IOSSFile& File);

    IOSSFactory* m_Factory;
    uint8_t m_Active;
    uint8_t m_RawPingDataState;
    uint8_t m_Channel;  // NO_CHANNEL when not serving one this cycle
    uint8_t m_Coefs[COEFFICIENT_BLOCK_SIZE];
    CorrelationFilterSettings_T m_CorrelationTable;
    CFPGAIF* m_FPGAInterface;                        // not owned
    Ruved4PingParameters_T m_PingParams;
    DatabaseVX100PingStatistics* m_PingStatistics;  // not owned
    uint32_t m_RawPingData[MAX_SAMPLES];
    uint8_t m_ProcessedPingData[MAX_SAMPLES];
    std::string m_Path;
    KoraEventCode_T m_Status;
};

#endif
