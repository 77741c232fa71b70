#include "FileSizeSignal.h"

#include <signal.h>

#include <cstring>

namespace FileIO
{

void IgnoreFileSizeSignal()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // Cannot fail for this signal and this action.
    sigaction(SIGXFSZ, &action, nullptr);
}

}
