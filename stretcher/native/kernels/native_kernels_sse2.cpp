// The native engine's kernels with SSE2, part of every x86 build's baseline:
// compiled wherever the compiler targets SSE2, and run from the SSE2 level up
// (the AVX2 level keeps the ones it has no wider form of).
#include "native_kernels.h"

#if defined(LENTAVO_SSE2_KERNELS)

#  include <emmintrin.h>

#  include <cstring>
#  include <limits>

#  include "coarse_frames.h"
#  include "sample_packing.h"
#  include "stereo_candidates.h"

namespace lentavo::detail {

namespace {

// Adds the four 32-bit lanes of v, sign-extended, to the two 64-bit lanes of sum.
inline __m128i Widen(__m128i sum, __m128i v)
{
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_add_epi64(sum, _mm_add_epi64(_mm_unpacklo_epi32(v, sign), _mm_unpackhi_epi32(v, sign)));
}

inline std::int64_t Total(__m128i sum)
{
    alignas(16) std::int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    return lanes[0] + lanes[1];
}

// Each pmaddwd lane holds two products of 14-bit samples, below 2^27 in
// magnitude, so 15 of them sum below 2^31.
constexpr std::int32_t kBlockSteps = 15;

// Candidates j0 .. j0 + 3 of a two-channel search, a frame apart, one per
// 32-bit lane, with their energies when kEnergies (see
// stereo_candidates.h). count even; reads b[0] to b[6 + count - 1].
template <bool kEnergies>
void FourStereoCandidates(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int64_t* cross,
                          std::int64_t* energy)
{
    __m128i sumLow = _mm_setzero_si128();
    __m128i sumHigh = _mm_setzero_si128();
    __m128i squareLow = _mm_setzero_si128();
    __m128i squareHigh = _mm_setzero_si128();
    // Each 32-bit lane sign-extended to 64 bits: lanes 0 and 1 to low, 2 and 3 to high.
    auto widen = [](__m128i v, __m128i& low, __m128i& high) {
        const __m128i sign = _mm_srai_epi32(v, 31);
        low = _mm_add_epi64(low, _mm_unpacklo_epi32(v, sign));
        high = _mm_add_epi64(high, _mm_unpackhi_epi32(v, sign));
    };
    for (std::int32_t i = 0; i < count;) {
        const std::int32_t blockEnd = count - i > 2 * kBlockSteps ? i + 2 * kBlockSteps : count;
        __m128i block = _mm_setzero_si128();
        __m128i blockSquares = _mm_setzero_si128();
        for (; i < blockEnd; i += 2) {
            std::int32_t frame;
            std::memcpy(&frame, a + i, sizeof frame);
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            block = _mm_add_epi32(block, _mm_madd_epi16(_mm_set1_epi32(frame), y));
            if (kEnergies) {
                blockSquares = _mm_add_epi32(blockSquares, _mm_madd_epi16(y, y));
            }
        }
        widen(block, sumLow, sumHigh);
        if (kEnergies) {
            widen(blockSquares, squareLow, squareHigh);
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cross), sumLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cross + 2), sumHigh);
    if (kEnergies) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(energy), squareLow);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(energy + 2), squareHigh);
    }
}

}  // namespace

