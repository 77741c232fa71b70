#ifndef LED_PATTERN_MESSAGE_H
#define LED_PATTERN_MESSAGE_H

#include "KoraEventCode.h"

class IOSSFactory;

// Switches LED patterns of the LED task on and off over its pipe
// ("LedSetPattern:<n>" / "LedClrPattern:<n>"), and takes the pattern
// number out of such a command at the LED task.
class CLedPatternMessage
{
public:
    static const unsigned int COMMAND_TEXT_SIZE = 64;
    static const unsigned int MAX_PATTERN = 9;

    explicit CLedPatternMessage(IOSSFactory* Factory);
    virtual ~CLedPatternMessage() = default;

    KoraEventCode_T LedSetPattern(unsigned int Pattern);
    KoraEventCode_T LedClrPattern(unsigned int Pattern);

    // Sends Word immediately followed by Pattern in decimal, with its NUL,
    // to the pipe named by IPC_LED_TASK. Returns -125 and sends nothing
    // when the text needs more than 63 characters, 22 (EINVAL) and sends
    // nothing when Pattern is not 0..9, else the result of the send.
    KoraEventCode_T SendCommand(const char* Word, unsigned int Pattern);

    // The decimal number after the first ':' of Text (leading blanks and a
    // sign accepted, reading stops at the first non-digit); 0 without ':';
    // -1 when the number does not fit an int. Check it with IsValidPattern.
    int GetPatternNumber(const char* Text) const;

    // Formats Word and Pattern into the command text: 0 when it fits in 63
    // characters, else -125.
    KoraEventCode_T FormatCommand(const char* Word, unsigned int Pattern);

    bool IsValidPattern(unsigned int Pattern) const { return Pattern <= MAX_PATTERN; }
    // Pattern number taken from a received command, negative ones invalid.
    bool IsValidPattern(int Pattern) const { return Pattern >= 0 && IsValidPattern(static_cast<unsigned int>(Pattern)); }

    int GetErrorCode() const { return m_ErrorCode; }
    const char* GetCommandText() const { return m_CommandText; }

private:
    char m_CommandText[COMMAND_TEXT_SIZE];
    int m_ErrorCode;
    IOSSFactory* m_Factory;
};

#endif
