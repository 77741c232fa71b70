#ifndef PING_META_DATA_H
#define PING_META_DATA_H

// The settings of one Lumeko test ping, fixed per frequency word.

#include "PingProcessingTypes.h"

#include <QString>

#include <cstdint>
#include <vector>

class CPingMetaData
{
public:
    static const uint8_t SONAR_CHANNEL = 0;
    static const uint8_t TIDERUN_CHANNEL = 1;
    // Entries of the correlation tables; entry 84 (the middle) holds the peak.
    static const unsigned CORRELATION_ENTRIES = 169;

    // The settings of "350long" or "200long" (exact); false for any other word.
    static bool ForFrequencyWord(const QString& Word, CPingMetaData& Settings);

    uint32_t m_FirstWord = 1;  // not read by the ping
    uint8_t m_Channel = SONAR_CHANNEL;
    uint32_t m_Samples = 0;             // to receive and to print
    uint32_t m_CentreFrequency = 0;     // baseband filter centre frequency word
    uint32_t m_SubSampleRate = 0;
    uint32_t m_SettingWordA = 0;        // not read by the ping
    uint32_t m_SettingWordB = 0;        // not read by the ping
    uint32_t m_StartFrequency = 0;      // start frequency word of the transmit synthesiser
    uint32_t m_SpareWord = 0;           // not read
    uint32_t m_ChirpIncrement = 0;      // 0: a tone
    uint32_t m_BurstLength = 0;
    uint32_t m_SampleBufferLength = 0;  // 32-bit sample slots of the receive buffer
    uint8_t m_CorrelationScaling = 0;
    uint8_t m_CorrelationDownShift = 0;
    uint8_t m_BoostLevel = 0;
    std::vector<CorrelationFilterCoefficientSet_T> m_CorrelationTable;
};

#endif
