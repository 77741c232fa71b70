#ifndef WATCHDOG_WRITER_H
#define WATCHDOG_WRITER_H

// Proves to an outside supervisor that the owning thread's Qt event loop is
// alive: one "." a tick (500 ms) into a FIFO while a reader has it open, and
// the supervisor's time-out in "<fifo>.timeout" on request.

#include "FileOpen.h"

#include <QObject>
#include <QTimer>

#include <string>

class CWatchdogWriter : public QObject
{
    Q_OBJECT

public:
    // Makes the FIFO (mode 0644); an entry at Path that is not a FIFO is
    // removed first, and so is what a cut left beside the time-out file
    // while replacing it. Starts the timer.
    explicit CWatchdogWriter(const std::string& Path);
    ~CWatchdogWriter() override;

    // Replaces the time-out file, whole and durably, by the decimal time-out
    // (no newline); a failure is logged and leaves the earlier file. Anything
    // but a regular file at the path is refused (logged) and left alone.
    void SetWatchdogTimeout(int Timeout);

public slots:
    // One "." into the FIFO when a reader has it open; "Write error" (level
    // 3) when the write fails. Writes only into a FIFO, never through a
    // link; anything else at the path is refused (logged once).
    void Toggle();

private:
    std::string m_PipePath;
    std::string m_TimeoutPath;
    QTimer m_Timer;
    FileIO::Refusal_T m_PipeRefusal = FileIO::NOT_REFUSED;  // of the last tick, said when it changes
};

#endif
