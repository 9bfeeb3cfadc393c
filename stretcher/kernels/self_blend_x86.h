// The self-blend of the x86 variants, with SSE4.1 (inlined into the AVX2
// variant too, where its twelve samples are too few to gain from wider
// vectors). Included by the variants' files only, which are built for x86.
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

// Two 16-bit samples (the low words of `words`) blended with themselves with
// weights k and k + 1: the same two IEEE products and one sum as the full
// fade, truncated by cvttpd.
__attribute__((target("sse4.1"))) inline __m128i SelfBlendTwo(__m128i words, std::int32_t k)
{
    const __m128d x = _mm_cvtepi32_pd(_mm_cvtepi16_epi32(words));
    return _mm_cvttpd_epi32(
        _mm_add_pd(_mm_mul_pd(x, _mm_load_pd(kSelfFadeOut + k)), _mm_mul_pd(x, _mm_load_pd(kSelfFadeIn + k))));
}

// Four samples (the low four words), as four 32-bit results.
__attribute__((target("sse4.1"))) inline __m128i SelfBlendFour(__m128i words, std::int32_t k)
{
    return _mm_unpacklo_epi64(SelfBlendTwo(words, k), SelfBlendTwo(_mm_srli_si128(words, 4), k + 2));
}

// `loaded` with the words in kWords taken from `results`, shuffled into place.
template <int kWords>
__attribute__((target("sse4.1"))) inline __m128i Place(__m128i loaded, __m128i results, __m128i shuffle)
{
    return _mm_blend_epi16(loaded, _mm_shuffle_epi8(results, shuffle), kWords);
}

// out = the 40 samples blended with themselves: the 12 positions that can
// change computed, the rest loaded and stored as they are. All loads come
// before the stores, so `out` may be `samples`.
__attribute__((target("sse4.1"))) inline void SelfBlendX86(const std::uint8_t* samples, std::uint8_t* out)
{
    const auto load = [samples](std::int32_t sample) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * sample));
    };
    const __m128i s0 = load(0);  // samples 0 to 7, and so on
    const __m128i s1 = load(8);
    const __m128i s2 = load(16);
    const __m128i s3 = load(24);
    const __m128i s4 = load(32);
    // Samples 11 and 16 lie at words 0 and 5 of the load from 11, samples 23
    // and 28 at words 2 and 7 of the load from 21.
    const __m128i middle = _mm_blend_epi16(load(11), load(21), 0x84);

    constexpr char z = -1;  // a byte the shuffle clears
    const __m128i first = _mm_shuffle_epi8(s0, _mm_setr_epi8(0, 1, 2, 3, 10, 11, 12, 13, z, z, z, z, z, z, z, z));
    const __m128i second = _mm_shuffle_epi8(middle, _mm_setr_epi8(0, 1, 10, 11, 4, 5, 14, 15, z, z, z, z, z, z, z, z));
    const __m128i third = _mm_shuffle_epi8(s4, _mm_setr_epi8(2, 3, 4, 5, 12, 13, 14, 15, z, z, z, z, z, z, z, z));
    // Results as words: samples 0, 1, 5, 6, 11, 16, 23, 28, then 33, 34, 38,
    // 39. In range already, so the saturating packs only narrow.
    const __m128i low = _mm_packs_epi32(SelfBlendFour(first, 0), SelfBlendFour(second, 4));
    const __m128i high = _mm_packs_epi32(SelfBlendFour(third, 8), _mm_setzero_si128());

    // Each result back to its word, over the loaded samples.
    const __m128i o0 = Place<0x63>(s0, low, _mm_setr_epi8(0, 1, 2, 3, z, z, z, z, z, z, 4, 5, 6, 7, z, z));
    const __m128i o1 = Place<0x08>(s1, low, _mm_setr_epi8(z, z, z, z, z, z, 8, 9, z, z, z, z, z, z, z, z));
    const __m128i o2 = Place<0x81>(s2, low, _mm_setr_epi8(10, 11, z, z, z, z, z, z, z, z, z, z, z, z, 12, 13));
    const __m128i o3 = Place<0x10>(s3, low, _mm_setr_epi8(z, z, z, z, z, z, z, z, 14, 15, z, z, z, z, z, z));
    const __m128i o4 = Place<0xC6>(s4, high, _mm_setr_epi8(z, z, 0, 1, 2, 3, z, z, z, z, z, z, 4, 5, 6, 7));
    const auto store = [out](std::int32_t sample, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * sample), v);
    };
    store(0, o0);
    store(8, o1);
    store(16, o2);
    store(24, o3);
    store(32, o4);
}

// The sequences of SeamlessFn: each a self-blend and 80 samples copied.
__attribute__((target("sse4.1"))) inline void SeamlessX86(const std::uint8_t* input, std::int32_t count,
                                                          std::uint8_t* out)
{
    constexpr std::int32_t kSequenceBytes = 2 * kSequenceSamples;
    for (; count > 0; --count, input += kSequenceBytes, out += kSequenceBytes) {
        SelfBlendX86(input, out);
        CopyFixed<kSequenceBytes - 2 * kFadeSamples>(out + 2 * kFadeSamples, input + 2 * kFadeSamples);
    }
}

}  // namespace lentavo::detail
