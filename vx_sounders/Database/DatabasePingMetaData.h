#ifndef DATABASE_PING_META_DATA_H
#define DATABASE_PING_META_DATA_H

#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "MetaDataBlockFields.h"
#include "PingProcessingTypes.h"
#include "Ruved4PingParameters.h"

#include <cstdint>
#include <string>

// Working memory of one receive channel of the VX100-family ping task: the
// ping parameters it pings with, the settings calculated from them (a
// fixed 115-byte block that recordings copy byte for byte), and the raw and
// processed samples. Not persisted: writeDB leaves a text dump in
// NONPERSISTED_DATABASE_ROOT/PingMetaData<channel index>.txt for inspection.
class CDatabasePingMetaData
{
public:
    static const uint32_t MESSAGE_SIZE = 5328;
    static const uint32_t COEFFICIENT_BLOCK_SIZE = 115;
    static const uint32_t MAX_SAMPLES = 1024;
    static const uint8_t NO_CHANNEL = 255;
    static const int32_t NO_DEPTH = INT32_MIN;
    static const size_t TEXT_BUFFER_SIZE = 1024;

    // Coefficient block layout (little-endian, packed).
    struct Layout
    {
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES{0};
        static constexpr MetaDataBlock::F64Field_T START_FREQ{4};   // Hz
        static constexpr MetaDataBlock::F64Field_T END_FREQ{12};    // Hz
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_FULL_CYCLES{20};
        static constexpr ByteOrder::Field_T<uint32_t> DECIMATION_RATE{24};
        static constexpr ByteOrder::Field_T<int32_t> WORKING_DEPTH{28};    // cm, NO_DEPTH = none yet
        static constexpr ByteOrder::Field_T<int32_t> REQUESTED_DEPTH{32};  // cm, NO_DEPTH = none
        static constexpr MetaDataBlock::F64Field_T DISTANCE_PER_SAMPLE{36};  // m
        static constexpr ByteOrder::Field_T<uint32_t> START_SAMPLE{44};
        static constexpr MetaDataBlock::F64Field_T GAIN{48};
        static constexpr MetaDataBlock::F64Field_T COLOUR_GAIN{56};
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES_TO_PROCESS{64};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_GAIN_LEVEL_PERCENT{68};
        static constexpr MetaDataBlock::F32Field_T CURRENT_GAIN_LEVEL{69};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_COLOUR_GAIN_LEVEL_PERCENT{73};
        static constexpr MetaDataBlock::F32Field_T CURRENT_COLOUR_GAIN_LEVEL{74};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_CLUTTER_LEVEL_PERCENT{78};
        static constexpr MetaDataBlock::F32Field_T CURRENT_CLUTTER_LEVEL{79};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_BANDWIDTH_PERCENT{83};
        static constexpr MetaDataBlock::F32Field_T CURRENT_BURST_LENGTH_VALUE_IN_SEC{84};  // s
        static constexpr ByteOrder::Field_T<uint8_t> CALCULATED_STEPPED_ANALOGUE_GAIN{88};
        static constexpr ByteOrder::Field_T<uint8_t> CALCULATED_BOOST_LEVEL{89};
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_BURST_LENGTH_AS_PERCENT{90};
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES_TO_DISPLAY{91};
        static constexpr ByteOrder::Field_T<uint32_t> SAMPLE_DELAY{95};  // samples
        static constexpr MetaDataBlock::F32Field_T CORRECTION_FACTOR{99};
        static constexpr MetaDataBlock::F32Field_T BURST_LENGTH_CORRECTION_FACTOR{103};
        static constexpr MetaDataBlock::F32Field_T STEPPED_GAIN_CORRECTION_FACTOR{107};
        static constexpr ByteOrder::Field_T<int32_t> PREVIOUS_DEPTH{111};  // cm, NO_DEPTH = none
    };
    static_assert(Layout::PREVIOUS_DEPTH.End() == COEFFICIENT_BLOCK_SIZE, "layout fills the block");

