// The splice search and cross-fade with SSE4.1: four candidates a vector, two
// samples a double vector. Compiled for x86 only, with the instruction set
// enabled per function; called only when the CPU reports SSE4.1.
#include "splice_kernels.h"

#ifdef LENTAVO_X86_KERNELS

#  include <immintrin.h>

#  include "self_blend_x86.h"

#  define LENTAVO_SSE41 __attribute__((target("sse4.1")))

namespace lentavo::detail {

namespace {

constexpr std::int32_t kLanes = 4;
constexpr std::int32_t kVectors = kSpliceCandidates / kLanes;  // 12
constexpr std::int32_t kTermPairs = kSpliceTerms / 2;          // 10
// Pair entries m = 0 .. 67: the search reaches m = 47 + 18 (and m + 1).
constexpr std::int32_t kPairVectors = kVectors + 5;
// |b| - 16384 fits 16 signed bits for every b, |-32768| included.
constexpr std::int32_t kMagnitudeBias = 16384;

static_assert(kSpliceCandidates % kLanes == 0 && kSpliceTerms % 2 == 0, "whole vectors of candidates and pairs");
static_assert(4 * (kPairVectors - 1) * kLanes + 4 + 16 <= 2 * kSpliceFrameSamples, "pair loads stay in the frame");

// All ones in lane 2j where the 64-bit element j of evenDiff is negative, and
// in lane 2j + 1 where element j of oddDiff is (SSE4.1 has no 64-bit compare;
// differences of these products, below 2^51, cannot overflow).
LENTAVO_SSE41 inline __m128i NegativeMask(__m128i evenDiff, __m128i oddDiff)
{
    // The sign of element j sits in its high word, lane 2j + 1.
    const __m128i evens = _mm_shuffle_epi32(_mm_srai_epi32(evenDiff, 31), 0xF5);
    const __m128i odds = _mm_shuffle_epi32(_mm_srai_epi32(oddDiff, 31), 0xF5);
    return _mm_blend_epi16(evens, odds, 0xCC);
}

// Lanes where the fraction c2 / d2 exceeds c1 / d1: c1 * d2 - c2 * d1 < 0.
LENTAVO_SSE41 inline __m128i Exceeds(__m128i c1, __m128i d1, __m128i c2, __m128i d2)
{
    const __m128i evens = _mm_sub_epi64(_mm_mul_epi32(c1, d2), _mm_mul_epi32(c2, d1));
    const __m128i odds = _mm_sub_epi64(_mm_mul_epi32(_mm_srli_epi64(c1, 32), _mm_srli_epi64(d2, 32)),
                                       _mm_mul_epi32(_mm_srli_epi64(c2, 32), _mm_srli_epi64(d1, 32)));
    return NegativeMask(evens, odds);
}

LENTAVO_SSE41 inline void KeepHigher(__m128i& c1, __m128i& d1, __m128i c2, __m128i d2)
{
    const __m128i higher = Exceeds(c1, d1, c2, d2);
    c1 = _mm_blendv_epi8(c1, c2, higher);
    d1 = _mm_blendv_epi8(d1, d2, higher);
}

// Lanes where c < q * d: c - q * d < 0.
LENTAVO_SSE41 inline std::uint32_t BelowMask(__m128i c, __m128i d, __m128i q)
{
    const __m128i one = _mm_set1_epi32(1);
    const __m128i evens = _mm_sub_epi64(_mm_mul_epi32(c, one), _mm_mul_epi32(q, d));
    const __m128i odds =
        _mm_sub_epi64(_mm_mul_epi32(_mm_srli_epi64(c, 32), one), _mm_mul_epi32(q, _mm_srli_epi64(d, 32)));
    return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(NegativeMask(evens, odds))));
}

// Overlap samples 2t, 2(t + 1), 2(t + 2), 2(t + 3), sign-extended to 32 bits.
LENTAVO_SSE41 inline __m128i EvenSamples(const std::uint8_t* overlap, std::int32_t t)
{
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlap + 4 * t));
    return _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
}

