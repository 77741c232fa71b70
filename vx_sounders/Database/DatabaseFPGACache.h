#ifndef DATABASE_FPGA_CACHE_H
#define DATABASE_FPGA_CACHE_H

// What was last computed for the FPGA of the VX370/VX470 ping task, for the
// last two ping channels used, with change flags per register group so that
// only changed groups are programmed. Each channel keeps a slot of its own.
// NONPERSISTED_DATABASE_ROOT/FPGA_Cache<extension>.txt is a text dump of
// both slots for inspection; it is never read back.

#include "ChangeFlagCache.h"
#include "FpgaClock.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "PingProcessingTypes.h"
#include "TextRecordFile.h"

#include <cstdint>
#include <type_traits>
#include <vector>

// Input flags (change flags of the input group).
enum FpgaCacheInputFlag_T
{
    FPGA_INPUT_SLOT_ASSIGNED = 0,       // sticky
    FPGA_INPUT_ELEMENT_CHANGED = 1,     // sticky
    FPGA_INPUT_FREQUENCIES_CHANGED = 2,
    FPGA_INPUT_BIT_3 = 3,               // no setter
    FPGA_INPUT_BURST_LENGTH_CHANGED = 4,
    FPGA_INPUT_WORKING_DEPTH_CHANGED = 5,    // sticky
    FPGA_INPUT_REQUESTED_DEPTH_CHANGED = 6,  // sticky
    FPGA_INPUT_BIT_7 = 7                // no setter
};

enum FpgaCacheAllPingsFlag_T
{
    FPGA_ALL_PINGS_FILTER_SCALING_CHANGED = 0,
    FPGA_ALL_PINGS_SAMPLES_TO_RECEIVE_CHANGED = 1,
    FPGA_ALL_PINGS_ADC_FREQUENCY_CHANGED = 2,
    FPGA_ALL_PINGS_DECIMATION_CHANGED = 3,
    FPGA_ALL_PINGS_SUBSAMPLE_THRESHOLD_CHANGED = 4
};

enum FpgaCacheOnePingFlag_T
{
    FPGA_ONE_PING_BOOST_LEVEL_CHANGED = 0,
    FPGA_ONE_PING_CHIRP_TABLE_CHANGED = 1,
    FPGA_ONE_PING_TVG_TABLE_CHANGED = 2,
    FPGA_ONE_PING_CORRELATION_CHANGED = 3,
    FPGA_ONE_PING_FILTER_BAND_CHANGED = 4,
    FPGA_ONE_PING_BIT_5 = 5,            // no setter
    FPGA_ONE_PING_SUBSAMPLE_RATE_CHANGED = 6
};

// What the settings calculator was given for a channel.
struct FpgaCacheInputParameters_T
{
    uint8_t m_Channel;                 // ping channel this slot serves
    uint8_t m_SelectedElement;         // 255: none
    uint8_t m_ElementChannel;          // FPGA code of the element's channel
    ChangeFlagCache::CChangeFlags<8> m_Flags;
    uint16_t m_CentreFreq;             // 100 Hz units
    uint16_t m_Bandwidth;              // 100 Hz units
    uint8_t m_UnassignedByte1;
    uint8_t m_CurrentFrequencyPercent; // centre's position in the transducer band
    uint8_t m_CurrentBandwidthPercent; // of the transducer band
    uint8_t m_UnassignedByte2;
    int32_t m_WorkingDepth;            // cm; INT32_MIN: none
    int32_t m_RequestedDepth;          // cm; INT32_MIN: none
    int32_t m_WorkingDepthChange;      // old minus new of the last SetWorkingDepth
    double m_StartFreq_Hz;             // transmit
    double m_EndFreq_Hz;
    int32_t m_UnassignedWord;
    uint8_t m_UnassignedByte3;
    uint8_t m_UnassignedByte4;
    uint8_t m_UnassignedByte5;
};

// Registers programmed on every ping of the channel.
struct FpgaCacheAllPingsParameters_T
{
    ChangeFlagCache::CChangeFlags<5> m_Flags;
    uint8_t m_SpareByte;
    int32_t m_SpareWord1;
    int32_t m_SpareWord2;
    int32_t m_SpareWord3;
    int32_t m_NumberOfSamplesToReceive;    // multiple of 16
    int32_t m_ADCFrequency;                // eFpgaAdcFrequency_T
    int32_t m_BasebandFilterSubSample;     // decimation 24, 12, 6
    uint8_t m_FilterSelection;             // channel filter 1..3
    bFpgaCommandByte m_FpgaCommandByte;    // bit 1: slot index
    uint8_t m_CorrelationDownShift;
    uint8_t m_BasebandFilterScaling;
    double m_CorrelationScaleFactor;
    double m_BandFactor;
    uint16_t m_TransmitPower;
    uint8_t m_TransmitPowerPercent;
    uint8_t m_SettingsFlags;               // from the system settings: bit 3 clears filter byte bit 2, bit 6 ping task
    uint8_t m_TVGGainLevel;
    uint8_t m_AuxScalePercent;
    uint8_t m_PowerScalePercent;
    uint8_t m_BurstLengthScalePercent;
    uint16_t m_TransducerImpedance;        // ohms at the current frequencies
};

