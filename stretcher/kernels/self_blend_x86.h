// The self-blend's data movement for the x86 variants, with SSE4.1: gathering
// the 12 samples that can change into three vectors of four words, and
// putting the results back among the other 28. Each variant blends the
// gathered samples with its own double vectors in between. Included by the
// variants' files only, which are built for x86.
#pragma once

#include <immintrin.h>

#include "byte_copy.h"
#include "self_blend.h"

namespace lentavo::detail {

static_assert(kSelfBlendPositions[0] == 0 && kSelfBlendPositions[1] == 1 && kSelfBlendPositions[2] == 5 &&
                  kSelfBlendPositions[3] == 6 && kSelfBlendPositions[4] == 11 && kSelfBlendPositions[5] == 16 &&
                  kSelfBlendPositions[6] == 23 && kSelfBlendPositions[7] == 28 && kSelfBlendPositions[8] == 33 &&
                  kSelfBlendPositions[9] == 34 && kSelfBlendPositions[10] == 38 && kSelfBlendPositions[11] == 39,
              "the shuffles below gather these positions");

// The 40 samples as loaded, and the 12 that can change in the low four
// words of three vectors, in the order of kSelfBlendPositions.
struct SelfBlendSamples {
    __m128i loaded[5];  // samples 0 to 7, 8 to 15, and so on
    __m128i gathered[3];
};

__attribute__((target("sse4.1"))) inline SelfBlendSamples GatherSelfBlend(const std::uint8_t* samples)
{
    const auto load = [samples](std::int32_t sample) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * sample));
    };
    SelfBlendSamples s;
    for (std::int32_t v = 0; v < 5; ++v) {
        s.loaded[v] = load(8 * v);
    }
    // Samples 11 and 16 lie at words 0 and 5 of the load from 11, samples 23
    // and 28 at words 2 and 7 of the load from 21.
    const __m128i middle = _mm_blend_epi16(load(11), load(21), 0x84);
    constexpr char z = -1;  // a byte the shuffle clears
    s.gathered[0] = _mm_shuffle_epi8(s.loaded[0], _mm_setr_epi8(0, 1, 2, 3, 10, 11, 12, 13, z, z, z, z, z, z, z, z));
    s.gathered[1] = _mm_shuffle_epi8(middle, _mm_setr_epi8(0, 1, 10, 11, 4, 5, 14, 15, z, z, z, z, z, z, z, z));
    s.gathered[2] = _mm_shuffle_epi8(s.loaded[4], _mm_setr_epi8(2, 3, 4, 5, 12, 13, 14, 15, z, z, z, z, z, z, z, z));
    return s;
}

// `loaded` with the words in kWords taken from `results`, shuffled into place.
template <int kWords>
__attribute__((target("sse4.1"))) inline __m128i Place(__m128i loaded, __m128i results, __m128i shuffle)
{
    return _mm_blend_epi16(loaded, _mm_shuffle_epi8(results, shuffle), kWords);
}

// Stores the 40 samples with the 12 blended ones, given as 32-bit results
// in the order they were gathered, in place. `out` may be where the samples
// were loaded from.
__attribute__((target("sse4.1"))) inline void ScatterSelfBlend(const SelfBlendSamples& s, const __m128i blended[3],
                                                               std::uint8_t* out)
{
    // Words: samples 0, 1, 5, 6, 11, 16, 23, 28, then 33, 34, 38, 39. In range
    // already, so the saturating packs only narrow.
    const __m128i low = _mm_packs_epi32(blended[0], blended[1]);
    const __m128i high = _mm_packs_epi32(blended[2], _mm_setzero_si128());
    constexpr char z = -1;
    const __m128i o0 = Place<0x63>(s.loaded[0], low, _mm_setr_epi8(0, 1, 2, 3, z, z, z, z, z, z, 4, 5, 6, 7, z, z));
    const __m128i o1 = Place<0x08>(s.loaded[1], low, _mm_setr_epi8(z, z, z, z, z, z, 8, 9, z, z, z, z, z, z, z, z));
    const __m128i o2 = Place<0x81>(s.loaded[2], low, _mm_setr_epi8(10, 11, z, z, z, z, z, z, z, z, z, z, z, z, 12, 13));
    const __m128i o3 = Place<0x10>(s.loaded[3], low, _mm_setr_epi8(z, z, z, z, z, z, z, z, 14, 15, z, z, z, z, z, z));
    const __m128i o4 = Place<0xC6>(s.loaded[4], high, _mm_setr_epi8(z, z, 0, 1, 2, 3, z, z, z, z, z, z, 4, 5, 6, 7));
    const auto store = [out](std::int32_t sample, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * sample), v);
    };
    store(0, o0);
    store(8, o1);
    store(16, o2);
    store(24, o3);
    store(32, o4);
}

}  // namespace lentavo::detail