void CrossCorrelateSse2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross)
{
    const std::int32_t vectorEnd = count - count % 8;
    std::int32_t j =
        stride == 2 ? StereoCandidatesBy<4>(a, b, count, n, cross, nullptr, FourStereoCandidates<false>) : 0;
    // Four candidates at a time share each load of the pattern.
    for (; j + 4 <= n; j += 4) {
        const std::int16_t* b0 = b + static_cast<std::int64_t>(j) * stride;
        const std::int16_t* b1 = b0 + stride;
        const std::int16_t* b2 = b1 + stride;
        const std::int16_t* b3 = b2 + stride;
        __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128(), s2 = _mm_setzero_si128(), s3 = _mm_setzero_si128();
        for (std::int32_t i = 0; i < vectorEnd;) {
            const std::int32_t blockEnd = vectorEnd - i > 8 * kBlockSteps ? i + 8 * kBlockSteps : vectorEnd;
            __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128(),
                    a3 = _mm_setzero_si128();
            for (; i < blockEnd; i += 8) {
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
        CrossCorrelateScalar(a + vectorEnd, b0 + vectorEnd, count - vectorEnd, stride, 4, rest);
        cross[j] = Total(s0) + rest[0];
        cross[j + 1] = Total(s1) + rest[1];
        cross[j + 2] = Total(s2) + rest[2];
        cross[j + 3] = Total(s3) + rest[3];
    }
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

namespace {

// The exact double value of each 64-bit lane, for |v| < 2^51: v added to the
// bits of 1.5 * 2^52 is that double plus v (its last bit weighs one), and
// taking 1.5 * 2^52 away again is exact.
constexpr std::int64_t kMagicBits = 0x4338000000000000;
constexpr double kMagic = 6755399441055744.0;

inline __m128d ExactDouble(__m128i v)
{
    return _mm_sub_pd(_mm_castsi128_pd(_mm_add_epi64(v, _mm_set1_epi64x(kMagicBits))), _mm_set1_pd(kMagic));
}

// RoundToInt16 in each lane, with the same single-precision steps: NaN to 0,
// clamped, truncated, and the fraction left over rounded away from zero at
// one half.
inline __m128i RoundLanes(__m128 v)
{
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, _mm_set1_ps(-0.5f)));
    return _mm_add_epi32(_mm_sub_epi32(t, up), down);  // the masks are -1 where set
}

}  // namespace

void WindowEnergiesSse2(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                        std::int64_t* energy)
{
    WindowEnergiesBy<CrossCorrelateSse2>(s, count, stride, n, energy);
}

void CorrelateAndWeighSse2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                           std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    if (stride == 2 && StereoCandidatesBy<4>(a, b, count, n, cross, energy, FourStereoCandidates<true>) == n) {
        return;
    }
    CorrelateAndWeighBy<CrossCorrelateSse2>(a, b, count, stride, n, cross, energy);
}

std::int32_t FirstContenderSse2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                std::int32_t n, const MatchKey& bar)
{
    // x |x| (bar's energy + 1) >= (bar's cross) |bar's cross| (energy + 1).
    const __m128d barSquare = _mm_set1_pd(bar.square);
    const __m128d barEnergy = _mm_set1_pd(bar.weight);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    std::int32_t j = from;
    for (; j + 2 <= n; j += 2) {
        const __m128d x = ExactDouble(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + j)));
        const __m128d e = ExactDouble(_mm_loadu_si128(reinterpret_cast<const __m128i*>(energy + j)));
        const __m128d lhs = _mm_mul_pd(_mm_mul_pd(x, _mm_and_pd(x, magnitude)), barEnergy);
        const __m128d rhs = _mm_mul_pd(barSquare, _mm_add_pd(e, one));
        const int hits = _mm_movemask_pd(_mm_cmpge_pd(lhs, rhs));
        if (hits != 0) {
            return j + ((hits & 1) != 0 ? 0 : 1);
        }
    }
    return FirstContenderScalar(cross, energy, j, n, bar);
}

namespace {

// The largest of the first `vectors` pairs of scores, in both lanes.
inline __m128d MaxOfPairs(const double* scores, std::int32_t vectors)
{
    __m128d a = _mm_load_pd(scores);
    __m128d b = a;
    std::int32_t v = 1;
    for (; v + 2 <= vectors; v += 2) {
        a = _mm_max_pd(a, _mm_load_pd(scores + 2 * v));
        b = _mm_max_pd(b, _mm_load_pd(scores + 2 * v + 2));
    }
    if (v < vectors) {
        a = _mm_max_pd(a, _mm_load_pd(scores + 2 * v));
    }
    a = _mm_max_pd(a, b);
    return _mm_max_pd(a, _mm_shuffle_pd(a, a, 1));
}

}  // namespace

