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
// A command the ping task's pipe did not take (no reader yet, pipe full)
// stays pending and is sent again at each later reading of its machine
// until a write succeeds; a later transition replaces it, so the ping task
// only ever learns the latest state. The ambient and power-amplifier state
// is kept (CHeatState) before its command goes, for a ping task started
// later and for the monitor's next start, which takes it up (Resume).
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
    // monitor kept, and tell it anew: its last command may have been lost
    // with that monitor, or to a ping task that was not there.
    void Resume();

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
    const std::string& PendingAmbientCommand() const { return m_PendingAmbient; }
    const std::string& PendingPACommand() const { return m_PendingPA; }

private:
    // Makes Command the machine's pending one and tries to send it. Each
    // try keeps the state first (KeepState), so a command never goes before
    // the state it tells.
    void SendToPingTask(std::string& Pending, const char* Command);
    void RetryPending(std::string& Pending);
    // Keeps the ping machines' state once it changed, before the command
    // that tells it goes; a failed write is tried again at the next reading.
    void KeepState();
    void Report(KoraEventCode_T Code, const char* Function, const char* Text, long Reading);

    IOSSFactory* m_Factory;  // not owned
    uint8_t m_AmbientHot;
    uint8_t m_BatteryHigh;
    uint8_t m_BatteryLow;
    uint8_t m_PAHot[2];
    std::string m_PendingAmbient;  // empty: nothing to send
    std::string m_PendingPA;
    HeatState_T m_Kept;  // as last written
    bool m_KeepDue;      // the state differs from m_Kept, or its write failed
};

#endif