// Tables and values computed for one ping.
struct FpgaCacheOnePingParameters_T
{
    ChangeFlagCache::CChangeFlags<7> m_Flags;
    uint8_t m_CalculatedBoostLevel;
    std::vector<ChirpTableEntry_T> m_ChirpTable;
    std::vector<TVGTableEntry_T> m_TVGTable;
    std::vector<CorrelationFilterCoefficientSet_T> m_CorrelationFilterTable;
    int32_t m_BasebandFilterSelection;     // band index 0..2; -1 none
    double m_SampleRate_Hz;                // ADC input rate of the band
    double m_BandOutputRate_Hz;
    double m_BandEdge1_Hz;
    double m_BandEdge2_Hz;
    int32_t m_BasebandFilterLength;        // taps
    uint8_t m_CorrelationScaling;
    double m_DistancePerSample_m;
    int32_t m_SampleDelay;                 // samples
    double m_CurrentBurstLengthValueInSec;
    int32_t m_ChirpTableEntryCount;
    uint8_t m_CurrentBurstLengthAsPercent;
    int32_t m_NumberOfSamplesToProcess;
    uint8_t m_SpareByte1;
    uint8_t m_SpareByte2;
    int32_t m_FilterDelay;                 // baseband plus correlation delay, samples
    int32_t m_BurstLengthInSamples;
    uint8_t m_SubSampleRate;
    int32_t m_SubSampleMode;               // FpgaSubSampleMode_T
    uint16_t m_SubSampleThreshold;
};

struct FpgaCacheSlot_T
{
    FpgaCacheInputParameters_T m_Input;
    FpgaCacheAllPingsParameters_T m_AllPings;
    FpgaCacheOnePingParameters_T m_OnePing;
};

class CDatabaseFPGACache : public CTextDumpRecord
{
public:
    static const char* const CLASS_NAME;
    static constexpr unsigned MESSAGE_SIZE = 568;
    static constexpr unsigned SLOT_COUNT = 2;
    static constexpr uint8_t NO_SLOT = 2;  // slot index before the first selection
    static constexpr uint8_t UNASSIGNED_CHANNEL = 32;
    static constexpr uint32_t FPGA_CLOCK_HZ = FpgaClock::STANDARD_HZ;
    static constexpr uint32_t LARGE_FPGA_CLOCK_HZ = FpgaClock::LARGE_HZ;  // ZI345_FPGA_SIZE=1

    // FileExtension: the ping task's file-name extension; null for none.
    CDatabaseFPGACache(IOSSFactory* Factory, const char* FileExtension);
    ~CDatabaseFPGACache();
    CDatabaseFPGACache(const CDatabaseFPGACache&) = delete;
    CDatabaseFPGACache& operator=(const CDatabaseFPGACache&) = delete;

    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    // Text dump of both slots.
    KoraEventCode_T writeDB();
    uint32_t GetFpgaClockFrequency() const { return m_FpgaClock_Hz; }

    // Slot selection. Until the first SetWorkingDepth or SelectChannel no
    // slot is selected: the other operations then store nothing, return 0
    // and read as a freshly constructed slot.
    int SetWorkingDepth(uint8_t Channel, int32_t Depth_cm);
    int SelectChannel(uint8_t Channel);
    // 0 or 1; NO_SLOT before the first selection.
    uint8_t GetCurrentSlotIndex() const { return m_CurrentSlot; }

    int SetRequestedDepth(uint8_t Channel, int32_t Depth_cm);
    int32_t GetWorkingDepth() const { return Current().m_Input.m_WorkingDepth; }
    int32_t GetRequestedDepth() const { return Current().m_Input.m_RequestedDepth; }
    int32_t GetWorkingDepthChange() const { return Current().m_Input.m_WorkingDepthChange; }

