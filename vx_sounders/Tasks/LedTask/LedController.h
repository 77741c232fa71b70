#ifndef LED_CONTROLLER_H
#define LED_CONTROLLER_H

#include "FileRefusal.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "LedPattern.h"

#include <cstdint>

// Plays the active patterns of the pattern table in turn on the LED device
// named by LED_DEVICE_PATH, one step per Update (once a second): a colour
// letter or "o", each with its NUL, in one write. A pattern being played
// always finishes its play; a newly raised one waits for the next
// selection; with nothing left active the default pattern comes back.
class CLedController
{
public:
    enum State_T
    {
        STATE_START = 0,
        STATE_FLASHING = 1,
        STATE_PAUSE = 2
    };

    static const char OFF = 'o';
    static const char* const DEVICE_VARIABLE;  // "LED_DEVICE_PATH"

    explicit CLedController(IOSSFactory* Factory);
    virtual ~CLedController() = default;
    CLedController(const CLedController&) = delete;
    CLedController& operator=(const CLedController&) = delete;

    // Raises pattern Number (the default drops, unless Number is it): 0, or
    // 22 (EINVAL) and nothing changed for a number of 10 or more.
    KoraEventCode_T SetPattern(unsigned int Number);
    // Clears pattern Number and its plays: 0, or 22 as above.
    KoraEventCode_T ClearPattern(unsigned int Number);

    // One step of the sequence.
    void Update();
    KoraEventCode_T WriteLed(char Colour);
    void FlashStep();

    void StartDefaultPattern();
    void SelectNextPattern();
    // The rotating search from the entry after the one played: true when a
    // pattern is to be played (then the current one).
    bool FindNextActivePattern();
    // The end-of-play test with the repeat rule; true when the play ended.
    bool IsPatternFinished();

    void SetState(State_T State) { m_State = State; }
    State_T GetState() const { return m_State; }
    KoraEventCode_T GetErrorCode() const { return m_Status; }
    uint32_t GetCurrentPattern() const { return m_PatternIndex; }

private:
    void BeginPlay();

    KoraEventCode_T m_Status;
    State_T m_State;
    uint8_t m_FirstStep;
    uint32_t m_PauseCount;
    uint32_t m_FlashStep;
    uint32_t m_PatternIndex;
    uint8_t m_Phase;  // 1: the next write shows the colour; 0: it switches the LED off
    uint32_t m_PatternCount;
    IOSSFactory* m_Factory;  // not owned
    CRefusalSpell m_DeviceRefusals;  // the device path's refusal, once a spell
};

#endif
