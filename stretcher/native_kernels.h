// The native engine's signal kernels: correlation for the splice search and
// the cross-fade at a splice.
//
// The search works on 14-bit samples and sums their products in integers,
// which is exact in any order, so the vectorised form gives the plain form's
// results to the bit; the tests hold them to it.
#pragma once

#include <cstdint>

namespace lentavo::detail {

// A 16-bit sample on the search's 14-bit scale (floor division by 4): in
// [-8192, 8191], so that 15 pairs of products stay below 2^31 together, which
// lets the vectorised form sum in 32 bits between widenings.
inline std::int16_t SearchSample(std::int16_t v)
{
    return static_cast<std::int16_t>(v >> 2);
}

// cross[j] = sum over i < count of a[i] * b[j * stride + i], for j < n.
void CrossCorrelateScalar(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                          std::int32_t n, std::int64_t* cross);
// LENTAVO_PLAIN_KERNELS builds without the vectorised forms, to check that
// they change nothing.
#if defined(__SSE2__) && !defined(LENTAVO_PLAIN_KERNELS)
#  define LENTAVO_SSE2_KERNELS 1
#endif

#if defined(LENTAVO_SSE2_KERNELS)
void CrossCorrelateSse2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross);
#endif
// The fastest of the above this build has.
void CrossCorrelate(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                    std::int32_t n, std::int64_t* cross);

struct Correlation {
    std::int64_t cross = 0;   // of the pattern with the candidate
    std::int64_t energy = 0;  // of the candidate
};

// Compares two candidates' normalised correlations with the pattern,
// cross / sqrt(energy * patternEnergy): 1 when c matches better than d, -1
// when worse, 0 on a tie. Done without a square root or a division, as
// cross * |cross| * (the other's energy + 1) on both sides (the pattern's
// energy is common and drops out; the + 1 lets silence score 0). Cross values
// and energies are integers below 2^50, exact in double; the products round
// the same way on every build.
inline int CompareMatch(const Correlation& c, const Correlation& d)
{
    const double x = static_cast<double>(c.cross);
    const double y = static_cast<double>(d.cross);
    const double lhs = x * (x < 0 ? -x : x) * (static_cast<double>(d.energy) + 1.0);
    const double rhs = y * (y < 0 ? -y : y) * (static_cast<double>(c.energy) + 1.0);
    return lhs > rhs ? 1 : (lhs < rhs ? -1 : 0);
}

// out[i] = tail[i] * fadeOut[i / channels] + head[i] * fadeIn[i / channels]
// over frames interleaved frames, each product and the sum in single precision.
void CrossFade(const float* tail, const float* head, const float* fadeOut, const float* fadeIn, std::int32_t frames,
               std::int32_t channels, float* out);

// Fade-in weight at position (i + 0.5) / n of a cross-fade of n samples: the
// smooth step t^2 (3 - 2t), which with its mirror image sums to one. Built from
// + - * / only, so every build gets the same weights.
double FadeInWeight(std::int32_t i, std::int32_t n);

}  // namespace lentavo::detail
