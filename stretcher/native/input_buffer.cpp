// NativeStretcher: the input buffer. The input is gathered as it came, with a
// coarse copy for the searches (search_samples.cpp); what no later sequence
// reads is dropped or passed over.
#include <algorithm>
#include <cstring>

#include "coarse_count.h"
#include "native_schedule.h"
#include "native_stretcher.h"

namespace lentavo {

// Gathers up to `frames` frames of src (silence when src is null); returns how
// many it took. Input before keepFrom_ is never read, so it is passed over.
// Only the bytes are kept here: the search samples and the coarse copy are
// built when a search needs them (PrepareSearch), so that a stream no splice
// reaches (speed 1) costs a copy.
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
    windowEnd_ = std::min(windowEnd_, low);
    windowStart_ = std::min(windowStart_, windowEnd_);
    coarseEnd_ = std::min(coarseEnd_, low / step);
    coarseBuilt_ = std::min(coarseBuilt_, coarseEnd_);
    AdvanceCoarse();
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
// half what stays, moving what stays down costs no more than twice the input
// it makes room for, and the buffer's far end, which the system lends only
// once it is written, is reached only by schedules that need it (a stream
// touches about one and a half times what its schedule holds). Only while
// searches run (a search ran since the last compaction): beside their cost
// the move is small (at half, it measured within the noise of waiting for
// all of it, and at a third a few per cent slower), while a stream that
// only copies would pay a third more copying.
bool NativeStretcher::CompactionPays() const
{
    const std::int64_t drop = DroppableFrames();
    return drop > 0 && 2 * drop >= bufEnd_ - bufStart_ - drop && searchEnd_ > bufStart_ + drop;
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
        BuildCoarse(coarseBuilt_, losing);
        coarseBuilt_ = losing;
    }
}

}  // namespace lentavo
