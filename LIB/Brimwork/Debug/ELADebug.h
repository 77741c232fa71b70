#ifndef ELA_DEBUG_H
#define ELA_DEBUG_H

// The one logging call of the display-side code. Levels 2 (FATAL) to 9
// (TRACE); a smaller level is more severe. Where each message goes (system
// log, standard error, a UDP listener) is set by the debug-level and
// network-logging files under /tessaline/Data. Process-wide; nothing to set
// up before the first call.

enum ELADebugLevel_T : unsigned
{
    ELA_FATAL = 2,
    ELA_ERROR = 3,
    ELA_WARNING = 4,
    ELA_NOTICE = 5,
    ELA_INFO = 6,
    ELA_DEBUG = 7,
    ELA_DETAIL = 8,
    ELA_TRACE = 9,
};

extern "C" int ELADebugEx(unsigned Level, const char* File, int Line, const char* Function, const char* Format, ...)
    __attribute__((format(printf, 5, 6)));

// Tests only: system-log lines go to Writer (priority, ident, line) instead
// of syslog(3); null restores syslog.
typedef void (*ELASystemLogWriter_t)(int Priority, const char* Ident, const char* Line);
void ELADebugSetSystemLogWriterForTests(ELASystemLogWriter_t Writer);
// Tests only: the next call re-reads the debug-level file, as it would after
// ten seconds.
void ELADebugExpireLevelFileForTests();

#endif
