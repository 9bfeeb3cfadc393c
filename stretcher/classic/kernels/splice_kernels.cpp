// The table of splice kernels and the choice among them.
#include "splice_kernels.h"

namespace lentavo::detail {

constexpr SpliceKernels kSpliceKernelTable[kSpliceKernelCount] = {
    {CpuLevel::kScalar, FindSpliceScalar, CrossFadeScalar, SeamlessScalar},
#ifdef LENTAVO_X86_KERNELS
    {CpuLevel::kSse41, FindSpliceSse41, CrossFadeSse41, SeamlessSse41},
    {CpuLevel::kAvx2, FindSpliceAvx2, CrossFadeAvx2, SeamlessAvx2},
#endif
};

namespace {

constexpr bool IndexedByLevel()
{
    for (std::int32_t i = 0; i < kSpliceKernelCount; ++i) {
        if (static_cast<std::int32_t>(kSpliceKernelTable[i].level) != i) {
            return false;
        }
    }
    return true;
}
static_assert(IndexedByLevel(), "entry i is level i");

}  // namespace

const SpliceKernels* CompiledSpliceKernels(std::int32_t* count)
{
    *count = kSpliceKernelCount;
    return kSpliceKernelTable;
}

}  // namespace lentavo::detail
