// Counts every allocation of the test program that includes it, by replacing
// the global operator new. Include it in exactly one file of a program (the
// replacements are definitions), and read g_allocations around the code that
// must not allocate, or g_allocatedBytes around the code whose heap is measured.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> g_allocations{0};
inline std::atomic<long long> g_allocatedBytes{0};

void* operator new(std::size_t size)
{
    ++g_allocations;
    g_allocatedBytes += static_cast<long long>(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
