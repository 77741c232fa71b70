#ifndef ALLOCATION_COUNTER_H
#define ALLOCATION_COUNTER_H

// Counts the operator new calls of the whole program and the bytes they
// asked for. Linked only into benchmark programs (the object library
// vx_allocation_counter replaces the global operator new).

#include <cstddef>

namespace vxtest
{

unsigned long AllocationCount();
unsigned long long AllocatedBytes();

}

#endif
