#include "FPGAIF.h"

#include "EventCodes.h"
#include "FPGAIFLumekoSPI.h"
#include "FPGAIFTRSPI.h"
#include "FPGAIFTRUart.h"
#include "FPGAIFTslSpi.h"

#include <cerrno>
#include <string>

namespace
{


const char* const FN_CONSTRUCTOR = "CFPGAIF::CFPGAIF";
const char* const CHANNEL_0_DEVICE = "FPGA_CHANNEL_0_COMMS";
const char* const CHANNEL_1_DEVICE = "FPGA_CHANNEL_1_COMMS";

}

CFPGAIF::CFPGAIF(IOSSFactory* Factory, unsigned char Channel)
    : m_ErrorCode(SUCCESS),
      m_Factory(Factory),
      m_Kind(PRODUCT_TYPE_UNKNOWN),
      m_TRSpi(),
      m_TRUart(),
      m_TslSpi(),
      m_LumekoSpi(),
      m_LumekoSubType(LUMEKO_SUBTYPE_NONE)
{
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    // An unset PRODUCT_ID or model variable matches nothing.
    m_Kind = SounderInfo::GetSounderType(m_Factory);
    switch (m_Kind)
    {
    case PRODUCT_TYPE_QUARRO:
        LogInfo(SUCCESS, "Running on QUARRO - Creating A SPI Interface for FPGA");
        m_TRSpi.reset(new CFPGAIFTRSPI(DevicePath(CHANNEL_0_DEVICE), m_Factory));
        break;
    case PRODUCT_TYPE_SKELDA:
    case PRODUCT_TYPE_SKELDA7:
    case PRODUCT_TYPE_VX100:
    case PRODUCT_TYPE_VX200:
        LogInfo(SUCCESS, "Running on vx_sounder 100 , 200 or SKLDA - Creating 2 UART Interfaces for FPGA");
        CreateTRUarts();
        break;
    case PRODUCT_TYPE_VX370:
    case PRODUCT_TYPE_VX470:
        LogInfo(SUCCESS, "Running on vx_sounder 370 / 470 - Creating SPI Interface for FPGA");
        CreateTslSpi(true, CHANNEL_0_DEVICE);
        break;
    case PRODUCT_TYPE_VX570:
        // Element 1 (any non-zero channel) is the primary, on channel 0's device.
        LogInfo(SUCCESS, "Running on vx_sounder 550 - Creating SPI Interface for FPGA");
        CreateTslSpi(Channel != 0, Channel != 0 ? CHANNEL_0_DEVICE : CHANNEL_1_DEVICE);
        break;
    case PRODUCT_TYPE_LUMEKO:
        m_LumekoSubType = ::GetLumekoSubType(m_Factory);
        LogInfo(SUCCESS, "Running on a Lumeko variant - Creating 1 SPI Interface for FPGA");
        CreateLumekoSpi();
        break;
    case PRODUCT_TYPE_UNKNOWN:
        break;
    }
}

CFPGAIF::CFPGAIF(VXSounderType_T Kind)
    : m_ErrorCode(SUCCESS),
      m_Factory(nullptr),
      m_Kind(Kind),
      m_TRSpi(),
      m_TRUart(),
      m_TslSpi(),
      m_LumekoSpi(),
      m_LumekoSubType(LUMEKO_SUBTYPE_NONE)
{
}

CFPGAIF::~CFPGAIF() = default;

void CFPGAIF::LogInfo(KoraEventCode_T Code, const char* Text)
{
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, Code, FN_CONSTRUCTOR, Text);
}

std::string CFPGAIF::DevicePath(const char* Variable)
{
    const char* path = m_Factory->GetEnv(Variable);
    if (path == nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, ENOENT, FN_CONSTRUCTOR, (std::string(Variable) + " is not set").c_str());
        return std::string();
    }
    return path;
}

void CFPGAIF::CreateTRUarts()
{
    m_TRUart[0].reset(new CFPGAIFTRUart(DevicePath(CHANNEL_0_DEVICE), m_Factory));
    LogInfo(m_TRUart[0]->GetErrorCode(), "fetching error code from UART");
    m_TRUart[1].reset(new CFPGAIFTRUart(DevicePath(CHANNEL_1_DEVICE), m_Factory));
}

void CFPGAIF::CreateTslSpi(bool Primary, const char* Variable)
{
    m_TslSpi.reset(new CFPGAIFTslSpi(Primary, DevicePath(Variable), m_Factory));
    LogInfo(m_TslSpi->GetErrorCode(), "fetching error code from Tsl SPI");
}

void CFPGAIF::CreateLumekoSpi()
{
    m_LumekoSpi.reset(new CFPGAIFLumekoSPI(DevicePath(CHANNEL_0_DEVICE), m_Factory));
    LogInfo(m_LumekoSpi->GetErrorCode(), "fetching error code from Lumeko SPI");
}

