#ifndef DATABASE_TRANSDUCER_ID_MESSAGE_H
#define DATABASE_TRANSDUCER_ID_MESSAGE_H

#include "IOSSFactory.h"
#include "ImpedanceGraph.h"
#include "KoraEventCode.h"
#include "RecordFile.h"
#include "SounderInfo.h"
#include "TransducerDescription.h"
#include "TransducerIdData.h"

#include <cstdint>
#include <string>
#include <vector>

// The identification of the depth transducer the sounder drives: one
// TransducerIdData_T block kept in NONPERSISTED_DATABASE_ROOT/TransducerId.bin,
// from the transducer's chip, from the supported-transducer library
// (SUPPORTED_TRANSDUCER_DIR) or nothing, with the selection that produced
// it and the two element temperatures. Elements are 0 (A) and 1 (B).
//
// The impedance graphs are one pair per process, rebuilt from whichever
// object changed its block last.
class CDatabaseTransducerIdMessage : public CRecordInterface<CDatabaseTransducerIdMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const char* const TEST_TRANSDUCER_FILE_PREFIX;
    static const uint32_t MESSAGE_SIZE = TRANSDUCER_ID_DATA_SIZE;
    static const RecordDescription_T DESCRIPTION;
    static const int16_t DEFAULT_TEMPERATURE = 2000;  // 20.00 degrees C
    static const int16_t NO_TEMPERATURE = -32768;

    static ImpedanceGraph_T s_ImpedanceGraphA;
    static ImpedanceGraph_T s_ImpedanceGraphB;

    explicit CDatabaseTransducerIdMessage(IOSSFactory* Factory);
    ~CDatabaseTransducerIdMessage() = default;
    CDatabaseTransducerIdMessage(const CDatabaseTransducerIdMessage&) = delete;
    CDatabaseTransducerIdMessage& operator=(const CDatabaseTransducerIdMessage&) = delete;

    // Loads library file Prefix<Number>.bin (exactly 234 bytes) and writes
    // it to the record file; the record is unchanged on any failure (-101
    // when there is no such file). Does not touch the selection.
    KoraEventCode_T SelectTransducerFile(const char* Prefix, int Number);
    // As SelectTransducerFile, but only in memory: the record file is left
    // alone (walking the library must not leave another transducer's block
    // in TransducerId.bin).
    KoraEventCode_T LoadTransducerFile(const char* Prefix, int Number);
    // 254: keep the record; 255: clear it; otherwise depth library file.
    KoraEventCode_T SelectLegacyTransducer(int Selection);
    KoraEventCode_T SelectTestTransducer(int Number);
    KoraEventCode_T SelectSpeedTransducer(unsigned Number);
    void UseFittedTransducer();

    // Refused (-144, nothing changes) when Data is shorter than 234 bytes.
    KoraEventCode_T SetTransducerIdData(const std::vector<uint8_t>& Data);
    // Two chips: the second (when exactly 234 bytes) becomes element B.
    KoraEventCode_T SetTransducerIdData(const std::vector<uint8_t>& First, const std::vector<uint8_t>& Second);
    KoraEventCode_T CombineTransducerIds(const std::vector<uint8_t>& First, const std::vector<uint8_t>& Second);
    std::vector<uint8_t> GetTransducerIdData() const;

    uint8_t GetSelection() const { return m_Selection; }
    uint16_t GetFrequency(int Element) const;  // 100 Hz units; 65535 = none
    uint32_t GetPower(int Element) const;      // watts
    uint8_t GetBeamAngle1(int Element) const;  // degrees
    uint8_t GetBeamAngle2(int Element) const;
    int GetTicksPerNM() const;  // speed-sensor pulses per nautical mile; 0 = none
    uint8_t GetElementChannel(unsigned Element) const;
    int TemperatureChannel(int Element) const;  // 0..2, -1 = none
    void SetTemperatures(int16_t TemperatureA, int16_t TemperatureB);

    // Impedance graphs, ranges and the summary.
    void UpdateGraphs();
    void BuildGraphs();
    uint16_t GetImpedance(int Element, unsigned Frequency) const;
    uint16_t GetAverageImpedance(unsigned Element, uint16_t StartFrequency, uint16_t EndFrequency) const;
    void GetFrequencyRange(int Element, uint16_t& Low, uint16_t& High) const;
    static int IsBroadband();
    void GetTransducerInfo(TransducerDescription_T& Description) const;
    uint16_t InterpolateImpedance(const ImpedanceGraph_T& Graph, unsigned Frequency, int Temperature) const;

    // 1 when at least one element is present and every check passes.
    int IsValid(int CheckTemperatureChannels);

    VXSounderType_T GetProductType() const { return m_ProductType; }
    uint32_t GetFrequencyMultiplier() const { return m_FrequencyMultiplier; }
    const std::string& GetDepthFilePrefix() const { return m_DepthFilePrefix; }
    const std::string& GetSpeedFilePrefix() const { return m_SpeedFilePrefix; }
    int16_t GetTemperature(int Element) const { return Element == 0 ? m_TemperatureA : m_TemperatureB; }

private:
    friend class CRecordInterface<CDatabaseTransducerIdMessage>;

    uint8_t Byte(size_t Offset) const { return m_Record.Image()[Offset]; }
    uint8_t ElementByte(int Element, size_t Offset) const;
    bool ElementPresent(int Element) const;
    void ValidateElement(int Element, int CheckTemperatureChannels, bool& Valid);
    void ReportInvalid(const char* Message, bool& Valid);
    void ClearRecord();
    void Log(int Level, int Code, const char* Function, const char* Reason);
    // Reads library file Prefix<Number>.bin into Block.
    KoraEventCode_T ReadLibraryFile(const char* Prefix, int Number, std::vector<uint8_t>& Block);

    IOSSFactory* m_Factory;
    CRecordFile m_Record;  // the 234-byte block and TransducerId.bin
    int16_t m_TemperatureA;
    int16_t m_TemperatureB;
    uint8_t m_Selection;
    VXSounderType_T m_ProductType;
    uint32_t m_FrequencyMultiplier;  // 20 on products 1..6, else 10
    std::string m_DepthFilePrefix;
    std::string m_SpeedFilePrefix;
};

#endif
