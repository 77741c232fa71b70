/*
 * Notes calls on an FPGA facade as texts in one list and answers them from values a test has set.
 * Register setters hand their arguments to Record, whose 0 is also their own answer. Ping-side
 * calls note themselves first, so a call set to fail still shows in the list, and then answer from
 * m_Pinging. The list has no lock: a second thread may add to it only while the busy flag is set,
 * and the first may look at it once IsSpiBusy has answered 0 after SetFree.
 */
#include "RecordingFacade.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vxtest
{

RecordingFacade::RecordingFacade(IOSSFactory* Factory) : CFPGAIF(Factory, 0) {}

RecordingFacade::RecordingFacade(VXSounderType_T Kind) : CFPGAIF(Kind) {}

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
    // Tested before the text is built, so with recording off a call costs one branch and no
    // allocation.
    if (m_Recording)
    {
        m_Calls.push_back(std::string(Name) + "(" + std::to_string(A) + ")");
    }
    return 0;
}

// The numbers arrive widened to unsigned long long, so an unsigned char prints as a number and not
// as a character: level 65 on channel 2 ends in "(65,2)", not "(A,...".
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
    // Kept even when recording is off, so LastConfigure follows each call while the list may stay
    // empty.
    m_LastConfigure = Configuration;
    Record("setUpForPing");
    return m_FinalResult;
}

// The status is cleared whatever m_StatusResult says, unlike the version and sensor reads below,
// which leave their output alone on a failure.
KoraEventCode_T RecordingFacade::GetStatusRegister(bFpgaStatusByte* Status)
{
    *Status = 0;
    Record("GetStatusRegister");
    return m_Pinging.m_StatusResult;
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
        // The name takes 24 characters and "(0x" three more. Even a 32-bit value of eight hex
        // digits then needs 24 + 3 + 8 + 1 and the closing NUL, 37 of the 40 bytes.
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

// Tables of equal length leave the same text; a test that cares about the entries must check them
// elsewhere.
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

// The argument is left out of the text, so a test sees that the call was made but not with which
// value. SetBaseBandFilterScalingReg and SetSubSampleMode do the same.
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

// Shares its name with the two-argument form; the texts differ by their count of numbers,
// "SetSubSampleRate(4)" here against "SetSubSampleRate(4,1)" there.
KoraEventCode_T RecordingFacade::SetSubSampleRate(unsigned char Rate) { return Record("SetSubSampleRate", Rate); }

KoraEventCode_T RecordingFacade::SetSubSampleMode(FpgaSubSampleMode_T) { return Record("SetSubSampleMode"); }

KoraEventCode_T RecordingFacade::SetSubSampleThreshold(unsigned short Threshold)
{
    return Record("SetSubSampleThreshold", Threshold);
}

KoraEventCode_T RecordingFacade::Flush(unsigned char Channel)
{
    return Record("Flush", Channel);
}

KoraEventCode_T RecordingFacade::GetVersion(SWVersion_T* Version)
{
    Record("GetVersion");
    // On a failure the caller's structure keeps what it held, so a test can tell that a failed
    // read was not used.
    if (m_Pinging.m_VersionResult == 0)
    {
        *Version = m_Pinging.m_Version;
    }
    return m_Pinging.m_VersionResult;
}

KoraEventCode_T RecordingFacade::GetADCReadings(TRADCReadings_T* Readings)
{
    Record("GetADCReadings");
    if (m_Pinging.m_ReadingResult == 0)
    {
        *Readings = m_Pinging.m_AdcReadings;
    }
    return m_Pinging.m_ReadingResult;
}

KoraEventCode_T RecordingFacade::PingNow()
{
    Record("PingNow");
    return m_Pinging.m_PingResult;
}

// Both command forms leave the same kind of text, "PingNow(5)" for command 5, and the form without
// a command leaves a bare "PingNow". One m_PingResult answers all three.
KoraEventCode_T RecordingFacade::PingNow(bLumekoCommandByte Command)
{
    Record("PingNow", static_cast<unsigned long long>(Command));
    return m_Pinging.m_PingResult;
}

KoraEventCode_T RecordingFacade::PingNow(bFpgaCommandByte Command)
{
    Record("PingNow", static_cast<unsigned long long>(Command));
    return m_Pinging.m_PingResult;
}

KoraEventCode_T RecordingFacade::WaitForData()
{
    return Record("WaitForData");
}

namespace
{

// Values as floats into the view's bytes, the rest of its size 0.
void FillFloats(const std::vector<float>& Values, Buffer_Bytes_T* View)
{
    // A caller may ask for samples without trailers or the reverse, so a missing view is passed
    // over and is no failure.
    if (View == nullptr || View->data() == nullptr)
    {
        return;
    }
    std::memset(View->data(), 0, View->size());
    // The smaller size wins. Three floats into a 16-byte view copy 12 bytes and leave the last 4
    // at 0; into an 8-byte view only the first two floats go.
    const size_t bytes = std::min(View->size(), Values.size() * sizeof(float));
    // An empty vector may give a null data pointer, which memcpy must not get even for 0 bytes.
    if (bytes > 0)
    {
        std::memcpy(View->data(), Values.data(), bytes);
    }
}

}

KoraEventCode_T RecordingFacade::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    // The second number is the size of the samples view in bytes, 0 for a null view; the trailers
    // do not show in the text.
    Record("GetPing", Channel, Samples != nullptr ? Samples->size() : 0);
    if (m_Pinging.m_GetPingResult == 0)
    {
        FillFloats(m_Pinging.m_Samples, Samples);
        FillFloats(m_Pinging.m_Trailers, Trailers);
    }
    return m_Pinging.m_GetPingResult;
}

