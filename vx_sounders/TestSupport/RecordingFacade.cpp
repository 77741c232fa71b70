#include "RecordingFacade.h"

#include <cstdio>

namespace vxtest
{

RecordingFacade::RecordingFacade(IOSSFactory* Factory) : CFPGAIF(Factory, 0) {}

KoraEventCode_T RecordingFacade::Record(const char* Name)
{
    if (m_Recording)
    {
        m_Calls.emplace_back(Name);
    }
    return 0;
}

KoraEventCode_T RecordingFacade::Record(const char* Name, unsigned long long A)
{
    if (m_Recording)
    {
        m_Calls.push_back(std::string(Name) + "(" + std::to_string(A) + ")");
    }
    return 0;
}

KoraEventCode_T RecordingFacade::Record(const char* Name, unsigned long long A, unsigned long long B)
{
    if (m_Recording)
    {
        m_Calls.push_back(std::string(Name) + "(" + std::to_string(A) + "," + std::to_string(B) + ")");
    }
    return 0;
}

KoraEventCode_T RecordingFacade::setUpForPing(TRFpgaCompleteConfigure_T Configuration)
{
    m_LastConfigure = Configuration;
    Record("setUpForPing");
    return m_FinalResult;
}

KoraEventCode_T RecordingFacade::GetStatusRegister(bFpgaStatusByte* Status)
{
    *Status = 0;
    return Record("GetStatusRegister");
}

KoraEventCode_T RecordingFacade::GetStatusRegister(bLumekoStatusByte* Status)
{
    *Status = bLumekoStatusByte(0);
    return Record("GetStatusRegister(Lumeko)");
}

KoraEventCode_T RecordingFacade::SetCommandRegister(bFpgaCommandByte Command)
{
    return Record("SetCommandRegister", Command);
}

KoraEventCode_T RecordingFacade::SetChannelFilterRegister(const FpgaChnlFltByte_T* Filter)
{
    if (m_Recording)
    {
        char text[40];
        std::snprintf(text, sizeof(text), "SetChannelFilterRegister(0x%02X)", unsigned(*Filter));
        m_Calls.emplace_back(text);
    }
    return 0;
}

KoraEventCode_T RecordingFacade::SetFilterSelectionRegister(unsigned char Band)
{
    return Record("SetFilterSelectionRegister", Band);
}

KoraEventCode_T RecordingFacade::SetADCFrequencyRegister(eFpgaAdcFrequency_T Frequency)
{
    return Record("SetADCFrequencyRegister", static_cast<unsigned long long>(Frequency));
}

KoraEventCode_T RecordingFacade::SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel)
{
    return Record("SetNumberOfSamplesToReceive", Count, Channel);
}

KoraEventCode_T RecordingFacade::SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel)
{
    return Record("SetSteppedAnalogueGain", Level, Channel);
}

KoraEventCode_T RecordingFacade::SetBoostLevel(unsigned char Level) { return Record("SetBoostLevel", Level); }

KoraEventCode_T RecordingFacade::SetChirpTable(const std::vector<ChirpTableEntry_T>& Table)
{
    return Record("SetChirpTable", Table.size());
}

KoraEventCode_T RecordingFacade::SetTVGTable(const std::vector<TVGTableEntry_T>& Table)
{
    return Record("SetTVGTable", Table.size());
}

KoraEventCode_T RecordingFacade::SetBasebandFilterSubSample(unsigned char SubSample)
{
    return Record("SetBasebandFilterSubSample", SubSample);
}

KoraEventCode_T RecordingFacade::SetBaseBandFilterSelection(unsigned char)
{
    return Record("SetBaseBandFilterSelection");
}

KoraEventCode_T RecordingFacade::SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel)
{
    return Record("SetBaseBandFilterCentreFreq", Frequency, Channel);
}

KoraEventCode_T RecordingFacade::SetBaseBandFilterScalingReg(unsigned char)
{
    return Record("SetBaseBandFilterScalingReg");
}

KoraEventCode_T RecordingFacade::SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                                      unsigned char Channel)
{
    return Record("SetCorrelationFilter", Table.size(), Channel);
}

KoraEventCode_T RecordingFacade::SetCorralationDownShift(unsigned char Shift, unsigned char Channel)
{
    return Record("SetCorralationDownShift", Shift, Channel);
}

KoraEventCode_T RecordingFacade::SetCorralationScaling(unsigned char Scaling, unsigned char Channel)
{
    return Record("SetCorralationScaling", Scaling, Channel);
}

KoraEventCode_T RecordingFacade::UpdateFPGA()
{
    Record("UpdateFPGA");
    return m_FinalResult;
}

KoraEventCode_T RecordingFacade::SetSubSampleRate(unsigned int Rate, unsigned char Channel)
{
    return Record("SetSubSampleRate", Rate, Channel);
}

KoraEventCode_T RecordingFacade::SetStartFreq(unsigned int Frequency, unsigned char Channel)
{
    return Record("SetStartFreq", Frequency, Channel);
}

KoraEventCode_T RecordingFacade::SetChirpIncrement(unsigned int Increment, unsigned char Channel)
{
    return Record("SetChirpIncrement", Increment, Channel);
}

KoraEventCode_T RecordingFacade::SetBurstLength(unsigned int Length, unsigned char Channel)
{
    return Record("SetBurstLength", Length, Channel);
}

KoraEventCode_T RecordingFacade::SetFifoCntrlRegister(bTslFifoCntrlByte Control, unsigned char Channel)
{
    return Record("SetFifoCntrlRegister", Control, Channel);
}

KoraEventCode_T RecordingFacade::SetSubSampleRate(unsigned char Rate) { return Record("SetSubSampleRate", Rate); }

KoraEventCode_T RecordingFacade::SetSubSampleMode(FpgaSubSampleMode_T) { return Record("SetSubSampleMode"); }

KoraEventCode_T RecordingFacade::SetSubSampleThreshold(unsigned short Threshold)
{
    return Record("SetSubSampleThreshold", Threshold);
}

}
