// The tests' and the tuning tools' way in to a NativeStretcher of another
// design, whose constructor is private to the class. Part of the source tree
// only, never installed.
#pragma once

#include <cstdint>
#include <vector>

#include "native_design.h"
#include "native_stretcher.h"
#include "small_divisor.h"

namespace lentavo {

struct NativeStretcherHooks {
    // An instance that works to `design` instead of the chosen one. The class
    // is neither copied nor moved: the result initialises the caller's
    // variable in place (NativeStretcher s = NativeStretcherHooks::WithDesign(...)).
    static NativeStretcher WithDesign(const NativeConfig& config, const NativeDesign& design)
    {
        return NativeStretcher(config, NativeGeometryFor(config.sampleRate, design));
    }

    // Input frames the stream has cut out as read by nothing (see
    // CutUnreadInput); a schedule whose stretches write output needs none.
    static std::int64_t CutFrames(const NativeStretcher& s) { return s.cutFrames_; }

    // Empties the searches' window of search samples, so that the next
    // search converts all it reads afresh.
    static void ForgetSearchWindow(NativeStretcher& s) { s.windowEnd_ = s.windowStart_; }

    // The coarse frames built and still held, interleaved by channel, with
    // the step and shift they were built with; returns the first one's index.
    static std::int64_t BuiltCoarse(const NativeStretcher& s, std::vector<std::int16_t>* samples, std::int32_t* step,
                                    std::int32_t* shift)
    {
        *step = s.geometry_.coarseStep;
        *shift = s.coarseShift_;
        const std::int64_t count = *step > 1 ? (s.coarseBuilt_ - s.coarseStart_) * s.channels_ : 0;
        samples->assign(s.coarse_.get(), s.coarse_.get() + count);
        return s.coarseStart_;
    }

    // n / d by the stream's reciprocal division (small_divisor.h).
    static std::int64_t Quotient(std::int32_t d, std::int64_t n)
    {
        return NativeStretcher::Quotient(NativeStretcher::DivisorOf(d), n);
    }
};

}  // namespace lentavo
