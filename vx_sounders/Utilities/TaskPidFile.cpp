#include "TaskPidFile.h"

#include "EventCodes.h"
#include "FileFaults.h"
#include "FileRefusal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace
{

const char* const PID_LOCATION = "PID_LOCATION";
const int PID_FILE_MODE = 0640;
// Not truncated at the open, never through a link and never into a file
// with another name: what is planted at the path must not lead our lines,
// or a truncation, to another file.
const int PID_FILE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY;
// Each line, its line end included, fits a buffer of this size.
const size_t PID_LINE_SIZE = 256;
const char* const FUNCTION_WRITE = "CTaskPidFile::WritePidFile";

void SleepMilliseconds(unsigned int Milliseconds)
{
    struct timespec remaining;
    remaining.tv_sec = static_cast<time_t>(Milliseconds / 1000);
    remaining.tv_nsec = static_cast<long>(Milliseconds % 1000) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

}

CTaskPidFile::CTaskPidFile(IOSSFactory* Factory, const char* PipeVariable)
    : m_Pid(-1),
      m_PipeVariable(),
      m_Factory(Factory),
      m_TaskName(Factory != nullptr ? Factory->GetTaskName() : std::string()),
      m_FileName(),
      m_WaitIntervalMs(DEFAULT_WAIT_INTERVAL_MS),
      m_WaitAttempts(DEFAULT_WAIT_ATTEMPTS)
{
    if (PipeVariable != nullptr)
    {
        std::strncpy(m_PipeVariable, PipeVariable, PIPE_VARIABLE_SIZE);
        m_PipeVariable[PIPE_VARIABLE_SIZE - 1] = '\0';
    }
}

std::string CTaskPidFile::PidFileName(int Pid)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%d.txt", Pid);
    return name;
}

void CTaskPidFile::SetWaitSchedule(unsigned int IntervalMs, unsigned int Attempts)
{
    m_WaitIntervalMs = IntervalMs;
    m_WaitAttempts = Attempts;
}

KoraEventCode_T CTaskPidFile::ReportFailure(KoraEventCode_T Code, const char* What)
{
    const std::string reason = std::string(What) + " " + m_FileName;
    m_Factory->SendEvent(EVENT_LEVEL_ERROR, Code, FUNCTION_WRITE, reason.c_str());
    return Code;
}

KoraEventCode_T CTaskPidFile::WritePidFile()
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    const char* directory = m_Factory->GetEnv(PID_LOCATION);
    m_Pid = static_cast<int>(getpid());
    if (directory == nullptr)
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    // A failure here shows as a failed open below.
    m_Factory->CreateFullPath(directory);
    m_FileName = std::string(directory) + "/" + PidFileName(m_Pid);

    std::unique_ptr<IOSSFile> file(m_Factory->CreateFile(m_FileName.c_str(), PID_FILE_FLAGS, PID_FILE_MODE));
    if (!file)
    {
        return ReportFailure(OSS_FILE_FAILURE, "failed to open PID file");
    }
    KoraEventCode_T code = file->GetErrorCode();
    if (code != 0)
    {
        if (ReportFileRefusal(*m_Factory, FUNCTION_WRITE, "", "PID file", FileIO::KIND_REGULAR, code, m_FileName.c_str()))
        {
            return code;
        }
        return ReportFailure(code, "failed to open PID file");
    }
    // Truncated only now that the file is ours (locked) and regular: a file
    // left by an earlier process of the same pid must not keep lines of its
    // own beyond ours.
    code = file->Ftruncate(0);
    if (code != 0)
    {
        return ReportFailure(code, "failed to write PID file");
    }

    // The four lines in one write; names are cut so that every line keeps
    // its line end.
    char lines[4 * PID_LINE_SIZE];
    std::snprintf(lines, sizeof(lines), "%.254s\n%.254s\n%d\n%d.%02d\n", m_TaskName.c_str(), m_PipeVariable, m_Pid,
                  SOFTWARE_VERSION_MAJOR, SOFTWARE_VERSION_MINOR);
    if (!file->WriteStream(lines))
    {
        const KoraEventCode_T code = file->GetErrorCode() != 0 ? file->GetErrorCode() : FAILED_TO_WRITE_FILE_CONTENTS;
        // Removed while still ours and locked: a PID file cut short is
        // never read as a task's.
        FileFaults::Unlink(m_FileName.c_str());
        return ReportFailure(code, "failed to write PID file");
    }
    return SUCCESS;
}

bool CTaskPidFile::WaitForPidFile(int Pid)
{
    if (m_Factory == nullptr)
    {
        return false;
    }
    const char* directory = m_Factory->GetEnv(PID_LOCATION);
    if (directory == nullptr)
    {
        return false;
    }
    const std::string name = PidFileName(Pid);
    for (unsigned int attempt = 0; attempt < m_WaitAttempts; ++attempt)
    {
        SleepMilliseconds(m_WaitIntervalMs);
        if (m_Factory->CheckForFile(directory, name.c_str()))
        {
            return true;
        }
    }
    return false;
}

KoraEventCode_T CTaskPidFile::RemovePidFile()
{
    if (m_Pid == -1)
    {
        return OSS_FILE_FAILURE;
    }
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    const char* directory = m_Factory->GetEnv(PID_LOCATION);
    if (directory == nullptr)
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    m_FileName = std::string(directory) + "/" + PidFileName(m_Pid);
    const int error = FileFaults::Unlink(m_FileName.c_str());
    if (error != 0 && error != ENOENT)
    {
        return error;
    }
    return SUCCESS;
}
