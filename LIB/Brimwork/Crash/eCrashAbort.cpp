/*
 * Formats the text that says why the process stopped itself and keeps it in static buffers that
 * the getters hand out by pointer. The aborts and the assertion share one claim, so the first
 * caller in the process wins and later ones return. A ready flag is set only after its buffer is
 * filled, so a reader on another thread gets null rather than half a text.
 */
#include "eCrashAbort.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

char s_AbortText[ECRASH_TEXT_MAX + 1];
char s_AssertText[ECRASH_TEXT_MAX + 1];
std::atomic<bool> s_TextSet(false);
// Which text is complete, for readers on other threads (and the crash handler).
std::atomic<bool> s_AbortTextReady(false);
std::atomic<bool> s_AssertTextReady(false);

// True for the one caller that may store the process's text.
bool ClaimText()
{
    // exchange returns the old value in one atomic step, so of two racing threads just one sees
    // false.
    return !s_TextSet.exchange(true);
}

}

void eCrash_Abort(const char* Format, ...)
{
    if (!ClaimText())
    {
        return;
    }
    static const char c_Prefix[] = "*  ";
    std::memcpy(s_AbortText, c_Prefix, sizeof(c_Prefix));
    va_list arguments;
    va_start(arguments, Format);
    // Starts on the prefix's NUL, at offset 3, which leaves 2045 bytes including the new NUL;
    // longer text is cut.
    std::vsnprintf(s_AbortText + sizeof(c_Prefix) - 1, sizeof(s_AbortText) - (sizeof(c_Prefix) - 1), Format,
                   arguments);
    va_end(arguments);
    s_AbortTextReady.store(true);
    std::abort();
}

void eCrash_Abort(const char* Message, int Code, const char* File, int Line)
{
    if (!ClaimText())
    {
        return;
    }
    std::snprintf(s_AbortText, sizeof(s_AbortText), "Abort: %s (%d)\n*         %s:%d", Message, Code, File, Line);
    s_AbortTextReady.store(true);
    std::abort();
}

void eCrash_assert(const char* Expression, const char* File, int Line)
{
    if (!ClaimText())
    {
        return;
    }
    std::snprintf(s_AssertText, sizeof(s_AssertText), "Assertion '%s' failed.\n*  %s:%d", Expression, File, Line);
    s_AssertTextReady.store(true);
}

void TslAbort(const char* Message, int Code, const char* File, int Line)
{
    std::printf("TslAbort: %s (%d) at %s:%d\n", Message, Code, File, Line);
    // abort() need not flush stdio buffers, so the line is pushed out first.
    std::fflush(stdout);
    eCrash_Abort(Message, Code, File, Line);
}

const char* eCrash_GetAbortText()
{
    return s_AbortTextReady.load() ? s_AbortText : nullptr;
}

const char* eCrash_GetAssertText()
{
    return s_AssertTextReady.load() ? s_AssertText : nullptr;
}
