#ifndef ALLOCATION_COUNTER_H
#define ALLOCATION_COUNTER_H

// Counts the operator new calls of a program and the bytes they asked for.
// It replaces the global operator new and delete, so exactly one source file
// of each program (a benchmark or a test program) includes it.

#include <atomic>
#include <cstdlib>
#include <new>

namespace benchalloc
{
inline std::atomic<unsigned long> g_Allocations{0};
inline std::atomic<unsigned long long> g_AllocatedBytes{0};

inline unsigned long Allocations()
{
    return g_Allocations.load();
}

inline unsigned long long AllocatedBytes()
{
    return g_AllocatedBytes.load();
}
}

// None of the four is inlined into a caller, where the compiler would see
// malloc() and free() meet operator new and delete and warn of a mismatch.
__attribute__((noinline)) void* operator new(std::size_t Size)
{
    ++benchalloc::g_Allocations;
    benchalloc::g_AllocatedBytes += Size;
    if (void* p = std::malloc(Size == 0 ? 1 : Size))
    {
        return p;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* P) noexcept { std::free(P); }
__attribute__((noinline)) void operator delete(void* P, std::size_t) noexcept { std::free(P); }

#endif
