/*
 * Turns temperature and supply readings into hot, high and low flags, and passes changes on as
 * events, ping task commands and a backlight value. A check compares one reading with the flag
 * already held and acts only when it crosses the opposite level; between the two levels nothing
 * changes. The two ambient checks share one flag but use different levels, so they are
 * alternatives, not a pair. TellPingTask sends what the flags hold at that moment, so it belongs
 * after the checks of the same second. Resume belongs before the first check, because it
 * overwrites the heat flags with the kept ones.
 */
#include "EnvThresholds.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "FileOpen.h"
#include "FileRefusal.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "RetryIO.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

namespace
{

// Has to be caught before the comparisons: as a number it lies below the clear levels and would
// end a hot state that nothing has measured as over.
const int16_t NO_THRESHOLD_TEMPERATURE = INT16_MIN;
// As a number this is above the high limit, so a missing reading would raise a high voltage event
// if it were compared.
const uint16_t NO_VOLTAGE = 0xFFFF;

// 0.01 degC
const int16_t AMBIENT_SET_ABOVE = 9000;
// 9001 sets the flag, 8000 leaves it set and 7999 clears it.
const int16_t AMBIENT_CLEAR_BELOW = 8000;
const int16_t BACKLIGHT_SET_ABOVE = 7300;
// 7301 sets the flag, 7000 leaves it set and 6999 clears it.
const int16_t BACKLIGHT_CLEAR_AT_OR_BELOW = 6999;
const int16_t PA_SET_ABOVE = 12000;
const int16_t PA_CLEAR_AT_OR_BELOW = 8999;
// mV
const uint16_t BATTERY_HIGH_ABOVE = 32000;
const uint16_t BATTERY_NOT_HIGH_AT_OR_BELOW = 30999;
const uint16_t BATTERY_LOW_AT_OR_BELOW = 9999;
// 9999 sets the low flag, anything from 10000 to 11000 leaves it as it is, and 11001 clears it.
const uint16_t BATTERY_NOT_LOW_ABOVE = 11000;

// These names go out in the events and name the collector or the task, so a search of the events
// for CEnvThresholds does not find the transitions.
const char* const AMBIENT_FUNCTION = "CEnvMonDataCollector::CheckAmbientTemp";
const char* const BACKLIGHT_FUNCTION = "EnvironmentMonitorTask::CheckAmbientTempForBackLightControl";
const char* const PA_FUNCTION = "CEnvMonDataCollector::IsPATempOk";
const char* const BATTERY_FUNCTION = "CEnvMonDataCollector::CheckBatteryVolts";

const char* const TOO_HOT_TEXT = "Ambient Temp Too Hot reading :";
const char* const OK_NOW_TEXT = "Ambient Temp Ok Now reading :";
const char* const BATTERY_HIGH_TEXT = "Battery Volts Too High reading :";
const char* const BATTERY_LOW_TEXT = "Battery Volts Too Low reading :";
const char* const BATTERY_OK_TEXT = "Battery Volts Ok Now reading :";

const char* const AMBIENT_TOO_HOT_COMMAND = "AmbientTooHot";
const char* const AMBIENT_OK_COMMAND = "AmbientOK";
const char* const PA_TOO_HOT_COMMAND = "PATempTooHot";
const char* const PA_OK_COMMAND = "PATempOK";

// Lies outside the ranges of int16_t and uint16_t, so no reading passed to Report can be mistaken
// for it.
const long NO_READING_IN_TEXT = LONG_MIN;

const char* const RESUME_FUNCTION = "CEnvThresholds::Resume";
const char* const KEEP_FUNCTION = "CEnvThresholds::KeepState";

}

const char* const CEnvThresholds::BRIGHTNESS_VARIABLE = "SCREEN_BRIGHTNESS_FILE";

