#ifndef TRANSDUCER_ID_H
#define TRANSDUCER_ID_H

#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <cstdint>
#include <string>
#include <vector>

class CDatabaseTransducerIdMessage;
struct XidPresence_T;

// Reader of the transducer identification chips (Xids) on the FPGA's chip
// bus, one byte at a time through the facade's Xid data and command
// registers. Short-lived: built for one identification or temperature read;
// owns none of its pointers. Temperatures are hundredths of a degree C,
// -32768 for no reading.
class TransducerId
{
public:
    static constexpr short NO_TEMPERATURE = -32768;

    // Record: used only to map elements to sensor channels; may be null
    // when no temperature is read.
    TransducerId(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record, CFPGAIF* Fpga);
    ~TransducerId() = default;
    TransducerId(const TransducerId&) = delete;
    TransducerId& operator=(const TransducerId&) = delete;

    KoraEventCode_T WriteData(unsigned char Byte);
    KoraEventCode_T WriteCommand(unsigned char Command);
    KoraEventCode_T ReadData(unsigned char* Byte);

    KoraEventCode_T OnResetVersion();
    XidPresence_T GetXidPresence();
    KoraEventCode_T ReadPresence(unsigned char* Presence);
    KoraEventCode_T ActivateXid(unsigned char* Status, unsigned char Position);
    // Block: in the block number, out the chip's reply.
    KoraEventCode_T SetBlock(unsigned char* Block);
    // Block is replaced only by a block that passed its checks.
    KoraEventCode_T ReadBlock(std::vector<uint8_t>* Block);
    KoraEventCode_T ReadVersion(std::string* Text);
    KoraEventCode_T ReadTransducerId(std::vector<uint8_t>* Block, unsigned char Position);
    // The outputs are changed only when all four sensor bytes arrived.
    KoraEventCode_T ReadChipTemperatures(short* ElementA, short* ElementB);
    KoraEventCode_T ReadTemperatures(short Out[2], const XidPresence_T& Presence);
    KoraEventCode_T ReadTemperature(unsigned char Command, short* Value);
    KoraEventCode_T CheckTemperatures(short Temperatures[2]);

    static short ConvertByteToTemp(unsigned char Byte);
    static unsigned short CalculateCrc16(const unsigned char* Bytes, unsigned short Length);

    // The pauses of the bus protocol (after a reset, a set-block, a
    // temperature read) go through this function; tests put one in that
    // records instead of sleeping. Null restores the real sleep.
    typedef void (*Pause_T)(unsigned Milliseconds);
    static void SetPauseFunction(Pause_T Pause);

private:
    KoraEventCode_T Send(unsigned char Byte);
    KoraEventCode_T Receive(unsigned char* Byte);
    // Sends Command and receives the count byte of its reply: -144 (logged
    // as the count of What) when it is outside 1..249.
    KoraEventCode_T RequestCount(unsigned char Command, const char* Function, const char* What, unsigned char* Count);
    // One try of the version read.
    KoraEventCode_T ReadVersionTry(std::string* Text);
    // Sends the activation and the position and receives the status.
    KoraEventCode_T Activate(unsigned char Position, unsigned char* Status);
    void Log(int Level, KoraEventCode_T Code, const char* Function, const char* Reason);
    static void Pause(unsigned Milliseconds);

    IOSSFactory* m_Factory;                  // not owned
    CDatabaseTransducerIdMessage* m_Record;  // not owned; may be null
    CFPGAIF* m_Fpga;                         // not owned
};

#endif
