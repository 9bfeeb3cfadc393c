// The two signal kernels of the classic stretcher, the splice search and the
// cross-fade, as a table of plain functions with a row per CPU level. The
// plain variants (splice_scalar.cpp) are always compiled and are the
// reference the others must match byte for byte; the x86 variants
// (splice_sse41.cpp, splice_avx2.cpp) exist only in x86 builds.
#pragma once

#include <cstdint>

#include "cpu_features.h"
#include "frame_geometry.h"

namespace lentavo::detail {

// The fixed geometry the kernels are written for (their vector code assumes
// these very sizes).
constexpr std::int32_t kFadeSamples = ClassicGeometry::kOverlapSamples;            // cross-fade and correlation
constexpr std::int32_t kSequenceSamples = ClassicGeometry::kSequenceSamples;       // emitted per frame
constexpr std::int32_t kSpliceTerms = (ClassicGeometry::kOverlapSamples + 1) / 2;  // every second sample
constexpr std::int32_t kSpliceCandidates = ClassicGeometry::kSeekSamples / 2;      // every second position
constexpr std::int32_t kSpliceFrameSamples = ClassicGeometry::kFrameSamples;
static_assert(kFadeSamples == 40 && kSpliceTerms == 20 && kSpliceCandidates == 48 && kSpliceFrameSamples == 256,
              "the kernels are written for the classic geometry");

// Splice offset in bytes (0, 4, ..., 188) of the candidate in `frame` whose
// start best matches the 40 samples of `overlap`: candidate c (every second
// sample position from 0 to 94) scores corr / (norm + 1), truncated, where
// corr sums (a >> 2) * (b >> 2) and norm sums |b| over every second sample
// (a from the overlap, b from the frame at c + k). The best score wins if it
// is at least 1, ties going to the earlier candidate; otherwise offset 0.
// Reads the 80 bytes of overlap and no more than the 512 bytes of frame.
using FindSpliceFn = std::int32_t (*)(const std::uint8_t* overlap, const std::uint8_t* frame);

// Writes to `out` the 40 samples of `segment` with the 40 of `overlap`
// blended in: out[i] = (int)(overlap[i] * fadeOut[i] + segment[i] * fadeIn[i]),
// two double products, one double sum, truncated toward zero. The weights of
// each pair must sum to at most one in magnitude so that the result fits 16
// bits. `out` may be `segment` itself but must not overlap it otherwise.
using CrossFadeFn = void (*)(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                             const double* fadeIn, std::uint8_t* out);

// Writes `count` sequences of 120 samples that continue the input without a
// splice, as at natural speed: the sequence after the one that ended at
// `input` starts at `input` again, so its cross-fade blends the 40 samples
// there with themselves (CrossFadeFn with `input` as both inputs and the
// stretcher's weights, fadeOut[i] = (40 - i) / 41, fadeIn[i] = (i + 1) / 41),
// and the other 80 are copied. Reads 240 * count + 80 bytes of input and
// writes 240 * count bytes to `out`; the two must not overlap.
using SeamlessFn = void (*)(const std::uint8_t* input, std::int32_t count, std::uint8_t* out);

struct SpliceKernels {
    FindSpliceFn findSplice;
    CrossFadeFn crossFade;
    SeamlessFn seamless;
};

// The plain variant.
std::int32_t FindSpliceScalar(const std::uint8_t* overlap, const std::uint8_t* frame);
void CrossFadeScalar(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                     const double* fadeIn, std::uint8_t* out);
void SeamlessScalar(const std::uint8_t* input, std::int32_t count, std::uint8_t* out);

// The index of the lowest set bit of a mask held as two 32-bit halves, not
// both zero. (A 64-bit mask would cost 32-bit builds register pairs and a
// library call for the count.)
inline std::int32_t LowestSetBit(std::uint32_t low, std::uint32_t high)
{
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(high);
}

#if defined(__x86_64__) || defined(__i386__)
#  define LENTAVO_X86_KERNELS 1
std::int32_t FindSpliceSse41(const std::uint8_t* overlap, const std::uint8_t* frame);
void CrossFadeSse41(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                    const double* fadeIn, std::uint8_t* out);
void SeamlessSse41(const std::uint8_t* input, std::int32_t count, std::uint8_t* out);
std::int32_t FindSpliceAvx2(const std::uint8_t* overlap, const std::uint8_t* frame);
void CrossFadeAvx2(const std::uint8_t* overlap, const std::uint8_t* segment, const double* fadeOut,
                   const double* fadeIn, std::uint8_t* out);
void SeamlessAvx2(const std::uint8_t* input, std::int32_t count, std::uint8_t* out);
#endif

// Row by row: the plain variants for kScalar and kSse2 (there is no SSE2
// variant), then the SSE4.1 and AVX2 ones where the build has them.
extern const KernelTable<SpliceKernels> kSpliceKernelTable;

inline const SpliceKernels& ActiveSpliceKernels()
{
    return kSpliceKernelTable.Active();
}

}  // namespace lentavo::detail