// The scores of a chunk in vector lanes; then, once per place, the highest
// left and the first candidate that has it, each taken out once listed.
// Every step is branch-free but the search for the first candidate.
std::int32_t BestCandidatesSse2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                std::int32_t to, std::int32_t room, std::int32_t* ranked)
{
    room = room < kMaxRanked ? room : kMaxRanked;
    constexpr std::int32_t kChunk = 128;
    alignas(16) double chunk[kChunk + 2];
    double scores[kMaxRanked];
    std::int32_t count = 0;
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const double none = -std::numeric_limits<double>::infinity();
    for (std::int32_t start = from; start < to && room > 0; start += kChunk) {
        const std::int32_t n = to - start < kChunk ? to - start : kChunk;
        const std::int64_t* c = cross + start;
        const std::int64_t* e = energy + start;
        std::int32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const __m128d x = ExactDouble(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
            const __m128d w = _mm_add_pd(ExactDouble(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i))), one);
            _mm_store_pd(chunk + i, _mm_div_pd(_mm_mul_pd(x, _mm_and_pd(x, magnitude)), w));
        }
        for (; i < n; ++i) {
            chunk[i] = ScoreOf(Correlation{c[i], e[i]});
        }
        const std::int32_t vectors = (n + 1) / 2;
        chunk[n] = none;
        for (std::int32_t pass = 0; pass < room; ++pass) {
            const __m128d best = MaxOfPairs(chunk, vectors);
            const double top = _mm_cvtsd_f64(best);
            if (top == none || (count == room && !(top > scores[room - 1]))) {
                break;
            }
            std::int32_t v = 0;
            int hits = 0;
            while ((hits = _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(chunk + 2 * v), best))) == 0) {
                ++v;
            }
            const std::int32_t at = 2 * v + ((hits & 1) != 0 ? 0 : 1);
            count = ListByScore(start + at, top, room, count, ranked, scores);
            chunk[at] = none;
        }
    }
    return count;
}

namespace {

// The low or high four 16-bit lanes sign-extended to 32 bits: each moved to
// the top of a 32-bit lane and shifted back down with its sign.
inline __m128i WidenLow(__m128i v)
{
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

inline __m128i WidenHigh(__m128i v)
{
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Four of eight int16 samples as floats.
inline __m128 LowFloats(__m128i v)
{
    return _mm_cvtepi32_ps(WidenLow(v));
}

inline __m128 HighFloats(__m128i v)
{
    return _mm_cvtepi32_ps(WidenHigh(v));
}

inline __m128 BlendBy(__m128 tail, __m128 head, __m128 fadeOut, __m128 fadeIn)
{
    const __m128 kept = _mm_mul_ps(tail, fadeOut);
    const __m128 added = _mm_mul_ps(head, fadeIn);
    return _mm_add_ps(kept, added);
}

inline __m128 Blend(__m128 tail, __m128 head, const float* fadeOut, const float* fadeIn)
{
    return BlendBy(tail, head, _mm_loadu_ps(fadeOut), _mm_loadu_ps(fadeIn));
}

}  // namespace

void CrossFadeMonoSse2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                       std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out)
{
    // Past the last whole vector, one more that ends at the last frame, when
    // there are enough: it writes some frames again, with the same values.
    std::int32_t f = 0;
    if (bytesPerSample == 2) {
        auto eight = [&](std::int32_t at) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + 2 * at));
            const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head + 2 * at));
            const __m128i low = RoundLanes(Blend(LowFloats(t), LowFloats(h), fadeOut + at, fadeIn + at));
            const __m128i high = RoundLanes(Blend(HighFloats(t), HighFloats(h), fadeOut + at + 4, fadeIn + at + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), _mm_packs_epi32(low, high));
        };
        for (; f + 8 <= frames; f += 8) {
            eight(f);
        }
        if (f < frames && frames >= 8) {
            eight(frames - 8);
            f = frames;
        }
    } else {
        auto four = [&](std::int32_t at) {
            const __m128 t = _mm_loadu_ps(reinterpret_cast<const float*>(tail + 4 * at));
            const __m128 h = _mm_loadu_ps(reinterpret_cast<const float*>(head + 4 * at));
            _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * at), Blend(t, h, fadeOut + at, fadeIn + at));
        };
        for (; f + 4 <= frames; f += 4) {
            four(f);
        }
        if (f < frames && frames >= 4) {
            four(frames - 4);
            f = frames;
        }
    }
    const std::int64_t at = static_cast<std::int64_t>(f) * bytesPerSample;
    CrossFadeMonoScalar(tail + at, head + at, fadeOut + f, fadeIn + f, frames - f, bytesPerSample, out + at);
}

