#ifndef TR_REGISTER_MODEL_H
#define TR_REGISTER_MODEL_H

// The registers of the two-channel TR front end as the simulated front ends
// (on UARTs and on SPI) keep them, and what a ping makes of them: each
// channel with transmit cycles delivers the scene's samples at its
// programmed count and decimation, as the ping data stream.

#include "TRScene.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CTRRegisterModel
{
public:
    static const unsigned int CHANNELS = 2;

    // The last value written to Register (0 when never written).
    void Write(unsigned short Register, uint32_t Value) { m_Registers[Register] = Value; }
    uint32_t Register(unsigned short Register) const;

    // A channel pings only with transmit cycles (the period in pulse word 2).
    bool Active(unsigned int Channel) const;
    // Samples to deliver (sampling word 2, bits 0-15) and decimation
    // (sampling word 1, bits 16-31).
    size_t SampleCount(unsigned int Channel) const;
    unsigned int Decimation(unsigned int Channel) const;
    // The ping data stream of Channel for ping PingNumber of Scene.
    std::vector<uint8_t> PingStream(const CTRScene& Scene, unsigned int Channel, uint32_t PingNumber) const;

private:
    std::map<unsigned short, uint32_t> m_Registers;
};

#endif
