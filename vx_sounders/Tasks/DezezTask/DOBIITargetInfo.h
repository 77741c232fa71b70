#ifndef DOBII_TARGET_INFO_H
#define DOBII_TARGET_INFO_H

#include "IOSSFactory.h"

#include <cstddef>
#include <cstdint>

// The 68-byte description of the sounder that an upgrade tool asks for
// first: which product the upgrade file must be for, and this unit's serial
// number and software version.
class CDOBIITargetInfo
{
public:
    static const size_t RECORD_SIZE = 68;

    explicit CDOBIITargetInfo(IOSSFactory* Factory);
    virtual ~CDOBIITargetInfo() = default;

    // The record, filled afresh.
    const uint8_t* GetRecord();
    void Fill();
    // Major x 100 + minor of the software version: 1331 for 13.31.
    static int32_t GetSoftwareVersion();
    // EMBEDDED_SERIAL_NUMBER_OVERRIDE when it holds a number, else the
    // configuration file's serial number (0 when unknown).
    uint32_t GetUnitSerialNumber() const;

private:
    IOSSFactory* m_Factory;  // not owned
    uint8_t m_Record[RECORD_SIZE];
};

#endif
