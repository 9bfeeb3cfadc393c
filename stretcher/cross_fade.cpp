// The cross-fade that blends the kept overlap into a new segment. The plain
// kernel here is the reference for the vector variants in kernels/ and runs
// where none of them applies.
#include <cstring>

#include "byte_copy.h"
#include "kernels/splice_kernels.h"
#include "pcm16.h"
#include "time_stretcher.h"

namespace lentavo::detail {

void CrossFadeScalar(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                     const double* fadeIn, std::uint8_t* out)
{
    for (std::int32_t i = 0; i < kFadeSamples; ++i) {
        const double x = pcm16::Read(overlap, i) * fadeOut[i];
        const double y = pcm16::Read(segment, i) * fadeIn[i];
        pcm16::Write(out, i, static_cast<std::int32_t>(x + y));
    }
}

void CrossFadeClassic(const SpliceKernels& kernels, const std::uint8_t* overlap, const std::uint8_t* segment,
                      const double* fadeOut, const double* fadeIn, std::uint8_t* out)
{
    constexpr std::int32_t kFadeBytes = 2 * kFadeSamples;
    if (overlap != segment && std::memcmp(overlap, segment, kFadeBytes) != 0) {
        kernels.crossFade(overlap, segment, fadeOut, fadeIn, out);
        return;
    }
    if (out != segment) {
        CopyFixed<kFadeBytes>(out, segment);
    }
    // Each position is read before it is written, so out may be segment.
    for (const std::int32_t i : kSelfBlendChanges) {
        const std::int32_t v = pcm16::Read(segment, i);
        const double x = v * fadeOut[i];
        const double y = v * fadeIn[i];
        pcm16::Write(out, i, static_cast<std::int32_t>(x + y));
    }
}

}  // namespace lentavo::detail

namespace lentavo {

void TimeStretcher::CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const
{
    lentavo::detail::CrossFadeClassic(lentavo::detail::ActiveSpliceKernels(), overlap, segment, m_pFadeOut,
                                      m_pFadeIn, segment);
}

}  // namespace lentavo