bool CFPGAIF::HasTRUart() const
{
    return m_TRUart[0] != nullptr && m_TRUart[1] != nullptr;
}

CFPGAIFTRUart* CFPGAIF::TRUart(unsigned char Channel) const
{
    return m_TRUart[Channel != 0 ? 1 : 0].get();
}

KoraEventCode_T CFPGAIF::Lacking() const
{
    return m_Kind == PRODUCT_TYPE_UNKNOWN ? NO_FPGA_INTERFACE_INSTALLED : SUCCESS;
}

CFPGAIFLumekoSPI* CFPGAIF::LumekoAdcLink() const
{
    return m_LumekoSubType == LUMEKO_SUBTYPE_Hx ? Lumeko() : nullptr;
}

KoraEventCode_T CFPGAIF::GetErrorCode() const
{
    if (m_Kind == PRODUCT_TYPE_UNKNOWN)
    {
        return NO_FPGA_INTERFACE_INSTALLED;
    }
    if (HasTRUart())
    {
        return TRUart(0)->GetErrorCode();
    }
    if (TRSpi() != nullptr)
    {
        return TRSpi()->GetErrorCode();
    }
    if (Lumeko() != nullptr)
    {
        return Lumeko()->GetErrorCode();
    }
    return Tsl() != nullptr ? Tsl()->GetErrorCode() : m_ErrorCode;
}

KoraEventCode_T CFPGAIF::Flush(unsigned char Channel)
{
    return HasTRUart() ? TRUart(Channel)->Flush() : Lacking();
}

KoraEventCode_T CFPGAIF::GetVersion(SWVersion_T* Version)
{
    if (HasTRUart())
    {
        return TRUart(0)->GetVersion(Version);
    }
    if (TRSpi() != nullptr)
    {
        return TRSpi()->GetVersion(Version);
    }
    if (Lumeko() != nullptr)
    {
        return Lumeko()->GetVersion(Version);
    }
    return Tsl() != nullptr ? Tsl()->GetVersion(Version) : Lacking();
}

KoraEventCode_T CFPGAIF::GetADCReadings(TRADCReadings_T* Readings)
{
    if (m_Kind == PRODUCT_TYPE_UNKNOWN)
    {
        return NO_FPGA_INTERFACE_INSTALLED;
    }
    if (m_Kind != PRODUCT_TYPE_QUARRO)
    {
        return NO_WATER_TEMP_AVAILABLE;
    }
    return TRSpi() != nullptr ? TRSpi()->GetADCReadings(Readings) : SUCCESS;
}

KoraEventCode_T CFPGAIF::PingNow()
{
    if (TRSpi() != nullptr)
    {
        return TRSpi()->PingNow();
    }
    return HasTRUart() ? TRUart(0)->PingNow() : Lacking();
}

KoraEventCode_T CFPGAIF::PingNow(bLumekoCommandByte Command)
{
    return Lumeko() != nullptr ? Lumeko()->PingNow(Command) : Lacking();
}

KoraEventCode_T CFPGAIF::PingNow(bFpgaCommandByte Command)
{
    return Tsl() != nullptr ? Tsl()->PingNow(Command) : Lacking();
}

KoraEventCode_T CFPGAIF::WaitForData()
{
    // No caller reads the result on the kinds without the TR SPI link.
    return TRSpi() != nullptr ? TRSpi()->WaitForData() : SUCCESS;
}

KoraEventCode_T CFPGAIF::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    if (TRSpi() != nullptr)
    {
        return TRSpi()->GetPing(Channel, Samples, Trailers);
    }
    return HasTRUart() ? TRUart(Channel)->GetPing(Channel, Samples, Trailers) : Lacking();
}

KoraEventCode_T CFPGAIF::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value)
{
    return Lumeko() != nullptr ? Lumeko()->GetPing(Channel, Samples, Value) : Lacking();
}

KoraEventCode_T CFPGAIF::GetPing(Buffer_Bytes_T* Data)
{
    return Tsl() != nullptr ? Tsl()->GetPing(Data) : Lacking();
}

KoraEventCode_T CFPGAIF::setUpForPing(TRFpgaCompleteConfigure_T Configuration)
{
    if (TRSpi() != nullptr)
    {
        return TRSpi()->setUpForPing(Configuration);
    }
    return HasTRUart() ? TRUart(0)->setUpForPing(Configuration) : Lacking();
}

// The operations below belong to the packet SPI links.

KoraEventCode_T CFPGAIF::GetTransducerData(unsigned char* Data)
{
    return Tsl() != nullptr ? Tsl()->GetTransducerData(Data) : Lacking();
}

