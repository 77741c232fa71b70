/*
 * Holds the ping settings of one channel and turns them into a text dump. The setters used here
 * write into a packed coefficient block, while the correlation settings live in a separate struct
 * beside it. writeDB joins the two: FormatValues supplies the value lines, and the correlation
 * coefficients follow.
 */
#include "DatabaseLumekoPingMetaData.h"

#include "EventCodes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

using PingMetaDataText::AsSigned;

CDatabaseLumekoPingMetaData::CDatabaseLumekoPingMetaData(IOSSFactory* Factory, unsigned ChannelIndex)
    : CPingMetaDataCommon(Factory, "CDatabaseLumekoPingMetaData", ChannelIndex),
      m_CorrelationTable(),
      m_FPGAInterface(nullptr)
{
    m_CorrelationTable.m_DownShift = 0;
    m_CorrelationTable.m_ScaleFactor = 0.0;
    m_CorrelationTable.m_Scaling = 0;
    SetNumberOfSamples(MAX_SAMPLES);
    // Frequencies and depths start at their "none" markers, because 0 would read as a real
    // setting.
    SetStartFreq(NO_FREQUENCY);
    SetEndFreq(NO_FREQUENCY);
    SetWorkingDepth(NO_DEPTH);
    SetRequestedDepth(NO_DEPTH);
    SetNumberOfSamplesToProcess(MAX_SAMPLES);
    SetNumberOfSamplesToDisplay(MAX_SAMPLES);
    SetPreviousDepth(NO_DEPTH);

    // Comes last because the dump is formatted from the values set above.
    CreateDumpIfMissing();
}

CDatabaseLumekoPingMetaData::~CDatabaseLumekoPingMetaData() = default;

void CDatabaseLumekoPingMetaData::SetCorrelationTable(const CorrelationFilterSettings_T& Value)
{
    m_CorrelationTable.m_Coefficients = Value.m_Coefficients;
    m_CorrelationTable.m_DownShift = Value.m_DownShift;
    m_CorrelationTable.m_ScaleFactor = Value.m_ScaleFactor;
    m_CorrelationTable.m_Scaling = Value.m_Scaling;
}

// Line order is the dump's format: 17 lines from the first snprintf, then the gain lines, the
// closing lines and two correlation lines. A new value needs its conversion and its argument at
// the same position.
std::string CDatabaseLumekoPingMetaData::FormatValues() const
{
    char text[TEXT_BUFFER_SIZE] = {};
    std::snprintf(text, sizeof(text),
                  "%d\n%d\n%" PRIu32 "\n%d\n%" PRId32 "\n%" PRIu32 "\n%d\n%d\n%" PRId32 "\n%" PRId32 "\n%" PRId32
                  "\n%" PRIu32 "\n%" PRId32 "\n%" PRId32 "\n%f\n%" PRIu32 "\n%" PRIu32 "\n",
                  static_cast<int>(m_Active), static_cast<int>(m_Channel), GetNumberOfSamples(),
                  static_cast<int>(GetCalculatedSteppedAnalogueGain()), AsSigned(GetBasebandCentreFreq()),
                  GetSubSampleRate(), static_cast<int>(GetStartFreq()), static_cast<int>(GetEndFreq()),
                  AsSigned(GetChirpStartFreq()), AsSigned(GetChirpEndFreq()), AsSigned(GetChirpIncrement()),
                  GetBurstLengthInFullCycles(), GetWorkingDepth(), GetRequestedDepth(), GetDistancePerSample(),
                  GetStartSample(), GetNumberOfSamplesToProcess());
    // Two ints of at most 11 characters, two newlines and the terminator need 25 bytes, so 32
    // cannot cut them short.
    char correlation[32] = {};
    std::snprintf(correlation, sizeof(correlation), "%d\n%d\n", static_cast<int>(m_CorrelationTable.m_Scaling),
                  static_cast<int>(m_CorrelationTable.m_DownShift));
    return PingMetaDataText::Cut(text + PingMetaDataText::GainLines<Layout>(m_Coefs) +
                                 PingMetaDataText::ClosingLines<Layout>(m_Coefs) + correlation);
}

KoraEventCode_T CDatabaseLumekoPingMetaData::writeDB()
{
    // The whole dump in one write: it is rewritten on every ping.
    return m_File.Write([this](CTextRecordWriter& Writer) {
        Writer.AppendText(FormatValues());
        const CorrelationFilterCoefficients_T& coefficients = m_CorrelationTable.m_Coefficients;
        Writer.Append("Lumeko Channel %d CorrelationFilterTable Size = %" PRIu32 " \n", static_cast<int>(m_Channel),
                      static_cast<uint32_t>(coefficients.size()));
        // Pairs follow each other on one line: I = 3, Q = -4 gives "3,-4, ". An empty table leaves
        // size 0 and a blank line.
        for (const CorrelationFilterCoefficientSet_T& entry : coefficients)
        {
            Writer.Append("%d,%d, ", static_cast<int>(entry.m_I), static_cast<int>(entry.m_Q));
        }
        Writer.Append("\n");
    });
}
