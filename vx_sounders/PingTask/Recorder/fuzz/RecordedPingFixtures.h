#ifndef RECORDED_PING_FIXTURES_H
#define RECORDED_PING_FIXTURES_H

// Pings to record, with recognisable bytes: the images the ping task hands
// the recorder and the contents of the channels' metadata records. Header
// only and free of GoogleTest, so the recorder tests and the fuzz seed
// generator share it.

#include "DataRecorder.h"
#include "DatabaseVX100PingStatistics.h"
#include "Ruved4PingParameters.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace recfix
{

// Two channels' records of a family, with their statistics objects, as
// the ping task keeps them (both inactive until told).
template <typename METADATA>
struct ChannelTable
{
    explicit ChannelTable(IOSSFactory* Factory)
        : m_First(Factory, 0), m_Second(Factory, 1), m_FirstStatistics(Factory, 0), m_SecondStatistics(Factory, 1)
    {
        m_First.SetPingStatistics(&m_FirstStatistics);
        m_Second.SetPingStatistics(&m_SecondStatistics);
    }
    METADATA* const* Table() { return m_Table; }

    METADATA m_First;
    METADATA m_Second;
    CDatabaseVX100PingStatistics m_FirstStatistics;
    CDatabaseVX100PingStatistics m_SecondStatistics;
    METADATA* const m_Table[CDataRecorder::CHANNEL_TABLE_SIZE] = {&m_First, &m_Second};
};

// Size bytes counting up from Seed.
template <size_t SIZE>
std::array<uint8_t, SIZE> Pattern(uint8_t Seed)
{
    std::array<uint8_t, SIZE> bytes{};
    for (size_t i = 0; i < SIZE; ++i)
    {
        bytes[i] = static_cast<uint8_t>(Seed + i);
    }
    return bytes;
}

inline CDataRecorder::SystemSettingsImage_T SystemSettings(uint8_t Seed = 11)
{
    return Pattern<CDatabaseSystemSettingsMessage::MESSAGE_SIZE>(Seed);
}

inline CDataRecorder::HeartbeatImage_T Heartbeat(uint8_t Seed = 12)
{
    return Pattern<CDatabaseHeartbeatMessage::MESSAGE_SIZE>(Seed);
}

inline CDataRecorder::MasterBottomImage_T MasterBottom(uint8_t Seed = 14)
{
    return Pattern<CDatabaseMasterBottomRecordMessage::MESSAGE_SIZE>(Seed);
}

// The 78 ping-parameter bytes of a channel: a pattern from Seed with the
// ping configuration index at byte 4.
inline std::array<uint8_t, RUVED4_PING_PARAMETERS_SIZE> PingParameterBytes(uint8_t Index, uint8_t Seed)
{
    std::array<uint8_t, RUVED4_PING_PARAMETERS_SIZE> bytes = Pattern<RUVED4_PING_PARAMETERS_SIZE>(Seed);
    bytes[4] = Index;
    return bytes;
}

// The sampling FillChannel gives a channel: a 20 m range, 5 cm a sample.
const double FIXTURE_METRES_PER_SAMPLE = 0.05;
const int32_t FIXTURE_RANGE_CM = 2000;

// A channel's ping: its parameters, coefficient bytes from Seed with the
// fixture's sampling of Count samples in them, and
// Count raw samples (as the FPGA delivers them, the bits of floats) First,
// First + 1, ...
template <typename METADATA>
void FillChannel(METADATA& MetaData, uint8_t Index, uint8_t Seed, uint32_t Count, float First)
{
    const std::array<uint8_t, RUVED4_PING_PARAMETERS_SIZE> parameterBytes = PingParameterBytes(Index, Seed);
    Ruved4PingParameters_T parameters;
    DecodePingParameters(parameterBytes.data(), parameterBytes.size(), parameters);
    MetaData.SetPingParams(parameters);
    MetaData.SetActive(true);
    uint8_t* coefficients = nullptr;
    if constexpr (METADATA::COEFFICIENT_BLOCK_SIZE == CDatabasePingMetaData::COEFFICIENT_BLOCK_SIZE)
    {
        coefficients = MetaData.GetTiderunCoefs();
    }
    else
    {
        coefficients = MetaData.GetLumekoCoefs();
    }
    for (uint32_t i = 0; i < METADATA::COEFFICIENT_BLOCK_SIZE; ++i)
    {
        coefficients[i] = static_cast<uint8_t>(Seed * 3 + i);
    }
    // The sampling fields are set after the pattern.
    MetaData.SetNumberOfSamples(Count);
    MetaData.SetDistancePerSample(FIXTURE_METRES_PER_SAMPLE);
    MetaData.SetWorkingDepth(FIXTURE_RANGE_CM);
    MetaData.SetRequestedDepth(FIXTURE_RANGE_CM);
    MetaData.SetStartSample(0);
    MetaData.SetNumberOfSamplesToProcess(Count);
    MetaData.SetNumberOfSamplesToDisplay(Count);
    for (uint32_t i = 0; i < Count && i < METADATA::MAX_SAMPLES; ++i)
    {
        MetaData.GetRawPingDataPtr()[i] = First + static_cast<float>(i);
    }
}

// A VX370-family ping in Buffer, ready to record: its parameters (index
// Index, pattern from Seed), receive settings with Count samples to
// receive, and the raw samples First, First + 1, ... as 16-bit values.
inline void FillBuffer(CDatabaseRxParamCache& Buffer, uint8_t Index, uint8_t Seed, int32_t Count, uint16_t First)
{
    const std::array<uint8_t, RUVED4_PING_PARAMETERS_SIZE> parameterBytes = PingParameterBytes(Index, Seed);
    Ruved4PingParameters_T parameters;
    DecodePingParameters(parameterBytes.data(), parameterBytes.size(), parameters);
    Buffer.SetPingParams(parameters);
    Buffer.SetRxParam1(Seed);
    Buffer.SetRxParam2(Count / 2);
    Buffer.SetRxParam6(1);
    Buffer.SetRxParam12(0.0125);
    Buffer.SetRxParam13(Count);
    Buffer.SetRxParam22(2500);
    for (int32_t i = 0; i < Count && static_cast<uint32_t>(i) < CDatabaseRxParamCache::MAX_SAMPLES; ++i)
    {
        Buffer.GetRawPingDataPtr()[i] = static_cast<uint16_t>(First + i);
    }
    Buffer.SetPingDataReady(1);
}

}

#endif
