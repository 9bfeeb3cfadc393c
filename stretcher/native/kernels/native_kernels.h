// The native engine's signal kernels: correlation for the splice and period
// searches, the screening and ranking of their candidates, the conversions
// to 16 bits, and the cross-fade at a splice or a period with its weights.
//
// The search works on 14-bit samples and sums their products in integers,
// which is exact in any order, so the vectorised forms give the plain forms'
// results to the bit; the other vector forms do the same IEEE operations lane
// by lane. The tests hold every variant to the plain one.
#pragma once

#include <cstdint>

#include "cpu_features.h"

namespace lentavo::detail {

// A 16-bit sample on the search's 14-bit scale (floor division by 4): in
// [-8192, 8191], so that 15 pairs of products stay below 2^31 together, which
// lets the vectorised form sum in 32 bits between widenings.
inline std::int16_t SearchSample(std::int16_t v)
{
    return static_cast<std::int16_t>(v >> 2);
}

// cross[j] = sum over i < count of a[i] * b[j * stride + i], for j < n.
// Defined here, as the vector forms end with it on the samples past their
// last whole vector, several times a call, and should take it in.
inline void CrossCorrelateScalar(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                                 std::int32_t n, std::int64_t* cross)
{
    for (std::int32_t j = 0; j < n; ++j) {
        const std::int16_t* candidate = b + static_cast<std::int64_t>(j) * stride;
        std::int64_t sum = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            sum += static_cast<std::int32_t>(a[i]) * candidate[i];
        }
        cross[j] = sum;
    }
}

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
//
// The comparison is split in two: each candidate's two terms as doubles (its
// MatchKey, found once), then the two cross products. A search keeps the keys
// of the candidates it ranks rather than converting them at every comparison.
struct MatchKey {
    double square = 0.0;  // cross * |cross|
    double weight = 1.0;  // energy + 1
};

inline MatchKey KeyOf(const Correlation& c)
{
    const double x = static_cast<double>(c.cross);
    return MatchKey{x * (x < 0 ? -x : x), static_cast<double>(c.energy) + 1.0};
}

inline int CompareKeys(const MatchKey& c, const MatchKey& d)
{
    const double lhs = c.square * d.weight;
    const double rhs = d.square * c.weight;
    return lhs > rhs ? 1 : (lhs < rhs ? -1 : 0);
}

// CompareKeys(c, d) > 0, or a tie that `tieWon` settles, from the same
// products combined without branches: for comparisons whose outcomes are
// hard to predict.
inline bool Outranks(const MatchKey& c, const MatchKey& d, bool tieWon)
{
    const double lhs = c.square * d.weight;
    const double rhs = d.square * c.weight;
    return (lhs > rhs) | ((lhs == rhs) & tieWon);
}

inline int CompareMatch(const Correlation& c, const Correlation& d)
{
    return CompareKeys(KeyOf(c), KeyOf(d));
}

// out[i] = tail[i] * fadeOut[i / channels] + head[i] * fadeIn[i / channels]
// over frames interleaved frames, each product and the sum in single precision.
void CrossFade(const float* tail, const float* head, const float* fadeOut, const float* fadeIn, std::int32_t frames,
               std::int32_t channels, float* out);

// Fade-in weight at position (i + 0.5) / n of a cross-fade of n samples: the
// smooth step t^2 (3 - 2t), which with its mirror image sums to one. Built from
// + - * / only, so every build gets the same weights.
double FadeInWeight(std::int32_t i, std::int32_t n);

// The weights of samples first to first + count - 1 of a cross-fade of n:
// fadeIn[i] = FadeInWeight(first + i, n) and fadeOut[i] = 1 - that, each
// rounded to single precision from the double. A vector form divides in
// its lanes; IEEE division is correctly rounded, so the weights are the same.
void FadeWeightsScalar(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut);

// energy[j] = sum over i < count of s[j * stride + i]^2, for j < n: the
// energies of n windows of count samples (whole frames of stride channels),
// each a frame after the last. The first is summed, the others slide.
void WindowEnergiesScalar(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                          std::int64_t* energy);

// Both of the above for the same windows: cross[j] as CrossCorrelateScalar
// gives it, energy[j] as WindowEnergies does (with count a whole number of
// frames). A vector form may share the loads between the two.
void CorrelateAndWeighScalar(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                             std::int32_t n, std::int64_t* cross, std::int64_t* energy);

// Fills energy[1] to energy[n - 1] from energy[0], as above; every variant
// slides the same way.
void SlideEnergies(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                   std::int64_t* energy);

using CrossCorrelateKernel = void (*)(const std::int16_t* a, const std::int16_t* b, std::int32_t count,
                                      std::int32_t stride, std::int32_t n, std::int64_t* cross);
using SlideEnergiesKernel = void (*)(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                                     std::int64_t* energy);

