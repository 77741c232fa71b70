#include "FileSizeSignal.h"
#include "UnittrialProgram.h"

int main(int argc, char* argv[])
{
    // Before anything is written: over a file size limit a write fails
    // (EFBIG) and is reported, as on a full partition, rather than ending
    // the program in the middle of it.
    FileIO::IgnoreFileSizeSignal();
    CSystemTestController controller;
    return RunUnittrial(controller, argc, argv);
}
