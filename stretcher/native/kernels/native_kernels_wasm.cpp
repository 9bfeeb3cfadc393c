// The native engine's kernels with WebAssembly's 128-bit SIMD, for a build
// made with -msimd128. Only the kernels whose vector form made the whole
// engine faster under V8 are here: the correlations (streams 3 to 10 times
// as fast; the plain form, vectorised by the compiler, is slower than without
// SIMD), the float conversion for the search (a third faster at speed 1) and
// the stereo cross-fade, in one pass from bytes to bytes where the plain way
// decodes, blends and encodes, the fade weights (two lanes of doubles) and
// the stereo window energies the correlations slide on.
// A vector int16 encoding gained nothing measurable, and each of the other
// kernels takes a few percent of a stream's time at most, so the table keeps
// their plain forms.
#include "native_kernels.h"

#if defined(LENTAVO_WASM_SIMD_KERNELS)

#  include <wasm_simd128.h>

#  include "sample_packing.h"

namespace lentavo::detail {

namespace {

// Adds the four 32-bit lanes of v, sign-extended, to the two 64-bit lanes of sum.
inline v128_t Widen(v128_t sum, v128_t v)
{
    return wasm_i64x2_add(sum, wasm_i64x2_add(wasm_i64x2_extend_low_i32x4(v), wasm_i64x2_extend_high_i32x4(v)));
}

inline std::int64_t Total(v128_t sum)
{
    return wasm_i64x2_extract_lane(sum, 0) + wasm_i64x2_extract_lane(sum, 1);
}

inline v128_t Load(const std::int16_t* p)
{
    return wasm_v128_load(p);
}

// Each dot-product lane holds two products of 14-bit samples, below 2^27 in
// magnitude, so 15 of them sum below 2^31.
constexpr std::int32_t kBlockSteps = 15;

// RoundToInt16 in each lane, with the same single-precision steps: NaN to 0,
// clamped, truncated, and the fraction left over rounded away from zero at
// one half. pmax and pmin choose as the plain code's comparisons do.
inline v128_t RoundLanes(v128_t v)
{
    v = wasm_v128_and(v, wasm_f32x4_eq(v, v));
    v = wasm_f32x4_pmin(wasm_f32x4_pmax(v, wasm_f32x4_splat(-32768.0f)), wasm_f32x4_splat(32767.0f));
    const v128_t t = wasm_i32x4_trunc_sat_f32x4(v);
    const v128_t fraction = wasm_f32x4_sub(v, wasm_f32x4_convert_i32x4(t));
    const v128_t up = wasm_f32x4_ge(fraction, wasm_f32x4_splat(0.5f));
    const v128_t down = wasm_f32x4_le(fraction, wasm_f32x4_splat(-0.5f));
    return wasm_i32x4_add(wasm_i32x4_sub(t, up), down);  // the masks are -1 where set
}

// Frames f and f + 1's weights, each for both channels:
// w[f], w[f], w[f + 1], w[f + 1].
inline v128_t PairWeights(const float* w)
{
    const v128_t two = wasm_v128_load64_zero(w);
    return wasm_i32x4_shuffle(two, two, 0, 0, 1, 1);
}

// Two stereo frames of samples, weighed as CrossFade weighs them, lane by lane.
inline v128_t BlendPairs(v128_t t, v128_t h, const float* fadeOut, const float* fadeIn)
{
    const v128_t kept = wasm_f32x4_mul(t, PairWeights(fadeOut));
    const v128_t added = wasm_f32x4_mul(h, PairWeights(fadeIn));
    return wasm_f32x4_add(kept, added);
}

inline v128_t LowFloats(v128_t v)
{
    return wasm_f32x4_convert_i32x4(wasm_i32x4_extend_low_i16x8(v));
}

inline v128_t HighFloats(v128_t v)
{
    return wasm_f32x4_convert_i32x4(wasm_i32x4_extend_high_i16x8(v));
}

}  // namespace

void CrossCorrelateWasm(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross)
{
    const std::int32_t vectorEnd = count - count % 8;
    std::int32_t j = 0;
    // Four candidates at a time share each load of the pattern.
    for (; j + 4 <= n; j += 4) {
        const std::int16_t* b0 = b + static_cast<std::int64_t>(j) * stride;
        const std::int16_t* b1 = b0 + stride;
        const std::int16_t* b2 = b1 + stride;
        const std::int16_t* b3 = b2 + stride;
        const v128_t zero = wasm_i64x2_const(0, 0);
        v128_t s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (std::int32_t i = 0; i < vectorEnd;) {
            const std::int32_t blockEnd = vectorEnd - i > 8 * kBlockSteps ? i + 8 * kBlockSteps : vectorEnd;
            v128_t a0 = zero, a1 = zero, a2 = zero, a3 = zero;
            for (; i < blockEnd; i += 8) {
                const v128_t x = Load(a + i);
                a0 = wasm_i32x4_add(a0, wasm_i32x4_dot_i16x8(x, Load(b0 + i)));
                a1 = wasm_i32x4_add(a1, wasm_i32x4_dot_i16x8(x, Load(b1 + i)));
                a2 = wasm_i32x4_add(a2, wasm_i32x4_dot_i16x8(x, Load(b2 + i)));
                a3 = wasm_i32x4_add(a3, wasm_i32x4_dot_i16x8(x, Load(b3 + i)));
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
        v128_t s0 = wasm_i64x2_const(0, 0);
        for (std::int32_t i = 0; i < vectorEnd;) {
            const std::int32_t blockEnd = vectorEnd - i > 8 * kBlockSteps ? i + 8 * kBlockSteps : vectorEnd;
            v128_t a0 = wasm_i64x2_const(0, 0);
            for (; i < blockEnd; i += 8) {
                a0 = wasm_i32x4_add(a0, wasm_i32x4_dot_i16x8(Load(a + i), Load(b0 + i)));
            }
            s0 = Widen(s0, a0);
        }
        std::int64_t rest = 0;
        CrossCorrelateScalar(a + vectorEnd, b0 + vectorEnd, count - vectorEnd, stride, 1, &rest);
        cross[j] = Total(s0) + rest;
    }
}

// SlideEnergies for two channels four windows at a time: each frame's
// change in one dot product of its entering and of its leaving samples (14
// bits each, so the sums stay far inside 32 bits), added on in order.
void SlideEnergiesWasm(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                       std::int64_t* energy)
{
    if (stride != 2) {
        SlideEnergies(s, count, stride, n, energy);
        return;
    }
    std::int64_t sum = energy[0];
    std::int32_t j = 1;
    for (; j + 4 <= n; j += 4) {
        const std::int16_t* leaving = s + 2 * static_cast<std::int64_t>(j - 1);
        const v128_t l = Load(leaving);
        const v128_t e = Load(leaving + count);
        const v128_t change = wasm_i32x4_sub(wasm_i32x4_dot_i16x8(e, e), wasm_i32x4_dot_i16x8(l, l));
        energy[j] = sum += wasm_i32x4_extract_lane(change, 0);
        energy[j + 1] = sum += wasm_i32x4_extract_lane(change, 1);
        energy[j + 2] = sum += wasm_i32x4_extract_lane(change, 2);
        energy[j + 3] = sum += wasm_i32x4_extract_lane(change, 3);
    }
    if (j < n) {
        SlideEnergies(s + 2 * static_cast<std::int64_t>(j - 1), count, stride, n - j + 1, energy + j - 1);
    }
}

void WindowEnergiesWasm(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                        std::int64_t* energy)
{
    WindowEnergiesBy<CrossCorrelateWasm, SlideEnergiesWasm>(s, count, stride, n, energy);
}

void CorrelateAndWeighWasm(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                           std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    CorrelateAndWeighBy<CrossCorrelateWasm, SlideEnergiesWasm>(a, b, count, stride, n, cross, energy);
}

void SearchSamplesFromFloatWasm(const std::uint8_t* in, std::int32_t count, std::int16_t* out)
{
    const v128_t scale = wasm_f32x4_splat(kInt16Scale);
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::uint8_t* from = in + 4 * static_cast<std::int64_t>(i);
        const v128_t low = wasm_i32x4_shr(RoundLanes(wasm_f32x4_mul(wasm_v128_load(from), scale)), 2);
        const v128_t high = wasm_i32x4_shr(RoundLanes(wasm_f32x4_mul(wasm_v128_load(from + 16), scale)), 2);
        wasm_v128_store(out + i, wasm_i16x8_narrow_i32x4(low, high));
    }
    SearchSamplesFromFloatScalar(in + 4 * static_cast<std::int64_t>(i), count - i, out + i);
}

void FadeWeightsWasm(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut)
{
    // The positions i + 0.5 are exact in double, so stepping them by adding
    // gives what converting each would; the lanes divide, multiply and round
    // to single precision as the plain form does.
    const v128_t length = wasm_f64x2_splat(static_cast<double>(n));
    const v128_t one = wasm_f64x2_splat(1.0);
    const v128_t two = wasm_f64x2_splat(2.0);
    const v128_t three = wasm_f64x2_splat(3.0);
    const v128_t four = wasm_f64x2_splat(4.0);
    v128_t low = wasm_f64x2_make(static_cast<double>(first) + 0.5, static_cast<double>(first) + 1.5);
    v128_t high = wasm_f64x2_add(low, two);
    auto weight = [&](v128_t position) {
        const v128_t t = wasm_f64x2_div(position, length);
        return wasm_f64x2_mul(wasm_f64x2_mul(t, t), wasm_f64x2_sub(three, wasm_f64x2_mul(two, t)));
    };
    auto singles = [](v128_t a, v128_t b) {
        return wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(a), wasm_f32x4_demote_f64x2_zero(b), 0, 2);
    };
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const v128_t wLow = weight(low);
        const v128_t wHigh = weight(high);
        wasm_v128_store(fadeIn + i, singles(wLow, wHigh));
        wasm_v128_store(fadeOut + i, singles(wasm_f64x2_sub(one, wLow), wasm_f64x2_sub(one, wHigh)));
        low = wasm_f64x2_add(low, four);
        high = wasm_f64x2_add(high, four);
    }
    FadeWeightsScalar(first + i, n, count - i, fadeIn + i, fadeOut + i);
}

