/*
 * Runs Echotrial on a default-constructed controller; its result is the exit status.
 */
#include "EchotrialProgram.h"

int main(int argc, char* argv[])
{
    CSonarTestController controller;
    return RunEchotrial(controller, argc, argv);
}
