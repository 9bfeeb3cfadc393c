// The cross-fade that blends the kept overlap into a new segment. The plain
// kernel here is the reference for the vector variants in kernels/ and runs
// where none of them applies.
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

}  // namespace lentavo::detail

namespace lentavo {

void TimeStretcher::CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const
{
    lentavo::detail::ActiveSpliceKernels().crossFade(overlap, segment, m_pFadeOut, m_pFadeIn, segment);
}

}  // namespace lentavo