namespace {

// Two frames' weights, each once per channel: w[0], w[0], w[1], w[1].
inline __m128 FrameWeights(const float* w)
{
    const __m128 two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(w)));
    return _mm_unpacklo_ps(two, two);
}

// Blend's products and sum for two stereo frames.
inline __m128 BlendFrames(__m128 tail, __m128 head, const float* fadeOut, const float* fadeIn)
{
    return BlendBy(tail, head, FrameWeights(fadeOut), FrameWeights(fadeIn));
}

}  // namespace

void CrossFadeStereoSse2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out)
{
    std::int32_t f = 0;
    if (bytesPerSample == 2) {
        for (; f + 4 <= frames; f += 4) {
            const std::int64_t at = 4 * static_cast<std::int64_t>(f);
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + at));
            const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head + at));
            const __m128i low = RoundLanes(BlendFrames(LowFloats(t), LowFloats(h), fadeOut + f, fadeIn + f));
            const __m128i high = RoundLanes(BlendFrames(HighFloats(t), HighFloats(h), fadeOut + f + 2, fadeIn + f + 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packs_epi32(low, high));
        }
    } else {
        for (; f + 2 <= frames; f += 2) {
            const std::int64_t at = 8 * static_cast<std::int64_t>(f);
            const __m128 t = _mm_loadu_ps(reinterpret_cast<const float*>(tail + at));
            const __m128 h = _mm_loadu_ps(reinterpret_cast<const float*>(head + at));
            _mm_storeu_ps(reinterpret_cast<float*>(out + at), BlendFrames(t, h, fadeOut + f, fadeIn + f));
        }
    }
    CrossFadeStereoRest(tail, head, fadeOut, fadeIn, f, frames, bytesPerSample, out);
}

void CoarsePairsSse2(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out)
{
    // pmaddwd with ones adds each pair in 32 bits; the shifted sums fit 16
    // bits again, so the saturating pack keeps them as they are.
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    std::int32_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m128i low = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f)), ones);
        const __m128i high = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f + 8)), ones);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f),
                         _mm_packs_epi32(_mm_sra_epi32(low, count), _mm_sra_epi32(high, count)));
    }
    CoarsePairsScalar(in + 2 * f, frames - f, shift, out + f);
}

void SearchSamplesFromFloatSse2(const std::uint8_t* in, std::int32_t count, std::int16_t* out)
{
    const __m128 scale = _mm_set1_ps(kInt16Scale);
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto* from = reinterpret_cast<const float*>(in + 4 * static_cast<std::int64_t>(i));
        const __m128i low = _mm_srai_epi32(RoundLanes(_mm_mul_ps(_mm_loadu_ps(from), scale)), 2);
        const __m128i high = _mm_srai_epi32(RoundLanes(_mm_mul_ps(_mm_loadu_ps(from + 4), scale)), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
    SearchSamplesFromFloatScalar(in + 4 * static_cast<std::int64_t>(i), count - i, out + i);
}

void EncodeInt16Sse2(const float* samples, std::int32_t count, std::uint8_t* out)
{
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i low = RoundLanes(_mm_loadu_ps(samples + i));
        const __m128i high = RoundLanes(_mm_loadu_ps(samples + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * static_cast<std::int64_t>(i)),
                         _mm_packs_epi32(low, high));
    }
    EncodeInt16Scalar(samples + i, count - i, out + 2 * static_cast<std::int64_t>(i));
}

