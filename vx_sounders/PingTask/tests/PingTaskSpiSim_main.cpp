// ping_task on the SPI test factory, for the end-to-end tests of the units
// whose front end sits behind the FPGA SPI driver (Lumeko units, Jn
// displays): the program's entry as ping_task runs it, with simulated SPI
// front ends behind the device paths. VX_TEST_SPI_CONTROL names the control
// file (the model behind each path, scene, ADC values, faults and the Tsl
// FPGA's identification chips), VX_TEST_SPI_LOG the file the front ends log
// their transactions to. A line of the control file that is refused, at
// the start or when the file changes, is a line of the program's output
// ("ping_task_spi_sim: ..."), where the tests read the task's events.

#include "FileSizeSignal.h"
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
    FileIO::IgnoreFileSizeSignal();
    vxtest::SimulatedDeviceFactory factory;
    vxtest::SpiFrontEndControl frontEnds(factory, Variable(factory, "VX_TEST_SPI_CONTROL"),
                                         Variable(factory, "VX_TEST_SPI_LOG"), [](const std::string& Error) {
                                             std::printf("ping_task_spi_sim: %s\n", Error.c_str());
                                             std::fflush(stdout);
                                         });
    return PingTaskEntry::Run(&factory, argc, argv);
}
