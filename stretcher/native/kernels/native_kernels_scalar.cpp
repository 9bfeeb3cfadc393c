// The native engine's plain kernels (but the correlation, inline in
// native_kernels.h): the reference every vector variant beside them must
// match to the bit, and the variant that runs where none of them applies.
#include <algorithm>

#include "native_kernels.h"

#include "coarse_frames.h"
#include "sample_packing.h"

namespace lentavo::detail {

// energy[0] given, the windows after it: each adds the frame entering and
// takes away the one leaving. Exact, in 64 bits.
void SlideEnergies(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n, std::int64_t* energy)
{
    std::int64_t sum = energy[0];
    if (stride == 1) {  // the same sums, without the loop over channels
        for (std::int32_t j = 1; j < n; ++j) {
            // Window j covers s[j] to s[j + count - 1], so with count 4, step j = 1 drops s[0] and
            // takes in s[4].
            const std::int32_t entering = s[j - 1 + count];
            const std::int32_t leaving = s[j - 1];
            // Each square is at most 2^30, so their difference fits 32 bits before it joins the
            // 64-bit sum.
            sum += entering * entering - leaving * leaving;
            energy[j] = sum;
        }
        return;
    }
    for (std::int32_t j = 1; j < n; ++j) {
        const std::int16_t* leaving = s + static_cast<std::int64_t>(j - 1) * stride;
        // count is in samples over all channels, not frames. With stride 2 and count 6, the first
        // step drops s[0] and s[1] and adds s[6] and s[7].
        const std::int16_t* entering = leaving + count;
        for (std::int32_t c = 0; c < stride; ++c) {
            sum += static_cast<std::int32_t>(entering[c]) * entering[c] -
                   static_cast<std::int32_t>(leaving[c]) * leaving[c];
        }
        energy[j] = sum;
    }
}

void WindowEnergiesScalar(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                          std::int64_t* energy)
{
    // Without this, energy[0] would be written even when the caller asks for no windows.
    if (n <= 0) {
        return;
    }
    // Only the first window is summed in full; SlideEnergies derives the others from it, at a cost
    // that depends on stride and not on count.
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        sum += static_cast<std::int32_t>(s[i]) * s[i];
    }
    energy[0] = sum;
    SlideEnergies(s, count, stride, n, energy);
}

// Entry j of both outputs belongs to the same window, the one starting at b + j * stride. The
// pattern a has no part in the energies.
void CorrelateAndWeighScalar(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                             std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    CrossCorrelateScalar(a, b, count, stride, n, cross);
    WindowEnergiesScalar(b, count, stride, n, energy);
}

// Gives the index of the first candidate in from .. n - 1 whose key is not below the bar, ties
// included, or n if there is none. The index counts from the start of the arrays, not from `from`,
// so a vector loop can hand over its remainder and return the result as it is.
std::int32_t FirstContenderScalar(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                  std::int32_t n, const MatchKey& bar)
{
    for (std::int32_t j = from; j < n; ++j) {
        if (CompareKeys(KeyOf(Correlation{cross[j], energy[j]}), bar) >= 0) {
            return j;
        }
    }
    return n;
}

std::int32_t BestCandidatesScalar(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                  std::int32_t to, std::int32_t room, std::int32_t* ranked)
{
    // scores has a fixed size, so a larger room is cut down to it. It runs parallel to ranked, and
    // count carries the list's length from one candidate to the next.
    room = room < kMaxRanked ? room : kMaxRanked;
    double scores[kMaxRanked];
    std::int32_t count = 0;
    for (std::int32_t j = from; j < to; ++j) {
        count = ListByScore(j, ScoreOf(Correlation{cross[j], energy[j]}), room, count, ranked, scores);
    }
    return count;
}

void CrossFadeMonoScalar(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out)
{
    for (std::int32_t f = 0; f < frames; ++f) {
        // An offset in bytes, widened before the multiplication so that long buffers don't
        // overflow 32 bits.
        const std::int64_t at = static_cast<std::int64_t>(f) * bytesPerSample;
        const float t = bytesPerSample == 2 ? static_cast<float>(ReadInt16(tail + at)) : ReadFloat32(tail + at);
        const float h = bytesPerSample == 2 ? static_cast<float>(ReadInt16(head + at)) : ReadFloat32(head + at);
        // Two products, each rounded to float, then their sum, as in the vector variants. A fused
        // multiply-add would round once less and could change the last bit.
        const float kept = t * fadeOut[f];
        const float added = h * fadeIn[f];
        const float v = kept + added;
        // Only 16-bit output is rounded and clamped; float samples may leave the nominal range.
        if (bytesPerSample == 2) {
            WriteInt16(out + at, RoundToInt16(v));
        } else {
            WriteFloat32(out + at, v);
        }
    }
}

