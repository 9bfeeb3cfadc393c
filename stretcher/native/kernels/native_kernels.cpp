// The table of the native engine's kernels, a row per CPU level.
#include "native_kernels.h"

namespace lentavo::detail {

namespace {

constexpr NativeKernels kPlainVariants = {CrossCorrelateScalar,
                                          WindowEnergiesScalar,
                                          CorrelateAndWeighScalar,
                                          FirstContenderScalar,
                                          CrossFadeMonoScalar,
                                          CoarsePairsScalar,
                                          SearchSamplesFromFloatScalar,
                                          EncodeInt16Scalar,
                                          FadeWeightsScalar,
                                          BestCandidatesScalar,
                                          nullptr,
                                          CoarseFramesScalar};

}  // namespace

#if defined(LENTAVO_NATIVE_AVX2_KERNELS)
// SSE4.1 adds nothing these kernels use, so that level runs the SSE2 forms.
// The pair sums and the int16 encoding have no AVX2 forms: their SSE2 ones
// serve that level too.
constexpr NativeKernels kSse2Variants = {CrossCorrelateSse2,         WindowEnergiesSse2,  CorrelateAndWeighSse2,
                                         FirstContenderSse2,         CrossFadeMonoSse2,   CoarsePairsSse2,
                                         SearchSamplesFromFloatSse2, EncodeInt16Sse2,     FadeWeightsSse2,
                                         BestCandidatesSse2,         CrossFadeStereoSse2, CoarseFramesSse2};
constexpr KernelTable<NativeKernels> kNativeKernelTable = {
    {kPlainVariants,
     kSse2Variants,
     kSse2Variants,
     {CrossCorrelateAvx2, WindowEnergiesAvx2, CorrelateAndWeighAvx2, FirstContenderAvx2, CrossFadeMonoAvx2,
      CoarsePairsSse2, SearchSamplesFromFloatAvx2, EncodeInt16Sse2, FadeWeightsAvx2, BestCandidatesAvx2,
      CrossFadeStereoAvx2, CoarseFramesAvx2}}};
#elif defined(LENTAVO_WASM_SIMD_KERNELS)
// A WebAssembly engine has one vector level; the rows above the plain one
// all hold its forms, and the plain ones where a vector form does not pay.
constexpr NativeKernels kWasmVariants = {CrossCorrelateWasm,         WindowEnergiesWasm,  CorrelateAndWeighWasm,
                                         FirstContenderScalar,       CrossFadeMonoScalar, CoarsePairsScalar,
                                         SearchSamplesFromFloatWasm, EncodeInt16Scalar,   FadeWeightsWasm,
                                         BestCandidatesScalar,       CrossFadeStereoWasm, CoarseFramesWasm};
constexpr KernelTable<NativeKernels> kNativeKernelTable = {
    {kPlainVariants, kWasmVariants, kWasmVariants, kWasmVariants}};
#else
constexpr KernelTable<NativeKernels> kNativeKernelTable = {
    {kPlainVariants, kPlainVariants, kPlainVariants, kPlainVariants}};
#endif

}  // namespace lentavo::detail
