// NativeStretcher: the input buffer. The input is gathered as it came and,
// for the searches, on the 16-bit scale, with a coarse copy (averages of
// coarseStep frames) for their coarse passes; what no later sequence reads is
// dropped or passed over.
#include <algorithm>
#include <bit>
#include <cstring>

#include "coarse_count.h"
#include "held_slots.h"
#include "kernels/native_kernels.h"
#include "native_schedule.h"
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

// Gathers up to `frames` frames of src (silence when src is null); returns how
// many it took. Input before keepFrom_ is never read, so it is passed over.
// Only the bytes are kept here: the search samples and the coarse copy are
// built when a search first needs them (PrepareSearch), so that a stream no
// splice reaches (speed 1) costs a copy.
std::int64_t NativeStretcher::Append(const std::uint8_t* src, std::int64_t frames)
{
    if (bufEnd_ == bufStart_ && keepFrom_ > bufEnd_) {
        const std::int64_t skip = std::min(keepFrom_ - bufEnd_, frames);
        bufStart_ += skip;
        bufEnd_ += skip;
        searchEnd_ = bufEnd_;
        return skip;
    }
    if (bufEnd_ - bufStart_ == capacityFrames_ || CompactionPays()) {
        Compact();
        if (bufEnd_ - bufStart_ == capacityFrames_) {
            CutUnreadInput();
        }
        if (bufEnd_ == bufStart_ && keepFrom_ > bufEnd_) {
            return Append(src, frames);
        }
    }
    const std::int64_t n = std::min(frames, capacityFrames_ - (bufEnd_ - bufStart_));
    std::uint8_t* raw = raw_.get() + (bufEnd_ - bufStart_) * frameBytes_;
    if (src == nullptr) {
        std::fill(raw, raw + n * frameBytes_, static_cast<std::uint8_t>(0));  // 0 and +0.0f alike
    } else {
        std::memcpy(raw, src, static_cast<std::size_t>(n * frameBytes_));
    }
    bufEnd_ += n;
    AdvanceCoarse();
    return n;
}

// A full buffer that no sequence is due to read from: stretches that each
// round to no output have moved the last anchor on past everything held, so
// that the input between what the output before that anchor can read and
// what the anchor's own sequences can read (a seek window or a period
// behind it) is read by nothing. That input is cut out, as if it had never
// come: the later input and the anchor move down together, so every length
// stays. (A schedule whose stretches write output is due long before the
// buffer is full.) Pause shortening keeps input positions of its own, and
// holds room for a second of input instead.
void NativeStretcher::CutUnreadInput()
{
    if (pauseTrack_ || received_ != bufEnd_) {
        return;
    }
    Anchor& last = anchors_[static_cast<std::size_t>(anchorCount_ - 1)];
    const std::int32_t step = geometry_.coarseStep;
    // What the output before the last anchor reads, with a sequence to spare.
    std::int64_t low = keepFrom_;
    if (started_) {
        low = std::max(low, continuation_);
    }
    if (blendLeft_ > 0) {
        low = std::max({low, blendTail_ + blendLength_, blendHead_ + blendLength_});
    }
    if (last.output > emitted_) {
        low = std::max(low, NominalInput(last.output - 1));
    }
    low += lookaheadFrames_ + geometry_.sequenceFrames;
    low = (low + step - 1) / step * step;
    const std::int64_t reachBack = std::max<std::int64_t>(geometry_.seekFrames, geometry_.periodLongFrames) +
                                   kKeepMarginFrames + geometry_.coarseStep;
    const std::int64_t cut = (last.input - reachBack - low) / step * step;
    if (low < bufStart_ || cut <= 0 || low + cut > bufEnd_) {
        return;
    }
    std::uint8_t* raw = raw_.get() + (low - bufStart_) * frameBytes_;
    std::memmove(raw, raw + cut * frameBytes_, static_cast<std::size_t>((bufEnd_ - low - cut) * frameBytes_));
    bufEnd_ -= cut;
    received_ -= cut;
    cutFrames_ += cut;
    last.input -= cut;
    searchEnd_ = std::min(searchEnd_, low);
    coarseEnd_ = std::min(coarseEnd_, low / step);
    coarseBuilt_ = std::min(coarseBuilt_, coarseEnd_);
    AdvanceCoarse();
}

// The search samples of the input held from `from` to `to`, each at its place
// in search_.
void NativeStretcher::ConvertForSearch(std::int64_t from, std::int64_t to)
{
    if (to <= from) {
        return;
    }
    // At natural speed the input may lie around the end of the buffer
    // (natural_speed.cpp); the search samples never do.
    const std::int64_t at = HeldSlot(from);
    const std::int64_t first = std::min(to - from, capacityFrames_ - at);
    std::int16_t* search = search_.get() + (from - bufStart_) * channels_;
    ToSearchSamples(raw_.get() + at * frameBytes_, static_cast<std::size_t>(first * channels_), search);
    if (first < to - from) {
        ToSearchSamples(raw_.get(), static_cast<std::size_t>((to - from - first) * channels_),
                        search + first * channels_);
    }
}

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

