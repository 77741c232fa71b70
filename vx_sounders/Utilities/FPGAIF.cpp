#include "FPGAIF.h"

#include "EventCodes.h"
#include "FPGAIFTRUart.h"
#include "FPGAIFTslSpi.h"

#include <cerrno>
#include <string>

namespace
{

const int LOG_ERROR = 3;
const int LOG_INFO = 6;

const char* const FN_CONSTRUCTOR = "CFPGAIF::CFPGAIF";
const char* const CHANNEL_0_DEVICE = "FPGA_CHANNEL_0_COMMS";
const char* const CHANNEL_1_DEVICE = "FPGA_CHANNEL_1_COMMS";

}

CFPGAIF::CFPGAIF(IOSSFactory* Factory, unsigned char Channel)
    : m_ErrorCode(SUCCESS),
      m_Factory(Factory),
      m_Kind(PRODUCT_TYPE_UNKNOWN),
      m_TRUart(),
      m_TslSpi(),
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
        break;
    case PRODUCT_TYPE_UNKNOWN:
        break;
    }
}

CFPGAIF::CFPGAIF(VXSounderType_T Kind)
    : m_ErrorCode(SUCCESS),
      m_Factory(nullptr),
      m_Kind(Kind),
      m_TRUart(),
      m_TslSpi(),
      m_LumekoSubType(LUMEKO_SUBTYPE_NONE)
{
}

CFPGAIF::~CFPGAIF() = default;

void CFPGAIF::LogInfo(KoraEventCode_T Code, const char* Text)
{
    m_Factory->SendEvent(LOG_INFO, Code, FN_CONSTRUCTOR, Text);
}

std::string CFPGAIF::DevicePath(const char* Variable)
{
    const char* path = m_Factory->GetEnv(Variable);
    if (path == nullptr)
    {
        m_Factory->SendEvent(LOG_ERROR, ENOENT, FN_CONSTRUCTOR, (std::string(Variable) + " is not set").c_str());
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

KoraEventCode_T CFPGAIF::LumekoAdcRegister() const
{
    return m_Kind == PRODUCT_TYPE_LUMEKO && m_LumekoSubType == LUMEKO_SUBTYPE_Hx ? SUCCESS
                                                                                : NO_FPGA_INTERFACE_INSTALLED;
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
    return Tsl() != nullptr ? Tsl()->GetVersion(Version) : Lacking();
}

KoraEventCode_T CFPGAIF::GetADCReadings(TRADCReadings_T*)
{
    if (m_Kind == PRODUCT_TYPE_UNKNOWN)
    {
        return NO_FPGA_INTERFACE_INSTALLED;
    }
    return m_Kind == PRODUCT_TYPE_QUARRO ? SUCCESS : NO_WATER_TEMP_AVAILABLE;
}

KoraEventCode_T CFPGAIF::PingNow()
{
    return HasTRUart() ? TRUart(0)->PingNow() : Lacking();
}

KoraEventCode_T CFPGAIF::PingNow(bLumekoCommandByte)
{
    return Lacking();
}

KoraEventCode_T CFPGAIF::PingNow(bFpgaCommandByte Command)
{
    return Tsl() != nullptr ? Tsl()->PingNow(Command) : Lacking();
}

KoraEventCode_T CFPGAIF::WaitForData()
{
    return SUCCESS;
}

KoraEventCode_T CFPGAIF::GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers)
{
    return HasTRUart() ? TRUart(Channel)->GetPing(Channel, Samples, Trailers) : Lacking();
}

KoraEventCode_T CFPGAIF::GetPing(unsigned char, Buffer_Bytes_T*, int)
{
    return Lacking();
}

KoraEventCode_T CFPGAIF::GetPing(Buffer_Bytes_T* Data)
{
    return Tsl() != nullptr ? Tsl()->GetPing(Data) : Lacking();
}

KoraEventCode_T CFPGAIF::setUpForPing(TRFpgaCompleteConfigure_T Configuration)
{
    return HasTRUart() ? TRUart(0)->setUpForPing(Configuration) : Lacking();
}

// The operations below belong to the SPI links.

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

KoraEventCode_T CFPGAIF::GetStatusRegister(bLumekoStatusByte*) { return Lacking(); }

KoraEventCode_T CFPGAIF::SetCommandRegister(bFpgaCommandByte Command)
{
    return Tsl() != nullptr ? Tsl()->SetCommandRegister(Command) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCommandRegister(bLumekoCommandByte) { return Lacking(); }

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

KoraEventCode_T CFPGAIF::SetNumberOfSamplesToReceive(unsigned int Count, unsigned char)
{
    return Tsl() != nullptr ? Tsl()->SetNumberOfSamplesToReceive(Count) : Lacking();
}

KoraEventCode_T CFPGAIF::SetSteppedAnalogueGain(unsigned char, unsigned char) { return Lacking(); }

KoraEventCode_T CFPGAIF::SetBoostLevel(unsigned char Level)
{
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

KoraEventCode_T CFPGAIF::SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char)
{
    // 100 Hz units; the Tsl front end takes 16 bits of it.
    const unsigned short frequency = static_cast<unsigned short>(Frequency);
    return Tsl() != nullptr ? Tsl()->SetBaseBandFilterCentreFreq(frequency) : Lacking();
}

KoraEventCode_T CFPGAIF::SetBaseBandFilterScalingReg(unsigned char Scaling)
{
    return Tsl() != nullptr ? Tsl()->SetBaseBandFilterScalingReg(Scaling) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                              unsigned char)
{
    return Tsl() != nullptr ? Tsl()->SetCorrelationFilter(Table) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCorralationDownShift(unsigned char Shift, unsigned char)
{
    return Tsl() != nullptr ? Tsl()->SetCorralationDownShift(Shift) : Lacking();
}

KoraEventCode_T CFPGAIF::SetCorralationScaling(unsigned char Scaling, unsigned char)
{
    return Tsl() != nullptr ? Tsl()->SetCorralationScaling(Scaling) : Lacking();
}

KoraEventCode_T CFPGAIF::UpdateFPGA()
{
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

KoraEventCode_T CFPGAIF::SetSubSampleRate(unsigned int, unsigned char) { return Lacking(); }
KoraEventCode_T CFPGAIF::SetStartFreq(unsigned int, unsigned char) { return Lacking(); }
KoraEventCode_T CFPGAIF::SetChirpIncrement(unsigned int, unsigned char) { return Lacking(); }
KoraEventCode_T CFPGAIF::SetBurstLength(unsigned int, unsigned char) { return Lacking(); }
KoraEventCode_T CFPGAIF::SetFifoCntrlRegister(bTslFifoCntrlByte, unsigned char) { return Lacking(); }
KoraEventCode_T CFPGAIF::SetWifiLEDRegister(FpgaWifiLEDRegister_T) { return Lacking(); }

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

KoraEventCode_T CFPGAIF::GetADCReference(unsigned int*) { return LumekoAdcRegister(); }
KoraEventCode_T CFPGAIF::GetSenseResistor(unsigned int*) { return LumekoAdcRegister(); }
KoraEventCode_T CFPGAIF::GetWaterTemp(unsigned int*) { return LumekoAdcRegister(); }
