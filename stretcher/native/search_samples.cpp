// NativeStretcher: the input as the searches read it, on the 16-bit scale.
// A search reads a window of it (its candidates and its pattern), which is
// converted when a search first reads it and kept while the next searches,
// further on, read it again; the coarse copy (averages of coarseStep
// frames) is built straight from the input as it came.
#include <algorithm>
#include <bit>
#include <cstring>

#include "held_slots.h"
#include "kernels/native_kernels.h"
#include "native_stretcher.h"
#include "sample_packing.h"

namespace lentavo {

namespace {

// Coarse frames of one channel: sums of `step` samples, shifted down. Step,
// when not 0, is the same step known at compile time: the count is then a
// constant and the loop vectorises.
template <int Step>
void CoarseMono(const std::int16_t* in, std::int64_t frames, std::int32_t step, std::int32_t shift, std::int16_t* out)
{
    const std::int32_t count = Step > 0 ? Step : step;
    for (std::int64_t f = 0; f < frames; ++f) {
        std::int32_t sum = 0;
        for (std::int32_t k = 0; k < count; ++k) {
            sum += in[f * count + k];
        }
        out[f] = static_cast<std::int16_t>(sum >> shift);
    }
}

// CoarseMono with the step as a constant when it is one of Steps (the
// common ones), as a variable otherwise.
template <int... Steps>
void CoarseMonoOfStep(const std::int16_t* in, std::int64_t frames, std::int32_t step, std::int32_t shift,
                      std::int16_t* out)
{
    const bool constant = ((step == Steps ? (CoarseMono<Steps>(in, frames, step, shift, out), true) : false) || ...);
    if (!constant) {
        CoarseMono<0>(in, frames, step, shift, out);
    }
}

}  // namespace

// `count` samples of the stream's format as search samples.
void NativeStretcher::ToSearchSamples(const std::uint8_t* src, std::size_t count, std::int16_t* search) const
{
    if (config_.format == SampleFormat::kInt16) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(search, src, count * sizeof(std::int16_t));
            for (std::size_t i = 0; i < count; ++i) {
                search[i] = detail::SearchSample(search[i]);
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                search[i] = detail::SearchSample(detail::ReadInt16(src + 2 * i));
            }
        }
    } else {
        detail::ActiveNativeKernels().searchSamplesFromFloat(src, static_cast<std::int32_t>(count), search);
    }
}

// `frames` frames of the input held, from stream frame `from` on, as search
// samples. In a natural run the held frames may run on around the buffer's
// end (natural_speed.cpp), and a coarse frame that goes with its input is
// built there.
void NativeStretcher::HeldToSearchSamples(std::int64_t from, std::int64_t frames, std::int16_t* search) const
{
    if (frames <= 0) {
        return;
    }
    const std::int64_t at = HeldSlot(from);
    const std::int64_t first = heldOrigin_ == 0 ? frames : std::min(frames, ringFrames_ - at);
    ToSearchSamples(raw_.get() + at * frameBytes_, static_cast<std::size_t>(first * channels_), search);
    if (first < frames) {
        ToSearchSamples(raw_.get(), static_cast<std::size_t>((frames - first) * channels_), search + first * channels_);
    }
}

// The window brought to hold stream frames `from` to `to` (to - from at most
// its room), and on as far as it has room for: only the frames it lacks are
// converted. The searches move on through the input, so what stays is moved
// down only once the window's far end is reached, and a search behind it (or
// past it) starts it afresh. Frames past the input received read as silence,
// and are not held.
void NativeStretcher::HoldInWindow(std::int64_t from, std::int64_t to)
{
    if (from < windowStart_ || from > windowEnd_) {
        windowStart_ = from;
        windowEnd_ = from;
    } else if (to > windowStart_ + windowRoom_) {
        std::memmove(window_.get(), window_.get() + (from - windowStart_) * channels_,
                     static_cast<std::size_t>((windowEnd_ - from) * channels_) * sizeof(std::int16_t));
        windowStart_ = from;
    }
    // As far as the room and the input allow, in whole runs of 16 frames
    // (the vector forms' width) past `to`: fewer, longer conversions.
    const std::int64_t limit = std::min(windowStart_ + windowRoom_, bufEnd_);
    const std::int64_t runs = windowEnd_ + std::max<std::int64_t>(limit - windowEnd_, 0) / 16 * 16;
    const std::int64_t held = std::max({std::min(to, bufEnd_), runs, windowEnd_});
    if (held > windowEnd_) {
        HeldToSearchSamples(windowEnd_, held - windowEnd_, window_.get() + (windowEnd_ - windowStart_) * channels_);
        windowEnd_ = held;
    }
    std::int16_t* silence = window_.get() + (held - windowStart_) * channels_;
    std::fill(silence, silence + std::max<std::int64_t>(to - held, 0) * channels_, std::int16_t{0});
}

