/*
 * Fits the two-channel ping task to the Lumeko family by overriding its hooks. FirePing sends one
 * command for the active channels and then reads each one's samples into its record, channel 0
 * first. On the Hx subtype the ADC reference fetched in FacadeCreated, and again in FamilyStartUp,
 * is the divisor of both the sense resistor and the water temperature readings. The other subtypes
 * skip those readings' set-up, while the Wi-Fi LED follows the display on every subtype.
 */
#include "PingTaskLumeko.h"

#include "ADCInterface.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "EventCodes.h"
#include "EventSpell.h"

#include <algorithm>

namespace
{

const PingTaskTwoChannel<CDatabaseLumekoPingMetaData>::Family_T FAMILY = {
    (1u << PRODUCT_TYPE_LUMEKO) | (1u << PRODUCT_TYPE_SKELDA) | (1u << PRODUCT_TYPE_SKELDA7),
    "Running Skelda / Lumeko so auto Network selection",
    true,
};

const char* const FUNCTION_SET_UP_FPGA = "PingTask::SetUpFPGAInterface";

// Bits of the ping command.
const uint8_t COMMAND_PING = 0x01;
const uint8_t COMMAND_CHANNEL_0 = 0x02;
const uint8_t COMMAND_CHANNEL_1 = 0x04;
const uint8_t COMMAND_LINE_15 = 0x08;
const uint8_t COMMAND_LINE_16 = 0x10;

// Third argument of a channel read: channel 1 after channel 0 in one ping.
const int READ_FIRST = 0;
const int READ_AFTER_CHANNEL_0 = 2;

// The ADC readings are ratios to the reference, scaled to kilo-ohms of the
// 10 kOhm divider.
const double DIVIDER_KILO_OHMS = 10.0;

}

PingTaskLumeko::PingTaskLumeko(IOSSFactory* Factory, const FacadeMaker_T& MakeFacade, const MicrosecondClock_T& Clock)
    : PingTaskTwoChannel<CDatabaseLumekoPingMetaData>(Factory, FAMILY, MakeFacade, Clock),
      m_LumekoSubType(Factory != nullptr ? ::GetLumekoSubType(Factory) : LUMEKO_SUBTYPE_NONE),
      m_AdcReference(0)
{
    // Called here and not in the base constructor: a virtual call made while the base is being
    // built would not reach this class's overrides, and m_LumekoSubType and m_AdcReference would
    // not be set yet.
    Construct();
}

void PingTaskLumeko::FacadeCreated()
{
    if (m_LumekoSubType == LUMEKO_SUBTYPE_PLOVENtr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_FPGA,
                             "Ploven Found Turning on Blue LED Flashing");
        m_Fpga->SetWifiLEDRegister(WIFI_LED_PLOVEN_START);
    }
    else if (m_LumekoSubType == LUMEKO_SUBTYPE_Hx)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_FPGA,
                             "Hxx8 found so triggering a read of ADC reference Value");
        m_Fpga->GetADCReference(&m_AdcReference);
        SetSensorUpdateSecondsAgo(WATER_TEMPERATURE_FIRST_READ_S);
    }
}

// The reading over the reference, times 10, less 1: 512 counts against a reference of 1024 give
// 5.0 - 1.0 = 4.0. The double factor keeps the division from being done in integers. With no
// facade or a failed read the reading counts as 0, which gives -1.0 against a fetched reference.
double PingTaskLumeko::ReadSenseValue()
{
    unsigned int reading = 0;
    if (m_Fpga == nullptr || m_Fpga->GetSenseResistor(&reading) != SUCCESS)
    {
        reading = 0;
    }
    return reading * DIVIDER_KILO_OHMS / m_AdcReference - 1.0;
}

// The Hx leaves the stored resistance alone; the other subtypes overwrite it with 0.
void PingTaskLumeko::SenseResistorStartUp()
{
    if (m_LumekoSubType == LUMEKO_SUBTYPE_Hx)
    {
        return;
    }
    const double value = 0.0;
    m_EnvironmentCache->SetTransducerSenseResistance(&value, 0);
    m_EnvironmentCache->writeDB();
}

void PingTaskLumeko::FamilyStartUp()
{
    if (m_LumekoSubType == LUMEKO_SUBTYPE_Hx && m_HardwarePresent && m_Fpga != nullptr)
    {
        m_Fpga->GetADCReference(&m_AdcReference);
    }
}

