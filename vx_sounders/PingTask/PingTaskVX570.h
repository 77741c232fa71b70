#ifndef PING_TASK_VX570_H
#define PING_TASK_VX570_H

// The ping task of one VX570 transducer element. Element 1 is the primary
// task ("PingTask1" on IPC_PING_TASK, the primary file extension): it
// identifies the transducer, reads speed and temperatures for both, holds
// every ping index's frequency token at the start and enables the other
// task. Any other element is the secondary ("PingTask0" on
// IPC_SPT_PING_TASK, the secondary extension), which waits for
// "SecondaryPingEnable" and takes over the transducer the primary wrote.
// Each task pings the ping indexes of its element (and the automatic
// frequency ones whose token it holds), keeps its ping settings in the
// VX570 ping metadata of its element and publishes its bottom in its local
// bottom record, which the master bottom task merges.

#include "PingTaskTsl.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CDatabaseLocalBottomRecord;
class CDatabaseVX570PingMetaData;

class PingTaskVX570 : public PingTaskTsl
{
public:
    static constexpr uint8_t PRIMARY_ELEMENT = 1;

    PingTaskVX570(IOSSFactory* Factory, unsigned char Element, const Seams_T& Seams = Seams_T());
    ~PingTaskVX570() override;

    bool IsPrimaryPingTask() const { return m_Element == PRIMARY_ELEMENT; }
    uint8_t GetElement() const { return m_Element; }
    // Ping indexes whose frequency token this task holds.
    const std::set<uint8_t>& GetTokenPingIndexes() const { return m_TokenPingIndexes; }

    // No bottom: depth none, state 0, written (result not used).
    void ClearLocalBottomRecord();

    CDatabaseVX570PingMetaData* MetaData() const { return m_MetaData.get(); }
    CDatabaseLocalBottomRecord* LocalBottom() const { return m_LocalBottom.get(); }

protected:
    uint8_t FpgaSettingsFlags() const override;
    const std::vector<TVGTableEntry_T>& FpgaTVGTable() const override;
    void SetFpgaSubSampleThreshold(uint16_t Threshold) override;
    int32_t WorkingDepth() const override;
    bool MayPing(uint8_t Index, const Ruved4PingParameters_T& Parameters) const override;
    KoraEventCode_T WriteBottom(KoraEventCode_T Result, bool Complete) override;

private:
    static Variant_T VariantOf(unsigned char Element);

    uint8_t m_Element;
    std::set<uint8_t> m_TokenPingIndexes;
    std::unique_ptr<CDatabaseVX570PingMetaData> m_MetaData;
    std::unique_ptr<CDatabaseLocalBottomRecord> m_LocalBottom;
};

#endif
