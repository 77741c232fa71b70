#ifndef DATABASE_LUMEKO_PING_META_DATA_H
#define DATABASE_LUMEKO_PING_META_DATA_H

#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "MetaDataBlockFields.h"
#include "PingMetaDataCommon.h"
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
class CDatabaseLumekoPingMetaData : public CPingMetaDataCommon<CDatabaseLumekoPingMetaData, 135, 2048>
{
public:
    static const uint32_t MESSAGE_SIZE = 10468;
    static const uint16_t NO_FREQUENCY = 65535;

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
    KoraEventCode_T writeDB();


    void SetBasebandCentreFreq(uint32_t Value) { m_Coefs.Put(Layout::BASEBAND_CENTRE_FREQ, Value); }
    uint32_t GetBasebandCentreFreq() const { return m_Coefs.Get(Layout::BASEBAND_CENTRE_FREQ); }
    // Copies the coefficients, then the down-shift, scale factor and scaling.
    void SetCorrelationTable(const CorrelationFilterSettings_T& Value);
    const CorrelationFilterSettings_T& GetCorrelationTable() const { return m_CorrelationTable; }
    void SetSubSampleRate(uint32_t Value) { m_Coefs.Put(Layout::SUB_SAMPLE_RATE, Value); }
    uint32_t GetSubSampleRate() const { return m_Coefs.Get(Layout::SUB_SAMPLE_RATE); }
    void SetStartFreq(uint16_t Value) { m_Coefs.Put(Layout::START_FREQ, Value); }
    uint16_t GetStartFreq() const { return m_Coefs.Get(Layout::START_FREQ); }
    void SetEndFreq(uint16_t Value) { m_Coefs.Put(Layout::END_FREQ, Value); }
    uint16_t GetEndFreq() const { return m_Coefs.Get(Layout::END_FREQ); }
    void SetChirpStartFreq(uint32_t Value) { m_Coefs.Put(Layout::CHIRP_START_FREQ, Value); }
    uint32_t GetChirpStartFreq() const { return m_Coefs.Get(Layout::CHIRP_START_FREQ); }
    void SetChirpEndFreq(uint32_t Value) { m_Coefs.Put(Layout::CHIRP_END_FREQ, Value); }
    uint32_t GetChirpEndFreq() const { return m_Coefs.Get(Layout::CHIRP_END_FREQ); }
    void SetChirpIncrement(uint32_t Value) { m_Coefs.Put(Layout::CHIRP_INCREMENT, Value); }
    uint32_t GetChirpIncrement() const { return m_Coefs.Get(Layout::CHIRP_INCREMENT); }
    void SetBurstLengthInFullCycles(uint32_t Value) { m_Coefs.Put(Layout::BURST_LENGTH_IN_FULL_CYCLES, Value); }
    uint32_t GetBurstLengthInFullCycles() const { return m_Coefs.Get(Layout::BURST_LENGTH_IN_FULL_CYCLES); }

    void SetFPGAInterface(CFPGAIF* Value) { m_FPGAInterface = Value; }
    CFPGAIF* GetFPGAInterface() const { return m_FPGAInterface; }

    // COEFFICIENT_BLOCK_SIZE bytes, layout above.
    uint8_t* GetLumekoCoefs() { return m_Coefs.Data(); }

    // The 35 value lines of the dump (without the correlation table).
    std::string FormatValues() const;

private:
    CorrelationFilterSettings_T m_CorrelationTable;
    CFPGAIF* m_FPGAInterface;                        // not owned
};

#endif
