// NativeStretcher: the rate and the lengths the public calls write. Each rate
// change anchors the output position where it takes effect to the input
// received by then; the anchors (native_schedule.h) give every output
// position its nominal input position, and so the length of every call.
#include <algorithm>
#include <cmath>

#include "native_schedule.h"
#include "native_stretcher.h"
#include "pause_track.h"

namespace lentavo {

bool NativeStretcher::AcceptsRate(double value, std::int32_t mode) const
{
    if (mode == kRateNormal) {
        return true;
    }
    if (mode != kRateSpeed && mode != kRateStretch) {
        return false;
    }
    return value >= kMinSpeed && value <= kMaxSpeed;  // false for NaN too
}

bool NativeStretcher::SetRate(double value, std::int32_t mode)
{
    if (!AcceptsRate(value, mode)) {
        return false;
    }
    Rate rate;
    RateFor(value, mode, &rate);
    const double speed = rate.speed;
    const double factor = rate.factor;
    if (speed == speed_ && factor == factor_) {
        return true;
    }
    speed_ = speed;
    factor_ = factor;

    if (!valid_) {
        return true;
    }
    if (pauseTrack_) {
        pauseTrack_->Ask(received_, rate);
        return true;
    }
    Anchor& last = anchors_[static_cast<std::size_t>(anchorCount_ - 1)];
    const Anchor next{ExpectedOutput(received_), received_, speed, factor, false};
    if (last.input == received_ || anchorCount_ == anchorRoom_) {
        // No input since the last change: that stretch is empty. (The room
        // for anchors covers every change still pending, so the second case
        // does not arise; were it to, the input since the last change would
        // count at the new rate.)
        last.speed = speed;
        last.factor = factor;
    } else if (anchorCount_ > 1 && next.output == last.output) {
        // The last change's stretch rounds to no output: no position is
        // ever looked up under it, and only its successor counts. (The first
        // anchor stays: it serves the positions before the next one.)
        last = next;
    } else {
        anchors_[static_cast<std::size_t>(anchorCount_)] = next;
        ++anchorCount_;
    }
    DropPassedAnchors();
    return true;
}

// At a settled speed above 1 a period comes out only where the continuation
// has fallen behind the schedule: its search reads a period and a match span
// past it, and its fade and the copies after it stay within a period and a
// sequence of the schedule. Below 1 a period goes in only where the
// continuation has run ahead by a frame: its search reads a match span on,
// and the fade's outgoing side runs ahead of the schedule by (1 - speed) per
// frame, a period's worth at most.
std::int64_t NativeStretcher::SettledLookahead(double speed) const
{
    // Asked for every sequence: the last speed's figure is kept.
    if (speed == lookaheadSpeed_) {
        return speedLookahead_;
    }
    lookaheadSpeed_ = speed;
    speedLookahead_ = ReachAt(speed);
    return speedLookahead_;
}

std::int64_t NativeStretcher::ReachAt(double speed) const
{
    const NativeGeometry& g = geometry_;
    const std::int64_t h = g.sequenceFrames;
    const std::int64_t splices = g.seekFrames + h + std::max(g.matchFrames, g.overlapFrames) + g.coarseStep;
    std::int64_t reach = 0;
    if (speed > 1.0) {
        const auto span = static_cast<std::int64_t>(std::ceil(static_cast<double>(h) * speed));
        reach = span + 1 + g.periodLongFrames + std::max<std::int64_t>(g.periodMatchFrames, h) + g.coarseStep + 4;
    } else if (speed < 1.0) {
        const auto lead = static_cast<std::int64_t>(std::ceil(static_cast<double>(g.periodLongFrames) * (1.0 - speed)));
        reach = h + 1 + std::max<std::int64_t>(g.periodMatchFrames + g.coarseStep, lead) + 4;
    }
    return std::max(splices, reach);
}

// The most a settled speed reads: the reach grows with the speed above 1
// (the input a sequence spans) and stays below it under 1.
std::int64_t NativeStretcher::ChangeLookahead() const
{
    return changeLookahead_;  // ReachAt(kMaxSpeed), set with the geometry
}

std::int64_t NativeStretcher::OutputBytesFor(std::int64_t srcBytes) const
{
    if (!valid_ || srcBytes < 0 || srcBytes % frameBytes_ != 0) {
        return -1;
    }
    if (pauseTrack_) {
        return PausedOutputBound(srcBytes / frameBytes_) * frameBytes_;
    }
    return DueFrames(emitted_, received_ + srcBytes / frameBytes_) * frameBytes_;
}

std::int64_t NativeStretcher::FlushBytes() const
{
    if (!valid_) {
        return 0;
    }
    if (pauseTrack_) {
        return (PausedTotalOutput(0) - emitted_) * frameBytes_;
    }
    return (ExpectedOutput(received_) - emitted_) * frameBytes_;
}

std::int64_t NativeStretcher::LatencyBytes() const
{
    if (!valid_) {
        return 0;
    }
    // Input the schedule will skip at high speeds counts as held: it is not
    // in the output yet, and the next sequence may start in it.
    return (received_ - reflected_) * frameBytes_;
}

std::int64_t NativeStretcher::TotalOutputBytes(std::int64_t moreBytes) const
{
    if (!valid_ || moreBytes < 0 || moreBytes % frameBytes_ != 0 || moreBytes > kMaxCountedBytes) {
        return -1;
    }
    const std::int64_t more = moreBytes / frameBytes_;
    return (pauseTrack_ ? PausedTotalOutput(more) : ExpectedOutput(received_ + more)) * frameBytes_;
}

std::int64_t NativeStretcher::SafeBlockBytes(std::int64_t wantedBytes) const
{
    if (!valid_ || wantedBytes < 1) {
        return -1;
    }
    return std::max<std::int64_t>(frameBytes_, wantedBytes - wantedBytes % frameBytes_);
}

}  // namespace lentavo
