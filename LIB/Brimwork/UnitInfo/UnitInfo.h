#ifndef BRIMWORK_UNIT_INFO_H
#define BRIMWORK_UNIT_INFO_H

// CUnitInfo: the one description of the unit every display-side program
// shares (serial number, model, versions, serial ports, network
// attachment), gathered once when built: CSingleton<CUnitInfo>::instance().
// Building it reads files, runs "VersionInfo" and queries the network
// interfaces, so it belongs on a thread that may block.

#include "IpInfo.h"
#include "ModelInfo.h"
#include "SerialNumberInfo.h"
#include "Singleton.h"

class CUnitInfo : public CSingleton<CUnitInfo>, public CSerialNumberInfo, public CModelInfo, public CIpInfo
{
public:
    CUnitInfo();
    ~CUnitInfo() override;

    // An empty, non-null text.
    const char* GetVersionQualifier() const;
};

#endif