KoraEventCode_T RecordingFacade::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value)
{
    if (m_Recording)
    {
        m_Calls.push_back("GetPing(" + std::to_string(Channel) + "," + std::to_string(Samples != nullptr ? Samples->size() : 0) +
                          "," + std::to_string(Value) + ")");
    }
    // The Lumeko form's size counts floats; the view's capacity holds them.
    if (m_Pinging.m_GetPingResult == 0 && Samples != nullptr && Samples->size() <= Samples->capacity() / sizeof(float))
    {
        // A second view of the same memory, sized in bytes for FillFloats. With a size of 100 and
        // a capacity of 400 the check passes (100 <= 400 / 4) and this view spans 400 bytes, while
        // the caller's own size stays 100. A size that fails the check leaves the samples
        // unfilled, yet the answer is still m_GetPingResult.
        Buffer_Bytes_T floats(Samples->data(), Samples->size() * sizeof(float));
        FillFloats(m_Pinging.m_Samples, &floats);
    }
    return m_Pinging.m_GetPingResult;
}

KoraEventCode_T RecordingFacade::GetPing(Buffer_Bytes_T* Data)
{
    const size_t asked = Data != nullptr ? Data->size() : 0;
    Record("GetPing", asked);
    // For 4096 bytes asked, -1 answers 4096, 100 answers 100 and 0 answers 0.
    const int32_t answered = m_Pinging.m_PingDataBytes < 0 ? static_cast<int32_t>(asked) : m_Pinging.m_PingDataBytes;
    if (answered != 0 && Data != nullptr && Data->data() != nullptr)
    {
        // The whole of the asked size is cleared and filled, even when a smaller count is
        // answered. An answer of 0 never gets here, so a failed transfer leaves the caller's bytes
        // as they were.
        std::memset(Data->data(), 0, asked);
        const size_t bytes = std::min(asked, m_Pinging.m_RawSamples.size() * sizeof(uint16_t));
        if (bytes > 0)
        {
            std::memcpy(Data->data(), m_Pinging.m_RawSamples.data(), bytes);
        }
    }
    return answered;
}

KoraEventCode_T RecordingFacade::SetWifiLEDRegister(FpgaWifiLEDRegister_T Leds)
{
    return Record("SetWifiLEDRegister", Leds);
}

// When the reading is set to fail, *Value is assigned its own value and so stays unchanged.
// GetSenseResistor and GetWaterTemp work alike, and m_ReadingResult is shared with GetADCReadings,
// so setting it fails all four.
KoraEventCode_T RecordingFacade::GetADCReference(unsigned int* Value)
{
    Record("GetADCReference");
    *Value = m_Pinging.m_ReadingResult == 0 ? m_Pinging.m_AdcReference : *Value;
    return m_Pinging.m_ReadingResult;
}

KoraEventCode_T RecordingFacade::GetSenseResistor(unsigned int* Value)
{
    Record("GetSenseResistor");
    *Value = m_Pinging.m_ReadingResult == 0 ? m_Pinging.m_SenseResistor : *Value;
    return m_Pinging.m_ReadingResult;
}

KoraEventCode_T RecordingFacade::GetWaterTemp(unsigned int* Value)
{
    Record("GetWaterTemp");
    *Value = m_Pinging.m_ReadingResult == 0 ? m_Pinging.m_WaterTemp : *Value;
    return m_Pinging.m_ReadingResult;
}

KoraEventCode_T RecordingFacade::SetSyncRegister(bFpgaPSUSyncRegister Sync)
{
    return Record("SetSyncRegister", Sync);
}

KoraEventCode_T RecordingFacade::SetOutputDataToLog()
{
    return Record("SetOutputDataToLog");
}

KoraEventCode_T RecordingFacade::GetSpeedReading(FPGASpeedReading_T* Reading)
{
    Record("GetSpeedReading");
    if (m_Pinging.m_SpeedResult == 0)
    {
        Reading->m_Count = m_Pinging.m_SpeedCount;
    }
    return m_Pinging.m_SpeedResult;
}

KoraEventCode_T RecordingFacade::IsSpiBusy() const
{
    // The two counters are plain ints that this const method changes, so the polling belongs to
    // one thread; only the flag may be touched from another.
    ++m_BusyPolls;
    // The countdown goes before the flag. After AnswerBusy(2) with the flag clear, three polls
    // answer 1, 1, 0 and BusyPolls has grown by 3.
    if (m_BusyLeft > 0)
    {
        --m_BusyLeft;
        return 1;
    }
    return m_Busy.load(std::memory_order_acquire) ? 1 : 0;
}

KoraEventCode_T RecordingFacade::SetBusy()
{
    Record("SetBusy");
    m_Busy.store(true, std::memory_order_release);
    return 0;
}

KoraEventCode_T RecordingFacade::SetFree()
{
    // The worker's last action: the call is recorded before the flag clears.
    Record("SetFree");
    m_Busy.store(false, std::memory_order_release);
    return 0;
}

}