// The pattern of `frames` frames at `at` on its own, past the input received
// as silence; returns it indexed by stream frame.
const std::int16_t* NativeStretcher::PatternApart(std::int64_t at, std::int32_t frames)
{
    const std::int64_t held = std::clamp<std::int64_t>(bufEnd_ - at, 0, frames);
    HeldToSearchSamples(at, held, patternRow_.get());
    std::fill(patternRow_.get() + held * channels_, patternRow_.get() + static_cast<std::int64_t>(frames) * channels_,
              std::int16_t{0});
    return patternRow_.get() - at * channels_;
}

// Everything a search reads: its candidates, frames `first` to `end`
// (exclusive), and the pattern of patternFrames frames at `pattern`, in the
// window, or on its own when the two lie too far apart to share it or the
// pattern runs past the input received (a low-latency splice's may: it reads
// silence there, and the window never holds it); and the coarse frames not
// built yet, up to the input received.
void NativeStretcher::PrepareSearch(std::int64_t pattern, std::int32_t patternFrames, std::int64_t first,
                                    std::int64_t end)
{
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t from = std::min(first, pattern);
    const std::int64_t to = std::max(end, pattern + patternFrames);
    // Two coarse frames more where the input holds them: the coarse frames
    // the search reads are then built from the window.
    const std::int64_t ahead = std::max(std::min(bufEnd_, to + 2 * step), to);
    const bool together = ahead - from <= windowRoom_ && pattern + patternFrames <= bufEnd_;
    HoldInWindow(together ? from : first, together ? ahead : end);
    windowSamples_ = window_.get() - windowStart_ * channels_;
    patternSamples_ = together ? windowSamples_ : PatternApart(pattern, patternFrames);
    searchEnd_ = bufEnd_;
    if (step > 1) {
        // A coarse pass reads no further than a coarse frame (the pattern
        // rounds to the nearest) and one more (a match that is no whole
        // number of coarse frames) past what the fine pass reads; built on
        // as far as the window holds, in fewer, longer runs. What lies beyond
        // is built by a later search, mostly from its window.
        const std::int64_t reach = std::min(coarseEnd_, std::max((to + step) / step + 1, windowEnd_ / step));
        if (coarseBuilt_ < reach) {
            BuildCoarse(coarseBuilt_, reach);
            coarseBuilt_ = reach;
        }
    }
}

// Builds coarse frames `from` to `to` (exclusive), whose input is held: the
// sum of coarseStep frames of the search samples, scaled down by the power
// of two at or above coarseStep (floor division: within [-32767, 32767]
// again). The sum also keeps what lies above the coarse rate from aliasing
// into the coarse pass; the scale does not matter to a normalised
// correlation. The search samples are the window's where it holds them, and
// are converted through a row on the stack elsewhere.
void NativeStretcher::BuildCoarse(std::int64_t from, std::int64_t to)
{
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t windowFirst = std::clamp((windowStart_ + step - 1) / step, from, to);
    const std::int64_t windowLast = std::clamp(windowEnd_ / step, windowFirst, to);
    if (from < windowFirst) {
        CoarseFromInput(from, windowFirst);
    }
    if (windowFirst < windowLast) {
        CoarseFrom(window_.get() + (windowFirst * step - windowStart_) * channels_, windowFirst, windowLast);
    }
    if (windowLast < to) {
        CoarseFromInput(windowLast, to);
    }
}

// Coarse frames `from` to `to` of the input held, a row at a time.
void NativeStretcher::CoarseFromInput(std::int64_t from, std::int64_t to)
{
    constexpr std::int64_t kRowSamples = static_cast<std::int64_t>(kMaxCoarseStep) * kMaxChannels;
    const std::int64_t perRow = kRowSamples / (static_cast<std::int64_t>(geometry_.coarseStep) * channels_);
    std::int16_t row[kRowSamples];
    for (std::int64_t c = from; c < to; c += perRow) {
        const std::int64_t frames = std::min(perRow, to - c);
        HeldToSearchSamples(c * geometry_.coarseStep, frames * geometry_.coarseStep, row);
        CoarseFrom(row, c, c + frames);
    }
}

// Coarse frames `from` to `to` of the search samples at `in`, which start
// with coarse frame `from`.
void NativeStretcher::CoarseFrom(const std::int16_t* in, std::int64_t from, std::int64_t to)
{
    const std::int64_t frames = to - from;
    if (frames <= 0) {
        return;
    }
    const std::int32_t step = geometry_.coarseStep;
    const std::int32_t shift = coarseShift_;
    std::int16_t* out = coarse_.get() + (from - coarseStart_) * channels_;
    if (channels_ == 1) {
        if (step == 2) {
            detail::ActiveNativeKernels().coarsePairs(in, static_cast<std::int32_t>(frames), shift, out);
        } else {
            CoarseMonoOfStep<3, 4, 5, 6>(in, frames, step, shift, out);
        }
        return;
    }
    detail::ActiveNativeKernels().coarseFrames(in, static_cast<std::int32_t>(frames), step, channels_, shift, out);
}

}  // namespace lentavo
