// The splice search and cross-fade with AVX2: eight candidates or samples a
// vector. Compiled for x86 only, with the instruction set enabled per
// function, so that the rest of the build keeps its baseline; called only
// when the CPU reports AVX2.
#include "splice_kernels.h"

#ifdef LENTAVO_X86_KERNELS

#  include <immintrin.h>

#  include "self_blend_x86.h"

#  define LENTAVO_AVX2 __attribute__((target("avx2")))

namespace lentavo::detail {

namespace {

constexpr std::int32_t kLanes = 8;
constexpr std::int32_t kVectors = kSpliceCandidates / kLanes;  // 6
constexpr std::int32_t kTermPairs = kSpliceTerms / 2;          // 10
// Pair entries m = 0 .. 71: the search reaches m = 47 + 18 (and m + 1).
constexpr std::int32_t kPairVectors = kVectors + 3;
// |b| - 16384 fits 16 signed bits for every b, |-32768| included.
constexpr std::int32_t kMagnitudeBias = 16384;

static_assert(kSpliceCandidates % kLanes == 0 && kSpliceTerms % 2 == 0, "whole vectors of candidates and pairs");
static_assert(4 * (kPairVectors - 1) * kLanes + 4 + 32 <= 2 * kSpliceFrameSamples, "pair loads stay in the frame");

// Lanes where the fraction c2 / d2 exceeds c1 / d1, by c2 * d1 > c1 * d2 in
// 64 bits (each product below 2^51), for even and odd lanes separately.
LENTAVO_AVX2 inline __m256i Exceeds(__m256i c1, __m256i d1, __m256i c2, __m256i d2)
{
    const __m256i evens = _mm256_cmpgt_epi64(_mm256_mul_epi32(c2, d1), _mm256_mul_epi32(c1, d2));
    const __m256i odds = _mm256_cmpgt_epi64(_mm256_mul_epi32(_mm256_srli_epi64(c2, 32), _mm256_srli_epi64(d1, 32)),
                                            _mm256_mul_epi32(_mm256_srli_epi64(c1, 32), _mm256_srli_epi64(d2, 32)));
    return _mm256_blend_epi32(evens, odds, 0xAA);
}

// Keeps in each lane the higher of the two fractions.
LENTAVO_AVX2 inline void KeepHigher(__m256i& c1, __m256i& d1, __m256i c2, __m256i d2)
{
    const __m256i higher = Exceeds(c1, d1, c2, d2);
    c1 = _mm256_blendv_epi8(c1, c2, higher);
    d1 = _mm256_blendv_epi8(d1, d2, higher);
}

// Lanes where c < q * d, in 64 bits.
LENTAVO_AVX2 inline std::uint32_t BelowMask(__m256i c, __m256i d, __m256i q)
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i evens = _mm256_cmpgt_epi64(_mm256_mul_epi32(q, d), _mm256_mul_epi32(c, one));
    const __m256i odds = _mm256_cmpgt_epi64(_mm256_mul_epi32(q, _mm256_srli_epi64(d, 32)),
                                            _mm256_mul_epi32(_mm256_srli_epi64(c, 32), one));
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_blend_epi32(evens, odds, 0xAA))));
}

// Overlap samples 2t, 2(t + 1), 2(t + 2), 2(t + 3), sign-extended to 32 bits.
LENTAVO_AVX2 inline __m128i EvenSamples(const std::uint8_t* overlap, std::int32_t t)
{
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlap + 4 * t));
    return _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
}

LENTAVO_AVX2 inline __m256i Load32(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Whether the 40 samples of a and b are the same.
LENTAVO_AVX2 inline bool SameFadeSamples(const std::uint8_t* a, const std::uint8_t* b)
{
    const __m256i head =
        _mm256_and_si256(_mm256_cmpeq_epi8(Load32(a), Load32(b)), _mm256_cmpeq_epi8(Load32(a + 32), Load32(b + 32)));
    const __m128i tail = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 64)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 64)));
    return _mm256_movemask_epi8(head) == -1 && _mm_movemask_epi8(tail) == 0xFFFF;
}

}  // namespace

