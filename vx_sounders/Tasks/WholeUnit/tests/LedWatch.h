#ifndef LED_WATCH_H
#define LED_WATCH_H

// The status LED as one who looks at the unit sees it: the LED task's
// writes to its device (a pseudo-terminal of the test's), one colour letter
// or "o" (off) each, with its NUL. A pattern's play is its flashes, each
// followed by "o", then one more "o": two "o" in a row end a play.
//
// While the weather watches a condition that stands (the unit too hot), an
// LED task started again shows it within one rotation of the patterns, and
// never green beside it: its first write is the green every start writes,
// none after it is. The LED task of a unit that is not watched is only read.

#include "WeatherFaults.h"

#include <string>

namespace weather
{

const char* const LED_GREEN_BESIDE_A_CONDITION = "the LED showed green while a condition stood";
const char* const LED_CONDITION_NOT_SHOWN = "the LED did not show a condition that stood";

class LedWatch
{
public:
    static constexpr char GREEN = 'g';
    static constexpr char OFF = 'o';
    // The writes of one play of every pattern the LED task has, the default
    // and the start's first write among them: a condition that stands is
    // shown within them, whichever others stand beside it.
    static constexpr unsigned int ROTATION_WRITES = 1 + 80;

    explicit LedWatch(Faults& Sink) : m_Faults(Sink) {}

    // What the device took since the last call.
    void Took(const std::string& Bytes)
    {
        for (const char letter : Bytes)
        {
            if (letter != '\0')
            {
                Write(letter);
            }
        }
    }

    // The LED task starts again (what its last life wrote taken in first):
    // from its first write on, the condition shown as a play of Flashes
    // flashes of Colour is watched until Unwatch.
    void Restarted(char Colour, unsigned int Flashes)
    {
        m_Watching = true;
        m_Colour = Colour;
        m_Flashes = Flashes;
        m_Writes = 0;
        m_Shown = false;
        m_GreenSaid = false;
        m_PlayColour = OFF;
        m_PlayFlashes = 0;
        m_Offs = 0;
    }

    // Whether the watched condition was shown, green was, or one rotation
    // passed without it.
    bool Settled() const { return !m_Watching || m_Shown || m_GreenSaid || m_Writes > ROTATION_WRITES; }
    unsigned int Writes() const { return m_Writes; }

    // The condition no longer stands: it must have been shown (Judge: the
    // unit ran whole meanwhile, no task of it ended by itself).
    void Unwatch(bool Judge)
    {
        if (m_Watching && !m_Shown && Judge)
        {
            m_Faults.Add(LED_CONDITION_NOT_SHOWN, "no play of " + std::to_string(m_Flashes) + " flash(es) of '" +
                                                      std::string(1, m_Colour) + "' in the " +
                                                      std::to_string(m_Writes) +
                                                      " write(s) of the LED task started again");
        }
        m_Watching = false;
    }

private:
    void Write(char Letter)
    {
        if (!m_Watching)
        {
            return;
        }
        ++m_Writes;
        if (Letter == GREEN && m_Writes > 1 && !m_GreenSaid)
        {
            m_GreenSaid = true;
            m_Faults.Add(LED_GREEN_BESIDE_A_CONDITION,
                         "write " + std::to_string(m_Writes) + " of the LED task started again was green");
        }
        if (Letter != OFF)
        {
            m_PlayFlashes = Letter == m_PlayColour ? m_PlayFlashes + 1 : 1;
            m_PlayColour = Letter;
            m_Offs = 0;
            return;
        }
        if (++m_Offs == 2)
        {
            // A play ended.
            m_Shown = m_Shown || (m_PlayColour == m_Colour && m_PlayFlashes == m_Flashes &&
                                  m_Writes <= ROTATION_WRITES);
            m_PlayColour = OFF;
            m_PlayFlashes = 0;
        }
    }

    Faults& m_Faults;
    bool m_Watching = false;
    char m_Colour = OFF;
    unsigned int m_Flashes = 0;
    unsigned int m_Writes = 0;  // of the life started again
    bool m_Shown = false;
    bool m_GreenSaid = false;
    char m_PlayColour = OFF;  // the play being written
    unsigned int m_PlayFlashes = 0;
    unsigned int m_Offs = 0;  // "o" in a row
};

}  // namespace weather

#endif
