// A cross-fade of samples with themselves, as every seamless splice does (at
// natural speed, every frame). With the stretcher's weights, (40 - i) / 41
// and (i + 1) / 41, the two rounded products add up to the sample again at 28
// of the 40 positions for every 16-bit value; only the 12 positions below can
// move a sample (by one, toward zero). A vector variant computes just those.
// The kernel tests check this for every value at every position.
#pragma once

#include <cstdint>

#include "splice_kernels.h"

namespace lentavo::detail {

inline constexpr std::int32_t kSelfBlendCount = 12;
// In groups of four that the variants load together: samples 0 to 7, 11 to
// 28 (two unaligned loads), and 32 to 39.
inline constexpr std::int32_t kSelfBlendPositions[kSelfBlendCount] = {0, 1, 5, 6, 11, 16, 23, 28, 33, 34, 38, 39};

// The stretcher's fade weights at those positions, computed as its set-up
// computes them (an IEEE division is the same at compile time and at run
// time), aligned for vector loads.
constexpr double SelfBlendFadeOut(std::int32_t k)
{
    return static_cast<double>(kFadeSamples - kSelfBlendPositions[k]) / static_cast<double>(kFadeSamples + 1);
}
constexpr double SelfBlendFadeIn(std::int32_t k)
{
    return static_cast<double>(kSelfBlendPositions[k] + 1) / static_cast<double>(kFadeSamples + 1);
}
alignas(32) inline constexpr double kSelfFadeOut[kSelfBlendCount] = {
    SelfBlendFadeOut(0), SelfBlendFadeOut(1), SelfBlendFadeOut(2),  SelfBlendFadeOut(3),
    SelfBlendFadeOut(4), SelfBlendFadeOut(5), SelfBlendFadeOut(6),  SelfBlendFadeOut(7),
    SelfBlendFadeOut(8), SelfBlendFadeOut(9), SelfBlendFadeOut(10), SelfBlendFadeOut(11)};
alignas(32) inline constexpr double kSelfFadeIn[kSelfBlendCount] = {
    SelfBlendFadeIn(0), SelfBlendFadeIn(1), SelfBlendFadeIn(2),  SelfBlendFadeIn(3),
    SelfBlendFadeIn(4), SelfBlendFadeIn(5), SelfBlendFadeIn(6),  SelfBlendFadeIn(7),
    SelfBlendFadeIn(8), SelfBlendFadeIn(9), SelfBlendFadeIn(10), SelfBlendFadeIn(11)};

}  // namespace lentavo::detail
