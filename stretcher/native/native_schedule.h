// NativeStretcher: the schedule's queries (the anchor in force, the nominal
// input position, whether a sequence is due) and its count of the output
// written. Every step of the engine asks them: inline, so that each engine
// file compiles them into its own loops. Part of the source tree only, never
// installed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "native_design.h"
#include "native_stretcher.h"
#include "small_divisor.h"

namespace lentavo {

// The anchor in force at an output position.
inline const NativeStretcher::Anchor& NativeStretcher::AnchorAt(std::int64_t outputPos) const
{
    std::int64_t i = anchorCount_ - 1;
    while (i > 0 && anchors_[static_cast<std::size_t>(i)].output > outputPos) {
        --i;
    }
    return anchors_[static_cast<std::size_t>(i)];
}

inline std::int64_t NativeStretcher::NominalInput(std::int64_t outputPos) const
{
    const Anchor& a = AnchorAt(outputPos);
    return a.input + static_cast<std::int64_t>(static_cast<double>(outputPos - a.output) * a.speed);
}

// The output position of input position `input` under an anchor.
inline std::int64_t NativeStretcher::OutputAt(const Anchor& a, std::int64_t input)
{
    return a.output + static_cast<std::int64_t>(static_cast<double>(input - a.input) * a.factor + 0.5);
}

inline std::int64_t NativeStretcher::ExpectedOutput(std::int64_t receivedFrames) const
{
    return OutputAt(anchors_[static_cast<std::size_t>(anchorCount_ - 1)], receivedFrames);
}

// The input whose rate is known: all of it, or with pause shortening on, the
// part the pause decisions have reached.
inline std::int64_t NativeStretcher::ScheduledFrames(std::int64_t receivedFrames) const
{
    return settledFrames_ < 0 ? receivedFrames : std::min(receivedFrames, settledFrames_);
}

// A sequence is due once the input holds everything it may read and the
// output it completes does not run ahead of the input's expected length.
// The look-ahead a sequence at outputPos needs: one figure for every speed,
// except where the output follows periods at every speed. There it follows
// the speed (SettledLookahead); right after a rate change it is the most any
// speed reads (ChangeLookahead), which then shrinks as the schedule moves on:
// the input the output may read stays where the change put it until the
// speed's own look-ahead reaches past it. So what a change leaves under way
// (a fade, a continuation ahead of a slower schedule) is worked off within
// that input (period_output.cpp), never more than 20 ms of it.
inline std::int64_t NativeStretcher::LookaheadAt(std::int64_t outputPos) const
{
    if (geometry_.periodMode != NativePeriodMode::kAllSpeeds) {
        return lookaheadFrames_;
    }
    // A sequence that a rate change falls in reads at the new rate as well.
    for (std::int64_t i = anchorCount_ - 1; i > 0; --i) {
        const std::int64_t change = anchors_[static_cast<std::size_t>(i)].output;
        if (change > outputPos && change < outputPos + geometry_.sequenceFrames) {
            return ChangeLookahead();
        }
    }
    const Anchor& a = AnchorAt(outputPos);
    const std::int64_t settled = SettledLookahead(a.speed);
    // The stream's first anchor has no output before it, so nothing to settle.
    if (a.output == 0) {
        return settled;
    }
    // What the sequence reads past its nominal position beyond the anchor's
    // (NominalInput's own step, under the same anchor).
    const auto sinceChange = static_cast<std::int64_t>(static_cast<double>(outputPos - a.output) * a.speed);
    return std::max(settled, ChangeLookahead() - sinceChange);
}

inline bool NativeStretcher::Ready(std::int64_t outputPos, std::int64_t receivedFrames) const
{
    return receivedFrames >= NominalInput(outputPos) + LookaheadAt(outputPos) &&
           ExpectedOutput(ScheduledFrames(receivedFrames)) >= outputPos + geometry_.sequenceFrames;
}

// Natural speed with no change pending, where the look-ahead is one figure
// and no pause decision holds the schedule back: DueFrames counts the due
// sequences by one division. Every call at natural speed asks, so the
// answer is kept (NoteAnchors) rather than read off the anchor each time.
inline bool NativeStretcher::DueByDivision() const
{
    return dueByDivision_;
}

// One anchor, at speed 1.0 with no change pending.
inline bool NativeStretcher::AtNaturalRate() const
{
    const Anchor& a = anchors_[0];
    return anchorCount_ == 1 && a.speed == 1.0 && a.factor == 1.0;
}

// Brings dueByDivision_ up to date after the anchors' count or the first
// one's rate changed (pause shortening changes the rate of its own, but
// never divides).
inline void NativeStretcher::NoteAnchors()
{
    dueByDivision_ = AtNaturalRate() && !pauseTrack_ && geometry_.periodMode != NativePeriodMode::kAllSpeeds;
}

// At speed 1.0 with no change pending, once the stream has started and no
// period's fade is under way: the output goes on from the nominal position,
// so the next sequence continues the last seamlessly.
inline bool NativeStretcher::ContinuesNaturally() const
{
    return AtNaturalRate() && started_ && blendLeft_ == 0 && continuation_ == NominalInput(emitted_);
}

// A call that ProcessNatural can take whole: ContinuesNaturally where
// DueByDivision holds, whose one anchor maps output to input one to one, so
// that the nominal position needs no conversion to double and back.
inline bool NativeStretcher::InNaturalRun() const
{
    const Anchor& a = anchors_[0];
    return DueByDivision() && started_ && blendLeft_ == 0 && continuation_ == a.input + (emitted_ - a.output);
}

// DueFrames where DueByDivision holds, for the callers that know it does.
inline std::int64_t NativeStretcher::DueFramesByDivision(std::int64_t outputPos, std::int64_t receivedFrames) const
{
    const Anchor& a = anchors_[0];
    return DueFramesPast(receivedFrames - (a.input + (outputPos - a.output)));
}

// DueFramesByDivision once `past` frames of input have come past the next
// sequence's nominal position.
inline std::int64_t NativeStretcher::DueFramesPast(std::int64_t past) const
{
    const std::int32_t h = geometry_.sequenceFrames;
    const std::int64_t ahead = past - std::max(lookaheadFrames_, h);
    // Blocks of a sequence or less, the common case, need no division.
    if (ahead < h) {
        return ahead < 0 ? 0 : h;
    }
    return (Quotient(sequenceDivisor_, ahead) + 1) * h;
}

// The output frames of the sequences due from outputPos on, once the input
// has `receivedFrames` frames. At speed 1.0 with no change pending, positions
// map to positions one to one (exactly, in double), so a sequence is due
// where the output position matching the input lies a look-ahead (and a
// sequence) beyond it: one division for the whole count.
inline std::int64_t NativeStretcher::DueFrames(std::int64_t outputPos, std::int64_t receivedFrames) const
{
    if (DueByDivision()) {
        return DueFramesByDivision(outputPos, receivedFrames);
    }
    const std::int32_t h = geometry_.sequenceFrames;
    if (anchorCount_ == 1 && geometry_.periodMode == NativePeriodMode::kAllSpeeds) {
        return DueSequencesByHalving(outputPos, receivedFrames) * h;
    }
    std::int64_t pos = outputPos;
    while (Ready(pos, receivedFrames)) {
        pos += h;
    }
    return pos - outputPos;
}

// DueFrames in sequences, with one anchor, where the look-ahead follows the
// speed: the input a sequence needs (its nominal position and its
// look-ahead, which shrinks by no more than the nominal position grows)
// never falls from one sequence to the next, so the due ones are a run
// (the low-latency design's sequences are a few frames, and a block holds
// hundreds). Its end is guessed from the settled look-ahead, which two
// probes mostly confirm; doubling and halving from there find it anyway.
inline std::int64_t NativeStretcher::DueSequencesByHalving(std::int64_t outputPos, std::int64_t receivedFrames) const
{
    const std::int32_t h = geometry_.sequenceFrames;
    const auto ready = [&](std::int64_t k) { return Ready(outputPos + k * h, receivedFrames); };
    const Anchor& a = anchors_[0];
    const double byInput = (static_cast<double>(receivedFrames - a.input - SettledLookahead(a.speed)) / a.speed +
                            static_cast<double>(a.output - outputPos)) /
                           h;
    const std::int64_t byOutput = (ExpectedOutput(ScheduledFrames(receivedFrames)) - outputPos) / h;
    const double limit = static_cast<double>(std::max<std::int64_t>(byOutput, 1));
    const auto guess = static_cast<std::int64_t>(std::max(1.0, std::min(limit, std::floor(byInput) + 1.0)));
    // The first sequence not due lies in (lo, hi]; lo = -1 for none due.
    std::int64_t lo = guess - 1;
    std::int64_t hi = guess;
    if (ready(hi)) {
        std::int64_t step = 1;
        do {
            lo = hi;
            hi += step;
            step *= 2;
        } while (ready(hi));
    } else {
        for (std::int64_t step = 1; lo >= 0 && !ready(lo); step *= 2) {
            hi = lo;
            lo = std::max<std::int64_t>(lo - step, -1);
        }
    }
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (ready(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

inline bool NativeStretcher::FollowsPeriods(std::int64_t outputPos) const
{
    const double speed = AnchorAt(outputPos).speed;
    switch (geometry_.periodMode) {
    case NativePeriodMode::kOff:
        return false;
    case NativePeriodMode::kBelowNormalSpeed:
        return speed < 1.0;
    case NativePeriodMode::kUpToFastestSpeed:
        return speed < 1.0 || (speed > 1.0 && speed <= kPeriodFastestSpeed);
    case NativePeriodMode::kAllSpeeds:
        return speed != 1.0;
    }
    return false;
}

// Lets go of the anchors whose stretch the output has passed.
inline void NativeStretcher::DropPassedAnchors()
{
    std::int64_t passed = 0;
    while (passed + 1 < anchorCount_ && anchors_[static_cast<std::size_t>(passed + 1)].output <= emitted_) {
        ++passed;
    }
    if (passed > 0) {
        std::copy(anchors_.get() + passed, anchors_.get() + anchorCount_, anchors_.get());
        anchorCount_ -= passed;
    }
    NoteAnchors();
}

// Counts `frames` more written and lets go of the input that no later
// sequence reads: before lowestRead and before the next one's seek window.
inline void NativeStretcher::AdvanceOutput(std::int32_t frames, std::int64_t lowestRead)
{
    emitted_ += frames;
    DropPassedAnchors();
    KeepFromSequenceAt(emitted_, lowestRead);
}

// Lets go of the input that the sequence at outputPos and later ones never
// read: before lowestRead and before that sequence's seek window.
inline void NativeStretcher::KeepFromSequenceAt(std::int64_t outputPos, std::int64_t lowestRead)
{
    const std::int64_t nextLow = std::min(lowestRead, NominalInput(outputPos) - geometry_.seekFrames);
    keepFrom_ = std::max(keepFrom_, nextLow - kKeepMarginFrames);
}

}  // namespace lentavo
