// libFuzzer target: arbitrary bytes played as a legacy .bin file by the Lumeko family's player.

#include "PlayerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    return playerfuzz::PlayTwoChannel<CDatabaseLumekoPingMetaData>(Data, Size, playerfuzz::FORM_LEGACY);
}
