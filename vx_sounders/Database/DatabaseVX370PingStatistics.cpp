#include "DatabaseVX370PingStatistics.h"

#include "EventCodes.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{

const char* const VX370_PING_STATISTICS_FILE_BASE = "PingStatistics";

SectorStatistics_T EmptySector()
{
    SectorStatistics_T sector = {};
    sector.min = FLT_MAX;
    return sector;
}

float SampleAt(const Buffer_Bytes_T& Samples, unsigned Index)
{
    float value = 0.0f;
    std::memcpy(&value, Samples.data() + static_cast<size_t>(Index) * sizeof(float), sizeof(float));
    return value;
}

}

const char* const DatabaseVX370PingStatistics::CLASS_NAME = "DatabaseVX370PingStatistics";

DatabaseVX370PingStatistics::DatabaseVX370PingStatistics(IOSSFactory* Factory, int Channel)
    : m_Factory(Factory),
      m_Channel(static_cast<uint8_t>(Channel)),
      m_Spare(0),
      m_Step(0),
      m_SectorCount(0),
      m_BufferSamples(0),
      m_Sectors(),
      m_QuietSector(EmptySector()),
      m_MaxRmsInWaterColumn(0.0f),
      m_MaxReturnInWaterColumn(0.0f),
      m_WaterColumnStart(0),
      m_LoudSector(EmptySector()),
      m_AvgMinValue(0.0f),
      m_AvgMaxValue(0.0f),
      m_File(Factory, CLASS_NAME,
             CTextRecordFile::FileName(VX370_PING_STATISTICS_FILE_BASE, std::to_string(Channel).c_str())),
      m_ErrorCode(0)
{
    m_ErrorCode = m_File.ReadOrCreate([this]() { return readDB(); }, [this]() { return writeDB(); });
    m_QuietSector.noiseFloor = FLT_MAX;
    m_MaxRmsInWaterColumn = 0.0f;
    m_MaxReturnInWaterColumn = 0.0f;
}

DatabaseVX370PingStatistics::~DatabaseVX370PingStatistics()
{
    m_Factory = nullptr;
}

void DatabaseVX370PingStatistics::ProcessData(const Buffer_Bytes_T& Samples, unsigned Start, unsigned Step,
                                              double NoiseFactor, unsigned SectorsWanted)
{
    m_BufferSamples = static_cast<uint32_t>(Samples.data() != nullptr ? Samples.size() / sizeof(float) : 0);
    m_Step = Step;
    m_Sectors.clear();
    m_QuietSector.noiseFloor = FLT_MAX;
    m_MaxRmsInWaterColumn = 0.0f;
    m_MaxReturnInWaterColumn = 0.0f;
    m_AvgMinValue = 0.0f;
    m_AvgMaxValue = 0.0f;

    // An empty buffer, a step of 0, a start past the end or no sectors
    // wanted leave no samples to divide among sectors: no sectors at all.
    unsigned sectors = (SectorsWanted != 0 && SectorsWanted < m_BufferSamples) ? SectorsWanted : 1;
    const unsigned considered = (Step != 0 && Start < m_BufferSamples) ? (m_BufferSamples - Start) / Step : 0;
    const unsigned perSector = considered / sectors;
    if (perSector == 0)
    {
        m_SectorCount = 0;
        return;
    }
    sectors += (considered % sectors) / perSector;
    m_SectorCount = sectors;
    m_Sectors.reserve(sectors);

    unsigned index = Start;
    for (unsigned s = 0; s < sectors; ++s)
    {
        SectorStatistics_T sector = EmptySector();
        for (unsigned taken = 0; taken < perSector && index < m_BufferSamples; ++taken)
        {
            const float x = SampleAt(Samples, index);
            sector.sampleCount += 1.0f;
            if (x < sector.min)
            {
                sector.min = x;
            }
            if (x > sector.max)
            {
                sector.max = x;
            }
            sector.sum += x;
            sector.sumOfSquares += static_cast<double>(x) * x;
            sector.lastIndex = index;
            index += Step;
        }
        if (sector.sampleCount > 0.0f)
        {
            sector.mean = static_cast<float>(sector.sum / sector.sampleCount);
            const double meanSquare = sector.sumOfSquares / sector.sampleCount;
            // Rounding can make the difference a little negative for a
            // sector of equal samples: never a NaN.
            const double variance = meanSquare - static_cast<double>(sector.mean * sector.mean);
            sector.standardDeviation = std::sqrt(variance > 0.0 ? variance : 0.0);
            sector.rms = static_cast<float>(std::sqrt(meanSquare));
            sector.noiseFloor = static_cast<float>(sector.mean + sector.standardDeviation * NoiseFactor);
            if (sector.noiseFloor < m_QuietSector.noiseFloor && sector.noiseFloor > 0.0f)
            {
                m_QuietSector = sector;
            }
        }
        if (m_WaterColumnStart <= sector.lastIndex)
        {
            if (sector.rms > m_MaxRmsInWaterColumn)
            {
                m_MaxRmsInWaterColumn = sector.rms;
                m_LoudSector = sector;
            }
            if (sector.max > m_MaxReturnInWaterColumn)
            {
                m_MaxReturnInWaterColumn = sector.max;
            }
        }
        m_AvgMinValue += sector.min;
        m_AvgMaxValue += sector.max;
        m_Sectors.push_back(sector);
    }
    m_AvgMinValue /= static_cast<float>(m_SectorCount);
    m_AvgMaxValue /= static_cast<float>(m_SectorCount);
}

