#ifndef POPULATE_RX_PARAM_CACHE_H
#define POPULATE_RX_PARAM_CACHE_H

// Fills an RX parameter cache with the receive settings of the ping just
// programmed, before the ping starts: from the FPGA cache on the VX370 and
// VX470 (its slot selected for the ping's configuration index by the
// settings calculation), from the VX570 ping metadata on the VX570. The
// colour gain and gain percentages (fields 4 and 5) are left to processing.

#include "DatabaseFPGACache.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseVX370PingStatistics.h"
#include "DatabaseVX570PingMetaData.h"
#include "KoraEventCode.h"
#include "Ruved4PingParameters.h"

class CPopulateRxParamCache
{
public:
    // Both 0.
    KoraEventCode_T Populate(const Ruved4PingParameters_T& Params, CDatabaseFPGACache& Source,
                             DatabaseVX370PingStatistics* Statistics, CDatabaseRxParamCache& Cache);
    KoraEventCode_T Populate(const Ruved4PingParameters_T& Params, CDatabaseVX570PingMetaData& Source,
                             DatabaseVX370PingStatistics* Statistics, CDatabaseRxParamCache& Cache);
};

#endif
