// The plain splice search and cross-fades: the reference every vector
// variant beside them must match byte for byte, and the variant that runs
// where none of them applies.
#include <cstdlib>

#include "byte_copy.h"
#include "sample_packing.h"
#include "self_blend.h"
#include "splice_kernels.h"

namespace lentavo::detail {

namespace {

// The frame's even samples that candidates and terms reach: 48 + 20 - 1.
constexpr std::int32_t kFrameTerms = kSpliceCandidates + kSpliceTerms - 1;

// A blend, truncated toward zero. Its weights never add up to more than 1, so
// it stays within 16 bits.
std::int16_t Sample16(double blend)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(blend));
}

}  // namespace

std::int32_t FindSpliceScalar(const std::uint8_t* overlap, const std::uint8_t* frame)
{
    // Candidate i (sample position 2i) and term t (sample 2t) meet frame
    // sample 2(i + t), so every array below is indexed by half positions.
    std::int32_t shiftedOverlap[kSpliceTerms];
    for (std::int32_t t = 0; t < kSpliceTerms; ++t) {
        shiftedOverlap[t] = ReadInt16(overlap + 4 * t) >> 2;  // arithmetic: floor division by 4
    }
    std::int32_t shiftedFrame[kFrameTerms];
    std::int32_t magnitude[kFrameTerms];
    for (std::int32_t m = 0; m < kFrameTerms; ++m) {
        const std::int32_t b = ReadInt16(frame + 4 * m);
        shiftedFrame[m] = b >> 2;
        magnitude[m] = std::abs(b);
    }

    // After the shifts every value fits 14 bits, so each product fits 28 bits
    // and a sum of 20 stays below 2^31; the norm is at most 20 * 32768.
    std::int32_t corr[kSpliceCandidates];
    std::int32_t divisor[kSpliceCandidates];
    for (std::int32_t i = 0; i < kSpliceCandidates; ++i) {
        std::int32_t c = 0;
        std::int32_t norm = 0;
        for (std::int32_t t = 0; t < kSpliceTerms; ++t) {
            c += shiftedOverlap[t] * shiftedFrame[i + t];
            norm += magnitude[i + t];
        }
        corr[i] = c;
        divisor[i] = norm + 1;
    }

    // The highest quotient corr / divisor is the floor of the highest
    // fraction, found without dividing: a / b > c / d exactly when
    // a * d > c * b, each product below 2^51.
    std::int32_t bestCorr = corr[0];
    std::int32_t bestDivisor = divisor[0];
    for (std::int32_t i = 1; i < kSpliceCandidates; ++i) {
        const bool higher =
            static_cast<std::int64_t>(corr[i]) * bestDivisor > static_cast<std::int64_t>(bestCorr) * divisor[i];
        bestCorr = higher ? corr[i] : bestCorr;
        bestDivisor = higher ? divisor[i] : bestDivisor;
    }
    // Truncating, like the scores: a negative best gives 0 or less.
    const std::int32_t bestScore = bestCorr / bestDivisor;
    if (bestScore < 1) {
        return 0;
    }
    // The earliest candidate whose quotient reaches the best one wins.
    std::int32_t winner = 0;
    while (corr[winner] < static_cast<std::int64_t>(bestScore) * divisor[winner]) {
        ++winner;
    }
    return 2 * winner * 2;  // sample position 2 * winner, two bytes a sample
}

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
