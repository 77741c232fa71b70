#ifndef ECRASH_ABORT_H
#define ECRASH_ABORT_H

// The fatal stop of the display-side code and the texts that say why a
// process stopped itself. Only the first abort or assertion text of a
// process counts; the crash report shows it in place of the signal details.

// Maximum characters of each text (its NUL not counted).
const unsigned ECRASH_TEXT_MAX = 2047;

// Stores "*  " and the formatted text, then abort(). Returns at once, storing
// nothing, when a text is already set.
void eCrash_Abort(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// Stores "Abort: <Message> (<Code>)\n*         <File>:<Line>", then abort();
// returns at once when a text is already set.
void eCrash_Abort(const char* Message, int Code, const char* File, int Line);
// Stores "Assertion '<Expression>' failed.\n*  <File>:<Line>" unless a text
// is already set. Does not stop the process: the caller does.
void eCrash_assert(const char* Expression, const char* File, int Line);
// Prints "TslAbort: <Message> (<Code>) at <File>:<Line>" on standard output,
// then the message form of eCrash_Abort (so it returns only when a text was
// already set).
void TslAbort(const char* Message, int Code, const char* File, int Line);

// The stored texts, or null while none is stored.
const char* eCrash_GetAbortText();
const char* eCrash_GetAssertText();

#endif
