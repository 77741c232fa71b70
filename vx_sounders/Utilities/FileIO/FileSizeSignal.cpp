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
    // Fails only for an invalid signal number: nothing to report.
    ::sigaction(SIGXFSZ, &action, nullptr);
}

}
