// TimeStretcher::FindSplice: where in a frame the next sequence should start.
#include <cstdlib>

#include "pcm16.h"
#include "time_stretcher.h"

namespace lentavo {

namespace {

// The search uses every second sample of 40: 20 terms, padded with zeros to
// a multiple of 8 so that each dot product is a whole number of 16-bit
// multiply-add vectors.
constexpr std::int32_t kTerms = 20;
constexpr std::int32_t kPaddedTerms = 24;
constexpr std::int32_t kCandidates = 48;
constexpr std::int32_t kFrameSamples = kCandidates + kTerms - 1;
constexpr std::int32_t kFrameSamplesUsed = kCandidates + kPaddedTerms;

// After the arithmetic shift by 2 every value fits 14 bits, so each product
// fits 28 bits and a sum of 20 stays below 2^31: the int32 dot product is
// exact in any order of summation.
std::int32_t Dot(const std::int16_t* a, const std::int16_t* b)
{
    std::int32_t sum = 0;
    for (std::int32_t t = 0; t < kPaddedTerms; ++t) {
        sum += static_cast<std::int32_t>(a[t]) * static_cast<std::int32_t>(b[t]);
    }
    return sum;
}

}  // namespace

std::int32_t TimeStretcher::FindSplice(const std::uint8_t* overlap, const std::uint8_t* frame) const
{
    // Every second sample of the overlap against every second sample of each
    // candidate, at every second candidate position (48 candidates of 20
    // terms, from the fixed 40-sample overlap and 96-sample window). Candidate
    // c and term k only touch frame samples at even indices c + k, so those
    // are unpacked once: shifted for the correlation, absolute for the norm.
    std::int16_t overlapSamples[2 * kTerms];
    std::int16_t frameSamples[2 * kFrameSamples];
    pcm16::Unpack(overlap, 2 * kTerms, overlapSamples);
    pcm16::Unpack(frame, 2 * kFrameSamples, frameSamples);

    // Only the padding is zeroed; everything else is written below.
    std::int16_t shiftedOverlap[kPaddedTerms];
    std::int16_t shiftedFrame[kFrameSamplesUsed];
    std::int32_t magnitude[kFrameSamples + 1];
    for (std::int32_t t = 0; t < kTerms; ++t) {
        shiftedOverlap[t] = static_cast<std::int16_t>(overlapSamples[2 * t] >> 2);
    }
    for (std::int32_t t = kTerms; t < kPaddedTerms; ++t) {
        shiftedOverlap[t] = 0;
    }
    for (std::int32_t m = 0; m < kFrameSamples; ++m) {
        const std::int32_t b = frameSamples[2 * m];
        shiftedFrame[m] = static_cast<std::int16_t>(b >> 2);
        magnitude[m] = std::abs(b);
    }
    for (std::int32_t m = kFrameSamples; m < kFrameSamplesUsed; ++m) {
        shiftedFrame[m] = 0;  // meets the overlap's zero padding only
    }
    magnitude[kFrameSamples] = 0;  // read by the last, unused norm update

    std::int32_t norm = 0;
    for (std::int32_t t = 0; t < kTerms; ++t) {
        norm += magnitude[t];
    }
    std::int32_t best = 0;
    std::int32_t bestPos = 0;
    for (std::int32_t i = 0; i < kCandidates; ++i) {
        const std::int32_t corr = Dot(shiftedOverlap, shiftedFrame + i);
        // Normalised by the candidate's magnitude only. corr / (norm + 1),
        // truncated, beats best (which is never negative) exactly when
        // corr >= (best + 1) * (norm + 1): one rarely taken branch, and a
        // division only for a new best.
        if (corr >= static_cast<std::int64_t>(best + 1) * (norm + 1)) {
            best = corr / (norm + 1);
            bestPos = 2 * i;
        }
        norm += magnitude[i + kTerms] - magnitude[i];
    }
    return bestPos * m_wfx.nBlockAlign;
}

}  // namespace lentavo
