/*
 * Gives the calculated settings of one receive channel fixed byte positions and typed access to
 * them. Layout pairs each field's offset with its type, and the accessors encode into and decode
 * from m_Coefs through those fields. The same bytes therefore serve as working values, as the
 * block GetTiderunCoefs hands out and as the source of the dump text, with no second copy to keep
 * in step.
 */
#ifndef DATABASE_PING_META_DATA_H
#define DATABASE_PING_META_DATA_H

#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "MetaDataBlockFields.h"
#include "PingMetaDataCommon.h"
#include "PingProcessingTypes.h"
#include "Ruved4PingParameters.h"

#include <cstdint>
#include <string>

// Working memory of one receive channel of the VX100-family ping task: the
// ping parameters it pings with, the settings calculated from them (a
// fixed 115-byte block that recordings copy byte for byte), and the raw and
// processed samples. Not persisted: writeDB leaves a text dump in
// NONPERSISTED_DATABASE_ROOT/PingMetaData<channel index>.txt for inspection.
class CDatabasePingMetaData : public CPingMetaDataCommon<CDatabasePingMetaData, 115, 1024>
{
public:
    static const uint32_t MESSAGE_SIZE = 5328;

    // Coefficient block layout (little-endian, packed).
    struct Layout
    {
        // Offsets follow one another without padding: START_FREQ at 4 takes 8 bytes, so END_FREQ
        // begins at 12. Resizing or inserting a field shifts the ones behind it and changes the
        // bytes that recordings copy.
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
        // From here four pairs follow, each a one-byte percent and a four-byte float, so the pairs
        // start 5 bytes apart at 68, 73, 78 and 83.
        static constexpr ByteOrder::Field_T<uint8_t> CURRENT_GAIN_LEVEL_PERCENT{68};
        // The one-byte field in front leaves this float at an odd offset. Access it through the
        // field and not through a float pointer into the block, which would be misaligned.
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
        // Three single bytes at 88, 89 and 90 come before this, which is why a 32-bit field starts
        // at 91.
        static constexpr ByteOrder::Field_T<uint32_t> NUMBER_OF_SAMPLES_TO_DISPLAY{91};
        static constexpr ByteOrder::Field_T<uint32_t> SAMPLE_DELAY{95};  // samples
        static constexpr MetaDataBlock::F32Field_T CORRECTION_FACTOR{99};
        static constexpr MetaDataBlock::F32Field_T BURST_LENGTH_CORRECTION_FACTOR{103};
        static constexpr MetaDataBlock::F32Field_T STEPPED_GAIN_CORRECTION_FACTOR{107};
        static constexpr ByteOrder::Field_T<int32_t> PREVIOUS_DEPTH{111};  // cm, NO_DEPTH = none
    };
    // Checks the end of the last field alone: 111 + 4 = 115. The offsets in between have to be
    // kept contiguous by hand.
    static_assert(Layout::PREVIOUS_DEPTH.End() == COEFFICIENT_BLOCK_SIZE, "layout fills the block");

    CDatabasePingMetaData(IOSSFactory* Factory, unsigned ChannelIndex);
    ~CDatabasePingMetaData();
    CDatabasePingMetaData(const CDatabasePingMetaData&) = delete;
    CDatabasePingMetaData& operator=(const CDatabasePingMetaData&) = delete;

    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    // Stores what FormatDump returns at the moment of the write, so later setter calls show up
    // only after another writeDB.
    KoraEventCode_T writeDB();


    // Each setter changes the block in place, so a pointer obtained earlier from GetTiderunCoefs
    // sees the new value at once.
    void SetStartFreq(double Value) { m_Coefs.Put(Layout::START_FREQ, Value); }
    double GetStartFreq() const { return m_Coefs.Get(Layout::START_FREQ); }
    void SetEndFreq(double Value) { m_Coefs.Put(Layout::END_FREQ, Value); }
    double GetEndFreq() const { return m_Coefs.Get(Layout::END_FREQ); }
    // Held unsigned here, while FormatDump prints it as signed.
    void SetNumberOfFullCycles(uint32_t Value) { m_Coefs.Put(Layout::NUMBER_OF_FULL_CYCLES, Value); }
    uint32_t GetNumberOfFullCycles() const { return m_Coefs.Get(Layout::NUMBER_OF_FULL_CYCLES); }
    void SetDecimationRate(uint32_t Value) { m_Coefs.Put(Layout::DECIMATION_RATE, Value); }
    uint32_t GetDecimationRate() const { return m_Coefs.Get(Layout::DECIMATION_RATE); }
    void SetGain(double Value) { m_Coefs.Put(Layout::GAIN, Value); }
    double GetGain() const { return m_Coefs.Get(Layout::GAIN); }
    void SetColourGain(double Value) { m_Coefs.Put(Layout::COLOUR_GAIN, Value); }
    double GetColourGain() const { return m_Coefs.Get(Layout::COLOUR_GAIN); }

    // Null until set. The object stores only the pointer, so the interface must outlive its use
    // through the getter.
    void SetTiderunInterface(CFPGAIF* Value) { m_TiderunInterface = Value; }
    CFPGAIF* GetTiderunInterface() const { return m_TiderunInterface; }

    // COEFFICIENT_BLOCK_SIZE bytes, layout above.
    uint8_t* GetTiderunCoefs() { return m_Coefs.Data(); }

    // The dump text as writeDB writes it.
    std::string FormatDump() const;

private:
    CFPGAIF* m_TiderunInterface;                     // not owned
};

#endif