void FadeWeightsSse2(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut)
{
    // The positions i + 0.5 are exact in double, so stepping them by adding
    // gives what converting each would.
    const __m128d length = _mm_set1_pd(static_cast<double>(n));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d three = _mm_set1_pd(3.0);
    const __m128d four = _mm_set1_pd(4.0);
    __m128d low = _mm_set_pd(static_cast<double>(first) + 1.5, static_cast<double>(first) + 0.5);
    __m128d high = _mm_add_pd(low, two);
    auto weight = [&](__m128d position) {
        const __m128d t = _mm_div_pd(position, length);
        return _mm_mul_pd(_mm_mul_pd(t, t), _mm_sub_pd(three, _mm_mul_pd(two, t)));
    };
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128d wLow = weight(low);
        const __m128d wHigh = weight(high);
        _mm_storeu_ps(fadeIn + i, _mm_movelh_ps(_mm_cvtpd_ps(wLow), _mm_cvtpd_ps(wHigh)));
        _mm_storeu_ps(fadeOut + i,
                      _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(one, wLow)), _mm_cvtpd_ps(_mm_sub_pd(one, wHigh))));
        low = _mm_add_pd(low, four);
        high = _mm_add_pd(high, four);
    }
    FadeWeightsScalar(first + i, n, count - i, fadeIn + i, fadeOut + i);
}

namespace {

// Chunk m of the block to accumulator m % accumulators: its eight samples
// sign-extended into two vectors of four 32-bit lanes.
void AddCoarseChunksSse2(const std::int16_t* block, std::int32_t chunks, std::int32_t accumulators, std::int32_t* lanes)
{
    __m128i low[kMaxCoarseAccumulators];
    __m128i high[kMaxCoarseAccumulators];
    for (std::int32_t a = 0; a < accumulators; ++a) {
        low[a] = _mm_setzero_si128();
        high[a] = _mm_setzero_si128();
    }
    for (std::int32_t m = 0, a = 0; m < chunks; ++m) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * m));
        low[a] = _mm_add_epi32(low[a], WidenLow(x));
        high[a] = _mm_add_epi32(high[a], WidenHigh(x));
        a = a + 1 == accumulators ? 0 : a + 1;
    }
    for (std::int32_t a = 0; a < accumulators; ++a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8 * a), low[a]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8 * a + 4), high[a]);
    }
}

// The two channels' sums of one stereo block (a multiple of four samples),
// in 32-bit lanes that alternate between the channels: chunks of eight
// samples, then four.
inline void SumStereoBlockSse2(const std::int16_t* block, std::int32_t samples, std::int32_t* sums)
{
    __m128i sum = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        sum = _mm_add_epi32(sum, WidenLow(x));
        sum = _mm_add_epi32(sum, WidenHigh(x));
    }
    if (i + 4 <= samples) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + i));
        sum = _mm_add_epi32(sum, WidenLow(x));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sums[0] = _mm_cvtsi128_si32(sum);
    sums[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(sum, 0x55));
}

// Four stereo frames L0 R0 L1 R1 L2 R2 L3 R3 summed in pairs, in 32 bits:
// L0 + L1, R0 + R1, L2 + L3, R2 + R3.
inline __m128i PairFrames(__m128i x)
{
    const __m128i low = WidenLow(x);
    const __m128i high = WidenHigh(x);
    return _mm_add_epi32(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
}

}  // namespace

void CoarseStereoPairsSse2(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out)
{
    // Four input frames widen to two vectors, L0 R0 L1 R1 and L2 R2 L3 R3;
    // their low and high halves, paired, add up to two coarse frames.
    const __m128i count = _mm_cvtsi32_si128(shift);
    std::int32_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * f));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * f + 8));
        const __m128i packed =
            _mm_packs_epi32(_mm_sra_epi32(PairFrames(x), count), _mm_sra_epi32(PairFrames(y), count));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), packed);
    }
    CoarseFramesOf<2>(in + 4 * static_cast<std::int64_t>(f), frames - f, 2, shift, out + 2 * f);
}

void CoarseFramesSse2(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                      std::int32_t shift, std::int16_t* out)
{
    if (channels == 2 && step == 2) {
        CoarseStereoPairsSse2(in, frames, shift, out);
        return;
    }
    if (channels == 2 && step >= kCoarseStereoMinStep) {
        CoarseStereoBy(in, frames, step, shift, out,
                       [](const std::int16_t* block, std::int32_t samples, std::int32_t* sums) {
                           SumStereoBlockSse2(block, samples, sums);
                       });
        return;
    }
    CoarseFramesBy(in, frames, step, channels, shift, out, AddCoarseChunksSse2);
}

}  // namespace lentavo::detail

#endif  // LENTAVO_SSE2_KERNELS
