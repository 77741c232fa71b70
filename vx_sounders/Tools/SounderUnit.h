#ifndef SOUNDER_UNIT_H
#define SOUNDER_UNIT_H

// The unit that the run command runs: the products it can be, their task
// programs, and the unit's files and environment in the run's temporary
// root (its database directories, pipes, PID and ADC files), as the tests
// give a task program its unit.

#include <sys/types.h>

#include <string>
#include <vector>

// The front end a product pings: the two-channel TR front end behind its
// UART link (the program tr_frontend_sim on pseudo-terminals, pinged by
// ping_task), or the Lumeko FPGA behind its SPI driver, simulated inside the
// test-only ping_task_spi_sim (the ping task's own entry on a factory that
// puts simulated front ends behind the FPGA device paths), which runs in
// place of ping_task.
enum FrontEnd_T
{
    TR_FRONT_END,
    LUMEKO_FPGA
};

// Sensor values as the board's ADC files hold them (12-bit counts).
struct Product_T
{
    const char* m_Name;
    FrontEnd_T m_FrontEnd;
    const char* m_ModelVariable;
    // The sense resistor of a 200 W transducer, 10 kilo-ohms (4.7 on a
    // VX200, whose band is lower); a Lumeko unit reads it from its FPGA.
    const char* m_SenseCounts;
    // A 12 V supply through the VX100 family's divider; the divider of the
    // Lumeko and Skelda units gives twice the counts.
    const char* m_SupplyCounts;
};

const char* const UNIT_SERIAL_NUMBER = "1000";

// The product named Name; nullptr for one that does not run here.
const Product_T* FindProduct(const std::string& Name);
std::vector<std::string> ProductNames();
// Its PRODUCT_ID: the tests' part number of its model and a revision.
std::string ProductIdOf(const Product_T& Product);

// Its task programs in the order the unit starts them.
std::vector<std::string> TasksOf(const Product_T& Product);

// Why the task program Task ends by itself in every run, by its design and
// not a fault, when it ends with status 0; nullptr for a task that runs
// until it is stopped.
const char* EndByDesign(const std::string& Task);

// The unit's directories, pipes and files in Root; true when all were made.
bool MakeUnitFiles(const std::string& Root, const Product_T& Product);

// The environment of the unit's programs with its files in Root and the
// simulator's control file Control ("NAME=value" entries).
std::vector<std::string> UnitEnvironment(const std::string& Root, const Product_T& Product,
                                         const std::string& Control);

// Writes Text into the file at Path, made or emptied first.
bool WriteTextFile(const std::string& Path, const std::string& Text, mode_t Mode = 0644);

#endif