LENTAVO_AVX2 std::int32_t FindSpliceAvx2(const std::uint8_t* overlap, const std::uint8_t* frame)
{
    // Entry m pairs the frame's even samples 2m and 2m + 2 in one 32-bit lane,
    // so that one 16-bit multiply-add covers two terms of eight candidates:
    // candidate i, terms 2u and 2u + 1 meet entry i + 2u.
    alignas(32) std::int32_t shiftedPairs[kPairVectors * kLanes];
    alignas(32) std::int32_t magnitudePairs[kPairVectors * kLanes];
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i bias = _mm256_set1_epi16(kMagnitudeBias);
    for (std::int32_t v = 0; v < kPairVectors; ++v) {
        const std::uint8_t* p = frame + 4 * kLanes * v;
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
        const __m256i pairs = _mm256_blend_epi16(here, _mm256_slli_epi32(next, 16), 0xAA);
        _mm256_store_si256(reinterpret_cast<__m256i*>(shiftedPairs + kLanes * v), _mm256_srai_epi16(pairs, 2));
        // |b| as unsigned 16 bits (|-32768| wraps to 0x8000), then biased into
        // signed range; the pair sums are |b(2m)| + |b(2m+2)| - 2 * bias.
        const __m256i magnitudes = _mm256_sub_epi16(_mm256_abs_epi16(pairs), bias);
        _mm256_store_si256(reinterpret_cast<__m256i*>(magnitudePairs + kLanes * v),
                           _mm256_madd_epi16(magnitudes, ones));
    }

    // The overlap's even samples, shifted, as the same pairs: entry u holds
    // terms 2u and 2u + 1.
    alignas(16) std::int32_t overlapPairs[12];
    const __m128i evens0 = _mm_packs_epi32(EvenSamples(overlap, 0), EvenSamples(overlap, 4));
    const __m128i evens1 = _mm_packs_epi32(EvenSamples(overlap, 8), EvenSamples(overlap, 12));
    const __m128i evens2 = _mm_packs_epi32(EvenSamples(overlap, 16), EvenSamples(overlap, 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(overlapPairs), _mm_srai_epi16(evens0, 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(overlapPairs + 4), _mm_srai_epi16(evens1, 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(overlapPairs + 8), _mm_srai_epi16(evens2, 2));

    // Correlations and divisors (norm + 1) of the six vectors of candidates,
    // each in its own pass with six accumulators, so that these stay in
    // registers even in a 32-bit build (eight vector registers). Every
    // product fits 28 bits and 20 of them stay below 2^31.
    alignas(32) std::int32_t corr[kSpliceCandidates];
    alignas(32) std::int32_t divisor[kSpliceCandidates];
    {
        __m256i sums[kVectors];
        for (std::int32_t k = 0; k < kVectors; ++k) {
            sums[k] = _mm256_setzero_si256();
        }
        for (std::int32_t u = 0; u < kTermPairs; ++u) {
            const __m256i pair = _mm256_set1_epi32(overlapPairs[u]);
            for (std::int32_t k = 0; k < kVectors; ++k) {
                const __m256i terms =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shiftedPairs + kLanes * k + 2 * u));
                sums[k] = _mm256_add_epi32(sums[k], _mm256_madd_epi16(terms, pair));
            }
        }
        for (std::int32_t k = 0; k < kVectors; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(corr + kLanes * k), sums[k]);
        }
    }
    {
        __m256i norms[kVectors];
        for (std::int32_t k = 0; k < kVectors; ++k) {
            norms[k] = _mm256_set1_epi32(2 * kTermPairs * kMagnitudeBias + 1);
        }
        for (std::int32_t u = 0; u < kTermPairs; ++u) {
            for (std::int32_t k = 0; k < kVectors; ++k) {
                norms[k] = _mm256_add_epi32(
                    norms[k],
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(magnitudePairs + kLanes * k + 2 * u)));
            }
        }
        for (std::int32_t k = 0; k < kVectors; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(divisor + kLanes * k), norms[k]);
        }
    }

    // The highest fraction, carried along vector by vector and then across
    // the lanes; which of equal fractions survives does not matter here.
    __m256i bestC = _mm256_load_si256(reinterpret_cast<const __m256i*>(corr));
    __m256i bestD = _mm256_load_si256(reinterpret_cast<const __m256i*>(divisor));
    for (std::int32_t k = 1; k < kVectors; ++k) {
        KeepHigher(bestC, bestD, _mm256_load_si256(reinterpret_cast<const __m256i*>(corr + kLanes * k)),
                   _mm256_load_si256(reinterpret_cast<const __m256i*>(divisor + kLanes * k)));
    }
    KeepHigher(bestC, bestD, _mm256_permute2x128_si256(bestC, bestC, 1), _mm256_permute2x128_si256(bestD, bestD, 1));
    KeepHigher(bestC, bestD, _mm256_shuffle_epi32(bestC, 0x4E), _mm256_shuffle_epi32(bestD, 0x4E));
    KeepHigher(bestC, bestD, _mm256_shuffle_epi32(bestC, 0xB1), _mm256_shuffle_epi32(bestD, 0xB1));
    // The floor of the highest fraction is the highest score; truncating, a
    // negative one gives 0 or less.
    const std::int32_t bestScore = _mm256_cvtsi256_si32(bestC) / _mm256_cvtsi256_si32(bestD);
    if (bestScore < 1) {
        return 0;
    }

    // The earliest candidate whose score reaches the best: corr >= score * divisor.
    const __m256i score = _mm256_set1_epi32(bestScore);
    std::uint32_t reached[2] = {0, 0};  // candidates 0-31 and 32-47, one bit each
    for (std::int32_t k = 0; k < kVectors; ++k) {
        const std::uint32_t below =
            BelowMask(_mm256_load_si256(reinterpret_cast<const __m256i*>(corr + kLanes * k)),
                      _mm256_load_si256(reinterpret_cast<const __m256i*>(divisor + kLanes * k)), score);
        reached[k / 4] |= (~below & 0xFFu) << (kLanes * (k % 4));
    }
    const std::int32_t winner = LowestSetBit(reached[0], reached[1]);
    return 2 * winner * 2;  // sample position 2 * winner, two bytes a sample
}

