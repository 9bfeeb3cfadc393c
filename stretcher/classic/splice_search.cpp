// The splice search: where in a frame the next sequence should start, found
// by the active variant of the kernels in kernels/.
#include "kernels/splice_kernels.h"
#include "time_stretcher.h"

namespace lentavo {

std::int32_t TimeStretcher::FindSplice(const std::uint8_t* overlap, const std::uint8_t* frame) const
{
    return lentavo::detail::ActiveSpliceKernels().findSplice(overlap, frame);
}

}  // namespace lentavo
