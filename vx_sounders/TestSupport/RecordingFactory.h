#ifndef VX_RECORDING_FACTORY_H
#define VX_RECORDING_FACTORY_H

#include "OSSLinuxFactory.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest
{

struct RecordedEvent
{
    int Level;
    int Code;
    std::string Function;
    std::string Text;
};

// The real factory, whose SendEvent also records each event before
// reporting it, so tests can check exact log texts. The process's own
// lock-hold warnings (LockHoldReport.h) are kept apart: a starved machine
// may make any test's process hold a record's lock past a moment, and the
// events of the code under test must not count them.
class RecordingFactory : public COSSLinuxFactory
{
public:
    KoraEventCode_T SendEvent(int Level, int Code, const char* Function, const char* Reason) override;

    // The events, hold warnings left out.
    std::vector<RecordedEvent> Events() const;
    // The process's lock-hold warnings.
    std::vector<RecordedEvent> HoldReports() const;
    // Forgets the events and the factory's spells (EventSpell.h): a failure
    // met after it is said as a first one, as a test's next case expects.
    void ClearEvents();

    // True when an event with this code (and text, when given) was recorded
    // (hold warnings left out).
    bool HasEvent(int Code, const std::string& Text = std::string()) const;
    // True when exactly this event was recorded (a hold warning included).
    bool HasEvent(int Level, int Code, const std::string& Function, const std::string& Text) const;

    // Armed with Pause, the next read-only CreateFile calls Pause once the
    // file object holds its lock (before anything is read), then disarms:
    // a seam to let another process act while this one holds a read lock.
    void PauseAfterReadLock(const std::function<void()>& Pause);
    // Armed with Hook, every fsync of a file object that this factory made
    // for writing calls Hook first (the writer has written its bytes and
    // holds its lock, or has let it go, as it does): a seam to look from
    // another process at what a writer keeps out while it syncs. Null
    // disarms.
    void CallBeforeWriterSync(const std::function<void()>& Hook);
    IOSSFile* CreateFile(const char* Path, int Flags, int Mode) override;

private:
    mutable std::mutex m_Mutex;
    std::vector<RecordedEvent> m_Events;
    std::vector<RecordedEvent> m_HoldReports;
    std::function<void()> m_PauseAfterReadLock;
    std::function<void()> m_BeforeWriterSync;
};

}

#endif