CEnvThresholds::CEnvThresholds(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_AmbientHot(0),
      m_BatteryHigh(0),
      m_BatteryLow(0),
      m_PAHot{0, 0}
{
}

void CEnvThresholds::Resume()
{
    HeatState_T kept = {false, {false, false}};
    // When no state can be read the flags stay cool as constructed, and heat shows again at the
    // first reading above a set level.
    if (!CHeatState::Read(m_Factory, RESUME_FUNCTION, kept))
    {
        return;
    }
    // The battery flags are not part of the kept state: a supply still out of range raises its
    // event again after a restart.
    m_AmbientHot = kept.m_AmbientHot ? 1 : 0;
    m_PAHot[0] = kept.m_PAHot[0] ? 1 : 0;
    m_PAHot[1] = kept.m_PAHot[1] ? 1 : 0;
    if (m_Factory != nullptr && (kept.m_AmbientHot || kept.AnyPAHot()))
    {
        const std::string reason = std::string("Taken up the kept heat state: ") +
                                   (kept.m_AmbientHot ? "ambient too hot" : "ambient ok") + ", " +
                                   (kept.AnyPAHot() ? "PA too hot" : "PA ok");
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, RESUME_FUNCTION, reason.c_str());
    }
}

void CEnvThresholds::KeepState()
{
    const HeatState_T now = {m_AmbientHot != 0, {m_PAHot[0] != 0, m_PAHot[1] != 0}};
    // Compared first, so that readings without a change do not rewrite the file.
    if (m_Factory == nullptr || CHeatState::Holds(m_Factory, now))
    {
        return;
    }
    const int result = CHeatState::Write(m_Factory, now);
    const std::string reason = CHeatState::Path(m_Factory) +
                               " cannot be written; a monitor started now may not know the heat state";
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, result, KEEP_FUNCTION, reason.c_str());
}

void CEnvThresholds::TellPingTask(bool Ambient, bool Amplifiers)
{
    if (m_Factory == nullptr)
    {
        return;
    }
    KeepState();
    // Only the primary ping task stops for heat. Sent only to a reader: a
    // pipe the ping task has made but not yet opened would take the text
    // and lose it at our close. What a pipe did not take goes at the next
    // reading.
    if (Ambient)
    {
        PipeSender::Send(m_Factory, IPC_PING_TASK, m_AmbientHot != 0 ? AMBIENT_TOO_HOT_COMMAND : AMBIENT_OK_COMMAND,
                         PIPE_TO_READER_FLAGS);
    }
    if (Amplifiers)
    {
        // One command covers both amplifiers: the OK goes out only when neither is hot.
        PipeSender::Send(m_Factory, IPC_PING_TASK,
                         (m_PAHot[0] != 0 || m_PAHot[1] != 0) ? PA_TOO_HOT_COMMAND : PA_OK_COMMAND,
                         PIPE_TO_READER_FLAGS);
    }
}

void CEnvThresholds::Report(KoraEventCode_T Code, const char* Function, const char* Text, long Reading)
{
    if (m_Factory == nullptr)
    {
        return;
    }
    std::string line(Text);
    if (Reading != NO_READING_IN_TEXT)
    {
        line += std::to_string(Reading);
    }
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, Code, Function, line.c_str());
}

void CEnvThresholds::CheckAmbientTemp(int16_t Reading)
{
    if (Reading == NO_THRESHOLD_TEMPERATURE)
    {
        return;
    }
    if (Reading > AMBIENT_SET_ABOVE && m_AmbientHot == 0)
    {
        Report(AMBIENT_TOO_HOT, AMBIENT_FUNCTION, TOO_HOT_TEXT, Reading);
        m_AmbientHot = 1;
    }
    else if (Reading < AMBIENT_CLEAR_BELOW && m_AmbientHot != 0)
    {
        Report(AMBIENT_COOLED_DOWN, AMBIENT_FUNCTION, OK_NOW_TEXT, Reading);
        m_AmbientHot = 0;
    }
}

void CEnvThresholds::CheckAmbientTempForBackLightControl(int16_t Reading)
{
    if (Reading == NO_THRESHOLD_TEMPERATURE)
    {
        return;
    }
    if (Reading > BACKLIGHT_SET_ABOVE && m_AmbientHot == 0)
    {
        Report(AMBIENT_TOO_HOT, BACKLIGHT_FUNCTION, TOO_HOT_TEXT, Reading);
        m_AmbientHot = 1;
        SetBacklight(BACKLIGHT_LIMITED);
    }
    else if (Reading <= BACKLIGHT_CLEAR_AT_OR_BELOW && m_AmbientHot != 0)
    {
        Report(AMBIENT_COOLED_DOWN, BACKLIGHT_FUNCTION, OK_NOW_TEXT, Reading);
        m_AmbientHot = 0;
        SetBacklight(BACKLIGHT_FREE);
    }
}