    // Centre and bandwidth decide the change; start and end are in 100 Hz.
    int SetFrequencies(uint16_t CentreFreq, uint16_t Bandwidth, int StartFreq, uint16_t EndFreq,
                       uint8_t FrequencyPercent, uint8_t BandwidthPercent);
    bool HasFrequenciesChanged() const { return Current().m_Input.m_Flags.Test(FPGA_INPUT_FREQUENCIES_CHANGED); }
    bool GetStartAndEndFreq(double* StartFreq_Hz, double* EndFreq_Hz) const;
    uint16_t GetBasebandCentreFreq() const { return Current().m_Input.m_CentreFreq; }
    uint8_t GetCurrentFrequencyPercent() const { return Current().m_Input.m_CurrentFrequencyPercent; }
    uint8_t GetCurrentBandwidthPercent() const { return Current().m_Input.m_CurrentBandwidthPercent; }

    int SetSelectedElement(uint8_t Channel, uint8_t Element, uint8_t ElementChannel);
    uint8_t GetSelectedElement() const { return Current().m_Input.m_SelectedElement; }
    uint8_t GetElementChannel() const { return Current().m_Input.m_ElementChannel; }

    void SetSettingsFlags(uint8_t Flags);
    uint8_t GetSettingsFlags() const { return Current().m_AllPings.m_SettingsFlags; }

    int SetCalculatedBoostLevel(const uint8_t& Level);
    uint8_t& GetCalculatedBoostLevel() { return Mutable().m_OnePing.m_CalculatedBoostLevel; }
    bool HasCalculatedBoostLevelChanged() const { return Current().m_OnePing.m_Flags.Test(FPGA_ONE_PING_BOOST_LEVEL_CHANGED); }

    int SetNumberOfSamplesToReceive(const int32_t& Samples);
    int32_t& GetNumberOfSamplesToReceive() { return Mutable().m_AllPings.m_NumberOfSamplesToReceive; }
    bool HasNumberOfSamplesToReceiveChanged() const { return Current().m_AllPings.m_Flags.Test(FPGA_ALL_PINGS_SAMPLES_TO_RECEIVE_CHANGED); }

    int SetADCFrequency(const int32_t& Frequency);
    int32_t& GetADCFrequency() { return Mutable().m_AllPings.m_ADCFrequency; }
    bool HasADCFrequencyChanged() const { return Current().m_AllPings.m_Flags.Test(FPGA_ALL_PINGS_ADC_FREQUENCY_CHANGED); }
    int32_t GetADCFrequencyDivisor() const { return Current().m_AllPings.m_ADCFrequency + 2; }

    int SetBasebandFilterSubSample(const int32_t& SubSample);
    int32_t& GetBasebandFilterSubSample() { return Mutable().m_AllPings.m_BasebandFilterSubSample; }
    bool HasBasebandFilterChanged() const { return Current().m_AllPings.m_Flags.Test(FPGA_ALL_PINGS_DECIMATION_CHANGED); }
    uint8_t GetBasebandFilterSubSampleReg() const { return static_cast<uint8_t>(Current().m_AllPings.m_BasebandFilterSubSample); }
    int32_t GetDecimationDivisor() const { return Current().m_AllPings.m_BasebandFilterSubSample + 1; }

    int SetFilterSelection(const uint8_t& Selection);
    uint8_t& GetFilterSelection() { return Mutable().m_AllPings.m_FilterSelection; }

    bFpgaCommandByte& GetFpgaCommandByte() { return Mutable().m_AllPings.m_FpgaCommandByte; }

    int SetCorrelationDownShift(const uint8_t& DownShift);
    uint8_t& GetCorrelationDownShift() { return Mutable().m_AllPings.m_CorrelationDownShift; }

    int SetBasebandFilterScaling(const uint8_t& Scaling);
    uint8_t& GetBasebandFilterScaling() { return Mutable().m_AllPings.m_BasebandFilterScaling; }
    bool HasBasebandFilterScalingChanged() const { return Current().m_AllPings.m_Flags.Test(FPGA_ALL_PINGS_FILTER_SCALING_CHANGED); }

    int SetBandFactor(const double& Factor);
    double GetBandFactor() const { return Current().m_AllPings.m_BandFactor; }

    int SetFilterBandSettings(const BasebandFilterBand_T& Band);
    int32_t GetBasebandFilterSelection() const { return Current().m_OnePing.m_BasebandFilterSelection; }
    double GetSampleRate() const { return Current().m_OnePing.m_SampleRate_Hz; }
    double GetBandOutputRate() const { return Current().m_OnePing.m_BandOutputRate_Hz; }
    double GetBandEdge1() const { return Current().m_OnePing.m_BandEdge1_Hz; }
    double GetBandEdge2() const { return Current().m_OnePing.m_BandEdge2_Hz; }
    int32_t GetBasebandFilterLength() const { return Current().m_OnePing.m_BasebandFilterLength; }
    bool HasFilterBandChanged() const { return Current().m_OnePing.m_Flags.Test(FPGA_ONE_PING_FILTER_BAND_CHANGED); }