    CDatabasePingMetaData(IOSSFactory* Factory, unsigned ChannelIndex);
    ~CDatabasePingMetaData();
    CDatabasePingMetaData(const CDatabasePingMetaData&) = delete;
    CDatabasePingMetaData& operator=(const CDatabasePingMetaData&) = delete;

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
    void SetStartFreq(double Value) { Put(Layout::START_FREQ, Value); }
    double GetStartFreq() const { return Get(Layout::START_FREQ); }
    void SetEndFreq(double Value) { Put(Layout::END_FREQ, Value); }
    double GetEndFreq() const { return Get(Layout::END_FREQ); }
    void SetNumberOfFullCycles(uint32_t Value) { Put(Layout::NUMBER_OF_FULL_CYCLES, Value); }
    uint32_t GetNumberOfFullCycles() const { return Get(Layout::NUMBER_OF_FULL_CYCLES); }
    void SetDecimationRate(uint32_t Value) { Put(Layout::DECIMATION_RATE, Value); }
    uint32_t GetDecimationRate() const { return Get(Layout::DECIMATION_RATE); }
    void SetWorkingDepth(int32_t Value) { Put(Layout::WORKING_DEPTH, Value); }
    int32_t GetWorkingDepth() const { return Get(Layout::WORKING_DEPTH); }
    void SetRequestedDepth(int32_t Value) { Put(Layout::REQUESTED_DEPTH, Value); }
    int32_t GetRequestedDepth() const { return Get(Layout::REQUESTED_DEPTH); }
    void SetDistancePerSample(double Value) { Put(Layout::DISTANCE_PER_SAMPLE, Value); }
    double GetDistancePerSample() const { return Get(Layout::DISTANCE_PER_SAMPLE); }
    void SetStartSample(uint32_t Value) { Put(Layout::START_SAMPLE, Value); }
    uint32_t GetStartSample() const { return Get(Layout::START_SAMPLE); }
    void SetGain(double Value) { Put(Layout::GAIN, Value); }
    double GetGain() const { return Get(Layout::GAIN); }
    void SetColourGain(double Value) { Put(Layout::COLOUR_GAIN, Value); }
    double GetColourGain() const { return Get(Layout::COLOUR_GAIN); }
    void SetNumberOfSamplesToProcess(uint32_t Value) { Put(Layout::NUMBER_OF_SAMPLES_TO_PROCESS, Value); }
    uint32_t GetNumberOfSamplesToProcess() const { return Get(Layout::NUMBER_OF_SAMPLES_TO_PROCESS); }

    void SetTiderunInterface(CFPGAIF* Value) { m_TiderunInterface = Value; }
    CFPGAIF* GetTiderunInterface() const { return m_TiderunInterface; }
    void SetPingStatistics(DatabaseVX100PingStatistics* Value) { m_PingStatistics = Value; }
    DatabaseVX100PingStatistics* GetPingStatistics() const { return m_PingStatistics; }
    void SetPingParams(const Ruved4PingParameters_T& Value) { m_PingParams = Value; }
    Ruved4PingParameters_T GetPingParams() const { return m_PingParams; }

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
    void SetCalculatedSteppedAnalogueGain(uint8_t Value) { Put(Layout::CALCULATED_STEPPED_ANALOGUE_GAIN, Value); }
    uint8_t GetCalculatedSteppedAnalogueGain() const { return Get(Layout::CALCULATED_STEPPED_ANALOGUE_GAIN); }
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

    // MAX_SAMPLES words as read from the FPGA.
    uint32_t* GetRawPingDataPtr() { return m_RawPingData; }
    // MAX_SAMPLES display bytes.
    uint8_t* GetProcessedPingDataPtr() { return m_ProcessedPingData; }
    // COEFFICIENT_BLOCK_SIZE bytes, layout above.
    uint8_t* GetTiderunCoefs() { return m_Coefs; }

    // The dump text as writeDB writes it.
    std::string FormatDump() const;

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

    IOSSFactory* m_Factory;
    uint8_t m_Active;
    uint8_t m_RawPingDataState;
    uint8_t m_Channel;  // NO_CHANNEL when not serving one this cycle
    uint8_t m_Coefs[COEFFICIENT_BLOCK_SIZE];
    CFPGAIF* m_TiderunInterface;                     // not owned
    Ruved4PingParameters_T m_PingParams;
    DatabaseVX100PingStatistics* m_PingStatistics;  // not owned
    uint32_t m_RawPingData[MAX_SAMPLES];
    uint8_t m_ProcessedPingData[MAX_SAMPLES];
    std::string m_Path;
    KoraEventCode_T m_Status;
};

#endif
