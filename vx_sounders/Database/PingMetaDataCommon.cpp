/*
 * Builds small text and number pieces for the ping metadata dumps.
 */
#include "PingMetaDataCommon.h"

namespace PingMetaDataText
{

int32_t AsSigned(uint32_t Value)
{
    // 0x80000000 gives -2147483647 - 1, so no cast leaves the int32_t range.
    return Value >= 0x80000000u ? -static_cast<int32_t>(0xFFFFFFFFu - Value) - 1 : static_cast<int32_t>(Value);
}

std::string FileName(unsigned ChannelIndex)
{
    return "PingMetaData" + std::to_string(ChannelIndex) + ".txt";
}

std::string Cut(const std::string& Text)
{
    return Text.size() < TEXT_BUFFER_SIZE ? Text : Text.substr(0, TEXT_BUFFER_SIZE - 1);
}

}
