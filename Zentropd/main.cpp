// Zentropd: the service discovery daemon of a display unit. Announces the
// unit's broker over mDNS, finds the other units' brokers and relays node
// data between them; supervised through its watchdog FIFO.

#include "CrashLogConfiguration.h"
#include "FileSizeSignal.h"
#include "OSSCore.h"
#include "PlatformPaths.h"
#include "WatchdogWriter.h"
#include "Zentropd.h"

#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <string>

namespace
{

const int c_MajorVersion = 13;
const int c_MinorVersion = 31;
const char* const c_BuildNumber = "00095";
const unsigned c_MaxLogFiles = 50;
const unsigned c_MaxScreenDumps = 0;

void MainTask(void*)
{
    CWatchdogWriter watchdog(CPlatformPaths::Path(CPlatformPaths::ROOT_TMP, "/Zentropd.Watchdog"));
    {
        CZentropd daemon(nullptr);
        printf("Zentropd Created Daemon\n");
        fflush(stdout);
        QCoreApplication::exec();
    }
}

}

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    FileIO::IgnoreFileSizeSignal();
    // Never destroyed: main never returns.
    new QCoreApplication(argc, argv);

    char version[16];
    snprintf(version, sizeof(version), "v%d.%02d", c_MajorVersion, c_MinorVersion);
    static const std::string logDirectory = CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, "/Data/Log");
    CCrashLogConfiguration* crashLog = new CCrashLogConfiguration;
    crashLog->Init(logDirectory.c_str(), "ZTDAEMON", argv[0], version, c_BuildNumber, c_MaxLogFiles,
                   c_MaxScreenDumps, nullptr);

    OSS_Init(MainTask, nullptr);
    for (;;)
    {
        sleep(1);
    }
}
