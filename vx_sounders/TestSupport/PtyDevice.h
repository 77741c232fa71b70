#ifndef VX_PTY_DEVICE_H
#define VX_PTY_DEVICE_H

#include "FifoReader.h"

namespace vxtest
{

// A character device that takes what a task writes, as a unit's drivers
// do: a pseudo-terminal in raw mode whose slave is the device's path (no
// link); the test reads what was written from the master. A slave end of
// its own stays open, so a task that opens and closes the device for each
// write never hangs the terminal up.
class PtyDevice : public ReadEnd
{
public:
    PtyDevice();
    ~PtyDevice() override;

private:
    int m_SlaveFd = -1;
};

}

#endif
