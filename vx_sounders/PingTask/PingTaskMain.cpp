// ping_task: the ping task program. It chooses the ping task class from
// the product type (and, on the VX570, the transducer element given as its
// one argument) and starts it as every task is started.

#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "PingTaskEntry.h"

int main(int argc, char** argv)
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    return PingTaskEntry::Run(&factory, argc, argv);
}
