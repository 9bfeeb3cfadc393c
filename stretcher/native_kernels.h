// The native engine's signal kernels: correlation for the splice search and
// the cross-fade at a splice.
//
// The correlations sum products of 16-bit samples in 64-bit integers, which is
// exact in any order, so a vectorised form cannot change a single result.
#pragma once

#include <cstdint>

namespace lentavo::detail {

struct Correlation {
    std::int64_t cross = 0;   // sum of a * b
    std::int64_t energy = 0;  // sum of b * b
};

// Over count samples: no sum can overflow, since count * 2^30 stays below 2^63
// for every count below 2^33.
Correlation Correlate(const std::int16_t* a, const std::int16_t* b, std::int32_t count);

// Over every step-th of `frames` interleaved frames of `channels` samples.
Correlation CorrelateStrided(const std::int16_t* a, const std::int16_t* b, std::int32_t frames,
                             std::int32_t channels, std::int32_t step);

// Whether a candidate with correlation `c` matches better than `best`, by
// cross / sqrt(energy) (the template's energy is common to all candidates and
// drops out). Compared without a square root: cross * |cross| / energy.
bool BetterMatch(const Correlation& c, const Correlation& best);

// out[i] = tail[i] * fadeOut[i / channels] + head[i] * fadeIn[i / channels]
// over frames interleaved frames, each product and the sum in single precision.
void CrossFade(const float* tail, const float* head, const float* fadeOut, const float* fadeIn,
               std::int32_t frames, std::int32_t channels, float* out);

// Fade-in weight at position (i + 0.5) / n of a cross-fade of n samples: the
// smooth step t^2 (3 - 2t), which with its mirror image sums to one. Built from
// + - * / only, so every build gets the same weights.
double FadeInWeight(std::int32_t i, std::int32_t n);

}  // namespace lentavo::detail
