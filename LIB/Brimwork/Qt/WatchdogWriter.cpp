#include "WatchdogWriter.h"

#include "BrimworkFile.h"
#include "ELADebug.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const int c_TickMs = 500;
const char c_Tick = '.';
const mode_t c_TimeoutFileMode = 0644;

}

CWatchdogWriter::CWatchdogWriter(const std::string& Path) : m_PipePath(Path), m_TimeoutPath(Path + ".timeout")
{
    // What a power cut or a kill left beside the time-out file while
    // replacing it (only its own: the directory is shared).
    FileIO::RemoveTemporaries(m_TimeoutPath, FileIO::TEMPORARIES_OF_THE_FILE);
    struct stat status;
    if (lstat(m_PipePath.c_str(), &status) == 0 && !S_ISFIFO(status.st_mode))
    {
        unlink(m_PipePath.c_str());
    }
    mkfifo(m_PipePath.c_str(), 0644);
    m_Timer.setInterval(c_TickMs);
    m_Timer.setSingleShot(false);
    connect(&m_Timer, SIGNAL(timeout()), this, SLOT(Toggle()));
    m_Timer.start();
}

CWatchdogWriter::~CWatchdogWriter()
{
    unlink(m_PipePath.c_str());
    unlink(m_TimeoutPath.c_str());
    m_Timer.stop();
}

void CWatchdogWriter::Toggle()
{
    // A FIFO only, never waiting for a reader: without one the open fails
    // and nothing is said. Anything else at the path is refused, said once
    // until the FIFO is back.
    const FileIO::Opened_T pipe = FileIO::Open(m_PipePath.c_str(), O_WRONLY | O_NONBLOCK, 0, FileIO::KIND_FIFO);
    if (pipe.m_Refusal != m_PipeRefusal)
    {
        BrimworkFile::ReportRefusal({__FILE__, __LINE__, "Toggle"}, "Watchdog FIFO", m_PipePath, pipe.m_Refusal,
                                    FileIO::KIND_FIFO);
        m_PipeRefusal = pipe.m_Refusal;
    }
    if (!pipe.Opened())
    {
        return;
    }
    int error = 0;
    RetryIO::Write(pipe.m_Fd.Get(), &c_Tick, sizeof(c_Tick), RetryIO::AT_POSITION, error);
    if (error != 0)
    {
        ELADebugEx(ELA_ERROR, __FILE__, __LINE__, "Toggle", "Write error");
    }
}

void CWatchdogWriter::SetWatchdogTimeout(int Timeout)
{
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%d", Timeout);
    if (length <= 0)
    {
        return;
    }
    // Replaced whole and durably: the supervisor never reads a number cut
    // short (a full disk), a write that fails leaves the earlier time-out,
    // and anything but a regular file at the path (a link, a FIFO, a
    // directory) is refused and left as it is.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = c_TimeoutFileMode;
    const int error = BrimworkFile::Replace({__FILE__, __LINE__, "SetWatchdogTimeout"}, "Watchdog time-out file",
                                            m_TimeoutPath, text, static_cast<size_t>(length), options);
    if (error != 0)
    {
        ELADebugEx(ELA_ERROR, __FILE__, __LINE__, "SetWatchdogTimeout", "Failed to write %s: %s",
                   m_TimeoutPath.c_str(), std::strerror(error));
    }
}
