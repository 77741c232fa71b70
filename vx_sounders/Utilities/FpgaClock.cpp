/*
 * Picks the FPGA clock rate from the environment, read anew on each call; a null factory counts as
 * an unset variable and gives the standard rate.
 */
#include "FpgaClock.h"

#include "DecimalText.h"

namespace
{

const char* const FPGA_SIZE_VARIABLE = "ZI345_FPGA_SIZE";
const uint32_t LARGE_FPGA_SIZE = 1;

}

namespace FpgaClock
{

bool IsLargeFpga(IOSSFactory* Factory)
{
    const char* size = Factory != nullptr ? Factory->GetEnv(FPGA_SIZE_VARIABLE) : nullptr;
    uint32_t value = 0;
    return DecimalText::ParseUInt32(size, value) && value == LARGE_FPGA_SIZE;
}

uint32_t ClockHz(IOSSFactory* Factory)
{
    return IsLargeFpga(Factory) ? LARGE_HZ : STANDARD_HZ;
}

}
