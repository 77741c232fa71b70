// A stand-in for the platform's context unwinder: three recognisable
// frames, the first the faulting instruction's stand-in.

#include "eCrash.h"

#include <cstdint>

extern "C" __attribute__((visibility("default"))) void _TslUnwind_Context(void* (*Store)(void*), void*)
{
    for (uintptr_t frame : {uintptr_t(0x1234), uintptr_t(0x5678), uintptr_t(0x9abc)})
    {
        Store(reinterpret_cast<void*>(frame));
    }
}
