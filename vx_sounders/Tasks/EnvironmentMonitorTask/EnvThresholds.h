#ifndef ENV_THRESHOLDS_H
#define ENV_THRESHOLDS_H

#include "HeatState.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <cstdint>
#include <string>

// The threshold machines of the environment monitor: ambient temperature
// (tells the ping task to stop or resume pinging, or on the Skelda7 limits
// the screen backlight), the two power amplifiers (tell the ping task) and
// the supply voltage (events only). Each has separate set and clear levels
// so that a reading near a limit does not toggle; every transition raises
// its event once, whose reporter sets or clears the LED pattern and the
// error-status bit.
//
// The ambient and power-amplifier machines tell the ping task their state
// at every reading (TellPingTask), not only when it changes: a ping task
// started at any moment, or one whose pipe lost a command, learns it within
// a reading. The state is kept (CHeatState) before it is told, for the
// monitor's next start, which takes it up (Resume), and for a ping task
// that starts while no monitor runs.
class CEnvThresholds
{
public:
    static const char* const BRIGHTNESS_VARIABLE;  // "SCREEN_BRIGHTNESS_FILE"
    static const uint32_t BACKLIGHT_LIMITED = 1000000;
    static const uint32_t BACKLIGHT_FREE = 0;

    explicit CEnvThresholds(IOSSFactory* Factory);
    CEnvThresholds(const CEnvThresholds&) = delete;
    CEnvThresholds& operator=(const CEnvThresholds&) = delete;

    // The machines that tell the ping task take up the state the last
    // monitor kept, to tell it from the first reading on.
    void Resume();

    // Keeps the state (the file mended when it does not hold it), then
    // tells it: the ambient machine's when Ambient, the amplifiers' when
    // Amplifiers. A command the pipe does not take (no reader, pipe full)
    // goes at the next reading.
    void TellPingTask(bool Ambient, bool Amplifiers);

    // Readings in 0.01 degC (-32768 no reading), the supply in mV (65535 no
    // reading).
    void CheckAmbientTemp(int16_t Reading);
    void CheckAmbientTempForBackLightControl(int16_t Reading);
    void IsPATempOk(int16_t Reading, int Amplifier);  // 1 or 2
    void CheckBatteryVolts(uint16_t Reading);

    // Writes Value and a newline over the file named by
    // SCREEN_BRIGHTNESS_FILE: 0 or the errno (-133 when it is not set).
    KoraEventCode_T SetBacklight(uint32_t Value);

    bool IsAmbientHot() const { return m_AmbientHot != 0; }
    bool IsBatteryHigh() const { return m_BatteryHigh != 0; }
    bool IsBatteryLow() const { return m_BatteryLow != 0; }
    bool IsPAHot(int Amplifier) const { return m_PAHot[Amplifier == 1 ? 0 : 1] != 0; }

private:
    // Writes the ping machines' state where the file does not hold it; a
    // failed write is tried again at the next reading.
    void KeepState();
    void Report(KoraEventCode_T Code, const char* Function, const char* Text, long Reading);

    IOSSFactory* m_Factory;  // not owned
    uint8_t m_AmbientHot;
    uint8_t m_BatteryHigh;
    uint8_t m_BatteryLow;
    uint8_t m_PAHot[2];
};

#endif