unsigned DatabaseVX370PingStatistics::SectorOf(unsigned SampleIndex) const
{
    if (m_Sectors.empty() || m_BufferSamples == 0)
    {
        return 0;
    }
    const unsigned index = SampleIndex < m_BufferSamples ? SampleIndex : m_BufferSamples;
    unsigned sector = static_cast<unsigned>(static_cast<double>(index) / m_BufferSamples * m_SectorCount);
    const unsigned last = static_cast<unsigned>(m_Sectors.size() - 1);
    return sector < last ? sector : last;
}

float DatabaseVX370PingStatistics::GetSectorRms(unsigned SampleIndex) const
{
    return m_Sectors.empty() ? 0.0f : m_Sectors[SectorOf(SampleIndex)].rms;
}

float DatabaseVX370PingStatistics::GetSectorNoiseFloor(unsigned SampleIndex) const
{
    if (m_Sectors.empty())
    {
        return 0.0f;
    }
    const unsigned sector = SectorOf(SampleIndex);
    return m_Sectors[sector > 0 ? sector - 1 : 0].noiseFloor;
}

double DatabaseVX370PingStatistics::GetAverageNoiseFloor(unsigned EndSample) const
{
    const unsigned end = EndSample < m_BufferSamples ? EndSample : m_BufferSamples;
    if (end <= m_QuietSector.lastIndex || m_BufferSamples == 0)
    {
        return m_QuietSector.noiseFloor;
    }
    const double scale = static_cast<double>(m_SectorCount) / m_BufferSamples;
    const size_t first = static_cast<size_t>(m_QuietSector.lastIndex * scale);
    size_t last = static_cast<size_t>(end * scale);
    if (last > m_Sectors.size())
    {
        last = m_Sectors.size();
    }
    if (first >= last)
    {
        return m_QuietSector.noiseFloor;
    }
    double sum = 0.0;
    for (size_t s = first; s < last; ++s)
    {
        sum += m_Sectors[s].noiseFloor;
    }
    return sum / static_cast<double>(last - first);
}

KoraEventCode_T DatabaseVX370PingStatistics::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        Writer.Append("%u\n%u\n%u\n%u\n%u\n", static_cast<unsigned>(m_Channel), static_cast<unsigned>(m_Spare),
                      static_cast<unsigned>(m_Step), static_cast<unsigned>(m_SectorCount),
                      static_cast<unsigned>(m_BufferSamples));
        for (const SectorStatistics_T& sector : m_Sectors)
        {
            Writer.Append("NumSamples[%.2f] Start[%u]Min[%.2f]Max[%.2f]SD[%.2f]Avg[%.2f]NF[%.2f]\n",
                          static_cast<double>(sector.sampleCount), static_cast<unsigned>(sector.lastIndex),
                          static_cast<double>(sector.min), static_cast<double>(sector.max), sector.standardDeviation,
                          static_cast<double>(sector.mean), static_cast<double>(sector.noiseFloor));
        }
        Writer.Append("MaxRmsInwaterColumn [%g]\n", static_cast<double>(m_MaxRmsInWaterColumn));
        Writer.Append("quietSector Index       [%u]\n", static_cast<unsigned>(m_QuietSector.lastIndex));
        Writer.Append("quietSector Noise Floor [%g]\n", static_cast<double>(m_QuietSector.noiseFloor));
        Writer.Append("loudSector Index       [%u]\n", static_cast<unsigned>(m_LoudSector.lastIndex));
        Writer.Append("loudSector Noise Floor [%g]\n", static_cast<double>(m_LoudSector.noiseFloor));
        Writer.Append("loudSector Max RMS     [%g]\n", static_cast<double>(m_LoudSector.rms));
        Writer.Append("loudSector Max Return  [%g]\n", static_cast<double>(m_LoudSector.max));
        Writer.Append("avgMinValue            [%g]\n", static_cast<double>(m_AvgMinValue));
        Writer.Append("avgMaxValue            [%g]\n", static_cast<double>(m_AvgMaxValue));
    });
}

KoraEventCode_T DatabaseVX370PingStatistics::CheckForFile()
{
    const KoraEventCode_T result = m_File.RewriteIfMissing([this]() { return writeDB(); });
    if (result != 0)
    {
        m_ErrorCode = result;
    }
    return result;
}

// Written for inspection only: the next ping recomputes every value, so a
// read checks that the file can be read and keeps the values in memory.
KoraEventCode_T DatabaseVX370PingStatistics::readDB()
{
    KoraEventCode_T result = CheckForFile();
    if (result != 0)
    {
        return result;
    }
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result));
    return file ? SUCCESS : result;
}
