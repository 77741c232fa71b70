#ifndef PING_TASK_LUMEKO_H
#define PING_TASK_LUMEKO_H

// The ping task of the Lumeko family (the Lumeko fishfinders, the Ploven
// wireless sounder and the Hx displays): one ping command for the active
// channels through the task's facade, the Wi-Fi LED of the Ploven and Hx
// models following the display's presence, and on the Hx displays the
// sense resistor and water temperature from the front end's ADC.

#include "DatabaseLumekoPingMetaData.h"
#include "LumekoSubType.h"
#include "PingTaskTwoChannel.h"

class PingTaskLumeko : public PingTaskTwoChannel<CDatabaseLumekoPingMetaData>
{
public:
    // Wi-Fi LED register values: Ploven at start, pinging enabled, disabled.
    static constexpr FpgaWifiLEDRegister_T WIFI_LED_PLOVEN_START = 0x0404;
    static constexpr FpgaWifiLEDRegister_T WIFI_LED_PINGING = 0x0478;
    static constexpr FpgaWifiLEDRegister_T WIFI_LED_NOT_PINGING = 0x0A02;
    // Seconds between two water temperature reads (Hx displays).
    static constexpr double WATER_TEMPERATURE_PERIOD_S = 5.0;
    // How far in the past the facade's set-up puts the last read, so the
    // first pass reads.
    static constexpr double WATER_TEMPERATURE_FIRST_READ_S = 6.0;

    explicit PingTaskLumeko(IOSSFactory* Factory, const FacadeMaker_T& MakeFacade = FacadeMaker_T(),
                            const MicrosecondClock_T& Clock = MicrosecondClock_T());

    // Every WATER_TEMPERATURE_PERIOD_S, with hardware: the water
    // temperature from the front end. 1 when one was stored, else 0.
    int UpdateWaterTemperature();

    LumekoSubType_T GetLumekoSubType() const { return m_LumekoSubType; }
    unsigned int GetAdcReference() const { return m_AdcReference; }

    // The ping command of the active channels (bit 0 fires, bits 1 and 2
    // the channels, bits 3 and 4 from algorithm settings lines 15 and 16).
    bLumekoCommandByte PingCommand() const;

protected:
    double ReadSenseValue() override;
    void SenseResistorStartUp() override;
    void FamilyStartUp() override;
    void TransducerCheck() override;
    void FacadeCreated() override;
    void DisplayPresenceChanging(bool Present) override;
    KoraEventCode_T FirePing() override;
    void RunTaskEnding(KoraEventCode_T Result) override;

private:
    // One channel's samples; Value is the link's third argument.
    KoraEventCode_T ReadChannelData(CDatabaseLumekoPingMetaData* Record, int Value);

    LumekoSubType_T m_LumekoSubType;
    unsigned int m_AdcReference;  // front end ADC reference counts (Hx displays)
};

#endif
