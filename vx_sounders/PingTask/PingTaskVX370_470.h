#ifndef PING_TASK_VX370_470_H
#define PING_TASK_VX370_470_H

// The ping task of the VX370 and VX470 ("PingTask" on IPC_PING_TASK): one
// task for the unit's transducer, its ping settings kept in the FPGA cache
// (CDatabaseFPGACache), and the master bottom record written by the task
// itself after every pass. A VX370 with hardware sends its ping data to the
// Vodoz2 bridge's transmit task on this unit.

#include "PingTaskTsl.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDatabaseFPGACache;

class PingTaskVX370_470 : public PingTaskTsl
{
public:
    explicit PingTaskVX370_470(IOSSFactory* Factory, const Seams_T& Seams = Seams_T());
    ~PingTaskVX370_470() override;

    // The master bottom record: State, Depth_cm plus the depth offset (no
    // depth stays none) and the offset's sign, written when one of them
    // changed and, while a bottom is found, after every ping. 0 (also when
    // another process held the file), or the write failure (reported).
    KoraEventCode_T SetMasterBottomRecord(uint8_t State, int32_t Depth_cm, int32_t DepthOffset_cm);

    CDatabaseFPGACache* FpgaCache() const { return m_FpgaCache.get(); }

protected:
    int32_t WorkingDepth() const override;
    KoraEventCode_T WriteBottom(KoraEventCode_T Result, bool Complete) override;
    FpgaSettings_T FpgaSettings() const override { return {m_FpgaCache.get(), nullptr}; }
    // The calculation on the FPGA cache.
    KoraEventCode_T PreparePing() override;

private:
    std::unique_ptr<CDatabaseFPGACache> m_FpgaCache;
};

#endif