KoraEventCode_T CEnvThresholds::SetBacklight(uint32_t Value)
{
    // Without a factory the outcome is the same as for an unset variable. Past the null test
    // m_Factory is known to be set, which the refusal report below relies on when it dereferences
    // it.
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(BRIGHTNESS_VARIABLE) : nullptr;
    if (path == nullptr)
    {
        return NO_ENVIRONMENT_VARIABLE_FOUND;
    }
    // Only a regular file of one name (the brightness attribute is one)
    // takes the value, truncated once it is known to be one: a FIFO there
    // must not block us, a link or a second name not lead the value
    // elsewhere.
    FileIO::Opened_T opened = FileIO::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        ReportFileRefusal(*m_Factory, "CEnvThresholds::SetBacklight", "", "Backlight file", FileIO::KIND_REGULAR,
                          opened.m_Error, path);
        return opened.m_Error;
    }
    const std::string text = std::to_string(Value) + "\n";
    int result = 0;
    RetryIO::Write(opened.m_Fd.Get(), text.data(), text.size(), RetryIO::AT_POSITION, result);
    return result;
}

void CEnvThresholds::IsPATempOk(int16_t Reading, int Amplifier)
{
    // A number other than 1 counts as the second amplifier, as in IsPAHot.
    const int index = Amplifier == 1 ? 0 : 1;
    if (Reading == NO_THRESHOLD_TEMPERATURE)
    {
        return;
    }
    // A hot state starts only while neither amplifier is hot. With amplifier 1 hot, 12500 on
    // amplifier 2 raises nothing; once amplifier 1 has read 8999 or less, the next 12001 on
    // amplifier 2 sets its own flag.
    if (m_PAHot[0] == 0 && m_PAHot[1] == 0)
    {
        if (Reading > PA_SET_ABOVE)
        {
            Report(POWER_AMP_TOO_HOT, PA_FUNCTION, "PA is too Hot", NO_READING_IN_TEXT);
            m_PAHot[index] = 1;
        }
        return;
    }
    // Only the amplifier that set its flag can clear it; a cool reading from the other one does
    // not end the hot state.
    if (Reading <= PA_CLEAR_AT_OR_BELOW && m_PAHot[index] != 0)
    {
        Report(POWER_AMP_COOLED_DOWN, PA_FUNCTION, "PA is cool again", NO_READING_IN_TEXT);
        m_PAHot[index] = 0;
    }
}

void CEnvThresholds::CheckBatteryVolts(uint16_t Reading)
{
    if (Reading == NO_VOLTAGE)
    {
        return;
    }
    // Readings from 31000 to 32000 enter neither branch: the high flag stays as it is, and the low
    // flag is still tested below.
    if (Reading > BATTERY_HIGH_ABOVE)
    {
        if (m_BatteryHigh == 0)
        {
            Report(BATTERY_VOLTAGE_TOO_HIGH, BATTERY_FUNCTION, BATTERY_HIGH_TEXT, Reading);
            m_BatteryHigh = 1;
        }
    }
    else if (Reading <= BATTERY_NOT_HIGH_AT_OR_BELOW)
    {
        if (m_BatteryHigh != 0)
        {
            Report(BATTERY_VOLTAGE_NOT_HIGH, BATTERY_FUNCTION, BATTERY_OK_TEXT, Reading);
            m_BatteryHigh = 0;
        }
        if (Reading <= BATTERY_LOW_AT_OR_BELOW)
        {
            if (m_BatteryLow == 0)
            {
                Report(BATTERY_VOLTAGE_TOO_LOW, BATTERY_FUNCTION, BATTERY_LOW_TEXT, Reading);
                m_BatteryLow = 1;
            }
            return;
        }
    }
    // Readings above 32000 get here too, so a supply going from 9000 straight to 33000 sets high
    // and clears low in the same call.
    if (Reading > BATTERY_NOT_LOW_ABOVE && m_BatteryLow != 0)
    {
        Report(BATTERY_VOLTAGE_NOT_LOW, BATTERY_FUNCTION, BATTERY_OK_TEXT, Reading);
        m_BatteryLow = 0;
    }
}
