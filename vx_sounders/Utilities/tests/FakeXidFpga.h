#ifndef FAKE_XID_FPGA_H
#define FAKE_XID_FPGA_H

// A facade of the VX370 kind whose Xid data and command registers reach
// the simulated chip bus directly, for the chip reader's and the transducer
// selection's byte-level cases (the real link over the simulated Tsl FPGA
// plays the same chips end to end). A strobe the bus leaves unanswered
// fails as the link reports a missing interrupt (-144); data register
// failures of the link are switched here.

#include "EventCodes.h"
#include "FPGAIF.h"
#include "XidChipBus.h"

#include <vector>

namespace xidtest
{

class FakeXidFpga : public CFPGAIF
{
public:
    explicit FakeXidFpga(CXidChipBus& Bus) : CFPGAIF(PRODUCT_TYPE_VX370), m_Bus(Bus) {}

    using CFPGAIF::SetCommandRegister;

    KoraEventCode_T SetTransducerData(unsigned char Data) override
    {
        if (m_WriteFailure != 0)
        {
            return m_WriteFailure;
        }
        m_Bus.WriteData(Data);
        return 0;
    }
    KoraEventCode_T GetTransducerData(unsigned char* Data) override
    {
        if (m_ReadFailure != 0)
        {
            if (m_ReadsBeforeFailure == 0)
            {
                return m_ReadFailure;
            }
            --m_ReadsBeforeFailure;
        }
        *Data = m_Bus.ReadData();
        return 0;
    }
    KoraEventCode_T SetCommandRegister(bFpgaCommandByte Command) override
    {
        return m_Bus.Strobe(Command) == CXidChipBus::ACCESS_DONE ? 0 : NO_TRANSDUCER_ID_DATA;
    }

    KoraEventCode_T m_WriteFailure = 0;  // result of every data register write when not 0
    KoraEventCode_T m_ReadFailure = 0;   // result of the data register reads when not 0,
    int m_ReadsBeforeFailure = 0;        // once this many more have succeeded

private:
    CXidChipBus& m_Bus;
};

// Pauses of the reader, recorded instead of slept.
inline std::vector<unsigned>& Pauses()
{
    static std::vector<unsigned> pauses;
    return pauses;
}

inline void RecordPause(unsigned Milliseconds)
{
    Pauses().push_back(Milliseconds);
}

// A chip whose identification block carries Payload (the count byte and
// the CRC are the chip's own). A 231-byte payload makes the 234-byte record.
inline XidChip_T ChipWithBlock(const std::vector<uint8_t>& Payload)
{
    XidChip_T chip;
    chip.m_Blocks[XidProtocol::IDENTIFICATION_BLOCK] = Payload;
    return chip;
}

// The payload that reads back as the 234-byte Record (its bytes 1..231).
inline std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& Record)
{
    return CXidChipBus::IdentificationPayload(Record);
}

}

#endif
