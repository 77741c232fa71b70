#include "RecordingFactory.h"

#include "IOSSFile.h"

#include <fcntl.h>

namespace vxtest
{

KoraEventCode_T RecordingFactory::SendEvent(int Level, int Code, const char* Function, const char* Reason)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(
            RecordedEvent{Level, Code, Function != nullptr ? Function : "", Reason != nullptr ? Reason : ""});
    }
    return COSSLinuxFactory::SendEvent(Level, Code, Function, Reason);
}

std::vector<RecordedEvent> RecordingFactory::Events() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
}

void RecordingFactory::ClearEvents()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
    }
    // What comes next is said as if for the first time.
    GetEventSpell()->Forget();
}

bool RecordingFactory::HasEvent(int Code, const std::string& Text) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const RecordedEvent& event : m_Events)
    {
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
    for (const RecordedEvent& event : m_Events)
    {
        if (event.Level == Level && event.Code == Code && event.Function == Function && event.Text == Text)
        {
            return true;
        }
    }
    return false;
}

void RecordingFactory::PauseAfterReadLock(const std::function<void()>& Pause)
{
    m_PauseAfterReadLock = Pause;
}

IOSSFile* RecordingFactory::CreateFile(const char* Path, int Flags, int Mode)
{
    IOSSFile* file = COSSLinuxFactory::CreateFile(Path, Flags, Mode);
    if (m_PauseAfterReadLock && (Flags & O_ACCMODE) == O_RDONLY && file != nullptr && file->GetErrorCode() == 0)
    {
        std::function<void()> pause;
        pause.swap(m_PauseAfterReadLock);
        pause();
    }
    return file;
}

}
