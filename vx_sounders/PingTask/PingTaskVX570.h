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
#include <string>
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

    // The frequency token of an automatic-frequency ping index. The message
    // to the other task: "AutoFreqToken_<index>", then ",<depth in cm>"
    // when Depth_cm is a depth (0 or more; INT_MIN is none).
    static std::string TokenMessage(uint8_t Index, int32_t Depth_cm);
    // The message read back: true for "AutoFreqToken_" with a ping index
    // 0..31 in digits and, after a comma, an optional depth in digits
    // (0..2147483647); nothing else may follow. Depth_cm is INT_MIN
    // without one.
    static bool ParseTokenMessage(const char* Text, uint8_t& Index, int32_t& Depth_cm);
    // Gives the token of Index to the other task with the depth the
    // settings asked for: true when the message went; otherwise the failure
    // is reported and this task keeps the token.
    bool ReleaseToken(uint8_t Index, int32_t Depth_cm);

    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;

    CDatabaseVX570PingMetaData* MetaData() const { return m_MetaData.get(); }
    CDatabaseLocalBottomRecord* LocalBottom() const { return m_LocalBottom.get(); }

protected:
    int32_t WorkingDepth() const override;
    bool MayPing(uint8_t Index, const Ruved4PingParameters_T& Parameters) const override;
    KoraEventCode_T WriteBottom(KoraEventCode_T Result, bool Complete) override;
    FpgaSettings_T FpgaSettings() const override { return {nullptr, m_MetaData.get()}; }
    // The calculation on the ping metadata; when it chose the other
    // element, the token of the ping index goes to the other task (-111),
    // unless the message could not be sent (0: pinged here).
    KoraEventCode_T PreparePing() override;

private:
    static Variant_T VariantOf(unsigned char Element);
    // "AutoFreqToken_<index>[,<depth>]" from the other task: the token, the
    // depth as the bottom hint and a restart of the range search. A text
    // without "_" is ignored; a malformed one is reported and ignored.
    void TakeToken(const char* Text);

    uint8_t m_Element;
    std::set<uint8_t> m_TokenPingIndexes;
    std::unique_ptr<CDatabaseVX570PingMetaData> m_MetaData;
    std::unique_ptr<CDatabaseLocalBottomRecord> m_LocalBottom;
};

#endif
