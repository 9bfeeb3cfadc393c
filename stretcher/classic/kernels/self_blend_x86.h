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

// The 12 samples that can change, in the low four words of three vectors,
// in the order of kSelfBlendPositions.
struct SelfBlendSamples {
    __m128i gathered[3];
};

__attribute__((target("sse4.1"))) inline __m128i LoadSamples(const std::uint8_t* samples, std::int32_t first)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * first));
}

__attribute__((target("sse4.1"))) inline SelfBlendSamples GatherSelfBlend(const std::uint8_t* samples)
{
    // Samples 11 and 16 lie at words 0 and 5 of the load from 11, samples 23
    // and 28 at words 2 and 7 of the load from 21.
    const __m128i middle = _mm_blend_epi16(LoadSamples(samples, 11), LoadSamples(samples, 21), 0x84);
    constexpr char z = -1;  // a byte the shuffle clears
    SelfBlendSamples s;
    s.gathered[0] =
        _mm_shuffle_epi8(LoadSamples(samples, 0), _mm_setr_epi8(0, 1, 2, 3, 10, 11, 12, 13, z, z, z, z, z, z, z, z));
    s.gathered[1] = _mm_shuffle_epi8(middle, _mm_setr_epi8(0, 1, 10, 11, 4, 5, 14, 15, z, z, z, z, z, z, z, z));
    s.gathered[2] =
        _mm_shuffle_epi8(LoadSamples(samples, 32), _mm_setr_epi8(2, 3, 4, 5, 12, 13, 14, 15, z, z, z, z, z, z, z, z));
    return s;
}

// `loaded` with the words in kWords taken from `results`, shuffled into place.
template <int kWords>
__attribute__((target("sse4.1"))) inline __m128i Place(__m128i loaded, __m128i results, __m128i shuffle)
{
    return _mm_blend_epi16(loaded, _mm_shuffle_epi8(results, shuffle), kWords);
}

// Stores the 40 samples with the 12 blended ones, given as 32-bit results
// in the order they were gathered. Each vector of samples is loaded just
// before its blended copy is stored, which keeps few registers live (32-bit
// x86 has eight) and lets `out` be `samples`: a store covers only samples
// already loaded.
__attribute__((target("sse4.1"))) inline void ScatterSelfBlend(const std::uint8_t* samples, const __m128i blended[3],
                                                               std::uint8_t* out)
{
    // Words: samples 0, 1, 5, 6, 11, 16, 23, 28, then 33, 34, 38, 39. In range
    // already, so the saturating packs only narrow.
    const __m128i low = _mm_packs_epi32(blended[0], blended[1]);
    const __m128i high = _mm_packs_epi32(blended[2], _mm_setzero_si128());
    constexpr char z = -1;
    const auto store = [out](std::int32_t first, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * first), v);
    };
    store(0, Place<0x63>(LoadSamples(samples, 0), low, _mm_setr_epi8(0, 1, 2, 3, z, z, z, z, z, z, 4, 5, 6, 7, z, z)));
    store(8, Place<0x08>(LoadSamples(samples, 8), low, _mm_setr_epi8(z, z, z, z, z, z, 8, 9, z, z, z, z, z, z, z, z)));
    store(16, Place<0x81>(LoadSamples(samples, 16), low,
                          _mm_setr_epi8(10, 11, z, z, z, z, z, z, z, z, z, z, z, z, 12, 13)));
    store(24,
          Place<0x10>(LoadSamples(samples, 24), low, _mm_setr_epi8(z, z, z, z, z, z, z, z, 14, 15, z, z, z, z, z, z)));
    store(32,
          Place<0xC6>(LoadSamples(samples, 32), high, _mm_setr_epi8(z, z, 0, 1, 2, 3, z, z, z, z, z, z, 4, 5, 6, 7)));
}

}  // namespace lentavo::detail
