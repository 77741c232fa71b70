#ifndef RECORDING_FACADE_H
#define RECORDING_FACADE_H

// An FPGA facade that opens no device and records the programming calls it
// is given, one text each ("SetBoostLevel(181)", "SetCorrelationFilter(451,255)"
// with the table's entry count), in call order. Every call answers 0 except
// UpdateFPGA and setUpForPing, which answer the final result (0 unless set).
// The ping side (a ping, its samples, versions, sensor readings, the Wi-Fi
// LED) is recorded too and answers from the values of Pinging().
//
// A ping task's receive worker may make the ping-side calls of the Tsl link
// (PingNow with its command byte, GetPing of the ping data, SetFree) on its
// own thread while the task thread polls IsSpiBusy: the busy flag is set and
// cleared with release order and read with acquire order, and SetFree
// records its call before it clears the flag, so whatever the worker
// recorded is seen by the thread that found the link free.

#include "FPGAIF.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest
{

class RecordingFacade : public CFPGAIF
{
public:
    // What the ping side answers.
    struct PingSide_T
    {
        KoraEventCode_T m_ErrorCode = 0;     // GetErrorCode
        KoraEventCode_T m_PingResult = 0;    // PingNow
        KoraEventCode_T m_GetPingResult = 0; // GetPing
        std::vector<float> m_Samples;        // copied into each GetPing's samples (the rest 0)
        std::vector<float> m_Trailers;       // copied into each GetPing's trailers
        KoraEventCode_T m_VersionResult = 0;
        SWVersion_T m_Version = {2, 7};
        KoraEventCode_T m_ReadingResult = 0; // ADC, sense, reference and water reads
        TRADCReadings_T m_AdcReadings = {0, 0, 0};
        unsigned int m_SenseResistor = 0;
        unsigned int m_AdcReference = 0;
        unsigned int m_WaterTemp = 0;
        KoraEventCode_T m_SpeedResult = 0;   // GetSpeedReading
        int32_t m_SpeedCount = 0;            // its count (the other fields untouched)
        KoraEventCode_T m_StatusResult = 0;  // GetStatusRegister (the Tsl form)
        // The Tsl form of GetPing: the bytes it answers (-1: as many as asked
        // for; 0: the transfer failed), and the 16-bit samples copied into
        // the data of an answered transfer (the rest 0).
        int32_t m_PingDataBytes = -1;
        std::vector<uint16_t> m_RawSamples;
    };

    // A facade of the factory's product, as the task would make it; its
    // constructor opens the links of that product.
    explicit RecordingFacade(IOSSFactory* Factory);
    // A facade of Kind that opens nothing.
    explicit RecordingFacade(VXSounderType_T Kind);

    PingSide_T& Pinging() { return m_Pinging; }

    const std::vector<std::string>& Calls() const { return m_Calls; }
    void Clear() { m_Calls.clear(); }
    void SetFinalResult(KoraEventCode_T Result) { m_FinalResult = Result; }
    // Off: nothing is recorded (benchmarks measure the caller only).
    void SetRecording(bool On) { m_Recording = On; }
    const TRFpgaCompleteConfigure_T& LastConfigure() const { return m_LastConfigure; }

    KoraEventCode_T setUpForPing(TRFpgaCompleteConfigure_T Configuration) override;
    KoraEventCode_T GetStatusRegister(bFpgaStatusByte* Status) override;
    KoraEventCode_T GetStatusRegister(bLumekoStatusByte* Status) override;
    KoraEventCode_T SetCommandRegister(bFpgaCommandByte Command) override;
    KoraEventCode_T SetChannelFilterRegister(const FpgaChnlFltByte_T* Filter) override;
    KoraEventCode_T SetFilterSelectionRegister(unsigned char Band) override;
    KoraEventCode_T SetADCFrequencyRegister(eFpgaAdcFrequency_T Frequency) override;
    KoraEventCode_T SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel) override;
    KoraEventCode_T SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel) override;
    KoraEventCode_T SetBoostLevel(unsigned char Level) override;
    KoraEventCode_T SetChirpTable(const std::vector<ChirpTableEntry_T>& Table) override;
    KoraEventCode_T SetTVGTable(const std::vector<TVGTableEntry_T>& Table) override;
    KoraEventCode_T SetBasebandFilterSubSample(unsigned char SubSample) override;
    KoraEventCode_T SetBaseBandFilterSelection(unsigned char Selection) override;
    KoraEventCode_T SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel) override;
    KoraEventCode_T SetBaseBandFilterScalingReg(unsigned char Scaling) override;
    KoraEventCode_T SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                         unsigned char Channel) override;
    KoraEventCode_T SetCorralationDownShift(unsigned char Shift, unsigned char Channel) override;
    KoraEventCode_T SetCorralationScaling(unsigned char Scaling, unsigned char Channel) override;
    KoraEventCode_T UpdateFPGA() override;
    KoraEventCode_T SetSubSampleRate(unsigned int Rate, unsigned char Channel) override;
    KoraEventCode_T SetStartFreq(unsigned int Frequency, unsigned char Channel) override;
    KoraEventCode_T SetChirpIncrement(unsigned int Increment, unsigned char Channel) override;
    KoraEventCode_T SetBurstLength(unsigned int Length, unsigned char Channel) override;
    KoraEventCode_T SetFifoCntrlRegister(bTslFifoCntrlByte Control, unsigned char Channel) override;
    KoraEventCode_T SetSubSampleRate(unsigned char Rate) override;
    KoraEventCode_T SetSubSampleMode(FpgaSubSampleMode_T Mode) override;
    KoraEventCode_T SetSubSampleThreshold(unsigned short Threshold) override;

    KoraEventCode_T GetErrorCode() const override { return m_Pinging.m_ErrorCode; }
    KoraEventCode_T Flush(unsigned char Channel) override;
    KoraEventCode_T GetVersion(SWVersion_T* Version) override;
    KoraEventCode_T GetADCReadings(TRADCReadings_T* Readings) override;
    KoraEventCode_T PingNow() override;
    KoraEventCode_T PingNow(bLumekoCommandByte Command) override;
    KoraEventCode_T PingNow(bFpgaCommandByte Command) override;
    KoraEventCode_T WaitForData() override;
    KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers) override;
    KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value) override;
    KoraEventCode_T GetPing(Buffer_Bytes_T* Data) override;
    KoraEventCode_T SetWifiLEDRegister(FpgaWifiLEDRegister_T Leds) override;
    KoraEventCode_T GetADCReference(unsigned int* Value) override;
    KoraEventCode_T GetSenseResistor(unsigned int* Value) override;
    KoraEventCode_T GetWaterTemp(unsigned int* Value) override;
    KoraEventCode_T SetSyncRegister(bFpgaPSUSyncRegister Sync) override;
    KoraEventCode_T SetOutputDataToLog() override;
    KoraEventCode_T GetSpeedReading(FPGASpeedReading_T* Reading) override;
    // Busy (1) for the next Times calls, then as SetBusy and SetFree left
    // it; calls are counted, not recorded.
    KoraEventCode_T IsSpiBusy() const override;
    KoraEventCode_T SetBusy() override;
    KoraEventCode_T SetFree() override;
    void AnswerBusy(int Times) { m_BusyLeft = Times; }
    int BusyPolls() const { return m_BusyPolls; }

private:
    KoraEventCode_T Record(const char* Name);
    KoraEventCode_T Record(const char* Name, unsigned long long A);
    KoraEventCode_T Record(const char* Name, unsigned long long A, unsigned long long B);

    std::vector<std::string> m_Calls;
    KoraEventCode_T m_FinalResult = 0;
    bool m_Recording = true;
    TRFpgaCompleteConfigure_T m_LastConfigure{};
    PingSide_T m_Pinging;
    mutable int m_BusyLeft = 0;
    mutable int m_BusyPolls = 0;
    std::atomic<bool> m_Busy{false};
};

}

#endif
