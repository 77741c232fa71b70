#ifndef RECORDING_FACADE_H
#define RECORDING_FACADE_H

// An FPGA facade that opens no device and records the programming calls it
// is given, one text each ("SetBoostLevel(181)", "SetCorrelationFilter(451,255)"
// with the table's entry count), in call order. Every call answers 0 except
// UpdateFPGA and setUpForPing, which answer the final result (0 unless set).

#include "FPGAIF.h"

#include <string>
#include <vector>

namespace vxtest
{

class RecordingFacade : public CFPGAIF
{
public:
    explicit RecordingFacade(IOSSFactory* Factory);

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

private:
    KoraEventCode_T Record(const char* Name);
    KoraEventCode_T Record(const char* Name, unsigned long long A);
    KoraEventCode_T Record(const char* Name, unsigned long long A, unsigned long long B);

    std::vector<std::string> m_Calls;
    KoraEventCode_T m_FinalResult = 0;
    bool m_Recording = true;
    TRFpgaCompleteConfigure_T m_LastConfigure{};
};

}

#endif