    double GetCorrelationScaleFactor() const { return Current().m_AllPings.m_CorrelationScaleFactor; }
    uint8_t GetCorrelationScaling() const { return Current().m_OnePing.m_CorrelationScaling; }

    int SetTransmitPower(uint16_t Power);
    uint16_t GetTransmitPower() const { return Current().m_AllPings.m_TransmitPower; }
    int SetTransmitPowerPercent(uint8_t Percent);
    uint8_t GetTransmitPowerPercent() const { return Current().m_AllPings.m_TransmitPowerPercent; }

    uint8_t GetTVGGainLevel() const { return Current().m_AllPings.m_TVGGainLevel; }

    int SetAuxScalePercent(uint8_t Percent);
    int SetPowerScalePercent(uint8_t Percent);
    int SetBurstLengthScalePercent(uint8_t Percent);
    uint8_t GetAuxScalePercent() const { return Current().m_AllPings.m_AuxScalePercent; }
    uint8_t GetPowerScalePercent() const { return Current().m_AllPings.m_PowerScalePercent; }
    uint8_t GetBurstLengthScalePercent() const { return Current().m_AllPings.m_BurstLengthScalePercent; }

    void SetTransducerImpedance(uint16_t Impedance);
    uint16_t GetTransducerImpedance() const { return Current().m_AllPings.m_TransducerImpedance; }

    void SetDistancePerSample(double Distance_m);
    double GetDistancePerSample() const { return Current().m_OnePing.m_DistancePerSample_m; }

    int SetSampleDelay(int32_t Delay);
    int32_t GetSampleDelay() const { return Current().m_OnePing.m_SampleDelay; }

    int SetCurrentBurstLengthValueInSec(double Seconds);
    double GetCurrentBurstLengthValueInSec() const { return Current().m_OnePing.m_CurrentBurstLengthValueInSec; }
    bool HasBurstLengthChanged() const { return Current().m_Input.m_Flags.Test(FPGA_INPUT_BURST_LENGTH_CHANGED); }

    int SetChirpTableEntryCount(int32_t Count);
    int32_t GetChirpTableEntryCount() const { return Current().m_OnePing.m_ChirpTableEntryCount; }

    void SetCurrentBurstLengthAsPercent(uint8_t Percent);
    uint8_t GetCurrentBurstLengthAsPercent() const { return Current().m_OnePing.m_CurrentBurstLengthAsPercent; }

    int SetNumberOfSamplesToProcess(int32_t Samples);
    int32_t GetNumberOfSamplesToProcess() const { return Current().m_OnePing.m_NumberOfSamplesToProcess; }

    int SetFilterDelay(int32_t Delay);
    int32_t GetFilterDelay() const { return Current().m_OnePing.m_FilterDelay; }
    int SetBurstLengthInSamples(int32_t Samples);
    int32_t GetBurstLengthInSamples() const { return Current().m_OnePing.m_BurstLengthInSamples; }

    void SetSubSampleRate(uint8_t Rate);
    uint8_t GetSubSampleRate() const { return Current().m_OnePing.m_SubSampleRate; }
    bool HasSubSampleRateChanged() const { return Current().m_OnePing.m_Flags.Test(FPGA_ONE_PING_SUBSAMPLE_RATE_CHANGED); }

    void SetSubSampleMode(int32_t Mode);
    int32_t GetSubSampleMode() const { return Current().m_OnePing.m_SubSampleMode; }

    void SetSubSampleThreshold(uint16_t Threshold);
    uint16_t GetSubSampleThreshold() const { return Current().m_OnePing.m_SubSampleThreshold; }
    bool HasSubSampleThresholdChanged() const { return Current().m_AllPings.m_Flags.Test(FPGA_ALL_PINGS_SUBSAMPLE_THRESHOLD_CHANGED); }