namespace {

// The 40 samples blended with themselves: the 12 that can change, four a
// double vector with the same two IEEE products and one sum as the full
// fade, truncated by cvttpd; the rest as they are.
LENTAVO_AVX2 __attribute__((always_inline)) inline void SelfBlend(const std::uint8_t* samples, std::uint8_t* out)
{
    const SelfBlendSamples s = GatherSelfBlend(samples);
    __m128i blended[3];
    for (std::int32_t g = 0; g < 3; ++g) {
        const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s.gathered[g]));
        blended[g] = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(x, _mm256_load_pd(kSelfFadeOut + 4 * g)),
                                                       _mm256_mul_pd(x, _mm256_load_pd(kSelfFadeIn + 4 * g))));
    }
    ScatterSelfBlend(samples, blended, out);
}

}  // namespace

LENTAVO_AVX2 void SeamlessAvx2(const std::uint8_t* input, std::int32_t count, std::uint8_t* out)
{
    for (; count > 0; --count, input += 2 * kSequenceSamples, out += 2 * kSequenceSamples) {
        SelfBlend(input, out);
        CopyFixed<2 * (kSequenceSamples - kFadeSamples)>(out + 2 * kFadeSamples, input + 2 * kFadeSamples);
    }
}

LENTAVO_AVX2 void CrossFadeAvx2(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                                const double* fadeIn, std::uint8_t* out)
{
    // Four samples a double vector: the same two IEEE products and one sum
    // per sample as the plain code, truncated by cvttpd. No fused
    // multiply-add exists at this target level, so none can be formed.
    static_assert(kFadeSamples % kLanes == 0, "whole vectors of samples");
    // A splice that continues the input seamlessly blends samples with
    // themselves, and only 12 of them can change.
    if (SameFadeSamples(overlap, segment)) {
        SelfBlend(overlap, out);
        return;
    }
    for (std::int32_t i = 0; i < kFadeSamples; i += kLanes) {
        __m128i blended[2];
        for (std::int32_t h = 0; h < 2; ++h) {
            const std::int32_t j = i + 4 * h;
            const __m256d kept = _mm256_cvtepi32_pd(
                _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(overlap + 2 * j))));
            const __m256d fresh = _mm256_cvtepi32_pd(
                _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(segment + 2 * j))));
            const __m256d x = _mm256_mul_pd(kept, _mm256_loadu_pd(fadeOut + j));
            const __m256d y = _mm256_mul_pd(fresh, _mm256_loadu_pd(fadeIn + j));
            blended[h] = _mm256_cvttpd_epi32(_mm256_add_pd(x, y));
        }
        // In range already, so the saturating pack only narrows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(blended[0], blended[1]));
    }
}

}  // namespace lentavo::detail

#endif  // LENTAVO_X86_KERNELS
