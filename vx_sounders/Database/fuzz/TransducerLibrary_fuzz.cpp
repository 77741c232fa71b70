// libFuzzer target: bytes of any length as a transducer library file,
// selected into the transducer-identification record, checked and turned
// into impedance graphs; the same bytes also as a transducer chip's block.

#include "DatabaseTransducerIdMessage.h"
#include "FuzzTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const char* const LIBRARY_PREFIX = "FuzzDepth";
const int LIBRARY_NUMBER = 1;

CDatabaseTransducerIdMessage& Record()
{
    static CDatabaseTransducerIdMessage* record = new CDatabaseTransducerIdMessage(&vxfuzz::Factory());
    return *record;
}

void Inspect(CDatabaseTransducerIdMessage& Record)
{
    Record.IsValid(1);
    Record.UpdateGraphs();
    TransducerDescription_T description;
    Record.GetTransducerInfo(description);
    for (int element = 0; element < 2; ++element)
    {
        uint16_t low = 0;
        uint16_t high = 0;
        Record.GetFrequencyRange(element, low, high);
        Record.GetImpedance(element, low);
        Record.GetImpedance(element, high);
        Record.GetAverageImpedance(static_cast<unsigned>(element), low, high);
        Record.GetFrequency(element);
        Record.GetPower(element);
        Record.TemperatureChannel(element);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CDatabaseTransducerIdMessage& record = Record();
    const std::string library = vxfuzz::TreePath("transducers/") + LIBRARY_PREFIX + std::to_string(LIBRARY_NUMBER) +
                                ".bin";
    if (vxfuzz::PutFile(library, Data, Size) && record.LoadTransducerFile(LIBRARY_PREFIX, LIBRARY_NUMBER) == 0)
    {
        Inspect(record);
    }
    // An exact-size copy: the chip's block as read from the bus.
    const std::vector<uint8_t> chip(Data, Data + Size);
    if (record.SetTransducerIdData(chip) == 0)
    {
        Inspect(record);
    }
    return 0;
}