LENTAVO_SSE41 inline __m128i Load16(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Whether the 40 samples of a and b are the same.
LENTAVO_SSE41 inline bool SameFadeSamples(const std::uint8_t* a, const std::uint8_t* b)
{
    __m128i same = _mm_cmpeq_epi8(Load16(a), Load16(b));
    for (std::int32_t at = 16; at < 80; at += 16) {
        same = _mm_and_si128(same, _mm_cmpeq_epi8(Load16(a + at), Load16(b + at)));
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}

}  // namespace

LENTAVO_SSE41 std::int32_t FindSpliceSse41(const std::uint8_t* overlap, const std::uint8_t* frame)
{
    // Entry m pairs the frame's even samples 2m and 2m + 2 in one 32-bit lane,
    // so that one 16-bit multiply-add covers two terms of four candidates:
    // candidate i, terms 2u and 2u + 1 meet entry i + 2u.
    alignas(16) std::int32_t shiftedPairs[kPairVectors * kLanes];
    alignas(16) std::int32_t magnitudePairs[kPairVectors * kLanes];
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i bias = _mm_set1_epi16(kMagnitudeBias);
    for (std::int32_t v = 0; v < kPairVectors; ++v) {
        const std::uint8_t* p = frame + 4 * kLanes * v;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        const __m128i pairs = _mm_blend_epi16(here, _mm_slli_epi32(next, 16), 0xAA);
        _mm_store_si128(reinterpret_cast<__m128i*>(shiftedPairs + kLanes * v), _mm_srai_epi16(pairs, 2));
        // |b| as unsigned 16 bits (|-32768| wraps to 0x8000), then biased into
        // signed range; the pair sums are |b(2m)| + |b(2m+2)| - 2 * bias.
        const __m128i magnitudes = _mm_sub_epi16(_mm_abs_epi16(pairs), bias);
        _mm_store_si128(reinterpret_cast<__m128i*>(magnitudePairs + kLanes * v), _mm_madd_epi16(magnitudes, ones));
    }

    alignas(16) std::int32_t overlapPairs[12];
    const __m128i evens0 = _mm_packs_epi32(EvenSamples(overlap, 0), EvenSamples(overlap, 4));
    const __m128i evens1 = _mm_packs_epi32(EvenSamples(overlap, 8), EvenSamples(overlap, 12));
    const __m128i evens2 = _mm_packs_epi32(EvenSamples(overlap, 16), EvenSamples(overlap, 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(overlapPairs), _mm_srai_epi16(evens0, 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(overlapPairs + 4), _mm_srai_epi16(evens1, 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(overlapPairs + 8), _mm_srai_epi16(evens2, 2));

    // Correlations and divisors (norm + 1), kept for the last step; every
    // product fits 28 bits and 20 of them stay below 2^31. The highest
    // fraction is carried along lane by lane, so that few vectors are live at
    // once; which of equal fractions survives does not matter here.
    alignas(16) std::int32_t corr[kSpliceCandidates];
    alignas(16) std::int32_t divisor[kSpliceCandidates];
    const __m128i divisorBias = _mm_set1_epi32(2 * kTermPairs * kMagnitudeBias + 1);
    __m128i c = _mm_setzero_si128();
    __m128i d = _mm_set1_epi32(1);
    for (std::int32_t k = 0; k < kVectors; ++k) {
        __m128i sum = _mm_setzero_si128();
        __m128i n = divisorBias;
        for (std::int32_t u = 0; u < kTermPairs; ++u) {
            const std::int32_t m = kLanes * k + 2 * u;
            const __m128i terms = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shiftedPairs + m));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(terms, _mm_set1_epi32(overlapPairs[u])));
            n = _mm_add_epi32(n, _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitudePairs + m)));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(corr + kLanes * k), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(divisor + kLanes * k), n);
        if (k == 0) {
            c = sum;
            d = n;
        } else {
            KeepHigher(c, d, sum, n);
        }
    }
    KeepHigher(c, d, _mm_shuffle_epi32(c, 0x4E), _mm_shuffle_epi32(d, 0x4E));
    KeepHigher(c, d, _mm_shuffle_epi32(c, 0xB1), _mm_shuffle_epi32(d, 0xB1));
    const std::int32_t bestScore = _mm_cvtsi128_si32(c) / _mm_cvtsi128_si32(d);
    if (bestScore < 1) {
        return 0;
    }

    // The earliest candidate whose score reaches the best: corr >= score * divisor.
    const __m128i score = _mm_set1_epi32(bestScore);
    std::uint32_t reached[2] = {0, 0};  // candidates 0-31 and 32-47, one bit each
    for (std::int32_t k = 0; k < kVectors; ++k) {
        const std::uint32_t below =
            BelowMask(_mm_load_si128(reinterpret_cast<const __m128i*>(corr + kLanes * k)),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(divisor + kLanes * k)), score);
        reached[k / 8] |= (~below & 0xFu) << (kLanes * (k % 8));
    }
    const std::int32_t winner = LowestSetBit(reached[0], reached[1]);
    return 2 * winner * 2;  // sample position 2 * winner, two bytes a sample
}

