// The cross-fade that blends the kept overlap into a new segment, done by the
// active variant of the kernels in kernels/.
#include "kernels/splice_kernels.h"
#include "time_stretcher.h"

namespace lentavo {

void TimeStretcher::CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const
{
    lentavo::detail::ActiveSpliceKernels().crossFade(overlap, segment, m_pFadeOut, m_pFadeIn, segment);
}

}  // namespace lentavo
