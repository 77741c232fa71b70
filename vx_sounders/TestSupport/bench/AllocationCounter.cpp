/*
 * Replaces the global operator new and delete with malloc and free, counting requests in atomics
 * that threads can share without a lock.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<unsigned long> g_Allocations{0};
std::atomic<unsigned long long> g_Bytes{0};
}

void* operator new(std::size_t Size)
{
    ++g_Allocations;
    g_Bytes += Size;
    // malloc(0) may return null, which would look like exhausted memory.
    if (void* p = std::malloc(Size == 0 ? 1 : Size))
    {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace vxtest
{

unsigned long AllocationCount() { return g_Allocations.load(); }
unsigned long long AllocatedBytes() { return g_Bytes.load(); }

}