KoraEventCode_T CFPGAIF::SetTransducerData(unsigned char Data)
{
    return Tsl() != nullptr ? Tsl()->SetTransducerData(Data) : Lacking();
}

KoraEventCode_T CFPGAIF::GetStatusRegister(bFpgaStatusByte* Status)
{
    return Tsl() != nullptr ? Tsl()->GetStatusRegister(Status) : Lacking();
}

KoraEventCode_T CFPGAIF::GetStatusRegister(bLumekoStatusByte* Status)
{
    return Lumeko() != nullptr ? Lumeko()->GetStatusRegister(Status) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCommandRegister(bFpgaCommandByte Command)
{
    return Tsl() != nullptr ? Tsl()->SetCommandRegister(Command) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCommandRegister(bLumekoCommandByte Command)
{
    return Lumeko() != nullptr ? Lumeko()->SetCommandRegister(Command) : Lacking();
}

KoraEventCode_T CFPGAIF::SetChannelFilterRegister(const FpgaChnlFltByte_T* Filter)
{
    // The VX370 and VX470 front end only; the VX570 takes a band code there.
    return Tsl() != nullptr && m_Kind != PRODUCT_TYPE_VX570 ? Tsl()->SetChannelFilterRegister(Filter) : Lacking();
}

KoraEventCode_T CFPGAIF::SetFilterSelectionRegister(unsigned char Band)
{
    return Tsl() != nullptr && m_Kind == PRODUCT_TYPE_VX570 ? Tsl()->SetFilterSelectionRegister(Band) : Lacking();
}

KoraEventCode_T CFPGAIF::SetADCFrequencyRegister(eFpgaAdcFrequency_T Frequency)
{
    return Tsl() != nullptr ? Tsl()->SetADCFrequencyRegister(Frequency) : Lacking();
}

KoraEventCode_T CFPGAIF::SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel)
{
    if (Lumeko() != nullptr)
    {
        return Lumeko()->SetNumberOfSamplesToReceive(Count, Channel);
    }
    return Tsl() != nullptr ? Tsl()->SetNumberOfSamplesToReceive(Count) : Lacking();
}

KoraEventCode_T CFPGAIF::SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel)
{
    return Lumeko() != nullptr ? Lumeko()->SetSteppedAnalogueGain(Level, Channel) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBoostLevel(unsigned char Level)
{
    if (Lumeko() != nullptr)
    {
        return Lumeko()->SetBoostLevel(Level);
    }
    return Tsl() != nullptr ? Tsl()->SetBoostLevel(Level) : Lacking();
}

KoraEventCode_T CFPGAIF::SetChirpTable(const std::vector<ChirpTableEntry_T>& Table)
{
    return Tsl() != nullptr ? Tsl()->SetChirpTable(Table) : Lacking();
}

KoraEventCode_T CFPGAIF::SetTVGTable(const std::vector<TVGTableEntry_T>& Table)
{
    return Tsl() != nullptr ? Tsl()->SetTVGTable(Table) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBasebandFilterSubSample(unsigned char SubSample)
{
    return Tsl() != nullptr ? Tsl()->SetBaseBandFilterSubSampleReg(SubSample) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBaseBandFilterSelection(unsigned char Selection)
{
    return Tsl() != nullptr ? Tsl()->SetBaseBandFilterSelectionReg(Selection) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel)
{
    if (Lumeko() != nullptr)
    {
        // The Lumeko front end takes the 32-bit word as it is.
        return Lumeko()->SetBaseBandFilterCentreFreq(Frequency, Channel);
    }
    // 100 Hz units; the Tsl front end takes 16 bits of it.
    const unsigned short frequency = static_cast<unsigned short>(Frequency);
    return Tsl() != nullptr ? Tsl()->SetBaseBandFilterCentreFreq(frequency) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBaseBandFilterScalingReg(unsigned char Scaling)
{
    return Tsl() != nullptr ? Tsl()->SetBaseBandFilterScalingReg(Scaling) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                              unsigned char Channel)
{
    if (Lumeko() != nullptr)
    {
        return Lumeko()->SetCorrelationFilter(Table, Channel);
    }
    return Tsl() != nullptr ? Tsl()->SetCorrelationFilter(Table) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCorralationDownShift(unsigned char Shift, unsigned char Channel)
{
    if (Lumeko() != nullptr)
    {
        return Lumeko()->SetCorralationDownShift(Shift, Channel);
    }
    return Tsl() != nullptr ? Tsl()->SetCorralationDownShift(Shift) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCorralationScaling(unsigned char Scaling, unsigned char Channel)
{
    if (Lumeko() != nullptr)
    {
        return Lumeko()->SetCorralationScaling(Scaling, Channel);
    }
    return Tsl() != nullptr ? Tsl()->SetCorralationScaling(Scaling) : Lacking();
}

KoraEventCode_T CFPGAIF::UpdateFPGA()
{
    if (Lumeko() != nullptr)
    {
        return Lumeko()->UpdateFPGA();
    }
    return Tsl() != nullptr ? Tsl()->UpdateFPGA() : Lacking();
}

KoraEventCode_T CFPGAIF::GetSpeedReading(FPGASpeedReading_T* Reading)
{
    return Tsl() != nullptr ? Tsl()->GetSpeedReading(Reading) : Lacking();
}

KoraEventCode_T CFPGAIF::HasPingDataTransferCompleted()
{
    return Tsl() != nullptr ? Tsl()->HasPingDataTransferCompleted() : Lacking();
}

KoraEventCode_T CFPGAIF::TestFPGAAccess(Buffer_Bytes_T* Data, unsigned short Address, bool Read, bool Block)
{
    return Tsl() != nullptr ? Tsl()->TestFPGAAccess(Data, Address, Read, Block) : Lacking();
}

// Free (0) on every kind without the flag, kind 0 included.
KoraEventCode_T CFPGAIF::IsSpiBusy() const
{
    return Tsl() != nullptr ? Tsl()->IsSpiBusy() : SUCCESS;
}

KoraEventCode_T CFPGAIF::SetBusy()
{
    return Tsl() != nullptr ? Tsl()->SetBusy() : Lacking();
}

KoraEventCode_T CFPGAIF::SetFree()
{
    return Tsl() != nullptr ? Tsl()->SetFree() : Lacking();
}

KoraEventCode_T CFPGAIF::SetSyncRegister(bFpgaPSUSyncRegister Sync)
{
    return Tsl() != nullptr ? Tsl()->SetSyncRegister(Sync) : Lacking();
}

KoraEventCode_T CFPGAIF::SetSubSampleRate(unsigned int Rate, unsigned char Channel)
{
    return Lumeko() != nullptr ? Lumeko()->SetSubSampleRate(Rate, Channel) : Lacking();
}

KoraEventCode_T CFPGAIF::SetStartFreq(unsigned int Frequency, unsigned char Channel)
{
    return Lumeko() != nullptr ? Lumeko()->SetStartFreq(Frequency, Channel) : Lacking();
}

KoraEventCode_T CFPGAIF::SetChirpIncrement(unsigned int Increment, unsigned char Channel)
{
    return Lumeko() != nullptr ? Lumeko()->SetChirpIncrement(Increment, Channel) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBurstLength(unsigned int Length, unsigned char Channel)
{
    return Lumeko() != nullptr ? Lumeko()->SetBurstLength(Length, Channel) : Lacking();
}

KoraEventCode_T CFPGAIF::SetFifoCntrlRegister(bTslFifoCntrlByte Control, unsigned char Channel)
{
    return Lumeko() != nullptr ? Lumeko()->SetFifoCntrlRegister(Control, Channel) : Lacking();
}

KoraEventCode_T CFPGAIF::SetWifiLEDRegister(FpgaWifiLEDRegister_T Leds)
{
    return Lumeko() != nullptr ? Lumeko()->SetWifiLEDRegister(Leds) : Lacking();
}

KoraEventCode_T CFPGAIF::SetOutputDataToLog()
{
    return Tsl() != nullptr ? Tsl()->SetOutputDataToLog() : Lacking();
}

KoraEventCode_T CFPGAIF::SetSubSampleRate(unsigned char Rate)
{
    return Tsl() != nullptr ? Tsl()->SetSubSampleRate(Rate) : Lacking();
}

KoraEventCode_T CFPGAIF::SetSubSampleMode(FpgaSubSampleMode_T Mode)
{
    return Tsl() != nullptr ? Tsl()->SetSubSampleMode(Mode) : Lacking();
}

KoraEventCode_T CFPGAIF::SetSubSampleThreshold(unsigned short Threshold)
{
    return Tsl() != nullptr ? Tsl()->SetSubSampleThreshold(Threshold) : Lacking();
}

// The Lumeko ADC registers exist only on the Hx displays: every other kind
// and sub-type gets -177.
KoraEventCode_T CFPGAIF::GetADCReference(unsigned int* Value)
{
    return LumekoAdcLink() != nullptr ? LumekoAdcLink()->GetADCReference(Value) : NO_FPGA_INTERFACE_INSTALLED;
}

KoraEventCode_T CFPGAIF::GetSenseResistor(unsigned int* Value)
{
    return LumekoAdcLink() != nullptr ? LumekoAdcLink()->GetSenseResistor(Value) : NO_FPGA_INTERFACE_INSTALLED;
}

KoraEventCode_T CFPGAIF::GetWaterTemp(unsigned int* Value)
{
    return LumekoAdcLink() != nullptr ? LumekoAdcLink()->GetWaterTemp(Value) : NO_FPGA_INTERFACE_INSTALLED;
}
