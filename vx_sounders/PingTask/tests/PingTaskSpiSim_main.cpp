// ping_task on the SPI test factory, for the end-to-end tests of the units
// whose front end sits behind the FPGA SPI driver (Lumeko units, Jn
// displays): the program's entry as ping_task runs it, with simulated SPI
// front ends behind the device paths. VX_TEST_SPI_CONTROL names the control
// file (the model behind each path, scene, ADC values and faults),
// VX_TEST_SPI_LOG the file the front ends log their transactions to.

#include "PingTaskEntry.h"
#include "SimulatedDeviceFactory.h"
#include "SpiFrontEndControl.h"

#include <cstdio>
#include <string>

namespace
{

std::string Variable(IOSSFactory& Factory, const char* Name)
{
    const char* value = Factory.GetEnv(Name);
    return value != nullptr ? value : "";
}

}

int main(int argc, char** argv)
{
    vxtest::SimulatedDeviceFactory factory;
    vxtest::SpiFrontEndControl frontEnds(factory, Variable(factory, "VX_TEST_SPI_CONTROL"),
                                         Variable(factory, "VX_TEST_SPI_LOG"));
    for (const std::string& error : frontEnds.Errors())
    {
        std::fprintf(stderr, "ping_task_spi_sim: %s\n", error.c_str());
    }
    return PingTaskEntry::Run(&factory, argc, argv);
}
