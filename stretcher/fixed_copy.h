// Copies of a length fixed at compile time (whole sequences, overlaps) as
// straight 16-byte moves. Left to memcpy, some toolchains (MinGW's among
// them) emit `rep movs` for these sizes, whose start-up costs more than the
// copy itself.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lentavo::detail {

template <std::int32_t kBytes>
inline void CopyFixed(std::uint8_t* to, const std::uint8_t* from)
{
    static_assert(kBytes > 0 && kBytes % 16 == 0, "whole 16-byte moves");
#if defined(__SSE2__)
    // All loads, then all stores: the compiler keeps these as moves rather
    // than folding them back into memcpy. The two ranges must not overlap.
    __m128i v[kBytes / 16];
    for (std::int32_t i = 0; i < kBytes / 16; ++i) {
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    }
    for (std::int32_t i = 0; i < kBytes / 16; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), v[i]);
    }
#else
    std::memcpy(to, from, kBytes);
#endif
}

}  // namespace lentavo::detail
