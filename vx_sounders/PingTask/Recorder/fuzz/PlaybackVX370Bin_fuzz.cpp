// libFuzzer target: arbitrary bytes played as a legacy .bin file by the VX370 family's player.

#include "PlayerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    return playerfuzz::PlayVX370(Data, Size, playerfuzz::FORM_LEGACY);
}
