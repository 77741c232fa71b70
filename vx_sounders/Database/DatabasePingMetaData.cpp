/*
 * Gives a receive channel's settings their starting values and turns them into a text dump. The
 * constructor fills the coefficient block through setters of the base class; writeDB later formats
 * the block's current content in memory and appends it to the record writer as one text.
 */
#include "DatabasePingMetaData.h"

#include "EventCodes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

using PingMetaDataText::AsSigned;

CDatabasePingMetaData::CDatabasePingMetaData(IOSSFactory* Factory, unsigned ChannelIndex)
    : CPingMetaDataCommon(Factory, "CDatabasePingMetaData", ChannelIndex),
      m_TiderunInterface(nullptr)
{
    SetNumberOfSamples(MAX_SAMPLES);
    // The dump prints this field as signed, so the starting value shows there as -1.
    SetDecimationRate(0xFFFFFFFFu);
    SetWorkingDepth(NO_DEPTH);
    SetRequestedDepth(NO_DEPTH);
    SetNumberOfSamplesToProcess(MAX_SAMPLES);
    SetNumberOfSamplesToDisplay(MAX_SAMPLES);
    SetPreviousDepth(NO_DEPTH);
    CreateDumpIfMissing();
}

CDatabasePingMetaData::~CDatabasePingMetaData() = default;

std::string CDatabasePingMetaData::FormatDump() const
{
    // snprintf cuts the text at the buffer's end rather than writing past it.
    char text[TEXT_BUFFER_SIZE] = {};
    // Colour gain is dumped before gain.
    std::snprintf(text, sizeof(text),
                  "%d\n%d\n%" PRIu32 "\n%f\n%f\n%" PRId32 "\n%" PRId32 "\n%" PRId32 "\n%" PRId32 "\n%f\n%" PRId32
                  "\n%f\n%f\n%" PRIu32 "\n",
                  static_cast<int>(m_Active), static_cast<int>(m_Channel), GetNumberOfSamples(), GetStartFreq(),
                  GetEndFreq(), AsSigned(GetNumberOfFullCycles()), AsSigned(GetDecimationRate()), GetWorkingDepth(),
                  GetRequestedDepth(), GetDistancePerSample(), AsSigned(GetStartSample()), GetColourGain(), GetGain(),
                  GetNumberOfSamplesToProcess());
    char steppedGain[16] = {};
    std::snprintf(steppedGain, sizeof(steppedGain), "%d\n", static_cast<int>(GetCalculatedSteppedAnalogueGain()));
    // The order of the lines is fixed: fourteen values, the gain lines, the stepped gain, then the
    // closing lines.
    return PingMetaDataText::Cut(text + PingMetaDataText::GainLines<Layout>(m_Coefs) + steppedGain +
                                 PingMetaDataText::ClosingLines<Layout>(m_Coefs));
}

KoraEventCode_T CDatabasePingMetaData::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) { Writer.AppendText(FormatDump()); });
}
