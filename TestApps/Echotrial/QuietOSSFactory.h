#ifndef QUIET_OSS_FACTORY_H
#define QUIET_OSS_FACTORY_H

// The sounder's OS-services factory as Echotrial builds it: no event lines,
// LED patterns or status bits, no acknowledgements to an error handler that
// is not running, and no file watches. The FPGA layer then tells its
// failures only through its return codes, which Echotrial reports itself.
// Factory is COSSLinuxFactory, or a test's factory derived from it.

#include "EventCodes.h"
#include "IOSSFactory.h"

template <class Factory>
class CQuietOSSFactory : public Factory
{
public:
    KoraEventCode_T SendEvent(int, int, const char*, const char*) override { return SUCCESS; }
    KoraEventCode_T SendAckToErrorHandler(const char*) override { return SUCCESS; }
    IOSSNotify* CreateNotify() override { return nullptr; }
};

#endif
