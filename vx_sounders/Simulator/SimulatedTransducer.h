#ifndef SIMULATED_TRANSDUCER_H
#define SIMULATED_TRANSDUCER_H

// The transducer wired to the simulated TR front end, as the supported-
// transducer library describes it: two elements of 100 kHz (80 to 120 kHz
// between the -3 dB points, at every temperature; frequency bytes count
// 2 kHz on the VX100 family) and 200 W each, the power a VX100-family unit
// reads from a sense resistor of 8.4 to 12.5 kilo-ohms, with temperature
// sensors on both.

#include <cstdint>
#include <string>
#include <vector>

// The 234-byte identification block (multi-byte fields big-endian).
std::vector<uint8_t> SimulatedTransducerBlock();

// Writes the block to Path as a library file (created or truncated). False,
// with the reason in *Error, when it cannot.
bool WriteSimulatedTransducerLibraryEntry(const std::string& Path, std::string* Error);

#endif
