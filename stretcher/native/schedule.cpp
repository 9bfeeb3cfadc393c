// NativeStretcher: the rate and the lengths the public calls write. Each rate
// change anchors the output position where it takes effect to the input
// received by then; the anchors (native_schedule.h) give every output
// position its nominal input position, and so the length of every call.
#include <algorithm>

#include "native_schedule.h"
#include "native_stretcher.h"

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
    Anchor& last = anchors_[static_cast<std::size_t>(anchorCount_ - 1)];
    const Anchor next{ExpectedOutput(received_), received_, speed, factor};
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

std::int64_t NativeStretcher::OutputBytesFor(std::int64_t srcBytes) const
{
    if (!valid_ || srcBytes < 0 || srcBytes % frameBytes_ != 0) {
        return -1;
    }
    return DueFrames(emitted_, received_ + srcBytes / frameBytes_) * frameBytes_;
}

std::int64_t NativeStretcher::FlushBytes() const
{
    if (!valid_) {
        return 0;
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
    return ExpectedOutput(received_ + moreBytes / frameBytes_) * frameBytes_;
}

std::int64_t NativeStretcher::SafeBlockBytes(std::int64_t wantedBytes) const
{
    if (!valid_ || wantedBytes < 1) {
        return -1;
    }
    return std::max<std::int64_t>(frameBytes_, wantedBytes - wantedBytes % frameBytes_);
}

}  // namespace lentavo