// The window energies a vector variant gives: the first window correlated
// with itself by that variant's own correlation, the rest slid on (by its
// own slide, where it has one).
template <CrossCorrelateKernel Correlate, SlideEnergiesKernel Slide = SlideEnergies>
void WindowEnergiesBy(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                      std::int64_t* energy)
{
    if (n <= 0) {
        return;
    }
    std::int64_t first = 0;
    Correlate(s, s, count, 0, 1, &first);
    energy[0] = first;
    Slide(s, count, stride, n, energy);
}

// The correlations and then the energies, for a variant that shares no
// loads between the two.
template <CrossCorrelateKernel Correlate, SlideEnergiesKernel Slide = SlideEnergies>
void CorrelateAndWeighBy(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                         std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    Correlate(a, b, count, stride, n, cross);
    WindowEnergiesBy<Correlate, Slide>(b, count, stride, n, energy);
}

// The first j in [from, n) whose candidate, cross[j] with energy[j], may
// match at least as well as `bar`: CompareKeys(KeyOf(candidate), bar) >= 0; n when
// there is none. The search screens its many coarse candidates against the
// worst one it keeps, so that only the few that could displace it are ranked
// in full. Values below 2^51 in magnitude, as the search's are.
std::int32_t FirstContenderScalar(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                  std::int32_t n, const MatchKey& bar);

// A candidate's score for ranking: its key's square over its weight, the
// squared normalised correlation with the sign of cross (the pattern's energy,
// common to all, left out), as one IEEE quotient. Quotients compare
// transitively, so a ranking by them does not depend on the order in which
// candidates are visited, and vector lanes may find it.
inline double ScoreOf(const Correlation& c)
{
    const MatchKey key = KeyOf(c);
    return key.square / key.weight;
}

// The most a ranking lists.
constexpr std::int32_t kMaxRanked = 8;

// Puts candidate j, scoring `score`, into a list of at most room (best first,
// count listed so far; scores[k] the score of ranked[k]) after every listed
// one that scores at least as high, and returns the new count. A list built
// in rising j keeps the lower j first on equal scores.
inline std::int32_t ListByScore(std::int32_t j, double score, std::int32_t room, std::int32_t count,
                                std::int32_t* ranked, double* scores)
{
    std::int32_t at = count;
    while (at > 0 && score > scores[at - 1]) {
        --at;
    }
    if (at >= room) {
        return count;
    }
    for (std::int32_t k = count < room - 1 ? count : room - 1; k > at; --k) {
        ranked[k] = ranked[k - 1];
        scores[k] = scores[k - 1];
    }
    ranked[at] = j;
    scores[at] = score;
    return count + 1 < room ? count + 1 : room;
}

// Lists in ranked[] the candidates j in [from, to), cross[j] with energy[j],
// of the highest ScoreOf, best first; of equal scores the lower j first.
// Lists min(room, kMaxRanked, to - from) and returns that count. Values below
// 2^51 in magnitude, as the search's are.
std::int32_t BestCandidatesScalar(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                  std::int32_t to, std::int32_t room, std::int32_t* ranked);

// The cross-fade of one channel straight from and to little-endian bytes of
// bytesPerSample 2 (int16) or 4 (float32): out[f] = tail[f] * fadeOut[f] +
// head[f] * fadeIn[f] in single precision, as CrossFade does, rounded with
// RoundToInt16 for int16. out overlaps neither input (a vector form may
// write a frame twice).
void CrossFadeMonoScalar(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);

// Frames `from` to `frames` (exclusive) of a two-channel cross-fade from and
// to bytes, a sample at a time with CrossFadeMonoScalar, both channels of a
// frame by its weights: what a vector form leaves past its last whole vector.
void CrossFadeStereoRest(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t from, std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);

// Coarse frames of one channel two samples long: out[f] = (in[2f] + in[2f + 1])
// >> shift, for f < frames; shift at least 1, so that the result fits 16 bits.
void CoarsePairsScalar(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out);

// Coarse frames of 2 to 8 interleaved channels: out[f * channels + c] = (sum
// over k < step of in[(f * step + k) * channels + c]) >> shift, for f <
// frames; the search samples' sums stay within 32 bits, and the shift brings
// them back to 16.
void CoarseFramesScalar(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                        std::int32_t shift, std::int16_t* out);

// Search samples from little-endian float32 bytes:
// out[i] = SearchSample(RoundToInt16(in[i] * kInt16Scale)).
void SearchSamplesFromFloatScalar(const std::uint8_t* in, std::int32_t count, std::int16_t* out);

// Little-endian int16 bytes from samples on the 16-bit scale: RoundToInt16
// of each.
void EncodeInt16Scalar(const float* samples, std::int32_t count, std::uint8_t* out);

