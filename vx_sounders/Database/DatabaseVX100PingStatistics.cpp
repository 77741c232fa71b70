#include "DatabaseVX100PingStatistics.h"

#include "EventCodes.h"

#include <cfloat>
#include <memory>
#include <string>

namespace
{

const char* const VX100_PING_STATISTICS_FILE_BASE = "PingStatistics";

}

const char* const CDatabaseVX100PingStatistics::CLASS_NAME = "DatabaseVX100PingStatistics";

CDatabaseVX100PingStatistics::CDatabaseVX100PingStatistics(IOSSFactory* Factory, int Channel)
    : m_Factory(Factory),
      m_Channel(static_cast<uint8_t>(Channel)),
      m_Spare(0),
      m_Blocks(),
      m_QuietestBlock(),
      m_LoudestBlock(),
      m_Peak(),
      m_File(Factory, CLASS_NAME,
             CTextRecordFile::FileName(VX100_PING_STATISTICS_FILE_BASE, std::to_string(Channel).c_str())),
      m_ErrorCode(0)
{
    m_ErrorCode = m_File.ReadOrCreate([this]() { return readDB(); }, [this]() { return writeDB(); });
}

CDatabaseVX100PingStatistics::~CDatabaseVX100PingStatistics()
{
    m_Factory = nullptr;
}

void CDatabaseVX100PingStatistics::ProcessBlocks(unsigned Count, unsigned FirstBlock, const float* Samples,
                                                 float Offset)
{
    unsigned fullBlocks = Count / BLOCK_SAMPLES;
    if (fullBlocks > BLOCK_COUNT)
    {
        fullBlocks = BLOCK_COUNT;
    }
    for (unsigned b = 0; Samples != nullptr && b < fullBlocks; ++b)
    {
        float sum = 0.0f;
        float max = 0.0f;
        for (unsigned i = b * BLOCK_SAMPLES; i < (b + 1) * BLOCK_SAMPLES; ++i)
        {
            sum += Samples[i];
            if (Samples[i] > max)
            {
                max = Samples[i];
            }
        }
        m_Blocks[b].Mean = sum * 0.0078125f;  // 1/128
        m_Blocks[b].Max = max;
    }
    ProcessData(Count, FirstBlock, Samples, Offset);
}

void CDatabaseVX100PingStatistics::ProcessData(unsigned Count, unsigned FirstBlock, const float* Samples,
                                               float Offset)
{
    unsigned fullBlocks = Count / BLOCK_SAMPLES;
    if (fullBlocks > BLOCK_COUNT)
    {
        // The table holds no more; samples past it are not this ping's.
        fullBlocks = BLOCK_COUNT;
        Count = BLOCK_COUNT * BLOCK_SAMPLES;
    }
    float peakValue = 0.0f;
    if (FirstBlock < fullBlocks)
    {
        float lowest = FLT_MAX;
        float highest = 0.0f;
        for (unsigned b = FirstBlock; b < fullBlocks; ++b)
        {
            const float mean = m_Blocks[b].Mean + Offset;
            const float max = m_Blocks[b].Max + Offset;
            const Selection_T block = {b * BLOCK_SAMPLES, mean, max};
            if (max > peakValue)
            {
                peakValue = max;
                m_Peak = block;
            }
            if (mean < lowest)
            {
                lowest = mean;
                m_QuietestBlock = block;
            }
            if (mean > highest)
            {
                highest = mean;
                m_LoudestBlock = block;
            }
        }
    }
    for (unsigned i = fullBlocks * BLOCK_SAMPLES; Samples != nullptr && i < Count; ++i)
    {
        const float value = Samples[i] + Offset;
        if (value > peakValue)
        {
            peakValue = value;
            m_Peak.FirstSample = i;
            m_Peak.Max = value;
        }
    }
    const KoraEventCode_T result = writeDB();
    if (result != 0)
    {
        m_File.Log(EVENT_LEVEL_ERROR, result, "::ProcessData", "failed to write to DB");
        m_ErrorCode = result;
    }
}

KoraEventCode_T CDatabaseVX100PingStatistics::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        Writer.Append("%u\n%u\n", static_cast<unsigned>(m_Channel), static_cast<unsigned>(m_Spare));
        for (const Block_T& block : m_Blocks)
        {
            Writer.Append("%g,%g\n", static_cast<double>(block.Mean), static_cast<double>(block.Max));
        }
        for (const Selection_T* selection : {&m_LoudestBlock, &m_QuietestBlock, &m_Peak})
        {
            Writer.Append("%u,%g,%g,\n", static_cast<unsigned>(selection->FirstSample),
                          static_cast<double>(selection->Mean), static_cast<double>(selection->Max));
        }
    });
}

KoraEventCode_T CDatabaseVX100PingStatistics::CheckForFile()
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
KoraEventCode_T CDatabaseVX100PingStatistics::readDB()
{
    KoraEventCode_T result = CheckForFile();
    if (result != 0)
    {
        return result;
    }
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result));
    return file ? SUCCESS : result;
}
