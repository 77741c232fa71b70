/*
 * Steps a small state machine that turns the shared pattern table into single writes to the LED
 * device. The start state lights the default colour and picks a pattern, the flashing state
 * alternates colour and dark until the play ends, and the pause state picks the next pattern or
 * falls back to the start state. SetPattern and ClearPattern change just the table, not the state,
 * so their effect shows when the next pattern is selected.
 */
#include "LedController.h"

#include "ByteBuffer.h"
#include "EventCodes.h"
#include "IOSSFile.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>

namespace
{

// The LED's driver: a device, never through a link and never anything else
// at its path (a file there would take the LED's letters, a FIFO's reader
// might keep us waiting).
const int DEVICE_FLAGS = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | OSS_DEVICE_ONLY;
// A colour letter or "o", with its NUL.
const size_t LED_WRITE_SIZE = 2;

}

const char* const CLedController::DEVICE_VARIABLE = "LED_DEVICE_PATH";

CLedController::CLedController(IOSSFactory* Factory)
    : m_Status(0),
      m_State(STATE_START),
      m_FirstStep(1),
      m_PauseCount(0),
      m_FlashStep(0),
      m_PatternIndex(LED_PATTERN_DEFAULT),
      m_Phase(1),
      m_PatternCount(LED_PATTERN_COUNT),
      m_Factory(Factory),
      m_DeviceRefusals(Factory, "CLedController::WriteLed", "LED device", FileIO::KIND_DEVICE)
{
}

KoraEventCode_T CLedController::SetPattern(unsigned int Number)
{
    if (Number >= m_PatternCount)
    {
        return EINVAL;
    }
    LedPattern_T* table = LedPatternTable();
    // Dropped before Number is raised, so that raising the default itself leaves it active.
    table[LED_PATTERN_DEFAULT].m_Active = 0;
    table[Number].m_Active = 1;
    return 0;
}

KoraEventCode_T CLedController::ClearPattern(unsigned int Number)
{
    if (Number >= m_PatternCount)
    {
        return EINVAL;
    }
    LedPattern_T& pattern = LedPatternTable()[Number];
    pattern.m_Active = 0;
    // Reset so that a pattern raised again later gets its full number of plays.
    pattern.m_PlaysStarted = 0;
    return 0;
}

void CLedController::Update()
{
    switch (m_State)
    {
    case STATE_START:
        StartDefaultPattern();
        break;
    case STATE_FLASHING:
        FlashStep();
        break;
    case STATE_PAUSE:
        SelectNextPattern();
        break;
    }
}

void CLedController::BeginPlay()
{
    m_State = STATE_FLASHING;
    m_FirstStep = 1;
    m_FlashStep = 0;
}

void CLedController::StartDefaultPattern()
{
    m_Phase = 1;
    m_PauseCount = 0;
    m_FlashStep = 0;
    LedPattern_T* table = LedPatternTable();
    table[LED_PATTERN_DEFAULT].m_Active = 1;
    WriteLed(table[LED_PATTERN_DEFAULT].m_Colour);
    if (FindNextActivePattern())
    {
        BeginPlay();
    }
}

void CLedController::SelectNextPattern()
{
    // The count was set to 0 when the play ended, so it reaches 1 here and the pause lasts one
    // Update, which writes nothing.
    ++m_PauseCount;
    if (m_PauseCount > 0)
    {
        m_PauseCount = 0;
        if (FindNextActivePattern())
        {
            BeginPlay();
        }
        else
        {
            m_State = STATE_START;
        }
    }
}

bool CLedController::FindNextActivePattern()
{
    const LedPattern_T* table = LedPatternTable();
    // From index 8 of 10 the search looks at 9, 0, 1 and on to 7. The current pattern is passed
    // over and plays again only if no other is active.
    for (uint32_t look = 1; look <= m_PatternCount; ++look)
    {
        const uint32_t index = (m_PatternIndex + look) % m_PatternCount;
        if (index != m_PatternIndex && table[index].m_Active != 0)
        {
            m_PatternIndex = index;
            return true;
        }
    }
    return table[m_PatternIndex].m_Active != 0;
}

bool CLedController::IsPatternFinished()
{
    LedPattern_T& pattern = LedPatternTable()[m_PatternIndex];
    if (static_cast<int32_t>(m_FlashStep) < pattern.m_FlashCount)
    {
        return false;
    }
    m_FlashStep = 0;
    // Plays are counted as they start: with a repeat count of 3 the pattern drops out at the end
    // of its third play. A count of 0 repeats until the pattern is cleared.
    if (pattern.m_RepeatCount > 0 && pattern.m_PlaysStarted >= pattern.m_RepeatCount)
    {
        pattern.m_Active = 0;
        pattern.m_PlaysStarted = 0;
    }
    return true;
}

void CLedController::FlashStep()
{
    LedPattern_T& pattern = LedPatternTable()[m_PatternIndex];
    if (!IsPatternFinished())
    {
        if (m_FirstStep != 0)
        {
            ++pattern.m_PlaysStarted;
            m_FirstStep = 0;
            // The closing OFF write of the play before left the phase at 0; without this the new
            // play would begin dark.
            m_Phase = 1;
        }
        // One flash takes two steps, colour then dark. A flash count of 2 gives four such steps,
        // and the fifth finds the play finished.
        WriteLed(pattern.m_Colour);
        return;
    }
    m_State = STATE_PAUSE;
    m_PauseCount = 0;
    WriteLed(OFF);
}

KoraEventCode_T CLedController::WriteLed(char Colour)
{
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(DEVICE_VARIABLE) : nullptr;
    std::unique_ptr<IOSSFile> device;
    if (path != nullptr)
    {
        device.reset(m_Factory->CreatePipe(path, DEVICE_FLAGS));
    }
    const int code = device != nullptr ? device->GetErrorCode() : 0;
    const bool usable = device != nullptr && code == 0;
    m_DeviceRefusals.Note(path, code);
    uint8_t text[LED_WRITE_SIZE] = {static_cast<uint8_t>(m_Phase != 0 ? Colour : OFF), 0};
    if (usable)
    {
        // A device that takes nothing only loses this step's light.
        Buffer_Bytes_T buffer(text, sizeof text);
        device->Write(&buffer);
    }
    // The phase moves on even when nothing was written, so a missing device does not stall the
    // sequence. A flash counts once its dark half is done.
    if (m_Phase != 0)
    {
        m_Phase = 0;
    }
    else
    {
        ++m_FlashStep;
        m_Phase = 1;
    }
    return 0;
}
