#ifndef FPGA_TYPES_H
#define FPGA_TYPES_H

// Value types of the FPGA interface that records and calculators pass
// through without needing the facade itself.

#include <cstdint>

// The FPGA facade of the ping tasks. Records only hold a pointer to it.
class CFPGAIF;

// ADC clock code programmed into the FPGA (32-bit). Codes in use:
// 2 with the 69248000 Hz FPGA clock, 3 with the 86560000 Hz clock;
// 5 is held until the first filter band is applied.
enum eFpgaAdcFrequency_T : int32_t
{
    FPGA_ADC_FREQUENCY_CODE_2 = 2,
    FPGA_ADC_FREQUENCY_CODE_3 = 3,
    FPGA_ADC_FREQUENCY_NOT_SET = 5
};

// FPGA sub-sample mode (32-bit); 2 until a mode is stored.
enum FpgaSubSampleMode_T : int32_t
{
    FPGA_SUBSAMPLE_MODE_DEFAULT = 2
};

// Value of the FPGA command register: one byte of bit flags.
//   bit 0     starts a ping
//   bit 1     slot index of the ping channel
//   bits 2-6  (mask 0x7C) drive the transducer identification chips
typedef uint8_t bFpgaCommandByte;

constexpr bFpgaCommandByte FPGA_COMMAND_PING_NOW = 0x01;
constexpr bFpgaCommandByte FPGA_COMMAND_SLOT_INDEX = 0x02;
constexpr bFpgaCommandByte FPGA_COMMAND_XID_MASK = 0x7C;

#endif
