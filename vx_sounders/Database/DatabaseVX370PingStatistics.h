#ifndef DATABASE_VX370_PING_STATISTICS_H
#define DATABASE_VX370_PING_STATISTICS_H

// Per-channel sector statistics of one ping's echo samples for the VX370,
// VX470 and VX570 ping tasks: count, extremes, mean, standard deviation,
// RMS and noise floor per sector, the quietest sector, the loudest sector
// of the water column and its strongest return. The text file
// NONPERSISTED_DATABASE_ROOT/PingStatistics<channel>.txt is written at
// construction for inspection.

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "TextRecordFile.h"

#include <cstdint>
#include <vector>

struct SectorStatistics_T
{
    float sampleCount;
    uint32_t lastIndex;  // buffer index of the last sample taken; 0 for an empty sector
    double sum;
    double sumOfSquares;
    float min;  // FLT_MAX for an empty sector
    float max;  // from 0.0: negative samples never become the maximum
    double standardDeviation;
    float mean;
    float rms;
    float noiseFloor;  // mean + standardDeviation x noise factor
};

class DatabaseVX370PingStatistics
{
public:
    static const char* const CLASS_NAME;
    static constexpr unsigned MESSAGE_SIZE = 28;

    DatabaseVX370PingStatistics(IOSSFactory* Factory, int Channel);
    ~DatabaseVX370PingStatistics();
    DatabaseVX370PingStatistics(const DatabaseVX370PingStatistics&) = delete;
    DatabaseVX370PingStatistics& operator=(const DatabaseVX370PingStatistics&) = delete;

    // Samples: 32-bit floats, size() bytes. Writes no file.
    void ProcessData(const Buffer_Bytes_T& Samples, unsigned Start, unsigned Step, double NoiseFactor,
                     unsigned SectorsWanted);
    // Applies from the next ProcessData on.
    void SetWaterColumnStart(unsigned SampleIndex) { m_WaterColumnStart = SampleIndex; }

    // FLT_MAX while no sector had a positive noise floor.
    float GetQuietSectorNoiseFloor() const { return m_QuietSector.noiseFloor; }
    float GetMaxRmsInWaterColumn() const { return m_MaxRmsInWaterColumn; }
    float GetMaxReturnInWaterColumn() const { return m_MaxReturnInWaterColumn; }
    float GetSectorRms(unsigned SampleIndex) const;
    float GetSectorNoiseFloor(unsigned SampleIndex) const;
    // Mean noise floor of the sectors from the quiet sector up to EndSample.
    double GetAverageNoiseFloor(unsigned EndSample) const;

    const std::vector<SectorStatistics_T>& GetSectors() const { return m_Sectors; }
    const SectorStatistics_T& GetQuietSector() const { return m_QuietSector; }
    const SectorStatistics_T& GetLoudSector() const { return m_LoudSector; }
    unsigned GetSectorCount() const { return m_SectorCount; }
    unsigned GetBufferSamples() const { return m_BufferSamples; }
    float GetAvgMinValue() const { return m_AvgMinValue; }
    float GetAvgMaxValue() const { return m_AvgMaxValue; }

    KoraEventCode_T writeDB();
    KoraEventCode_T readDB();
    KoraEventCode_T CheckForFile();

    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }
    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }

private:
    // The sector that holds SampleIndex (the last one at or past the end);
    // 0 while there are no sectors.
    unsigned SectorOf(unsigned SampleIndex) const;

    IOSSFactory* m_Factory;  // not owned
    uint8_t m_Channel;
    uint8_t m_Spare;  // always 0
    uint32_t m_Step;
    uint32_t m_SectorCount;
    uint32_t m_BufferSamples;
    std::vector<SectorStatistics_T> m_Sectors;
    SectorStatistics_T m_QuietSector;
    float m_MaxRmsInWaterColumn;
    float m_MaxReturnInWaterColumn;
    uint32_t m_WaterColumnStart;  // sample index
    SectorStatistics_T m_LoudSector;
    float m_AvgMinValue;
    float m_AvgMaxValue;
    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;
};

#endif
