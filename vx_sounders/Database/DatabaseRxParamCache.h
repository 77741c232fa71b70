#ifndef DATABASE_RX_PARAM_CACHE_H
#define DATABASE_RX_PARAM_CACHE_H

// One ping of the VX370, VX470 or VX570 on its way from the receive thread
// to processing: the raw samples as the FPGA delivered them, a float work
// buffer, the data-ready flag, the ping parameters of the ping and the
// receive settings programmed for it (RxParameters_T), kept together so
// that processing never reads settings already programmed for the next
// ping. Each ping task uses two caches alternately. The text line in
// NONPERSISTED_DATABASE_ROOT/RXParam_Cache<ext><index>.txt is written once,
// at construction, for inspection.
//
// Threads: the receive worker writes the raw samples and then sets the
// data-ready flag (release); the task thread reads the flag (acquire)
// before it reads the samples, so a set flag always comes with the whole
// ping. The other fields belong to the task thread.

#include "DatabaseVX370PingStatistics.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "Ruved4PingParameters.h"
#include "RxParameters.h"
#include "TextRecordFile.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CDatabaseRxParamCache
{
public:
    static const char* const CLASS_NAME;
    // The largest ping of these models, in samples.
    static constexpr uint32_t MAX_SAMPLES = 198656;
    // Ping configuration index of a cache that no ping has been put into
    // yet: no index at all (indexes are 0..31).
    static constexpr uint8_t NO_PING_CONFIGURATION = PING_CONFIGURATION_COUNT;

    // Index: which of the task's two caches; Extension: the ping task's
    // file-name extension, or null (the file name then stops after
    // "RXParam_Cache").
    CDatabaseRxParamCache(IOSSFactory* Factory, int Index, const char* Extension);
    ~CDatabaseRxParamCache();
    CDatabaseRxParamCache(const CDatabaseRxParamCache&) = delete;
    CDatabaseRxParamCache& operator=(const CDatabaseRxParamCache&) = delete;

    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }
    // The data-ready flag and the 24 receive parameters as one line: 0,
    // the file's error code (-140 while another process holds its lock) or
    // -142.
    KoraEventCode_T writeDB();

    // 1 when the receive worker delivered the ping, 0 while it has not.
    void SetPingDataReady(uint8_t Ready) { m_PingDataReady.store(Ready, std::memory_order_release); }
    uint8_t GetPingDataReady() const { return m_PingDataReady.load(std::memory_order_acquire); }

    // MAX_SAMPLES 16-bit samples, two bytes each as the FPGA sent them.
    uint16_t* GetRawPingDataPtr() { return m_RawPingData.data(); }
    const uint16_t* GetRawPingDataPtr() const { return m_RawPingData.data(); }
    // MAX_SAMPLES floats for processing.
    float* GetWorkBufferPtr() { return m_WorkBuffer.data(); }

    void SetPingStatistics(DatabaseVX370PingStatistics* Statistics) { m_PingStatistics = Statistics; }
    DatabaseVX370PingStatistics* GetPingStatistics() const { return m_PingStatistics; }

    void SetPingParams(const Ruved4PingParameters_T& Params) { m_PingParams = Params; }
    Ruved4PingParameters_T GetPingParams() const { return m_PingParams; }
    // The ping's configuration index; NO_PING_CONFIGURATION (or any value
    // from 32 on) means there is no ping to look up histories for.
    uint8_t GetPingConfigurationIndex() const { return m_PingParams.PCI; }
    bool HasPingConfiguration() const { return m_PingParams.PCI < PING_CONFIGURATION_COUNT; }

    RxParameters_T GetRxParams() const { return m_RxParams; }

    // One setter and getter per receive parameter, numbered as the fields
    // of RxParameters_T.
    void SetRxParam1(int32_t Value) { m_RxParams.SampleDelay = Value; }
    int32_t GetRxParam1() const { return m_RxParams.SampleDelay; }
    void SetRxParam2(int32_t Value) { m_RxParams.SamplesToProcess = Value; }
    int32_t GetRxParam2() const { return m_RxParams.SamplesToProcess; }
    void SetRxParam3(double Value) { m_RxParams.CorrelationScaleFactor = Value; }
    double GetRxParam3() const { return m_RxParams.CorrelationScaleFactor; }
    void SetRxParam4(uint8_t Value) { m_RxParams.ColourGainPercent = Value; }
    uint8_t GetRxParam4() const { return m_RxParams.ColourGainPercent; }
    void SetRxParam5(uint8_t Value) { m_RxParams.GainPercent = Value; }
    uint8_t GetRxParam5() const { return m_RxParams.GainPercent; }
    void SetRxParam6(uint8_t Value) { m_RxParams.SelectedElement = Value; }
    uint8_t GetRxParam6() const { return m_RxParams.SelectedElement; }
    void SetRxParam7(uint8_t Value) { m_RxParams.FilterSelection = Value; }
    uint8_t GetRxParam7() const { return m_RxParams.FilterSelection; }
    void SetRxParam8(uint8_t Value) { m_RxParams.FrequencyPercent = Value; }
    uint8_t GetRxParam8() const { return m_RxParams.FrequencyPercent; }
    void SetRxParam9(uint8_t Value) { m_RxParams.BandwidthPercent = Value; }
    uint8_t GetRxParam9() const { return m_RxParams.BandwidthPercent; }
    void SetRxParam10(uint8_t Value) { m_RxParams.TransmitPowerPercent = Value; }
    uint8_t GetRxParam10() const { return m_RxParams.TransmitPowerPercent; }
    void SetRxParam11(uint8_t Value) { m_RxParams.BurstLengthPercent = Value; }
    uint8_t GetRxParam11() const { return m_RxParams.BurstLengthPercent; }
    void SetRxParam12(double Value) { m_RxParams.DistancePerSample_m = Value; }
    double GetRxParam12() const { return m_RxParams.DistancePerSample_m; }
    void SetRxParam13(int32_t Value) { m_RxParams.SamplesToReceive = Value; }
    int32_t GetRxParam13() const { return m_RxParams.SamplesToReceive; }
    void SetRxParam14(uint8_t Value) { m_RxParams.SettingsFlags = Value; }
    uint8_t GetRxParam14() const { return m_RxParams.SettingsFlags; }
    void SetRxParam15(uint8_t Value) { m_RxParams.TVGGainLevel = Value; }
    uint8_t GetRxParam15() const { return m_RxParams.TVGGainLevel; }
    void SetRxParam16(uint8_t Value) { m_RxParams.AuxScalePercent = Value; }
    uint8_t GetRxParam16() const { return m_RxParams.AuxScalePercent; }
    void SetRxParam17(uint8_t Value) { m_RxParams.PowerScalePercent = Value; }
    uint8_t GetRxParam17() const { return m_RxParams.PowerScalePercent; }
    void SetRxParam18(uint8_t Value) { m_RxParams.BurstLengthScalePercent = Value; }
    uint8_t GetRxParam18() const { return m_RxParams.BurstLengthScalePercent; }
    void SetRxParam19(uint16_t Value) { m_RxParams.TransducerImpedance = Value; }
    uint16_t GetRxParam19() const { return m_RxParams.TransducerImpedance; }
    void SetRxParam20(int32_t Value) { m_RxParams.BurstLengthInSamples = Value; }
    int32_t GetRxParam20() const { return m_RxParams.BurstLengthInSamples; }
    void SetRxParam21(int32_t Value) { m_RxParams.BasebandFilterSelection = Value; }
    int32_t GetRxParam21() const { return m_RxParams.BasebandFilterSelection; }
    void SetRxParam22(int32_t Value) { m_RxParams.RequestedDepth_cm = Value; }
    int32_t GetRxParam22() const { return m_RxParams.RequestedDepth_cm; }
    void SetRxParam23(uint16_t Value) { m_RxParams.StartFreq = Value; }
    uint16_t GetRxParam23() const { return m_RxParams.StartFreq; }
    void SetRxParam24(uint16_t Value) { m_RxParams.EndFreq = Value; }
    uint16_t GetRxParam24() const { return m_RxParams.EndFreq; }

private:
    IOSSFactory* m_Factory;  // not owned
    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;
    std::atomic<uint8_t> m_PingDataReady;
    std::vector<uint16_t> m_RawPingData;  // MAX_SAMPLES, allocated once
    std::vector<float> m_WorkBuffer;      // MAX_SAMPLES, allocated once
    DatabaseVX370PingStatistics* m_PingStatistics;  // not owned
    Ruved4PingParameters_T m_PingParams;
    RxParameters_T m_RxParams;
};

#endif
