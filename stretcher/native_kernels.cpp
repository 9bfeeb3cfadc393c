// The native engine's kernels: the plain forms, and the SSE2 correlation.
#include "native_kernels.h"

#if defined(LENTAVO_SSE2_KERNELS)
#  include <emmintrin.h>
#endif

namespace lentavo::detail {

// Scores a pattern against a row of shifted candidates by integer dot products, blends two sample
// runs with per-frame weights, and computes the smooth-step weight for such a blend.
// CrossCorrelate settles at compile time which correlation runs. The SSE2 form sums whole groups
// of eight samples in vector lanes and hands what is left to CrossCorrelateScalar, so a change to
// the plain form reaches both paths. Nothing is kept between calls, and pointers and counts go
// unchecked; a zero count gives zero scores.
void CrossCorrelateScalar(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                          std::int32_t n, std::int64_t* cross)
{
    for (std::int32_t j = 0; j < n; ++j) {
        const std::int16_t* candidate = b + static_cast<std::int64_t>(j) * stride;
        std::int64_t sum = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            // The product of two 16-bit values is at most 2^30 in magnitude, so it fits 32 bits;
            // the running sum needs the 64.
            sum += static_cast<std::int32_t>(a[i]) * candidate[i];
        }
        cross[j] = sum;
    }
}

#if defined(LENTAVO_SSE2_KERNELS)
namespace {

// Adds the four 32-bit lanes of v, sign-extended, to the two 64-bit lanes of sum.
inline __m128i Widen(__m128i sum, __m128i v)
{
    // SSE2 has no sign-extending move from 32 to 64 bits, so the upper halves are built by hand:
    // the shift gives all ones for a negative lane and zero otherwise. Interleaved, -5 becomes
    // FFFFFFFF:FFFFFFFB, still -5.
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_add_epi64(sum, _mm_add_epi64(_mm_unpacklo_epi32(v, sign), _mm_unpackhi_epi32(v, sign)));
}

inline std::int64_t Total(__m128i sum)
{
    // _mm_store_si128 needs a 16-byte aligned address, which a plain int64 array need not have.
    alignas(16) std::int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    return lanes[0] + lanes[1];
}

// Each pmaddwd lane holds two products of 14-bit samples, below 2^27 in
// magnitude, so 15 of them sum below 2^31.
constexpr std::int32_t kBlockSteps = 15;

}  // namespace

void CrossCorrelateSse2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross)
{
    // Rounding down to a multiple of eight keeps the vector loads inside count: 250 gives 248 and
    // leaves 2 samples. Below eight this is 0 and the scalar call does all the work.
    const std::int32_t vectorEnd = count - count % 8;
    std::int32_t j = 0;
    // Four candidates at a time share each load of the pattern.
    for (; j + 4 <= n; j += 4) {
        const std::int16_t* b0 = b + static_cast<std::int64_t>(j) * stride;
        const std::int16_t* b1 = b0 + stride;
        const std::int16_t* b2 = b1 + stride;
        const std::int16_t* b3 = b2 + stride;
        __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128(), s2 = _mm_setzero_si128(), s3 = _mm_setzero_si128();
        for (std::int32_t i = 0; i < vectorEnd;) {
            // Ends the block after at most 120 samples, when the 32-bit lanes are widened and
            // restarted from zero; a vectorEnd of 248 runs as 120, 120 and 8.
            const std::int32_t blockEnd = vectorEnd - i > 8 * kBlockSteps ? i + 8 * kBlockSteps : vectorEnd;
            __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128(),
                    a3 = _mm_setzero_si128();
            for (; i < blockEnd; i += 8) {
                // Unaligned loads, because a candidate may start at any multiple of stride.
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
                a0 = _mm_add_epi32(a0, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b0 + i))));
                a1 = _mm_add_epi32(a1, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + i))));
                a2 = _mm_add_epi32(a2, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b2 + i))));
                a3 = _mm_add_epi32(a3, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b3 + i))));
            }
            s0 = Widen(s0, a0);
            s1 = Widen(s1, a1);
            s2 = Widen(s2, a2);
            s3 = Widen(s3, a3);
        }
        std::int64_t rest[4];
        // The same stride from b0 makes rest[k] the remainder of candidate j + k.
        CrossCorrelateScalar(a + vectorEnd, b0 + vectorEnd, count - vectorEnd, stride, 4, rest);
        cross[j] = Total(s0) + rest[0];
        cross[j + 1] = Total(s1) + rest[1];
        cross[j + 2] = Total(s2) + rest[2];
        cross[j + 3] = Total(s3) + rest[3];
    }
    // Takes the up to three candidates left over: with n = 10, j = 8 and 9.
    for (; j < n; ++j) {
        const std::int16_t* b0 = b + static_cast<std::int64_t>(j) * stride;
        __m128i s0 = _mm_setzero_si128();
        for (std::int32_t i = 0; i < vectorEnd;) {
            const std::int32_t blockEnd = vectorEnd - i > 8 * kBlockSteps ? i + 8 * kBlockSteps : vectorEnd;
            __m128i a0 = _mm_setzero_si128();
            for (; i < blockEnd; i += 8) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
                a0 = _mm_add_epi32(a0, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b0 + i))));
            }
            s0 = Widen(s0, a0);
        }
        std::int64_t rest = 0;
        CrossCorrelateScalar(a + vectorEnd, b0 + vectorEnd, count - vectorEnd, stride, 1, &rest);
        cross[j] = Total(s0) + rest;
    }
}
#endif

void CrossCorrelate(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                    std::int32_t n, std::int64_t* cross)
{
#if defined(LENTAVO_SSE2_KERNELS)
    CrossCorrelateSse2(a, b, count, stride, n, cross);
#else
    CrossCorrelateScalar(a, b, count, stride, n, cross);
#endif
}

void CrossFade(const float* tail, const float* head, const float* fadeOut, const float* fadeIn, std::int32_t frames,
               std::int32_t channels, float* out)
{
    if (channels == 1) {  // the same arithmetic, in a loop that vectorises
        for (std::int32_t f = 0; f < frames; ++f) {
            const float kept = tail[f] * fadeOut[f];
            const float added = head[f] * fadeIn[f];
            out[f] = kept + added;
        }
        return;
    }
    for (std::int32_t f = 0; f < frames; ++f) {
        const float wOut = fadeOut[f];
        const float wIn = fadeIn[f];
        for (std::int32_t c = 0; c < channels; ++c) {
            // One weight pair serves a whole frame, so channels fade together; frame 3, channel 1
            // of stereo is i = 7.
            const std::int64_t i = static_cast<std::int64_t>(f) * channels + c;
            const float kept = tail[i] * wOut;
            const float added = head[i] * wIn;
            out[i] = kept + added;
        }
    }
}

double FadeInWeight(std::int32_t i, std::int32_t n)
{
    // The half-step offset centres the positions, so n = 4 gives t = 0.125, 0.375, 0.625, 0.875
    // and the first weight is about 0.043, the last about 0.957. n must be positive.
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace lentavo::detail
