// The cross-fade that blends the kept overlap into a new segment. The plain
// kernel here is the reference for the vector variants in kernels/ and runs
// where none of them applies.
#include "byte_copy.h"
#include "kernels/self_blend.h"
#include "kernels/splice_kernels.h"
#include "sample_packing.h"
#include "time_stretcher.h"

namespace lentavo::detail {

namespace {

// A blend, truncated toward zero. Its weights never add up to more than 1, so
// it stays within 16 bits.
std::int16_t Sample16(double blend)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(blend));
}

}  // namespace

void CrossFadeScalar(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                     const double* fadeIn, std::uint8_t* out)
{
    for (std::int32_t i = 0; i < kFadeSamples; ++i) {
        const double x = ReadInt16(overlap + 2 * i) * fadeOut[i];
        const double y = ReadInt16(segment + 2 * i) * fadeIn[i];
        WriteInt16(out + 2 * i, Sample16(x + y));
    }
}

void SeamlessScalar(const std::uint8_t* input, std::int32_t count, std::uint8_t* out)
{
    for (; count > 0; --count, input += 2 * kSequenceSamples, out += 2 * kSequenceSamples) {
        CopyFixed<2 * kSequenceSamples>(out, input);
        // Only these positions can change when a sample is blended with itself.
        for (std::int32_t k = 0; k < kSelfBlendCount; ++k) {
            const std::int32_t i = kSelfBlendPositions[k];
            const double x = ReadInt16(input + 2 * i);
            WriteInt16(out + 2 * i, Sample16(x * kSelfFadeOut[k] + x * kSelfFadeIn[k]));
        }
    }
}

}  // namespace lentavo::detail

namespace lentavo {

void TimeStretcher::CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const
{
    lentavo::detail::ActiveSpliceKernels().crossFade(overlap, segment, m_pFadeOut, m_pFadeIn, segment);
}

}  // namespace lentavo