    int SetChirpTable(const std::vector<ChirpTableEntry_T>& Table);
    int SetTVGTable(const std::vector<TVGTableEntry_T>& Table, uint8_t GainLevel);
    int SetCorrelationTable(const CorrelationFilterSettings_T& Settings);
    int SetCorrelationCoefficients(const std::vector<CorrelationFilterCoefficientSet_T>& Coefficients);
    const std::vector<ChirpTableEntry_T>& GetChirpTable() const { return Current().m_OnePing.m_ChirpTable; }
    const std::vector<TVGTableEntry_T>& GetTVGTable() const { return Current().m_OnePing.m_TVGTable; }
    const std::vector<CorrelationFilterCoefficientSet_T>& GetCorrelationFilterTable() const { return Current().m_OnePing.m_CorrelationFilterTable; }
    bool HasChirpTableChanged() const { return Current().m_OnePing.m_Flags.Test(FPGA_ONE_PING_CHIRP_TABLE_CHANGED); }
    bool HasTVGTableChanged() const { return Current().m_OnePing.m_Flags.Test(FPGA_ONE_PING_TVG_TABLE_CHANGED); }
    bool HasCorrelationTableChanged() const { return Current().m_OnePing.m_Flags.Test(FPGA_ONE_PING_CORRELATION_CHANGED); }

    // Spare fields: compare-and-store without flags.
    int SetSpareByte(const uint8_t& Value);
    uint8_t& GetSpareByte() { return Mutable().m_AllPings.m_SpareByte; }
    int SetSpareWord1(const int32_t& Value);
    int32_t& GetSpareWord1() { return Mutable().m_AllPings.m_SpareWord1; }
    int SetSpareWord2(const int32_t& Value);
    int32_t& GetSpareWord2() { return Mutable().m_AllPings.m_SpareWord2; }
    int SetSpareWord3(const int32_t& Value);
    int32_t& GetSpareWord3() { return Mutable().m_AllPings.m_SpareWord3; }
    int SetOnePingSpareByte1(uint8_t Value);
    uint8_t GetOnePingSpareByte1() const { return Current().m_OnePing.m_SpareByte1; }
    int SetOnePingSpareByte2(uint8_t Value);
    uint8_t GetOnePingSpareByte2() const { return Current().m_OnePing.m_SpareByte2; }

    // The current slot's input group (for IsInputUnchanged and inspection).
    const FpgaCacheInputParameters_T& GetInputParameters() const { return Current().m_Input; }
    uint8_t GetInputFlags() const { return static_cast<uint8_t>(Current().m_Input.m_Flags.Bits()); }
    uint8_t GetAllPingsFlags() const { return static_cast<uint8_t>(Current().m_AllPings.m_Flags.Bits()); }
    uint8_t GetOnePingFlags() const { return static_cast<uint8_t>(Current().m_OnePing.m_Flags.Bits()); }
    // True when the current slot's input group equals Input in every field
    // except the flags, the two percentages and the two frequencies in Hz.
    bool IsInputUnchanged(const FpgaCacheInputParameters_T& Input) const;

private:
    static FpgaCacheSlot_T ConstructionSlot();
    bool HasSlot() const { return m_CurrentSlot < SLOT_COUNT; }
    // Compare-and-store of one field of the selected slot's all-pings or
    // one-ping group; 0 without a slot.
    template <typename T>
    int StoreInSlot(T FpgaCacheAllPingsParameters_T::*Field, const typename std::common_type<T>::type& Value)
    {
        return HasSlot() ? ChangeFlagCache::CompareAndStore(m_Slots[m_CurrentSlot].m_AllPings.*Field, Value) : 0;
    }
    template <typename T>
    int StoreInSlot(T FpgaCacheOnePingParameters_T::*Field, const typename std::common_type<T>::type& Value)
    {
        return HasSlot() ? ChangeFlagCache::CompareAndStore(m_Slots[m_CurrentSlot].m_OnePing.*Field, Value) : 0;
    }
    // The selected slot, or a freshly constructed one when none is selected.
    const FpgaCacheSlot_T& Current() const { return HasSlot() ? m_Slots[m_CurrentSlot] : m_Unselected; }
    // As Current, for references handed out; with no slot selected they
    // refer to a scratch copy that is reset on every call.
    FpgaCacheSlot_T& Mutable();
    int Select(uint8_t Channel);
    void ResetSlot(unsigned Slot, uint8_t Channel);
    void DumpSlotInput(CTextRecordWriter& Writer, unsigned Slot) const;
    void DumpSlotSettings(CTextRecordWriter& Writer, unsigned Slot) const;

    IOSSFactory* m_Factory;
    uint8_t m_CurrentSlot;
    FpgaCacheSlot_T m_Slots[SLOT_COUNT];
    FpgaCacheSlot_T m_Unselected;
    int32_t m_UnitADCFrequency;  // eFpgaAdcFrequency_T of this unit's FPGA clock
    uint32_t m_FpgaClock_Hz;
};

#endif
