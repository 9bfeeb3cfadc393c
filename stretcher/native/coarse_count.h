// NativeStretcher: the count of the coarse frames whose input has arrived,
// which every block brings up to date: inline, so that a natural-speed call
// (natural_speed.cpp) compiles it into its few steps. Part of the source
// tree only, never installed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "native_stretcher.h"
#include "small_divisor.h"

namespace lentavo {

// Counts the coarse frames whose input has arrived, which a search builds
// when it needs them; after input was passed over they start afresh at the
// first whole coarse frame.
inline void NativeStretcher::AdvanceCoarse()
{
    const std::int32_t step = geometry_.coarseStep;
    if (step == 1) {
        return;
    }
    if (coarseEnd_ * step < bufStart_) {
        coarseStart_ = (bufStart_ + step - 1) / step;
        coarseEnd_ = coarseStart_;
        coarseBuilt_ = coarseStart_;
    }
    coarseEnd_ = std::max(coarseEnd_, Quotient(coarseDivisor_, bufEnd_));
}

// The first coarse frame a search may still read: one before keepFrom_,
// since a pattern rounds to the nearest coarse frame.
inline std::int64_t NativeStretcher::FirstKeptCoarse() const
{
    return keepFrom_ / geometry_.coarseStep - 1;
}

}  // namespace lentavo