void CrossFadeStereoWasm(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out)
{
    std::int32_t f = 0;
    if (bytesPerSample == 2) {
        for (; f + 4 <= frames; f += 4) {
            const v128_t t = wasm_v128_load(tail + 4 * static_cast<std::int64_t>(f));
            const v128_t h = wasm_v128_load(head + 4 * static_cast<std::int64_t>(f));
            const v128_t low = RoundLanes(BlendPairs(LowFloats(t), LowFloats(h), fadeOut + f, fadeIn + f));
            const v128_t high = RoundLanes(BlendPairs(HighFloats(t), HighFloats(h), fadeOut + f + 2, fadeIn + f + 2));
            wasm_v128_store(out + 4 * static_cast<std::int64_t>(f), wasm_i16x8_narrow_i32x4(low, high));
        }
    } else {
        for (; f + 2 <= frames; f += 2) {
            const std::int64_t at = 8 * static_cast<std::int64_t>(f);
            const v128_t blended =
                BlendPairs(wasm_v128_load(tail + at), wasm_v128_load(head + at), fadeOut + f, fadeIn + f);
            wasm_v128_store(out + at, blended);
        }
    }
    CrossFadeStereoRest(tail, head, fadeOut, fadeIn, f, frames, bytesPerSample, out);
}

}  // namespace lentavo::detail

#endif  // LENTAVO_WASM_SIMD_KERNELS
