#ifndef CONFIGURE_FPGA_H
#define CONFIGURE_FPGA_H

// Sends the settings the settings calculation left in the ping metadata or
// FPGA cache records to the FPGA through the facade: the whole TR register
// set on the VX100 family, only the changed groups on the cached models
// (unless forced), every setting of every active channel on the Lumeko
// family. Stateless; the records are only read. Every call of a sequence is
// made even when one fails; the result is that of the final call.

#include "FPGAIF.h"
#include "FpgaTypes.h"
#include "KoraEventCode.h"

class CDatabaseFPGACache;
class CDatabaseLumekoPingMetaData;
class CDatabasePingMetaData;
class CDatabasePingParametersMessage;
class CDatabaseVX570PingMetaData;

class CConfigureFpga
{
public:
    static constexpr unsigned char BOUND_CHANNEL = 255;  // the channel the link is bound to
    static constexpr int CHANNEL_COUNT = 2;

    CConfigureFpga() = default;
    ~CConfigureFpga() = default;

    // VX100 family: one setUpForPing with the complete register set.
    KoraEventCode_T Configure(CDatabasePingMetaData** MetaData, CFPGAIF* Fpga, bool Boost);
    // VX370 and VX470. The cache's getters answer for the slot the last
    // SetWorkingDepth selected (and are not const, hence the pointer).
    KoraEventCode_T Configure(const CDatabasePingParametersMessage* Parameters, CDatabaseFPGACache* Cache,
                              CFPGAIF* Fpga, bool Force);
    // VX570.
    KoraEventCode_T Configure(CDatabaseVX570PingMetaData* MetaData, CFPGAIF* Fpga, bool Force);
    // Lumeko family.
    KoraEventCode_T Configure(CDatabaseLumekoPingMetaData** MetaData, CFPGAIF* Fpga);

    // The complete TR register set of the two channels.
    static TRFpgaCompleteConfigure_T BuildCompleteConfigure(CDatabasePingMetaData** MetaData, bool Boost);
    // The VX370 and VX470 channel filter register from the element channel
    // code, the filter selection and the settings flag byte.
    static FpgaChnlFltByte_T ChannelFilterByte(uint8_t ElementChannel, uint8_t FilterSelection,
                                                uint8_t SettingsFlags);
};

#endif