// Everything a search reads, up to the input received: the search samples
// and the coarse frames not built yet.
void NativeStretcher::PrepareSearch()
{
    ConvertForSearch(searchEnd_, bufEnd_);
    searchEnd_ = bufEnd_;
    if (geometry_.coarseStep > 1) {
        BuildCoarse(coarseBuilt_, coarseEnd_);
        coarseBuilt_ = coarseEnd_;
    }
}

// The frames at the start of the buffer that Compact lets go of now.
std::int64_t NativeStretcher::DroppableFrames() const
{
    // Frames of a coarse frame still being gathered stay.
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t upTo = step > 1 ? std::min(keepFrom_, coarseEnd_ * step) : keepFrom_;
    return std::min(upTo, bufEnd_) - bufStart_;
}

// Whether to compact before the buffer is full: once what can go is at least
// what stays, moving what stays down costs no more than the input it makes
// room for, and the buffer's far end, which the system lends only once it is
// written, is reached only by schedules that need it. Only while searches
// run (the search samples reach into what stays): beside their cost the move
// is small, while a stream that only copies would pay a third more copying.
bool NativeStretcher::CompactionPays() const
{
    const std::int64_t drop = DroppableFrames();
    return drop > 0 && drop >= bufEnd_ - bufStart_ - drop && searchEnd_ > bufStart_ + drop;
}

void NativeStretcher::Compact()
{
    const std::int64_t held = bufEnd_ - bufStart_;
    const std::int64_t drop = LetGoOfFront();
    if (drop > 0) {
        std::memmove(raw_.get(), raw_.get() + drop * frameBytes_,
                     static_cast<std::size_t>((held - drop) * frameBytes_));
    }
}

// What Compact does but move the input's bytes: lets go of the droppable
// frames at the start of the buffer, their search samples and their coarse
// frames. Returns how many frames went (0 when none could).
std::int64_t NativeStretcher::LetGoOfFront()
{
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t drop = DroppableFrames();
    if (step > 1) {
        CompactCoarse(bufStart_ + std::max<std::int64_t>(drop, 0));
    }
    if (drop > 0) {
        const std::int64_t converted = std::max<std::int64_t>(searchEnd_ - bufStart_ - drop, 0);
        std::memmove(search_.get(), search_.get() + drop * channels_,
                     static_cast<std::size_t>(converted * channels_) * sizeof(std::int16_t));
        bufStart_ += drop;
        searchEnd_ = std::max(searchEnd_, bufStart_);
        return drop;
    }
    return 0;
}

// Lets go of the coarse frames no search reads, before the input from
// `newStart` on is all that stays: one coarse frame before keepFrom_ stays,
// since a pattern rounds to the nearest coarse frame, and one that stays
// while its input goes is built now.
void NativeStretcher::CompactCoarse(std::int64_t newStart)
{
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t coarseDrop = std::min(FirstKeptCoarse(), coarseEnd_) - coarseStart_;
    if (coarseDrop > 0) {
        const std::int64_t built = std::max<std::int64_t>(coarseBuilt_ - coarseStart_ - coarseDrop, 0);
        std::memmove(coarse_.get(), coarse_.get() + coarseDrop * channels_,
                     static_cast<std::size_t>(built * channels_) * sizeof(std::int16_t));
        coarseStart_ += coarseDrop;
        coarseBuilt_ = std::max(coarseBuilt_, coarseStart_);
    }
    const std::int64_t losing = std::min(coarseEnd_, (newStart + step - 1) / step);
    if (coarseBuilt_ < losing) {
        ConvertForSearch(std::max(coarseBuilt_ * step, searchEnd_), losing * step);
        BuildCoarse(coarseBuilt_, losing);
        coarseBuilt_ = losing;
    }
}

// Builds coarse frames `from` to `to` (exclusive), whose search samples are
// in place: the sum of coarseStep frames of the search samples, scaled down
// by the power of two at or above coarseStep (floor division: within
// [-32767, 32767] again). The sum also keeps what lies above the coarse rate
// from aliasing into the coarse pass; the scale does not matter to a
// normalised correlation.
void NativeStretcher::BuildCoarse(std::int64_t from, std::int64_t to)
{
    if (to <= from) {
        return;
    }
    const std::int32_t step = geometry_.coarseStep;
    const std::int16_t* in = search_.get() + (from * step - bufStart_) * channels_;
    std::int16_t* out = coarse_.get() + (from - coarseStart_) * channels_;
    const std::int32_t stride = channels_;
    const std::int32_t shift = coarseShift_;
    const std::int64_t frames = to - from;
    if (stride == 1) {
        if (step == 2) {
            detail::ActiveNativeKernels().coarsePairs(in, static_cast<std::int32_t>(frames), shift, out);
        } else {
            CoarseMonoOfStep<3, 4, 5, 6>(in, frames, step, shift, out);
        }
        return;
    }
    detail::ActiveNativeKernels().coarseFrames(in, static_cast<std::int32_t>(frames), step, stride, shift, out);
}

}  // namespace lentavo
