// ping_task: the ping task program. It chooses the ping task class from
// the product type (and, on the VX570, the transducer element given as its
// one argument) and starts it as every task is started.

#include "FileSizeSignal.h"
#include "FileVersion.h"
#include "OSSLinuxFactory.h"
#include "PingTaskEntry.h"

int main(int argc, char** argv)
{
    FileIO::IgnoreFileSizeSignal();
    // Every ping reads records that change only when a display changes them:
    // a file still of the version read is taken from what the reader holds,
    // for one look at its path. The ping task's readers keep their image
    // where a writer holds the file, as such a read does.
    CHeldFileVersion::TakeHeldVersions(true);
    COSSLinuxFactory factory;
    return PingTaskEntry::Run(&factory, argc, argv);
}
