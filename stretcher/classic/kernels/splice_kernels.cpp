// The table of splice kernels, a row per CPU level.
#include "splice_kernels.h"

namespace lentavo::detail {

namespace {

constexpr SpliceKernels kPlainVariants = {FindSpliceScalar, CrossFadeScalar, SeamlessScalar};

}  // namespace

// There are no SSE2 variants: that level runs the plain ones.
#ifdef LENTAVO_X86_KERNELS
constexpr KernelTable<SpliceKernels> kSpliceKernelTable = {{kPlainVariants,
                                                            kPlainVariants,
                                                            {FindSpliceSse41, CrossFadeSse41, SeamlessSse41},
                                                            {FindSpliceAvx2, CrossFadeAvx2, SeamlessAvx2}}};
#else
constexpr KernelTable<SpliceKernels> kSpliceKernelTable = {
    {kPlainVariants, kPlainVariants, kPlainVariants, kPlainVariants}};
#endif

}  // namespace lentavo::detail
