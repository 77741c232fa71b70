/*
 * Passes events and file requests on to the real Linux factory while noting them or stopping at
 * them for a test. SendEvent sorts each event into one of two lists under m_Mutex, and the queries
 * copy or search those lists under the same mutex. The two hooks that CreateFile looks at have no
 * lock, so they must be set while no other thread creates files.
 */
#include "RecordingFactory.h"

#include "IOSSFile.h"
#include "LockHoldReport.h"
#include "OSSLinuxFile.h"

#include <fcntl.h>

namespace vxtest
{

KoraEventCode_T RecordingFactory::SendEvent(int Level, int Code, const char* Function, const char* Reason)
{
    {
        // Null texts become empty ones, since a std::string cannot be made from a null pointer.
        RecordedEvent event{Level, Code, Function != nullptr ? Function : "", Reason != nullptr ? Reason : ""};
        std::lock_guard<std::mutex> lock(m_Mutex);
        (event.Function == CLockHoldReport::FUNCTION ? m_HoldReports : m_Events).push_back(std::move(event));
    }
    return COSSLinuxFactory::SendEvent(Level, Code, Function, Reason);
}

std::vector<RecordedEvent> RecordingFactory::Events() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
}

std::vector<RecordedEvent> RecordingFactory::HoldReports() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_HoldReports;
}

void RecordingFactory::ClearEvents()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
        m_HoldReports.clear();
    }
    // What comes next is said as if for the first time.
    GetEventSpell()->Forget();
}

bool RecordingFactory::HasEvent(int Code, const std::string& Text) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const RecordedEvent& event : m_Events)
    {
        // An empty Text matches any text; to look for an event whose text is empty, use the form
        // with four arguments.
        if (event.Code == Code && (Text.empty() || event.Text == Text))
        {
            return true;
        }
    }
    return false;
}

bool RecordingFactory::HasEvent(int Level, int Code, const std::string& Function, const std::string& Text) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const std::vector<RecordedEvent>* said : {&m_Events, &m_HoldReports})
    {
        for (const RecordedEvent& event : *said)
        {
            if (event.Level == Level && event.Code == Code && event.Function == Function && event.Text == Text)
            {
                return true;
            }
        }
    }
    return false;
}

void RecordingFactory::PauseAfterReadLock(const std::function<void()>& Pause)
{
    m_PauseAfterReadLock = Pause;
}

namespace
{

// The real file object, whose fsync calls a hook first.
class SyncWatchedFile : public COSSLinuxFile
{
public:
    SyncWatchedFile(const char* Path, int Flags, int Mode, const std::function<void()>& Hook)
        : COSSLinuxFile(Path, Flags, Mode), m_Hook(Hook)
    {
    }
    int Fsync() override
    {
        m_Hook();
        return COSSLinuxFile::Fsync();
    }

private:
    std::function<void()> m_Hook;
};

}

void RecordingFactory::CallBeforeWriterSync(const std::function<void()>& Hook)
{
    m_BeforeWriterSync = Hook;
}

IOSSFile* RecordingFactory::CreateFile(const char* Path, int Flags, int Mode)
{
    // O_ACCMODE masks out the other flags, so O_WRONLY | O_CREAT counts as writing; O_RDWR does
    // not.
    if (m_BeforeWriterSync && (Flags & O_ACCMODE) == O_WRONLY)
    {
        // The file keeps its own copy of the hook, so disarming later does not reach files already
        // made.
        return new SyncWatchedFile(Path, Flags, Mode, m_BeforeWriterSync);
    }
    IOSSFile* file = COSSLinuxFactory::CreateFile(Path, Flags, Mode);
    if (m_PauseAfterReadLock && (Flags & O_ACCMODE) == O_RDONLY && file != nullptr && file->GetErrorCode() == 0)
    {
        std::function<void()> pause;
        // Emptied before the call, so a read-only file created inside the pause does not start it
        // again. A failed open does not get here and leaves the hook armed.
        pause.swap(m_PauseAfterReadLock);
        pause();
    }
    return file;
}

}
