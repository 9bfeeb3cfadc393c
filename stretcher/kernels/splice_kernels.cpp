// The table of splice kernels and the choice among them.
#include "splice_kernels.h"

namespace lentavo::detail {

namespace {

constexpr SpliceKernels kCompiled[] = {
    {CpuLevel::kScalar, FindSpliceScalar, CrossFadeScalar, SeamlessScalar},
#ifdef LENTAVO_X86_KERNELS
    {CpuLevel::kSse41, FindSpliceSse41, CrossFadeSse41, SeamlessSse41},
    {CpuLevel::kAvx2, FindSpliceAvx2, CrossFadeAvx2, SeamlessAvx2},
#endif
};
constexpr auto kCompiledCount = static_cast<std::int32_t>(sizeof kCompiled / sizeof kCompiled[0]);

}  // namespace

const SpliceKernels* CompiledSpliceKernels(std::int32_t* count)
{
    *count = kCompiledCount;
    return kCompiled;
}

const SpliceKernels& ActiveSpliceKernels()
{
    // Ordered by level, so the last one not above the active level is the best.
    const CpuLevel active = ActiveCpuLevel();
    std::int32_t chosen = 0;
    for (std::int32_t i = 1; i < kCompiledCount; ++i) {
        if (static_cast<std::int32_t>(kCompiled[i].level) <= static_cast<std::int32_t>(active)) {
            chosen = i;
        }
    }
    return kCompiled[chosen];
}

}  // namespace lentavo::detail