namespace {

// The 40 samples blended with themselves: the 12 that can change, two a
// double vector with the same two IEEE products and one sum as the full
// fade, truncated by cvttpd; the rest as they are.
LENTAVO_SSE41 __attribute__((always_inline)) inline void SelfBlend(const std::uint8_t* samples, std::uint8_t* out)
{
    const SelfBlendSamples s = GatherSelfBlend(samples);
    __m128i blended[3];
    for (std::int32_t g = 0; g < 3; ++g) {
        const __m128i words = _mm_cvtepi16_epi32(s.gathered[g]);
        const auto pair = [g](__m128i w, std::int32_t k) {
            const __m128d x = _mm_cvtepi32_pd(w);
            return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(x, _mm_load_pd(kSelfFadeOut + 4 * g + k)),
                                               _mm_mul_pd(x, _mm_load_pd(kSelfFadeIn + 4 * g + k))));
        };
        blended[g] = _mm_unpacklo_epi64(pair(words, 0), pair(_mm_unpackhi_epi64(words, words), 2));
    }
    ScatterSelfBlend(samples, blended, out);
}

}  // namespace

LENTAVO_SSE41 void SeamlessSse41(const std::uint8_t* input, std::int32_t count, std::uint8_t* out)
{
    for (; count > 0; --count, input += 2 * kSequenceSamples, out += 2 * kSequenceSamples) {
        SelfBlend(input, out);
        CopyFixed<2 * (kSequenceSamples - kFadeSamples)>(out + 2 * kFadeSamples, input + 2 * kFadeSamples);
    }
}

LENTAVO_SSE41 void CrossFadeSse41(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                                  const double* fadeIn, std::uint8_t* out)
{
    // Two samples a double vector: the same two IEEE products and one sum per
    // sample as the plain code, truncated by cvttpd. A seamless splice blends
    // samples with themselves, and only 12 of them can change.
    constexpr std::int32_t kSamples = 8;
    static_assert(kFadeSamples % kSamples == 0, "whole vectors of samples");
    if (SameFadeSamples(overlap, segment)) {
        SelfBlend(overlap, out);
        return;
    }
    for (std::int32_t i = 0; i < kFadeSamples; i += kSamples) {
        __m128i blended[2];
        for (std::int32_t h = 0; h < 2; ++h) {
            const std::int32_t j = i + 4 * h;
            const __m128i keptWords =
                _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(overlap + 2 * j)));
            const __m128d keptLow = _mm_cvtepi32_pd(keptWords);
            const __m128d keptHigh = _mm_cvtepi32_pd(_mm_unpackhi_epi64(keptWords, keptWords));
            const __m128i freshWords =
                _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(segment + 2 * j)));
            const __m128d freshLow = _mm_cvtepi32_pd(freshWords);
            const __m128d freshHigh = _mm_cvtepi32_pd(_mm_unpackhi_epi64(freshWords, freshWords));
            const __m128d xLow = _mm_mul_pd(keptLow, _mm_loadu_pd(fadeOut + j));
            const __m128d xHigh = _mm_mul_pd(keptHigh, _mm_loadu_pd(fadeOut + j + 2));
            const __m128d yLow = _mm_mul_pd(freshLow, _mm_loadu_pd(fadeIn + j));
            const __m128d yHigh = _mm_mul_pd(freshHigh, _mm_loadu_pd(fadeIn + j + 2));
            blended[h] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(xLow, yLow)),
                                            _mm_cvttpd_epi32(_mm_add_pd(xHigh, yHigh)));
        }
        // In range already, so the saturating pack only narrows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(blended[0], blended[1]));
    }
}

}  // namespace lentavo::detail

#endif  // LENTAVO_X86_KERNELS