// The other plain variants are in native_kernels_scalar.cpp, the vector ones in
// native_kernels_sse2.cpp and native_kernels_avx2.cpp (x86 builds only, all
// of which have SSE2).
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#  define LENTAVO_SSE2_KERNELS 1
void WindowEnergiesSse2(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                        std::int64_t* energy);
void CorrelateAndWeighSse2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                           std::int32_t n, std::int64_t* cross, std::int64_t* energy);
std::int32_t FirstContenderSse2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                std::int32_t n, const MatchKey& bar);
void CrossFadeMonoSse2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                       std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
void CrossFadeStereoSse2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
void CoarsePairsSse2(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out);
void SearchSamplesFromFloatSse2(const std::uint8_t* in, std::int32_t count, std::int16_t* out);
void EncodeInt16Sse2(const float* samples, std::int32_t count, std::uint8_t* out);
void FadeWeightsSse2(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut);
std::int32_t BestCandidatesSse2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                std::int32_t to, std::int32_t room, std::int32_t* ranked);
void CrossCorrelateSse2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross);
void CoarseFramesSse2(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                      std::int32_t shift, std::int16_t* out);
// Coarse frames of two channels two frames long (8 kHz), as coarseFrames
// gives them; the AVX2 row takes it too.
void CoarseStereoPairsSse2(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out);
#endif

#if defined(LENTAVO_SSE2_KERNELS)
#  define LENTAVO_NATIVE_AVX2_KERNELS 1
void CrossCorrelateAvx2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross);
void WindowEnergiesAvx2(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                        std::int64_t* energy);
void CorrelateAndWeighAvx2(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                           std::int32_t n, std::int64_t* cross, std::int64_t* energy);
void SearchSamplesFromFloatAvx2(const std::uint8_t* in, std::int32_t count, std::int16_t* out);
std::int32_t FirstContenderAvx2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                std::int32_t n, const MatchKey& bar);
void CrossFadeMonoAvx2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                       std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
void CrossFadeStereoAvx2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
void FadeWeightsAvx2(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut);
std::int32_t BestCandidatesAvx2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                std::int32_t to, std::int32_t room, std::int32_t* ranked);
void CoarseFramesAvx2(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                      std::int32_t shift, std::int16_t* out);
#endif

// A WebAssembly build made with -msimd128 has vector forms of the kernels
// that pay there (native_kernels_wasm.cpp).
#if defined(__wasm_simd128__)
#  define LENTAVO_WASM_SIMD_KERNELS 1
void CrossCorrelateWasm(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int32_t n, std::int64_t* cross);
void WindowEnergiesWasm(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                        std::int64_t* energy);
void CorrelateAndWeighWasm(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                           std::int32_t n, std::int64_t* cross, std::int64_t* energy);
void SearchSamplesFromFloatWasm(const std::uint8_t* in, std::int32_t count, std::int16_t* out);
void FadeWeightsWasm(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut);
void CrossFadeStereoWasm(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                         std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
void CoarseFramesWasm(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                      std::int32_t shift, std::int16_t* out);
#endif

// One variant of each kernel, for one instruction set. Every variant gives
// the plain one's results exactly.
struct NativeKernels {
    void (*crossCorrelate)(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                           std::int32_t n, std::int64_t* cross);
    void (*windowEnergies)(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                           std::int64_t* energy);
    void (*correlateAndWeigh)(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                              std::int32_t n, std::int64_t* cross, std::int64_t* energy);
    std::int32_t (*firstContender)(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                   std::int32_t n, const MatchKey& bar);
    void (*crossFadeMono)(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                          std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
    void (*coarsePairs)(const std::int16_t* in, std::int32_t frames, std::int32_t shift, std::int16_t* out);
    void (*searchSamplesFromFloat)(const std::uint8_t* in, std::int32_t count, std::int16_t* out);
    void (*encodeInt16)(const float* samples, std::int32_t count, std::uint8_t* out);
    void (*fadeWeights)(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut);
    std::int32_t (*bestCandidates)(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                   std::int32_t to, std::int32_t room, std::int32_t* ranked);
    // Two interleaved channels straight from and to bytes, as CrossFade over
    // the decoded samples gives them (frame f of both weighed by fadeOut[f]
    // and fadeIn[f], int16 rounded with RoundToInt16), where a row has a
    // vector form; nullptr elsewhere, and the engine decodes, blends and
    // encodes.
    void (*crossFadeStereo)(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut,
                            const float* fadeIn, std::int32_t frames, std::int32_t bytesPerSample, std::uint8_t* out);
    void (*coarseFrames)(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                         std::int32_t shift, std::int16_t* out);
};

// Row by row: the plain variants for kScalar, the SSE2 ones for kSse2 and
// kSse41, the AVX2 ones (where there are any) for kAvx2; on WebAssembly with
// SIMD, its forms in every vector row; where the build has no vector code,
// the plain ones throughout.
extern const KernelTable<NativeKernels> kNativeKernelTable;

inline const NativeKernels& ActiveNativeKernels()
{
    return kNativeKernelTable.Active();
}

}  // namespace lentavo::detail