// Finishes what a vector loop left from frame `from` on. The pointers are those of the whole
// buffers, not advanced ones, and from == frames does nothing.
void CrossFadeStereoRest(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t from, std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out)
{
    for (std::int32_t f = from; f < frames; ++f) {
        // Both channels of a frame share one weight, hence a one-frame mono fade for each. Frame 3
        // of 16-bit audio lies at bytes 12 and 14.
        for (std::int64_t at = 2 * static_cast<std::int64_t>(f) * bytesPerSample, c = 0; c < 2;
             ++c, at += bytesPerSample) {
            CrossFadeMonoScalar(tail + at, head + at, fadeOut + f, fadeIn + f, 1, bytesPerSample, out + at);
        }
    }
}

void CoarsePairsScalar(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out)
{
    for (std::int32_t f = 0; f < frames; ++f) {
        const std::int32_t sum = in[2 * f] + in[2 * f + 1];
        // The shift rounds down, also below zero: 5 and -8 with shift 1 give -3 >> 1 = -2. It must
        // be at least 1 for the sum of two full-range samples to fit 16 bits again.
        out[f] = static_cast<std::int16_t>(sum >> shift);
    }
}

void CoarseFramesScalar(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                        std::int32_t shift, std::int16_t* out)
{
    CoarseFramesOfAnyChannels(in, frames, step, channels, shift, out);
}

// Both go through small native arrays, so that the loops may vectorise.
constexpr std::int32_t kChunkSamples = 256;

void SearchSamplesFromFloatScalar(const std::uint8_t* in, std::int32_t count, std::int16_t* out)
{
    float chunk[kChunkSamples];
    for (std::int32_t done = 0; done < count; done += kChunkSamples) {
        // The last chunk may be short: 600 samples go as 256, 256 and 88.
        const std::int32_t m = std::min(kChunkSamples, count - done);
        for (std::int32_t i = 0; i < m; ++i) {
            chunk[i] = ReadFloat32(in + 4 * static_cast<std::int64_t>(done + i));
        }
        for (std::int32_t i = 0; i < m; ++i) {
            // Rounding comes before the reduction to search precision, which the SSE2 variant does
            // as a right shift by two: 7.6 becomes 8, then 2, where a truncated 7 would give 1.
            out[done + i] = SearchSample(RoundToInt16(chunk[i] * kInt16Scale));
        }
    }
}

// The samples are already on the 16-bit scale; unlike the search conversion above, nothing is
// multiplied here.
void EncodeInt16Scalar(const float* samples, std::int32_t count, std::uint8_t* out)
{
    for (std::int32_t i = 0; i < count; ++i) {
        WriteInt16(out + 2 * static_cast<std::int64_t>(i), RoundToInt16(samples[i]));
    }
}

void CrossFade(const float* tail, const float* head, const float* fadeOut, const float* fadeIn, std::int32_t frames,
               std::int32_t channels, float* out)
{
    if (channels == 1) {  // the same arithmetic, in a loop that vectorises
        for (std::int32_t f = 0; f < frames; ++f) {
            const float kept = tail[f] * fadeOut[f];
            const float added = head[f] * fadeIn[f];
            out[f] = kept + added;
        }
        return;
    }
    for (std::int32_t f = 0; f < frames; ++f) {
        const float wOut = fadeOut[f];
        const float wIn = fadeIn[f];
        for (std::int32_t c = 0; c < channels; ++c) {
            // Samples are interleaved but weights are per frame: with two channels, sample 7 takes
            // the weight of frame 3.
            const std::int64_t i = static_cast<std::int64_t>(f) * channels + c;
            const float kept = tail[i] * wOut;
            const float added = head[i] * wIn;
            out[i] = kept + added;
        }
    }
}

double FadeInWeight(std::int32_t i, std::int32_t n)
{
    // The half step centres each position, so the weights mirror each other: for n = 4, i = 0
    // gives t = 0.125 and 0.04296875, i = 3 gives 0.875 and 0.95703125, which add up to 1. n must
    // be positive.
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    return t * t * (3.0 - 2.0 * t);
}

// Fills count weights from position first of a fade n long, so that a fade can be made in pieces.
void FadeWeightsScalar(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const double in = FadeInWeight(first + i, n);
        fadeIn[i] = static_cast<float>(in);
        // The complement is taken in double and then narrowed; subtracting the narrowed fadeIn[i]
        // instead could differ in the last bit from the vector variant.
        fadeOut[i] = static_cast<float>(1.0 - in);
    }
}

}  // namespace lentavo::detail