int PingTaskLumeko::UpdateWaterTemperature()
{
    if (!m_HardwarePresent || m_Fpga == nullptr || SecondsSinceSensorUpdate() <= WATER_TEMPERATURE_PERIOD_S)
    {
        return 0;
    }
    // The period restarts before the read, so a failed read is not tried again until another 5 s
    // have passed.
    SetSensorUpdateSecondsAgo(0.0);
    unsigned int reading = 0;
    if (m_Fpga->GetWaterTemp(&reading) != SUCCESS)
    {
        return 0;
    }
    // The same divider formula as in ReadSenseValue, here giving the ratio that the thermistor
    // conversion takes.
    m_EnvironmentCache->SetWaterTemperature(
        CADCInterface::ConvertThermistorRatioToTemp(reading * DIVIDER_KILO_OHMS / m_AdcReference - 1.0));
    m_EnvironmentCache->writeDB();
    return 1;
}

// A pass that stores a temperature leaves the connected flag as it was; the flag is refreshed on
// the passes where the read is not due, not possible or failed.
void PingTaskLumeko::TransducerCheck()
{
    if (m_LumekoSubType == LUMEKO_SUBTYPE_Hx && UpdateWaterTemperature() == 0)
    {
        SetEnableFlag(ENABLE_TRANSDUCER_CONNECTED, GetTransducerConnected());
    }
}

void PingTaskLumeko::DisplayPresenceChanging(bool Present)
{
    if (m_Fpga != nullptr)
    {
        m_Fpga->SetWifiLEDRegister(Present ? WIFI_LED_PINGING : WIFI_LED_NOT_PINGING);
    }
}

bLumekoCommandByte PingTaskLumeko::PingCommand() const
{
    const AlgorithmSettings_T& settings = m_AlgorithmSettings->Settings();
    uint8_t command = COMMAND_PING;
    command |= m_MetaData[0]->GetActive() ? COMMAND_CHANNEL_0 : 0;
    command |= m_MetaData[1]->GetActive() ? COMMAND_CHANNEL_1 : 0;
    command |= settings.m_SpareValue1 != 0 ? COMMAND_LINE_15 : 0;
    command |= settings.m_SpareValue2 != 0 ? COMMAND_LINE_16 : 0;
    return static_cast<bLumekoCommandByte>(command);
}

KoraEventCode_T PingTaskLumeko::FirePing()
{
    // Asked at every ping: said once a spell.
    static const char* const NONE_ACTIVE = "No Active Channels Is This right?";
    // With no channel active nothing is sent and the caller sees success, not a failed ping.
    if (!m_MetaData[0]->GetActive() && !m_MetaData[1]->GetActive())
    {
        NoteFailure(m_Factory, NONE_ACTIVE, EVENT_LEVEL_INFORMATION, SUCCESS, "PingTask::RecieveData", NONE_ACTIVE);
        return SUCCESS;
    }
    // Ends the spell, so the next time no channel is active it is logged again.
    NoteSuccess(m_Factory, NONE_ACTIVE);
    // Only the ping command's result counts; a channel that fails to
    // arrive is marked in its record for the processing.
    const KoraEventCode_T result = m_Fpga->PingNow(PingCommand());
    // The reads go ahead even when the command failed, so each active record still gets a new raw
    // data state. Channel 1 counts as a first read when channel 0 was not read.
    bool channel0Read = false;
    if (m_MetaData[0]->GetActive())
    {
        ReadChannelData(m_MetaData[0], READ_FIRST);
        channel0Read = true;
    }
    if (m_MetaData[1]->GetActive())
    {
        ReadChannelData(m_MetaData[1], channel0Read ? READ_AFTER_CHANNEL_0 : READ_FIRST);
    }
    return result;
}

KoraEventCode_T PingTaskLumeko::ReadChannelData(CDatabaseLumekoPingMetaData* Record, int Value)
{
    // The view spans the record's whole raw area in bytes; its size is the
    // count of samples, each of which the link stores as a float.
    const uint32_t capacity = CDatabaseLumekoPingMetaData::MAX_SAMPLES;
    Buffer_Bytes_T samples(reinterpret_cast<uint8_t*>(Record->GetRawPingDataPtr()), capacity * sizeof(float));
    // A record asking for more than MAX_SAMPLES is cut to it, so one float a sample still fits the
    // raw area.
    samples.size(std::min(Record->GetNumberOfSamples(), capacity));
    const KoraEventCode_T result = m_Fpga->GetPing(Record->GetChannel(), &samples, Value);
    // Set on failure too, or the state left by an earlier ping would stand for this one.
    Record->SetRawPingDataState(result == SUCCESS ? RAW_DATA_READ : RAW_DATA_FAILED);
    return result;
}

// Logged as an error whatever Result is.
void PingTaskLumeko::RunTaskEnding(KoraEventCode_T Result)
{
    m_Factory->SendEvent(EVENT_LEVEL_ERROR, Result, "PingTaskLumeko::RunTask", "Exiting.....");
}
