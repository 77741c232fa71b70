#ifndef DATABASE_ALGORITHM_SETTINGS_H
#define DATABASE_ALGORITHM_SETTINGS_H

// Tuning values of the ping processing, kept in an editable text file
// NONPERSISTED_DATABASE_ROOT/AlgorithmSettings<extension>.txt (one decimal
// value a line) that the ping task re-reads on every pass of its loop.

#include "FileVersion.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "TextRecordFile.h"

#include <cstdint>

// The 60 values in the order of the file's lines.
struct AlgorithmSettings_T
{
    bool m_RecordPingData;                      //  1 record raw ping data when no mode is forced
    uint32_t m_MinimumBottomLength;             //  2 cm (VX100 family, Lumeko); marker width in samples
    uint8_t m_BottomCandidateLevel;             //  3 VX100 family, Lumeko
    uint8_t m_BottomSearchStartPercent;         //  4 0..100 of the range; 0 = search's own estimate
    uint32_t m_BottomSearchValue2;              //  5 VX100 family, Lumeko
    bool m_DiagnosticDisplay;                   //  6
    bool m_RawDataDisplay;                      //  7
    int32_t m_VX200GainValue1;                  //  8 tenths
    int32_t m_VX200FilterFactor;                //  9 tenths; filter runs when > 0
    bool m_VX200FrequencySplit;                 // 10
    bool m_VX200DepthLimitedBandwidth;          // 11
    int32_t m_VX200GainValue2;                  // 12
    int32_t m_VX200NearGainValue;               // 13
    int32_t m_VX200NearRange_m;                 // 14 metres
    int32_t m_SpareValue1;                      // 15
    int32_t m_SpareValue2;                      // 16
    uint32_t m_MinimumBottomLengthVX370;        // 17 cm (VX370, VX470, VX570)
    uint8_t m_BottomCandidateLevelVX370;        // 18
    uint8_t m_BottomSearchStart;                // 19 0: 66 cm minimum; N: N cm and N percent of range
    int32_t m_SearchStepSeconds;                // 20
    uint32_t m_StepMinimumPings;                // 21
    int32_t m_LostBottomStepSeconds;            // 22
    int32_t m_AlternativeGainValue1;            // 23 ping mode flag set
    uint8_t m_AlternativeGainValue3;            // 24
    int32_t m_StatisticsWindowBase1;            // 25
    int32_t m_StatisticsWindowBase2;            // 26
    uint8_t m_AlternativeGainStatisticPercent;  // 27
    int32_t m_AlternativeGainValue2;            // 28 ping mode flag clear
    int32_t m_GainAlgorithm;                    // 29 0 standard, other alternative
    int32_t m_BurstLengthFactor;                // 30
    int32_t m_BandwidthPercent;                 // 31
    int32_t m_SpareValue3;                      // 32
    bool m_GainLevelMode;                       // 33 0 scale line 36 by the ping's percentage, 1 scale the rate
    int32_t m_SpareValue4;                      // 34
    int32_t m_SpareValue5;                      // 35
    int32_t m_GainLevel;                        // 36
    int32_t m_AutoTVGDepthThreshold_cm;         // 37
    uint8_t m_AutoTVGShallowLevelPercent;       // 38 working depth <= threshold
    uint8_t m_AutoTVGDeepLevelPercent;          // 39 deeper than the threshold
    int32_t m_SubSampleMode;                    // 40 0..3 derive a sub-sample rate, other values off
    int32_t m_BottomSearchSet1First;            // 41
    int32_t m_BottomSearchSet1Second;           // 42
    int32_t m_BottomSearchSet2First;            // 43
    int32_t m_BottomSearchSet2Second;           // 44
    int32_t m_BottomSearchSet3First;            // 45
    int32_t m_BottomSearchSet3Second;           // 46
    int32_t m_BottomSearchSet4First;            // 47
    int32_t m_BottomSearchSet4Second;           // 48
    bool m_StatisticsExtraPass;                 // 49 ping mode 3
    uint8_t m_BottomCandidateLevelNoAutoRange;  // 50 replaces line 18 when AutoRange is 0
    int32_t m_BottomSearchMarginPercent;        // 51 of the depth, at least 300 cm
    int32_t m_StatisticsWindowSpan1;            // 52
    int32_t m_StatisticsWindowScale;            // 53 divisor, always > 0
    int32_t m_BottomCandidateLevelOffset;       // 54
    int32_t m_BottomSearchSet1Third;            // 55
    int32_t m_BottomSearchSet2Third;            // 56
    int32_t m_BottomSearchSet3Third;            // 57
    int32_t m_BottomSearchSet4Third;            // 58
    int32_t m_StatisticsWindowSpan2;            // 59
    int32_t m_StatisticsWindowSpan3;            // 60
};

class CDatabaseAlgorithmSettings
{
public:
    static const char* const CLASS_NAME;
    static constexpr unsigned MESSAGE_SIZE = 216;
    static constexpr unsigned LINE_COUNT = 60;

    // FileExtension: the ping task's file-name extension; null for none.
    CDatabaseAlgorithmSettings(IOSSFactory* Factory, const char* FileExtension);
    ~CDatabaseAlgorithmSettings();
    CDatabaseAlgorithmSettings(const CDatabaseAlgorithmSettings&) = delete;
    CDatabaseAlgorithmSettings& operator=(const CDatabaseAlgorithmSettings&) = delete;

    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }

    void SetDefaultValues();
    // Recreates a missing file with the defaults.
    KoraEventCode_T CheckForFile();
    // Re-reads the file. The values change only when all 60 lines convert;
    // otherwise -141 and the previous values stay.
    KoraEventCode_T readDB();
    KoraEventCode_T writeDB();
    // Replaces out-of-range values (line 4 above 100, line 53 not positive).
    // 1 when nothing needed replacing.
    int ValidateValues();

    // The values as last read or set.
    const AlgorithmSettings_T& Settings() const { return m_Settings; }
    AlgorithmSettings_T& Settings() { return m_Settings; }

private:
    IOSSFactory* m_Factory;
    AlgorithmSettings_T m_Settings;
    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;
    // The values of the file as last read, and its version: a file still of
    // that version is not read again.
    AlgorithmSettings_T m_Held{};
    CHeldFileVersion m_HeldVersion;
};

#endif
