/*
 * Builds LED pattern commands as text and sends them to the LED task's pipe, and reads the pattern
 * number back out of such text. Both public switches go through SendCommand, which formats into
 * the object's one command buffer before sending, so each call overwrites the text of the last.
 */
#include "LedPatternMessage.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CLedPatternMessage::CLedPatternMessage(IOSSFactory* Factory) : m_CommandText(), m_ErrorCode(0), m_Factory(Factory) {}

KoraEventCode_T CLedPatternMessage::LedSetPattern(unsigned int Pattern)
{
    return SendCommand(PIPE_WORD_LED_SET_PATTERN, Pattern);
}

KoraEventCode_T CLedPatternMessage::LedClrPattern(unsigned int Pattern)
{
    return SendCommand(PIPE_WORD_LED_CLR_PATTERN, Pattern);
}

KoraEventCode_T CLedPatternMessage::SendCommand(const char* Word, unsigned int Pattern)
{
    const KoraEventCode_T formatted = FormatCommand(Word, Pattern);
    if (formatted != SUCCESS)
    {
        return formatted;
    }
    // Checked after formatting, so a text that is too long is reported ahead of a bad pattern, and
    // a refused pattern such as 10 still replaces the stored command text.
    if (!IsValidPattern(Pattern))
    {
        return EINVAL;
    }
    return PipeSender::Send(m_Factory, IPC_LED_TASK, m_CommandText);
}

int CLedPatternMessage::GetPatternNumber(const char* Text) const
{
    if (Text == nullptr)
    {
        return 0;
    }
    const char* colon = std::strchr(Text, ':');
    if (colon == nullptr)
    {
        return 0;
    }
    // The number after the colon; text after it is ignored, no number is 0.
    size_t pos = 0;
    int64_t value = 0;
    switch (DecimalText::ScanNumber(colon + 1, std::strlen(colon + 1), pos, DecimalText::INT32_LOW,
                                    DecimalText::INT32_HIGH, value))
    {
    case DecimalText::SCAN_NUMBER:
        return static_cast<int>(value);
    // -1 fails IsValidPattern, whereas the 0 given for a missing number passes as pattern 0.
    case DecimalText::SCAN_OUT_OF_RANGE:
        return -1;
    case DecimalText::SCAN_NO_NUMBER:
        break;
    }
    return 0;
}

KoraEventCode_T CLedPatternMessage::FormatCommand(const char* Word, unsigned int Pattern)
{
    if (Word == nullptr)
    {
        return EINVAL;
    }
    char text[COMMAND_TEXT_SIZE];
    const int needed = std::snprintf(text, sizeof(text), "%s%u", Word, Pattern);
    // snprintf returns the length without the NUL: 63 fits the 64 bytes, 64 would be cut short and
    // is refused.
    if (needed < 0 || static_cast<unsigned int>(needed) >= COMMAND_TEXT_SIZE)
    {
        return ERROR_REPORT_TOO_LARGE;
    }
    std::memcpy(m_CommandText, text, sizeof(m_CommandText));
    return SUCCESS;
}
