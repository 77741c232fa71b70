#include "PingMetaData.h"

#include <cmath>

namespace
{

const unsigned PEAK_ENTRY = CPingMetaData::CORRELATION_ENTRIES / 2;  // 84
const int16_t PEAK_VALUE = 32767;
const unsigned HEAD_ENTRIES = 8;       // the given values from the ends inwards
const unsigned NEAR_PEAK_ENTRIES = 4;  // the given values just before the peak

// Entries whose Q value is 0 (their mirror entries keep theirs).
const unsigned ZERO_ENTRIES[] = {29, 38, 47, 56, 109, 118, 127, 136, 145, 155, 165};

// The Q window of one correlation table: the given values from each end
// and before the peak; in between a cubic Hermite curve that meets both
// runs with their slopes (rising throughout).
struct CorrelationWindow_T
{
    int16_t m_Head[HEAD_ENTRIES];
    int16_t m_NearPeak[NEAR_PEAK_ENTRIES];
};

const CorrelationWindow_T WINDOW_350_LONG = {{1147, 1326, 1515, 1716, 1929, 2154, 2390, 2639},
                                             {32599, 32672, 32725, 32756}};
const CorrelationWindow_T WINDOW_200_LONG = {{1137, 1315, 1504, 1705, 1917, 2141, 2377, 2625},
                                             {32598, 32672, 32725, 32756}};

std::vector<CorrelationFilterCoefficientSet_T> CorrelationTable(const CorrelationWindow_T& Window)
{
    std::vector<int16_t> q(CPingMetaData::CORRELATION_ENTRIES, 0);
    for (unsigned k = 0; k < HEAD_ENTRIES; ++k)
    {
        q[k] = Window.m_Head[k];
    }
    const unsigned nearPeakStart = PEAK_ENTRY - NEAR_PEAK_ENTRIES;
    for (unsigned k = 0; k < NEAR_PEAK_ENTRIES; ++k)
    {
        q[nearPeakStart + k] = Window.m_NearPeak[k];
    }
    q[PEAK_ENTRY] = PEAK_VALUE;

    const unsigned from = HEAD_ENTRIES - 1;
    const double span = nearPeakStart - from;
    const double y0 = Window.m_Head[HEAD_ENTRIES - 1];
    const double y1 = Window.m_NearPeak[0];
    const double slope0 = (y0 - Window.m_Head[HEAD_ENTRIES - 2]) * span;
    const double slope1 = (Window.m_NearPeak[1] - y1) * span;
    for (unsigned k = HEAD_ENTRIES; k < nearPeakStart; ++k)
    {
        const double t = (k - from) / span;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double value = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * slope0 + (-2 * t3 + 3 * t2) * y1 +
                             (t3 - t2) * slope1;
        // Between y0 and y1 by construction, so within 16 bits.
        q[k] = static_cast<int16_t>(std::lround(value));
    }
    for (unsigned k = 0; k < PEAK_ENTRY; ++k)
    {
        q[CPingMetaData::CORRELATION_ENTRIES - 1 - k] = q[k];
    }
    for (unsigned entry : ZERO_ENTRIES)
    {
        q[entry] = 0;
    }

    std::vector<CorrelationFilterCoefficientSet_T> table;
    for (int16_t value : q)
    {
        table.push_back(CorrelationFilterCoefficientSet_T{0, value});
    }
    return table;
}

struct FrequencyWordSettings_T
{
    const char* m_Word;
    uint8_t m_Channel;
    uint32_t m_CentreFrequency;
    uint32_t m_SettingWord;
    uint32_t m_StartFrequency;
    uint32_t m_BurstLength;
    const CorrelationWindow_T* m_Window;
};

const FrequencyWordSettings_T FREQUENCY_WORDS[] = {
    {"350long", CPingMetaData::TIDERUN_CHANNEL, 21262214, 3500, 21172373, 359, &WINDOW_350_LONG},
    {"200long", CPingMetaData::SONAR_CHANNEL, 12098499, 2000, 12098499, 205, &WINDOW_200_LONG},
};

// Settings both frequency words share.
const uint32_t SAMPLES = 1024;
const uint32_t SUB_SAMPLE_RATE = 3;
const uint32_t SAMPLE_BUFFER_LENGTH = 1024;
const uint8_t CORRELATION_SCALING = 243;
const uint8_t CORRELATION_DOWN_SHIFT = 16;
const uint8_t BOOST_LEVEL = 91;

}

bool CPingMetaData::ForFrequencyWord(const QString& Word, CPingMetaData& Settings)
{
    for (const FrequencyWordSettings_T& row : FREQUENCY_WORDS)
    {
        if (Word != QLatin1String(row.m_Word))
        {
            continue;
        }
        Settings = CPingMetaData();
        Settings.m_Channel = row.m_Channel;
        Settings.m_Samples = SAMPLES;
        Settings.m_CentreFrequency = row.m_CentreFrequency;
        Settings.m_SubSampleRate = SUB_SAMPLE_RATE;
        Settings.m_SettingWordA = row.m_SettingWord;
        Settings.m_SettingWordB = row.m_SettingWord;
        Settings.m_StartFrequency = row.m_StartFrequency;
        Settings.m_BurstLength = row.m_BurstLength;
        Settings.m_SampleBufferLength = SAMPLE_BUFFER_LENGTH;
        Settings.m_CorrelationScaling = CORRELATION_SCALING;
        Settings.m_CorrelationDownShift = CORRELATION_DOWN_SHIFT;
        Settings.m_BoostLevel = BOOST_LEVEL;
        Settings.m_CorrelationTable = CorrelationTable(*row.m_Window);
        return true;
    }
    return false;
}
