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
//
// The frequency tokens are never lost nor held twice, whichever task stops,
// dies or starts again. The primary keeps track of the tokens it gave and
// asks the secondary once a second which it holds ("AutoFreqTokensAsk_<pid>
// _<ask>_<mask of the tokens it may hold>"); the secondary lets go of any
// it may no longer hold and answers with those it holds
// ("AutoFreqTokensHeld_<pid>_<ask>_<mask>"). Both tasks read their pipes in
// order, so an answer tells the tokens given before its ask exactly: one
// the secondary does not hold comes back (a restarted secondary holds
// none), and a restarted primary pings no automatic index until the first
// answer tells it which the secondary holds. A secondary answers once the
// primary has enabled it (which it is told again while it runs). One that
// does not run (no reader on its pipe) or answers none of SILENT_ASKS asks
// gives its tokens back to the primary, which gives none more until it
// answers; the next ask lets it keep none, should it answer again. While
// the secondary is silent with tokens that may be its own, the error
// status says some ping index may not be pinged
// (ERROR_STATUS_INDEX_NOT_PINGED).

#include "PingTaskTsl.h"

#include <cstdint>
#include <map>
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
    // Seconds between the primary's asks; asks without an answer after
    // which the secondary is taken as gone.
    static constexpr unsigned int ASK_PERIOD_S = 1;
    static constexpr unsigned int SILENT_ASKS = 5;
    // Unanswered asks after which the error status tells of the tokens.
    static constexpr unsigned int UNPINGED_ASKS = 2;
    // The error-status bit: a ping index's token may be with no task that
    // pings (the secondary silent, or a restarted primary not yet told).
    static constexpr uint32_t ERROR_STATUS_INDEX_NOT_PINGED = 0x200;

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
    // The program's life: the primary then keeps the tokens in step with
    // the secondary (its first ask at the first pass).
    KoraEventCode_T Start(int ForkResult) override;
    void BeginKeepingTokensInStep();
    // The primary's ask, once a period while keeping in step (or now,
    // when Now).
    void KeepTokensInStep(bool Now);
    // The ask and the answer: "AutoFreqTokensAsk_" / "AutoFreqTokensHeld_"
    // then the primary's pid, the ask's number and a mask of ping indexes
    // (bit n: index n), each in decimal; ParseTokenReport is true for such
    // a text with the given word.
    static std::string TokenReport(const char* Word, uint32_t Pid, uint32_t Ask, uint32_t Mask);
    static bool ParseTokenReport(const char* Text, const char* Word, uint32_t& Pid, uint32_t& Ask, uint32_t& Mask);
    static const char* const TOKENS_ASK;
    static const char* const TOKENS_HELD;
    bool TokensKnown() const { return m_TokensKnown; }
    bool PeerAnswers() const { return m_PeerAnswers; }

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
    void AfterCommands() override { KeepTokensInStep(false); }

private:
    static Variant_T VariantOf(unsigned char Element);
    // "AutoFreqToken_<index>[,<depth>]" from the other task: the token, the
    // depth as the bottom hint and a restart of the range search. A text
    // without "_" is ignored; a malformed one is reported and ignored.
    void TakeToken(const char* Text);
    // The secondary: keeps only the tokens the ask lets it hold, answers.
    void AnswerAsk(const char* Text);
    // The primary: the tokens the answer tells of.
    void TakeAnswer(const char* Text);
    // The primary takes back every token it gave (Reason said once a spell,
    // with Code).
    void TakeBackGiven(KoraEventCode_T Code, const std::string& Reason);
    // The error-status bit, told again at each ask.
    void TellWhetherUnpinged();
    static uint32_t MaskOf(const std::set<uint8_t>& Indexes);

    uint8_t m_Element;
    std::set<uint8_t> m_TokenPingIndexes;
    // The primary's keeping in step, from Start on (false: the tokens are
    // as the hand-overs left them).
    bool m_InStep;
    bool m_TokensKnown;  // false from a start until an answer or the secondary found gone
    bool m_PeerAnswers;  // the secondary answered the asks since it last went silent
    uint32_t m_Asks;          // asks sent
    unsigned int m_Unanswered;  // asks sent since the last answer
    KoraEventCode_T m_Silence;  // why the secondary does not answer: the last ask's send, ETIMEDOUT
    bool m_FirstAnswerSaid;     // the first answer of this life was said
    // The tokens given to the secondary, each with the number of asks sent
    // before it was given: an answer to a later ask tells whether it came.
    std::map<uint8_t, uint32_t> m_Given;
    std::unique_ptr<CElapsedTimer> m_AskTimer;
    std::unique_ptr<CDatabaseVX570PingMetaData> m_MetaData;
    std::unique_ptr<CDatabaseLocalBottomRecord> m_LocalBottom;
};

#endif
