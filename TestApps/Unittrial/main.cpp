#include "UnittrialProgram.h"

int main(int argc, char* argv[])
{
    CSystemTestController controller;
    return RunUnittrial(controller, argc, argv);
}
