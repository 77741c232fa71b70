#ifndef TR_SPI_DEVICE_H
#define TR_SPI_DEVICE_H

// The two-channel TR front end of the Jn displays as its SPI driver's device
// file shows it: one request per write (a command byte and what it
// carries), its reply read afterwards. The register block lands in the TR
// register model that the simulated TR front end on UARTs keeps too; a ping
// command fires every channel with transmit cycles and raises the data
// interrupt; a ping data request answers with the channel's ping data
// stream at its programmed count and decimation (the length the request
// asks for: cut or padded with zeros).

#include "SpiDeviceModel.h"
#include "TRRegisterModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CTRSpiDevice : public CSpiDeviceModel
{
public:
    explicit CTRSpiDevice(const TRSceneSettings_T& Scene);

    // The last value written to a register by a register block.
    uint32_t Register(unsigned short Number) const;
    // Register blocks taken, and requests refused (unknown command byte or
    // wrong length).
    unsigned long RegisterBlocks() const;
    unsigned long RefusedRequests() const;
    // The ping data stream of Channel for ping PingNumber as the registers stand.
    std::vector<uint8_t> PingStream(unsigned int Channel, uint32_t PingNumber) const;

protected:
    long TakeWrite(uint8_t* Data, size_t Size) override;

private:
    // A request's meaning; false when it is refused.
    bool TakeRequest(const uint8_t* Data, size_t Size);
    void TakeRegisterBlock(const uint8_t* Records);
    void AnswerPingData(unsigned int Channel, size_t Length);

    CTRRegisterModel m_Registers;
    bool m_PingWaiting[CTRRegisterModel::CHANNELS] = {false, false};
    unsigned long m_RegisterBlocks = 0;
    unsigned long m_RefusedRequests = 0;
};

#endif
