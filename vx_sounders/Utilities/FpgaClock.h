#ifndef FPGA_CLOCK_H
#define FPGA_CLOCK_H

// The system clock of the packet front ends' FPGA (VX370, VX470, VX570):
// the larger FPGA image runs faster. ZI345_FPGA_SIZE names the image; only
// the decimal number 1 selects the larger one, anything else (unset
// included) the standard one.

#include "IOSSFactory.h"

#include <cstdint>

namespace FpgaClock
{

constexpr uint32_t STANDARD_HZ = 69248000;
constexpr uint32_t LARGE_HZ = 86560000;

bool IsLargeFpga(IOSSFactory* Factory);
uint32_t ClockHz(IOSSFactory* Factory);

}

#endif
