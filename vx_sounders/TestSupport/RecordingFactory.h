#ifndef VX_RECORDING_FACTORY_H
#define VX_RECORDING_FACTORY_H

#include "OSSLinuxFactory.h"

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
// reporting it, so tests can check exact log texts.
class RecordingFactory : public COSSLinuxFactory
{
public:
    KoraEventCode_T SendEvent(int Level, int Code, const char* Function, const char* Reason) override;

    std::vector<RecordedEvent> Events() const;
    void ClearEvents();

    // True when an event with this code (and text, when given) was recorded.
    bool HasEvent(int Code, const std::string& Text = std::string()) const;

private:
    mutable std::mutex m_Mutex;
    std::vector<RecordedEvent> m_Events;
};

}

#endif
