// The stretcher's byte copies. Left to memcpy, some toolchains (MinGW's
// among them) emit `rep movs` for the fixed sizes, whose start-up costs more
// than the copy itself. On Windows the short gathering copies would each be
// a call into msvcrt.dll, whose 32-bit build is the slower; there they are
// plain 16-byte moves too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace lentavo::detail {

template <std::int32_t kBytes>
inline void CopyFixed(std::uint8_t* to, const std::uint8_t* from)
{
    static_assert(kBytes > 0 && kBytes % 16 == 0, "whole 16-byte moves");
#if defined(__SSE2__)
    // Loads, then stores, at most four vectors at a time: the compiler keeps
    // these as moves rather than folding them back into memcpy, and four fit
    // the eight vector registers of 32-bit x86 without spilling. The two
    // ranges must not overlap.
    constexpr std::int32_t kGroup = kBytes < 64 ? kBytes / 16 : 4;
    __m128i v[kGroup];
    for (std::int32_t j = 0; j < kGroup; ++j) {
        v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * j));
    }
    for (std::int32_t j = 0; j < kGroup; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * j), v[j]);
    }
    if constexpr (kBytes > 16 * kGroup) {
        CopyFixed<kBytes - 16 * kGroup>(to + 16 * kGroup, from + 16 * kGroup);
    }
#else
    std::memcpy(to, from, kBytes);
#endif
}

// Copies count bytes in increasing order, each group loaded before it is
// stored: safe for disjoint ranges and for a source that lies ahead of the
// destination, as when the frame buffer's kept bytes move to its start.
inline void CopyForward(std::uint8_t* to, const std::uint8_t* from, std::size_t count)
{
#if defined(_WIN32) && defined(__SSE2__)
    for (; count >= 16; count -= 16, to += 16, from += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    }
    // The rest in at most four moves of 8, 4, 2 and 1 bytes, which the
    // compiler emits as single loads and stores.
    for (std::size_t step = 8; step > 0; step /= 2) {
        if (count >= step) {
            std::uint8_t part[8];
            std::memcpy(part, from, step);
            std::memcpy(to, part, step);
            count -= step;
            to += step;
            from += step;
        }
    }
#else
    std::memmove(to, from, count);
#endif
}

}  // namespace lentavo::detail
