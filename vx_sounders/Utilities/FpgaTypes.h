#ifndef FPGA_TYPES_H
#define FPGA_TYPES_H

// Value types of the FPGA interface that records and calculators pass
// through without needing the facade itself.

#include <cstdint>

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

// Value of the packet front ends' status register (one byte of flags).
typedef uint8_t bFpgaStatusByte;

// Channel filter register value of the VX370 and VX470 front end.
typedef uint8_t FpgaChnlFltByte_T;

// Power-supply synchronisation register value.
typedef uint8_t bFpgaPSUSyncRegister;

// Lumeko command register value; bit 0 starts a ping. A type of its own
// (not a plain byte), so the facade's overloads tell it from bFpgaCommandByte.
enum bLumekoCommandByte : uint8_t
{
};

// Lumeko status register value; a type of its own as above.
enum bLumekoStatusByte : uint8_t
{
};

// Lumeko per-channel FIFO control and FIFO status register values.
typedef uint8_t bTslFifoCntrlByte;
typedef uint8_t bTslFifoStatusByte;

// Lumeko Wi-Fi LED register value (two bytes on the wire, little-endian).
typedef uint16_t FpgaWifiLEDRegister_T;

// FPGA image version; both bytes 0xFF until a read fills them.
struct SWVersion_T
{
    uint8_t m_Major;
    uint8_t m_Minor;
};

// ADC block of the TR front end on SPI: 24-bit readings.
struct TRADCReadings_T
{
    uint32_t m_Reference;
    uint32_t m_WaterTemperature;
    uint32_t m_SenseResistor;
};

// Speed sensor values as the environment cache keeps them.
struct FPGASpeedReading_T
{
    int32_t m_Count;          // speed sensor pulses, 0..65535
    uint32_t m_Period;        // counting period, microseconds
    int32_t m_PulsesPerNM;    // pulses per nautical mile of the fitted sensor
    uint16_t m_SpeedSetting;  // the displays' speed setting, 1..500
};

// Register-set fields of the two-channel TR front end.
typedef uint8_t TRChannel_T;         // 1 selects the channel-1 registers, anything else channel 0
typedef uint32_t TRPeriod_T;         // transmit cycles; 0 marks the channel inactive
typedef double TRFrequency_Hz_T;
typedef uint32_t TRFpgaSamples_T;    // 16 bits reach the FPGA
typedef uint32_t TRDecimationRate_T; // 16 bits reach the FPGA
typedef double TRGain_T;             // programmed x 16, 0..4095
typedef double TRColourGain_T;       // programmed x 1024, 0..4095

// Settings of one TR receive channel for one ping.
struct TRChannelConfigure_T
{
    TRChannel_T m_Channel;
    TRPeriod_T m_Period;
    TRFrequency_Hz_T m_StartFrequency;
    TRFrequency_Hz_T m_EndFrequency;
    TRFpgaSamples_T m_FirstSampleValue;   // samples to deliver
    TRFpgaSamples_T m_SecondSampleValue;  // sample delay
    TRDecimationRate_T m_DecimationRate;
    TRGain_T m_Gain;
    TRColourGain_T m_ColourGain;
    uint8_t m_ChannelAnalogueGain;  // folded into m_AnalogueGainLevel by the filler
};

// The whole register set of the TR front end for one ping, channel 0 first.
struct TRFpgaCompleteConfigure_T
{
    TRChannelConfigure_T m_Channels[2];
    uint8_t m_AnalogueGainLevel;
    uint8_t m_BoostLevel;
    uint8_t m_BoostFlag;  // non-zero enables the boost
};

#endif
